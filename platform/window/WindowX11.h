// The X window id of an SDL window on SDL's x11 driver.
#pragma once

struct SDL_Window;

namespace Platform {

// 0 on another driver, or when SDL cannot tell.
unsigned long GetX11WindowId(SDL_Window* window);

}  // namespace Platform
