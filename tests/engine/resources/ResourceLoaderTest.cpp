// The resource loader: states and their transitions, threads, notifications,
// the main-thread budget and shut-down.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "engine/resources/ResourceModelFixture.h"
#include "host/Waits.h"
#include "support/ThreadSwitches.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

// Without pools: pooled instances would add requests of their own.
class ResourceLoaderTest : public ResourceModelTest {
 protected:
  // The pool size is set after the base SetUp, which provides the manager, and before a test makes
  // its first resource.
  void SetUp() override {
    ResourceModelTest::SetUp();
    m_pManager->SetInstancePoolSize(0);
  }
  // Waits for done by the clock, running frames meanwhile.
  bool FramesUntil(CorvaneTest::WaitLimit& limit, const char* state, const std::function<bool()>& done) {
    // The condition is tested before the limit, so a state already reached passes even when no
    // time is left. The caller owns the limit and can use one for several waits in a row.
    while (!done()) {
      if (!limit.Waiting(state)) return false;
      Frame();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
};

TEST_F(ResourceLoaderTest, RegistersAsAnEarlyPluginWithFourThreadsByDefault) {
  EXPECT_EQ(m_pLoader->GetPriority(), -50);
  EXPECT_EQ(m_pLoader->GetNodeKind(), NODE_PLUGIN);
  EXPECT_STREQ(m_pLoader->GetClassName(), "ResourceLoaderBase");
  EXPECT_EQ(m_pLoader->GetNumThreads(), 4);
  EXPECT_EQ(m_pLoader->GetLoadDelay(), 0u);  // the fixture's; the constructor's is 4
  EXPECT_EQ(ResourceLoader::Get(), m_pLoader);
}

TEST_F(ResourceLoaderTest, ALoadIsQueuedAndTakenByALoadingThread) {
  // With no thread running, the request stays in the queue and its state can be checked without a
  // race.
  Start(0);
  TestResource* r = Make("a");
  r->Load();
  EXPECT_EQ(r->GetLoadingState(), LS_QUEUED);
  EXPECT_EQ(m_pLoader->GetRequestCount(), 1);
  // The object holds its request from Load until the load has ended; it is null again below.
  EXPECT_NE(r->GetLoadableWork(), nullptr);
  // Gives a thread that wrongly ignores the pause time to take the request.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(r->m_iOnLoadCalls.load(), 0) << "every thread is paused";

  // Raising the count wakes the loader for a request that was queued before.
  m_pLoader->SetNumThreads(1);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(r); }));
  EXPECT_EQ(r->m_iOnLoadCalls.load(), 1);
  EXPECT_EQ(r->GetLoadableWork(), nullptr);
  EXPECT_EQ(g_Probe.iLoadsOnMain.load(), 0);
  EXPECT_EQ(m_pLoader->GetRequestCount(), 0);
}

// Cancelling only marks the request. The object stays queued until a thread takes the request,
// drops it without calling onLoad and sets the state back to LS_NONE.
TEST_F(ResourceLoaderTest, UnloadBeforeAThreadTookTheRequestCancelsIt) {
  Start(0);
  TestResource* r = Make("a");
  r->Load();
  r->Unload();
  EXPECT_EQ(r->GetLoadingState(), LS_QUEUED) << "the thread finishes the cancellation";
  m_pLoader->SetNumThreads(1);
  ASSERT_TRUE(WaitForLoaderIdle());
  EXPECT_EQ(r->GetLoadingState(), LS_NONE);
  EXPECT_EQ(r->m_iOnLoadCalls.load(), 0);
  EXPECT_EQ(g_Probe.iCancels.load(), 1);
  EXPECT_EQ(r->GetLoadableWork(), nullptr);
}

TEST_F(ResourceLoaderTest, UnloadDuringOnLoadLetsItFinishThenUnloadsOnTheMainThread) {
  Start(1);
  TestResource* r = Make("a");
  // The gate holds onLoad on its thread, so the unload is certain to arrive in the middle of the
  // load.
  r->m_bGate = true;
  r->Load();
  ASSERT_TRUE(PumpUntil([&] { return r->GetLoadingState() == LS_LOADING; }));
  r->Unload();
  // A running onLoad cannot be interrupted, so the state stays as it is and the unload is
  // remembered.
  EXPECT_EQ(r->GetLoadingState(), LS_LOADING);
  r->m_bGate = false;
  ASSERT_TRUE(WaitForLoaderIdle());
  EXPECT_EQ(r->m_iOnLoadCalls.load(), 1);
  // The loading threads are idle, yet the object is still pending: onUnload has to run on the main
  // thread, which happens in the frames of the next wait.
  EXPECT_TRUE(m_pLoader->IsPending(r)) << "the unload still waits for the main thread";
  ASSERT_TRUE(PumpUntil([&] { return Unloaded(r); }));
  EXPECT_EQ(r->m_iOnUnloadCalls.load(), 1);
  EXPECT_EQ(g_Probe.iUnloadsOffMain.load(), 0);
  EXPECT_FALSE(m_pLoader->IsPending(r));
}

TEST_F(ResourceLoaderTest, ALoadAfterACancelledLoadFinishedKeepsTheObjectLoaded) {
  Start(1);
  TestResource* r = Make("a");
  r->m_bGate = true;
  r->Load();
  ASSERT_TRUE(PumpUntil([&] { return r->GetLoadingState() == LS_LOADING; }));
  r->Unload();
  r->m_bGate = false;
  ASSERT_TRUE(WaitForLoaderIdle());
  EXPECT_EQ(r->GetLoadingState(), LS_UNLOADING) << "waits for the main thread";
  // The object's data is still there because no frame has run the unload. The load therefore only
  // takes the unload back, and needs no new request.
  r->Load();
  EXPECT_EQ(r->GetLoadingState(), LS_LOADED);
  EXPECT_EQ(m_pLoader->GetRequestCount(), 0);
  // A stale entry on the unload list would show within these frames as an onUnload call.
  for (int i = 0; i < 3; ++i) Frame();
  EXPECT_TRUE(Loaded(r));
  EXPECT_EQ(r->m_iOnUnloadCalls.load(), 0);
  EXPECT_EQ(r->m_iOnLoadCalls.load(), 1);
  EXPECT_FALSE(m_pLoader->IsPending(r));
}

