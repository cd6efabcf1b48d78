// The menu framework through the program as wyx wires it, on the demo data:
// the console demo "menusprite" loads the demo main menu through the
// registries, its panel plays in, its buttons light up, press and click
// under the mouse; a text-free item of ten tiles drawn by the sprite batch on
// the OpenGL device, in one draw call, matches the sprite tool's own picture of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/ui/Font.h"
#include "engine/ui/GUI.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/MenuFonts.h"
#include "game/menus/MenuSpriteView.h"
#include "host/EngineHost.h"
#include "host/ScriptedInput.h"
#include "host/Waits.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/MenuResource.h"
#include "menuframework/SpriteBatch.h"
#include "menuframework/SpriteFL2.h"
#include "tools/ttr2/Ttr2.h"

namespace CorvaneTest {
namespace {

using namespace FennickFramework;

// The renderer's own sink, with the device's draw calls each flush made on it counted.
class DeviceCountingSink : public ISpriteSink {
 public:
  void BeginFlush() override {
    // The count is taken before the real sink begins, so draws it makes in its own BeginFlush fall
    // inside the difference too.
    m_uBefore = DeviceDraws();
    m_pSink->BeginFlush();
  }
  void DrawQuads(const SpriteQuad* quads, uint32_t quadCount, const FennickFramework::DrawRecord& record) override {
    // Assigned, not summed: after a flush with several DrawQuads calls, lastQuads holds the count
    // passed to the last of them.
    m_uQuads = quadCount;
    m_pSink->DrawQuads(quads, quadCount, record);
  }
  void DrawText(const TextRecord& text) override { m_pSink->DrawText(text); }
  void EndFlush() override {
    // The real sink ends first, so draws it holds back until now are counted before the difference
    // is taken.
    m_pSink->EndFlush();
    lastDraws = DeviceDraws() - m_uBefore;
    lastQuads = m_uQuads;
    // Cleared so that a flush without quads reports 0 and not the number left by the flush before
    // it.
    m_uQuads = 0;
  }

  // Gives 0 when there is no renderer, one of another type, or no device; the difference over a
  // flush is then 0 as well.
  static uint64_t DeviceDraws() {
    auto* renderer = dynamic_cast<Corvane::DX9::RendererDX*>(Corvane::Renderer::Get());
    Platform::D3D9::IDirect3DDevice9* device = renderer ? renderer->GetDevice() : nullptr;
    return device ? device->GetDrawCallCount() : 0;
  }

  // Both describe the last finished flush; the private counters below belong to the one in
  // progress.
  uint64_t lastDraws = 0;
  uint32_t lastQuads = 0;

