// The action effects: the game's Lua functions LaunchActionFX, HasActionFX and
// StopActionFX, called with the acting character as this and the arguments
// as values.
#pragma once
#include <cstdint>

namespace Actions {

class ActionRunner;
struct RunningAction;

// The arguments go to the functions as values: no text is composed.
void LaunchActionFX(ActionRunner& runner, const RunningAction& entry, int32_t slot, const char* bone, float duration);
void StopActionFX(ActionRunner& runner, const RunningAction& entry, int32_t slot, float fade);
bool HasActionFX(ActionRunner& runner, const RunningAction& entry);

}  // namespace Actions
