#include "engine/foundation/JobManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/foundation/Plugins.h"
#include "platform/os/Os.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 5s;  // anything slower is a hang
constexpr auto kSettle = 30ms;  // time given to something that must stay blocked

struct JobCounts {
  std::atomic<int> made{0};
  std::atomic<int> ran{0};
  std::atomic<int> deleted{0};
};

class TestJob : public Corvane::IThreadJob {
 public:
  TestJob(JobCounts& counts, int32_t group, std::function<void()> body = {})
      : m_Counts(counts), m_Body(std::move(body)) {
    m_iGroup = group;
    m_Counts.made++;
  }
  ~TestJob() override { m_Counts.deleted++; }
  void Run() override {
    if (m_Body) m_Body();
    m_Counts.ran++;
  }

 private:
  JobCounts& m_Counts;
  std::function<void()> m_Body;
};

// Holds jobs inside Run until opened. Opening is idempotent.
class Gate {
 public:
  void Wait() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Cv.wait(lock, [this] { return m_bOpen; });
  }
  void Open() {
    {
      std::lock_guard<std::mutex> lock(m_Mutex);
      m_bOpen = true;
    }
    m_Cv.notify_all();
  }

 private:
  std::mutex m_Mutex;
  std::condition_variable m_Cv;
  bool m_bOpen = false;
};

bool WaitUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs fn on its own thread; the future is ready when it has returned.
struct Background {
  explicit Background(std::function<void()> fn) {
    std::packaged_task<void()> task(std::move(fn));
    done = task.get_future();
    thread = std::thread(std::move(task));
  }
  ~Background() {
    if (thread.joinable()) Await("background step at the end of the test");
  }
  bool StillBlocked() { return done.wait_for(kSettle) == std::future_status::timeout; }
  // A wait that never ends would hang the binary at the join: stop with a reason.
  void Await(const char* what) {
    if (done.wait_for(kDeadline) != std::future_status::ready) {
      std::fprintf(stderr, "hang: '%s' did not return within 5 s\n", what);
      std::fflush(stderr);
      std::abort();
    }
    thread.join();
  }
  std::future<void> done;
  std::thread thread;
};

class JobManager : public ::testing::Test {
 protected:
  void SetUp() override {
    Corvane::SetLifetimeOperations(true);
    m_pJobs = std::make_unique<Corvane::JobManager>();
  }
  // Blocked jobs are let go before the manager joins its workers.
  void TearDown() override {
    m_Gate.Open();
    m_pJobs.reset();
  }

  // WaitForGroup on a thread of its own, so a wait that never ends stops the run.
  void WaitFor(uint32_t group) {
    Background wait([this, group] { m_pJobs->WaitForGroup(group); });
    wait.Await("WaitForGroup");
  }

  void Post(int32_t group, std::function<void()> body = {}) {
    m_pJobs->AddJob(new TestJob(m_Counts, group, std::move(body)));
  }
  // Posts n jobs that wait at the gate and returns once all of them are running.
  void PostBlockers(int n, int32_t group) {
    const int target = m_iBlockersRunning.load() + n;
    for (int i = 0; i < n; ++i)
      Post(group, [this] {
        m_iBlockersRunning++;
        m_Gate.Wait();
      });
    ASSERT_TRUE(WaitUntil([&] { return m_iBlockersRunning.load() >= target; })) << "blockers never started";
  }

  JobCounts m_Counts;
  Gate m_Gate;
  std::atomic<int> m_iBlockersRunning{0};
  std::unique_ptr<Corvane::JobManager> m_pJobs;
};

TEST_F(JobManager, IsTheSingletonNodeNamedJobManager) {
  EXPECT_EQ(Corvane::JobManager::Get(), m_pJobs.get());
  EXPECT_STREQ(m_pJobs->GetTypeName(), "JobManager");
  EXPECT_STREQ(m_pJobs->GetClassName(), "JobManager");
  EXPECT_EQ(m_pJobs->CreateInstance(), m_pJobs.get());
  EXPECT_EQ(m_pJobs->GetNodeKind(), Corvane::NODE_PLUGIN);
  EXPECT_FALSE(m_pJobs->IsShutDown());
}

TEST_F(JobManager, RunsAndDeletesEveryJob) {
  for (int i = 0; i < 200; ++i) Post(i % 5);
  WaitFor(255);
  EXPECT_EQ(m_Counts.ran.load(), 200);
  EXPECT_EQ(m_Counts.deleted.load(), 200);
  EXPECT_EQ(m_pJobs->GetPending(255), 0);
  m_pJobs->AddJob(nullptr);  // ignored
}

