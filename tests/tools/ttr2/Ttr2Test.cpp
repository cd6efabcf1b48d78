// The sprite tool: JSON to ttr2 and back, a built sprite read by the menus'
// reader, and an item drawn into a picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "menuframework/FlashInstancer.h"
#include "menuframework/SpriteFL2.h"
#include "tests/menuframework/MenuFakes.h"
#include "tools/ttr2/Ttr2.h"

using nlohmann::json;

namespace {

// Builds one transform for the round-trip cases below; only x, the rotation and the alpha vary.
// The fixed fractions -2.5, 1.5 and 0.75 are exact in binary, so they compare equal even after
// passing through a narrower float.
json Transform(double x, double rot, int alpha) {
  return json{{"x", x}, {"y", -2.5}, {"sx", 1.5}, {"sy", 0.75}, {"rot", rot}, {"px", 4}, {"py", 0}, {"color", {10, 20, 30, alpha}}};
}

TEST(Ttr2Tool, DescriptionsComeBackFromTheirFiles) {
  // From nothing at all, through a lone tile, to one sprite that mixes the item kinds with an
  // animation. The null entry takes a place of its own: counting from 0, entry 1 is the container
  // and entry 2 the button. The last item gives its kind as a bare number instead of a name.
  const json cases[] = {
      json::object(),
      json{{"frameRate", 24}, {"tiles", {{{"x", 2}, {"y", 3}, {"w", 40}, {"h", 20}, {"cx", 20}, {"cy", 10}}}}},
      json{{"items",
            {nullptr,
             {{"kind", "container"},
              {"instances", {{{"name", "OK"}, {"kind", 4}, {"item", 2}}}},
              {"anims", {{{"name", "in"}, {"transform", Transform(3, 0, 255)}, {"anim", 0}, {"rect", {0, 0, 10, 20}}},
                         {{"name", "idle"}, {"transform", Transform(0, 45, 128)}, {"anim", 0}}}}},
             {{"kind", "button"},
              {"states", {{{"transform", Transform(1, 0, 255)}, {"anim", 0}, {"rect", {-5, -5, 5, 5}}},
                          nullptr,
                          {{"rect", {0, 0, 1, 1}}}}}},
             {{"kind", "label"}, {"text", "Hello"}, {"rect", {1, 2, 100, 30}}, {"font", "Menu"}, {"size", 24},
              {"align", 17}, {"color", 0xFF102030u}, {"spacing", 2}},
             {{"kind", "slider"}, {"instances", json::array()}, {"anim", 0}, {"bounds", {0, 0, 200, 10}}},
             {{"kind", "textbox"}, {"bounds", {0, 0, 50, 50}}, {"anim", 0}, {"transform", Transform(0, 90, 255)},
              {"text", {{"text", "box"}, {"size", 12}}}},
             {{"kind", "switch"}, {"items", {2, 2}}},
             {{"kind", 11}}}},
           {"anims",
            {{{"bounds", {-10, -10, 10, 10}},
              {"loop", true},
              {"layers",
               {{{"name", "face"},
                 {"keyFrames",
                  {{{"frame", 0}, {"easing", 2}, {"kind", 1}, {"index", 0}, {"name", "t"}, {"transform", Transform(0, -30, 255)}},
                   {{"frame", 12}, {"easing", 7}, {"kind", 0}}}}}}}}}}},
  };
  // A failed ASSERT leaves the whole test, so the cases after the first one that cannot be written
  // or dumped do not run.
  for (const json& description : cases) {
    std::string text, error;
    ASSERT_TRUE(Ttr2::WriteSprite(description, text, error)) << error;
    json back;
    ASSERT_TRUE(Ttr2::DumpSprite(text, back, error)) << error;
    // The dump is held against the normalised description, not the one given, so a case may leave
    // fields out as the empty object does.
    EXPECT_EQ(back, Ttr2::Normalise(description)) << back.dump(1);
    std::string again;
    ASSERT_TRUE(Ttr2::WriteSprite(back, again, error)) << error;
    // Writing the dump again must give the same bytes, which shows that the dump lost nothing the
    // writer uses.
    EXPECT_EQ(again, text);
  }
}

TEST(Ttr2Tool, BadDescriptionsAreRefusedNamingTheItem) {
  std::string text, error;
  // The button ahead of the bad label makes the number in the message meaningful: counted from 0,
  // the label with 300 characters is item 1.
  EXPECT_FALSE(Ttr2::WriteSprite(json{{"items", {{{"kind", "button"}}, {{"kind", "label"}, {"text", std::string(300, 'a')}}}}},
                                 text, error));
  EXPECT_NE(error.find("item 1"), std::string::npos) << error;
  // error still holds the previous message here, so the check that follows looks for different
  // words.
  EXPECT_FALSE(Ttr2::WriteSprite(json{{"items", {{{"kind", "wheel"}}}}}, text, error));
  EXPECT_NE(error.find("unknown item kind"), std::string::npos) << error;
}

// The tool run on a file cut short says which file.
TEST(Ttr2Tool, ADamagedFileIsNamedInTheToolsMessage) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(testing::TempDir()) / "ttr2_damaged";
  fs::create_directories(folder);
  const std::string damaged = (folder / "cut.ttr2").string(), messages = (folder / "messages.txt").string();
  // The length is passed because a plain C string would end at the zero byte and leave one byte
  // instead of two. The unnamed stream closes at the end of the statement, so the file is complete
  // before the tool runs.
  std::ofstream(damaged, std::ios::binary) << std::string("\x01\x00", 2);
  const std::string line = std::string(TTR2_PROGRAM) + " dump " + damaged + " >/dev/null 2>" + messages;
  // A shell that cannot start the tool also returns non-zero; the message check below tells the
  // two apart.
  EXPECT_NE(std::system(line.c_str()), 0);
  std::ifstream in(messages);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("ttr2: " + damaged + ": the file ends early"), std::string::npos) << text;
  fs::remove_all(folder);
}

