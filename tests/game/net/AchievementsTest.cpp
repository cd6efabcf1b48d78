// Statistics, achievements and the leaderboard: the manager against the
// online service run in-process on an in-memory database (the platform
// client's requests go straight to the service's handlers), and the manager
// as the program wires it on the demo data.
#include "game/net/AchievementsManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "ProgramRun.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/characters/Character.h"
#include "game/characters/CreatureTypes.h"
#include "game/characters/Player.h"
#include "game/logic/ObjectiveServices.h"
#include "game/net/NetworkManager.h"
#include "platform/services/ServiceProtocol.h"
#include "server/service/ServiceCore.h"
#include "server/service/ServiceLog.h"
#include "support/QuietCreatures.h"

namespace PS = Platform::Services;

namespace {

constexpr uint32_t kApp = 480;

void QuietAchievements(int, const char*) {}

// The resource classes and the manager in a tree of their own.
Corvane::Plugins* MakeTree(AchievementsManager** manager) {
  Corvane::ResetTypeRegistry();
  Corvane::Plugins* root = new Corvane::Plugins();
  Corvane::RegisterPlugin<Corvane::Resource>(root);
  Corvane::RegisterPlugin<Corvane::ResourceInstance>(root);
  Corvane::RegisterPlugin<Corvane::EntityResource>(root);
  Corvane::RegisterPlugin<Corvane::EntityResourceInstance>(root);
  *manager = Corvane::RegisterPlugin<AchievementsManager>(root);
  Corvane::BuildTypeMatrix();
  if (*manager) (*manager)->Init();
  return root;
}

struct Stat {
  const char* name;
  int32_t type;
  const char* key;
};

// A manager with a few resources, a network manager, and the service in-process.
struct AchievementsFixture : ::testing::Test {
  Corvane::Plugins* root = nullptr;
  AchievementsManager* manager = nullptr;
  NetworkManager* network = nullptr;
  Service::Database database;
  std::unique_ptr<Service::Core> core;
  bool holdReplies = false;
  std::vector<std::vector<uint8_t>> held;

  void SetUp() override {
    Service::SetLogSink(&QuietAchievements);
    PS::SetClientLog(&QuietAchievements);
    ASSERT_TRUE(database.Open(":memory:"));
    core = std::make_unique<Service::Core>(database, kApp, 3);
    root = MakeTree(&manager);
    ASSERT_NE(manager, nullptr);
    const Stat stats[] = {
        {"Stat/Kill/Zombie_Base", AchievementResource::STAT_INT, "KILL_BASE"},
        {"Stat/Kill/Zombie_Chicken", AchievementResource::STAT_INT, "KILL_CHICKEN"},
        {"Stat/Kill/Zombie_Astronaut", AchievementResource::STAT_INT, "KILL_ASTRONAUT"},
        {"Stat/Burn/Zombie_Base", AchievementResource::STAT_INT, "BURN_BASE"},
        {"Stat/Kill/Zombies", AchievementResource::STAT_INT, "KILL_ZOMBIES"},
        {"Stat/KillMelee/Zombies", AchievementResource::STAT_INT, "KILLMELEE_ZOMBIES"},
        {"Stat/Kill/Boss_Mars", AchievementResource::STAT_INT, "KILL_BOSS_MARS"},
        {"Stat/Reloads", AchievementResource::STAT_INT, "RELOADS"},
        {"Stat/HpHealed", AchievementResource::STAT_FLOAT, "HP_HEALED"},
        {"Achievement/WTF", AchievementResource::ACHIEVEMENT, "ACH_WTF"},
        {"Achievement/Recruiter", AchievementResource::ACHIEVEMENT, "ACH_RECRUITER"},
    };
    for (const Stat& stat : stats) {
      auto* resource = dynamic_cast<AchievementResource*>(manager->GetOrCreate(stat.name, "AchievementResource"));
      ASSERT_NE(resource, nullptr) << stat.name;
      Set(resource, "Type", Corvane::Variant(stat.type));
      Set(resource, "DbKey", Corvane::Variant(stat.key));
    }
    auto* board = manager->GetOrCreate("Leaderboards/Highscores", "LeaderboardResource");
    ASSERT_NE(board, nullptr);
    Set(board, "DBName", Corvane::Variant("Highscores"));
    network = new NetworkManager();
    network->Init();
  }
  void TearDown() override {
    SteamAPI_Shutdown();
    network->Uninit();
    delete network;
    root->Delete();
    Service::SetLogSink(nullptr);
    PS::SetClientLog(nullptr);
  }
  static void Set(Corvane::Scriptable* object, const char* property, const Corvane::Variant& value) {
    ASSERT_NE(object->FindProperty(property), nullptr) << property;
    Corvane::SetProperty(value, object, property);
  }
  // Logs on to the in-process service; the manager asks for the values.
  // hold: the answers to the manager's requests wait for Release.
  void GoOnline(bool hold = false, const char* nickname = "ana") {
    PS::ClientSettings settings;
    settings.appId = kApp;
    PS::Configure(settings);
    ASSERT_TRUE(PS::StartInProcess(
        [this](const std::vector<uint8_t>& bytes) {
          std::vector<Service::Core::Outgoing> out;
          core->OnRequest(1, bytes.data(), bytes.size(), out);
          for (Service::Core::Outgoing& o : out) {
            if (holdReplies)
              held.push_back(std::move(o.bytes));
            else
              PS::HandleReplyForTest(o.bytes.data(), o.bytes.size());
          }
        },
        nickname));
    network->AdoptPlatform();
    ASSERT_TRUE(network->IsSteamReady());
    holdReplies = hold;
    manager->onAllPluginsInit();
  }
  void Release() {
    holdReplies = false;
    for (const std::vector<uint8_t>& bytes : held) PS::HandleReplyForTest(bytes.data(), bytes.size());
    held.clear();
  }
  // A frame: the platform's answers, then the manager's Update.
  void Frame() {
    SteamAPI_RunCallbacks();
    manager->Update();
    SteamAPI_RunCallbacks();
  }
  AchievementResource* A(const char* name) { return manager->FindAchievement(name); }
  // The stored row of key, or nullopt.
  bool Stored(const char* key, PS::StatValue* out) {
    std::vector<PS::StatValue> rows;
    if (!database.ReadStats(database.FindUser("ana"), kApp, &rows)) return false;
    for (const PS::StatValue& row : rows)
      if (row.key == key) return *out = row, true;
    return false;
  }
  void Seed(const char* key, int32_t value) {
    const uint64_t user = database.UserByName("ana");
    ASSERT_TRUE(database.StoreStats(user, kApp, {PS::StatValue{key, PS::STAT_INT, value}}));
  }
};

}  // namespace

