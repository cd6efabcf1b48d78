/*
 * Maps SDL key positions to Windows virtual keys and answers whether a key is down. The table
 * built at compile time holds left and right modifier codes, and GenericVirtualKey folds those
 * into the plain ones where a caller wants no side. Key state has two sources: s_abMessageDown,
 * which the window layer sets as it handles key messages and clears on lost focus, and SDL's live
 * keyboard array. IsKeyDown asks the first, then the second, and either is enough.
 */
#include <SDL2/SDL.h>

#include <array>
#include <atomic>

#include "platform/window/KeyState.h"
#include "platform/window/Window.h"

namespace Platform {

namespace {

using ScancodeTable = std::array<uint8_t, SDL_NUM_SCANCODES>;

// Physical key -> Windows virtual key for a US layout (the codes the engine
// binds to), with the left/right modifier codes.
constexpr ScancodeTable BuildTable() {
  // Zero-filled, so a scancode not listed below maps to 0, which the lookups treat as no key.
  ScancodeTable t{};
  for (int i = 0; i < 26; ++i) t[SDL_SCANCODE_A + i] = static_cast<uint8_t>('A' + i);
  // SDL orders the digits 1 to 9 and then 0, so 0 cannot be part of the run; the keypad digits
  // below are split for the same reason.
  for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_1 + i] = static_cast<uint8_t>('1' + i);
  t[SDL_SCANCODE_0] = '0';
  for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F1 + i] = static_cast<uint8_t>(0x70 + i);
  // SDL keeps F13 to F24 in a separate run from F1 to F12, while the virtual keys run on: F12 is
  // 0x70 + 11 = 0x7B and F13 is 0x7C.
  for (int i = 0; i < 12; ++i) t[SDL_SCANCODE_F13 + i] = static_cast<uint8_t>(0x7C + i);
  for (int i = 0; i < 9; ++i) t[SDL_SCANCODE_KP_1 + i] = static_cast<uint8_t>(0x61 + i);
  t[SDL_SCANCODE_KP_0] = 0x60;
  t[SDL_SCANCODE_KP_MULTIPLY] = 0x6A;
  t[SDL_SCANCODE_KP_PLUS] = 0x6B;
  t[SDL_SCANCODE_KP_COMMA] = 0x6C;  // VK_SEPARATOR
  t[SDL_SCANCODE_KP_MINUS] = 0x6D;
  t[SDL_SCANCODE_KP_PERIOD] = 0x6E;
  t[SDL_SCANCODE_KP_DIVIDE] = 0x6F;
  // Shares its code with the main Enter key, so callers cannot tell the two apart.
  t[SDL_SCANCODE_KP_ENTER] = VK_RETURN;
  t[SDL_SCANCODE_NUMLOCKCLEAR] = 0x90;

  t[SDL_SCANCODE_RETURN] = VK_RETURN;
  t[SDL_SCANCODE_ESCAPE] = VK_ESCAPE;
  t[SDL_SCANCODE_BACKSPACE] = VK_BACK;
  t[SDL_SCANCODE_TAB] = VK_TAB;
  t[SDL_SCANCODE_SPACE] = VK_SPACE;
  t[SDL_SCANCODE_CAPSLOCK] = VK_CAPITAL;
  t[SDL_SCANCODE_PAUSE] = VK_PAUSE;
  t[SDL_SCANCODE_PRINTSCREEN] = 0x2C;  // VK_SNAPSHOT
  t[SDL_SCANCODE_SCROLLLOCK] = 0x91;
  t[SDL_SCANCODE_CLEAR] = 0x0C;
  t[SDL_SCANCODE_SELECT] = 0x29;
  t[SDL_SCANCODE_EXECUTE] = 0x2B;
  t[SDL_SCANCODE_HELP] = 0x2F;
  t[SDL_SCANCODE_APPLICATION] = 0x5D;  // VK_APPS
  t[SDL_SCANCODE_LGUI] = 0x5B;
  t[SDL_SCANCODE_RGUI] = 0x5C;