// Two tile pictures packed, a container of a button over a tile: the menus'
// reader reads the built file back, and the tool draws the container.
TEST(Ttr2Tool, ABuiltSpriteReadsBackAndDraws) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / "ttr2-tool-test";
  // The folder has a fixed name and is not removed at the end, so results of an earlier run are
  // cleared first.
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  Ttr2::Picture red{10, 6, std::vector<uint8_t>(10 * 6 * 4, 0)}, blue{4, 4, std::vector<uint8_t>(4 * 4 * 4, 0)};
  // Four bytes a pixel, starting as transparent black: each step sets the red byte and the alpha
  // byte. The blue picture sets byte 2 instead, which is the channel the later checks look at.
  for (size_t i = 0; i < red.rgba.size(); i += 4) red.rgba[i] = 255, red.rgba[i + 3] = 255;
  for (size_t i = 0; i < blue.rgba.size(); i += 4) blue.rgba[i + 2] = 255, blue.rgba[i + 3] = 255;
  ASSERT_TRUE(Ttr2::WritePicture((dir / "red.png").string(), red));
  ASSERT_TRUE(Ttr2::WritePicture((dir / "blue.png").string(), blue));
  const json frame{{"frame", 0}, {"easing", 0}, {"kind", 1}, {"index", 0}, {"name", ""}, {"transform", {{"x", 20}, {"y", 10}}}};
  json blueFrame = frame;
  blueFrame["index"] = 1;
  blueFrame["transform"] = {{"x", 2}, {"y", 1}};
  // The tiles name picture files and give no rectangles; those come from the packing. Key frame
  // index 0 is the red tile and index 1 the blue one, in the order of this list. The container has
  // no instances, so what gets drawn comes from the two layers of its animation.
  const json description{
      {"image", "sprite.png"},
      {"tiles", {{{"file", "red.png"}}, {{"file", "blue.png"}}}},
      {"items",
       {{{"kind", "container"},
         {"instances", json::array()},
         {"anims", {{{"name", "still"}, {"transform", json::object()}, {"anim", 0}}}}}}},
      {"anims",
       {{{"bounds", {0, 0, 40, 20}}, {"layers", {{{"name", "blue"}, {"keyFrames", {blueFrame}}}, {{"name", "red"}, {"keyFrames", {frame}}}}}}}}};
  std::ofstream(dir / "sprite.json") << description.dump();
  std::string error;
  ASSERT_TRUE(Ttr2::BuildSprite((dir / "sprite.json").string(), (dir / "out/sprite").string(), error)) << error;

  Ttr2::Picture atlas;
  ASSERT_TRUE(Ttr2::ReadPicture((dir / "out/sprite.png").string(), atlas));
  // Neither side may be a multiple of 4, the block size of the common compressed texture formats.
  EXPECT_NE(atlas.width % 4, 0u) << "the atlas stays uncompressed";
  EXPECT_NE(atlas.height % 4, 0u);

  std::ifstream in(dir / "out/sprite.ttr2", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  MenuTest::FakeHost host;
  FennickFramework::SpriteFL2 sprite;
  sprite.SetImage("atlas");
  ASSERT_TRUE(sprite.LoadFromMemory(bytes, "sprite.ttr2")) << sprite.GetError();
  // An ASSERT, since tile 1 is dereferenced right after.
  ASSERT_EQ(sprite.GetTileCount(), 2);
  const FennickFramework::TileFL2* tile = sprite.GetTile(1);
  EXPECT_EQ(tile->m_iW, 4);
  // One texel in from the corner is still inside the 4 by 4 blue tile. Had the rectangles been
  // swapped, this would hit red, whose byte 2 is 0.
  const uint8_t* texel = atlas.At(uint32_t(tile->m_iX) + 1, uint32_t(tile->m_iY) + 1);
  EXPECT_EQ(texel[2], 255) << "the packed tile's rectangle holds its picture";
  // The cast gives null both for a missing item and for one of another type, so this covers
  // either.
  EXPECT_NE(dynamic_cast<FennickFramework::FlashContainer*>(sprite.GetItem(0)), nullptr);

  Ttr2::RenderOptions options;
  options.width = 64;
  options.height = 32;
  Ttr2::Picture picture;
  ASSERT_TRUE(Ttr2::RenderItem((dir / "out/sprite.ttr2").string(), (dir / "out/sprite.png").string(), options, picture,
                               error))
      << error;
  // The red tile is 10 by 6, so from (20, 10) it covers x 20 to 29 and y 10 to 15, with (25, 13)
  // well inside. Blue covers x 2 to 5 and y 1 to 4 around (3, 2), and (40, 25) lies outside both.
  EXPECT_EQ(picture.At(25, 13)[0], 255) << "red drawn at (20, 10)";
  EXPECT_EQ(picture.At(3, 2)[2], 255) << "blue drawn at (2, 1)";
  EXPECT_EQ(picture.At(40, 25)[3], 0) << "nothing elsewhere";
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty string, not an error, so callers have to check for
// that themselves.
std::string Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The demo's main menu is the tool's output of the description makedemo keeps.
TEST(Ttr2Tool, TheDemoMainMenuRebuildsFromItsDescription) {
  namespace fs = std::filesystem;
  const fs::path data = CORVANE_DATA_DIR;
  const fs::path out = fs::temp_directory_path() / "ttr2-demo-menu";
  fs::create_directories(out);
  std::string error;
  ASSERT_TRUE(Ttr2::BuildSprite((data / "sprites/mainmenu/mainmenu.json").string(), (out / "mainmenu").string(), error))
      << error;
  const std::string built = Bytes(out / "mainmenu.ttr2");
  // Without this, two unreadable files would both come back empty and compare equal below.
  ASSERT_FALSE(built.empty());
  // Comparing inside EXPECT_TRUE keeps the binary contents out of the failure message, which
  // EXPECT_EQ would print.
  EXPECT_TRUE(built == Bytes(data / "base/gui/flash/mainmenu.ttr2")) << "makedemo writes the demo sprite again";
  Ttr2::Picture mine, demo;
  ASSERT_TRUE(Ttr2::ReadPicture((out / "mainmenu.png").string(), mine));
  ASSERT_TRUE(Ttr2::ReadPicture((data / "base/gui/flash/mainmenu.png").string(), demo));
  // The decoded pixels are compared, not the PNG files, so a different compression of the same
  // picture still passes.
  EXPECT_TRUE(mine.rgba == demo.rgba);
}

}  // namespace
