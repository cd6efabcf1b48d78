#include "platform/video/AvLibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace Platform::AvLibrary {

namespace {

std::string Soname(const char* stem, int major) { return std::string(stem) + ".so." + std::to_string(major); }

std::mutex g_Mutex;
std::atomic<const AvFunctions*> g_pLoaded{nullptr};
FileNames g_Names = DefaultFileNames();

// Looks one function up; false with the names in error when it is missing.
template <typename Pointer>
bool Find(void* handle, const std::string& file, const char* name, Pointer* out, std::string* error) {
  *out = reinterpret_cast<Pointer>(dlsym(handle, name));
  if (*out) return true;
  if (error) *error = "libav: " + file + " has no function " + name;
  return false;
}

}  // namespace

const FileNames& DefaultFileNames() {
  static const FileNames s_Names = {
      Soname("libavutil", LIBAVUTIL_VERSION_MAJOR), Soname("libswresample", LIBSWRESAMPLE_VERSION_MAJOR),
      Soname("libswscale", LIBSWSCALE_VERSION_MAJOR), Soname("libavcodec", LIBAVCODEC_VERSION_MAJOR),
      Soname("libavformat", LIBAVFORMAT_VERSION_MAJOR)};
  return s_Names;
}

const AvFunctions* Loaded() { return g_pLoaded.load(std::memory_order_acquire); }

const AvFunctions* Load(std::string* error) {
  if (const AvFunctions* loaded = Loaded()) return loaded;
  std::lock_guard<std::mutex> lock(g_Mutex);
  if (const AvFunctions* loaded = Loaded()) return loaded;
  std::array<void*, COUNT> handles{};
  auto fail = [&handles] {
    for (int i = COUNT - 1; i >= 0; --i)
      if (handles[i]) dlclose(handles[i]);
    return nullptr;
  };
  for (int i = 0; i < COUNT; ++i) {
    dlerror();
    // Never unmapped, even when a later library fails: the libraries and what
    // they pull in allocate in their initialisers and do not free it on
    // unload, so each failed try would leak that memory again.
    handles[i] = dlopen(g_Names[i].c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handles[i]) {
      const char* why = dlerror();
      if (error) *error = "libav: cannot load " + g_Names[i] + (why ? std::string(" (") + why + ")" : std::string());
      return fail();
    }
  }
  // Kept for the program's life: decoders may be open anywhere.
  static AvFunctions s_Functions;
  AvFunctions functions;
#define CORVANE_AV_FIND(library, name) \
  if (!Find(handles[library], g_Names[library], #name, &functions.name, error)) return fail();
  CORVANE_AV_FUNCTIONS(CORVANE_AV_FIND)
#undef CORVANE_AV_FIND
  s_Functions = functions;
  g_pLoaded.store(&s_Functions, std::memory_order_release);
  return &s_Functions;
}

bool SetFileNames(const FileNames& names) {
  std::lock_guard<std::mutex> lock(g_Mutex);
  if (Loaded()) return false;
  g_Names = names;
  return true;
}

}  // namespace Platform::AvLibrary