TEST_F(ResourceLoaderTest, LoadOfAnObjectWaitingToUnloadRestoresItWithoutARequest) {
  Start(1);
  TestResource* r = Make("a");
  r->Load();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(r); }));
  // Asked of the loader directly, which puts the object on the unload list at once and leaves the
  // work to the next Update.
  m_pLoader->Unload(r);
  EXPECT_EQ(r->GetLoadingState(), LS_UNLOADING);
  EXPECT_TRUE(m_pLoader->IsOnUnloadList(r));
  m_pLoader->Load(r, nullptr, 0);
  EXPECT_EQ(r->GetLoadingState(), LS_LOADED);
  // The state went straight from unloading to loaded, without passing through queued or loading.
  EXPECT_EQ(r->GetPreviousState(), LS_UNLOADING);
  EXPECT_FALSE(m_pLoader->IsOnUnloadList(r));
  EXPECT_EQ(m_pLoader->GetRequestCount(), 0);
  Frame();
  EXPECT_EQ(r->m_iOnUnloadCalls.load(), 0);
  EXPECT_EQ(r->m_iOnLoadCalls.load(), 1);
}

// A thread woken by the owner's request may finish it before Load looks at
// the state again: the owner's dependents load all the same (no owner update
// runs here to load them later).
TEST_F(ResourceLoaderTest, AnOwnersDependentsLoadEvenWhenItsLoadEndsAtOnce) {
  // Four threads and forty owners give the race many chances: some thread is likely to finish an
  // owner while the main thread is still inside Load.
  Start(4);
  std::vector<TestOwner*> owners;
  for (int i = 0; i < 40; ++i) {
    owners.push_back(MakeOwner());
    SetChild(owners.back(), Make(FormatTemp("owned/%02d", i)));
    owners.back()->Load();
  }
  CorvaneTest::WaitLimit limit;
  // Only the children are checked, since a child left behind is what the race would cause.
  EXPECT_TRUE(FramesUntil(limit, "every owner's child loaded", [&] {
    for (TestOwner* owner : owners)
      if (!owner->m_pChild || !Loaded(owner->m_pChild)) return false;
    return true;
  }));
  for (TestOwner* owner : owners) owner->Delete();
}

