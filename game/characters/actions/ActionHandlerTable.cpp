#include "game/characters/actions/ActionHandlerTable.h"

#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/CombatOwner.h"

namespace Actions {

bool NoAction(ActionRunner&, RunningAction&) { return false; }

// clang-format off
const ActionHandler ActionHandlerTable[2][HANDLER_COLUMNS] = {
  {
    IdleAction, MoveAction, NoAction, NoAction, NoAction, MeleeAction, ChargeAction, ShootAction, NoAction, NoAction,  // 0-9
    NoAction, NoAction, NoAction, NoAction, NoAction, NoAction, FadeOutAction, NoAction, NoAction, NoAction, // 10-19
    NoAction, NoAction, NoAction, NoAction, NoAction, NoAction, NoAction, PlayAnimationAction, NoAction,     // 20-28
    NoAction,                                                                                                // 29
    TurnSlowdownAction, TurnAction, MoveAction, MoveAction, MoveAction, ShootAction, ShootAction, ShootAction, ShootAction,  // 30-38
    ShootAction, ShootAction, ShootAction, ShootAction, ShootAction, ShootAction, ChargeAction,                 // 39-45
    // 46-50 have no handler in this row: they step through one that leaves the defaults.
    NoAction, NoAction, NoAction, NoAction, NoAction,
  },
  {
    BossIdleAction, MoveAction, NoAction, NoAction, NoAction, BossMeleeAction, BossChargeAction, NoAction, NoAction, NoAction,
    NoAction, NoAction, NoAction, NoAction, NoAction, NoAction, FadeOutAction, NoAction, NoAction, NoAction,
    NoAction, NoAction, NoAction, NoAction, NoAction, NoAction, NoAction, PlayAnimationAction, NoAction,
    NoAction,
    TurnSlowdownAction, TurnAction, MoveAction, MoveAction, MoveAction, NoAction, NoAction, NoAction, NoAction,
    NoAction, NoAction, NoAction, NoAction, NoAction, NoAction, BossChargeAction,
    BossChargeAction, BossChargeAction, NoAction, NoAction, BossMeleeAction,
  },
};
// clang-format on

void ActionRunner::RunActionStep(RunningAction& entry, float dt) {
  const int32_t row = HandlerRow(GetCreatureType());
  entry.Time += dt;
  // The three attack kinds exclude one another while one of them runs.
  const int32_t id = entry.Id();
  if (entry.Phase < PHASE_STOPPING) {
    if (id == 5) SuppressedMask |= uint64_t(1) << 6 | uint64_t(1) << 7;
    if (id == 6) SuppressedMask |= uint64_t(1) << 5 | uint64_t(1) << 7;
    if (id == 7) SuppressedMask |= uint64_t(1) << 5 | uint64_t(1) << 6;
  }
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
      FinishRunning(entry);
      break;
    case PHASE_STOPPING:
      FinishStopping(entry);
      break;
    case PHASE_COOLDOWN:
      if (entry.Time > cooldown) entry.Phase = PHASE_END;
      break;
    default:
      break;
  }
}

}  // namespace Actions
