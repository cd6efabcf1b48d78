// A level object that releases creatures of one type on a timer: at most so
// many alive at once, refilled when the live count falls to a threshold, up to
// a quota, the limits scaled by the number of players. Creatures are placed
// around it by one of four distributions and set up by its spawn script; the
// spawner finalises when its quota is spent and the last creature is gone.
#pragma once
#include <cstdint>
#include <vector>

#include "game/characters/CharacterServices.h"
#include "game/mapobjects/MapActor.h"

class CreatureSpawner : public MapActor, public ICreatureSpawner {
  CV_CLASS(CreatureSpawner, MapActor)
  CV_TYPE_NAME("CreatureSpawner")
  CV_MASTER(CreatureSpawner)

 public:
  enum Distribution : int32_t { RADIAL = 0, SQUARE = 1, POINT = 2, NEAR_PLAYER = 3 };
  static const char* const DISTRIBUTION_NAMES[];
  static const char* const DEFAULT_SPAWN_SCRIPT;
  // Candidates tried before the spawner's own position is taken.
  static constexpr int32_t MAX_CANDIDATES = 10;

  ~CreatureSpawner() override;
  const char* GetClassName() const override { return "Creature Spawner"; }
  void RegisterProperties(const char* typeName) override;
  void Init() override;
  void UpdateLogic() override;
  void onAddToScene() override;
  void Restart() override;

  // ICreatureSpawner.
  Corvane::GameActor* AsActor() override { return this; }
  void OnCreatureRemoved(Character* creature) override;
  const char* GetSpawnScript() override { return m_sSpawnScript.c_str(); }
  int32_t GetDistributionType() override { return m_iDistributionType; }

  // One spawn attempt; force ignores every limit. Whether an attempt was made.
  bool TrySpawn(bool force);
  // A forced attempt; false on a network client.
  bool SpawnCreature();
  // Off, counts cleared, every creature dies, then a restart.
  void Reset();
  // Where the next creature stands (the distribution, the occupancy test).
  Corvane::Vector3 PickSpawnPosition();
  // Makes one creature at point, linked to this spawner; null when none was made.
  Character* SpawnCreatureAt(const Corvane::Vector3& point);

  // The scaled limits for a number of players (-1: no quota).
  float GetMaxCreaturesToSpawn(float players) const;
  float GetMaxCreaturesAtOnce(float players) const;

  // Files a creature as one of this spawner's (the creature is told).
  void AddCreature(Character* creature) override;
  const std::vector<Character*>& GetCreatures() const { return m_aCreatures; }
  size_t GetCreatureCount() const { return m_aCreatures.size(); }
  uint32_t GetSpawnedCount() const { return m_uSpawnedCount; }
  uint32_t GetRemovedCount() const { return m_uRemovedCount; }
  bool IsEnabled() const { return m_bEnabled; }
  bool IsFinalized() const { return m_bFinalized; }
  int64_t GetSpawnTimer() const { return m_iSpawnTimer; }

  // Property setters.
  void SetEnabledCB(const Corvane::Variant* value, uint32_t element);
  static void SetEnabledValue(CreatureSpawner* spawner, bool enabled);
  void SetMaxCreaturesAtOnceCB(const Corvane::Variant* value, uint32_t element);
  void SetGranularityCB(const Corvane::Variant* value, uint32_t element);
  void SetDistributionTypeCB(const Corvane::Variant* value, uint32_t element);
  void SetCreatureTypeCB(const Corvane::Variant* value, uint32_t element);
  // The effect template played at each spawn point (a master is instanced first).
  void SetSpawnFXCB(const Corvane::Variant* value, uint32_t element);
  Corvane::ResourceInstance* GetSpawnFX() const { return m_pSpawnFX; }

  // Steps the spawn timer and the culling by seconds (the frame's own time in play).
  void Step(float seconds);

 private:
  Corvane::Variant* SpawnCreatureFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ResetFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  int32_t PlayerCount() const;
  int64_t PeriodMicroseconds() const;
  // NearPlayer: kills the creatures no player character is near.
  void CullFarCreatures();
  // One candidate of the distribution; false when it is final (no occupancy test).
  bool DrawCandidate(Corvane::Vector3* candidate);
  bool IsOccupied(const Corvane::Vector3& point) const;

  bool m_bInitialState = false;
  bool m_bEnabled = false;
  bool m_bFinalized = false;
  bool m_bFirstEnemyAtCenter = false;
  bool m_bUseSpawnerRotation = false;
  bool m_bStartInmediately = false;
  float m_fTimerThreashold = 1.0f;
  int32_t m_iMaxCreaturesAtOnce = 1;
  int32_t m_iMinSpawnedThreshold = 1;
  int32_t m_iMaxCreaturesToSpawn = -1;
  Corvane::String m_sRallyPoint;
  Corvane::String m_sEndScript;
  Corvane::ResourceInstance* m_pSpawnFX = nullptr;
  float m_fSpawnRadius = 4.0f;
  float m_fAreaSize = 4.0f;
  float m_fGranularity = 16.0f;
  int32_t m_iDistributionType = RADIAL;
  float m_fNearPlayerKillRadius = 30.0f;
  float m_fMaxCreaturesMultiplier = 0.0f;
  float m_fMaxAtOnceMultiplier = 0.0f;
  int32_t m_iCreatureType = 5;
  int32_t m_iTeamID = -1;
  float m_fHealthFactor = 1.0f;
  float m_fSpeedFactor = 1.0f;
  float m_fTurnRateFactor = 1.0f;
  float m_fAwarenessFactor = 1.0f;
  Corvane::String m_sSpawnScript;

  uint32_t m_uSpawnedCount = 0;
  uint32_t m_uRemovedCount = 0;
  bool m_bRefillLatch = false;
  int64_t m_iSpawnTimer = 0;
  std::vector<Character*> m_aCreatures;
};
