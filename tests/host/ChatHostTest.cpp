// The in-game chat of an online match through the program as wyx wires it,
// on the demo data: a host alone starts the match, lines typed into the window
// go through the chat's line editor and show in its box at the bottom left,
// the latest the box's height keeps, for ten seconds after each and while the
// editor is open; received lines show the same way. At 1280 x 720 on the
// OpenGL device the history's lines are read back where the box puts them.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/ui/GUIRect.h"
#include "engine/ui/Font.h"
#include "game/app/Game.h"
#include "game/menus/GUIChat.h"
#include "game/menus/GUIInGame.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"
#include "game/net/NetworkManager.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/MenuSteps.h"
#include "host/ScriptedInput.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

void PushText(const char* text) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  e.text.windowID = ProgramWindowID();
  std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
  SDL_PushEvent(&e);
}

void PushTap(SDL_Scancode code) {
  PushKey(code, true);
  PushKey(code, false);
}

GUIChat* Chat() {
  GameGUI* gui = GameGUI::Get();
  return gui ? gui->GetChat() : nullptr;
}

// A host alone on loopback, on a port of the system's choice, starts the match.
bool StartAloneOnLoopback() {
  NetworkManager* manager = NetworkManager::Get();
  if (!manager) return false;
  manager->BindAddress = "127.0.0.1";
  manager->HostPort = 0;
  manager->FacilitatorPort = 9;
  manager->ConnectAttempts = 1;
  manager->SetLocalName("Ana");
  if (!manager->StartServer(false)) return false;
  manager->StartGame();
  return true;
}

// The match in play with the chat box attached and its font loaded.
bool InPlayWithTheChat(Game* game, GUIChat* chat) {
  Corvane::Font* font = GetChatFont(GUIChat::FONT_SIZE);
  return game && game->GetState() == GS_GAME && chat && chat->GetParent() && font && font->GetFace();
}

// From the main screen into the match with its chat box, a host alone on
// loopback: Step answers true once in play; failed when the host's peer did not start.
struct AloneInPlay {
  bool started = false, failed = false;
  bool Step(Game* game, GUIChat* chat) {
    if (started) return InPlayWithTheChat(game, chat);
    if (Settled(Menu(), MMS_MAIN_MENU, 0)) failed = !(started = StartAloneOnLoopback());
    return false;
  }
};

// The box's rectangle and what it drew in the last frame.
struct BoxFrame {
  float y = 0, h = 0;
  GUIChat::DrawnHistory drawn;
  std::string text;  // the drawn history text
  std::string lastMessage;  // the history's latest line
};

// Whether the box drew the latest lines its height keeps (int(h / L) - 5 line
// feeds, as many lines as the history has up to one more), the last one's
// baseline at y + h + 16 - 3 L.
::testing::AssertionResult PlacedAsTheBoxKeepsThem(const BoxFrame& f, size_t historyLines) {
  const GUIChat::DrawnHistory& d = f.drawn;
  const float L = d.lineHeight;
  std::string at = "box y " + std::to_string(f.y) + " h " + std::to_string(f.h) + ", " + std::to_string(d.lines) +
                   " lines of " + std::to_string(L) + " from baseline " + std::to_string(d.firstBaseline);
  if (d.lines <= 0 || L <= 0) return ::testing::AssertionFailure() << "nothing drawn: " << at;
  const size_t kept = std::min(historyLines, size_t(GUIChat::VisibleLines(f.h, L)) + 1);
  if (size_t(d.lines) != kept) return ::testing::AssertionFailure() << kept << " lines expected: " << at;
  const float last = d.firstBaseline + float(d.lines - 1) * L;
  if (std::fabs(last - std::floor(f.y + f.h + 16.0f - 3.0f * L)) > 0.5f)
    return ::testing::AssertionFailure() << "the last baseline at " << last << ": " << at;
  return ::testing::AssertionSuccess();
}

