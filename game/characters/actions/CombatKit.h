// Small routines the combat handlers share.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"

namespace Corvane {
class PluginNode;
}

namespace Actions {

class ActionRunner;
struct RunningAction;

// The heading in Param0: the int16 low half in a network game, else the float.
float ShotHeading(const ActionRunner& runner, const RunningAction& entry);
// One shot numbered Param1 + Scratch0; a shot that leaves counts in Scratch0.
bool FireWeapon(ActionRunner& runner, RunningAction& entry, Corvane::PluginNode* weapon,
                const Corvane::Vector3& point, bool last);
// The action's Script after "local <name> = <value>;", with the character as this; nothing without a Script.
void RunScriptWithLocal(ActionRunner& runner, const RunningAction& entry, const char* name, uint32_t value);
// The player shot (also serves the grenade throw of non-players).
bool PlayerShotAction(ActionRunner& runner, RunningAction& entry);

}  // namespace Actions
