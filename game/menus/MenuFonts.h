// The menus' fonts: one font resource per family, size and face, made on
// first use with the family's fixed file, loaded and kept loaded.
#pragma once
#include <cstdint>

namespace Corvane {
class Font;
}

// "gui/menu/<size>_<0|1>": "fonts/CREABBB_.ttf" for style 0, "fonts/ATWRITER.ttf"
// for any other style (data names are read in lower case). The size is
// truncated. Null without a font manager.
Corvane::Font* GetMenuFont(float size, int32_t style);
// "gui/chat/<size>" in "fonts/ATWRITER.ttf".
Corvane::Font* GetChatFont(float size);
// "gui/timer/<size>" in "fonts/LCD2N___.ttf".
Corvane::Font* GetTimerFont(float size);
// "gui/objcounter/<size>" in "fonts/Cartoon_numbers.ttf".
Corvane::Font* GetObjectiveCounterFont(float size);
// The system font "gui/sys_font" (a bold fixed-width face, "fonts/courbd.ttf"), 12 pixels.
Corvane::Font* GetSystemFont();
