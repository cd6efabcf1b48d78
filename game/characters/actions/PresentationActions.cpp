// Fade out, play animation and turn slowdown: actions that mostly present.
#include <cstdlib>

#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionRunner.h"

namespace Actions {

// Runs three actions against the entry's clock: a fade that ends in the owner's death, one pass of
// an animation, and a temporary scaling of the turning speed. A start step sets Time to 0 and
// stores a Duration; running steps compare the two and move the phase on. None of the handlers
// advances Time itself.
bool FadeOutAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  switch (entry.Phase) {
    case PHASE_START:
      entry.Time = 0.0f;
      entry.Duration = entry.Data->Params[0];
      entry.Phase = PHASE_RUNNING;
      return true;
    case PHASE_RUNNING: {
      // A duration of 0 (or less) fades at once rather than dividing by it.
      const float ratio = entry.Duration > 0.0f ? entry.Time / entry.Duration : 1.0f;
      owner->SetActionFade(1.0f - (ratio < 1.0f ? ratio : 1.0f));
      if (entry.Time >= entry.Duration) {
        runner.FinishRunning(entry);
        owner->ActionDie();
      }
      return true;
    }
    case PHASE_STOPPING:
      runner.FinishStopping(entry);
      return true;
    default:
      return false;
  }
}

bool PlayAnimationAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  if (entry.Phase == PHASE_START) {
    // With one animation or none the index is 0, which also keeps the modulo away from a zero
    // count.
    entry.AnimIndex = d.AnimationCount >= 2 ? std::rand() % d.AnimationCount : 0;
    const int32_t animation = d.GetAnimation(entry.AnimIndex);
    owner->PlayActionAnimation(d.Channel, animation, d.BlendTime, d.LoopedAnim, entry.AuxTime);
    entry.Duration = owner->GetActionAnimationLength(animation);
    entry.Time = 0.0f;
    entry.Phase = PHASE_RUNNING;
    return true;
  }
  if (entry.Phase == PHASE_RUNNING) {
    if (entry.Time >= entry.Duration) {
      // The clock restarts so that a cooldown is timed from its own beginning.
      entry.Time = 0.0f;
      entry.Phase = d.Cooldown > 0.0f ? PHASE_COOLDOWN : PHASE_STOPPING;
    }
    return true;
  }
  return false;
}

bool TurnSlowdownAction(ActionRunner& runner, RunningAction& entry) {
  // A refresh takes the new duration and starts counting again, instead of adding to the time
  // left.
  if (entry.Phase == PHASE_START || entry.Phase == PHASE_REFRESH) {
    entry.Duration = entry.Param0Float();
    entry.Time = 0.0f;
    entry.Phase = PHASE_RUNNING;
    return true;
  }
  if (entry.Phase == PHASE_RUNNING) {
    // Multiplied in, so it combines with a factor already set on the runner.
    runner.RotationFactor *= entry.Param1Float();
    if (entry.Time > entry.Duration) runner.FinishRunning(entry);
    return true;
  }
  return false;
}

}  // namespace Actions
