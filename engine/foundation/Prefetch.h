// Cache hints for the per-frame walks: a step asks early for the lines it is
// about to read, so that their misses overlap instead of following each other.
#pragma once
#include <cstddef>

namespace Corvane {

constexpr size_t CACHE_LINE_BYTES = 64;

// A hint for the line at the address; it reads nothing and never faults.
inline void PrefetchLine(const void* at) {
#if defined(__x86_64__) || defined(__i386__)
  // As an instruction of its own: the compiler drops loops of the builtin.
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(at)));
#else
  __builtin_prefetch(at);
#endif
}

// Every line of [at, at + bytes).
inline void PrefetchLines(const void* at, size_t bytes) {
  const char* bytesAt = static_cast<const char*>(at);
  if (!bytesAt) return;
  for (size_t offset = 0; offset < bytes; offset += CACHE_LINE_BYTES) PrefetchLine(bytesAt + offset);
}

}  // namespace Corvane
