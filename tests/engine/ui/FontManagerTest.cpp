// The font manager in a plug-in tree with the file system, the resource
// loader's threads and the texture manager: the built-in fonts, fonts read
// from ".ttf" files, the settings, and the atlas textures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/ui/Font.h"
#include "engine/ui/FontManager.h"
#include "engine/ui/GUIButton.h"
#include "engine/ui/GUILineGraph.h"
#include "engine/ui/GUIRect.h"
#include "engine/ui/IFontFT.h"
#include "engine/ui/RecordingDraw.h"
#include "engine/ui/TrueTypeBytes.h"
#include "host/Waits.h"

namespace {

using namespace Corvane;
namespace fs = std::filesystem;

// Builds a small engine for each test: a root with its plug-ins, over a temporary directory that
// serves as the file system's root. Fonts load on the loader's threads, while atlas textures are
// made when the test calls Update on the root, so a test decides when a frame happens.
class FontManagerTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's
    // directories.
    m_Dir = fs::temp_directory_path() / ("fonts_tree_" + std::to_string(::getpid()));
    fs::create_directories(m_Dir / "fonts");
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", m_Dir / "fonts/sans.ttf",
                  fs::copy_options::overwrite_existing);
    // The same bytes under another extension, so when this file is refused its content cannot be
    // the reason.
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", m_Dir / "fonts/sans.otf",
                  fs::copy_options::overwrite_existing);
    FileSystem::SetRootOverride(m_Dir.c_str());
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    m_pApp = RegisterPlugin<Application>(m_pRoot);
    RegisterPlugin<FileSystem>(m_pRoot);
    RegisterPlugin<ResourceLoader>(m_pRoot);
    // The dynamic texture type hangs below the texture manager, not below the root, so it is
    // registered only when that plug-in was made.
    if (TextureManager* textures = RegisterPlugin<TextureManager>(m_pRoot)) RegisterPlugin<DynamicTexture>(textures);
    m_pFonts = RegisterPlugin<FontManager>(m_pRoot);
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    m_pApp->SetLowMemoryProfile(LowMemory());  // as "-lowmem" sets it after the application's Init
    // Comes after the low-memory setting, so plug-ins that look at the profile in this step find
    // the value the test chose.
    m_pRoot->onAllPluginsInit();
  }
  // The tree is taken down before the root override is lifted and the directory removed, so loads
  // still under way keep their files until the plug-ins are gone.
  void TearDown() override {
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    m_pRoot->onAllPluginsUninit();
    m_pRoot->Delete();
    FileSystem::SetRootOverride(nullptr);
    fs::remove_all(m_Dir);
  }
  // Asked from SetUp and not from a constructor, so a derived fixture's answer is the one used.
  virtual bool LowMemory() const { return false; }

  // Null means only that no font has this name. A font whose load failed or is not finished is
  // returned as well, so callers check its face or its loaded state themselves.
  Font* LoadedFont(const char* name) {
    Font* font = m_pFonts->FindFont(name);
    if (!font) return nullptr;
    font->MeasureText("");  // asks for the load
    Resource::WaitForLoad(font, 5);
    return font;
  }
  // A name that already exists gives back the same font, which lets a test point a font at another
  // file. Size and file are set before LoadedFont measures, because measuring is what asks for the
  // load.
  Font* FileFont(const char* name, const char* file, int32_t size) {
    Font* font = ptr_cast<Font>(m_pFonts->GetOrCreate(name, "Font"));
    if (!font) return nullptr;
    font->SetSize(size);
    font->SetFileName(file);
    return LoadedFont(name);
  }

  fs::path m_Dir;
  Plugins* m_pRoot = nullptr;
  Application* m_pApp = nullptr;
  FontManager* m_pFonts = nullptr;
};

