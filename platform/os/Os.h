// Operating-system services the engine calls: threads, clocks, sleeping,
// the debugger output, the processor count, the quit signals and the
// random generator with the classic 15-bit range.
#pragma once
#include <cstdint>

namespace Platform {

// Thread id of the calling thread; never 0 (0 means "no thread" to the locks).
uint32_t GetCurrentThreadId();

// Sleep for ms milliseconds; 0 yields the rest of the time slice.
void Sleep(uint32_t ms);
// Give the processor to another ready thread.
void YieldThread();

// Monotonic millisecond tick count.
uint64_t GetTickCount();
// High-resolution counter and its frequency in ticks per second.
uint64_t QueryPerformanceCounter();
uint64_t QueryPerformanceFrequency();

// Number of processors the process may run on (at least 1).
uint32_t GetProcessorCount();

// Seconds since the process was started (its loading of libraries included),
// to 10 ms; -1 when the system does not say.
double SecondsSinceProcessStart();
// Hands the memory the heap holds free back to the system (after a big
// piece of work, a mission's load, has freed what the last one took).
void ReleaseFreeMemory();
// Every thread allocates from the one process heap (no heap of its own per
// thread): what one thread frees serves the others, and a trim gives back
// all the heap holds free. Called at start-up, before the threads are made.
void UseOneHeap();

// The debugger output: written to stderr. A hook (tests) receives the text instead.
void DebugOutput(const char* text);
using DebugOutputHook = void (*)(const char* text, void* user);
void SetDebugOutputHook(DebugOutputHook hook, void* user);

// SIGINT and SIGTERM set a flag that the application reads as a request to quit.
void InstallQuitSignals();
bool QuitRequested();
void ClearQuitRequest();
// While on, a quit signal ends the process at once (status 0): a program that
// cannot look at the flag yet (its start) ends now rather than at its
// deadline. Off unless set.
void SetQuitSignalsEndAtOnce(bool atOnce);

// Random numbers 0..32767 from one process-wide, thread-safe linear congruential
// generator (multiplier 214013, increment 2531011, bits 16 to 30 of the state).
constexpr int RAND_MAXIMUM = 32767;
int Rand();
void SRand(uint32_t seed);
// The same generator on a caller's own state: one step, the next number.
inline int NextRand(uint32_t& state) {
  state = state * 214013u + 2531011u;
  return static_cast<int>((state >> 16) & 0x7FFFu);
}

}  // namespace Platform
