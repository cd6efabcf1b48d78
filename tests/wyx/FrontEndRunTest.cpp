// wyx started plainly, as a player starts it, in a window of a virtual X
// server of the test's own: the intro shows its colour fields (screenshots
// with xwd) over its 440 Hz tone (out.wav of OpenAL Soft's wave back end),
// the main screen follows the intro and knows where the resting pointer is, keys typed
// into the window (xdotool) open the options and go back, answer the exit
// question with NO and the menu stays, go offline through the campaign to
// the demo mission, and Escape there stops the game's time
// (gApplication.GetTimeFactor() 0). A second run answers the exit question
// with YES and the program ends with code 0, in a data folder without the
// intro's video: one error line, and the main screen all the same.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ConsoleProgram.h"
#include "WaveFile.h"
#include "XScreen.h"
#include "XvfbRun.h"
#include "host/Waits.h"

namespace {

using namespace CorvaneTest;

// The share of the screen's pixels near each colour (r, g, b), from an xwd
// dump of the root window (3 or 4 bytes a pixel, masks in its header); empty
// when the dump cannot be read.
std::vector<double> ShareOfColours(const std::string& display, const std::string& file,
                                   const std::vector<std::array<int, 3>>& colours) {
  const std::string command = "xwd -root -silent -display " + display + " > '" + file + "' 2>/dev/null";
  if (std::system(command.c_str()) != 0) return {};
  const std::string bytes = FileText(file);
  const auto u32 = [&](size_t at) {
    return at + 4 > bytes.size() ? 0u
                                 : (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
                                       (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  const uint32_t headerSize = u32(0), width = u32(16), height = u32(20), byteOrder = u32(28), bits = u32(44);
  const uint32_t stride = u32(48), redMask = u32(56), greenMask = u32(60), blueMask = u32(64), entries = u32(76);
  const size_t start = size_t(headerSize) + size_t(entries) * 12;
  // 24 or 32 bits a pixel, in 3 or 4 bytes.
  const uint32_t step = width ? stride / width : 0;
  if ((bits != 24 && bits != 32) || (step != 3 && step != 4) || !height || start + size_t(stride) * height > bytes.size())
    return {};
  const auto channel = [](uint32_t value, uint32_t mask) {
    if (!mask) return 0;
    while (!(mask & 1)) mask >>= 1, value >>= 1;
    return int(value & mask);
  };
  // Every fourth pixel each way.
  std::vector<size_t> near(colours.size(), 0);
  size_t seen = 0;
  for (uint32_t y = 0; y < height; y += 4)
    for (uint32_t x = 0; x < width; x += 4, ++seen) {
      const size_t at = start + size_t(y) * stride + size_t(x) * step;
      const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
      uint32_t value = 0;
      for (uint32_t i = 0; i < step; ++i)
        value |= uint32_t(p[byteOrder == 0 ? i : step - 1 - i]) << (8 * i);
      for (size_t c = 0; c < colours.size(); ++c) {
        const int dr = channel(value, redMask) - colours[c][0], dg = channel(value, greenMask) - colours[c][1],
                  db = channel(value, blueMask) - colours[c][2];
        near[c] += dr * dr + dg * dg + db * db < 40 * 40 ? 1 : 0;
      }
    }
  std::vector<double> shares;
  for (size_t n : near) shares.push_back(seen ? double(n) / double(seen) : 0.0);
  return shares;
}

class FrontEndRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (m_Display.Name().empty() || !HaveXdotool()) GTEST_SKIP() << "needs Xvfb and xdotool (scripts/setup)";
  }
  bool Start(ProgramWithConsole& program) {
    std::ofstream(program.Folder() + "/alsoft.conf") << "drivers=wave\n[wave]\nfile=" << program.Folder()
                                                     << "/out.wav\n";
    return program.Start({"SDL_VIDEODRIVER=x11", "DISPLAY=" + m_Display.Name(), "HOME=" + program.Folder(),
                          "ALSOFT_CONF=" + program.Folder() + "/alsoft.conf", "CORVANE_LOG_LEVEL=10"});
  }
  VirtualDisplay m_Display;
};

constexpr const char* kMainReady = "main menu MMS_MAIN_MENU ready";
// The demo intro's coloured fields (red, green, blue, yellow as R, G, B; the
// second, green, from 0.5 to 1 s) and its tone.
const std::vector<std::array<int, 3>> kFields = {{220, 40, 40}, {40, 200, 40}, {40, 60, 220}, {230, 220, 40}};
constexpr double kToneHz = 440.0;

// The intro's tone in out.wav: the first sound's first second holds 440 Hz
// well above its neighbours a fifth away.
void ExpectTheIntroTone(const std::string& wav) {
  const Wave out = Wave::Read(wav, true);
  ASSERT_TRUE(out.channels > 0 && out.rate > 0) << out.error;
  const std::vector<Wave::Run> runs = out.Sounding(2e-3f);
  ASSERT_FALSE(runs.empty()) << "no sound in out.wav";
  const size_t from = runs.front().from, to = std::min(runs.front().to, from + out.rate);
  ASSERT_GT(to, from + out.rate / 4) << "the first sound is too short";
  const double tone = TonePower(out, kToneHz, from, to);
  EXPECT_GT(tone, 20.0 * TonePower(out, kToneHz * 2.0 / 3.0, from, to));
  EXPECT_GT(tone, 20.0 * TonePower(out, kToneHz * 3.0 / 2.0, from, to));
}

TEST_F(FrontEndRun, TheMenusLeadFromTheIntroToThePausedMission) {
  ProgramWithConsole program;
  // The pointer waits off the screen's middle, where the window first opens
  // at another size, and does not move.
  XScreen screen(m_Display.Name());
  ASSERT_TRUE(screen.Open());
  const ScreenShot whole = screen.Shot();
  const int pointerX = whole.width / 2 + 97, pointerY = whole.height / 2 + 61;
  ASSERT_TRUE(Xdotool(m_Display.Name(), "mousemove " + std::to_string(pointerX) + " " + std::to_string(pointerY)));
  ASSERT_TRUE(Start(program));
  WaitLimit limit(std::chrono::seconds(100));
  // Screenshots while the intro plays, until the main screen: its fields among them. The
  // frames come by the wall clock, so on a busy machine a dump may miss one field.
  const std::string shot = program.Folder() + "/screen.xwd";
  std::vector<double> most(kFields.size(), 0.0);
  bool dumped = false;
  // The longest time between two dumps: one of half a second may pass over a field.
  std::chrono::steady_clock::duration longestGap{};
  std::chrono::steady_clock::time_point lastDump{};
  while (limit.Waiting("the main screen after the intro") && Count(program.Errors(), kMainReady) == 0) {
    ASSERT_TRUE(program.Running()) << program.Errors();
    const std::vector<double> shares = ShareOfColours(m_Display.Name(), shot, kFields);
    if (!shares.empty()) {
      const auto now = std::chrono::steady_clock::now();
      if (dumped) longestGap = std::max(longestGap, now - lastDump);
      lastDump = now;
    }
    dumped = dumped || !shares.empty();
    for (size_t c = 0; c < shares.size(); ++c) most[c] = std::max(most[c], shares[c]);
    SleepMs(50);
  }
  ASSERT_GE(Count(program.Errors(), kMainReady), 1u) << program.Errors();
  EXPECT_TRUE(dumped) << "xwd could not dump the screen";
  size_t fieldsSeen = 0;
  for (double share : most) fieldsSeen += share > 0.1 ? 1 : 0;
  // On a machine far busier than its cores the frames (or the dumps) come
  // seconds apart and the video, shown by the wall clock, passes between
  // them: only reported then.
  if (LoadStretch() < 1.5 && longestGap < std::chrono::milliseconds(500))
    EXPECT_GE(fieldsSeen, 2u) << "the intro's colour fields on the screen (green " << most[1] << ")";
  else
    std::fprintf(stderr, "busy machine: %zu of the intro's fields seen (green %.2f), dumps up to %.2f s apart\n",
                 fieldsSeen, most[1], std::chrono::duration<double>(longestGap).count());
  ExpectTheIntroTone(program.Folder() + "/out.wav");
  ASSERT_TRUE(program.AskUntil("error('game state ' .. gGame.State)", "game state 1", limit, "the game in MENU"))
      << program.Errors();
  EXPECT_EQ(Count(program.Errors(), "main menu MMS_INTRO_VIDEO"), 1u) << "the intro came first";
  // The game knows where the pointer is before it first moves, read again
  // once the window took its configured size: where it stands in the window,
  // in the back buffer's pixels (the settings' size).
  std::vector<double> pointer;
  ASSERT_TRUE(AskNumbers(program, limit, "", {"gInput.MouseX", "gInput.MouseY", "gConfig.Width", "gConfig.Height"},
                         &pointer, "the pointer's place"));
  int windowX = 0, windowY = 0, windowWidth = 0, windowHeight = 0;
  ASSERT_TRUE(screen.FindWindow(&windowX, &windowY, &windowWidth, &windowHeight));
  ASSERT_GT(windowWidth, 0);
  ASSERT_GT(windowHeight, 0);
  EXPECT_NEAR(pointer[0], double(pointerX - windowX) * pointer[2] / windowWidth, 1.0)
      << "window at " << windowX << ", " << windowY << ", " << windowWidth << " x " << windowHeight;
  EXPECT_NEAR(pointer[1], double(pointerY - windowY) * pointer[3] / windowHeight, 1.0);

  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Down Return", limit)) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_OPTIONS ready", 1, limit, "the options screen")) << program.Errors();
  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Escape", limit)) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, kMainReady, 2, limit, "the main screen again")) << program.Errors();

