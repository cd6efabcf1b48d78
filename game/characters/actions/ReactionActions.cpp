// Timed effect, change weapon, hit reaction and knock-back: short actions
// that show an effect, swap a player's weapon or answer a hit.
#include <cmath>
#include <cstdlib>

#include "engine/foundation/Math.h"
#include "engine/foundation/Variant.h"
#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionShared.h"

namespace Actions {

namespace {

// Answers events with short timed actions: an effect held for a while, a weapon swap, a flinch and
// a push backwards. Start steps do the visible work once and set a duration, usually that of the
// animation; running steps wait for Time to reach it. The timed effect also keeps a flag in
// Param1, set at launch and cleared here, so that whichever of its end paths comes first stops the
// effect and the later one does nothing. The knock-back additionally steers the runner while it
// lasts.
void EndTimedEffect(ActionRunner& runner, RunningAction& entry) {
  entry.Param1 = 0;
  StopActionFX(runner, entry, -1, entry.Data->Params[1]);
}

// Infinity and NaN become 0, so a bad coordinate does not reach the script.
float Finite(float value) { return std::isfinite(value) ? value : 0.0f; }

}  // namespace

bool TimedEffectAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  switch (entry.Phase) {
    case PHASE_START:
    case PHASE_RESUME:
      if (!d.Script.IsEmpty()) owner->RunActionScript(d.Script.c_str());
      entry.Param1 = 1;
      LaunchActionFX(runner, entry, -1, SPINE_BONE, 10.0f);
      if (d.AnimationCount > 0) {
        PlayEntryAnimation(runner, entry);
        // The animation's length is used only with a skinned model; otherwise a fixed 1.0 stands
        // in for it.
        entry.Duration = owner->HasSkinnedModel() ? EntryAnimationLength(runner, entry) : 1.0f;
      } else {
        entry.Duration = d.Params[0];
      }
      entry.Time = 0.0f;
      entry.Phase = PHASE_RUNNING;
      return true;
    case PHASE_RUNNING:
      // Without a duration it runs until stopped.
      if (entry.Duration > 0.0f && entry.Time >= entry.Duration) {
        runner.FinishRunning(entry);
        // Clears Param1, so a following PHASE_END step does not stop the effect a second time.
        EndTimedEffect(runner, entry);
      }
      return true;
    // Being stopped early skips the running check, so the effect is ended by falling into the end
    // step.
    case PHASE_STOPPING:
      entry.Phase = PHASE_END;
      [[fallthrough]];
    case PHASE_END:
      if (entry.Param1 == 1) EndTimedEffect(runner, entry);
      return true;
    default:
      return false;
  }
}

bool ChangeWeaponAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  if (entry.Phase == PHASE_START) {
    // The weapon changes at the start; the animation that follows only delays the end of the
    // action.
    owner->ChangeActionWeapon(static_cast<int32_t>(entry.Param0));
    return StartWithAnimation(runner, entry);
  }
  if (entry.Phase == PHASE_RUNNING) {
    if (entry.Time >= entry.Duration) runner.FinishStopping(entry);
    return true;
  }
  return false;
}

bool HitReactionAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  if (entry.Phase == PHASE_START || entry.Phase == PHASE_RESUME) {
    entry.AnimIndex = d.AnimationCount >= 2 ? std::rand() % d.AnimationCount : 0;
    if (d.AnimationCount > 0) PlayEntryAnimation(runner, entry);
    if (!d.Script.IsEmpty()) {
      // The effect sits half the radius back along the hit, turned to face it;
      // the script sees both as the locals _pos and _rot.
      const float dx = FiniteWord(entry.Param0), dz = FiniteWord(entry.Param1);
      // Negative because the effect lies against the hit direction: radius 1 and a hit along (0,
      // 1) put it 0.5 behind the position in z.
      const float back = -0.5f * owner->GetActionRadius();
      const Corvane::Vector3 p = owner->GetActionPosition();
      const Corvane::Vector3 at(Finite(p.x + dx * back), Finite(p.y), Finite(p.z + dz * back));
      float yaw = std::atan2(dx, dz) * 57.29578f;
      // Brings the angle into 0 to 360: a hit along (-1, 0) gives -90, then 270.
      if (yaw < 0.0f) yaw += 360.0f;
      const Corvane::Variant place[2] = {Corvane::Variant(at),
                                         Corvane::Variant(Corvane::QuaternionFromEulerDegrees(0.0f, yaw, 0.0f))};
      owner->RunActionScriptWith(d.Script.c_str(), "_pos,_rot", place, 2);
    }
    LaunchActionFX(runner, entry, -1, SPINE_BONE, 10.0f);
    // With no animations the index 0 fails this test, and the reaction ends without a running
    // phase.
    if (entry.AnimIndex < d.AnimationCount) {
      entry.Duration = EntryAnimationLength(runner, entry);
      entry.Time = 0.0f;
      entry.Phase = PHASE_RUNNING;
    } else {
      entry.Phase = PHASE_END;
    }
    return true;
  }
  if (entry.Phase == PHASE_RUNNING) {
    if (entry.Time >= entry.Duration) runner.FinishRunning(entry);
    return true;
  }
  return false;
}

bool KnockBackAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  switch (entry.Phase) {
    case PHASE_START:
      owner->SetActionYaw(FiniteWord(entry.Param0));
      return StartWithAnimation(runner, entry);
    case PHASE_RUNNING: {
      const Corvane::Vector2 forward = owner->GetActionForward();
      // The character keeps facing its yaw and moves the opposite way, so it slides backwards.
      runner.MoveDirection = Corvane::Vector2(-forward.x, -forward.y);
      // A push without a length ends at once rather than dividing by it; the
      // last frame does not overshoot the end speed.
      const float c = entry.Duration > 0.0f ? std::fmin(entry.Time / entry.Duration, 1.0f) : 1.0f;
      // The speed factor goes from 1 to Params[0] along a square, slowly at first: with Params[0]
      // at 0 it is still 0.75 halfway through.
      runner.TranslationFactor *= c * c * (d.Params[0] - 1.0f) + 1.0f;
      runner.RotationFactor = 0.0f;
      if (entry.Time < entry.Duration) return true;
      if (d.AnimationCount > 1) {
        // Getting up.
        entry.AnimIndex = 1;
        StartWithAnimation(runner, entry);
        // Set after StartWithAnimation so that the getting-up phase stands whatever phase the
        // helper leaves. It is a value of its own, distinct from the other cases of this switch.
        entry.Phase = PHASE_RUNNING + 1;
        return true;
      }
      runner.FinishRunning(entry);
      return true;
    }
    case PHASE_RUNNING + 1:
      // No moving or turning until the character is up.
      runner.TranslationFactor = 0.0f;
      runner.RotationFactor = 0.0f;
      if (entry.Time >= entry.Duration) runner.FinishRunning(entry);
      return true;
    case PHASE_STOPPING:
      // The owner's push is cleared only on this path, when the action is stopped.
      owner->ClearActionPush();
      return false;
    default:
      return false;
  }
}

}  // namespace Actions
