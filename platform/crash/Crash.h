// Crash handling: SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT on any thread run
// one handler on the thread's alternate signal stack. It calls the crash callback
// (the thread's own, else the process-wide one, when one is set), writes a text
// dump "GAME_CRASH-YYYYMMDD-HHMMSS.dmp" into the dump directory (made with its
// missing parents, mode 0700, when the first dump is written) unless the
// callback declined it, and re-raises the signal with
// its default action, so the process ends by that signal.
//
// The dump holds the signal, the faulting thread with its registers and
// backtrace, and /proc/self/maps. It is created exclusively with mode 0600; when
// the name is taken (a second crash in the same second) "-1", "-2", ... is added
// before ".dmp". Only one thread writes a dump at a time: a second crashing
// thread waits for the first, which ends the process.
//
// Linux cannot resume a crashed thread, so a callback can only choose whether
// the dump is written; execution never continues after a crash.
//
// Symbol names in the backtrace come from the dynamic symbol table: link the
// executable with -rdynamic (CMake: ENABLE_EXPORTS ON). Without it the lines
// carry module offsets, which addr2line resolves with the memory map.
#pragma once
#include <csignal>
#include <cstdint>
#include <ctime>

namespace Platform {

// What the handler knows about a crash. Pointers are valid only inside the handler.
struct CrashInfo {
  int iSignal = 0;                        // SIGSEGV, SIGBUS, SIGFPE, SIGILL or SIGABRT
  int iCode = 0;                          // si_code
  const void* pAddress = nullptr;         // si_addr (the faulting address for faults)
  uint32_t uThreadId = 0;                 // kernel thread id of the crashing thread
  const siginfo_t* pSignalInfo = nullptr;
  const void* pContext = nullptr;         // the ucontext_t of the interrupted thread
};

// Runs inside the signal handler, on the crashing thread, before the default
// dump is written. It must keep to async-signal-safe calls (no malloc, no
// locks, no stdio, no logging). Returns true when the default dump must be
// skipped (the callback wrote its own, or wants none); the process still ends.
using CrashCallback = bool (*)(const CrashInfo& info, void* user);

// Installs the handler for the five crash signals; call once at start-up from
// the main thread. dumpDirectory is kept as given (a relative path is taken
// from the current directory at the time of the crash; the game passes the
// user's state folder, Platform::GetUserFolder). Prepares what the handler needs: the backtrace
// machinery, the local time zone and the main thread's alternate stack.
// pFixedTime (tests) replaces the clock for the dump's name.
// False when the directory is null, empty or too long, or a signal action
// cannot be installed. A second call updates the directory and the time.
bool InstallCrashHandler(const char* dumpDirectory, const std::time_t* pFixedTime = nullptr);

// Puts back the signal actions that were in place before InstallCrashHandler.
void RemoveCrashHandler();

bool IsCrashHandlerInstalled();

// Per-thread handlers. Each thread has a record, made the first time it pushes
// a handler or changes its flag and given back when the thread ends: an
// enabled flag (on when made) and a stack of callbacks. On a crash the newest
// callback the crashing thread pushed runs in place of the process-wide one.
// A thread with handling turned off gets neither callback nor dump: the
// signal takes its default action at once.
constexpr int32_t MAX_THREAD_CRASH_HANDLERS = 8;

// Appends a callback to the calling thread's stack. False when the callback is
// null or the stack (or the table of thread records) is full.
bool PushCrashHandler(CrashCallback callback, void* user);
// Turns crash handling on or off for the calling thread; false when no record
// could be made.
bool SetThreadCrashHandlingEnabled(bool enabled);
bool IsThreadCrashHandlingEnabled();
// How many callbacks the calling thread has pushed.
int32_t GetThreadCrashHandlerCount();

// Gives the calling thread its own alternate signal stack (freed when the
// thread ends), so a stack overflow on it still produces a dump. Threads
// without one still get dumps for every other fault. True when the thread has
// an alternate stack afterwards.
bool PrepareThreadForCrashes();

// Sets the process-wide crash callback (null: none). Set it before threads
// start. Threads started through Platform::StartThread (platform/os/Thread.h)
// have their alternate stack from their first instruction on.
void SetCrashCallback(CrashCallback callback, void* user);

// The default dump writer, for callbacks that want the dump besides their own
// work. Async-signal-safe after InstallCrashHandler. True when a file was written.
bool WriteCrashDump(const CrashInfo& info);

}  // namespace Platform
