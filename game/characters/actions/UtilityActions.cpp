// Pulled toward a point, reload, the ultra and the warp.
#include <cmath>
#include <cstdint>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/resources/Map.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionShared.h"
#include "game/characters/actions/CameraEvents.h"
#include "game/characters/actions/CombatKit.h"
#include "game/characters/actions/CombatOwner.h"

namespace Actions {

using Corvane::Vector2;
using Corvane::Vector3;

namespace {

// Without a map, points beyond this distance from the origin are off it.
constexpr float WORLD_EXTENT = 100000.0f;

// A finite point within the world's extent: the ultra's aim may lie past the map's edge.
bool InWorld(float x, float z) {
  return std::isfinite(x) && std::isfinite(z) && std::fabs(x) <= WORLD_EXTENT && std::fabs(z) <= WORLD_EXTENT;
}

// A ground point on the current map, which spans its Size centred on the origin.
bool OnWorld(float x, float z) {
  // The finiteness test comes first; after it the absolute values can be compared with the half
  // extents. A map of size 400 by 200 accepts x from -200 to 200 and z from -100 to 100, edges
  // included. UltraAction uses the looser InWorld, WarpAction this one.
  if (!std::isfinite(x) || !std::isfinite(z)) return false;
  const Corvane::Map* map = Corvane::Map::GetCurrent();
  const Vector2 half = map ? map->GetMapSize() * 0.5f : Vector2(WORLD_EXTENT, WORLD_EXTENT);
  return std::fabs(x) <= half.x && std::fabs(z) <= half.y;
}

// Restarts the clock so that the next phase counts from zero. Without a positive Cooldown the
// entry goes straight to stopping. It reads entry.Data unchecked, so the caller must have tested
// it.
void FinishByCooldown(ActionRunner& runner, RunningAction& entry) {
  entry.Time = 0.0f;
  entry.Phase = entry.Data->Cooldown > 0.0f ? PHASE_COOLDOWN : PHASE_STOPPING;
}

// Set as entry.OnStop once the ultra has really started; it undoes what that start changed. The
// far plane is reset for the local player alone, matching the condition under which UltraAction
// set it, and input comes back last.
void EndUltra(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c) return;
  if (runner.IsLocalPlayer) c->CombatFarPlane(0.0f);
  c->CombatShowWeaponModel();
  EndActionCamera(runner, entry);
  c->CombatEndUltra();
  runner.GetCallbacks()->SetActionInputEnabled(true);
}

}  // namespace

// Steers the owner toward a fixed point until the time is up or the point is reached. Both the
// point and the duration arrive packed as integers in Param0 and Param1.
bool PulledAction(ActionRunner& runner, RunningAction& entry) {
  if (!entry.Data) return false;
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  switch (entry.Phase) {
    case PHASE_START:
      if (d.AnimationCount > 0) PlayEntryAnimation(runner, entry);
      entry.Time = 0.0f;
      // The low 16 bits of Param1 hold the duration in hundredths: 250 gives 2.5. The upper bits
      // are masked off and ignored.
      entry.Duration = static_cast<float>(entry.Param1 & 0xffffu) * 0.01f;
      entry.Phase = PHASE_RUNNING;
      return true;
    case PHASE_RUNNING: {
      if (entry.Time > entry.Duration) {
        FinishByCooldown(runner, entry);
        return true;
      }
      // Param0 carries x in its low half and z in its high half, as signed tenths. The int16_t
      // cast restores the sign: 0xFF9C0032 gives x = 50 * 0.1 = 5 and z = -100 * 0.1 = -10.
      const float tx = static_cast<float>(static_cast<int16_t>(entry.Param0 & 0xffffu)) * 0.1f;
      const float tz = static_cast<float>(static_cast<int16_t>(entry.Param0 >> 16)) * 0.1f;
      const Vector3 p = o.GetActionPosition();
      const Vector2 delta(tx - p.x, tz - p.z);
      // At the point itself there is no direction to go: the pull is over.
      if (delta.x == 0.0f && delta.y == 0.0f) {
        FinishByCooldown(runner, entry);
        return true;
      }
      // The direction is worked out again on each running call, because the owner's position has
      // changed since the last. The zero test above keeps a zero vector out of the normalisation.
      const Vector2 u = Corvane::Vector2Normalized(delta);
      runner.MoveDirection = u;
      if (runner.GetCreatureType() == 22) {
        const Vector2 a = runner.AimDirection;
        // The factor grows with the sideways part of the turn. For unit vectors, an aim already on
        // u gives 0 + 1 + 1 = 2, one at right angles 2 + 0 + 1 = 3, and an opposite one 0 - 1 + 1
        // = 0. It must be computed before AimDirection is overwritten.
        runner.RotationFactor *= 2.0f * std::fabs(u.x * a.y - u.y * a.x) + (a.x * u.x + a.y * u.y) + 1.0f;
        runner.AimDirection = u;
      } else {
        // Other creature types are turned to face away from the point they are moving to.
        runner.AimDirection = -u;
      }
      const float speed = o.GetActionSpeed();
      // The reciprocal cancels the owner's own speed: a speed of 5 gives 0.2, and their product is
      // 1. At 0.1 or less the factor is 0, which also avoids dividing by zero.
      runner.TranslationFactor = speed > 0.1f ? 1.0f / speed : 0.0f;
      return true;
    }
    case PHASE_STOPPING:
      if (d.AnimationCount > 0 && d.LoopedAnim)
        o.StopActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime);
      runner.FinishStopping(entry);
      return true;
    default:
      return false;
  }
}