// Idle waits and the pause between requests far longer than any wait below:
// a request is served at once only when it wakes the idle thread itself.
TEST_F(ResourceLoaderTest, AnIdleThreadTakesARequestAtOnceAndPausesBeforeTheNext) {
  // Ten minutes in milliseconds, so a thread that had to wait out either time would exceed the
  // test's limit.
  constexpr uint32_t kLong = 600000;
  m_pLoader->SetIdleWait(kLong);
  m_pLoader->SetLoadDelay(kLong);
  Start(1);
  CorvaneTest::WaitLimit limit;
  EXPECT_EQ(m_pLoader->GetLiveThreadCount(), 0) << "no thread before the first request";
  TestResource* first = Make("first");
  TestResource* second = Make("second");
  // Holding the first load keeps the only thread busy until the second request is in the queue.
  // Opened earlier, the thread could go idle and take the second request with no pause between
  // them.
  first->m_bGate = true;
  first->Load();
  ASSERT_TRUE(FramesUntil(limit, "the first request taken",
                          [&] { return first->GetLoadingState() == LS_LOADING; }));
  second->Load();
  first->m_bGate = false;
  ASSERT_TRUE(FramesUntil(limit, "the first load", [&] { return Loaded(first); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(second->GetLoadingState(), LS_QUEUED) << "the next request waits for the pause";
  // A shorter pause ends the one under way.
  m_pLoader->SetLoadDelay(0);
  ASSERT_TRUE(FramesUntil(limit, "the second load", [&] { return Loaded(second); }));
  // Back to idle, another request is served at once again.
  ASSERT_TRUE(FramesUntil(limit, "the thread idle again", [&] { return m_pLoader->GetIdleThreadCount() == 1; }));
  m_pLoader->SetLoadDelay(kLong);
  TestResource* third = Make("third");
  third->Load();
  ASSERT_TRUE(FramesUntil(limit, "the third load", [&] { return Loaded(third); }));
  EXPECT_EQ(g_Probe.iLoadsOnMain.load(), 0);
}

// Gated loads held on their threads: as many threads start as requests wait
// for one, never more than NumThreads.
struct ThreadNeedCase {
  int32_t iThreads;
  int32_t iLoads;
};

// Each case gives the number of threads allowed and the number of gated loads.
class LoaderThreadNeedTest : public ResourceLoaderTest, public ::testing::WithParamInterface<ThreadNeedCase> {};

TEST_P(LoaderThreadNeedTest, ThreadsStartAsQueuedLoadsNeedThem) {
  const ThreadNeedCase c = GetParam();
  Start(c.iThreads);
  // Start only sets how many threads may run; one is created when a request needs it.
  EXPECT_EQ(m_pLoader->GetLiveThreadCount(), 0);
  std::vector<TestResource*> all;
  for (int32_t i = 0; i < c.iLoads; ++i) {
    all.push_back(Make(FormatTemp("gated/%02d", i)));
    all.back()->m_bGate = true;
    all.back()->Load();
  }
  // A gated load occupies its thread, so the loads in progress are limited by the smaller number:
  // 2 threads and 3 loads hold 2 and leave 1 request queued.
  const int32_t held = std::min(c.iThreads, c.iLoads);
  const auto loading = [&] {
    int32_t n = 0;
    for (TestResource* r : all) n += r->GetLoadingState() == LS_LOADING;
    return n;
  };
  CorvaneTest::WaitLimit limit;
  ASSERT_TRUE(FramesUntil(limit, "the gated loads on their threads", [&] { return loading() == held; }));
  // An extra thread or load would have time to appear before the exact counts are checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(loading(), held);
  EXPECT_EQ(m_pLoader->GetLiveThreadCount(), held);
  EXPECT_EQ(m_pLoader->GetRequestCount(), c.iLoads - held);
  for (TestResource* r : all) r->m_bGate = false;
  ASSERT_TRUE(FramesUntil(limit, "every load", [&] {
    for (TestResource* r : all)
      if (!Loaded(r)) return false;
    return true;
  }));
  // Not an equality: a thread that has been idle for a whole idle wait may have ended by now, but
  // no further one may have started.
  EXPECT_LE(m_pLoader->GetLiveThreadCount(), held);
}

// The cases hold 1, 2 and 5 loads: fewer loads than threads, more loads than threads, and again
// fewer with several at once.
INSTANTIATE_TEST_SUITE_P(Cases, LoaderThreadNeedTest,
                         ::testing::Values(ThreadNeedCase{4, 1}, ThreadNeedCase{2, 3}, ThreadNeedCase{8, 5}));

TEST_F(ResourceLoaderTest, AThreadIdleForAWholeIdleWaitEndsAndTheNextLoadStartsOne) {
  EXPECT_EQ(ResourceLoader::IDLE_WAIT_MS, 1000u);
  // Checked above for its default of a second, the wait is cut to 30 ms so that the thread ends
  // soon after its load.
  m_pLoader->SetIdleWait(30);
  Start(2);
  TestResource* first = Make("first");
  first->Load();
  CorvaneTest::WaitLimit limit;
  ASSERT_TRUE(FramesUntil(limit, "the first load", [&] { return Loaded(first); }));
  ASSERT_TRUE(FramesUntil(limit, "its thread ended", [&] { return m_pLoader->GetLiveThreadCount() == 0; }));
  // No thread is left at this point, so this request has to start a new one.
  TestResource* second = Make("second");
  second->Load();
  ASSERT_TRUE(FramesUntil(limit, "the second load", [&] { return Loaded(second); }));
  ASSERT_TRUE(FramesUntil(limit, "its thread ended too", [&] { return m_pLoader->GetLiveThreadCount() == 0; }));
  EXPECT_EQ(g_Probe.iLoadsOnMain.load(), 0);
}

// With an idle wait far longer than the test, waiting threads sleep until a
// request comes: the kernel counts no wake-up of theirs.
TEST_F(ResourceLoaderTest, WaitingThreadsSleepUntilARequestComes) {
  m_pLoader->SetIdleWait(600000);
  Start(3);
  std::vector<TestResource*> all;
  // Three loads held at the same time are needed to get three threads; loads that ended at once
  // could all be served by one.
  for (const char* name : {"a", "b", "c"}) {
    all.push_back(Make(name));
    all.back()->m_bGate = true;
    all.back()->Load();
  }
  CorvaneTest::WaitLimit limit;
  ASSERT_TRUE(FramesUntil(limit, "three threads", [&] { return m_pLoader->GetLiveThreadCount() == 3; }));
  for (TestResource* r : all) r->m_bGate = false;
  ASSERT_TRUE(FramesUntil(limit, "every thread waiting", [&] { return m_pLoader->GetIdleThreadCount() == 3; }));
  // A thread counts as idle just before it really sleeps. This pause keeps that last switch out of
  // the first count.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto before = CorvaneTest::VoluntarySwitches("loader");
  EXPECT_EQ(before.size(), 3u);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // A thread that polled during the 300 ms would have gone to sleep again at least once and raised
  // the count.
  EXPECT_EQ(CorvaneTest::SwitchesBetween(before, CorvaneTest::VoluntarySwitches("loader")), 0u);
  TestResource* late = Make("late");
  late->Load();
  ASSERT_TRUE(FramesUntil(limit, "a load after the sleep", [&] { return Loaded(late); }));
  EXPECT_EQ(m_pLoader->GetLiveThreadCount(), 3) << "a waiting thread took it";
}

// A wait whose step is a minute returns as the loading thread ends the load,
// not at its next look.
TEST_F(ResourceLoaderTest, WaitForLoadReturnsAsTheLoadEnds) {
  Start(1);
  CorvaneTest::WaitLimit limit;
  TestResource* waited = Make("waited");
  waited->m_bGate = true;
  waited->Load();
  // The request must already be running on the loading thread. While it is only queued, the
  // waiting caller could run it itself and there would be no wait to measure.
  ASSERT_TRUE(FramesUntil(limit, "the request taken", [&] { return waited->GetLoadingState() == LS_LOADING; }));
  // The main thread is blocked in WaitForLoad, so another thread has to open the gate.
  std::thread opener([waited] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    waited->m_bGate = false;
  });
  const auto start = std::chrono::steady_clock::now();
  Resource::WaitForLoad(waited, 60000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  opener.join();
  EXPECT_TRUE(Loaded(waited));
  // The load ends after about 50 ms. Half a minute leaves room for a slow machine and is still
  // well below the 60 second step.
  EXPECT_LT(seconds, 30.0) << "woken by the load's end, not by its minute's step";
}

// A caller that waits for a load runs the queued request itself; what a
// loading thread would make of the request, it makes of it too.
struct LoadHereCase {
  const char* sName;
  // Brings a new resource into the state that LoadHere is to meet.
  std::function<void(TestResource*)> setUp;  // with every loading thread paused
  // What LoadHere returns: true only in the case where the object ends up loaded.
  bool bResult;
  int32_t iState;
  int32_t iOnLoadCalls;
  int32_t iLoadsOnMain;
  // Requests of this resource still queued afterwards, not counting those left by earlier cases.
  int32_t iRequestsLeft;
};

TEST_F(ResourceLoaderTest, LoadHereRunsAQueuedRequestOnTheCallingThreadAsALoadingThreadWould) {
  // Only the plain queued load succeeds. A cancelled request is not touched, one that is not ready
  // is tried once and queued again, and one that is given up ends without a request.
  const std::vector<LoadHereCase> cases = {
      {"queued", [](TestResource* r) { r->Load(); }, true, LS_LOADED, 1, 1, 0},
      {"never asked for", [](TestResource*) {}, false, LS_NONE, 0, 0, 0},
      {"unloaded while queued: left for a thread to drop",
       [](TestResource* r) {
         r->Load();
         r->Unload();
       },
       false, LS_QUEUED, 0, 0, 1},
      {"not ready yet: back in the queue",
       [](TestResource* r) {
         r->m_iFailLoads = 1;
         r->Load();
       },
       false, LS_QUEUED, 1, 1, 1},
      {"given up",
       [](TestResource* r) {
         r->m_bAbandon = true;
         r->Load();
       },
       false, LS_NONE, 1, 1, 0},
  };
  Start(0);
  int index = 0;
  for (const LoadHereCase& c : cases) {
    SCOPED_TRACE(c.sName);
    // The probe is shared by all resources, so its main-thread count has to start from zero in
    // each case.
    g_Probe.Reset();
    TestResource* r = Make(FormatTemp("here/%d", index++));
    c.setUp(r);
    // Earlier cases leave requests behind, so this resource's own is taken off to get the base. In
    // the fourth case 2 are queued and the base is 1; after LoadHere 2 are queued again, which
    // makes 1 left.
    const int32_t requestsBefore = m_pLoader->GetRequestCount() - (r->GetLoadingState() == LS_QUEUED ? 1 : 0);
    EXPECT_EQ(m_pLoader->LoadHere(r), c.bResult);
    EXPECT_EQ(r->GetLoadingState(), c.iState);
    EXPECT_EQ(r->m_iOnLoadCalls.load(), c.iOnLoadCalls);
    EXPECT_EQ(g_Probe.iLoadsOnMain.load(), c.iLoadsOnMain);
    EXPECT_EQ(m_pLoader->GetRequestCount() - requestsBefore, c.iRequestsLeft);
    // LoadHere counts as a running load while it works and has to take that back on every way out.
    EXPECT_EQ(m_pLoader->GetLoadsRunning(), 0);
    EXPECT_EQ(r->GetLoadableWork() != nullptr, c.iRequestsLeft == 1);
  }
  // What was left in the queue ends as a thread makes it end.
  m_pLoader->SetNumThreads(1);
  ASSERT_TRUE(WaitForLoaderIdle());
  // Make with a name already in use returns the existing resource. The numbers follow the table: 2
  // was cancelled, 3 was not ready and 4 was given up.
  EXPECT_EQ(Make("here/2")->GetLoadingState(), LS_NONE);
  EXPECT_TRUE(PumpUntil([&] { return Loaded(Make("here/3")); }));
  EXPECT_TRUE(Make("here/4")->HasLoadFailed());
}

// The request's notify runs on the main thread's next Update, as after a
// thread's load; a request a thread already runs is left to it.
TEST_F(ResourceLoaderTest, LoadHereKeepsTheNotifyAndLeavesARunningRequestToItsThread) {
  Start(0);
  TestResource* here = Make("here");
  NotifyLog log;
  m_pLoader->Load(here, new RecordingNotify(&log), 7);
  EXPECT_TRUE(m_pLoader->LoadHere(here));
  EXPECT_EQ(log.iRuns.load(), 0) << "notifications wait for the main thread's Update";
  // Only the loader is updated, which is enough to deliver the notify with the parameter given to
  // Load.
  m_pLoader->Update();
  EXPECT_EQ(log.iRuns.load(), 1);
  EXPECT_EQ(log.iLastParam.load(), 7);

  TestResource* taken = Make("taken");
  taken->m_bGate = true;
  taken->Load();
  m_pLoader->SetNumThreads(1);
  CorvaneTest::WaitLimit limit;
  ASSERT_TRUE(FramesUntil(limit, "the request taken", [&] { return taken->GetLoadingState() == LS_LOADING; }));
  // The loading thread owns the request by now, so the call returns false at once and does not
  // start a second onLoad.
  EXPECT_FALSE(m_pLoader->LoadHere(taken));
  taken->m_bGate = false;
  Resource::WaitForLoad(taken, 1);
  EXPECT_TRUE(Loaded(taken));
  EXPECT_EQ(taken->m_iOnLoadCalls.load(), 1);
  EXPECT_EQ(g_Probe.iLoadsOnMain.load(), 1) << "only the first load ran here";
}

struct ThreadCountCase {
  int32_t iAsked;
  int32_t iStored;
};

class NumThreadsTest : public ResourceLoaderTest, public ::testing::WithParamInterface<ThreadCountCase> {};

// Threads below the stored count run and the rest are paused, up to MAX_THREADS. For 12 the count
// becomes 8 and all run; for -1 it becomes 0 and all are paused.
TEST_P(NumThreadsTest, IsClampedAndRunsTheFirstThreads) {
  Start(4);
  m_pLoader->SetNumThreads(GetParam().iAsked);
  EXPECT_EQ(m_pLoader->GetNumThreads(), GetParam().iStored);
  for (int32_t i = 0; i < ResourceLoader::MAX_THREADS; ++i)
    EXPECT_EQ(m_pLoader->GetThreadState(i),
              i < GetParam().iStored ? ResourceLoader::THREAD_RUN : ResourceLoader::THREAD_PAUSED)
        << i;
  // Through the reflected property as scripts and settings write it.
  SetProperty(Variant(GetParam().iAsked), m_pLoader, "NumThreads");
  EXPECT_EQ(m_pLoader->GetNumThreads(), GetParam().iStored);
}

INSTANTIATE_TEST_SUITE_P(Values, NumThreadsTest,
                         ::testing::Values(ThreadCountCase{12, 8}, ThreadCountCase{-1, 0}, ThreadCountCase{0, 0},
                                           ThreadCountCase{3, 3}, ThreadCountCase{8, 8}));

TEST_F(ResourceLoaderTest, PauseAndResumeStopAndRestartEveryThread) {
  Start(2);
  // Pausing covers every thread slot, not just the two that Start asked for.
  m_pLoader->PauseThreads();
  for (int32_t i = 0; i < ResourceLoader::MAX_THREADS; ++i)
    EXPECT_EQ(m_pLoader->GetThreadState(i), ResourceLoader::THREAD_PAUSED);
  TestResource* r = Make("a");
  r->Load();
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  EXPECT_EQ(r->GetLoadingState(), LS_QUEUED);
  // Resuming also covers every slot: all MAX_THREADS are set to run, although Start asked for two.
  m_pLoader->ResumeThreads();
  for (int32_t i = 0; i < ResourceLoader::MAX_THREADS; ++i)
    EXPECT_EQ(m_pLoader->GetThreadState(i), ResourceLoader::THREAD_RUN);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(r); }));
}

