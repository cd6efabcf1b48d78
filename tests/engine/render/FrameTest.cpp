// The renderer's frame and life cycle: the notify queue and its budget,
// render tasks on their own threads, device resources, window messages,
// resolution checks and the device requests of the application.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Timer.h"
#include "engine/render/RenderTestTree.h"
#include "engine/render/RendererTask.h"
#include "engine/resources/ResourceLoader.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

using Corvane::Test::ScopedLogCapture;

// Raises a shared counter once it has spun for the given number of microseconds. With the default
// of 0 the elapsed time is never below the limit, so the loop ends at once and the notify costs
// next to nothing.
class CountingNotify : public INotify {
 public:
  explicit CountingNotify(std::atomic<int>* counter, int64_t busyMicroseconds = 0)
      : m_pCounter(counter), m_iBusy(busyMicroseconds) {}
  // Spins instead of sleeping, since a sleep may overshoot by far more than the time asked for and
  // blur the budget tests. The counter goes up after the spin, so it counts finished notifies, not
  // started ones.
  void Notify(int32_t param) override {
    m_iParam = param;
    const Timer timer;
    while (timer.QueryElapsed() < m_iBusy) {
    }
    m_pCounter->fetch_add(1);
  }
  std::atomic<int>* m_pCounter;
  int64_t m_iBusy;
  // Stays -1 until the notify runs, which lets a test tell a parameter of 0 passed by the queue
  // from no call at all.
  int32_t m_iParam = -1;
};

// Queues itself again every time it runs, as a buffer still mapped elsewhere does.
class RequeueNotify : public INotify {
 public:
  // Calls QueueNotify from inside its own Notify, so the queue has to accept entries while it is
  // running one.
  void Notify(int32_t) override {
    ++m_iRuns;
    if (!m_bStop) Renderer::Get()->QueueNotify(this);
  }
  int m_iRuns = 0;
  bool m_bStop = false;
};

// A task that counts its runs and its own deletion. The counters belong to the test and are
// written from the task's thread, up to and including the destructor, so a test must see the
// deletion before its locals go out of scope.
class CountingTask : public IRendererTask {
 public:
  CountingTask(std::atomic<int>* runs, std::atomic<int>* deleted, std::atomic<bool>* wrongThread)
      : m_pRuns(runs), m_pDeleted(deleted), m_pWrongThread(wrongThread) {}
  ~CountingTask() override { m_pDeleted->fetch_add(1); }
  void Run() override {
    // The flag is only ever set, so one run on the wrong thread in any frame still shows at the
    // end of the test.
    if (std::this_thread::get_id() != m_ThreadId || Corvane::IsMainThread()) m_pWrongThread->store(true);
    // Sleeping before the count goes up makes a missing wait visible: a frame that returned
    // without waiting for Run would most likely still read the old count.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_pRuns->fetch_add(1);
  }
  std::atomic<int>* m_pRuns;
  std::atomic<int>* m_pDeleted;
  std::atomic<bool>* m_pWrongThread;
};

class FrameTest : public RendererTree {
 protected:
  // The tree has to exist before the device can be started on it, so the base SetUp comes first.
  void SetUp() override {
    RendererTree::SetUp();
    StartDevice();
  }
};

TEST_F(FrameTest, NotifiesRunWithinTheFrameBudget) {
  std::atomic<int> ran{0};
  // The queue is given raw pointers, so the notifies live on the heap, where a growing vector does
  // not move them, and must outlive their time in the queue.
  std::vector<std::unique_ptr<CountingNotify>> notifies;
  for (int i = 0; i < 10; ++i) {
    notifies.push_back(std::make_unique<CountingNotify>(&ran, 1500));
    m_pRenderer->QueueNotify(notifies.back().get());
  }
  m_pRenderer->ExecuteNotifies(false);
  // Each takes at least 1.5 ms: the budget of 4 ms stops after the third at
  // the latest (earlier when the machine stalls the test), and at least one runs.
  EXPECT_GE(ran.load(), 1);
  // Two spins end at 3.0 ms, still under 4, so a third may start; it ends at 4.5 ms and no fourth
  // begins.
  EXPECT_LE(ran.load(), 3);
  EXPECT_EQ(size_t(10 - ran.load()), m_pRenderer->GetNotifyCount());
  // The first one queued is among those that ran, and it was given 0 instead of keeping its
  // initial -1.
  EXPECT_EQ(0, notifies[0]->m_iParam);
  // Passing true ignores the budget: the seven or more left, over 10 ms of spinning, all finish in
  // this one call.
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_EQ(10, ran.load());
  EXPECT_EQ(0u, m_pRenderer->GetNotifyCount());
}