 private:
  std::unique_ptr<ISpriteSink> m_pSink = MakeRendererSink();
  uint64_t m_uBefore = 0;
  uint32_t m_uQuads = 0;
};

// Null while the GUI, its root screen or the widget does not exist yet, and also when the child of
// that name is of another type, so callers can poll it from the first frame on.
MenuSpriteView* FindView(const char* name) {
  Corvane::GUI* gui = Corvane::GUI::Get();
  return gui && gui->GetRootScreen() ? dynamic_cast<MenuSpriteView*>(gui->GetRootScreen()->FindChild(name, false))
                                     : nullptr;
}

// What ClickFrame carries from one frame to the next and the test reads once the run is over. The
// -1 and null starting values differ from the results the test expects, so a step that did not run
// shows up as a failure.
struct ClickRun {
  WaitLimit limit{std::chrono::seconds(90)};
  BusyWatch busy;
  uint64_t readyFrame = 0;
  int step = 0;
  int32_t cx = 0, cy = 0;
  std::vector<int32_t> states;
  int clicksAfterInside = -1, clicksAfterOutside = -1;
  int32_t stateAfterOutside = -1;
  SpriteFL2* sprite = nullptr;
  Image* image = nullptr;
  std::string fitted, cut;
  Image* lowerCase = nullptr;
  Image* whilePaused = nullptr;
  bool done = false;
};

// Called once a frame; returns true to go on and false to end the run. Once the menu is ready it
// takes one step a frame, so the program has a frame to handle the input pushed by one step before
// the next reads its effect.
bool ClickFrame(ClickRun& run, uint64_t frame) {
  MenuSpriteView* view = FindView("menusprite");
  auto* container = view ? dynamic_cast<FlashContainer*>(view->GetItem()) : nullptr;
  Corvane::Font* font = GetMenuFont(24.0f, 0);
  // Textures reach the device a few frames after their load.
  const bool quiet = run.busy.QuietFor(frame, 5);
  if (!run.readyFrame) {
    // Only notes the frame; the steps begin on the next call. If the limit passes first, the
    // return below ends the run with done still false, which the test reports.
    if (container && container->GetAnimationIndex() == 1 && font && font->GetFace() && quiet) run.readyFrame = frame;
    return run.limit.Waiting("the main menu's panel idle, its font loaded and the engine quiet");
  }
  auto* button = dynamic_cast<FlashButton*>(container->FindChild("PLAY_OFFLINE"));
  if (!button) return false;
  // The mouse goes through the program's window, as a player's does.
  switch (run.step++) {
    case 0:
      // The centre of the button in whole pixels, the fraction dropped: x 100 and width 51 give
      // 125.
      run.cx = int32_t(button->m_HitRect.x + button->m_HitRect.width * 0.5f);
      run.cy = int32_t(button->m_HitRect.y + button->m_HitRect.height * 0.5f);
      PushMouseMove(run.cx, run.cy);
      break;
    case 1:
      // Read before the press is pushed, so this is the state the move alone brought about; the
      // next step reads the pressed state before its release in the same way.
      run.states.push_back(button->m_iState);
      PushMouseButton(SDL_BUTTON_LEFT, true, run.cx, run.cy);
      break;
    case 2:
      run.states.push_back(button->m_iState);
      PushMouseButton(SDL_BUTTON_LEFT, false, run.cx, run.cy);
      break;
    case 3:
      run.clicksAfterInside = view->GetClicks("PLAY_OFFLINE");
      // Press on the button, then move away and let go at (2, 2), all pushed in one frame. The
      // next step expects the click count still at 1 and the button back to normal.
      PushMouseButton(SDL_BUTTON_LEFT, true, run.cx, run.cy);
      PushMouseMove(2, 2);
      PushMouseButton(SDL_BUTTON_LEFT, false, 2, 2);
      break;
    case 4: {
      run.clicksAfterOutside = view->GetClicks("PLAY_OFFLINE");
      run.stateAfterOutside = button->m_iState;
      // The count check keeps operator[] from adding an empty entry to the registry when the
      // sprite is absent.
      run.sprite = dynamic_cast<SpriteFL2*>(GetResourceMap().count("gui/Flash/MainMenu")
                                                ? GetResourceMap()["gui/Flash/MainMenu"]
                                                : nullptr);
      auto found = GetImageRegistry().find("gui/Flash/MainMenu");
      run.image = found == GetImageRegistry().end() ? nullptr : dynamic_cast<Image*>(found->second);
      // The same picture asked for by its name on disk, in lower case.
      run.lowerCase = dynamic_cast<Image*>(GetResource(GetImageRegistry(), "IMAGE", "gui/flash/mainmenu"));
      // A picture the menus wait for is read by the waiting thread itself,
      // so it loads with every loading thread paused.
      if (Corvane::ResourceLoader* loader = Corvane::ResourceLoader::Get()) {
        const int32_t threads = loader->GetNumThreads();
        loader->SetNumThreads(0);
        run.whilePaused = dynamic_cast<Image*>(GetResource(GetImageRegistry(), "IMAGE", "gui/flash/friendicon"));
        // Put back at once, as later loads need the threads; the request above has to finish
        // without them.
        loader->SetNumThreads(threads);
      }
      // The huge width leaves FIT_TEXT_LIMIT as the only thing that can shorten the 600 letters;
      // the next call is cut by its 60 pixel width instead.
      run.fitted = FitTextToWidth(font, std::string(600, 'W'), 1.0e9f);
      run.cut = FitTextToWidth(font, "A rather long line of text", 60.0f);
      // Set only here, after the last step, so a run ended by the time limit or a missing button
      // can be told from a complete one.
      run.done = true;
      return false;
    }
  }
  return true;
}

TEST(EngineHostMenuSprite, TheDemoMainMenuLoadsAndAClickReachesItsListenerOnce) {
  HostOptions options;
  options.width = options.height = 0;  // its checks are placed in pixels of the program's size
  options.dataDir = HOST_DATA_DIR;
  options.openGL = OpenGLAvailable();
  options.script = "gScriptManager.Run('menusprite')";
  options.frames = kUntilTheTestEnds;
  options.pngPath = (std::filesystem::temp_directory_path() / "menusprite.png").string();
  ClickRun run;
  options.onFrame = [&](uint64_t frame) { return ClickFrame(run, frame); };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.error, "");
  if (options.openGL) {
    // The mask drops the top byte, so only the colour decides.
    EXPECT_NE(result.Pixel(400, 210) & 0xFFFFFF, 0u) << "the panel shows at the screen's middle";
  }
  ASSERT_TRUE(run.done) << "the run ended before the clicks";
  ASSERT_NE(run.sprite, nullptr) << "the sprite is in the menus' registry";
  EXPECT_GT(run.sprite->GetItemCount(), 12) << "items 0 to 12 and their children";
  EXPECT_EQ(run.sprite->GetError(), "");
  ASSERT_NE(run.image, nullptr) << "its image is in the image registry";
  EXPECT_NE(run.image->m_iTextureId, -1);
  EXPECT_EQ(run.image->m_uTextureWidth, 1013);
  ASSERT_NE(run.lowerCase, nullptr);
  // A different object of the same width: the two spellings are separate registry entries for one
  // picture.
  EXPECT_NE(run.lowerCase, run.image);
  EXPECT_EQ(run.lowerCase->m_uTextureWidth, 1013) << "image names are found in either case";
  ASSERT_NE(run.whilePaused, nullptr) << "a picture asked for while the loading threads are paused";
  EXPECT_NE(run.whilePaused->m_iTextureId, -1);
  EXPECT_GT(run.whilePaused->m_uTextureWidth, 0);
  EXPECT_EQ(run.states, (std::vector<int32_t>{BUTTON_HIGHLIGHTED, BUTTON_PRESSED}));
  EXPECT_EQ(run.clicksAfterInside, 1);
  EXPECT_EQ(run.clicksAfterOutside, 1) << "a release outside is no click";
  EXPECT_EQ(run.stateAfterOutside, BUTTON_NORMAL) << "a button released outside it lets go";
  EXPECT_EQ(run.fitted.size(), FIT_TEXT_LIMIT);
  EXPECT_EQ(run.fitted.substr(run.fitted.size() - 2), "..");
  // At least one letter must remain before the two dots; this also keeps size() - 2 below from
  // wrapping round.
  ASSERT_GE(run.cut.size(), 3u);
  EXPECT_LT(run.cut.size(), std::string("A rather long line of text").size());
  EXPECT_EQ(run.cut.substr(run.cut.size() - 2), "..");
}

TEST(EngineHostMenuSprite, TheSpriteBatchDrawsWhatTheToolDraws) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.width = options.height = 0;  // its checks are placed in pixels of the program's size
  options.dataDir = HOST_DATA_DIR;
  bool halfPixel = false;
  uint32_t batchDraws = 0, quads = 0;
  uint64_t deviceDraws = 0;
  DeviceCountingSink* counting = nullptr;
  options.onFrame = [&](uint64_t) {
    Corvane::Renderer* renderer = Corvane::Renderer::Get();
    if (renderer && renderer->GetCaps()) halfPixel = renderer->GetCaps()->HalfPixelOffset;
    if (!FindView("plain")) return true;
    if (!counting) {
      auto sink = std::make_unique<DeviceCountingSink>();
      // The batch takes ownership of the sink; this plain pointer is for reading its counts while
      // the run lasts. Reading starts a frame later, as a new sink has no finished flush.
      counting = sink.get();
      SpriteBatch::GetInstance()->SetSink(std::move(sink));
      return true;
    }
    // Overwritten each frame, so the values tested are those of the run's last frame.
    batchDraws = SpriteBatch::GetInstance()->GetLastFlushDraws();
    deviceDraws = counting->lastDraws;
    quads = counting->lastQuads;
    return true;
  };
  const HostResult result = RunUntilSettled(
      options, "gGUI.AddWidget('MenuSprite', 'plain', 0, 0, 1920, 0, 'gui/Flash/MainMenu#12')",
      [] { return FindView("plain") != nullptr; }, "menusprite_plain.png");
  ASSERT_EQ(result.error, "");
  ASSERT_GT(result.width, 400u);
  ASSERT_GT(result.height, 360u);
  ASSERT_NE(counting, nullptr);
  EXPECT_EQ(quads, 10u) << "the item is ten tiles of one atlas";
  EXPECT_EQ(batchDraws, 1u) << "ten tiles of one texture make one draw";
  EXPECT_EQ(deviceDraws, 1u) << "and one draw call reaches the device";

