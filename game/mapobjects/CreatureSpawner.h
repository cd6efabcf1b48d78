// A level object that makes creatures: here the part the creatures it made
// see (its spawn script, its distribution type, its list of creatures and
// the count of those that left). The spawning itself comes with the map
// objects' own code.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/resources/GameActor.h"
#include "game/characters/CharacterServices.h"

class CreatureSpawner : public Corvane::GameActor, public ICreatureSpawner {
  CV_CLASS(CreatureSpawner, Corvane::GameActor)
  CV_TYPE_NAME("CreatureSpawner")
  CV_MASTER(CreatureSpawner)

 public:
  ~CreatureSpawner() override;
  const char* GetClassName() const override { return "CreatureSpawner"; }
  void RegisterProperties(const char* typeName) override;

  // ICreatureSpawner.
  Corvane::GameActor* AsActor() override { return this; }
  void OnCreatureRemoved(Character* creature) override;
  const char* GetSpawnScript() override { return m_sSpawnScript.c_str(); }
  int32_t GetDistributionType() override { return m_iDistributionType; }

  // Files a creature as one of this spawner's (the creature is told).
  void AddCreature(Character* creature);
  size_t GetCreatureCount() const { return m_aCreatures.size(); }
  int32_t GetRemovedCount() const { return m_iRemoved; }

 private:
  int32_t m_iDistributionType = 0;
  Corvane::String m_sSpawnScript;
  std::vector<Character*> m_aCreatures;
  int32_t m_iRemoved = 0;
};
