#include "engine/foundation/Locks.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os/Os.h"

// The thread sanitizer's hand-over notes. Present only in a program linked
// with the sanitizer: there they tell it which holds follow which, even where
// this file itself was built without it and its atomics go unseen.
extern "C" {
void __tsan_acquire(void* addr) __attribute__((weak));
void __tsan_release(void* addr) __attribute__((weak));
}

namespace Corvane {

namespace {

// The calling thread's id, looked up once per thread.
thread_local uint32_t t_uSelf = 0;

inline uint32_t Self() {
  uint32_t id = t_uSelf;
  if (__builtin_expect(id == 0, 0)) t_uSelf = id = Platform::GetCurrentThreadId();
  return id;
}

inline void HandedOver(const void* addr) {
  if (__tsan_acquire) __tsan_acquire(const_cast<void*>(addr));
}

inline void HandingOver(const void* addr) {
  if (__tsan_release) __tsan_release(const_cast<void*>(addr));
}

static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free);

// True when woken (or, rarely, for no reason); false when the word had moved.
bool FutexWait(std::atomic<int32_t>* word, int32_t expected) {
  return ::syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0) == 0;
}

// True when a sleeper was woken.
bool FutexWakeOne(std::atomic<int32_t>* word) {
  return ::syscall(SYS_futex, reinterpret_cast<int32_t*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0) > 0;
}

// Each thread remembers its own shared holds per lock, so that a nested shared
// hold or an upgrade by any reader (not only the first) never waits on itself.
struct SharedHold {
  const ICriticalSection* pLock;
  int32_t iFast;       // holds taken on the shared path
  int32_t iConverted;  // holds served as exclusive holds
};
constexpr int MAX_TRACKED = 32;
thread_local SharedHold t_aHolds[MAX_TRACKED];
thread_local int t_iHolds = 0;

// The calling thread's entry for lock (searched from the newest: holds
// nest), or null.
SharedHold* FindHold(const ICriticalSection* lock) {
  for (int i = t_iHolds - 1; i >= 0; --i)
    if (t_aHolds[i].pLock == lock) return &t_aHolds[i];
  return nullptr;
}

// Counts one more hold in the entry, or in a new one for lock (in place of a
// newest entry left at 0); a thread holding more locks than it tracks leaves
// the hold untracked.
inline void CountHold(SharedHold* hold, const ICriticalSection* lock, bool converted) {
  if (hold) {
    ++(converted ? hold->iConverted : hold->iFast);
    return;
  }
  int n = t_iHolds;
  if (n > 0 && t_aHolds[n - 1].iFast == 0 && t_aHolds[n - 1].iConverted == 0) --n;
  if (n == MAX_TRACKED) return;
  t_aHolds[n] = {lock, converted ? 0 : 1, converted ? 1 : 0};
  t_iHolds = n + 1;
}

// Forgets an older entry whose counts reached 0: the newest moves into its
// place, or goes with it when it is at 0 itself.
void DropOlder(SharedHold* h) {
  SharedHold* last = &t_aHolds[t_iHolds - 1];
  if (last->iFast == 0 && last->iConverted == 0) {
    --t_iHolds;
    if (h == --last) {
      --t_iHolds;
      return;
    }
  }
  *h = *last;
  --t_iHolds;
}

// An entry whose counts reached 0. The newest stays, at 0, for the next hold
// of the same lock (a thread mostly takes one lock over and over).
inline void Drop(SharedHold* h) {
  if (h != &t_aHolds[t_iHolds - 1]) DropOlder(h);
}

int32_t OwnFast(const ICriticalSection* lock) {
  const SharedHold* h = FindHold(lock);
  return h ? h->iFast : 0;
}

}  // namespace

ICriticalSection::ICriticalSection() = default;
ICriticalSection::~ICriticalSection() = default;

void ICriticalSection::WaitForOtherReaders() {
  while (m_iSharedCount.load() > 0 && m_iSharedCount.load() - OwnFast(this) > 0) Platform::YieldThread();
}

