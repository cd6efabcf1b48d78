// wyx on the demo mission as a child process, as scripts/run starts it, with
// Lua lines on its console's standard input: OpenAL Soft's wave back end,
// chosen by an ALSOFT_CONF file, records what plays into out.wav, read after
// the program ended on SIGTERM (the header is complete only then). A second
// run without an output device plays the mission silent after one log line.
// Shots fired with the mouse, their impacts and pick-ups are heard in
// SoundPlacementRunTest.cpp.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ConsoleProgram.h"
#include "WaveFile.h"
#include "host/Waits.h"

extern char** environ;

namespace {

using CorvaneTest::FileText;
using CorvaneTest::ProgramWithConsole;
using CorvaneTest::SleepMs;
using CorvaneTest::Wave;
using CorvaneTest::FramesWritten;
using CorvaneTest::WaitForSilenceAfter;
using CorvaneTest::WaitForSoundAfter;
using Clock = std::chrono::steady_clock;

constexpr const char* kMusic = "gSoundManager.Find('audio/music/00_menus_RUN_LOW.ogg')";
// Lua's print goes to stdout, a file here, written out at the program's end;
// answers that must come at once are Lua errors, which the log writes to stderr.
constexpr const char* kReadyProbe = "if gGame.GetLocalPlayer() ~= nil then error('sound test: mission playing') end";

// The demo mission started with OpenAL Soft's wave writer into out.wav of the program's folder, and playing.
::testing::AssertionResult StartMissionOnWave(ProgramWithConsole& program, CorvaneTest::WaitLimit& limit) {
  if (program.Folder().empty()) return ::testing::AssertionFailure() << "no folder for the program";
  if (!program.Start({CorvaneTest::WaveBackEndConf(program.Folder())}, {"+map", "demo"}))
    return ::testing::AssertionFailure() << "the program did not start";
  if (!program.AskUntil(kReadyProbe, "sound test: mission playing", limit, "the demo mission to play"))
    return ::testing::AssertionFailure() << program.Errors();
  return ::testing::AssertionSuccess();
}

TEST(WyxSoundOutput, TheWaveBackEndRecordsMusicByItsCategoryVolume) {
  ProgramWithConsole program;
  CorvaneTest::WaitLimit limit(std::chrono::seconds(80));
  ASSERT_TRUE(StartMissionOnWave(program, limit));
  const std::string wav = program.Folder() + "/out.wav";
  // Only the music (category 1) sounds from here on.
  program.Send("gSoundManager.Volume[0] = 0 gSoundManager.Volume[2] = 0");
  SleepMs(500);
  // Each play is timed from its first sound in out.wav: a load may hold it back.
  size_t mark = FramesWritten(wav);
  program.Send(std::string(kMusic) + ".PlayLoop()");
  ASSERT_TRUE(WaitForSoundAfter(wav, mark, limit, "the music in out.wav"));
  SleepMs(3000);
  program.Send(std::string(kMusic) + ".Stop()");
  ASSERT_TRUE(WaitForSilenceAfter(wav, FramesWritten(wav), limit, "silence after the music stopped"));
  mark = FramesWritten(wav);
  program.Send("gSoundManager.Volume[1] = 0.25 " + std::string(kMusic) + ".PlayLoop()");
  ASSERT_TRUE(WaitForSoundAfter(wav, mark, limit, "the music at a quarter in out.wav"));
  SleepMs(3000);
  program.Send(std::string(kMusic) + ".Stop()");
  ASSERT_TRUE(WaitForSilenceAfter(wav, FramesWritten(wav), limit, "silence after the music stopped"));
  program.Send("gSoundManager.MainVolume = 250000 print('sound test: main volume ' .. gSoundManager.MainVolume) "
               "error('sound test: main volume printed')");
  ASSERT_TRUE(program.AskUntil("", "sound test: main volume printed", limit, "the main volume's print"))
      << program.Errors();
  EXPECT_EQ(program.Stop(30000), 0) << program.Errors();
  EXPECT_NE(program.Output().find("sound test: main volume 100000\n"), std::string::npos) << program.Output();

  const Wave out = Wave::Read(wav);
  ASSERT_TRUE(out.complete) << out.error;
  EXPECT_EQ(out.channels, 2);
  ASSERT_EQ(out.rate, 44100u);
  const std::vector<Wave::Run> runs = out.Sounding(2e-3f);
  std::string seen;
  for (const Wave::Run& run : runs)
    seen += " [" + std::to_string(run.from / double(out.rate)) + ", " + std::to_string(run.to / double(out.rate)) + "]";
  // The last two stretches: the music at 1, then at 0.25.
  ASSERT_GE(runs.size(), 2u) << "stretches of sound (s):" << seen;
  const Wave::Run full = runs[runs.size() - 2], quarter = runs.back();
  ASSERT_GT(full.to - full.from, out.rate * 26 / 10) << seen;
  ASSERT_GT(quarter.to - quarter.from, out.rate * 26 / 10) << seen;
  // The same part of the loop in both: half a second to two and a half from its start.
  const double fullRms = out.Rms(full.from + out.rate / 2, full.from + out.rate * 5 / 2);
  const double quarterRms = out.Rms(quarter.from + out.rate / 2, quarter.from + out.rate * 5 / 2);
  ASSERT_GT(fullRms, 0.01) << seen;
  EXPECT_NEAR(20.0 * std::log10(quarterRms / fullRms), -12.04, 1.0) << seen;
}

TEST(WyxSoundOutput, WithoutADeviceTheMissionPlaysSilentAfterOneLine) {
  ProgramWithConsole program;
  ASSERT_FALSE(program.Folder().empty());
  // No device on any machine: OpenAL Soft is given a driver list that names none of its back ends.
  ASSERT_TRUE(program.Start({"ALSOFT_DRIVERS=no-such-driver", "CORVANE_LOG_LEVEL=10"}, {"+map", "demo"}));
  CorvaneTest::WaitLimit limit(std::chrono::seconds(80));
  ASSERT_TRUE(program.AskUntil(kReadyProbe, "sound test: mission playing", limit, "the demo mission to play"))
      << program.Errors();
  program.Send("gSoundManager.Find('Demo/Shot').Play() error('sound test: shot played')");
  ASSERT_TRUE(program.AskUntil("", "sound test: shot", limit, "the shot's play")) << program.Errors();
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.Stop(30000), 0) << program.Errors();
  const std::string errors = program.Errors();
  size_t lines = 0;
  for (size_t at = errors.find("No sound:"); at != std::string::npos; at = errors.find("No sound:", at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << errors;
}

}  // namespace

namespace {

// The loudest 50 ms of out between two frames, as RMS.
double LoudestWindow(const Wave& out, size_t from, size_t to) {
  const size_t window = out.rate / 20;
  double loudest = 0.0;
  for (size_t at = from; at + window <= to && at + window <= out.samples.size() / 2; at += window / 2)
    loudest = std::max(loudest, out.Rms(at, at + window));
  return loudest;
}

}  // namespace

// At the default volumes a shot, an impact and an explosion each stand clearly
// over the menu music playing with them (at least 6 dB over its loudest 50 ms),
// and two blasts and a shot meeting over the music stay under full scale.
TEST(WyxSoundOutput, CombatSoundsAreHeardOverTheMusicAtDefaultVolumes) {
  ProgramWithConsole program;
  CorvaneTest::WaitLimit limit(std::chrono::seconds(80));
  ASSERT_TRUE(StartMissionOnWave(program, limit));
  const std::string wav = program.Folder() + "/out.wav";
  // The mission's own sounds held back: only the music and the three sounds below.
  program.Send("gSoundManager.StopAll(0)");
  size_t musicFrom = FramesWritten(wav);
  program.Send(std::string(kMusic) + ".PlayLoop()");
  ASSERT_TRUE(WaitForSoundAfter(wav, musicFrom, limit, "the music in out.wav"));
  musicFrom = FramesWritten(wav);
  SleepMs(2000);
  const size_t musicTo = FramesWritten(wav);
  const char* const sounds[] = {"Demo/Shot", "Demo/Impact", "Demo/Explosion"};
  std::vector<std::pair<size_t, size_t>> spans;
  for (const char* name : sounds) {
    const size_t from = FramesWritten(wav);
    program.Send(std::string("gSoundManager.Find('") + name + "').Play()");
    SleepMs(1500);
    spans.emplace_back(from, FramesWritten(wav));
  }
  // A fight's loud moment over the music: two blasts a quarter second apart, a shot in between.
  const size_t loudFrom = FramesWritten(wav);
  program.Send("gSoundManager.Find('Demo/Explosion').Play()");
  SleepMs(120);
  program.Send("gSoundManager.Find('Demo/Shot').Play()");
  SleepMs(130);
  program.Send("gSoundManager.Find('Demo/Explosion').Play()");
  SleepMs(1500);
  const size_t loudTo = FramesWritten(wav);
  program.Send(std::string(kMusic) + ".Stop()");
  EXPECT_EQ(program.Stop(30000), 0) << program.Errors();

  const Wave out = Wave::Read(wav);
  ASSERT_TRUE(out.complete) << out.error;
  const double music = LoudestWindow(out, musicFrom, musicTo);
  ASSERT_GT(music, 1e-3) << "the music sounds";
  for (size_t i = 0; i < spans.size(); ++i) {
    const double loudest = LoudestWindow(out, spans[i].first, spans[i].second);
    EXPECT_GE(20.0 * std::log10(std::max(loudest, 1e-9) / music), 6.0) << sounds[i];
  }
  EXPECT_GT(out.Peak(loudFrom, loudTo), 0.1f) << "the blasts are heard";
  EXPECT_LT(out.Peak(musicFrom, out.Frames()), 0.98f) << "no sample reaches full scale";
}
