// The abstract renderer plug-in. It owns the device and has the application
// create the main window before the device is made.
#pragma once
#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Services.h"

namespace Corvane {

class Renderer : public PluginNode, public ICriticalSection, public IRendererDevice {
  CV_CLASS(Renderer, PluginNode)
  CV_TYPE_NAME("Renderer")
  CV_SINGLETON()

 public:
  const char* GetClassName() const override { return "Renderer"; }
  void onCreate() override;

  void CreateDevice() override;
  void DestroyDevice() override;
  void CheckResolution() override;

  bool HasDevice() const { return m_bHasDevice; }
  // Set when the window size, anti-aliasing or full-screen flag differs from the device's.
  bool NeedsReset() const { return m_bNeedsReset; }

 protected:
  bool m_bHasDevice = false;
  bool m_bNeedsReset = false;
  int32_t m_iDeviceWidth = 0;
  int32_t m_iDeviceHeight = 0;
  int32_t m_iDeviceAntiAliasing = 0;
  bool m_bDeviceFullscreen = false;
};

}  // namespace Corvane
