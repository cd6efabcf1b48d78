// Points the user's cache, state and configuration folders (XDG_CACHE_HOME,
// XDG_STATE_HOME, XDG_CONFIG_HOME)
// into a folder of the test's own while it lives, so no test writes into $HOME.
#pragma once
#include <cstdlib>
#include <optional>
#include <string>

namespace Corvane::Test {

class ScopedUserFolders {
 public:
  // root: an absolute folder; each variable names root/cache, root/state, root/config.
  explicit ScopedUserFolders(const std::string& root) {
    Set("XDG_CACHE_HOME", root + "/cache", m_sCache);
    Set("XDG_STATE_HOME", root + "/state", m_sState);
    Set("XDG_CONFIG_HOME", root + "/config", m_sConfig);
  }
  ~ScopedUserFolders() {
    Restore("XDG_CACHE_HOME", m_sCache);
    Restore("XDG_STATE_HOME", m_sState);
    Restore("XDG_CONFIG_HOME", m_sConfig);
  }
  ScopedUserFolders(const ScopedUserFolders&) = delete;
  ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

 private:
  static void Set(const char* name, const std::string& value, std::optional<std::string>& old) {
    if (const char* was = std::getenv(name)) old = was;
    ::setenv(name, value.c_str(), 1);
  }
  static void Restore(const char* name, const std::optional<std::string>& old) {
    if (old) ::setenv(name, old->c_str(), 1);
    else ::unsetenv(name);
  }
  std::optional<std::string> m_sCache;
  std::optional<std::string> m_sState;
  std::optional<std::string> m_sConfig;
};

}  // namespace Corvane::Test
