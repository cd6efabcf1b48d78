// The lobby and the server list through the program as wyx wires it, on the
// demo data: a host's lobby shows the network manager's board, steps its
// character through the board, asks before starting alone (a player joining
// meanwhile shows at once; a chat line goes out under the online name) and goes back to
// the campaign closing the game; the server list draws at most 25 rows of
// the lobby list, joins the selected one under the "JoiningGame" pop-up and
// comes back with a fresh client when the join is cancelled; with the online
// service on loopback it shows the round trip to a listed lobby's host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/ServiceSlot.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/render/Renderer.h"
#include "engine/render/dx9/RendererDX.h"
#include "game/app/Game.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/MainMenuItems.h"
#include "game/net/NetworkManager.h"
#include "host/BackBuffer.h"
#include "host/MenuSteps.h"
#include "platform/peer/Peer.h"
#include "platform/services/ServiceProtocol.h"
#include "support/FacilitatorProcess.h"
#include "support/PeerWaits.h"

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
  std::string readyCaption, secondName = "(unset)", characterName, expectedName, chatLine;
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
         // A player joins while the host is asked.
         PlayerBoardRow joiner;
         joiner.guid = 0x99;
         joiner.name = "bo";
         joiner.state = PlayerBoardRow::NOT_READY;
         joiner.character = 4;
         NetworkManager::Get()->GetBoard().Add(joiner);
       }},
      {"the joiner in the lobby under the open question",
       [] { return Menu()->GetPopupMode() == 2 && Menu()->GetLobbySlots()[1].name == "bo"; },
       [&] {
         // A chat line typed meanwhile goes out under the online name.
         for (char c : std::string("hi")) Menu()->OnInput(GUIBase::EVENT_CHAR, c, 0);
         Menu()->OnInput(GUIBase::EVENT_KEY_DOWN, 13, 0);
         chatLine = Menu()->GetLobbyChat();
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
  EXPECT_EQ(chatLine, "ana: hi\n") << "the lobby's chat signs with the online name, not the system's";
}

// The back buffer as the last frame left it, and its width.
std::vector<uint32_t> ReadFrame(uint32_t* width) {
  auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
  uint32_t height = 0;
  return renderer ? ReadBackBufferPixels(renderer->GetDevice(), *width, height) : std::vector<uint32_t>();
}

// Pixels of the viewport (x, y, width, height in a picture of the given width) that differ between two frames.
std::vector<bool> Changed(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, const int32_t* view,
                          uint32_t width) {
  std::vector<bool> changed;
  if (a.size() != b.size() || a.empty()) return changed;
  for (int32_t y = view[1]; y < view[1] + view[3]; ++y)
    for (int32_t x = view[0]; x < view[0] + view[2]; ++x) {
      const size_t at = size_t(y) * width + size_t(x);
      changed.push_back(at < a.size() && ColourDistance(a[at], b[at]) > 24);
    }
  return changed;
}

size_t Differing(const std::vector<bool>& a, const std::vector<bool>& b) {
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) n += a[i] != b[i] ? 1 : 0;
  return n;
}

