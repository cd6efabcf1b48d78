// Close combat: the melee swing with its ray fan and one hit per target per
// swing, the boss melee with its wind-up, and the charge that rushes along a
// heading over a distance budget and strikes once in a cone.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/foundation/Math.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionShared.h"
#include "game/characters/actions/CombatKit.h"
#include "game/characters/actions/CombatOwner.h"

namespace Actions {

using Corvane::Vector2;
using Corvane::Vector3;

namespace {


// The network ids a running swing has hit, owned by the entry's Handle0
// from the first hit to the end of the swing.
using HitSet = std::vector<int32_t>;
// Handle0 carries no type, so the cast is needed for the vector's destructor to run. Deleting null
// is harmless and the pointer is cleared afterwards, so the start and the end phases can call this
// freely.
void DestroyHitSet(RunningAction& entry) {
  delete static_cast<HitSet*>(entry.Handle0);
  entry.Handle0 = nullptr;
}
// Adds id; false when this swing already hit it.
bool AddToHitSet(RunningAction& entry, int32_t id) {
  // The set is made at the first hit, so a swing that strikes nothing allocates nothing.
  if (!entry.Handle0) entry.Handle0 = new HitSet();
  HitSet& set = *static_cast<HitSet*>(entry.Handle0);
  if (std::find(set.begin(), set.end(), id) != set.end()) return false;
  set.push_back(id);
  return true;
}

// Params[2] chooses the mode: 0 or less turns the hit test off, values below 2 give mode 1, where
// a hit ends the swing, and 2 or more gives mode 2, which swings on and deals damage of kind 8. A
// value of 1.5 is mode 1.
int32_t HitMode(const ActionData& d) { return d.Params[2] <= 0.0f ? 0 : (d.Params[2] >= 2.0f ? 2 : 1); }

float HeadingParam(const RunningAction& entry) {
  // The heading arrives as raw bits that may not form a usable number; infinity and NaN become 0.
  const float h = entry.Param0Float();
  return std::isfinite(h) ? h : 0.0f;
}

// The melee's animation time factor.
float MeleeTimeFactor(ActionRunner& runner, const ActionData& d) {
  // Params[0] is the speed at which the animation plays at its own rate, and 0 or less leaves the
  // rate alone. With a translation factor of 1, a speed of 6 and Params[0] = 4 the factor is 1.5,
  // so a swing of 0.9 seconds ends after 0.6.
  if (d.Params[0] <= 0.0f) return 1.0f;
  return d.TranslationFactor * runner.GetCallbacks()->GetActionSpeed() / d.Params[0];
}
void SetTimeFactor(ActionRunner& runner, const RunningAction& entry, float k) {
  runner.GetCallbacks()->SetActionAnimationTimeFactor(entry.Data->GetAnimation(entry.AnimIndex), k);
}
// Time / k with a factor of 0 read as 1 (a creature without speed still ends its swing).
float Scaled(float duration, float k) { return k > 0.0f ? duration / k : duration; }

// A map object struck along the forward ray: its rotation faces the hit's normal.
void StrikeMapActor(ICombatOwner& c, Corvane::GameActor* target, const Vector2& forward, float amount) {
  const Vector3 p = c.GetCombatPosition();
  // The ray reaches half the body's radius plus the melee range. When it meets nothing there is no
  // surface to face, and the object is not struck.
  const float reach = c.GetCombatRadius() * 0.5f + c.CombatMeleeRange();
  Vector2 point, normal;
  if (!c.CombatRayClosest2D(Vector2(p.x, p.z), Vector2(p.x + forward.x * reach, p.z + forward.y * reach), &point, &normal))
    return;
  const float yaw = Corvane::Angle2D(-normal.y, -normal.x) * Corvane::RADIANS_TO_DEGREES;
  c.CombatHitMapActor(target, Corvane::QuaternionFromEulerDegrees(0.0f, yaw, 0.0f), Vector3(point.x, p.y + 1.0f, point.y),
                amount);
}

// The ray fan of a swing; true when a hit in mode 1 ends the swing now.
bool MeleeHitTest(ActionRunner& runner, RunningAction& entry, ICombatOwner& c) {
  const ActionData& d = *entry.Data;
  const int32_t mode = HitMode(d);
  if (mode == 0) return false;
  const Vector3 p3 = c.GetCombatPosition();
  const Vector2 p(p3.x, p3.z);
  const Vector2 f = runner.GetCallbacks()->GetActionForward();
  const float r = c.GetCombatRadius();
  // The rays share this end point, one radius ahead. For a radius above 1 two more start half a
  // radius to either side and close in on it: with radius 2 and forward (0, 1) they run from (1,
  // 0) and (-1, 0) to (0, 2), relative to the body.
  const Vector2 e = p + f * r;
  std::vector<Corvane::GameActor*> found;
  c.CombatRayAll2D(p, e, &found);
  if (r > 1.0f) {
    const Vector2 side(f.y * r * 0.5f, -f.x * r * 0.5f);
    c.CombatRayAll2D(p - side, e, &found);
    c.CombatRayAll2D(p + side, e, &found);
  }
  // Several rays can meet the same actor; it is kept once, in the order found.
  std::vector<Corvane::GameActor*> unique;
  for (Corvane::GameActor* a : found)
    if (a && std::find(unique.begin(), unique.end(), a) == unique.end()) unique.push_back(a);
  bool ends = false;
  const bool authority = c.HasCombatAuthority();
  for (Corvane::GameActor* target : unique) {
    if (target == c.GetCombatActor()) continue;
    TargetInfo info;
    if (!c.DescribeCombatTarget(target, &info) || (!info.bCharacter && !info.bMapActor)) continue;
    // Set before the checks for authority, earlier hits and invulnerability, so a mode 1 swing
    // also ends on a machine that deals no damage and on a target that takes none.
    if (mode == 1 && entry.Phase == PHASE_RUNNING) ends = true;
    // Authority is tested first, so other machines build no hit set. The id is recorded before
    // invulnerability is looked at, so a target that loses its protection during the swing is
    // still not damaged by it.
    if (!authority || !AddToHitSet(entry, info.iNetworkId)) continue;
    if (info.bCharacter) {
      if (info.bInvulnerable) continue;
      // The angle points from the target back to the attacker.
      const float angle = Corvane::Angle2D(p3.z - info.vPosition.z, p3.x - info.vPosition.x) *
                          Corvane::RADIANS_TO_DEGREES;
      c.CombatDamage(target, mode == 2 ? 8 : 7, d.Params[3], angle);
    } else if (info.bDestroyable) {
      StrikeMapActor(c, target, f, d.Params[3]);
    }
  }
  return ends;
}

// Time restarts at 0 for the phase that follows: the cooldown if the data has one, otherwise
// stopping. The hit set goes too, so the next swing can strike the same targets.
void EndSwing(ActionRunner& runner, RunningAction& entry) {
  entry.Time = 0.0f;
  entry.Phase = entry.Data->Cooldown > 0.0f ? PHASE_COOLDOWN : PHASE_STOPPING;
  DestroyHitSet(entry);
}

// The swing's later phases, shared by both rows; the hit test has run.
bool MeleeSwing(ActionRunner& runner, RunningAction& entry, bool endedByHit) {
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  const float k = MeleeTimeFactor(runner, d);
  // Time runs at the normal rate while the animation is sped up or slowed, so the duration is
  // divided by the factor before the comparison. A hit in mode 1 gets here early.
  if (endedByHit || entry.Time >= Scaled(entry.Duration, k)) {
    entry.Time = 0.0f;
    if (d.AnimationCount < 2) {
      EndSwing(runner, entry);
      return true;
    }
    // A second animation follows the swing as its recovery, in phase 21. The hit set is kept until
    // that ends, so a target already struck is not struck again.
    entry.AnimIndex += 1;
    const float length = o.GetActionAnimationLength(d.GetAnimation(entry.AnimIndex));
    // Without a skinned model the recovery has no length. A factor below 0.1 would stretch it far
    // out, so it lasts one second instead; otherwise a length of 0.9 at factor 1.5 gives 0.6.
    entry.Duration = !o.HasSkinnedModel() ? 0.0f : (k < 0.1f ? 1.0f : length / k);
    entry.Phase = 21;
    o.BlendActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), 1.0f, 0.2f, false, 0.0f);
  }
  // Applied again in each step because the owner's speed can change during the swing, and to the
  // new animation if the index has just moved on.
  SetTimeFactor(runner, entry, k);
  return true;
}

