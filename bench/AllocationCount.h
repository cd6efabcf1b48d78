// Counts every C++ allocation of the benchmark program: include it in one
// source file of the program. g_uNewCount is the count so far, over all
// threads; g_uThreadNewCount the calling thread's own.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

inline std::atomic<uint64_t> g_uNewCount{0};
inline thread_local uint64_t g_uThreadNewCount = 0;

void* operator new(std::size_t size) {
  g_uNewCount.fetch_add(1, std::memory_order_relaxed);
  ++g_uThreadNewCount;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// The pair is replaced together (malloc and free); GCC cannot tell.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
