// The main menu's options screen: ten settings, each a value button between
// two arrows; APPLY writes them back and saves the configuration.
#pragma once
#include <cstdint>

namespace Corvane {
namespace MainMenuOptions {

// The longest APPLY waits for the loader before it gives up, logged.
constexpr int32_t APPLY_WAIT_SECONDS = 30;

}  // namespace MainMenuOptions
}  // namespace Corvane
