// The ttr2 reader: values, tiles, key-frame times, item records, damaged
// files, the registries and clones that outlive their sprite's release.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>

#include "menuframework/FlashInstancer.h"
#include "menuframework/SpriteFL2.h"
#include "tests/menuframework/MenuFakes.h"

using namespace FennickFramework;

namespace {

// A ttr2 text written value by value.
struct Lines {
  // One decimal number or string to a line. Numbers wider than a byte are split into bytes,
  // highest first, with a line for each byte.
  std::string text;
  Lines& Byte(int v) { return Raw(std::to_string(v)); }
  Lines& Raw(const std::string& line) {
    text += line + "\n";
    return *this;
  }
  // 300 is written as 1 and then 44.
  Lines& Int16(int v) { return Byte((v >> 8) & 0xFF).Byte(v & 0xFF); }
  Lines& Int32(int64_t v) {
    // The cast to unsigned makes negative values wrap, so -1 becomes four lines of 255.
    for (int shift = 24; shift >= 0; shift -= 8) Byte(int((uint32_t(v) >> shift) & 0xFF));
    return *this;
  }
  // Fixed-point with 12 fraction bits: 1.5 becomes 6144, written as 0, 0, 24, 0. The cast drops
  // anything finer than 1/4096.
  Lines& Fixed(double v) { return Int32(int64_t(v * 4096.0)); }
  // A transform that changes nothing: seven fixed values, with 1 for the two scales, then four
  // colour bytes at 255. That is 32 lines of text.
  Lines& Identity() { return Fixed(0).Fixed(0).Fixed(1).Fixed(1).Fixed(0).Fixed(0).Fixed(0).Byte(255).Byte(255).Byte(255).Byte(255); }
  Lines& Header() { return Byte(1).Byte(0).Byte(0); }
};

// Header, tiles (x, w), frame rate 30, then the anim and item counts.
Lines Start(std::initializer_list<std::pair<double, double>> tiles, int anims, int items) {
  Lines l;
  l.Header().Int16(int(tiles.size()));
  for (const auto& t : tiles) l.Fixed(t.first).Fixed(0).Fixed(t.second).Fixed(16).Fixed(0).Fixed(0);
  // The counts are promises: the caller must append that many items first and then that many
  // anims, or the reader runs into the end of the file.
  l.Int16(30).Int16(anims).Int16(items);
  return l;
}

struct Sprite {
  // Declared before the sprite, so the host is in place when the image is asked for and is still
  // there when the sprite is destroyed.
  MenuTest::FakeHost host;
  SpriteFL2 sprite;
  bool ok = false;
  explicit Sprite(const std::string& bytes) {
    // Gives the sprite its 256 x 128 image, the size by which the tiles' texture coordinates are
    // divided.
    sprite.SetImage("atlas");
    ok = sprite.LoadFromMemory(bytes, "gui/flash/x.ttr2");
  }
};

TEST(MenuSpriteReader, TilesRoundTheirFixedValuesAndMapIntoTheImage) {
  Lines l = Start({{64, 32}, {1.5, 10}}, 0, 0);
  Sprite s(l.text);
  ASSERT_TRUE(s.ok) << s.sprite.GetError();
  ASSERT_EQ(s.sprite.GetTileCount(), 2);
  const TileFL2* tile = s.sprite.GetTile(0);
  // The left edge is 64 / 256 = 0.25 and the right edge (64 + 32) / 256 = 0.375.
  EXPECT_FLOAT_EQ(tile->m_Quad.v[0].u, 0.25f);
  EXPECT_FLOAT_EQ(tile->m_Quad.v[1].u, 0.375f);
  EXPECT_FLOAT_EQ(tile->m_Quad.v[2].v, 16.0f / 128.0f);
  EXPECT_EQ(s.sprite.GetTile(1)->m_iX, 2) << "1.5 rounds to 2";
  EXPECT_EQ(s.sprite.GetFrameRate(), 30);
}

TEST(MenuSpriteReader, KeyFrameTimesComeFromTheFrameRate) {
  // One anim with one layer: frames 0 (nothing shown), 1 and 30 (tile 0).
  Lines l = Start({{0, 8}}, 1, 0);
  // An anim is written as four fixed values for its rectangle, the loop byte and the layer count;
  // each layer then gives its name and its number of key frames.
  l.Fixed(0).Fixed(0).Fixed(8).Fixed(8).Byte(1).Int16(1).Raw("layer").Int16(3);
  // A key frame starts with its frame number, its easing and the kind of its child. Kind 0 shows
  // nothing and ends there, without the index, name and transform that the other kinds have.
  l.Int16(0).Byte(0).Byte(0);
  l.Int16(1).Byte(0).Byte(1).Int16(0).Raw("a").Identity();
  l.Int16(30).Byte(2).Byte(1).Int16(0).Raw("b\r").Identity();
  Sprite s(l.text);
  ASSERT_TRUE(s.ok) << s.sprite.GetError();
  const AnimFL2* anim = s.sprite.GetAnim(0);
  ASSERT_EQ(anim->m_aLayers.size(), 1u);
  const auto& frames = anim->m_aLayers[0].keyFrames;
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].child, nullptr);
  // Milliseconds: 1 * 1000 / 30 is 33.3, cut to 33, and frame 30 falls on 1000 exactly.
  EXPECT_EQ(frames[1].time, 33u);
  EXPECT_EQ(frames[2].time, 1000u);
  EXPECT_EQ(frames[2].easing, 2);
  EXPECT_EQ(frames[2].instanceName, "b\n") << "a CR stays in the text as a line feed";
  // The anim lasts until its last key frame.
  EXPECT_EQ(anim->m_uLength, 1000u);
  EXPECT_TRUE(anim->m_bLoop);
}

