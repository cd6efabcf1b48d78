// The in-game chat: its line editor, commands, history bound, timers and the
// network overlay's lines, with a recording stand-in for the match's network.
#include "game/menus/GUIChat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/menus/GUIHelpers.h"
#include "game/menus/MatchNetwork.h"

using Corvane::GUIChat;
using Corvane::GUIBase;

namespace {

struct RecordingNetwork : IMatchNetwork {
  bool host = true;
  std::string name = "Ana";
  std::vector<std::string> sent;
  std::vector<BoardLine> lines;
  Traffic traffic;
  bool IsOnline() const override { return true; }
  bool IsHost() const override { return host; }
  std::string GetNameOfSlot(int32_t) const override { return ""; }
  uint32_t GetBoardRevision() const override { return 0; }
  std::string GetPlayerName() const override { return name; }
  void SendChat(const std::string& text) override { sent.push_back(text); }
  Traffic GetTraffic() const override { return traffic; }
  std::vector<BoardLine> GetBoardLines() const override { return lines; }
};

struct ChatFixture : ::testing::Test {
  RecordingNetwork network;
  GUIChat chat{"GUIChat"};
  void SetUp() override { Corvane::ServiceSlot<IMatchNetwork>::Set(&network); }
  void TearDown() override { Corvane::ServiceSlot<IMatchNetwork>::Clear(&network); }
  int32_t Char(int32_t code) { return chat.OnInput(GUIBase::EVENT_CHAR, code, 0); }
  void Type(const std::string& text) {
    for (unsigned char c : text) Char(c);
  }
};

}  // namespace

TEST_F(ChatFixture, TheEditorTable) {
  struct Case {
    const char* typed;  // "\b" is Backspace
    std::vector<std::string> sent;
    std::string history;  // the last history line ("" none)
    bool overlay;
  };
  const Case cases[] = {
      {"\b", {}, "", false},                               // Backspace on an empty line
      {"hi\b\bok", {"Ana: ok"}, "ok", false},               // Backspace takes the last character
      {"-netstat", {}, "-netstat", true},                   // a command: local, toggles
      {"-netstat now", {}, "-netstat now", false},          // the word before the blank; toggles back
      {"-", {"Ana: -"}, "-", false},                        // "-" alone is an ordinary line
      {"-other", {}, "-other", false},                      // other commands stay local
  };
  for (const Case& c : cases) {
    network.sent.clear();
    const size_t before = chat.GetHistory().size();
    ASSERT_EQ(Char(13), GUIChat::CONSUMED);
    ASSERT_TRUE(chat.IsTyping());
    for (const char* p = c.typed; *p; ++p) EXPECT_EQ(Char(*p == '\b' ? 8 : static_cast<unsigned char>(*p)), GUIChat::CONSUMED);
    EXPECT_EQ(Char(13), GUIChat::CONSUMED);
    EXPECT_FALSE(chat.IsTyping()) << c.typed;
    EXPECT_EQ(network.sent, c.sent) << c.typed;
    ASSERT_EQ(chat.GetHistory().size(), before + (c.history.empty() ? 0u : 1u)) << c.typed;
    if (!c.history.empty()) {
      EXPECT_EQ(chat.GetHistory().back(), c.history) << c.typed;
    }
    EXPECT_EQ(chat.IsOverlayOn(), c.overlay) << c.typed;
    EXPECT_TRUE(chat.GetInput().empty());
  }
  EXPECT_EQ(chat.GetHistory().size(), 5u) << "an empty line adds nothing";
}

