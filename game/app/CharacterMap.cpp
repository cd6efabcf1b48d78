/*
 * Turns Unicode text into the one-byte codes the game fonts use. UTF-8 is decoded to code points,
 * these become 16-bit units up to a fixed limit, and each unit is then kept, dropped or looked up
 * in one map. The constructor fills that map; afterwards it is only read, and the process-wide
 * copy is built on first use. Read the other way round, the same map tells the font back end which
 * letter a code stands for.
 */
#include "game/app/CharacterMap.h"

#include "engine/foundation/Log.h"
#include "engine/ui/IFontFT.h"

namespace {

struct Letter {
  uint16_t character;
  uint8_t code;
};

// Polish letters first, then Czech (and the Spanish-sized o with acute).
constexpr Letter kLetters[] = {
    {0x0105, 0x10}, {0x0106, 0x11}, {0x0119, 0x12}, {0x0141, 0x13}, {0x0144, 0x14}, {0x00F3, 0x15},
    {0x015B, 0x16}, {0x0179, 0x17}, {0x017B, 0x18}, {0x0104, 0x19}, {0x0107, 0x1A}, {0x0118, 0x1B},
    {0x0142, 0x1C}, {0x0143, 0x1D}, {0x00D3, 0x1E}, {0x015A, 0x1F}, {0x017A, 0x0E}, {0x017C, 0x0F},
    {0x010C, 0x80}, {0x010E, 0x81}, {0x011A, 0x82}, {0x0147, 0x83}, {0x0158, 0x84}, {0x0160, 0x85},
    {0x0164, 0x86}, {0x016E, 0x87}, {0x00DD, 0x88}, {0x017D, 0x89}, {0x010D, 0x8A}, {0x010F, 0x8B},
    {0x011B, 0x8C}, {0x0148, 0x8D}, {0x0159, 0x8E}, {0x0161, 0x8F}, {0x0165, 0x90}, {0x016F, 0x91},
    {0x00FD, 0x92}, {0x017E, 0x93},
};
// Adding or removing a letter stops the build until this count is changed with it.
static_assert(sizeof(kLetters) / sizeof(kLetters[0]) == 38);

constexpr char16_t kReplacement = 0xFFFD;

// One code point from s; advances s past what it used (at least one byte).
uint32_t DecodeUtf8(const unsigned char*& s) {
  const unsigned char c = *s++;
  if (c < 0x80) return c;
  int extra;
  uint32_t cp;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) {
    extra = 1, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    // min is the smallest value that needs this many bytes. E2 82 AC starts with cp 2, then 0x82,
    // then 0x20AC, which is above 0x800 and stands.
    extra = 2, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3, cp = c & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  // The closing zero byte is no continuation byte, so a sequence cut short by the end of the text
  // stops here without reading past it.
  for (int i = 0; i < extra; ++i) {
    if ((*s & 0xC0) != 0x80) return kReplacement;  // the bad byte starts the next character
    cp = (cp << 6) | (*s++ & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

}  // namespace

CharacterMap::CharacterMap() {
  for (uint32_t c = 0; c < 256; ++c) m_aMap[static_cast<uint16_t>(c)] = static_cast<uint8_t>(c);
  // Written after the identity entries, so 0x00F3 ends up with code 0x15 instead of its own value.
  for (const Letter& letter : kLetters) m_aMap[letter.character] = letter.code;
}

void CharacterMap::GiveFontsItsLetters() const {
  uint16_t letters[256] = {};
  // Identity entries are skipped; a code the map gives no other letter stays zero in the table.
  for (const auto& [character, code] : m_aMap)
    if (code != character) letters[code] = character;
  Corvane::IFontFT::SetCodeLetters(letters);
}

bool CharacterMap::Find(uint16_t character, uint8_t& code) const {
  const auto it = m_aMap.find(character);
  if (it == m_aMap.end()) return false;
  code = it->second;
  return true;
}

std::string CharacterMap::WideToFontText(const std::u16string& text) const {
  std::string result;
  result.reserve(text.size());
  for (const char16_t c : text) {
    if (c == 0xFEFF) continue;
    // Decided before the map is asked, so 0x00F3 keeps its own value here although Find would give
    // 0x15.
    if (c < 256) {
      result += static_cast<char>(c);
      continue;
    }
    uint8_t code;
    result += Find(static_cast<uint16_t>(c), code) ? static_cast<char>(code) : '?';
  }
  return result;
}

std::string CharacterMap::Utf8ToFontText(const char* text) const {
  std::u16string wide;
  if (!text) return std::string();
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    const uint32_t cp = DecodeUtf8(s);
    // A pair is counted as a whole before it is added, so the cut cannot leave half of one.
    const size_t units = cp > 0xFFFF ? 2 : 1;
    if (wide.size() + units > MAX_WIDE_TEXT) {
      CV_LOG(Corvane::LOG_WARNING, "Game::Utf8ToFontText->WARNING: %s", "Text longer than %zu characters cut",
             MAX_WIDE_TEXT);
      break;
    }
    if (cp > 0xFFFF) {
      // U+1F600 becomes 0xD83D and 0xDE00; the map holds neither, so the font text shows two
      // question marks.
      wide += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      wide += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      wide += static_cast<char16_t>(cp);
    }
  }
  return WideToFontText(wide);
}

const char* CharacterMap::GetLanguageCode(int32_t language) {
  static const char* const kCodes[] = {"en", "po", "cz", "sp"};
  return language >= 0 && language < 4 ? kCodes[language] : "en";
}

const CharacterMap& CharacterMap::Shared() {
  static const CharacterMap map;
  return map;
}
