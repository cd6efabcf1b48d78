// The localised texts of the world notices and the menus: the texts the
// script tables Billboards and MenuTexts hold for a key, looked up as table
// fields (no Lua text is made from the key).
#pragma once
#include <string>

// Billboards[key], or the key followed by "(NO LOCALIZADO)" when it is missing.
std::string GetBillboardText(const char* key);
// MenuTexts[key] as text (any value but nil), else the same fall-back.
std::string GetMenuText(const char* key);