  // EXIT (two down from PLAY_OFFLINE), then NO (below YES).
  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Down Down Return", limit)) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "pop-up Exit_Ask ready", 1, limit, "the exit question")) << program.Errors();
  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Down Return", limit)) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "pop-up Exit_Ask closed", 1, limit, "the exit question answered"))
      << program.Errors();
  EXPECT_TRUE(program.Running()) << "NO keeps the program running";
  EXPECT_EQ(Count(program.Errors(), "exit confirmed"), 0u);

  // After the question the focus is back on the list's first item: PLAY_ONLINE (disabled), then PLAY_OFFLINE.
  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Down Return", limit)) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_CAMPAIGN ready", 1, limit, "the campaign screen"))
      << program.Errors();
  // The campaign's value buttons take the first Return to NEXT_BTN; the second opens the lobby,
  // whose Return on the focused start starts the map.
  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Return Return", limit)) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "main menu MMS_LOBBY ready", 1, limit, "the lobby")) << program.Errors();
  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Return", limit)) << program.Errors();
  ASSERT_TRUE(program.AskUntil("error('game state ' .. gGame.State)", "game state 5", limit, "the demo mission in GAME"))
      << program.Errors();
  EXPECT_NE(program.Errors().find("SetScene('demo')"), std::string::npos);

  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Escape", limit)) << program.Errors();
  ASSERT_TRUE(program.AskUntil("error('time factor ' .. gApplication.GetTimeFactor())", "time factor 0", limit,
                               "Escape to stop the game's time"))
      << program.Errors();
  EXPECT_EQ(program.Stop(30000), 0) << program.Errors();
}