TEST_F(ChatFixture, KeysAreConsumedWhileTypingAndUnmappedCharactersDropped) {
  EXPECT_NE(chat.OnInput(GUIBase::EVENT_KEY_DOWN, 'W', 0), GUIChat::CONSUMED) << "closed: keys go on";
  Char(13);
  EXPECT_EQ(chat.OnInput(GUIBase::EVENT_KEY_DOWN, 'W', 0), GUIChat::CONSUMED);
  EXPECT_EQ(chat.OnInput(GUIBase::EVENT_KEY_UP, 'W', 0), GUIChat::CONSUMED);
  Char('a');
  EXPECT_EQ(Char(0x4E2D), GUIChat::CONSUMED) << "a character the fonts lack is consumed";
  Char(0xE9);  // within the fonts' 8-bit codes
  EXPECT_EQ(chat.GetInput(), std::string("a\xE9"));
  // Escape clears and closes; nothing is sent.
  EXPECT_EQ(Char(27), GUIChat::CONSUMED);
  EXPECT_FALSE(chat.IsTyping());
  EXPECT_TRUE(chat.GetInput().empty());
  EXPECT_TRUE(network.sent.empty());
  // The typed line never grows past the texts' bound.
  Char(13);
  Type(std::string(FIT_TEXT_LIMIT + 40, 'x'));
  EXPECT_EQ(chat.GetInput().size(), FIT_TEXT_LIMIT);
}

TEST_F(ChatFixture, TwentySecondsWithoutAKeyCloseTheEditorAndKeepTheText) {
  Char(13);
  Type("half");
  chat.Advance(19.0f);
  chat.Advance(1.5f);
  EXPECT_TRUE(chat.IsTyping()) << "the close comes on the frame after 20 s";
  chat.Advance(0.1f);
  EXPECT_FALSE(chat.IsTyping());
  Char(13);
  EXPECT_TRUE(chat.IsTyping());
  EXPECT_EQ(chat.GetInput(), "half");
  // The history shows for 10 s after a line.
  chat.AddMessage("Bo: hey", false);
  EXPECT_FLOAT_EQ(chat.GetHistoryTime(), 0.0f);
  chat.Advance(10.5f);
  EXPECT_GE(chat.GetHistoryTime(), 10.0f);
}

TEST_F(ChatFixture, TheHistoryKeepsTheLastFiftyLinesAndReceivedLinesAreNotSent) {
  for (int i = 1; i <= 51; ++i) chat.AddMessage("Bo: " + std::to_string(i), false);
  ASSERT_EQ(chat.GetHistory().size(), GUIChat::MAX_HISTORY);
  EXPECT_EQ(chat.GetHistory().front(), "Bo: 2");
  EXPECT_EQ(chat.GetHistory().back(), "Bo: 51");
  EXPECT_TRUE(network.sent.empty());
  // A received line that looks like a command is only shown.
  chat.AddMessage("-netstat", false);
  EXPECT_FALSE(chat.IsOverlayOn());
  chat.AddMessage("", true);
  EXPECT_EQ(chat.GetHistory().back(), "-netstat");
}

TEST_F(ChatFixture, AWideNameIsCutBeforeItGoesOut) {
  network.name = std::string(200, 'W');
  chat.AddMessage("hello", true);
  ASSERT_EQ(network.sent.size(), 1u);
  const std::string& line = network.sent[0];
  ASSERT_NE(line.find(": hello"), std::string::npos);
  // Without the font the cut keeps at most the texts' bound.
  EXPECT_LE(line.find(": hello"), FIT_TEXT_LIMIT);
}

