// The in-game screens as the player sees them, read back from the program's
// frames at the window sizes players use (OpenGL device, the demo mission
// stilled): the objective line's letters scaled with it, centred and inside
// its band; the notice line where its layout puts it, three notices in a row
// one line inside the screen; the speech box's portrait and readable text; a
// health bar with its textures at its width. At 1280 x 720 also the pause
// screen's keys: Escape in the controls panel leaves the pause screen open,
// the panel's BACK closes it on Enter, the mission is drawn after the pause
// as before it; the arrow keys reach no button under the pop-up's veil.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Variant.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/characters/Character.h"
#include "game/menus/GUIInGame.h"
#include "game/menus/GUIGameActorHealth.h"
#include "game/menus/GUINotice.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GUIMenuButton.h"
#include "game/menus/GUIModalPopup.h"
#include "game/menus/GUIObjectives.h"
#include "game/menus/GUIPause.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuInput.h"
#include "host/BackBuffer.h"
#include "host/EngineHost.h"
#include "host/ScriptedInput.h"
#include "host/Waits.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/FlashItem.h"

namespace CorvaneTest {
namespace HudPicturesHostTests {
namespace {

using namespace Corvane;
using namespace FennickFramework;

// While it lives, text (the font atlases' quads) is left out of the frame.
class TextLeftOut : public IScreenDraw {
 public:
  TextLeftOut() { m_pNext = SetScreenDraw(this); }
  ~TextLeftOut() override { SetScreenDraw(m_pNext); }
  void SelectShader(bool textured) override { m_pNext->SelectShader(textured); }
  void SetTexture(BaseTexture* texture) override {
    m_bText = texture && std::strncmp(texture->GetName().c_str(), "_int/fnts/", 10) == 0;
    m_pNext->SetTexture(texture);
  }
  void SetColor(float r, float g, float b, float a) override { m_pNext->SetColor(r, g, b, a); }
  void Begin(int32_t primitive) override { m_pNext->Begin(primitive); }
  void Vertex(float x, float y, float z, float u, float v) override {
    if (!m_bText) m_pNext->Vertex(x, y, z, u, v);
  }
  void End() override { m_pNext->End(); }
  bool HasHalfPixelOffset() const override { return m_pNext->HasHalfPixelOffset(); }

