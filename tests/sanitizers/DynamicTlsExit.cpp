// Places a dynamic TLS block 16 bytes into a page (where the runtime's
// __tls_get_addr hook takes it for an old glibc block with a header) and
// exits, so that the leak checker runs over it. The block holds the only
// pointer to a heap block, which must not be reported; with "leak" as the
// second argument a block is lost on purpose, which must be.
// Exit codes: 0 clean, 2 the module did not open, 3 the placement failed.
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  void* module = dlopen(TLS_MODULE_PATH, RTLD_NOW);
  if (!module) {
    std::printf("dlopen: %s\n", dlerror());
    return 2;
  }
  auto values = reinterpret_cast<long* (*)()>(dlsym(module, "TlsModuleValues"));
  if (!values) return 2;
  // Blocks of the TLS block's size come one after another from this thread's
  // cache; stop where the next one starts 16 bytes into a page.
  std::vector<void*> kept;
  kept.reserve(100000);
  uintptr_t previous = 0;
  bool placed = false;
  for (int i = 0; i < 100000 && !placed; ++i) {
    void* block = std::malloc(2 * sizeof(long));
    kept.push_back(block);
    const uintptr_t address = reinterpret_cast<uintptr_t>(block);
    placed = previous && address - previous == 32 && (address + 32) % 4096 == 16;
    previous = address;
  }
  long* tls = values();
  if (!placed || reinterpret_cast<uintptr_t>(tls) % 4096 != 16) {
    std::printf("the TLS block is at %p, not 16 bytes into a page\n", static_cast<void*>(tls));
    return 3;
  }
  tls[0] = reinterpret_cast<long>(std::malloc(100));
  static void* volatile lost;
  if (argc > 1 && std::strcmp(argv[1], "leak") == 0) {
    lost = std::malloc(77);
    lost = nullptr;
  }
  for (void* block : kept) std::free(block);
  std::printf("the TLS block is at %p\n", static_cast<void*>(tls));
  return 0;
}