TEST_F(AchievementsFixture, SettersMarkChangesAndEqualValuesClearTheMark) {
  AchievementResource* reloads = A("Stat/Reloads");
  ASSERT_NE(reloads, nullptr);
  EXPECT_TRUE(reloads->SetIntAmount(4));
  EXPECT_TRUE(reloads->IsChanged());
  EXPECT_FALSE(reloads->SetIntAmount(4));
  EXPECT_FALSE(reloads->IsChanged()) << "the mark is assigned, not accumulated";
  AchievementResource* healed = A("Stat/HpHealed");
  EXPECT_TRUE(healed->SetFltAmount(0.5f));
  EXPECT_FALSE(healed->SetFltAmount(0.5f));
  // DisplayName and Average ignore names; Type takes its names.
  Set(reloads, "DisplayName", Corvane::Variant("shown"));
  EXPECT_STREQ(reloads->GetDisplayName().c_str(), "");
  Set(reloads, "Type", Corvane::Variant("Stat: Average Rate"));
  EXPECT_EQ(reloads->GetType(), AchievementResource::STAT_AVG_RATE);
  EXPECT_FALSE(manager->IncrementStat("Leaderboards/Highscores")) << "a leaderboard is no stat";
  EXPECT_FALSE(manager->IncrementStat("Stat/Unknown"));
  EXPECT_FALSE(manager->CompleteAchievement("Achievement/Unknown"));
}

// Heals count what they gave back, whichever sign they come with.
TEST_F(AchievementsFixture, HealsCountTheirSize) {
  struct Case {
    float amount;
    bool counted;
    float total;
  };
  const Case cases[] = {{5.0f, true, 5.0f},
                        {-2.5f, true, 7.5f},
                        {std::numeric_limits<float>::quiet_NaN(), false, 7.5f},
                        {std::numeric_limits<float>::infinity(), false, 7.5f},
                        {0.0f, true, 7.5f}};
  for (const Case& c : cases) {
    EXPECT_EQ(manager->AddHpHealed(c.amount), c.counted) << c.amount;
    EXPECT_FLOAT_EQ(A("Stat/HpHealed")->GetFltAmount(), c.total) << c.amount;
  }
}

