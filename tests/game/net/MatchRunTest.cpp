// The online match through the program's own managers on the demo mission:
// the host's start-up order, respawns, board values (123), a client's spawns
// (124), the map names of 127 and the loss of the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "MatchPackets.h"
#include "ProgramRun.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterServices.h"
#include "game/characters/actions/ActionsManager.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/mapobjects/CreatureSpawner.h"
#include "game/menus/GUIChat.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GameGUI.h"
#include "game/net/AchievementsManager.h"
#include "game/net/GameMessages.h"
#include "game/net/NetworkManager.h"
#include "game/net/ObjectiveMessages.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;
using CorvaneTest::PacketFrom;
using CorvaneTest::TakePacket;
using CorvaneTest::HasGameEvent;
namespace Net = Platform::Peer;
namespace Msg = GameMessages;

namespace {

constexpr uint64_t kRunBo = 0x51, kRunCy = 0x52, kRunHost = 0x77;

bool MatchInGame() {
  Game* game = Game::Get();
  return game && game->GetState() == GS_GAME && game->GetMap() && game->IsMapReady();
}

PlayerBoardRow LoadingRow(uint64_t guid, const char* name, uint8_t character) {
  PlayerBoardRow row;
  row.guid = guid;
  row.name = name;
  row.character = character;
  row.team = 1;
  row.state = PlayerBoardRow::LOADING;
  return row;
}

int32_t IdOf(PlayerSlot& slot) {
  auto* actor = dynamic_cast<GameActor*>(slot.GetCharacter());
  return actor ? actor->GetNetworkID() : 0;
}

Msg::SpawnPlayer SpawnOf(uint64_t guid, uint32_t id, uint32_t slot, uint32_t lives) {
  Msg::SpawnPlayer m;
  m.networkId = id;
  m.guid = guid;
  m.character = 2;
  m.team = 1;
  m.x = 1.0f;
  m.z = 1.0f;
  m.lives = lives;
  m.slot = slot;
  return m;
}

// The game's network manager hosting on loopback, no facilitator listening.
bool HostOnLoopback(NetworkManager* manager) {
  manager->BindAddress = "127.0.0.1";
  manager->HostPort = 0;
  manager->FacilitatorPort = 9;
  manager->ConnectAttempts = 1;
  return manager->StartServer(false);
}

// The host on loopback with a client of guid whose map has loaded: both
// players are spawned.
bool HostWithAClient(NetworkManager* manager, uint64_t guid) {
  if (!HostOnLoopback(manager)) {
    ADD_FAILURE() << "the host's peer";
    return false;
  }
  manager->FindLocalPlayerRow()->state = PlayerBoardRow::LOADING;
  manager->GetBoard().Add(LoadingRow(guid, "Bo", 1));
  manager->FindPlayerByGUID(guid)->state = PlayerBoardRow::LOADED;
  manager->UpdateStartUp();
  return true;
}

// Runs the demo mission; body gets each frame in play, with the game's
// network manager, until it answers false.
void RunInMatch(const std::function<bool(Game*, NetworkManager*)>& body) {
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!MatchInGame()) return true;
    NetworkManager* manager = NetworkManager::Get();
    if (!manager) {
      ADD_FAILURE() << "no network manager";
      return false;
    }
    return body(Game::Get(), manager);
  });
}

// The lobby screen as the lobbies will show it.
struct LobbyScreens : INetworkScreens {
  int32_t screen = MMS_LOBBY;
  std::vector<std::string> popups;
  void ShowPopup(const char* name) override { popups.push_back(name); }
  void ClosePopup() override {}
  void ShowLobby() override {}
  void AddLobbyChatText(const char*) override {}
  void AddChatMessage(const char*) override {}
  int32_t GetMenuScreen() override { return screen; }
  void SetMenuScreen(int32_t to) override { screen = to; }
};

}  // namespace

