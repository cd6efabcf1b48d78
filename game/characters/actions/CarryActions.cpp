// Carrying: a player carries a hostage (who runs Carried beside it) or a
// turret, which is set down ahead of it when the carry ends.
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/foundation/Log.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionShared.h"
#include "game/characters/actions/CombatKit.h"
#include "game/characters/actions/CombatOwner.h"

namespace Actions {

namespace {

// The action ids double as bit numbers in the runner's masks: ACTION_ULTRA in SuppressedMask,
// ACTION_CARRY in ReceivedRequestMask.
constexpr int32_t ACTION_CARRY = 19;
constexpr int32_t ACTION_ULTRA = 23;
constexpr int32_t ACTION_SHOOT = 7;
constexpr int32_t ACTION_CARRIED = 28;
// The kinds a carry's Param0 can name. Param1 depends on the kind: the network id for a hostage,
// the turret type for a turret. HOSTAGE is also compared with the creature type of the actor
// found.
constexpr int32_t HOSTAGE = 4;
constexpr int32_t TURRET = 22;

// The hostage of a carry: a character of type 4 filed under the id.
Corvane::GameActor* FindHostage(ICombatOwner& c, int32_t id, TargetInfo* info) {
  // Id 0 stands for no hostage and is not looked up. On success info stays filled, and CarryAction
  // takes the team from it.
  Corvane::GameActor* actor = id ? c.CombatFindActor(id) : nullptr;
  if (!actor || !c.DescribeCombatTarget(actor, info) || !info->bCharacter || info->iCreatureType != HOSTAGE)
    return nullptr;
  return actor;
}

// Only moves the phase. The closing script and CarryEnd run when CarryAction is next stepped in
// PHASE_STOPPING.
void StopCarry(ActionRunner& runner, RunningAction& entry, ICombatOwner& c, const char* reason) {
  CV_LOG(Corvane::LOG_INFO, "%s", "|%s_%i Stopping ACTION_CARRY. Reason:'%s'", c.CombatTypeName(), c.GetCombatNetworkId(),
         reason);
  entry.Phase = PHASE_STOPPING;
}

// Undoes a carry, whichever phase it ends in. The effect, the weapon model and the interactuable
// flag are restored on each call, while putting down the load depends on Param0 and Param1.
void CarryEnd(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c) return;
  // Scratch0 holds the effect slot chosen at the start. A slot of -1 survives the trip through
  // uint32_t and back.
  StopActionFX(runner, entry, static_cast<int32_t>(entry.Scratch0), 0.0f);
  c->CombatShowWeaponModel();
  c->CombatSetInteractuable(true);
  const int32_t carried = static_cast<int32_t>(entry.Param0);
  const int32_t id = static_cast<int32_t>(entry.Param1);
  if (carried == TURRET) {
    // The stat counts only where the action is decided, so one deployment is not counted by
    // several peers. The put-down is called regardless.
    if (runner.IsDecidedHere()) runner.GetCallbacks()->IncrementActionStat("Stat/TurretsDeployed");
    c->CombatPutDownTurret(id);
    // With both parameters at 0, a repeated end callback cannot set down a second turret. The
    // hostage branch clears them for the same reason.
    entry.Param0 = entry.Param1 = 0;
  } else if (carried == HOSTAGE && id != 0) {
    CV_LOG(Corvane::LOG_INFO, "%s", "|%s_%i Finalizing ACTION_CARRY. Stopping %s_%i's ACTION_CARRIED", c->CombatTypeName(),
           c->GetCombatNetworkId(), "Hostage_Vederu", id);
    TargetInfo info;
    // Ends the hostage's side at once. Left alone, it would keep following until its own check,
    // made only after 2 seconds, found the carry gone.
    if (Corvane::GameActor* hostage = FindHostage(*c, id, &info))
      if (ActionRunner* other = c->CombatRunnerOf(hostage)) other->StopAction(ACTION_CARRIED);
    entry.Param0 = entry.Param1 = 0;
  }
}

}  // namespace

