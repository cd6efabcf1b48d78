// The in-game chat of an online match through the program as wyx wires it,
// on the demo data: a host alone starts the match, lines typed into the window
// go through the chat's line editor and show in its box at the bottom left,
// the latest that fit, for ten seconds after each and while the editor is open;
// received lines show the same way.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/ui/Font.h"
#include "game/app/Game.h"
#include "game/menus/GUIChat.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuFonts.h"
#include "game/net/NetworkManager.h"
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

// The box's rectangle and what it drew in the last frame.
struct BoxFrame {
  float y = 0, h = 0;
  GUIChat::DrawnHistory drawn;
  std::string text;  // the drawn history text
};

// Whether the drawn lines lie in the box above the input line's place, and
// as many as the history has or one more would reach above the box.
::testing::AssertionResult FillsTheBox(const BoxFrame& f, size_t historyLines) {
  const GUIChat::DrawnHistory& d = f.drawn;
  const float L = d.lineHeight, inputBaseline = f.y + f.h - GUIChat::INPUT_RISE;
  const float lastBaseline = d.firstBaseline + float(d.lines - 1) * L;
  std::string at = "box y " + std::to_string(f.y) + " h " + std::to_string(f.h) + ", " + std::to_string(d.lines) +
                   " lines of " + std::to_string(L) + " from baseline " + std::to_string(d.firstBaseline);
  if (d.lines <= 0 || L <= 0) return ::testing::AssertionFailure() << "nothing drawn: " << at;
  if (d.firstBaseline - L < f.y - 1.0f) return ::testing::AssertionFailure() << "above the box: " << at;
  if (lastBaseline > inputBaseline - L + 1.0f) return ::testing::AssertionFailure() << "over the input line: " << at;
  if (size_t(d.lines) < historyLines && d.firstBaseline - 2.0f * L >= f.y)
    return ::testing::AssertionFailure() << "room for another of " << historyLines << " lines: " << at;
  return ::testing::AssertionSuccess();
}

TEST(ChatHost, TypedLinesShowInTheBoxForTenSecondsAndWhileTheEditorIsOpen) {
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.commandLine = "";
  WaitLimit limit(std::chrono::seconds(150));
  enum Phase { MENUS, LOADING, TYPE, CHECK, FADE, EDITOR, CLOSED, RECEIVED, DONE } phase = MENUS;
  const char* state = "the main screen";
  constexpr int kLines = 7;
  int typed = 0;
  std::vector<std::string> lines;  // the history as typed
  std::vector<BoxFrame> afterLine;  // the box after each typed line
  std::vector<std::string> expectedText;
  BoxFrame full, whileEditing, afterEscape, received;
  float hiddenAt = -1.0f;
  int shownFramesUnderTen = 0, hiddenFramesUnderTen = 0;
  uint64_t editorFrom = 0;
  bool started = false, typingAtEnd = false;
  // A change made by input shows in the box's drawing from the frame after it.
  bool drawnNext = false;
  auto frameOf = [](GUIChat* chat) {
    BoxFrame f;
    f.y = chat->GetY();
    f.h = chat->GetHeight();
    f.drawn = chat->GetDrawnHistory();
    int32_t n = 0;
    if (f.drawn.lines > 0) f.text = chat->ShownHistory(GetChatFont(GUIChat::FONT_SIZE), &n);
    return f;
  };
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!limit.Waiting(state)) return false;
    GUIChat* chat = Chat();
    switch (phase) {
      case MENUS: {
        if (!Settled(Menu(), MMS_MAIN_MENU, 0)) return true;
        NetworkManager* manager = NetworkManager::Get();
        if (!manager) return false;
        // A host alone on loopback, on a port of the system's choice.
        manager->BindAddress = "127.0.0.1";
        manager->HostPort = 0;
        manager->FacilitatorPort = 9;
        manager->ConnectAttempts = 1;
        manager->SetLocalName("Ana");
        started = manager->StartServer(false);
        if (!started) return false;
        manager->StartGame();
        phase = LOADING;
        state = "the online match in play with its chat box";
        return true;
      }
      case LOADING: {
        Corvane::Font* font = GetChatFont(GUIChat::FONT_SIZE);
        if (!game || game->GetState() != GS_GAME || !chat || !chat->GetParent() || !font || !font->GetFace())
          return true;
        phase = TYPE;
        state = "the typed lines in the history";
        return true;
      }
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
  ASSERT_TRUE(started) << "the host's peer on loopback";
  ASSERT_EQ(phase, DONE) << "stopped before: " << state;
  // The box laid out as the game GUI places it: 120 high, its bottom 200 above the screen's.
  EXPECT_FLOAT_EQ(full.h, 120.0f);
  ASSERT_EQ(afterLine.size(), size_t(kLines));
  for (size_t i = 0; i < afterLine.size(); ++i) {
    EXPECT_TRUE(FillsTheBox(afterLine[i], i + 1)) << "after line " << i + 1;
    // The latest lines, in their order.
    std::string latest;
    for (size_t k = i + 1 - std::min<size_t>(i + 1, size_t(std::max(afterLine[i].drawn.lines, 0))); k <= i; ++k)
      latest += (latest.empty() ? "" : "\n") + lines[k];
    EXPECT_EQ(afterLine[i].text, latest) << "after line " << i + 1;
  }
  EXPECT_GT(full.drawn.lines, 2) << "a 120-pixel box holds more than two lines of the 20-pixel chat font";
  EXPECT_LT(full.drawn.lines, kLines);
  EXPECT_GT(shownFramesUnderTen, 500) << "shown for the ten seconds";
  EXPECT_EQ(hiddenFramesUnderTen, 0);
  EXPECT_GE(hiddenAt, GUIChat::HISTORY_SECONDS - 0.05f) << "then hidden";
  EXPECT_TRUE(typingAtEnd) << "the editor stays open for 20 s";
  EXPECT_EQ(whileEditing.drawn.lines, full.drawn.lines) << "the history shows while the editor is open";
  EXPECT_EQ(whileEditing.text, full.text);
  EXPECT_EQ(afterEscape.drawn.lines, 0) << "and goes with it";
  EXPECT_TRUE(FillsTheBox(received, 100));
  EXPECT_NE(received.text.find("message 50 "), std::string::npos) << "the latest line:\n" << received.text;
  EXPECT_EQ(received.text.find("message 1 "), std::string::npos) << received.text;
}

}  // namespace
}  // namespace CorvaneTest
