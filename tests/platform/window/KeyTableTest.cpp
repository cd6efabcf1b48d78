#include <SDL2/SDL_keycode.h>
#include <SDL2/SDL_scancode.h>
#include <gtest/gtest.h>

#include "platform/window/Window.h"

namespace {

struct KeyCase {
  int iScancode;
  uint8_t uVirtualKey;  // as key messages carry it
  uint8_t uSided;       // with left/right modifier codes
};

const KeyCase kKeyCases[] = {
    {SDL_SCANCODE_A, 'A', 'A'},
    {SDL_SCANCODE_C, 'C', 'C'},
    {SDL_SCANCODE_Z, 'Z', 'Z'},
    {SDL_SCANCODE_1, '1', '1'},
    {SDL_SCANCODE_9, '9', '9'},
    {SDL_SCANCODE_0, '0', '0'},
    {SDL_SCANCODE_F1, 0x70, 0x70},
    {SDL_SCANCODE_F9, 0x78, 0x78},
    {SDL_SCANCODE_F11, 0x7A, 0x7A},
    {SDL_SCANCODE_F12, 0x7B, 0x7B},
    {SDL_SCANCODE_F13, 0x7C, 0x7C},
    {SDL_SCANCODE_F24, 0x87, 0x87},
    {SDL_SCANCODE_KP_0, 0x60, 0x60},
    {SDL_SCANCODE_KP_1, 0x61, 0x61},
    {SDL_SCANCODE_KP_9, 0x69, 0x69},
    {SDL_SCANCODE_KP_MULTIPLY, 0x6A, 0x6A},
    {SDL_SCANCODE_KP_PLUS, 0x6B, 0x6B},
    {SDL_SCANCODE_KP_MINUS, 0x6D, 0x6D},
    {SDL_SCANCODE_KP_PERIOD, 0x6E, 0x6E},
    {SDL_SCANCODE_KP_DIVIDE, 0x6F, 0x6F},
    {SDL_SCANCODE_KP_ENTER, 0x0D, 0x0D},
    {SDL_SCANCODE_LEFT, 0x25, 0x25},
    {SDL_SCANCODE_UP, 0x26, 0x26},
    {SDL_SCANCODE_RIGHT, 0x27, 0x27},
    {SDL_SCANCODE_DOWN, 0x28, 0x28},
    {SDL_SCANCODE_PAGEUP, 0x21, 0x21},
    {SDL_SCANCODE_PAGEDOWN, 0x22, 0x22},
    {SDL_SCANCODE_END, 0x23, 0x23},
    {SDL_SCANCODE_HOME, 0x24, 0x24},
    {SDL_SCANCODE_INSERT, 0x2D, 0x2D},
    {SDL_SCANCODE_DELETE, 0x2E, 0x2E},
    {SDL_SCANCODE_LSHIFT, 0x10, 0xA0},
    {SDL_SCANCODE_RSHIFT, 0x10, 0xA1},
    {SDL_SCANCODE_LCTRL, 0x11, 0xA2},
    {SDL_SCANCODE_RCTRL, 0x11, 0xA3},
    {SDL_SCANCODE_LALT, 0x12, 0xA4},
    {SDL_SCANCODE_RALT, 0x12, 0xA5},
    {SDL_SCANCODE_SEMICOLON, 0xBA, 0xBA},
    {SDL_SCANCODE_EQUALS, 0xBB, 0xBB},
    {SDL_SCANCODE_COMMA, 0xBC, 0xBC},
    {SDL_SCANCODE_MINUS, 0xBD, 0xBD},
    {SDL_SCANCODE_PERIOD, 0xBE, 0xBE},
    {SDL_SCANCODE_SLASH, 0xBF, 0xBF},
    {SDL_SCANCODE_GRAVE, 0xC0, 0xC0},
    {SDL_SCANCODE_LEFTBRACKET, 0xDB, 0xDB},
    {SDL_SCANCODE_BACKSLASH, 0xDC, 0xDC},
    {SDL_SCANCODE_RIGHTBRACKET, 0xDD, 0xDD},
    {SDL_SCANCODE_APOSTROPHE, 0xDE, 0xDE},
    {SDL_SCANCODE_SPACE, 0x20, 0x20},
    {SDL_SCANCODE_RETURN, 0x0D, 0x0D},
    {SDL_SCANCODE_ESCAPE, 0x1B, 0x1B},
    {SDL_SCANCODE_TAB, 0x09, 0x09},
    {SDL_SCANCODE_BACKSPACE, 0x08, 0x08},
    {SDL_SCANCODE_PAUSE, 0x13, 0x13},
    {SDL_SCANCODE_CAPSLOCK, 0x14, 0x14},
    {SDL_SCANCODE_UNKNOWN, 0, 0},
    {-1, 0, 0},
    {SDL_NUM_SCANCODES, 0, 0},
};

TEST(WindowKeyTable, ScancodesGiveWindowsVirtualKeys) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(testing::Message() << "scancode " << c.iScancode);
    EXPECT_EQ(Platform::ScancodeToVirtualKey(c.iScancode), c.uVirtualKey);
    EXPECT_EQ(Platform::ScancodeToSidedVirtualKey(c.iScancode), c.uSided);
  }
}

