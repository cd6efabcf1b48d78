// libav loads the first time a video opens: before that none of its
// libraries is mapped, and a library or function that is missing makes the
// open fail with one line naming it while the program goes on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/video/AvLibrary.h"
#include "platform/video/VideoPlayer.h"

namespace {

using Platform::AvLibrary::FileNames;

const std::string kIntro = CORVANE_DATA_DIR "/base/gui/Videos/Orrin Intro.avi";

std::vector<std::string>& Lines() {
  static std::vector<std::string> s_Lines;
  return s_Lines;
}

bool Mapped(const std::string& soname) {
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle) dlclose(handle);
  return handle != nullptr;
}

class VideoLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    Lines().clear();
    Platform::VideoPlayer::SetLogFunction([](int, const char* line) { Lines().push_back(line); });
  }
  void TearDown() override { Platform::VideoPlayer::SetLogFunction(nullptr); }

  // Opens the demo intro and shows its first frame.
  static void PlaysTheIntro() {
    Platform::VideoPlayer player;
    int64_t nowUs = 0;
    player.SetClock([&nowUs] { return nowUs; });
    ASSERT_TRUE(player.Open(kIntro));
    std::vector<uint8_t> pixels(size_t(player.GetWidth()) * player.GetHeight() * 4);
    EXPECT_FALSE(player.Update(pixels.data()));
    EXPECT_EQ(player.GetShownFrame(), 0);
    EXPECT_EQ(pixels[3], 255);
  }
};

TEST_F(VideoLoader, NoLibavLibraryIsMappedUntilTheFirstVideoOpens) {
  const FileNames& names = Platform::AvLibrary::DefaultFileNames();
  for (const std::string& name : names) EXPECT_FALSE(Mapped(name)) << name << " mapped before any video";
  EXPECT_EQ(Platform::AvLibrary::Loaded(), nullptr);
  PlaysTheIntro();
  for (const std::string& name : names) EXPECT_TRUE(Mapped(name)) << name << " not loaded by the open";
  EXPECT_NE(Platform::AvLibrary::Loaded(), nullptr);
  EXPECT_TRUE(Lines().empty());
  // The loaded libraries stay: other names no longer apply.
  FileNames other = names;
  other[Platform::AvLibrary::FORMAT] = "libcorvane-missing.so.1";
  EXPECT_FALSE(Platform::AvLibrary::SetFileNames(other));
  PlaysTheIntro();
}

struct MissingCase {
  const char* what;
  Platform::AvLibrary::Library library;
  // Empty: the soname of libavutil, which lacks the library's functions.
  std::string file;
  std::string expected;
};

void PrintTo(const MissingCase& c, std::ostream* out) { *out << c.what; }

class VideoLoaderMissing : public VideoLoader, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(VideoLoaderMissing, OpenFailsWithOneLineNamingItAndWorksOnceTheLibrariesAreThere) {
  if (Platform::AvLibrary::Loaded()) GTEST_SKIP() << "libav is already loaded in this process; run the case alone";
  const MissingCase& c = GetParam();
  const FileNames defaults = Platform::AvLibrary::DefaultFileNames();
  FileNames names = defaults;
  names[c.library] = c.file.empty() ? defaults[Platform::AvLibrary::UTIL] : c.file;
  const std::string expected =
      c.file.empty() ? "libav: " + defaults[Platform::AvLibrary::UTIL] + c.expected : c.expected;
  ASSERT_TRUE(Platform::AvLibrary::SetFileNames(names));

  Platform::VideoPlayer player;
  EXPECT_FALSE(player.Open(kIntro));
  EXPECT_FALSE(player.IsOpen());
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].rfind("VideoPlayer: cannot open " + kIntro + ": " + expected, 0), 0u) << Lines()[0];
  EXPECT_TRUE(player.Update(nullptr));
  EXPECT_EQ(Platform::AvLibrary::Loaded(), nullptr);
  // What opened stays mapped: its initialisers run once, whatever the tries.
  if (c.library != Platform::AvLibrary::UTIL) { EXPECT_TRUE(Mapped(defaults[Platform::AvLibrary::UTIL])); }

  // Bytes in memory fail the same way, and so does every later try.
  std::ifstream in(kIntro, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(bytes.empty());
  EXPECT_FALSE(player.OpenMemory(bytes.data(), bytes.size(), "intro bytes"));
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[1].rfind("VideoPlayer: cannot open intro bytes: " + expected, 0), 0u) << Lines()[1];

  // A failed load is not kept: with the libraries back the intro plays.
  ASSERT_TRUE(Platform::AvLibrary::SetFileNames(defaults));
  PlaysTheIntro();
  EXPECT_EQ(Lines().size(), 2u) << Lines().back();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VideoLoaderMissing,
    ::testing::Values(
        MissingCase{"FirstLibrary", Platform::AvLibrary::UTIL, "libcorvane-missing.so.1",
                    "libav: cannot load libcorvane-missing.so.1"},
        MissingCase{"LastLibrary", Platform::AvLibrary::FORMAT, "libcorvane-missing.so.2",
                    "libav: cannot load libcorvane-missing.so.2"},
        MissingCase{"Function", Platform::AvLibrary::FORMAT, "", " has no function av_find_input_format"}),
    [](const ::testing::TestParamInfo<MissingCase>& info) { return std::string(info.param.what); });

}  // namespace
