// The pool of four worker threads with two first-in first-out queues of jobs:
// background jobs (work done ahead of need) run only while no other job waits.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "engine/foundation/PluginNode.h"

namespace Corvane {

class IThreadJob {
 public:
  IThreadJob() = default;
  virtual ~IThreadJob() = default;
  virtual void Run() = 0;
  int32_t m_iGroup = 0;
};

class JobManager : public PluginNode {
  CV_CLASS(JobManager, PluginNode)
  CV_TYPE_NAME("JobManager")
  CV_SINGLETON()

 public:
  static constexpr int WORKERS = 4;
  static constexpr int GROUPS = 255;

  JobManager();
  ~JobManager() override;

  const char* GetClassName() const override { return "JobManager"; }

  // Takes ownership of the job; after Shutdown the job is deleted unrun. A
  // background job waits behind every job queued without the flag.
  void AddJob(IThreadJob* job, bool background = false);
  // Moves the first background job that match answers true for, when it is
  // still queued, behind the other jobs; false when there is none.
  bool Promote(const std::function<bool(const IThreadJob*)>& match);
  // Returns when every job of the group has finished running (group 255 or
  // more: every job). Must not be called from a worker.
  void WaitForGroup(uint32_t group);
  // Refuses new jobs, runs what is queued, stops and joins the workers.
  void Shutdown();

  static JobManager* Get();
  // Jobs of a group posted and not yet finished.
  int32_t GetPending(uint32_t group) const;
  bool IsShutDown() const { return m_bShutdown.load(); }

 private:
  static int GroupIndex(int32_t group) { return (group < 0 || group >= GROUPS) ? 0 : group; }
  void Worker();

  mutable std::mutex m_Lock;
  std::condition_variable m_Wake;
  std::condition_variable m_Done;
  std::deque<IThreadJob*> m_aQueue;
  std::deque<IThreadJob*> m_aBackground;
  int32_t m_aPending[GROUPS] = {};
  int32_t m_iUnfinished = 0;
  bool m_bStop = false;
  std::atomic<bool> m_bShutdown{false};
  std::thread m_aWorkers[WORKERS];
};

}  // namespace Corvane
