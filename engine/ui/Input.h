// The input plug-in: the per-frame key-state table, one byte per virtual-key
// code, filled from the main window's key and mouse-button messages (the
// buttons as virtual keys 1 left, 2 right, 4 middle), and the mouse position.
#pragma once
#include <mutex>
#include <vector>

#include "engine/foundation/InputSources.h"
#include "engine/foundation/PluginNode.h"
#include "platform/window/Window.h"

namespace Corvane {

class Input : public PluginNode, public IKeyStateSource {
  CV_CLASS(Input, PluginNode)
  CV_TYPE_NAME("Input")
  CV_SINGLETON()

 public:
  enum MouseKeys : uint8_t {
    VK_LBUTTON = 1,
    VK_RBUTTON = 2,
    VK_MBUTTON = 4,
  };

  const char* GetClassName() const override { return "Input"; }
  void onAllPluginsInit() override;
  void Update() override;
  void Uninit() override;

  const uint8_t* GetKeyStates() const override { return m_aKeys; }
  // The position taken by the last update; false until a move has been seen.
  bool GetMousePosition(float* x, float* y) const override;

  // A key message as the window delivers it (tests feed these directly).
  void OnKeyMessage(uint32_t message, uintptr_t virtualKey, intptr_t flags);
  // A mouse message (lparam = x | y << 16, client pixels). width/height bound
  // moves and button downs (0 < x < width, 0 < y < height); a bound of 0 or
  // below is not tested. True when the message is a mouse message.
  bool OnMouseMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, int32_t width = 0,
                      int32_t height = 0);

 private:
  static bool WindowHook(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                         void* user);

  struct KeyEvent {
    uint8_t uKey;
    bool bDown;
  };
  uint8_t m_aKeys[256] = {};
  std::vector<KeyEvent> m_aPending;
  float m_fMouseX = 0.0f;
  float m_fMouseY = 0.0f;
  float m_fPendingX = 0.0f;
  float m_fPendingY = 0.0f;
  bool m_bMouseSeen = false;     // a move has been accepted
  bool m_bMouseKnown = false;    // an update has taken it
  bool m_bHooked = false;
};

}  // namespace Corvane
