/*
 * Looks up display texts in script tables and converts billboard texts for the fonts. A lookup
 * reads the single field first and evaluates the whole table only if that yields nothing usable;
 * the text found must then pass the UTF-8 check. Failure at any stage returns the key with a
 * visible marker, so callers always get a string to show.
 */
#include "game/app/Billboards.h"

#include <mutex>
#include <set>

#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "game/app/CharacterMap.h"

using namespace Corvane;

// The lead byte tells how many bytes follow and the least value that length may carry. C3 A9 gives
// (3 << 6) | 0x29 = 0xE9, which is accepted; C0 AF gives 0x2F, below 0x80, and is refused as
// overlong. An empty text is valid.
bool IsValidUtf8(const std::string& text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = s[i];
    size_t extra = 0;
    uint32_t cp = 0, least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) extra = 1, cp = c & 0x1F, least = 0x80;
    else if ((c & 0xF0) == 0xE0) extra = 2, cp = c & 0x0F, least = 0x800;
    else if ((c & 0xF8) == 0xF0) extra = 3, cp = c & 0x07, least = 0x10000;
    else return false;
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + extra >= n) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past the last code point are not UTF-8.
    if (cp < least || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

namespace {

// A text that is not UTF-8 is refused, once a line for each table and key.
bool Refused(const char* tableName, const std::string& key, const std::string& text) {
  // Valid texts return before the lock is taken.
  if (IsValidUtf8(text)) return false;
  static std::mutex s_Lock;
  static std::set<std::string> s_Reported;
  std::lock_guard<std::mutex> hold(s_Lock);
  if (s_Reported.insert(std::string(tableName) + "." + key).second)
    CV_LOG(LOG_ERROR, "GetLocalisedText->ERROR: %s", "%s.%s is not valid UTF-8; not shown", tableName, key.c_str());
  return true;
}

}  // namespace

std::string GetLocalisedText(const char* tableName, const char* key, bool anyValue) {
  const std::string name = key ? key : "";
  const auto usable = [anyValue](const Variant& text) {
    const int32_t type = text.GetType();
    // Without anyValue, a number or other non-string counts as missing.
    return type == PT_STRING || (anyValue && type != PT_VOID && type != PT_NONE);
  };
  if (IScriptHost* host = GetScriptHost()) {
    // A script table read field by field (a whole table need not convert to a struct).
    Variant field;
    if (tableName && host->GetGlobalField(tableName, name.c_str(), field) && usable(field)) {
      std::string text = field.ToStdString();
      // A refused text ends the lookup here; the whole table is not tried for it.
      return Refused(tableName, name, text) ? name + "(NO LOCALIZADO)" : text;
    }
    Variant table;
    if (tableName && host->Evaluate(table, tableName, nullptr) && table.GetType() == PT_STRUCT) {
      const Struct texts = table.ToStruct();
      if (const Variant* found = texts.GetField(name); found && usable(*found)) {
        std::string text = found->ToStdString();
        return Refused(tableName, name, text) ? name + "(NO LOCALIZADO)" : text;
      }
    }
  }
  return name + "(NO LOCALIZADO)";
}

std::string GetBillboardText(const char* key) {
  // Drawn by the fonts: their 8-bit text.
  return CharacterMap::Shared().Utf8ToFontText(GetLocalisedText("Billboards", key, false).c_str());
}
