#include "game/characters/actions/CombatKit.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/Math.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/characters/actions/CombatOwner.h"

namespace Actions {

ICombatOwner* GetCombatOwner(ActionRunner& runner) { return dynamic_cast<ICombatOwner*>(runner.GetCallbacks()); }

float ShotHeading(const ActionRunner& runner, const RunningAction& entry) {
  if (runner.InNetworkGame) return static_cast<float>(static_cast<int16_t>(entry.Param0 & 0xffffu));
  const float h = entry.Param0Float();
  return std::isfinite(h) ? h : 0.0f;
}

bool FireWeapon(ActionRunner& runner, RunningAction& entry, Corvane::PluginNode* weapon,
                const Corvane::Vector3& point, bool last) {
  IActionWeapons* weapons = GetActionWeapons();
  if (!weapons || !weapon) return false;
  if (!weapons->Shoot(weapon, point, static_cast<int32_t>(entry.Param1 + entry.Scratch0), last)) return false;
  entry.Scratch0 += 1;
  return true;
}

}  // namespace Actions