  t[SDL_SCANCODE_INSERT] = VK_INSERT;
  t[SDL_SCANCODE_DELETE] = VK_DELETE;
  t[SDL_SCANCODE_HOME] = VK_HOME;
  t[SDL_SCANCODE_END] = VK_END;
  t[SDL_SCANCODE_PAGEUP] = VK_PRIOR;
  t[SDL_SCANCODE_PAGEDOWN] = VK_NEXT;
  t[SDL_SCANCODE_LEFT] = VK_LEFT;
  t[SDL_SCANCODE_RIGHT] = VK_RIGHT;
  t[SDL_SCANCODE_UP] = VK_UP;
  t[SDL_SCANCODE_DOWN] = VK_DOWN;

  t[SDL_SCANCODE_LSHIFT] = VK_LSHIFT;
  t[SDL_SCANCODE_RSHIFT] = VK_RSHIFT;
  t[SDL_SCANCODE_LCTRL] = VK_LCONTROL;
  t[SDL_SCANCODE_RCTRL] = VK_RCONTROL;
  t[SDL_SCANCODE_LALT] = VK_LMENU;
  t[SDL_SCANCODE_RALT] = VK_RMENU;

  t[SDL_SCANCODE_SEMICOLON] = 0xBA;     // VK_OEM_1
  t[SDL_SCANCODE_EQUALS] = 0xBB;        // VK_OEM_PLUS
  t[SDL_SCANCODE_COMMA] = 0xBC;         // VK_OEM_COMMA
  t[SDL_SCANCODE_MINUS] = 0xBD;         // VK_OEM_MINUS
  t[SDL_SCANCODE_PERIOD] = 0xBE;        // VK_OEM_PERIOD
  t[SDL_SCANCODE_SLASH] = 0xBF;         // VK_OEM_2
  t[SDL_SCANCODE_GRAVE] = 0xC0;         // VK_OEM_3
  t[SDL_SCANCODE_LEFTBRACKET] = 0xDB;   // VK_OEM_4
  t[SDL_SCANCODE_BACKSLASH] = 0xDC;     // VK_OEM_5
  t[SDL_SCANCODE_NONUSHASH] = 0xDC;     // the ISO key beside Enter sits where the US backslash is
  t[SDL_SCANCODE_RIGHTBRACKET] = 0xDD;  // VK_OEM_6
  t[SDL_SCANCODE_APOSTROPHE] = 0xDE;    // VK_OEM_7
  t[SDL_SCANCODE_NONUSBACKSLASH] = 0xE2;  // VK_OEM_102

  t[SDL_SCANCODE_MUTE] = 0xAD;
  t[SDL_SCANCODE_VOLUMEDOWN] = 0xAE;
  t[SDL_SCANCODE_VOLUMEUP] = 0xAF;
  t[SDL_SCANCODE_AUDIONEXT] = 0xB0;
  t[SDL_SCANCODE_AUDIOPREV] = 0xB1;
  t[SDL_SCANCODE_AUDIOSTOP] = 0xB2;
  t[SDL_SCANCODE_AUDIOPLAY] = 0xB3;
  return t;
}

constexpr ScancodeTable s_aScancodeToVk = BuildTable();

// Keys made down by delivered key messages; relaxed atomics so another thread
// may poll (GetAsyncKeyState is callable from any thread).
std::array<std::atomic<bool>, 256> s_abMessageDown{};

bool MessageDown(uint8_t vk) { return s_abMessageDown[vk].load(std::memory_order_relaxed); }

}  // namespace

uint8_t ScancodeToSidedVirtualKey(int scancode) {
  if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return 0;
  return s_aScancodeToVk[static_cast<size_t>(scancode)];
}

// On a French layout the key at the US Q position has keycode 'a' and yields 'A', whereas a digit
// or punctuation key falls through to the table and yields its US code.
uint8_t KeyToSidedVirtualKey(int keycode, int scancode) {
  // Letters follow the layout, as Windows' virtual keys do; the rest is by position.
  if (keycode >= 'a' && keycode <= 'z') return static_cast<uint8_t>(keycode - 'a' + 'A');
  return ScancodeToSidedVirtualKey(scancode);
}