TEST(MenuSpriteReader, ContainersReadTheirRectanglesByFlagAndButtonsResolveTheirAnims) {
  Lines l = Start({}, 1, 2);
  // Item 0: a container of item 1 "OK", anim entries 0 and 2 with rectangles.
  l.Byte(3).Int16(1).Raw("OK").Byte(4).Int16(1).Int32(0b101).Byte(3);
  // Bits 0 and 2 of the mask 0b101 are set, so only entries 0 and 2 are followed by a rectangle.
  // Writing one for "idle" as well would shift every value after it.
  l.Raw("in").Identity().Int16(0).Fixed(0).Fixed(0).Fixed(10).Fixed(20);
  l.Raw("idle").Identity().Int16(0);
  // Rectangles are stored as two corners, so (1, 2) to (4, 8) reads back as x 1 and width 3.
  l.Raw("out").Identity().Int16(0).Fixed(1).Fixed(2).Fixed(4).Fixed(8);
  // Item 1: a button with state 0's anim and rectangle.
  l.Byte(4).Int32(0b11).Identity().Int16(0).Fixed(-5).Fixed(-5).Fixed(5).Fixed(5);
  // Anim 0, which both items name. Anims follow the items in the file, so an index in an item can
  // be turned into a pointer only after the items have been read.
  l.Fixed(0).Fixed(0).Fixed(10).Fixed(10).Byte(0).Int16(0);
  Sprite s(l.text);
  ASSERT_TRUE(s.ok) << s.sprite.GetError();
  auto* container = dynamic_cast<FlashContainer*>(s.sprite.GetItem(0));
  ASSERT_NE(container, nullptr);
  ASSERT_EQ(container->m_aRects.size(), 3u);
  EXPECT_FLOAT_EQ(container->m_aRects[1].height, 20.0f) << "entry 1 takes entry 0's rectangle";
  EXPECT_FLOAT_EQ(container->m_aRects[2].x, 1.0f);
  EXPECT_FLOAT_EQ(container->m_aRects[2].width, 3.0f);
  EXPECT_EQ(container->FindChild("OK"), s.sprite.GetItem(1));
  auto* button = dynamic_cast<FlashButton*>(s.sprite.GetItem(1));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->m_aStateAnims[0], s.sprite.GetAnim(0));
  // The button's mask covers state 0 alone, and a state without an anim stays null.
  EXPECT_EQ(button->m_aStateAnims[3], nullptr);
  EXPECT_EQ(button->m_iItemIndex, 1);
  // The button's own record holds no name; it takes "OK" from the container's entry that places
  // it.
  EXPECT_EQ(button->m_sName, "OK");
}