TEST_F(ResourceLoaderTest, OnlyTheLastNotifyRunsOnceOnTheMainThreadAfterTheLoad) {
  Start(0);
  TestResource* r = Make("a");
  NotifyLog first;
  NotifyLog second;
  m_pLoader->Load(r, new RecordingNotify(&first), 1);
  // The object is already queued, so no second request is made. Its request takes over the new
  // notify and deletes the old one, which the loader owned.
  m_pLoader->Load(r, new RecordingNotify(&second), 2);
  EXPECT_EQ(first.iDestroyed.load(), 1) << "the replaced notify is deleted";
  EXPECT_EQ(first.iRuns.load(), 0);
  m_pLoader->SetNumThreads(1);
  ASSERT_TRUE(WaitForLoaderIdle());
  ASSERT_TRUE(Loaded(r));
  EXPECT_EQ(second.iRuns.load(), 0) << "notifications wait for the main thread's Update";
  m_pLoader->Update();
  EXPECT_EQ(second.iRuns.load(), 1);
  EXPECT_EQ(second.iLastParam.load(), 2);
  // The load itself ran on a loading thread; the notify has to run on the thread that called
  // Update.
  EXPECT_EQ(second.uThread.load(), Platform::GetCurrentThreadId());
  EXPECT_EQ(second.iDestroyed.load(), 1);
  // A second Update shows that the notify was taken off the list when it ran.
  m_pLoader->Update();
  EXPECT_EQ(second.iRuns.load(), 1);
  EXPECT_EQ(first.iRuns.load(), 0);
}

