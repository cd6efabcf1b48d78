#include "platform/crash/Crash.h"

#include "platform/os/Os.h"
#include "platform/os/Thread.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace Platform {

namespace {

// Everything the handler touches is static and prepared before any crash.
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int kSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);
constexpr size_t kDirectoryMax = 3900;  // leaves room for the name in s_szPath
constexpr int kFrameMax = 256;
constexpr int kWaitStepMs = 10;
constexpr int kWaitLimitMs = 10000;  // a second crashing thread gives up after this

struct sigaction s_aPrevious[kSignalCount];
bool s_bInstalled = false;

char s_szDirectory[kDirectoryMax + 1];
char s_szPath[4096];
bool s_bFixedTime = false;
std::time_t s_iFixedTime = 0;

std::atomic<CrashCallback> s_pCallback{nullptr};
std::atomic<void*> s_pCallbackUser{nullptr};

// Kernel thread id of the thread writing a dump, 0 when none.
std::atomic<uint32_t> s_uDumpOwner{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the dump lock must be lock-free");
static_assert(std::atomic<CrashCallback>::is_always_lock_free, "the callback must be lock-free");

// Per-thread handler records. A thread makes its own entry (claiming a free
// one by compare-and-exchange of the thread id) and only that thread changes
// it; the handler reads the entry of the thread it runs on, so it needs no lock.
// The entry is given back when the thread ends, since thread ids are reused.
constexpr int kThreadEntryMax = 256;

struct ThreadEntry {
  std::atomic<uint32_t> uThread{0};
  std::atomic<uint32_t> uEnabled{1};
  std::atomic<int32_t> iCount{0};
  std::atomic<CrashCallback> aHandlers[MAX_THREAD_CRASH_HANDLERS] = {};
  std::atomic<void*> aUsers[MAX_THREAD_CRASH_HANDLERS] = {};
};
ThreadEntry s_aThreadEntries[kThreadEntryMax];

void* s_aFrames[kFrameMax];
char s_aCopy[4096];

uint32_t KernelThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

// The entry of a thread, or null when it has none. Async-signal-safe.
ThreadEntry* FindThreadEntry(uint32_t tid) {
  for (ThreadEntry& entry : s_aThreadEntries)
    if (entry.uThread.load() == tid) return &entry;
  return nullptr;
}

struct ThreadEntryOwner {
  ThreadEntry* pEntry = nullptr;
  ~ThreadEntryOwner() {
    if (!pEntry) return;
    pEntry->iCount.store(0);
    pEntry->uEnabled.store(1);
    pEntry->uThread.store(0);
  }
};

// The calling thread's entry, made (enabled, no handlers) when it has none;
// null when every entry is taken.
ThreadEntry* OwnThreadEntry() {
  thread_local ThreadEntryOwner t_owner;
  if (t_owner.pEntry) return t_owner.pEntry;
  const uint32_t tid = KernelThreadId();
  for (ThreadEntry& entry : s_aThreadEntries) {
    uint32_t expected = 0;
    if (entry.uThread.compare_exchange_strong(expected, tid)) {
      t_owner.pEntry = &entry;
      return &entry;
    }
  }
  return nullptr;
}

// --- async-signal-safe output -------------------------------------------------

void WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// A small buffered line writer with its own number formatting (no stdio).
class DumpText {
 public:
  explicit DumpText(int fd) : m_iFd(fd) {}
  ~DumpText() { Flush(); }

  DumpText& Put(const char* text) {
    while (*text) PutChar(*text++);
    return *this;
  }
  DumpText& PutChar(char c) {
    if (m_uUsed == sizeof(m_aBuffer)) Flush();
    m_aBuffer[m_uUsed++] = c;
    return *this;
  }
  // Decimal, padded with zeros to at least `width` digits.
  DumpText& Dec(int64_t value, int width = 1) {
    char digits[24];
    int count = 0;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count < width && count < 20) digits[count++] = '0';
    if (value < 0) PutChar('-');
    while (count > 0) PutChar(digits[--count]);
    return *this;
  }
  // "0x" and 16 hexadecimal digits.
  DumpText& Hex(uint64_t value) {
    static const char kDigits[] = "0123456789abcdef";
    Put("0x");
    for (int shift = 60; shift >= 0; shift -= 4) PutChar(kDigits[(value >> shift) & 0xF]);
    return *this;
  }
  void Flush() {
    WriteAll(m_iFd, m_aBuffer, m_uUsed);
    m_uUsed = 0;
  }

 private:
  int m_iFd;
  size_t m_uUsed = 0;
  char m_aBuffer[512];
};

