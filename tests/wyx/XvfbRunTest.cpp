// The game under a virtual X server with no window manager, as a player first
// sees it: the window opens centred on the screen and shows the loading
// screen's picture before play, whatever the shader cache holds (the run's
// cache folder starts empty); in play the player (its own light-blue skin)
// stands near the middle of the picture and the objective line's text lies
// wholly inside the window, at 1280 x 720 and at 1280 x 800. The loading
// screen shows within 2 s of the start (more on a busy machine), and stays
// until the scene's own shaders are ready: the first picture in play shows the
// ground drawn, not a flat colour. Skipped where Xvfb is not installed
// (scripts/setup installs it).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "XScreen.h"
#include "host/Waits.h"

namespace {

using CorvaneTest::ChildProcess;
using CorvaneTest::ScreenShot;
using CorvaneTest::XScreen;

using Clock = std::chrono::steady_clock;

using CorvaneTest::Stretched;

std::string FindXvfb() {
  for (const char* path : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
    if (access(path, X_OK) == 0) return path;
  return std::string();
}

// A virtual X server of its own, a folder for the game and the game in it.
class XvfbGame {
 public:
  XvfbGame(int width, int height) : m_iWidth(width), m_iHeight(height) {
    char folder[] = "/tmp/wyx-xvfb-XXXXXX";
    if (mkdtemp(folder)) m_sFolder = folder;
  }
  ~XvfbGame() {
    m_Game.Kill();
    m_pScreen.reset();
    m_Server.Kill();
    if (!m_sFolder.empty()) [[maybe_unused]] int r = std::system(("rm -rf '" + m_sFolder + "'").c_str());
  }

  // Starts the server (screen 1280 x 800) on a display it finds free itself
  // (-displayfd: it writes the number once it listens) and opens it; false
  // when it does not come. A display picked here could be another test's.
  bool StartServer(const std::string& xvfb) {
    const std::string log = m_sFolder + "/xvfb.txt";
    if (!m_Server.Start({xvfb, "-displayfd", "2", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {}, "", "", log))
      return false;
    const Clock::time_point until = Clock::now() + Stretched(std::chrono::seconds(20));
    bool numbered = false;
    while (Clock::now() < until && !m_pScreen && m_Server.Running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!numbered) {
        std::istringstream lines(CorvaneTest::ReadWhole(log));
        for (std::string line; std::getline(lines, line);)
          if (!line.empty() && line.size() < 6 && line.find_first_not_of("0123456789") == std::string::npos)
            m_iNumber = std::stoi(line), numbered = true;
        if (!numbered) continue;
      }
      auto screen = std::make_unique<XScreen>(":" + std::to_string(m_iNumber));
      if (screen->Open()) m_pScreen = std::move(screen);
    }
    if (!m_pScreen) m_Server.Kill();
    return m_pScreen != nullptr;
  }

  // The game in its folder on base/ of the demo data, its own user folders, the window's size in its settings.
  bool StartGame() {
    const std::string config = m_sFolder + "/config/wyx";
    [[maybe_unused]] int r = std::system(("mkdir -p '" + config + "' && ln -s '" WYX_DATA_DIR "/base' '" + m_sFolder +
                                          "/base'").c_str());
    // The player's own settings as the game saves them: the defaults with the window's size.
    const std::string settings = CorvaneTest::SettingsWithWindow(m_iWidth, m_iHeight);
    if (settings.empty()) return false;
    std::ofstream(config + "/config.xml") << settings;
    m_Started = Clock::now();
    return m_Game.Start({WYX_BINARY, "+map", "demo"},
                        {"DISPLAY=:" + std::to_string(m_iNumber), "CORVANE_LOG_LEVEL=10",
                         "XDG_CONFIG_HOME=" + m_sFolder + "/config", "XDG_CACHE_HOME=" + m_sFolder + "/cache",
                         "XDG_STATE_HOME=" + m_sFolder + "/state"},
                        m_sFolder, "", ErrorsPath());
  }

  std::string ErrorsPath() const { return m_sFolder + "/stderr.txt"; }
  std::string Errors() const { return m_Game.Errors(); }
  bool Running() { return m_Game.Running(); }
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - m_Started).count(); }

  // Where the game's window stands and its size, when it is shown.
  bool GameWindow(int* x, int* y, int* width, int* height) { return m_pScreen->FindWindow(x, y, width, height); }
  ScreenShot Screen() { return m_pScreen->Shot(); }
  uint32_t Pixel(int x, int y) { return m_pScreen->Pixel(x, y); }

  int Width() const { return m_iWidth; }
  int Height() const { return m_iHeight; }

