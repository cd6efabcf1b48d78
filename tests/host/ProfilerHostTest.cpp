// The profiler panel through the program on the OpenGL device (EGL
// surfaceless): Control+F9 starts recording, Control+F11 shows the panel, and
// the pointer over the graph opens the report of the frame under it.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/foundation/Application.h"
#include "engine/foundation/Profiler.h"
#include "engine/ui/GUILineGraph.h"
#include "engine/ui/GUIProfiler.h"
#include "engine/ui/GUIRect.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "platform/window/Window.h"

namespace CorvaneTest {
namespace {

void PushKey(SDL_Scancode code, SDL_Keycode sym, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = SDL_GetWindowID(Platform::GetSDLWindow(Corvane::Application::Get()->GetWindow()));
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = code;
  e.key.keysym.sym = sym;
  SDL_PushEvent(&e);
}

void PushMove(int x, int y) {
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(Platform::GetSDLWindow(Corvane::Application::Get()->GetWindow()));
  e.motion.x = x;
  e.motion.y = y;
  SDL_PushEvent(&e);
}

// Control held over two frames while the key goes down and up.
void ControlChord(uint64_t frame, uint64_t at, SDL_Scancode code, SDL_Keycode sym) {
  if (frame == at) {
    PushKey(SDL_SCANCODE_LCTRL, SDLK_LCTRL, true);
    PushKey(code, sym, true);
  } else if (frame == at + 1) {
    PushKey(code, sym, false);
    PushKey(SDL_SCANCODE_LCTRL, SDLK_LCTRL, false);
  }
}

int Count(const HostResult& r, int x0, int y0, int x1, int y1, bool (*test)(uint32_t)) {
  int n = 0;
  for (int y = y0 < 0 ? 0 : y0; y < y1 && y < int(r.height); ++y)
    for (int x = x0 < 0 ? 0 : x0; x < x1 && x < int(r.width); ++x) n += test(r.Pixel(uint32_t(x), uint32_t(y))) ? 1 : 0;
  return n;
}

bool White(uint32_t p) { return ColourDistance(p, 0xFFFFFF) <= 8; }
bool Green(uint32_t p) { return ((p >> 8) & 0xFF) > 150 && ((p >> 16) & 0xFF) < 60; }
bool Dark(uint32_t p) { return ((p >> 16) & 0xFF) < 90 && ((p >> 8) & 0xFF) < 90 && (p & 0xFF) < 90; }

TEST(EngineHostProfiler, ControlF11ShowsTheGraphAndTheReportUnderThePointer) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.width = options.height = 0;  // its checks are placed in pixels of the program's size
  options.dataDir = HOST_DATA_DIR;
  options.script = "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1)";
  options.frames = 5000;
  Corvane::GUIProfiler* panel = nullptr;
  uint64_t shownFrame = 0, busyFrame = 0;
  float graphX = 0, graphY = 0, graphW = 0, graphH = 0, detailsX = 0, detailsY = 0;
  bool detailsShown = false;
  options.onFrame = [&](uint64_t frame) {
    if (!Corvane::Application::Get() || !Corvane::Application::Get()->GetWindow()) return false;
    ControlChord(frame, 2, SDL_SCANCODE_F9, SDLK_F9);
    ControlChord(frame, 6, SDL_SCANCODE_F11, SDLK_F11);
    Corvane::Profiler* profiler = Corvane::Profiler::Get();
    if (!panel && profiler) panel = dynamic_cast<Corvane::GUIProfiler*>(profiler->GetPanel());
    if (!panel) return frame < 20;
    if (!shownFrame && panel->IsShown()) shownFrame = frame;
    const Corvane::GUIRectF& graph = panel->GetGraph()->GetLayoutRect();
    if (shownFrame && frame == shownFrame + 2) PushMove(int(graph.x + graph.w * 0.99f), int(graph.y + graph.h / 2));
    if (EngineBusy()) busyFrame = frame;
    graphX = graph.x, graphY = graph.y, graphW = graph.w, graphH = graph.h;
    detailsX = panel->GetDetails()->GetX(), detailsY = panel->GetDetails()->GetY();
    detailsShown = panel->GetDetails()->IsVisible();
    return !shownFrame || frame < shownFrame + 120 || frame < busyFrame + 5;
  };
  options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-profiler.png").string();
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_NE(shownFrame, 0u) << "Control+F11 did not show the panel";
  ASSERT_TRUE(detailsShown) << "the pointer over the graph opens the details";
  ASSERT_GT(graphW, 100.0f);
  const int gx = int(graphX), gy = int(graphY), gw = int(graphW), gh = int(graphH);
  // The white outline along the graph's top and bottom edges.
  EXPECT_GT(Count(result, gx, gy - 1, gx + gw, gy + 2, White), gw * 8 / 10) << options.pngPath;
  EXPECT_GT(Count(result, gx, gy + gh - 1, gx + gw, gy + gh + 2, White), gw * 8 / 10) << options.pngPath;
  // The darkened background inside (black at a quarter over the blue clear colour).
  EXPECT_LE(ColourDistance(result.Pixel(uint32_t(gx + 5), uint32_t(gy + gh / 2 + 5)), 0x0000BF), 12)
      << std::hex << result.Pixel(uint32_t(gx + 5), uint32_t(gy + gh / 2 + 5)) << " " << options.pngPath;
  // The green plot of the recorded frame times.
  EXPECT_GT(Count(result, gx, gy, gx + gw, gy + gh + 3, Green), 100) << options.pngPath;
  EXPECT_EQ(Count(result, 0, 0, int(result.width), gy - 2, Green), 0) << "nothing green above the graph";
  // The details box: white at three quarters over its black border's fill on
  // blue, with the report of a recorded frame (6 frames back) in black.
  const uint32_t box = result.Pixel(uint32_t(detailsX + 3), uint32_t(detailsY + 3));
  EXPECT_LE(ColourDistance(box, 0xBFBFCF), 12) << std::hex << box << " " << options.pngPath;
  EXPECT_GT(Count(result, int(detailsX), int(detailsY), int(detailsX) + 600, int(detailsY) + 200, Dark), 50)
      << options.pngPath;
}

}  // namespace
}  // namespace CorvaneTest