// On OpenGL the lobby's preview draws the chosen character's model into its
// place: with the preview on, the place shows pixels it does not show without
// it, and a second of turning later the model covers other pixels.
TEST(OnlineScreensHost, TheLobbyPreviewDrawsTheChosenCharacterTurning) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for the OpenGL device";
  KeyDriver keys;
  std::vector<uint32_t> withFirst, withoutFirst, withLater, withoutLater;
  int32_t view[4] = {0, 0, 0, 0};
  uint32_t width = 0;
  float angleFirst = 0.0f, angleLater = 0.0f;
  std::string model, chosenModel;
  BusyWatch busy;
  uint64_t frame = 0;
  const auto previewOn = [](bool on) { Menu()->SetPreviewShown(on); };
  const auto drawn = [&] {
    ++frame;
    const CharacterPreview& preview = Menu()->GetPreview();
    return busy.QuietFor(frame, 5) && preview.IsEnabled() && preview.WasDrawn();
  };
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); },
       [] {
         Game::Get()->SetGameType(0);
         Game::Get()->SetChosenCharacter(0);
         Menu()->SetScreen(MMS_LOBBY);
       }},
      {"the lobby with its model drawn", [&] { return Settled(Menu(), MMS_LOBBY, 4) && drawn(); },
       [&] {
         withFirst = ReadFrame(&width);
         angleFirst = Menu()->GetPreview().GetAngle();
         for (int k = 0; k < 4; ++k) view[k] = Menu()->GetPreview().GetViewport()[k];
         SkinModelInstance* instance = Menu()->GetPreview().GetModelInstance();
         model = instance && instance->GetSkinModel() ? instance->GetSkinModel()->GetName().c_str() : "";
         chosenModel = CharacterPreview::ModelName(Game::Get()->GetChosenCharacter());
         previewOn(false);
       }},
      {"a frame without the preview", [] { return true; },
       [&] {
         withoutFirst = ReadFrame(&width);
         previewOn(true);
       }},
      // Simulated time at the fixed step from here on.
      {"a second of turning", [&] { return Menu()->GetPreview().GetAngle() > angleFirst + 0.8f; },
       [&] {
         withLater = ReadFrame(&width);
         angleLater = Menu()->GetPreview().GetAngle();
         previewOn(false);
       }},
      {"a later frame without the preview", [] { return true; },
       [&] {
         withoutLater = ReadFrame(&width);
         previewOn(true);
       }},
  };
  size_t reached = 0;
  RunSteps(
      "", steps, keys, reached,
      [](HostOptions& options) {
        options.openGL = true;
        options.width = options.height = 0;  // its checks are placed in pixels of the program's size
      },
      200);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_EQ(model, chosenModel) << "the chosen character's model";
  EXPECT_NE(model, "QuestionMark") << "entering the lobby chooses a character";
  ASSERT_GT(view[2], 50);
  ASSERT_GT(view[3], 50);
  const std::vector<bool> first = Changed(withFirst, withoutFirst, view, width);
  const std::vector<bool> later = Changed(withLater, withoutLater, view, width);
  ASSERT_FALSE(first.empty());
  const size_t area = first.size();
  const size_t coveredFirst = size_t(std::count(first.begin(), first.end(), true));
  const size_t coveredLater = size_t(std::count(later.begin(), later.end(), true));
  EXPECT_GT(coveredFirst, area / 100) << "the model covers part of its place";
  EXPECT_LT(coveredFirst, area * 9 / 10) << "the model, not a filled rectangle";
  EXPECT_GT(coveredLater, area / 100);
  EXPECT_GT(angleLater, angleFirst);
  EXPECT_GT(Differing(first, later), coveredFirst / 10) << "the turned model covers other pixels";
}

// Pixels that change from a to b and back from b to c: what the middle frame
// alone lacks or adds, which a steady turn does not bring back.
size_t Toggled(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, const std::vector<uint32_t>& c,
               const int32_t* view, uint32_t width) {
  const std::vector<bool> ab = Changed(a, b, view, width), bc = Changed(b, c, view, width), ac = Changed(a, c, view, width);
  size_t n = 0;
  for (size_t i = 0; i < ab.size() && i < bc.size() && i < ac.size(); ++i) n += ab[i] && bc[i] && !ac[i] ? 1 : 0;
  return n;
}

// The chosen character holds the demo's rifle: once it has turned side-on, a
// frame without the rifle between two with it lacks pixels that three frames
// with it do not toggle, and the rifle is the list's model.
TEST(OnlineScreensHost, TheLobbyPreviewDrawsTheRifleInTheCharactersHand) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for the OpenGL device";
  KeyDriver keys;
  std::vector<std::vector<uint32_t>> shots;  // with, without, with; then three with
  int32_t view[4] = {0, 0, 0, 0};
  uint32_t width = 0;
  std::string rifle;
  BusyWatch busy;
  uint64_t frame = 0;
  const auto rifleShown = [](bool on) { Menu()->GetPreview().SetWeaponShown(on); };
  const auto rifleDrawn = [] {
    const CharacterPreview& preview = Menu()->GetPreview();
    SkinModelInstance* weapon = preview.GetWeaponInstance();
    return preview.WasDrawn() && weapon && weapon->IsLoaded();
  };
  const auto shoot = [&] { shots.push_back(ReadFrame(&width)); };
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); },
       [] {
         Game::Get()->SetGameType(0);
         Game::Get()->SetChosenCharacter(1);
         Menu()->SetScreen(MMS_LOBBY);
       }},
      {"the lobby's character side-on with the rifle drawn",
       [&] {
         ++frame;
         const float angle = Menu()->GetPreview().GetAngle();
         return busy.QuietFor(frame, 5) && Settled(Menu(), MMS_LOBBY, 4) && rifleDrawn() && angle > 1.2f &&
                angle < 1.8f;
       },
       [&] {
         shoot();
         for (int k = 0; k < 4; ++k) view[k] = Menu()->GetPreview().GetViewport()[k];
         rifle = Menu()->GetPreview().GetWeaponInstance()->GetSkinModel()->GetName().c_str();
         rifleShown(false);
       }},
      {"a frame without the rifle", [] { return !Menu()->GetPreview().GetWeaponInstance(); },
       [&] {
         shoot();
         rifleShown(true);
       }},
      {"the rifle back", rifleDrawn, shoot},
      {"a second frame with it", [] { return true; }, shoot},
      {"a third frame with it", [] { return true; }, shoot},
      {"a fourth frame with it", [] { return true; }, shoot},
  };
  size_t reached = 0;
  RunSteps(
      "", steps, keys, reached,
      [](HostOptions& options) {
        options.openGL = true;
        options.width = options.height = 0;  // its checks are placed in pixels of the program's size
      },
      200);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_EQ(rifle, CharacterPreview::WEAPON_MODEL);
  ASSERT_EQ(shots.size(), 6u);
  const size_t byRifle = Toggled(shots[0], shots[1], shots[2], view, width);
  const size_t byTurning = Toggled(shots[3], shots[4], shots[5], view, width);
  const size_t area = size_t(std::max(0, view[2])) * size_t(std::max(0, view[3]));
  std::printf("rifle %zu turning %zu of %zu\n", byRifle, byTurning, area);
  EXPECT_GE(byRifle, area / 500 + 10) << "the rifle covers pixels of its own";
  EXPECT_GT(byRifle, 3 * byTurning) << "more than the turn alone toggles";
  EXPECT_LT(byRifle, area / 4) << "a rifle, not the character";
}