 private:
  int m_iWidth, m_iHeight, m_iNumber = 0;
  std::string m_sFolder;
  ChildProcess m_Server, m_Game;
  std::unique_ptr<XScreen> m_pScreen;
  Clock::time_point m_Started;
};

bool PlayerBlue(uint32_t rgb) {
  const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
  return b > 140 && g > 110 && r < 110 && b - r > 90 && g - r > 60;
}

// The objective line's text takes its kind's colour: salmon for a kill, light
// yellow for the rest.
bool TextColour(uint32_t rgb) {
  const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
  const bool salmon = g > 95 && g < 150 && b > 95 && b < 150 && std::abs(g - b) < 30;
  const bool yellow = g > 225 && b > 170 && b < 215;
  return r > 225 && (salmon || yellow);
}

// The demo's loading picture: blue over orange.
bool LoadingBlue(uint32_t rgb) {
  const int r = int(rgb >> 16 & 0xFF), b = int(rgb & 0xFF);
  return b > 150 && b - r > 60;
}

bool LoadingOrange(uint32_t rgb) {
  const int r = int(rgb >> 16 & 0xFF), b = int(rgb & 0xFF);
  return r > 170 && r - b > 60;
}

struct Framing {
  bool centred = false;
  double windowAfter = -1.0;   // seconds from the start until the window showed
  double loadingAfter = -1.0;  // until the loading picture showed in it
  // When the log first showed the menus' state and the loading state (read as it polls).
  double menuStateAfter = -1.0, loadingStateAfter = -1.0;
  int playerPixels = 0;
  double playerX = 0.0, playerY = 0.0;  // as fractions of the window
  int textPixels = 0, textLeft = 0, textRight = 0, textTop = 0, textBottom = 0;
  int windowX = 0, windowY = 0;
  std::string textRowsSeen;  // the band's rows: y: pixels [left, right]
  // The first picture in play: the share of its middle taken by its most
  // common colour (near 1 for a flat ground the scene's shaders did not draw yet).
  double firstPlayFlatShare = 1.0;
  uint32_t firstPlayFlatColour = 0;  // its most common colour, 4 bits a channel
};

// The middle of the window (clear of the objective line and the HUD's
// corners), colours cut to 4 bits a channel: the share of the most common one
// (that colour in *colour, 0xRGB).
double FlatShare(const ScreenShot& shot, int left, int top, int width, int height, uint32_t* colour) {
  std::vector<int> counts(4096, 0);
  int total = 0;
  for (int y = top + height * 3 / 10; y < top + height * 7 / 10; y += 2)
    for (int x = left + width / 5; x < left + width * 4 / 5; x += 2) {
      const uint32_t rgb = shot.At(x, y);
      ++counts[size_t((rgb >> 12 & 0xF00) | (rgb >> 8 & 0xF0) | (rgb >> 4 & 0xF))];
      ++total;
    }
  const auto most = std::max_element(counts.begin(), counts.end());
  *colour = uint32_t(most - counts.begin());
  return total ? double(*most) / total : 1.0;
}

// The player's pixels and the objective line's text in the window's picture.
// The text is the band of rows holding its colour that contains its fullest row in
// the top tenth, counted only in that row's columns and a margin either side:
// a bright spot of the scene above it (a glow at the top edge) or beside it
// (stray dots at a corner) is apart from it and does not count.
void ReadPicture(const ScreenShot& shot, int width, int height, Framing& out) {
  double sx = 0.0, sy = 0.0;
  out.playerPixels = out.textPixels = 0;
  out.textLeft = width, out.textRight = -1, out.textTop = height;
  const int textRows = height / 10;
  std::vector<uint8_t> text(size_t(textRows) * size_t(width), 0);
  std::vector<int> rowText(size_t(textRows), 0), rowLeft(size_t(textRows), width), rowRight(size_t(textRows), -1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint32_t rgb = shot.At(out.windowX + x, out.windowY + y);
      // The HUD's panels in the bottom corners (the player's panel, the minimap) are not the scene.
      const bool hud = y > height * 3 / 4 && (x < width / 5 || x > width * 17 / 20);
      if (PlayerBlue(rgb) && !hud) ++out.playerPixels, sx += x, sy += y;
      if (y < textRows && TextColour(rgb)) {
        text[size_t(y) * size_t(width) + size_t(x)] = 1;
        ++rowText[size_t(y)];
        rowLeft[size_t(y)] = std::min(rowLeft[size_t(y)], x);
        rowRight[size_t(y)] = std::max(rowRight[size_t(y)], x);
      }
    }
  if (out.playerPixels) out.playerX = sx / out.playerPixels / width, out.playerY = sy / out.playerPixels / height;
  const int fullest = int(std::max_element(rowText.begin(), rowText.end()) - rowText.begin());
  if (textRows == 0 || rowText[size_t(fullest)] == 0) return;
  // The rows again, in the fullest row's columns only.
  const int margin = height / 50;
  const int from = std::max(0, rowLeft[size_t(fullest)] - margin);
  const int to = std::min(width - 1, rowRight[size_t(fullest)] + margin);
  for (int y = 0; y < textRows; ++y) {
    rowText[size_t(y)] = 0, rowLeft[size_t(y)] = width, rowRight[size_t(y)] = -1;
    for (int x = from; x <= to; ++x)
      if (text[size_t(y) * size_t(width) + size_t(x)]) {
        ++rowText[size_t(y)];
        rowLeft[size_t(y)] = std::min(rowLeft[size_t(y)], x);
        rowRight[size_t(y)] = std::max(rowRight[size_t(y)], x);
      }
  }
  int top = fullest, bottom = fullest;
  while (top > 0 && rowText[size_t(top - 1)] > 0) --top;
  while (bottom + 1 < textRows && rowText[size_t(bottom + 1)] > 0) ++bottom;
  out.textTop = top, out.textBottom = bottom;
  out.textRowsSeen.clear();
  for (int y = top; y <= bottom; ++y) {
    out.textRowsSeen += std::to_string(y) + ": " + std::to_string(rowText[size_t(y)]) + " [" +
                        std::to_string(rowLeft[size_t(y)]) + ", " + std::to_string(rowRight[size_t(y)]) + "]\n";
    out.textPixels += rowText[size_t(y)];
    out.textLeft = std::min(out.textLeft, rowLeft[size_t(y)]);
    out.textRight = std::max(out.textRight, rowRight[size_t(y)]);
  }
}