TEST_F(FontManagerTree, TheBuiltInFontsLoadOnTheLoaderThreads) {
  ASSERT_EQ(1u, m_pFonts->GetBackEnds().size());
  EXPECT_STREQ("IFontFT", m_pFonts->GetBackEnds()[0]->GetTypeName());
  Font* big = LoadedFont("internal/font14");
  Font* small = LoadedFont("internal/font10");
  Font* smallest = LoadedFont("internal/font8");
  ASSERT_TRUE(big && small && smallest);
  EXPECT_FALSE(big->IsSaveable()) << "not written with the resource list";
  ASSERT_NE(nullptr, big->GetFace());
  EXPECT_EQ(14.0f, big->GetLineHeight());
  EXPECT_EQ(8.0f, smallest->GetLineHeight());
  // The same text in three sizes has to give strictly falling widths; equal ones would mean that
  // the fonts share one face.
  EXPECT_LT(small->MeasureText("Narrower"), big->MeasureText("Narrower"));
  EXPECT_LT(smallest->MeasureText("Narrower"), small->MeasureText("Narrower"));

  // The glyphs went into the first shared atlas; its dynamic texture of the
  // texture manager is made on the main thread, by the next frame's update.
  EXPECT_EQ(1, IFontFT::GetAtlasCount());
  EXPECT_EQ(nullptr, TextureManager::Get()->Find("_int/fnts/0")) << "not made on a loading thread";
  // One frame on the main thread: the texture that could not be found just before must exist after
  // it.
  m_pRoot->Update();
  DynamicTexture* atlas = ptr_cast<DynamicTexture>(TextureManager::Get()->Find("_int/fnts/0"));
  ASSERT_NE(nullptr, atlas);
  EXPECT_EQ(atlas, IFontFT::GetAtlasTexture(0));
  EXPECT_EQ(1u, atlas->GetAddressing()) << "clamped";
  EXPECT_EQ(1u, atlas->GetFilterLevel()) << "linear";
  EXPECT_TRUE(atlas->IsKeepLoaded());
  EXPECT_EQ(512u, atlas->GetWidth());
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  // The temporary stream is closed at the end of the statement, so the file is complete before a
  // loader thread can open it. An empty string still creates the file, with length 0.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(FontManagerTree, FontsFromTrueTypeFilesOnly) {
  Font* sans = FileFont("menu/sans", "fonts/sans.ttf", 20);
  ASSERT_NE(nullptr, sans);
  ASSERT_NE(nullptr, sans->GetFace());
  EXPECT_EQ(20.0f, sans->GetLineHeight());
  EXPECT_GT(sans->MeasureText("Sans"), 0);
}

// A named file that gives no face is a failed load with an error naming the
// file, reported once: drawing does not ask for it again, a new setting does.
TEST_F(FontManagerTree, AFileThatGivesNoFaceIsALoggedFailedLoad) {
  WriteFile(m_Dir / "fonts/text.ttf", "this is not a font\n");
  WriteFile(m_Dir / "fonts/empty.ttf", "");
  // Four ways to get no face: content that is not a font, no content, no file, and a real font
  // under an extension that is not taken.
  const char* files[] = {"fonts/text.ttf", "fonts/empty.ttf", "fonts/none.ttf", "fonts/sans.otf"};
  Corvane::Test::ScopedLogCapture log;
  int n = 0;
  for (const char* file : files) {
    SCOPED_TRACE(file);
    // Each file is judged by its own lines, so an error logged for the one before it must not be
    // counted.
    log.Clear();
    // A new name each time gives a new font, so no failed state is carried over from the previous
    // file.
    const std::string name = "menu/broken" + std::to_string(n++);
    Font* font = FileFont(name.c_str(), file, 20);
    ASSERT_NE(nullptr, font);
    EXPECT_FALSE(font->IsLoaded());
    EXPECT_TRUE(font->HasLoadFailed());
    EXPECT_EQ(nullptr, font->GetFace());
    EXPECT_EQ(0, font->MeasureText("Sans"));
    // Without a face the text comes back unbroken, although a width of 1 would otherwise put a
    // line feed before each character.
    EXPECT_EQ("Sans", font->WrapText("Sans", Vector2(1, 1)));
    EXPECT_EQ(0.0f, font->GetLineHeight());
    // Checked after the measuring, wrapping and line height calls, since those are the ones that
    // could have started another load.
    EXPECT_EQ(LS_NONE, font->GetLoadingState()) << "not asked for again";
    EXPECT_EQ(1u, log.CountContaining(file, LOG_ERROR)) << ::testing::PrintToString(log.Texts());
  }
  // The file mended and named again: the font loads.
  Font* font = FileFont("menu/broken0", "fonts/sans.ttf", 20);
  ASSERT_NE(nullptr, font);
  EXPECT_TRUE(font->IsLoaded());
  EXPECT_GT(font->MeasureText("Sans"), 0);
}

