/*
 * Maps an action id to the handler that steps it and supplies the phase changes for handlers that
 * decline. The column is the action id and the row comes from the creature type, so the order of
 * the entries is part of their meaning. RunActionStep advances the entry's time, lets the handler
 * act first, and applies the default transition when the handler returns false.
 */
#include "game/characters/actions/ActionHandlerTable.h"

#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/CombatOwner.h"

namespace Actions {

// Always declines, so the entry lives by the default transitions alone. With a Cooldown of 2 it
// goes from start to running, on the next step to cooldown, and ends once Time has passed 2.
bool NoAction(ActionRunner&, RunningAction&) { return false; }

// clang-format off
const ActionHandler ActionHandlerTable[2][HANDLER_COLUMNS] = {
  {
    IdleAction, MoveAction, EvadeAction, DashAction, InteractAction, MeleeAction, ChargeAction, ShootAction,   // 0-7
    ThrowGrenadeAction,                                                                                      // 8
    TimedEffectAction, ChangeWeaponAction, HitReactionAction, SpawnAction, DieAction, KnockBackAction,        // 9-14
    CinematicPoseAction, FadeOutAction, DamageOverTimeAction, TemperatureAction, CarryAction,                 // 15-19
    ElectrifiedAction, PulledAction, ReloadAction, UltraAction, DamageAuraAction, IrradiatedAction, WarpAction, // 20-26
    PlayAnimationAction, CarriedAction, UltraAction,                                                          // 27-29
    TurnSlowdownAction, TurnAction, MoveAction, MoveAction, MoveAction,                                       // 30-34
    ShootAction, ShootAction, ShootAction, ShootAction, ShootAction,                                          // 35-39
    ShootAction, ShootAction, ShootAction, ShootAction, ShootAction, ChargeAction,                            // 40-45
    // 46-50 have no handler in this row: they step through one that leaves the defaults.
    NoAction, NoAction, NoAction, NoAction, NoAction,
  },
  {
    BossIdleAction, MoveAction, EvadeAction, DashAction, InteractAction, BossMeleeAction, BossChargeAction,
    BossAttackAction,                                                                                        // 7
    ThrowGrenadeAction,                                                                                      // 8
    TimedEffectAction, ChangeWeaponAction, HitReactionAction, SpawnAction, BossDieAction, KnockBackAction,
    CinematicPoseAction, FadeOutAction, DamageOverTimeAction, TemperatureAction, CarryAction,
    ElectrifiedAction, PulledAction, ReloadAction, UltraAction, DamageAuraAction, IrradiatedAction, WarpAction,
    PlayAnimationAction, CarriedAction, UltraAction,
    TurnSlowdownAction, TurnAction, MoveAction, MoveAction, MoveAction,
    BossAttackAction, BossAttackAction, BossAttackAction, BossAttackAction, BossAttackAction,                 // 35-39
    BossAttackAction, BossAttackAction, BossAttackAction, BossAttackAction, BossAttackAction, BossChargeAction, // 40-45
    BossChargeAction, BossChargeAction, BossSequenceAction, BossStageAction, BossMeleeAction,                  // 46-50
  },
};
// clang-format on

void ActionRunner::RunActionStep(RunningAction& entry, float dt) {
  const int32_t row = HandlerRow(GetCreatureType());
  // Time moves before the handler is called, so the handler sees the time including this step. The
  // stop paths pass a dt of 0 to keep the time they have just set.
  entry.Time += dt;
  StepDelta = dt;
  // The three attack kinds exclude one another while one of them runs.
  const int32_t id = entry.Id();
  // The bits act on the next Tick, which takes them out of the requests; StepRunningActions clears
  // the mask before each round. While 5 runs, for example, requests for 6 and 7 are dropped. From
  // PHASE_STOPPING on an entry adds no bits.
  if (entry.Phase < PHASE_STOPPING) {
    if (id == 5) SuppressedMask |= uint64_t(1) << 6 | uint64_t(1) << 7;
    if (id == 6) SuppressedMask |= uint64_t(1) << 5 | uint64_t(1) << 7;
    if (id == 7) SuppressedMask |= uint64_t(1) << 5 | uint64_t(1) << 6;
  }
  // The range check guards the table index; an id outside 0..50 gets the defaults.
  const ActionHandler handler = id >= 0 && id < HANDLER_COLUMNS ? ActionHandlerTable[row][id] : NoAction;
  if (handler(*this, entry)) return;
  const float cooldown = entry.Data ? entry.Data->Cooldown : 0.0f;
  switch (entry.Phase) {
    case PHASE_START:
      entry.Time = 0.0f;
      entry.Duration = 1.0f;
      entry.Phase = PHASE_RUNNING;
      break;
    case PHASE_RESUME:
    case PHASE_REFRESH:
      entry.Phase = PHASE_RUNNING;
      break;
    case PHASE_RUNNING:
      // There is no wait for Duration here: an action that should last longer needs a handler that
      // returns true until its time is up.
      FinishRunning(entry);
      break;
    case PHASE_STOPPING:
      FinishStopping(entry);
      break;
    case PHASE_COOLDOWN:
      // Strictly greater, so even a zero cooldown needs some time to pass before the entry ends.
      if (entry.Time > cooldown) entry.Phase = PHASE_END;
      break;
    default:
      break;
  }
}

}  // namespace Actions
