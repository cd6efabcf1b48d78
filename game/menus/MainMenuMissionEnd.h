// The main menu's mission end: the result, one row per player with score and
// kills, the chat box, and the next mission, a restart or the main screen.
#pragma once
#include "game/menus/MenuScreens.h"

namespace Corvane {
namespace MainMenuMissionEnd {

// The screen's buttons, in their navigation order.
constexpr const char* NEXT_BUTTON = "RESTART_MISSION";
constexpr const char* RESTART_BUTTON = "BACK_TO_LOBBY";
constexpr const char* MAIN_BUTTON = "MAIN_MENU";

// What the results offer now; won: the mission was won.
::MenuScreens::MissionEndButtons Offer(bool* won);

}  // namespace MainMenuMissionEnd
}  // namespace Corvane