TEST_F(AchievementsFixture, KillsCountByKindGroupAndMelee) {
  struct Case {
    int32_t creature, kind;
    bool burning;
    std::vector<const char*> raised;
  };
  const Case cases[] = {
      {CreatureTypes::ZOMBIE_BASE, 7, false, {"Stat/Kill/Zombie_Base", "Stat/Kill/Zombies", "Stat/KillMelee/Zombies"}},
      {CreatureTypes::ZOMBIE_BASE, 0, true, {"Stat/Burn/Zombie_Base", "Stat/Kill/Zombies"}},
      {CreatureTypes::ZOMBIE_BASE, 3, true, {"Stat/Kill/Zombie_Base", "Stat/Kill/Zombies"}},
      {28 /* Boss_Mars */, 7, false, {"Stat/Kill/Boss_Mars"}},
      {-1, 0, false, {}},
      {99, 0, false, {}},
  };
  const char* all[] = {"Stat/Kill/Zombie_Base", "Stat/Burn/Zombie_Base", "Stat/Kill/Zombies",
                       "Stat/KillMelee/Zombies", "Stat/Kill/Boss_Mars"};
  for (const Case& c : cases) {
    std::map<std::string, int32_t> before;
    for (const char* name : all) before[name] = A(name)->GetIntAmount();
    manager->AddKill(c.creature, c.kind, c.burning);
    for (const char* name : all) {
      const bool raised = std::find_if(c.raised.begin(), c.raised.end(),
                                       [&](const char* r) { return std::string(r) == name; }) != c.raised.end();
      EXPECT_EQ(A(name)->GetIntAmount(), before[name] + (raised ? 1 : 0))
          << name << " after a kill of " << c.creature << " kind " << c.kind;
    }
  }
}

// Nothing is written before the platform's values arrived; what was counted
// before then is added to them and written at the first commit after.
TEST_F(AchievementsFixture, CommitsWaitForTheArrivedValuesAndKeepEarlyCounts) {
  Seed("RELOADS", 10);
  GoOnline(true);
  // The values are on their way: counting and store requests wait.
  manager->IncrementStat("Stat/Reloads");
  manager->IncrementStat("Stat/Reloads");
  manager->StoreStats();
  Frame();
  PS::StatValue row;
  ASSERT_TRUE(Stored("RELOADS", &row));
  EXPECT_EQ(row.iValue, 10) << "written before the values arrived";
  EXPECT_FALSE(manager->IsStatsReceived());
  EXPECT_EQ(manager->GetCommits(), 0u);
  Release();
  Frame();
  EXPECT_TRUE(manager->IsStatsReceived());
  EXPECT_EQ(A("Stat/Reloads")->GetIntAmount(), 12) << "early counts added to the platform's value";
  Frame();
  ASSERT_TRUE(Stored("RELOADS", &row));
  EXPECT_EQ(row.iValue, 12);
  // A stat changed once is written again at every later commit.
  const uint32_t commits = manager->GetCommits();
  manager->StoreStats();
  Frame();
  EXPECT_EQ(manager->GetCommits(), commits + 1);
  EXPECT_TRUE(A("Stat/Reloads")->IsChanged());
  EXPECT_EQ(manager->GetFailedWrites(), 0u);
}

// An achievement is written once; completing it again writes nothing.
TEST_F(AchievementsFixture, AnAchievementIsGrantedOnce) {
  GoOnline();
  Frame();
  ASSERT_TRUE(manager->IsStatsReceived());
  struct Step {
    bool changed;
  };
  for (const Step& step : {Step{true}, Step{false}}) {
    EXPECT_TRUE(manager->CompleteAchievement("Achievement/Recruiter"));
    EXPECT_EQ(A("Achievement/Recruiter")->IsChanged(), step.changed);
    Frame();
    EXPECT_FALSE(A("Achievement/Recruiter")->IsChanged()) << "a written achievement keeps no mark";
  }
  PS::StatValue row;
  ASSERT_TRUE(Stored("ACH_RECRUITER", &row));
  EXPECT_TRUE(row.bAchieved);
}