void ICriticalSection::Enter() {
  const uint32_t self = Self();
  if (m_uOwnerThread.load(std::memory_order_relaxed) == self) {
    // Re-entered by the holder.
    m_iState.fetch_add(REQUEST, std::memory_order_relaxed);
    ++m_iOwnerDepth;
    WaitForOtherReaders();
    return;
  }
  // Free: announce and take it in one step. Otherwise announce before
  // waiting, so that new readers queue behind.
  int32_t free = 0;
  if (!m_iState.compare_exchange_strong(free, REQUEST | HELD)) {
    m_iState.fetch_add(REQUEST);
    AcquireContended();
  }
  TakeOver(self);
}

void ICriticalSection::AcquireContended() {
  for (;;) {
    int32_t state = m_iState.load(std::memory_order_relaxed);
    if ((state & HELD) == 0) {
      if (m_iState.compare_exchange_weak(state, state | HELD)) return;
      continue;
    }
    // Sleep until a holder leaves. Counted first, then tested again: a holder
    // that leaves after the test sees the count and moves the wake word on.
    m_iSleepers.fetch_add(1);
    const int32_t wake = m_iWake.load();
    const bool woken = (m_iState.load() & HELD) != 0 && FutexWait(&m_iWake, wake);
    m_iSleepers.fetch_sub(1);
    // Running again: the next holder to leave may wake another.
    if (woken) m_iWaking.store(0);
  }
}

void ICriticalSection::WakeOne() {
  while (m_iSleepers.load() > 0) {
    // One waiter woken at a time: one woken but not yet running would only
    // lose the lock to the threads that are.
    int32_t none = 0;
    if (!m_iWaking.compare_exchange_strong(none, 1)) return;
    m_iWake.fetch_add(1);
    if (FutexWakeOne(&m_iWake)) return;
    // Nobody was asleep yet: those counted see the word moved. Unless a
    // holder is in, whose leave wakes them, make sure of it again.
    m_iWaking.store(0);
    if (m_iState.load() & HELD) return;
  }
}

void ICriticalSection::TakeOver(uint32_t self) {
  HandedOver(&m_iState);
  WaitForOtherReaders();
  HandedOver(&m_iSharedCount);
  m_uOwnerThread.store(self, std::memory_order_relaxed);
  m_iOwnerDepth = 1;
}

void ICriticalSection::ReleaseHeld() {
  HandingOver(&m_iState);
  if (m_iState.fetch_sub(REQUEST | HELD) != (REQUEST | HELD)) WakeOne();
}

void ICriticalSection::Leave() {
  if (--m_iOwnerDepth > 0) {
    m_iState.fetch_sub(REQUEST, std::memory_order_relaxed);
    return;
  }
  m_uOwnerThread.store(0, std::memory_order_relaxed);
  ReleaseHeld();
}

void ICriticalSection::EnterShared() {
  SharedHold* hold = FindHold(this);
  // Announce, then check for writers: a writer announces, then checks readers,
  // so the two can never both proceed. A hold nested in this thread's own
  // shared hold, or under its exclusive one, proceeds in any case.
  m_iSharedCount.fetch_add(1);
  if (m_iState.load() == 0 || (hold && hold->iFast > 0) ||
      m_uOwnerThread.load(std::memory_order_relaxed) == Self()) {
    HandedOver(&m_iState);
    CountHold(hold, this, false);
    return;
  }
  m_iSharedCount.fetch_sub(1);
  Enter();
  ++m_iConvertedCount;
  CountHold(hold, this, true);
}

