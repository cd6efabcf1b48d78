// The bosses' attack sequence (its animations one after another, the area
// weapon firing) and their stage change with its animation and camera path.
#include <cstdio>
#include <string>

#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionShared.h"
#include "game/characters/actions/CameraEvents.h"
#include "game/characters/actions/CombatKit.h"
#include "game/characters/actions/CombatOwner.h"

namespace Actions {

namespace {

constexpr int32_t AREA_WEAPON_SLOT = 4;  // the fourth secondary weapon

// The description itself is not used; Describe only has to succeed before the weapon is detonated
// at the character's own position.
void AreaWeaponFire(ICombatOwner& c) {
  IActionWeapons* weapons = GetActionWeapons();
  Corvane::PluginNode* weapon = c.GetCombatWeapon(AREA_WEAPON_SLOT);
  WeaponValues v;
  if (weapons && weapon && weapons->Describe(weapon, &v)) weapons->DetonateAt(weapon, c.GetCombatPosition());
}

// The fallback covers characters without a model: the sequence gives its first animation 1 second
// and later ones 0, so those end at the next running step unless Params[0] stretches them.
float LengthOr(ActionRunner& runner, const RunningAction& entry, float none) {
  return runner.GetCallbacks()->HasSkinnedModel() ? EntryAnimationLength(runner, entry) : none;
}

}  // namespace

// Each animation raises AnimIndex and Phase together, so phase 20 is the first animation, 21 the
// second and so on. The second is the sustained attack that Params[0] can lengthen and during
// which the area weapon repeats.
bool BossSequenceAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  if (entry.Phase == PHASE_START) {
    if (d.AnimationCount == 0) {
      runner.FinishRunning(entry);
      return true;
    }
    const float length = LengthOr(runner, entry, 1.0f);
    o.PlayActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime, false, entry.AuxTime);
    // The script sees state 0 here, then each new phase, and the last phase once more at the end:
    // three animations give 0, 21, 22, 22.
    RunScriptWithLocal(runner, entry, "state", 0);
    entry.Time = 0.0f;
    entry.Duration = length;
    entry.Phase = PHASE_RUNNING;
    // Detonations deal damage: only the network authority sets them off.
    if (c->HasCombatAuthority()) AreaWeaponFire(*c);
    LaunchActionFX(runner, entry, -1, SPINE_BONE, 10.0f);
    entry.Scratch0 = FloatWord(0.0f);
    return true;
  }
  if (entry.Phase < PHASE_RUNNING || entry.Phase >= PHASE_STOPPING) return false;
  // Scratch0 holds the time of the last repeated blast as float bits. With Params[3] at 0.5, a
  // blast at 0.52 seconds allows the next one only after 1.02; a long step still fires just once.
  if (entry.Phase == 21 && entry.Time - WordFloat(entry.Scratch0) > d.Params[3] && c->HasCombatAuthority()) {
    AreaWeaponFire(*c);
    entry.Scratch0 = FloatWord(entry.Time);
  }
  if (d.Params[4] <= 0.0f) runner.MoveDirection = o.GetActionForward();
  if (entry.Time >= entry.Duration) {
    entry.AnimIndex += 1;
    entry.Time = 0.0f;
    if (entry.AnimIndex < d.AnimationCount) {
      entry.Phase += 1;
      // The effect ends as the last animation begins. A sequence of one animation never gets here,
      // so the closing branch stops it as well.
      if (entry.AnimIndex >= d.AnimationCount - 1) StopActionFX(runner, entry, -1, 0.0f);
      const float length = LengthOr(runner, entry, 0.0f);
      o.BlendActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), 1.0f, d.BlendTime,
                             entry.Phase == 21 && d.Params[0] > length, entry.AuxTime);
      // The longer of the two wins: a 2 second animation with Params[0] at 6 loops for 6 seconds,
      // with Params[0] at 1 it plays once for 2.
      entry.Duration = entry.Phase == 21 && d.Params[0] > length ? d.Params[0] : length;
      RunScriptWithLocal(runner, entry, "state", static_cast<uint32_t>(entry.Phase));
    } else {
      RunScriptWithLocal(runner, entry, "state", static_cast<uint32_t>(entry.Phase));
      StopActionFX(runner, entry, -1, 0.0f);
      runner.FinishRunning(entry);
    }
  }
  return true;
}

bool BossStageAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  const int32_t stage = static_cast<int32_t>(entry.Param1);
  // Clearing the handle makes a second call do nothing, so the finishing step and the stopping
  // phases can both call it.
  const auto release = [&] {
    if (!entry.Handle1) return;
    o.EndActionCameraPath(entry.Handle1);
    entry.Handle1 = nullptr;
  };
  switch (entry.Phase) {
    case PHASE_START:
      // A stage without an animation still runs for half a second, so the camera, script and
      // effect steps below apply to it too.
      if (stage < 0 || stage >= d.AnimationCount) {
        entry.Duration = 0.5f;
      } else {
        entry.AnimIndex = stage;
        const float length = LengthOr(runner, entry, 0.0f);
        // An animation of 0.3 seconds loops to fill the half second minimum; one of 2 seconds
        // plays once and sets the duration.
        o.PlayActionAnimation(d.Channel, d.GetAnimation(stage), d.BlendTime, length < 0.5f, entry.AuxTime);
        entry.Duration = length > 0.5f ? length : 0.5f;
      }
      entry.Time = 0.0f;
      entry.Phase = PHASE_RUNNING;
      if (d.Params[0] >= 1.0f) {
        float pathLength = 0.0f;
        if (void* path = o.CreateActionCameraPath(stage, 0.0f, &pathLength)) {
          // The handle is kept even when the game refuses to play the path, since the instance
          // must still be updated and ended. Its length is not used: the entry's Duration decides
          // when it ends.
          entry.Handle1 = path;
          entry.OnStop = EndActionCamera;
          o.PlayActionCameraPath(path);
        }
      }
      c->CombatSetStage(stage);
      return true;
    case PHASE_RUNNING: {
      // Params[0] is the camera switch, so the delays start one slot later: stage 0 waits
      // Params[1] seconds, stage 1 Params[2]. A slot outside the array means no delay.
      const int32_t slot = c->CombatStage() + 1;
      const float delay = slot >= 0 && slot < ActionData::PARAMS ? d.Params[slot] : 0.0f;
      if (entry.Handle1) o.UpdateActionCameraPath(entry.Handle1);
      if (entry.Time >= entry.Duration) {
        release();
        runner.FinishRunning(entry);
      }
      // Scratch0 makes this happen once. The phase test comes after FinishRunning on purpose: if
      // that moved the phase on, a 3 second delay in a 2 second action still gets its script and
      // effect.
      if (entry.Scratch0 < 1 && (entry.Phase != PHASE_RUNNING || entry.Time > delay)) {
        entry.Scratch0 = 1;
        if (!d.Script.IsEmpty()) o.RunActionScript(d.Script.c_str());
        LaunchActionFX(runner, entry, stage, SPINE_BONE, 10.0f);
      }
      return true;
    }
    default:
      if (entry.Phase >= PHASE_STOPPING) {
        // The stage given here must match the one the effect was launched with.
        StopActionFX(runner, entry, stage, 0.0f);
        release();
      }
      return false;
  }
}

}  // namespace Actions
