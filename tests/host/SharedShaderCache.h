// The shader cache the program tests share: warm_shader_cache (a CTest
// fixture) fills it once on the null device in its own cache folder, and runs
// read it without writing. The tests that build engine trees of their own save
// their caches in the user's usual cache folder, so the shared one lies apart.
#pragma once
#include <cstdlib>
#include <string>

namespace CorvaneTest {

// While it lives, the user's cache folder is the shared one (when the test
// runs with the test user folders).
class SharedShaderCacheFolder {
 public:
  SharedShaderCacheFolder() {
    const char* testUser = std::getenv("CORVANE_TEST_USER_FOLDER");
    const char* cacheHome = std::getenv("XDG_CACHE_HOME");
    if (!testUser || !cacheHome || std::string(cacheHome) != std::string(testUser) + "/cache") return;
    m_usual = cacheHome;
    ::setenv("XDG_CACHE_HOME", (std::string(testUser) + "/program-cache").c_str(), 1);
  }
  ~SharedShaderCacheFolder() {
    if (!m_usual.empty()) ::setenv("XDG_CACHE_HOME", m_usual.c_str(), 1);
  }
  SharedShaderCacheFolder(const SharedShaderCacheFolder&) = delete;
  SharedShaderCacheFolder& operator=(const SharedShaderCacheFolder&) = delete;

 private:
  std::string m_usual;
};

}  // namespace CorvaneTest
