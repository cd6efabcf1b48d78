/*
 * Keeps achievements and counted stats as resources in memory and mirrors them to Steam. Game
 * events change a resource and mark it; a store request then lets Update commit the marked ones,
 * but only after Steam's own values have arrived. What is counted before that is also kept apart
 * and added once they come. The end of a mission updates the scores, awards achievements from the
 * per-mission counters and queues the highscore, which waits until its leaderboard's handle has
 * been found.
 */
#include "game/net/AchievementsManager.h"

#include "game/app/Achievements.h"
#include "engine/foundation/ServiceSlot.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/Locks.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/characters/Character.h"
#include "game/characters/CreatureTypes.h"
#include "game/net/NetworkManager.h"

using namespace Corvane;

// Set by Init and cleared by the destructor of the same manager; it is null outside that span, so
// users must check it.
AchievementsManager* gAchievementsManager = nullptr;

// SetTypeCB hands this list to ToEnum to turn a type's text into m_iType. The null closes the
// list, so a new type goes before it.
const char* const AchievementResource::TYPE_NAMES[] = {"Achievement",
                                                        "Achievement: on acumulated stat",
                                                        "Stat: Incremental, discrete",
                                                        "Stat: Incremental, non-discrete",
                                                        "Stat: Average Rate",
                                                        nullptr};

namespace {

bool PlatformReady() {
  NetworkManager* network = NetworkManager::Get();
  return network && network->IsSteamReady();
}

// The interface pointers are tested first because both are null while Steam is not initialised;
// callers rely on this check before they use SteamUserStats().
bool LoggedOn() { return SteamUserStats() && SteamUser() && SteamUser()->BLoggedOn(); }

// The kill stats whose counts decide "Achievement/WTF".
constexpr const char* kKillChicken = "Stat/Kill/Zombie_Chicken";
constexpr const char* kKillBase = "Stat/Kill/Zombie_Base";
constexpr const char* kKillAstronaut = "Stat/Kill/Zombie_Astronaut";

// Sorts a creature type into the group used in the stat names, or null for a type in neither
// group; AddKill then counts only the creature's own stat.
const char* GroupOf(int32_t creatureType) {
  switch (creatureType) {
    case 5: case 6: case 7: case 8: case 9: case 10: case 11: case 12: case 13: case 14: case 15:
    case 19: case 24: case 25:
      return "Zombies";
    case 16: case 17: case 18: case 20: case 23: case 26: case 27:
      return "Martians";
    default:
      return nullptr;
  }
}

// Copies at most the given number of bytes; a null text gives an empty string.
void Cut(String& out, const char* text, size_t most) {
  std::string value = text ? text : "";
  if (value.size() > most) value.resize(most);
  out = value.c_str();
}

}  // namespace

// ---------------------------------------------------------------- AchievementResource

AchievementResource::AchievementResource() {
  m_sDbKey.Reserve(32);
  m_sDisplayName.Reserve(32);
  m_sDescription.Reserve(32);
}

void AchievementResource::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  add(PT_ENUM, "Type", CV_OFFSET(m_iType), MakeSetter(&AchievementResource::SetTypeCB));
  add(PT_INT, "IconImage", CV_OFFSET(m_iIconImage));
  add(PT_STRING, "DbKey", CV_OFFSET(m_sDbKey));
  // The display name and description are filled by OnUserStatsReceived and the average by
  // CommitStats, each writing the field directly and not through these setters.
  add(PT_STRING, "DisplayName", CV_OFFSET(m_sDisplayName), MakeSetter(&AchievementResource::IgnoreCB));
  add(PT_STRING, "Description", CV_OFFSET(m_sDescription), MakeSetter(&AchievementResource::IgnoreCB));
  RegisterProperty(typeName, PropertyInfo::Group("Achievement"));
  add(PT_BOOL, "Completed", CV_OFFSET(m_bCompleted), MakeSetter(&AchievementResource::SetCompletedCB));
  RegisterProperty(typeName, PropertyInfo::Group("Stats"));
  add(PT_INT, "IntAmount", CV_OFFSET(m_iIntAmount), MakeSetter(&AchievementResource::SetIntAmountCB));
  add(PT_FLOAT, "FltAmount", CV_OFFSET(m_fFltAmount), MakeSetter(&AchievementResource::SetFltAmountCB));
  RegisterProperty(typeName, PropertyInfo::Group("Stat config"));
  add(PT_FLOAT, "Average", CV_OFFSET(m_fAverage), MakeSetter(&AchievementResource::IgnoreCB));
  add(PT_FLOAT, "Denominator", CV_OFFSET(m_fDenominator));
}

