// Starting an OpenAL source at a pitch of 0 (the game paused).
#pragma once

#include <AL/al.h>

#include <cstdint>

namespace Corvane {

// OpenAL has no paused start: the mixer may take a source between its play
// and its pause, so it is started silent, paused and put back to its first
// sample before it gets its gain.
inline void StartSourcePaused(uint32_t source, float gain) {
  alSourcef(source, AL_GAIN, 0.0f);
  alSourcePlay(source);
  alSourcePause(source);
  alSourcei(source, AL_SAMPLE_OFFSET, 0);
  alSourcef(source, AL_GAIN, gain);
}

}  // namespace Corvane
