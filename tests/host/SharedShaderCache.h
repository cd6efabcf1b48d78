// The shader cache the program tests share: warm_shader_cache (a CTest
// fixture) fills it once on the null device in its own cache folder, and runs
// read it without writing; the host's OpenGL game runs share one of their own,
// filled by "warm_shader_cache opengl". The tests that build engine trees of their own save
// their caches in the user's usual cache folder, so the shared one lies apart.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace CorvaneTest {

// The shared caches' folders in the test user folder: entries are kept per device.
inline constexpr const char* kNullProgramCache = "program-cache";
inline constexpr const char* kOpenGLProgramCache = "program-cache-gl";

// While it lives, the user's cache folder is the shared one, folder in the
// test user folder (when the test runs with the test user folders).
class SharedShaderCacheFolder {
 public:
  explicit SharedShaderCacheFolder(const char* folder = kNullProgramCache) {
    const char* testUser = std::getenv("CORVANE_TEST_USER_FOLDER");
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (!testUser || !cacheHome || std::string(cacheHome) != std::string(testUser) + "/cache") return;
    m_usual = cacheHome;
    ::setenv("XDG_CACHE_HOME", (std::string(testUser) + "/" + folder).c_str(), 1);
  }
  ~SharedShaderCacheFolder() {
    if (!m_usual.empty()) ::setenv("XDG_CACHE_HOME", m_usual.c_str(), 1);
  }
  SharedShaderCacheFolder(const SharedShaderCacheFolder&) = delete;
  SharedShaderCacheFolder& operator=(const SharedShaderCacheFolder&) = delete;

 private:
  std::string m_usual;
};

// A game process of its own, with cacheHome as its XDG_CACHE_HOME, reads the
// OpenGL runs' shared cache through a link in its cache folder (to be started
// with "-readonlyshadercache", so nothing writes it), instead of compiling
// every shader again. False when there is no shared cache to read.
inline bool LinkSharedShaderCache(const std::string& cacheHome) {
  const char* testUser = std::getenv("CORVANE_TEST_USER_FOLDER");
  if (!testUser || cacheHome.empty()) return false;
  const std::string shared = std::string(testUser) + "/" + kOpenGLProgramCache + "/wyx/shadercache.bin";
  if (::access(shared.c_str(), R_OK) != 0) return false;
  ::mkdir(cacheHome.c_str(), 0700);
  ::mkdir((cacheHome + "/wyx").c_str(), 0700);
  return ::symlink(shared.c_str(), (cacheHome + "/wyx/shadercache.bin").c_str()) == 0;
}

}  // namespace CorvaneTest