TEST_F(ResourceLoaderTest, NotifyOfAnAlreadyLoadedObjectIsDroppedAndOneOfACancelledLoadNeverRuns) {
  Start(0);
  TestResource* loaded = Make("loaded");
  TestResource* cancelled = Make("cancelled");
  m_pLoader->SetNumThreads(1);
  loaded->Load();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(loaded); }));
  NotifyLog a;
  // There is no load to wait for, so the loader deletes the notify inside the call and does not
  // run it.
  m_pLoader->Load(loaded, new RecordingNotify(&a), 0);
  EXPECT_EQ(a.iDestroyed.load(), 1);
  // Threads are paused again so that the next request is still queued when Unload cancels it.
  m_pLoader->SetNumThreads(0);
  NotifyLog b;
  m_pLoader->Load(cancelled, new RecordingNotify(&b), 0);
  cancelled->Unload();
  m_pLoader->SetNumThreads(1);
  ASSERT_TRUE(WaitForLoaderIdle());
  Frame();
  EXPECT_EQ(a.iRuns.load() + b.iRuns.load(), 0);
  // The loader owns the notify of a cancelled request as well, and deletes it together with the
  // request.
  EXPECT_EQ(b.iDestroyed.load(), 1);
}

TEST_F(ResourceLoaderTest, TheBudgetLeavesTheRestOfTheUnloadListForTheNextFrameInOrder) {
  Start(2);
  std::vector<TestResource*> all;
  for (const char* name : {"r0", "r1", "r2", "r3", "r4"}) {
    all.push_back(Make(name));
    all.back()->Load();
  }
  // Loaded, and the loading threads have let go of each (until then an unload waits).
  ASSERT_TRUE(PumpUntil([&] {
    for (TestResource* r : all)
      if (!Loaded(r) || !r->CanUnload()) return false;
    return true;
  }));
  g_Probe.iUnloadCostUs = 3000;  // each unload spends 3 ms of the 8 ms budget
  // Unloaded in the order of the vector, which is the order expected from the hooks at the end.
  for (TestResource* r : all) m_pLoader->Unload(r);
  m_pLoader->Update();
  // 0, 3000 and 6000 microseconds spent before the first three: the fourth finds 9000.
  EXPECT_EQ(g_Probe.iUnloads.load(), 3);
  // Time is checked before each unload and not during one, so the third may overrun the 8 ms. The
  // other two keep their place for the next Update, which starts with a new budget.
  EXPECT_EQ(m_pLoader->GetUnloadListSize(), 2u);
  m_pLoader->Update();
  EXPECT_EQ(g_Probe.iUnloads.load(), 5);
  // The hooks write the order under this mutex, so it is read under it too.
  std::lock_guard<std::mutex> lock(g_Probe.mutex);
  EXPECT_EQ(g_Probe.unloadOrder, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4"}));
}

TEST_F(ResourceLoaderTest, LoadOfADeletedObjectIsRefusedAndUnloadIsReported) {
  Start(1);
  TestOwner* owner = MakeOwner();
  // An owner has no manager to keep it, so Delete puts it straight on the loader's delete list.
  owner->Delete();
  EXPECT_TRUE(m_pLoader->IsOnDeleteList(owner));
  m_pLoader->Load(owner, nullptr, 0);
  EXPECT_TRUE(m_Log.Contains("Corvane::ResourceLoader::Load(468)->ERROR: Trying to load a deleted resource",
                             LOG_ERROR));
  // The refusal changes nothing: no new state and no request that could outlive the object.
  EXPECT_EQ(owner->GetLoadingState(), LS_NONE);
  EXPECT_EQ(m_pLoader->GetRequestCount(), 0);
  m_pLoader->Unload(owner);
  EXPECT_TRUE(m_Log.Contains("Corvane::ResourceLoader::Unload(501)->Info: Resource TestOwner (TestOwner) already in "
                             "DeleteList",
                             LOG_INFO));
  Frame();
  // The frame has deleted the owner, so from here the pointer serves only as a value to look up.
  EXPECT_FALSE(m_pLoader->IsOnDeleteList(owner));
  EXPECT_TRUE(m_Log.Contains("Deleting TestOwner", LOG_DEBUG));
}

TEST_F(ResourceLoaderTest, AQueuedStateWithoutARequestIsRepaired) {
  Start(0);
  TestOwner* owner = MakeOwner();
  // Sets the state by hand, without the request that Load would have created with it.
  owner->ExchangeState(LS_QUEUED);
  m_pLoader->Load(owner, nullptr, 0);
  EXPECT_TRUE(m_Log.Contains("Corvane::ResourceLoader::Load(441)->ERROR: res->m_loadableWork == NULL", LOG_ERROR));
  // The load is not started. The state goes back to LS_NONE, so that a later Load can begin
  // normally.
  EXPECT_EQ(owner->GetLoadingState(), LS_NONE);
  EXPECT_EQ(owner->GetPreviousState(), LS_QUEUED);
  owner->Delete();
}

TEST_F(ResourceLoaderTest, TheDeletePassKeepsAnObjectThatIsStillInUse) {
  Start(1);
  // A master outside any manager, so only the loader decides when it goes.
  TestResource* master = dynamic_cast<TestResource*>(GetPluginByName("TestResource"));
  ASSERT_NE(master, nullptr);
  TestOwner* owner = MakeOwner();
  SetChild(owner, master);
  // The bound instance is what must hold the master back in the delete pass.
  ASSERT_EQ(master->GetInstanceCount(), 1);
  // Straight to the delete list, as a stale caller might: the master still
  // has a bound instance that points to it.
  m_pLoader->Delete(master);
  // Many more frames than one deletion needs, so a master that is still there was kept on purpose.
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_TRUE(m_pLoader->IsOnDeleteList(master)) << "nothing is queued and the budget is unspent, yet it must wait";
  EXPECT_FALSE(master->IsDeleted());
  EXPECT_EQ(owner->m_pChild->GetMaster(), master);
  // Once its instance is gone the master goes too.
  SetChild(owner, nullptr);
  // The master may be deleted during this wait, so the condition asks the loader about the address
  // and does not touch the object.
  ASSERT_TRUE(PumpUntil([&] { return !m_pLoader->IsOnDeleteList(master); }));
  owner->Delete();
}

TEST_F(ResourceLoaderTest, ReloadUnloadsAndLoadsAgain) {
  Start(1);
  TestResource* r = Make("a");
  r->Load();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(r); }));
  r->Reload();
  // The flag stays set from the request until the second load has taken place, and is clear again
  // below.
  EXPECT_TRUE(r->IsReloadRequested());
  ASSERT_TRUE(PumpUntil([&] { return Loaded(r) && r->m_iOnLoadCalls.load() == 2; }));
  EXPECT_EQ(r->m_iOnUnloadCalls.load(), 1);
  EXPECT_FALSE(r->IsReloadRequested());
  // Through the script method.
  Variant result;
  // Looks the method up by its reflected name and calls the handler as a script would, without
  // arguments.
  const FunctionInfo* f = FindFunctionInfo(r->GetTypeIndex(), "Reload");
  ASSERT_NE(f, nullptr);
  (r->*(f->handler))(&result, 0, nullptr);
  EXPECT_EQ(result.ToInt(), 0);
  ASSERT_TRUE(PumpUntil([&] { return Loaded(r) && r->m_iOnLoadCalls.load() == 3; }));
}

