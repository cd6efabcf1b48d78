// Crashes on purpose so the tests can inspect the dump it leaves.
//   crash_child <mode> <dump directory> [fixed time | -] [marker file]
// The crashing functions have distinctive names the dump's backtrace must show.
#include "platform/crash/Crash.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

// C linkage keeps the names unmangled for the backtrace search. The attributes stop the compiler
// from inlining, cloning or dropping the functions, any of which could remove the expected name
// from the stack.
#define CRASH_FN extern "C" __attribute__((noinline, noclone, used))

namespace {
// These values are volatile so that the compiler must read them at run time. If it could see the
// null pointer or the zero divisor, it could treat the fault as undefined behaviour and remove or
// change it.
int* volatile g_pNull = nullptr;
volatile int g_iZero = 0;
// Storing here after the faulting step gives each crash function further work to do, so the fault
// is not its last action and its frame stays in place.
volatile int g_iSink = 0;
volatile bool g_bRecurse = true;
// Called through a pointer so the compiler keeps a normal return path after it.
void (*volatile g_pAbort)() = std::abort;
const char* g_szMarker = nullptr;
std::atomic<int> g_iReady{0};
}  // namespace

CRASH_FN void CrashChildNullWrite() {
  *g_pNull = 1;
  g_iSink = 1;
}

CRASH_FN void CrashChildAbort() {
  g_pAbort();
  g_iSink = 2;
}

CRASH_FN void CrashChildDivide() {
  g_iSink = 7 / g_iZero;
  g_iSink = 3;
}

CRASH_FN void CrashChildIllegal() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("ud2");
#else
  __builtin_trap();
#endif
  g_iSink = 4;
}

CRASH_FN void CrashChildBusRead() {
  // Reading a mapped page past the end of its file raises SIGBUS.
  char name[] = "/tmp/crash_child_busXXXXXX";
  int fd = mkstemp(name);
  // Setup failures exit with 3, so the test sees a normal exit and its status instead of a
  // misleading signal.
  if (fd < 0) std::exit(3);
  // The open descriptor keeps the file alive without its name, so nothing is left in /tmp after
  // the crash.
  unlink(name);
  if (ftruncate(fd, 4096) != 0) std::exit(3);
  volatile char* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  if (page == MAP_FAILED) std::exit(3);
  // The order matters: the file must be 4096 bytes long when mapped and cut to zero afterwards,
  // which leaves a valid mapping with no file data behind it.
  if (ftruncate(fd, 0) != 0) std::exit(3);
  g_iSink = page[0];
  g_iSink = 5;
}

CRASH_FN int CrashChildRecurse(int depth) {
  volatile char frame[256];
  frame[0] = static_cast<char>(depth);
  // frame[0] is read after the call returns, so the call cannot become a jump that reuses the
  // frame. Each level takes at least 256 bytes, so an 8 MiB stack runs out within 32768 levels.
  int result = (g_bRecurse ? CrashChildRecurse(depth + 1) : 0) + frame[0];
  g_iSink = result;
  return result;
}

CRASH_FN void CrashChildWorkerWrite() {
  *g_pNull = 6;
  g_iSink = 6;
}

CRASH_FN void CrashChildUnpreparedWrite() {
  *g_pNull = 7;
  g_iSink = 7;
}

namespace {

// Records what the handler passed, with async-signal-safe calls only.
bool MarkerCallback(const Platform::CrashInfo& info, void* user) {
  int fd = open(g_szMarker, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    char text[64];
    int n = 0;
    const char* prefix = "signal ";
    while (*prefix) text[n++] = *prefix++;
    int sig = info.iSignal;
    char digits[8];
    // Digits come out lowest first and are copied back in reverse: 15 is stored as '5', '1' and
    // written as "15". The do-while still yields one digit for 0.
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + sig % 10);
      sig /= 10;
    } while (sig);
    while (count) text[n++] = digits[--count];
    // The thread id is asked from the kernel here, inside the callback, and so proves which thread
    // is running it.
    const bool sameThread = info.uThreadId == static_cast<uint32_t>(syscall(SYS_gettid));
    const char* rest = sameThread ? " thread-ok" : " thread-wrong";
    while (*rest) text[n++] = *rest++;
    text[n++] = info.pContext ? 'C' : '-';
    text[n++] = info.pAddress == nullptr ? 'N' : 'A';
    text[n++] = '\n';
    if (write(fd, text, static_cast<size_t>(n)) < 0) {}
    close(fd);
  }
  return user != nullptr;  // user != null: skip the dump
}

