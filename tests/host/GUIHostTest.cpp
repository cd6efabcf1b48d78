// Widgets and text through the program on the OpenGL device (EGL surfaceless):
// a button and a text drawn by the GUI pass where their layout says.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/ui/Font.h"
#include "engine/ui/GUI.h"
#include "engine/ui/GUIButton.h"
#include "engine/ui/GUILineGraph.h"
#include "engine/ui/GUIRect.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

// Takes a pixel as 0xRRGGBB. The blue limit also turns down faint glyph edges: yellow blended half
// and half over the blue clear colour is about (128, 128, 128), which passes on red and green but
// fails on blue.
bool Yellowish(uint32_t pixel) {
  const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return r > 120 && g > 120 && b < 100;
}

// Yellow pixels in [x0, x1) x [y0, y1).
int CountYellow(const HostResult& result, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  int count = 0;
  // Both loops stop at the picture's edge, so a rectangle reaching past it is cut short, and one
  // wholly outside counts 0.
  for (uint32_t y = y0; y < y1 && y < result.height; ++y)
    for (uint32_t x = x0; x < x1 && x < result.width; ++x) count += Yellowish(result.Pixel(x, y)) ? 1 : 0;
  return count;
}

TEST(EngineHostGUI, AButtonAndATextDrawWhereTheirLayoutSays) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.script = "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1)";
  options.frames = kUntilTheTestEnds;
  WaitLimit limit(std::chrono::seconds(90));
  uint64_t readyFrame = 0, compilingFrame = 0;
  Corvane::Font* font = nullptr;
  // Returning false ends the run and true asks for another frame. Without a GUI or root screen the
  // run ends at once, and the checks on the picture have to report it.
  options.onFrame = [&](uint64_t frame) {
    Corvane::GUI* gui = Corvane::GUI::Get();
    if (!gui || !gui->GetRootScreen()) return false;
    // The widgets are built once. The font stays null until then, so the readiness test below
    // cannot pass before they exist.
    if (frame == 1) {
      Corvane::GUIButton* button = new Corvane::GUIButton("button");
      button->SetOffset(40, 40);
      button->SetSize(120, 40);
      gui->GetRootScreen()->AddChild(button);
      Corvane::GUITextRect* text = new Corvane::GUITextRect("text");
      text->SetOffset(200, 200);
      text->SetSize(200, 50);
      text->SetColor(Corvane::Vector4(0, 0, 0, 0));  // no background
      text->SetText("MMMM");
      text->SetTextColor(Corvane::Vector4(1, 1, 0, 1));
      font = gui->GetDefaultFont();
      text->SetFont(font);
      gui->GetRootScreen()->AddChild(text);
    }
    // Keeps the first frame at which the font had its face; 0 stands for not yet.
    if (!readyFrame && font && font->GetFace()) readyFrame = frame;
    if (EngineBusy()) compilingFrame = frame;
    // The compiling frame moves on with each busy frame, so both waits must have passed. With the
    // face there at frame 30 and the last busy frame at 38, the run ends at frame 43, not 40.
    if (readyFrame && frame >= readyFrame + 10 && frame >= compilingFrame + 5) return false;
    return limit.Waiting("the font's face loaded and the engine quiet");
  };
  options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-gui.png").string();
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  // The size is asserted first because the yellow counts are cut at the picture's edge: in too
  // small a picture the checks for 0 would pass without looking at the whole area.
  ASSERT_GT(result.width, 420u);
  ASSERT_GT(result.height, 260u);
  // The button: white from (40, 40) to (160, 80) on the blue clear colour.
  EXPECT_LE(ColourDistance(result.Pixel(100, 60), 0xFFFFFF), 2) << std::hex << result.Pixel(100, 60) << " ("
                                                                 << options.pngPath << ")";
  // Ten pixels below the button's lower edge at y = 80; the next check lies above and left of its
  // corner. Together they catch a button drawn too large or out of place.
  EXPECT_LE(ColourDistance(result.Pixel(100, 90), 0x0000FF), 2) << std::hex << result.Pixel(100, 90);
  EXPECT_LE(ColourDistance(result.Pixel(20, 20), 0x0000FF), 2) << std::hex << result.Pixel(20, 20);
  // The text: its baseline at y = 200 + 14 / 3, capitals about 10 pixels high, from x = 200.
  EXPECT_GT(CountYellow(result, 198, 190, 250, 206), 40) << options.pngPath;
  EXPECT_EQ(0, CountYellow(result, 0, 0, 198, result.height)) << "nothing left of the text";
  EXPECT_EQ(0, CountYellow(result, 198, 208, 420, result.height)) << "nothing below the line";
}

}  // namespace
}  // namespace CorvaneTest

