// Objectives, spawners and map actors made for a test in the running program.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/mapobjects/CreatureSpawner.h"
#include "game/mapobjects/MapActor.h"

namespace ObjectiveKit {

using namespace Corvane;

inline void AddToScene(Entity* entity) { SceneManager::Get()->GetCurrentScene()->AddObject(entity); }

// An objective of the type, not in the scene unless inScene.
inline Objective* MakeObjective(const char* name, int32_t type, bool primary = false, int32_t order = 1,
                                int32_t networkId = 0, bool inScene = false) {
  auto* objective = dynamic_cast<Objective*>(GetPluginByName("Objective"));
  if (!objective) return nullptr;
  objective->SetName(name);
  if (networkId) objective->SetNetworkID(networkId);
  SetProperty(Variant(type), objective, "ObjectiveType");
  SetProperty(Variant(primary), objective, "Primary");
  SetProperty(Variant(order), objective, "Order");
  if (inScene) AddToScene(objective);
  return objective;
}

inline CreatureSpawner* MakeSpawner(const char* name, const Vector3& pos, int32_t toSpawn, int32_t atOnce) {
  auto* spawner = dynamic_cast<CreatureSpawner*>(GetPluginByName("CreatureSpawner"));
  if (!spawner) return nullptr;
  spawner->SetName(name);
  spawner->SetPos(pos);
  SetProperty(Variant(toSpawn), spawner, "MaxCreaturesToSpawn");
  SetProperty(Variant(atOnce), spawner, "MaxCreaturesAtOnce");
  AddToScene(spawner);
  return spawner;
}

// A destroyable map actor whose mesh is the demo's barrel (it breaks into pieces).
inline MapActor* MakeBarrel(const char* name, const Vector3& pos) {
  auto* actor = dynamic_cast<MapActor*>(GetPluginByName("MapActor"));
  if (!actor) return nullptr;
  actor->SetName(name);
  actor->SetPos(pos);
  SetProperty(Variant(true), actor, "Destroyable");
  SetProperty(Variant(100.0f), actor, "InitialHealth");
  Scriptable* barrel = MeshResourceManager::Get() ? MeshResourceManager::Get()->Find("Demo/Barrel") : nullptr;
  MapActor::SetDestroyableMeshValue(actor, 0, barrel);
  AddToScene(actor);
  return actor;
}

// Every objective registered that is not one of mine takes no part in a run.
inline void SetOthersAside(const std::vector<Objective*>& mine) {
  ObjectiveSystem* system = ObjectiveSystem::Get();
  if (!system) return;
  for (Objective* objective : system->GetRegistered())
    if (std::find(mine.begin(), mine.end(), objective) == mine.end())
      SetProperty(Variant(int32_t(Objective::NONE)), objective, "ObjectiveType");
}

}  // namespace ObjectiveKit
