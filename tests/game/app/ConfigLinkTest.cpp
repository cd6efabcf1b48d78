/*
 * Checks the two parsers that turn configuration text into something the engine can act on.
 * ParseConfigLinkName splits a dotted name into path parts, an index and a call flag;
 * ParseConfigValue reads text as the type that a PropertyInfo names. Both tests walk a table in
 * which near misses are refused whole, not trimmed to a valid beginning.
 */
#include "game/app/ConfigLink.h"

#include <gtest/gtest.h>

TEST(GameConfigLinks, OnlyDottedNamesParse) {
  const struct {
    const char* text;
    bool ok;
    size_t parts;
    uint32_t index;
    bool call;
  } cases[] = {
      {"gSoundManager.Volume[1]", true, 2, 1, false},
      {"gSoundManager.Volume", true, 2, 0, false},
      {"gGame.Camera.Fov", true, 3, 0, false},
      {"gGame.Restart()", true, 2, 0, true},
      {"gConfig", false},                          // no member
      {"gConfig.Width'; os.exit() --", false},
      {"gConfig.Width=1", false},
      {"gConfig.Width[1", false},
      {"gConfig.Width[]", false},
      {"gConfig.Width[-1]", false},
      {"gConfig.Width[99999999]", false},
      {"gConfig.Save(1)", false},
      {"gConfig..Width", false},
      {".Width", false},
      {"gConfig.Width ", false},
      {"gConfig.1Width", false},
      {"gConfig.Width[1].x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    ConfigLinkName name;
    EXPECT_EQ(ParseConfigLinkName(c.text, name), c.ok) << c.text;
    // Refused rows give just the text and false; their other members are zero-initialised and are
    // not compared.
    if (!c.ok) continue;
    EXPECT_EQ(name.aPath.size(), c.parts) << c.text;
    EXPECT_EQ(name.uIndex, c.index) << c.text;
    EXPECT_EQ(name.bCall, c.call) << c.text;
  }
  ConfigLinkName name;
  // Apart from its length this name has a valid form, so the refusal comes from the bound.
  EXPECT_FALSE(ParseConfigLinkName(std::string(300, 'a') + ".b", name)) << "bounded length";
}

TEST(GameConfigLinks, ValuesParseStrictlyByKind) {
  using namespace Corvane;
  const struct {
    int32_t type;
    const char* text;
    bool ok;
  } cases[] = {
      {PT_INT, "42", true},          {PT_INT, " -3 ", true},        {PT_INT, "4'; x=1 --", false},
      {PT_INT, "", false},           {PT_INT, "99999999999", false}, {PT_BOOL, "true", true},
      {PT_BOOL, "false", true},      {PT_BOOL, "yes", false},        {PT_FLOAT, "0.5", true},
      {PT_FLOAT, "nan", false},      {PT_FLOAT, "inf", false},       {PT_FLOAT, "1e99", false},
      {PT_STRING, "a'b\"c", true},   {PT_VECTOR3, "(1, 2,3)", true}, {PT_VECTOR3, "(1,2)", false},
      {PT_VECTOR3, "(1,2,3,4)", false}, {PT_OBJECT, "Player", false}, {PT_STRUCT, "", false},
  };
  for (const auto& c : cases) {
    // The parser takes the kind from this description, so the same text can pass for one type and
    // fail for another.
    PropertyInfo info(c.type, "Value", 0, 1);
    Variant out;
    EXPECT_EQ(ParseConfigValue(info, c.text, out), c.ok) << GetPropertyTypeName(c.type) << " " << c.text;
  }
}
