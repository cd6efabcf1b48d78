// The handlers of the actions by id: row 1 for the boss creature types,
// row 0 for every other type. A handler returns true when it handled the
// step, false to let the runner apply the default phase transition.
#pragma once
#include <cstdint>

namespace Actions {

class ActionRunner;
struct RunningAction;

using ActionHandler = bool (*)(ActionRunner& runner, RunningAction& entry);

constexpr int32_t HANDLER_COLUMNS = 51;
extern const ActionHandler ActionHandlerTable[2][HANDLER_COLUMNS];

// Row 1 serves the bosses (creature types 28, 30, 33, 34 and 35).
inline int32_t HandlerRow(int32_t creatureType) {
  return creatureType == 28 || creatureType == 30 || creatureType == 33 || creatureType == 34 ||
                 creatureType == 35
             ? 1
             : 0;
}

// Handlers of the idle, move and turn actions.
bool IdleAction(ActionRunner& runner, RunningAction& entry);
bool BossIdleAction(ActionRunner& runner, RunningAction& entry);
bool MoveAction(ActionRunner& runner, RunningAction& entry);
bool TurnAction(ActionRunner& runner, RunningAction& entry);
// Handlers of the fade out, play animation and turn slowdown actions.
bool FadeOutAction(ActionRunner& runner, RunningAction& entry);
bool PlayAnimationAction(ActionRunner& runner, RunningAction& entry);
bool TurnSlowdownAction(ActionRunner& runner, RunningAction& entry);
// Handlers of the spawn and cinematic pose actions.
bool SpawnAction(ActionRunner& runner, RunningAction& entry);
bool CinematicPoseAction(ActionRunner& runner, RunningAction& entry);
// Handlers of the evade, dash and interact actions.
bool EvadeAction(ActionRunner& runner, RunningAction& entry);
bool DashAction(ActionRunner& runner, RunningAction& entry);
bool InteractAction(ActionRunner& runner, RunningAction& entry);
// Handlers of the timed effect, change weapon, hit reaction and knock-back actions.
bool TimedEffectAction(ActionRunner& runner, RunningAction& entry);
bool ChangeWeaponAction(ActionRunner& runner, RunningAction& entry);
bool HitReactionAction(ActionRunner& runner, RunningAction& entry);
bool KnockBackAction(ActionRunner& runner, RunningAction& entry);
// Handlers of the status effect actions.
bool DamageOverTimeAction(ActionRunner& runner, RunningAction& entry);
bool TemperatureAction(ActionRunner& runner, RunningAction& entry);
bool ElectrifiedAction(ActionRunner& runner, RunningAction& entry);
bool DamageAuraAction(ActionRunner& runner, RunningAction& entry);
bool IrradiatedAction(ActionRunner& runner, RunningAction& entry);
// Ids whose handlers come with later actions: the defaults apply.
bool NoAction(ActionRunner& runner, RunningAction& entry);

// The turn request: target and current heading as two int16 in Param0.
void RequestTurn(ActionRunner& runner, float targetHeading, float heading);

}  // namespace Actions
