// The main-thread notify queue: notifies queued from any thread run on the
// main thread, within a time budget per frame unless all are asked for.
// Background notifies (work done ahead of need, as a shader precache's builds)
// run only once no other notify waits.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "engine/foundation/Locks.h"

namespace Corvane {

class INotify;

class NotifyQueue {
 public:
  void Queue(INotify* notify, bool background = false);
  // Moves the first background notify that match answers true for behind the
  // other notifies; false when there is none.
  bool Promote(const std::function<bool(const INotify*)>& match);
  // Takes the background notifies that match answers true for out of the
  // queue, unrun, held or not; the caller owns them.
  std::vector<INotify*> TakeBackground(const std::function<bool(const INotify*)>& match);
  size_t GetCount() const { return static_cast<size_t>(m_iCount.load()); }
  // While held, background notifies wait (unless all are asked for).
  void HoldBackground(bool hold) { m_bHoldBackground.store(hold); }
  bool IsBackgroundHeld() const { return m_bHoldBackground.load(); }
  // Runs queued notifies; without `all`, stops once budgetUs has passed.
  void Execute(bool all, int64_t budgetUs);

 private:
  std::deque<INotify*> m_aNotifies;
  std::deque<INotify*> m_aBackground;
  std::atomic<int32_t> m_iCount{0};
  std::atomic<bool> m_bHoldBackground{false};
  ICriticalSection m_Lock;     // the list
  ICriticalSection m_RunLock;  // one Execute at a time
};

}  // namespace Corvane
