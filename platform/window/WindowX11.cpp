// The X window under an SDL window, kept apart from Window.cpp: Xlib's header
// brings macros (None, Bool, Status...) that the rest of the window code must not see.
#include "platform/window/WindowX11.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace Platform {

unsigned long GetX11WindowId(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
  if (!window) return 0;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<unsigned long>(info.info.x11.window);
#else
  (void)window;
  return 0;
#endif
}

}  // namespace Platform
