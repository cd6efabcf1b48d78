// wyx started plainly in a window of a virtual X server of the test's own,
// keys typed into it with xdotool: the options switch the language at once
// and APPLY saves the settings with their links, kept by the next run; in
// the demo mission Escape stops the game's time, CONTINUE gives it back, and
// EXIT with YES leaves for the menus; the pause screen's SFX slider, held to
// the left, lowers a shot's level in what OpenAL Soft's wave writer records.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "ConsoleProgram.h"
#include "WaveFile.h"
#include "XvfbRun.h"

namespace InGameRunTests {

namespace {

using namespace CorvaneTest;

class InGameRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (m_Display.Name().empty() || !HaveXdotool()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup)";
  }
  // home: the folder that keeps the configuration between runs. The cache
  // folder stays the run's own, which reads the shared shader cache.
  bool Start(ProgramWithConsole& program, const std::string& home, const std::vector<std::string>& switches = {}) {
    std::ofstream(program.Folder() + "/alsoft.conf") << "[general]\ndrivers=wave\nchannels=stereo\n"
                                                        "frequency=44100\noutput-limiter=false\n[wave]\nfile="
                                                     << program.Folder() << "/out.wav\n";
    return program.Start({"SDL_VIDEODRIVER=x11", "DISPLAY=" + m_Display.Name(), "HOME=" + home,
                          "XDG_CONFIG_HOME=" + home + "/config", "XDG_DATA_HOME=" + home + "/data",
                          "ALSOFT_CONF=" + program.Folder() + "/alsoft.conf",
                          "CORVANE_LOG_LEVEL=10",
                          // A busy machine may need more than the default 2 s to shut down,
                          // and the wave writer completes out.wav only then.
                          "CORVANE_QUIT_DEADLINE=20"},
                         switches);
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
  // The campaign's value buttons take the first Return to NEXT_BTN; the second opens the lobby,
  // whose Return on the focused start starts the map.
  ASSERT_TRUE(TypeKeysInTurn(second, m_Display.Name(), "Return Return", limit)) << second.Errors();
  ASSERT_TRUE(WaitForLine(second, "main menu MMS_LOBBY ready", 1, limit, "the lobby")) << second.Errors();
  ASSERT_TRUE(TypeKeysInTurn(second, m_Display.Name(), "Return", limit)) << second.Errors();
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

namespace {

// The SFX volume as the console prints it.
bool SfxVolume(ProgramWithConsole& program, WaitLimit& limit, double* volume) {
  static unsigned s_uAsk = 0;
  // Built by Lua, so the console's echo of the line does not hold the answer.
  const std::string number = std::to_string(++s_uAsk), tag = "sfx volume " + number;
  if (!program.AskUntil("error('sfx volume ' .. " + number + " .. ' [' .. gSoundManager.Volume[0] .. ']')", tag + " [",
                        limit, "the SFX volume"))
    return false;
  std::smatch found;
  const std::string errors = program.Errors();
  if (!std::regex_search(errors, found, std::regex(tag + " \\[([-0-9.e]+)\\]"))) return false;
  *volume = std::atof(found[1].str().c_str());
  return true;
}

}  // namespace

TEST_F(InGameRun, ThePauseScreensSfxSliderLowersAShotInTheSoundOutput) {
  ProgramWithConsole program;
  const std::string wav = program.Folder() + "/out.wav";
  ASSERT_TRUE(Start(program, program.Folder(), {"+map", "demo"}));
  WaitLimit limit(std::chrono::seconds(150));
  ASSERT_TRUE(program.AskUntil("error('game state ' .. gGame.State)", "game state 5", limit, "the demo mission in GAME"))
      << program.Errors();
  // Only the sound effects from here on; the player stands unharmed where it is.
  program.Send("gSoundManager.Volume[1] = 0 local p = gGame.GetLocalPlayer() if p then p.Invulnerable = true end");
  double before = 0.0, after = 0.0;
  ASSERT_TRUE(SfxVolume(program, limit, &before)) << program.Errors();
  ASSERT_GT(before, 0.6);
  // A shot at a point right of the middle of the screen, where the window stands centred:
  // the player turns to the mouse, then the left button fires.
  const auto shoot = [&](size_t* from, size_t* to) {
    Xdotool(m_Display.Name(), "mousemove 790 360");
    if (!WholeFrameDone(program, limit)) return false;
    if (!WaitForSilenceAfter(wav, FramesWritten(wav), limit, "quiet before the shot")) return false;
    *from = FramesWritten(wav);
    Xdotool(m_Display.Name(), "mousedown 1");
    const bool pressed = WholeFrameDone(program, limit);
    Xdotool(m_Display.Name(), "mouseup 1");
    if (!pressed || !WaitForSoundAfter(wav, *from, limit, "the shot in out.wav") ||
        !WaitForSilenceAfter(wav, FramesWritten(wav), limit, "the shot's end"))
      return false;
    *to = FramesWritten(wav);
    return true;
  };
  size_t first[2] = {}, second[2] = {};
  ASSERT_TRUE(shoot(&first[0], &first[1])) << program.Errors();
  // The pause screen: CONTINUE, CONTROLS, then the SFX slider; Left held steps it down a frame at a time.
  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Escape", limit)) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "pause panel ready", 1, limit, "the pause panel")) << program.Errors();
  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Down Down", limit)) << program.Errors();
  Xdotool(m_Display.Name(), "mousemove 4 4 keydown Left");
  double now = before;
  while (now > 0.45 && SfxVolume(program, limit, &now)) {
  }
  Xdotool(m_Display.Name(), "keyup Left");
  ASSERT_TRUE(WholeFrameDone(program, limit)) << program.Errors();
  ASSERT_TRUE(SfxVolume(program, limit, &after)) << program.Errors();
  ASSERT_LT(after, 0.45) << "the held key lowered the slider";
  ASSERT_GT(after, 0.05) << "not to silence";
  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Up Up Return", limit)) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "pause panel closed", 1, limit, "the pause panel closed")) << program.Errors();
  ASSERT_TRUE(shoot(&second[0], &second[1])) << program.Errors();
  EXPECT_EQ(program.Stop(30000), 0) << program.Errors();

  const Wave out = Wave::Read(wav);
  ASSERT_TRUE(out.complete) << out.error;
  const float loud = out.Peak(first[0], first[1]), soft = out.Peak(second[0], second[1]);
  ASSERT_GT(loud, 0.02f) << "the first shot is heard";
  // The level follows the slider's gain.
  EXPECT_NEAR(20.0 * std::log10(soft / loud), 20.0 * std::log10(after / before), 2.0)
      << "shots peaking at " << loud << " then " << soft << " with the SFX volume " << before << " then " << after;
}

}  // namespace InGameRunTests
