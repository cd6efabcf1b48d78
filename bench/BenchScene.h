// Draws made by a benchmark between the program's frames go inside the
// device's scene, as the renderer's frame makes them: the null device, like
// Direct3D 9, refuses a draw outside BeginScene and EndScene.
#pragma once
#include <cstdint>

#include "BenchClock.h"
#include "game/app/RendererTalvor.h"

namespace CorvaneBench {

inline Platform::D3D9::IDirect3DDevice9* ProgramDevice() {
  RendererTalvor* renderer = RendererTalvor::Get();
  return renderer ? renderer->GetDevice() : nullptr;
}

// A scene open on the program's device for a scope.
class DeviceScene {
 public:
  DeviceScene() : m_pDevice(ProgramDevice()) {
    if (m_pDevice) m_pDevice->BeginScene();
  }
  ~DeviceScene() {
    if (m_pDevice) m_pDevice->EndScene();
  }
  DeviceScene(const DeviceScene&) = delete;
  DeviceScene& operator=(const DeviceScene&) = delete;
  // The device's draws so far (0 without a device).
  uint64_t Draws() const { return m_pDevice ? m_pDevice->GetDrawCallCount() : 0; }

 private:
  Platform::D3D9::IDirect3DDevice9* m_pDevice;
};

}  // namespace CorvaneBench
