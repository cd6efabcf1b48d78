// The weapon service of the combat actions, installed with the weapons.
#pragma once

namespace WeaponActionHooks {
void Install();
void Uninstall();
}  // namespace WeaponActionHooks
