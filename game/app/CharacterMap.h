// The game fonts address their glyphs by one byte. Unicode text (player names,
// language names, localised texts) becomes such 8-bit font text through this
// map: codes below 256 stand for themselves, and the Polish and Czech letters
// above that have glyphs of their own.
#pragma once
#include <cstdint>
#include <map>
#include <string>

class CharacterMap {
 public:
  // Wide characters a UTF-8 text may turn into; longer texts are cut.
  static constexpr size_t MAX_WIDE_TEXT = 8191;

  CharacterMap();

  // The font code of a character; false when the map has none.
  bool Find(uint16_t character, uint8_t& code) const;
  // Byte-order marks dropped, codes below 256 kept, others mapped or "?".
  std::string WideToFontText(const std::u16string& text) const;
  // Decoded as UTF-8 (bad sequences become U+FFFD, characters beyond the
  // 16-bit range a surrogate pair), cut with a logged line after
  // MAX_WIDE_TEXT wide characters, then WideToFontText.
  std::string Utf8ToFontText(const char* text) const;

  // The two-letter code of a configured language: 0 "en", 1 "po", 2 "cz",
  // 3 "sp", any other value "en".
  static const char* GetLanguageCode(int32_t language);
  // The process-wide map, for callers without the game object.
  static const CharacterMap& Shared();
  // Tells the font back end which letter each of the map's own codes stands
  // for, so that fonts of Unicode faces draw them.
  void GiveFontsItsLetters() const;

 private:
  std::map<uint16_t, uint8_t> m_aMap;
};