void AchievementResource::SetTypeCB(const Variant* value, uint32_t) { m_iType = value->ToEnum(TYPE_NAMES); }

void AchievementResource::SetCompletedCB(const Variant* value, uint32_t) {
  const bool next = value->ToBool();
  // The mark tells whether this call altered the value; CommitStats reads it to choose what to
  // send, and the Set functions return it.
  m_bChanged = m_bCompleted != next;
  m_bCompleted = next;
}

void AchievementResource::SetIntAmountCB(const Variant* value, uint32_t) {
  const int32_t next = value->ToInt();
  m_bChanged = m_iIntAmount != next;
  m_iIntAmount = next;
}

void AchievementResource::SetFltAmountCB(const Variant* value, uint32_t) {
  const float next = value->ToFloat();
  m_bChanged = m_fFltAmount != next;
  m_fFltAmount = next;
}

bool AchievementResource::SetCompleted(bool value) {
  const Variant v(value);
  // Going through the property setter keeps one place that compares and marks, for code and for
  // loaded properties alike.
  SetCompletedCB(&v, 0);
  return m_bChanged;
}

bool AchievementResource::SetIntAmount(int32_t value) {
  const Variant v(value);
  SetIntAmountCB(&v, 0);
  return m_bChanged;
}

bool AchievementResource::SetFltAmount(float value) {
  const Variant v(value);
  SetFltAmountCB(&v, 0);
  return m_bChanged;
}

// ---------------------------------------------------------------- LeaderboardResource

LeaderboardResource::LeaderboardResource() { m_sDBName.Reserve(32); }

// A lookup may still be running; cancelling it keeps Steam from calling into a destroyed board.
LeaderboardResource::~LeaderboardResource() { m_FindResult.Cancel(); }

void LeaderboardResource::RegisterProperties(const char* typeName) {
  Resource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "DBName", CV_OFFSET(m_sDBName), 1));
}

void LeaderboardResource::onCreate() { RegisterPlugin<LeaderboardResourceInstance>(this); }

// Steam's answer to the lookup started in FindLeaderboards. Only a board whose name equals
// m_sDBName gives its handle to this resource.
void LeaderboardResource::OnLeaderboardFound(LeaderboardFindResult_t* result, bool ioFailure) {
  // A failed lookup is tried again at the next upload.
  if (!result || !result->m_bLeaderboardFound || ioFailure || !SteamUserStats()) {
    CV_LOG(LOG_ERROR, "ERROR: %s", "ERROR LOADING LEADERBOARD: %s", m_sDBName.c_str());
    m_bLookupPending = false;
    return;
  }
  const char* name = SteamUserStats()->GetLeaderboardName(result->m_hSteamLeaderboard);
  if (name && std::strcmp(name, m_sDBName.c_str()) == 0) {
    m_uHandle = result->m_hSteamLeaderboard;
    m_bLookupPending = false;
  } else {
    // A board of another name never takes a score.
    CV_LOG(LOG_ERROR, "ERROR: %s", "ERROR LOADING LEADERBOARD: %s", name ? name : "");
  }
  // A score may have been waiting for this handle; FlushScore returns at once when none is.
  if (m_uHandle && gAchievementsManager) gAchievementsManager->FlushScore();
}

// ---------------------------------------------------------------- AchievementsManager

namespace {

// The menus' view of the manager that stands.
class MenuAchievements : public IAchievements {
 public:
  // The manager is looked up on each call, so this object can outlive it and answers false without
  // one.
  bool CompleteAchievement(const char* name) override {
    AchievementsManager* manager = AchievementsManager::Get();
    return manager && manager->CompleteAchievement(name);
  }
  bool HasMissionScore(uint32_t mission) const override {
    AchievementsManager* manager = AchievementsManager::Get();
    return manager && manager->HasMissionScore(mission);
  }
};
// Holds no state, so one static object serves whichever manager stands; Init puts it in the
// service slot.
MenuAchievements g_MenuAchievements;

}  // namespace

