// What the objectives do with areas and area triggers: the class tests and
// the switches, in one place.
#pragma once
#include <cstdint>

namespace Corvane {
class Entity;
}

namespace ObjectiveAreas {

// The object is a kind of Area / of AreaTrigger.
bool IsArea(const Corvane::Entity* object);
bool IsAreaTrigger(const Corvane::Entity* object);
// The object is a kind of PickupsBox.
bool IsPickupsBox(const Corvane::Entity* object);
// The trigger's condition holds now (between its entering and its leaving).
bool Holds(Corvane::Entity* trigger);
// The switch-on of an objective: restart, spawner, condition, outline, on.
void SwitchOn(Corvane::Entity* trigger, const char* spawner, int32_t condition);
void SwitchOff(Corvane::Entity* trigger);

}  // namespace ObjectiveAreas
