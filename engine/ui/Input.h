// The input plug-in: the per-frame key-state table, one byte per virtual-key
// code, filled from the main window's key messages.
#pragma once
#include <mutex>
#include <vector>

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Services.h"
#include "platform/window/Window.h"

namespace Corvane {

class Input : public PluginNode, public IKeyStateSource {
  CV_CLASS(Input, PluginNode)
  CV_TYPE_NAME("Input")
  CV_SINGLETON()

 public:
  const char* GetClassName() const override { return "Input"; }
  void onAllPluginsInit() override;
  void Update() override;
  void Uninit() override;

  const uint8_t* GetKeyStates() const override { return m_aKeys; }

  // A key message as the window delivers it (tests feed these directly).
  void OnKeyMessage(uint32_t message, uintptr_t virtualKey, intptr_t flags);

 private:
  static bool WindowHook(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                         void* user);

  struct KeyEvent {
    uint8_t uKey;
    bool bDown;
  };
  uint8_t m_aKeys[256] = {};
  std::vector<KeyEvent> m_aPending;
  bool m_bHooked = false;
};

}  // namespace Corvane
