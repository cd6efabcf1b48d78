/*
 * Drives a recursive reader/writer lock, its scoped guards and two spin locks from several threads
 * in a controlled order. An Actor keeps one thread alive across steps, so a hold taken in one step
 * is still owned by that thread in the next, while the main thread reads the lock's counters in
 * between. Run demands that a step finishes, Start followed by StillBlocked shows that it has to
 * wait, and Await shows that a later release let it through. A step that outlasts the deadline
 * aborts the whole binary, since a blocked thread could not be joined. The stress tests use plain
 * threads instead and compare an unprotected counter with the expected total.
 */
#include "engine/foundation/Locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host/Waits.h"
#include "platform/os/Os.h"

namespace LocksTests {

namespace {

using Corvane::ICriticalSection;
using Corvane::SpinFlagLock;
using Corvane::SpinLock;
using namespace std::chrono_literals;

constexpr auto kDeadline = 5s;   // anything slower is a deadlock
constexpr auto kSettle = 30ms;   // time given to a thread that must stay blocked

// The deadline stretched by the machine's load, as every wait for a thread is (host/Waits.h).
std::chrono::milliseconds LocksDeadline() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(kDeadline * CorvaneTest::LoadStretch());
}

// A thread that runs the steps given to it one after another, so a test can
// hold a lock "as thread B" while the main thread checks the outcome.
class Actor {
 public:
  // The constructor returns only after Loop has stored the thread's id, so Id() is valid from the
  // first use. An id of 0 means that the thread has not started yet.
  Actor() : m_Thread([this] { Loop(); }) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Cv.wait(lock, [this] { return m_uId != 0; });
  }
  // An actor left blocked by a failed test would hang the join: stop instead.
  ~Actor() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      // Stopping does not discard work: Loop leaves only when the queue is empty, so steps already
      // queued still run first.
      m_bStop = true;
    }
    m_Cv.notify_all();
    // std::thread::join has no timeout, so the end of Loop is signalled through a promise that can
    // be waited for with a limit. The future can be fetched from the promise only once, and this
    // is the only place that does so.
    if (m_Finished.get_future().wait_for(LocksDeadline()) != std::future_status::ready) {
      std::fprintf(stderr, "deadlock: a thread of the test is still blocked at its end\n");
      std::fflush(stderr);
      std::abort();
    }
    m_Thread.join();
  }

  // Read without the mutex: the value is written before the constructor returns and does not
  // change afterwards.
  uint32_t Id() const { return m_uId; }

  // Queues fn; the future is ready once fn has returned.
  std::shared_future<void> Start(std::function<void()> fn) {
    // std::function needs a copyable callable and packaged_task can only be moved, so the queued
    // lambda holds the task through a shared pointer.
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(fn));
    // The future is taken before the step is queued, and shared so that a test can keep a copy and
    // wait on it several times, first with StillBlocked and later with Await.
    std::shared_future<void> done = task->get_future().share();
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_aSteps.push_back([task] { (*task)(); });
    }
    m_Cv.notify_all();
    return done;
  }

  // Runs fn and waits for it.
  void Run(std::function<void()> fn, const char* what = "step");

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_uId = Platform::GetCurrentThreadId();
    m_Cv.notify_all();
    for (;;) {
      // Waiting releases the mutex, which lets Start queue a step. The predicate also covers a
      // step or a stop request that arrived before the wait began.
      m_Cv.wait(lock, [this] { return m_bStop || !m_aSteps.empty(); });
      if (m_aSteps.empty()) break;
      std::function<void()> step = std::move(m_aSteps.front());
      m_aSteps.pop_front();
      // The step runs without the mutex because it may block in the lock under test. Holding it
      // would stall Start and the destructor, and the destructor's timeout would never be reached.
      lock.unlock();
      step();
      lock.lock();
    }
    m_Finished.set_value();
  }

  std::mutex m_Mutex;
  std::condition_variable m_Cv;
  std::deque<std::function<void()>> m_aSteps;
  bool m_bStop = false;
  uint32_t m_uId = 0;
  std::promise<void> m_Finished;
  // Declared last so that the mutex, the condition variable, the queue and the promise exist
  // before the new thread starts to use them.
  std::thread m_Thread;
};

