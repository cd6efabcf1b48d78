// The demo's intro video by the wall clock with OpenAL Soft's wave back end
// (chosen by an ALSOFT_CONF file before the first device opens): its colour
// fields change every half second, and out.wav holds its 440 Hz tone without
// gaps while the video plays.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/Waits.h"
#include "platform/video/VideoFiles.h"
#include "platform/video/VideoPlayer.h"

namespace {

uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
uint16_t U16(const std::string& s, size_t at) {
  uint16_t v = 0;
  std::memcpy(&v, s.data() + at, 2);
  return v;
}

// The left channel of a finished 16-bit RIFF WAVE file; empty when it is not one.
std::vector<int16_t> LeftChannel(const std::string& bytes, uint32_t* rate) {
  std::vector<int16_t> left;
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") || bytes.compare(8, 4, "WAVE")) return left;
  uint16_t channels = 0, bits = 0;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = U32(bytes, at + 4);
    const size_t body = at + 8;
    if (body + size > bytes.size()) return left;
    if (!bytes.compare(at, 4, "fmt ") && size >= 16) {
      channels = U16(bytes, body + 2);
      *rate = U32(bytes, body + 4);
      bits = U16(bytes, body + 14);
    } else if (!bytes.compare(at, 4, "data")) {
      if (bits != 16 || channels == 0) return left;
      for (size_t i = body; i + 2u * channels <= body + size; i += 2u * channels)
        left.push_back(static_cast<int16_t>(U16(bytes, i)));
      return left;
    }
    at = body + size + (size & 1);
  }
  return left;
}

TEST(VideoWaveOutput, TheDemoIntroShowsItsFieldsAndPlaysItsTone) {
  VideoTest::Folder folder;
  ASSERT_FALSE(folder.Path().empty());
  const std::string wav = folder.Path() + "/out.wav";
  const std::string conf = folder.Path() + "/alsoft.conf";
  std::ofstream(conf) << "[general]\ndrivers = wave\nchannels = stereo\nfrequency = 44100\nsample-type = int16\n"
                         "output-limiter = false\n[wave]\nfile = "
                      << wav << "\n";
  setenv("ALSOFT_CONF", conf.c_str(), 1);
  unsetenv("ALSOFT_DRIVERS");  // the file's back end, not the tests' default

  using Clock = std::chrono::steady_clock;
  Platform::VideoPlayer player;
  const Clock::time_point beforeOpen = Clock::now();
  ASSERT_TRUE(player.Open(std::string(CORVANE_DATA_DIR) + "/base/" + kDemoVideoPath));
  const Clock::time_point afterOpen = Clock::now();
  auto since = [](Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); };
  ASSERT_TRUE(player.HasSound());
  const uint32_t w = player.GetWidth(), h = player.GetHeight();
  ASSERT_EQ(w, 320u);
  ASSERT_EQ(h, 240u);
  const double lengthMs = player.GetLengthUs() / 1000.0;
  EXPECT_NEAR(lengthMs, 2400.0, 1.0);
  std::vector<uint8_t> pixels(w * h * 4);
  std::vector<bool> fieldSeen(kDemoVideoFields.size(), false);
  CorvaneTest::WaitLimit limit(std::chrono::seconds(30));
  while (limit.Waiting("the intro's end")) {
    // The player's clock starts within Open.
    const double before = since(afterOpen);
    if (player.Update(pixels.data())) break;
    const double after = since(beforeOpen);
    const int field = VideoTest::DemoField(&pixels[(h / 2 * w + w / 2) * 4]);
    ASSERT_GE(field, 0) << "a colour field fills the picture";
    EXPECT_EQ(VideoTest::DemoField(&pixels[0]), field);
    EXPECT_EQ(VideoTest::DemoField(&pixels[((h - 1) * w + w - 1) * 4]), field);
    fieldSeen[field] = true;
    // Away from a change (a frame either side), the field of the time.
    const double fieldMs = kDemoVideoFieldSeconds * 1000.0;
    const int earliest = static_cast<int>((before - 40.0) / fieldMs);
    const int latest = static_cast<int>((after + 40.0) / fieldMs);
    if (earliest == latest && before < lengthMs) {
      EXPECT_EQ(field, std::min<int>(earliest, static_cast<int>(kDemoVideoFields.size()) - 1)) << "at " << before;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  ASSERT_FALSE(player.IsOpen()) << "closed at its end";
  for (size_t f = 0; f < fieldSeen.size(); ++f) EXPECT_TRUE(fieldSeen[f]) << "field " << f;

  // The closed player let the wave device go, so out.wav is complete.
  uint32_t rate = 0;
  const std::vector<int16_t> left = LeftChannel(VideoTest::FileBytes(wav), &rate);
  ASSERT_EQ(rate, 44100u);
  ASSERT_GT(left.size(), rate * 2u);
  size_t first = left.size(), last = 0;
  for (size_t i = 0; i < left.size(); ++i) {
    if (std::abs(left[i]) > 2000) {
      first = std::min(first, i);
      last = i;
    }
  }
  ASSERT_LT(first, last);
  const double seconds = static_cast<double>(last - first) / rate;
  EXPECT_GT(seconds, 1.5) << "the tone plays while the video does";
  int crossings = 0, quiet = 0, longestQuiet = 0;
  for (size_t i = first + 1; i <= last; ++i) {
    crossings += left[i - 1] < 0 && left[i] >= 0;
    quiet = std::abs(left[i]) < 50 ? quiet + 1 : 0;
    longestQuiet = std::max(longestQuiet, quiet);
  }
  EXPECT_NEAR(crossings / seconds, kDemoVideoToneHz, 4.0);
  EXPECT_LT(longestQuiet, 20) << "no gap between the blocks";
}

}  // namespace