// Only the address of this variable is used: a non-null user pointer tells MarkerCallback to skip
// the dump.
int g_iSkipTag = 0;

bool DefaultMarkerCallback(const Platform::CrashInfo&, void*) {
  int fd = open(g_szMarker, O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    if (write(fd, "default\n", 8) < 0) {}
    close(fd);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: crash_child <mode> <dump directory> [time|-] [marker]\n");
    return 2;
  }
  // A core limit of zero keeps these deliberate crashes from leaving core files next to the dumps.
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);

  const char* mode = argv[1];
  std::time_t fixed = 0;
  const bool useFixed = argc > 3 && std::strcmp(argv[3], "-") != 0;
  if (useFixed) fixed = static_cast<std::time_t>(std::strtoll(argv[3], nullptr, 10));
  if (!Platform::InstallCrashHandler(argv[2], useFixed ? &fixed : nullptr)) return 4;
  if (argc > 4) g_szMarker = argv[4];

  if (!std::strcmp(mode, "null-write")) {
    CrashChildNullWrite();
  } else if (!std::strcmp(mode, "abort")) {
    CrashChildAbort();
  } else if (!std::strcmp(mode, "divide")) {
    CrashChildDivide();
  } else if (!std::strcmp(mode, "illegal")) {
    CrashChildIllegal();
  } else if (!std::strcmp(mode, "bus")) {
    CrashChildBusRead();
  } else if (!std::strcmp(mode, "overflow")) {
    g_iSink = CrashChildRecurse(0);
  } else if (!std::strcmp(mode, "worker")) {
    std::thread worker([] {
      Platform::PrepareThreadForCrashes();
      CrashChildWorkerWrite();
    });
    // Without the join, main would destroy a joinable std::thread, which calls std::terminate and
    // could end the process with SIGABRT before the expected fault.
    worker.join();
  } else if (!std::strcmp(mode, "worker-unprepared")) {
    std::thread worker([] { CrashChildUnpreparedWrite(); });
    worker.join();
  } else if (!std::strcmp(mode, "worker-overflow")) {
    std::thread worker([] {
      Platform::PrepareThreadForCrashes();
      g_iSink = CrashChildRecurse(0);
    });
    worker.join();
  } else if (!std::strcmp(mode, "two-threads")) {
    // Both threads fault at about the same time; one dump, one end.
    auto body = [] {
      Platform::PrepareThreadForCrashes();
      g_iReady.fetch_add(1);
      // Each thread spins until both have arrived, which brings the two faults as close together
      // as possible.
      while (g_iReady.load() < 2) {}
      CrashChildWorkerWrite();
    };
    std::thread a(body);
    std::thread b(body);
    a.join();
    b.join();
  } else if (!std::strcmp(mode, "thread-handler")) {
    // The process-wide callback would write "default" and keep the dump.
    if (!g_szMarker) return 2;
    Platform::SetCrashCallback(DefaultMarkerCallback, nullptr);
    std::thread worker([] {
      Platform::PushCrashHandler(DefaultMarkerCallback, nullptr);
      // The handler pushed last is tried first. It asks to skip the dump, so the one beneath it is
      // not expected to run.
      Platform::PushCrashHandler(MarkerCallback, &g_iSkipTag);
      CrashChildWorkerWrite();
    });
    worker.join();
  } else if (!std::strcmp(mode, "thread-disabled")) {
    if (!g_szMarker) return 2;
    Platform::SetCrashCallback(MarkerCallback, nullptr);
    std::thread worker([] {
      Platform::SetThreadCrashHandlingEnabled(false);
      CrashChildWorkerWrite();
    });
    worker.join();
  } else if (!std::strcmp(mode, "callback-skip") || !std::strcmp(mode, "callback-keep")) {
    if (!g_szMarker) return 2;
    const bool skip = !std::strcmp(mode, "callback-skip");
    Platform::SetCrashCallback(MarkerCallback, skip ? &g_iSkipTag : nullptr);
    CrashChildNullWrite();
  } else {
    std::fprintf(stderr, "crash_child: unknown mode %s\n", mode);
    return 2;
  }
  // A normal exit makes WIFSIGNALED false in the test, so a mode that fails to crash is reported.
  return 1;  // no crash happened
}
