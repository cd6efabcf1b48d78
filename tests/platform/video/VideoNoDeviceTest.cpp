// A machine without a sound device: OpenAL Soft finds no back end (the test's
// environment names none that exists), and the demo intro still shows every
// picture, silent, after one line that says so.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/video/VideoPlayer.h"

namespace {

TEST(VideoWithoutSoundDevice, TheDemoIntroPlaysItsPicturesSilentAfterOneLine) {
  static std::vector<std::string> lines;
  Platform::VideoPlayer::SetLogFunction([](int, const char* line) { lines.push_back(line); });
  const std::string path = CORVANE_DATA_DIR "/base/gui/Videos/Orrin Intro.avi";
  int64_t nowUs = 0;
  Platform::VideoPlayer player;
  player.SetClock([&nowUs] { return nowUs; });
  ASSERT_TRUE(player.Open(path));
  EXPECT_FALSE(player.HasSound());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "VideoPlayer: " + path + ": no wave output device, playing without sound");
  std::vector<uint8_t> pixels(size_t(player.GetWidth()) * player.GetHeight() * 4);
  int64_t lastShown = -1;
  int updates = 0;
  for (; updates < 1000; ++updates) {
    nowUs = int64_t(updates) * 20000;
    if (player.Update(pixels.data())) break;
    lastShown = player.GetShownFrame();
    EXPECT_EQ(player.GetBlocksWritten(), 0u);
  }
  EXPECT_LT(updates, 1000) << "the video never ended";
  EXPECT_GT(lastShown, 0);
  EXPECT_EQ(lines.size(), 1u);
  Platform::VideoPlayer::SetLogFunction(nullptr);
}

}  // namespace
