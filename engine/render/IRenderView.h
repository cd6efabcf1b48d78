#pragma once
#include "engine/foundation/Locks.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/IRenderCamera.h"

namespace Corvane {

// The current scene as the render scene sees it: its active camera and the
// entity lock that drawing holds shared. Installed by the scene code.
class IRenderView {
 public:
  virtual ~IRenderView() = default;
  virtual IRenderCamera* GetActiveCamera() = 0;
  virtual ICriticalSection* GetEntityLock() = 0;
};
inline void SetRenderView(IRenderView* view) { ServiceSlot<IRenderView>::Set(view); }
inline IRenderView* GetRenderView() { return ServiceSlot<IRenderView>::Get(); }

}  // namespace Corvane