// "Achievement/WTF" needs 723 chickens, 821 base zombies and 394 astronauts,
// counted from the stats' own amounts (not zeroed at each commit).
TEST_F(AchievementsFixture, TheKillCountsDecideWTF) {
  GoOnline();
  Frame();
  struct Case {
    int32_t chickens, bases, astronauts;
    bool granted;
  };
  const Case cases[] = {{722, 821, 394, false}, {723, 820, 394, false}, {723, 821, 393, false}, {723, 821, 394, true}};
  for (const Case& c : cases) {
    A("Achievement/WTF")->SetCompleted(false);
    A("Stat/Kill/Zombie_Chicken")->SetIntAmount(c.chickens);
    A("Stat/Kill/Zombie_Base")->SetIntAmount(c.bases);
    A("Stat/Kill/Zombie_Astronaut")->SetIntAmount(c.astronauts);
    manager->StoreStats();
    Frame();
    EXPECT_EQ(A("Achievement/WTF")->IsCompleted(), c.granted) << c.chickens << " " << c.bases << " " << c.astronauts;
    EXPECT_EQ(A("Stat/Kill/Zombie_Chicken")->GetIntAmount(), c.chickens) << "the count stays";
  }
  PS::StatValue row;
  ASSERT_TRUE(Stored("ACH_WTF", &row));
  EXPECT_TRUE(row.bAchieved);
}

TEST_F(AchievementsFixture, TheHighScoreGoesToTheFoundBoardOnly) {
  GoOnline();
  Frame();
  auto* board = dynamic_cast<LeaderboardResource*>(manager->Find("Leaderboards/Highscores"));
  ASSERT_NE(board, nullptr);
  EXPECT_NE(board->GetHandle(), 0u);
  EXPECT_FALSE(board->IsLookupPending());
  // Another resource name is looked up but never uploaded to.
  auto* other = dynamic_cast<LeaderboardResource*>(manager->GetOrCreate("Leaderboards/Other", "LeaderboardResource"));
  Set(other, "DBName", Corvane::Variant("Other"));
  manager->FindLeaderboards();
  Frame();
  EXPECT_NE(other->GetHandle(), 0u) << "looked up";
  const uint32_t uploads = manager->GetUploads();
  manager->UploadHighscore();
  EXPECT_EQ(manager->GetUploads(), uploads + 1) << "only Leaderboards/Highscores takes the score";
  // A board whose platform name differs stays pending and takes nothing.
  auto* renamed = dynamic_cast<LeaderboardResource*>(manager->GetOrCreate("Leaderboards/Renamed", "LeaderboardResource"));
  Set(renamed, "DBName", Corvane::Variant("Renamed"));
  LeaderboardFindResult_t found{board->GetHandle(), 1};
  renamed->OnLeaderboardFound(&found, false);
  EXPECT_EQ(renamed->GetHandle(), 0u);
}

// A lookup that failed is made again at the next upload, and the score
// waiting for it goes once the board is found.
TEST_F(AchievementsFixture, AFailedLookupIsRetriedAndTheWaitingScoreGoes) {
  GoOnline(true);
  auto* board = dynamic_cast<LeaderboardResource*>(manager->Find("Leaderboards/Highscores"));
  ASSERT_TRUE(board->IsLookupPending());
  ASSERT_EQ(board->GetLookups(), 1u);
  LeaderboardFindResult_t notFound{0, 0};
  board->OnLeaderboardFound(&notFound, true);
  EXPECT_FALSE(board->IsLookupPending());
  EXPECT_EQ(board->GetHandle(), 0u);
  manager->UploadHighscore();
  EXPECT_EQ(manager->GetUploads(), 0u);
  EXPECT_EQ(board->GetLookups(), 2u) << "looked up again";
  Release();
  Frame();
  EXPECT_NE(board->GetHandle(), 0u);
  EXPECT_EQ(manager->GetUploads(), 1u) << "the waiting score went";
}

TEST(AchievementsOffline, WithoutThePlatformValuesChangeInMemoryAndUploadsLogAnError) {
  AchievementsManager* manager = nullptr;
  Corvane::Plugins* root = MakeTree(&manager);
  ASSERT_NE(manager, nullptr);
  auto* stat = dynamic_cast<AchievementResource*>(manager->GetOrCreate("Stat/Reloads", "AchievementResource"));
  ASSERT_NE(stat, nullptr);
  AchievementsFixture::Set(stat, "Type", Corvane::Variant(int32_t(AchievementResource::STAT_INT)));
  Corvane::Test::ScopedLogCapture log;
  manager->onAllPluginsInit();
  EXPECT_TRUE(manager->IncrementStat("Stat/Reloads"));
  EXPECT_EQ(stat->GetIntAmount(), 1);
  manager->StoreStats();
  manager->Update();
  EXPECT_EQ(manager->GetCommits(), 0u);
  EXPECT_TRUE(manager->IsStoreRequested()) << "held for the platform";
  manager->UploadHighscore();
  EXPECT_EQ(log.CountContaining("ERROR: Updateing leaderboards while SteamAPI has not been loaded"), 1u);
  EXPECT_EQ(log.CountContaining("ERROR: ERROR:"), 0u) << "one prefix a line";
  root->Delete();
}