// The service refused the player's name: online play stays off and the main
// screen tells why in words the player can act on, once per refusal.
TEST(OnlineScreensHost, ARefusedNameIsToldOnTheMainScreen) {
  struct Refused : IMenuNetwork {
    bool IsSteamReady() const override { return false; }
    void Disconnect() override {}
    std::string GetNameRefusal() const override { return refusal; }
    std::string refusal;
  } network;
  KeyDriver keys;
  std::vector<std::string> told, expected;
  const auto tell = [&] {
    FlashItem* title = MainMenuItems::Child(Menu()->GetPopup(1), "TITLE_TXT");
    auto* label = title && title->m_iKind == KIND_LABEL ? static_cast<FlashLabel*>(title) : nullptr;
    told.push_back(label ? label->m_sText : "");
  };
  std::vector<Step> steps = {
      {"the main screen", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); },
       [&] {
         NetworkManager::Get()->SetLocalName("ana");
         network.refusal = "the nickname is taken: its secret was not shown";
         ServiceSlot<IMenuNetwork>::Set(&network);
       }},
      {"the name's pop-up", [] { return PopupReady(1); },
       [&] {
         tell();
         expected = {FormatMenuText("NameTaken", "ana"), FormatMenuText("NameInUse", "ana")};
         keys.Press(MENU_KEY_ESCAPE);
       }},
      {"the pop-up closed", [] { return Menu()->GetPopupMode() == 0; },
       [&] { network.refusal = "the nickname is in use"; }},
      {"the next refusal's pop-up", [] { return PopupReady(1); }, [&] { tell(); }},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  ServiceSlot<IMenuNetwork>::Clear(&network);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  ASSERT_EQ(told.size(), 2u);
  ASSERT_EQ(expected.size(), 2u);
  EXPECT_EQ(told[0], expected[0]);
  EXPECT_EQ(told[1], expected[1]);
  for (const std::string& text : told) {
    EXPECT_NE(text.find("ana"), std::string::npos) << text;
    EXPECT_NE(text.find("CORVANE_NICKNAME"), std::string::npos) << "what to do: " << text;
  }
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

namespace Net = Platform::Peer;
namespace PS = Platform::Services;

// A lobby's owner outside the program: its service client makes a public
// lobby naming its game peer, which answers through the facilitator.
struct LobbyOwner {
  Net::Peer service, game;
  PeerInbox inbox;
  Net::Address facilitator;
  uint32_t seq = 0;
  uint64_t lobby = 0;

