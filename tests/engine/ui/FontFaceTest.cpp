// TrueType faces over the internal font: measuring, wrapping and drawing
// 8-bit text, the shared atlases and the release of a face's glyph areas.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Locks.h"
#include "engine/render/NodeTest.h"
#include "engine/ui/FontManager.h"
#include "engine/ui/IFontFT.h"
#include "engine/ui/RecordingDraw.h"

namespace {

using namespace Corvane;

// Each test runs between StartUp and ShutDown of one back end, which is asked only whether it can
// load something. The faces under test are separate objects that the tests open and delete
// themselves before TearDown shuts the back end down. The atlases belong to the class, not to a
// face, so faces opened side by side share them.
class FontFaceTest : public CorvaneTest::NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    m_pBackEnd = new IFontFT();
    m_pBackEnd->StartUp();
  }
  void TearDown() override {
    m_pBackEnd->ShutDown();
    m_pBackEnd->Delete();
  }
  // The caller owns the face and must Delete it. The load is checked with EXPECT because an ASSERT
  // macro can only be used in a function returning void, so a face that failed to load is still
  // returned.
  IFontFT* OpenFace(int32_t size) {
    size_t blockSize = 0;
    const uint8_t* block = FontManager::GetInternalFontData(&blockSize);
    IFontFT* face = new IFontFT();
    EXPECT_TRUE(face->LoadData(block, blockSize, size, 0));
    return face;
  }
  IFontFT* m_pBackEnd = nullptr;
};

TEST_F(FontFaceTest, TheInternalBlockOpensAndCachesTheSampleAlphabet) {
  size_t blockSize = 0;
  const uint8_t* block = FontManager::GetInternalFontData(&blockSize);
  ASSERT_GT(blockSize, 16u);
  EXPECT_EQ(0, std::memcmp(block, "PCMP", 4));
  EXPECT_TRUE(m_pBackEnd->CanLoadData(block, blockSize));
  // The same first four bytes as the real block, so the signature alone would let it through; the
  // refusal has to come from what follows it.
  const uint8_t notAFont[] = "PCMP not a font at all";
  {
    // The capture covers just the refused call, so the count of one line below is not upset by
    // anything logged while a face opens.
    Corvane::Test::ScopedLogCapture log;
    EXPECT_FALSE(m_pBackEnd->CanLoadData(notAFont, sizeof(notAFont)));
    ASSERT_EQ(1u, log.Texts().size());
    EXPECT_NE(std::string::npos, log.Texts()[0].find("Block truncated"));
  }

  IFontFT* face = OpenFace(14);
  EXPECT_EQ(82u, face->GetGlyphCount()) << "80 characters, the double quote and code 0";
  EXPECT_EQ(14.0f, face->GetLineHeight());
  EXPECT_GT(face->GetCapitalHeight(), 5.0f);
  EXPECT_EQ(1, IFontFT::GetAtlasCount());
  EXPECT_TRUE(IFontFT::IsAtlasDirty(0));
  face->Update();
  EXPECT_FALSE(IFontFT::IsAtlasDirty(0)) << "the update takes the changes";
  face->Delete();
}