// Runs one reload: start, wait for the weapon's reload time, refill, then a last call in PHASE_END
// that cleans up and returns false. The weapon is looked up and described anew on each call, so a
// swap or a change of ammunition in between is noticed.
bool ReloadAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  IActionWeapons* weapons = GetActionWeapons();
  if (!c || !weapons || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  Corvane::PluginNode* weapon = c->GetCombatWeapon(0);
  WeaponValues v;
  const bool described = weapon && weapons->Describe(weapon, &v);
  const auto stopLooped = [&] {
    if (d.AnimationCount > 0 && d.LoopedAnim)
      o.StopActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime);
  };
  // This must precede the checks below. A weapon that has just been refilled may no longer count
  // as reloadable, and those checks would then set PHASE_END and return true on every call without
  // reaching the cleanup.
  if (entry.Phase == PHASE_END) {
    stopLooped();
    if (described) weapons->PlayReloadSound(weapon, false);
    return false;
  }
  // A negative reserve passes whatever the clip holds. Otherwise the clip needs room and the
  // reserve must not be empty: 12 of 30 with 90 in reserve passes, 30 of 30 or a reserve of 0 does
  // not.
  const bool reloadable = described && v.bStock && (v.iReserve < 0 || (v.iClip < v.iClipSize && v.iReserve != 0));
  // The weapon by its serial: a new instance may take the old one's address.
  const bool sameWeapon = entry.Phase != PHASE_RUNNING || entry.Scratch0 == static_cast<uint32_t>(v.iSerial);
  // An interrupted reload ends without calling Reload, so no ammunition moves; the sound and the
  // looped animation are ended by the next call.
  if (!reloadable || !sameWeapon || entry.Phase == PHASE_STOPPING) {
    entry.Phase = PHASE_END;
    return true;
  }
  switch (entry.Phase) {
    case PHASE_START: {
      const bool decided = runner.IsDecidedHere();
      if (decided && v.iPose != 1) o.PlayActionVoice("reload");
      weapons->PlayReloadSound(weapon, true);
      RunEntryScript(runner, entry);
      c->CombatFloatingText("Reloading", v.fReloadTime, runner.IsLocalPlayer ? 0.3f : 0.25f);
      o.BlendActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), 1.0f, d.BlendTime, d.LoopedAnim,
                             entry.AuxTime);
      entry.Time = 0.0f;
      // The reload time is taken once, at the start, and the serial is kept beside it for the
      // comparison made while running.
      entry.Duration = v.fReloadTime;
      entry.Phase = PHASE_RUNNING;
      entry.Scratch0 = static_cast<uint32_t>(v.iSerial);
      return true;
    }
    case PHASE_RUNNING:
      if (entry.Time < entry.Duration) return true;
      stopLooped();
      weapons->Reload(weapon);
      if (runner.IsDecidedHere() && v.iPose != 1) o.IncrementActionStat("Stat/Reloads");
      entry.Phase = PHASE_END;
      return true;
    default:
      entry.Phase = PHASE_END;
      return true;
  }
}

