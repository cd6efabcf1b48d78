// Shooting: the creature shot with wind-up, sweep and tracking, the
// three-stage shot, the clip shot of turrets and craters, the tank shot and
// the all-weapons shot; players fire through the player shot.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/foundation/Math.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionShared.h"
#include "game/characters/actions/CombatOwner.h"
#include "game/characters/actions/CombatKit.h"

namespace Actions {

using Corvane::Vector2;
using Corvane::Vector3;

float SweepOffset(float amplitude, float w) {
  if (w < 0.25f) return w * amplitude * 4.0f;
  if (w < 0.75f) return (0.5f - w) * amplitude * 4.0f;
  return (1.0f - w) * amplitude * -4.0f;
}

// Compares tangents, not angles: side / along is the tangent of the angle between d and forward,
// so a limit of 1 means 45 degrees to either side. Vector lengths cancel out in the ratio. The
// sign of limit is dropped because callers pass the negative parameter that selects tracking. The
// comparison is strict, so a limit of 0 accepts nothing.
bool WithinTracking(const Vector2& forward, const Vector2& d, float limit) {
  const float along = Corvane::Vector2Dot(d, forward);
  // Rejects directions to the side or behind before the division; a direction straight behind
  // would otherwise have a tangent of 0 and pass. The negated test also turns away NaN.
  if (!(along > 0.0f)) return false;
  const float side = forward.x * d.y - forward.y * d.x;
  return std::fabs(limit) > std::fabs(side / along);
}

namespace {

const WeaponValues kNoWeapon;

// The weapon of a creature shot: the secondary slot of parameter 3, else the main weapon.
Corvane::PluginNode* CreatureWeapon(ICombatOwner& c, const ActionData& d) {
  IActionWeapons* weapons = GetActionWeapons();
  if (!weapons) return nullptr;
  WeaponValues v;
  if (d.Params[3] > 0.0f) {
    // The parameter counts from 1 while 0 is the main weapon: a value of 1 gives slot 0 and weapon
    // 1, a value of 10 gives slot 9 and weapon 10. 11 is out of range and falls back to the main
    // weapon.
    const int32_t slot = static_cast<int32_t>(d.Params[3] - 1.0f);
    if (slot >= 0 && slot < 10) {
      Corvane::PluginNode* secondary = c.GetCombatWeapon(1 + slot);
      // A secondary weapon that can't be described isn't returned; the main weapon gets its turn
      // instead.
      if (secondary && weapons->Describe(secondary, &v)) return secondary;
    }
  }
  Corvane::PluginNode* main = c.GetCombatWeapon(0);
  // A non-null result has therefore been described successfully, and callers need to test only the
  // pointer.
  return main && weapons->Describe(main, &v) ? main : nullptr;
}

Vector3 WeaponPosition(ICombatOwner& c, Corvane::PluginNode* weapon) {
  WeaponValues v;
  IActionWeapons* weapons = GetActionWeapons();
  // Without a weapon that can be described, the owner's own combat position serves as the origin
  // for aiming.
  if (weapon && weapons && weapons->Describe(weapon, &v)) return v.vPosition;
  return c.GetCombatPosition();
}

void PlayIndex(ActionRunner& runner, RunningAction& entry, bool loop) {
  // Reads entry.Data unchecked, as do the other helpers here; ShootAction has tested it before any
  // shot runs.
  const ActionData& d = *entry.Data;
  runner.GetCallbacks()->PlayActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime, loop,
                                             entry.AuxTime);
}

void StopIndex(ActionRunner& runner, RunningAction& entry) {
  const ActionData& d = *entry.Data;
  // Stops whatever AnimIndex names now, so AnimIndex must still be the one last played.
  runner.GetCallbacks()->StopActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime);
}

// Takes the index separately from entry.AnimIndex, so a stage can be measured by its fixed number.
float LengthOf(ActionRunner& runner, const RunningAction& entry, int32_t index) {
  return runner.GetCallbacks()->GetActionAnimationLength(entry.Data->GetAnimation(index));
}