// Appends to a fixed buffer, cutting at its end; false once it is full.
class TextBuffer {
 public:
  TextBuffer(char* buffer, size_t size) : m_pBuffer(buffer), m_uSize(size) { m_pBuffer[0] = 0; }
  bool Put(const char* text) {
    while (*text) {
      if (m_uUsed + 1 >= m_uSize) return false;
      m_pBuffer[m_uUsed++] = *text++;
    }
    m_pBuffer[m_uUsed] = 0;
    return true;
  }
  bool Dec(int64_t value, int width) {
    char text[24];
    int count = 0;
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
      text[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    while (count < width && count < 20) text[count++] = '0';
    if (value < 0) text[count++] = '-';
    char ordered[24];
    for (int i = 0; i < count; ++i) ordered[i] = text[count - 1 - i];
    ordered[count] = 0;
    return Put(ordered);
  }
  size_t Used() const { return m_uUsed; }
  void Cut(size_t used) {
    m_uUsed = used;
    m_pBuffer[m_uUsed] = 0;
  }

 private:
  char* m_pBuffer;
  size_t m_uSize;
  size_t m_uUsed = 0;
};

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

const char* SignalCodeName(int sig, int code) {
  switch (code) {
    case SI_USER: return "SI_USER";
    case SI_KERNEL: return "SI_KERNEL";
    case SI_QUEUE: return "SI_QUEUE";
    case SI_TIMER: return "SI_TIMER";
    case SI_MESGQ: return "SI_MESGQ";
    case SI_ASYNCIO: return "SI_ASYNCIO";
    case SI_SIGIO: return "SI_SIGIO";
    case SI_TKILL: return "SI_TKILL";
    default: break;
  }
  if (sig == SIGSEGV) {
    switch (code) {
      case SEGV_MAPERR: return "SEGV_MAPERR";
      case SEGV_ACCERR: return "SEGV_ACCERR";
      default: break;
    }
  } else if (sig == SIGBUS) {
    switch (code) {
      case BUS_ADRALN: return "BUS_ADRALN";
      case BUS_ADRERR: return "BUS_ADRERR";
      case BUS_OBJERR: return "BUS_OBJERR";
      default: break;
    }
  } else if (sig == SIGFPE) {
    switch (code) {
      case FPE_INTDIV: return "FPE_INTDIV";
      case FPE_INTOVF: return "FPE_INTOVF";
      case FPE_FLTDIV: return "FPE_FLTDIV";
      case FPE_FLTOVF: return "FPE_FLTOVF";
      case FPE_FLTUND: return "FPE_FLTUND";
      case FPE_FLTRES: return "FPE_FLTRES";
      case FPE_FLTINV: return "FPE_FLTINV";
      case FPE_FLTSUB: return "FPE_FLTSUB";
      default: break;
    }
  } else if (sig == SIGILL) {
    switch (code) {
      case ILL_ILLOPC: return "ILL_ILLOPC";
      case ILL_ILLOPN: return "ILL_ILLOPN";
      case ILL_ILLADR: return "ILL_ILLADR";
      case ILL_ILLTRP: return "ILL_ILLTRP";
      case ILL_PRVOPC: return "ILL_PRVOPC";
      case ILL_PRVREG: return "ILL_PRVREG";
      case ILL_COPROC: return "ILL_COPROC";
      case ILL_BADSTK: return "ILL_BADSTK";
      default: break;
    }
  }
  return "unknown";
}

// Codes above 0 (and SI_KERNEL) come from a fault: si_addr is meaningful.
bool IsFault(int code) { return code > 0; }

void WriteRegisters(DumpText& out, const void* context) {
  out.Put("registers:\n");
  if (!context) {
    out.Put("  (no context)\n");
    return;
  }
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  struct Reg {
    const char* pName;
    int iIndex;
  };
  static const Reg kRegs[] = {
      {"rip", REG_RIP}, {"rsp", REG_RSP}, {"rbp", REG_RBP}, {"rax", REG_RAX},
      {"rbx", REG_RBX}, {"rcx", REG_RCX}, {"rdx", REG_RDX}, {"rsi", REG_RSI},
      {"rdi", REG_RDI}, {"r8", REG_R8},   {"r9", REG_R9},   {"r10", REG_R10},
      {"r11", REG_R11}, {"r12", REG_R12}, {"r13", REG_R13}, {"r14", REG_R14},
      {"r15", REG_R15}, {"eflags", REG_EFL}, {"err", REG_ERR}, {"trapno", REG_TRAPNO},
      {"cr2", REG_CR2},
  };
  int column = 0;
  for (const Reg& reg : kRegs) {
    out.Put("  ").Put(reg.pName);
    for (size_t pad = std::strlen(reg.pName); pad < 7; ++pad) out.PutChar(' ');
    out.Hex(static_cast<uint64_t>(uc->uc_mcontext.gregs[reg.iIndex]));
    if (++column == 3) {
      out.PutChar('\n');
      column = 0;
    }
  }
  if (column != 0) out.PutChar('\n');
#elif defined(__aarch64__)
  for (int i = 0; i < 31; ++i) {
    out.Put("  x").Dec(i, 2).Put("   ").Hex(uc->uc_mcontext.regs[i]);
    if (i % 3 == 2) out.PutChar('\n');
  }
  out.Put("\n  sp    ").Hex(uc->uc_mcontext.sp);
  out.Put("  pc    ").Hex(uc->uc_mcontext.pc);
  out.Put("  pstate ").Hex(uc->uc_mcontext.pstate).PutChar('\n');
#else
  (void)uc;
  out.Put("  (not decoded on this architecture)\n");
#endif
}

const void* FaultingInstruction(const void* context) {
  if (!context) return nullptr;
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return nullptr;
#endif
}

void CopyFile(int toFd, const char* fromPath) {
  int from = ::open(fromPath, O_RDONLY | O_CLOEXEC);
  if (from < 0) return;
  for (;;) {
    ssize_t n = ::read(from, s_aCopy, sizeof(s_aCopy));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    WriteAll(toFd, s_aCopy, static_cast<size_t>(n));
  }
  ::close(from);
}

void WriteStderr(const char* a, const char* b = "", const char* c = "") {
  WriteAll(STDERR_FILENO, a, std::strlen(a));
  WriteAll(STDERR_FILENO, b, std::strlen(b));
  WriteAll(STDERR_FILENO, c, std::strlen(c));
}

// Makes the dump directory and its missing parents (mode 0700) on first use.
// mkdir is async-signal-safe; the path is built in s_szPath.
void MakeDumpDirectory() {
  const size_t length = std::strlen(s_szDirectory);
  for (size_t i = 1; i <= length; ++i) {
    if (i < length && s_szDirectory[i] != '/') continue;
    std::memcpy(s_szPath, s_szDirectory, i);
    s_szPath[i] = 0;
    ::mkdir(s_szPath, 0700);  // EEXIST for the parts already there
  }
}

// Creates the dump file under the first free name; -1 when none can be made.
int CreateDumpFile(const std::tm& local) {
  MakeDumpDirectory();
  TextBuffer path(s_szPath, sizeof(s_szPath));
  path.Put(s_szDirectory);
  size_t dirLength = std::strlen(s_szDirectory);
  if (dirLength > 0 && s_szDirectory[dirLength - 1] != '/') path.Put("/");
  path.Put("GAME_CRASH-");
  path.Dec(local.tm_year + 1900, 4);
  path.Dec(local.tm_mon + 1, 2);
  path.Dec(local.tm_mday, 2);
  path.Put("-");
  path.Dec(local.tm_hour, 2);
  path.Dec(local.tm_min, 2);
  path.Dec(local.tm_sec, 2);
  const size_t stem = path.Used();
  for (int attempt = 0; attempt < 1000; ++attempt) {
    path.Cut(stem);
    if (attempt > 0) {
      path.Put("-");
      path.Dec(attempt, 1);
    }
    if (!path.Put(".dmp")) return -1;
    int fd = ::open(s_szPath, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      ::fchmod(fd, 0600);  // whatever the umask
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool TryTakeDumpLock(uint32_t tid, bool* pNested) {
  uint32_t expected = 0;
  if (s_uDumpOwner.compare_exchange_strong(expected, tid)) {
    *pNested = false;
    return true;
  }
  *pNested = expected == tid;
  return *pNested;
}

bool WriteDumpLocked(const CrashInfo& info) {
  std::time_t now = s_bFixedTime ? s_iFixedTime : 0;
  if (!s_bFixedTime) {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    now = ts.tv_sec;
  }
  std::tm local;
  std::memset(&local, 0, sizeof(local));
  // The zone was loaded by tzset() at start-up, so this reads no files.
  ::localtime_r(&now, &local);

  int fd = CreateDumpFile(local);
  if (fd < 0) {
    WriteStderr("Crash dump could not be written: ", s_szPath, "\n");
    return false;
  }

  {
    DumpText out(fd);
    out.Put("Corvane crash dump\n");
    out.Put("time: ").Dec(local.tm_year + 1900, 4).PutChar('-').Dec(local.tm_mon + 1, 2).PutChar('-');
    out.Dec(local.tm_mday, 2).PutChar(' ').Dec(local.tm_hour, 2).PutChar(':').Dec(local.tm_min, 2);
    out.PutChar(':').Dec(local.tm_sec, 2).PutChar('\n');
    out.Put("signal: ").Dec(info.iSignal).PutChar(' ').Put(SignalName(info.iSignal)).PutChar('\n');
    out.Put("code: ").Dec(info.iCode).PutChar(' ').Put(SignalCodeName(info.iSignal, info.iCode)).PutChar('\n');
    if (IsFault(info.iCode)) {
      out.Put("address: ").Hex(reinterpret_cast<uintptr_t>(info.pAddress)).PutChar('\n');
    } else if (info.pSignalInfo) {
      out.Put("sender: ").Dec(info.pSignalInfo->si_pid).PutChar('\n');
    }
    out.Put("process: ").Dec(::getpid()).PutChar('\n');
    char name[17];
    std::memset(name, 0, sizeof(name));
    ::prctl(PR_GET_NAME, name, 0, 0, 0);
    out.Put("thread: ").Dec(info.uThreadId).Put(" \"").Put(name).Put("\"\n");
    ssize_t exeLength = ::readlink("/proc/self/exe", s_aCopy, sizeof(s_aCopy) - 1);
    if (exeLength > 0) {
      s_aCopy[exeLength] = 0;
      out.Put("executable: ").Put(s_aCopy).PutChar('\n');
    }
    WriteRegisters(out, info.pContext);

    void* ip = const_cast<void*>(FaultingInstruction(info.pContext));
    if (ip) {
      out.Put("location: ");
      out.Flush();
      ::backtrace_symbols_fd(&ip, 1, fd);
    }
    out.Put("backtrace:\n");
    out.Flush();
    int frames = ::backtrace(s_aFrames, kFrameMax);
    ::backtrace_symbols_fd(s_aFrames, frames, fd);
    out.Put("memory map:\n");
    out.Flush();
    CopyFile(fd, "/proc/self/maps");
    out.Put("end\n");
  }
  ::fsync(fd);
  ::close(fd);
  WriteStderr("Crash dump written to ", s_szPath, "\n");
  return true;
}

// Default action, then the same signal again: it stays blocked until the
// handler returns and then ends the process (a fault would also recur).
void ReRaise(int sig) {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof(dfl));
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::syscall(SYS_tgkill, ::getpid(), static_cast<pid_t>(KernelThreadId()), sig);
}

void OnCrashSignal(int sig, siginfo_t* si, void* context) {
  const int savedErrno = errno;
  const uint32_t tid = KernelThreadId();
  // A thread that turned its handling off gets the system's handling alone.
  const ThreadEntry* entry = FindThreadEntry(tid);
  if (entry && entry->uEnabled.load() == 0) {
    ReRaise(sig);
    errno = savedErrno;
    return;
  }

  bool nested = false;
  bool owner = TryTakeDumpLock(tid, &nested);
  // Another thread is writing; it ends the process when done. Wait for it,
  // but not forever in case it hangs.
  for (int waited = 0; !owner && waited < kWaitLimitMs; waited += kWaitStepMs) {
    timespec step{0, kWaitStepMs * 1000000L};
    ::nanosleep(&step, nullptr);
    owner = TryTakeDumpLock(tid, &nested);
  }
  if (owner) {
    CrashInfo info;
    info.iSignal = sig;
    info.iCode = si ? si->si_code : 0;
    info.pAddress = si ? si->si_addr : nullptr;
    info.uThreadId = tid;
    info.pSignalInfo = si;
    info.pContext = context;
    bool skip = false;
    // The thread's newest handler, else the process-wide callback.
    CrashCallback callback = s_pCallback.load();
    void* user = s_pCallbackUser.load();
    const int32_t count = entry ? entry->iCount.load() : 0;
    if (count > 0) {
      callback = entry->aHandlers[count - 1].load();
      user = entry->aUsers[count - 1].load();
    }
    if (callback) skip = callback(info, user);
    if (!skip) WriteDumpLocked(info);
    // The lock stays held: the process is about to end.
  }
  ReRaise(sig);
  errno = savedErrno;
}

void InstallFailed(int line, const char* message) {
  char buffer[256];
  TextBuffer text(buffer, sizeof(buffer));
  text.Put("Platform::InstallCrashHandler(");
  text.Dec(line, 1);
  text.Put(")->ERROR: ");
  text.Put(message);
  text.Put("\n");
  DebugOutput(buffer);
}

}  // namespace

bool InstallCrashHandler(const char* dumpDirectory, const std::time_t* pFixedTime) {
  if (!dumpDirectory || !*dumpDirectory) {
    InstallFailed(__LINE__, "no dump directory");
    return false;
  }
  if (std::strlen(dumpDirectory) > kDirectoryMax) {
    InstallFailed(__LINE__, "dump directory path too long");
    return false;
  }

  // The first backtrace() loads the unwinder (dlopen, malloc): do it now, not in the handler.
  void* warm[4];
  ::backtrace(warm, 4);
  ::tzset();
  std::time_t probe = 0;
  std::tm probeTm;
  ::localtime_r(&probe, &probeTm);

  std::memcpy(s_szDirectory, dumpDirectory, std::strlen(dumpDirectory) + 1);
  s_bFixedTime = pFixedTime != nullptr;
  s_iFixedTime = pFixedTime ? *pFixedTime : 0;

  PrepareThreadForCrashes();

  if (s_bInstalled) return true;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof(sa));
  sa.sa_sigaction = OnCrashSignal;
  // Everything else waits while a dump is written; a fault inside the handler
  // finds its signal blocked and ends the process at once.
  sigfillset(&sa.sa_mask);
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  for (int i = 0; i < kSignalCount; ++i) {
    if (::sigaction(kCrashSignals[i], &sa, &s_aPrevious[i]) != 0) {
      for (int j = 0; j < i; ++j) ::sigaction(kCrashSignals[j], &s_aPrevious[j], nullptr);
      InstallFailed(__LINE__, "sigaction failed");
      return false;
    }
  }
  s_bInstalled = true;
  return true;
}

void RemoveCrashHandler() {
  if (!s_bInstalled) return;
  for (int i = 0; i < kSignalCount; ++i) ::sigaction(kCrashSignals[i], &s_aPrevious[i], nullptr);
  s_bInstalled = false;
}

bool IsCrashHandlerInstalled() { return s_bInstalled; }

bool PrepareThreadForCrashes() { return PrepareThreadAltStack(); }

bool PushCrashHandler(CrashCallback callback, void* user) {
  if (!callback) return false;
  ThreadEntry* entry = OwnThreadEntry();
  if (!entry) return false;
  const int32_t count = entry->iCount.load();
  if (count >= MAX_THREAD_CRASH_HANDLERS) return false;
  // The slot first, then the count: a crash in between sees the old stack.
  entry->aUsers[count].store(user);
  entry->aHandlers[count].store(callback);
  entry->iCount.store(count + 1);
  return true;
}

bool SetThreadCrashHandlingEnabled(bool enabled) {
  ThreadEntry* entry = OwnThreadEntry();
  if (!entry) return false;
  entry->uEnabled.store(enabled ? 1 : 0);
  return true;
}

bool IsThreadCrashHandlingEnabled() {
  const ThreadEntry* entry = FindThreadEntry(KernelThreadId());
  return !entry || entry->uEnabled.load() != 0;
}

int32_t GetThreadCrashHandlerCount() {
  const ThreadEntry* entry = FindThreadEntry(KernelThreadId());
  return entry ? entry->iCount.load() : 0;
}

void SetCrashCallback(CrashCallback callback, void* user) {
  s_pCallbackUser.store(user);
  s_pCallback.store(callback);
}

bool WriteCrashDump(const CrashInfo& info) {
  const uint32_t tid = KernelThreadId();
  bool nested = false;
  if (!TryTakeDumpLock(tid, &nested)) return false;
  const bool written = WriteDumpLocked(info);
  if (!nested) s_uDumpOwner.store(0);
  return written;
}

}  // namespace Platform