TEST_F(JobManager, JobsStartInPostingOrder) {
  // Three workers are kept busy, so the fourth takes the rest one at a time.
  PostBlockers(Corvane::JobManager::WORKERS - 1, 2);
  std::mutex mutex;
  std::vector<int> started;
  constexpr int kJobs = 30;
  for (int i = 0; i < kJobs; ++i)
    Post(1, [&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      started.push_back(i);
    });
  WaitFor(1);
  ASSERT_EQ(started.size(), size_t{kJobs});
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(started[i], i);
  EXPECT_EQ(m_pJobs->GetPending(2), Corvane::JobManager::WORKERS - 1);
}

// Work asked ahead of need (a shader precache) waits behind the rest; a
// waiting background job asked for now moves behind the ordinary ones.
TEST_F(JobManager, BackgroundJobsStartAfterOtherJobsAndAPromotedOneJoinsThem) {
  PostBlockers(Corvane::JobManager::WORKERS - 1, 2);
  // The last worker is held too while everything is posted.
  Gate posting;
  Post(2, [&] { posting.Wait(); });
  std::mutex mutex;
  std::vector<int> started;
  const auto record = [&](int id) {
    return [&, id] {
      std::lock_guard<std::mutex> lock(mutex);
      started.push_back(id);
    };
  };
  std::vector<const Corvane::IThreadJob*> background;
  for (int i = 0; i < 4; ++i) {
    auto* job = new TestJob(m_Counts, 1, record(100 + i));
    background.push_back(job);
    m_pJobs->AddJob(job, true);
  }
  for (int i = 0; i < 3; ++i) Post(1, record(i));
  EXPECT_TRUE(m_pJobs->Promote([&](const Corvane::IThreadJob* job) { return job == background[2]; }));
  EXPECT_FALSE(m_pJobs->Promote([](const Corvane::IThreadJob*) { return false; })) << "nothing matched";
  EXPECT_EQ(m_pJobs->GetPending(1), 7) << "the background's jobs count as pending";
  posting.Open();
  WaitFor(1);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 102, 100, 101, 103}), started);
  EXPECT_FALSE(m_pJobs->Promote([](const Corvane::IThreadJob*) { return true; })) << "none is left waiting";
}

TEST_F(JobManager, ShutdownRunsOrDeletesBackgroundJobs) {
  for (int i = 0; i < 20; ++i) m_pJobs->AddJob(new TestJob(m_Counts, 4), i % 2 == 0);
  m_pJobs->Shutdown();
  EXPECT_EQ(m_Counts.deleted.load(), 20);
  EXPECT_EQ(m_pJobs->GetPending(255), 0);
}

TEST_F(JobManager, AllWorkersRunJobsAtTheSameTime) {
  constexpr int kWorkers = Corvane::JobManager::WORKERS;
  std::atomic<int> arrived{0};
  std::atomic<int> metAll{0};
  for (int i = 0; i < kWorkers; ++i)
    Post(0, [&] {
      arrived++;
      if (WaitUntil([&] { return arrived.load() == kWorkers; })) metAll++;
    });
  WaitFor(0);
  EXPECT_EQ(metAll.load(), kWorkers);
}

TEST_F(JobManager, WaitForGroupReturnsOnlyAfterTheJobsFinished) {
  for (uint32_t group : {3u, 255u}) {
    SCOPED_TRACE(group);
    std::atomic<bool> finished{false};
    const int deletedBefore = m_Counts.deleted.load();
    Post(3, [&] {
      Platform::Sleep(50);
      finished = true;
    });
    WaitFor(group);
    EXPECT_TRUE(finished.load()) << "returned while the job was still running";
    EXPECT_EQ(m_Counts.deleted.load(), deletedBefore + 1);
    EXPECT_EQ(m_pJobs->GetPending(3), 0);
  }
}

TEST_F(JobManager, WaitForGroupWaitsForItsOwnGroupOnly) {
  PostBlockers(2, 1);
  for (int i = 0; i < 5; ++i) Post(2);
  WaitFor(2);
  EXPECT_EQ(m_Counts.ran.load(), 5);
  EXPECT_EQ(m_pJobs->GetPending(1), 2);
  EXPECT_EQ(m_pJobs->GetPending(255), 2);

  Background wait1([&] { m_pJobs->WaitForGroup(1); });
  Background waitAll([&] { m_pJobs->WaitForGroup(255); });
  EXPECT_TRUE(wait1.StillBlocked());
  EXPECT_TRUE(waitAll.StillBlocked());
  m_Gate.Open();
  wait1.Await("WaitForGroup(1) after the gate opened");
  waitAll.Await("WaitForGroup(255) after the gate opened");
  EXPECT_EQ(m_pJobs->GetPending(1), 0);
  EXPECT_EQ(m_Counts.deleted.load(), 7);
}

