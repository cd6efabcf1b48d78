// One value handed from a worker thread to the main thread under a lock: a
// newer value replaces one not yet taken; taking empties the slot.
#pragma once
#include <cstdint>
#include <mutex>
#include <utility>

template <class T>
class LockedSlot {
 public:
  void Put(T value) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Value = std::move(value);
    m_bFull = true;
    ++m_uPuts;
  }
  // The value put last, once; false (out untouched) when none waits.
  bool Take(T* out) {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (!m_bFull) return false;
    if (out) *out = std::move(m_Value);
    m_Value = T{};
    m_bFull = false;
    return true;
  }
  // A copy of the value put last (it stays in the slot).
  T Peek() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Value;
  }
  uint32_t GetPuts() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_uPuts;
  }

 private:
  mutable std::mutex m_Lock;
  T m_Value{};
  bool m_bFull = false;
  uint32_t m_uPuts = 0;
};
