// The application window over SDL2: one window for the whole run, SDL events
// turned into the window messages the engine routes, virtual-key codes,
// the cursor and message boxes. Without a display SDL's offscreen driver runs.
#pragma once
#include <cstdint>

struct SDL_Window;

namespace Platform {

struct WindowImpl;
using WindowHandle = WindowImpl*;

// Window messages (the Windows numbers the engine's hooks expect).
enum : uint32_t {
  WM_MOVE = 0x0003,         // the window's place changed; wp 0, lp = x | y << 16 (screen)
  WM_SIZE = 0x0005,         // wp 0, lp = width | height << 16 (client size)
  WM_ACTIVATE = 0x0006,     // wp 1 active / 0 inactive
  WM_SETFOCUS = 0x0007,
  WM_KILLFOCUS = 0x0008,
  WM_CLOSE = 0x0010,
  WM_SETCURSOR = 0x0020,    // sent when the pointer enters the window
  WM_KEYDOWN = 0x0100,      // wp virtual key, lp bit 30 set on auto-repeat
  WM_KEYUP = 0x0101,
  WM_CHAR = 0x0102,         // wp one character (UTF-32 code point)
  WM_SYSKEYDOWN = 0x0104,   // key down while Alt is held (and Alt itself)
  WM_SYSKEYUP = 0x0105,
  WM_MOUSEMOVE = 0x0200,    // lp = x | y << 16 (client pixels)
  WM_LBUTTONDOWN = 0x0201,
  WM_LBUTTONUP = 0x0202,
  WM_LBUTTONDBLCLK = 0x0203,  // the second click of a double click (instead of its down)
  WM_RBUTTONDOWN = 0x0204,
  WM_RBUTTONUP = 0x0205,
  WM_RBUTTONDBLCLK = 0x0206,
  WM_MBUTTONDOWN = 0x0207,
  WM_MBUTTONUP = 0x0208,
  WM_MBUTTONDBLCLK = 0x0209,
  WM_MOUSEWHEEL = 0x020A,   // wp high word = signed wheel delta (120 per notch)
                            // lp = x | y << 16 in screen pixels (see ScreenToClient)
};

// WM_SIZE word parameter.
enum : uint32_t { SIZE_RESTORED = 0, SIZE_MINIMIZED = 1, SIZE_MAXIMIZED = 2 };
// WM_ACTIVATE word parameter.
enum : uint32_t { WA_INACTIVE = 0, WA_ACTIVE = 1 };
// Mouse message word parameter (low word): buttons and modifiers down after the event.
enum : uint32_t { MK_LBUTTON = 0x01, MK_RBUTTON = 0x02, MK_SHIFT = 0x04, MK_CONTROL = 0x08, MK_MBUTTON = 0x10 };

// Windows virtual-key codes used by the engine (subset; the table covers the keyboard).
enum : uint8_t {
  VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10, VK_CONTROL = 0x11,
  VK_MENU = 0x12, VK_PAUSE = 0x13, VK_CAPITAL = 0x14, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
  VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25,
  VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_INSERT = 0x2D, VK_DELETE = 0x2E,
  VK_F1 = 0x70, VK_F9 = 0x78, VK_F10 = 0x79, VK_F11 = 0x7A, VK_F12 = 0x7B,
  VK_LSHIFT = 0xA0, VK_RSHIFT = 0xA1, VK_LCONTROL = 0xA2, VK_RCONTROL = 0xA3,
  VK_LMENU = 0xA4, VK_RMENU = 0xA5,
};

// The window procedure: every message of the window goes through it.
using WindowProc = void (*)(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam, void* user);

struct WindowDesc {
  const char* title = "Corvane";
  int32_t width = 800;   // client size
  int32_t height = 600;
  bool fullscreen = false;
  bool resizable = true;
  bool opengl = true;    // the window carries an OpenGL context later
};

// Starts SDL's video (the offscreen driver when no display can be opened).
// Safe to call more than once. False when no video driver works at all.
// SIGINT and SIGTERM then reach the window as WM_CLOSE (see PumpMessages).
bool InitVideo();
// Destroys the windows still open, then stops SDL's video.
void ShutdownVideo();

// On SDL's x11 driver InitVideo watches the connection to the X server: when
// it breaks (the server ended or dropped us) Xlib's I/O error handling would
// call exit() from whatever X call noticed it, running the static destructors
// under a live engine. Instead the hook below runs, one error line naming the
// display is written, and the process ends at once with this status (no
// static destructors, no atexit handlers, no crash dump). An X protocol error
// (a request the server refused) is written as an error line and the program
// goes on; Xlib's own handling would exit() there too. Xlib's handlers are put
// back when the video stops.
constexpr int DISPLAY_LOST_EXIT_STATUS = 5;
// Runs on the thread that found the connection lost, before the error line
// (the engine flushes its log there). Null: none.
using DisplayLostHook = void (*)();
void SetDisplayLostHook(DisplayLostHook hook);
// The SDL video driver in use ("x11", "wayland", "offscreen", ...), or "".
const char* GetVideoDriver();

WindowHandle CreateAppWindow(const WindowDesc& desc, WindowProc proc, void* user);
void DestroyAppWindow(WindowHandle window);
// Restyles the one window for windowed or full screen. Full screen covers the
// display (width/height unused); windowed takes width/height as the client
// size, or with 0 x 0 the size it had before full screen (else its current one).
void ApplyWindowMode(WindowHandle window, bool fullscreen, int32_t width, int32_t height, bool resizable);
// Brings a minimised or hidden window back and shows it.
void RestoreWindow(WindowHandle window);
bool GetClientSize(WindowHandle window, int32_t& width, int32_t& height);
// Outer rectangle (frame included) as the window manager reports it.
bool GetOuterRect(WindowHandle window, int32_t& x, int32_t& y, int32_t& width, int32_t& height);
// Screen pixels to the window's client pixels (WM_MOUSEWHEEL positions).
bool ScreenToClient(WindowHandle window, int32_t& x, int32_t& y);
// Where the pointer is now, in the window's client pixels; false when it is
// outside the window or the video driver has no pointer.
bool GetPointerInClient(WindowHandle window, int32_t& x, int32_t& y);
// Keeps mouse messages coming while a button is held outside the window.
void SetMouseCapture(WindowHandle window, bool capture);
void SetWindowTitle(WindowHandle window, const char* title);
// The window's icon from width x height packed 0xAARRGGBB pixels, rows from the
// top (copied). False, the icon unchanged, for no pixels, a side of 0 or above
// MAX_ICON_SIDE, or a picture SDL refuses.
constexpr uint32_t MAX_ICON_SIDE = 1024;
bool SetWindowIcon(WindowHandle window, uint32_t width, uint32_t height, const uint32_t* pixels);
// The size of the icon the window last took; false when it has none of ours.
bool GetWindowIconSize(WindowHandle window, uint32_t& width, uint32_t& height);
SDL_Window* GetSDLWindow(WindowHandle window);

// Takes every pending event and hands the window's messages to its procedure
// (key messages also update the asynchronous key state). Posted messages come
// first; a quit signal arrives once as WM_CLOSE; events of another window wait
// for that window's pump. The procedure may destroy the window meanwhile.
void PumpMessages(WindowHandle window);
// Queues a message as if the window system had sent it (tests, synthetic close);
// it is delivered by the next PumpMessages. Callable from any thread.
void PostAppMessage(WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam);

// Display modes of the primary display, index 0, 1, 2, ... until false
// (several refresh rates may repeat a size); the desktop's current size.
bool GetDisplayMode(int32_t index, int32_t& width, int32_t& height);
bool GetDesktopSize(int32_t& width, int32_t& height);

void SetCursorVisible(bool visible);
// Asynchronous key state: whether the virtual key is down now. The generic
// modifier codes (VK_SHIFT, VK_CONTROL, VK_MENU) answer for either side.
bool IsKeyDown(uint8_t virtualKey);
// SDL scancode -> Windows virtual-key code (0 when the key has none), as key
// messages carry it: modifiers give the generic VK_SHIFT, VK_CONTROL, VK_MENU.
uint8_t ScancodeToVirtualKey(int scancode);
// The same with the left/right modifier codes (VK_LSHIFT ... VK_RMENU).
uint8_t ScancodeToSidedVirtualKey(int scancode);
// The key code a key message carries for SDL's key code and scancode: letters
// by the layout's key code, other keys by position (sided modifier codes).
uint8_t KeyToSidedVirtualKey(int keycode, int scancode);
// Whether a key of the table delivers this code in its key messages (the
// generic or the sided modifier codes count).
bool IsTableVirtualKey(uint8_t virtualKey);
// VK_LSHIFT/VK_RSHIFT -> VK_SHIFT and so on; other codes unchanged.
uint8_t GenericVirtualKey(uint8_t virtualKey);

// A modal message box with an OK button; stderr when there is no display.
void ShowMessageBox(const char* text, const char* caption);

}  // namespace Platform