// A step that never finishes would hang the whole binary at the actor's join:
// stop at once with a readable reason instead.
void Await(const std::shared_future<void>& done, const char* what) {
  // Read once, so that the limit in the message is the one that was really waited for.
  const std::chrono::milliseconds limit = LocksDeadline();
  if (done.wait_for(limit) == std::future_status::ready) return;
  std::fprintf(stderr, "deadlock: '%s' did not finish within %lld ms\n", what, static_cast<long long>(limit.count()));
  std::fflush(stderr);
  std::abort();
}

// Defined outside the class because it needs Await, which is declared after it.
void Actor::Run(std::function<void()> fn, const char* what) { Await(Start(std::move(fn)), what); }

// A timeout shows only that the step has not finished within kSettle; a thread that has not been
// scheduled yet looks the same. Tests that depend on the waiter having reached the lock therefore
// check its counters with WaitUntil first.
bool StillBlocked(const std::shared_future<void>& done) {
  return done.wait_for(kSettle) == std::future_status::timeout;
}

// Polls for a state that no future announces, such as a writer that has registered but is still
// waiting. It returns false on timeout instead of aborting, so the caller can fail with its own
// message.
bool WaitUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::yield();
  }
  return true;
}

// An owner id of 0 means that nobody holds the lock exclusively. All four values are checked, so a
// leftover hold of any kind shows up.
void ExpectFree(const ICriticalSection& lock) {
  EXPECT_EQ(lock.GetExclusiveCount(), 0);
  EXPECT_EQ(lock.GetSharedCount(), 0);
  EXPECT_EQ(lock.GetConvertedCount(), 0);
  EXPECT_EQ(lock.GetOwnerThread(), 0u);
}

// Whether a thread other than the holders can take the lock right now.
bool OtherCanTake(ICriticalSection& lock) {
  bool taken = false;
  // A separate thread is needed because the lock is recursive: the same attempt on a thread that
  // already holds it could succeed. The probe leaves at once on its own thread, so the lock's
  // state is the same afterwards.
  Actor probe;
  probe.Run([&] {
    taken = lock.TryEnter(0);
    if (taken) lock.Leave();
  });
  return taken;
}

// ---------------------------------------------------------------------------
// ICriticalSection

TEST(Locks, RecursiveEnterKeepsOwnerUntilLastLeave) {
  ICriticalSection lock;
  const uint32_t self = Platform::GetCurrentThreadId();
  lock.Enter();
  lock.Enter();
  EXPECT_EQ(lock.GetOwnerThread(), self);
  EXPECT_EQ(lock.GetExclusiveCount(), 2);
  lock.Leave();
  EXPECT_EQ(lock.GetOwnerThread(), self);
  EXPECT_EQ(lock.GetExclusiveCount(), 1);
  EXPECT_FALSE(OtherCanTake(lock));
  lock.Leave();
  ExpectFree(lock);
  EXPECT_TRUE(OtherCanTake(lock));
}

// The order under test is A shared, B exclusive, C shared. B must get turn 1 and C turn 2,
// although C could share the lock with A, because otherwise a steady stream of readers could
// starve a writer.
TEST(Locks, NewReaderQueuesBehindWaitingWriter) {
  ICriticalSection lock;
  // Declared after the lock, so the actors' threads are joined before the lock is destroyed.
  Actor a, b, c;
  std::atomic<int> order{0};
  int bTurn = 0;
  int cTurn = 0;

  a.Run([&] { lock.EnterShared(); }, "A EnterShared");
  EXPECT_EQ(lock.GetSharedCount(), 1);

  auto bIn = b.Start([&] {
    lock.Enter();
    bTurn = ++order;
  });
  // The exclusive count includes writers that are still waiting, so reaching 1 proves that B is
  // queued and not merely slow to start.
  ASSERT_TRUE(WaitUntil([&] { return lock.GetExclusiveCount() == 1; })) << "B never announced";
  EXPECT_TRUE(StillBlocked(bIn)) << "B entered while A holds the lock shared";

  auto cIn = c.Start([&] {
    lock.EnterShared();
    cTurn = ++order;
  });
  // C's request is served as an exclusive one: it is announced, not counted as shared.
  ASSERT_TRUE(WaitUntil([&] { return lock.GetExclusiveCount() == 2; })) << "C took the shared path past a waiting writer";
  EXPECT_TRUE(StillBlocked(cIn));
  EXPECT_EQ(lock.GetSharedCount(), 1);

  a.Run([&] { lock.LeaveShared(); }, "A LeaveShared");
  Await(bIn, "B Enter after A left");
  EXPECT_EQ(bTurn, 1);
  EXPECT_EQ(lock.GetOwnerThread(), b.Id());
  EXPECT_TRUE(StillBlocked(cIn)) << "C got in while B holds the lock";

  b.Run([&] { lock.Leave(); }, "B Leave");
  Await(cIn, "C EnterShared after B left");
  EXPECT_EQ(cTurn, 2);

  // Runs on C's thread because the hold belongs to it. C's queued shared request was granted as an
  // exclusive hold and recorded as converted, which is why C is the owner while the shared count
  // is 0.
  c.Run([&] {
    EXPECT_EQ(lock.GetConvertedCount(), 1);
    EXPECT_EQ(lock.GetOwnerThread(), c.Id());
    EXPECT_EQ(lock.GetSharedCount(), 0);
    // A shared request on top of the converted hold does not wait on itself.
    lock.EnterShared();
    EXPECT_EQ(lock.GetSharedCount(), 1);
    lock.LeaveShared();
    // Two leaves match C's two EnterShared calls, the nested one and the converted one.
    lock.LeaveShared();
  }, "C nested shared and release");
  ExpectFree(lock);
  EXPECT_TRUE(OtherCanTake(lock));
}