bool CarryAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  // Set ahead of the switch, so the ultra is suppressed in whatever phase the carry is stepped,
  // the stopping one included.
  runner.SuppressedMask |= uint64_t(1) << ACTION_ULTRA;
  const int32_t carried = static_cast<int32_t>(entry.Param0);
  switch (entry.Phase) {
    case PHASE_START: {
      int32_t slot = -1;
      if (carried == HOSTAGE) {
        TargetInfo info;
        if (!FindHostage(*c, static_cast<int32_t>(entry.Param1), &info)) {
          CV_LOG(Corvane::LOG_ERROR, "ERROR: %s", "Missing carried hostage? Invalid network id or ");
          // A zero id makes CarryEnd skip its hostage branch, as there is nobody to stop.
          entry.Param1 = 0;
          entry.Phase = PHASE_STOPPING;
          return true;
        }
        // In a team game the hostage's effect shows its team, else one of five by its id.
        if (c->CombatGameMode() != 0)
          slot = (info.iTeam & 1) ? 1 : 2;
        else
          slot = static_cast<int32_t>(entry.Param1 % 5) + 1;
      } else if (carried == TURRET) {
        slot = static_cast<int32_t>(entry.Param1) + 1000;
      }
      CV_LOG(Corvane::LOG_INFO, "%s", "|%s_%i Run(ACTION_CARRY, '%i_%i')", c->CombatTypeName(), c->GetCombatNetworkId(),
             carried, static_cast<int32_t>(entry.Param1));
      // Kept for CarryEnd, which must stop the same slot that is launched here.
      entry.Scratch0 = static_cast<uint32_t>(slot);
      LaunchActionFX(runner, entry, slot, SPINE_BONE, 10.0f);
      RunScriptWithLocal(runner, entry, "param", 0);
      // AnimIndex holds the animation itself here, not its place in the action's list, so the
      // running phase can compare it directly with the wanted one.
      entry.AnimIndex = d.GetAnimation(0);
      o.PlayActionAnimation(0, entry.AnimIndex, d.BlendTime, true, 0.0f);
      entry.Time = 0.0f;
      entry.Phase = PHASE_RUNNING;
      entry.OnStop = CarryEnd;
      return true;
    }
    case PHASE_RESUME:
    case PHASE_RUNNING: {
      const Corvane::Vector2 m = runner.MoveDirection, a = runner.AimDirection;
      int32_t gait = 0;
      // Picks one of five animations from the move relative to the aim: 0 standing, 1 along the
      // aim, 2 against it, 3 and 4 to the sides. Moves shorter than about 0.95 count as standing.
      // With aim (0, 1), move (1, 0) has cross 1 and dot 0, giving 3; move (0, -1) has dot -1,
      // giving 2. An exact diagonal falls to the dot side.
      if (m.x * m.x + m.y * m.y >= 0.9f) {
        const float cross = m.x * a.y - m.y * a.x, dot = a.x * m.x + a.y * m.y;
        gait = std::fabs(cross) > std::fabs(dot) ? (cross >= 0.0f ? 3 : 4) : (dot >= 0.0f ? 1 : 2);
      }
      const int32_t wanted = d.GetAnimation(gait);
      if (runner.IsRunning(ACTION_SHOOT)) runner.TranslationFactor = 0.3f;
      // A remote player's copy does not decide for itself: it stops once the received requests no
      // longer hold the carry bit.
      if (!runner.IsLocalPlayer && runner.IsRemote && !(runner.ReceivedRequestMask >> ACTION_CARRY & 1u)) {
        StopCarry(runner, entry, *c, "Remote player not running this action");
        return true;
      }
      // Carrier and hostage run separate actions that name each other, and each checks the other.
      // The first second is exempt, which leaves time for the hostage's entry to be there.
      if (carried == HOSTAGE && entry.Time > 1.0f) {
        TargetInfo info;
        Corvane::GameActor* hostage = FindHostage(*c, static_cast<int32_t>(entry.Param1), &info);
        ActionRunner* other = hostage ? c->CombatRunnerOf(hostage) : nullptr;
        RunningAction* carriedEntry = other ? other->FindRunningAction(ACTION_CARRIED) : nullptr;
        if (!hostage) {
          StopCarry(runner, entry, *c, "Missing hostage?");
          return true;
        }
        // The hostage's entry must name this character in Param0; otherwise it is free or belongs
        // to another carrier.
        if (!carriedEntry || static_cast<int32_t>(carriedEntry->Param0) != c->GetCombatNetworkId()) {
          char reason[96];
          std::snprintf(reason, sizeof(reason), "Hostage_Vederu_%i %s", static_cast<int32_t>(entry.Param1),
                        carriedEntry ? "Wrong carrier network id" : "Not being carried");
          StopCarry(runner, entry, *c, reason);
          return true;
        }
      }
      // Played only on a change, so a steady gait lets its loop run on.
      if (wanted != entry.AnimIndex) {
        entry.AnimIndex = wanted;
        o.PlayActionAnimation(0, wanted, d.BlendTime, true, 0.0f);
      }
      return true;
    }
    case PHASE_STOPPING:
      // The script hears param 1 at a stop and 0 at the start. PHASE_END runs the end callback
      // without the script.
      RunScriptWithLocal(runner, entry, "param", 1);
      runner.RunEndCallback(entry);
      return false;
    case PHASE_END:
      runner.RunEndCallback(entry);
      return false;
    default:
      return false;
  }
}

