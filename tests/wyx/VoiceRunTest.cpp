// Two wyx with the online service on loopback talk: one's WAV microphone,
// through push-to-talk, Opus and the service's relay, plays on the other's
// OpenAL Soft wave back end; out.wav holds it within 300 ms of the press
// (found by cross-correlation), on a clean link and through a NAT relay that
// loses 2 % of the datagrams and holds the voice 100 ms on its way (50 ms on
// each of its two crossings, to the service and from it).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "WaveFile.h"
#include "WyxChild.h"
#include "VoiceSignal.h"
#include "host/Waits.h"
#include "support/FacilitatorProcess.h"
#include "support/NatRelay.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kMicRate = 16000;
constexpr double kMicSeconds = 1.0;
// The syllables of the microphone's start looked for in what bo heard.
constexpr int kSyllables = 3;

// Sends lua every half second until the output matches pattern; the match.
std::string AskVoiceRun(CorvaneTest::WyxChild& run, const std::string& lua, const std::string& pattern,
                     CorvaneTest::WaitLimit& wait, const char* state) {
  const std::regex re(pattern);
  auto last = Clock::time_point{};
  while (wait.Waiting(state)) {
    if (!run.Running()) {
      ADD_FAILURE() << "wyx ended while waiting for " << state;
      return "";
    }
    const std::string output = run.Output();
    std::smatch match;
    if (std::regex_search(output, match, re)) return match[0];
    if (!lua.empty() && Clock::now() - last > std::chrono::milliseconds(500)) {
      run.Line(lua);
      last = Clock::now();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

struct Talk {
  bool heard = false;
  double correlation = 0.0;
  double latencySeconds = 0.0;
};

// ana hosts, bo joins her lobby by its id; ana talks, bo's out.wav is read.
Talk TalkThroughService(uint16_t servicePort, const std::string& folder, CorvaneTest::WaitLimit& wait) {
  Talk talk;
  const std::string mic = folder + "/microphone.wav";
  if (!VoiceSignal::WriteWav(mic, VoiceSignal::Vowels(kMicRate, kMicSeconds), kMicRate)) {
    ADD_FAILURE() << "no microphone file";
    return talk;
  }
  auto start = [&](const char* name) {
    const std::string conf = folder + "/alsoft-" + name + ".conf";
    std::ofstream(conf) << "[general]\ndrivers = wave\nchannels = stereo\nfrequency = 48000\n"
                           "output-limiter = false\n[wave]\nfile = "
                        << folder << "/out-" << name << ".wav\n";
    CorvaneTest::WyxStart s = CorvaneTest::ConsoleStart(false);
    s.env = {"CORVANE_SERVICE=127.0.0.1:" + std::to_string(servicePort), std::string("CORVANE_NICKNAME=") + name,
             "CORVANE_APP_ID=480", "ALSOFT_CONF=" + conf, "ALSOFT_DRIVERS=", "CORVANE_VOICE_CAPTURE=" + mic};
    return s;
  };
  const std::string settings = "gNetworkManager.SetSetting(\"BindAddress\", \"127.0.0.1\") "
                               "gNetworkManager.SetSetting(\"HostPort\", \"0\")";
  CorvaneTest::WyxChild ana("wyx-voice"), bo("wyx-voice");
  if (!ana.Start(start("ana")) || !bo.Start(start("bo"))) {
    ADD_FAILURE() << "wyx does not start";
    return talk;
  }
  // What both runs logged, for a wait that ends without its state.
  const auto both = [&] { return ana.Output() + "\n----\n" + bo.Output(); };
  for (CorvaneTest::WyxChild* run : {&ana, &bo})
    if (AskVoiceRun(*run, "", "main menu MMS_MAIN_MENU", wait, "the main screen").empty()) {
      ADD_FAILURE() << both();
      return talk;
    }
  ana.Line(settings);
  bo.Line(settings);
  ana.Line("gNetworkManager.StartServer(false)");
  const std::string lobby =
      AskVoiceRun(ana, "error(\"lobby id \" .. gNetworkManager.GetLobbyId())", "lobby id 0*[1-9a-f][0-9a-f]*", wait,
               "ana's lobby");
  if (lobby.empty()) {
    ADD_FAILURE() << both();
    return talk;
  }
  // StartClient takes the id in decimal.
  bo.Line("gNetworkManager.StartClient(\"" + std::to_string(std::stoull(lobby.substr(9), nullptr, 16)) + "\")");
  // Each side has the other as a connected talker.
  const char* probe = "error(\"talkers [\" .. gNetworkManager.GetVoiceTalkers() .. \"]\")";
  if (AskVoiceRun(ana, probe, "talkers \\[[0-9a-f]{16}:0\\]", wait, "bo as ana's connected talker").empty() ||
      AskVoiceRun(bo, probe, "talkers \\[[0-9a-f]{16}:0\\]", wait, "ana as bo's connected talker").empty()) {
    ADD_FAILURE() << both();
    return talk;
  }
  const std::string out = folder + "/out-bo.wav";
  // The press counts from the frames bo's mixer had written before it.
  CorvaneTest::Wave before = CorvaneTest::Wave::Read(out, true);
  const size_t mark = before.Frames();
  const double markMs = std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
  ana.Line("gNetworkManager.SetVoiceRecording(true)");
  // The key is held for the microphone's length from the capture's start: a
  // busy ana reads its console lines frames late, the release with the press.
  const std::string started = AskVoiceRun(ana, "", "recording from the capture source started at [0-9]+ ms", wait,
                                          "ana's capture start");
  if (started.empty()) {
    ADD_FAILURE() << both();
    return talk;
  }
  const double startMs = std::stod(started.substr(started.find(" at ") + 4));
  const Clock::time_point pressed = Clock::now();
  while (Clock::now() - pressed < std::chrono::milliseconds(static_cast<int>(kMicSeconds * 1000) + 300) &&
         wait.Waiting("the microphone to be spoken"))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ana.Line("gNetworkManager.SetVoiceRecording(false)");
  // bo's mixer has written a second and a half past the voice, counted from the capture's start.
  const double startAfterMark = std::max(0.0, (startMs - markMs) / 1000.0);
  CorvaneTest::Wave heard;
  while (wait.Waiting("bo's out.wav past the voice")) {
    heard = CorvaneTest::Wave::Read(out, true);
    if (heard.rate && heard.Frames() > mark + static_cast<size_t>((startAfterMark + kMicSeconds + 1.5) * heard.rate))
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!heard.rate || heard.channels == 0) {
    ADD_FAILURE() << "bo's out.wav unreadable: " << heard.error;
    return talk;
  }
  std::vector<float> mono(heard.Frames() > mark ? heard.Frames() - mark : 0);
  for (size_t i = 0; i < mono.size(); ++i) {
    float sum = 0.0f;
    for (uint16_t c = 0; c < heard.channels; ++c) sum += heard.samples[(mark + i) * heard.channels + c];
    mono[i] = sum / heard.channels;
  }
  // A syllable at a time: later ones may be shifted by a gap where a resent
  // packet came late, and such a gap may fall in the first. The voice is
  // looked for up to a second past the capture's start (a busy ana starts late).
  const long maxLag = static_cast<long>((startAfterMark + 1.0) * heard.rate);
  const VoiceSignal::Peak peak = VoiceSignal::FirstSyllables(VoiceSignal::Vowels(heard.rate, kMicSeconds), mono,
                                                             heard.rate, kSyllables, maxLag, 0.5);
  talk.heard = true;
  talk.correlation = peak.correlation;
  // From the capture's start, on the clock the processes share; bo's mixer
  // is taken to write on from the mark in real time (a late mixer only adds).
  talk.latencySeconds = (markMs + 1000.0 * peak.lag / heard.rate - startMs) / 1000.0;
  std::printf("voice heard after %.3f s, correlation %.3f (capture started %.3f s after the mark)\n",
              talk.latencySeconds, talk.correlation, startAfterMark);
  if (peak.correlation < 0.5 && CorvaneTest::RealTimeJudged()) ADD_FAILURE() << both();
  ana.Kill();
  bo.Kill();
  return talk;
}

}  // namespace

// What bo may hear, 0.15 s after the press: the voice is found where it
// starts even with a gap in its first syllable; silence, noise or a hum is not.
TEST(WyxVoiceSignal, TheFirstSyllablesAreFoundThroughAGapAndNothingElseIs) {
  constexpr uint32_t kRate = 16000;
  const std::vector<int16_t> voice = VoiceSignal::Vowels(kRate, kMicSeconds);
  const size_t delay = kRate * 15 / 100;
  struct Case {
    const char* heard;
    bool found;
  };
  for (const Case& c : {Case{"the voice", true}, Case{"the voice with its first syllable cut", true},
                        Case{"silence", false}, Case{"noise", false}, Case{"a hum", false}}) {
    const std::string what = c.heard;
    std::vector<float> heard(delay + voice.size() + kRate / 2, 0.0f);
    if (what.rfind("the voice", 0) == 0)
      for (size_t i = 0; i < voice.size(); ++i) heard[delay + i] = voice[i] / 32768.0f;
    if (what == "the voice with its first syllable cut")
      std::fill(heard.begin() + long(delay + kRate / 50), heard.begin() + long(delay + kRate * 14 / 100), 0.0f);
    uint32_t seed = 12345;
    for (size_t i = 0; i < heard.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      if (what == "noise") heard[i] = (float(seed >> 8) / float(1u << 24) - 0.5f) * 0.5f;
      if (what == "a hum") heard[i] = 0.3f * float(std::sin(2.0 * M_PI * 125.0 * double(i) / kRate));
    }
    const VoiceSignal::Peak peak = VoiceSignal::FirstSyllables(voice, heard, kRate, kSyllables, long(kRate), 0.5);
    EXPECT_EQ(peak.correlation > 0.5, c.found) << c.heard << ": correlation " << peak.correlation;
    if (c.found) {
      EXPECT_NEAR(double(peak.lag), double(delay), 2.0) << c.heard;
    }
  }
}

TEST(WyxVoice, TheMicrophoneReachesTheOtherPlayerWithin300Milliseconds) {
  char folder[] = "/tmp/wyx-voice-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  CorvaneTest::WaitLimit wait(std::chrono::seconds(150));
  const Talk talk = TalkThroughService(service.Port(), folder, wait);
  ASSERT_TRUE(talk.heard);
  // Under a sanitizer the voice's path runs but its real-time figures are not judged.
  if (CorvaneTest::RealTimeJudged()) {
    EXPECT_GT(talk.correlation, 0.5) << "one of the microphone's first syllables is in bo's out.wav";
    // Within 300 ms on a machine that keeps up; a machine busier than its cores stretches every frame.
    EXPECT_LT(talk.latencySeconds, 0.3 * CorvaneTest::LoadStretch()) << "correlation " << talk.correlation;
  }
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

// A datagram lost early comes again only after the link's round trip; the
// voice held back behind it arrives at once, and bo's playback skips ahead.
TEST(WyxVoice, TheMicrophoneReachesTheOtherPlayerThroughALossyRelay) {
  char folder[] = "/tmp/wyx-voice-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  CorvaneTest::FacilitatorProcess service;
  ASSERT_TRUE(service.StartService(SERVICE_BINARY, folder));
  CorvaneTest::NatRelay relay(CorvaneTest::NatRelay::Mode::Cone, 17, CorvaneTest::NatImpairment{0.02, 50, 50});
  const uint16_t alias = relay.AddOutside(service.Port());
  ASSERT_NE(alias, 0);
  relay.Start();
  CorvaneTest::WaitLimit wait(std::chrono::seconds(200));
  const Talk talk = TalkThroughService(alias, folder, wait);
  ASSERT_TRUE(talk.heard);
  if (CorvaneTest::RealTimeJudged()) {
    EXPECT_GT(talk.correlation, 0.5) << "one of the microphone's first syllables is in bo's out.wav";
    EXPECT_LT(talk.latencySeconds, 0.3 * CorvaneTest::LoadStretch()) << "correlation " << talk.correlation;
  }
  EXPECT_GT(relay.GetCounts().lost, 0u) << "the relay lost datagrams on the way";
  relay.Stop();
  EXPECT_EQ(service.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}
