// The boss attack: one data-driven handler for a boss's ranged attacks. The
// action's parameters choose the weapons that fire together, how they aim,
// how often they fire and whether the aim sweeps; up to three animations
// (wind-up, firing, recovery) play at one time scale, and the action's
// Script hears of each stage through the ActionParam table.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/foundation/Math.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/ActionShared.h"
#include "game/characters/actions/CombatKit.h"
#include "game/characters/actions/CombatOwner.h"

namespace Actions {

using Corvane::Vector2;
using Corvane::Vector3;

namespace {

constexpr int32_t SET_SLOTS = 11;

// What one attack keeps between steps: its weapon set (slot 0 the main
// weapon, 1 to 10 the secondary weapons) as the serials of the instances the
// slots held when it was built (0 where the mask leaves a slot out), the AI
// target's network id then, the time of its last shot and whether the Script
// ran in the firing phase. A slot's weapon is looked up again at each step
// and used only while it is the same instance.
struct BossAttack {
  bool bBuilt = false;
  int32_t aiSlots[SET_SLOTS] = {};
  int32_t iTargetId = -1;
  float fLastShot = 0.0f;
  bool bScriptRan = false;
};

BossAttack* StateOf(RunningAction& entry) { return static_cast<BossAttack*>(entry.Handle0); }

uint32_t WeaponMask(const ActionData& d) {
  const float m = d.Params[2];
  return std::isfinite(m) && m > 0.0f ? static_cast<uint32_t>(m) & 0x7ffu : 0u;
}

// A time scale of 0 (or no number) would divide by zero: it counts as 1.
float TimeScale(const ActionData& d) {
  const float s = d.Params[4];
  return std::isfinite(s) && s > 0.0f ? s : 1.0f;
}

float AimMode(const ActionData& d) { return std::isfinite(d.Params[3]) ? d.Params[3] : 0.0f; }
bool AimsAtTarget(float mode) { return mode >= 2.0f && mode < 5.0f; }
bool Charges(float mode) { return mode >= 2.0f && mode <= 4.0f; }

void Build(ICombatOwner& c, BossAttack& st, uint32_t mask) {
  IActionWeapons* weapons = GetActionWeapons();
  WeaponValues v;
  for (int32_t slot = 0; slot < SET_SLOTS; ++slot) {
    Corvane::PluginNode* w = (mask >> slot & 1u) ? c.GetCombatWeapon(slot) : nullptr;
    // Serials start at 1: 0 marks a slot left out.
    st.aiSlots[slot] = w && weapons && weapons->Describe(w, &v) && v.iSerial != 0 ? v.iSerial : 0;
  }
  Corvane::GameActor* target = c.CombatAITarget();
  TargetInfo info;
  st.iTargetId = target && c.DescribeCombatTarget(target, &info) ? info.iNetworkId : -1;
  st.bBuilt = true;
}

// The weapon of a slot of the set, when the slot still holds the instance the set was built with.
Corvane::PluginNode* SetWeapon(ICombatOwner& c, const BossAttack& st, int32_t slot) {
  IActionWeapons* weapons = GetActionWeapons();
  if (!weapons || !st.bBuilt || st.aiSlots[slot] == 0) return nullptr;
  Corvane::PluginNode* w = c.GetCombatWeapon(slot);
  WeaponValues v;
  return w && weapons->Describe(w, &v) && v.iSerial == st.aiSlots[slot] ? w : nullptr;
}

void CeaseSet(ICombatOwner& c, BossAttack& st) {
  IActionWeapons* weapons = GetActionWeapons();
  if (!weapons || !st.bBuilt) return;
  for (int32_t slot = 0; slot < SET_SLOTS; ++slot)
    if (Corvane::PluginNode* w = SetWeapon(c, st, slot)) weapons->CeaseFire(w);
}

void ReleaseSet(ICombatOwner& c, BossAttack& st) {
  CeaseSet(c, st);
  for (int32_t& serial : st.aiSlots) serial = 0;
  st.bBuilt = false;
}

void FireSet(ActionRunner& runner, RunningAction& entry, ICombatOwner& c, BossAttack& st, const Vector3& point,
             bool flag) {
  for (int32_t slot = 0; slot < SET_SLOTS; ++slot)
    if (Corvane::PluginNode* w = SetWeapon(c, st, slot)) FireWeapon(runner, entry, w, point, flag);
}

// The end of the attack however it ends: the weapons cease and the state goes.
void EndAttack(ActionRunner& runner, RunningAction& entry) {
  if (BossAttack* st = StateOf(entry)) {
    if (ICombatOwner* c = GetCombatOwner(runner))
      ReleaseSet(*c, *st);
    delete st;
  }
  entry.Handle0 = nullptr;
}

// The weapon the attack aims from: the main weapon when the mask names it,
// else the secondary weapon of the lowest named slot; null without one.
Corvane::PluginNode* OriginWeapon(ICombatOwner& c, uint32_t mask, WeaponValues* values) {
  IActionWeapons* weapons = GetActionWeapons();
  if (!weapons) return nullptr;
  for (int32_t slot = 0; slot < SET_SLOTS; ++slot) {
    if (!(mask >> slot & 1u)) continue;
    Corvane::PluginNode* w = c.GetCombatWeapon(slot);
    return w && weapons->Describe(w, values) ? w : nullptr;
  }
  return nullptr;
}

void RunState(ActionRunner& runner, const RunningAction& entry, int32_t state, int32_t animation, float duration) {
  const ActionData& d = *entry.Data;
  if (d.Script.IsEmpty()) return;
  char prefix[128];
  if (state == 3)
    std::snprintf(prefix, sizeof(prefix), "local ActionParam={state=3};");
  else
    std::snprintf(prefix, sizeof(prefix), "local ActionParam={state=%i,animation=%i,duration=%g};", state, animation,
                  duration);
  runner.GetCallbacks()->RunActionScript((std::string(prefix) + d.Script.c_str()).c_str());
}

int32_t AnimationAt(const ActionData& d, int32_t index) {
  return index >= 0 && index < d.AnimationCount ? d.GetAnimation(index) : -1;
}

void Play(ActionRunner& runner, const RunningAction& entry, int32_t animation, bool loop, float scale) {
  if (animation < 0) return;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  o.SetActionAnimationTimeFactor(animation, 1.0f / scale);
  o.PlayActionAnimation(entry.Data->Channel, animation, entry.Data->BlendTime, loop, entry.AuxTime);
}

void StopCurrent(ActionRunner& runner, const RunningAction& entry) {
  const int32_t animation = AnimationAt(*entry.Data, entry.AnimIndex);
  if (animation >= 0)
    runner.GetCallbacks()->StopActionAnimation(entry.Data->Channel, animation, entry.Data->BlendTime);
}

float LengthOf(ActionRunner& runner, int32_t animation) {
  return animation >= 0 ? runner.GetCallbacks()->GetActionAnimationLength(animation) : 0.0f;
}

// Sweep factor at progress p of the firing: one way (0 to 1), or swinging
// 0, -0.5, +0.5 and back to 0.
float SweepFactor(float p, bool oneWay) {
  if (oneWay) return p;
  if (p < 0.25f) return -2.0f * p;
  if (p < 0.75f) return 2.0f * p - 1.0f;
  return 2.0f - 2.0f * p;
}

Vector3 OnGround(ICombatOwner& c, const Vector3& p) {
  return Vector3(p.x, c.CombatTerrainHeight(p.x, p.z, c.GetCombatPosition().y), p.z);
}

Vector3 AimPointOf(ActionRunner& runner, ICombatOwner& c, const BossAttack* st, const ActionData& d,
                   Corvane::PluginNode* origin, const WeaponValues& ov) {
  const Vector3 own = c.GetCombatPosition();
  const Vector3 from = origin ? ov.vShotOrigin : own;
  const Vector2 base = origin ? ov.vDirection : runner.GetCallbacks()->GetActionForward();
  const float mode = AimMode(d);
  if (!AimsAtTarget(mode) || !st || !st->bBuilt || st->iTargetId == -1)
    return OnGround(c, own + Vector3(base.x, 0.0f, base.y) * 100.0f);
  Corvane::GameActor* target = c.CombatFindActor(st->iTargetId);
  TargetInfo info;
  if (!target || !c.DescribeCombatTarget(target, &info)) {
    // The target has left the map: along the base direction at the weapon's range.
    const float range = origin ? (ov.bResource ? ov.fRange : 0.0f) : 100.0f;
    return OnGround(c, from + Vector3(base.x, 0.0f, base.y) * range);
  }
  if (mode >= 4.0f) {
    const Vector2 forward = runner.GetCallbacks()->GetActionForward();
    const float dx = info.vPosition.x - from.x, dz = info.vPosition.z - from.z;
    const float distance = std::sqrt(dx * dx + dz * dz);
    return OnGround(c, from + Vector3(forward.x, 0.0f, forward.y) * distance);
  }
  if (mode >= 3.0f) return c.CombatAimPoint(target, own);
  return info.vPosition;
}

// Whether a shot is due at this step of the firing phase; a due shot marks the time.
bool ShotDue(const RunningAction& entry, BossAttack& st, const ActionData& d, float scale,
             Corvane::PluginNode* origin, const WeaponValues& ov) {
  const float t = entry.Time, last = st.fLastShot;
  const bool triggerOne = !origin || !ov.bResource || ov.iTriggerType == 1;
  const float interval = d.Params[1] >= 1.0f && triggerOne ? entry.Duration / d.Params[1] : 0.0f;
  bool due = t > d.Params[0] * scale && (last <= 0.0f || t - last > interval);
  // The clip rhythm: a spent clip waits the reload time, then a new one begins.
  bool newClip = false;
  if (!triggerOne && ov.iClipAmmo > 0 && ov.iShotCounter >= ov.iClipAmmo) {
    due = due && t - last > ov.fReloadTime;
    newClip = due;
  }
  if (newClip)
    if (IActionWeapons* weapons = GetActionWeapons()) weapons->ResetShotCounter(origin);
  if (due) st.fLastShot = t;
  return due;
}

}  // namespace

bool BossAttackAction(ActionRunner& runner, RunningAction& entry) {
  ICombatOwner* c = GetCombatOwner(runner);
  if (!c || !entry.Data) return false;
  const ActionData& d = *entry.Data;
  ActionRunner::IOwner& o = *runner.GetCallbacks();
  const uint32_t mask = WeaponMask(d);
  const float scale = TimeScale(d);
  const float mode = AimMode(d);

  if (entry.Phase >= PHASE_STOPPING) {
    if (entry.Phase == PHASE_END) {
      if (d.AnimationCount > 0) StopCurrent(runner, entry);
      StopActionFX(runner, entry, -1, 0.0f);
      EndAttack(runner, entry);
    }
    return false;
  }
  if (entry.Phase > PHASE_START && entry.Phase < PHASE_RUNNING) return false;

  if (entry.Phase == PHASE_START && !entry.Handle0) {
    entry.Handle0 = new BossAttack();
    entry.OnStop = EndAttack;
  }
  BossAttack* st = StateOf(entry);
  if (!st) return false;

  // Sweep.
  if (d.Params[5] != 0.0f && std::isfinite(d.Params[5])) {
    if (entry.Phase < 21) {
      runner.RotationFactor = 0.0f;
    } else if (entry.Phase == 21) {
      float p = entry.Duration > 0.0f ? entry.Time / entry.Duration : 0.0f;
      p = p < 0.0f ? 0.0f : (p > 1.0f ? 1.0f : p);
      const float factor = SweepFactor(p, d.Params[3] > 0.0f);
      runner.AimDirection = DirectionOfHeading(ShotHeading(runner, entry) + d.Params[5] * factor);
      runner.RotationFactor = 1000.0f;
    }
  }
  // The weapon set, built once.
  if (!st->bBuilt && mask != 0) Build(*c, *st, mask);

  WeaponValues ov;
  Corvane::PluginNode* origin = OriginWeapon(*c, mask, &ov);
  if (entry.Phase >= 1 && entry.Phase <= 21) {
    const Vector3 aim = AimPointOf(runner, *c, st, d, origin, ov);
    if (entry.Phase == 21) {
      const bool due = ShotDue(entry, *st, d, scale, origin, ov);
      if (mask == 0) {
        if (due && !st->bScriptRan) {
          st->bScriptRan = true;
          if (!d.Script.IsEmpty()) o.RunActionScript(d.Script.c_str());
        }
      } else if (st->bBuilt) {
        if (due)
          FireSet(runner, entry, *c, *st, aim, Charges(mode));
        else
          CeaseSet(*c, *st);
      }
    }
    if (st->bBuilt && Charges(mode))
      if (IActionWeapons* weapons = GetActionWeapons())
        for (int32_t slot = 0; slot < SET_SLOTS; ++slot)
          if (Corvane::PluginNode* w = SetWeapon(*c, *st, slot))
            weapons->StartCharging(w, entry.Duration - entry.Time, aim);
  }

  switch (entry.Phase) {
    case PHASE_START: {
      if (origin)
        if (IActionWeapons* weapons = GetActionWeapons()) weapons->ResetShotCounter(origin);
      if (runner.InNetworkGame) {
        c->SetCombatYaw(static_cast<float>(static_cast<int16_t>(entry.Param0 & 0xffffu)));
        runner.AimDirection = o.GetActionForward();
      }
      const int32_t a = AnimationAt(d, entry.AnimIndex);
      const float length = LengthOf(runner, a);
      bool loop = false;
      if (d.AnimationCount == 1) {
        loop = d.Params[1] > 1.0f;
        entry.Duration = (d.Params[1] > 0.0f ? d.Params[1] : 1.0f) * length * scale;
        entry.Phase = 21;
      } else if (d.AnimationCount >= 2) {
        entry.Duration = length * scale;
        entry.Phase = PHASE_RUNNING;
      } else {
        entry.Duration = scale * d.Params[1];
        entry.Phase = 21;
      }
      Play(runner, entry, a, loop, scale);
      entry.Time = 0.0f;
      RunState(runner, entry, 0, a, entry.Duration);
      LaunchActionFX(runner, entry, -1, SPINE_BONE, 10.0f);
      return true;
    }
    case PHASE_RUNNING:
      if (entry.Time >= entry.Duration) {
        entry.AnimIndex += 1;
        const int32_t a = AnimationAt(d, entry.AnimIndex);
        Play(runner, entry, a, d.Params[1] > 1.0f, scale);
        entry.Time = 0.0f;
        entry.Duration = scale * (d.Params[1] > 0.0f ? d.Params[1] : 1.0f) * LengthOf(runner, a);
        entry.Phase = 21;
        RunState(runner, entry, 1, a, entry.Duration);
      }
      return true;
    case 21:
      if (entry.Time >= entry.Duration) {
        if (d.AnimationCount < 3) {
          StopCurrent(runner, entry);
          ReleaseSet(*c, *st);
          StopActionFX(runner, entry, -1, 0.0f);
          runner.FinishRunning(entry);
        } else {
          entry.AnimIndex += 1;
          const int32_t a = AnimationAt(d, entry.AnimIndex);
          entry.Time = 0.0f;
          entry.Duration = LengthOf(runner, a) * scale;
          entry.Phase = 22;
          RunState(runner, entry, 2, a, entry.Duration);
          Play(runner, entry, a, false, scale);
        }
      }
      return true;
    case 22:
      if (entry.Time >= entry.Duration) {
        StopCurrent(runner, entry);
        RunState(runner, entry, 3, -1, 0.0f);
        ReleaseSet(*c, *st);
        StopActionFX(runner, entry, -1, 0.0f);
        runner.FinishRunning(entry);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace Actions