namespace {

// The carrier of a Carried entry: a player filed under Param0.
Corvane::GameActor* FindCarrier(ICombatOwner& c, const RunningAction& entry) {
  Corvane::GameActor* actor = c.CombatFindActor(static_cast<int32_t>(entry.Param0));
  TargetInfo info;
  return actor && c.DescribeCombatTarget(actor, &info) && info.bPlayer ? actor : nullptr;
}

// Can run more than once for one carry, as several phases of CarriedAction call it. Fade and
// interactuable are restored each time; the set-down, script and log need a Param0 that is not yet
// cleared.
void CarriedEnd(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (c) c->CombatSetInteractuable(true);
  runner.GetCallbacks()->SetActionFade(1.0f);
  if (!c || entry.Param0 == 0) return;
  if (Corvane::GameActor* carrier = FindCarrier(*c, entry)) c->CombatSetDownBy(carrier);
  // The state is the phase the entry stands in when the end comes, for example 21 when following
  // breaks off.
  RunScriptWithLocal(runner, entry, "state", static_cast<uint32_t>(entry.Phase));
  CV_LOG(Corvane::LOG_INFO, "%s", "|%s_%i Stopping ACTION_CARRIED", c->CombatTypeName(), c->GetCombatNetworkId());
  // Cleared last, because FindCarrier reads the carrier's id from it.
  entry.Param0 = 0;
}

}  // namespace

bool CarriedAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  switch (entry.Phase) {
    case PHASE_START:
      entry.Time = 0.0f;
      entry.Duration = 1.0f;
      entry.Phase = PHASE_RUNNING;
      // Set before the carrier is checked, since a failed check runs the end callback straight
      // away.
      entry.OnStop = CarriedEnd;
      CV_LOG(Corvane::LOG_INFO, "%s", "|%s_%i Running(ACTION_CARRIED, %i,...)", c->CombatTypeName(),
             c->GetCombatNetworkId(), static_cast<int32_t>(entry.Param0));
      if (FindCarrier(*c, entry)) return true;
      CV_LOG(Corvane::LOG_INFO, "%s", "|%s_%i ACTION_CARRIED(%i,%i) STOPPED on start!", c->CombatTypeName(),
             c->GetCombatNetworkId(), static_cast<int32_t>(entry.Param0), static_cast<int32_t>(entry.Param1));
      runner.RunEndCallback(entry);
      entry.Phase = PHASE_STOPPING;
      return true;
    case PHASE_RUNNING:
      // A single step that hides the hostage and asks the carrier's runner to start its carry with
      // this hostage's id. Without a carrier it still goes on to 21, where the missing carrier
      // ends the action.
      if (Corvane::GameActor* carrier = FindCarrier(*c, entry)) {
        c->CombatHideCarried();
        RunScriptWithLocal(runner, entry, "state", static_cast<uint32_t>(entry.Phase));
        if (ActionRunner* other = c->CombatRunnerOf(carrier)) {
          const uint32_t params[2] = {static_cast<uint32_t>(HOSTAGE), static_cast<uint32_t>(c->GetCombatNetworkId())};
          other->RequestAction(ACTION_CARRY, params);
        }
        CV_LOG(Corvane::LOG_INFO, "%s", "|%s_%i %i: Run(ACTION_CARRY with '%s_%i')", c->CombatTypeName(),
               c->GetCombatNetworkId(), static_cast<int32_t>(entry.Param0), c->CombatTypeName(),
               c->GetCombatNetworkId());
      }
      entry.Phase = 21;
      return true;
    case 21: {
      Corvane::GameActor* carrier = FindCarrier(*c, entry);
      if (carrier) {
        c->CombatFollow(carrier);
        // Time runs on from the start, so the carrier has 2 seconds in all to get its carry going
        // before it is checked.
        if (entry.Time <= 2.0f) return true;
        ActionRunner* other = c->CombatRunnerOf(carrier);
        RunningAction* carry = other ? other->FindRunningAction(ACTION_CARRY) : nullptr;
        // Following goes on while the carrier's carry names this hostage or holds something other
        // than a hostage. No carry at all, or one naming another hostage, ends it.
        if (carry && (static_cast<int32_t>(carry->Param0) != HOSTAGE ||
                      static_cast<int32_t>(carry->Param1) == c->GetCombatNetworkId()))
          return true;
      }
      runner.RunEndCallback(entry);
      runner.FinishRunning(entry);
      return true;
    }
    case PHASE_STOPPING:
      runner.RunEndCallback(entry);
      // Restarted so that a cooldown is timed from the stop; without a cooldown the entry goes
      // straight to its end.
      entry.Time = 0.0f;
      entry.Phase = entry.Data->Cooldown > 0.0f ? PHASE_COOLDOWN : PHASE_END;
      return true;
    default:
      return false;
  }
}

}  // namespace Actions
