// The texts of the world notices: the localised text the script table
// Billboards holds for a key, looked up as a table field (no Lua text is made
// from the key).
#pragma once
#include <string>

// Billboards[key], or the key followed by "(NO LOCALIZADO)" when it is missing.
std::string GetBillboardText(const char* key);
