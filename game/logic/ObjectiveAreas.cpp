/*
 * Works on area triggers mostly through properties written by name, so callers need only an
 * Entity; Holds alone reads the AreaTrigger itself and answers false for anything else.
 */
#include "game/logic/ObjectiveAreas.h"

#include "engine/foundation/Variant.h"
#include "engine/resources/Entity.h"
#include "engine/resources/GameActor.h"
#include "game/characters/CharacterHelpers.h"
#include "game/logic/AreaTrigger.h"

using namespace Corvane;

namespace ObjectiveAreas {

bool IsArea(const Entity* object) { return CharacterHelpers::IsOfType(object, "Area"); }

bool IsAreaTrigger(const Entity* object) { return CharacterHelpers::IsOfType(object, "AreaTrigger"); }

bool IsPickupsBox(const Entity* object) { return CharacterHelpers::IsOfType(object, "PickupsBox"); }

bool Holds(Entity* trigger) {
  auto* area = dynamic_cast<AreaTrigger*>(trigger);
  return area && area->IsEntered();
}

// Restart comes first and Enabled last, so the spawner and condition are in place when the trigger
// goes on and the restart precedes them.
void SwitchOn(Entity* trigger, const char* spawner, int32_t condition) {
  if (auto* actor = dynamic_cast<GameActor*>(trigger)) actor->Restart();
  SetProperty(Variant(spawner), trigger, "Spawner");
  SetProperty(Variant(condition), trigger, "ConditionToCheck");
  SetProperty(Variant(true), trigger, "EnableGroundMesh");
  SetProperty(Variant(true), trigger, "Enabled");
}

void SwitchOff(Entity* trigger) { SetProperty(Variant(false), trigger, "Enabled"); }

}  // namespace ObjectiveAreas
