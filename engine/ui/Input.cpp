#include "engine/ui/Input.h"

#include "engine/foundation/Application.h"

namespace Corvane {

namespace {

// The virtual key of a button message and whether it goes down; 0 for others.
uint8_t ButtonKey(uint32_t message, bool* down) {
  switch (message) {
    case Platform::WM_LBUTTONDOWN:
    case Platform::WM_LBUTTONDBLCLK:  // arrives instead of the second down
      *down = true;
      return Input::VK_LBUTTON;
    case Platform::WM_RBUTTONDOWN:
    case Platform::WM_RBUTTONDBLCLK:
      *down = true;
      return Input::VK_RBUTTON;
    case Platform::WM_MBUTTONDOWN:
    case Platform::WM_MBUTTONDBLCLK:
      *down = true;
      return Input::VK_MBUTTON;
    case Platform::WM_LBUTTONUP:
      *down = false;
      return Input::VK_LBUTTON;
    case Platform::WM_RBUTTONUP:
      *down = false;
      return Input::VK_RBUTTON;
    case Platform::WM_MBUTTONUP:
      *down = false;
      return Input::VK_MBUTTON;
    default:
      return 0;
  }
}

}  // namespace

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
  Input* input = static_cast<Input*>(user);
  bool down = false;
  const uint8_t button = ButtonKey(message, &down);
  if (message == Platform::WM_MOUSEMOVE || button) {
    int32_t x = 0, y = 0, width = 0, height = 0;
    if (window && !Platform::GetOuterRect(window, x, y, width, height)) width = height = 0;
    const bool inside = input->OnMouseMessage(message, wparam, lparam, width, height);
    // Keep the messages coming while a button is held outside the window.
    if (window && button && down && inside) Platform::SetMouseCapture(window, true);
    if (window && button && !down && (wparam & 0xFFFF) == 0) Platform::SetMouseCapture(window, false);
    return false;
  }
  input->OnKeyMessage(message, wparam, lparam);
  return false;
}

void Input::OnKeyMessage(uint32_t message, uintptr_t virtualKey, intptr_t flags) {
  const bool down = message == Platform::WM_KEYDOWN || message == Platform::WM_SYSKEYDOWN;
  const bool up = message == Platform::WM_KEYUP || message == Platform::WM_SYSKEYUP;
  if ((!down && !up) || virtualKey > 255) return;
  m_aPending.push_back({static_cast<uint8_t>(virtualKey), down});
}

bool Input::OnMouseMessage(uint32_t message, uintptr_t wparam, intptr_t lparam, int32_t width, int32_t height) {
  bool down = false;
  const uint8_t button = ButtonKey(message, &down);
  if (message != Platform::WM_MOUSEMOVE && !button) return false;
  const uint32_t point = static_cast<uint32_t>(lparam);
  const int32_t x = static_cast<int32_t>(point & 0xFFFF);
  const int32_t y = static_cast<int32_t>(point >> 16);
  const bool inside = x > 0 && y > 0 && (width <= 0 || x < width) && (height <= 0 || y < height);
  if (message == Platform::WM_MOUSEMOVE) {
    if (!inside) return false;
    m_fPendingX = static_cast<float>(x);
    m_fPendingY = static_cast<float>(y);
    m_bMouseSeen = true;
    return true;
  }
  // A release counts wherever it happens (the window holds the capture).
  if (down && !inside) return false;
  m_aPending.push_back({button, down});
  return true;
}

bool Input::GetMousePosition(float* x, float* y) const {
  if (!m_bMouseKnown) return false;
  if (x) *x = m_fMouseX;
  if (y) *y = m_fMouseY;
  return true;
}

void Input::Update() {
  m_fMouseX = m_fPendingX;
  m_fMouseY = m_fPendingY;
  m_bMouseKnown = m_bMouseSeen;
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
