/*
 * Answers false for every slot, whatever number it is given.
 */
#include "game/net/VoiceTalking.h"

namespace VoiceChat {

bool IsTalking(int32_t) { return false; }

}  // namespace VoiceChat