// Ties Steam's three stats callbacks to this object; the destructor has to undo this before the
// object is gone.
AchievementsManager::AchievementsManager() {
  m_StatsReceived.Register(this, &AchievementsManager::OnUserStatsReceived);
  m_StatsStored.Register(this, &AchievementsManager::OnUserStatsStored);
  m_AchievementStored.Register(this, &AchievementsManager::OnAchievementStored);
}

AchievementsManager::~AchievementsManager() {
  m_StatsReceived.Unregister();
  m_StatsStored.Unregister();
  m_AchievementStored.Unregister();
  // Only the manager that is current clears the global, so destroying another instance leaves the
  // current one in place.
  if (gAchievementsManager == this) {
    gAchievementsManager = nullptr;
    ServiceSlot<IAchievements>::Clear(&g_MenuAchievements);
  }
}

AchievementsManager* AchievementsManager::Get() { return gAchievementsManager; }

void AchievementsManager::RegisterProperties(const char* typeName) {
  EntityResourceManager::RegisterProperties(typeName);
  auto method = [&](const char* signature, const char* name, const char* result, uint32_t count,
                    FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, result, count, handler));
  };
  method("()", "RequestUserStats", "VOID", 0, MakeHandler(&AchievementsManager::RequestUserStatsFN));
  method("()", "StoreStats", "VOID", 0, MakeHandler(&AchievementsManager::StoreStatsFN));
  method("(STRING)", "CompleteAchievement", "BOOL", 1, MakeHandler(&AchievementsManager::CompleteAchievementFN));
  method("(INT)", "HasMissionScore", "BOOL", 1, MakeHandler(&AchievementsManager::HasMissionScoreFN));
}

void AchievementsManager::onCreate() {
  RegisterPlugin<AchievementResourceInstance>(this);
  RegisterPlugin<AchievementResource>(this);
  RegisterPlugin<LeaderboardResource>(this);
}

void AchievementsManager::Init() {
  // Set before the base's Init, so Get already answers while that runs.
  gAchievementsManager = this;
  // A stand-in installed before (a test's) keeps its place.
  if (!ServiceSlot<IAchievements>::Get()) ServiceSlot<IAchievements>::Set(&g_MenuAchievements);
  // The base takes the manager's number, runs the plug-in Init, files the
  // manager among the resource managers and reads the "Achievements" list.
  EntityResourceManager::Init();
  m_uGameId = 0;
  // Until this turns true, amounts are also gathered as early ones and no commit runs.
  m_bStatsReceived = false;
}

void AchievementsManager::onAllPluginsInit() {
  EntityResourceManager::onAllPluginsInit();
  if (!PlatformReady()) return;
  // The app id is kept because the stats callbacks compare their game id with it and drop those of
  // other games.
  m_uGameId = SteamUtils() ? SteamUtils()->GetAppID() : 0;
  // The values arrive later in OnUserStatsReceived; without a logged-on user no request is made
  // here, but the leaderboards are still looked up.
  if (LoggedOn()) SteamUserStats()->RequestCurrentStats();
  FindLeaderboards();
}

void AchievementsManager::onAllPluginsUninit() {
  // The last chance to send an open store request, as Update will not run again to do it.
  if (m_bStatsReceived && m_bStoreRequested) CommitStats();
  EntityResourceManager::onAllPluginsUninit();
}

void AchievementsManager::Update() {
  WatchPlayers();
  // Committing before Steam's values are in would write counts that started from nothing over the
  // stored ones. An open request simply stays until they arrive.
  if (m_bStatsReceived && m_bStoreRequested) CommitStats();
  EntityResourceManager::Update();
}

AchievementResource* AchievementsManager::FindAchievement(const char* name) {
  // An unknown name or a resource of another type gives null, which AddInt, AddFlt and Complete
  // accept and answer with false.
  return name ? dynamic_cast<AchievementResource*>(Find(name)) : nullptr;
}

bool AchievementsManager::AddInt(AchievementResource* resource, int32_t amount) {
  if (!resource) return false;
  // Early amounts are counted twice on purpose: in the value, so reads are right at once, and in
  // m_iEarlyInt, because Steam's answer overwrites the value. This function requests no store, so
  // the count is sent with the next commit that something else asks for.
  if (!m_bStatsReceived) resource->m_iEarlyInt += amount;
  resource->SetIntAmount(resource->GetIntAmount() + amount);
  return true;
}