// Two kinds of damage are told apart. An index out of range is reported but the load still
// succeeds, while a file that is cut short, an overlong line or a count too large for the
// remaining bytes makes it fail. Both kinds reach GetError and the log.
TEST(MenuSpriteReader, DamagedFilesNameTheFileAndTheItemAndKeepWhatWasRead) {
  // One character over the limit of 254.
  const std::string longLine(255, 'x');
  const struct {
    std::string bytes;
    bool ok;
    const char* error;
  } cases[] = {
      // Item 0 (a text box) names anim 40 of 1.
      {Start({}, 1, 1).Byte(7).Fixed(0).Fixed(0).Fixed(1).Fixed(1).Int16(40).Identity().Raw("t").Fixed(0).Fixed(0)
           .Fixed(1).Fixed(1).Fixed(1).Fixed(1).Raw("f").Int16(10).Int16(0).Int32(-1).Fixed(0).Int32(0)
           .Fixed(0).Fixed(0).Fixed(0).Fixed(0).Byte(0).Int16(0).text,
       true, "gui/flash/x.ttr2: item 0 names anim 40 of 1"},
      {Start({}, 0, 0).text.substr(0, 12), false, "gui/flash/x.ttr2: the file ends early"},
      {Start({}, 0, 1).Byte(5).Raw(longLine).text, false, "is longer than 254 characters"},
      {Lines().Header().Int16(60000).Raw("0").text, false, "60000 tiles do not fit"},
      {Start({}, 0, 1).Byte(3).Int16(30000).text, false, "item 0: 30000 instances do not fit"},
  };
  for (const auto& c : cases) {
    // Must come before the sprite, whose constructor does the loading and so writes the log.
    MenuTest::LogCapture log;
    Sprite s(c.bytes);
    EXPECT_EQ(s.ok, c.ok) << c.error;
    EXPECT_NE(s.sprite.GetError().find(c.error), std::string::npos) << s.sprite.GetError();
    EXPECT_NE(log.Text().find(c.error), std::string::npos) << log.Text();
  }
}

// Many damaged indices give one line: the first fault and the count of the others.
TEST(MenuSpriteReader, ManyDamagedIndicesGiveOneLineWithTheFirstAndACount) {
  Lines l = Start({}, 1, 3);
  // Three text boxes name anims 40, 41 and 42 where only anim 0 exists, which makes one named
  // fault and two counted ones.
  for (int item = 0; item < 3; ++item)
    l.Byte(7).Fixed(0).Fixed(0).Fixed(1).Fixed(1).Int16(40 + item).Identity().Raw("t").Fixed(0).Fixed(0).Fixed(1)
        .Fixed(1).Fixed(1).Fixed(1).Raw("f").Int16(10).Int16(0).Int32(-1).Fixed(0).Int32(0);
  l.Fixed(0).Fixed(0).Fixed(0).Fixed(0).Byte(0).Int16(0);  // the anim
  MenuTest::LogCapture log;
  Sprite s(l.text);
  EXPECT_TRUE(s.ok);
  // The whole log is compared, so a second line would fail the test as well.
  EXPECT_EQ(log.Text(), "FennickFramework::SpriteFL2::Load->ERROR: gui/flash/x.ttr2: item 0 names anim 40 of 1 "
                        "(and 2 more faults)\n");
  EXPECT_EQ(s.sprite.GetItemCount(), 3);
  // The same file cut short: still one line, which says where the reading stopped.
  MenuTest::LogCapture cutLog;
  // The last six characters are three lines of "0": the anim's loop byte and the two bytes of its
  // layer count. The early end adds one fault, so the count goes from 2 to 3.
  Sprite cut(l.text.substr(0, l.text.size() - 6));
  EXPECT_FALSE(cut.ok);
  EXPECT_EQ(cutLog.Text().find("FennickFramework::SpriteFL2::Load->ERROR: gui/flash/x.ttr2: item 0 names anim 40 of 1 "
                               "(and 3 more faults; the reading stopped: the file ends early"),
            0u)
      << cutLog.Text();
  EXPECT_EQ(std::count(cutLog.Text().begin(), cutLog.Text().end(), '\n'), 1) << cutLog.Text();
}