TEST(MatchRun, TheHostsStartRespawnsValuesAndAClientsSide) {
  bool ran = false;
  CorvaneTest::RunGameFor([&](uint64_t) {
    if (!MatchInGame()) return true;
    ran = true;
    Game* game = Game::Get();
    NetworkManager* manager = NetworkManager::Get();
    if (!manager) {
      ADD_FAILURE() << "no network manager";
      return false;
    }
    manager->SetLocalName("Ana");
    if (!HostOnLoopback(manager)) {
      ADD_FAILURE() << "the host's peer";
      return false;
    }
    const uint64_t own = manager->GetMyGuid().value;
    manager->FindLocalPlayerRow()->character = 0;
    manager->GetBoard().Add(LoadingRow(kRunBo, "Bo", 1));
    manager->GetBoard().Add(LoadingRow(kRunCy, "Cy", 2));
    manager->FindLocalPlayerRow()->state = PlayerBoardRow::LOADING;

    // ---- the start-up order: nothing until every row has loaded
    struct StartCase {
      int32_t bo, cy;
      bool started;
    };
    const StartCase starts[] = {{3, 3, false}, {4, 2, false}, {4, 3, false}, {4, 4, true}};
    for (const StartCase& c : starts) {
      manager->FindPlayerByGUID(kRunBo)->state = c.bo;
      manager->FindPlayerByGUID(kRunCy)->state = c.cy;
      manager->UpdateStartUp();
      EXPECT_EQ(manager->FindLocalPlayerRow()->state, PlayerBoardRow::LOADED) << "the host's own row";
      EXPECT_EQ(HasGameEvent(manager, 3), c.started) << c.bo << " " << c.cy;
      EXPECT_EQ(game->GetSlot(1).Peer.uValue == kRunBo, c.started) << c.bo << " " << c.cy;
    }
    // Remote players in board order in slots 1 and 2, the host's in 0.
    EXPECT_EQ(game->GetSlot(0).Peer.uValue, own);
    EXPECT_EQ(game->GetSlot(2).Peer.uValue, kRunCy);
    EXPECT_EQ(game->GetSlot(1).uInputDevice, 5) << "a remote player";
    EXPECT_EQ(game->GetLocalSlotIndex(), 0);
    EXPECT_EQ(game->GetLocalPlayerId(), IdOf(game->GetSlot(0)));
    EXPECT_NE(IdOf(game->GetSlot(1)), 0);
    EXPECT_EQ(manager->GetNameOfSlot(1), "Bo") << "the HUD's name of a slot";
    EXPECT_EQ(manager->GetNameOfSlot(3), "");

    // ---- board values (123): the sender's own slot only
    const int32_t boId = IdOf(game->GetSlot(1)), cyId = IdOf(game->GetSlot(2));
    struct ValueCase {
      uint64_t sender;
      int32_t id;
      uint32_t index;
      float value;
      bool applied;
    };
    const ValueCase values[] = {{kRunBo, boId, 0, 12.7f, true},  {kRunBo, boId, 1, 3.0f, true},
                                {kRunBo, boId, 2, 150.0f, true}, {kRunBo, cyId, 0, 99.0f, false},
                                {kRunCy, cyId, 2, -5.0f, true}};
    for (const ValueCase& v : values) {
      Msg::BoardValue m;
      m.character = static_cast<uint16_t>(v.id);
      m.index = v.index;
      m.value = v.value;
      EXPECT_EQ(TakePacket(manager, v.sender, Msg::Pack(m)), v.applied) << v.index << " " << v.value;
    }
    EXPECT_EQ(game->GetSlot(1).iScore, 12);
    EXPECT_EQ(game->GetSlot(1).iKills, 3);
    EXPECT_FLOAT_EQ(game->GetSlot(1).fUltraCharge, 100.0f);
    EXPECT_FLOAT_EQ(game->GetSlot(2).fUltraCharge, 0.0f);
    EXPECT_EQ(game->GetSlot(2).iScore, 0) << "no value for another's slot";

    // ---- respawns: lives left, out of lives, a row without a slot
    {
      Corvane::Test::ScopedLogCapture log;
      game->GetSlot(2).uLives = 0;
      for (int32_t s : {1, 2})
        if (auto* c = dynamic_cast<GameActor*>(game->GetSlot(s).GetCharacter())) c->BaseDelete();
      manager->GetBoard().Add(LoadingRow(0x53, "Di", 3));
      manager->SpawnMissingPlayers();
      EXPECT_NE(IdOf(game->GetSlot(1)), 0) << "lives left: back";
      EXPECT_NE(IdOf(game->GetSlot(1)), boId);
      EXPECT_EQ(game->GetSlot(1).uLives, 3);
      EXPECT_EQ(IdOf(game->GetSlot(2)), 0) << "out of lives: stays gone";
      EXPECT_EQ(log.CountContaining("Error, client ["), 1u) << "the row without a slot";
      EXPECT_EQ(log.CountContaining("not found on player boards"), 1u);
      manager->GetBoard().Remove(0x53);
      manager->SpawnMissingPlayers();
      EXPECT_EQ(IdOf(game->GetSlot(2)), 0) << "the out-of-lives flag holds";
    }

    // ---- a client's side: spawns (124) from the host only, slots 0..3
    manager->SetRole(false, true);
    manager->SetHostGuid(Net::Guid{kRunHost, 0xFFFF});
    struct SpawnCase {
      const char* what;
      uint64_t sender;
      Msg::SpawnPlayer m;
      bool applied;
    };
    const SpawnCase spawns[] = {
        {"slot 4", kRunHost, SpawnOf(0x61, 7001, 4, 3), false},
        {"from a peer other than the host", kRunBo, SpawnOf(0x61, 7001, 3, 3), false},
        {"slot 3", kRunHost, SpawnOf(0x61, 7001, 3, 2), true},
    };
    for (const SpawnCase& c : spawns) EXPECT_EQ(TakePacket(manager, c.sender, Msg::Pack(c.m)), c.applied) << c.what;
    EXPECT_EQ(IdOf(game->GetSlot(3)), 7001);
    EXPECT_EQ(game->GetSlot(3).uLives, 2);
    EXPECT_EQ(game->GetSlot(3).uInputDevice, 5);
    // With 0 lives: nothing spawned, the 0 recorded.
    if (auto* c = dynamic_cast<GameActor*>(game->GetSlot(3).GetCharacter())) c->BaseDelete();
    EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(SpawnOf(0x61, 0, 3, 0))));
    EXPECT_EQ(IdOf(game->GetSlot(3)), 0);
    EXPECT_EQ(game->GetSlot(3).uLives, 0);
    // This peer's own player is the local one.
    const int32_t gameType = game->GetGameType();
    game->SetGameType(1);
    EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(SpawnOf(own, 7002, 1, 3))));
    EXPECT_EQ(game->GetLocalPlayerId(), 7002);
    EXPECT_EQ(game->GetLocalSlotIndex(), 1);
    EXPECT_EQ(game->GetSlot(1).uInputDevice, PlayerSlot::KEYBOARD_AND_MOUSE);
    // Killed outright, it may have no die action to show the others: its
    // death goes to the host as its health.
    auto* mine = dynamic_cast<Character*>(game->GetSlot(1).GetCharacter());
    EXPECT_NE(mine, nullptr);
    if (mine) {
      // The roles its addition to the scene gives it on a client.
      mine->GetRunner().SetNetworkRoles(true, true, true, false);
      const uint32_t before = manager->GetCharacterDamageSends();
      mine->Kill();
      EXPECT_EQ(manager->GetCharacterDamageSends(), before + 1);
      Msg::CharacterDamage death;
      const char* why = nullptr;
      const std::vector<uint8_t>& sent = manager->GetLastCharacterDamage();
      EXPECT_TRUE(Msg::Read(sent.data(), sent.size(), &death, &why)) << why;
      EXPECT_EQ(death.id, 7002);
      EXPECT_EQ(death.health, 0.0f);
      mine->Kill();
      EXPECT_EQ(manager->GetCharacterDamageSends(), before + 1) << "one death, one message";
    }
    // A creature the host's spawner made (125) is filed in this peer's copy of
    // the spawner, so the objective that names the spawner marks it here too.
    auto* yard = dynamic_cast<CreatureSpawner*>(MapRegistry::FindGameActor(5102));
    auto* kill = dynamic_cast<Objective*>(MapRegistry::FindGameActor(5401));
    EXPECT_NE(yard, nullptr);
    EXPECT_NE(kill, nullptr);
    if (yard && kill) {
      Msg::ActiveObjectives active;
      active.ids = {5401};
      EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(active)));
      Msg::GameEvent enabled;
      enabled.code = ObjectiveMessages::EVENT_OBJECTIVE;
      enabled.first = ObjectiveSystem::EVENT_ENABLED << 16 | 5401u;
      EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(enabled)));
      EXPECT_TRUE(kill->IsEnabled());
      Msg::SpawnCreature spawn;
      spawn.id = 7301;
      spawn.turret = 5102;
      spawn.type = 5;
      spawn.x = 27.0f;
      spawn.z = -6.0f;
      const std::vector<Character*>& filed = yard->GetCreatures();
      const size_t had = filed.size();
      EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(spawn)));
      // It joins the scene (and the registry) on the scene's next update.
      Character* creature = filed.size() == had + 1 ? filed.back() : nullptr;
      EXPECT_TRUE(creature && creature->GetNetworkID() == 7301) << "filed in the client's spawner";
      bool marked = false;
      for (int32_t m = 0; m < kill->GetMarkerCount(); ++m) marked = marked || kill->GetMarkerActor(m) == creature;
      EXPECT_TRUE(creature && marked) << "the minimap's objective marker on the client's creature";
      EXPECT_EQ(kill->GetIconCount(), kill->GetMarkerCount());
      if (creature) creature->Kill();
      EXPECT_EQ(std::find(filed.begin(), filed.end(), creature), filed.end()) << "forgotten once gone";
      kill->SetEnabled(false);
    }
    game->SetGameType(gameType);

    // ---- a chat line in play reaches the game's chat
    GameGUI* gui = GameGUI::Get();
    GUIChat* chat = gui ? gui->GetChat() : nullptr;
    EXPECT_NE(chat, nullptr);
    Msg::ChatText line;
    line.text = "Bo: over here";
    EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(line)));
    if (chat) {
      EXPECT_EQ(chat->GetHistory().empty() ? "" : chat->GetHistory().back(), "Bo: over here");
    }

    // ---- 127: only the local list's name of its index
    struct InitCase {
      uint32_t map;
      const char* scene;
    };
    // Every entry of the demo's list names the demo mission: a name that is
    // not its entry's, a path, and an index past the list.
    const uint32_t pastList = static_cast<uint32_t>(game->GetMapList().size());
    const InitCase refused[] = {{0, "C"}, {1, "demo2"}, {0, "../x"}, {0, "a/b"}, {pastList, "demo"}, {pastList + 5, "demo"}};
    for (const InitCase& c : refused) {
      Msg::InitGame m;
      m.map = c.map;
      m.scene = c.scene;
      EXPECT_FALSE(TakePacket(manager, kRunHost, Msg::Pack(m))) << c.map << " " << c.scene;
      EXPECT_EQ(game->GetState(), GS_GAME) << c.map << " " << c.scene;
    }

    // ---- the host goes: from play to the main screen with the pop-up
    manager->HandlePacket(PacketFrom(kRunHost, {Net::ID_CONNECTION_LOST}));
    EXPECT_EQ(game->GetState(), GS_MENU);
    EXPECT_EQ(manager->GetLastPopup(), "HostDisconnected");
    EXPECT_FALSE(manager->IsConnectedClient());
    GUIMainMenu* menu = gui ? gui->GetMainMenu() : nullptr;
    EXPECT_NE(menu, nullptr);
    if (menu) {
      EXPECT_EQ(menu->GetRequestedState(), MMS_MAIN_MENU);
      EXPECT_EQ(menu->GetPopupMode(), 1) << "the one-button pop-up";
    }
    {
      // From the lobby (its screen comes with the lobbies: a stand-in shows it): back to the server list.
      LobbyScreens lobby;
      INetworkScreens* menus = Corvane::ServiceSlot<INetworkScreens>::Exchange(&lobby);
      manager->SetRole(false, true);
      manager->SetHostGuid(Net::Guid{kRunHost, 0xFFFF});
      manager->HandlePacket(PacketFrom(kRunHost, {Net::ID_DISCONNECTION_NOTIFICATION}));
      Corvane::ServiceSlot<INetworkScreens>::Set(menus);
      EXPECT_EQ(lobby.screen, MMS_SERVER_LIST);
      EXPECT_EQ(lobby.popups, std::vector<std::string>{"HostDisconnected"});
      EXPECT_EQ(game->GetState(), GS_MENU);
    }

    // ---- 127 with the list's name: the client loads it
    manager->SetRole(false, true);
    manager->SetHostGuid(Net::Guid{kRunHost, 0xFFFF});
    Msg::InitGame init;
    init.map = 0;
    init.scene = "demo";
    EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(init)));
    EXPECT_EQ(game->GetState(), GS_LOADING);
    EXPECT_STREQ(game->GetSceneName(), "demo");
    // Its load done, the client tells the host (2) as it enters the wait, before its next frame.
    auto Loaded = [&] { return manager->GetGameEventSends(2); };
    const size_t loadedBefore = Loaded();
    game->ChangeState(GS_WAITING_FOR_GAME);
    EXPECT_EQ(Loaded(), loadedBefore + 1) << "the loaded event on entering the wait";
    manager->Update();
    EXPECT_EQ(Loaded(), loadedBefore + 1) << "the loaded event once";

    // ---- a load past the loading's lost time-out (here any load): a host that
    // left says so; a host that lost this machine played on without it.
    const uint32_t loadingLost = manager->LoadingLostMs;
    manager->LoadingLostMs = 0;
    manager->HandlePacket(PacketFrom(kRunHost, {Net::ID_DISCONNECTION_NOTIFICATION}));
    EXPECT_EQ(manager->GetLastPopup(), "HostDisconnected");
    manager->SetRole(false, true);
    manager->SetHostGuid(Net::Guid{kRunHost, 0xFFFF});
    EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(init)));
    game->ChangeState(GS_WAITING_FOR_GAME);
    manager->HandlePacket(PacketFrom(kRunHost, {Net::ID_CONNECTION_LOST}));
    EXPECT_EQ(manager->GetLastPopup(), "LoadTimedOut");
    EXPECT_EQ(game->GetState(), GS_MENU);
    EXPECT_FALSE(manager->IsConnectedClient());
    manager->LoadingLostMs = loadingLost;
    manager->Disconnect();
    return false;
  });
  EXPECT_TRUE(ran) << "the demo mission never came into play";
}