TEST(ChatHost, TypedLinesShowInTheBoxForTenSecondsAndWhileTheEditorIsOpen) {
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.commandLine = "";
  WaitLimit limit(std::chrono::seconds(150));
  enum Phase { MENUS, TYPE, CHECK, FADE, EDITOR, CLOSED, RECEIVED, DONE } phase = MENUS;
  const char* state = "the online match in play with its chat box";
  constexpr int kLines = 7;
  int typed = 0;
  std::vector<std::string> lines;  // the history as typed
  std::vector<BoxFrame> afterLine;  // the box after each typed line
  std::vector<std::string> expectedText;
  BoxFrame full, whileEditing, afterEscape, received;
  float hiddenAt = -1.0f;
  int shownFramesUnderTen = 0, hiddenFramesUnderTen = 0;
  uint64_t editorFrom = 0;
  AloneInPlay start;
  bool typingAtEnd = false;
  // A change made by input shows in the box's drawing from the frame after it.
  bool drawnNext = false;
  auto frameOf = [](GUIChat* chat) {
    BoxFrame f;
    f.y = chat->GetY();
    f.h = chat->GetHeight();
    f.drawn = chat->GetDrawnHistory();
    int32_t n = 0;
    if (f.drawn.lines > 0) f.text = chat->ShownHistory(GetChatFont(GUIChat::FONT_SIZE), &n);
    if (!chat->GetHistory().empty()) f.lastMessage = chat->GetHistory().back();
    return f;
  };
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!limit.Waiting(state)) return false;
    GUIChat* chat = Chat();
    switch (phase) {
      case MENUS:
        if (!start.Step(game, chat)) return !start.failed;
        phase = TYPE;
        state = "the typed lines in the history";
        return true;
      case TYPE:
        CorvaneTest::HoldCreatures(game);
        if (typed > 0 && int(chat->GetHistory().size()) < typed) return true;
        if (typed > 0 && !drawnNext) return drawnNext = true;
        drawnNext = false;
        if (typed > 0) afterLine.push_back(frameOf(chat));
        if (typed == kLines) {
          phase = CHECK;
          return true;
        }
        lines.push_back("line " + std::to_string(++typed));
        PushTap(SDL_SCANCODE_RETURN);
        PushText(lines.back().c_str());
        PushTap(SDL_SCANCODE_RETURN);
        return true;
      case CHECK:
        full = frameOf(chat);
        phase = FADE;
        state = "the history hidden ten seconds after the last line";
        return true;
      case FADE:
        // Simulated time: each frame is the fixed step.
        CorvaneTest::HoldCreatures(game);
        if (chat->GetHistoryTime() < GUIChat::HISTORY_SECONDS - 0.05f) {
          ++(chat->GetDrawnHistory().lines > 0 ? shownFramesUnderTen : hiddenFramesUnderTen);
          return true;
        }
        if (chat->GetDrawnHistory().lines > 0 && chat->GetHistoryTime() < GUIChat::HISTORY_SECONDS) return true;
        hiddenAt = chat->GetDrawnHistory().lines == 0 ? chat->GetHistoryTime() : -1.0f;
        PushTap(SDL_SCANCODE_RETURN);
        editorFrom = frame;
        phase = EDITOR;
        state = "eleven seconds with the editor open";
        return true;
      case EDITOR:
        CorvaneTest::HoldCreatures(game);
        // 11 s of game time at the fixed step without a key.
        if (frame < editorFrom + 660) return true;
        whileEditing = frameOf(chat);
        typingAtEnd = chat->IsTyping();
        PushTap(SDL_SCANCODE_ESCAPE);
        phase = CLOSED;
        state = "the editor closed";
        return true;
      case CLOSED:
        if (chat->IsTyping()) return true;
        if (!drawnNext) return drawnNext = true;
        drawnNext = false;
        afterEscape = frameOf(chat);
        // Fifty received lines, each wrapping in the box: more text than the font takes at once.
        for (int i = 1; i <= 50; ++i)
          chat->AddMessage("Bo: message " + std::to_string(i) +
                               " of a long history, wide enough to wrap in the box at the bottom left",
                           false);
        phase = RECEIVED;
        state = "the received lines drawn";
        return true;
      case RECEIVED:
        received = frameOf(chat);
        phase = DONE;
        return false;
      case DONE:
        return false;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0) << result.error;
  ASSERT_TRUE(start.started) << "the host's peer on loopback";
  ASSERT_EQ(phase, DONE) << "stopped before: " << state;
  // The box laid out as the game GUI places it: 120 high, its bottom 200 above the screen's.
  EXPECT_FLOAT_EQ(full.h, 120.0f);
  ASSERT_EQ(afterLine.size(), size_t(kLines));
  for (size_t i = 0; i < afterLine.size(); ++i) {
    EXPECT_TRUE(PlacedAsTheBoxKeepsThem(afterLine[i], i + 1)) << "after line " << i + 1;
    // The latest lines, in their order.
    std::string latest;
    for (size_t k = i + 1 - std::min<size_t>(i + 1, size_t(std::max(afterLine[i].drawn.lines, 0))); k <= i; ++k)
      latest += (latest.empty() ? "" : "\n") + lines[k];
    EXPECT_EQ(afterLine[i].text, latest) << "after line " << i + 1;
  }
  EXPECT_EQ(full.drawn.lines, 2) << "int(120 / 20) - 5 = 1 line feed of the 20-pixel chat font";
  EXPECT_GT(shownFramesUnderTen, 500) << "shown for the ten seconds";
  EXPECT_EQ(hiddenFramesUnderTen, 0);
  EXPECT_GE(hiddenAt, GUIChat::HISTORY_SECONDS - 0.05f) << "then hidden";
  EXPECT_TRUE(typingAtEnd) << "the editor stays open for 20 s";
  EXPECT_EQ(whileEditing.drawn.lines, full.drawn.lines) << "the history shows while the editor is open";
  EXPECT_EQ(whileEditing.text, full.text);
  EXPECT_EQ(afterEscape.drawn.lines, 0) << "and goes with it";
  EXPECT_TRUE(PlacedAsTheBoxKeepsThem(received, 100));
  // The last two of the latest message's wrapped lines (wrapping only adds line feeds).
  std::string unwrapped = received.text;
  unwrapped.erase(std::remove(unwrapped.begin(), unwrapped.end(), '\n'), unwrapped.end());
  const std::string latest = received.lastMessage;
  EXPECT_TRUE(!unwrapped.empty() && unwrapped.size() < latest.size() &&
              latest.compare(latest.size() - unwrapped.size(), unwrapped.size(), unwrapped) == 0)
      << received.text;
}