// A setting changed, and a reload asked, while the load is queued or already
// running on the loading thread (its onLoad held after reading the old value).
struct ReloadDuringLoadCase {
  const char* name;
  int32_t before;      // the setting the first onLoad reads (0 fails it for good)
  bool running;        // asked while onLoad runs rather than while queued
  int32_t loads;       // onLoad calls in all
  int32_t unloads;     // onUnload calls in all
};

TEST_F(ResourceLoaderTest, AReloadAskedDuringALoadRunsOnceThatLoadEnds) {
  // Asked while queued, the reload needs no second load, because onLoad has not read the setting
  // yet. Asked while loading, the first load must end and be unloaded before the second. When the
  // first one fails there is nothing to unload, so 2 loads go with 0 unloads.
  const ReloadDuringLoadCase cases[] = {
      {"queued", 1, false, 1, 0},
      {"loading", 1, true, 2, 1},
      {"loading, the old setting fails", 0, true, 2, 0},
  };
  Start(1);
  for (const ReloadDuringLoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With no thread running the request stays queued; with one, the gate holds it inside onLoad.
    m_pLoader->SetNumThreads(c.running ? 1 : 0);
    TestResource* r = Make(c.name);
    r->m_iSetting = c.before;
    r->m_bGate = true;
    r->Load();
    if (c.running) {
      WaitLimit running;
      ASSERT_TRUE(FramesUntil(running, "onLoad to start", [&] { return g_Probe.iRunning.load() == 1; }));
      ASSERT_EQ(r->GetLoadingState(), LS_LOADING);
    }
    r->m_iSetting = 2;
    // Clears the failure before asking again. In the third case the held onLoad still fails after
    // this, and that late failure must not stop the reload.
    r->SetLoadFailed(false);
    r->Reload();
    r->Reload();  // asked twice: still one more load
    r->m_bGate = false;
    if (!c.running) m_pLoader->SetNumThreads(1);
    WaitLimit loaded;
    ASSERT_TRUE(FramesUntil(loaded, "the load with the new setting",
                            [&] { return Loaded(r) && r->m_iLoadedSetting.load() == 2; }))
        << "loaded with " << r->m_iLoadedSetting.load() << ", state " << r->GetLoadingState();
    // A third load or a stray unload would show up in these frames, before the exact counts are
    // compared.
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_TRUE(Loaded(r));
    EXPECT_EQ(r->m_iOnLoadCalls.load(), c.loads);
    EXPECT_EQ(r->m_iOnUnloadCalls.load(), c.unloads);
    // The highest number seen over all cases so far, since the probe is not reset between them.
    EXPECT_EQ(g_Probe.iMaxRunning.load(), 1) << "never two loads of the object at once";
    EXPECT_FALSE(r->IsReloadRequested());
    EXPECT_FALSE(r->HasLoadFailed());
    EXPECT_FALSE(m_pLoader->IsPending(r));
    // A later reload still works.
    r->m_iSetting = 3;
    r->Reload();
    WaitLimit again;
    ASSERT_TRUE(FramesUntil(again, "a later reload", [&] { return Loaded(r) && r->m_iLoadedSetting.load() == 3; }));
  }
}