namespace CorvaneTest {
namespace {

// Blue is left out, so the plot counts whatever blue lies in it. The red limit keeps out white,
// which has as much green.
bool GreenPlot(uint32_t p) { return ((p >> 8) & 0xFF) > 120 && ((p >> 16) & 0xFF) < 80; }

TEST(EngineHostGUI, TheDemoScreenScriptDrawsItsPanelButtonAndGraph) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.width = options.height = 0;  // its checks are placed in pixels of the program's size
  options.dataDir = HOST_DATA_DIR;
  options.script = "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1) gScriptManager.Run('gui')";
  options.frames = kUntilTheTestEnds;
  WaitLimit limit(std::chrono::seconds(90));
  uint64_t readyFrame = 0;
  BusyWatch busy;
  options.onFrame = [&](uint64_t frame) {
    Corvane::GUI* gui = Corvane::GUI::Get();
    if (!gui || !gui->GetRootScreen()) return false;
    // The cast gives null while no child of that name exists or it is of another type, so the
    // frames simply go on until the graph is there.
    auto* graph = dynamic_cast<Corvane::GUILineGraph*>(gui->GetRootScreen()->FindChild("demoGraph", false));
    Corvane::Font* font = gui->GetDefaultFont();
    if (!readyFrame && graph && font && font->GetFace()) readyFrame = frame;
    // Asked ahead of the returns below rather than inside the last condition, where the short
    // circuit would skip it until the graph is ready.
    const bool quiet = busy.QuietFor(frame, 5);
    if (!limit.Waiting("the demo screen's graph and font loaded and the engine quiet")) return false;
    // True means carry on here. With the graph and font ready at frame 40, the run lasts at least
    // to frame 190, and longer if the engine is still busy.
    return !readyFrame || frame < readyFrame + 150 || !quiet;
  };
  options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-gui-demo.png").string();
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  // The loops below read pixels up to (449, 339) with no bounds check of their own, so the picture
  // must be larger than that.
  ASSERT_GT(result.width, 480u);
  ASSERT_GT(result.height, 370u);
  // The panel (dark blue-grey over the blue clear colour), the light button on it.
  const uint32_t panel = result.Pixel(300, 120);
  EXPECT_LT(ColourDistance(panel, 0x0000FF), 255) << std::hex << panel << " " << options.pngPath;
  // The bare clear colour would pass the check above with a distance of 0, but its red is 0, so
  // this one tells the panel from it.
  EXPECT_GT((panel >> 16) & 0xFF, 20u) << std::hex << panel << " " << options.pngPath;
  // Either of two button colours will do; the comparison yields 1 when one of them matches within
  // 4 levels.
  EXPECT_GT(ColourDistance(result.Pixel(80, 135), 0xCCCCCC) <= 4 || ColourDistance(result.Pixel(80, 135), 0xFFFF99) <= 4,
            0)
      << std::hex << result.Pixel(80, 135) << " " << options.pngPath;
  // The graph's white outline and its green wave.
  int white = 0, green = 0;
  // One row of 340 pixels along the top edge. More than 300 must be near white, so up to 39 may
  // differ.
  for (uint32_t x = 110; x < 450; ++x) white += ColourDistance(result.Pixel(x, 180), 0xFFFFFF) <= 8 ? 1 : 0;
  // Starts one pixel inside the outline on each side.
  for (uint32_t y = 181; y < 340; ++y)
    for (uint32_t x = 111; x < 449; ++x) green += GreenPlot(result.Pixel(x, y)) ? 1 : 0;
  EXPECT_GT(white, 300) << options.pngPath;
  EXPECT_GT(green, 150) << options.pngPath;
}

}  // namespace
}  // namespace CorvaneTest