// A notify that notes its id in order and takes 1.5 ms of the frame's budget.
struct OrderedNotify : INotify {
  OrderedNotify(std::vector<int>* o, int i) : m_pOrder(o), m_iId(i) {}
  // Notes the id before spinning, in a plain vector without a lock, so these notifies are only for
  // tests that run the queue from a single thread.
  void Notify(int32_t) override {
    m_pOrder->push_back(m_iId);
    const Timer timer;
    while (timer.QueryElapsed() < 1500) {
    }
  }
  std::vector<int>* m_pOrder;
  int m_iId;
};

TEST_F(FrameTest, NotifiesRunInQueueOrderAcrossBudgetedFrames) {
  std::vector<int> order;
  std::vector<std::unique_ptr<OrderedNotify>> notifies;
  for (int i = 0; i < 6; ++i) {
    notifies.push_back(std::make_unique<OrderedNotify>(&order, i));
    m_pRenderer->QueueNotify(notifies.back().get());
  }
  // At least one notify runs per call, so six frames are enough for six notifies even on a stalled
  // machine. The limit also ends the loop if the queue stops making progress.
  for (int frame = 0; frame < 6 && m_pRenderer->GetNotifyCount(); ++frame) m_pRenderer->ExecuteNotifies(false);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), order);
}

// Builds asked ahead of need (a precache, the shader cache) run only once
// nothing else waits, across budgeted frames; one asked for now joins the rest.
TEST_F(FrameTest, BackgroundNotifiesRunAfterTheOthersAndAPromotedOneWithThem) {
  std::vector<int> order;
  std::vector<std::unique_ptr<OrderedNotify>> notifies;
  // Ids from 100 up mark background notifies and small ids ordinary ones, so the final order shows
  // at a glance which kind ran when.
  for (int i = 0; i < 4; ++i) {
    notifies.push_back(std::make_unique<OrderedNotify>(&order, 100 + i));
    m_pRenderer->QueueNotify(notifies.back().get(), true);
  }
  for (int i = 0; i < 3; ++i) {
    notifies.push_back(std::make_unique<OrderedNotify>(&order, i));
    m_pRenderer->QueueNotify(notifies.back().get());
  }
  // Index 3 is the background notify with id 103, the last of its kind, so running ahead of 100 to
  // 102 can only come from the promotion.
  const INotify* wanted = notifies[3].get();
  // The result tells whether the predicate matched a waiting notify; the next call matches none
  // and returns false.
  EXPECT_TRUE(m_pRenderer->PromoteNotify([&](const INotify* n) { return n == wanted; }));
  EXPECT_FALSE(m_pRenderer->PromoteNotify([](const INotify*) { return false; }));
  // Promotion moves an entry and does not add one: 4 background and 3 ordinary notifies still make
  // 7.
  EXPECT_EQ(7u, m_pRenderer->GetNotifyCount());
  for (int frame = 0; frame < 20 && m_pRenderer->GetNotifyCount(); ++frame) {
    m_pRenderer->ExecuteNotifies(false);
    // An ordinary notify queued between frames still goes before the background left.
    if (frame == 0) {
      // The first frame runs three at most, so 103 is still waiting here. Id 50 therefore lines up
      // behind it, yet ahead of 100.
      notifies.push_back(std::make_unique<OrderedNotify>(&order, 50));
      m_pRenderer->QueueNotify(notifies.back().get());
    }
  }
  // Fatal on a mismatch, because the ranges below reach five entries past begin().
  ASSERT_EQ(8u, order.size());
  const std::vector<int> ordinary(order.begin(), order.begin() + 5);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 103, 50}), ordinary) << "ordinary notifies keep their order";
  EXPECT_EQ((std::vector<int>{100, 101, 102}), std::vector<int>(order.begin() + 5, order.end()));
  EXPECT_EQ(0u, m_pRenderer->GetNotifyCount());
}

