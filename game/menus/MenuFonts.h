// The menus' fonts: one font resource per size and face, made on first use.
#pragma once
#include <cstdint>

namespace Corvane {
class Font;
}

// The font "gui/menu/<size>_<flag>" of the font manager, made when missing:
// "fonts/CREABBB_.ttf" for flag 0, "fonts/ATWRITER.ttf" for flag 1 (data names
// are read in lower case). Null without a font manager.
Corvane::Font* GetMenuFont(int32_t size, int32_t flag);
