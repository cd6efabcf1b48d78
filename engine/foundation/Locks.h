// The engine's three lock kinds: a recursive reader/writer lock that prefers
// writers, a recursive spin lock with an owner thread, and a plain flag lock.
// Holds are paired on the same thread, normally by the scoped guards below.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

namespace Corvane {

class ICriticalSection {
 public:
  ICriticalSection();
  ~ICriticalSection();
  ICriticalSection(const ICriticalSection&) = delete;
  ICriticalSection& operator=(const ICriticalSection&) = delete;

  void Enter();
  void Leave();
  // A shared hold: one atomic add while no other thread holds or waits for the
  // lock exclusively; otherwise served as an exclusive hold behind the writers.
  void EnterShared();
  void LeaveShared();
  // Exclusive hold within timeoutMs milliseconds, or false. 0 makes one attempt.
  bool TryEnter(uint32_t timeoutMs);

  // Introspection for diagnostics and tests.
  uint32_t GetOwnerThread() const { return m_uOwnerThread.load(std::memory_order_relaxed); }
  int32_t GetExclusiveCount() const { return m_iState.load() / REQUEST; }
  int32_t GetSharedCount() const { return m_iSharedCount.load(); }
  int32_t GetConvertedCount() const { return m_iConvertedCount; }

 private:
  // The state word: REQUEST for each exclusive hold or request (a recursive
  // hold counts each time, a waiting one too), plus HELD while a thread owns
  // the writers' lock. It is 0 exactly when no thread holds or wants the lock
  // exclusively, which is all a reader tests.
  static constexpr int32_t HELD = 1;
  static constexpr int32_t REQUEST = 2;

  bool AttemptExclusive(uint32_t self);
  // Announced and not the owner: takes HELD, sleeping while another has it.
  void AcquireContended();
  // The first hold of a thread that has just taken HELD.
  void TakeOver(uint32_t self);
  // Gives HELD and the last hold's request back and wakes a sleeper.
  void ReleaseHeld();
  void WakeOne();
  void WaitForOtherReaders();

  std::atomic<int32_t> m_iState{0};
  std::atomic<int32_t> m_iSharedCount{0};
  std::atomic<int32_t> m_iSleepers{0};  // writers asleep (or about to be) on m_iWake
  std::atomic<int32_t> m_iWake{0};      // moved on for each wake
  std::atomic<int32_t> m_iWaking{0};    // 1 from a wake until the woken waiter runs
  int32_t m_iConvertedCount = 0;        // changed only while holding the lock
  int32_t m_iOwnerDepth = 0;            // changed only while holding the lock
  std::atomic<uint32_t> m_uOwnerThread{0};
};

// Holds a lock for a scope: exclusive (ScopedLock) or shared (ScopedSharedLock).
// Release() ends the hold early; the destructor then does nothing.
template <void (ICriticalSection::*EnterFn)(), void (ICriticalSection::*LeaveFn)()>
class ScopedHold {
 public:
  explicit ScopedHold(ICriticalSection& cs) : m_pLock(&cs) { (cs.*EnterFn)(); }
  // A null lock holds nothing, for optional locks.
  explicit ScopedHold(ICriticalSection* pCs) : m_pLock(pCs) {
    if (m_pLock) (m_pLock->*EnterFn)();
  }
  // Takes over a hold the caller already has (after TryEnter, say).
  ScopedHold(ICriticalSection& cs, std::adopt_lock_t) : m_pLock(&cs) {}
  ~ScopedHold() { Release(); }
  ScopedHold(const ScopedHold&) = delete;
  ScopedHold& operator=(const ScopedHold&) = delete;

  void Release() {
    if (m_pLock) (m_pLock->*LeaveFn)();
    m_pLock = nullptr;
  }

 private:
  ICriticalSection* m_pLock;
};

using ScopedLock = ScopedHold<&ICriticalSection::Enter, &ICriticalSection::Leave>;
using ScopedSharedLock = ScopedHold<&ICriticalSection::EnterShared, &ICriticalSection::LeaveShared>;

class SpinLock {
 public:
  void Lock();
  void Unlock();
  // Does not re-enter: the owner gets false.
  bool TryLock(uint32_t timeoutMs);
  uint32_t GetOwnerThread() const { return m_uOwner.load(std::memory_order_relaxed); }
  int32_t GetCount() const { return m_iCount.load(); }

 private:
  std::atomic<int32_t> m_iCount{0};
  std::atomic<uint32_t> m_uOwner{0};
};

class SpinFlagLock {
 public:
  void Lock();
  void Unlock();
  bool TryLock();
  bool IsLocked() const { return m_iFlag.load() != 0; }

 private:
  std::atomic<int32_t> m_iFlag{0};
};

}  // namespace Corvane
