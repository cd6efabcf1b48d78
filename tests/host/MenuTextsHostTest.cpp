// The demo's menu screens drawn by the program as wyx wires it, on the OpenGL
// device, their pictures read back: the main screen's captions sit centred in
// their buttons; Down moves the focus while the pointer rests on a button;
// the lobby's chat line shows inside its chat box and its first row names the
// player; the server list's rows are drawn inside their columns and a click on
// a row selects it; a client's Back leaves its host; no text any screen
// draws is a localisation key or an item's name; and each screen draws only
// its own items, its texts inside their boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/foundation/ServiceSlot.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/ui/GUIBase.h"
#include "game/app/Game.h"
#include "game/menus/MainMenuItems.h"
#include "host/BackBuffer.h"
#include "host/MenuSteps.h"
#include "menuframework/SpriteBatch.h"

namespace CorvaneTest {
namespace MenuTextsHostTests {
namespace {

using namespace Corvane;
using namespace FennickFramework;

// The renderer's sink, keeping every text it draws.
class TextTee : public ISpriteSink {
 public:
  explicit TextTee(std::set<std::string>* texts) : m_pReal(MakeRendererSink()), m_pTexts(texts) {}
  void BeginFlush() override { m_pReal->BeginFlush(); }
  void DrawQuads(const SpriteQuad* quads, uint32_t count, const FennickFramework::DrawRecord& record) override {
    m_pReal->DrawQuads(quads, count, record);
  }
  void DrawText(const TextRecord& text) override {
    if (!text.text.empty()) m_pTexts->insert(text.text);
    m_pReal->DrawText(text);
  }
  void EndFlush() override { m_pReal->EndFlush(); }

 private:
  std::unique_ptr<ISpriteSink> m_pReal;
  std::set<std::string>* m_pTexts;
};

// A service listing three games.
class ThreeGames : public IMenuNetwork {
 public:
  ThreeGames() {
    for (int i = 0; i < 3; ++i) {
      OnlineScreens::ServerEntry e;
      e.name = "game " + std::to_string(i);
      e.lobbyId = 0x2200000000000000ull + uint64_t(i);
      e.mapIndex = i;
      e.ping = 30;
      e.members = 1;
      m_aList.push_back(e);
    }
  }
  bool IsSteamReady() const override { return true; }
  void Disconnect() override { ++disconnects; }
  bool StartClient() override {
    ++clients;
    return true;
  }
  bool IsConnectedClient() const override { return connected; }
  std::vector<OnlineScreens::ServerEntry> GetLobbyList() const override { return m_aList; }
  const std::vector<OnlineScreens::ServerEntry>& List() const { return m_aList; }
  int disconnects = 0, clients = 0;
  bool connected = false;