 private:
  IScreenDraw* m_pNext = nullptr;
  bool m_bText = false;
};

struct Frame {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t At(int x, int y) const { return pixels[size_t(y) * width + size_t(x)]; }
};

Frame LastFrame() {
  Frame frame;
  auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
  if (renderer) frame.pixels = ReadBackBufferPixels(renderer->GetDevice(), frame.width, frame.height);
  return frame;
}

int Channel(uint32_t c, int shift) { return int(c >> shift & 0xFF); }
int Red(uint32_t c) { return Channel(c, 16); }
int Green(uint32_t c) { return Channel(c, 8); }
int Blue(uint32_t c) { return Channel(c, 0); }

// The box round the pixels of rows [y0, y1) and columns [x0, x1) where the
// frames differ by more than threshold in a channel; w 0 for none. The
// largest difference found goes to *largest.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  float CentreX() const { return float(x) + float(w - 1) / 2.0f; }
  std::string Text() const {
    return "(" + std::to_string(x) + ", " + std::to_string(y) + ") " + std::to_string(w) + " x " + std::to_string(h);
  }
};
Box Differing(const Frame& a, const Frame& b, int x0, int y0, int x1, int y1, int threshold = 40,
              int* largest = nullptr) {
  Box box;
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return box;
  x0 = std::max(x0, 0), y0 = std::max(y0, 0);
  x1 = std::min(x1, int(a.width)), y1 = std::min(y1, int(a.height));
  int left = x1, right = -1, top = y1, bottom = -1, most = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const int d = ColourDistance(a.At(x, y), b.At(x, y));
      most = std::max(most, d);
      if (d <= threshold) continue;
      left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
    }
  if (largest) *largest = most;
  if (right < left) return box;
  box.x = left, box.y = top, box.w = right - left + 1, box.h = bottom - top + 1;
  return box;
}

FlashItem* Item(FlashItem* panel, const char* name) {
  auto* instancer = dynamic_cast<FlashInstancer*>(panel);
  return instancer ? instancer->FindChild(name) : nullptr;
}

bool Settled(FlashItem* panel) {
  auto* container = dynamic_cast<FlashContainer*>(panel);
  return container && container->GetAnimationIndex() == 0 && container->IsAnimationFinished();
}

struct Size {
  uint32_t width, height;
  bool pause;
};

class HudPictures : public ::testing::TestWithParam<Size> {};

TEST_P(HudPictures, TheScreensDrawWhereTheirLayoutPutsThemScaledToTheWindow) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const Size size = GetParam();
  const float W = float(size.width), H = float(size.height), s = H / 1080.0f;
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.openGL = true;
  options.width = size.width;
  options.height = size.height;
  WaitLimit limit(std::chrono::seconds(240));
  BusyWatch busy;
  enum Phase { START, NOTICES, SETTLE, PLAIN, PLAIN_TEXT_OUT, NO_PANEL, DIALOGUE, DIALOGUE_SETTLE, DIALOGUE_TEXT_OUT,
               BAR, BAR_OUT, PAUSE, PAUSE_OPEN, CONTROLS, CONTROLS_ESCAPE, CONTROLS_AGAIN, CONTROLS_BACK,
               RESUME, RESUMED, NAV_COVERED, NAV_OPEN, DONE } phase = START;
  uint64_t mark = 0;
  Frame full, noText, noPanel, dialogue, dialogueNoText, withBar, withoutBar, beforePause, afterPause;
  GUIGameActorHealth* bar = nullptr;
  GUIMenuButton* nav = nullptr;
  bool movedUnderPopup = true, movedWithout = false;
  std::unique_ptr<TextLeftOut> textOut;
  std::string seen;
  bool popupOwned = false, noticeOneLine = false, openAfterEscape = false, closedByEscape = false, closedByBack = false, resumed = false;
  float noticeFade = 0.0f, healthBefore = 0.0f;
  const char* const notices[3] = {"A first notice", "The second notice", "The third and last notice"};
  const auto key = [](SDL_Scancode code) {
    PushKey(code, true);
    PushKey(code, false);
  };
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting("the demo mission's screens read back")) return false;
    Game* game = Game::Get();
    GameGUI* gui = GameGUI::Get();
    Renderer* renderer = Renderer::Get();
    if (!game || !gui || !renderer || game->GetState() != GS_GAME || !game->IsMapReady() ||
        !game->GetSlot(0).GetCharacter() || renderer->GetBackBufferHeight() != size.height)
      return true;
    auto* character = dynamic_cast<Character*>(game->GetSlot(game->GetLocalSlotIndex()).GetCharacter());
    GUIPause* pause = gui->GetPauseScreen();
    switch (phase) {
      case START:
        if (!gui->GetObjectivesPanel()->GetParent() || gui->GetObjectivesPanel()->GetText().empty()) return true;
        // The manager's pop-up is its own: it never deletes itself.
        gui->GetConnectionPopup()->SetDeleteOnClose(true);
        popupOwned = !gui->GetConnectionPopup()->GetDeleteOnClose();
        // Stilled, and without the pulsing damage tint.
        if (Application* app = Application::Get()) app->SetTimeFactor(0.0f);
        if (GUIBase* parent = gui->GetInGame()->GetParent()) parent->RemoveChild(gui->GetInGame());
        GameGUI::ShowNotice(notices[0], 5.0f, 0, false);
        mark = frame;
        phase = NOTICES;
        return true;
      case NOTICES:
        // Three notices in a row, a frame apart: each replaces the one before.
        if (frame - mark < 3) GameGUI::ShowNotice(notices[frame - mark], 5.0f, 0, false);
        if (frame - mark < 3) return true;
        phase = SETTLE;
        return true;
      case SETTLE:
      case PLAIN: {
        // The mission's next dialogue line comes on its own clock and takes
        // the notice (a slow machine passes its time before the notices settle):
        // the three are shown again.
        const std::string& shown = gui->GetNotice()->GetText();
        if (shown != notices[0] && shown != notices[1] && shown != notices[2]) {
          GameGUI::ShowNotice(notices[0], 5.0f, 0, false);
          mark = frame;
          phase = NOTICES;
          return true;
        }
        if (phase == SETTLE) {
          if (!busy.QuietFor(frame, 10) || gui->GetObjectivesPanel()->GetFade() < 0.99f ||
              gui->GetNotice()->GetFade() < 0.99f)
            return true;
          phase = PLAIN;
          return true;
        }
        full = LastFrame();
        noticeOneLine = gui->GetNotice()->GetText() == notices[2] && gui->GetNotice()->IsDrawn();
        noticeFade = gui->GetNotice()->GetFade();
        textOut = std::make_unique<TextLeftOut>();
        phase = PLAIN_TEXT_OUT;
        return true;
      }
      case PLAIN_TEXT_OUT: {
        noText = LastFrame();
        textOut.reset();
        GUIBase* panel = gui->GetObjectivesPanel();
        gui->GetRoot()->RemoveChild(panel);
        phase = NO_PANEL;
        return true;
      }
      case NO_PANEL:
        noPanel = LastFrame();
        gui->GetRoot()->AddChild(gui->GetObjectivesPanel());
        GameGUI::ShowNotice("The Martians attack the farm", 5.0f, 3, false);
        mark = frame;
        phase = DIALOGUE_SETTLE;
        return true;
      case DIALOGUE_SETTLE:
        if (frame - mark < 30) return true;
        phase = DIALOGUE;
        return true;
      case DIALOGUE:
        dialogue = LastFrame();
        textOut = std::make_unique<TextLeftOut>();
        phase = DIALOGUE_TEXT_OUT;
        return true;
      case DIALOGUE_TEXT_OUT:
        dialogueNoText = LastFrame();
        textOut.reset();
        GameGUI::ShowNotice("", 0.0f, 0, false);
        // A bar of 200 pixels over the character at half its health.
        healthBefore = character ? character->GetHealth() : 0.0f;
        if (character) SetProperty(Variant(character->GetMaxHealth() * 0.5f), character, "Health");
        bar = new GUIGameActorHealth(character, 200.0f, "Test bar");
        bar->SetPivot(0.0f, 0.0f);
        bar->SetAlign(0x11);
        bar->SetOffset(100.0f, std::floor(H / 2.0f));
        gui->GetRoot()->AddChild(bar);
        mark = frame;
        phase = BAR;
        return true;
      case BAR:
        if (frame - mark < 3) return true;
        withBar = LastFrame();
        gui->GetRoot()->RemoveChild(bar);
        phase = BAR_OUT;
        return true;
      case BAR_OUT:
        withoutBar = LastFrame();
        delete bar;
        bar = nullptr;
        if (character) SetProperty(Variant(healthBefore), character, "Health");
        if (!size.pause) {
          phase = DONE;
          return false;
        }
        beforePause = withoutBar;
        key(SDL_SCANCODE_ESCAPE);
        phase = PAUSE_OPEN;
        return true;
      case PAUSE_OPEN:
        if (!pause->IsShown() || !Settled(pause->GetMainPanel())) return true;
        MenuFocusHolder::SetFocus(Item(pause->GetMainPanel(), "CONTROLS"), gui->GetMainMenu());
        key(SDL_SCANCODE_RETURN);
        phase = CONTROLS;
        return true;
      case CONTROLS:
        if (!GUIPause::IsControlsOpen() || !Settled(pause->GetControlsPanel())) return true;
        key(SDL_SCANCODE_ESCAPE);
        mark = frame;
        phase = CONTROLS_ESCAPE;
        return true;
      case CONTROLS_ESCAPE:
        if (frame - mark < 40) return true;
        openAfterEscape = pause->IsShown() && pause->GetParent() && game->IsPaused();
        closedByEscape = !GUIPause::IsControlsOpen();
        MenuFocusHolder::SetFocus(Item(pause->GetMainPanel(), "CONTROLS"), gui->GetMainMenu());
        key(SDL_SCANCODE_RETURN);
        phase = CONTROLS_AGAIN;
        return true;
      case CONTROLS_AGAIN:
        if (!GUIPause::IsControlsOpen() || !Settled(pause->GetControlsPanel())) return true;
        key(SDL_SCANCODE_RETURN);  // BACK
        mark = frame;
        phase = CONTROLS_BACK;
        return true;
      case CONTROLS_BACK:
        if (frame - mark < 40) return true;
        closedByBack = !GUIPause::IsControlsOpen() && pause->IsShown();
        key(SDL_SCANCODE_ESCAPE);
        mark = frame;
        phase = RESUME;
        return true;
      case RESUME:
        if (pause->GetParent() || game->IsPaused()) return frame - mark < 200;
        resumed = true;
        mark = frame;
        phase = RESUMED;
        return true;
      case RESUMED:
        if (frame - mark < 5) return true;
        afterPause = LastFrame();
        // A button left of the cursor, under the manager's pop-up and then without it.
        nav = new GUIMenuButton("Nav");
        nav->SetAlign(0x11);
        nav->SetPivot(0.0f, 0.0f);
        nav->SetOffset(100.0f, 560.0f);
        nav->SetSize(120.0f, 40.0f);
        nav->SetEnabled(true);
        gui->GetRoot()->AddChild(nav);
        gui->GetConnectionPopup()->SetUserValue(GUIModalPopup::UNANSWERED);
        gui->GetRoot()->AddChild(gui->GetConnectionPopup());
        PushMouseMove(400, 580);
        mark = frame;
        phase = NAV_COVERED;
        return true;
      case NAV_COVERED:
        if (frame - mark < 3) return true;
        movedUnderPopup = GUIMenuButton::Navigate(Vector2(-1.0f, 0.0f));
        gui->GetRoot()->RemoveChild(gui->GetConnectionPopup());
        PushMouseMove(400, 580);
        mark = frame;
        phase = NAV_OPEN;
        return true;
      case NAV_OPEN:
        if (frame - mark < 3) return true;
        movedWithout = GUIMenuButton::Navigate(Vector2(-1.0f, 0.0f));
        gui->GetRoot()->RemoveChild(nav);
        delete nav;
        nav = nullptr;
        phase = DONE;
        return false;
      default:
        return false;
    }
  };
  const HostResult result = RunHost(options);
  textOut.reset();
  delete bar;
  EXPECT_EQ(result.exitStatus, 0) << result.error;
  ASSERT_FALSE(full.pixels.empty()) << "the mission's frames were read";
  ASSERT_EQ(full.width, size.width);

  EXPECT_TRUE(popupOwned) << "\"Connection Lost\" has one owner";

  // The objective line: its letters (the text left out) centred, inside the
  // band (the panel left out) and scaled with it.
  const int lineTop = int(40.0f * s), lineBottom = int(140.0f * s);
  const Box text = Differing(full, noText, int(300.0f * s), lineTop, int(W), lineBottom);
  const Box panel = Differing(full, noPanel, 0, lineTop, int(W), int(100.0f * s));
  ASSERT_GT(text.w, 0) << "the objective's text";
  EXPECT_NEAR(text.CentreX(), W / 2.0f, 2.0f) << text.Text();
  EXPECT_GE(text.x, panel.x) << text.Text() << " in " << panel.Text();
  EXPECT_LE(text.x + text.w, panel.x + panel.w) << text.Text() << " in " << panel.Text();
  EXPECT_LT(float(text.h), 40.0f * s) << "letters of a 32-point font scaled by " << s << ": " << text.Text();

  // The notice: one line 240 s from the top, centred 48 s right of the middle.
  EXPECT_TRUE(noticeOneLine) << "the third notice replaced the others";
  EXPECT_GT(noticeFade, 0.99f);
  // Texts stand on their line: the notice's (no letter reaches below it) 240 s from the top.
  const Box notice = Differing(full, noText, 0, int(150.0f * s), int(W), int(300.0f * s));
  ASSERT_GT(notice.w, 0) << "the notice's text";
  EXPECT_NEAR(float(notice.y + notice.h), 240.0f * s, 2.0f) << notice.Text();
  EXPECT_LE(float(notice.h), 24.0f * s + 2.0f) << "one line: " << notice.Text();
  EXPECT_NEAR(notice.CentreX(), W / 2.0f + 48.0f * s, 3.0f) << notice.Text();
  EXPECT_TRUE(notice.x >= 0 && notice.x + notice.w <= int(W) && notice.y + notice.h <= int(H)) << notice.Text();

  // The speech box: the portrait shows (its disc's hue at its centre), the
  // text centred plus 48 s stands out from the box.
  const GUINotice::Placement place = GUINotice::Place(3, 0.0f, 40.0f, W, H, 1.0f, W, 0.0f);
  const uint32_t portrait = dialogue.At(int(place.ScreenX(place.boxX + 34.0f + 48.0f)),
                                        int(place.ScreenY(place.boxY + 18.0f + 48.0f)));
  EXPECT_TRUE(Red(portrait) > 150 && Green(portrait) < 120 && Blue(portrait) < 120)
      << std::hex << portrait << ": the portrait of character 0 is not hidden";
  int contrast = 0;
  const Box spoken = Differing(dialogue, dialogueNoText, 0, int(100.0f * s), int(W), int(300.0f * s), 40, &contrast);
  ASSERT_GT(spoken.w, 0) << "the speech's text";
  EXPECT_NEAR(spoken.CentreX(), W / 2.0f + 48.0f * s, 3.0f) << spoken.Text();
  EXPECT_NEAR(float(spoken.y + spoken.h), 200.0f * s, 2.0f) << spoken.Text();
  EXPECT_GE(contrast, 120) << "the text against the box";

  // The health bar: 200 + 4 by 32 + 4 pixels, the bar's texture over the left half, the frame's over the right.
  const int barY = int(std::floor(H / 2.0f));
  const Box drawn = Differing(withBar, withoutBar, 0, barY - 60, int(W / 2.0f), barY + 100, 12);
  EXPECT_NEAR(drawn.x, 98, 1) << drawn.Text();
  EXPECT_NEAR(drawn.y, barY - 2, 1) << drawn.Text();
  EXPECT_NEAR(drawn.w, 204, 2) << drawn.Text();
  EXPECT_NEAR(drawn.h, 36, 2) << drawn.Text();
  const uint32_t filled = withBar.At(150, barY + 16), empty = withBar.At(250, barY + 16);
  EXPECT_TRUE(Green(filled) > Red(filled) + 20 && Green(filled) > Blue(filled) + 40)
      << std::hex << filled << ": texture 26 over the health's half";
  EXPECT_TRUE(Blue(empty) > Red(empty) + 60 && Blue(empty) > Green(empty) + 60)
      << std::hex << empty << ": texture 25 beyond it";

  if (!size.pause) return;
  EXPECT_TRUE(openAfterEscape) << "Escape in the controls panel leaves the pause screen open";
  EXPECT_TRUE(closedByEscape) << "and closes the controls panel";
  EXPECT_TRUE(closedByBack) << "the controls panel's BACK on Enter";
  EXPECT_TRUE(resumed) << "Escape on the main panel resumes";
  ASSERT_FALSE(afterPause.pixels.empty());
  // The 3D view is drawn as before the pause (the mission stilled): nothing
  // differs outside the notice's line, the panels' corner and the local panel.
  int changed = 0;
  for (int y = 0; y < int(H); ++y)
    for (int x = 0; x < int(W); ++x) {
      const bool notices = y > int(100.0f * s) && y < int(260.0f * s), corner = x < 40 && y < 40;
      const bool panel = x < int(260.0f) && y > int(H) - 150;
      if (!notices && !corner && !panel && ColourDistance(beforePause.At(x, y), afterPause.At(x, y)) > 40) ++changed;
    }
  EXPECT_LT(changed, 40) << "pixels of the stilled mission changed over the pause";
  EXPECT_FALSE(movedUnderPopup) << "the arrows reach no button under the pop-up's veil";
  EXPECT_TRUE(movedWithout) << "and reach it without the veil";
}

INSTANTIATE_TEST_SUITE_P(Sizes, HudPictures,
                         ::testing::Values(Size{1280, 720, true}, Size{1920, 1080, false}),
                         [](const ::testing::TestParamInfo<Size>& info) {
                           return std::to_string(info.param.width) + "x" + std::to_string(info.param.height);
                         });

}  // namespace
}  // namespace HudPicturesHostTests
}  // namespace CorvaneTest