TEST(Locks, ExclusiveHolderTakesSharedWithoutWaiting) {
  ICriticalSection lock;
  Actor a;
  a.Run([&] {
    lock.Enter();
    lock.EnterShared();
    EXPECT_EQ(lock.GetSharedCount(), 1);
    EXPECT_EQ(lock.GetExclusiveCount(), 1);
    // Nothing is converted here: the owner's shared request did not have to queue, so it is
    // counted as a plain shared hold next to the exclusive one.
    EXPECT_EQ(lock.GetConvertedCount(), 0);
    lock.LeaveShared();
  }, "EnterShared by the exclusive holder");
  // The exclusive hold is still there.
  EXPECT_EQ(lock.GetOwnerThread(), a.Id());
  EXPECT_EQ(lock.GetExclusiveCount(), 1);
  EXPECT_EQ(lock.GetSharedCount(), 0);
  EXPECT_FALSE(OtherCanTake(lock));
  a.Run([&] { lock.Leave(); });
  ExpectFree(lock);
  EXPECT_TRUE(OtherCanTake(lock));
}

TEST(Locks, ExclusiveHolderMayLeaveBeforeItsSharedHold) {
  ICriticalSection lock;
  Actor a, writer;
  // Holds may be released in a different order from the one they were taken in. The exclusive and
  // shared counts go from 1 and 0 to 1 and 1, then to 0 and 1.
  a.Run([&] {
    lock.Enter();
    lock.EnterShared();
    lock.Leave();
  });
  // Only the shared hold is left: another writer waits for it.
  EXPECT_EQ(lock.GetExclusiveCount(), 0);
  EXPECT_EQ(lock.GetSharedCount(), 1);
  auto in = writer.Start([&] { lock.Enter(); });
  EXPECT_TRUE(StillBlocked(in));
  a.Run([&] { lock.LeaveShared(); });
  Await(in, "writer after the shared hold ended");
  writer.Run([&] { lock.Leave(); });
  ExpectFree(lock);
}

// The sole reader upgrades at once, whether or not it was the first reader.
TEST(Locks, SoleReaderUpgradesWithoutWaiting) {
  struct Case {
    const char* name;
    bool otherReaderCameFirst;
  };
  for (const Case& tc : {Case{"only reader", false}, Case{"second reader after the first left", true}}) {
    SCOPED_TRACE(tc.name);
    ICriticalSection lock;
    Actor first, upgrader, reader;
    if (tc.otherReaderCameFirst) first.Run([&] { lock.EnterShared(); });
    upgrader.Run([&] { lock.EnterShared(); });
    if (tc.otherReaderCameFirst) first.Run([&] { lock.LeaveShared(); });

    upgrader.Run([&] { lock.Enter(); }, "upgrade by the sole reader");
    EXPECT_EQ(lock.GetOwnerThread(), upgrader.Id());
    EXPECT_FALSE(OtherCanTake(lock));

    // A new reader is held off by the upgraded hold, then by the remaining shared hold.
    auto readerIn = reader.Start([&] { lock.EnterShared(); });
    EXPECT_TRUE(StillBlocked(readerIn));
    upgrader.Run([&] { lock.Leave(); });
    // Only a shared hold is left now, yet the reader still waits. It asked while the lock was held
    // exclusively, so its request is served like an exclusive one.
    EXPECT_TRUE(StillBlocked(readerIn));
    upgrader.Run([&] { lock.LeaveShared(); });
    Await(readerIn, "reader after the upgrade ended");
    reader.Run([&] { lock.LeaveShared(); });
    ExpectFree(lock);
  }
}