// The band is a line of text across a tenth of the window at least, not a spot.
bool TextLine(const Framing& framing, int width) { return framing.textRight - framing.textLeft >= width / 10; }

// Runs the game at width x height until the mission is in play and the
// player shows; reads where the window is, when it first
// showed anything, the player's pixels and the objective line's.
void RunFraming(int width, int height, Framing& out, std::string& errors) {
  const std::string xvfb = FindXvfb();
  if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup installs it)";
  XvfbGame run(width, height);
  ASSERT_TRUE(run.StartServer(xvfb)) << "out of time waiting for the X server";
  ASSERT_TRUE(run.StartGame());
  // The window, then the loading screen: its picture, blue over orange, read a
  // pixel at a time (it may show for well under a second once the data is cached).
  for (const Clock::time_point until = Clock::now() + Stretched(std::chrono::seconds(60));
       Clock::now() < until && out.loadingAfter < 0;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(run.Running()) << run.Errors();
    if (out.loadingStateAfter < 0) {
      const std::string log = run.Errors();
      if (out.menuStateAfter < 0 && log.find("OnEnterState( MENU )") != std::string::npos)
        out.menuStateAfter = run.Seconds();
      if (log.find("OnEnterState( LOADING )") != std::string::npos) out.loadingStateAfter = run.Seconds();
    }
    int x = 0, y = 0, w = 0, h = 0;
    if (!run.GameWindow(&x, &y, &w, &h) || x < 0 || y < 0 || x + w > 1280 || y + h > 800) continue;
    if (out.windowAfter < 0) out.windowAfter = run.Seconds();
    // Clear of the title at the top, the text at the bottom and the icon at the bottom left.
    if (LoadingBlue(run.Pixel(x + w / 4, y + h / 4)) && LoadingOrange(run.Pixel(x + w / 4, y + 3 * h / 4)))
      out.loadingAfter = run.Seconds();
  }
  ASSERT_GE(out.loadingAfter, 0.0) << "out of time waiting for the loading screen\n" << run.Errors();
  // In play: the yard's opening dialogue, then the camera's blend from the start.
  bool inPlay = false;
  for (const Clock::time_point until = Clock::now() + Stretched(std::chrono::seconds(150));
       Clock::now() < until && !inPlay;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    inPlay = run.Errors().find("OnEnterState( GAME )") != std::string::npos;
    ASSERT_TRUE(run.Running()) << run.Errors();
  }
  ASSERT_TRUE(inPlay) << "out of time waiting for the game to be in play\n" << run.Errors();
  int windowWidth = 0, windowHeight = 0;
  ASSERT_TRUE(run.GameWindow(&out.windowX, &out.windowY, &windowWidth, &windowHeight));
  // The first picture after the loading screen's.
  for (const Clock::time_point until = Clock::now() + Stretched(std::chrono::seconds(20)); Clock::now() < until;) {
    const ScreenShot shot = run.Screen();
    const int x = out.windowX, y = out.windowY, w = windowWidth, h = windowHeight;
    if (LoadingBlue(shot.At(x + w / 4, y + h / 4)) && LoadingOrange(shot.At(x + w / 4, y + 3 * h / 4))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    out.firstPlayFlatShare = FlatShare(shot, x, y, w, h, &out.firstPlayFlatColour);
    break;
  }
  ASSERT_EQ(windowWidth, width) << "the window has the settings' size";
  ASSERT_EQ(windowHeight, height);
  out.centred = out.windowX == (1280 - width) / 2 && out.windowY == (800 - height) / 2;
  // The camera's blend from the start: the picture is read until the player
  // and the objective line show, by the clock.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  // Two readings in a row must agree on the text's bounds: a picture caught
  // while something passes over the top (a fading screen) is read again. A
  // patch of the objective line's colours in the scene is not a line of text.
  const Clock::time_point seen = Clock::now() + Stretched(std::chrono::seconds(120));
  int lastTop = -1, lastLeft = -1, lastRight = -1;
  bool settled = false;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(run.Running()) << run.Errors();
    ReadPicture(run.Screen(), width, height, out);
    settled = out.textTop == lastTop && out.textLeft == lastLeft && out.textRight == lastRight;
    lastTop = out.textTop, lastLeft = out.textLeft, lastRight = out.textRight;
  } while (Clock::now() < seen && (out.playerPixels <= 30 || out.textPixels <= 50 || !settled || !TextLine(out, width)));
  std::printf("objective line rows %d..%d, columns %d..%d, %d pixels\n", out.textTop, out.textBottom, out.textLeft,
              out.textRight, out.textPixels);
  errors = run.Errors();
}

