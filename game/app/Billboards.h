// The texts of the world notices: the localised text the script table
// Billboards holds for a key, looked up as a table field (no Lua text is made
// from the key).
#pragma once
#include <string>

// Billboards[key], or the key followed by "(NO LOCALIZADO)" when it is missing.
std::string GetBillboardText(const char* key);

// table[key] of a script text table as text: a string entry, or any entry but
// nil when anyValue is set; otherwise the key followed by "(NO LOCALIZADO)".
// A text that is not valid UTF-8 counts as missing, with one error line
// naming the table and the key.
std::string GetLocalisedText(const char* table, const char* key, bool anyValue);

// Whether text is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(const std::string& text);