  Ttr2::RenderOptions tool;
  tool.item = 12;
  tool.width = result.width;
  tool.height = result.height;
  // The bottom right pixel stands for the background, so the item must not reach that corner. The
  // tool then paints on the same colour: 0x204060 becomes red 0x20, green 0x40, blue 0x60.
  const uint32_t background = result.Pixel(result.width - 1, result.height - 1);
  tool.background[0] = uint8_t(background >> 16), tool.background[1] = uint8_t(background >> 8);
  tool.background[2] = uint8_t(background), tool.background[3] = 255;
  // The tool must sample where the device does, or edges and filtered texels would differ all over
  // the item.
  tool.sampleOffset = halfPixel ? 0.0f : 0.5f;
  Ttr2::Picture expected;
  std::string error;
  ASSERT_TRUE(Ttr2::RenderItem(std::string(HOST_DATA_DIR) + "/gui/flash/mainmenu.ttr2",
                               std::string(HOST_DATA_DIR) + "/gui/flash/mainmenu.png", tool, expected, error))
      << error;
  size_t same = 0, drawn = 0;
  for (uint32_t y = 0; y < result.height; ++y)
    for (uint32_t x = 0; x < result.width; ++x) {
      const uint32_t got = result.Pixel(x, y);
      const uint8_t* want = expected.At(x, y);
      const int channels[3] = {int(got >> 16 & 0xFF), int(got >> 8 & 0xFF), int(got & 0xFF)};
      bool close = true;
      // Allows for rounding: 100 against 102 is close, 100 against 103 is not.
      for (int c = 0; c < 3; ++c) close = close && std::abs(channels[c] - int(want[c])) <= 2;
      same += close ? 1 : 0;
      // Adds 1 where the tool's pixel differs from the background in some channel, which gives the
      // item's visible area.
      drawn += want[0] != tool.background[0] || want[1] != tool.background[1] || want[2] != tool.background[2];
    }
  const size_t total = size_t(result.width) * result.height;
  // Without this, two blank pictures would match perfectly and pass.
  EXPECT_GT(drawn, 50000u) << "the tool's picture shows the item";
  // One pixel in a thousand may differ: 1000 of them in a picture of 1000 by 1000.
  EXPECT_GE(double(same), 0.999 * double(total)) << (total - same) << " of " << total << " pixels differ";
  if (double(same) < 0.999 * double(total)) {
    const std::string path = (std::filesystem::temp_directory_path() / "menusprite_plain_tool.png").string();
    Ttr2::WritePicture(path, expected);
    ADD_FAILURE() << "the tool's picture: " << path;
  }
}

}  // namespace
}  // namespace CorvaneTest