bool MeleeEndPhases(ActionRunner& runner, RunningAction& entry) {
  if (entry.Phase == PHASE_COOLDOWN || entry.Phase == PHASE_END) StopActionFX(runner, entry, -1, 0.0f);
  // A swing cut off (also by a stop of every action, which drops the entry
  // after this step) lets its hit set go here.
  if (entry.Phase == PHASE_STOPPING || entry.Phase == PHASE_COOLDOWN || entry.Phase == PHASE_END) DestroyHitSet(entry);
  // Keeps the rate in step with the owner's speed while the entry winds down. The false returned
  // below tells the runner that these phases were not handled here.
  if (runner.GetCallbacks()->HasSkinnedModel()) SetTimeFactor(runner, entry, MeleeTimeFactor(runner, *entry.Data));
  return false;
}

}  // namespace

bool MeleeAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  if (entry.Phase == PHASE_START) {
    // A set left from an earlier run of the entry would shield its targets from this swing.
    DestroyHitSet(entry);
    c->SetCombatYaw(HeadingParam(entry));
    o.PlayActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime, d.LoopedAnim, entry.AuxTime);
    // Params[1] sets how much of the animation counts as the swing: a length of 1.2 with 0.5 gives
    // 0.6 seconds.
    entry.Duration = o.GetActionAnimationLength(d.GetAnimation(entry.AnimIndex)) * d.Params[1];
    entry.Time = 0.0f;
    entry.Phase = PHASE_RUNNING;
    LaunchActionFX(runner, entry, -1, "Bip01 Spine1", 10.0f);
    RunEntryScript(runner, entry);
    SetTimeFactor(runner, entry, MeleeTimeFactor(runner, d));
    return true;
  }
  bool endedByHit = false;
  if (entry.Phase >= PHASE_RUNNING && entry.Phase < PHASE_STOPPING) {
    endedByHit = MeleeHitTest(runner, entry, *c);
    runner.MoveDirection = o.GetActionForward();
    // Past the swing itself the forward movement dies away linearly: 0.15 seconds into a recovery
    // of 0.6 leaves a factor of 0.75.
    if (entry.Phase > PHASE_RUNNING && entry.Duration > 0.0f)
      runner.TranslationFactor = 1.0f - entry.Time / entry.Duration;
  }
  switch (entry.Phase) {
    case PHASE_RUNNING:
      return MeleeSwing(runner, entry, endedByHit);
    case 21:
      if (entry.Time >= entry.Duration) EndSwing(runner, entry);
      return true;
    default:
      return MeleeEndPhases(runner, entry);
  }
}

