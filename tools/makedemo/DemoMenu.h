// The demo's main-menu sprite: its JSON description and tile pictures under
// <folder>/../sprites/mainmenu, built by the sprite tool into
// <folder>/gui/flash/mainmenu.ttr2 and its atlas mainmenu.png.
#pragma once
#include <string>

bool WriteDemoMenu(const std::string& folder);

// The item drawn without texts (a panel and three tinted bars), for picture checks.
constexpr int DEMO_MENU_PLAIN_ITEM = 12;
