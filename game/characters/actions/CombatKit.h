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
// (sin h, cos h) of a heading in degrees.
Corvane::Vector2 HeadingVector(float degrees);
// One shot numbered Param1 + Scratch0; a shot that leaves counts in Scratch0.
bool FireWeapon(ActionRunner& runner, RunningAction& entry, Corvane::PluginNode* weapon,
                const Corvane::Vector3& point, bool last);
// A float carried in a parameter word, and back.
uint32_t FloatWord(float f);
float WordFloat(uint32_t w);
// The player shot (also serves the grenade throw of non-players).
bool PlayerShotAction(ActionRunner& runner, RunningAction& entry);

}  // namespace Actions
