#include "engine/render/NotifyQueue.h"

#include <unordered_set>

#include "engine/foundation/Timer.h"
#include "engine/resources/Notify.h"

namespace Corvane {

void NotifyQueue::Queue(INotify* notify, bool background) {
  if (!notify) return;
  ScopedLock hold(m_Lock);
  (background ? m_aBackground : m_aNotifies).push_back(notify);
  m_iCount.fetch_add(1);
}

bool NotifyQueue::Promote(const std::function<bool(const INotify*)>& match) {
  ScopedLock hold(m_Lock);
  for (auto it = m_aBackground.begin(); it != m_aBackground.end(); ++it)
    if (match(*it)) {
      m_aNotifies.push_back(*it);
      m_aBackground.erase(it);
      return true;
    }
  return false;
}

std::vector<INotify*> NotifyQueue::TakeBackground(const std::function<bool(const INotify*)>& match) {
  std::vector<INotify*> taken;
  ScopedLock hold(m_Lock);
  for (auto it = m_aBackground.begin(); it != m_aBackground.end();) {
    if (!match(*it)) {
      ++it;
      continue;
    }
    taken.push_back(*it);
    it = m_aBackground.erase(it);
    m_iCount.fetch_sub(1);
  }
  return taken;
}

void NotifyQueue::Execute(bool all, int64_t budgetUs) {
  if (m_iCount.load() == 0) return;
  Timer timer;
  // One run at a time. The queue's own lock is not held while notifies run: a
  // thread that queues one while it holds a lock a running notify needs must
  // not wait for that notify.
  ScopedLock running(m_RunLock);
  for (;;) {
    // The notifies queued so far; those queued while they run wait in
    // m_aNotifies for the next round.
    std::deque<INotify*> batch;
    bool background = false;
    {
      ScopedLock hold(m_Lock);
      batch.swap(m_aNotifies);
      // The background waits until nothing else does, and while it is held.
      if (batch.empty() && (all || !m_bHoldBackground.load())) {
        batch.swap(m_aBackground);
        background = true;
      }
    }
    if (batch.empty()) break;
    size_t ran = 0;
    bool outOfTime = false;
    while (ran < batch.size()) {
      INotify* notify = batch[ran++];
      m_iCount.fetch_sub(1);
      notify->Notify(0);
      if (!all && timer.QueryElapsed() >= budgetUs) {
        outOfTime = true;
        break;
      }
    }
    ScopedLock hold(m_Lock);
    std::deque<INotify*>& lane = background ? m_aBackground : m_aNotifies;
    if (outOfTime) {
      // What did not run goes back in front of what was queued meanwhile.
      lane.insert(lane.begin(), batch.begin() + static_cast<std::ptrdiff_t>(ran), batch.end());
      break;
    }
    if (m_aNotifies.empty() && m_aBackground.empty()) break;
    if (all) {
      // Every notify left only queued itself again (a buffer still mapped by
      // another thread, say): running them again cannot make progress now.
      std::unordered_set<INotify*> ranSet(batch.begin(), batch.end());
      bool progress = false;
      for (const std::deque<INotify*>* queue : {&m_aNotifies, &m_aBackground})
        for (INotify* queued : *queue)
          if (!ranSet.count(queued)) progress = true;
      if (!progress) break;
    }
  }
}

}  // namespace Corvane