// A player announced with 124: on its own machine it sends its state (117)
// as it plays; the host applies that state to its copy from that client only.
TEST(MatchRun, ASpawnedPlayersStateGoesFromItsMachineToTheHostsCopy) {
  constexpr uint64_t kClient = 0x5A;
  enum Step { START, COPY, SPAWNED, PLAYING, DONE } step = START;
  constexpr uint16_t kShortLived = 7302;
  bool shortLivedSeen = false, shortLivedDead = false;
  int32_t mine = 0, copyId = 0;
  uint32_t sendsBefore = 0;
  float simulated = 0.0f;
  RunInMatch([&](Game* game, NetworkManager* manager) {
    switch (step) {
      case START: {
        // ---- the host: the client's copy takes the client's 117 and no one else's
        if (!HostWithAClient(manager, kClient)) return false;
        copyId = IdOf(game->GetSlot(1));
        auto* copy = dynamic_cast<Character*>(game->GetSlot(1).GetCharacter());
        EXPECT_NE(copy, nullptr) << "the client's copy in slot 1";
        if (!copy) return false;
        // A sender without a character in play (its player dead, or the match
        // just over) is ignored without an error; one naming another's is an error.
        struct StateCase {
          const char* what;
          uint64_t sender;
          int32_t id;
          bool applied;
          size_t errors;
        };
        const StateCase states[] = {{"a peer without a character", 0x5B, copyId, false, 0},
                                    {"the client's own player", kClient, copyId, true, 0},
                                    {"the client's player gone since, respawned with another id", kClient, 7999,
                                     false, 0},
                                    {"the host's player from the client", kClient, IdOf(game->GetSlot(0)), false, 1}};
        EXPECT_EQ(MapRegistry::FindGameActor(7999), nullptr) << "no actor of the gone player's id";
        for (const StateCase& c : states) {
          Corvane::Test::ScopedLogCapture log;
          Msg::CharacterState state;
          state.id = static_cast<uint16_t>(c.id);
          state.moving = true;
          state.x = copy->GetPos().x + 1.5f;
          state.z = copy->GetPos().z;
          EXPECT_EQ(TakePacket(manager, c.sender, Msg::Pack(state)), c.applied) << c.what;
          EXPECT_EQ(log.CountContaining("dropped: not the sender's own character"), c.errors) << c.what;
        }
        step = COPY;
        return true;
      }
      case COPY: {
        // Game event 15, once the copy is in the scene: the ids the client's
        // runner refreshed reach its copy's runner.
        auto* copy = dynamic_cast<Character*>(game->GetSlot(1).GetCharacter());
        if (!copy || IdOf(game->GetSlot(1)) != copyId) {
          ADD_FAILURE() << "the client's copy is gone";
          return false;
        }
        if (!copy->IsInScene()) return true;
        uint32_t has = 0, lacks = 0;
        for (int32_t a = 0; a < 32 && gActionsManager; ++a)
          (gActionsManager->GetActionData(copy->GetCreatureType(), a) ? has : lacks) |= 1u << a;
        EXPECT_NE(has, 0u);
        EXPECT_NE(lacks, 0u);
        const uint32_t one = has & (~has + 1u), missing = lacks & (~lacks + 1u);
        struct RefreshCase {
          const char* what;
          uint64_t sender;
          int32_t id;
          uint32_t mask;
          bool applied;
          uint32_t held;
        };
        const RefreshCase refreshes[] = {
            {"the client's own player", kClient, copyId, one, true, one},
            {"a peer without a character", 0x5B, copyId, one, false, one},
            {"the host's player from the client", kClient, IdOf(game->GetSlot(0)), one, false, one},
            {"an action the character lacks", kClient, copyId, missing, false, one}};
        copy->GetRunner().ReceivedRefreshMask = 0;
        for (const RefreshCase& c : refreshes) {
          Msg::GameEvent refresh;
          refresh.code = 15;
          refresh.first = static_cast<uint32_t>(c.id);
          refresh.second = c.mask;
          EXPECT_EQ(TakePacket(manager, c.sender, Msg::Pack(refresh)), c.applied) << c.what;
          EXPECT_EQ(copy->GetRunner().ReceivedRefreshMask, c.held) << c.what;
        }
        // ---- this machine as a client: its own player comes with 124
        manager->Disconnect();
        for (int32_t s : {0, 1})
          if (auto* c = dynamic_cast<GameActor*>(game->GetSlot(s).GetCharacter())) c->BaseDelete();
        manager->SetRole(false, true);
        manager->SetHostGuid(Net::Guid{kRunHost, 0xFFFF});
        game->SetGameType(1);
        EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(SpawnOf(manager->GetMyGuid().value, 7101, 2, 3))));
        mine = IdOf(game->GetSlot(2));
        EXPECT_EQ(mine, 7101);
        EXPECT_EQ(game->GetLocalPlayerId(), 7101);
        sendsBefore = manager->GetStateSends();
        // A creature the host made and killed before it joins this scene: its
        // death (120) comes in the same frame as its spawn (125).
        Msg::SpawnCreature spawn;
        spawn.id = kShortLived;
        spawn.type = 5;
        spawn.x = 30.0f;
        spawn.z = 8.0f;
        EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(spawn)));
        Msg::CharacterDamage death;
        death.id = kShortLived;
        death.weapon = 0xFFFF;
        death.amount = 1000.0f;
        death.health = 0.0f;
        EXPECT_EQ(MapRegistry::FindGameActor(kShortLived), nullptr) << "not in the scene yet";
        EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(death)));
        step = SPAWNED;
        return true;
      }
      case SPAWNED: {
        // Its addition to the scene waits for the scene's queue.
        auto* player = dynamic_cast<Character*>(game->GetSlot(2).GetCharacter());
        if (!player) {
          ADD_FAILURE() << "the spawned player is gone";
          return false;
        }
        // Once in the scene, the creature has taken the death that came with it.
        if (auto* creature = dynamic_cast<Character*>(MapRegistry::FindGameActor(kShortLived)); creature && !shortLivedSeen) {
          shortLivedSeen = true;
          manager->Update();
          shortLivedDead = creature->IsDead() || creature->IsDeleted();
        }
        if (!player->IsInScene() || !shortLivedSeen) return true;
        step = PLAYING;
        return true;
      }
      case PLAYING: {
        // A second of play once it is in the scene: its state goes out several times.
        auto* player = dynamic_cast<Character*>(game->GetSlot(2).GetCharacter());
        simulated += player ? player->GetFrameDeltaSeconds() : 1.0f;
        if (simulated < 1.0f) return true;
        EXPECT_TRUE(player && player->GetRunner().IsLocalPlayer && !player->GetRunner().IsRemote)
            << "this machine decides its own player";
        EXPECT_GT(manager->GetStateSends(), sendsBefore) << "no 117 for the spawned player";
        EXPECT_EQ(manager->GetLastState().iNetworkID, mine);
        EXPECT_TRUE(shortLivedDead) << "the creature killed before it joined the scene lives on here";

        // ---- down at the mission's end: killed and out of lives, the player
        // keeps the mission's score in its statistics and its total.
        game->GetSlot(2).iScore = 420;
        if (player) player->BaseDelete();
        EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(SpawnOf(manager->GetMyGuid().value, 0, 2, 0))));
        EXPECT_EQ(game->GetSlot(2).GetCharacter(), nullptr) << "no character while down";
        AchievementsManager* achievements = AchievementsManager::Get();
        AchievementResource* missionScore =
            achievements ? achievements->FindAchievement("Stat/Score/Mission_1") : nullptr;
        EXPECT_NE(missionScore, nullptr);
        if (missionScore) missionScore->SetIntAmount(0);
        const int32_t totalBefore = game->GetTotalScore();
        {
          Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
          Corvane::Test::ScopedLogCapture log;
          // The host's objectives, its win (126 code 11) and the mission's end (9).
          Msg::ActiveObjectives active;
          active.ids = {5401};
          EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(active)));
          Msg::GameEvent won;
          won.code = ObjectiveMessages::EVENT_OBJECTIVE;
          won.first = ObjectiveSystem::EVENT_WON << 16;
          EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(won)));
          Msg::GameEvent end;
          end.code = 9;
          EXPECT_TRUE(TakePacket(manager, kRunHost, Msg::Pack(end)));
          EXPECT_EQ(game->GetState(), GS_MENU);
          EXPECT_TRUE(log.Contains("User got 420 additional points")) << "the down player's mission score";
          EXPECT_FALSE(log.Contains("mission score is lost"));
        }
        EXPECT_EQ(game->GetTotalScore(), totalBefore + 420);
        EXPECT_EQ(missionScore ? missionScore->GetIntAmount() : -1, 420) << "the mission's score statistic";
        manager->Disconnect();
        game->SetGameType(0);
        step = DONE;
        return false;
      }
      case DONE:
        return false;
    }
    return false;
  });
  EXPECT_EQ(step, DONE) << "the demo mission never came into play";
}