TEST(MenuSpriteReader, AnAnimThatDrawsItselfIsCutWithAnError) {
  Lines l = Start({}, 2, 0);
  // Anim 0 shows anim 1 and anim 1 shows anim 0, by way of child kind 2 and the index 1 - a.
  // Drawing such a pair would never end.
  for (int a = 0; a < 2; ++a)
    l.Fixed(0).Fixed(0).Fixed(1).Fixed(1).Byte(0).Int16(1).Raw("l").Int16(1).Int16(0).Byte(0).Byte(2).Int16(1 - a)
        .Raw("n").Identity();
  MenuTest::LogCapture log;
  Sprite s(l.text);
  EXPECT_NE(s.sprite.GetError().find("inside itself"), std::string::npos) << s.sprite.GetError();
  int links = 0;
  for (int a = 0; a < 2; ++a) links += s.sprite.GetAnim(a)->m_aLayers[0].keyFrames[0].child ? 1 : 0;
  // Exactly one of the two links is cut: that is enough to break the ring, and the other anim
  // keeps its child.
  EXPECT_EQ(links, 1);
  MenuTest::Recording recording;
  s.sprite.GetAnim(0)->Draw(recording.batch, DisplayTransform());  // ends
}

TEST(MenuSpriteReader, ClonesKeepTheirSpritesTablesAfterTheRelease) {
  Lines l = Start({{0, 8}}, 1, 1);
  // The mask 0b1 gives state 0 an anim but no rectangle, so only the anim index follows the
  // transform.
  l.Byte(4).Int32(0b1).Identity().Int16(0);
  l.Fixed(0).Fixed(0).Fixed(8).Fixed(8).Byte(0).Int16(1).Raw("face").Int16(1).Int16(0).Byte(0).Byte(1).Int16(0).Raw("t")
      .Identity();
  Sprite s(l.text);
  ASSERT_TRUE(s.ok) << s.sprite.GetError();
  // The caller owns the clone, hence the unique_ptr.
  std::unique_ptr<FlashItem> clone(s.sprite.InstantiateItem(0));
  ASSERT_NE(clone, nullptr);
  // Empties the sprite while the clone lives on. The clone must hold on to the anim and tile it
  // draws with, or the Draw below would reach freed tables.
  s.sprite.Release();
  EXPECT_FALSE(s.sprite.m_bLoaded);
  EXPECT_EQ(s.sprite.GetItemCount(), 0);
  MenuTest::Recording recording;
  clone->Draw(recording.batch, DisplayTransform());
  recording.batch->Flush();
  ASSERT_EQ(recording.records.size(), 1u) << "the released sprite's tile still draws";
  // 7 is the id the fake host gives to each image it loads.
  EXPECT_EQ(recording.records[0].texture, 7);
}