// While held (the intro's frames), background builds wait; ordinary notifies
// and a promoted build still run, and running all runs the held ones too.
TEST_F(FrameTest, HeldBackgroundNotifiesWaitUntilReleasedOrAllAreRun) {
  std::vector<int> order;
  std::vector<std::unique_ptr<OrderedNotify>> notifies;
  for (int i = 0; i < 3; ++i) {
    notifies.push_back(std::make_unique<OrderedNotify>(&order, 100 + i));
    m_pRenderer->QueueNotify(notifies.back().get(), true);
  }
  notifies.push_back(std::make_unique<OrderedNotify>(&order, 0));
  m_pRenderer->QueueNotify(notifies.back().get());
  m_pRenderer->HoldBackgroundNotifies(true);
  // Id 0 runs in the first frame. The other four frames have budget to spare and still leave the
  // held builds alone.
  for (int frame = 0; frame < 5; ++frame) m_pRenderer->ExecuteNotifies(false);
  EXPECT_EQ((std::vector<int>{0}), order);
  const INotify* wanted = notifies[1].get();
  EXPECT_TRUE(m_pRenderer->PromoteNotify([&](const INotify* n) { return n == wanted; }));
  m_pRenderer->ExecuteNotifies(false);
  EXPECT_EQ((std::vector<int>{0, 101}), order) << "a build asked for now runs while held";
  m_pRenderer->ExecuteNotifies(true);
  // The full run takes what is left in the order it was queued, 100 and then 102, without
  // repeating 101.
  EXPECT_EQ((std::vector<int>{0, 101, 100, 102}), order);
  EXPECT_EQ(0u, m_pRenderer->GetNotifyCount());
  // Released, a new background build runs in a budgeted frame again.
  notifies.push_back(std::make_unique<OrderedNotify>(&order, 103));
  // Running everything did not lift the hold, so this build waits too and the count stays at 4
  // until the release.
  m_pRenderer->QueueNotify(notifies.back().get(), true);
  m_pRenderer->ExecuteNotifies(false);
  EXPECT_EQ(4u, order.size()) << "still held";
  m_pRenderer->HoldBackgroundNotifies(false);
  m_pRenderer->ExecuteNotifies(false);
  EXPECT_EQ((std::vector<int>{0, 101, 100, 102, 103}), order);
}

TEST_F(FrameTest, RunningAllStopsWhenOnlySelfRequeueingNotifiesAreLeft) {
  RequeueNotify stuck;
  std::atomic<int> ran{0};
  CountingNotify other(&ran);
  // Queued ahead of the other notify, so the full run meets the requeueing one first and must
  // still get on to the one behind it.
  m_pRenderer->QueueNotify(&stuck);
  m_pRenderer->QueueNotify(&other);
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_EQ(1, ran.load());
  EXPECT_LE(stuck.m_iRuns, 2) << "no endless loop";
  EXPECT_EQ(1u, m_pRenderer->GetNotifyCount()) << "it stays queued for a later frame";
  // Lets the last run drain the queue, which holds a raw pointer to this local object until then.
  stuck.m_bStop = true;
  m_pRenderer->ExecuteNotifies(false);
  EXPECT_EQ(0u, m_pRenderer->GetNotifyCount());
}

TEST_F(FrameTest, NotifiesQueuedFromManyThreadsAllRun) {
  std::atomic<int> ran{0}, queued{0};
  std::vector<std::unique_ptr<CountingNotify>> notifies;
  // All notifies are made before the threads start, so the vector does not change while they read
  // it.
  for (int i = 0; i < 400; ++i) notifies.push_back(std::make_unique<CountingNotify>(&ran));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread takes every fourth index from its own start, thread 1 for instance 1, 5, 9 and
      // so on, so no notify is queued twice.
      for (int i = t; i < 400; i += 4) {
        m_pRenderer->QueueNotify(notifies[i].get());
        // Raised after the notify is in the queue, so a count of 400 means that nothing is still
        // on its way in.
        queued.fetch_add(1);
      }
    });
  while (queued.load() < 400) m_pRenderer->ExecuteNotifies(false);
  for (std::thread& t : threads) t.join();
  // The loop above ends when everything is queued, not when everything has run, so the rest is run
  // here.
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_EQ(400, ran.load());
  EXPECT_EQ(0u, m_pRenderer->GetNotifyCount());
}

