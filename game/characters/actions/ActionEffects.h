// The action effects: the game's Lua functions LaunchActionFX, HasActionFX and
// StopActionFX, called with the acting character as this.
#pragma once
#include <cstdint>

namespace Actions {

class ActionRunner;
struct RunningAction;

// The bone must be a plain bone name (letters, digits, spaces, '_', '-', '.');
// any other is refused with a logged error.
void LaunchActionFX(ActionRunner& runner, const RunningAction& entry, int32_t slot, const char* bone, float duration);
void StopActionFX(ActionRunner& runner, const RunningAction& entry, int32_t slot, float fade);
bool HasActionFX(ActionRunner& runner, const RunningAction& entry);

}  // namespace Actions
