// The time sources of the resource model: the monotonic clock that rations the
// loader's main-thread work per frame, and the frame step that idle masters
// accumulate. Tests install their own clock to drive both by hand.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class IResourceClock {
 public:
  virtual ~IResourceClock() = default;
  // A monotonic time in microseconds.
  virtual int64_t GetMicroseconds() = 0;
  // The current frame step in seconds, time factor applied.
  virtual float GetFrameSeconds() = 0;
};

// The installed clock, or the default one: the steady clock, and the
// application's frame step (0 while there is no application).
IResourceClock* GetResourceClock();
// Installs a clock (not owned); null restores the default.
inline void SetResourceClock(IResourceClock* clock) { ServiceSlot<IResourceClock>::Set(clock); }

}  // namespace Corvane