// The state a controlled character sends (117) says "moving" only while it
// walks: one held by a crate with its walk still running is sent standing, or
// its copies elsewhere would walk on along the crate.
TEST(MatchRun, ACharacterHeldByACrateIsSentStanding) {
  Character* walker = nullptr;
  Character* blocked = nullptr;
  enum Step { SPAWN, WALK, DONE } step = SPAWN;
  bool walkerMoving = false, blockedMoving = true;
  float walked = 0.0f, stuck = 0.0f;
  Vector3 last;
  bool started = false;
  // A fixed step: the physics world and the creatures' times advance together.
  Application::SetFixedFrameStep(33334);
  RunInMatch([&](Game* game, NetworkManager* manager) {
    if (step == SPAWN) {
      if (!HostOnLoopback(manager)) {
        ADD_FAILURE() << "the host's peer";
        return false;
      }
      // The same places as the movement test's: open ground, and before a crate.
      walker = dynamic_cast<Character*>(game->SpawnCreature(Vector2(-8.0f, 10.0f), 90.0f, 5, 0, 0));
      blocked = dynamic_cast<Character*>(game->SpawnCreature(Vector2(2.5f, 3.0f), 90.0f, 5, 0, 0));
      if (!walker || !blocked) {
        ADD_FAILURE() << "the two creatures";
        return false;
      }
      walker->AddRef();
      blocked->AddRef();
      step = WALK;
      return true;
    }
    for (Character* c : {walker, blocked})
      if (!c->IsInScene() || !c->GetPhysicBody()) return true;
    for (Character* c : {walker, blocked}) {
      SetProperty(Variant(int32_t(0)), c, "AIType");
      c->GetRunner().MoveDirection = Vector2(1.0f, 0.0f);
      c->GetRunner().RequestAction(Character::ACTION_MOVE);
    }
    if (!walker->GetRunner().IsRunning(Character::ACTION_MOVE) || !blocked->GetRunner().IsRunning(Character::ACTION_MOVE))
      return true;
    manager->SendCharacterState(walker->GetNetworkID(), walker->GetRunner());
    walkerMoving = manager->GetLastState().bMoving;
    manager->SendCharacterState(blocked->GetNetworkID(), blocked->GetRunner());
    blockedMoving = manager->GetLastState().bMoving;
    if (started) walked += std::hypot(walker->GetPos().x - last.x, walker->GetPos().z - last.z);
    last = walker->GetPos();
    started = true;
    stuck = blocked->GetStuckTime();
    // Once the one has walked a while and the other stood at the crate for half a second.
    if (walked < 1.0f || stuck < 0.5f) return true;
    step = DONE;
    return false;
  });
  Application::SetFixedFrameStep(0);
  if (NetworkManager* manager = NetworkManager::Get()) manager->Disconnect();
  ASSERT_EQ(step, DONE) << "walked " << walked << ", stuck " << stuck;
  EXPECT_TRUE(walkerMoving) << "a walking character is sent moving";
  EXPECT_FALSE(blockedMoving) << "a character held by the crate is sent standing";
  for (Character* c : {walker, blocked})
    if (c) c->Release();
}

