// The game never writes into its data folder, which on a player's machine is
// often read-only: the demo mission is played on a copy without write bits, by
// a user other than root when the test runs as root, and the copy is byte for
// byte as it was afterwards. The shader cache lands in the user's cache folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>
#include <string>

#include "engine/render/dx9/ShaderManagerDX.h"
#include "game/app/Game.h"
#include "engine/foundation/LogCapture.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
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
// compile is under way. The exit status for the parent: 0 when it did and the
// engine ended cleanly. What the shader cache did goes to reportPath as
// "<count> <what>" lines, and the compiles started before play after them.
enum PlayResult { PLAYED = 0, NOT_STARTED = 2, UNCLEAN_END = 3, NO_USER_SWITCH = 4, OUT_OF_TIME = 7 };

struct CacheReport {
  std::map<std::string, long> counts;  // "compiled", "loaded", "saved", "stale", "refused"
  std::vector<std::string> compiledBeforePlay;
};

bool IsCompileLine(const std::string& line) {
  return line.find("Compiling ") != std::string::npos && line.find(" shader: ") != std::string::npos;
}

// The number in "<prefix><number>..." anywhere in line, or -1.
long NumberAfter(const std::string& line, const std::string& prefix) {
  const size_t at = line.find(prefix);
  return at == std::string::npos ? -1 : std::strtol(line.c_str() + at + prefix.size(), nullptr, 10);
}

int PlayDemoMission(const std::string& dataDir, bool warm, std::chrono::steady_clock::time_point deadline,
                    const fs::path& reportPath) {
  HostOptions options;
  options.dataDir = dataDir;
  options.commandLine = "+map demo";
  options.openGL = OpenGLAvailable();
  options.shaderCache = true;
  // Null-device frames are short and loads take wall time: the run is bounded by the deadline.
  options.frames = kUntilTheTestEnds;
  uint64_t playFrames = 0, framesWithoutCompiles = 0;
  size_t linesBeforePlay = 0;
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
    if (game && game->GetState() == GS_GAME && playFrames++ == 0) linesBeforePlay = log.Count();
    framesWithoutCompiles = ShadersCompiling() ? 0 : framesWithoutCompiles + 1;
    return playFrames < 10 || framesWithoutCompiles < 5;
  };
  const HostResult result = RunHost(options);
  CacheReport report;
  const std::vector<std::string> lines = log.Texts();
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (IsCompileLine(line)) {
      ++report.counts["compiled"];
      if (i < linesBeforePlay) report.compiledBeforePlay.push_back(line);
    }
    if (long n = NumberAfter(line, "Loaded "); n >= 0 && line.find("precompiled") != std::string::npos)
      report.counts["loaded"] = n;
    if (long n = NumberAfter(line, "Saved "); n >= 0 && line.find("precompiled") != std::string::npos)
      report.counts["saved"] = n;
    if (line.find("out of date") != std::string::npos) ++report.counts["stale"];
    if (line.find("refused") != std::string::npos || line.find("ignored") != std::string::npos) {
      ++report.counts["refused"];
      std::fprintf(stderr, "%s start: %s\n", warm ? "warm" : "cold", line.c_str());
    }
  }
  std::ofstream out(reportPath);
  for (const auto& [what, count] : report.counts) out << count << " " << what << "\n";
  out << report.compiledBeforePlay.size() << " beforePlay\n";
  for (const std::string& line : report.compiledBeforePlay) out << line << "\n";
  std::fprintf(stderr, "%s start: %zu compiles before play, %ld in all, %ld loaded, %ld saved\n",
               warm ? "warm" : "cold", report.compiledBeforePlay.size(), report.counts["compiled"],
               report.counts["loaded"], report.counts["saved"]);
  if (outOfTime) return OUT_OF_TIME;
  if (playFrames < 10) return NOT_STARTED;
  if (result.exitStatus != 0) return UNCLEAN_END;
  return PLAYED;
}

CacheReport ReadReport(const fs::path& path) {
  CacheReport report;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    char* end = nullptr;
    const long count = std::strtol(line.c_str(), &end, 10);
    if (end == line.c_str() || *end != ' ') break;
    const std::string what = end + 1;
    if (what == "beforePlay") {
      for (long i = 0; i < count && std::getline(in, line); ++i) report.compiledBeforePlay.push_back(line);
      break;
    }
    report.counts[what] = count;
  }
  return report;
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
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(std::min(
                                100.0 * LoadStretch(),
                                std::chrono::duration<double>(CorvaneTest::WaitLimit::kMostStretched).count())));
  // A cold start fills the user's shader cache; from it, a warm start compiles nothing.
  // In the player's own folder, which the child may write as "nobody".
  const fs::path reportPath[2] = {user / "cold-start.txt", user / "warm-start.txt"};
  for (const bool warm : {false, true}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (root && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(NO_USER_SWITCH);
      const Corvane::Test::ScopedUserFolders folders(user.string());
      ::setenv("MESA_SHADER_CACHE_DIR", (user / "mesa").c_str(), 1);
      ::_exit(PlayDemoMission((data / "base").string() + "/", warm, deadline, reportPath[warm]));
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == PLAYED)
        << (warm ? "warm" : "cold") << " start: "
        << (WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                              : "signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0))
        << " (2: the demo mission did not start, 3: unclean end, 4: no user switch, 7: out of time)";
    EXPECT_EQ(before, Snapshot(data)) << "the data folder changed";
    // What the game keeps goes to the user's own folders.
    EXPECT_TRUE(fs::exists(user / "cache/wyx" / Corvane::DX9::ShaderManagerDX::CACHE_FILE));
  }

  // The cold start compiles and saves; the warm one loads all it saved, keeps
  // every entry, and compiles at most what the mission's loads, coming in
  // another order, asked for before play that the cold start had not (a cache
  // that serves nothing compiles everything again).
  CacheReport cold = ReadReport(reportPath[0]);
  CacheReport warm = ReadReport(reportPath[1]);
  const size_t coldBefore = cold.compiledBeforePlay.size();
  EXPECT_GT(coldBefore, 0u) << "the cold start compiled no shader before play";
  EXPECT_GT(cold.counts["saved"], 0) << "the cold start saved no shader";
  EXPECT_EQ(cold.counts["saved"], warm.counts["loaded"]) << "the warm start loaded another number than was saved";
  EXPECT_EQ(0, warm.counts["stale"]) << "cached shaders out of date on the same machine";
  EXPECT_EQ(0, warm.counts["refused"]) << "cached shaders refused";
  std::string compiled;
  for (const std::string& line : warm.compiledBeforePlay) compiled += "\n  " + line;
  EXPECT_LT(warm.compiledBeforePlay.size() * 4, coldBefore)
      << "the warm start compiled " << warm.compiledBeforePlay.size() << " of the cold start's " << coldBefore
      << " before play:" << compiled;

  SetWritable(data, true);
  std::error_code error;
  fs::remove_all(top, error);
}

}  // namespace
}  // namespace CorvaneTest
