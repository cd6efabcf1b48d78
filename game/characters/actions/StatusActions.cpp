// Lasting states on a character: damage over time, burning and freezing by
// body heat, electrified, the damage aura and the irradiation it gives.
#include <algorithm>
#include <cmath>

#include "engine/resources/Entity.h"
#include "engine/resources/GameActor.h"
#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/ActionShared.h"

namespace Actions {

namespace {

// Seconds between two rounds of damage; the actions below add up StepDelta until it is passed.
constexpr float DAMAGE_PERIOD = 0.25f;
constexpr int32_t TURRET = 22;
constexpr int32_t DASH = 3;
constexpr int32_t IRRADIATED = 25;
// Frozen: everything but Die (13), Temperature (18), Damage aura (24) and Warp (26).
constexpr uint64_t FROZEN_SUPPRESSED = 0xFFFFFFFF00000000ull | 0xFAFBDFFFull;

// Used as values of entry.Phase. TemperatureAction checks the phase against the first and last of
// them, so they must stay contiguous, with new states between those two.
enum : int32_t {
  TEMPERATURE_NORMAL = 20,
  TEMPERATURE_COOLING = 21,
  TEMPERATURE_FROZEN = 22,
  TEMPERATURE_BURNING = 23,
  TEMPERATURE_RECOVERED = 24,
};

// Gives -1 when the runner has no owner.
int32_t OwnNetworkID(ActionRunner& runner) { return runner.GetOwner() ? runner.GetOwner()->GetNetworkID() : -1; }

// The attacker named in damage: a player hurts itself by its own id.
int32_t Attacker(ActionRunner& runner, int32_t other) {
  return IsPlayerCreatureType(runner.GetCreatureType()) ? OwnNetworkID(runner) : other;
}

// Puts back animation speed, blend and material and stops both effects, without asking which state
// was active. TemperatureAction sets it as OnStop, so it must cope with a stop in any state.
void EndTemperature(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner) return;
  owner->SetActionAnimationSpeed(1.0f);
  owner->SetActionBlendFactor(0.0f);
  owner->SetActionBlendMaterial(nullptr);
  StopActionFX(runner, entry, 1, 0.0f);
  StopActionFX(runner, entry, 2, 0.0f);
}

void ReleaseElectrified(ActionRunner& runner, RunningAction& entry) {
  auto* effect = static_cast<Corvane::Entity*>(entry.Handle0);
  if (!effect) return;
  // Cleared first, so a second call, say at the stop after the effect has run out, returns early
  // and doesn't release twice.
  entry.Handle0 = nullptr;
  if (ActionRunner::IOwner* owner = runner.GetCallbacks()) owner->SetActionBlendMaterial(nullptr);
  // A deleted effect isn't stopped any more, but the entry's hold on it is still released below.
  if (!effect->IsDeleted())
    if (Corvane::IGameEffects* effects = Corvane::GetGameEffects()) effects->StopEffect(effect, 0.0f);
  effect->Release();
}

// A status effect goes with its action however it ends: stopped (alone or
// with all the others, which drop their entries without a last step) or run out.
void EndStatusEffect(ActionRunner& runner, RunningAction& entry) { StopActionFX(runner, entry, -1, 0.0f); }

}  // namespace

