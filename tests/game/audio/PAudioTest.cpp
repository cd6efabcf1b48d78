// The audio device layer on OpenAL Soft's loopback device, rendered
// synchronously; the audio thread's pass is run by hand every 10 ms of audio.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <memory>
#include <set>
#include <thread>

#include "AudioLoopback.h"
#include "game/audio/paudio/PAudio.h"
#include "host/Waits.h"

namespace {

using namespace AudioTest;

class PAudioLoopback : public ::testing::Test {
 protected:
  void SetUp() override { Open(0x8000000); }
  void Open(uint32_t budget) {
    m_pAudio.reset();
    PAudio::SetFileOperations(PAudio::DefaultFileOperations());
    Loopback loop = Loopback::Open();
    ASSERT_NE(loop.context, nullptr) << "the loopback device opens";
    m_Loop = loop;
    m_pDevice = new PAudio::DeviceAL(loop.device, loop.context);
    m_pAudio = std::make_unique<PAudio::Audio>(m_pDevice, budget, 63, false);
    ASSERT_TRUE(m_pAudio->IsOpen());
  }
  void TearDown() override {
    m_aSounds.clear();
    m_pAudio.reset();
  }
  PAudio::Sound* MakeSound(const std::string& path) {
    m_aSounds.push_back(std::make_unique<PAudio::Sound>(path));
    return m_aSounds.back().get();
  }
  // Renders in 10 ms blocks with the audio thread's pass after each.
  std::vector<float> Play(double seconds) {
    return RenderWithPasses(m_Loop, seconds, [this] { m_pDevice->UpdateStreams(); });
  }

