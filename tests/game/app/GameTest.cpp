// The game's match flow in the program as wyx wires it, on the demo data: the
// start script's mission, the states it goes through, missions that cannot
// load, the game scene's network ids and the game application.
#include "game/app/Game.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Engine.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Renderer.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/NetworkSession.h"
#include "game/app/Config.h"
#include "game/app/TeamSlots.h"
#include "game/app/GameMenus.h"
#include "game/app/SceneTalvor.h"
#include "game/app/TalvorApp.h"
#include "game/menus/GUILoading.h"
#include "game/menus/GameGUI.h"
#include "game/net/NetworkManager.h"
#include "engine/render/Texture.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/MapRegistry.h"
#include "GameRoot.h"
#include "wyx/ProgramRun.h"

using namespace Corvane;

namespace {

// Runs the whole game; step is called after every frame until it answers
// false or a minute has passed (frames on the null device are short, loads are not).
int32_t RunGame(const std::function<bool(uint64_t)>& step, const char* dataRoot = nullptr) {
  struct Run {
    const std::function<bool(uint64_t)>* step;
    std::chrono::steady_clock::time_point end;
  } run{&step, std::chrono::steady_clock::now() + std::chrono::seconds(60)};
  return CorvaneTest::RunProgram(
      [](uint64_t frame, void* user) -> bool {
        Run* r = static_cast<Run*>(user);
        return (*r->step)(frame) && std::chrono::steady_clock::now() < r->end;
      },
      &run, "+map demo", dataRoot);
}

Scene* Current() { return SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr; }

void RunLua(const char* text) { CorvaneTest::RunLine(text); }

// Index of the first captured line containing fragment at or after from; -1 when none.
int32_t FindLine(const std::vector<std::string>& lines, const std::string& fragment, int32_t from = 0) {
  for (size_t i = std::max(from, 0); i < lines.size(); ++i)
    if (lines[i].find(fragment) != std::string::npos) return static_cast<int32_t>(i);
  return -1;
}

}  // namespace

// The player's name: the settings' when it shows a character, else the
// first of the system's names that does; long names are cut between characters.
TEST(GamePlayerName, TheSettingsNameElseTheSystemsUserName) {
  const std::string longName = std::string(62, 'a') + "\xC3\xA9" + "b";  // the accent straddles byte 63
  const struct {
    const char* configured;
    std::vector<const char*> system;
    std::string chosen;
  } cases[] = {
      {"Ana", {"ana_login", "user"}, "Ana"},
      {"", {"ana_login", "user"}, "ana_login"},
      {"   ", {nullptr, "user"}, "user"},
      {"", {"", " ", "account"}, "account"},
      {"", {nullptr, nullptr}, ""},
      {longName.c_str(), {}, std::string(62, 'a')},
  };
  for (const auto& c : cases) EXPECT_EQ(Game::ChoosePlayerName(c.configured, c.system), c.chosen) << c.configured;
}