TEST(Locks, UpgradeWaitsForOtherReaders) {
  ICriticalSection lock;
  Actor a, b;
  a.Run([&] { lock.EnterShared(); });
  b.Run([&] { lock.EnterShared(); });
  // B must wait for A's shared hold but not for its own, or the upgrade could never finish.
  auto bIn = b.Start([&] { lock.Enter(); });
  EXPECT_TRUE(StillBlocked(bIn)) << "upgrade passed while another reader holds the lock";
  a.Run([&] { lock.LeaveShared(); });
  Await(bIn, "upgrade after the other reader left");
  // The upgrade added an exclusive hold to the shared one, so both have to be released.
  b.Run([&] {
    lock.Leave();
    lock.LeaveShared();
  });
  ExpectFree(lock);
}

// Either reader may take a nested shared hold while a writer waits for both.
TEST(Locks, NestedSharedHoldWhileWriterWaitsDoesNotDeadlock) {
  for (int nester = 0; nester < 2; ++nester) {
    SCOPED_TRACE(nester == 0 ? "first reader nests" : "second reader nests");
    ICriticalSection lock;
    Actor readers[2];
    Actor writer;
    readers[0].Run([&] { lock.EnterShared(); });
    readers[1].Run([&] { lock.EnterShared(); });
    auto writerIn = writer.Start([&] { lock.Enter(); });
    // The nested request has to arrive after the writer has queued, otherwise the test would not
    // reach the case it is about.
    ASSERT_TRUE(WaitUntil([&] { return lock.GetExclusiveCount() == 1; }));

    readers[nester].Run([&] { lock.EnterShared(); }, "nested EnterShared while a writer waits");
    // Two readers and one nested hold make 3. The nested request must not queue behind the writer,
    // which itself waits for that same reader to leave.
    EXPECT_EQ(lock.GetSharedCount(), 3);
    EXPECT_TRUE(StillBlocked(writerIn));
    readers[nester].Run([&] { lock.LeaveShared(); });
    readers[0].Run([&] { lock.LeaveShared(); });
    EXPECT_TRUE(StillBlocked(writerIn));
    readers[1].Run([&] { lock.LeaveShared(); });
    Await(writerIn, "writer after both readers left");
    writer.Run([&] { lock.Leave(); });
    ExpectFree(lock);
  }
}

TEST(Locks, TryEnterZeroFailsWhileAnotherThreadHoldsOrWaits) {
  struct Case {
    const char* name;
    bool readerHolds;
    bool writerHolds;
    bool writerWaits;  // behind the reader
  };
  // The waiting writer needs a reader in front of it, so that case sets both readerHolds and
  // writerWaits.
  const Case cases[] = {
      {"other holds shared", true, false, false},
      {"other holds exclusive", false, true, false},
      {"other waits for exclusive", true, false, true},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ICriticalSection lock;
    Actor reader, writer;
    std::shared_future<void> writerIn;
    if (tc.readerHolds) reader.Run([&] { lock.EnterShared(); });
    if (tc.writerHolds) writer.Run([&] { lock.Enter(); });
    if (tc.writerWaits) {
      writerIn = writer.Start([&] { lock.Enter(); });
      ASSERT_TRUE(WaitUntil([&] { return lock.GetExclusiveCount() == 1; }));
    }
    // The expected counts differ per case: exclusive and shared are 0 and 1 behind a reader, 1 and
    // 0 behind a writer, and 1 and 1 when a writer waits behind a reader.
    const int32_t exclusive = lock.GetExclusiveCount();
    const int32_t shared = lock.GetSharedCount();

    EXPECT_FALSE(lock.TryEnter(0));
    // A failed attempt leaves no trace in the counts.
    EXPECT_EQ(lock.GetExclusiveCount(), exclusive);
    EXPECT_EQ(lock.GetSharedCount(), shared);
    EXPECT_NE(lock.GetOwnerThread(), Platform::GetCurrentThreadId());

    // The reader has to leave first, because the waiting writer cannot get in, and so cannot
    // leave, before that.
    if (tc.readerHolds) reader.Run([&] { lock.LeaveShared(); });
    if (tc.writerWaits) Await(writerIn, "waiting writer");
    if (tc.writerHolds || tc.writerWaits) writer.Run([&] { lock.Leave(); });
    ExpectFree(lock);
  }
}

