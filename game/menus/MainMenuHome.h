// The main menu's main screen: three levels of buttons (play online or
// offline, options, exit, credits; the game mode; create or join).
#pragma once
#include <cstddef>
#include <cstdint>

namespace Corvane {
namespace MainMenuHome {

struct MainButton {
  int32_t level;
  const char* name;
  const char* caption;
};
constexpr size_t MAIN_BUTTON_COUNT = 10;
extern const MainButton kMainButtons[MAIN_BUTTON_COUNT];

}  // namespace MainMenuHome
}  // namespace Corvane
