// The game never writes into its data folder, which on a player's machine is
// often read-only: the demo mission is played on a copy without write bits, by
// a user other than root when the test runs as root, and the copy is byte for
// byte as it was afterwards. The shader cache lands in the user's cache folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "engine/render/dx9/ShaderManagerDX.h"
#include "game/app/Game.h"
#include "engine/foundation/LogCapture.h"
#include "host/EngineHost.h"
#include "support/UserFolders.h"

namespace CorvaneTest {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

// Every entry under root: its kind, permission bits and, for files, its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string state = std::to_string(static_cast<int>(entry.symlink_status().type())) + ":" +
                        std::to_string(static_cast<int>(entry.symlink_status().permissions())) + ":";
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      state.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    entries[fs::relative(entry.path(), root).string()] = state;
  }
  return entries;
}

void SetWritable(const fs::path& root, bool writable) {
  const fs::perm_options how = writable ? fs::perm_options::add : fs::perm_options::remove;
  const fs::perms bits = writable ? fs::perms::owner_write : fs::perms::owner_write | fs::perms::group_write |
                                                               fs::perms::others_write;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root, error))
    if (!entry.is_symlink()) fs::permissions(entry.path(), bits, how, error);
  fs::permissions(root, bits, how, error);
}

// Plays the demo mission until it has been in GAME for a while and no shader
// compile is under way. The exit status for the parent: 0 when it did, the
// engine ended cleanly and shaders compiled (cold) or none did (warm) before
// the mission reached GAME.
enum PlayResult {
  PLAYED = 0,
  NOT_STARTED = 2,
  UNCLEAN_END = 3,
  NO_USER_SWITCH = 4,
  COMPILED = 5,
  NONE_COMPILED = 6,
  OUT_OF_TIME = 7
};

int PlayDemoMission(const std::string& dataDir, bool warm, std::chrono::steady_clock::time_point deadline) {
  HostOptions options;
  options.dataDir = dataDir;
  options.commandLine = "+map demo";
  options.openGL = OpenGLAvailable();
  options.shaderCache = true;
  // Null-device frames are short and loads take wall time: the run is bounded by the deadline.
  options.frames = 1000000;
  uint64_t playFrames = 0, framesWithoutCompiles = 0;
  size_t compiles = 0;  // until the mission reached GAME
  bool outOfTime = false;
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_DEBUG);
  Corvane::Test::ScopedLogCapture log;
  // Until the compiles have settled: the shut-down drops compiles still queued,
  // and the warm start must find every shader the cold one asked for. (The
  // mission keeps loading as it plays, so a wait for the whole engine to be
  // idle can last as long as the mission does.)
  options.onFrame = [&](uint64_t) {
    if (std::chrono::steady_clock::now() > deadline) {
      outOfTime = true;
      return false;
    }
    Game* game = Game::Get();
    if (game && game->GetState() == GS_GAME && playFrames++ == 0) compiles = log.CountContaining("Compiling");
    framesWithoutCompiles = ShadersCompiling() ? 0 : framesWithoutCompiles + 1;
    return playFrames < 10 || framesWithoutCompiles < 5;
  };
  const HostResult result = RunHost(options);
  for (const std::string& line : log.Texts())
    if (line.find("Compiling") != std::string::npos || line.find("cached shader") != std::string::npos ||
        line.find("precompiled") != std::string::npos || line.find("refused") != std::string::npos)
      std::fprintf(stderr, "%s start: %s\n", warm ? "warm" : "cold", line.c_str());
  if (outOfTime) return OUT_OF_TIME;
  if (playFrames < 10) return NOT_STARTED;
  if (result.exitStatus != 0) return UNCLEAN_END;
  if (warm && compiles > 0) return COMPILED;
  if (!warm && compiles == 0) return NONE_COMPILED;
  return PLAYED;
}

TEST(EngineHostDataFolder, TheDemoMissionPlaysOnAReadOnlyDataFolderAndChangesNothing) {
  char made[] = "/tmp/corvane-readonly-XXXXXX";
  ASSERT_NE(nullptr, ::mkdtemp(made));
  const fs::path top = made;
  const fs::path data = top / "data";
  const fs::path user = top / "user";
  fs::create_directories(data);
  fs::copy(HOST_DATA_DIR, data / "base", fs::copy_options::recursive);
  fs::create_directories(user);
  const bool root = ::geteuid() == 0;
  // The player: as root, write bits stop nothing, so the game runs as "nobody".
  if (root) {
    ASSERT_EQ(0, ::chown(user.c_str(), kNobody, kNobody));
    fs::permissions(top, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  }
  SetWritable(data, false);
  const std::map<std::string, std::string> before = Snapshot(data);

  // Both starts end before the test's own time limit, so a slow machine is told apart from a failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(100);
  // A cold start fills the user's shader cache; from it, a warm start compiles nothing.
  for (const bool warm : {false, true}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(NO_USER_SWITCH);
      const Corvane::Test::ScopedUserFolders folders(user.string());
      ::setenv("MESA_SHADER_CACHE_DIR", (user / "mesa").c_str(), 1);
      ::_exit(PlayDemoMission((data / "base").string() + "/", warm, deadline));
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == PLAYED)
        << (warm ? "warm" : "cold") << " start: "
        << (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0))
        << " (2: the demo mission did not start, 3: unclean end, 4: no user switch, 5: shaders compiled from a"
           " warm cache, 6: none compiled, 7: out of time)";
    EXPECT_EQ(before, Snapshot(data)) << "the data folder changed";
    // What the game keeps goes to the user's own folders.
    EXPECT_TRUE(fs::exists(user / "cache/wyx" / Corvane::DX9::ShaderManagerDX::CACHE_FILE));
  }

  SetWritable(data, true);
  std::error_code error;
  fs::remove_all(top, error);
}

}  // namespace
}  // namespace CorvaneTest
