// What cameras need of the renderer, which lives above them: device events
// and the sizes that give an automatic aspect.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

// Device events the renderer passes on to its listeners.
class IDeviceEventListener {
 public:
  virtual ~IDeviceEventListener() = default;
  virtual void OnDeviceLost() = 0;
  virtual void OnDeviceReset() = 0;
  virtual void OnDeviceResized() = 0;
  virtual void OnDeviceDestroyed() = 0;
};

// The renderer installs itself as the host; without one the listeners go
// unregistered and an automatic aspect is 1.
class ICameraRendererHost {
 public:
  virtual ~ICameraRendererHost() = default;
  // Once per listener; each listed listener holds a reference on the renderer.
  virtual void AddDeviceListener(IDeviceEventListener* listener) = 0;
  virtual void RemoveDeviceListener(IDeviceEventListener* listener) = 0;
  // Width / height of the largest display mode.
  virtual float GetDisplayAspectRatio() = 0;
  virtual uint32_t GetBackBufferWidthPixels() = 0;
  virtual uint32_t GetBackBufferHeightPixels() = 0;
};

inline ICameraRendererHost* GetCameraRendererHost() { return ServiceSlot<ICameraRendererHost>::Get(); }
inline void SetCameraRendererHost(ICameraRendererHost* host) { ServiceSlot<ICameraRendererHost>::Set(host); }

}  // namespace Corvane