// Hostile messages at a host in play: each is dropped with the network
// manager's line, none is passed on to the other players, and neither
// player's character changes. A chat line goes on under its sender's board name.
TEST(MatchRun, HostileMessagesAreDroppedAndChangeNothing) {
  constexpr uint64_t kStranger = 0x66;
  bool ran = false, started = false;
  RunInMatch([&](Game* game, NetworkManager* manager) {
    if (!started) {
      started = true;
      if (!HostWithAClient(manager, kRunBo)) return false;
    }
    auto* hostPlayer = dynamic_cast<Character*>(game->GetSlot(0).GetCharacter());
    auto* boPlayer = dynamic_cast<Character*>(game->GetSlot(1).GetCharacter());
    if (!hostPlayer || !boPlayer) {
      ADD_FAILURE() << "the two players";
      return false;
    }
    // The players' additions to the scene wait for its queue.
    if (!hostPlayer->IsInScene() || !boPlayer->IsInScene()) return true;
    ran = true;
    const uint16_t hostId = static_cast<uint16_t>(hostPlayer->GetNetworkID());
    const uint16_t boId = static_cast<uint16_t>(boPlayer->GetNetworkID());
    auto damage = [](uint16_t id) {
      Msg::CharacterDamage m;
      m.id = id;
      m.amount = 500.0f;
      m.health = 0.0f;
      return Msg::Pack(m);
    };
    auto hit = [](uint16_t id) {
      Msg::CharacterHit m;
      m.id = id;
      m.weapon = 1;
      m.amount = 500.0f;
      m.health = 0.0f;
      return Msg::Pack(m);
    };
    Msg::MapActorDamage crate;
    crate.id = 1;
    crate.amount = 5.0f;
    Msg::ShowNotice lost;
    lost.text = "you lost";
    lost.kind = 4;
    struct Case {
      const char* what;
      uint64_t sender;
      std::vector<uint8_t> bytes;
      const char* line;
    };
    const Case cases[] = {
        {"a stranger's 120", kStranger, damage(boId), "dropped: the sender is not on the board"},
        {"a stranger's 121", kStranger, hit(boId), "dropped: the sender is not on the board"},
        {"a stranger's 122", kStranger, Msg::Pack(crate), "dropped: the sender is not on the board"},
        {"a stranger's chat", kStranger, Msg::Pack(Msg::ChatText{"Bo: hi"}), "dropped: the sender is not on the board"},
        {"a client's 120 for another player", kRunBo, damage(hostId), "dropped: damage to another player's character"},
        {"a client's 121 for another player", kRunBo, hit(hostId), "dropped: damage to another player's character"},
        {"132 from a client", kRunBo, Msg::Pack(lost), "dropped: a host's message from a client"},
    };
    const float hostHealth = hostPlayer->GetHealth(), boHealth = boPlayer->GetHealth();
    for (const Case& c : cases) {
      Corvane::Test::ScopedLogCapture log;
      const uint32_t relayed = manager->GetMessagesRelayed();
      EXPECT_FALSE(TakePacket(manager, c.sender, c.bytes)) << c.what;
      EXPECT_EQ(log.CountContaining(c.line), 1u) << c.what;
      EXPECT_EQ(manager->GetMessagesRelayed(), relayed) << c.what << ": passed on";
      EXPECT_EQ(hostPlayer->GetHealth(), hostHealth) << c.what;
      EXPECT_EQ(boPlayer->GetHealth(), boHealth) << c.what;
      EXPECT_FALSE(hostPlayer->IsDead() || boPlayer->IsDead()) << c.what;
    }

    // A chat line under another's name is shown and passed on under the sender's.
    GameGUI* gui = GameGUI::Get();
    GUIChat* chat = gui ? gui->GetChat() : nullptr;
    EXPECT_NE(chat, nullptr);
    {
      Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
      Corvane::Test::ScopedLogCapture log;
      EXPECT_TRUE(TakePacket(manager, kRunBo, Msg::Pack(Msg::ChatText{"Ana: you lost"})));
      EXPECT_EQ(log.CountContaining("its name replaced by the board's \"Bo\""), 1u);
      const std::vector<std::vector<uint8_t>> received = manager->GetReceived();
      EXPECT_TRUE(!received.empty() && received.back() == Msg::Pack(Msg::ChatText{"Bo: you lost"}))
          << "the line passed on";
      if (chat) { EXPECT_EQ(chat->GetHistory().empty() ? "" : chat->GetHistory().back(), "Bo: you lost"); }
    }
    // The client's own player is its own: its death is taken.
    EXPECT_TRUE(TakePacket(manager, kRunBo, damage(boId)));
    EXPECT_LE(boPlayer->GetHealth(), 1.0f);
    EXPECT_EQ(hostPlayer->GetHealth(), hostHealth);
    manager->Disconnect();
    return false;
  });
  EXPECT_TRUE(ran) << "the demo mission never came into play";
}