// Fires toward the aim point without a target.
void FireAhead(ActionRunner& runner, RunningAction& entry, ICombatOwner& c, Corvane::PluginNode* weapon) {
  if (!weapon) return;
  FireWeapon(runner, entry, weapon, c.CombatAimPoint(nullptr, WeaponPosition(c, weapon)), true);
}

// Tracking: fires at the AI target while it lies within the limit and aims at it; false without a target.
bool Track(ActionRunner& runner, RunningAction& entry, ICombatOwner& c, Corvane::PluginNode* weapon, float limit) {
  Corvane::GameActor* target = c.CombatAITarget();
  TargetInfo info;
  // Anything but a character counts as no target, and the caller then fires straight ahead.
  if (!target || !c.DescribeCombatTarget(target, &info) || !info.bCharacter) return false;
  const Vector3 point = c.CombatAimPoint(target, WeaponPosition(c, weapon));
  const Vector3 own = c.GetCombatPosition();
  // Tracking works on the ground plane: world x and z become x and y of the 2D direction, height
  // is left out.
  const Vector2 d = Corvane::Vector2Normalized(Vector2(point.x - own.x, point.z - own.z));
  // The limit gates only the shot. A target outside it isn't fired at, but the creature still
  // turns toward it below, which can bring it inside on a later step.
  if (weapon && WithinTracking(runner.GetCallbacks()->GetActionForward(), d, limit))
    FireWeapon(runner, entry, weapon, point, true);
  runner.AimDirection = d;
  // True means a target was found, not that a shot was fired; otherwise the caller would fire
  // ahead while the creature is still turning.
  return true;
}

void Sweep(ActionRunner& runner, RunningAction& entry, float amplitude) {
  // A zero duration counts as a finished sweep: w = 1 gives offset 0, and the division is avoided.
  const float w = entry.Duration > 0.0f ? entry.Time / entry.Duration : 1.0f;
  runner.AimDirection = DirectionOfHeading(ShotHeading(runner, entry) + SweepOffset(amplitude, w));
}

// ---- creature shot ----
bool CreatureShot(ActionRunner& runner, RunningAction& entry, ICombatOwner& c) {
  if (c.CombatMuzzleBlocker()) return false;
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  // Looked up anew on each call, so a weapon that changes or vanishes during the action is noticed
  // on the next step.
  Corvane::PluginNode* weapon = CreatureWeapon(c, d);
  switch (entry.Phase) {
    case PHASE_START: {
      PlayIndex(runner, entry, d.LoopedAnim);
      entry.Time = 0.0f;
      const float length = LengthOf(runner, entry, entry.AnimIndex);
      // Two animations mean wind-up and then fire; any other count goes straight to the fire phase
      // 21.
      if (d.AnimationCount == 2) {
        // Without a skinned model there is no animation length to go by, so the wind-up takes a
        // fixed 1 second.
        entry.Duration = o.HasSkinnedModel() ? length : 1.0f;
        entry.Phase = PHASE_RUNNING;
      } else {
        // The fire phase lasts at least Params[0] but doesn't cut the animation: 2 s against a
        // clip of 1.5 s gives 2 s, against a clip of 3 s it gives 3 s.
        entry.Duration = o.HasSkinnedModel() ? std::fmax(d.Params[0], length) : d.Params[0];
        entry.Phase = 21;
      }
      return true;
    }
    case PHASE_RUNNING:
      if (entry.Time >= entry.Duration) {
        if (o.HasSkinnedModel()) {
          // Moves on to the fire animation before it is measured and played; StopIndex later stops
          // this one.
          entry.AnimIndex += 1;
          entry.Duration = std::fmax(d.Params[0], LengthOf(runner, entry, entry.AnimIndex));
        } else {
          entry.Duration = d.Params[0];
        }
        PlayIndex(runner, entry, d.LoopedAnim);
        entry.Time = 0.0f;
        entry.Phase = 21;
        // A plain shot, with neither sweep, tracking nor script time, fires in the very step that
        // ends the wind-up. The other kinds wait for phase 21, which works out their aim.
        if (weapon && d.Params[1] == 0.0f && d.Params[2] <= 0.0f) FireAhead(runner, entry, c, weapon);
      }
      return true;
    case 21: {
      // The sign of a picks the aim: above 0 it is the sweep amplitude, below 0 the tracking
      // limit, 0 is straight ahead. A positive s hands the shot to the entry's script at that
      // time, and the weapon isn't fired from here.
      const float a = d.Params[1], s = d.Params[2];
      if (a > 0.0f) {
        Sweep(runner, entry, a);
        // The sweep turns the aim even when a script does the shooting; only the weapon fire
        // depends on s.
        if (weapon && s <= 0.0f) FireAhead(runner, entry, c, weapon);
      } else if (a < 0.0f && s <= 0.0f) {
        if (!Track(runner, entry, c, weapon, a)) FireAhead(runner, entry, c, weapon);
      } else if (weapon && s <= 0.0f) {
        FireAhead(runner, entry, c, weapon);
      }
      // Time stays at or above s for the rest of the phase, so Scratch1 latches the script to a
      // single run.
      if (s > 0.0f && entry.Time >= s && entry.Scratch1 == 0) {
        entry.Scratch1 = 1;
        RunEntryScript(runner, entry);
      }
      if (entry.Time >= entry.Duration) {
        // Fire is requested on every step of the phase, so it has to be ended explicitly before
        // the entry finishes.
        if (weapon && GetActionWeapons()) GetActionWeapons()->CeaseFire(weapon);
        StopIndex(runner, entry);
        runner.FinishRunning(entry);
      }
      return true;
    }
    case PHASE_STOPPING:
      StopIndex(runner, entry);
      if (weapon && GetActionWeapons()) GetActionWeapons()->CeaseFire(weapon);
      return false;
    default:
      return false;
  }
}

