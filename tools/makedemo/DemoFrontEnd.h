// The front end's demo data: the game GUI's 46 textures under <folder>/gui
// (data names in lower case) and the menus' background scene
// <folder>/scenes/character_selection.scene (the demo rig under the sun).
#pragma once
#include <cstdint>
#include <string>

constexpr uint32_t DEMO_GUI_TEXTURE_COUNT = 46;
constexpr uint32_t DEMO_GUI_LOADING_ICON = 7;
extern const char* const DEMO_GUI_TEXTURES[DEMO_GUI_TEXTURE_COUNT];

// The main menu's background: top to bottom.
constexpr uint8_t DEMO_MENU_BACKGROUND_TOP[3] = {30, 60, 120};
constexpr uint8_t DEMO_MENU_BACKGROUND_BOTTOM[3] = {10, 15, 35};

bool WriteDemoFrontEnd(const std::string& folder);
