// SIGTERM ends the game within 3 s whatever a script does and whatever state
// the game is in: a console script that re-schedules itself for ever or loops
// without end, the intro, and the demo mission at its start, while it loads
// and in play.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "host/Waits.h"

namespace {

using CorvaneTest::ChildProcess;
using namespace std::chrono_literals;

// The program ends within 3 s of the signal; its own deadline (2 s unless
// set) is what ends a shut-down that hangs. A script that never yields gets a
// half-second grace before it is stopped, so the test sets the deadline closer
// to the bound, and a machine busy with other work, which slows the shut-down
// as much as anything else, stretches both by its load.
constexpr double kDeadlineSeconds = 2.6;
constexpr double kQuitSeconds = 3.0;

std::string StretchedDeadline(double stretch) {
  return "CORVANE_QUIT_DEADLINE=" + std::to_string(kDeadlineSeconds * stretch);
}

// A folder of the test's own, removed at the end.
struct Folder {
  std::string path;
  Folder() {
    char name[] = "/tmp/wyx-quit-XXXXXX";
    if (mkdtemp(name)) path = name;
  }
  ~Folder() {
    if (!path.empty()) [[maybe_unused]] int r = std::system(("rm -rf '" + path + "'").c_str());
  }
};

struct ScriptCase {
  const char* what;
  const char* line;
  bool clean;    // the shut-down runs to its end (exit status 0)
  bool stopped;  // the quit stops the script (a warning, not a script error)
};

class QuitWhileAScriptRuns : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(QuitWhileAScriptRuns, SigtermEndsTheGameWithinThreeSeconds) {
  const ScriptCase& c = GetParam();
  Folder folder;
  ASSERT_FALSE(folder.path.empty());
  mkdir((folder.path + "/base").c_str(), 0700);
  // The first line says the console runs; the second never ends or never stops coming back.
  std::ofstream(folder.path + "/lines.txt") << "error('quit check: ready')\n" << c.line << "\n";
  const double stretch = CorvaneTest::LoadStretch();
  ChildProcess game;
  ASSERT_TRUE(game.Start({WYX_BINARY, "-console", "-windowed"},
                         {"SDL_VIDEODRIVER=offscreen", "CORVANE_LOG_LEVEL=50", StretchedDeadline(stretch)}, folder.path,
                         folder.path + "/lines.txt", folder.path + "/stderr.txt"));
  ASSERT_TRUE(game.WaitForText("quit check: ready", 30s)) << "out of time waiting for the console\n" << game.Errors();
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(game.Running()) << game.Errors();
  const double seconds = game.SignalAndWait(SIGTERM, 10s);
  ASSERT_GE(seconds, 0.0) << c.what << ": still running 10 s after SIGTERM\n" << game.Errors();
  EXPECT_LE(seconds, kQuitSeconds * stretch) << c.what << "\n" << game.Errors();
  EXPECT_NE(game.ExitStatus(), -1) << c.what << ": it ended by itself";
  if (c.clean) { EXPECT_EQ(game.ExitStatus(), 0) << c.what << "\n" << game.Errors(); }
  EXPECT_EQ(std::string::npos, game.Errors().find("still outstanding")) << c.what << ": the shut-down waited for work";
  // No script error besides the probe's own: a script the quit stops is named in a warning.
  const std::string log = game.Errors();
  for (size_t at = log.find("ERROR: LUA:"); at != std::string::npos; at = log.find("ERROR: LUA:", at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find("quit check: ready"), std::string::npos) << c.what << ": " << line;
  }
  if (c.stopped) {
    EXPECT_NE(std::string::npos, log.find("Warning: LUA: stopped: the program is quitting")) << c.what << "\n" << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, QuitWhileAScriptRuns,
    ::testing::Values(ScriptCase{"re-schedules itself every frame", "function Again() Delay(0, 'Again()') end Again()", false, false},
                      ScriptCase{"re-schedules itself every 10 ms", "function Again() Delay(0.01, 'Again()') end Again()", true, false},
                      ScriptCase{"loops without end", "local n = 0 while true do n = n + 1 end", true, true}));

struct StateCase {
  const char* what;
  bool mission;         // started on the demo mission (else plainly, at the intro)
  const char* waitFor;  // a line of the log to wait for, or null
  std::chrono::milliseconds after;
  bool clean;  // the shut-down runs to its end (exit status 0), not cut short by the deadline
  bool caught = false;  // waits until the program catches SIGTERM: its start, before the main loop
};

class QuitInEveryState : public ::testing::TestWithParam<StateCase> {};

TEST_P(QuitInEveryState, SigtermEndsTheDemoMissionWithinThreeSeconds) {
  const StateCase& c = GetParam();
  Folder folder;
  ASSERT_FALSE(folder.path.empty());
  [[maybe_unused]] int r = std::system(("ln -s '" WYX_DATA_DIR "/base' '" + folder.path + "/base'").c_str());
  const double stretch = CorvaneTest::LoadStretch();
  std::vector<std::string> args{WYX_BINARY, "-windowed"};
  if (c.mission) args.insert(args.end(), {"+map", "demo"});
  ChildProcess game;
  ASSERT_TRUE(game.Start(args,
                         {"SDL_VIDEODRIVER=offscreen", "CORVANE_LOG_LEVEL=10", StretchedDeadline(stretch),
                          "XDG_CONFIG_HOME=" + folder.path + "/config",
                          "XDG_CACHE_HOME=" + folder.path + "/cache", "XDG_STATE_HOME=" + folder.path + "/state"},
                         folder.path, "", folder.path + "/stderr.txt"));
  if (c.waitFor) {
    ASSERT_TRUE(game.WaitForText(c.waitFor, 120s)) << "out of time waiting for " << c.waitFor << "\n" << game.Errors();
  }
  if (c.caught) {
    ASSERT_TRUE(game.WaitUntilCaught(SIGTERM, 120s)) << "out of time waiting for the quit handlers\n" << game.Errors();
  }
  std::this_thread::sleep_for(c.after);
  ASSERT_TRUE(game.Running()) << game.Errors();
  const double seconds = game.SignalAndWait(SIGTERM, 10s);
  ASSERT_GE(seconds, 0.0) << c.what << ": still running 10 s after SIGTERM\n" << game.Errors();
  EXPECT_LE(seconds, kQuitSeconds * stretch) << c.what << "\n" << game.Errors();
  // Before its handlers are in place the signal itself ends it.
  EXPECT_TRUE(game.ExitStatus() != -1 || game.EndSignal() == SIGTERM) << c.what;
  if (c.clean) { EXPECT_EQ(game.ExitStatus(), 0) << c.what << "\n" << game.Errors(); }
  EXPECT_EQ(std::string::npos, game.Errors().find("still outstanding")) << c.what << ": the shut-down waited for work";
  // A start cannot look at the request: the signal ends it there, with no
  // shut-down and no deadline.
  if (c.caught) {
    EXPECT_EQ(game.ExitStatus(), 0) << c.what << "\n" << game.Errors();
    EXPECT_EQ(std::string::npos, game.Errors().find("Waiting for loading threads")) << c.what << "\n" << game.Errors();
    EXPECT_EQ(std::string::npos, game.Errors().find("not ended")) << c.what << "\n" << game.Errors();
  }
}

INSTANTIATE_TEST_SUITE_P(States, QuitInEveryState,
                         ::testing::Values(StateCase{"starting", true, nullptr, 200ms, false},
                                           StateCase{"starting, its handlers in place", true, nullptr, 0ms, false, true},
                                           StateCase{"loading the mission", true, "OnEnterState( LOADING )", 300ms, false},
                                           StateCase{"in play", true, "OnEnterState( GAME )", 1500ms, false},
                                           // The intro holds the shader builds made ahead of need.
                                           StateCase{"the intro", false, "main menu MMS_INTRO_VIDEO", 3000ms, true}));

}  // namespace