  bool ConnectTo(Net::Peer& peer) {
    return peer.Startup(2, 0, "127.0.0.1") && peer.Connect(facilitator, "sorrel7@mist", 20, 250) &&
           inbox.WaitFor({&service, &game}, &peer, Net::ID_CONNECTION_REQUEST_ACCEPTED, nullptr, "a connection");
  }
  bool Ask(PS::Writer&& request, uint8_t op, std::vector<uint8_t>* reply) {
    const std::vector<uint8_t> bytes = request.Take();
    if (!service.Send(bytes.data(), bytes.size(), Net::RELIABLE_ORDERED, service.GetGuidFromAddress(facilitator), false))
      return false;
    Net::Packet packet;
    WaitLimit wait(std::chrono::seconds(20));
    while (wait.Waiting("the service's reply")) {
      while (inbox.Take(&service, PS::KIND_REPLY, &packet))
        if (packet.data.size() >= 6 && (packet.data[1] == op || packet.data[1] == PS::OP_ERROR)) {
          *reply = packet.data;
          return packet.data[1] == op;
        }
      inbox.Pump({&service, &game});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  void Set(const std::string& key, const std::string& value) {
    const std::vector<uint8_t> bytes =
        PS::Writer(PS::KIND_REQUEST, PS::OP_SET_LOBBY_DATA, ++seq).U64(lobby).Str(key).Str(value).Take();
    service.Send(bytes.data(), bytes.size(), Net::RELIABLE_ORDERED, service.GetGuidFromAddress(facilitator), false);
  }
  bool Open(uint16_t port, const std::string& name) {
    std::vector<uint8_t> reply;
    if (!Net::Address::FromString("127.0.0.1", port, &facilitator) || !ConnectTo(service) || !ConnectTo(game) ||
        !Ask(std::move(PS::Writer(PS::KIND_REQUEST, PS::OP_HELLO, ++seq).U32(480).Str(name)), PS::OP_HELLO, &reply) ||
        !Ask(std::move(PS::Writer(PS::KIND_REQUEST, PS::OP_CREATE_LOBBY, ++seq).U8(PS::LOBBY_PUBLIC).U8(4)),
             PS::OP_CREATE_LOBBY, &reply))
      return false;
    PS::Reader r(reply.data(), reply.size());
    PS::Header head;
    uint8_t result = 0;
    if (!r.Head(&head) || !r.U8(&result) || !r.U64(&lobby) || result != PS::RESULT_OK) return false;
    Set("name", name);
    Set("map", "4");
    Set("guid", std::to_string(game.GetMyGuid().value));
    return true;
  }
  // Services both sockets: the game peer answers the pings relayed to it.
  void Pump() {
    inbox.Pump({&service, &game});
    inbox.Clear();
  }
};

// The program's environment names the service while the test runs.
struct ServiceEnvironment {
  explicit ServiceEnvironment(uint16_t port) {
    setenv("CORVANE_SERVICE", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    setenv("CORVANE_NICKNAME", "lister", 1);
    setenv("CORVANE_APP_ID", "480", 1);
  }
  ~ServiceEnvironment() {
    for (const char* name : {"CORVANE_SERVICE", "CORVANE_NICKNAME", "CORVANE_APP_ID"}) unsetenv(name);
  }
};

// The real network manager behind the server list: a lobby of the service
// shows its owner's name, its map and the round trip to its host, measured
// through the facilitator, in the ping column.
TEST(OnlineScreensHost, TheServerListShowsTheRoundTripToAListedLobbysHost) {
  char folder[] = "/tmp/host-serverlist-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  FacilitatorProcess serviceProcess;
  ASSERT_TRUE(serviceProcess.StartService(SERVICE_BINARY, folder));
  ServiceEnvironment environment(serviceProcess.Port());
  KeyDriver keys;
  LobbyOwner owner;
  bool opened = false, clientStarted = false;
  OnlineScreens::ServerRow row;
  std::string mapName;
  const auto ownerRow = [&]() -> const OnlineScreens::ServerRow* {
    for (const OnlineScreens::ServerRow& r : Menu()->GetServerRows())
      if (r.name == "owner") return &r;
    return nullptr;
  };
  std::vector<Step> steps = {
      {"the main screen with the service", [] { return Settled(Menu(), MMS_MAIN_MENU, 0); },
       [&] {
         opened = owner.Open(serviceProcess.Port(), "owner");
         Game::Get()->SetGameType(1);
         // As "JOIN" does: a client without a lobby, then the list.
         clientStarted = ServiceSlot<IMenuNetwork>::Get() && ServiceSlot<IMenuNetwork>::Get()->StartClient();
         Menu()->SetScreen(MMS_SERVER_LIST);
       }},
      {"the owner's lobby with its ping",
       [&] {
         owner.Pump();
         const OnlineScreens::ServerRow* found = Settled(Menu(), MMS_SERVER_LIST, 5) ? ownerRow() : nullptr;
         return found && !found->ping.empty();
       },
       [&] {
         row = *ownerRow();
         mapName = GetMapName(4);
         keys.Press(MENU_KEY_ESCAPE);
       }},
      {"the main screen again", [&] {
         owner.Pump();
         return Settled(Menu(), MMS_MAIN_MENU, 0);
       }},
  };
  size_t reached = 0;
  RunSteps("", steps, keys, reached);
  ASSERT_TRUE(opened) << "the owner's lobby";
  EXPECT_TRUE(clientStarted);
  ASSERT_EQ(reached, steps.size()) << "stopped before: " << (reached < steps.size() ? steps[reached].state : "");
  EXPECT_TRUE(std::regex_match(row.ping, std::regex("[0-9]+ ms"))) << row.ping;
  EXPECT_EQ(row.map, mapName);
  EXPECT_EQ(row.players, "1/4");
  EXPECT_EQ(serviceProcess.Stop(), 0);
  [[maybe_unused]] const int removed = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

}  // namespace
}  // namespace CorvaneTest
