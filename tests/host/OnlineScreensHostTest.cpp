// The lobby and the server list through the program as wyx wires it, on the
// demo data: a host's lobby shows the network manager's board, steps its
// character through the board, asks before starting alone and goes back to
// the campaign closing the game; the server list draws at most 25 rows of
// the lobby list, joins the selected one under the "JoiningGame" pop-up and
// comes back with a fresh client when the join is cancelled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/ServiceSlot.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/net/NetworkManager.h"
#include "host/MenuSteps.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;
using namespace FennickFramework;

// The lobby list of a service with n public games; what the screens asked.
class ListedGames : public IMenuNetwork {
 public:
  explicit ListedGames(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      OnlineScreens::ServerEntry e;
      e.name = "game " + std::to_string(i);
      e.lobbyId = 0x1100000000000000ull + i;
      e.mapIndex = int32_t(i % 9);
      e.ping = int32_t(20 + i);
      e.members = 2;
      e.friendOwner = i == 1;
      m_aList.push_back(e);
    }
  }
  bool IsSteamReady() const override { return true; }
  void Disconnect() override { ++disconnects; }
  bool StartClient() override {
    ++clients;
    return true;
  }
  void SetServerListShown(bool shown) override { listShown = shown; }
  std::vector<OnlineScreens::ServerEntry> GetLobbyList() const override { return m_aList; }
  bool JoinLobby(uint64_t lobby) override {
    joined.push_back(lobby);
    return true;
  }
  int disconnects = 0, clients = 0;
  bool listShown = false;
  std::vector<uint64_t> joined;

 private:
  std::vector<OnlineScreens::ServerEntry> m_aList;
};

// The pop-up of mode is open and has come in: it takes input.
bool PopupReady(uint8_t mode) {
  auto* popup = dynamic_cast<FlashContainer*>(Menu()->GetPopup(mode));
  return Menu()->GetPopupMode() == mode && popup && popup->GetAnimationIndex() == 1;
}

TEST(OnlineScreensHost, TheHostsLobbyShowsTheBoardAndAsksBeforeStartingAlone) {
  KeyDriver keys;
  const auto press = [&](uint8_t key) { return [&keys, key] { keys.Press(key); }; };
  OnlineScreens::LobbySlot first;
  std::string readyCaption, secondName = "(unset)", characterName, expectedName;
  int32_t characterBefore = -1, rowCharacter = -1, chosenAfter = -1;
  bool hostAfterBack = true;
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); },
       [] {
         Game::Get()->SetGameType(1);
         Game::Get()->SetChosenCharacter(0);
         // On loopback, on a port of the system's choice.
         NetworkManager::Get()->BindAddress = "127.0.0.1";
         NetworkManager::Get()->HostPort = 0;
         NetworkManager::Get()->SetLocalName("ana");
         ASSERT_TRUE(NetworkManager::Get()->StartServer(false));
         Menu()->SetScreen(MMS_LOBBY);
       }},
      {"the host's lobby", [] { return Settled(Menu(), MMS_LOBBY, 4); },
       [&] {
         first = Menu()->GetLobbySlots()[0];
         secondName = Menu()->GetLobbySlots()[1].name;
         auto* ready = dynamic_cast<FlashButton*>(Menu()->FindItem(4, "READY"));
         readyCaption = ready ? ready->m_sCaption : "";
         auto* label = dynamic_cast<FlashLabel*>(Menu()->FindItem(4, "CHARACTER_NAME_TXT"));
         characterName = label ? label->m_sText : "";
         characterBefore = NetworkManager::Get()->FindLocalPlayerRow()->character;
         expectedName = GetCharacterName(characterBefore);
         keys.Press(MENU_KEY_RIGHT);
       }},
      {"the next character on the board",
       [&] { return NetworkManager::Get()->FindLocalPlayerRow()->character != characterBefore; },
       [&] {
         rowCharacter = NetworkManager::Get()->FindLocalPlayerRow()->character;
         keys.PadDown(0x0010);  // START
       }},
      {"the question before playing alone", [] { return PopupReady(2); },
       [&] {
         chosenAfter = Game::Get()->GetChosenCharacter();
         EXPECT_EQ(Menu()->GetPopupKey(), "PlayAlone");
         keys.Press(MENU_KEY_ESCAPE);
       }},
      {"the lobby again", [] { return Menu()->GetPopupMode() == 0 && Menu()->GetActiveState() == MMS_LOBBY; },
       press(MENU_KEY_ESCAPE)},
      {"back on the campaign", [] { return Settled(Menu(), MMS_CAMPAIGN, 3); },
       [&] { hostAfterBack = NetworkManager::Get()->IsHost(); }},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_EQ(readyCaption, "StartGame");
  EXPECT_EQ(characterName, expectedName) << "the chosen character's name";
  EXPECT_FALSE(characterName.empty());
  EXPECT_EQ(first.icon, characterBefore + 1) << "the host's portrait is its row's character";
  EXPECT_EQ(first.check, 2) << "the host's row starts ready";
  EXPECT_EQ(first.name, "ana");
  EXPECT_EQ(secondName, "") << "nobody else is on the board";
  EXPECT_EQ(rowCharacter, (characterBefore + 1) % 5);
  EXPECT_EQ(chosenAfter, rowCharacter) << "the game's chosen character follows the board";
  EXPECT_FALSE(hostAfterBack) << "going back closes the hosted game";
}