bool DamageOverTimeAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  // A turret that can be saved skips this action: the start goes straight to the end phase, which
  // then returns without script or callback.
  const bool savedTurret = runner.GetCreatureType() == TURRET && owner->IsActionSaveable();
  switch (entry.Phase) {
    case PHASE_START:
      if (savedTurret) {
        entry.Phase = PHASE_END;
        return true;
      }
      LaunchActionFX(runner, entry, -1, SPINE_BONE, 10.0f);
      entry.OnStop = EndStatusEffect;
      // Param1 arrives as the attacker's id and is then reused as the damage timer, so the id has
      // to move to Scratch0 before it is cleared.
      entry.Scratch0 = entry.Param1;
      entry.Param1 = 0;
      return false;
    case PHASE_RUNNING:
      // Only the decider applies damage; elsewhere the effect and the end of the action still run
      // their course.
      if (runner.IsDamageDecider()) {
        // The timer is a float kept in an integer field, hence the conversion on reading and
        // writing.
        float accumulated = FiniteWord(entry.Param1) + runner.StepDelta;
        if (accumulated > DAMAGE_PERIOD) {
          const float scale = FiniteWord(entry.Param0);
          if (!owner->IsActionInvulnerable() && scale != 0.0f)
            owner->ApplyActionDamage(owner->GetActionDamageTypeFactor(5) * scale,
                                     Attacker(runner, static_cast<int32_t>(entry.Scratch0)));
          // Carries the remainder over, so the average rate holds: 0.24 + 0.05 gives one round of
          // damage and leaves 0.04. One step deals at most one round, and the timer also runs
          // while the character is invulnerable.
          accumulated -= DAMAGE_PERIOD;
        }
        entry.Param1 = FloatWord(accumulated);
      }
      // Ends after Params[0] seconds, or early once health has fallen below 0.
      if (entry.Time >= entry.Data->Params[0] || owner->GetActionHealth() < 0.0f) {
        entry.Time = 0.0f;
        entry.Phase = PHASE_END;
      }
      return true;
    case PHASE_END:
      if (savedTurret) return false;
      if (!entry.Data->Script.IsEmpty()) owner->RunActionScript(entry.Data->Script.c_str());
      runner.RunEndCallback(entry);
      return false;
    default:
      return false;
  }
}