// A loader thread that holds a lock and queues a notify while a running notify
// waits for that lock: the queue must not be held while notifies run, or the
// two wait for each other.
TEST_F(FrameTest, QueueingWhileANotifyRunsDoesNotWaitForIt) {
  std::mutex shared;
  std::atomic<bool> holding{false}, running{false}, queued{false};
  bool gotLock = false;
  class LockingNotify : public INotify {
   public:
    std::function<void()> body;
    void Notify(int32_t) override { body(); }
  } locking;
  std::atomic<int> ran{0};
  CountingNotify later(&ran);
  locking.body = [&] {
    running = true;
    // Bounded, so that the old fault fails the test instead of hanging it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!(gotLock = shared.try_lock()) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    if (gotLock) shared.unlock();
  };
  std::thread loader([&] {
    std::lock_guard<std::mutex> hold(shared);
    holding = true;
    while (!running.load()) std::this_thread::yield();
    // Queues while still holding the shared lock. If ExecuteNotifies kept the queue locked during
    // Notify, this call would block, the lock would stay taken and the running notify would use up
    // its five seconds.
    m_pRenderer->QueueNotify(&later);
    queued = true;
  });
  while (!holding.load()) std::this_thread::yield();
  // Queued only once the loader holds the lock; otherwise the first try_lock could succeed and the
  // test would prove nothing.
  m_pRenderer->QueueNotify(&locking);
  m_pRenderer->ExecuteNotifies(false);
  loader.join();
  EXPECT_TRUE(gotLock) << "the running notify waited for the thread that queued";
  EXPECT_TRUE(queued.load());
  // The later notify may have run in the first call or may still be waiting, depending on timing;
  // after this call it has run exactly once either way.
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_EQ(1, ran.load());
}

TEST_F(FrameTest, RenderTasksRunOncePerFrameOnTheirOwnThreads) {
  std::atomic<int> runs{0}, deleted{0};
  std::atomic<bool> wrongThread{false};
  auto* task = new CountingTask(&runs, &deleted, &wrongThread);
  ASSERT_TRUE(m_pRenderer->StartRenderTask(task));
  // The second call with the same task also reports success, but the count stays at 1 and each
  // frame still runs it once.
  EXPECT_TRUE(m_pRenderer->StartRenderTask(task)) << "a listed task is listed once";
  EXPECT_EQ(1u, m_pRenderer->GetRenderTaskCount());
  for (int frame = 1; frame <= 3; ++frame) {
    m_pRenderer->Update();
    EXPECT_EQ(frame, runs.load()) << "the frame ends after the task's Run";
  }
  EXPECT_FALSE(wrongThread.load());
  // The task's own thread deletes it from here on, so the pointer must not be used again. The
  // deletion may come after this call returns, hence the polling below.
  m_pRenderer->StopRenderTask(task);
  EXPECT_EQ(0u, m_pRenderer->GetRenderTaskCount());
  for (CorvaneTest::WaitLimit wait; deleted.load() == 0 && wait.Waiting("the render thread deleting its task");)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(1, deleted.load()) << "the thread deletes its task";
  EXPECT_EQ(3, runs.load()) << "stopping does not run it again";
  m_pRenderer->Update();
  EXPECT_EQ(3, runs.load());
}

TEST_F(FrameTest, ATaskStartedBetweenSignalAndWaitDoesNotHangTheFrame) {
  std::atomic<int> runs{0}, deleted{0};
  std::atomic<bool> wrongThread{false};
  auto* early = new CountingTask(&runs, &deleted, &wrongThread);
  m_pRenderer->StartRenderTask(early);
  // Only the early task is listed when the signal goes out. The late one is never woken for this
  // round, so a wait that included it would not end.
  m_pRenderer->SignalRenderTasks();
  auto* late = new CountingTask(&runs, &deleted, &wrongThread);
  m_pRenderer->StartRenderTask(late);
  m_pRenderer->WaitRenderTasks();  // waits for the early task only
  EXPECT_EQ(1, runs.load());
  m_pRenderer->Update();
  // One run from the first round plus one each in this frame makes 3.
  EXPECT_EQ(3, runs.load()) << "both run in the next frame";
  m_pRenderer->StopRenderTask(early);
  m_pRenderer->StopRenderTask(late);
  for (CorvaneTest::WaitLimit wait; deleted.load() < 2 && wait.Waiting("the render thread deleting both tasks");)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(2, deleted.load());
}