TEST(GameFlow, TheDemoGoesFromTheMenuThroughLoadingIntoPlay) {
  // No user file: the data folder's config.xml gives the settings.
  const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string savedConfig = oldConfig ? oldConfig : "";
  // An empty folder of the test's own: libraries the run starts (the sound
  // device's) may write their settings into it.
  char configDir[] = "/tmp/wyx-test-config-XXXXXX";
  ASSERT_NE(mkdtemp(configDir), nullptr);
  struct RemoveAfter {
    const char* path;
    ~RemoveAfter() { std::filesystem::remove_all(path); }
  } removeConfig{configDir};
  setenv("XDG_CONFIG_HOME", configDir, 1);
  int32_t quality = -1, language = -2;
  Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  int32_t state = -1;
  bool cameraActive = false, crateThere = false, paused = true, mapThere = false, precached = false;
  int32_t players = 0, session = 0;
  std::string sceneName;
  // The loading screen hangs under the game's GUI root exactly while loading.
  std::set<std::pair<int32_t, bool>> loadingScreenShown;
  const int32_t status = RunGame([&](uint64_t) {
    Game* game = Game::Get();
    GameGUI* gui = GameGUI::Get();
    if (game && gui)
      loadingScreenShown.insert({game->GetState(), gui->GetLoadingScreen()->GetParent() == gui->GetRoot()});
    if (!game || game->GetState() != GS_GAME) return true;
    state = game->GetState();
    Scene* scene = Current();
    cameraActive = scene && game->GetGameCamera() && scene->GetActiveCamera() == game->GetGameCamera();
    crateThere = scene && scene->Find("crate01") != nullptr;
    sceneName = scene ? scene->GetSceneName() : "";
    players = game->GetPlayerCount();
    session = game->GetGameSessionID();
    paused = game->IsPaused();
    precached = game->HasPrecached();
    if (Config* config = Config::Get()) quality = config->m_iGfxQuality, language = config->m_iLanguage;
    // The game makes the level map once the mission's scene is in.
    Map* map = game->GetMap();
    if (!map) return true;
    mapThere = scene && scene->Find("Map") == map;
    return false;
  });
  if (oldConfig)
    setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_EQ(state, GS_GAME) << "the demo mission never started";
  EXPECT_EQ(quality, 4) << "the configuration is loaded at start-up";
  EXPECT_EQ(language, 0);
  const std::vector<std::string> lines = log.Texts();
  const int32_t menu = FindLine(lines, "Game::OnEnterState( MENU )");
  const int32_t loading = FindLine(lines, "Game::OnEnterState( LOADING )", menu);
  const int32_t play = FindLine(lines, "Game::OnEnterState( GAME )", loading);
  EXPECT_GE(menu, 0);
  EXPECT_GT(loading, menu);
  EXPECT_GT(play, loading);
  EXPECT_EQ(FindLine(lines, "Game::OnLeaveState( LOADING )", loading), play - 1);
  // The loading screen is drawn whole first; the shader precache's compiles and play come after it.
  const int32_t shown = FindLine(lines, "Loading screen shown", loading);
  EXPECT_GT(shown, loading) << "the loading screen was never drawn whole";
  EXPECT_GT(FindLine(lines, "Precache started"), shown) << "the precache starts after the loading screen's frame";
  EXPECT_GT(play, shown) << "play waits for the loading screen";
  EXPECT_TRUE(crateThere) << "the mission scene is loaded";
  EXPECT_EQ(sceneName, "demo");
  EXPECT_TRUE(cameraActive);
  EXPECT_EQ(players, 1) << "the local player holds slot 0";
  EXPECT_EQ(session, 2) << "one scene load and one match start";
  EXPECT_FALSE(paused);
  EXPECT_TRUE(mapThere);
  EXPECT_TRUE(precached);
  // The menu may still be up for a frame or two while the start script loads.
  EXPECT_EQ(loadingScreenShown.count({GS_LOADING, true}), 1u);
  EXPECT_EQ(loadingScreenShown.count({GS_GAME, false}), 1u);
  for (const auto& [seenState, shown] : loadingScreenShown)
    EXPECT_EQ(shown, seenState == GS_LOADING) << "in state " << seenState;
  EXPECT_FALSE(log.Contains("Game", LOG_ERROR));
  EXPECT_FALSE(log.Contains("Scene", LOG_ERROR));
}