// As the program wires it: the manager reads the demo's "Achievements" list,
// the network manager passes kills, heals and stats on, and a mission end
// through the objectives' service reaches it.
TEST(AchievementsProgram, TheDemoListAndTheGamesCallsReachTheManager) {
  struct Seen {
    bool ran = false, listed = false, board = false;
    int32_t kills = -1, reloads = -1;
    float healed = -1.0f;
    bool stored = false;
  } seen;
  const int32_t status = CorvaneTest::RunProgram(
      [](uint64_t frame, void* user) -> bool {
        Seen& seen = *static_cast<Seen*>(user);
        AchievementsManager* manager = AchievementsManager::Get();
        NetworkManager* network = NetworkManager::Get();
        if (!manager || !network) return false;
        seen.ran = true;
        seen.listed = manager->FindAchievement("Achievement/WTF") && manager->FindAchievement("Stat/Score/Mission_1");
        seen.board = dynamic_cast<LeaderboardResource*>(manager->Find("Leaderboards/Highscores")) != nullptr;
        network->AddKill(CreatureTypes::ZOMBIE_BASE, 7, false);
        network->AddHpHealed(3.0f);
        network->IncrementStat("Stat/Reloads");
        if (IObjectiveMessages* messages = GetObjectiveMessages()) messages->OnMissionCompleted(false);
        seen.kills = manager->FindAchievement("Stat/KillMelee/Zombies")->GetIntAmount();
        seen.healed = manager->FindAchievement("Stat/HpHealed")->GetFltAmount();
        seen.reloads = manager->FindAchievement("Stat/Reloads")->GetIntAmount();
        seen.stored = manager->IsStoreRequested();
        return false;
      },
      &seen);
  EXPECT_EQ(status, 0);
  ASSERT_TRUE(seen.ran);
  EXPECT_TRUE(seen.listed);
  EXPECT_TRUE(seen.board);
  EXPECT_EQ(seen.kills, 1);
  EXPECT_FLOAT_EQ(seen.healed, 3.0f);
  EXPECT_EQ(seen.reloads, 1);
  EXPECT_TRUE(seen.stored) << "a mission end requests a store";
}