// A task with nothing to do in a frame is not woken: its Run is not called
// and the frame does not wait for it, while a busy task beside it runs.
TEST_F(FrameTest, ATaskWithoutWorkIsNeitherWokenNorWaitedFor) {
  class SometimesIdleTask : public CountingTask {
   public:
    using CountingTask::CountingTask;
    bool HasWork() override { return m_bWork.load(); }
    // Atomic, so the value is sound whichever thread asks HasWork while the test changes it
    // between frames.
    std::atomic<bool> m_bWork{false};
  };
  std::atomic<int> idleRuns{0}, busyRuns{0}, deleted{0};
  std::atomic<bool> wrongThread{false};
  auto* idle = new SometimesIdleTask(&idleRuns, &deleted, &wrongThread);
  auto* busy = new CountingTask(&busyRuns, &deleted, &wrongThread);
  ASSERT_TRUE(m_pRenderer->StartRenderTask(idle));
  ASSERT_TRUE(m_pRenderer->StartRenderTask(busy));
  // Covers idle from the start, idle to busy, busy to idle and two busy frames in a row. The idle
  // task's expected count goes 0, 0, 1, 1, 2, 3, 3 while the busy one goes from 1 to 7.
  const bool work[] = {false, false, true, false, true, true, false};
  int expected = 0, frames = 0;
  for (bool w : work) {
    idle->m_bWork.store(w);
    expected += w ? 1 : 0;
    m_pRenderer->Update();
    ++frames;
    EXPECT_EQ(expected, idleRuns.load()) << "frame " << frames;
    EXPECT_EQ(frames, busyRuns.load()) << "frame " << frames;
  }
  EXPECT_FALSE(wrongThread.load());
  // The last frame left the task without work, so stopping has to wake its thread even though
  // HasWork returns false.
  m_pRenderer->StopRenderTask(idle);
  m_pRenderer->StopRenderTask(busy);
  for (CorvaneTest::WaitLimit wait; deleted.load() < 2 && wait.Waiting("the render threads deleting their tasks");)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(2, deleted.load()) << "an idle task's thread still ends";
  EXPECT_EQ(expected, idleRuns.load()) << "stopping does not run it";
}

TEST_F(FrameTest, ResourcesHoldReferencesOnTheRenderer) {
  struct Resource : IRendererResource {
    void OnDeviceLost() override {}
    void OnDeviceReset() override {}
    void OnDeviceResized() override {}
    void OnDeviceDestroyed() override { ++m_iDestroyed; }
    int m_iDestroyed = 0;
  } a, b;
  // Others may already hold references, so the test compares against this starting count. The
  // steps give +2 for a, no change for adding it twice, +3 with b, +2 without b and 0 at the end.
  const int32_t base = m_pRenderer->GetRefCount();
  m_pRenderer->AddResource(&a);
  EXPECT_EQ(base + 2, m_pRenderer->GetRefCount()) << "one for the resource, one for a non-empty list";
  m_pRenderer->AddResource(&a);
  EXPECT_EQ(base + 2, m_pRenderer->GetRefCount());
  m_pRenderer->AddResource(&b);
  EXPECT_EQ(base + 3, m_pRenderer->GetRefCount());
  m_pRenderer->RemoveResource(&b);
  EXPECT_EQ(base + 2, m_pRenderer->GetRefCount());
  // Tells the resources still listed, so a hears of it and b, already removed, does not. The call
  // leaves a in the list; it must be removed by hand before it goes out of scope.
  m_pRenderer->DestroyDevice();
  EXPECT_EQ(1, a.m_iDestroyed);
  EXPECT_EQ(0, b.m_iDestroyed);
  m_pRenderer->RemoveResource(&a);
  EXPECT_EQ(base, m_pRenderer->GetRefCount()) << "the last removal releases twice";
}

TEST_F(FrameTest, WindowMessagesSuspendAndResume) {
  struct Case {
    uint32_t message;
    uintptr_t wparam;
    bool suspended;
    bool resetRequested;
  } cases[] = {
      {Platform::WM_SIZE, Platform::SIZE_MINIMIZED, true, true},
      {Platform::WM_SIZE, Platform::SIZE_RESTORED, false, false},
      {561, 0, true, false},  // entering a move or resize
      {562, 0, false, false},
      {Platform::WM_SIZE, Platform::SIZE_MAXIMIZED, false, false},
  };
  for (const Case& c : cases) {
    // Cleared for every row, so the request made by minimizing does not count for the messages
    // after it.
    m_pRenderer->ClearResetRequest();
    // The handler is static and finds the renderer through its last argument. It returns false
    // even for messages it acts on.
    EXPECT_FALSE(Renderer::OnWindowMessage(nullptr, c.message, c.wparam, 0, m_pRenderer));
    EXPECT_EQ(c.suspended, m_pRenderer->IsSuspended()) << c.message << " " << c.wparam;
    EXPECT_EQ(c.resetRequested, m_pRenderer->IsResetRequested()) << c.message << " " << c.wparam;
  }
}