TEST_F(ChatFixture, TheOverlayLinesColoursAndBox) {
  network.traffic.sent = 2048;
  network.traffic.peakSent = 4096;
  network.traffic.received = 1024;
  network.traffic.peakReceived = 3072;
  network.lines = {{"Ana", -1, true, true}, {"Bo", 350, false, false}, {"Cy", 501, false, false},
                   {"Di", 20, false, false}, {"Ed", -1, false, false}};
  const std::vector<GUIChat::OverlayLine> lines = chat.GetOverlayLines();
  ASSERT_EQ(lines.size(), 4u) << "the traffic, then every other row with a ping";
  EXPECT_EQ(lines[0].text, "Network: sent 2.00 k[4.00 k] recv 1.00 k [3.00 k]");
  EXPECT_EQ(lines[1].text, "Bo ping: 350");
  EXPECT_EQ(lines[1].colour.y, 1.0f);
  EXPECT_EQ(lines[1].colour.x, 1.0f) << "350 ms is yellow";
  EXPECT_EQ(lines[2].colour.y, 0.0f) << "501 ms is red";
  EXPECT_EQ(lines[3].colour.x, 0.0f) << "20 ms is green";
  // The host with four rows: the box reaches 16 x 3 + 44.
  network.lines.pop_back();
  EXPECT_FLOAT_EQ(chat.GetOverlayBottom(), 92.0f);
  network.host = false;
  network.lines = {{"Ana", 40, false, true}, {"Bo", -1, true, false}};
  const std::vector<GUIChat::OverlayLine> client = chat.GetOverlayLines();
  ASSERT_EQ(client.size(), 2u);
  EXPECT_EQ(client[1].text, "Ana [Host] ping: 40");
  EXPECT_FLOAT_EQ(chat.GetOverlayBottom(), 60.0f);
}

TEST(GUIChatText, KeepsTheTextAfterTheOldLineFeeds) {
  struct Case {
    const char* wrapped;
    int32_t visible;
    const char* kept;
    int32_t feeds;
  } cases[] = {
      {"a\nb\nc\nd", 1, "c\nd", 1},
      {"a\nb\nc\nd", 0, "d", 0},
      {"a\nb", 5, "a\nb", 1},
      {"a\nb\nc", -3, "c", 0},  // the latest line always shows
      {"a", 0, "a", 0},
      {"", 4, "", 0},  // a font that wraps nothing yet
  };
  for (const Case& c : cases) {
    int32_t feeds = -1;
    EXPECT_EQ(GUIChat::KeepLastLines(c.wrapped, c.visible, &feeds), c.kept) << c.wrapped << " / " << c.visible;
    EXPECT_EQ(feeds, c.feeds) << c.wrapped << " / " << c.visible;
  }
}

// The history of a box h high with lines L high, from one line per message:
// int(h / L) - 5 line feeds kept, the latest lines, the last one's baseline
// at y + h + 16 - 3 L.
TEST(GUIChatText, TheBoxKeepsTheLatestLinesTheBoxHeightGives) {
  struct Case {
    float h, L;
    int32_t messages;
    int32_t shown;
  };
  const Case cases[] = {
      {120, 20, 10, 2},  // the game's box with the chat font: one line feed
      {120, 20, 1, 1},   {120, 17, 10, 3}, {120, 24, 10, 1}, {120, 30, 10, 1},  // never less than the latest line
      {200, 20, 50, 6},  {200, 16, 50, 8}, {200, 20, 4, 4},  {0, 20, 4, 1},
  };
  const float y = 380.0f;
  for (const Case& c : cases) {
    std::string wrapped;
    for (int32_t i = 1; i <= c.messages; ++i) wrapped += (i > 1 ? "\n" : "") + std::string("m") + std::to_string(i);
    int32_t feeds = 0;
    const std::string text = GUIChat::KeepLastLines(wrapped, GUIChat::VisibleLines(c.h, c.L), &feeds);
    const std::string at = "h " + std::to_string(c.h) + " L " + std::to_string(c.L) + " messages " +
                           std::to_string(c.messages);
    EXPECT_EQ(feeds + 1, c.shown) << at;
    std::string latest;
    for (int32_t i = c.messages - c.shown + 1; i <= c.messages; ++i)
      latest += (latest.empty() ? "" : "\n") + std::string("m") + std::to_string(i);
    EXPECT_EQ(text, latest) << at;
    const float first = GUIChat::FirstBaseline(y, c.h, c.L, feeds);
    EXPECT_FLOAT_EQ(first, y + c.h + 16.0f - float(feeds + 3) * c.L) << at;
    EXPECT_FLOAT_EQ(first + float(feeds) * c.L, y + c.h + 16.0f - 3.0f * c.L) << "the last line: " << at;
  }
}
