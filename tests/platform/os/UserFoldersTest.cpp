/*
 * Checks where the user's cache and state folders are placed and how they are made on disk. The
 * first test steers the lookup through HOME and the XDG variables, each held by a scoped object
 * that restores the old value. The second builds real folders under a temporary directory and
 * looks at their permissions and at the failures.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/os/UserFolders.h"

namespace {

namespace fs = std::filesystem;

class ScopedVariable {
 public:
  // Only the pointer to the name is kept, so the name must outlive the object; the old value is
  // copied before it is overwritten.
  ScopedVariable(const char* name, const char* value) : m_pName(name) {
    if (const char* was = std::getenv(name)) m_sOld = was;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (m_sOld) ::setenv(m_pName, m_sOld->c_str(), 1);
    else ::unsetenv(m_pName);
  }

 private:
  const char* m_pName;
  std::optional<std::string> m_sOld;
};

struct FolderCase {
  Platform::UserFolderKind kind;
  const char* xdg;  // null: unset
  const char* expected;
};

TEST(UserFolders, TheXdgVariableElseTheHomeFolder) {
  const ScopedVariable home("HOME", "/home/player");
  // Only an absolute XDG path is used; unset, empty and relative ones fall back to the folder
  // under HOME. A trailing slash is not doubled: "/var/slash/" gives "/var/slash/wyx/".
  const FolderCase cases[] = {
      {Platform::USER_FOLDER_CACHE, "/var/cache-of-mine", "/var/cache-of-mine/wyx/"},
      {Platform::USER_FOLDER_CACHE, "/var/slash/", "/var/slash/wyx/"},
      {Platform::USER_FOLDER_CACHE, nullptr, "/home/player/.cache/wyx/"},
      {Platform::USER_FOLDER_CACHE, "", "/home/player/.cache/wyx/"},
      {Platform::USER_FOLDER_CACHE, "relative/cache", "/home/player/.cache/wyx/"},
      {Platform::USER_FOLDER_STATE, "/var/state-of-mine", "/var/state-of-mine/wyx/"},
      {Platform::USER_FOLDER_STATE, nullptr, "/home/player/.local/state/wyx/"},
      {Platform::USER_FOLDER_STATE, "relative/state", "/home/player/.local/state/wyx/"},
  };
  for (const FolderCase& c : cases) {
    const char* name = c.kind == Platform::USER_FOLDER_CACHE ? "XDG_CACHE_HOME" : "XDG_STATE_HOME";
    const ScopedVariable xdg(name, c.xdg);
    EXPECT_EQ(c.expected, Platform::GetUserFolder(c.kind)) << name << "=" << (c.xdg ? c.xdg : "(unset)");
  }
}

TEST(UserFolders, MadeWithMissingParentsForTheUserAlone) {
  // mkdtemp replaces the six X characters in place, so it needs this writable string, which
  // afterwards holds the real path.
  std::string made = (fs::temp_directory_path() / "corvane-user-folders-XXXXXX").string();
  ASSERT_NE(nullptr, ::mkdtemp(made.data()));
  const std::string folder = made + "/a/b/wyx/";
  EXPECT_TRUE(Platform::MakeUserFolder(folder));
  // The parents made on the way must be 0700 too, not just the last folder.
  for (const char* part : {"/a", "/a/b", "/a/b/wyx"})
    EXPECT_EQ(fs::perms::owner_all, fs::status(made + part).permissions() & fs::perms::all) << part;
  EXPECT_TRUE(Platform::MakeUserFolder(folder));  // already there
  { std::ofstream(made + "/file") << "x"; }
  // A regular file in the middle of the path cannot hold a folder, so this has to fail.
  EXPECT_FALSE(Platform::MakeUserFolder(made + "/file/wyx/"));
  EXPECT_FALSE(Platform::MakeUserFolder(""));
  std::error_code error;
  fs::remove_all(made, error);
}

}  // namespace