// The start of play: the sound manager's roll-off is the game's 0.2; a
// finished load puts the active camera, the game camera and its default node
// 20 above the start point with no blend left; a match start with four
// occupied slots counts the full-house statistic (one with fewer does not).
TEST(GameFlow, PlayStartsWithTheGamesRollOffCamerasAboveTheStartAndCountsAFullHouse) {
  // Read as the load finishes: the line of the state change into play.
  struct CameraReader : ILogSink {
    void Write(int32_t, const char* text, int32_t) override {
      if (read || !std::strstr(text, "OnEnterState( GAME )")) return;
      Game* game = Game::Get();
      Scene* scene = Current();
      if (!game || !scene || !scene->GetActiveCamera() || !game->GetDefaultCameraNode()) return;
      read = true;
      active = scene->GetActiveCamera()->GetPos();
      node = game->GetDefaultCameraNode()->GetPos();
      camera = game->GetGameCamera()->GetPos();
      progress = game->GetGameCamera()->GetProgress();
    }
    bool read = false;
    Vector3 active, node, camera;
    float progress = -1.0f;
  } reader;
  Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
  SetLogSink(&reader);
  float rolloff = -1.0f;
  int32_t alone = -1, fullHouse = -1, players = 0;
  RunGame([&](uint64_t) {
    Game* game = Game::Get();
    auto* net = dynamic_cast<NetworkManager*>(GetPluginNode<NetworkManager>());
    if (!game || !net || game->GetState() != GS_GAME) return true;
    if (SoundManager* sounds = SoundManager::Get()) rolloff = sounds->GetRolloffFactor();
    const int32_t before = net->GetStat("Stat/FullHouseGames");
    RunLua("gGame.Start()");
    alone = net->GetStat("Stat/FullHouseGames") - before;
    const Vector3 p = game->GetSlot(0).GetCharacter() ? dynamic_cast<Entity*>(game->GetSlot(0).GetCharacter())->GetPos()
                                                      : Vector3(0.0f, 0.0f, 0.0f);
    for (int32_t slot = 1; slot < Game::SLOT_COUNT; ++slot)
      game->RegisterPlayer(slot, slot, 5, 1, 0, Vector3(p.x + 2.0f * slot, p.y, p.z), 3, 0, PeerGuid());
    players = game->GetPlayerCount();
    RunLua("gGame.Start()");
    fullHouse = net->GetStat("Stat/FullHouseGames") - before - alone;
    return false;
  });
  SetLogSink(nullptr);
  EXPECT_FLOAT_EQ(rolloff, 0.2f);
  ASSERT_TRUE(reader.read) << "play began";
  EXPECT_EQ(reader.progress, 1.0f) << "the game camera has no blend left";
  for (const Vector3& v : {reader.node, reader.camera}) {
    EXPECT_EQ(v.x, reader.active.x);
    EXPECT_EQ(v.y, reader.active.y);
    EXPECT_EQ(v.z, reader.active.z);
  }
  EXPECT_EQ(alone, 0) << "one player is no full house";
  EXPECT_EQ(players, 4);
  EXPECT_EQ(fullHouse, 1) << "four occupied slots count once per match start";
}

// Missions that cannot be played end in the menu with a logged line, never
// in a loading state that does not end.
TEST(GameFlow, MissionsThatCannotLoadGoBackToTheMenu) {
  CorvaneTest::GameRoot root;
  root.Write("scenes/broken.scene", "<Actor><Att Name=\"TypeName\" Val=\"Actor\" ");
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "<Actor>";
  root.Write("scenes/deep.scene", deep);
  Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  int32_t phase = 0;
  uint64_t phaseFrame = 0;
  std::vector<int32_t> endStates;
  RunGame([&](uint64_t frame) {
    Game* game = Game::Get();
    if (!game) return true;
    const auto next = [&](const char* lua) {
      endStates.push_back(game->GetState());
      if (lua) RunLua(lua);
      ++phase;
      phaseFrame = frame;
    };
    const bool settled = game->GetState() != GS_LOADING && frame > phaseFrame + 2;
    switch (phase) {
      case 0:  // the demo mission first
        if (game->GetState() == GS_GAME) next("gGame.EndGame()");
        return true;
      case 1:  // no map for the game mode
        if (settled)
          next("local l = Struct(); l[1] = 'demo'; l[2] = 'C'; gGame.SetMapList(l); gGame.GameMode = 1; "
               "startResult = gGame.StartFirstMap()");
        return true;
      case 2:  // an empty list
        if (settled) next("gGame.GameMode = 0; gGame.SetMapList(Struct()); gGame.StartFirstMap()");
        return true;
      case 3:  // a map whose scene file is missing
        if (settled)
          next("local l = Struct(); l[1] = 'nowhere'; l[2] = 'C'; gGame.SetMapList(l); gGame.StartFirstMap()");
        return true;
      case 4:  // a scene file that does not parse
        if (settled) next("gGame.Load('broken')");
        return true;
      case 5:  // a scene nested far deeper than the parser's stack allows
        if (settled) next("gGame.Load('deep')");
        return true;
      default:
        if (!settled) return true;
        endStates.push_back(game->GetState());
        return false;
    }
  }, root.Path().c_str());
  ASSERT_EQ(endStates.size(), 7u);
  EXPECT_EQ(endStates[0], GS_GAME);
  for (size_t i = 1; i < endStates.size(); ++i) EXPECT_EQ(endStates[i], GS_MENU) << "case " << i;
  EXPECT_EQ(log.CountContaining("Game::SetFirstMap(1237)->ERROR: Can't find any maps for this game mode"), 2u);
  EXPECT_TRUE(log.Contains("The mission scene \"nowhere\" does not exist", LOG_ERROR));
  EXPECT_TRUE(log.Contains("The mission scene \"broken\"", LOG_ERROR));
  EXPECT_TRUE(log.Contains("XML document scenes/deep.scene nests elements deeper than 256 levels", LOG_ERROR));
}

