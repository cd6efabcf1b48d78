// The main menu's server list: the lobbies found, refreshed while shown; a
// row is selected by keys or the mouse and joined with JOIN or a double click.
#pragma once
#include <cstdint>

namespace Corvane {
namespace MainMenuServerList {

// The pop-up shown while a join is under way.
constexpr const char* JOINING_POPUP = "JoiningGame";

}  // namespace MainMenuServerList
}  // namespace Corvane
