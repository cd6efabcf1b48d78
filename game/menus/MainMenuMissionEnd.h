// The main menu's mission end: the result, one row per player with score and
// kills, the chat box, and the next mission, a restart or the main screen.
#pragma once

namespace Corvane {
namespace MainMenuMissionEnd {

// The screen's buttons, in their navigation order.
constexpr const char* NEXT_BUTTON = "RESTART_MISSION";
constexpr const char* RESTART_BUTTON = "BACK_TO_LOBBY";
constexpr const char* MAIN_BUTTON = "MAIN_MENU";

}  // namespace MainMenuMissionEnd
}  // namespace Corvane