// A small file whose glyphs render at hundreds of pixels would fill every
// shared atlas; its glyphs are left undrawn with one warning, and other fonts
// still find room.
TEST_F(FontManagerTree, GlyphsFarLargerThanTheFontSizeAreNotCached) {
  // Glyphs of 300 units in a font of 16 units to the em: at size 14 that is 300 * 14 / 16 = 262.5
  // pixels. That would still fit into an atlas 512 wide, so it is the ratio to the font size that
  // rules them out.
  WriteFile(m_Dir / "fonts/huge.ttf", CorvaneTest::TrueTypeBytes(16, 300));
  // The ordinary counterpart: 600 * 14 / 1000 = 8.4 pixels, which covers 9 whole ones.
  WriteFile(m_Dir / "fonts/square.ttf", CorvaneTest::TrueTypeBytes(1000, 600));
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  Font* huge = FileFont("menu/huge", "fonts/huge.ttf", 14);
  ASSERT_NE(nullptr, huge);
  ASSERT_NE(nullptr, huge->GetFace()) << "the face opens";
  EXPECT_EQ(0, huge->MeasureText("ABC")) << "its glyphs are neither drawn nor advanced";
  // No other font has been loaded in this test, so an atlas here could only have come from the
  // huge glyphs.
  EXPECT_EQ(0, IFontFT::GetAtlasCount()) << "no atlas was filled with them";
  EXPECT_EQ(1u, log.CountContaining("fonts/huge.ttf", LOG_WARNING)) << ::testing::PrintToString(log.Texts());
  Font* square = FileFont("menu/square", "fonts/square.ttf", 14);
  ASSERT_NE(nullptr, square);
  ASSERT_NE(nullptr, square->GetFace());
  const IFontFT::Glyph a = dynamic_cast<IFontFT*>(square->GetFace())->GetGlyph('A');
  EXPECT_EQ(9, a.uWidth) << "600 units of 1000 at 14 pixels";
  EXPECT_EQ(1, IFontFT::GetAtlasCount());
  EXPECT_EQ(0u, log.CountContaining("fonts/square.ttf", LOG_WARNING));
}

// A damaged file that FreeType still opens, but whose glyphs it cannot read:
// one warning naming the file, nothing drawn.
TEST_F(FontManagerTree, AFaceWhoseGlyphsCannotBeReadWarnsOnceNamingItsFile) {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Stops the test when the system font is missing or cut short; otherwise an empty file would be
  // damaged and the failure would point to the wrong place.
  ASSERT_GT(bytes.size(), 4096u);
  uint32_t noise = 12345;
  // The first 1000 bytes stay whole so that the face still opens; after them every seventh byte is
  // replaced. The generator starts from a fixed value, so each run damages the file in the same
  // way, and the shift takes the upper bits, which vary more than the low ones.
  for (size_t i = 1000; i < bytes.size(); i += 7) bytes[i] = char((noise = noise * 1103515245u + 12345u) >> 16);
  WriteFile(m_Dir / "fonts/noisy.ttf", bytes);
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  Font* font = FileFont("menu/noisy", "fonts/noisy.ttf", 14);
  ASSERT_NE(nullptr, font);
  ASSERT_NE(nullptr, font->GetFace()) << "the face opens";
  // Five characters, none of them readable: each counts as nothing, and together they cause a
  // single warning.
  EXPECT_EQ(0, font->MeasureText("Noise"));
  EXPECT_EQ(1u, log.CountContaining("fonts/noisy.ttf", LOG_WARNING)) << ::testing::PrintToString(log.Texts());
}

