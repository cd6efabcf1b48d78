#include "platform/os/Os.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace Platform {

uint32_t GetCurrentThreadId() {
  thread_local uint32_t s_uId = static_cast<uint32_t>(::syscall(SYS_gettid));
  return s_uId;
}

void Sleep(uint32_t ms) {
  if (ms == 0) {
    ::sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void YieldThread() { ::sched_yield(); }

uint64_t GetTickCount() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t QueryPerformanceCounter() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t QueryPerformanceFrequency() { return 1000000000ull; }

uint32_t GetProcessorCount() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<uint32_t>(n);
  }
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

namespace {
std::atomic<DebugOutputHook> s_pDebugHook{nullptr};
std::atomic<void*> s_pDebugHookUser{nullptr};
volatile std::sig_atomic_t s_bQuitRequested = 0;

void OnQuitSignal(int) { s_bQuitRequested = 1; }
}  // namespace

void DebugOutput(const char* text) {
  if (!text) return;
  DebugOutputHook hook = s_pDebugHook.load();
  if (hook) {
    hook(text, s_pDebugHookUser.load());
    return;
  }
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void SetDebugOutputHook(DebugOutputHook hook, void* user) {
  s_pDebugHookUser.store(user);
  s_pDebugHook.store(hook);
}

void InstallQuitSignals() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
}

bool QuitRequested() { return s_bQuitRequested != 0; }
void ClearQuitRequest() { s_bQuitRequested = 0; }

namespace {
std::atomic<uint32_t> s_uRandState{1};
}

int Rand() {
  uint32_t old = s_uRandState.load(std::memory_order_relaxed);
  uint32_t next;
  int value;
  do {
    next = old;
    value = NextRand(next);
  } while (!s_uRandState.compare_exchange_weak(old, next, std::memory_order_relaxed));
  return value;
}

void SRand(uint32_t seed) { s_uRandState.store(seed, std::memory_order_relaxed); }

}  // namespace Platform