TEST(Locks, TryEnterZeroSucceedsWhenOnlyTheCallerHoldsTheLock) {
  ICriticalSection lock;
  ASSERT_TRUE(lock.TryEnter(0)) << "free lock";
  EXPECT_TRUE(lock.TryEnter(0)) << "recursive, by the owner";
  EXPECT_EQ(lock.GetExclusiveCount(), 2);
  lock.Leave();
  lock.Leave();
  ExpectFree(lock);

  lock.EnterShared();
  EXPECT_TRUE(lock.TryEnter(0)) << "upgrade by the sole reader";
  EXPECT_FALSE(OtherCanTake(lock));
  lock.Leave();
  lock.LeaveShared();
  ExpectFree(lock);
}

TEST(Locks, TryEnterWithTimeoutGivesUpAfterTheTimeout) {
  ICriticalSection lock;
  Actor holder;
  // Held for as long as the attempt lasts (well beyond its 10 ms).
  holder.Run([&] { lock.Enter(); });
  const uint64_t start = Platform::GetTickCount();
  const bool taken = lock.TryEnter(10);
  const uint64_t elapsed = Platform::GetTickCount() - start;
  EXPECT_FALSE(taken);
  // Strictly greater: the attempt gives up only once more than the 10 ms it was given have passed.
  EXPECT_GT(elapsed, 10u);
  EXPECT_EQ(lock.GetOwnerThread(), holder.Id());
  // Only the holder's own entry remains, so the attempt that timed out has withdrawn its
  // announcement.
  EXPECT_EQ(lock.GetExclusiveCount(), 1);
  holder.Run([&] { lock.Leave(); });
  ExpectFree(lock);
}

TEST(Locks, TryEnterWithTimeoutSucceedsWhenReleasedInTime) {
  ICriticalSection lock;
  Actor holder, trier;
  holder.Run([&] { lock.Enter(); });
  bool taken = false;
  // The timeout is far longer than the settle time of StillBlocked, so the release below falls
  // within it.
  auto tried = trier.Start([&] { taken = lock.TryEnter(5000); });
  EXPECT_TRUE(StillBlocked(tried));
  holder.Run([&] { lock.Leave(); });
  Await(tried, "TryEnter(5000)");
  EXPECT_TRUE(taken);
  EXPECT_EQ(lock.GetOwnerThread(), trier.Id());
  trier.Run([&] { lock.Leave(); });
  ExpectFree(lock);
}

TEST(Locks, SharedHoldsRunTogether) {
  ICriticalSection lock;
  Actor a, b, c;
  for (Actor* x : {&a, &b, &c}) x->Run([&] { lock.EnterShared(); }, "concurrent reader");
  EXPECT_EQ(lock.GetSharedCount(), 3);
  EXPECT_EQ(lock.GetExclusiveCount(), 0);
  for (Actor* x : {&a, &b, &c}) x->Run([&] { lock.LeaveShared(); });
  ExpectFree(lock);
}

