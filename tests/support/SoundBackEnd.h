// Tests play sound on OpenAL Soft's null back end unless they choose one: a
// machine without a sound card would otherwise log the game's no-device error
// in every run. A test that names an OpenAL Soft variable for a program it
// starts (ALSOFT_CONF for the wave writer, ALSOFT_DRIVERS) chooses for it, and
// the default is not passed down.
#pragma once
#include <string>
#include <vector>

namespace Corvane::Test {

inline constexpr const char* kDefaultSoundDrivers = "null";

// Whether entries ("NAME=value") choose the sound back end themselves.
inline bool ChoosesSoundBackEnd(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries)
    if (entry.rfind("ALSOFT_", 0) == 0) return true;
  return false;
}

}  // namespace Corvane::Test