TEST_F(ResourceLoaderTest, ALoadAskedWhileAReloadWaitsToUnloadKeepsTheReload) {
  Start(1);
  TestResource* r = Make("a");
  r->m_iSetting = 1;
  r->Load();
  WaitLimit first;
  ASSERT_TRUE(FramesUntil(first, "the first load", [&] { return Loaded(r); }));
  // Paused so that no new load can start before the states in between have been checked.
  m_pLoader->SetNumThreads(0);
  r->m_iSetting = 2;
  r->Reload();
  // The object was loaded, so the reload starts with its unload, which waits for the main thread.
  ASSERT_EQ(r->GetLoadingState(), LS_UNLOADING);
  // A plain load at this point would take the unload back and keep the old data. With a reload
  // pending the unload must still run, or the new setting would not be read.
  r->Load();  // before the main thread ran the unload
  m_pLoader->SetNumThreads(1);
  WaitLimit loaded;
  ASSERT_TRUE(FramesUntil(loaded, "the reload", [&] { return Loaded(r) && r->m_iLoadedSetting.load() == 2; }));
  EXPECT_EQ(r->m_iOnLoadCalls.load(), 2);
  EXPECT_EQ(r->m_iOnUnloadCalls.load(), 1);
  EXPECT_FALSE(r->IsReloadRequested());
}

TEST_F(ResourceLoaderTest, ARequestThatIsNotReadyGoesToTheBackOfTheQueue) {
  Start(0);
  TestResource* slow = Make("slow");
  TestResource* fast = Make("fast");
  // The first three calls of onLoad report that they are not ready, and the fourth succeeds.
  slow->m_iFailLoads = 3;
  slow->Load();
  fast->Load();
  // Both requests are in the queue before the only thread starts, so fast has to be served between
  // the attempts of slow.
  m_pLoader->SetNumThreads(1);
  ASSERT_TRUE(WaitForLoaderIdle());
  EXPECT_TRUE(Loaded(slow));
  EXPECT_TRUE(Loaded(fast));
  EXPECT_EQ(slow->m_iOnLoadCalls.load(), 4);
  EXPECT_EQ(fast->m_iOnLoadCalls.load(), 1);
}

TEST_F(ResourceLoaderTest, WaitUntilLoadedOnTheMainThreadDoesNotWaitForItsOwnUnload) {
  Start(1);
  TestResource* master = Make("a");
  TestOwner* owner = MakeOwner();
  SetChild(owner, master);
  owner->Load();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(owner->m_pChild); }));
  TestResourceInstance* instance = owner->m_pChild;
  // Only the instance is put on the unload list; its owner and its master stay loaded.
  m_pLoader->Unload(instance);
  ASSERT_EQ(instance->GetLoadingState(), LS_UNLOADING);
  // Only this thread's Update can finish that unload: the wait must return.
  Variant result;
  const FunctionInfo* f = FindFunctionInfo(instance->GetTypeIndex(), "WaitUntilLoaded");
  ASSERT_NE(f, nullptr);
  (instance->*(f->handler))(&result, 0, nullptr);
  // The state is unchanged, which shows that the call returned without waiting and without running
  // the unload itself.
  EXPECT_EQ(instance->GetLoadingState(), LS_UNLOADING);

  // Another thread waits until the main thread has unloaded it.
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    Resource::WaitForLoad(instance, 1);
    done = true;
  });
  // PumpUntil runs the frames that carry out the unload and so release the waiter. Joining first
  // would block both threads.
  ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
  waiter.join();
  EXPECT_NE(instance->GetLoadingState(), LS_UNLOADING);
  owner->Delete();
}