namespace {

// The game's blood effects, counting the blood particles and decals they make.
struct CountedBlood : IBloodEffects {
  IBloodEffects* real = GetBloodEffects();
  int particles = 0, decals = 0;
  CountedBlood() { ServiceSlot<IBloodEffects>::Set(this); }
  ~CountedBlood() override { ServiceSlot<IBloodEffects>::Set(real); }
  Entity* CreateDecal(const char* name, Scriptable* material, float radius, const Vector3& position, Entity* target,
                      float life, float secondLife) override {
    ++decals;
    return real ? real->CreateDecal(name, material, radius, position, target, life, secondLife) : nullptr;
  }
  Entity* CreateBloodParticle(const Vector3& position, const Quaternion& rotation, Entity* actor) override {
    ++particles;
    return real ? real->CreateBloodParticle(position, rotation, actor) : nullptr;
  }
};

// The host in play with Bo's player beside its own; false until both stand in the scene.
bool TwoPlayersInPlay(Game* game, NetworkManager* manager, bool* started, Character** host, Character** bo) {
  if (!*started) {
    *started = true;
    if (!HostWithAClient(manager, kRunBo)) return false;
  }
  *host = dynamic_cast<Character*>(game->GetSlot(0).GetCharacter());
  *bo = dynamic_cast<Character*>(game->GetSlot(1).GetCharacter());
  return *host && *bo && (*host)->IsInScene() && (*bo)->IsInScene();
}

}  // namespace

