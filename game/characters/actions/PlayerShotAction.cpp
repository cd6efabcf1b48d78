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
      if (FireWeapon(runner, entry, weapon, c->CombatShotTarget(), true) && !noAnimation && !looped) {
        const int32_t anim = d.GetAnimation(entry.AnimIndex);
        o.PlayActionAnimation(d.Channel, anim, d.BlendTime, false, entry.AuxTime);
        const float length = o.GetActionAnimationLength(anim);
        if (v.fShotInterval > 0.0f && length > v.fShotInterval)
          o.SetActionAnimationTimeFactor(anim, length / v.fShotInterval);
      }
      runner.FinishRunning(entry);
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
