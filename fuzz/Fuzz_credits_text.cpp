// Reads arbitrary bytes as a credits file: UTF-8 (or not), '$' headings,
// long lines, no final line feed. Every line must come out within its bound,
// without leading blanks or '$', with one heading flag a line.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/foundation/Log.h"
#include "game/app/CharacterMap.h"
#include "game/menus/MenuScreens.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bQuiet = (Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1), true);
  (void)s_bQuiet;
  static const CharacterMap s_Characters;
  const MenuScreens::CreditsText text = MenuScreens::ReadCreditsText(
      std::string(reinterpret_cast<const char*>(data), size), "loc/credits.fuzz.txt", s_Characters);
  if (text.lines.size() != text.headings.size()) std::abort();
  for (const std::string& line : text.lines) {
    if (line.size() > MenuScreens::CREDITS_LINE_LIMIT) std::abort();
    if (!line.empty() && (line[0] == ' ' || line[0] == '$')) std::abort();
  }
  return MenuScreens::CreditsHeight(text.headings) < 0.0f ? 1 : 0;
}