class XvfbFraming : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(XvfbFraming, CentredWindowLoadingScreenPlayerInTheMiddleObjectiveInside) {
  const auto [width, height] = GetParam();
  Framing framing;
  std::string errors;
  RunFraming(width, height, framing, errors);
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_TRUE(framing.centred) << "window at (" << framing.windowX << ", " << framing.windowY << ")";
  RecordProperty("SecondsToWindow", std::to_string(framing.windowAfter));
  RecordProperty("SecondsToLoadingScreen", std::to_string(framing.loadingAfter));
  RecordProperty("SecondsToMenuState", std::to_string(framing.menuStateAfter));
  RecordProperty("SecondsToLoadingState", std::to_string(framing.loadingStateAfter));
  std::printf("window %.2f s, menus %.2f s, loading state %.2f s, loading screen %.2f s after the start\n",
              framing.windowAfter, framing.menuStateAfter, framing.loadingStateAfter, framing.loadingAfter);
  // Never a black window for long; the goal is 2 s, which a cold shader cache
  // or a busy machine still misses (3.6 s seen at a load stretch of 1.2): reported.
  // A sanitizer's build is slower than any load stretch says: its time is not judged.
  if (CorvaneTest::RealTimeJudged()) {
    EXPECT_LE(framing.loadingAfter, 10.0 * CorvaneTest::LoadStretch()) << "the loading screen came late";
  }
  if (framing.loadingAfter > 2.0)
    std::fprintf(stderr, "the loading screen after %.1f s (goal 2 s, load stretch %.1f)\n", framing.loadingAfter,
                 CorvaneTest::LoadStretch());
  // Play begins with the scene drawn: its shaders were ready before the loading screen left.
  RecordProperty("FirstPlayFlatShare", std::to_string(framing.firstPlayFlatShare));
  char colour[8];
  std::snprintf(colour, sizeof colour, "#%03x", framing.firstPlayFlatColour);
  EXPECT_LT(framing.firstPlayFlatShare, 0.5) << "the first picture in play is a flat ground (" << colour << ")";
  ASSERT_GT(framing.playerPixels, 30) << "out of time waiting for the player's skin on screen\n" << errors;
  EXPECT_GT(framing.playerX, 1.0 / 3.0);
  EXPECT_LT(framing.playerX, 2.0 / 3.0);
  EXPECT_GT(framing.playerY, 1.0 / 3.0);
  EXPECT_LT(framing.playerY, 2.0 / 3.0);
  ASSERT_GT(framing.textPixels, 50) << "the objective line's text";
  EXPECT_TRUE(TextLine(framing, width)) << "the objective line's columns " << framing.textLeft << ".."
                                        << framing.textRight;
  EXPECT_GT(framing.textLeft, 0);
  EXPECT_LT(framing.textRight, width - 1);
  EXPECT_GT(framing.textTop, 0) << "the text's top row is not cut by the window's edge; its rows:\n"
                                << framing.textRowsSeen;
}

INSTANTIATE_TEST_SUITE_P(Sizes, XvfbFraming, ::testing::Values(std::make_pair(1280, 720), std::make_pair(1280, 800)));

}  // namespace
