#include "platform/window/Window.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/os/Os.h"
#include "platform/os/RasterizerThreads.h"
#include "platform/window/KeyState.h"
#include "platform/window/WindowX11.h"

// Xlib's display, only ever handed back to Xlib.
struct _XDisplay;

namespace Platform {

struct WindowMessage {
  uint32_t uMessage;
  uintptr_t uWParam;
  intptr_t iLParam;
  // Key messages made from the keyboard have set the key state already
  // (from the physical, sided key); posted ones set it on delivery.
  bool bKeyStateSet = false;
};

struct WindowImpl {
  SDL_Window* pWindow = nullptr;
  uint32_t uId = 0;
  WindowProc pProc = nullptr;
  void* pUser = nullptr;
  std::deque<WindowMessage> aPosted;  // guarded by s_Lock
  int32_t iPumpDepth = 0;
  bool bDestroyed = false;
  // Client size to come back to when leaving full screen with no size given.
  int32_t iWindowedWidth = 0;
  int32_t iWindowedHeight = 0;
  uint32_t uMouseButtons = 0;  // MK_ button bits
  // Size of the icon SDL last took for the window (0 x 0: none).
  uint32_t uIconWidth = 0;
  uint32_t uIconHeight = 0;
  // Its X window (0: none or another driver), and whether its loss was turned into WM_CLOSE.
  unsigned long uXWindow = 0;
  bool bLossSent = false;
};

namespace {

std::mutex s_Lock;  // the window list and the posted queues
std::vector<WindowImpl*> s_aWindows;
bool s_bVideoStarted = false;
bool s_bQuitSignalSeen = false;

void Report(const char* format, const char* detail) {
  char text[512];
  std::snprintf(text, sizeof(text), format, detail ? detail : "");
  DebugOutput(text);
}

bool IsRegistered(WindowImpl* window) {
  std::lock_guard<std::mutex> lock(s_Lock);
  return std::find(s_aWindows.begin(), s_aWindows.end(), window) != s_aWindows.end();
}

WindowImpl* FindById(uint32_t id) {
  std::lock_guard<std::mutex> lock(s_Lock);
  for (WindowImpl* w : s_aWindows)
    if (!w->bDestroyed && w->uId == id) return w;
  return nullptr;
}

void Unregister(WindowImpl* window) {
  std::lock_guard<std::mutex> lock(s_Lock);
  s_aWindows.erase(std::remove(s_aWindows.begin(), s_aWindows.end(), window), s_aWindows.end());
}

intptr_t PackPoint(int32_t x, int32_t y) {
  uint32_t v = static_cast<uint32_t>(static_cast<uint16_t>(x)) |
               (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
  return static_cast<intptr_t>(v);
}

uint32_t ModifierBits() {
  SDL_Keymod mod = SDL_GetModState();
  uint32_t bits = 0;
  if (mod & KMOD_SHIFT) bits |= MK_SHIFT;
  if (mod & KMOD_CTRL) bits |= MK_CONTROL;
  return bits;
}

uint32_t ButtonBit(uint8_t sdlButton) {
  switch (sdlButton) {
    case SDL_BUTTON_LEFT:
      return MK_LBUTTON;
    case SDL_BUTTON_RIGHT:
      return MK_RBUTTON;
    case SDL_BUTTON_MIDDLE:
      return MK_MBUTTON;
    default:
      return 0;
  }
}

uint32_t ButtonBitsFromSdlState(uint32_t state) {
  uint32_t bits = 0;
  if (state & SDL_BUTTON_LMASK) bits |= MK_LBUTTON;
  if (state & SDL_BUTTON_RMASK) bits |= MK_RBUTTON;
  if (state & SDL_BUTTON_MMASK) bits |= MK_MBUTTON;
  return bits;
}

// Hands one message to the window: to its procedure when it is the window
// being pumped, else into its queue for its own next pump.
class Dispatcher {
 public:
  explicit Dispatcher(WindowImpl* pumping) : m_pPumping(pumping) {}

  void Send(WindowImpl* target, uint32_t message, uintptr_t wparam, intptr_t lparam, bool keyStateSet = false) {
    if (!target || target->bDestroyed) return;
    WindowMessage m{message, wparam, lparam, keyStateSet};
    if (target != m_pPumping) {
      std::lock_guard<std::mutex> lock(s_Lock);
      target->aPosted.push_back(m);
      return;
    }
    Deliver(target, m);
  }

  static void Deliver(WindowImpl* window, const WindowMessage& m) {
    switch (m.uMessage) {
      case WM_KEYDOWN:
      case WM_SYSKEYDOWN:
      case WM_KEYUP:
      case WM_SYSKEYUP: {
        if (!m.bKeyStateSet && m.uWParam > 0 && m.uWParam < 256)
          SetMessageKeyState(static_cast<uint8_t>(m.uWParam),
                             m.uMessage == WM_KEYDOWN || m.uMessage == WM_SYSKEYDOWN);
        break;
      }
      case WM_KILLFOCUS:
        ClearMessageKeyState();
        break;
      default:
        break;
    }
    if (window->pProc) window->pProc(window, m.uMessage, m.uWParam, m.iLParam, window->pUser);
  }

 private:
  WindowImpl* m_pPumping;
};

void TranslateKey(Dispatcher& d, WindowImpl* target, const SDL_KeyboardEvent& e) {
  uint8_t sided = KeyToSidedVirtualKey(e.keysym.sym, e.keysym.scancode);
  if (sided == 0) return;
  bool down = e.type == SDL_KEYDOWN;
  SetMessageKeyState(sided, down);
  if (!target) return;
  uint8_t vk = GenericVirtualKey(sided);
  bool alt = (e.keysym.mod & KMOD_ALT) != 0;
  // Windows: keys while Alt is held, Alt itself and F10 are system keys.
  bool sys = alt || vk == VK_MENU || vk == VK_F10;
  uint32_t lp = 1;  // repeat count
  if (alt) lp |= 1u << 29;
  if (down && e.repeat) lp |= 1u << 30;
  if (!down) lp |= (1u << 30) | (1u << 31);
  uint32_t message = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  d.Send(target, message, vk, static_cast<intptr_t>(lp), true);
  if (!down || sys) return;
  // The control characters the text input leaves out, as TranslateMessage makes them.
  uint32_t ch = 0;
  switch (vk) {
    case VK_RETURN: ch = 13; break;
    case VK_BACK: ch = 8; break;
    case VK_TAB: ch = 9; break;
    case VK_ESCAPE: ch = 27; break;
    default: break;
  }
  if (ch) d.Send(target, WM_CHAR, ch, 1);
}

void TranslateText(Dispatcher& d, WindowImpl* target, const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p) {
    uint32_t cp = *p;
    int extra = 0;
    if (cp >= 0xF0 && cp < 0xF8) {
      cp &= 0x07;
      extra = 3;
    } else if (cp >= 0xE0) {
      cp &= 0x0F;
      extra = 2;
    } else if (cp >= 0xC0) {
      cp &= 0x1F;
      extra = 1;
    } else if (cp >= 0x80) {
      ++p;  // stray continuation byte
      continue;
    }
    ++p;
    bool valid = true;
    for (int i = 0; i < extra; ++i) {
      if ((*p & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (*p & 0x3F);
      ++p;
    }
    if (valid && cp >= 0x20 && cp != 0x7F) d.Send(target, WM_CHAR, cp, 1);
  }
}

void SendSize(Dispatcher& d, WindowImpl* target, uint32_t kind) {
  int w = 0, h = 0;
  if (kind != SIZE_MINIMIZED) SDL_GetWindowSize(target->pWindow, &w, &h);
  d.Send(target, WM_SIZE, kind, PackPoint(w, h));
}

void TranslateWindowEvent(Dispatcher& d, WindowImpl* target, const SDL_WindowEvent& e) {
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      d.Send(target, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
      uint32_t flags = SDL_GetWindowFlags(target->pWindow);
      uint32_t kind = (flags & SDL_WINDOW_MAXIMIZED) ? SIZE_MAXIMIZED : SIZE_RESTORED;
      d.Send(target, WM_SIZE, kind, PackPoint(e.data1, e.data2));
      break;
    }
    case SDL_WINDOWEVENT_MOVED:
      d.Send(target, WM_MOVE, 0, PackPoint(e.data1, e.data2));
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      SendSize(d, target, SIZE_MINIMIZED);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      SendSize(d, target, SIZE_RESTORED);
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      d.Send(target, WM_ACTIVATE, WA_ACTIVE, 0);
      d.Send(target, WM_SETFOCUS, 0, 0);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      d.Send(target, WM_ACTIVATE, WA_INACTIVE, 0);
      d.Send(target, WM_KILLFOCUS, 0, 0);
      break;
    case SDL_WINDOWEVENT_ENTER:
      // wp the window, lp hit-test HTCLIENT (1) with the mouse message above it.
      d.Send(target, WM_SETCURSOR, reinterpret_cast<uintptr_t>(target),
             static_cast<intptr_t>(1u | (uint32_t(WM_MOUSEMOVE) << 16)));
      break;
    default:
      break;
  }
}

void TranslateButton(Dispatcher& d, WindowImpl* target, const SDL_MouseButtonEvent& e) {
  uint32_t bit = ButtonBit(e.button);
  if (bit == 0) return;
  bool down = e.type == SDL_MOUSEBUTTONDOWN;
  if (down)
    target->uMouseButtons |= bit;
  else
    target->uMouseButtons &= ~bit;
  uint32_t base = bit == MK_LBUTTON ? WM_LBUTTONDOWN : bit == MK_RBUTTON ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
  // Every second click of a run is the double click (the class has double clicks on).
  uint32_t message = !down ? base + 1 : (e.clicks >= 2 && e.clicks % 2 == 0) ? base + 2 : base;
  d.Send(target, message, target->uMouseButtons | ModifierBits(), PackPoint(e.x, e.y));
}

void TranslateWheel(Dispatcher& d, WindowImpl* target, const SDL_MouseWheelEvent& e) {
  float steps = e.preciseY;
  if (steps == 0.0f) steps = static_cast<float>(e.y);
  if (e.direction == SDL_MOUSEWHEEL_FLIPPED) steps = -steps;
  long delta = std::lround(steps * 120.0f);
  if (delta == 0) return;
  delta = std::clamp(delta, -32768L, 32767L);
  int wx = 0, wy = 0;
  SDL_GetWindowPosition(target->pWindow, &wx, &wy);
  uintptr_t wp = (static_cast<uintptr_t>(static_cast<uint16_t>(delta)) << 16) | target->uMouseButtons | ModifierBits();
  d.Send(target, WM_MOUSEWHEEL, wp, PackPoint(wx + e.mouseX, wy + e.mouseY));
}

// The window an event belongs to: its own window, or the pumped one for
// events without a window (quit, synthetic keys).
WindowImpl* TargetOf(uint32_t windowId, WindowImpl* pumping) {
  if (windowId == 0) return pumping;
  return FindById(windowId);
}

void Translate(Dispatcher& d, WindowImpl* pumping, const SDL_Event& e) {
  switch (e.type) {
    case SDL_QUIT:
      d.Send(pumping, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT:
      if (WindowImpl* t = TargetOf(e.window.windowID, pumping)) TranslateWindowEvent(d, t, e.window);
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      TranslateKey(d, TargetOf(e.key.windowID, pumping), e.key);
      break;
    case SDL_TEXTINPUT:
      if (WindowImpl* t = TargetOf(e.text.windowID, pumping)) TranslateText(d, t, e.text.text);
      break;
    case SDL_MOUSEMOTION:
      if (WindowImpl* t = TargetOf(e.motion.windowID, pumping))
        d.Send(t, WM_MOUSEMOVE, ButtonBitsFromSdlState(e.motion.state) | ModifierBits(),
               PackPoint(e.motion.x, e.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (WindowImpl* t = TargetOf(e.button.windowID, pumping)) TranslateButton(d, t, e.button);
      break;
    case SDL_MOUSEWHEEL:
      if (WindowImpl* t = TargetOf(e.wheel.windowID, pumping)) TranslateWheel(d, t, e.wheel);
      break;
    default:
      break;
  }
}

bool TryInit() {
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0) return true;
  Report("Platform::InitVideo->WARNING: %s\n", SDL_GetError());
  return false;
}

bool IsHeadlessDriver(const char* driver) {
  return driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
}

// The X connection's watch. Xlib's calls come from the libX11 SDL's x11
// driver has loaded (we link none of our own); the handle keeps it loaded
// while our handler is in place.
using XIOErrorHandler = int (*)(_XDisplay*);
using XSetIOErrorHandlerCall = XIOErrorHandler (*)(XIOErrorHandler);
using XDisplayStringCall = char* (*)(_XDisplay*);
// Xlib's XErrorEvent, as its header lays it out.
struct XProtocolError {
  int type;
  _XDisplay* display;
  unsigned long resourceId;
  unsigned long serial;
  unsigned char errorCode;
  unsigned char requestCode;
  unsigned char minorCode;
};
using XErrorHandler = int (*)(_XDisplay*, XProtocolError*);
using XSetErrorHandlerCall = XErrorHandler (*)(XErrorHandler);

struct DisplayWatch {
  void* pLibrary = nullptr;
  XSetIOErrorHandlerCall pSetHandler = nullptr;
  XDisplayStringCall pDisplayString = nullptr;
  XIOErrorHandler pPrevious = nullptr;
  XSetErrorHandlerCall pSetErrorHandler = nullptr;
  XErrorHandler pPreviousError = nullptr;
};
DisplayWatch s_DisplayWatch;
std::atomic<DisplayLostHook> s_pDisplayLostHook{nullptr};
std::atomic<bool> s_bDisplayLost{false};

// Xlib calls this from the X call that found the connection broken, on any
// thread; it must not return (Xlib would exit() then).
int OnDisplayLost(_XDisplay* display) {
  if (s_bDisplayLost.exchange(true)) {
    // Another thread is reporting it and ends the process; not waiting for ever.
    std::this_thread::sleep_for(std::chrono::seconds(5));
  } else {
    if (DisplayLostHook hook = s_pDisplayLostHook.load()) hook();
    const char* name = display && s_DisplayWatch.pDisplayString ? s_DisplayWatch.pDisplayString(display) : nullptr;
    char text[512];
    std::snprintf(text, sizeof(text),
                  "Platform::WatchDisplay->ERROR: Lost the connection to the display \"%s\"; the program ends\n",
                  name ? name : "");
    DebugOutput(text);
  }
  std::fflush(nullptr);
  ::_exit(DISPLAY_LOST_EXIT_STATUS);
}

// The X windows of our windows, read by the error handler on any thread
// without a lock; and the one another program destroyed (0: none).
constexpr int kWatchedWindows = 8;
std::atomic<unsigned long> s_aXWindows[kWatchedWindows];
std::atomic<unsigned long> s_uLostXWindow{0};

void WatchXWindow(unsigned long id, bool watch) {
  if (id == 0) return;
  for (std::atomic<unsigned long>& slot : s_aXWindows) {
    unsigned long expected = watch ? 0 : id;
    if (slot.compare_exchange_strong(expected, watch ? id : 0)) return;
  }
}

bool IsOurXWindow(unsigned long id) {
  if (id == 0) return false;
  for (const std::atomic<unsigned long>& slot : s_aXWindows)
    if (slot.load() == id) return true;
  return id == s_uLostXWindow.load();
}

// Xlib calls this for an error reply to a request (a bad id, say), on the
// thread that made or synced it. Such an error spoils that one request only;
// Xlib's default handler and SDL's, which ends in it, would exit().
int OnProtocolError(_XDisplay* display, XProtocolError* error) {
  // An error about one of our windows means another program destroyed it (a
  // window of ours is never used after we destroy it): named once, then the
  // pump closes the window as a close would, and the requests that still
  // name it fail quietly.
  constexpr unsigned char kBadWindow = 3, kBadDrawable = 9;
  if (error && IsOurXWindow(error->resourceId)) {
    unsigned long none = 0;
    // (Codes from 128 are the extensions': GLX's bad drawable, say.)
    if ((error->errorCode == kBadWindow || error->errorCode == kBadDrawable || error->errorCode >= 128) &&
        s_uLostXWindow.compare_exchange_strong(none, error->resourceId)) {
      char text[256];
      std::snprintf(text, sizeof(text),
                    "Platform::WatchDisplay->ERROR: The window 0x%lx was destroyed by another program; the program "
                    "ends as on a close\n",
                    error->resourceId);
      DebugOutput(text);
    }
    if (s_uLostXWindow.load() == error->resourceId) return 0;
  }
  const char* name = display && s_DisplayWatch.pDisplayString ? s_DisplayWatch.pDisplayString(display) : nullptr;
  char text[512];
  std::snprintf(text, sizeof(text),
                "Platform::WatchDisplay->ERROR: X protocol error %u on request %u.%u (resource 0x%lx) on the display "
                "\"%s\"; the request is dropped\n",
                error ? error->errorCode : 0u, error ? error->requestCode : 0u, error ? error->minorCode : 0u,
                error ? error->resourceId : 0ul, name ? name : "");
  DebugOutput(text);
  return 0;
}

void WatchDisplay() {
  const char* driver = SDL_GetCurrentVideoDriver();
  if (s_DisplayWatch.pLibrary || !driver || std::strcmp(driver, "x11") != 0) return;
  void* library = ::dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  auto setHandler = library ? reinterpret_cast<XSetIOErrorHandlerCall>(::dlsym(library, "XSetIOErrorHandler")) : nullptr;
  if (!setHandler) {
    Report("Platform::WatchDisplay->WARNING: %s\n", "Xlib's I/O error handler cannot be set");
    if (library) ::dlclose(library);
    return;
  }
  s_DisplayWatch.pLibrary = library;
  s_DisplayWatch.pSetHandler = setHandler;
  s_DisplayWatch.pDisplayString = reinterpret_cast<XDisplayStringCall>(::dlsym(library, "XDisplayString"));
  s_DisplayWatch.pPrevious = setHandler(&OnDisplayLost);
  // A request written after the server went away must fail with EPIPE, which
  // Xlib hands to OnDisplayLost; SIGPIPE's default would end the process first.
  ::signal(SIGPIPE, SIG_IGN);
  auto setErrorHandler = reinterpret_cast<XSetErrorHandlerCall>(::dlsym(library, "XSetErrorHandler"));
  if (!setErrorHandler) {
    Report("Platform::WatchDisplay->WARNING: %s\n", "Xlib's protocol error handler cannot be set");
    return;
  }
  s_DisplayWatch.pSetErrorHandler = setErrorHandler;
  s_DisplayWatch.pPreviousError = setErrorHandler(&OnProtocolError);
}

// After SDL has closed the display: no X call can fail on it any more.
void StopWatchingDisplay() {
  if (!s_DisplayWatch.pLibrary) return;
  s_DisplayWatch.pSetHandler(s_DisplayWatch.pPrevious);
  // SDL's x11 driver puts back the handler it found when it stops; one set
  // after ours stays.
  if (XSetErrorHandlerCall set = s_DisplayWatch.pSetErrorHandler) {
    const XErrorHandler current = set(s_DisplayWatch.pPreviousError);
    if (current != &OnProtocolError) set(current);
  }
  ::dlclose(s_DisplayWatch.pLibrary);
  s_DisplayWatch = DisplayWatch();
}

}  // namespace

void SetDisplayLostHook(DisplayLostHook hook) { s_pDisplayLostHook.store(hook); }

bool InitVideo() {
  if (s_bVideoStarted) return true;
  // Closing the window is a WM_CLOSE of its own; no second one from SDL_QUIT.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // SIGINT and SIGTERM go to the os layer's flag, which the pump turns into WM_CLOSE.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  InstallQuitSignals();
  bool ok = TryInit();
  for (const char* driver : {"offscreen", "dummy"}) {
    if (ok) break;
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
    ok = TryInit();
  }
  if (!ok) {
    Report("Platform::InitVideo->ERROR: %s\n", "no video driver could be started");
    return false;
  }
  s_bVideoStarted = true;
  s_bQuitSignalSeen = QuitRequested();
  WatchDisplay();
  return true;
}

void ShutdownVideo() {
  std::vector<WindowImpl*> windows;
  {
    std::lock_guard<std::mutex> lock(s_Lock);
    windows = s_aWindows;
  }
  for (WindowImpl* w : windows) DestroyAppWindow(w);
  if (!s_bVideoStarted) return;
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  StopWatchingDisplay();
  s_bVideoStarted = false;
}

const char* GetVideoDriver() {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return "";
  const char* driver = SDL_GetCurrentVideoDriver();
  return driver ? driver : "";
}

WindowHandle CreateAppWindow(const WindowDesc& desc, WindowProc proc, void* user) {
  if (desc.width <= 0 || desc.height <= 0) {
    Report("Platform::CreateAppWindow->ERROR: %s\n", "client size must be positive");
    return nullptr;
  }
  if (!InitVideo()) return nullptr;
  uint32_t flags = SDL_WINDOW_SHOWN;
  if (desc.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (desc.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  const char* title = desc.title ? desc.title : "";
  SDL_Window* sdlWindow = nullptr;
  if (desc.opengl) {
    // The GL window opens the driver's screen, which reads the count.
    ChooseRasterizerThreads();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    sdlWindow = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, desc.width, desc.height,
                                 flags | SDL_WINDOW_OPENGL);
    if (!sdlWindow) Report("Platform::CreateAppWindow->WARNING: no OpenGL window: %s\n", SDL_GetError());
  }
  if (!sdlWindow)
    sdlWindow = SDL_CreateWindow(title, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, desc.width, desc.height,
                                 flags);
  if (!sdlWindow) {
    Report("Platform::CreateAppWindow->ERROR: %s\n", SDL_GetError());
    return nullptr;
  }
  WindowImpl* window = new WindowImpl;
  window->pWindow = sdlWindow;
  window->uId = SDL_GetWindowID(sdlWindow);
  window->pProc = proc;
  window->pUser = user;
  window->iWindowedWidth = desc.width;
  window->iWindowedHeight = desc.height;
  window->uXWindow = GetX11WindowId(sdlWindow);
  WatchXWindow(window->uXWindow, true);
  {
    std::lock_guard<std::mutex> lock(s_Lock);
    s_aWindows.push_back(window);
  }
  SDL_StartTextInput();
  return window;
}

void DestroyAppWindow(WindowHandle window) {
  if (!window || !IsRegistered(window) || window->bDestroyed) return;
  window->bDestroyed = true;
  if (window->pWindow) SDL_DestroyWindow(window->pWindow);
  window->pWindow = nullptr;
  // Gone now: an error naming it is no longer about a window of ours (the
  // lost one stays known, as SDL's last requests on it fail).
  WatchXWindow(window->uXWindow, false);
  Unregister(window);
  // A procedure may destroy its window while the pump is delivering to it;
  // the pump frees it when it unwinds.
  if (window->iPumpDepth == 0) delete window;
}

void ApplyWindowMode(WindowHandle window, bool fullscreen, int32_t width, int32_t height, bool resizable) {
  if (!window || !window->pWindow) return;
  SDL_Window* w = window->pWindow;
  uint32_t flags = SDL_GetWindowFlags(w);
  // Borderless is the fallback form of full screen.
  bool wasFullscreen = (flags & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_BORDERLESS)) != 0;
  if (fullscreen) {
    if (!wasFullscreen) SDL_GetWindowSize(w, &window->iWindowedWidth, &window->iWindowedHeight);
    if (SDL_SetWindowFullscreen(w, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
      // A borderless window over the whole display does the same.
      Report("Platform::ApplyWindowMode->WARNING: %s\n", SDL_GetError());
      SDL_Rect bounds;
      int display = SDL_GetWindowDisplayIndex(w);
      if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &bounds) == 0) {
        SDL_SetWindowBordered(w, SDL_FALSE);
        SDL_SetWindowPosition(w, bounds.x, bounds.y);
        SDL_SetWindowSize(w, bounds.w, bounds.h);
      }
    }
  } else {
    SDL_SetWindowFullscreen(w, 0);
    if (flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_MAXIMIZED)) SDL_RestoreWindow(w);
    SDL_SetWindowBordered(w, SDL_TRUE);
    SDL_SetWindowResizable(w, resizable ? SDL_TRUE : SDL_FALSE);
    if (width <= 0 || height <= 0) {
      if (wasFullscreen) {
        width = window->iWindowedWidth;
        height = window->iWindowedHeight;
      } else {
        SDL_GetWindowSize(w, &width, &height);
      }
    }
    if (width > 0 && height > 0) {
      int oldWidth = 0, oldHeight = 0;
      SDL_GetWindowSize(w, &oldWidth, &oldHeight);
      SDL_SetWindowSize(w, width, height);
      // A window that changes size stays on the screen: centred on its display
      // (with no window manager nothing else would move it).
      if (wasFullscreen || width != oldWidth || height != oldHeight) {
        const int display = std::max(SDL_GetWindowDisplayIndex(w), 0);
        SDL_SetWindowPosition(w, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
      }
      window->iWindowedWidth = width;
      window->iWindowedHeight = height;
    }
  }
  SDL_ShowWindow(w);
}

void RestoreWindow(WindowHandle window) {
  if (!window || !window->pWindow) return;
  SDL_RestoreWindow(window->pWindow);
  SDL_ShowWindow(window->pWindow);
}

bool GetClientSize(WindowHandle window, int32_t& width, int32_t& height) {
  if (!window || !window->pWindow) return false;
  int w = 0, h = 0;
  SDL_GetWindowSize(window->pWindow, &w, &h);
  width = w;
  height = h;
  return true;
}

bool GetOuterRect(WindowHandle window, int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
  if (!window || !window->pWindow) return false;
  int px = 0, py = 0, w = 0, h = 0;
  SDL_GetWindowPosition(window->pWindow, &px, &py);
  SDL_GetWindowSize(window->pWindow, &w, &h);
  int top = 0, left = 0, bottom = 0, right = 0;
  if (SDL_GetWindowBordersSize(window->pWindow, &top, &left, &bottom, &right) != 0) top = left = bottom = right = 0;
  x = px - left;
  y = py - top;
  width = w + left + right;
  height = h + top + bottom;
  return true;
}

bool ScreenToClient(WindowHandle window, int32_t& x, int32_t& y) {
  if (!window || !window->pWindow) return false;
  int px = 0, py = 0;
  SDL_GetWindowPosition(window->pWindow, &px, &py);
  x -= px;
  y -= py;
  return true;
}

bool GetPointerInClient(WindowHandle window, int32_t& x, int32_t& y) {
  if (!window || !window->pWindow) return false;
  // Drivers without a real pointer have nothing to tell.
  const std::string driver = GetVideoDriver();
  if (driver.empty() || driver == "offscreen" || driver == "dummy") return false;
  int gx = 0, gy = 0, width = 0, height = 0;
  SDL_GetGlobalMouseState(&gx, &gy);
  x = gx;
  y = gy;
  ScreenToClient(window, x, y);
  SDL_GetWindowSize(window->pWindow, &width, &height);
  return x >= 0 && y >= 0 && x < width && y < height;
}

void SetMouseCapture(WindowHandle window, bool capture) {
  if (!window || !window->pWindow) return;
  SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

void SetWindowTitle(WindowHandle window, const char* title) {
  if (!window || !window->pWindow) return;
  SDL_SetWindowTitle(window->pWindow, title ? title : "");
}

bool SetWindowIcon(WindowHandle window, uint32_t width, uint32_t height, const uint32_t* pixels) {
  if (!window || !window->pWindow || !pixels || width == 0 || height == 0 || width > MAX_ICON_SIDE ||
      height > MAX_ICON_SIDE)
    return false;
  // SDL copies the pixels into the window's own icon.
  SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), int(width), int(height), 32,
                                                         int(width * 4), SDL_PIXELFORMAT_ARGB8888);
  if (!icon) {
    Report("Platform::SetWindowIcon->ERROR: %s\n", SDL_GetError());
    return false;
  }
  SDL_SetWindowIcon(window->pWindow, icon);
  SDL_FreeSurface(icon);
  window->uIconWidth = width;
  window->uIconHeight = height;
  return true;
}

bool GetWindowIconSize(WindowHandle window, uint32_t& width, uint32_t& height) {
  if (!window || window->uIconWidth == 0) return false;
  width = window->uIconWidth;
  height = window->uIconHeight;
  return true;
}

SDL_Window* GetSDLWindow(WindowHandle window) { return window ? window->pWindow : nullptr; }

void PumpMessages(WindowHandle window) {
  if (!window || window->bDestroyed || !IsRegistered(window)) return;
  ++window->iPumpDepth;
  Dispatcher d(window);
  // Posted messages first, as a message queue hands them out before input;
  // what the procedure posts meanwhile waits for the next pump.
  std::deque<WindowMessage> posted;
  {
    std::lock_guard<std::mutex> lock(s_Lock);
    posted.swap(window->aPosted);
  }
  for (const WindowMessage& m : posted) {
    if (window->bDestroyed) break;
    Dispatcher::Deliver(window, m);
  }
  bool quit = QuitRequested();
  if (quit && !s_bQuitSignalSeen && !window->bDestroyed) d.Send(window, WM_CLOSE, 0, 0);
  s_bQuitSignalSeen = quit;
  // Destroyed by another program: closed, once, as the window's close would.
  if (window->uXWindow != 0 && s_uLostXWindow.load() == window->uXWindow && !window->bLossSent &&
      !window->bDestroyed) {
    window->bLossSent = true;
    d.Send(window, WM_CLOSE, 0, 0);
  }
  if (SDL_WasInit(SDL_INIT_EVENTS)) {
    SDL_Event e;
    while (!window->bDestroyed && SDL_PollEvent(&e)) Translate(d, window, e);
  }
  if (--window->iPumpDepth == 0 && window->bDestroyed) delete window;
}

void PostAppMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (!window) return;
  std::lock_guard<std::mutex> lock(s_Lock);
  if (std::find(s_aWindows.begin(), s_aWindows.end(), window) == s_aWindows.end()) return;
  window->aPosted.push_back({message, wparam, lparam});
}

bool GetDisplayMode(int32_t index, int32_t& width, int32_t& height) {
  if (index < 0 || !SDL_WasInit(SDL_INIT_VIDEO)) return false;
  // Modes without a size (the offscreen driver lists one) are left out; a
  // display with no sized mode offers its desktop mode alone.
  int32_t found = 0;
  int count = SDL_GetNumDisplayModes(0);
  for (int i = 0; i < count; ++i) {
    SDL_DisplayMode mode;
    if (SDL_GetDisplayMode(0, i, &mode) != 0 || mode.w <= 0 || mode.h <= 0) continue;
    if (found++ == index) {
      width = mode.w;
      height = mode.h;
      return true;
    }
  }
  if (found > 0 || index != 0) return false;
  return GetDesktopSize(width, height);
}

bool GetDesktopSize(int32_t& width, int32_t& height) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  SDL_DisplayMode mode;
  if (SDL_GetDesktopDisplayMode(0, &mode) != 0 || mode.w <= 0 || mode.h <= 0) return false;
  width = mode.w;
  height = mode.h;
  return true;
}

void SetCursorVisible(bool visible) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

void ShowMessageBox(const char* text, const char* caption) {
  if (!text) text = "";
  if (!caption) caption = "";
  bool display;
  if (SDL_WasInit(SDL_INIT_VIDEO)) {
    display = !IsHeadlessDriver(SDL_GetCurrentVideoDriver());
  } else {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    display = !IsHeadlessDriver(driver) && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"));
  }
  if (display && SDL_ShowSimpleMessageBox(0, caption, text, nullptr) == 0) return;
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
}

}  // namespace Platform