 private:
  std::vector<OnlineScreens::ServerEntry> m_aList;
};

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const {
    return x >= 0 && y >= 0 && uint32_t(x) < width && uint32_t(y) < height ? pixels[size_t(y) * width + size_t(x)] : 0;
  }
};
Picture ReadFrame() {
  Picture p;
  auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
  if (renderer) p.pixels = ReadBackBufferPixels(renderer->GetDevice(), p.width, p.height);
  return p;
}
int Channel(uint32_t c, int shift) { return int((c >> shift) & 0xFF); }
int Lowest(uint32_t c) { return std::min({Channel(c, 16), Channel(c, 8), Channel(c, 0)}); }
int Highest(uint32_t c) { return std::max({Channel(c, 16), Channel(c, 8), Channel(c, 0)}); }

// The box of the pixels inside r that test takes; empty when there are none.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, count = 0;
  float CentreX() const { return 0.5f * float(left + right + 1); }
  float CentreY() const { return 0.5f * float(top + bottom + 1); }
};
template <class Test>
Box Ink(const Picture& p, const Rect& r, Test test) {
  Box b;
  for (int y = int(r.y); y < int(r.y + r.height); ++y)
    for (int x = int(r.x); x < int(r.x + r.width); ++x)
      if (test(p.At(x, y))) {
        b.left = std::min(b.left, x), b.right = std::max(b.right, x);
        b.top = std::min(b.top, y), b.bottom = std::max(b.bottom, y);
        ++b.count;
      }
  return b;
}
Rect Grown(const Rect& r, float by) { return Rect(r.x - by, r.y - by, r.width + 2 * by, r.height + 2 * by); }
bool Inside(const Rect& r, int x, int y) { return float(x) >= r.x && float(x) < r.x + r.width && float(y) >= r.y && float(y) < r.y + r.height; }

// The keys of the menus' texts whose text is not the key itself.
std::set<std::string> LocalisationKeys() {
  std::ifstream in(std::string(HOST_DATA_DIR) + "/loc/menu_en.script");
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const std::regex entry("\\n\\s*(?:\\[\"([^\"]+)\"\\]|([A-Za-z_0-9]+))\\s*=\\s*\"([^\"]*)\"");
  std::set<std::string> keys;
  for (auto it = std::sregex_iterator(all.begin(), all.end(), entry); it != std::sregex_iterator(); ++it) {
    const std::string key = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
    if (key != (*it)[3].str()) keys.insert(key);
  }
  return keys;
}

// The names of a screen's items.
void AddItemNames(FlashItem* item, std::set<std::string>& names) {
  auto* instancer = dynamic_cast<FlashInstancer*>(item);
  if (!instancer) return;
  for (int32_t i = 0; i < instancer->GetChildCount(); ++i)
    if (FlashItem* child = instancer->GetChildAt(i)) {
      if (!child->m_sName.empty()) names.insert(child->m_sName);
      AddItemNames(child, names);
    }
}

// Keys as the menus read them, with a pointer that stays where it was put.
struct Pointer : KeyDriver {
  float x = -1000.0f, y = -1000.0f;
  void Place() {
    state.mouseX = x;
    state.mouseY = y;
  }
  void Press(uint8_t key) {
    KeyDriver::Press(key);
    Place();
  }
  void Frame() {
    KeyDriver::Frame();
    Place();
  }
};

// A ready test that holds until the state has lasted n frames.
std::function<bool()> For(int frames, std::function<bool()> ready) {
  auto seen = std::make_shared<int>(0);
  return [=] {
    *seen = ready() ? *seen + 1 : 0;
    return *seen > frames;
  };
}

// The steps on the OpenGL device at the program's own size; how many were reached.
template <class Keys>
size_t RunOnOpenGL(std::vector<Step>& steps, Keys& keys) {
  size_t reached = 0;
  RunSteps(
      "", steps, keys, reached,
      [](HostOptions& options) {
        options.openGL = true;
        options.width = options.height = 0;  // the program's own size
      },
      300);
  return reached;
}

Rect HitRect(int32_t screen, const char* name) {
  FlashItem* item = Menu()->FindItem(screen, name);
  return item ? item->m_HitRect : Rect();
}

TEST(MenuTextsHost, TheDemoScreensShowTheirTextsWhereTheirItemsStand) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for the OpenGL device";
  Pointer keys;
  ThreeGames games;
  std::set<std::string> drawn, names;
  struct Caption {
    std::string name;
    Rect button;
    Box ink, capital;
  };
  std::vector<Caption> captions;
  std::string rowName, chatLine, playerName;
  Picture beforeChat, afterChat, servers;
  Rect history, input, place;
  std::vector<Rect> rowBands;
  Rect nameColumn;
  uint64_t clicked = 0;
  int disconnectsBefore = 0, clientsBefore = 0;
  bool clientLeft = false;
  const auto settled = [](MainMenuState state, int32_t screen) {
    return [=] { return Settled(Menu(), state, screen); };
  };
  std::vector<Step> steps = {
      {"the main screen", For(3, settled(MMS_MAIN_MENU, 0)),
       [&] {
         SpriteBatch::GetInstance()->SetSink(std::make_unique<TextTee>(&drawn));
         for (int32_t screen : {0, 1, 2, 3, 4, 5, 6, 7}) AddItemNames(Menu()->GetScreen(screen), names);
         for (uint8_t mode : {1, 2}) AddItemNames(Menu()->GetPopup(mode), names);
         const Picture p = ReadFrame();
         for (const char* name : {"PLAY_ONLINE", "PLAY_OFFLINE", "OPTIONS", "EXIT", "CREDITS"}) {
           const Rect r = HitRect(0, name);
           // The caption's white on the button's tint (its border inset by 4 pixels);
           // its line's middle is its first letter's, a capital's.
           const auto white = [](uint32_t c) { return Lowest(c) > 215; };
           const Box whole = Ink(p, Grown(r, -4), white);
           Rect first(float(whole.left), r.y + 4, 0, r.height - 8);
           while (Ink(p, Rect(first.x + first.width, first.y, 1, first.height), white).count > 0) first.width += 1;
           captions.push_back({name, r, whole, Ink(p, first, white)});
         }
         // The pointer rests on CREDITS while Down is pressed.
         const Rect credits = HitRect(0, "CREDITS");
         keys.x = credits.x + credits.width / 2, keys.y = credits.y + credits.height / 2;
         keys.Press(MENU_KEY_DOWN);
       }},
      {"the focus moved down under a resting pointer",
       For(3, [] { return Focused("OPTIONS") || Focused("EXIT"); }),
       [&] {
         keys.x = keys.y = -1000.0f;
         Menu()->SetScreen(MMS_OPTIONS);
       }},
      {"the options", For(3, settled(MMS_OPTIONS, 7)), [&] { keys.Press(MENU_KEY_ESCAPE); }},
      {"the main screen again", For(3, settled(MMS_MAIN_MENU, 0)),
       [] { Menu()->ShowPopup("Exit_Ask", 3, nullptr, nullptr); }},
      {"the exit question", For(3, [] {
         auto* popup = dynamic_cast<FlashContainer*>(Menu()->GetPopup(2));
         return Menu()->GetPopupMode() == 2 && popup && popup->GetAnimationIndex() == 1;
       }),
       [&] { keys.Press(MENU_KEY_ESCAPE); }},
      {"the question closed", For(3, [] { return Menu()->GetPopupMode() == 0; }),
       [] {
         Game::Get()->SetGameType(0);
         Menu()->SetScreen(MMS_CAMPAIGN);
       }},
      {"the campaign", For(3, settled(MMS_CAMPAIGN, 3)),
       [] {
         Game::Get()->SetChosenCharacter(4);
         Menu()->SetScreen(MMS_LOBBY);
       }},
      {"the lobby", For(5, settled(MMS_LOBBY, 4)),
       [&] {
         Menu()->SetPreviewShown(false);
         auto* label = dynamic_cast<FlashLabel*>(Menu()->FindItem(4, "PLAYER1_NAME_TXT"));
         rowName = label ? label->m_sText : "";
         playerName = Game::Get()->GetPlayerName();
       }},
      {"the lobby without the preview", For(2, [] { return true; }),
       [&] {
         beforeChat = ReadFrame();
         // A line typed as a player types it: its characters, then Enter.
         // A letter of the character map goes in as its font code; one without an entry does not.
         const int32_t typed[] = {'h', 'i', ' ', 'a', 'l', 'l', 0x0142, 0x4E2D};
         for (int32_t c : typed) Menu()->OnInput(GUIBase::EVENT_CHAR, c, 0);
         Menu()->OnInput(GUIBase::EVENT_KEY_DOWN, 13, 0);
         chatLine = Menu()->GetLobbyChat();
       }},
      {"the chat line drawn", For(3, [] { return true; }),
       [&] {
         afterChat = ReadFrame();
         history = HitRect(4, "CHATTEXT_TXT_DESC");
         input = HitRect(4, "CHAT_TXT_DESC");
         place = HitRect(4, "CHARACTER_PLACE");
         ServiceSlot<IMenuNetwork>::Set(&games);
         Game::Get()->SetGameType(1);
         Menu()->SetScreen(MMS_SERVER_LIST);
       }},
      {"the server list", For(3, [] { return Settled(Menu(), MMS_SERVER_LIST, 5) && Menu()->GetServerRows().size() == 3; }),
       [&] {
         servers = ReadFrame();
         nameColumn = HitRect(5, "SERVER_COL_TXT");
         const float s = MenuScreenScale.y;
         for (int k = 0; k < 3; ++k)
           rowBands.push_back(Rect(nameColumn.x, nameColumn.y + (25.0f * float(k) - 2.0f) * s, nameColumn.width, 20.0f * s));
         // A click in the middle of the third row's name.
         keys.Clear();
         keys.x = nameColumn.x + 20.0f, keys.y = rowBands[2].y + rowBands[2].height / 2;
         keys.Place();
         keys.state.mouseMoved = true;
         keys.state.leftButton = Input::STATE_PRESSED | Input::STATE_DOWN;
         keys.fresh = true;
       }},
      {"the click taken", For(2, [] { return true; }),
       [&] {
         clicked = Menu()->GetSelectedLobby();
         keys.x = keys.y = -1000.0f;
         // A client in its host's lobby.
         games.connected = true;
         Menu()->SetScreen(MMS_LOBBY);
       }},
      {"a client's lobby", For(3, settled(MMS_LOBBY, 4)),
       [&] {
         disconnectsBefore = games.disconnects, clientsBefore = games.clients;
         keys.Press(MENU_KEY_ESCAPE);
       }},
      {"the client back on the server list", For(2, settled(MMS_SERVER_LIST, 5)),
       [&] {
         clientLeft = games.disconnects == disconnectsBefore + 1 && games.clients == clientsBefore + 1;
         ServiceSlot<IMenuNetwork>::Clear(&games);
         Game::Get()->SetGameType(0);
         Menu()->SetScreen(MMS_MISSION_END);
       }},
      {"the mission end", For(3, settled(MMS_MISSION_END, 6)),
       [] { SpriteBatch::GetInstance()->SetSink(MakeRendererSink()); }},
  };
  const size_t reached = RunOnOpenGL(steps, keys);
  ServiceSlot<IMenuNetwork>::Clear(&games);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");