TEST_F(FontFaceTest, FileNamesByExtension) {
  struct Case {
    const char* name;
    // Letter case does not matter, and "a.ttf.bak" is taken, so ".ttf" counts even when it is not
    // at the end of the name. An empty name and a null one are refused.
    bool taken;
  } cases[] = {{"fonts/a.ttf", true}, {"FONTS/A.TTF", true}, {"fonts/a.otf", false}, {"a.ttf.bak", true}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(c.taken, m_pBackEnd->CanLoadFile(c.name)) << c.name;
  EXPECT_FALSE(m_pBackEnd->CanLoadFile(nullptr));
}

TEST_F(FontFaceTest, MeasuresTheWidestLineWithTheLastInkExtent) {
  IFontFT* face = OpenFace(14);
  const IFontFT::Glyph a = face->GetGlyph('A'), b = face->GetGlyph('B'), c = face->GetGlyph('C');
  ASSERT_GT(a.iAdvance, 0);
  EXPECT_EQ(a.iAdvance, b.iAdvance) << "a monospaced face";
  struct Case {
    const char* text;
    // The last character counts up to the right edge of its ink, not its whole advance: "AA" is
    // one advance plus the left offset and width of the second A. A carriage return takes no width
    // and does not move back to the line start, so "A\rA" measures like "AA". When it comes last
    // there is no ink to end on, and "A\r" gives the full advance of A.
    int32_t width;
  } cases[] = {
      {"", 0},
      {"A", a.iLeft + a.uWidth},
      {"AA", a.iAdvance + a.iLeft + a.uWidth},
      {"AB\nC", std::max(a.iAdvance + b.iLeft + b.uWidth, c.iLeft + c.uWidth)},
      {"C\nAB", std::max(a.iAdvance + b.iLeft + b.uWidth, int32_t(c.iAdvance))},
      {"A\r", a.iAdvance},
      {"A\rA", a.iAdvance + a.iLeft + a.uWidth},
  };
  for (const Case& k : cases) EXPECT_EQ(k.width, face->MeasureText(k.text)) << '"' << k.text << '"';

  IFontFT* small = OpenFace(10);
  EXPECT_LT(small->MeasureText("Hello"), face->MeasureText("Hello"));
  small->Delete();
  face->Delete();
}

TEST_F(FontFaceTest, WrapsBetweenAnyTwoCharacters) {
  IFontFT* face = OpenFace(14);
  // Exactly two advances, so the cases also show that a line which just fits is not broken. In
  // "AB\nCDE" the text's own line feed starts the count again, which is why CD still fits on the
  // second line and only E moves down.
  const float two = float(2 * face->GetGlyph('A').iAdvance);
  struct Case {
    const char* text;
    float width;
    const char* wrapped;
  } cases[] = {
      {"ABCDE", two, "AB\nCD\nE"},
      {"AB\nCDE", two, "AB\nCD\nE"},
      {"ABC", 1000.0f, "ABC"},
      // Narrower than one character: a line feed before each, the first one too.
      {"ABC", 1.0f, "\nA\nB\nC"},
      {"A\nB", 1.0f, "\nA\n\nB"},
      {"", two, ""},
  };
  for (const Case& k : cases) EXPECT_EQ(k.wrapped, face->WrapText(k.text, Vector2(k.width, 100.0f))) << k.text;
  face->Delete();
}

TEST_F(FontFaceTest, DrawsTheNextLineAtItsStartOneLineLower) {
  IFontFT* face = OpenFace(14);
  // The recorder is not handed to DrawText; it collects what is drawn while it exists, so it has
  // to be made before the first draw.
  CorvaneTest::RecordingDraw draw;
  const IFontFT::Glyph a = face->GetGlyph('A'), c = face->GetGlyph('C');
  const int32_t widest = face->DrawText("AB\nC", Vector4(1, 0, 0, 1), Vector2(100, 50), false);
  // DrawText returns whole advances, two for "AB", whereas MeasureText stops at the ink of the
  // last character.
  EXPECT_EQ(2 * a.iAdvance, widest);
  ASSERT_EQ(1u, draw.m_aBatches.size()) << "one batch for the one atlas";
  const CorvaneTest::RecordedBatch& batch = draw.m_aBatches[0];
  EXPECT_EQ(IScreenDraw::TRIANGLES, batch.iPrimitive);
  EXPECT_EQ(1.0f, batch.aColour[0]);
  // Three visible characters at six vertices each; the line feed adds none. A, B and C therefore
  // start at vertices 0, 6 and 12, and 17 is the last corner of C.
  ASSERT_EQ(18u, batch.aVertices.size()) << "two triangles a character";
  EXPECT_EQ(100.0f + a.iLeft, batch.aVertices[0].x);
  EXPECT_EQ(50.0f + a.iTop, batch.aVertices[0].y);
  EXPECT_EQ(100.0f + c.iLeft, batch.aVertices[12].x) << "C at the line start";
  EXPECT_EQ(50.0f + 14.0f + c.iTop, batch.aVertices[12].y) << "one line lower";
  EXPECT_EQ(c.fU0, batch.aVertices[12].u);
  EXPECT_EQ(100.0f + c.iLeft + c.uWidth, batch.aVertices[17].x);

  // Batches pile up in the recorder, so the old one must go before the second draw is counted.
  draw.m_aBatches.clear();
  face->DrawText("M", Vector4(1, 1, 1, 1), Vector2(0, 0), true);
  ASSERT_EQ(1u, draw.m_aBatches.size());
  // Without alignment a glyph's top lies at the position plus iTop. Alignment moves the text down
  // by the capital height first, so with the position at 0 the top of M is that height plus iTop.
  EXPECT_EQ(face->GetCapitalHeight() + face->GetGlyph('M').iTop, draw.m_aBatches[0].aVertices[0].y)
      << "aligned: the position is the top of the capitals";
  face->Delete();
}

TEST_F(FontFaceTest, CodesAbove127AreLatin1) {
  IFontFT* face = OpenFace(14);
  const IFontFT::Glyph e = face->GetGlyph(233);
  EXPECT_GT(e.uWidth, 0);
  EXPECT_GT(e.uHeight, face->GetGlyph('e').uHeight) << "the accent stands above the e";
  // Where char is signed this byte is negative, so measuring has to read it as an unsigned value
  // to reach glyph 233 instead of indexing with a negative number.
  const char text[] = {char(233), 0};
  EXPECT_EQ(e.iLeft + e.uWidth, face->MeasureText(text));
  face->Delete();
}

TEST_F(FontFaceTest, TextLongerThanTheBufferIsCutWithALoggedLine) {
  IFontFT* face = OpenFace(8);
  // With MAX_TEXT at 4096 this makes 4196 characters, the number expected in the log line.
  const std::string longText(IFontFT::MAX_TEXT + 100, 'A');
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  const int32_t advance = face->GetGlyph('A').iAdvance;
  const IFontFT::Glyph a = face->GetGlyph('A');
  // Only the 4096 kept characters count: 4095 full advances and then the ink of the last A.
  EXPECT_EQ(int32_t(IFontFT::MAX_TEXT - 1) * advance + a.iLeft + a.uWidth, face->MeasureText(longText.c_str()));
  // The width is so large that no line feed is inserted; the result reaches its limit by length
  // alone, 4096 characters into room for 4095.
  const std::string wrapped = face->WrapText(longText.c_str(), Vector2(1e9f, 10));
  EXPECT_EQ(IFontFT::MAX_WRAPPED, wrapped.size());
  bool cut = false, wrapCut = false;
  for (const std::string& line : log.Texts()) {
    // Measuring and wrapping are both given the overlong text, so lines may repeat or mix; the
    // flags ask only that each message turns up somewhere.
    cut |= line.find("Text of 4196 characters cut to 4096") != std::string::npos;
    wrapCut |= line.find("Wrapped text of 4096 characters cut to 4095") != std::string::npos;
  }
  EXPECT_TRUE(cut);
  EXPECT_TRUE(wrapCut);
  face->Delete();
}

TEST_F(FontFaceTest, FacesShareAtlasesAndADeletedFaceFreesItsAreas) {
  IFontFT* first = OpenFace(14);
  IFontFT* second = OpenFace(20);
  // These are copies, so the places can still be compared after the second face is deleted.
  const IFontFT::Glyph a1 = first->GetGlyph('A'), a2 = second->GetGlyph('A');
  EXPECT_EQ(1, IFontFT::GetAtlasCount());
  EXPECT_EQ(a1.uAtlas, a2.uAtlas);
  EXPECT_FALSE(a1.uX == a2.uX && a1.uY == a2.uY);
  const IFontFT::Glyph kept = first->GetGlyph('W');
  second->Delete();
  // A new face's glyphs land in the freed space again: the first free place is
  // where the second face's first glyph was.
  IFontFT* third = OpenFace(20);
  EXPECT_EQ(a2.uX, third->GetGlyph('A').uX);
  EXPECT_EQ(a2.uY, third->GetGlyph('A').uY);
  EXPECT_EQ(kept.uX, first->GetGlyph('W').uX) << "the first face keeps its glyphs";
  third->Delete();
  first->Delete();
}

TEST_F(FontFaceTest, AreasOfAFaceDeletedWhileTheLockIsBusyAreFreedLater) {
  IFontFT* first = OpenFace(20);
  const IFontFT::Glyph a = first->GetGlyph('A');
  // This face stays alive past the first one's deletion, because its Update is what later frees
  // the waiting areas.
  IFontFT* holder = OpenFace(10);
  // Another thread holds the glyph-cache lock through a long glyph placement.
  std::atomic<bool> inside{false}, release{false};
  // The thread reports through one flag that it has the lock and keeps it until the other is set,
  // so the deletion below is sure to meet a busy lock.
  std::thread busy([&] {
    IFontFT::GetCacheLock().Enter();
    inside.store(true);
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    IFontFT::GetCacheLock().Leave();
  });
  while (!inside.load()) std::this_thread::yield();
  // Delete must not wait for the lock: release is set only after it returns, so a blocking Delete
  // would hang the test here.
  first->Delete();
  EXPECT_GT(IFontFT::GetPendingFreeCount(), 0u) << "the areas wait instead of being lost";
  release.store(true);
  // Once the thread has ended the lock is free again, so the Update that follows can take it and
  // empty the pending list.
  busy.join();
  holder->Update();
  EXPECT_EQ(0u, IFontFT::GetPendingFreeCount());
  IFontFT* again = OpenFace(20);
  EXPECT_EQ(a.uX, again->GetGlyph('A').uX);
  EXPECT_EQ(a.uY, again->GetGlyph('A').uY);
  again->Delete();
  holder->Delete();
}

TEST_F(FontFaceTest, AGlyphLargerThanAnAtlasIsLeftUndrawnWithALoggedLine) {
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  // The log capture is already in place, since opening a face caches its sample alphabet and the
  // warning can come from there.
  IFontFT* face = OpenFace(700);
  const IFontFT::Glyph m = face->GetGlyph('M');
  EXPECT_EQ(0, m.uWidth);
  EXPECT_EQ(0, m.iAdvance);
  // A glyph that is not drawn has no advance either, so text made of such glyphs measures 0
  // instead of leaving gaps.
  EXPECT_EQ(0, face->MeasureText("M"));
  EXPECT_EQ(0, face->MeasureText("ABC"));
  EXPECT_EQ(1u, log.CountContaining("glyphs over 508 pixels are not drawn", LOG_WARNING))
      << "one warning for the face";
  face->Delete();
}

// Bitmaps of every pixel mode FreeType gives, each 10 x 2 with the same
// picture, each in exactly the bytes its rows take (so a read past them is
// caught under the address sanitizer): the coverage is the same in every mode.
struct CoverageCase {
  const char* what;
  uint8_t mode;
  uint16_t grays;
  // Bytes from one row to the next; negative when the bottom row is stored first.
  int32_t pitch;
  std::vector<uint8_t> bytes;
};

TEST(GlyphCoverageTable, EveryPixelModeGivesTheSameCoverageWithinItsRows) {
  // Row 0: on at x = 0, 1, 8, 9; row 1: on at x = 2 and 9 (full coverage).
  const std::vector<uint8_t> expected = {255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255};
  // The coverage sits only in the fourth byte, the alpha. The colour bytes stay 0, so reading one
  // of them instead would give an empty picture.
  std::vector<uint8_t> bgra(10 * 2 * 4, 0);
  for (size_t i = 0; i < expected.size(); ++i) bgra[i * 4 + 3] = expected[i];
  // With 4 levels the values run from 0 to 3, so 3 has to be stretched to 255.
  std::vector<uint8_t> gray4lv(expected.size());
  for (size_t i = 0; i < expected.size(); ++i) gray4lv[i] = expected[i] ? 3 : 0;
  // In the 1 bit case row 0 is 0xC0 0xC0, bits 0, 1, 8 and 9 counted from the highest bit of each
  // byte; row 1 is 0x20 0x40, bits 2 and 9. With 2 bits a pixel, ten pixels need 20 bits and so 3
  // bytes: 0x0C is pixel 2 and the 0x30 in the third byte is pixel 9.
  const CoverageCase cases[] = {
      {"1 bit", FT_PIXEL_MODE_MONO, 2, 2, {0xC0, 0xC0, 0x20, 0x40}},
      {"1 bit, bottom row first", FT_PIXEL_MODE_MONO, 2, -2, {0x20, 0x40, 0xC0, 0xC0}},
      {"2 bits", FT_PIXEL_MODE_GRAY2, 4, 3, {0xF0, 0x00, 0xF0, 0x0C, 0x00, 0x30}},
      {"4 bits", FT_PIXEL_MODE_GRAY4, 16, 5, {0xFF, 0, 0, 0, 0xFF, 0x00, 0xF0, 0, 0, 0x0F}},
      {"8 bits", FT_PIXEL_MODE_GRAY, 256, 10, expected},
      {"8 bits of 4 levels", FT_PIXEL_MODE_GRAY, 4, 10, gray4lv},
      {"colour", FT_PIXEL_MODE_BGRA, 256, 40, bgra},
  };
  for (const CoverageCase& c : cases) {
    // Exactly the rows' bytes on the heap.
    std::vector<uint8_t> bytes(c.bytes);
    GlyphBitmap bitmap;
    // The start of the memory for either sign of the pitch. With -2 the top row is therefore the
    // one at byte 2.
    bitmap.pBuffer = bytes.data();
    bitmap.iPitch = c.pitch;
    bitmap.uWidth = 10;
    bitmap.uRows = 2;
    bitmap.uPixelMode = c.mode;
    bitmap.uNumGrays = c.grays;
    // Prefilled with 7, which is in no expected coverage, so a pixel left out and a colour byte
    // written by mistake both show.
    std::vector<uint8_t> texels(10 * 2 * 4, 7);
    ASSERT_TRUE(GlyphCoverage(bitmap, texels.data())) << c.what;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(int(texels[i * 4 + 3]), int(expected[i])) << c.what << ", pixel " << i;
      EXPECT_EQ(int(texels[i * 4]), 7) << c.what << ": only the alpha is written";
    }
  }
}

TEST(GlyphCoverageTable, AnUnreadableModeLeavesTheTexelsAsTheyWere) {
  // Thirty bytes are enough for ten pixels of three bytes, so the refusal is due to the mode and
  // not to a short buffer. The leading 255 would show up if it were copied to the texels.
  const uint8_t bytes[30] = {255};
  GlyphBitmap bitmap;
  bitmap.pBuffer = bytes;
  bitmap.iPitch = 30;
  bitmap.uWidth = 10;
  bitmap.uRows = 1;
  bitmap.uPixelMode = FT_PIXEL_MODE_LCD;
  std::vector<uint8_t> texels(40, 7);
  EXPECT_FALSE(GlyphCoverage(bitmap, texels.data()));
  EXPECT_EQ(texels, std::vector<uint8_t>(40, 7));
  bitmap.uPixelMode = FT_PIXEL_MODE_NONE;
  EXPECT_FALSE(GlyphCoverage(bitmap, texels.data()));
}

}  // namespace