TEST(GameData, DeeplyNestedResourceListsAreRefusedNamingTheFile) {
  CorvaneTest::GameRoot root;
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "<Light>";
  root.Write("resources/light.xml", deep);
  root.Write("resources/path.xml", "<Path Name=\"p\">" + deep);
  Corvane::Test::ScopedLogCapture log;
  const int32_t status = CorvaneTest::RunProgram([](uint64_t, void*) -> bool { return false; }, nullptr, "-nogame",
                                                 root.Path().c_str());
  EXPECT_EQ(status, EXIT_CLEAN);
  for (const char* list : {"resources/Light.xml", "resources/Path.xml"})
    EXPECT_TRUE(log.Contains(std::string("XML document ") + list + " nests elements deeper than 256 levels",
                             LOG_ERROR))
        << list;
}

// Each map-list entry gets its lobby picture at its own index: the demo's
// loads, a map without a picture keeps its place with nothing loaded.
TEST(GameFlow, TheMapListsLobbyPicturesFollowTheList) {
  std::vector<std::string> files;
  std::vector<bool> loaded;
  uint64_t setFrame = 0;
  RunGame([&](uint64_t frame) {
    Game* game = Game::Get();
    // After the start script's own list.
    GameGUI* gui = GameGUI::Get();
    if (!game || !gui || game->GetState() != GS_GAME || !files.empty()) return files.empty();
    if (!setFrame) {
      RunLua("local l = Struct(); l[1] = 'nowhere'; l[2] = 'C'; l[3] = 'demo'; l[4] = 'C'; gGame.SetMapList(l)");
      setFrame = frame;
    }
    const std::vector<Corvane::BaseTexture*>& images = gui->GetLobbyImages();
    const bool settled = images.size() == 2 && images[1] && images[1]->IsLoaded();
    if (!settled && frame < setFrame + 600) return true;
    for (Corvane::BaseTexture* image : images) {
      auto* texture = ptr_cast<Corvane::Texture>(image);
      files.push_back(texture ? texture->CopyFileName() : std::string("none"));
      loaded.push_back(image && image->IsLoaded());
    }
    return false;
  });
  EXPECT_EQ(files, (std::vector<std::string>{"gui/maps/nowhere_lobby.png", "gui/maps/demo_lobby.png"}));
  EXPECT_EQ(loaded, (std::vector<bool>{false, true}));
}

TEST(GameFlow, StateWritesOutsideTheStatesAreIgnored) {
  std::vector<int32_t> seen;
  RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME) return true;
    SetProperty(Variant(int32_t(9)), game, "State");
    seen.push_back(game->GetState());
    RunLua("gGame.SetState(-1, 0)");
    seen.push_back(game->GetState());
    RunLua("gGame.SetState(1, 0.5)");
    seen.push_back(game->GetState());
    const bool pausedInMenu = game->IsPaused();
    SetProperty(Variant(int32_t(1)), game, "State");
    seen.push_back(pausedInMenu ? 1 : 0);
    return false;
  });
  EXPECT_EQ(seen, (std::vector<int32_t>{GS_GAME, GS_GAME, GS_MENU, 1}));
}

