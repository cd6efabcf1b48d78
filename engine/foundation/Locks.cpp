#include "engine/foundation/Locks.h"

#include "platform/os/Os.h"

namespace Corvane {

namespace {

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

SharedHold* FindHold(const ICriticalSection* lock) {
  for (int i = 0; i < t_iHolds; ++i)
    if (t_aHolds[i].pLock == lock) return &t_aHolds[i];
  return nullptr;
}

SharedHold* GetHold(const ICriticalSection* lock) {
  if (SharedHold* h = FindHold(lock)) return h;
  if (t_iHolds == MAX_TRACKED) return nullptr;
  t_aHolds[t_iHolds] = {lock, 0, 0};
  return &t_aHolds[t_iHolds++];
}

void DropIfEmpty(SharedHold* h) {
  if (!h || h->iFast != 0 || h->iConverted != 0) return;
  *h = t_aHolds[--t_iHolds];
}

int32_t OwnFast(const ICriticalSection* lock) {
  const SharedHold* h = FindHold(lock);
  return h ? h->iFast : 0;
}

}  // namespace

ICriticalSection::ICriticalSection() = default;
ICriticalSection::~ICriticalSection() = default;

void ICriticalSection::Enter() {
  const uint32_t self = Platform::GetCurrentThreadId();
  m_iExclusiveCount.fetch_add(1);  // announce before blocking: new readers queue behind
  m_Mutex.lock();
  const int32_t mine = OwnFast(this);
  while (m_iSharedCount.load() - mine > 0) Platform::YieldThread();
  m_uOwnerThread.store(self, std::memory_order_relaxed);
  ++m_iOwnerDepth;
}

void ICriticalSection::Leave() {
  if (--m_iOwnerDepth == 0) m_uOwnerThread.store(0, std::memory_order_relaxed);
  m_iExclusiveCount.fetch_sub(1);
  m_Mutex.unlock();
}

void ICriticalSection::EnterShared() {
  const uint32_t self = Platform::GetCurrentThreadId();
  SharedHold* hold = GetHold(this);
  const bool nested = hold && hold->iFast > 0;
  const bool owner = m_uOwnerThread.load(std::memory_order_relaxed) == self;
  if (nested || owner) {
    m_iSharedCount.fetch_add(1);
    if (hold) ++hold->iFast;
    return;
  }
  // Announce, then check for writers: a writer announces, then checks readers,
  // so the two can never both proceed.
  m_iSharedCount.fetch_add(1);
  if (m_iExclusiveCount.load() == 0) {
    if (hold) ++hold->iFast;
    return;
  }
  m_iSharedCount.fetch_sub(1);
  Enter();
  ++m_iConvertedCount;
  if (hold) ++hold->iConverted;
}

void ICriticalSection::LeaveShared() {
  SharedHold* hold = FindHold(this);
  // Untracked holds (a thread holding more locks than it tracks) follow the
  // plain rule: a converted hold is ended when this thread owns the lock.
  const bool converted = hold ? hold->iConverted > 0
                              : (m_iConvertedCount != 0 &&
                                 m_uOwnerThread.load(std::memory_order_relaxed) == Platform::GetCurrentThreadId());
  if (converted) {
    if (hold) --hold->iConverted;
    --m_iConvertedCount;
    DropIfEmpty(hold);
    Leave();
    return;
  }
  if (hold && hold->iFast > 0) --hold->iFast;
  DropIfEmpty(hold);
  m_iSharedCount.fetch_sub(1);
}

bool ICriticalSection::AttemptExclusive(uint32_t self) {
  m_iExclusiveCount.fetch_add(1);
  if (m_Mutex.try_lock()) {
    if (m_iSharedCount.load() - OwnFast(this) <= 0) {
      m_uOwnerThread.store(self, std::memory_order_relaxed);
      ++m_iOwnerDepth;
      return true;
    }
    m_Mutex.unlock();
  }
  m_iExclusiveCount.fetch_sub(1);
  return false;
}

bool ICriticalSection::TryEnter(uint32_t timeoutMs) {
  const uint32_t self = Platform::GetCurrentThreadId();
  if (timeoutMs == 0) {
    const uint32_t owner = m_uOwnerThread.load(std::memory_order_relaxed);
    if (m_iExclusiveCount.load() > 0 && owner != self) return false;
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
  if (m_uOwner.load() != self) {
    uint32_t expected = 0;
    while (!m_uOwner.compare_exchange_weak(expected, self)) {
      expected = 0;
      Platform::YieldThread();
    }
  }
  m_iCount.fetch_add(1);
}

void SpinLock::Unlock() {
  if (m_iCount.fetch_sub(1) == 1) m_uOwner.store(0);
}

bool SpinLock::TryLock(uint32_t timeoutMs) {
  const uint32_t self = Platform::GetCurrentThreadId();
  const uint64_t start = Platform::GetTickCount();
  for (;;) {
    uint32_t expected = 0;
    if (m_uOwner.compare_exchange_strong(expected, self)) {
      m_iCount.fetch_add(1);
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
