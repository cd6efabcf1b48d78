// The X server going away under the game's window, in the main screen and in
// the demo mission: the game ends within seconds with the display-lost exit
// status and one error line naming the display, after the log's counted
// repeats, and writes no crash dump (its crash folder is the test's own); the
// window destroyed by another program ends it as a close does.
// Skipped where Xvfb is not installed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ConsoleProgram.h"
#include "XvfbRun.h"
#include "engine/foundation/Engine.h"
#include "host/Waits.h"

namespace DisplayLostTests {

namespace {

using namespace CorvaneTest;

struct LostCase {
  const char* name;
  const char* what;
  std::vector<std::string> switches;
  const char* ready;  // the log line after which the server goes
};

std::vector<std::string> CrashDumpsIn(const std::string& folder) {
  std::vector<std::string> dumps;
  std::error_code error;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error))
    if (entry.path().filename().string().rfind("GAME_CRASH-", 0) == 0) dumps.push_back(entry.path().string());
  return dumps;
}

class DisplayLost : public ::testing::TestWithParam<LostCase> {};

TEST_P(DisplayLost, TheGameEndsWithOneErrorLineAndNoCrashDump) {
  const LostCase& c = GetParam();
  VirtualDisplay display;
  if (display.Name().empty()) GTEST_SKIP() << "needs Xvfb (scripts/setup)";
  ProgramWithConsole program;
  ASSERT_TRUE(program.Start({"SDL_VIDEODRIVER=x11", "DISPLAY=" + display.Name(), "CORVANE_LOG_LEVEL=10"},
                            c.switches));
  WaitLimit limit;
  ASSERT_TRUE(WaitForLine(program, c.ready, 1, limit, c.what)) << program.Errors();
  // The same error three times: written once, its repeats counted until the log is flushed.
  for (int i = 0; i < 3; ++i) program.Send("error('display-lost mark')");
  ASSERT_TRUE(program.AskUntil("error('console ' .. 'answered')", "console answered", limit, "the console's answer"));
  display.Stop();
  WaitLimit ending(std::chrono::seconds(10));
  const int status = program.WaitForExit(ending, "the game to end after its display went away");
  EXPECT_EQ(status, Corvane::EXIT_DISPLAY_LOST) << "-1: ended by a signal\n" << program.Errors();
  const std::string line =
      "Platform::WatchDisplay->ERROR: Lost the connection to the display \"" + display.Name() + "\"; the program ends";
  const std::string errors = program.Errors();
  EXPECT_EQ(Count(errors, line), 1u) << errors;
  EXPECT_LT(errors.find("display-lost mark (repeated "), errors.find(line)) << "the log's repeats are flushed before the program ends\n" << errors;
  EXPECT_EQ(CrashDumpsIn(program.Folder() + "/state"), std::vector<std::string>()) << program.Errors();
}

INSTANTIATE_TEST_SUITE_P(States, DisplayLost,
                         ::testing::Values(LostCase{"MainScreen", "the main screen", {}, "main menu MMS_MAIN_MENU ready"},
                                           LostCase{"DemoMission", "the demo mission in play", {"+map", "demo"},
                                                    "Game::OnEnterState( GAME )"}),
                         [](const ::testing::TestParamInfo<LostCase>& info) { return std::string(info.param.name); });

// Another program destroying the game's window (a window manager's kill, or
// xdotool here) ends the game as its close does: one line naming the window,
// no X protocol error lines, and the clean shut-down's status.
TEST(WindowDestroyed, TheGameEndsAsOnACloseWithOneLine) {
  VirtualDisplay display;
  if (display.Name().empty() || !HaveXdotool()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup)";
  ProgramWithConsole program;
  ASSERT_TRUE(program.Start({"SDL_VIDEODRIVER=x11", "DISPLAY=" + display.Name(), "CORVANE_LOG_LEVEL=10"}));
  WaitLimit limit;
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_MAIN_MENU ready", 1, limit, "the main screen")) << program.Errors();
  // The client's own windows only: the root window has no name.
  while (!Xdotool(display.Name(), "search --name . windowclose") && limit.Waiting("xdotool to destroy the window")) {
  }
  WaitLimit ending(std::chrono::seconds(20));
  const int status = program.WaitForExit(ending, "the game to end after its window was destroyed");
  const std::string errors = program.Errors();
  EXPECT_EQ(status, 0) << errors;
  EXPECT_EQ(Count(errors, "was destroyed by another program; the program ends as on a close"), 1u) << errors;
  EXPECT_EQ(Count(errors, "X protocol error"), 0u) << errors;
  EXPECT_EQ(Count(errors, "not ended"), 0u) << errors;
}

}  // namespace

}  // namespace DisplayLostTests
