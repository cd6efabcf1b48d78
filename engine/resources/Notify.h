// A piece of main-thread work handed over by another thread: the loader runs
// one when a load succeeds, the renderer runs queued ones each frame.
#pragma once
#include <cstdint>

namespace Corvane {

// Who deletes it is said where it is queued.
class INotify {
 public:
  virtual ~INotify() = default;
  virtual void Notify(int32_t param) = 0;
};

}  // namespace Corvane