uint8_t GenericVirtualKey(uint8_t virtualKey) {
  switch (virtualKey) {
    case VK_LSHIFT:
    case VK_RSHIFT:
      return VK_SHIFT;
    case VK_LCONTROL:
    case VK_RCONTROL:
      return VK_CONTROL;
    case VK_LMENU:
    case VK_RMENU:
      return VK_MENU;
    default:
      return virtualKey;
  }
}

// Accepts plain modifier codes too: VK_SHIFT is not in the table itself, but VK_LSHIFT is and
// folds into it. Zero is turned away first because it marks the unmapped entries.
bool IsTableVirtualKey(uint8_t virtualKey) {
  if (virtualKey == 0) return false;
  for (uint8_t vk : s_aScancodeToVk)
    if (vk == virtualKey || (vk && GenericVirtualKey(vk) == virtualKey)) return true;
  return false;
}

uint8_t ScancodeToVirtualKey(int scancode) { return GenericVirtualKey(ScancodeToSidedVirtualKey(scancode)); }

void SetMessageKeyState(uint8_t virtualKey, bool down) {
  s_abMessageDown[virtualKey].store(down, std::memory_order_relaxed);
  // A key going down sets its own entry alone; the sided and plain forms are joined when IsKeyDown
  // reads them.
  if (down) return;
  // A modifier that goes up clears its other form too, so a generic down from
  // a posted message and a sided up from the keyboard cannot leave it stuck.
  uint8_t generic = GenericVirtualKey(virtualKey);
  if (generic != virtualKey) {
    // The opposite side keeps its entry: with both Shifts held, releasing the left clears
    // VK_LSHIFT and VK_SHIFT, and IsKeyDown(VK_SHIFT) stays true through VK_RSHIFT.
    s_abMessageDown[generic].store(false, std::memory_order_relaxed);
  } else if (virtualKey == VK_SHIFT || virtualKey == VK_CONTROL || virtualKey == VK_MENU) {
    // The six sided codes are consecutive, from VK_LSHIFT to VK_RMENU, so this range covers them
    // and the test picks the two that belong to the released modifier.
    for (int vk = VK_LSHIFT; vk <= VK_RMENU; ++vk)
      if (GenericVirtualKey(static_cast<uint8_t>(vk)) == virtualKey)
        s_abMessageDown[vk].store(false, std::memory_order_relaxed);
  }
}

// Called when a window loses focus: the key-up may then go to another window, and an entry left
// set would read as held from then on.
void ClearMessageKeyState() {
  for (auto& b : s_abMessageDown) b.store(false, std::memory_order_relaxed);
}

// A plain modifier is down when either side is, but not the reverse: a posted VK_SHIFT does not
// make VK_LSHIFT read as down.
bool IsKeyDown(uint8_t virtualKey) {
  if (virtualKey == 0) return false;
  if (MessageDown(virtualKey)) return true;
  switch (virtualKey) {
    case VK_SHIFT:
      if (MessageDown(VK_LSHIFT) || MessageDown(VK_RSHIFT)) return true;
      break;
    case VK_CONTROL:
      if (MessageDown(VK_LCONTROL) || MessageDown(VK_RCONTROL)) return true;
      break;
    case VK_MENU:
      if (MessageDown(VK_LMENU) || MessageDown(VK_RMENU)) return true;
      break;
    default:
      break;
  }
  // Without SDL's video there is no keyboard array to consult, so the message state alone decides.
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return false;
  int count = 0;
  const Uint8* state = SDL_GetKeyboardState(&count);
  if (!state) return false;
  // Searches by scancode because several keys can give one code: VK_RETURN is down if either Enter
  // is held. The double bound keeps the index inside both SDL's array and the table.
  for (int sc = 0; sc < count && sc < SDL_NUM_SCANCODES; ++sc) {
    if (!state[sc]) continue;
    uint8_t vk = s_aScancodeToVk[static_cast<size_t>(sc)];
    if (vk == virtualKey || (vk && GenericVirtualKey(vk) == virtualKey)) return true;
  }
  return false;
}

}  // namespace Platform
