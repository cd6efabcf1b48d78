// Counts every C++ allocation of the benchmark program: include it in one
// source file of the program. g_uNewCount is the count so far, over all
// threads; g_uThreadNewCount the calling thread's own.
//
// Under AddressSanitizer the counter steps aside: the sanitizer's own
// operator new and delete stay in place (a replaced pair would free with
// free() what the sanitizer's other forms of new gave), and the counts stay
// 0. Code that asserts counts checks kAllocationsCounted first.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_ALLOCATIONS_COUNTED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_ALLOCATIONS_COUNTED 0
#endif
#endif
#ifndef CORVANE_ALLOCATIONS_COUNTED
#define CORVANE_ALLOCATIONS_COUNTED 1
#endif

inline constexpr bool kAllocationsCounted = CORVANE_ALLOCATIONS_COUNTED != 0;
inline constexpr const char* kAllocationsNotCounted =
    "allocations are not counted under AddressSanitizer (its own operator new stays in place)";

inline std::atomic<uint64_t> g_uNewCount{0};
inline thread_local uint64_t g_uThreadNewCount = 0;

#if CORVANE_ALLOCATIONS_COUNTED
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
#endif