// Locks input, starts the effects and the camera, waits out the duration and then finishes. The
// target point comes as floats in Param0 and Param1.
bool UltraAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  switch (entry.Phase) {
    case PHASE_START: {
      const float x = entry.Param0Float(), z = entry.Param1Float();
      // A refused point ends the action before any effect, camera or input change has been made
      // and before OnStop is set, so EndUltra has nothing to undo.
      if (!InWorld(x, z)) {
        CV_LOG(Corvane::LOG_ERROR, "Actions::UltraAction->ERROR: %s", "The ultra's point is not on the map");
        entry.Phase = PHASE_END;
        return true;
      }
      RunEntryScript(runner, entry);
      LaunchActionFX(runner, entry, runner.GetCreatureType(), SPINE_BONE, 10.0f);
      c->CombatSetTargetPos(Vector3(x, o.GetActionPosition().y, z));
      if (runner.IsLocalPlayer) c->CombatFarPlane(50.0f);
      // The duration is Params[0], or 4 when that is not positive. For the local player a camera
      // path that really plays replaces it with its own length, so that the ultra lasts as long as
      // the shot.
      float duration = d.Params[0] > 0.0f ? d.Params[0] : 4.0f;
      float pathLength = 0.0f;
      if (void* path = o.CreateActionCameraPath(2, 0.0f, &pathLength)) {
        entry.Handle1 = path;
        if (runner.IsLocalPlayer && o.PlayActionCameraPath(path)) duration = pathLength;
      }
      o.PlayActionAnimation(d.Channel, d.GetAnimation(0), d.BlendTime, d.LoopedAnim, entry.AuxTime);
      entry.Time = 0.0f;
      entry.Duration = duration;
      entry.Phase = PHASE_RUNNING;
      o.SetActionInputEnabled(false);
      // Paired with the input lock just above: EndUltra is what gives input back.
      entry.OnStop = EndUltra;
      return true;
    }
    case PHASE_RUNNING:
      runner.RotationFactor = 0.0f;
      if (entry.Handle1) o.UpdateActionCameraPath(entry.Handle1);
      if (entry.Time > entry.Duration) {
        if (runner.IsDecidedHere()) o.IncrementActionStat("Stat/UltrasLaunched");
        EndActionCamera(runner, entry);
        StopActionFX(runner, entry, -1, 0.0f);
        runner.FinishRunning(entry);
      }
      return true;
    case PHASE_STOPPING:
    case PHASE_END:
      runner.RunEndCallback(entry);
      return false;
    default:
      return false;
  }
}

// Fades a blend material in, moves the owner, then fades it out at the destination. Phases 21 and
// 22 are steps of this handler between PHASE_RUNNING and the finish.
bool WarpAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  const auto clearBlend = [&] {
    o.SetActionBlendFactor(0.0f);
    o.SetActionBlendMaterial(nullptr);
  };
  switch (entry.Phase) {
    case PHASE_START: {
      if (!OnWorld(entry.Param0Float(), entry.Param1Float())) {
        CV_LOG(Corvane::LOG_ERROR, "Actions::WarpAction->ERROR: %s", "The warp's destination is not on the map");
        entry.Phase = PHASE_END;
        return true;
      }
      LaunchActionFX(runner, entry, 1, SPINE_BONE, 10.0f);
      RunEntryScript(runner, entry);
      PlayEntryAnimation(runner, entry);
      entry.Time = 0.0f;
      entry.Duration = d.Params[0];
      entry.Phase = PHASE_RUNNING;
      o.SetActionBlendMaterial("FX/Character_fx/Warp");
      o.SetActionBlendFactor(0.0f);
      return true;
    }
    case PHASE_RUNNING:
      // The blend climbs from 0 to 1 over Duration. A duration of zero gives 1 at once instead of
      // dividing by it, and the test below then warps on the same call.
      o.SetActionBlendFactor(entry.Duration > 0.0f ? Corvane::Clamp(entry.Time / entry.Duration, 0.0f, 1.0f) : 1.0f);
      if (entry.Time >= entry.Duration) {
        c->CombatWarpTo(entry.Param0Float(), entry.Param1Float());
        entry.Phase = 21;
      }
      return true;
    case 21:
      // The arrival effect waits for the call after the move. Time restarts here because phase 22
      // measures its fade from zero.
      LaunchActionFX(runner, entry, 2, SPINE_BONE, 10.0f);
      entry.Phase = 22;
      entry.Time = 0.0f;
      return true;
    case 22:
      // The blend falls back over Params[1]: with 0.5 and Time at 0.2 it is 1 - 0.4 = 0.6. Without
      // a positive Params[1] it is 0 and the warp finishes on this call.
      o.SetActionBlendFactor(d.Params[1] > 0.0f ? 1.0f - Corvane::Clamp(entry.Time / d.Params[1], 0.0f, 1.0f) : 0.0f);
      if (entry.Time >= d.Params[1]) {
        runner.FinishRunning(entry);
        clearBlend();
      }
      return true;
    case PHASE_END:
      // Reached also by a warp refused at its start; clearing again is harmless.
      clearBlend();
      return false;
    default:
      return false;
  }
}

}  // namespace Actions
