// Scripted input for program runs: SDL events pushed into the program's
// window (keys, mouse moves and buttons) and game pads whose state a test sets
// (installed with Input::SetPadBackend).
#pragma once
#include <SDL2/SDL.h>

#include <cstdint>

#include "engine/foundation/Application.h"
#include "platform/input/GamePads.h"
#include "platform/window/Window.h"

namespace CorvaneTest {

inline uint32_t ProgramWindowID() {
  Corvane::Application* app = Corvane::Application::Get();
  SDL_Window* window = app ? Platform::GetSDLWindow(app->GetWindow()) : nullptr;
  return window ? SDL_GetWindowID(window) : 0;
}

// The program window's client size; false without a window.
inline bool ProgramWindowSize(int* width, int* height) {
  Corvane::Application* app = Corvane::Application::Get();
  SDL_Window* window = app ? Platform::GetSDLWindow(app->GetWindow()) : nullptr;
  if (!window) return false;
  SDL_GetWindowSize(window, width, height);
  return true;
}

inline void PushKey(SDL_Scancode code, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = ProgramWindowID();
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = SDL_GetKeyFromScancode(code);
  SDL_PushEvent(&e);
}

inline void PushMouseMove(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = ProgramWindowID();
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
}

// Notches of the mouse wheel, positive away from the user.
inline void PushWheel(int notches) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = ProgramWindowID();
  e.wheel.y = notches;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  SDL_PushEvent(&e);
}

// button: SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE or SDL_BUTTON_RIGHT.
inline void PushMouseButton(uint8_t button, bool down, int x, int y) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = ProgramWindowID();
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.button.clicks = 1;
  e.button.x = x;
  e.button.y = y;
  SDL_PushEvent(&e);
}

// Four pads whose connection and data the test sets between frames.
class FakePads : public Platform::IGamePadBackend {
 public:
  void Connect(uint32_t index, bool connected) { m_abConnected[index % Platform::MAX_GAME_PADS] = connected; }
  void Set(uint32_t index, const Platform::PadData& data) {
    index %= Platform::MAX_GAME_PADS;
    m_aData[index] = data;
    ++m_auPacket[index];
  }
  bool GetState(uint32_t index, uint32_t* packet, Platform::PadData* out) override {
    if (index >= Platform::MAX_GAME_PADS || !m_abConnected[index]) return false;
    if (packet) *packet = m_auPacket[index];
    if (out) *out = m_aData[index];
    return true;
  }

 private:
  bool m_abConnected[Platform::MAX_GAME_PADS] = {};
  Platform::PadData m_aData[Platform::MAX_GAME_PADS];
  uint32_t m_auPacket[Platform::MAX_GAME_PADS] = {};
};

}  // namespace CorvaneTest