// ---- three-stage shot: wind-up, fire loop, recovery ----
bool ThreeStageShot(ActionRunner& runner, RunningAction& entry, ICombatOwner& c) {
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  Corvane::PluginNode* weapon = c.GetCombatWeapon(0);
  IActionWeapons* weapons = GetActionWeapons();
  WeaponValues v;
  // Clearing the pointer here lets a later test of weapon stand for all three conditions,
  // including that weapons isn't null.
  if (!weapons || !weapon || !weapons->Describe(weapon, &v)) weapon = nullptr;
  switch (entry.Phase) {
    case PHASE_START:
      entry.AnimIndex = 0;
      o.PlayActionAnimation(d.Channel, d.GetAnimation(0), d.BlendTime, false, entry.AuxTime);
      entry.Duration = LengthOf(runner, entry, 0);
      entry.Time = 0.0f;
      entry.Phase = PHASE_RUNNING;
      return true;
    case PHASE_RUNNING:
      if (entry.Time >= entry.Duration) {
        entry.Phase = 21;
        entry.AnimIndex = 1;
        entry.Time = 0.0f;
        // Blend time 0 and start time 0: the fire loop takes over from the wind-up at once and
        // from its first frame.
        o.PlayActionAnimation(d.Channel, d.GetAnimation(1), 0.0f, d.LoopedAnim, 0.0f);
        RunEntryScript(runner, entry);
        // A looped clip has no end of its own, so Params[0] sets the time; otherwise the clip is
        // played once through.
        entry.Duration = d.LoopedAnim ? d.Params[0] : LengthOf(runner, entry, 1);
      }
      return true;
    case 21: {
      const float a = d.Params[1];
      if (a > 0.0f) {
        Sweep(runner, entry, a);
        FireAhead(runner, entry, c, weapon);
      } else if (a < 0.0f) {
        if (!Track(runner, entry, c, weapon, a)) FireAhead(runner, entry, c, weapon);
      } else {
        FireAhead(runner, entry, c, weapon);
      }
      // Checked after firing, so the last step still shoots before the fire ceases.
      if (entry.Time >= entry.Duration) {
        if (weapon) weapons->CeaseFire(weapon);
        entry.Phase = 22;
        entry.AnimIndex = 2;
        o.PlayActionAnimation(d.Channel, d.GetAnimation(2), 0.0f, false, 0.0f);
        // Ends one blend time before the clip does, leaving that time to blend into what follows:
        // 1.2 s with a blend of 0.2 s gives 1.0 s.
        entry.Duration = LengthOf(runner, entry, 2) - d.BlendTime;
        entry.Time = 0.0f;
      }
      return true;
    }
    case 22:
      if (entry.Time >= entry.Duration) runner.FinishRunning(entry);
      return true;
    // Covers an end from outside while the fire loop was still on.
    case PHASE_END:
      if (weapon) weapons->CeaseFire(weapon);
      return false;
    default:
      return false;
  }
}