  Loopback m_Loop;
  PAudio::DeviceAL* m_pDevice = nullptr;
  std::unique_ptr<PAudio::Audio> m_pAudio;
  std::vector<std::unique_ptr<PAudio::Sound>> m_aSounds;
};

TEST_F(PAudioLoopback, SixtyThreeVoicesThenNoneUntilOneStops) {
  PAudio::Sound* sound = MakeSound(SineOgg("short.ogg", 440.0f, 0.5f));
  std::set<int32_t> voices;
  for (int i = 0; i < 63; ++i) {
    const int32_t voice = m_pDevice->CreateVoice(sound);
    ASSERT_NE(voice, -1) << "play " << i;
    voices.insert(voice);
  }
  EXPECT_EQ(voices.size(), 63u);
  EXPECT_EQ(m_pDevice->CreateVoice(sound), -1) << "the 64th";
  m_pDevice->StopVoice(17);
  EXPECT_FALSE(m_pDevice->IsPlaying(17));
  EXPECT_EQ(m_pDevice->CreateVoice(sound), 17) << "the stopped voice is taken again";
  EXPECT_EQ(m_pDevice->CreateVoice(sound), -1);
  uint32_t count = 0, buffers = 0, bytes = 0;
  m_pDevice->GetStats(&count, nullptr, &buffers, &bytes);
  EXPECT_EQ(count, 63u);
  EXPECT_EQ(buffers, 1u) << "one buffer serves every play of a sound";
  EXPECT_EQ(bytes, sound->GetSize());
}

// Which voice a play takes when the table is full: one that ended on its own,
// stopped, paused, looping or no longer looping, each as OpenAL has it.
TEST_F(PAudioLoopback, AFullTableGivesTheFirstVoiceThatNoLongerSounds) {
  PAudio::Sound* shot = MakeSound(SineOgg("shot.ogg", 880.0f, 0.1f));
  PAudio::Sound* hum = MakeSound(SineOgg("hum.ogg", 220.0f, 0.2f));
  const int32_t first = m_pDevice->CreateVoice(shot);
  ASSERT_EQ(first, 0);
  for (int i = 1; i < 63; ++i) {
    const int32_t voice = m_pDevice->CreateVoice(hum);
    ASSERT_EQ(voice, i) << "play " << i;
    m_pDevice->SetLooping(voice, true);
  }
  m_pDevice->PauseVoice(5, true);
  EXPECT_EQ(m_pDevice->CreateVoice(shot), -1) << "every voice sounds";

  Play(0.3);
  EXPECT_FALSE(m_pDevice->IsPlaying(first)) << "the shot ended on its own";
  EXPECT_TRUE(m_pDevice->IsPaused(5));
  EXPECT_EQ(m_pDevice->CreateVoice(shot), first) << "the voice that ended is found free";
  EXPECT_EQ(m_pDevice->CreateVoice(shot), -1) << "paused and looping voices stay taken past their length";

  // A loop let go plays out its round and then ends by itself.
  m_pDevice->SetLooping(40, false);
  m_pDevice->StopVoice(50);
  EXPECT_EQ(m_pDevice->CreateVoice(hum), 50) << "the stopped voice; the loop let go is still sounding";
  Play(0.3);
  EXPECT_FALSE(m_pDevice->IsPlaying(first));
  EXPECT_FALSE(m_pDevice->IsPlaying(40));
  EXPECT_EQ(m_pDevice->CreateVoice(hum), first);
  EXPECT_EQ(m_pDevice->CreateVoice(hum), 40);
  EXPECT_EQ(m_pDevice->CreateVoice(hum), 50) << "the hum on 50 was not looping: it ended too";
  EXPECT_EQ(m_pDevice->CreateVoice(hum), -1);
  m_pDevice->PauseVoice(5, false);
  m_pDevice->SetLooping(5, false);
  Play(0.3);
  EXPECT_EQ(m_pDevice->CreateVoice(shot), first);
  EXPECT_EQ(m_pDevice->CreateVoice(shot), 5) << "the resumed voice, no longer looping, ended";
}

TEST_F(PAudioLoopback, HalfTheGainIsSixDecibelsDownAtItsFrequency) {
  PAudio::Sound* sound = MakeSound(SineOgg("a440.ogg", 440.0f, 2.0f));
  int32_t voice = m_pDevice->CreateVoice(sound);
  ASSERT_NE(voice, -1);
  EXPECT_FALSE(sound->IsStreamed());
  const std::vector<float> full = Play(1.0);
  m_pDevice->StopVoice(voice);
  voice = m_pDevice->CreateVoice(sound);
  m_pDevice->SetVolume(voice, 0.5f);
  const std::vector<float> half = Play(1.0);
  const double fullRms = Rms(full, 0, 4410), halfRms = Rms(half, 0, 4410);
  ASSERT_GT(fullRms, 0.05);
  EXPECT_NEAR(20.0 * std::log10(halfRms / fullRms), -6.02, 1.0);
  EXPECT_NEAR(Frequency(full, 0, kRate), 440.0, 2.0);
  EXPECT_NEAR(Frequency(half, 1, kRate), 440.0, 2.0);
}

TEST_F(PAudioLoopback, AStreamLastsItsLengthWithoutGaps) {
  PAudio::Sound* sound = MakeSound(SineOgg("long.ogg", 300.0f, 10.0f));
  const int32_t voice = m_pDevice->CreateVoice(sound);
  ASSERT_NE(voice, -1);
  EXPECT_TRUE(sound->IsStreamed()) << "882000 bytes stream";
  EXPECT_EQ(sound->GetVoice(), voice);
  EXPECT_EQ(m_pDevice->CreateVoice(sound), -1) << "a sound streams once at a time";
  const std::vector<float> out = Play(10.5);
  const Quiet quiet = FindQuiet(out, 0);
  EXPECT_NEAR(static_cast<double>(quiet.lastSounding) / kRate, 10.0, 0.1);
  EXPECT_LE(quiet.longestQuiet, static_cast<size_t>(kRate / 100)) << "no silence over 10 ms";
  EXPECT_FALSE(m_pDevice->IsPlaying(voice)) << "the stream ended";
  EXPECT_EQ(sound->GetVoice(), -1);
  EXPECT_NE(m_pDevice->CreateVoice(sound), -1) << "after its end it plays again";
}

TEST_F(PAudioLoopback, APlacedVoiceLeftOfTheListenerIsLouderOnTheLeft) {
  PAudio::Sound* sound = MakeSound(SineOgg("mono.ogg", 500.0f, 1.0f));
  const float left[3] = {-2.0f, 0.0f, 0.0f};
  ASSERT_NE(m_pDevice->CreateVoice3D(sound, left, 1.0f), -1);
  const std::vector<float> out = Play(0.5);
  EXPECT_GT(Rms(out, 0), 2.0 * Rms(out, 1));
}

// A voice starts at the gain and pitch it is given, placed or not, buffered or
// streamed: a muted play is silent from its first frame and plays on once
// turned up; one at pitch 0 is paused from the start.
TEST_F(PAudioLoopback, AVoiceStartsAtTheGainAndPitchGiven) {
  struct Case {
    const char* name;
    bool placed;
    bool streamed;
  };
  for (const Case& c : {Case{"plain", false, false}, Case{"placed", true, false}, Case{"streamed", false, true}}) {
    SCOPED_TRACE(c.name);
    m_aSounds.clear();
    Open(c.streamed ? PAudio::DeviceAL::STREAM_SLOT_BYTES + 1000 : 0x8000000);
    PAudio::Sound* sound = MakeSound(SineOgg(std::string(c.name) + ".ogg", 440.0f, c.streamed ? 3.0f : 1.0f));
    const float at[3] = {2.0f, 0.0f, 0.0f};
    const int32_t voice = c.placed ? m_pDevice->CreateVoice3D(sound, at, 1.0f, 0.0f) : m_pDevice->CreateVoice(sound, 0.0f);
    ASSERT_NE(voice, -1);
    EXPECT_EQ(sound->IsStreamed(), c.streamed);
    const std::vector<float> muted = Play(0.2);
    EXPECT_LT(Rms(muted, 0) + Rms(muted, 1), 1e-6) << "muted from the first frame";
    m_pDevice->SetVolume(voice, 1.0f);
    const std::vector<float> heard = Play(0.2);
    EXPECT_GT(Rms(heard, 0) + Rms(heard, 1), 0.05) << "the same voice, turned up";
    m_pDevice->StopVoice(voice);

    // At pitch 0 it starts paused: silent, held, and heard once resumed.
    const int32_t held = c.placed ? m_pDevice->CreateVoice3D(sound, at, 1.0f, 1.0f, 0.0f)
                                  : m_pDevice->CreateVoice(sound, 1.0f, 0.0f);
    ASSERT_NE(held, -1);
    EXPECT_TRUE(m_pDevice->IsPaused(held));
    EXPECT_TRUE(m_pDevice->IsPlaying(held)) << "a paused voice is kept";
    const std::vector<float> paused = Play(0.2);
    EXPECT_LT(Rms(paused, 0) + Rms(paused, 1), 1e-6) << "nothing mixed before the resume";
    m_pDevice->PauseVoice(held, false);
    const std::vector<float> resumed = Play(0.2);
    EXPECT_GT(Rms(resumed, 0) + Rms(resumed, 1), 0.05) << "resumed at its gain";
  }
}

// An Ogg file whose pages past the middle are damaged (their checksums fail):
// the decoder meets a hole there. Answers the path.
std::string DamagedOgg(const std::string& name, float seconds) {
  const std::string path = SineOgg(name, 440.0f, seconds);
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  EXPECT_NE(f, nullptr);
  if (!f) return path;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::vector<unsigned char> bytes(static_cast<size_t>(size));
  std::fseek(f, 0, SEEK_SET);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  // The middle page of the audio, past its header (27 bytes and its segment table).
  const std::string magic = "OggS";
  std::vector<size_t> pages;
  for (auto at = bytes.begin(); (at = std::search(at, bytes.end(), magic.begin(), magic.end())) != bytes.end(); ++at)
    pages.push_back(static_cast<size_t>(at - bytes.begin()));
  EXPECT_GE(pages.size(), 5u) << "two header pages and a few of audio";
  if (pages.size() < 5) return path;
  const size_t page = pages[pages.size() / 2 + 1];
  for (size_t at = page + 300; at < bytes.size() && at < page + 600; ++at) bytes[at] ^= 0x5a;
  std::fseek(f, 0, SEEK_SET);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

// The lines the layer reports, for the tests that damage files.
std::vector<std::string>& Reported() {
  static std::vector<std::string> lines;
  return lines;
}
void Report(const char* text) { Reported().emplace_back(text); }

// The file's first part, as a copy cut short at two thirds. Answers the path.
std::string CutOgg(const std::string& name, float seconds) {
  const std::string whole = SineOgg("whole-" + name, 440.0f, seconds);
  std::FILE* in = std::fopen(whole.c_str(), "rb");
  EXPECT_NE(in, nullptr);
  if (!in) return whole;
  std::vector<unsigned char> bytes(1 << 22);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
  std::fclose(in);
  const std::string path = whole.substr(0, whole.size() - ("whole-" + name).size()) + name;
  std::FILE* out = std::fopen(path.c_str(), "wb");
  EXPECT_NE(out, nullptr);
  if (!out) return path;
  std::fwrite(bytes.data(), 1, bytes.size() * 2 / 3, out);
  std::fclose(out);
  return path;
}

// Damaged data (pages whose checksums fail) is skipped and the rest plays; a
// file cut short plays what it holds. Either way one line names the file.
TEST_F(PAudioLoopback, DamagedOrCutDataIsReportedOnceAndTheRestPlays) {
  struct Case {
    const char* name;
    float seconds;
    bool cut;
    double heardFrom, heardTo;  // the part of the length heard
  };
  PAudio::SetReportFunction(&Report);
  for (const Case& c : {Case{"damaged-whole.ogg", 5.5f, false, 0.3, 1.05}, Case{"damaged-streamed.ogg", 12.0f, false, 0.3, 1.05},
                        Case{"cut-streamed.ogg", 12.0f, true, 0.5, 0.75}}) {
    SCOPED_TRACE(c.name);
    Reported().clear();
    m_aSounds.clear();
    Open(0x8000000);
    const std::string path = c.cut ? CutOgg(c.name, c.seconds) : DamagedOgg(c.name, c.seconds);
    PAudio::Sound* sound = MakeSound(path);
    const int32_t voice = m_pDevice->CreateVoice(sound);
    ASSERT_NE(voice, -1);
    const std::vector<float> out = Play(c.seconds + 0.5);
    const Quiet quiet = FindQuiet(out, 0);
    const double heard = static_cast<double>(quiet.lastSounding) / kRate;
    EXPECT_GT(heard, c.heardFrom * c.seconds) << "what the file holds plays";
    EXPECT_LT(heard, c.heardTo * c.seconds);
    EXPECT_FALSE(m_pDevice->IsPlaying(voice)) << "the voice has ended";
    ASSERT_EQ(Reported().size(), 1u) << "one line";
    EXPECT_NE(Reported()[0].find(path), std::string::npos) << Reported()[0];
    if (c.cut) continue;
    // Decoded again in small steps: the sound goes on for seconds past the damage.
    Reported().clear();
    PAudio::Sound again(path);
    ASSERT_TRUE(again.Open());
    std::vector<char> block(4096);
    size_t total = 0, atDamage = 0;
    for (uint32_t got; (got = again.ReadPCM(block.data(), uint32_t(block.size()))) > 0;) {
      total += got;
      if (!atDamage && !Reported().empty()) atDamage = total;
    }
    ASSERT_GT(atDamage, 0u) << "the damage was met";
    EXPECT_GT(total - atDamage, size_t(kRate) * 2) << "more than a second decoded after the damage";
  }
  // A whole file says nothing.
  Reported().clear();
  m_aSounds.clear();
  Open(0x8000000);
  const int32_t voice = m_pDevice->CreateVoice(MakeSound(SineOgg("sound.ogg", 440.0f, 1.0f)));
  ASSERT_NE(voice, -1);
  Play(1.2);
  EXPECT_TRUE(Reported().empty());
  PAudio::SetReportFunction(nullptr);
}

TEST_F(PAudioLoopback, ALoopingStreamShorterThanABlockWraps) {
  Open(PAudio::DeviceAL::STREAM_SLOT_BYTES + 1000);
  // A long sound makes the one stream slot the budget allows; once stopped, the slot is free.
  PAudio::Sound* longSound = MakeSound(SineOgg("slot.ogg", 200.0f, 7.0f));
  const int32_t first = m_pDevice->CreateVoice(longSound);
  ASSERT_NE(first, -1);
  m_pDevice->StopVoice(first);
  // 0.2 s of mono (17640 bytes) no longer fits beside the slot: it streams.
  PAudio::Sound* loop = MakeSound(SineOgg("loop.ogg", 441.0f, 0.2f));
  const int32_t voice = m_pDevice->CreateVoice(loop);
  ASSERT_NE(voice, -1);
  EXPECT_TRUE(loop->IsStreamed());
  m_pDevice->SetLooping(voice, true);
  const std::vector<float> out = Play(1.5);
  EXPECT_TRUE(m_pDevice->IsPlaying(voice));
  EXPECT_GT(Rms(out, 0, kRate, kRate + kRate / 4), 0.1) << "still sounding after five lengths";
}

TEST_F(PAudioLoopback, ADeletedSoundLeavesTheBufferTable) {
  PAudio::Sound* sound = MakeSound(SineOgg("gone.ogg", 440.0f, 0.3f));
  ASSERT_NE(m_pDevice->CreateVoice(sound), -1);
  uint32_t buffers = 0, bytes = 0;
  m_pDevice->GetStats(nullptr, nullptr, &buffers, &bytes);
  EXPECT_EQ(buffers, 1u);
  m_aSounds.clear();
  m_pDevice->GetStats(nullptr, nullptr, &buffers, &bytes);
  EXPECT_EQ(buffers, 0u);
  EXPECT_EQ(bytes, 0u);
  m_pDevice->ReleaseAll();
}

// Sounds that outlive the device (the sound manager closes it before the
// loader unloads the last sounds): a stream stopped before, a stream still
// playing and a whole buffer all let go of the device when it shuts down.
TEST_F(PAudioLoopback, SoundsDeletedAfterTheDeviceLeaveItAlone) {
  PAudio::Sound* stopped = MakeSound(SineOgg("stopped.ogg", 300.0f, 10.0f));
  const int32_t voice = m_pDevice->CreateVoice(stopped);
  ASSERT_NE(voice, -1);
  ASSERT_TRUE(stopped->IsStreamed());
  Play(0.1);
  m_pDevice->StopVoice(voice);
  PAudio::Sound* streaming = MakeSound(SineOgg("streaming.ogg", 350.0f, 10.0f));
  ASSERT_NE(m_pDevice->CreateVoice(streaming), -1);
  PAudio::Sound* whole = MakeSound(SineOgg("whole.ogg", 440.0f, 0.3f));
  ASSERT_NE(m_pDevice->CreateVoice(whole), -1);
  Play(0.1);
  m_pAudio.reset();
  EXPECT_EQ(whole->GetBufferIndex(), -1);
  m_aSounds.clear();  // under the address sanitizer, a sound still pointing at the device fails here
}

// The audio thread runs one nice step above the process where the system
// allows it (always for root), and at normal priority otherwise.
TEST_F(PAudioLoopback, TheAudioThreadAsksForAPriorityAboveNormal) {
  m_pAudio.reset();
  Loopback loop = Loopback::Open();
  ASSERT_NE(loop.context, nullptr);
  errno = 0;
  const int processNice = ::getpriority(PRIO_PROCESS, 0);
  ASSERT_EQ(errno, 0);
  m_pAudio = std::make_unique<PAudio::Audio>(new PAudio::DeviceAL(loop.device, loop.context), 0x100000, 63, true);
  ASSERT_TRUE(m_pAudio->IsRunning());
  for (CorvaneTest::WaitLimit wait; m_pAudio->ThreadPriorityRaised() == 0 && wait.Waiting("the audio thread");)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_NE(m_pAudio->ThreadId(), 0);
  errno = 0;
  const int threadNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(m_pAudio->ThreadId()));
  ASSERT_EQ(errno, 0);
  if (::geteuid() == 0) { EXPECT_EQ(m_pAudio->ThreadPriorityRaised(), 1) << "root may always raise it"; }
  if (m_pAudio->ThreadPriorityRaised() == 1)
    EXPECT_EQ(threadNice, processNice - 1);
  else
    EXPECT_EQ(threadNice, processNice);
}

TEST(PAudioSound, NamesAndFilesThatDoNotOpen) {
  PAudio::SetFileOperations(PAudio::DefaultFileOperations());
  struct Case {
    std::string name;
    const char* error;
  } cases[] = {{"ogg", "not an .ogg name"},
               {"x.OGG", "not an .ogg name"},
               {testing::TempDir() + "/none.ogg", "does not open"}};
  for (const Case& c : cases) {
    PAudio::Sound sound(c.name);
    EXPECT_FALSE(sound.Open()) << c.name;
    EXPECT_EQ(sound.GetError(), c.error) << c.name;
    EXPECT_FLOAT_EQ(sound.GetLength(), 0.0f);
  }
  const std::string garbage = testing::TempDir() + "/garbage.ogg";
  std::FILE* f = std::fopen(garbage.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("this is not an ogg stream at all, just text", f);
  std::fclose(f);
  PAudio::Sound sound(garbage);
  EXPECT_FALSE(sound.Open());
  EXPECT_EQ(sound.GetError(), "not Ogg Vorbis");
  // Two seconds of stereo at 22050 Hz.
  PAudio::Sound stereo(SineOgg("stereo.ogg", 300.0f, 2.0f, 2, 22050));
  EXPECT_NEAR(stereo.GetLength(), 2.0f, 1e-4f);
  EXPECT_TRUE(stereo.IsStereo());
}

}  // namespace