// The rows of [y0, y1) in which some pixel of the columns [x0, x1) differs by
// more than 40 in a channel between two pictures of one size, as bands of
// consecutive rows: (first row, last row).
std::vector<std::pair<int, int>> DifferingRowBands(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                                                   int width, int x0, int x1, int y0, int y1) {
  std::vector<std::pair<int, int>> bands;
  const int height = width > 0 ? int(a.size()) / width : 0;
  for (int y = std::max(y0, 0); y < std::min(y1, height); ++y) {
    bool differs = false;
    for (int x = std::max(x0, 0); x < std::min(x1, width) && !differs; ++x)
      differs = ColourDistance(a[size_t(y) * size_t(width) + size_t(x)], b[size_t(y) * size_t(width) + size_t(x)]) > 40;
    if (!differs) continue;
    if (!bands.empty() && bands.back().second == y - 1)
      bands.back().second = y;
    else
      bands.push_back({y, y});
  }
  return bands;
}

TEST(ChatHost, AtTheWindowsSizeTheHistoryShowsItsLatestLinesWhereTheBoxPutsThem) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.commandLine = "";
  options.openGL = true;
  options.width = 1280;
  options.height = 720;
  WaitLimit limit(std::chrono::seconds(180));
  BusyWatch busy;
  enum Phase { MENUS, LINES, WITH, WITHOUT, DONE } phase = MENUS;
  const char* state = "the online match in play with its chat box";
  AloneInPlay start;
  float x = 0, y = 0, h = 0, L = 0;
  int32_t drawnLines = 0;
  std::vector<uint32_t> with, without;
  uint32_t width = 0, height = 0;
  const auto picture = [&](std::vector<uint32_t>& pixels) {
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    pixels = ReadBackBufferPixels(renderer ? renderer->GetDevice() : nullptr, width, height);
  };
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    GameGUI* gui = GameGUI::Get();
    if (!limit.Waiting(state)) return false;
    GUIChat* chat = Chat();
    switch (phase) {
      case MENUS:
        if (!start.Step(game, chat)) return !start.failed;
        if (!game->IsMapReady() || Renderer::Get()->GetBackBufferHeight() != 720) return true;
        // Stilled, the history shown for as long as the test reads it, without the pulsing damage tint.
        CorvaneTest::HoldCreatures(game);
        if (Application* app = Application::Get()) app->SetTimeFactor(0.0f);
        if (GUIBase* parent = gui->GetInGame()->GetParent()) parent->RemoveChild(gui->GetInGame());
        for (int i = 1; i <= 6; ++i) chat->AddMessage("Bo: line " + std::to_string(i), false);
        phase = LINES;
        state = "six received lines in the history";
        return true;
      case LINES:
        if (!busy.QuietFor(frame, 10) || chat->GetDrawnHistory().lines == 0) return true;
        x = chat->GetX(), y = chat->GetY(), h = chat->GetHeight();
        L = chat->GetDrawnHistory().lineHeight;
        drawnLines = chat->GetDrawnHistory().lines;
        picture(with);
        gui->GetRoot()->RemoveChild(chat);
        phase = WITH;
        return true;
      case WITH:
        phase = WITHOUT;
        return true;
      case WITHOUT:
        picture(without);
        gui->GetRoot()->AddChild(chat);
        phase = DONE;
        return false;
      default:
        return false;
    }
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0) << result.error;
  ASSERT_TRUE(start.started) << "the host's peer on loopback";
  ASSERT_EQ(phase, DONE) << "stopped before: " << state;
  ASSERT_EQ(width, 1280u);
  ASSERT_EQ(with.size(), without.size());
  // The box 120 high, its bottom 200 above the screen's; lines of the 20-pixel chat font.
  EXPECT_FLOAT_EQ(x, 24.0f);
  EXPECT_FLOAT_EQ(y, 720.0f - 200.0f - 120.0f);
  EXPECT_FLOAT_EQ(h, 120.0f);
  ASSERT_FLOAT_EQ(L, 20.0f);
  // int(120 / 20) - 5 = 1 line feed: the last two lines, the last one's
  // baseline at y + h + 16 - 3 L, the one before a line higher.
  EXPECT_EQ(drawnLines, 2);
  const float lastBaseline = y + h + 16.0f - 3.0f * L;
  const std::vector<std::pair<int, int>> bands =
      DifferingRowBands(with, without, int(width), 0, int(x + 400.0f), int(y - 6.0f * L), int(y + h + 2.0f * L));
  std::string seen;
  for (const auto& band : bands) seen += " [" + std::to_string(band.first) + ", " + std::to_string(band.second) + "]";
  ASSERT_EQ(bands.size(), 2u) << "rows drawn:" << seen;
  // Letters without descenders end on their baseline; the shadow a pixel below.
  EXPECT_NEAR(float(bands[1].second), lastBaseline, 2.0f) << seen;
  EXPECT_NEAR(float(bands[0].second), lastBaseline - L, 2.0f) << seen;
  EXPECT_GT(bands[0].first, int(lastBaseline - 2.0f * L)) << "no older line above: " << seen;
}

}  // namespace
}  // namespace CorvaneTest