// At exit the texture manager lets its textures go before the font manager's
// turn; a font still loading then must not add an atlas texture that nothing
// would delete any more.
TEST_F(FontManagerTree, AFontLoadingAfterTheTexturesWentMakesNoAtlasTexture) {
  TextureManager::Get()->onPreUninit();
  Font* font = LoadedFont("internal/font14");
  ASSERT_NE(nullptr, font);
  ASSERT_NE(nullptr, font->GetFace());
  // Glyph places are kept apart from the texture that shows them, so placing succeeds and the
  // atlas is counted while its texture stays null.
  EXPECT_EQ(1, IFontFT::GetAtlasCount()) << "the glyphs still find their place";
  EXPECT_EQ(nullptr, TextureManager::Get()->Find("_int/fnts/0"));
  EXPECT_EQ(nullptr, IFontFT::GetAtlasTexture(0));
}

TEST_F(FontManagerTree, SuperSampleIsClampedAndSizeReloads) {
  Font* font = LoadedFont("internal/font14");
  ASSERT_NE(nullptr, font);
  const struct {
    int32_t in, stored;
  } cases[] = {{5, 2}, {-1, 0}, {1, 1}, {2, 2}, {0, 0}};
  // Values outside 0 to 2 go to the nearer end: 5 becomes 2 and -1 becomes 0. The last case stores
  // 0, so the measuring below starts from that setting.
  for (const auto& c : cases) {
    Variant value(c.in);
    font->SetSuperSampleCB(&value, 0);
    EXPECT_EQ(c.stored, font->GetSuperSample()) << c.in;
  }
  const int32_t before = font->MeasureText("Size");
  font->SetSize(28);
  CorvaneTest::WaitLimit wait;
  // Being loaded is not enough, as the font may still hold its face of size 14; only the new line
  // height shows that the reload is through. The time limit is asked only while that is not yet
  // so, and ends the loop if it never happens.
  while (!(font->IsLoaded() && font->GetLineHeight() == 28.0f) && wait.Waiting("the font reloaded at size 28")) {
    // Frames go on while the test waits, so any part of the reload that needs the main thread can
    // move forward.
    m_pRoot->Update();
    Resource::WaitForLoad(font, 2);
  }
  EXPECT_EQ(28.0f, font->GetLineHeight()) << "the reload opened a face of the new size";
  EXPECT_GT(font->MeasureText("Size"), before);
}

TEST_F(FontManagerTree, TextRectanglesPlaceTheirTextByTheAlignment) {
  Font* font = LoadedFont("internal/font14");
  ASSERT_NE(nullptr, font);
  ASSERT_NE(nullptr, font->GetFace());
  CorvaneTest::RecordingDraw draw;
  GUIBase root("root");
  CorvaneTest::SetScreen(root, 1280, 720);
  GUITextRect* text = new GUITextRect("label");
  text->SetOffset(100, 200);
  text->SetSize(300, 60);
  text->SetText("Start");
  text->SetFont(font);
  text->SetTextAlign(GUITextRect::CENTER | GUITextRect::MIDDLE);
  text->SetTextColor(Vector4(1, 1, 0, 1));
  root.AddChild(text);
  root.Update();
  root.Render();
  ASSERT_EQ(2u, draw.m_aBatches.size()) << "the background, then the text";
  const CorvaneTest::RecordedBatch& glyphs = draw.m_aBatches[1];
  EXPECT_EQ(IScreenDraw::TRIANGLES, glyphs.iPrimitive);
  EXPECT_EQ(IFontFT::GetAtlasTexture(0), glyphs.pTexture);
  EXPECT_EQ(1.0f, glyphs.aColour[1]);
  IFontFT* face = dynamic_cast<IFontFT*>(font->GetFace());
  ASSERT_NE(nullptr, face);
  // Half of the width left over in the 300 pixels goes before the text, rounded down to a whole
  // pixel.
  const float x = std::floor(100.0f + (300.0f - float(face->MeasureText("Start"))) / 2.0f);
  // The top at 200, half the height of 60, and a third of the size in whole numbers, 14 / 3 = 4,
  // which makes 234.
  const float y = std::floor(200.0f + 30.0f + float(14 / 3));
  const IFontFT::Glyph s = face->GetGlyph('S');
  // Five letters at six vertices each.
  ASSERT_EQ(30u, glyphs.aVertices.size());
  EXPECT_FLOAT_EQ(x + s.iLeft, glyphs.aVertices[0].x) << "centred across";
  EXPECT_FLOAT_EQ(y + s.iTop, glyphs.aVertices[0].y) << "the middle plus a third of the size";

  // Without a font named "internal/slkscr" a button draws its background only.
  GUIButton* button = new GUIButton("button");
  // The caption is set so that a text batch would appear if the button found a font; the single
  // batch is then the background.
  button->SetCaption("Go");
  button->SetSize(80, 20);
  root.AddChild(button);
  root.Update();
  draw.m_aBatches.clear();
  button->Render();
  EXPECT_EQ(1u, draw.m_aBatches.size());
}

