// The main menu's lobby: the players' slots, the character choice and its
// preview, the chat box (shared with the mission end) and the start.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Corvane {
namespace MainMenuLobby {

// The longest chat line a player types.
constexpr size_t CHAT_INPUT_MAX = 64;

// The host of an online game, or an offline game: it decides the start.
bool DecidesStart();
void SetLocalCharacter(int32_t character);

}  // namespace MainMenuLobby
}  // namespace Corvane