bool AchievementsManager::AddFlt(AchievementResource* resource, float amount) {
  if (!resource) return false;
  if (!m_bStatsReceived) resource->m_fEarlyFlt += amount;
  resource->SetFltAmount(resource->GetFltAmount() + amount);
  return true;
}

// Returns whether the achievement exists, not whether it is newly completed. Unlike the counting
// functions it also requests a store, so the next Update can send it.
bool AchievementsManager::Complete(AchievementResource* resource) {
  if (!resource) return false;
  if (!m_bStatsReceived) resource->m_bEarlyCompleted = true;
  resource->SetCompleted(true);
  m_bStoreRequested = true;
  return true;
}

bool AchievementsManager::IncrementStat(const char* name) {
  // The end-of-mission counters of the actions they stand for.
  if (name && std::strcmp(name, "Stat/UltrasLaunched") == 0) RaiseMissionCounter(AFRAID_OF_THE_LIGHT, 1.0f);
  if (name && std::strcmp(name, "Stat/RollOnFire") == 0) RaiseMissionCounter(MY_BACK_HURTS, 1.0f);
  return AddInt(FindAchievement(name), 1);
}

bool AchievementsManager::AddHpHealed(float amount) {
  // A heal counts what it gave back, whatever sign the caller used.
  if (!std::isfinite(amount)) return false;
  // A heal passed as -12.5 counts as 12.5.
  return AddFlt(FindAchievement("Stat/HpHealed"), std::fabs(amount));
}

// Counts one kill under up to three stats. Type 5 with damage kind 7 raises the creature's own
// "Stat/Kill/" stat, "Stat/Kill/Zombies" and "Stat/KillMelee/Zombies".
void AchievementsManager::AddKill(int32_t creatureType, int32_t damageKind, bool burning) {
  const char* creature = CreatureTypes::GetName(creatureType);
  if (!creature) return;
  // The same lock guards OnUserStatsReceived and CommitStats, so the stats of one kill are not
  // split by either.
  ScopedLock hold(*this);
  // A burning kill of damage kind 0 or 1 goes to "Stat/Burn/" in place of the creature's
  // "Stat/Kill/"; the group count below uses "Kill" either way.
  const char* kind = burning && (damageKind == 0 || damageKind == 1) ? "Burn" : "Kill";
  char name[96];
  std::snprintf(name, sizeof(name), "Stat/%s/%s", kind, creature);
  AddInt(FindAchievement(name), 1);
  if (const char* group = GroupOf(creatureType)) {
    std::snprintf(name, sizeof(name), "Stat/Kill/%s", group);
    AddInt(FindAchievement(name), 1);
    if (damageKind == 7 || damageKind == 8) {
      std::snprintf(name, sizeof(name), "Stat/KillMelee/%s", group);
      AddInt(FindAchievement(name), 1);
    }
  }
}

bool AchievementsManager::CompleteAchievement(const char* name) { return Complete(FindAchievement(name)); }

bool AchievementsManager::HasMissionScore(uint32_t mission) {
  char name[48];
  // The mission is counted from 0 and the stat names from 1, so mission 0 reads
  // "Stat/Score/Mission_1". A stored score of 0 counts as none.
  std::snprintf(name, sizeof(name), "Stat/Score/Mission_%u", mission + 1);
  AchievementResource* resource = FindAchievement(name);
  return resource && resource->GetIntAmount() > 0;
}

void AchievementsManager::RaiseMissionCounter(MissionCounter counter, float amount) {
  if (counter < 0 || counter >= COUNTER_COUNT || !std::isfinite(amount)) return;
  m_afCounters[counter] += amount;
}