// The script methods in their order with their required arguments, and the
// notices a script shows: defaults, kinds, broadcast, the speaking player.
// (A count other than 0, 1 or all of a signature's arguments registers all:
// SpawnDrop's 3 of 4.)
TEST(GameScript, TheMethodTableAndTheNotices) {
  struct Row {
    const char* name;
    uint32_t required;
  } const table[] = {
      {"GetPlayers", 0},       {"GetPlayersCount", 0},     {"GetLocalPlayer", 0},      {"GetPartyPos", 0},
      {"GetPartyCenter", 0},   {"GetLanguage", 0},         {"ShowNotice", 1},          {"ShowPlayerNotice", 1},
      {"ShowEnemyNotice", 1},  {"ShowHelpObjectives", 0},  {"AddPlayer", 2},           {"Spawn", 3},
      {"SpawnDrop", 4},        {"SetCamera", 0},           {"GetCamera", 0},           {"Start", 0},
      {"SetState", 2},         {"Load", 1},                {"PlayersRunScript", 2},    {"CharactersRunScript", 2},
      {"EndGame", 0},          {"PauseCreatures", 1},      {"SetMapList", 1},          {"SetPowerUps", 1},
  };
  Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  std::vector<std::string> names;
  std::vector<uint32_t> required;
  float results[3] = {-1.0f, -1.0f, -1.0f};
  RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || game->GetPlayerCount() != 1) return true;
    const std::vector<FunctionInfo>& list = GetFunctionList(game->GetTypeIndex());
    auto first = std::find_if(list.begin(), list.end(), [](const FunctionInfo& f) { return f.name == "GetPlayers"; });
    for (auto it = first; it != list.end(); ++it) {
      names.push_back(it->name);
      required.push_back(it->argCount);
    }
    RunLua("gGame.ShowNotice('Plain')");
    RunLua("gGame.ShowEnemyNotice('Foe', 2.5, true)");
    RunLua("gGame.ShowPlayerNotice('Mine', 1.5, true)");
    RunLua("scriptResults = {gGame.ShowNotice(), gGame.ShowHelpObjectives(), gGame.ShowPlayerNotice()}");
    for (int32_t i = 0; i < 3; ++i)
      if (IScriptHost* host = GetScriptHost()) {
        Variant value;
        host->Evaluate(value, ("scriptResults[" + std::to_string(i + 1) + "]").c_str(), nullptr);
        results[i] = value.ToFloat();
      }
    return false;
  });
  ASSERT_GE(names.size(), std::size(table));
  for (size_t i = 0; i < std::size(table); ++i) {
    EXPECT_EQ(names[i], table[i].name) << "row " << i;
    EXPECT_EQ(required[i], table[i].required) << table[i].name;
  }
  EXPECT_TRUE(log.Contains("Notice: Plain (5.0 s, kind 0)")) << "a plain notice for 5 s, not broadcast";
  EXPECT_TRUE(log.Contains("Notice: Foe (2.5 s, kind 2, to every peer)"));
  EXPECT_TRUE(log.Contains("Notice: Mine (1.5 s, kind 3)")) << "slot 0's player (type 0) speaks it, never broadcast";
  EXPECT_EQ(results[0], 0.0f) << "no text, no notice";
  EXPECT_EQ(results[1], 1.0f);
  EXPECT_EQ(results[2], 0.0f);
}

// Ending a mission and quitting to the menu: the statistics are stored, a
// network match's score joins the total, the menu shows the mission end (the
// ending after the last network mission); in MENU both do nothing.
TEST(GameFlow, EndingAndQuittingAMatch) {
  struct Screen {
    int32_t gameType, mapIndex, screen;
  } const screens[] = {{0, 8, IGameMenus::SCREEN_MISSION_END},
                       {1, 8, IGameMenus::SCREEN_ENDING},
                       {1, 7, IGameMenus::SCREEN_MISSION_END}};
  for (const Screen& c : screens)
    EXPECT_EQ(Game::MissionEndScreen(c.gameType, c.mapIndex), c.screen) << c.gameType << " " << c.mapIndex;

  struct Network : IGameNetwork {
    int32_t events = 0, stores = 0, disconnects = 0;
    void SendGameEvent(int32_t, int32_t, int32_t) override { ++events; }
    void RequestStoreStats() override { ++stores; }
    void Disconnect() override { ++disconnects; }
  } network;
  Corvane::Test::ScopedLogThreshold threshold(LOG_INFO);
  Corvane::Test::ScopedLogCapture log;
  int32_t totalBefore = -1, totalAfter = -1, storesAfterQuit = -1, storesInMenu = -1, state = -1;
  int32_t matches = 0;
  RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME) return true;
    ServiceSlot<IGameNetwork>::Set(&network);
    if (matches++ == 0) {
      // A network match without a session: not the host, not connected. The
      // player is down at the end: its slot holds no character.
      SetProperty(Variant(int32_t(1)), game, "GameType");
      PlayerSlot& local = game->GetSlot(game->GetLocalSlotIndex());
      local.iScore = 250;
      if (local.pCharacter) {
        local.pCharacter->Release();
        local.pCharacter = nullptr;
      }
      totalBefore = game->GetTotalScore();
      game->QuitToMenu();
      totalAfter = game->GetTotalScore();
      storesAfterQuit = network.stores;
      game->QuitToMenu();
      game->EndMission();
      storesInMenu = network.stores;
      SetProperty(Variant(int32_t(0)), game, "GameType");
      RunLua("gGame.StartFirstMap()");
      return true;
    }
    // A local match ends: no score is added.
    game->EndMission();
    state = game->GetState();
    return false;
  });
  ServiceSlot<IGameNetwork>::Clear(&network);
  EXPECT_EQ(totalAfter, totalBefore + 250) << "the network match's score joins the total";
  EXPECT_TRUE(log.Contains("User got 250 additional points"));
  EXPECT_FALSE(log.Contains("mission score is lost")) << "a player down at the end keeps his score";
  EXPECT_EQ(storesAfterQuit, 1);
  EXPECT_EQ(storesInMenu, 1) << "in MENU nothing happens";
  EXPECT_EQ(network.events, 0) << "only the host sends the end";
  EXPECT_EQ(network.disconnects, 0) << "not connected";
  EXPECT_EQ(log.CountContaining("additional points"), 1u) << "a local match adds nothing";
  EXPECT_EQ(log.CountContaining("Menu screen 8"), 2u) << "both show the mission end";
  EXPECT_EQ(network.stores, 2);
  EXPECT_EQ(state, GS_MENU);
}