// A data folder of links to the demo data's files, without the intro's video.
std::string DataWithoutVideo(const std::string& folder) {
  namespace fs = std::filesystem;
  const fs::path source(WYX_DATA_DIR), target = fs::path(folder) / "data";
  std::error_code error;
  const auto linkAll = [&](const fs::path& from, const fs::path& to, const std::string& skip) {
    fs::create_directories(to, error);
    for (const fs::directory_entry& entry : fs::directory_iterator(from, error))
      if (entry.path().filename() != skip) fs::create_symlink(entry.path(), to / entry.path().filename(), error);
  };
  linkAll(source, target, "base");
  linkAll(source / "base", target / "base", "gui");
  linkAll(source / "base" / "gui", target / "base" / "gui", "Videos");
  return target.string();
}

TEST_F(FrontEndRun, ExitAndYesEndsTheProgramWithCodeZero) {
  ProgramWithConsole program;
  program.SetDataParent(DataWithoutVideo(program.Folder()));
  ASSERT_TRUE(Start(program));
  WaitLimit limit(std::chrono::seconds(100));
  ASSERT_TRUE(WaitForLine(program, kMainReady, 1, limit, "the main screen after the intro")) << program.Errors();
  EXPECT_EQ(Count(program.Errors() + program.Output(), "VideoPlayer->ERROR: cannot open"), 1u) << program.Output();
  ASSERT_TRUE(TypeKeysInTurn(program, m_Display.Name(), "Down Down Return", limit)) << program.Errors();
  ASSERT_TRUE(WaitForLine(program, "pop-up Exit_Ask ready", 1, limit, "the exit question")) << program.Errors();
  // YES ends the program: no frame after it to wait for.
  TypeKey(m_Display.Name(), "Return");
  EXPECT_EQ(program.WaitForExit(limit, "wyx to end after YES"), 0) << program.Errors();
}

}  // namespace