void ICriticalSection::LeaveShared() {
  SharedHold* hold = FindHold(this);
  // Untracked holds (a thread holding more locks than it tracks) follow the
  // plain rule: a converted hold is ended when this thread owns the lock.
  const bool converted = hold ? hold->iConverted > 0
                              : (m_iConvertedCount != 0 && m_uOwnerThread.load(std::memory_order_relaxed) == Self());
  // The entry's counts are tested as the values just written: reading it back
  // whole right after a store to one of them would stall the load.
  if (converted) {
    if (hold) {
      const int32_t left = --hold->iConverted;
      if (left == 0 && hold->iFast == 0) Drop(hold);
    }
    --m_iConvertedCount;
    Leave();
    return;
  }
  if (hold) {
    const int32_t left = hold->iFast > 0 ? --hold->iFast : 0;
    if (left == 0 && hold->iConverted == 0) Drop(hold);
  }
  HandingOver(&m_iSharedCount);
  m_iSharedCount.fetch_sub(1);
}

bool ICriticalSection::AttemptExclusive(uint32_t self) {
  if (m_uOwnerThread.load(std::memory_order_relaxed) == self) {
    // The holder re-enters, unless readers of its own upgrade are still in.
    if (m_iSharedCount.load() - OwnFast(this) > 0) return false;
    m_iState.fetch_add(REQUEST, std::memory_order_relaxed);
    ++m_iOwnerDepth;
    return true;
  }
  int32_t state = m_iState.fetch_add(REQUEST) + REQUEST;
  while ((state & HELD) == 0) {
    if (!m_iState.compare_exchange_weak(state, state | HELD)) continue;
    if (m_iSharedCount.load() - OwnFast(this) <= 0) {
      TakeOver(self);
      return true;
    }
    // Other readers are in: give it back.
    ReleaseHeld();
    return false;
  }
  m_iState.fetch_sub(REQUEST);
  return false;
}

bool ICriticalSection::TryEnter(uint32_t timeoutMs) {
  const uint32_t self = Self();
  if (timeoutMs == 0) {
    const uint32_t owner = m_uOwnerThread.load(std::memory_order_relaxed);
    if (m_iState.load() > 0 && owner != self) return false;
    if (m_iSharedCount.load() - OwnFast(this) > 0) return false;
    return AttemptExclusive(self);
  }
  const uint64_t start = Platform::GetTickCount();
  for (;;) {
    if (AttemptExclusive(self)) return true;
    if (Platform::GetTickCount() - start > timeoutMs) return false;
    Platform::YieldThread();
  }
}

void SpinLock::Lock() {
  const uint32_t self = Platform::GetCurrentThreadId();
  // Only this thread ever stores its own id, so a plain read tells a
  // re-entry; the taking exchange acquires what the last holder left.
  if (m_uOwner.load(std::memory_order_relaxed) != self) {
    uint32_t expected = 0;
    while (!m_uOwner.compare_exchange_weak(expected, self, std::memory_order_acquire, std::memory_order_relaxed)) {
      expected = 0;
      Platform::YieldThread();
    }
  }
  // Only the holder changes the count.
  m_iCount.store(m_iCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void SpinLock::Unlock() {
  const int32_t left = m_iCount.load(std::memory_order_relaxed) - 1;
  m_iCount.store(left, std::memory_order_relaxed);
  if (left == 0) m_uOwner.store(0, std::memory_order_release);
}

bool SpinLock::TryLock(uint32_t timeoutMs) {
  const uint32_t self = Platform::GetCurrentThreadId();
  const uint64_t start = Platform::GetTickCount();
  for (;;) {
    uint32_t expected = 0;
    if (m_uOwner.compare_exchange_strong(expected, self, std::memory_order_acquire, std::memory_order_relaxed)) {
      m_iCount.store(m_iCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
      return true;
    }
    if (timeoutMs == 0 || Platform::GetTickCount() - start > timeoutMs) return false;
    Platform::YieldThread();
  }
}

void SpinFlagLock::Lock() {
  int32_t expected = 0;
  while (!m_iFlag.compare_exchange_weak(expected, 1)) {
    expected = 0;
    Platform::YieldThread();
  }
}

void SpinFlagLock::Unlock() { m_iFlag.fetch_sub(1); }

bool SpinFlagLock::TryLock() {
  int32_t expected = 0;
  return m_iFlag.compare_exchange_strong(expected, 1);
}

}  // namespace Corvane
