// The game's play clock: microseconds of play, reset when the game changes
// state. Camera paths advance by it; the game installs its clock, tests their own.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class IPlayClock {
 public:
  virtual ~IPlayClock() = default;
  virtual uint64_t GetPlayMicroseconds() = 0;
};

// The installed clock (not owned); without one the play clock reads 0.
inline IPlayClock* GetPlayClock() { return ServiceSlot<IPlayClock>::Get(); }
inline void SetPlayClock(IPlayClock* clock) { ServiceSlot<IPlayClock>::Set(clock); }

}  // namespace Corvane
