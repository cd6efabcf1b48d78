// The menus' text lookups through a script host that answers from tables,
// their shared fall-back, the snapped screen quads and the image lookup.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Billboards.h"
#include "game/app/CharacterMap.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/MenuFonts.h"

using namespace Corvane;

namespace {

// Tables by name; any other expression is looked up as it is.
class TableHost : public IScriptHost {
 public:
  // Installs itself as the global host and keeps the one it replaced, which the destructor puts
  // back, so a test's tables do not outlive it.
  TableHost() { m_pPrevious = GetScriptHost(), SetScriptHost(this); }
  ~TableHost() override { SetScriptHost(m_pPrevious); }
  void RunScriptByName(const char*, PluginNode*, float) override {}
  void RunString(const char*, PluginNode*, int32_t, float) override {}
  // Matches the whole expression text, tables before single values. An unknown expression still
  // returns true, with an empty Variant, so callers meet a lookup that ran but found nothing.
  bool Evaluate(Variant& result, const char* expression, PluginNode*) override {
    m_aAsked.push_back(expression);
    if (auto table = m_Tables.find(expression); table != m_Tables.end()) {
      result = Variant(table->second);
      return true;
    }
    if (auto value = m_Values.find(expression); value != m_Values.end()) {
      result = value->second;
      return true;
    }
    result = Variant();
    return true;
  }
  std::map<std::string, Struct> m_Tables;
  std::map<std::string, Variant> m_Values;
  // Expressions in the order asked, repeats included, so a test can check which index a lookup
  // computed even when it found no value.
  std::vector<std::string> m_aAsked;

