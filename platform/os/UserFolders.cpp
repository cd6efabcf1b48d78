/*
 * Builds a per-user folder's path from an XDG variable or, failing that, the home folder, and
 * creates it one path component at a time. With no base found the path is empty, which
 * MakeUserFolder refuses, so its result can be passed straight on.
 */
#include "platform/os/UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

namespace {

constexpr const char* kGameFolder = "wyx/";

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  if (const passwd* entry = ::getpwuid(::getuid()))
    if (entry->pw_dir && entry->pw_dir[0] == '/') return entry->pw_dir;
  return std::string();
}

std::string WithSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

}  // namespace

std::string GetUserFolder(UserFolderKind kind) {
  const char* variable = kind == USER_FOLDER_CACHE ? "XDG_CACHE_HOME" : "XDG_STATE_HOME";
  const char* value = std::getenv(variable);
  if (value && value[0] == '/') return WithSlash(value) + kGameFolder;
  const std::string home = HomeFolder();
  if (home.empty()) return std::string();
  return WithSlash(home) + (kind == USER_FOLDER_CACHE ? ".cache/" : ".local/state/") + kGameFolder;
}

bool MakeUserFolder(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  partial.reserve(path.size());
  // Runs one past the end so that the last part is made too: "/a/b" makes "/a" at i = 2 and "/a/b"
  // at i = 4.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || (path[i] == '/' && i > 0)) {
      if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    if (i < path.size()) partial += path[i];
  }
  struct stat info;
  // mkdir also gives EEXIST for a plain file, so the type is checked here.
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace Platform