TEST_F(FrameTest, ASuspendedFrameDrawsNothingButRunsItsTasks) {
  std::atomic<int> runs{0}, deleted{0};
  std::atomic<bool> wrongThread{false};
  auto* task = new CountingTask(&runs, &deleted, &wrongThread);
  m_pRenderer->StartRenderTask(task);
  m_pRenderer->SetSuspended(true);
  // Empties the record of device calls, so the counts below start with the suspended frame. It is
  // not cleared again, so the 1 expected later also shows that the suspended frame cleared
  // nothing.
  m_pRenderer->m_aCalls.clear();
  m_pRenderer->Update();
  EXPECT_EQ(0u, m_pRenderer->Count("ClearTarget"));
  EXPECT_EQ(1, runs.load());
  m_pRenderer->SetSuspended(false);
  m_pRenderer->Update();
  EXPECT_EQ(1u, m_pRenderer->Count("ClearTarget")) << "no render script: the default frame";
  m_pRenderer->StopRenderTask(task);
  // The task's thread deletes it; the counters it writes live on this stack.
  for (CorvaneTest::WaitLimit wait; deleted.load() == 0 && wait.Waiting("the render thread deleting its task");)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(1, deleted.load());
}

TEST_F(FrameTest, ChangesOfSizeModeOrAntiAliasingAskForAReset) {
  // The first check takes in the current size and settings and may ask for a reset itself. Once
  // that is cleared, a second check with nothing changed must stay quiet.
  m_pRenderer->CheckResolution();
  m_pRenderer->ClearResetRequest();
  m_pRenderer->CheckResolution();
  EXPECT_FALSE(m_pRenderer->IsResetRequested());
  // Setting the property asks for the reset at once, without a check or a frame in between.
  SetProperty(Variant(int32_t(8)), m_pApp, "AntiAliasing");
  EXPECT_TRUE(m_pRenderer->IsResetRequested());
  EXPECT_EQ(8, m_pRenderer->GetLastAntiAliasing());
  m_pRenderer->ClearResetRequest();
  m_pApp->ApplyWindowMode(320, 200);
  // Here the check is only asked for; the next Update carries it out and takes over the new back
  // buffer size.
  m_pRenderer->RequestResolutionCheck();
  m_pRenderer->Update();
  EXPECT_TRUE(m_pRenderer->IsResetRequested());
  EXPECT_EQ(320, m_pRenderer->GetBackBufferWidth());
  EXPECT_EQ(200, m_pRenderer->GetBackBufferHeight());
}

TEST_F(FrameTest, TheDeviceRequestOpensTheWindowOnce) {
  EXPECT_TRUE(m_pRenderer->IsDeviceReady());
  Platform::WindowHandle window = m_pApp->GetWindow();
  ASSERT_NE(nullptr, window);
  // SetUp has already started the device, so this is a second request; it must keep the window
  // instead of opening another.
  m_pRenderer->CreateDevice();
  EXPECT_EQ(window, m_pApp->GetWindow());
}

TEST_F(FrameTest, UninitDestroysTheDeviceBeforeTheWindow) {
  // Shuts the tree down by hand through its root, the pre-uninit pass first, and then looks at the
  // end state.
  m_pRoot->onPreUninit();
  m_pRoot->Uninit();
  EXPECT_FALSE(m_pRenderer->IsDeviceReady());
  EXPECT_EQ(nullptr, m_pApp->GetWindow());
}

TEST_F(FrameTest, TheRendererRunsBeforeTheApplication) {
  const auto& list = Plugins::GetPluginList();
  // Fatal when the list is too short, because the next check reads its first entry.
  ASSERT_GE(list.size(), 2u);
  EXPECT_EQ(m_pRenderer, list[0]->pNode);  // priority -1
}

}  // namespace
}  // namespace CorvaneTest