TEST(MenuRegistries, NamesKeepTheirTypeAndFontIdsTheirOrder) {
  MenuTest::FakeHost host;
  MenuTest::LogCapture log;
  ResourceRegistry registry;
  Resource* image = GetResource(registry, "IMAGE", "gui/Flash/MainMenu");
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(GetResource(registry, "IMAGE", "gui/Flash/MainMenu"), image);
  // The second request was answered from the registry, without another load.
  EXPECT_EQ(host.m_Loads["gui/Flash/MainMenu"], 1);
  EXPECT_EQ(GetResource(registry, "FONT", "gui/Flash/MainMenu"), nullptr) << "an image is no font";
  EXPECT_NE(log.Text().find("is a IMAGE, not a FONT"), std::string::npos);
  EXPECT_EQ(GetResource(registry, "SOUND", "beep"), nullptr);
  EXPECT_EQ(GetResource(registry, "IMAGE", "missing"), nullptr);
  // Neither the wrong type, the unknown type nor the failed load left an entry behind.
  EXPECT_EQ(registry.size(), 1u);
  // The registry holds plain pointers, so whoever owns the map deletes what is in it.
  for (auto& entry : registry) delete entry.second;
  // The low 16 bits of a font id are the size, here 24 = 0x18, and the bits above them stand for
  // the name.
  EXPECT_EQ(GetFontId("registry test a", 24), 0x18 | (GetFontId("registry test a", 0)));
  // Font ids are shared by the whole program rather than kept in a registry, so these names must
  // not be used elsewhere before this line, or the two would not get neighbouring ids.
  const int32_t a = GetFontId("registry test c", 24), b = GetFontId("registry test d", 24);
  EXPECT_EQ(b - a, 0x10000);
  // The same name at another size changes only the low half of the id.
  EXPECT_EQ(GetFontId("registry test c", 30), (a & ~0xFFFF) | 30);
}

TEST(MenuRegistries, ASpriteReadsItsLowerCasedFileAndAsksForItsImageAsWritten) {
  MenuTest::FakeHost host;
  MenuTest::LogCapture log;
  const std::filesystem::path root = std::filesystem::temp_directory_path() / "menuframework-reader";
  std::filesystem::create_directories(root / "gui/flash");
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before a sprite reads it.
  std::ofstream(root / "gui/flash/mainmenu.ttr2") << Start({{64, 32}}, 0, 0).text;
  const std::string rootText = root.string() + "/";
  SetSpriteDataRoot(&rootText);
  ResourceRegistry sprites;
  auto* plain = dynamic_cast<SpriteFL2*>(GetResource(sprites, "SPRITEFL2", "gui/Flash/MainMenu"));
  // The part before the @ names the sprite's file and the part after it the image, so both sprites
  // read the same file but ask for different images.
  auto* split = dynamic_cast<SpriteFL2*>(GetResource(sprites, "SPRITEFL2", "gui/flash/MainMenu@gui/Other"));
  auto* missing = dynamic_cast<SpriteFL2*>(GetResource(sprites, "SPRITEFL2", "gui/flash/nothing"));
  // Reset before the first ASSERT, which leaves the test when it fails, so that later tests do not
  // look in this folder.
  SetSpriteDataRoot(nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(split, nullptr);
  EXPECT_EQ(plain->GetTileCount(), 1);
  EXPECT_EQ(split->GetTileCount(), 1);
  // The image is asked for with its capitals kept, although the file was found in lower case. One
  // load also shows that the split sprite did not ask for this image.
  EXPECT_EQ(host.m_Loads["gui/Flash/MainMenu"], 1);
  EXPECT_EQ(host.m_Loads["gui/Other"], 1);
  ASSERT_NE(missing, nullptr) << "the empty sprite is still given";
  EXPECT_EQ(missing->GetTileCount(), 0);
  EXPECT_NE(missing->GetError().find("gui/flash/nothing.ttr2: cannot open"), std::string::npos);
  EXPECT_NE(log.Text().find("cannot open"), std::string::npos);
  for (auto& entry : sprites) delete entry.second;
}

}  // namespace