bool BossMeleeAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  runner.MoveDirection = o.GetActionForward();
  const float k = MeleeTimeFactor(runner, d);
  switch (entry.Phase) {
    case PHASE_START: {
      DestroyHitSet(entry);
      c->SetCombatYaw(HeadingParam(entry));
      entry.AnimIndex = 0;
      // With three or more animations the first is a wind-up, the second the swing and the third
      // the recovery. With fewer there is no wind-up, and Params[1] already applies to the first.
      const bool few = d.AnimationCount < 3;
      o.PlayActionAnimation(d.Channel, d.GetAnimation(0), d.BlendTime, few && d.LoopedAnim, entry.AuxTime);
      entry.Duration = o.GetActionAnimationLength(d.GetAnimation(0)) * (few ? d.Params[1] : 1.0f);
      entry.Time = 0.0f;
      if (few) {
        entry.Phase = PHASE_RUNNING;
        LaunchActionFX(runner, entry, -1, "Bip01 Spine1", 10.0f);
      } else {
        entry.Phase = 23;
      }
      RunEntryScript(runner, entry);
      SetTimeFactor(runner, entry, k);
      return true;
    }
    case 23:
      // The boss stands still during the wind-up, and no hit test runs until the swing begins.
      runner.TranslationFactor = 0.0f;
      if (entry.Time >= Scaled(entry.Duration, k)) {
        entry.AnimIndex += 1;
        entry.Time = 0.0f;
        entry.Duration = o.GetActionAnimationLength(d.GetAnimation(entry.AnimIndex)) * d.Params[1];
        entry.Phase = PHASE_RUNNING;
        LaunchActionFX(runner, entry, -1, "Bip01 Spine1", 10.0f);
        // The swing loops when Params[1] is above 1, since it then outlasts its animation: 1.5
        // means one and a half passes.
        o.BlendActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), 1.0f, 0.2f, d.Params[1] > 1.0f, 0.0f);
      }
      SetTimeFactor(runner, entry, k);
      return true;
    case PHASE_RUNNING: {
      runner.AimDirection = o.GetActionForward();
      const bool endedByHit = MeleeHitTest(runner, entry, *c);
      return MeleeSwing(runner, entry, endedByHit);
    }
    case 21:
      // With Couples at 0 the boss neither turns nor moves while recovering.
      if (d.Couples == 0) runner.RotationFactor = runner.TranslationFactor = 0.0f;
      if (entry.Time >= entry.Duration) {
        // The boss's recovery finishes the entry directly instead of going through EndSwing, so
        // the hit set has to be released here.
        runner.FinishRunning(entry);
        DestroyHitSet(entry);
      }
      return true;
    default:
      return MeleeEndPhases(runner, entry);
  }
}

