// wyx started plainly in a window of a virtual X server of the test's own,
// keys typed into it with xdotool: the options switch the language at once
// and APPLY saves the settings with their links, kept by the next run; in
// the demo mission Escape stops the game's time, CONTINUE gives it back, and
// EXIT with YES leaves for the menus.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "ConsoleProgram.h"
#include "XvfbRun.h"

namespace {

using namespace CorvaneTest;

class InGameRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (m_Display.Name().empty() || !HaveXdotool()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup)";
  }
  // home: the folder that keeps the configuration between runs.
  bool Start(ProgramWithConsole& program, const std::string& home) {
    std::ofstream(program.Folder() + "/alsoft.conf") << "drivers=wave\n[wave]\nfile=" << program.Folder()
                                                     << "/out.wav\n";
    return program.Start({"SDL_VIDEODRIVER=x11", "DISPLAY=" + m_Display.Name(), "HOME=" + home,
                          "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                          "XDG_CACHE_HOME=" + home + "/cache", "ALSOFT_CONF=" + program.Folder() + "/alsoft.conf",
                          "CORVANE_LOG_LEVEL=10"});
  }
  VirtualDisplay m_Display;
};

constexpr const char* kMainReady = "main menu MMS_MAIN_MENU ready";
// The configuration's language is the second one (its scripts were run when it was chosen).
constexpr const char* kSecondLanguage =
    "error('second language ' .. tostring(gConfig.Language == 1 or gConfig.Language == 'Polski'))";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(InGameRun, OptionsPersistAndThePauseScreenStopsAndGivesBackTheTime) {
  ProgramWithConsole first;
  const std::string home = first.Folder();
  ASSERT_TRUE(Start(first, home));
  WaitLimit limit(std::chrono::seconds(150));
  ASSERT_TRUE(WaitForLine(first, kMainReady, 1, limit, "the main screen after the intro")) << first.Errors();
  ASSERT_TRUE(TypeKeysInTurn(first, m_Display.Name(), "Down Return", limit)) << first.Errors();
  ASSERT_TRUE(WaitForLine(first, "main menu MMS_OPTIONS ready", 1, limit, "the options screen")) << first.Errors();
  // The focus starts on RESOLUTION; LANGUAGE is the tenth button.
  ASSERT_TRUE(TypeKeysInTurn(first, m_Display.Name(), "Down Down Down Down Down Down Down Down Down Right", limit))
      << first.Errors();
  ASSERT_TRUE(first.AskUntil(kSecondLanguage, "second language true", limit, "the second language chosen"))
      << first.Errors();
  // APPLY, below LANGUAGE.
  ASSERT_TRUE(TypeKeysInTurn(first, m_Display.Name(), "Down Return", limit)) << first.Errors();
  ASSERT_TRUE(WaitForLine(first, kMainReady, 2, limit, "the main screen after APPLY")) << first.Errors();
  const std::string saved = ReadFile(home + "/config/wyx/config.xml");
  for (const char* link : {"gSoundManager.Volume[0]", "gSoundManager.Volume[1]", "gTextureManager.Quality",
                           "gPostProcess.EnableColorCorrection", "gPostProcess.EnableBloom", "gPostProcess.EnableDOF",
                           "gApplication.Fullscreen"})
    EXPECT_NE(saved.find(link), std::string::npos) << link << " in\n" << saved;
  EXPECT_EQ(saved.find("gGame.State"), std::string::npos) << saved;
  EXPECT_EQ(first.Stop(30000), 0) << first.Errors();

  ProgramWithConsole second;
  ASSERT_TRUE(Start(second, home));
  ASSERT_TRUE(WaitForLine(second, kMainReady, 1, limit, "the main screen of the second run")) << second.Errors();
  EXPECT_TRUE(second.AskUntil(kSecondLanguage, "second language true", limit, "the language kept")) << second.Errors();
  // PLAY_OFFLINE, the campaign's start: the demo mission.
  ASSERT_TRUE(TypeKeysInTurn(second, m_Display.Name(), "Return", limit)) << second.Errors();
  ASSERT_TRUE(WaitForLine(second, "main menu MMS_CAMPAIGN ready", 1, limit, "the campaign screen")) << second.Errors();
  // The campaign's value buttons take the first Return to NEXT_BTN; the second starts the map.
  ASSERT_TRUE(TypeKeysInTurn(second, m_Display.Name(), "Return Return", limit)) << second.Errors();
  ASSERT_TRUE(second.AskUntil("error('game state ' .. gGame.State)", "game state 5", limit, "the demo mission in GAME"))
      << second.Errors();
  ASSERT_TRUE(TypeKeysInTurn(second, m_Display.Name(), "Escape", limit)) << second.Errors();
  ASSERT_TRUE(second.AskUntil("error('time factor ' .. gApplication.GetTimeFactor())", "time factor 0", limit,
                              "Escape to stop the game's time"))
      << second.Errors();
  // CONTINUE has the focus once the panel has come in.
  ASSERT_TRUE(WaitForLine(second, "pause panel ready", 1, limit, "the pause panel")) << second.Errors();
  ASSERT_TRUE(TypeKeysInTurn(second, m_Display.Name(), "Return", limit)) << second.Errors();
  ASSERT_TRUE(second.AskUntil("error('time factor ' .. gApplication.GetTimeFactor())", "time factor 1", limit,
                              "CONTINUE to give the time back"))
      << second.Errors();
  // Paused again: EXIT is the fifth item; YES has the question's focus.
  // Escape pauses again once the panel has gone out.
  ASSERT_TRUE(WaitForLine(second, "pause panel closed", 1, limit, "the pause panel closed")) << second.Errors();
  ASSERT_TRUE(TypeKeysInTurn(second, m_Display.Name(), "Escape", limit)) << second.Errors();
  ASSERT_TRUE(WaitForLine(second, "pause panel ready", 2, limit, "the pause panel again")) << second.Errors();
  ASSERT_TRUE(TypeKeysInTurn(second, m_Display.Name(), "Down Down Down Down Return", limit)) << second.Errors();
  ASSERT_TRUE(WaitForLine(second, "pop-up Exit_Ask ready", 1, limit, "the exit question")) << second.Errors();
  ASSERT_TRUE(TypeKeysInTurn(second, m_Display.Name(), "Return", limit)) << second.Errors();
  ASSERT_TRUE(second.AskUntil("error('game state ' .. gGame.State)", "game state 1", limit, "back in the menus"))
      << second.Errors();
  EXPECT_EQ(second.Stop(30000), 0) << second.Errors();
}

}  // namespace