bool TemperatureAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  if (entry.Phase == PHASE_START) {
    entry.OnStop = EndTemperature;
    return false;
  }
  if (entry.Phase == PHASE_STOPPING) {
    // Counted only if the state stops while the dash action is running.
    if (runner.IsRunning(DASH)) owner->IncrementActionStat("Stat/RollOnFire");
    runner.RunEndCallback(entry);
    return false;
  }
  if (entry.Phase < TEMPERATURE_NORMAL || entry.Phase > TEMPERATURE_RECOVERED) return false;

  // The body heat relaxes toward the maximum without overshooting it.
  const float n = owner->GetActionMaxBodyHeat();
  if (!(n > 0.0f)) {
    // No maximum to measure the heat against: the state ends.
    runner.FinishRunning(entry);
    return true;
  }
  float b = owner->GetActionBodyHeat();
  const float sign = n - b >= 0.0f ? 1.0f : -1.0f;
  float step = runner.StepDelta * owner->GetActionBodyHeatRecovery() * sign;
  // A step that would land farther from the maximum than it began goes exactly to it: with n =
  // 100, b = 98 and a step of 5, 103 would be farther off, so the step becomes 2.
  if (std::fabs(n - (b + step)) > std::fabs(n - b)) step = n - b;
  // Keeps the heat between -n and 2n, which holds h below between 0 and 2.
  b = std::min(std::max(b + step, -n), 2.0f * n);
  owner->SetActionBodyHeat(b);
  // h is the heat as a share of the maximum: 1 is normal, 0 frozen, above 1 burning. Negative heat
  // counts as 0, so a deeply chilled character stays frozen until the heat has climbed back above
  // zero.
  const float h = b < 0.0f ? 0.0f : b / n;

  switch (entry.Phase) {
    case TEMPERATURE_NORMAL:
      // The state is left beyond 1.01 or 0.99 but regained only at 1, so small wavering around
      // normal doesn't switch the effects on and off.
      if (h > 1.01f) {
        entry.Phase = TEMPERATURE_BURNING;
        LaunchActionFX(runner, entry, 2, SPINE_BONE, 10.0f);
        owner->SetActionBlendMaterial("FX/Character_fx/Onfire");
        owner->SetActionBlendFactor(0.0f);
      } else if (h < 0.99f) {
        entry.Phase = TEMPERATURE_COOLING;
        owner->SetActionBlendMaterial("FX/Character_fx/Freeze_material");
        owner->SetActionBlendFactor(0.0f);
      } else if (std::fabs(h - 1.0f) < 0.05f) {
        StopActionFX(runner, entry, 1, 0.0f);
        StopActionFX(runner, entry, 2, 0.0f);
        owner->SetActionAnimationSpeed(1.0f);
        owner->SetActionBlendFactor(0.0f);
        owner->SetActionBlendMaterial(nullptr);
        // Not finished yet: the recovered state waits to see whether the heat stays near normal.
        entry.Phase = TEMPERATURE_RECOVERED;
        entry.Time = 0.0f;
      }
      break;
    case TEMPERATURE_COOLING:
      if (h >= 1.0f) {
        owner->RestoreActionBodyHeat();
        entry.Phase = TEMPERATURE_NORMAL;
      } else if (h <= 0.0f) {
        LaunchActionFX(runner, entry, 1, SPINE_BONE, 10.0f);
        entry.Phase = TEMPERATURE_FROZEN;
      }
      break;
    case TEMPERATURE_FROZEN:
      // Set again on each frozen step, including the one in which the thaw is noticed.
      runner.SuppressedMask |= FROZEN_SUPPRESSED;
      if (h > 0.0f) {
        StopActionFX(runner, entry, 1, 0.0f);
        // Thawing goes through cooling rather than straight to normal, so the slowdown eases off
        // as the heat returns.
        entry.Phase = TEMPERATURE_COOLING;
      }
      break;
    case TEMPERATURE_BURNING:
      if (h <= 1.0f) {
        owner->RestoreActionBodyHeat();
        entry.Phase = TEMPERATURE_NORMAL;
        StopActionFX(runner, entry, 2, 0.0f);
      } else if (entry.Param0 != 0 && runner.IsDamageDecider()) {
        const float accumulated = FiniteWord(entry.Scratch1) + runner.StepDelta;
        entry.Scratch1 = FloatWord(accumulated);
        if (accumulated > DAMAGE_PERIOD) {
          if (!owner->IsActionInvulnerable())
            owner->ApplyActionDamage(owner->GetActionDamageTypeFactor(1) * FiniteWord(entry.Param0),
                                     Attacker(runner, static_cast<int32_t>(entry.Param1)));
          // Starts again from 0, dropping the remainder that damage over time would carry on.
          entry.Scratch1 = 0;
        }
      }
      break;
    case TEMPERATURE_RECOVERED:
      // A drift beyond 0.05 goes back to normal, which picks burning or cooling on the next step.
      // Otherwise the state must hold for over 1 second before the action ends.
      if (std::fabs(h - 1.0f) > 0.05f) {
        entry.Phase = TEMPERATURE_NORMAL;
        entry.Time = 0.0f;
      } else if (entry.Time > 1.0f) {
        runner.FinishStopping(entry);
      }
      break;
  }
  // Runs after every state and so overrides the blend factor set in the switch. At h = 0.4 the
  // character moves, turns and animates at 40 percent with a material blend of 0.6; at 0 it stands
  // still.
  if (h < 1.0f) {
    // Multiplied rather than assigned, so the slowdown combines with a factor already set.
    runner.TranslationFactor *= h;
    runner.RotationFactor *= h;
    owner->SetActionAnimationSpeed(h);
    owner->SetActionBlendFactor(1.0f - h);
  } else {
    owner->SetActionAnimationSpeed(1.0f);
    // Heat above normal shows only in the material: h = 1.3 blends in 0.3 at full speed.
    owner->SetActionBlendFactor(std::min(std::max(h - 1.0f, 0.0f), 1.0f));
  }
  return true;
}