// ---- clip shot: a full clip, then the reload wait ----
bool ClipShot(ActionRunner& runner, RunningAction& entry, ICombatOwner& c) {
  const ActionData& d = *entry.Data;
  Corvane::PluginNode* weapon = c.GetCombatWeapon(0);
  IActionWeapons* weapons = GetActionWeapons();
  WeaponValues v;
  // The weapon must also have its resource loaded flag set, since the clip size, interval and
  // reload time below come from its values.
  const bool hasWeapon = weapons && weapon && weapons->Describe(weapon, &v) && v.bResource;
  switch (entry.Phase) {
    case PHASE_START:
      if (!hasWeapon || c.CombatMuzzleBlocker()) {
        entry.Time = 0.0f;
        // A shot that can't start goes to the cooldown if the action has one, so it isn't simply
        // tried again at once; otherwise it stops.
        entry.Phase = d.Cooldown > 0.0f ? PHASE_COOLDOWN : PHASE_STOPPING;
        return true;
      }
      PlayIndex(runner, entry, d.LoopedAnim);
      LaunchActionFX(runner, entry, -1, "Bip01 Spine1", 10.0f);
      entry.Time = 0.0f;
      // Time to empty one clip plus a margin of 0.1 s: 8 rounds at 0.25 s give 2.1 s.
      entry.Duration = static_cast<float>(v.iClipAmmo) * v.fShotInterval + 0.1f;
      entry.Phase = PHASE_RUNNING;
      return true;
    // A resumed entry goes on firing with the Time and Duration it already has.
    case PHASE_RESUME:
    case PHASE_RUNNING: {
      if (!hasWeapon) {
        entry.Phase = PHASE_END;
        return true;
      }
      // Weapon type 3 looks for a target in a cone; other types aim without one.
      Corvane::GameActor* target = v.iWeaponType == 3 ? c.CombatTargetInCone(15.0f, 20.0f) : nullptr;
      FireWeapon(runner, entry, weapon, c.CombatAimPoint(target, v.vPosition), true);
      if (entry.Time >= entry.Duration) {
        weapons->CeaseFire(weapon);
        StopActionFX(runner, entry, -1, 0.0f);
        RunEntryScript(runner, entry);
        StopIndex(runner, entry);
        entry.Phase = 21;
        // The reload time is copied now, so the wait no longer depends on the weapon still being
        // there.
        entry.Duration = v.fReloadTime;
        entry.Time = 0.0f;
      }
      return true;
    }
    case 21:
      if (entry.Time >= entry.Duration) entry.Phase = PHASE_END;
      return true;
    default:
      return false;
  }
}