  for (const Caption& c : captions) {
    ASSERT_GT(c.ink.count, 10) << c.name << ": no caption drawn in its button";
    ASSERT_GT(c.capital.count, 3) << c.name;
    EXPECT_NEAR(c.capital.CentreY(), c.button.y + c.button.height / 2, 2.0f) << c.name;
    EXPECT_NEAR(c.ink.CentreX(), c.button.x + c.button.width / 2, 2.0f) << c.name;
  }

  // The chat line: pixels changed in the history box, none outside the chat box.
  const std::string& name = playerName;
  EXPECT_FALSE(name.empty()) << "the player has a name (the settings', else the system's)";
  EXPECT_EQ(rowName, name) << "the lobby's first row names the player";
  EXPECT_EQ(chatLine, name + ": hi all\x1C\n");
  ASSERT_GT(history.width, 0.0f);
  int inHistory = 0, outside = 0;
  for (uint32_t y = 0; y < afterChat.height; ++y)
    for (uint32_t x = 0; x < afterChat.width; ++x)
      if (ColourDistance(afterChat.At(int(x), int(y)), beforeChat.At(int(x), int(y))) > 40) {
        if (Inside(Grown(history, 2), int(x), int(y)))
          ++inHistory;
        else if (!Inside(Grown(input, 16), int(x), int(y)))  // the input line's cursor blinks
          ++outside;
      }
  EXPECT_GT(inHistory, 20) << "the line shows in the chat box";
  EXPECT_EQ(outside, 0) << "nothing changes outside the chat box";

