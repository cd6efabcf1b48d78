#include "engine/render/NotifyQueue.h"

#include <unordered_set>

#include "engine/foundation/Timer.h"
#include "engine/resources/Notify.h"

namespace Corvane {

void NotifyQueue::Queue(INotify* notify) {
  if (!notify) return;
  ScopedLock hold(m_Lock);
  m_aNotifies.push_back(notify);
  m_iCount.fetch_add(1);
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
    {
      ScopedLock hold(m_Lock);
      batch.swap(m_aNotifies);
    }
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
    if (outOfTime) {
      // What did not run goes back in front of what was queued meanwhile.
      m_aNotifies.insert(m_aNotifies.begin(), batch.begin() + static_cast<std::ptrdiff_t>(ran), batch.end());
      break;
    }
    if (m_aNotifies.empty()) break;
    if (all) {
      // Every notify left only queued itself again (a buffer still mapped by
      // another thread, say): running them again cannot make progress now.
      std::unordered_set<INotify*> ranSet(batch.begin(), batch.end());
      bool progress = false;
      for (INotify* queued : m_aNotifies)
        if (!ranSet.count(queued)) progress = true;
      if (!progress) break;
    }
  }
}

}  // namespace Corvane
