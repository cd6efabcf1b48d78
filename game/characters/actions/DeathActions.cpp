// The grenade throw and the last action of every character: the death
// animation by cause and fall, the revenge explosion, the loot drop, the
// body lying and fading, and the bosses' death along a camera path.
#include <cmath>
#include <cstdlib>

#include "engine/foundation/Math.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionShared.h"
#include "game/characters/actions/CombatKit.h"
#include "game/characters/actions/CameraEvents.h"
#include "game/characters/actions/CombatOwner.h"

namespace Actions {

namespace {

// DieAction writes this over Param0 when the death has no animation, and its running phase reads
// it back to choose the fading death. The cause that Param0 held is lost then, so anything that
// still depends on the cause must be stored before.
constexpr uint32_t NO_ANIMATION = 0xffffffffu;
constexpr int32_t CAUSE_FROZEN = 3;
constexpr int32_t CAUSE_SCRIPT = 13;

float ThrowHeading(const ActionRunner& runner, const RunningAction& entry) { return ShotHeading(runner, entry); }

// Scratch0 is the flag for loot already dropped and must be zero when the death starts. DieAction
// calls this at the drop time and again when the animation ends, so a drop time beyond the
// animation's length still yields the loot.
void DropLootOnce(ICombatOwner& c, RunningAction& entry) {
  if (entry.Scratch0 != 0) return;
  entry.Scratch0 = 1;
  c.CombatDropLoot();
}

void FinishDeath(ActionRunner& runner, RunningAction& entry) {
  runner.FinishRunning(entry);
  runner.GetCallbacks()->ActionDie();
}

}  // namespace

// Returns an index into the action's animations, or -1 for a death without one. With eight or
// more, falls 2, 4 and 6 take 5, 4 and 3, other falls draw from 0 to 2, and causes 2 and 4 draw 6
// or 7: random 5 gives (5 & 1) | 6 = 7. In a smaller set those falls take 0 and other falls draw
// from the whole set: count 3 and random 7 give 1. Index 0 can also come back for a count of 0, so
// the caller checks the count.
int32_t DeathAnimation(int32_t cause, int32_t fall, int32_t creatureType, int32_t count, int32_t random) {
  const bool eight = count >= 8;
  const int32_t r = random < 0 ? -random : random;
  switch (cause) {
    case 0:
      return 0;
    case 2:
    case 4:
      if (eight) return (r & 1) | 6;
      return count < 2 ? 0 : r % count;
    case CAUSE_FROZEN:
    case CAUSE_SCRIPT:
      return -1;
    case 5:
      return creatureType == 22 ? 1 : 0;
    default:
      if (fall == 2) return eight ? 5 : 0;
      if (fall == 4) return eight ? 4 : 0;
      if (fall == 6) return eight ? 3 : 0;
      if (eight) return r % 3;
      return count < 2 ? 0 : r % count;
  }
}

bool ThrowGrenadeAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  if (!o.IsPlayerCharacter()) return PlayerShotAction(runner, entry);
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data || !o.HasSkinnedModel()) return false;
  const ActionData& d = *entry.Data;
  switch (entry.Phase) {
    case PHASE_START:
      // The grenade is taken once, here in the start phase; resuming or running the throw takes no
      // second one. When none can be taken, the entry stops before an animation or a duration is
      // set.
      if (c->CombatTakeGrenade()) {
        c->SetCombatYaw(ThrowHeading(runner, entry));
        o.PlayActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime, d.LoopedAnim, entry.AuxTime);
        entry.Duration = EntryAnimationLength(runner, entry);
        entry.Time = 0.0f;
        entry.Phase = PHASE_RUNNING;
        return true;
      }
      runner.FinishStopping(entry);
      c->CombatPlaySound("audio/weapons/players/grenades/empty.ogg");
      return false;
    case PHASE_RESUME:
      // Resuming turns the character again but leaves Time, Duration and the animation as they
      // were.
      c->SetCombatYaw(ThrowHeading(runner, entry));
      entry.Phase = PHASE_RUNNING;
      return true;
    case PHASE_RUNNING:
      c->SetCombatYaw(ThrowHeading(runner, entry));
      if (entry.Time >= entry.Duration) runner.FinishRunning(entry);
      return true;
    default:
      return false;
  }
}

