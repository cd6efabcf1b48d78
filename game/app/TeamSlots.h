// The order of the players within a team, by the team bytes of the four
// player slots in slot order (free slots count: their team byte stays).
#pragma once
#include <cstdint>

namespace TeamSlots {

constexpr int32_t COUNT = 4;

// How many slots before slot n are of slot n's team.
inline int32_t TeamIndex(const int8_t (&teams)[COUNT], int32_t n) {
  if (n < 0 || n >= COUNT) return 0;
  int32_t before = 0;
  for (int32_t i = 0; i < n; ++i)
    if (teams[i] == teams[n]) ++before;
  return before;
}

// The k-th slot of team, in slot order; -1 without one.
inline int32_t TeamSlot(const int8_t (&teams)[COUNT], int8_t team, uint32_t k) {
  for (int32_t i = 0; i < COUNT; ++i)
    if (teams[i] == team && TeamIndex(teams, i) == static_cast<int32_t>(k)) return i;
  return -1;
}

}  // namespace TeamSlots
