// wyx on the demo mission as a child process, as scripts/run starts it, with
// Lua lines on its console's standard input: OpenAL Soft's wave back end,
// chosen by an ALSOFT_CONF file, records what plays into out.wav, read after
// the program ended on SIGTERM (the header is complete only then). A second
// run without an output device plays the mission silent after one log line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleProgram.h"
#include "host/Waits.h"

extern char** environ;

namespace {

using CorvaneTest::FileText;
using CorvaneTest::ProgramWithConsole;
using CorvaneTest::SleepMs;
using Clock = std::chrono::steady_clock;

// A RIFF WAVE file as OpenAL Soft's wave writer leaves it: 16-bit integer or
// 32-bit float samples (plain or extensible format), read into floats.
struct Wave {
  bool complete = false;  // the RIFF and data sizes agree with the file
  std::string error;
  uint16_t channels = 0;
  uint32_t rate = 0;
  std::vector<float> samples;  // interleaved

  static uint32_t U32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8) |
           (static_cast<uint8_t>(s[at + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24);
  }
  static uint16_t U16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
  }

  // growing: the file as the writer leaves it while it runs, its sizes not
  // written yet; the samples are whatever follows the data chunk's header.
  static Wave Read(const std::string& path, bool growing = false) {
    Wave wave;
    const std::string bytes = FileText(path);
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 4, "WAVE")) {
      wave.error = "no RIFF WAVE header (" + std::to_string(bytes.size()) + " bytes)";
      return wave;
    }
    if (!growing && U32(bytes, 4) != bytes.size() - 8) {
      wave.error = "RIFF size " + std::to_string(U32(bytes, 4)) + " for a file of " + std::to_string(bytes.size());
      return wave;
    }
    uint16_t format = 0, bits = 0;
    for (size_t at = 12; at + 8 <= bytes.size();) {
      const std::string id = bytes.substr(at, 4);
      const size_t body = at + 8;
      const uint32_t size =
          growing && !bytes.compare(at, 4, "data") ? static_cast<uint32_t>(bytes.size() - body) : U32(bytes, at + 4);
      if (body + size > bytes.size()) {
        wave.error = "chunk " + id + " runs past the end";
        return wave;
      }
      if (id == "fmt " && size >= 16) {
        format = U16(bytes, body);
        wave.channels = U16(bytes, body + 2);
        wave.rate = U32(bytes, body + 4);
        bits = U16(bytes, body + 14);
        // WAVE_FORMAT_EXTENSIBLE: the sub-format's first two bytes name the kind.
        if (format == 0xfffe && size >= 26) format = U16(bytes, body + 24);
      } else if (id == "data") {
        if (wave.channels == 0 || !((format == 1 && bits == 16) || (format == 3 && bits == 32))) {
          wave.error = "format " + std::to_string(format) + " with " + std::to_string(bits) + " bits";
          return wave;
        }
        const size_t step = bits / 8;
        for (size_t i = body; i + step <= body + size; i += step) {
          if (format == 1) {
            wave.samples.push_back(static_cast<int16_t>(U16(bytes, i)) / 32768.0f);
          } else {
            const uint32_t raw = U32(bytes, i);
            float value;
            std::memcpy(&value, &raw, sizeof(value));
            wave.samples.push_back(value);
          }
        }
        wave.complete = body + size == bytes.size();
        if (!wave.complete) wave.error = "data chunk ends before the file";
        return wave;
      }
      at = body + size + (size & 1);
    }
    wave.error = "no data chunk";
    return wave;
  }

  size_t Frames() const { return channels ? samples.size() / channels : 0; }
  float Peak(size_t from, size_t to) const {
    float peak = 0.0f;
    for (size_t i = from * channels; i < to * channels && i < samples.size(); ++i)
      peak = std::max(peak, std::fabs(samples[i]));
    return peak;
  }
  // RMS over every channel of frames from..to.
  double Rms(size_t from, size_t to) const {
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from * channels; i < to * channels && i < samples.size(); ++i, ++n) sum += samples[i] * samples[i];
    return n ? std::sqrt(sum / n) : 0.0;
  }

  struct Run {
    size_t from = 0;  // frames
    size_t to = 0;
  };
  // Stretches of sound: 10 ms blocks peaking above level, with gaps shorter
  // than 300 ms taken in.
  std::vector<Run> Sounding(float level) const {
    std::vector<Run> runs;
    const size_t block = rate / 100, gap = rate * 3 / 10;
    for (size_t at = 0; block && at < Frames(); at += block) {
      if (Peak(at, at + block) <= level) continue;
      size_t start = at;
      // The first frame above the level within its block.
      for (size_t i = at; i < at + block; ++i)
        if (Peak(i, i + 1) > level) {
          start = i;
          break;
        }
      if (!runs.empty() && start - runs.back().to < gap) {
        runs.back().to = std::min(at + block, Frames());
      } else {
        runs.push_back({start, std::min(at + block, Frames())});
      }
    }
    return runs;
  }
};