bool DieAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  const ActionData& d = *entry.Data;
  switch (entry.Phase) {
    case PHASE_START: {
      const int32_t type = runner.GetCreatureType();
      // For players and types 31 and 32 the cause in Param0 is ignored and the death counts as
      // cause 0.
      const bool causeless = IsPlayerCreatureType(type) || type == 31 || type == 32;
      const int32_t cause = causeless ? 0 : static_cast<int32_t>(entry.Param0);
      const int32_t fall = static_cast<int32_t>(entry.Param1);
      // A count of 0 sends the scripted death into the branch without an animation, even when the
      // data lists some.
      const int32_t count = cause == CAUSE_SCRIPT ? 0 : d.AnimationCount;
      entry.AnimIndex = -1;
      const int32_t slot = cause == 0 ? -1 : cause;
      // The effect slot is kept apart from Param0, which may be overwritten below; PHASE_END needs
      // the same slot to stop the effect. The cast back to a signed value there restores -1.
      entry.Scratch1 = static_cast<uint32_t>(slot);
      c->CombatLeaveAI();
      if (cause != CAUSE_SCRIPT) LaunchActionFX(runner, entry, slot, SPINE_BONE, 10.0f);
      c->CombatRevengeExplosion();
      if (cause == CAUSE_FROZEN) {
        entry.Param0 = NO_ANIMATION;
        entry.Time = 0.0f;
        // With no duration the next running step sets the fade to 0, drops the loot and finishes.
        // This path returns before RunEntryScript, so a frozen death does not run the entry's
        // script here.
        entry.Duration = 0.0f;
        entry.Phase = PHASE_RUNNING;
        return true;
      }
      entry.AnimIndex = DeathAnimation(cause, fall, type, count, std::rand());
      if (count > 0 && entry.AnimIndex >= 0) {
        o.PlayActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime, d.LoopedAnim, entry.AuxTime);
        entry.Duration = EntryAnimationLength(runner, entry);
      } else {
        entry.Param0 = NO_ANIMATION;
        // Without an animation the script runs at the start of a one second fade; with one it
        // waits until the animation has ended.
        RunEntryScript(runner, entry);
        entry.Duration = 1.0f;
      }
      entry.Time = 0.0f;
      entry.Phase = PHASE_RUNNING;
      return true;
    }
    case PHASE_RUNNING: {
      const bool animated = entry.Param0 != NO_ANIMATION;
      // Fades linearly, so a quarter of the way through the fade is 0.75. The test on Duration
      // keeps the frozen death from dividing by zero.
      if (!animated)
        o.SetActionFade(entry.Duration > 0.0f ? 1.0f - std::fmin(entry.Time / entry.Duration, 1.0f) : 0.0f);
      if (entry.Time >= d.Params[1]) DropLootOnce(*c, entry);
      if (entry.Time < entry.Duration) return true;
      if (animated) RunEntryScript(runner, entry);
      o.SetActionAnimationSpeed(0.0f);
      DropLootOnce(*c, entry);
      if (animated) {
        // Time is not reset on entering this phase, which is why the lying time below is counted
        // from Duration.
        entry.Phase = 21;
        return true;
      }
      FinishDeath(runner, entry);
      return true;
    }
    case 21: {
      // The body lies for parameter 0 seconds, then fades over as many; a lying time of 0 ends at once.
      const float lie = d.Params[0];
      // With an animation of 2 seconds and a parameter of 4, raw is 1 at time 6, 0.5 at 8 and 0 at
      // 10. While the body lies raw is above 1, and the clamp holds the fade at 1.
      const float raw = lie > 0.0f ? 1.0f - ((entry.Time - entry.Duration) - lie) / lie : 0.0f;
      o.SetActionFade(Corvane::Clamp(raw, 0.0f, 1.0f));
      o.SetActionAnimationSpeed(0.0f);
      if (raw <= 0.0f) FinishDeath(runner, entry);
      return true;
    }
    case PHASE_END:
      StopActionFX(runner, entry, static_cast<int32_t>(entry.Scratch1), 0.0f);
      o.ActionDie();
      return true;
    default:
      return false;
  }
}

bool BossDieAction(ActionRunner& runner, RunningAction& entry) {
  if (!entry.Data) return false;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  const ActionData& d = *entry.Data;
  // Applies to remote characters other than the local player, whose facing follows the received
  // aim. Heading 0 points along the aim's y, and negative angles wrap: an aim of (-1, 0) gives
  // -90, then 270.
  const auto remoteTurn = [&] {
    if (!runner.IsRemote || runner.IsLocalPlayer) return;
    runner.AimDirection = runner.ReceivedAim;
    float heading = std::atan2(runner.ReceivedAim.x, runner.ReceivedAim.y) * Corvane::RADIANS_TO_DEGREES;
    if (heading < 0.0f) heading += 360.0f;
    o.SetActionYaw(heading);
  };
  // Clearing the handle makes a second call do nothing, so the path is not ended twice.
  const auto release = [&] {
    if (!entry.Handle1) return;
    o.EndActionCameraPath(entry.Handle1);
    entry.Handle1 = nullptr;
  };
  switch (entry.Phase) {
    case PHASE_START: {
      remoteTurn();
      runner.RotationFactor = 0.0f;
      // The animation's length is the fallback; it stands when there is no camera path or the path
      // does not start playing.
      float length = entry.AnimIndex < d.AnimationCount ? EntryAnimationLength(runner, entry) : 0.0f;
      entry.Param0 = entry.Param1 = 0;
      float pathLength = 0.0f;
      if (void* path = o.CreateActionCameraPath(4, 0.0f, &pathLength)) {
        entry.Handle1 = path;
        // Set as soon as the entry holds a path, so that a stop from outside has a handler. The
        // normal end releases the path itself and clears OnStop before FinishRunning.
        entry.OnStop = EndActionCamera;
        if (o.PlayActionCameraPath(path)) length = pathLength;
      }
      if (d.AnimationCount > 0) PlayEntryAnimation(runner, entry);
      entry.Time = 0.0f;
      entry.Duration = length;
      entry.Phase = PHASE_RUNNING;
      return true;
    }
    case PHASE_RUNNING:
      remoteTurn();
      runner.RotationFactor = 0.0f;
      if (entry.Handle1) o.UpdateActionCameraPath(entry.Handle1);
      if (entry.Time > entry.Duration) {
        release();
        entry.OnStop = nullptr;
        runner.FinishRunning(entry);
        RunEntryScript(runner, entry);
        o.ActionDie();
      }
      return true;
    default:
      release();
      return false;
  }
}

}  // namespace Actions
