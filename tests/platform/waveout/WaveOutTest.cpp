// Wave output on OpenAL Soft's loopback device: blocks written play back to
// back at their own rate, and Close stops and lets them go at once.
#define AL_ALEXT_PROTOTYPES
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/waveout/WaveOut.h"

namespace {

constexpr int kRate = 44100;

class WaveOutLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pDevice = alcLoopbackOpenDeviceSOFT(nullptr);
    ASSERT_NE(m_pDevice, nullptr);
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, kRate, 0};
    m_pContext = alcCreateContext(m_pDevice, attributes);
    ASSERT_NE(m_pContext, nullptr);
    alcMakeContextCurrent(m_pContext);
  }
  void TearDown() override {
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(m_pContext);
    alcCloseDevice(m_pDevice);
  }
  std::vector<float> Render(size_t frames) {
    std::vector<float> out(frames * 2);
    alcRenderSamplesSOFT(m_pDevice, out.data(), static_cast<ALCsizei>(frames));
    return out;
  }

  ALCdevice* m_pDevice = nullptr;
  ALCcontext* m_pContext = nullptr;
};

TEST_F(WaveOutLoopback, BlocksPlayBackToBackAtTheirRate) {
  Platform::WaveOut out;
  Platform::WaveFormat format;
  format.channels = 1;
  format.sampleRate = 11025;
  format.bitsPerSample = 16;
  ASSERT_TRUE(out.Open(format));
  // Four blocks of 0.25 s of a 1000 Hz tone, written at once.
  const int blockFrames = 11025 / 4;
  int64_t n = 0;
  for (int b = 0; b < 4; ++b) {
    std::vector<int16_t> block(blockFrames);
    for (int16_t& s : block) s = static_cast<int16_t>(12000 * std::sin(2.0 * M_PI * 1000.0 * n++ / 11025.0));
    ASSERT_TRUE(out.Write(block.data(), static_cast<uint32_t>(block.size() * 2)));
  }
  EXPECT_FALSE(out.Write("x", 1)) << "half a frame";
  EXPECT_EQ(out.GetPending(), 4u);
  const std::vector<float> played = Render(kRate * 9 / 10);
  int crossings = 0, quiet = 0, longestQuiet = 0;
  for (size_t i = 1; i < played.size() / 2; ++i) {
    if (played[2 * (i - 1)] < 0.0f && played[2 * i] >= 0.0f) ++crossings;
    quiet = std::fabs(played[2 * i]) < 1e-4f ? quiet + 1 : 0;
    longestQuiet = std::max(longestQuiet, quiet);
  }
  EXPECT_NEAR(crossings / 0.9, 1000.0, 10.0);
  EXPECT_LT(longestQuiet, 10) << "no gap between the blocks";
  EXPECT_LE(out.GetPending(), 1u) << "played blocks are let go";
  out.Close();
  EXPECT_FALSE(out.IsOpen());
  const std::vector<float> after = Render(kRate / 10);
  float loudest = 0.0f;
  for (float s : after) loudest = std::max(loudest, std::fabs(s));
  EXPECT_LT(loudest, 1e-4f) << "closed: silent at once";
  EXPECT_FALSE(out.Write("ab", 2));
}

// The queued time counts down as the mixer plays, across block ends.
TEST_F(WaveOutLoopback, PendingMillisecondsCountDownAsItPlays) {
  Platform::WaveOut out;
  EXPECT_EQ(out.GetPendingMs(), 0u) << "closed";
  Platform::WaveFormat format;
  format.channels = 1;
  format.sampleRate = 16000;
  ASSERT_TRUE(out.Open(format));
  EXPECT_EQ(out.GetPendingMs(), 0u);
  const std::vector<int16_t> block(4000, 1000);  // 250 ms
  for (int b = 0; b < 4; ++b) ASSERT_TRUE(out.Write(block.data(), static_cast<uint32_t>(block.size() * 2)));
  const struct {
    size_t renderFrames;
    uint32_t pendingMs;
  } steps[] = {{0, 1000}, {kRate / 10, 900}, {kRate / 5, 700}, {kRate / 2, 200}, {kRate / 2, 0}};
  for (const auto& step : steps) {
    Render(step.renderFrames);
    EXPECT_NEAR(out.GetPendingMs(), step.pendingMs, 3.0) << "after " << step.renderFrames << " frames";
  }
}

TEST(WaveOut, RefusesFormatsItCannotPlay) {
  Platform::WaveOut out;
  Platform::WaveFormat format;
  format.channels = 3;
  EXPECT_FALSE(out.Open(format));
  format.channels = 1;
  format.bitsPerSample = 24;
  EXPECT_FALSE(out.Open(format));
  EXPECT_FALSE(out.IsOpen());
}

}  // namespace