 private:
  IScriptHost* m_pPrevious = nullptr;
};

TEST(MenuTexts, LookupsAndTheirFallBack) {
  // Must stand before the cases below: their initialisers already call the lookups.
  TableHost host;
  Struct menu, billboards;
  menu.SetField("Back", Variant("Wstecz"));
  // A number under the same key in both tables shows the difference: the menu lookup turns it into
  // "3", the billboard lookup treats it as missing.
  menu.SetField("three", Variant(3));
  billboards.SetField("combo", Variant("Combo!"));
  billboards.SetField("three", Variant(3));
  host.m_Tables["MenuTexts"] = menu;
  host.m_Tables["Billboards"] = billboards;
  host.m_Values["MapTexts[9]"] = Variant("Loading the farm");
  host.m_Values["CharacterName[1]"] = Variant("Orrin");
  const struct {
    std::string got, expected;
  } cases[] = {
      {GetMenuText("Back"), "Wstecz"},
      {GetMenuText("three"), "3"},
      {GetMenuText("missing"), "missing(NO LOCALIZADO)"},
      {GetMenuText("MenuTexts['x'] or os.exit()"), "MenuTexts['x'] or os.exit()(NO LOCALIZADO)"},
      {GetBillboardText("combo"), "Combo!"},
      {GetBillboardText("three"), "three(NO LOCALIZADO)"},
      {GetMapLoadingText(2), "Loading the farm"},
      {GetMapName(2), ""},
      {GetCharacterName(1), "Orrin"},
      {GetCharacterDescription(1), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  EXPECT_NE(std::find(host.m_aAsked.begin(), host.m_aAsked.end(), "MapTexts[9]"), host.m_aAsked.end());
  // No value is stored for index 7, so the returned text cannot show that it was asked for; the
  // recorded list can.
  EXPECT_NE(std::find(host.m_aAsked.begin(), host.m_aAsked.end(), "MapTexts[7]"), host.m_aAsked.end());
}

// A text that is not UTF-8 is refused as if missing, with one line naming its
// table and key (however often it is asked for); one that is comes as the
// fonts' 8-bit text ("\x0F\xF3\x1C" for the Polish letters here).
TEST(MenuTexts, ATextThatIsNotUtf8IsRefusedWithALineNamingItsKey) {
  TableHost host;
  // The refused rows each break one rule: 0x80 has no lead byte, 0xC5 lacks its second byte, C0 AF
  // spells "/" in two bytes, ED A0 80 is U+D800, F4 90 80 80 is U+110000, just past U+10FFFF, and
  // 0xFA cannot start a sequence. "a\x80" is split from "b" because the hex escape would otherwise
  // take the b as a digit.
  const struct {
    const char* key;
    std::string text;
    bool valid;
  } cases[] = {
      {"plain", "Back", true},
      {"polish", "Wstecz \xC5\xBC\xC3\xB3\xC5\x82w", true},
      {"four_bytes", "\xF0\x9F\x8E\xAE", true},
      {"lone_continuation", "a\x80" "b", false},
      {"cut_sequence", "ab\xC5", false},
      {"overlong", "\xC0\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past_the_last", "\xF4\x90\x80\x80", false},
      {"latin1", "Men\xFA", false},
  };
  Struct menu;
  for (const auto& c : cases) menu.SetField(c.key, Variant(c.text.c_str()));
  host.m_Tables["MenuTexts"] = menu;
  Corvane::Test::ScopedLogCapture log;
  EXPECT_EQ(GetMenuText("polish"), "Wstecz \x0F\xF3\x1Cw");
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.key;
    // Asked twice so that the count below proves the line is logged once per key and not once per
    // lookup.
    for (int asked = 0; asked < 2; ++asked)
      EXPECT_EQ(GetMenuText(c.key),
                c.valid ? CharacterMap::Shared().Utf8ToFontText(c.text.c_str()) : std::string(c.key) + "(NO LOCALIZADO)")
          << c.key;
    EXPECT_EQ(log.CountContaining(std::string("MenuTexts.") + c.key + " is not valid UTF-8", LOG_ERROR),
              c.valid ? 0u : 1u)
        << c.key;
  }
}

// The host is put back by hand, so the checks in between are EXPECTs: a failing one still reaches
// the last line.
TEST(MenuTexts, WithoutAScriptHostKeysShowAsMissing) {
  IScriptHost* previous = GetScriptHost();
  SetScriptHost(nullptr);
  EXPECT_EQ(GetMenuText("Back"), "Back(NO LOCALIZADO)");
  EXPECT_EQ(GetMapDescription(0), "");
  SetScriptHost(previous);
}

// Takes the global screen draw's place for its lifetime and keeps each vertex's position and
// texture coordinates; depth, colour, shader and texture are dropped.
class QuadRecorder : public IScreenDraw {
 public:
  explicit QuadRecorder(bool half) : m_bHalf(half) { m_pPrevious = SetScreenDraw(this); }
  ~QuadRecorder() override { SetScreenDraw(m_pPrevious); }
  void SelectShader(bool) override {}
  void SetTexture(BaseTexture*) override {}
  void SetColor(float, float, float, float) override {}
  void Begin(int32_t primitive) override { m_iPrimitive = primitive; }
  void Vertex(float x, float y, float, float u, float v) override { m_aVertices.push_back({x, y, u, v}); }
  void End() override {}
  bool HasHalfPixelOffset() const override { return m_bHalf; }
  struct V {
    float x, y, u, v;
  };
  std::vector<V> m_aVertices;
  int32_t m_iPrimitive = -1;

 private:
  bool m_bHalf;
  IScreenDraw* m_pPrevious = nullptr;
};

TEST(MenuQuads, SnappedQuadsDrawOnWholePixelsAndHalfAPixelBackWhereAsked) {
  // Position and size are each cut to whole pixels: x 10.7 gives 10 and width 31.9 gives 31, so
  // the right edge is 41, where cutting the sum 42.6 would give 42. With the half-pixel offset the
  // edges become 9.5 and 40.5.
  const struct {
    bool half;
    float x, y, right, bottom;
  } cases[] = {{true, 9.5f, 19.5f, 40.5f, 27.5f}, {false, 10.0f, 20.0f, 41.0f, 28.0f}};
  for (const auto& c : cases) {
    QuadRecorder draw(c.half);
    DrawSnappedQuadUV(0.25f, 0.5f, 0.75f, 1.0f, 10.7f, 20.2f, 31.9f, 8.5f);
    // Stops the test here if the count is wrong, since the lines below index up to vertex 3. The
    // strip runs top left, top right, bottom left, bottom right.
    ASSERT_EQ(draw.m_aVertices.size(), 4u);
    EXPECT_EQ(draw.m_iPrimitive, IScreenDraw::TRIANGLE_STRIP);
    EXPECT_FLOAT_EQ(draw.m_aVertices[0].x, c.x);
    EXPECT_FLOAT_EQ(draw.m_aVertices[0].y, c.y);
    EXPECT_FLOAT_EQ(draw.m_aVertices[3].x, c.right);
    EXPECT_FLOAT_EQ(draw.m_aVertices[3].y, c.bottom);
    EXPECT_FLOAT_EQ(draw.m_aVertices[1].u, 0.75f);
    EXPECT_FLOAT_EQ(draw.m_aVertices[2].v, 1.0f);
  }
}

TEST(MenuFonts, FitTextToWidthWithoutAFontKeepsTheText) {
  // With no font there is nothing to measure by, so even a limit of 1 leaves the text uncut.
  EXPECT_EQ(FitTextToWidth(nullptr, "anything at all", 1.0f), "anything at all");
  EXPECT_EQ(GetMenuFont(14.9f, 0), nullptr) << "no font manager";
}

}  // namespace
