// The menus' side of the game object: the game's GUI manager, made and fed
// as the game's state changes, the loading screen and the menus' fonts.
#pragma once

namespace GameMenus {

// Makes the menus the game object's (see game/app/GameMenus.h).
void Install();
void Uninstall();

}  // namespace GameMenus
