// Start-up of the weapons library: what the game object asks of it (shot
// pools emptied between states, the power-up rows) is installed here.
#pragma once

namespace Corvane {
class Plugins;
}

namespace WeaponServices {
// Files the weapon manager and the shoot manager and installs the game's combat hooks.
void Register(Corvane::Plugins* root);
// The hooks alone (tests that build their own tree).
void Install();
void Uninstall();
}  // namespace WeaponServices