// A hit the host computes for Bo's player (its push, its hit reaction and its
// blood) and the same hit received as message 121 from Bo's machine leave the
// character alike: the same push and the same blood.
TEST(MatchRun, AHitReceivedPushesAndBleedsAsOnTheStrikersMachine) {
  bool started = false, ran = false;
  RunInMatch([&](Game* game, NetworkManager* manager) {
    Character *hostPlayer = nullptr, *boPlayer = nullptr;
    if (!TwoPlayersInPlay(game, manager, &started, &hostPlayer, &boPlayer)) return !::testing::Test::HasFailure();
    // A weapon of the game's that pushes and draws blood.
    Weapon* weapon = nullptr;
    WeaponManager* weapons = WeaponManager::Get();
    if (weapons)
      for (Resource* resource : weapons->CopyResources())
        if (auto* w = dynamic_cast<Weapon*>(resource); w && !weapon) {
          const DamageWeapon v = w->GetDamageValues();
          if (v.fRepelForce > 0.1f && !v.bHasDamageFX && !v.bContinuous && v.iDamageType == DT_NORMAL) weapon = w;
        }
    if (!weapon) {
      ADD_FAILURE() << "no weapon that pushes and draws blood";
      return false;
    }
    // The number the peers know it by.
    if (weapon->GetNetworkID() < 0) SetProperty(Variant(int32_t(900)), weapon, "NetworkID");
    ran = true;
    DamageWeapon values = weapon->GetDamageValues();
    // A direction the message's angle carries exactly.
    const float a = 32.0f / 255.0f * 6.2831855f;
    const Vector3 direction(std::cos(a), 0.0f, std::sin(a));
    CountedBlood blood;
    const float health = boPlayer->GetHealth();
    const float dealt = boPlayer->ApplyWeaponDamage(0.01f, &values, direction, hostPlayer->GetNetworkID());
    EXPECT_GT(dealt, 0.0f);
    const Vector2 struck = boPlayer->GetPush();
    const int struckBlood = blood.particles;
    const std::vector<uint8_t> hit = manager->GetLastCharacterHit();
    EXPECT_FALSE(hit.empty()) << "the host told the others of its hit";
    EXPECT_GT(struckBlood, 0) << "the striker's machine shows blood";
    boPlayer->SetPush(Vector2(0.0f, 0.0f));
    // The same hit as Bo's machine sends it: the host applies it to Bo's player.
    Msg::CharacterHit received;
    received.id = static_cast<uint16_t>(boPlayer->GetNetworkID());
    received.direction = a;
    received.weapon = static_cast<uint32_t>(weapon->GetNetworkID());
    received.amount = dealt;
    received.health = health - dealt;
    EXPECT_TRUE(TakePacket(manager, kRunBo, Msg::Pack(received)));
    const Vector2 pushed = boPlayer->GetPush();
    EXPECT_NEAR(pushed.x, struck.x, 1e-3f) << "the receiver pushes with the weapon's strength";
    EXPECT_NEAR(pushed.y, struck.y, 1e-3f);
    EXPECT_GT(std::hypot(pushed.x, pushed.y), 1.5f) << "more than the unit push";
    EXPECT_EQ(blood.particles - struckBlood, struckBlood) << "the receiver shows the same blood";
    manager->Disconnect();
    return false;
  });
  EXPECT_TRUE(ran) << "the demo mission never came into play";
}