// Readers and writers hammer one lock; a reader never sees a writer inside,
// a writer never sees anyone else, and no increment is lost.
TEST(Locks, StressReadersNeverSeeAWriterInside) {
  ICriticalSection lock;
  constexpr int kThreads = 8;
  constexpr int kOps = 20000;
  std::atomic<int> readersIn{0};
  std::atomic<int> writersIn{0};
  std::atomic<int> violations{0};
  std::atomic<int64_t> writes{0};
  // Deliberately not atomic: only the lock protects it, so a breach of exclusion can show up as a
  // lost increment.
  int64_t counter = 0;

  auto writerSection = [&](std::mt19937& rng) {
    if (writersIn.fetch_add(1) != 0 || readersIn.load() != 0) violations++;
    // The value is read before the nested holds and written back after them. If the inner Leave
    // gave up the outer hold, another writer could get in and its increment would be overwritten.
    const int64_t before = counter;
    if (rng() % 4 == 0) {  // nested holds of both kinds by the writer
      lock.Enter();
      lock.EnterShared();
      lock.LeaveShared();
      lock.Leave();
    }
    counter = before + 1;
    writes++;
    writersIn.fetch_sub(1);
  };

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // A fixed seed per thread makes each thread's choice of operations repeatable, though not
      // the way the threads interleave.
      std::mt19937 rng(1234 + t);
      for (int i = 0; i < kOps; ++i) {
        // Out of ten values, 0 to 5 read, 6 to 8 write, and 9 tries to write with a timeout of 0
        // or 1 ms. Value 0 also nests a second shared hold, often while writers wait.
        const unsigned op = rng() % 10;
        if (op < 6) {
          lock.EnterShared();
          // Raised after entering and lowered before leaving, so the count never includes a reader
          // outside the lock, which a writer would report as a violation.
          readersIn++;
          if (writersIn.load() != 0) violations++;
          const int64_t seen = counter;
          if (op == 0) {
            lock.EnterShared();
            lock.LeaveShared();
          }
          if (counter != seen) violations++;
          readersIn--;
          lock.LeaveShared();
        } else if (op < 9) {
          lock.Enter();
          writerSection(rng);
          lock.Leave();
        } else if (lock.TryEnter(rng() % 2)) {
          writerSection(rng);
          lock.Leave();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(violations.load(), 0);
  // The number of writes is not known beforehand because TryEnter may fail, so the counter is
  // compared with the atomic count of writes.
  EXPECT_EQ(counter, writes.load());
  EXPECT_GT(writes.load(), 0);
  ExpectFree(lock);
}

// ---------------------------------------------------------------------------
// Scoped guards

TEST(Locks, ScopedLockHoldsUntilScopeEndOrRelease) {
  ICriticalSection lock;
  {
    Corvane::ScopedLock hold(lock);
    EXPECT_EQ(lock.GetExclusiveCount(), 1);
    EXPECT_FALSE(OtherCanTake(lock));
  }
  ExpectFree(lock);
  Corvane::ScopedLock hold(lock);
  hold.Release();
  ExpectFree(lock);
  hold.Release();  // a second release leaves the lock alone
  ExpectFree(lock);
}

TEST(Locks, ScopedSharedLockTakesASharedHold) {
  ICriticalSection lock;
  {
    Corvane::ScopedSharedLock hold(lock);
    EXPECT_EQ(lock.GetSharedCount(), 1);
    EXPECT_EQ(lock.GetExclusiveCount(), 0);
    // The probe asks for an exclusive hold, which a shared one is enough to refuse.
    EXPECT_FALSE(OtherCanTake(lock));
  }
  ExpectFree(lock);
}

TEST(Locks, ScopedGuardOnNullHoldsNothingAndAdoptReleases) {
  { Corvane::ScopedSharedLock none(static_cast<ICriticalSection*>(nullptr)); }
  ICriticalSection lock;
  // The guard below adopts this hold without entering again. Had it entered, its single leave
  // would take the count from 2 to 1 and the lock would not be free.
  ASSERT_TRUE(lock.TryEnter(0));
  { Corvane::ScopedLock adopted(lock, std::adopt_lock); }
  ExpectFree(lock);
  EXPECT_TRUE(OtherCanTake(lock));
}

// ---------------------------------------------------------------------------
// SpinLock and SpinFlagLock

TEST(Locks, SpinLockRecursesButTryLockByOwnerFails) {
  SpinLock lock;
  Actor owner, other;
  owner.Run([&] {
    lock.Lock();
    lock.Lock();
    EXPECT_EQ(lock.GetCount(), 2);
    // Lock raises the count for its owner, but TryLock refuses even the owner, and a refused
    // attempt must leave the count at 2.
    EXPECT_FALSE(lock.TryLock(0)) << "TryLock does not re-enter";
    EXPECT_EQ(lock.GetCount(), 2);
  });
  EXPECT_EQ(lock.GetOwnerThread(), owner.Id());

  other.Run([&] {
    EXPECT_FALSE(lock.TryLock(0));
    const uint64_t start = Platform::GetTickCount();
    EXPECT_FALSE(lock.TryLock(10));
    EXPECT_GT(Platform::GetTickCount() - start, 10u);
  });
  EXPECT_EQ(lock.GetCount(), 2);

  owner.Run([&] { lock.Unlock(); });
  EXPECT_EQ(lock.GetOwnerThread(), owner.Id());
  EXPECT_EQ(lock.GetCount(), 1);
  owner.Run([&] { lock.Unlock(); });
  EXPECT_EQ(lock.GetOwnerThread(), 0u);
  EXPECT_EQ(lock.GetCount(), 0);

  other.Run([&] {
    EXPECT_TRUE(lock.TryLock(0));
    EXPECT_EQ(lock.GetOwnerThread(), other.Id());
    lock.Unlock();
  });
  EXPECT_EQ(lock.GetOwnerThread(), 0u);
}

TEST(Locks, SpinLockWaitsForTheOwner) {
  SpinLock lock;
  Actor owner, waiter;
  owner.Run([&] { lock.Lock(); });
  auto in = waiter.Start([&] { lock.Lock(); });
  EXPECT_TRUE(StillBlocked(in));
  owner.Run([&] { lock.Unlock(); });
  Await(in, "SpinLock::Lock after the owner left");
  EXPECT_EQ(lock.GetOwnerThread(), waiter.Id());
  // The roles are now swapped: the waiter holds the lock and the former owner tries with a
  // timeout.
  bool taken = true;
  auto tried = owner.Start([&] { taken = lock.TryLock(5000); });
  EXPECT_TRUE(StillBlocked(tried));
  waiter.Run([&] { lock.Unlock(); });
  Await(tried, "SpinLock::TryLock(5000)");
  EXPECT_TRUE(taken);
  owner.Run([&] { lock.Unlock(); });
  EXPECT_EQ(lock.GetCount(), 0);
  EXPECT_EQ(lock.GetOwnerThread(), 0u);
}

TEST(Locks, SpinFlagLockIsNotRecursive) {
  SpinFlagLock flag;
  EXPECT_FALSE(flag.IsLocked());
  ASSERT_TRUE(flag.TryLock());
  EXPECT_TRUE(flag.IsLocked());
  EXPECT_FALSE(flag.TryLock()) << "a second take by the holder must fail";

  Actor waiter;
  auto in = waiter.Start([&] { flag.Lock(); });
  EXPECT_TRUE(StillBlocked(in));
  flag.Unlock();
  Await(in, "SpinFlagLock::Lock after Unlock");
  EXPECT_TRUE(flag.IsLocked());
  // The waiter took the flag in its Lock call, so the release is done on its thread.
  waiter.Run([&] { flag.Unlock(); });
  EXPECT_FALSE(flag.IsLocked());
}

// Mutual exclusion of both spin locks under contention.
TEST(Locks, SpinLocksStress) {
  constexpr int kThreads = 8;
  constexpr int kOps = 5000;
  // Wrapping both lock types in plain callables lets one loop test them. The recursive case takes
  // the lock twice per round, so an Unlock that released it too early would let another thread in.
  struct Case {
    const char* name;
    std::function<void()> lock;
    std::function<void()> unlock;
  };
  SpinLock spin;
  SpinFlagLock flag;
  const Case cases[] = {
      {"SpinLock (recursive)",
       [&] {
         spin.Lock();
         spin.Lock();
       },
       [&] {
         spin.Unlock();
         spin.Unlock();
       }},
      {"SpinFlagLock", [&] { flag.Lock(); }, [&] { flag.Unlock(); }},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::atomic<int> inside{0};
    std::atomic<int> violations{0};
    int64_t counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < kOps; ++i) {
          tc.lock();
          if (inside.fetch_add(1) != 0) violations++;
          ++counter;
          inside.fetch_sub(1);
          tc.unlock();
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(violations.load(), 0);
    // Every round adds exactly one, so 8 threads with 5000 rounds each must give 40000.
    EXPECT_EQ(counter, int64_t{kThreads} * kOps);
  }
  EXPECT_EQ(spin.GetCount(), 0);
  EXPECT_EQ(spin.GetOwnerThread(), 0u);
  EXPECT_FALSE(flag.IsLocked());
}

}  // namespace

}  // namespace LocksTests
