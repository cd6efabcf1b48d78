// wyx started plainly, as a player starts it, in a window of a virtual X
// server of the test's own: the main screen follows the intro, keys typed
// into the window (xdotool) open the options and go back, answer the exit
// question with NO and the menu stays, go offline through the campaign to
// the demo mission, and Escape there stops the game's time
// (gApplication.GetTimeFactor() 0). A second run answers the exit question
// with YES and the program ends with code 0.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleProgram.h"
#include "XvfbRun.h"
#include "host/Waits.h"

namespace {

using namespace CorvaneTest;

class FrontEndRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (m_Display.Name().empty() || !HaveXdotool()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup)";
  }
  bool Start(ProgramWithConsole& program) {
    std::ofstream(program.Folder() + "/alsoft.conf") << "drivers=wave\n[wave]\nfile=" << program.Folder()
                                                     << "/out.wav\n";
    return program.Start({"SDL_VIDEODRIVER=x11", "DISPLAY=" + m_Display.Name(), "HOME=" + program.Folder(),
                          "ALSOFT_CONF=" + program.Folder() + "/alsoft.conf", "CORVANE_LOG_LEVEL=10"});
  }
  VirtualDisplay m_Display;
};

constexpr const char* kMainReady = "main menu MMS_MAIN_MENU ready";

TEST_F(FrontEndRun, TheMenusLeadFromTheIntroToThePausedMission) {
  ProgramWithConsole program;
  ASSERT_TRUE(Start(program));
  WaitLimit limit(std::chrono::seconds(100));
  ASSERT_TRUE(WaitForLine(program, kMainReady, 1, limit, "the main screen after the intro")) << program.Errors();
  ASSERT_TRUE(program.AskUntil("error('game state ' .. gGame.State)", "game state 1", limit, "the game in MENU"))
      << program.Errors();
  EXPECT_EQ(Count(program.Errors(), "main menu MMS_INTRO_VIDEO"), 1u) << "the intro came first";

  TypeKeys(m_Display.Name(), "Down Return");
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_OPTIONS ready", 1, limit, "the options screen")) << program.Errors();
  TypeKeys(m_Display.Name(), "Escape");
  ASSERT_TRUE(WaitForLine(program, kMainReady, 2, limit, "the main screen again")) << program.Errors();

  // EXIT (two down from PLAY_OFFLINE), then NO (below YES).
  TypeKeys(m_Display.Name(), "Down Down Return");
  ASSERT_TRUE(WaitForLine(program, "pop-up Exit_Ask ready", 1, limit, "the exit question")) << program.Errors();
  TypeKeys(m_Display.Name(), "Down Return");
  ASSERT_TRUE(WaitForLine(program, "pop-up Exit_Ask closed", 1, limit, "the exit question answered"))
      << program.Errors();
  EXPECT_TRUE(program.Running()) << "NO keeps the program running";
  EXPECT_EQ(Count(program.Errors(), "exit confirmed"), 0u);

  // After the question the focus is back on the list's first item: PLAY_ONLINE (disabled), then PLAY_OFFLINE.
  TypeKeys(m_Display.Name(), "Down Return");
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_CAMPAIGN ready", 1, limit, "the campaign screen"))
      << program.Errors();
  TypeKeys(m_Display.Name(), "Return");
  ASSERT_TRUE(program.AskUntil("error('game state ' .. gGame.State)", "game state 5", limit, "the demo mission in GAME"))
      << program.Errors();
  EXPECT_NE(program.Errors().find("SetScene('demo')"), std::string::npos);

  TypeKeys(m_Display.Name(), "Escape");
  ASSERT_TRUE(program.AskUntil("error('time factor ' .. gApplication.GetTimeFactor())", "time factor 0", limit,
                               "Escape to stop the game's time"))
      << program.Errors();
  EXPECT_EQ(program.Stop(30000), 0) << program.Errors();
}

TEST_F(FrontEndRun, ExitAndYesEndsTheProgramWithCodeZero) {
  ProgramWithConsole program;
  ASSERT_TRUE(Start(program));
  WaitLimit limit(std::chrono::seconds(100));
  ASSERT_TRUE(WaitForLine(program, kMainReady, 1, limit, "the main screen after the intro")) << program.Errors();
  TypeKeys(m_Display.Name(), "Down Down Return");
  ASSERT_TRUE(WaitForLine(program, "pop-up Exit_Ask ready", 1, limit, "the exit question")) << program.Errors();
  TypeKeys(m_Display.Name(), "Return");
  EXPECT_EQ(program.WaitForExit(limit, "wyx to end after YES"), 0) << program.Errors();
}

}  // namespace