// The network manager as wyx installs it hears how a match ends: the host's
// EndMission sends game event 9 and asks for the statistics to be stored; a
// connected client's QuitToMenu disconnects and sends nothing.
TEST(GameFlow, EndingAndQuittingReachTheNetworkManager) {
  struct Seen {
    bool installed = false, stored = false;
    uint32_t events = 0;
    NetworkManager::GameEvent last;
    uint32_t storeRequests = 0, disconnects = 0;
    int32_t state = -1;
  } host, client;
  int32_t matches = 0;
  RunGame([&](uint64_t) {
    Game* game = Game::Get();
    auto* net = dynamic_cast<NetworkManager*>(GetPluginNode<NetworkManager>());
    if (!game || !net || game->GetState() != GS_GAME) return true;
    Seen& seen = matches++ == 0 ? host : client;
    seen.installed = GetGameNetwork() == static_cast<IGameNetwork*>(net);
    const uint32_t eventsBefore = net->GetGameEventSends();
    const uint32_t disconnectsBefore = net->GetDisconnects(), storesBefore = net->GetStoreRequests();
    SetProperty(Variant(int32_t(1)), game, "GameType");
    if (&seen == &host) {
      net->SetRole(true, false);
      game->EndMission();
    } else {
      net->SetRole(false, true);
      game->QuitToMenu();
    }
    seen.stored = net->IsStoreStatsRequested();
    seen.events = net->GetGameEventSends() - eventsBefore;
    seen.last = net->GetLastGameEvent();
    seen.disconnects = net->GetDisconnects() - disconnectsBefore;
    seen.storeRequests = net->GetStoreRequests() - storesBefore;
    seen.state = game->GetState();
    net->SetRole(false, false);
    SetProperty(Variant(int32_t(0)), game, "GameType");
    if (&seen == &client) return false;
    RunLua("gGame.StartFirstMap()");
    return true;
  });
  ASSERT_EQ(matches, 2) << "both matches started";
  EXPECT_TRUE(host.installed) << "the network manager serves the match flow";
  EXPECT_EQ(host.events, 1u);
  EXPECT_EQ(host.last.iEvent, 9);
  EXPECT_EQ(host.last.iFirst, 0);
  EXPECT_EQ(host.last.iSecond, 0);
  EXPECT_EQ(host.storeRequests, 1u);
  EXPECT_TRUE(host.stored) << "the statistics are to be stored";
  EXPECT_EQ(host.disconnects, 0u) << "ending a mission keeps the session";
  EXPECT_EQ(host.state, GS_MENU);
  EXPECT_EQ(client.events, 0u) << "only the host sends the end";
  EXPECT_EQ(client.storeRequests, 1u);
  EXPECT_EQ(client.disconnects, 1u) << "a connected client leaves the session";
  EXPECT_EQ(client.state, GS_MENU);
}