// ---- charge ----

void ChargeStrike(ActionRunner& runner, RunningAction& entry, ICombatOwner& c, const Vector2& d) {
  const ActionData& a = *entry.Data;
  RunEntryScript(runner, entry);
  const Vector3 p = c.GetCombatPosition();
  // Param1 holds the distance still to run, so the difference is the ground covered. With
  // Params[1] = 10 and 4 left, the cone starts 6 behind the character, about where the charge
  // began.
  const float travelled = a.Params[1] - WordFloat(entry.Param1);
  StrikeCone area;
  area.Start = Vector2(p.x - d.x * travelled, p.z - d.y * travelled);
  area.Dir = d;
  // The tangent grows without bound toward 90 degrees, so angles from 89 up, like those of 0 or
  // less, switch the cone off.
  area.Cone = a.Params[2] > 0.0f && a.Params[2] < 89.0f;
  area.Tan = area.Cone ? std::tan(a.Params[2] * Corvane::DEGREES_TO_RADIANS) : 0.0f;
  // The script above has run by now, so it runs on machines without authority too; the blows below
  // do not.
  if (!c.HasCombatAuthority()) return;
  // The list is kept between strikes (no allocation once grown); a strike set
  // off by a blow of this one finds it taken and makes its own.
  static thread_local std::vector<Corvane::GameActor*> kept;
  std::vector<Corvane::GameActor*> targets;
  targets.swap(kept);
  c.CombatStrikeTargets(area, c.CombatMeleeRange(), &targets);
  const int32_t team = c.GetCombatTeam();
  const float damage = c.CombatMeleeDamage();
  for (Corvane::GameActor* actor : targets) {
    TargetInfo info;
    if (!c.DescribeCombatTarget(actor, &info)) continue;
    if (info.bCharacter) {
      if (info.iTeam == team) continue;
      const Vector3 dir = Corvane::Vector3Normalized(info.vPosition - p);
      // An invulnerable enemy bleeds but takes no damage. Others bleed if the blow did more than
      // 0.
      if (info.bInvulnerable) {
        c.CombatBlood(actor, dir);
        continue;
      }
      const Vector3& at = info.vPosition;
      // Measured from the start of the charge to the target, with 0 along z, and wrapped to 0 to
      // 360. The half turn added below makes it point back toward the start, so the value passed
      // on can exceed 360.
      float angle = std::atan2(at.x - area.Start.x, at.z - area.Start.y) * Corvane::RADIANS_TO_DEGREES;
      if (angle < 0.0f) angle += 360.0f;
      if (c.CombatDamage(actor, a.Params[4] > 0.0f ? 8 : 7, damage, angle + 180.0f) > 0.0f) c.CombatBlood(actor, dir);
    } else if (info.bMapActor) {
      StrikeMapActor(c, actor, runner.GetCallbacks()->GetActionForward(), damage);
    }
  }
  // Clearing drops the pointers but keeps the memory, so no actor is remembered between strikes. A
  // nested strike may have left its own buffer in kept; the larger of the two stays.
  targets.clear();
  if (targets.capacity() > kept.capacity()) kept.swap(targets);
}