// Mission ends as the game reports them, on the demo's list: the best score
// per mission, the campaign total, the achievements of the completed
// missions, and the end-of-mission counters that belong to one mission.
TEST(AchievementsProgram, MissionEndsKeepTheBestScoresAndGrantByTheirEvents) {
  struct Step {
    const char* what;
    int32_t mission, score;
    bool won;
    float damage;  // the local player's damage during the mission
    int32_t kept;  // Mission_<mission+1> afterwards
    bool harvester, gravedigger, astronaut, flawless;
  };
  static const Step kSteps[] = {
      {"mission 1 won, hurt", 0, 1200, true, 30.0f, 1200, true, false, false, false},
      {"a loss", 0, 500, false, 0.0f, 1200, true, false, false, false},
      {"a lower score, unhurt", 0, 800, true, 0.0f, 1200, true, false, false, true},
      {"mission 2 won with score 0", 1, 0, true, 0.0f, 0, true, false, false, true},
      {"mission 4 won", 3, 900, true, 0.0f, 900, true, true, false, true},
  };
  struct Seen {
    std::vector<std::string> failures;
    bool ran = false;
    float campaign = -1.0f;
  } seen;
  const int32_t status = CorvaneTest::RunProgram(
      [](uint64_t, void* user) -> bool {
        Seen& seen = *static_cast<Seen*>(user);
        AchievementsManager* manager = AchievementsManager::Get();
        NetworkManager* network = NetworkManager::Get();
        Game* game = Game::Get();
        if (!manager || !network || !game) {
          seen.failures.push_back(std::string("missing:") + (manager ? "" : " achievements") +
                                  (network ? "" : " network") + (game ? "" : " game"));
          return false;
        }
        seen.ran = true;
        std::vector<MapListEntry> maps(9);
        for (size_t i = 0; i < maps.size(); ++i) maps[i].sName = "map" + std::to_string(i);
        game->SetMapList(maps);
        game->SetLocalPlayer(0, 7);
        for (const Step& step : kSteps) {
          game->SetMapIndex(static_cast<uint32_t>(step.mission));
          game->GetSlot(0).iScore = step.score;
          if (step.damage > 0.0f) network->SendCharacterDamage(7, 0, 0, -1, step.damage, 100.0f - step.damage);
          if (IObjectiveMessages* messages = GetObjectiveMessages()) messages->OnMissionCompleted(step.won);
          char name[48];
          std::snprintf(name, sizeof(name), "Stat/Score/Mission_%d", step.mission + 1);
          auto check = [&](bool ok, const char* what) {
            if (!ok) seen.failures.push_back(std::string(step.what) + ": " + what);
          };
          check(manager->FindAchievement(name)->GetIntAmount() == step.kept, "the kept score");
          check(manager->FindAchievement("Achievement/Harvester")->IsCompleted() == step.harvester, "Harvester");
          check(manager->FindAchievement("Achievement/Gravedigger")->IsCompleted() == step.gravedigger, "Gravedigger");
          check(manager->FindAchievement("Achievement/Astronaut")->IsCompleted() == step.astronaut, "Astronaut");
          check(!manager->FindAchievement("Achievement/Earths_Hero")->IsCompleted(), "Earths_Hero");
          check(manager->FindAchievement("Achievement/Flawless_Victory")->IsCompleted() == step.flawless,
                "Flawless_Victory");
          check(manager->GetMissionCounter(AchievementsManager::FLAWLESS_VICTORY) == 0.0f, "the counter reset");
          check(manager->HasMissionScore(static_cast<uint32_t>(step.mission)) == (step.kept > 0), "HasMissionScore");
        }
        seen.campaign = manager->FindAchievement("Stat/Score/Campaign")->GetFltAmount();
        return false;
      },
      &seen, "-nogame");
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(seen.failures.empty()) << ::testing::PrintToString(seen.failures);
  ASSERT_TRUE(seen.ran);
  EXPECT_FLOAT_EQ(seen.campaign, 2100.0f);
}

// The end-of-mission counters follow what the players live through in play,
// whichever machine decided it: the local player's lost health counts against
// Flawless_Victory, a team-mate's death against Best_friend; each play starts
// them afresh.
TEST(AchievementsProgram, TheMissionCountersFollowThePlayersInPlay) {
  int32_t phase = 0;
  float flawless = -1.0f, bestFriend = -1.0f, immortal = -1.0f;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    AchievementsManager* manager = AchievementsManager::Get();
    if (!game || !manager || game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
    CorvaneTest::HoldCreatures(game);
    auto* own = dynamic_cast<Character*>(game->GetSlot(game->GetLocalSlotIndex()).GetCharacter());
    auto* mate = dynamic_cast<Character*>(game->GetSlot(1).GetCharacter());
    if (!own) return true;
    switch (phase) {
      case 0:
        game->RegisterPlayer(1, 1, Player::DEVICE_NONE, 1, 0, own->GetPos() + Corvane::Vector3(3.0f, 0.0f, 0.0f), 3, 0,
                             PeerGuid());
        phase = 1;
        return true;
      case 1:
        // Both seen alive for a frame.
        if (mate) phase = 2;
        return true;
      case 2:
        if (!mate) return false;
        Corvane::SetProperty(Corvane::Variant(own->GetHealth() - 10.0f), own, "Health");
        mate->Kill();
        phase = 3;
        return true;
      default:
        flawless = manager->GetMissionCounter(AchievementsManager::FLAWLESS_VICTORY);
        bestFriend = manager->GetMissionCounter(AchievementsManager::BEST_FRIEND);
        immortal = manager->GetMissionCounter(AchievementsManager::IMMORTAL);
        return false;
    }
  });
  EXPECT_EQ(status, 0);
  ASSERT_EQ(phase, 3);
  EXPECT_FLOAT_EQ(flawless, 10.0f) << "the local player's lost health";
  EXPECT_FLOAT_EQ(bestFriend, 1.0f) << "a team-mate's death";
  EXPECT_FLOAT_EQ(immortal, 0.0f) << "the local player lives";
}
