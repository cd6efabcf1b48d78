// Statistics, achievements and the high-score leaderboard: one
// AchievementResource per platform stat or achievement and one
// LeaderboardResource per platform leaderboard, read from the resource list
// "Achievements". Game code changes the values in memory; the manager reads
// the platform's values once at start-up, writes the changed ones when a
// store was requested (never before the platform's values arrived) and
// uploads the local player's score at every mission end. Without the
// platform every value changes in memory only.
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/String.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/ResourceManager.h"
#include "platform/services/SteamServices.h"

class AchievementResource : public Corvane::EntityResource {
  CV_CLASS(AchievementResource, Corvane::EntityResource)
  CV_TYPE_NAME("AchievementResource")
  CV_MASTER(AchievementResource)

 public:
  enum Type : int32_t {
    ACHIEVEMENT = 0,
    ACHIEVEMENT_ON_STAT = 1,
    STAT_INT = 2,
    STAT_FLOAT = 3,
    STAT_AVG_RATE = 4,
  };
  static const char* const TYPE_NAMES[];

  AchievementResource();
  const char* GetClassName() const override { return "AchievementResource"; }
  void RegisterProperties(const char* typeName) override;
  const char* GetInstanceTypeName() const override { return "AchievementResourceInstance"; }

  // Each stores its value as the property setter does and sets the changed
  // mark to (old != new); true when the value changed.
  bool SetCompleted(bool value);
  bool SetIntAmount(int32_t value);
  bool SetFltAmount(float value);

  void SetTypeCB(const Corvane::Variant* value, uint32_t element);
  void SetCompletedCB(const Corvane::Variant* value, uint32_t element);
  void SetIntAmountCB(const Corvane::Variant* value, uint32_t element);
  void SetFltAmountCB(const Corvane::Variant* value, uint32_t element);
  void IgnoreCB(const Corvane::Variant*, uint32_t) {}

  int32_t GetType() const { return m_iType; }
  const Corvane::String& GetDbKey() const { return m_sDbKey; }
  const Corvane::String& GetDisplayName() const { return m_sDisplayName; }
  const Corvane::String& GetDescription() const { return m_sDescription; }
  bool IsCompleted() const { return m_bCompleted; }
  int32_t GetIntAmount() const { return m_iIntAmount; }
  float GetFltAmount() const { return m_fFltAmount; }
  float GetAverage() const { return m_fAverage; }
  float GetDenominator() const { return m_fDenominator; }
  bool IsChanged() const { return m_bChanged; }

 private:
  friend class AchievementsManager;
  int32_t m_iType = 0;
  int32_t m_iIconImage = 0;
  Corvane::String m_sDbKey;
  Corvane::String m_sDisplayName;
  Corvane::String m_sDescription;
  bool m_bCompleted = false;
  int32_t m_iIntAmount = 0;
  float m_fFltAmount = 0.0f;
  float m_fAverage = 0.0f;
  float m_fDenominator = 1.0f;
  bool m_bChanged = false;
  // Counted before the platform's values arrived; added to them then.
  int32_t m_iEarlyInt = 0;
  float m_fEarlyFlt = 0.0f;
  bool m_bEarlyCompleted = false;
};

class AchievementResourceInstance : public Corvane::EntityResourceInstance {
  CV_CLASS(AchievementResourceInstance, Corvane::EntityResourceInstance)
  CV_TYPE_NAME("AchievementResourceInstance")
  CV_MASTER(AchievementResourceInstance)

 public:
  const char* GetClassName() const override { return "AchievementResourceInstance"; }
};

class LeaderboardResource : public Corvane::Resource {
  CV_CLASS(LeaderboardResource, Corvane::Resource)
  CV_TYPE_NAME("LeaderboardResource")
  CV_MASTER(LeaderboardResource)

 public:
  LeaderboardResource();
  ~LeaderboardResource() override;
  const char* GetClassName() const override { return "LeaderboardResource"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  const char* GetInstanceTypeName() const override { return "LeaderboardResourceInstance"; }

  void OnLeaderboardFound(LeaderboardFindResult_t* result, bool ioFailure);

  const Corvane::String& GetDBName() const { return m_sDBName; }
  bool IsLookupPending() const { return m_bLookupPending; }
  uint64_t GetHandle() const { return m_uHandle; }
  uint32_t GetLookups() const { return m_uLookups; }

 private:
  friend class AchievementsManager;
  Corvane::String m_sDBName;
  bool m_bLookupPending = false;
  SteamAPICall_t m_uCall = 0;
  uint64_t m_uHandle = 0;
  uint32_t m_uLookups = 0;
  CCallResult<LeaderboardResource, LeaderboardFindResult_t> m_FindResult;
};

class LeaderboardResourceInstance : public Corvane::ResourceInstance {
  CV_CLASS(LeaderboardResourceInstance, Corvane::ResourceInstance)
  CV_TYPE_NAME("LeaderboardResourceInstance")
  CV_MASTER(LeaderboardResourceInstance)

