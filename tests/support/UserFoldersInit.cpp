// Linked into every test and benchmark program: the user's cache, state,
// configuration and data folders point into the build tree before main runs, so none
// of them (nor a program one starts) writes into $HOME.
#include <cstdlib>

#include "SoundBackEnd.h"

namespace {

struct UserFoldersInit {
  UserFoldersInit() {
    ::setenv("XDG_CACHE_HOME", CORVANE_TEST_USER_FOLDER "/cache", 1);
    ::setenv("XDG_STATE_HOME", CORVANE_TEST_USER_FOLDER "/state", 1);
    ::setenv("XDG_CONFIG_HOME", CORVANE_TEST_USER_FOLDER "/config", 1);
    ::setenv("XDG_DATA_HOME", CORVANE_TEST_USER_FOLDER "/data", 1);
    // For helpers that keep something of their own beside these folders.
    ::setenv("CORVANE_TEST_USER_FOLDER", CORVANE_TEST_USER_FOLDER, 1);
    if (!std::getenv("ALSOFT_DRIVERS") && !std::getenv("ALSOFT_CONF"))
      ::setenv("ALSOFT_DRIVERS", Corvane::Test::kDefaultSoundDrivers, 1);
  }
} s_userFolders;

}  // namespace