// Waits until out.wav, as the writer leaves it while it runs, holds sound
// after frame `from` (a sound started after the frame was read).
bool WaitForSoundAfter(const std::string& path, size_t from, CorvaneTest::WaitLimit& limit, const char* state) {
  while (limit.Waiting(state)) {
    const Wave now = Wave::Read(path, true);
    if (now.Frames() > from && now.Peak(from, now.Frames()) > 2e-3f) return true;
    SleepMs(20);
  }
  return false;
}

size_t FramesWritten(const std::string& path) { return Wave::Read(path, true).Frames(); }

// Until out.wav ends in a second of silence after from: the mixer writes by
// its own clock, which a busy machine holds back behind the test's.
bool WaitForSilenceAfter(const std::string& path, size_t from, CorvaneTest::WaitLimit& limit, const char* state) {
  while (limit.Waiting(state)) {
    const Wave now = Wave::Read(path, true);
    const size_t second = now.rate ? now.rate : 44100;
    if (now.Frames() >= from + second && now.Peak(now.Frames() - second, now.Frames()) <= 2e-3f) return true;
    SleepMs(20);
  }
  return false;
}

constexpr const char* kMusic = "gSoundManager.Find('audio/music/00_menus_RUN_LOW.ogg')";
// Lua's print goes to stdout, a file here, written out at the program's end;
// answers that must come at once are Lua errors, which the log writes to stderr.
constexpr const char* kReadyProbe = "if gGame.GetLocalPlayer() ~= nil then error('sound test: mission playing') end";

TEST(WyxSoundOutput, TheWaveBackEndRecordsMusicByItsCategoryVolumeAndAShot) {
  ProgramWithConsole program;
  ASSERT_FALSE(program.Folder().empty());
  const std::string wav = program.Folder() + "/out.wav";
  std::ofstream(program.Folder() + "/alsoft.conf") << "[general]\ndrivers = wave\nchannels = stereo\n"
                                                      "frequency = 44100\noutput-limiter = false\n"
                                                      "[wave]\nfile = "
                                                   << wav << "\n";
  ASSERT_TRUE(program.Start({"ALSOFT_CONF=" + program.Folder() + "/alsoft.conf"}, {"+map", "demo"}));
  CorvaneTest::WaitLimit limit(std::chrono::seconds(80));
  ASSERT_TRUE(program.AskUntil(kReadyProbe, "sound test: mission playing", limit, "the demo mission to play"))
      << program.Errors();
  // Only the music (category 1) and the shot, moved to category 3, sound from here on.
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
  mark = FramesWritten(wav);
  program.Send("local shot = gSoundManager.Find('Demo/Shot') shot.Category = 3 shot.Play()");
  ASSERT_TRUE(WaitForSoundAfter(wav, mark, limit, "the shot in out.wav"));
  SleepMs(1000);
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
  // The last three stretches: the music at 1, at 0.25, then the shot.
  ASSERT_GE(runs.size(), 3u) << "stretches of sound (s):" << seen;
  const Wave::Run full = runs[runs.size() - 3], quarter = runs[runs.size() - 2], shot = runs.back();
  ASSERT_GT(full.to - full.from, out.rate * 26 / 10) << seen;
  ASSERT_GT(quarter.to - quarter.from, out.rate * 26 / 10) << seen;
  EXPECT_LT(shot.to - shot.from, out.rate / 2) << seen;
  // The same part of the loop in both: half a second to two and a half from its start.
  const double fullRms = out.Rms(full.from + out.rate / 2, full.from + out.rate * 5 / 2);
  const double quarterRms = out.Rms(quarter.from + out.rate / 2, quarter.from + out.rate * 5 / 2);
  ASSERT_GT(fullRms, 0.01) << seen;
  EXPECT_NEAR(20.0 * std::log10(quarterRms / fullRms), -12.04, 1.0) << seen;
  EXPECT_GT(out.Peak(shot.from, shot.to), 0.05f) << "the demo shot is a burst" << seen;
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
