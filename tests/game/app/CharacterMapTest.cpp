#include "game/app/CharacterMap.h"

#include <gtest/gtest.h>

#include "engine/foundation/LogCapture.h"

using Corvane::LOG_WARNING;

TEST(GameFontText, WideTextBecomesFontBytes) {
  const CharacterMap map;
  struct Case {
    std::u16string wide;
    std::string bytes;
  };
  const Case cases[] = {
      // A Polish name: o with acute stays 0xF3 because codes below 256 pass unchanged.
      {u"\u0141\u00F3\u0064\u017A", "\x13\xF3\x64\x0E"},
      {u"\u0416", "?"},                       // Cyrillic has no glyph
      {u"\uFEFFabc", "abc"},                  // byte-order mark dropped
      {u"\u010C\u017E\u00FD", "\x80\x93\xFD"},  // Czech letters; y with acute below 256
      {u"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(map.WideToFontText(c.wide), c.bytes);
}

TEST(GameFontText, Utf8TextBecomesFontBytes) {
  const CharacterMap& map = CharacterMap::Shared();
  struct Case {
    const char* utf8;
    std::string bytes;
  };
  const Case cases[] = {
      {"\xC5\x81\xC3\xB3" "d\xC5\xBA", "\x13\xF3\x64\x0E"},  // the same Polish name
      {"\xEF\xBB\xBFok", "ok"},                            // UTF-8 byte-order mark
      {"\xF0\x9F\x98\x80", "??"},                          // beyond 16 bits: a surrogate pair
      {"a\xC5" "b", "a?b"},                                // broken sequence
      {"\xC0\xAF", "?"},                                   // over-long form
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(map.Utf8ToFontText(c.utf8), c.bytes) << c.utf8;
  EXPECT_EQ(map.Utf8ToFontText(nullptr), "");
}

TEST(GameFontText, OverlongUtf8TextIsCutWithALoggedLine) {
  Corvane::Test::ScopedLogThreshold threshold(0);
  const CharacterMap map;
  {
    Corvane::Test::ScopedLogCapture log;
    const std::string fits(CharacterMap::MAX_WIDE_TEXT, 'a');
    EXPECT_EQ(map.Utf8ToFontText(fits.c_str()), fits);
    EXPECT_EQ(log.CountContaining("cut", LOG_WARNING), 0u);
  }
  Corvane::Test::ScopedLogCapture log;
  const std::string tooLong(CharacterMap::MAX_WIDE_TEXT + 500, 'b');
  EXPECT_EQ(map.Utf8ToFontText(tooLong.c_str()), std::string(CharacterMap::MAX_WIDE_TEXT, 'b'));
  EXPECT_EQ(log.CountContaining("cut", LOG_WARNING), 1u);
  // A pair that would straddle the end is left out whole.
  const std::string pairAtEnd = std::string(CharacterMap::MAX_WIDE_TEXT - 1, 'c') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(map.Utf8ToFontText(pairAtEnd.c_str()), std::string(CharacterMap::MAX_WIDE_TEXT - 1, 'c'));
}

TEST(GameFontText, LanguageCodes) {
  const struct {
    int32_t language;
    const char* code;
  } cases[] = {{0, "en"}, {1, "po"}, {2, "cz"}, {3, "sp"}, {7, "en"}, {-1, "en"}};
  for (const auto& c : cases) EXPECT_STREQ(CharacterMap::GetLanguageCode(c.language), c.code);
}