TEST_F(FontManagerTree, ALineGraphWithAFontLabelsItsScaleAndHoldsTheFont) {
  Font* font = LoadedFont("internal/font14");
  ASSERT_NE(nullptr, font);
  ASSERT_NE(nullptr, font->GetFace());
  // Taken before the graph exists and compared with twice: one more while the graph holds the
  // font, the same again once it is gone.
  const int32_t refs = font->GetRefCount();
  CorvaneTest::RecordingDraw draw;
  {
    GUIBase root("root");
    CorvaneTest::SetScreen(root, 1280, 720);
    GUILineGraph* graph = new GUILineGraph("graph");
    graph->SetOffset(100, 100);
    graph->SetSize(300, 90);
    graph->SetSampleCount(4);
    graph->AddValue(17.5f);
    graph->SetFont(font);
    graph->SetFont(font);  // the same font again takes no second reference
    EXPECT_EQ(refs + 1, font->GetRefCount());
    root.AddChild(graph);
    root.Update();
    root.Render();
    // Pointers into the recorder's own list, good only as long as nothing more is drawn or
    // cleared.
    std::vector<const CorvaneTest::RecordedBatch*> labels;
    // Text is drawn with the atlas texture, so this flag separates the labels from the graph's
    // background and lines.
    for (const CorvaneTest::RecordedBatch& b : draw.m_aBatches)
      if (b.bTextured) labels.push_back(&b);
    ASSERT_EQ(3u, labels.size()) << "32 ms, 21 ms and 11 ms";
    IFontFT* face = dynamic_cast<IFontFT*>(font->GetFace());
    ASSERT_NE(nullptr, face);
    // "32 ms" starts 40 pixels left of the inner rectangle, at its top.
    const IFontFT::Glyph three = face->GetGlyph('3');
    // The graph starts at 100 and its inner rectangle one pixel further in, at 101, so the label
    // begins at 61.
    EXPECT_FLOAT_EQ(101.0f - 40.0f + three.iLeft, labels[0]->aVertices[0].x);
    EXPECT_FLOAT_EQ(101.0f + three.iTop, labels[0]->aVertices[0].y);
    EXPECT_EQ(6u * 4u, labels[0]->aVertices.size()) << "four glyphs, the space takes none";
  }
  // The root has left its scope and taken the graph with it, so the graph's reference must be
  // given back by now.
  EXPECT_EQ(refs, font->GetRefCount()) << "released with the graph";
}

// Runs the same tree with the low-memory profile; the base SetUp passes the answer on to the
// application.
class LowMemoryFontTree : public FontManagerTree {
  bool LowMemory() const override { return true; }
};

TEST_F(LowMemoryFontTree, NoAtlasIsMadeSoNothingIsPlaced) {
  Font* font = LoadedFont("internal/font14");
  ASSERT_NE(nullptr, font);
  // The face opens as usual; the profile only keeps the atlases from being made.
  ASSERT_NE(nullptr, font->GetFace());
  EXPECT_EQ(0, IFontFT::GetAtlasCount());
  EXPECT_EQ(0, font->MeasureText("AB")) << "characters without a place are neither drawn nor advanced";
}

}  // namespace