// Compares each player slot with what it held a frame before and turns health losses and deaths
// into mission counters. Update calls it each frame, since it sees only differences between calls.
void AchievementsManager::WatchPlayers() {
  Game* game = Game::Get();
  const bool playing = game && game->GetState() == GS_GAME;
  // A mission's counters start with its play (what its end left behind goes).
  if (playing && !m_bWatching)
    for (float& counter : m_afCounters) counter = 0.0f;
  // Remembering the state makes the reset above run only on the first frame of play.
  m_bWatching = playing;
  if (!playing) return;
  const int32_t local = game->GetLocalSlotIndex();
  for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
    PlayerSlot& slot = game->GetSlot(i);
    auto* character = slot.IsOccupied() ? dynamic_cast<Character*>(slot.GetCharacter()) : nullptr;
    const bool alive = character && !character->IsDead();
    const float health = character ? character->GetHealth() : 0.0f;
    PlayerWatch& seen = m_aWatch[i];
    // Only the same character as last time is compared; otherwise a new character with less health
    // than the former one would count as damage.
    if (character && character == seen.character) {
      if (i == local) {
        // A drop from 100 to 70 adds 30, and a rise adds nothing. Damage and healing between two
        // calls show only as their net change.
        if (health < seen.health) RaiseMissionCounter(FLAWLESS_VICTORY, seen.health - health);
        // Tested on the change from alive to dead, so a body lying for many frames counts once.
        if (seen.alive && !alive) RaiseMissionCounter(IMMORTAL, 1.0f);
      } else if (seen.alive && !alive) {
        // A death in any slot but the local one counts here.
        RaiseMissionCounter(BEST_FRIEND, 1.0f);
      }
    }
    // Recorded last, after the comparison. An empty slot stores null, so whoever takes it next
    // starts without a history.
    seen.character = character;
    seen.alive = alive;
    seen.health = health;
  }
}

// Settles a mission for the local player. Success updates scores, progress and achievements;
// either outcome clears the counters, uploads the slot's score and requests a store.
void AchievementsManager::OnMissionCompleted(bool success) {
  Game* game = Game::Get();
  if (success && game) {
    const int32_t mission = game->GetMapIndex();
    PlayerSlot& slot = game->GetSlot(game->GetLocalSlotIndex());
    char name[48];
    std::snprintf(name, sizeof(name), "Stat/Score/Mission_%u", static_cast<unsigned>(mission + 1));
    AchievementResource* score = FindAchievement(name);
    // Only a better score replaces the stored one.
    if (score && slot.iScore > score->GetIntAmount()) score->SetIntAmount(slot.iScore);
    float total = 0.0f;
    uint32_t mask = 0;
    // Runs after the new score is in, so the total includes it. Bit n - 1 marks a mission with a
    // score: missions 1 and 4 give 1 + 8 = 9.
    for (uint32_t n = 1; n <= 9; ++n) {
      std::snprintf(name, sizeof(name), "Stat/Score/Mission_%u", n);
      if (AchievementResource* resource = FindAchievement(name)) {
        total += static_cast<float>(resource->GetIntAmount());
        if (resource->GetIntAmount() > 0) mask |= 1u << (n - 1);
      }
    }
    if (AchievementResource* campaign = FindAchievement("Stat/Score/Campaign")) campaign->SetFltAmount(total);
    int32_t occupied = 0;
    for (int32_t i = 0; i < 4; ++i) occupied += game->GetSlot(i).IsOccupied() ? 1 : 0;
    if (occupied == 4) IncrementStat("Stat/FullHouseGames");
    // 0x1FF is nine set bits, so all nine missions need a score.
    if ((mask & 0x1FF) == 0x1FF) CompleteAchievement("Achievement/Earths_Hero");
    // One scored mission of the three is enough: 0x7 covers missions 1 to 3, 0x38 missions 4 to 6
    // and 0x1C0 missions 7 to 9. A mask of 9 passes the first two tests.
    if (mask & 0x7) CompleteAchievement("Achievement/Harvester");
    if (mask & 0x38) CompleteAchievement("Achievement/Gravedigger");
    if (mask & 0x1C0) CompleteAchievement("Achievement/Astronaut");
    const int32_t character = slot.uCreatureType;
    // The character indexes an array of four, and the mission is a shift count: staying below 31
    // keeps the bit out of the sign of a 32-bit integer.
    if (character >= 0 && character <= 3 && mission >= 0 && mission < 31) {
      static const char* const kProgress[4] = {
          "Stat/Progress/MissionsCompleted/Comunist", "Stat/Progress/MissionsCompleted/American",
          "Stat/Progress/MissionsCompleted/English", "Stat/Progress/MissionsCompleted/Chinese"};
      AchievementResource* progress[4];
      for (int32_t i = 0; i < 4; ++i) progress[i] = FindAchievement(kProgress[i]);
      if (AchievementResource* mine = progress[character])
        mine->SetIntAmount(mine->GetIntAmount() | (1 << mission));
      bool all = true;
      // Each of the four characters needs at least one finished mission, whichever it is. A stat
      // absent from the list does not hold the achievement back.
      for (AchievementResource* resource : progress)
        if (resource && resource->GetIntAmount() == 0) all = false;
      if (all) CompleteAchievement("Achievement/Royal_Flush");
    }
    // A counter still at zero means its event did not happen in this mission: a single death of
    // the local player rules out the first of these, any health lost the fourth.
    if (m_afCounters[IMMORTAL] == 0.0f) CompleteAchievement("Achievement/Immortal");
    if (m_afCounters[AFRAID_OF_THE_LIGHT] == 0.0f) CompleteAchievement("Achievement/Afraid_of_the_light");
    if (m_afCounters[MY_BACK_HURTS] == 0.0f) CompleteAchievement("Achievement/My_Back_Hurts");
    if (m_afCounters[FLAWLESS_VICTORY] == 0.0f) CompleteAchievement("Achievement/Flawless_Victory");
    if (!(m_afCounters[BEST_FRIEND] > 0.0f)) CompleteAchievement("Achievement/Best_friend");
  }
  // The counters belong to one mission.
  for (float& counter : m_afCounters) counter = 0.0f;
  // Without the platform the upload logs its error and the values stay in memory.
  UploadHighscore();
  m_bStoreRequested = true;
}

