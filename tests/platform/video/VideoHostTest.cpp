// The demo intro video played inside the running engine, as the main menu
// plays it: one Update a frame into a picture of its size, the sound joining
// the game's own OpenAL context (OpenAL Soft's null back end).
#include <AL/alc.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "host/EngineHost.h"
#include "host/Waits.h"
#include "platform/video/VideoFiles.h"
#include "platform/video/VideoPlayer.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(VideoHost, TheDemoIntroPlaysToItsEndBesideTheGamesSound) {
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(HOST_DATA_DIR, 100000);
  Platform::VideoPlayer player;
  CorvaneTest::WaitLimit limit(std::chrono::seconds(60));
  std::vector<uint8_t> pixels;
  std::vector<int> fields;
  bool opened = false, ended = false, gameSound = false, sound = false;
  uint32_t blocks = 0;
  Clock::time_point start, lastFrame;
  double endedAfterMs = 0.0;
  // Fields a frame's gap may have held whole (half a second each).
  size_t fieldsPassedOver = 0;
  options.onFrame = [&](uint64_t frame) {
    if (frame == 1) {
      gameSound = alcGetCurrentContext() != nullptr;
      opened = player.Open(std::string(HOST_DATA_DIR) + "/" + kDemoVideoPath);
      if (!opened) return false;
      start = Clock::now();
      sound = player.HasSound();
      pixels.assign(size_t(player.GetWidth()) * player.GetHeight() * 4, 0);
      lastFrame = start;
    }
    const Clock::time_point now = Clock::now();
    fieldsPassedOver += static_cast<size_t>(std::chrono::duration<double>(now - lastFrame).count() / 0.5);
    lastFrame = now;
    const uint32_t w = player.GetWidth(), h = player.GetHeight();
    blocks = std::max(blocks, player.GetBlocksWritten());
    if (player.Update(pixels.data())) {
      ended = true;
      endedAfterMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      return false;
    }
    const int field = VideoTest::DemoField(&pixels[(size_t(h / 2) * w + w / 2) * 4]);
    if (fields.empty() || fields.back() != field) fields.push_back(field);
    return limit.Waiting("the intro's end");
  };
  const CorvaneTest::HostResult result = CorvaneTest::RunHost(options);
  EXPECT_EQ(result.error, "");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(gameSound) << "the game's sound made its context current";
  EXPECT_TRUE(sound);
  EXPECT_GT(blocks, 0u) << "sound went to the wave output";
  ASSERT_TRUE(ended);
  EXPECT_GE(endedAfterMs, 2400.0 - 1.0);
  // The fields one after another (a long frame of the loading game may pass
  // over one, a busy machine's frames over more), the last frame shown at the end.
  ASSERT_GE(fields.size(), std::clamp<size_t>(5 - std::min<size_t>(fieldsPassedOver, 5), 1, 3))
      << fieldsPassedOver << " fields passed over between frames";
  for (size_t i = 1; i < fields.size(); ++i) EXPECT_GT(fields[i], fields[i - 1]) << "field " << i;
  EXPECT_GE(fields.front(), 0);
  EXPECT_EQ(fields.back(), 4);
}

}  // namespace
