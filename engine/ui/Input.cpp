#include "engine/ui/Input.h"

#include "engine/foundation/Application.h"

namespace Corvane {

void Input::onAllPluginsInit() {
  if (Application* app = Application::Get()) {
    app->AddWindowHook(0, &Input::WindowHook, this);
    m_bHooked = true;
  }
}

void Input::Uninit() {
  if (m_bHooked)
    if (Application* app = Application::Get()) app->RemoveWindowHook(&Input::WindowHook, this);
  m_bHooked = false;
  PluginNode::Uninit();
}

bool Input::WindowHook(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                       void* user) {
  static_cast<Input*>(user)->OnKeyMessage(message, wparam, lparam);
  return false;
}

void Input::OnKeyMessage(uint32_t message, uintptr_t virtualKey, intptr_t flags) {
  const bool down = message == Platform::WM_KEYDOWN || message == Platform::WM_SYSKEYDOWN;
  const bool up = message == Platform::WM_KEYUP || message == Platform::WM_SYSKEYUP;
  if ((!down && !up) || virtualKey > 255) return;
  m_aPending.push_back({static_cast<uint8_t>(virtualKey), down});
}

void Input::Update() {
  // Pressed and released last one frame; held follows the key.
  for (uint8_t& key : m_aKeys) key &= KEY_HELD;
  for (const KeyEvent& e : m_aPending) {
    uint8_t& key = m_aKeys[e.uKey];
    if (e.bDown) {
      if (!(key & KEY_HELD)) key |= KEY_PRESSED;  // auto-repeat sets nothing new
      key |= KEY_HELD;
    } else {
      if (key & KEY_HELD) key |= KEY_RELEASED;
      key &= static_cast<uint8_t>(~KEY_HELD);
    }
  }
  m_aPending.clear();
}

}  // namespace Corvane