  // The rows' texts inside the names' column, each in its band; a click selects the row under it.
  ASSERT_GT(nameColumn.width, 0.0f);
  for (size_t k = 0; k < rowBands.size(); ++k)
    EXPECT_GT(Ink(servers, rowBands[k], [](uint32_t c) { return Highest(c) > 120; }).count, 10) << "row " << k;
  EXPECT_EQ(clicked, games.List()[2].lobbyId);
  EXPECT_TRUE(clientLeft) << "a client's Back leaves its host and starts a fresh client";

  // No text drawn is a key of the menus' texts, a missing one or an item's name.
  const std::set<std::string> keysOfTexts = LocalisationKeys();
  ASSERT_GT(keysOfTexts.size(), 50u);
  ASSERT_GT(names.size(), 50u);
  EXPECT_GT(drawn.size(), 30u) << "the screens' texts were seen";
  for (const std::string& text : drawn) {
    EXPECT_EQ(keysOfTexts.count(text), 0u) << "a raw key on screen: " << text;
    EXPECT_EQ(names.count(text), 0u) << "an item's name on screen: " << text;
    EXPECT_EQ(text.find("NO LOCALIZADO"), std::string::npos) << text;
  }
  for (const char* expected : {"Options", "Resolution", "Choose a mission", "Campaign", "Score", "Kills", "Servers"})
    EXPECT_EQ(drawn.count(expected), 1u) << "shown: " << expected;
}