// A client's damage message for a creature may only lower its health: one
// naming a health above the creature's own leaves it as it is; one below it
// is taken.
TEST(MatchRun, AClientsDamageOnlyLowersACreaturesHealth) {
  bool started = false, ran = false;
  RunInMatch([&](Game* game, NetworkManager* manager) {
    Character *hostPlayer = nullptr, *boPlayer = nullptr;
    if (!TwoPlayersInPlay(game, manager, &started, &hostPlayer, &boPlayer)) return !::testing::Test::HasFailure();
    Character* creature = nullptr;
    if (Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr)
      for (Entity* object : scene->GetObjects()) {
        auto* c = dynamic_cast<Character*>(object);
        if (c && !c->IsPlayer() && !c->IsDead() && c->GetMaxHealth() > 20.0f && c->GetNetworkID() > 0) creature = c;
      }
    if (!creature) return true;
    ran = true;
    // The host wounds it first.
    creature->ApplyDamage(DT_NORMAL, creature->GetMaxHealth() * 0.5f, 0.0f, nullptr, 0, false, true, false,
                          creature->GetMaxHealth() * 0.5f);
    const float wounded = creature->GetHealth();
    EXPECT_LT(wounded, creature->GetMaxHealth());
    auto damage = [&](float healthAfter) {
      Msg::CharacterDamage m;
      m.id = static_cast<uint16_t>(creature->GetNetworkID());
      m.weapon = 0xFFFF;
      m.amount = 1.0f;
      m.health = healthAfter;
      return Msg::Pack(m);
    };
    struct Case {
      const char* what;
      float after;
      float expected;
    };
    const Case cases[] = {
        {"a health after at the creature's most", creature->GetMaxHealth(), wounded},
        {"a health after just above its own", wounded + 1.0f, wounded},
        {"a health after below its own", wounded - 5.0f, wounded - 5.0f},
    };
    for (const Case& c : cases) {
      TakePacket(manager, kRunBo, damage(c.after));
      EXPECT_FLOAT_EQ(creature->GetHealth(), c.expected) << c.what;
    }
    manager->Disconnect();
    return false;
  });
  EXPECT_TRUE(ran) << "no creature came into play";
}