TEST(OnlineScreensHost, TheServerListShowsTwentyFiveRowsJoinsAndComesBackOnCancel) {
  KeyDriver keys;
  ListedGames games(30);
  const auto press = [&](uint8_t key) { return [&keys, key] { keys.Press(key); }; };
  size_t rows = 0;
  bool friendOnSecond = false, listShownOnScreen = false, listShownAfter = true;
  uint64_t selectedAfterDown = 0;
  int clientsAfterCancel = -1;
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); },
       [&] {
         ServiceSlot<IMenuNetwork>::Set(&games);
         Game::Get()->SetGameType(1);
         Menu()->SetScreen(MMS_SERVER_LIST);
       }},
      {"the server list", [] { return Settled(Menu(), MMS_SERVER_LIST, 5) && !Menu()->GetServerRows().empty(); },
       [&] {
         rows = Menu()->GetServerRows().size();
         friendOnSecond = Menu()->GetServerRows()[1].friendIcon && !Menu()->GetServerRows()[0].friendIcon;
         listShownOnScreen = games.listShown;
         keys.Press(MENU_KEY_DOWN);
       }},
      {"the second game selected", [] { return Menu()->GetSelectedLobby() == 0x1100000000000001ull; },
       [&] {
         selectedAfterDown = Menu()->GetSelectedLobby();
         keys.Press(MENU_KEY_ENTER);
       }},
      {"the joining pop-up", [] { return PopupReady(1) && Menu()->GetPopupKey() == "JoiningGame"; },
       press(MENU_KEY_ESCAPE)},
      {"the server list after the cancel",
       [] { return Menu()->GetPopupMode() == 0 && Settled(Menu(), MMS_SERVER_LIST, 5); },
       [&] {
         clientsAfterCancel = games.clients;
         keys.Press(MENU_KEY_ESCAPE);
       }},
      {"the main screen again", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); },
       [&] {
         listShownAfter = games.listShown;
         ServiceSlot<IMenuNetwork>::Clear(&games);
       }},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  ServiceSlot<IMenuNetwork>::Clear(&games);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_EQ(rows, 25u) << "30 lobbies show 25 rows";
  EXPECT_TRUE(friendOnSecond);
  EXPECT_TRUE(listShownOnScreen) << "the list is refreshed while the screen shows";
  EXPECT_FALSE(listShownAfter);
  EXPECT_EQ(games.joined, std::vector<uint64_t>({selectedAfterDown}));
  EXPECT_EQ(clientsAfterCancel, 1) << "a cancelled join starts a fresh client";
}

}  // namespace
}  // namespace CorvaneTest