TEST(WindowKeyTable, EveryLetterAndDigitIsConsecutive) {
  for (int i = 0; i < 26; ++i) EXPECT_EQ(Platform::ScancodeToVirtualKey(SDL_SCANCODE_A + i), 'A' + i);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(Platform::ScancodeToVirtualKey(SDL_SCANCODE_1 + i), '1' + i);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(Platform::ScancodeToVirtualKey(SDL_SCANCODE_F1 + i), 0x70 + i);
}

TEST(WindowKeyTable, GenericFoldsOnlyTheSidedModifiers) {
  const std::pair<uint8_t, uint8_t> cases[] = {
      {0xA0, 0x10}, {0xA1, 0x10}, {0xA2, 0x11}, {0xA3, 0x11}, {0xA4, 0x12}, {0xA5, 0x12},
      {0x10, 0x10}, {'A', 'A'},   {0x5B, 0x5B}, {0xA6, 0xA6}, {0x9F, 0x9F},
  };
  for (auto [in, out] : cases) EXPECT_EQ(Platform::GenericVirtualKey(in), out) << int(in);
}

TEST(WindowKeyTable, LettersFollowTheLayoutAndOtherKeysTheirPosition) {
  struct Case {
    int iKeycode, iScancode;
    uint8_t uVirtualKey;
  };
  const Case cases[] = {
      {'a', SDL_SCANCODE_Q, 'A'},                  // AZERTY: the key at Q types a
      {'q', SDL_SCANCODE_A, 'Q'},
      {SDLK_AMPERSAND, SDL_SCANCODE_1, '1'},       // digits by position, as Windows gives them
      {SDLK_F2, SDL_SCANCODE_F2, 0x71},
      {SDLK_RSHIFT, SDL_SCANCODE_RSHIFT, 0xA1},
      {SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Platform::KeyToSidedVirtualKey(c.iKeycode, c.iScancode), c.uVirtualKey);
}

TEST(WindowKeyTable, OnlyCodesAKeyDeliversAreInTheTable) {
  const std::pair<uint8_t, bool> cases[] = {
      {'A', true},  {'Z', true},  {'0', true},  {0x70, true}, {0x10, true}, {0x12, true}, {0xA5, true},
      {0x0D, true}, {0, false},   {1, false},   {2, false},   {7, false},   {0xE8, false}, {0xFF, false},
  };
  for (auto [vk, known] : cases) EXPECT_EQ(Platform::IsTableVirtualKey(vk), known) << int(vk);
}

}  // namespace