// The scene file of the test's own data folder.
TEST(GameScene, SavingNumbersTheGameActorsFromOneAndLoadingRaisesTheNextId) {
  CorvaneTest::GameRoot root;
  root.Write("scenes/ids.scene",
             "<GameActor><Att Name=\"TypeName\" Val=\"GameActor\" /><Att Name=\"Name\" Val=\"far\" />"
             "<Att Name=\"NetworkID\" Val=\"250\" /></GameActor>"
             "<GameActor><Att Name=\"TypeName\" Val=\"GameActor\" /><Att Name=\"Name\" Val=\"near\" />"
             "<Att Name=\"NetworkID\" Val=\"3\" /></GameActor>");
  bool isGameScene = false;
  int32_t nextAfterLoad = 0, sessionBefore = 0, sessionAfter = 0, nextAfterSave = 0, nextAfterEmptySave = 0;
  std::vector<int32_t> ids;
  RunGame([&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME) return true;
    Scene* scene = Current();
    isGameScene = dynamic_cast<SceneTalvor*>(scene) != nullptr;
    if (!isGameScene) return false;
    sessionBefore = game->GetGameSessionID();
    scene->Load("ids.scene", true);
    nextAfterLoad = GetNetworkSession()->GetNextNetworkID();
    sessionAfter = game->GetGameSessionID();
    scene->Update();
    // Registered in the order 17, 4, 40: saved as 1, 2, 3.
    for (const char* name : {"far", "near"}) scene->RemoveObject(scene->Find(name));
    scene->Update();
    for (int32_t id : {17, 4, 40}) {
      Entity* actor = dynamic_cast<Entity*>(GetPluginByName("GameActor"));
      if (!actor) return false;
      SetProperty(Variant(id), actor, "NetworkID");
      scene->AddObject(actor);
      actor->Release();
      scene->Update();
    }
    EXPECT_TRUE(scene->Save("renumbered.scene"));
    for (GameActor* actor : MapRegistry::GetActors()) ids.push_back(actor->GetNetworkID());
    nextAfterSave = GetNetworkSession()->GetNextNetworkID();
    scene->Clear();
    scene->Update();
    EXPECT_TRUE(scene->Save("empty.scene"));
    nextAfterEmptySave = GetNetworkSession()->GetNextNetworkID();
    return false;
  }, root.Path().c_str());
  ASSERT_TRUE(isGameScene) << "the scene master is the game scene";
  EXPECT_EQ(nextAfterLoad, 251);
  EXPECT_EQ(sessionAfter, sessionBefore + 1);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(nextAfterSave, 4);
  EXPECT_EQ(nextAfterEmptySave, 1);
  const std::string saved = root.Read("scenes/renumbered.scene");
  EXPECT_NE(saved.find("<Att Name=\"NetworkID\" Val=\"3\" />"), std::string::npos) << saved;
  EXPECT_EQ(saved.find("Val=\"40\""), std::string::npos) << saved;
}

TEST(GameApplication, TheGamesWindowGroupsAndCursor) {
  std::string className, title;
  bool resizable = true, cursorInPlay = true, cursorPaused = false;
  std::vector<uint32_t> bits;
  uint64_t playFrames = 0;
  RunGame([&](uint64_t) {
    Game* game = Game::Get();
    Application* app = Application::Get();
    if (!game || !app || game->GetState() != GS_GAME) return true;
    className = app->GetClassName();
    title = app->GetWindowTitle();
    resizable = app->IsResizable();
    // The application's frame runs before the game's: the cursor follows a frame later.
    ++playFrames;
    if (playFrames == 2) {
      for (const char* group : {"Static", "Player", "Enemies", "Bullets", "BodyParts", "Ground", "Blood", "Shield"})
        bits.push_back(PhysicManager::GetGroupBit(group));
      cursorInPlay = app->IsCursorVisible();
      SetProperty(Variant(true), game, "Paused");
    }
    if (playFrames < 3) return true;
    cursorPaused = app->IsCursorVisible();
    return false;
  });
  EXPECT_EQ(className, "TalvorApp");
  EXPECT_EQ(title, "Quillfray");
  EXPECT_FALSE(resizable);
  EXPECT_EQ(bits, (std::vector<uint32_t>{1, 8, 16, 32, 64, 128, 256, 512}));
  EXPECT_FALSE(cursorInPlay) << "no cursor during play";
  EXPECT_TRUE(cursorPaused) << "the cursor is back while paused";
}