bool ElectrifiedAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  switch (entry.Phase) {
    case PHASE_START:
      // If no effect can be attached, the material stays as it is, but the state still runs for
      // its full time.
      if (Corvane::Entity* effect =
              owner->AttachActionEffect("FX/Character_fx/Electrified_fx", "FX/Electrified", SPINE_BONE)) {
        // The handle also tells ReleaseElectrified that there is a material to take off.
        entry.Handle0 = effect;
        owner->SetActionBlendMaterial("FX/Character_fx/Electrified");
        owner->SetActionBlendFactor(1.0f);
      }
      entry.Duration = entry.Data->Params[0];
      entry.Time = 0.0f;
      entry.Phase = PHASE_RUNNING;
      return true;
    case PHASE_RUNNING:
      if (entry.Time > entry.Duration) {
        // The cooldown counts from the start of the action.
        entry.Phase = PHASE_COOLDOWN;
        ReleaseElectrified(runner, entry);
      }
      return true;
    case PHASE_STOPPING:
    case PHASE_END:
      // Stopped from outside (also by a stop of every action): the effect still goes.
      ReleaseElectrified(runner, entry);
      return false;
    default:
      return false;
  }
}

bool DamageAuraAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  switch (entry.Phase) {
    case PHASE_START:
      LaunchActionFX(runner, entry, 0, "", -1.0f);
      entry.Time = 0.0f;
      entry.Duration = 1.0f;
      entry.Phase = PHASE_RUNNING;
      return true;
    case PHASE_RUNNING:
      // The aura has no end of its own; it goes on asking about once a second until it is stopped.
      if (entry.Time > 1.0f) {
        entry.Time = 0.0f;
        // The damage goes out as float bits, the form in which IrradiatedAction reads its Param0.
        const uint32_t params[2] = {FloatWord(entry.Data->Params[1]), 0};
        owner->RequestActionNearPlayers(entry.Data->Params[0], IRRADIATED, params);
      }
      return true;
    case PHASE_STOPPING:
      StopActionFX(runner, entry, -1, 0.0f);
      entry.Phase = PHASE_END;
      return true;
    default:
      return false;
  }
}

bool IrradiatedAction(ActionRunner& runner, RunningAction& entry) {
  ActionRunner::IOwner* owner = runner.GetCallbacks();
  if (!owner || !entry.Data) return false;
  switch (entry.Phase) {
    case PHASE_START:
      // A start while the effect is still there keeps it instead of adding a second one.
      if (!HasActionFX(runner, entry)) LaunchActionFX(runner, entry, -1, SPINE_BONE, 10.0f);
      entry.Time = 0.0f;
      entry.Duration = entry.Data->Params[0];
      entry.Phase = PHASE_RUNNING;
      entry.Scratch1 = 0;
      entry.OnStop = EndStatusEffect;
      if (!entry.Data->Script.IsEmpty()) owner->RunActionScript(entry.Data->Script.c_str());
      return true;
    case PHASE_RUNNING:
      if (runner.IsDamageDecider()) {
        const float accumulated = FiniteWord(entry.Scratch1) + runner.StepDelta;
        entry.Scratch1 = FloatWord(accumulated);
        if (accumulated > DAMAGE_PERIOD) {
          // The damage is taken as it stands, without a damage type factor. No attacker is known,
          // so a player is named itself and others get -1.
          if (!owner->IsActionInvulnerable()) owner->ApplyActionDamage(FiniteWord(entry.Param0), Attacker(runner, -1));
          entry.Scratch1 = 0;
        }
      }
      if (entry.Time >= entry.Duration) entry.Phase = PHASE_STOPPING;
      return true;
    case PHASE_END:
      // Unless a stop from outside has ended the effect already.
      runner.RunEndCallback(entry);
      return false;
    // Only the time starts over; effect, duration and damage timer carry on, so a repeated dose
    // prolongs the state without restarting it.
    case PHASE_REFRESH:
      entry.Time = 0.0f;
      entry.Phase = PHASE_RUNNING;
      return true;
    default:
      return false;
  }
}

}  // namespace Actions