void AchievementsManager::UploadHighscore() {
  if (!PlatformReady() || !SteamUserStats()) {
    CV_LOG(LOG_ERROR, "ERROR: %s", "%s", "Updateing leaderboards while SteamAPI has not been loaded");
    return;
  }
  Game* game = Game::Get();
  // The score is stored before sending because the board's handle may not be known yet; a later
  // score replaces one still waiting.
  m_iPendingScore = game ? game->GetSlot(game->GetLocalSlotIndex()).iScore : 0;
  m_bScorePending = true;
  FlushScore();
}

// Sends the waiting score if the board is ready. It is called when a score is queued and again
// when a lookup succeeds, so it has to be harmless with nothing pending.
void AchievementsManager::FlushScore() {
  if (!m_bScorePending || !PlatformReady() || !SteamUserStats()) return;
  // FindLeaderboards below takes this lock again while it is still held here, so the lock must let
  // the same thread in twice.
  ScopedLock hold(*this);
  bool uploaded = false, waiting = false;
  for (Resource* resource : m_aResources) {
    LeaderboardResource* board = dynamic_cast<LeaderboardResource*>(resource);
    // The board is chosen by its resource name, not by the DBName it has on Steam.
    if (!board || std::strcmp(board->GetName().c_str(), "Leaderboards/Highscores") != 0) continue;
    if (board->m_uHandle != 0 && !board->m_bLookupPending) {
      SteamUserStats()->UploadLeaderboardScore(board->m_uHandle, 1, m_iPendingScore, nullptr, 0);
      ++m_uUploads;
      uploaded = true;
    } else {
      waiting = true;
    }
  }
  // The score stays pending only while a matching board is waiting for its handle; with no such
  // board in the list it is dropped.
  if (uploaded || !waiting) m_bScorePending = false;
  // A board not found yet is looked up again; the score goes once it is.
  if (waiting && !uploaded) FindLeaderboards();
}

void AchievementsManager::RequestUserStats() {
  // Only asks; the values change when OnUserStatsReceived gets the answer.
  if (PlatformReady() && LoggedOn()) SteamUserStats()->RequestCurrentStats();
}