TEST(GameApplication, FullScreenKeepsAnOfferedModeAndTakesTheDesktopsOtherwise) {
  RunGame([&](uint64_t) {
    std::set<std::pair<uint16_t, uint16_t>> modes;
    Renderer::GetResolutions(&modes);
    int32_t desktopWidth = 0, desktopHeight = 0;
    const bool desktop = Platform::GetDesktopSize(desktopWidth, desktopHeight);
    if (!modes.empty()) {
      int32_t width = modes.begin()->first, height = modes.begin()->second;
      TalvorApp::ChooseFullscreenSize(width, height);
      EXPECT_EQ(width, modes.begin()->first);
      EXPECT_EQ(height, modes.begin()->second);
    }
    int32_t width = 12345, height = 777;
    TalvorApp::ChooseFullscreenSize(width, height);
    if (desktop) {
      EXPECT_EQ(width, desktopWidth);
      EXPECT_EQ(height, desktopHeight);
    }
    return false;
  });
}

// The window's icon from the data folder: the demo's picture, and a file that
// is not a picture or is missing, which leaves the window without and is logged.
TEST(GameApplication, TheWindowWearsTheIconPictureOrLogsWhyNot) {
  struct Case {
    const char* name;
    const char* bytes;  // written as gui/icon.png; null: the demo's
    bool present;       // the file is there at all
    uint32_t side;      // the icon's side; 0: none
  };
  const Case cases[] = {
      {"the demo's icon", nullptr, true, 64},
      {"not a picture", "no picture here", true, 0},
      {"missing", nullptr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CorvaneTest::GameRoot root;
    if (c.bytes || !c.present) {
      std::filesystem::remove(root.Path() + "/gui");
      std::filesystem::create_directory(root.Path() + "/gui");
      if (c.bytes) root.Write(TalvorApp::ICON, c.bytes);
    }
    Corvane::Test::ScopedLogCapture log;
    uint32_t width = 0, height = 0;
    bool hasIcon = false;
    struct Seen {
      uint32_t *width, *height;
      bool* hasIcon;
    } seen{&width, &height, &hasIcon};
    CorvaneTest::RunProgram(
        [](uint64_t, void* user) -> bool {
          Seen* s = static_cast<Seen*>(user);
          Application* app = Application::Get();
          *s->hasIcon = app && Platform::GetWindowIconSize(app->GetWindow(), *s->width, *s->height);
          return false;
        },
        &seen, "-nogame", root.Path().c_str());
    EXPECT_EQ(hasIcon, c.side != 0);
    EXPECT_EQ(width, c.side);
    EXPECT_EQ(height, c.side);
    const bool logged = FindLine(log.Texts(), "The window icon \"gui/icon.png\" cannot be read") >= 0;
    EXPECT_EQ(logged, c.side == 0);
  }
}

// The HUD's panels of the local team: panel k is the k-th slot of the team in
// slot order, free slots counted, so a player leaving a lower slot moves no
// other panel; a free slot's panel is not shown; the local panel is the one
// at the local slot's team index.
TEST(GameSlots, TeamPanelsCountEverySlotOfTheTeam) {
  constexpr uint8_t F = PlayerSlot::FREE;
  const struct Case {
    const char* what;
    int8_t teams[4];
    uint8_t types[4];
    int32_t local;
    int32_t slots[4];  // of panels 0..3
    bool shown[4];
  } cases[] = {
      {"four in one team", {1, 1, 1, 1}, {0, 1, 2, 3}, 2, {0, 1, 2, 3}, {true, true, true, true}},
      {"slot 1 left", {1, 1, 1, 0}, {0, F, 2, F}, 2, {0, 1, 2, -1}, {true, false, true, false}},
      {"a client alone after the host", {1, 1, 0, 0}, {F, 1, F, F}, 1, {0, 1, -1, -1}, {false, true, false, false}},
      {"two teams", {1, 2, 1, 2}, {0, 1, 2, 3}, 3, {1, 3, -1, -1}, {true, true, false, false}},
      {"free slots of another team", {1, 0, 0, 0}, {0, F, F, F}, 0, {0, -1, -1, -1}, {true, false, false, false}},
  };
  for (const Case& c : cases) {
    for (uint32_t k = 0; k < 4; ++k) {
      const int32_t slot = TeamSlots::TeamSlot(c.teams, c.teams[c.local], k);
      EXPECT_EQ(slot, c.slots[k]) << c.what << ", panel " << k;
      EXPECT_EQ(slot >= 0 && c.types[slot] != F, c.shown[k]) << c.what << ", panel " << k;
    }
    const int32_t own = TeamSlots::TeamIndex(c.teams, c.local);
    EXPECT_EQ(TeamSlots::TeamSlot(c.teams, c.teams[c.local], static_cast<uint32_t>(own)), c.local) << c.what;
  }
}