// ---- tank shot: charge, then one shot ----
bool TankShot(ActionRunner& runner, RunningAction& entry, ICombatOwner& c) {
  const ActionData& d = *entry.Data;
  Corvane::PluginNode* weapon = c.GetCombatWeapon(0);
  IActionWeapons* weapons = GetActionWeapons();
  WeaponValues v;
  if (!weapons || !weapon || !weapons->Describe(weapon, &v)) weapon = nullptr;
  const auto cease = [&] {
    if (weapon) weapons->CeaseFire(weapon);
  };
  switch (entry.Phase) {
    case PHASE_START:
      // Checked only here: once the charge has begun, a blocked muzzle doesn't call the shot off.
      if (c.CombatMuzzleBlocker()) return false;
      PlayIndex(runner, entry, d.LoopedAnim);
      entry.Duration = LengthOf(runner, entry, entry.AnimIndex);
      entry.Time = 0.0f;
      entry.Phase = PHASE_RUNNING;
      return true;
    case PHASE_RUNNING:
      // Time isn't reset between the phases, so Params[1] and Params[2] both count from the start
      // of the action. With a clip of 2 s and values 0.5 and 1.5, the charge effect starts at 0.5,
      // the shot falls at 1.5 and the action ends at 2. The clip length caps both, so a value
      // beyond it still takes effect.
      if (entry.Time >= std::fmin(entry.Duration, d.Params[1])) {
        LaunchActionFX(runner, entry, -1, "Bip01 Spine1", 10.0f);
        entry.Phase = 21;
      }
      return true;
    case 21:
      if (entry.Time >= std::fmin(entry.Duration, d.Params[2])) {
        StopActionFX(runner, entry, -1, 0.0f);
        // The 7 marks the charge effect as already stopped; the later phases stop it themselves if
        // the mark is absent.
        entry.Scratch1 = 7;
        FireAhead(runner, entry, c, weapon);
        RunEntryScript(runner, entry);
        entry.Phase = 22;
      }
      return true;
    case 22:
      if (entry.Scratch1 != 7) StopActionFX(runner, entry, -1, 0.0f);
      if (entry.Time >= entry.Duration) {
        cease();
        StopIndex(runner, entry);
        runner.FinishRunning(entry);
      }
      return true;
    case PHASE_STOPPING:
      // Stopped before the shot, the charge effect may still be running.
      if (entry.Scratch1 != 7) StopActionFX(runner, entry, -1, 0.0f);
      StopIndex(runner, entry);
      cease();
      return false;
    default:
      return false;
  }
}

