#include "platform/os/Os.h"
#include "platform/os/QuitDeadline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <sched.h>
#include <semaphore.h>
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

double SecondsSinceProcessStart() {
  // Field 22 of /proc/self/stat: the start, in clock ticks after the boot.
  FILE* file = std::fopen("/proc/self/stat", "r");
  if (!file) return -1.0;
  char line[1024];
  const size_t length = std::fread(line, 1, sizeof(line) - 1, file);
  std::fclose(file);
  line[length] = 0;
  // The name (field 2) may hold spaces and parentheses: fields 3 on follow its last ')'.
  const char* field = std::strrchr(line, ')');
  if (!field) return -1.0;
  for (int i = 3; i <= 22 && field; ++i) field = std::strchr(field + 1, ' ');
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (!field || ticks <= 0) return -1.0;
  const double started = std::strtod(field + 1, nullptr) / double(ticks);
  timespec now;
  if (::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1.0;
  return std::max(0.0, double(now.tv_sec) + double(now.tv_nsec) * 1e-9 - started);
}

namespace {
std::atomic<DebugOutputHook> s_pDebugHook{nullptr};
std::atomic<void*> s_pDebugHookUser{nullptr};
// Lock-free, so safe in the handler, and read by other threads than the one
// the signal lands on.
std::atomic<int> s_bQuitRequested{0};
static_assert(std::atomic<int>::is_always_lock_free);
// When the first quit signal came (monotonic nanoseconds), 0 before.
std::atomic<int64_t> s_iQuitSignalAt{0};
// The quit deadline's watchdog: woken by the first signal once installed.
std::atomic<bool> s_bDeadlineArmed{false};
// A quit signal ends the process in the handler.
std::atomic<bool> s_bQuitEndsAtOnce{false};
sem_t s_QuitSemaphore;
// What the program is busy with, for the deadline's line.
std::atomic<const char*> s_pQuitPhase{nullptr};
std::atomic<const char*> s_pQuitName{nullptr};

int64_t MonotonicNanoseconds() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000ll + ts.tv_nsec;
}

void OnQuitSignal(int signal) {
  // Only async-signal-safe calls here: clock_gettime, sem_post, write, _exit.
  // A start has made nothing to keep (files are replaced whole): it ends as asked.
  if (s_bQuitEndsAtOnce.load()) ::_exit(0);
  const int64_t first = s_iQuitSignalAt.load();
  if (s_bQuitRequested.load() && s_bDeadlineArmed.load() && first && MonotonicNanoseconds() - first > 500000000ll) {
    // A second signal while the first is still being honoured ends the program now
    // (one that comes with the first, as to a process and its group at once, does not).
    static const char kText[] = "quit: second signal, ending now\n";
    (void)!::write(2, kText, sizeof(kText) - 1);
    ::_exit(128 + signal);
  }
  s_bQuitRequested.store(1);
  int64_t none = 0;
  s_iQuitSignalAt.compare_exchange_strong(none, MonotonicNanoseconds());
  if (s_bDeadlineArmed.load()) ::sem_post(&s_QuitSemaphore);
}
}  // namespace

void ReleaseFreeMemory() { ::malloc_trim(0); }

void UseOneHeap() { ::mallopt(M_ARENA_MAX, 1); }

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

bool QuitRequested() { return s_bQuitRequested.load() != 0; }
void SetQuitSignalsEndAtOnce(bool atOnce) { s_bQuitEndsAtOnce.store(atOnce); }
void SetQuitStage(const char* phase, const char* name) {
  s_pQuitName.store(nullptr, std::memory_order_relaxed);
  s_pQuitPhase.store(phase, std::memory_order_relaxed);
  s_pQuitName.store(name, std::memory_order_relaxed);
}
void ClearQuitRequest() {
  s_bQuitRequested.store(0);
  s_iQuitSignalAt.store(0);
}

float SecondsSinceQuitSignal() {
  const int64_t at = s_iQuitSignalAt.load();
  return at ? static_cast<float>(static_cast<double>(MonotonicNanoseconds() - at) * 1e-9) : -1.0f;
}

void InstallQuitDeadline(float seconds) {
  static std::atomic<bool> installed{false};
  bool expected = false;
  if (!installed.compare_exchange_strong(expected, true)) return;
  // Armed only once the semaphore is ready; a signal that came before is
  // posted here, or the watchdog would wait for it for ever.
  ::sem_init(&s_QuitSemaphore, 0, 0);
  s_bDeadlineArmed.store(true);
  if (s_iQuitSignalAt.load() != 0) ::sem_post(&s_QuitSemaphore);
  std::thread([seconds]() {
    while (::sem_wait(&s_QuitSemaphore) != 0) {
    }
    const int64_t at = s_iQuitSignalAt.load();
    const int64_t end = at + static_cast<int64_t>(static_cast<double>(seconds) * 1e9);
    for (int64_t now = MonotonicNanoseconds(); now < end; now = MonotonicNanoseconds())
      std::this_thread::sleep_for(std::chrono::nanoseconds(end - now));
    // Still running: whatever holds the shut-down up (a script that never
    // yields, a wait that never ends), the program ends now.
    // The line goes straight to the descriptor: stderr's lock may be held by a
    // thread that is itself stuck, and nothing the libraries clean up at exit
    // may hold the end up (the log writes each line whole as it comes).
    const char* phase = s_pQuitPhase.load();
    const char* name = s_pQuitName.load();
    char line[512];
    const int length =
        std::snprintf(line, sizeof(line), "quit: not ended %.1f s after the signal, still in %s%s%s; ending now\n",
                      static_cast<double>(seconds), phase ? phase : "the start", name ? " of " : "", name ? name : "");
    if (length > 0) (void)!::write(2, line, std::min(static_cast<size_t>(length), sizeof(line) - 1));
    ::_exit(128 + SIGTERM);
  }).detach();
}

float QuitDeadlineSetting(const char* text, float fallback) {
  if (!text) return fallback;
  char* end = nullptr;
  const float seconds = std::strtof(text, &end);
  if (end != text && *end == '\0' && std::isfinite(seconds) && seconds > 0.0f) return seconds;
  std::fprintf(stderr, "CORVANE_QUIT_DEADLINE: '%s' is not a number of seconds above 0; using %.1f\n", text,
               static_cast<double>(fallback));
  return fallback;
}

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
