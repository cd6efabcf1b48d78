// The player shot: one running step per request, the shot animation by
// weapon (once per shot, or looped for held triggers), an empty stock ends
// the firing, and a muzzle against a box or a character becomes a bash.
#include <cmath>
#include <cstring>

#include "engine/foundation/Math.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionShared.h"
#include "game/characters/actions/CombatKit.h"
#include "game/characters/actions/CombatOwner.h"

namespace Actions {

namespace {

constexpr int32_t ACTION_CARRY = 19;
constexpr int32_t ACTION_BASH = 45;
constexpr int32_t ACTION_CHANGE_WEAPON = 10;
constexpr int32_t ACTION_RELOAD = 22;


// The cease-fire end callback: the owner's current weapon stops firing.
void CeaseFireCallback(ActionRunner& runner, RunningAction&) {
  ICombatOwner* c = GetCombatOwner(runner);
  IActionWeapons* weapons = GetActionWeapons();
  WeaponValues v;
  if (!c || !weapons) return;
  Corvane::PluginNode* weapon = c->GetCombatWeapon(0);
  if (weapon && weapons->Describe(weapon, &v)) weapons->CeaseFire(weapon);
}

bool Looped(const WeaponValues& v, float shotTime) {
  return v.iTriggerType != 1 && (v.fRateOfFire == 0.0f || shotTime > v.fShotInterval || v.iTriggerType == 2);
}

// Clicks and automatic weapons: the trigger asked again this tick. A
// continuous weapon pays its rounds over time while latched and is not held
// here; an empty clip, a reload or a weapon change asked for ends the shot.
bool HeldTrigger(const ActionRunner& runner, const RunningAction& entry, const WeaponValues& v) {
  if (v.iTriggerType == 2 || !(v.fShotInterval > 0.0f) || !runner.WasAsked(entry.Id())) return false;
  if (v.bStock && v.iClip <= 0) return false;
  return !runner.WasAsked(ACTION_RELOAD) && !runner.WasAsked(ACTION_CHANGE_WEAPON);
}

// Whether the weapon's latch stops the next round until the trigger is released:
// a click weapon, or a beam, spray or explosion.
bool LatchHolds(const WeaponValues& v) {
  return v.iTriggerType == 1 || v.iWeaponType == 2 || v.iWeaponType == 4 || v.iWeaponType == 5;
}

}  // namespace

bool PlayerShotAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  IActionWeapons* weapons = GetActionWeapons();
  Corvane::PluginNode* weapon = c ? c->GetCombatWeapon(0) : nullptr;
  WeaponValues v;
  if (!c || !weapons || !weapon || !weapons->Describe(weapon, &v) || !entry.Data) {
    if (entry.Phase < PHASE_STOPPING) runner.FinishStopping(entry);
    return false;
  }
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  const bool carrying = runner.IsRunning(ACTION_CARRY);
  const bool noAnimation = d.AnimationCount == 0 || carrying;
  float shotTime = noAnimation ? v.fShotInterval * 0.5f : o.GetActionAnimationLength(d.GetAnimation(entry.AnimIndex));
  bool looped = Looped(v, shotTime);

  if (Corvane::Entity* blocker = c->CombatMuzzleBlocker()) {
    TargetInfo info;
    auto* actor = dynamic_cast<Corvane::GameActor*>(blocker);
    if (actor && c->DescribeCombatTarget(actor, &info) && (info.bPickupsBox || info.bCharacter)) {
      const uint32_t params[2] = {FloatWord(o.GetActionHeading()), FloatWord(-0.2f)};
      runner.RequestAction(ACTION_BASH, params);
    }
    entry.Phase = PHASE_STOPPING;
    entry.Time = entry.AuxTime = 0.1f;
    weapons->CeaseFire(weapon);
    return false;
  }
  if (carrying && (entry.Phase == PHASE_RESUME || entry.Phase == PHASE_RUNNING)) runner.TranslationFactor = 0.3f;

  switch (entry.Phase) {
    case PHASE_START:
      if (!noAnimation) {
        entry.AnimIndex = v.iPose;
        shotTime = o.GetActionAnimationLength(d.GetAnimation(v.iPose));
        looped = Looped(v, shotTime);
        if (looped)
          o.PlayActionAnimation(d.Channel, d.GetAnimation(v.iPose), d.BlendTime, true, entry.AuxTime);
        else if (shotTime > v.fShotInterval)
          shotTime = v.fShotInterval - 0.1f;
      }
      entry.OnStop = CeaseFireCallback;
      entry.Time = 0.0f;
      entry.Duration = shotTime;
      entry.Phase = PHASE_RUNNING;
      return true;
    case PHASE_RUNNING: {
      if (!carrying && runner.IsDecidedHere() && v.iAmmo < 1) {
        entry.Phase = PHASE_STOPPING;
        weapons->CeaseFire(weapon);
        return true;
      }
      if (entry.Time >= entry.Duration) entry.Time = 0.0f;
      if (v.iTriggerType == 1 && o.IsPlayerCharacter() && runner.InNetworkGame)
        c->SetCombatYaw(ShotHeading(runner, entry));
      // A held trigger keeps the shot running, a round each time the weapon is
      // ready, so the rate of fire does not hang on the frame rate. A latched
      // weapon is released once its interval has passed, as ending the shot would.
      const bool held = HeldTrigger(runner, entry, v);
      if (held && entry.Scratch0 > 0 && v.bReady && LatchHolds(v)) weapons->CeaseFire(weapon);
      if (FireWeapon(runner, entry, weapon, c->CombatShotTarget(), true) && !noAnimation && !looped) {
        const int32_t anim = d.GetAnimation(entry.AnimIndex);
        o.PlayActionAnimation(d.Channel, anim, d.BlendTime, false, entry.AuxTime);
        const float length = o.GetActionAnimationLength(anim);
        if (v.fShotInterval > 0.0f && length > v.fShotInterval)
          o.SetActionAnimationTimeFactor(anim, length / v.fShotInterval);
      }
      if (!held) runner.FinishRunning(entry);
      return true;
    }
    case PHASE_END:
      runner.RunEndCallback(entry);
      if (looped && !noAnimation) o.StopActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime);
      return false;
    default:
      return false;
  }
}

}  // namespace Actions
