/*
 * Readies a thread to run: it maps a signal stack with a guard page below it, registers that with
 * sigaltstack and sets the thread's name. A thread_local record owns the mapping, and its
 * destructor frees it when the thread ends. EnterThread ignores a failure to get the stack, so the
 * thread still runs without one.
 */
#include "platform/os/Thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>

namespace Platform {

namespace {

// The calling thread's alternate signal stack, unmapped when the thread ends.
struct ThreadAltStack {
  char* pMapping = nullptr;
  size_t uMappingSize = 0;
  size_t uGuard = 0;

  // Unregisters the stack only while it is still the thread's current one and not in use, so one
  // that other code installed later stays.
  ~ThreadAltStack() {
    if (!pMapping) return;
    stack_t current;
    if (::sigaltstack(nullptr, &current) == 0 && current.ss_sp == pMapping + uGuard &&
        !(current.ss_flags & SS_ONSTACK)) {
      stack_t off;
      std::memset(&off, 0, sizeof(off));
      off.ss_flags = SS_DISABLE;
      ::sigaltstack(&off, nullptr);
    }
    ::munmap(pMapping, uMappingSize);
  }
};

// Four times the system's minimum when that exceeds 64 KiB, rounded up to whole pages: a minimum
// of 20000 gives 80000, then 81920 with 4096-byte pages.
size_t AltStackSize() {
  size_t size = 64 * 1024;
#ifdef _SC_MINSIGSTKSZ
  long minimum = ::sysconf(_SC_MINSIGSTKSZ);
  if (minimum > 0 && static_cast<size_t>(minimum) * 4 > size) size = static_cast<size_t>(minimum) * 4;
#endif
  size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  return (size + page - 1) / page * page;
}

}  // namespace

bool PrepareThreadAltStack() {
  thread_local ThreadAltStack t_stack;
  if (t_stack.pMapping) return true;

  stack_t current;
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_size > 0)
    return true;  // the thread has one already (its own or a sanitizer's)

  const size_t guard = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t size = AltStackSize();
  void* mapping = ::mmap(nullptr, size + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return false;
  // The lowest page is a guard, so overrunning the alternate stack faults.
  ::mprotect(mapping, guard, PROT_NONE);

  stack_t stack;
  std::memset(&stack, 0, sizeof(stack));
  stack.ss_sp = static_cast<char*>(mapping) + guard;
  stack.ss_size = size;
  if (::sigaltstack(&stack, nullptr) != 0) {
    ::munmap(mapping, size + guard);
    return false;
  }
  // Recorded only once registered, so the destructor never unmaps what the failure path has
  // already unmapped.
  t_stack.pMapping = static_cast<char*>(mapping);
  t_stack.uMappingSize = size + guard;
  t_stack.uGuard = guard;
  return true;
}

void SetThreadName(const char* name) {
  if (!name || !*name) return;
  // pthread_setname_np refuses a name over 15 characters, so a longer one is cut first.
  char cut[16];
  std::strncpy(cut, name, sizeof(cut) - 1);
  cut[sizeof(cut) - 1] = 0;
  ::pthread_setname_np(::pthread_self(), cut);
}

void EnterThread(const char* name) {
  PrepareThreadAltStack();
  SetThreadName(name);
}

}  // namespace Platform