void AchievementsManager::OnUserStatsReceived(UserStatsReceived_t* callback) {
  ISteamUserStats* stats = SteamUserStats();
  if (!stats || !callback) return;
  ScopedLock hold(*this);
  // An answer for another game id is ignored.
  if (callback->m_nGameID != m_uGameId) return;
  // Any result but 1 is a failure: nothing is read, and if no values came before, commits stay
  // held back.
  if (callback->m_eResult != 1) {
    CV_LOG(LOG_INFO, "Info: %s", "RequestStats - failed, %d", static_cast<int>(callback->m_eResult));
    return;
  }
  CV_LOG(LOG_INFO, "Info: %s", "%s", "Received stats and achievements from Steam");
  // Noted before the flag is set, because early amounts are added only with the first successful
  // answer.
  const bool first = !m_bStatsReceived;
  m_bStatsReceived = true;
  bool early = false;
  for (Resource* resource : m_aResources) {
    AchievementResource* a = dynamic_cast<AchievementResource*>(resource);
    if (!a) continue;
    const char* key = a->m_sDbKey.c_str();
    switch (a->m_iType) {
      case AchievementResource::ACHIEVEMENT:
      case AchievementResource::ACHIEVEMENT_ON_STAT:
        // Steam writes into the field directly, past the setter; the texts are fetched only for an
        // achievement it knows.
        if (stats->GetAchievement(key, &a->m_bCompleted)) {
          Cut(a->m_sDisplayName, stats->GetAchievementDisplayAttribute(key, "name"), 127);
          Cut(a->m_sDescription, stats->GetAchievementDisplayAttribute(key, "desc"), 255);
        }
        break;
      case AchievementResource::STAT_INT:
        stats->GetStat(key, &a->m_iIntAmount);
        break;
      case AchievementResource::STAT_FLOAT:
      case AchievementResource::STAT_AVG_RATE:
        stats->GetStat(key, &a->m_fFltAmount);
        break;
      default:
        break;
    }
    // The value just read is Steam's own, so there is nothing to send. The setters below mark it
    // again if early amounts change it.
    a->m_bChanged = false;
    // What was counted before the values came is added to them.
    if (first) {
      // With 40 stored on Steam and 3 counted early, the value becomes 43 and is marked as
      // changed.
      if (a->m_iEarlyInt) a->SetIntAmount(a->m_iIntAmount + a->m_iEarlyInt);
      if (a->m_fEarlyFlt != 0.0f) a->SetFltAmount(a->m_fFltAmount + a->m_fEarlyFlt);
      // An achievement Steam already has as completed needs no second write.
      if (a->m_bEarlyCompleted && !a->m_bCompleted) a->SetCompleted(true);
      early |= a->m_bChanged;
    }
    a->m_iEarlyInt = 0;
    a->m_fEarlyFlt = 0.0f;
    a->m_bEarlyCompleted = false;
  }
  // The merged sums exist only in memory so far; the request makes Update send them.
  if (early) m_bStoreRequested = true;
}

void AchievementsManager::OnUserStatsStored(UserStatsStored_t* callback) {
  if (!callback || callback->m_nGameID != m_uGameId) return;
  if (callback->m_eResult == 1)
    CV_LOG(LOG_INFO, "Info: %s", "%s", "Stored stats to Steam");
  else
    CV_LOG(LOG_INFO, "Info: %s", "StatsStored - failed, %d", static_cast<int>(callback->m_eResult));
}

void AchievementsManager::OnAchievementStored(UserAchievementStored_t* callback) {
  if (!callback) return;
  if (callback->m_nGameID == m_uGameId)
    CV_LOG(LOG_INFO, "Info: %s", "%s", "Stored Achievement for Steam");
  else
    CV_LOG(LOG_ERROR, "ERROR: %s", "%s", "Achievement FAILED TO STORE");
}

// Counts and logs a write that Steam refused; the commit carries on with the other resources.
void AchievementsManager::CheckWrite(bool ok, const AchievementResource* resource) {
  if (ok) return;
  ++m_uFailedWrites;
  CV_LOG(LOG_ERROR, "ERROR: %s", "The stat %s cannot be written", resource->m_sDbKey.c_str());
}

