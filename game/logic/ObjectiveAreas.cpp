#include "game/logic/ObjectiveAreas.h"

#include "engine/resources/Entity.h"
#include "game/characters/CharacterHelpers.h"
#include "game/logic/Area.h"
#include "game/logic/AreaTrigger.h"

using namespace Corvane;

namespace ObjectiveAreas {

bool IsArea(const Entity* object) { return dynamic_cast<const Area*>(object) != nullptr; }

bool IsAreaTrigger(const Entity* object) { return dynamic_cast<const AreaTrigger*>(object) != nullptr; }

// Pick-up boxes live with the map objects' boxes; known here by their type name.
bool IsPickupsBox(const Entity* object) { return CharacterHelpers::IsOfType(object, "PickupsBox"); }

bool Holds(Entity* trigger) {
  auto* area = dynamic_cast<AreaTrigger*>(trigger);
  return area && area->IsEntered();
}

void SwitchOn(Entity* trigger, const char* spawner, int32_t condition) {
  auto* area = dynamic_cast<AreaTrigger*>(trigger);
  if (!area) return;
  area->Restart();
  area->SetSpawner(spawner);
  area->SetConditionToCheck(condition);
  area->SetEnableGroundMesh(true);
  area->SetEnabled(true);
}

void SwitchOff(Entity* trigger) {
  if (auto* area = dynamic_cast<AreaTrigger*>(trigger)) area->SetEnabled(false);
}

}  // namespace ObjectiveAreas
