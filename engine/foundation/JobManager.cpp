/*
 * Jobs pass through one lock to the workers, which run and delete them unlocked, then lower the
 * counts that waiters watch. A job stays pending from queueing until after its deletion, so
 * waiting covers running jobs too. Shutdown refuses new jobs first, then lets the workers drain
 * both queues and joins them.
 */
#include "engine/foundation/JobManager.h"

#include "engine/foundation/ServiceSlot.h"
#include "platform/os/Thread.h"

namespace Corvane {

JobManager* JobManager::Get() { return ServiceSlot<JobManager>::Get(); }

JobManager::JobManager() {
  ServiceSlot<JobManager>::Set(this);
  for (std::thread& worker : m_aWorkers) worker = Platform::StartThread("job worker", &JobManager::Worker, this);
}

JobManager::~JobManager() {
  Shutdown();
  ServiceSlot<JobManager>::Clear(this);
}

void JobManager::AddJob(IThreadJob* job, bool background) {
  if (!job) return;
  if (m_bShutdown.load()) {
    delete job;
    return;
  }
  {
    std::unique_lock<std::mutex> lock(m_Lock);
    // Shutdown may have begun since the check above; once the workers are told
    // to stop, nobody would run or free a job queued now.
    if (m_bStop) {
      lock.unlock();
      delete job;
      return;
    }
    // Counted under the same lock that queues it, so no worker can finish it first; a job with
    // group 300 counts under group 0.
    ++m_aPending[GroupIndex(job->m_iGroup)];
    ++m_iUnfinished;
    (background ? m_aBackground : m_aQueue).push_back(job);
  }
  m_Wake.notify_one();
}

// match runs under the lock, so it must not call back into this manager.
bool JobManager::Promote(const std::function<bool(const IThreadJob*)>& match) {
  std::lock_guard<std::mutex> lock(m_Lock);
  for (auto it = m_aBackground.begin(); it != m_aBackground.end(); ++it)
    if (match(*it)) {
      m_aQueue.push_back(*it);
      m_aBackground.erase(it);
      return true;
    }
  return false;
}

void JobManager::Worker() {
  std::unique_lock<std::mutex> lock(m_Lock);
  for (;;) {
    m_Wake.wait(lock, [this] { return m_bStop || !m_aQueue.empty() || !m_aBackground.empty(); });
    // Chosen afresh for each job, so background work starts only when the other queue is empty.
    std::deque<IThreadJob*>& queue = m_aQueue.empty() ? m_aBackground : m_aQueue;
    if (queue.empty()) return;  // stopping with nothing left
    IThreadJob* job = queue.front();
    queue.pop_front();
    // Read now, as the job is gone when the counts are lowered.
    const int group = GroupIndex(job->m_iGroup);
    lock.unlock();
    job->Run();
    delete job;
    lock.lock();
    --m_aPending[group];
    --m_iUnfinished;
    // Waiters may watch different groups, so all must recheck.
    m_Done.notify_all();
  }
}

void JobManager::WaitForGroup(uint32_t group) {
  std::unique_lock<std::mutex> lock(m_Lock);
  if (group >= GROUPS)
    m_Done.wait(lock, [this] { return m_iUnfinished == 0; });
  else
    m_Done.wait(lock, [this, group] { return m_aPending[group] == 0; });
}

int32_t JobManager::GetPending(uint32_t group) const {
  std::lock_guard<std::mutex> lock(m_Lock);
  return group >= GROUPS ? m_iUnfinished : m_aPending[group];
}

// The destructor calls this again after an explicit Shutdown; workers already joined are then
// skipped.
void JobManager::Shutdown() {
  m_bShutdown.store(true);
  {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bStop = true;
  }
  m_Wake.notify_all();
  // Workers drain the queue before they leave; join waits for running jobs too.
  for (std::thread& worker : m_aWorkers)
    if (worker.joinable()) worker.join();
  std::lock_guard<std::mutex> lock(m_Lock);
  for (std::deque<IThreadJob*>* queue : {&m_aQueue, &m_aBackground}) {
    for (IThreadJob* job : *queue) delete job;
    queue->clear();
  }
}

}  // namespace Corvane