// Hands each marked resource to Steam's local stats, checks the kill totals, then sends everything
// with one StoreStats call.
void AchievementsManager::CommitStats() {
  ISteamUserStats* stats = SteamUserStats();
  if (!stats) return;
  ScopedLock hold(*this);
  // Cleared only after Steam's interface is known to be there; without it the request stays open
  // for a later try.
  m_bStoreRequested = false;
  bool changed = false;
  int32_t chickens = 0, bases = 0, astronauts = 0;
  for (Resource* resource : m_aResources) {
    AchievementResource* a = dynamic_cast<AchievementResource*>(resource);
    if (!a) continue;
    const char* key = a->m_sDbKey.c_str();
    if (a->m_bChanged) {
      changed = true;
      switch (a->m_iType) {
        case AchievementResource::ACHIEVEMENT:
        case AchievementResource::ACHIEVEMENT_ON_STAT:
          // Only completion is sent; an achievement set back to not completed is not cleared on
          // Steam.
          if (a->m_bCompleted) {
            CheckWrite(stats->SetAchievement(key), a);
            a->m_bChanged = false;
          }
          break;
        case AchievementResource::STAT_INT:
          CheckWrite(stats->SetStat(key, a->m_iIntAmount), a);
          break;
        case AchievementResource::STAT_FLOAT:
          CheckWrite(stats->SetStat(key, a->m_fFltAmount), a);
          break;
        case AchievementResource::STAT_AVG_RATE:
          // Steam works out the average from the amount and the denominator, so the result is read
          // back into m_fAverage.
          CheckWrite(stats->UpdateAvgRateStat(key, a->m_fFltAmount, static_cast<double>(a->m_fDenominator)), a);
          stats->GetStat(key, &a->m_fAverage);
          break;
        default:
          break;
      }
    }
    // The kill counts are the stats' own amounts.
    const char* name = a->GetName().c_str();
    // Read for every resource, marked or not, because the totals below need all three counts.
    if (std::strcmp(name, kKillAstronaut) == 0) astronauts = a->m_iIntAmount;
    if (std::strcmp(name, kKillChicken) == 0) chickens = a->m_iIntAmount;
    if (std::strcmp(name, kKillBase) == 0) bases = a->m_iIntAmount;
  }
  // All three limits must be met in the same pass: 723, 821 and 393 are not enough. Kills request
  // no store themselves, so this is noticed at the next commit.
  if (chickens >= 723 && bases >= 821 && astronauts >= 394) {
    AchievementResource* wtf = FindAchievement("Achievement/WTF");
    // SetCompleted answers true only if the achievement was still open, so later commits do not
    // write it again.
    if (wtf && wtf->SetCompleted(true)) CheckWrite(stats->SetAchievement(wtf->m_sDbKey.c_str()), wtf);
  }
  // Counts passes, including those with nothing to send; StoreStats is called only when some
  // resource was marked.
  ++m_uCommits;
  if (changed && !stats->StoreStats()) {
    ++m_uFailedWrites;
    CV_LOG(LOG_ERROR, "ERROR: %s", "%s", "The stats cannot be stored");
  }
}

// Starts a lookup for each board that has neither a handle nor a lookup running, so it can be
// called again at any time to retry failed ones.
void AchievementsManager::FindLeaderboards() {
  if (!PlatformReady() || !SteamUserStats()) {
    CV_LOG(LOG_ERROR, "ERROR: %s", "%s", "Requesting leaderboards while SteamAPI isnt loaded");
    return;
  }
  ScopedLock hold(*this);
  for (Resource* resource : m_aResources) {
    LeaderboardResource* board = dynamic_cast<LeaderboardResource*>(resource);
    if (!board || board->m_bLookupPending || board->m_uHandle != 0) continue;
    board->m_bLookupPending = true;
    ++board->m_uLookups;
    board->m_uCall = SteamUserStats()->FindOrCreateLeaderboard(board->m_sDBName.c_str(), 1, 1);
    // A call handle of 0 means Steam did not start the lookup and no answer will come, so the
    // pending mark is taken back to allow another try.
    if (board->m_uCall != 0)
      board->m_FindResult.Set(board->m_uCall, board, &LeaderboardResource::OnLeaderboardFound);
    else
      board->m_bLookupPending = false;
  }
}

// The functions from here on are the handlers named in RegisterProperties. This one and
// StoreStatsFN leave the result as it was passed in.
Variant* AchievementsManager::RequestUserStatsFN(Variant* result, uint32_t, Variant*) {
  RequestUserStats();
  return result;
}

Variant* AchievementsManager::StoreStatsFN(Variant* result, uint32_t, Variant*) {
  StoreStats();
  return result;
}

Variant* AchievementsManager::CompleteAchievementFN(Variant* result, uint32_t argc, Variant* argv) {
  const std::string name = argc > 0 ? argv[0].ToStdString() : std::string();
  *result = Variant(CompleteAchievement(name.c_str()));
  return result;
}

Variant* AchievementsManager::HasMissionScoreFN(Variant* result, uint32_t argc, Variant* argv) {
  // A missing argument becomes -1 and answers false. The sign is tested before the cast, since -1
  // would turn into the largest unsigned value and wrap to mission number 0 in the stat's name.
  const int32_t mission = argc > 0 ? argv[0].ToInt() : -1;
  *result = Variant(mission >= 0 && HasMissionScore(static_cast<uint32_t>(mission)));
  return result;
}