// A service listing the games it is given, the platform ready.
class Listing : public IMenuNetwork {
 public:
  bool IsSteamReady() const override { return true; }
  void Disconnect() override {}
  bool StartClient() override { return true; }
  std::vector<OnlineScreens::ServerEntry> GetLobbyList() const override { return list; }
  std::vector<OnlineScreens::ServerEntry> list;
};

// Light pixels: captions, borders and frames, not a panel's dark fill.
bool Light(uint32_t c) { return Lowest(c) > 140; }

// Each screen draws only its own items: the online choices (reached by
// Co-op) show nothing of another panel between their buttons; the server
// list's first-row mark starts inside its panel's border, and with no game
// listed neither it nor the game's picture is drawn; the lobby's chat input
// of 64 characters stays inside its box; the pop-up of a port in use keeps
// its text above its button.
TEST(MenuTextsHost, EachScreenDrawsOnlyItsOwnItemsInsideTheirBoxes) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for the OpenGL device";
  KeyDriver keys;
  Listing games;
  OnlineScreens::ServerEntry game;
  game.name = "game 0";
  game.lobbyId = 0x1100000000000001ull;
  game.members = 1;
  Picture choices, listed, empty, beforeChat, afterChat, popup;
  std::vector<Rect> choiceButtons, popupButtons;
  Rect mark, picture, input, text;
  bool markShownListed = false, markShownEmpty = true;
  const auto settled = [](MainMenuState state, int32_t screen) {
    return [=] { return Settled(Menu(), state, screen); };
  };
  std::vector<Step> steps = {
      {"the main screen", For(3, settled(MMS_MAIN_MENU, 0)),
       [&] {
         ServiceSlot<IMenuNetwork>::Set(&games);
         keys.Press(MENU_KEY_UP);
       }},
      {"online play in focus", For(2, [] { return Focused("PLAY_ONLINE"); }), [&] { keys.Press(MENU_KEY_ENTER); }},
      // Enter may reach two frames of the main screen: on to the game modes or past them.
      {"the game modes", For(2, [] { return Focused("COOP") || Focused("CREATE"); }),
       [&] {
         if (Focused("COOP")) keys.Press(MENU_KEY_ENTER);
       }},
      {"the online choices come in", For(20, [] {
         FlashContainer* level2 = Menu()->GetScreen(2);
         return Focused("CREATE") && level2 && level2->IsAnimationFinished();
       }),
       [&] {
         choices = ReadFrame();
         for (const char* name : {"QUICK_MATCH", "CREATE", "JOIN"}) choiceButtons.push_back(HitRect(2, name));
         games.list = {game};
         Menu()->SetScreen(MMS_SERVER_LIST);
       }},
      {"the server list with a game", For(3, [] { return Settled(Menu(), MMS_SERVER_LIST, 5) && Menu()->GetServerRows().size() == 1; }),
       [&] {
         listed = ReadFrame();
         mark = HitRect(5, "F_ICON");
         picture = HitRect(5, "CAMPAIGN_IMG");
         FlashItem* icon = Menu()->FindItem(5, "F_ICON");
         markShownListed = icon && icon->m_bVisible;
         games.list.clear();
       }},
      {"the server list empty", For(3, [] { return Menu()->GetServerRows().empty(); }),
       [&] {
         empty = ReadFrame();
         FlashItem* icon = Menu()->FindItem(5, "F_ICON");
         markShownEmpty = icon && icon->m_bVisible;
         ServiceSlot<IMenuNetwork>::Clear(&games);
         Game::Get()->SetGameType(0);
         Game::Get()->SetChosenCharacter(4);
         Menu()->SetScreen(MMS_LOBBY);
       }},
      {"the lobby", For(5, settled(MMS_LOBBY, 4)), [] { Menu()->SetPreviewShown(false); }},
      {"the lobby without the preview", For(2, [] { return true; }),
       [&] {
         beforeChat = ReadFrame();
         for (int i = 0; i < 64; ++i) Menu()->OnInput(GUIBase::EVENT_CHAR, 'W', 0);
       }},
      {"the long line typed", For(3, [] { return Menu()->GetChatInput().size() == 64; }),
       [&] {
         afterChat = ReadFrame();
         input = HitRect(4, "CHAT_TXT_DESC");
         Menu()->OnInput(GUIBase::EVENT_KEY_DOWN, 13, 0);
         Menu()->ShowPopup("HostPortBusy", 0, nullptr, nullptr);
       }},
      {"the port's pop-up", For(3, [] {
         auto* open = dynamic_cast<FlashContainer*>(Menu()->GetPopup(1));
         return Menu()->GetPopupMode() == 1 && open && open->GetAnimationIndex() == 1;
       }),
       [&] {
         popup = ReadFrame();
         FlashItem* title = MainMenuItems::Child(Menu()->GetPopup(1), "TITLE_TXT");
         FlashItem* no = MainMenuItems::Child(Menu()->GetPopup(1), "NO");
         text = title ? title->m_HitRect : Rect();
         popupButtons.push_back(no ? no->m_HitRect : Rect());
         keys.Press(MENU_KEY_ESCAPE);
       }},
  };
  const size_t reached = RunOnOpenGL(steps, keys);
  ServiceSlot<IMenuNetwork>::Clear(&games);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");

  // Between the online choices' buttons only their own panel shows.
  ASSERT_EQ(choiceButtons.size(), 3u);
  for (size_t k = 0; k + 1 < choiceButtons.size(); ++k) {
    const Rect& a = choiceButtons[k];
    const Rect& b = choiceButtons[k + 1];
    ASSERT_GT(b.y, a.y + a.height) << "the buttons stand one under another";
    const Rect gap(a.x, a.y + a.height + 2, a.width, b.y - a.y - a.height - 4);
    EXPECT_EQ(Ink(choices, gap, Light).count, 0) << "another panel's items between the choices " << k << " and " << k + 1;
  }

  // The first row's mark starts inside the panel: the few pixels left of it
  // are the panel's fill, and its border lies further left.
  ASSERT_GT(mark.width, 0.0f);
  EXPECT_TRUE(markShownListed);
  const int row = int(mark.y + mark.height / 2);
  EXPECT_EQ(Ink(listed, Rect(mark.x - 4, float(row), 3, 1), Light).count, 0) << "the mark over the panel's border";
  EXPECT_GT(Ink(listed, Rect(mark.x - 120, float(row), 116, 1), Light).count, 0) << "the panel's border left of the mark";
  // With no game listed: no mark, no picture frame.
  EXPECT_FALSE(markShownEmpty);
  EXPECT_EQ(Ink(empty, Grown(mark, -1), Light).count, 0) << "the mark drawn with no game listed";
  ASSERT_GT(picture.width, 0.0f);
  EXPECT_EQ(Ink(empty, picture, Light).count, 0) << "an empty preview drawn with no game listed";

  // The 64 characters change pixels inside the input's box (its bottom 16 pixels lower) and nowhere else.
  ASSERT_GT(input.width, 0.0f);
  const Rect box(input.x - 1, input.y - 1, input.width + 2, input.height + 18);
  int inside = 0, outside = 0;
  for (uint32_t y = 0; y < afterChat.height; ++y)
    for (uint32_t x = 0; x < afterChat.width; ++x)
      if (ColourDistance(afterChat.At(int(x), int(y)), beforeChat.At(int(x), int(y))) > 40)
        (Inside(box, int(x), int(y)) ? inside : outside) += 1;
  EXPECT_GT(inside, 200) << "the line shows in its box";
  EXPECT_EQ(outside, 0) << "the line runs out of its box";

  // The pop-up's text: inside its box, which ends above the button, and nothing light between them.
  ASSERT_GT(text.height, 0.0f);
  ASSERT_EQ(popupButtons.size(), 1u);
  const Rect& ok = popupButtons[0];
  EXPECT_GT(Ink(popup, text, Light).count, 20) << "the text shows";
  EXPECT_LE(text.y + text.height, ok.y) << "the text's box ends above the button";
  const Rect between(text.x, text.y + text.height, text.width, ok.y - text.y - text.height);
  EXPECT_EQ(Ink(popup, between, Light).count, 0) << "text runs below its box toward the button";
}

}  // namespace
}  // namespace MenuTextsHostTests
}  // namespace CorvaneTest
