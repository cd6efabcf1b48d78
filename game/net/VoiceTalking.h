// What the screens ask of the voice chat: whether a player is heard now.
#pragma once
#include <cstdint>

namespace VoiceChat {

// The player of board row slot (0..3) is talking; false while there is no voice chat.
bool IsTalking(int32_t slot);

}  // namespace VoiceChat