TEST_F(ResourceLoaderTest, ShutDownWithEveryThreadPausedDoesNotHang) {
  Start(0);
  std::vector<TestResource*> all;
  for (const char* name : {"a", "b", "c"}) {
    all.push_back(Make(name));
    all.back()->Load();
  }
  EXPECT_EQ(m_pLoader->GetRequestCount(), 3);
  // Shutting down has to drop the three queued requests itself, since no thread will take them.
  Shutdown();
  EXPECT_EQ(m_pLoader->GetRequestCount(), 0);
  for (int32_t i = 0; i < ResourceLoader::MAX_THREADS; ++i)
    EXPECT_EQ(m_pLoader->GetThreadState(i), ResourceLoader::THREAD_STOPPED);
  EXPECT_TRUE(m_Log.Contains("Waiting for loading threads", LOG_INFO));
  EXPECT_FALSE(m_Log.Contains("Leaks detected"));
  EXPECT_EQ(m_pLoader->GetDeleteListSize(), 0u);
  // The references still held are reported while the tree is destroyed, so the debug output is
  // read only after this.
  TreeTest::DestroyTree();
  EXPECT_FALSE(m_Debug.Contains("Objects still has references")) << m_Debug.All();
}

TEST_F(ResourceLoaderTest, ShutDownDeletesWhatWasLoadedAndReportsNoLeaks) {
  Start(2);
  TestOwner* owner = MakeOwner();
  SetChild(owner, Make("a"));
  owner->Load();
  Make("b")->Load();
  ASSERT_TRUE(PumpUntil([&] { return Loaded(owner->m_pChild); }));
  owner->Delete();
  Shutdown();
  EXPECT_FALSE(m_Log.Contains("Leaks detected"));
  // Everything that was loaded has been unloaded exactly once, including objects that were still
  // loaded when shut-down began.
  EXPECT_EQ(g_Probe.iUnloads.load(), g_Probe.iLoads.load());
  EXPECT_EQ(g_Probe.iUnloadsOffMain.load(), 0);
}

// A loadable that refuses deletion until allowed.
class StubbornLoadable : public ILoadable {
 public:
  // The base class's own conditions still apply once deletion is allowed.
  bool CanDelete() override { return m_bAllow && ILoadable::CanDelete(); }
  bool m_bAllow = false;
};

TEST_F(ResourceLoaderTest, AnObjectThatNeverBecomesDeletableIsReportedAsALeakThenDeleted) {
  Start(1);
  StubbornLoadable* stubborn = new StubbornLoadable();
  stubborn->Init();
  stubborn->Delete();
  // Several delete passes ask CanDelete, and each refusal leaves the object on the list.
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_TRUE(m_pLoader->IsOnDeleteList(stubborn));
  Shutdown();
  EXPECT_TRUE(m_Log.Contains("Corvane::ResourceLoader::onAllPluginsUninit(364)->Info: Leaks detected: 1", LOG_INFO));
  // IsAlive is given the address only; the object itself must not be used after Shutdown.
  EXPECT_FALSE(PluginNode::IsAlive(stubborn)) << "the final update deletes it anyway";
}

TEST_F(ResourceLoaderTest, AnObjectThatBecomesDeletableLeavesWithoutALeakReport) {
  Start(1);
  StubbornLoadable* stubborn = new StubbornLoadable();
  stubborn->Init();
  stubborn->Delete();
  Frame();
  EXPECT_TRUE(m_pLoader->IsOnDeleteList(stubborn));
  // Nothing has to be queued again: the object is still on the delete list, and the next frame
  // asks it once more.
  stubborn->m_bAllow = true;
  Frame();
  EXPECT_FALSE(PluginNode::IsAlive(stubborn));
  Shutdown();
  EXPECT_FALSE(m_Log.Contains("Leaks detected"));
}

class LoaderBurstTest : public ResourceLoaderTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(LoaderBurstTest, ManyResourcesLoadOnceEachOnAtMostNumThreadsThreads) {
  const int32_t threads = GetParam();
  // All 300 requests are queued while the threads are paused, so the threads compete for a full
  // queue from the start.
  Start(0);
  std::vector<TestResource*> all;
  for (int i = 0; i < 300; ++i) {
    all.push_back(Make(FormatTemp("burst/%03d", i)));
    all.back()->Load();
  }
  m_pLoader->SetNumThreads(threads);
  // A longer limit than the default, because a single thread has to work through all 300 loads in
  // one of the cases.
  ASSERT_TRUE(WaitForLoaderIdle(30000));
  for (TestResource* r : all) {
    EXPECT_TRUE(Loaded(r)) << r->GetName().c_str();
    EXPECT_EQ(r->m_iOnLoadCalls.load(), 1) << r->GetName().c_str();
  }
  EXPECT_EQ(g_Probe.iLoads.load(), 300);
  // The most loads seen running at one moment; the set of thread ids below limits how many
  // different threads took part.
  EXPECT_LE(g_Probe.iMaxRunning.load(), threads);
  std::lock_guard<std::mutex> lock(g_Probe.mutex);
  EXPECT_LE(static_cast<int32_t>(g_Probe.threads.size()), threads);
  // The main thread only waited here and must not have run a load itself.
  EXPECT_EQ(g_Probe.threads.count(Platform::GetCurrentThreadId()), 0u);
}

// One thread, the default of four, and the maximum of eight.
INSTANTIATE_TEST_SUITE_P(Threads, LoaderBurstTest, ::testing::Values(1, 4, 8));

}  // namespace