namespace {

bool Charge(ActionRunner& runner, RunningAction& entry, bool boss) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  const ActionData& a = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  const float step = runner.StepDelta;
  if (boss) {
    // Cleared in each step; phases 21 and 22 set the direction again as long as distance is left.
    if (a.Params[1] > 0.0f) runner.MoveDirection = Vector2(0.0f, 0.0f);
    if (entry.Phase <= 22) runner.SuppressedMask |= uint64_t(1) << 11 | uint64_t(1) << 14;
  }
  // Decides whether phase 23 follows the rush. A boss needs two animations for it, other
  // characters exactly three: wind-up, rush and recovery.
  const bool recovery = boss ? a.AnimationCount > 1 : a.AnimationCount == 3;
  bool handled = false;
  switch (entry.Phase) {
    case PHASE_START: {
      runner.StopAction(19);
      // A word of 0 means the request named no distance, so the data's distance is filled in. A
      // boss whose data has no translation factor keeps 0 and strikes on the spot.
      if (WordFloat(entry.Param1) == 0.0f)
        entry.Param1 = FloatWord(boss && a.TranslationFactor <= 0.0f ? 0.0f : a.Params[1]);
      if (!boss && o.IsPlayerCharacter() && !runner.IsLocalPlayer) c->SetCombatYaw(HeadingParam(entry));
      LaunchActionFX(runner, entry, 1, "Bip01 Spine1", 10.0f);
      entry.AnimIndex = 0;
      // With two animations, or four and more, a character other than a boss has no fixed
      // sequence, and one is drawn at random.
      if (!boss && a.AnimationCount >= 2 && a.AnimationCount != 3) entry.AnimIndex = std::rand() % a.AnimationCount;
      const int32_t anim = a.GetAnimation(entry.AnimIndex);
      o.PlayActionAnimation(a.Channel, anim, a.BlendTime, a.LoopedAnim, entry.AuxTime);
      entry.Duration = o.GetActionAnimationLength(anim);
      entry.Time = 0.0f;
      entry.Scratch0 = 0;
      entry.Phase = PHASE_RUNNING;
      if (a.AnimationCount != 3) {
        entry.Phase = 21;
        if (a.Params[3] > 0.0f && a.Params[0] > 0.0f) {
          // Fits the animation to the timing. With Params[0] = 1.2 and Params[3] = 0.6 the rate is
          // 2, and an animation of one second lasts 0.5.
          const float r = a.Params[0] / a.Params[3];
          o.SetActionAnimationTimeFactor(anim, r);
          entry.Duration /= r;
        }
      }
      handled = true;
      break;
    }
    case PHASE_RUNNING:
      runner.TranslationFactor = 0.0f;
      if (entry.Time >= entry.Duration) {
        entry.AnimIndex += 1;
        const int32_t anim = a.GetAnimation(entry.AnimIndex);
        const float length = o.GetActionAnimationLength(anim);
        o.BlendActionAnimation(a.Channel, anim, 1.0f, a.BlendTime, length < a.Params[3], entry.AuxTime);
        entry.Time = 0.0f;
        entry.Phase = 21;
        // The rush lasts at least Params[3]: an animation of 0.8 with Params[3] = 2 loops for 2
        // seconds, while a longer one plays through once.
        entry.Duration = std::fmax(length, a.Params[3]);
      }
      handled = true;
      break;
    case 21:
    case 22: {
      bool hitDue = false;
      if (entry.Time >= entry.Duration) {
        // The strike falls due once per charge. If the time for it came earlier, the phase is
        // already 22; if the rush ends first, it happens here. The phase must be read before it
        // changes to 23 below.
        hitDue = entry.Phase == 21;
        StopActionFX(runner, entry, 1, 0.0f);
        if (recovery) {
          entry.AnimIndex += 1;
          const int32_t anim = a.GetAnimation(entry.AnimIndex);
          o.BlendActionAnimation(a.Channel, anim, 1.0f, a.BlendTime, false, entry.AuxTime);
          entry.Duration = o.GetActionAnimationLength(anim);
          entry.Time = 0.0f;
          entry.Phase = 23;
        } else {
          runner.FinishRunning(entry);
        }
      } else if (entry.Phase == 21) {
        const float due = a.Params[3] > 0.0f && a.Params[0] != 0.0f ? a.Params[3] : a.Params[0];
        if (entry.Time >= due) {
          entry.Phase = 22;
          hitDue = true;
        }
      }
      // A boss with a rotation factor steers by where it faces; otherwise the charge keeps the
      // heading it was given.
      const Vector2 d = boss && a.RotationFactor > 0.0f ? o.GetActionForward() : DirectionOfHeading(HeadingParam(entry));
      float budget = WordFloat(entry.Param1);
      if (budget > 0.0f) {
        runner.MoveDirection = runner.AimDirection = d;
        // The ground covered this step: velocity times the step's seconds.
        const Vector2 v = c->CombatGroundVelocity();
        // Movement along the heading is what counts: a speed of 8 straight ahead over a step of
        // 0.05 uses 0.4, while sliding sideways or being held in place uses nothing.
        budget = std::fmax(0.0f, budget - (v.x * d.x + v.y * d.y) * step);
        entry.Param1 = FloatWord(budget);
      } else {
        runner.AimDirection = o.GetActionForward();
      }
      // Comes after the budget branch so that it replaces the aim set there. The move direction
      // stays, so the boss can face its target while rushing along its heading.
      if (boss && a.Params[5] > 0.0f) {
        TargetInfo info;
        Corvane::GameActor* target = c->CombatAITarget();
        if (target && c->DescribeCombatTarget(target, &info)) {
          const Vector3 p = c->GetCombatPosition();
          runner.AimDirection = Corvane::Vector2Normalized(Vector2(info.vPosition.x - p.x, info.vPosition.z - p.z));
        }
      }
      if (hitDue) {
        if (entry.Scratch0 == 0) {
          entry.Scratch0 = 1;
          LaunchActionFX(runner, entry, 2, "Bip01 Spine1", 10.0f);
        }
        // Runs after the budget has been updated, because ChargeStrike works out the distance
        // covered from Param1.
        ChargeStrike(runner, entry, *c, d);
      }
      handled = true;
      break;
    }
    case 23:
      if (entry.Time >= entry.Duration) runner.FinishRunning(entry);
      handled = true;
      break;
    case PHASE_END:
      if (boss) StopActionFX(runner, entry, -1, 0.0f);
      break;
    default:
      break;
  }
  return handled;
}

}  // namespace

bool ChargeAction(ActionRunner& runner, RunningAction& entry) { return Charge(runner, entry, false); }
bool BossChargeAction(ActionRunner& runner, RunningAction& entry) { return Charge(runner, entry, true); }

}  // namespace Actions
