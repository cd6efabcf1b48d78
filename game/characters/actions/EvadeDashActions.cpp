// Evade, dash and interact: short moves steered through the runner's
// directions and factors.
#include <cmath>

#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionShared.h"

namespace Actions {

// Param0 holds the heading as the bits of a float and Param1 the side: zero picks animation 0 and
// one diagonal, anything else animation 1 and the mirrored one. The aim is set back to that
// heading in each running step, so the character keeps facing it while moving sideways.
bool EvadeAction(ActionRunner& runner, RunningAction& entry) {
  if (!runner.GetCallbacks() || !entry.Data) return false;
  if (entry.Phase == PHASE_START) {
    entry.AnimIndex = entry.Param1 != 0 ? 1 : 0;
    return StartWithAnimation(runner, entry);
  }
  if (entry.Phase == PHASE_RUNNING) {
    const Corvane::Vector2 aim = DirectionOfHeading(FiniteWord(entry.Param0));
    runner.AimDirection = aim;
    // A diagonal toward one side of the aim, about 56 degrees off it.
    const float g = entry.Param1 == 0 ? 1.5f : -1.5f;
    // Adds 1.5 times the perpendicular to the aim. An aim of (0, 1) with g = 1.5 gives (1.5, 1),
    // of length about 1.80, which normalizes to (0.83, 0.55).
    Corvane::Vector2 move(aim.x + g * aim.y, aim.y - g * aim.x);
    const float length = std::sqrt(move.x * move.x + move.y * move.y);
    runner.MoveDirection = Corvane::Vector2(move.x / length, move.y / length);
    if (entry.Time >= entry.Duration) runner.FinishRunning(entry);
    return true;
  }
  return false;
}

bool DashAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  if (entry.Phase < PHASE_COOLDOWN) runner.RotationFactor = 0.0f;
  switch (entry.Phase) {
    case PHASE_START:
      owner->SetActionYaw(FiniteWord(entry.Param0));
      return StartWithAnimation(runner, entry);
    case PHASE_RESUME:
    case PHASE_RUNNING: {
      // The yaw is set from Param0 again in each step, so the dash holds the heading it started
      // with.
      owner->SetActionYaw(FiniteWord(entry.Param0));
      // A dash without a length ends at once rather than dividing by it.
      const float b = entry.Duration > 0.0f ? std::fmin(entry.Time / entry.Duration, 1.0f) : 1.0f;
      // Multiplies the speed by Params[0] at the start, easing down to 1 at the end. With
      // Params[0] = 3 the factor is 3 at b = 0, 2.5 at b = 0.5 and 1 at b = 1.
      runner.TranslationFactor *= (1.0f - b * b) * (d.Params[0] - 1.0f) + 1.0f;
      runner.MoveDirection = owner->GetActionForward();
      if (entry.Time >= entry.Duration) {
        owner->RestoreActionBodyHeat();
        // Action parameters travel as raw words, so the two floats are passed on as their bits.
        const uint32_t slowdown[2] = {FloatWord(d.Params[1]), FloatWord(d.Params[2])};
        runner.RequestAction(30, slowdown);
        runner.FinishRunning(entry);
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

bool InteractAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  if (entry.Phase == PHASE_START) {
    return StartWithAnimation(runner, entry);
  }
  if (entry.Phase != PHASE_RESUME && entry.Phase != PHASE_RUNNING) return false;
  // Read before FinishRunning and written back once a target is found, so the time spent on a
  // target adds up across steps whatever finishing does to the entry.
  const float t = entry.Time;
  // Ends unless requested again; a target in the cone keeps its time.
  runner.FinishRunning(entry);
  Corvane::Vector3 target;
  if (!owner->FindActionInteractTarget(d.Params[2], d.Params[1], &target)) return true;
  entry.Time = t;
  const Corvane::Vector3 p = owner->GetActionPosition();
  const float dx = target.x - p.x, dz = target.z - p.z;
  const float distance = std::sqrt(dx * dx + dz * dz);
  // Standing exactly on the target gives no direction, so the aim stays as it was instead of being
  // divided by zero.
  if (distance > 0.0f) runner.AimDirection = Corvane::Vector2(dx / distance, dz / distance);
  // Completion needs both Params[0] seconds on the target and a distance below Params[1]; until
  // then the entry goes on with its time kept.
  if (t >= d.Params[0] && distance < d.Params[1]) {
    runner.FinishStopping(entry);
    entry.Time = t;
  }
  return true;
}

}  // namespace Actions