 public:
  const char* GetClassName() const override { return "LeaderboardResourceInstance"; }
};

class AchievementsManager : public Corvane::EntityResourceManager {
  CV_CLASS(AchievementsManager, Corvane::EntityResourceManager)
  CV_TYPE_NAME("AchievementsManager")
  CV_SINGLETON()

 public:
  // The end-of-mission counters, raised by the mission's events.
  enum MissionCounter { IMMORTAL, AFRAID_OF_THE_LIGHT, MY_BACK_HURTS, FLAWLESS_VICTORY, BEST_FRIEND, COUNTER_COUNT };

  AchievementsManager();
  ~AchievementsManager() override;

  static AchievementsManager* Get();

  const char* GetClassName() const override { return "AchievementsManager"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void Init() override;
  void onAllPluginsInit() override;
  void onAllPluginsUninit() override;
  void Update() override;
  const char* GetListName() const override { return "Achievements"; }
  bool HasResourceList() const override { return true; }

  // ---- for game code; none waits for the platform ----
  bool IncrementStat(const char* name);
  bool AddHpHealed(float amount);
  void AddKill(int32_t creatureType, int32_t damageKind, bool burning);
  bool CompleteAchievement(const char* name);
  bool HasMissionScore(uint32_t mission);
  void OnMissionCompleted(bool success);
  void UploadHighscore();
  // Uploads a score waiting for its board's lookup.
  void FlushScore();
  void RequestUserStats();
  void StoreStats() { m_bStoreRequested = true; }
  void RaiseMissionCounter(MissionCounter counter, float amount);
  // Once a frame in play: the local player's lost health (Flawless_Victory)
  // and death (Immortal), and a team-mate's death (Best_friend), whichever
  // machine decided them.
  void WatchPlayers();

  // ---- platform answers (run inside SteamAPI_RunCallbacks) ----
  void OnUserStatsReceived(UserStatsReceived_t* callback);
  void OnUserStatsStored(UserStatsStored_t* callback);
  void OnAchievementStored(UserAchievementStored_t* callback);
  void CommitStats();
  void FindLeaderboards();

  AchievementResource* FindAchievement(const char* name);
  bool IsStatsReceived() const { return m_bStatsReceived; }
  bool IsStoreRequested() const { return m_bStoreRequested; }
  uint64_t GetGameId() const { return m_uGameId; }
  float GetMissionCounter(MissionCounter counter) const { return m_afCounters[counter]; }
  uint32_t GetCommits() const { return m_uCommits; }
  uint32_t GetUploads() const { return m_uUploads; }
  uint32_t GetFailedWrites() const { return m_uFailedWrites; }

 private:
  Corvane::Variant* RequestUserStatsFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* StoreStatsFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* CompleteAchievementFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* HasMissionScoreFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  // Adds to an int or float amount, remembering what came before the platform's values.
  bool AddInt(AchievementResource* resource, int32_t amount);
  bool AddFlt(AchievementResource* resource, float amount);
  bool Complete(AchievementResource* resource);
  void CheckWrite(bool ok, const AchievementResource* resource);

  CCallback<AchievementsManager, UserStatsReceived_t> m_StatsReceived;
  CCallback<AchievementsManager, UserStatsStored_t> m_StatsStored;
  CCallback<AchievementsManager, UserAchievementStored_t> m_AchievementStored;
  uint64_t m_uGameId = 0;
  bool m_bStatsReceived = false;
  bool m_bStoreRequested = false;
  float m_afCounters[COUNTER_COUNT] = {};
  // The players as the last frame left them (the character compared, not used).
  struct PlayerWatch {
    const void* character = nullptr;
    bool alive = false;
    float health = 0.0f;
  };
  PlayerWatch m_aWatch[4];
  bool m_bWatching = false;
  int32_t m_iPendingScore = 0;
  bool m_bScorePending = false;
  uint32_t m_uCommits = 0;
  uint32_t m_uUploads = 0;
  uint32_t m_uFailedWrites = 0;
};

// The global achievements manager, set in Init.
extern AchievementsManager* gAchievementsManager;
