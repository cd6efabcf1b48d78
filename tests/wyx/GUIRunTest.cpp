// Fonts and widgets as the program files them: the built-in fonts load on the
// loader threads, a button on the GUI's root screen takes a click replayed
// into the main window (and hides it from the game's input state), and a
// text rectangle draws its text where its layout says.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>

#include "engine/foundation/Application.h"
#include "engine/render/Renderer.h"
#include "engine/ui/Font.h"
#include "engine/ui/FontManager.h"
#include "engine/ui/GUI.h"
#include "engine/ui/GUIButton.h"
#include "engine/ui/IFontFT.h"
#include "engine/ui/Input.h"
#include "engine/ui/RecordingDraw.h"
#include "wyx/ProgramRun.h"

using namespace Corvane;

namespace {

// Counts its clicks in m_iClicks, which OnFrame copies into GUIRun at frame 8, so the object has
// to stay alive until then.
class ClickButton : public GUIButton {
 public:
  ClickButton() : GUIButton("start") {}
  int32_t OnClick(int32_t, int32_t, int32_t button) override {
    ++m_iClicks;
    return 1;
  }
  int m_iClicks = 0;
};

// Carries results from OnFrame to the test body, which checks them after RunProgram returns. The
// starting values are ones a good run cannot leave behind: clicks -1 and leftState 0xFF show that
// frame 8 was not reached, and glyphX -1 differs from expectedX 0, so a run that records no glyph
// fails the comparison.
struct GUIRun {
  bool missing = false;
  ClickButton* button = nullptr;
  GUITextRect* label = nullptr;
  Font* font = nullptr;
  bool fontReady = false;
  int clicks = -1;
  uint8_t leftState = 0xFF;
  float glyphX = -1, glyphY = -1, expectedX = 0, expectedY = 0;
  size_t batches = 0;
  bool drawerIsGUI = false;
  std::string buttonFontFile;
};

// Queues a left-button or motion event addressed to the main window by its SDL window ID. The
// window must exist, which OnFrame checks before each call. Any type other than motion is filled
// in as a button event, pressed for SDL_MOUSEBUTTONDOWN and released otherwise.
void PushMouse(Uint32 type, int x, int y) {
  SDL_Event e{};
  e.type = type;
  const Uint32 window = SDL_GetWindowID(Platform::GetSDLWindow(Application::Get()->GetWindow()));
  if (type == SDL_MOUSEMOTION) {
    e.motion.windowID = window;
    e.motion.x = x;
    e.motion.y = y;
  } else {
    e.button.windowID = window;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = 1;
    e.button.x = x;
    e.button.y = y;
  }
  SDL_PushEvent(&e);
}

// Works as a script keyed by frame number: build the widgets, replay the click, wait for the font,
// then measure one drawing. Returning true asks for another frame; false ends the run.
bool OnFrame(uint64_t frame, void* user) {
  GUIRun& run = *static_cast<GUIRun*>(user);
  GUI* gui = GUI::Get();
  FontManager* fonts = FontManager::Get();
  Input* input = Input::Get();
  if (!gui || !fonts || !input || !gui->GetRootScreen() || !Application::Get()->GetWindow()) {
    run.missing = true;
    return false;
  }
  switch (frame) {
    case 1:
      run.drawerIsGUI = Renderer::Get() && Renderer::Get()->GetGuiDrawer() == gui;
      run.font = gui->GetDefaultFont();
      if (Font* buttonFont = fonts->FindFont("internal/slkscr")) run.buttonFontFile = buttonFont->GetFileName();
      run.button = new ClickButton();
      run.button->SetOffset(100, 100);
      run.button->SetSize(200, 50);
      gui->GetRootScreen()->AddChild(run.button);
      run.label = new GUITextRect("label");
      run.label->SetOffset(100, 300);
      run.label->SetSize(300, 60);
      run.label->SetText("Start");
      run.label->SetFont(run.font);
      run.label->SetTextAlign(GUITextRect::CENTER | GUITextRect::MIDDLE);
      run.label->SetTextColor(Vector4(1, 1, 1, 1));
      gui->GetRootScreen()->AddChild(run.label);
      if (run.font) run.font->MeasureText("");  // asks for the load
      return true;
    case 3:
      // The point (150, 120) lies inside the button, which covers x 100 to 300 and y 100 to 150.
      // Motion, press and release go out on separate frames, and the result is read two frames
      // after the release.
      PushMouse(SDL_MOUSEMOTION, 150, 120);
      return true;
    case 5:
      PushMouse(SDL_MOUSEBUTTONDOWN, 150, 120);
      return true;
    case 6:
      PushMouse(SDL_MOUSEBUTTONUP, 150, 120);
      return true;
    case 8:
      run.clicks = run.button->m_iClicks;
      run.leftState = *input->GetMouseButtonState(0);
      return true;
    default:
      break;
  }
  if (frame < 8) return true;  // the click's frames come first
  // Gives up at frame 1000; with 5 ms of sleep a frame from frame 9 on, that is at least about 5
  // seconds of waiting.
  if (frame < 1000 && !(run.font && run.font->GetFace())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the loader threads pace their requests
    return true;
  }
  run.fontReady = run.font && run.font->GetFace();
  if (!run.fontReady) {
    return false;
  }
  // Render() is not handed this object, so it must be constructed before the call for its batches
  // to hold the drawing.
  CorvaneTest::RecordingDraw draw;
  gui->Render();
  run.batches = draw.m_aBatches.size();
  for (const CorvaneTest::RecordedBatch& batch : draw.m_aBatches)
    if (batch.iPrimitive == IScreenDraw::TRIANGLES && !batch.aVertices.empty()) {
      run.glyphX = batch.aVertices[0].x;
      run.glyphY = batch.aVertices[0].y;
      break;
    }
  if (IFontFT* face = dynamic_cast<IFontFT*>(run.font->GetFace())) {
    const IFontFT::Glyph s = face->GetGlyph('S');
    // Centres the text in the label and rounds down before adding the glyph's own offset: a text
    // 41 wide gives 100 + 129.5, floored to 229, plus iLeft.
    run.expectedX = std::floor(100.0f + (300.0f - float(face->MeasureText("Start"))) / 2.0f) + s.iLeft;
    // The division is between integers, so 14 / 3 is 4 and the sum is 334 before iTop is added.
    run.expectedY = std::floor(300.0f + 30.0f + float(14 / 3)) + s.iTop;
  }
  return false;
}

TEST(WyxGUI, AButtonTakesAClickAndATextDrawsWhereItsLayoutSays) {
  GUIRun run;
  EXPECT_EQ(CorvaneTest::RunProgram(&OnFrame, &run), EXIT_CLEAN);
  // Stops here because the later checks would then read untouched defaults.
  ASSERT_FALSE(run.missing);
  EXPECT_EQ("fonts/slkscr.ttf", run.buttonFontFile) << "the demo's button font from resources/font.xml";
  EXPECT_TRUE(run.drawerIsGUI) << "the renderer's default frame ends with the GUI";
  EXPECT_EQ(1, run.clicks);
  EXPECT_EQ(0, run.leftState) << "the GUI took the click from the game";
  ASSERT_TRUE(run.fontReady) << "internal/font14 loaded";
  EXPECT_GE(run.batches, 3u) << "the button, the label's background and its text";
  EXPECT_FLOAT_EQ(run.expectedX, run.glyphX);
  EXPECT_FLOAT_EQ(run.expectedY, run.glyphY);
}

}  // namespace
