#include "game/mapobjects/CreatureSpawner.h"

#include <algorithm>

#include "game/characters/Character.h"

using namespace Corvane;

CreatureSpawner::~CreatureSpawner() {
  // The creatures must not call back into a spawner that is gone.
  for (Character* creature : m_aCreatures)
    if (creature->GetSpawnerLink() == this) creature->SetSpawner(nullptr);
}

void CreatureSpawner::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Spawner"));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "DistributionType", CV_OFFSET(m_iDistributionType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "SpawnScript", CV_OFFSET(m_sSpawnScript), 1));
  m_iDistributionType = 0;
  m_sSpawnScript = "";
}

void CreatureSpawner::AddCreature(Character* creature) {
  if (!creature) return;
  if (std::find(m_aCreatures.begin(), m_aCreatures.end(), creature) == m_aCreatures.end())
    m_aCreatures.push_back(creature);
  creature->SetSpawner(this);
}

void CreatureSpawner::OnCreatureRemoved(Character* creature) {
  auto it = std::find(m_aCreatures.begin(), m_aCreatures.end(), creature);
  if (it == m_aCreatures.end()) return;
  m_aCreatures.erase(it);
  ++m_iRemoved;
}
