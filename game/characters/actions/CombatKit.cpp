/*
 * Gives the combat handlers their common ground: the combat side of a runner's owner, the shot
 * heading, numbered shots and scripts with one local value.
 */
#include "game/characters/actions/CombatKit.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/foundation/Math.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/CombatOwner.h"

namespace Actions {

// A cast across to a sibling interface of the same object; null when the owner is no combatant.
ICombatOwner* GetCombatOwner(ActionRunner& runner) { return dynamic_cast<ICombatOwner*>(runner.GetCallbacks()); }

float ShotHeading(const ActionRunner& runner, const RunningAction& entry) {
  // The cast to int16_t restores the sign: a low half of 0xFFA6 reads as -90 degrees.
  if (runner.InNetworkGame) return static_cast<float>(static_cast<int16_t>(entry.Param0 & 0xffffu));
  const float h = entry.Param0Float();
  return std::isfinite(h) ? h : 0.0f;
}

bool FireWeapon(ActionRunner& runner, RunningAction& entry, Corvane::PluginNode* weapon,
                const Corvane::Vector3& point, bool last) {
  IActionWeapons* weapons = GetActionWeapons();
  if (!weapons || !weapon) return false;
  if (!weapons->Shoot(weapon, point, static_cast<int32_t>(entry.Param1 + entry.Scratch0), last)) return false;
  // Counted only after success, so a refused shot leaves its number to the next one.
  entry.Scratch0 += 1;
  return true;
}

void RunScriptWithLocal(ActionRunner& runner, const RunningAction& entry, const char* name, uint32_t value) {
  if (!entry.Data || entry.Data->Script.IsEmpty()) return;
  // Room for a name of up to 43 characters beside a ten-digit value.
  char prefix[64];
  std::snprintf(prefix, sizeof(prefix), "local %s = %u;", name, value);
  runner.GetCallbacks()->RunActionScript((std::string(prefix) + entry.Data->Script.c_str()).c_str());
}

}  // namespace Actions