TEST_F(JobManager, WaitForGroupWithoutJobsReturnsAtOnce) {
  WaitFor(255);
  PostBlockers(1, 1);
  for (uint32_t group : {0u, 7u, 254u}) WaitFor(group);
}

TEST_F(JobManager, GroupOutsideTheRangeCountsAsGroupZero) {
  PostBlockers(1, 300);
  PostBlockers(1, -1);
  EXPECT_EQ(m_pJobs->GetPending(0), 2);
  EXPECT_EQ(m_pJobs->GetPending(44), 0);
  EXPECT_EQ(m_pJobs->GetPending(254), 0);
  Background wait([&] { m_pJobs->WaitForGroup(0); });
  EXPECT_TRUE(wait.StillBlocked());
  m_Gate.Open();
  wait.Await("WaitForGroup(0) for jobs of groups 300 and -1");
  EXPECT_EQ(m_pJobs->GetPending(0), 0);
  EXPECT_EQ(m_Counts.ran.load(), 2);
}

TEST_F(JobManager, JobsMayPostJobs) {
  std::atomic<int> children{0};
  for (int i = 0; i < 10; ++i)
    Post(4, [&] {
      Platform::Sleep(1);
      Post(4, [&] { children++; });
    });
  WaitFor(255);
  EXPECT_EQ(children.load(), 10);
  EXPECT_EQ(m_Counts.deleted.load(), 20);
}

TEST_F(JobManager, ShutdownRunsEverythingPostedBeforeIt) {
  PostBlockers(Corvane::JobManager::WORKERS, 0);
  constexpr int kQueued = 40;
  for (int i = 0; i < kQueued; ++i) Post(i % 3);
  const int posted = m_Counts.made.load();

  Background shutdown([&] { m_pJobs->Shutdown(); });
  ASSERT_TRUE(WaitUntil([&] { return m_pJobs->IsShutDown(); }));
  EXPECT_TRUE(shutdown.StillBlocked()) << "Shutdown returned while jobs were running";

  // Refused while shutting down: deleted at once, never run.
  std::atomic<bool> lateRan{false};
  Post(0, [&] { lateRan = true; });
  EXPECT_EQ(m_Counts.deleted.load(), 1);

  m_Gate.Open();
  shutdown.Await("Shutdown after the gate opened");
  EXPECT_EQ(m_Counts.ran.load(), posted);
  EXPECT_EQ(m_Counts.deleted.load(), posted + 1);
  EXPECT_FALSE(lateRan.load());
}

TEST_F(JobManager, AddJobAfterShutdownDeletesTheJobUnrun) {
  Post(0);
  m_pJobs->Shutdown();
  EXPECT_TRUE(m_pJobs->IsShutDown());
  EXPECT_EQ(m_Counts.ran.load(), 1);

  std::atomic<int> lateRuns{0};
  for (int i = 0; i < 3; ++i) Post(i, [&] { lateRuns++; });
  EXPECT_EQ(m_Counts.deleted.load(), 4);

  m_pJobs->Shutdown();  // a second call is harmless
  Post(0, [&] { lateRuns++; });
  WaitFor(255);
  EXPECT_EQ(m_pJobs->GetPending(255), 0);
  EXPECT_EQ(lateRuns.load(), 0);
  EXPECT_EQ(m_Counts.ran.load(), 1);
  EXPECT_EQ(m_Counts.made.load(), m_Counts.deleted.load());
}

TEST_F(JobManager, DestructionRunsQueuedJobs) {
  for (int i = 0; i < 20; ++i) Post(1, [] { Platform::Sleep(1); });
  m_pJobs.reset();
  EXPECT_EQ(Corvane::JobManager::Get(), nullptr);
  EXPECT_EQ(m_Counts.ran.load(), 20);
  EXPECT_EQ(m_Counts.deleted.load(), 20);
}

// Posting from several threads while the manager shuts down: every job is
// either run or refused, and each one is deleted exactly once.
TEST_F(JobManager, PostingDuringShutdownLosesNoJob) {
  constexpr int kPosters = 4;
  constexpr int kEach = 3000;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) Post(i % 4);
    });
  EXPECT_TRUE(WaitUntil([&] { return m_Counts.made.load() > 500; }));
  m_pJobs->Shutdown();
  const int ranAtShutdown = m_Counts.ran.load();
  for (std::thread& t : posters) t.join();
  EXPECT_EQ(m_Counts.made.load(), kPosters * kEach);
  EXPECT_EQ(m_Counts.deleted.load(), kPosters * kEach);
  EXPECT_EQ(m_Counts.ran.load(), ranAtShutdown) << "a job ran after Shutdown returned";
  EXPECT_EQ(m_pJobs->GetPending(255), 0);
}

}  // namespace