// ---- all-weapons shot: the main weapon and every secondary one ----
bool AllWeaponsShot(ActionRunner& runner, RunningAction& entry, ICombatOwner& c) {
  if (c.CombatMuzzleBlocker()) return false;
  const ActionData& d = *entry.Data;
  IActionWeapons* weapons = GetActionWeapons();
  if (!weapons) return false;
  Corvane::PluginNode* main = c.GetCombatWeapon(0);
  WeaponValues mv;
  // mv holds valid values only while main is non-null, which the aiming below relies on.
  if (main && !weapons->Describe(main, &mv)) main = nullptr;
  const auto ceaseAll = [&] {
    if (main) weapons->CeaseFire(main);
    WeaponValues v;
    // Slots 1 to 10 are the secondary weapons; slot 0 is the main one, handled above.
    for (int32_t slot = 1; slot <= 10; ++slot)
      if (Corvane::PluginNode* w = c.GetCombatWeapon(slot))
        if (weapons->Describe(w, &v)) weapons->CeaseFire(w);
  };
  switch (entry.Phase) {
    case PHASE_START:
      PlayIndex(runner, entry, d.LoopedAnim);
      entry.Duration = d.Params[0] > 0.0f ? d.Params[0] : LengthOf(runner, entry, entry.AnimIndex);
      entry.Time = 0.0f;
      entry.Phase = PHASE_RUNNING;
      return true;
    case PHASE_RUNNING: {
      const float a = d.Params[1], s = d.Params[2];
      bool tracked = false;
      if (a > 0.0f) {
        // No smooth sweep here but two fixed headings: with a = 30 the first half of the time aims
        // at -15, the second at +15.
        const float half = entry.Time < entry.Duration * 0.5f ? -a * 0.5f : a * 0.5f;
        runner.AimDirection = DirectionOfHeading(ShotHeading(runner, entry) + half);
      } else if (a < 0.0f && s <= 0.0f) {
        Corvane::GameActor* target = c.CombatAITarget();
        TargetInfo info;
        if (target && c.DescribeCombatTarget(target, &info) && info.bCharacter) {
          // Set even if the target lies outside the limit: the weapons then hold their fire
          // instead of shooting ahead while the creature turns.
          tracked = true;
          const Vector3 point = c.CombatAimPoint(target, main ? mv.vPosition : c.GetCombatPosition());
          const Vector3 own = c.GetCombatPosition();
          const Vector2 dir = Corvane::Vector2Normalized(Vector2(point.x - own.x, point.z - own.z));
          if (WithinTracking(runner.GetCallbacks()->GetActionForward(), dir, a)) {
            WeaponValues v;
            // The secondary weapons share one aim point and one number, Param1 + Scratch0, as
            // Shoot isn't given the entry; the main weapon follows through FireWeapon.
            for (int32_t slot = 1; slot <= 10; ++slot)
              if (Corvane::PluginNode* w = c.GetCombatWeapon(slot))
                if (weapons->Describe(w, &v)) weapons->Shoot(w, point, static_cast<int32_t>(entry.Param1 + entry.Scratch0), true);
            if (main) FireWeapon(runner, entry, main, point, true);
          }
          runner.AimDirection = dir;
        }
      }
      if (!tracked && s <= 0.0f) {
        WeaponValues v;
        for (int32_t slot = 1; slot <= 10; ++slot) {
          Corvane::PluginNode* w = c.GetCombatWeapon(slot);
          if (!w || !weapons->Describe(w, &v)) continue;
          // Without a tracked target, a secondary weapon shoots along its own barrel, from shot
          // origin to aim point, so weapons mounted at different angles fire in different
          // directions.
          const Vector3 along = v.vAimPoint - v.vShotOrigin;
          Corvane::GameActor* target = c.CombatTargetAlong(along.x, along.z);
          TargetInfo info;
          if (target && c.DescribeCombatTarget(target, &info))
            FireWeapon(runner, entry, w, info.vPosition, true);
          else
            FireWeapon(runner, entry, w, v.vShotOrigin + along * 10.0f, false);
        }
        FireAhead(runner, entry, c, main);
      }
      if (s > 0.0f && entry.Time >= s && entry.Scratch1 == 0) {
        entry.Scratch1 = 1;
        RunEntryScript(runner, entry);
      }
      if (entry.Time >= entry.Duration) {
        ceaseAll();
        StopIndex(runner, entry);
        runner.FinishRunning(entry);
      }
      return true;
    }
    case PHASE_STOPPING:
      StopIndex(runner, entry);
      ceaseAll();
      return false;
    default:
      return false;
  }
}

// Asks only whether a weapon is mounted, not whether it can be described.
bool HasSecondaryWeapon(ICombatOwner& c) {
  for (int32_t slot = 1; slot <= 10; ++slot)
    if (c.GetCombatWeapon(slot)) return true;
  return false;
}

}  // namespace

bool ShootAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  const int32_t type = runner.GetCreatureType();
  // Comes before the checks on creature type, so a negative Params[3] wins over them. Without a
  // secondary weapon the choice goes on below, where CreatureWeapon reads a negative value as the
  // main weapon.
  if (d.Params[3] < 0.0f && HasSecondaryWeapon(*c)) return AllWeaponsShot(runner, entry, *c);
  // The unsigned cast folds two tests into one: types 0 to 3 pass, while -1 becomes a huge number
  // and fails.
  if (static_cast<uint32_t>(type) <= 3 && runner.GetCallbacks()->IsPlayerCharacter())
    return PlayerShotAction(runner, entry);
  if (type == 17) return TankShot(runner, entry, *c);
  if (type == 22 || type == 26) return ClipShot(runner, entry, *c);
  // Reached only by types without a shot of their own, so three animations on a tank or turret
  // don't select this one.
  if (d.AnimationCount == 3) return ThreeStageShot(runner, entry, *c);
  return CreatureShot(runner, entry, *c);
}

}  // namespace Actions
