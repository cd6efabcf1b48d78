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
  ScopedLock hold(m_Lock);
  for (;;) {
    // The notifies queued so far; those queued while they run (the lock is
    // recursive for its holder) wait in m_aNotifies for the next round.
    std::deque<INotify*> batch;
    batch.swap(m_aNotifies);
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
