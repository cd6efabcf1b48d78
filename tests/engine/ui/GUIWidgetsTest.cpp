// The basic widgets: the rectangle's hover and click swallowing, the button's
// press, release and click rules, the full-screen layout at 1280 x 720 and
// 1920 x 1080, and text placed by its alignment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/ui/GUIButton.h"
#include "engine/ui/GUIRect.h"
#include "engine/ui/RecordingDraw.h"

namespace {

using namespace Corvane;

int32_t At(int32_t x, int32_t y) { return GUIBase::PackPosition(x, y); }

// A button that records its hooks.
class LoggingButton : public GUIButton {
 public:
  // Each hook logs its name followed by the button number, as in press0. The hooks for events over
  // the button answer 1 and take the event; the outside hooks answer 0, so it goes on to other
  // widgets.
  LoggingButton(std::vector<std::string>* log) : GUIButton("button"), m_pLog(log) {}
  int32_t OnMouseDownOutside(int32_t, int32_t, int32_t b) override { return Log("downOutside", b, 0); }
  int32_t OnMouseUpOutside(int32_t, int32_t, int32_t b) override { return Log("upOutside", b, 0); }
  int32_t OnPress(int32_t, int32_t, int32_t b) override { return Log("press", b, 1); }
  int32_t OnRelease(int32_t, int32_t, int32_t b) override { return Log("release", b, 1); }
  int32_t OnClick(int32_t, int32_t, int32_t b) override { return Log("click", b, 1); }
  int32_t OnDoubleClick(int32_t, int32_t, int32_t b) override { return Log("double", b, 1); }
  void OnMouseEnter() override { m_pLog->push_back("enter"); }
  void OnMouseLeave() override { m_pLog->push_back("leave"); }
  int32_t Log(const char* what, int32_t button, int32_t answer) {
    m_pLog->push_back(std::string(what) + std::to_string(button));
    return answer;
  }
  std::vector<std::string>* m_pLog;
};

// The button covers x from 100 to 300 and y from 100 to 150. The update in the constructor is
// needed before events are sent, since it computes the rectangle they are tested against. The root
// owns the button.
struct ButtonScreen {
  explicit ButtonScreen(std::vector<std::string>* log) : button(new LoggingButton(log)) {
    CorvaneTest::SetScreen(root, 1280, 720);
    button->SetOffset(100, 100);
    button->SetSize(200, 50);
    root.AddChild(button);
    root.Update();
  }
  // Sends through the root, so the event takes the same path through the tree as a real one.
  int32_t Send(int32_t event, int32_t a, int32_t x, int32_t y) { return root.OnInput(event, a, At(x, y)); }
  GUIBase root{"root"};
  LoggingButton* button;
};

// A click needs a press and a release of the same button, both while hovered. A release outside
// forgets the press, so coming back and releasing again gives release0 without click0. Hover
// changes on a move and not on a press, which is why each case starts with one. A first move
// outside logs no leave, since the pointer had not entered.
TEST(GUIButtons, ClickRules) {
  enum { DOWN = GUIBase::EVENT_MOUSE_DOWN, UP = GUIBase::EVENT_MOUSE_UP, MOVE = GUIBase::EVENT_MOUSE_MOVE };
  struct Step {
    int32_t event, button, x, y;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> hooks;
  } cases[] = {
      {"press and release over it: a click",
       {{MOVE, 0, 150, 120}, {DOWN, 0, 150, 120}, {UP, 0, 150, 120}},
       {"enter", "press0", "release0", "click0"}},
      {"press, move off, release: no click",
       {{MOVE, 0, 150, 120}, {DOWN, 0, 150, 120}, {MOVE, 0, 500, 500}, {UP, 0, 500, 500}},
       {"enter", "press0", "leave", "upOutside0"}},
      {"moving back and releasing again: still no click",
       {{MOVE, 0, 150, 120}, {DOWN, 0, 150, 120}, {MOVE, 0, 500, 500}, {UP, 0, 500, 500}, {MOVE, 0, 150, 120},
        {UP, 0, 150, 120}},
       {"enter", "press0", "leave", "upOutside0", "enter", "release0"}},
      {"left press, right release: no click",
       {{MOVE, 0, 150, 120}, {DOWN, 0, 150, 120}, {UP, 2, 150, 120}},
       {"enter", "press0", "release2"}},
      {"press outside",
       {{MOVE, 0, 50, 50}, {DOWN, 1, 50, 50}},
       {"downOutside1"}},
      {"the edge is outside (strict test)",
       {{MOVE, 0, 100, 100}, {DOWN, 0, 100, 100}},
       {"downOutside0"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    // A new screen for each case, so hover and remembered presses don't carry over.
    ButtonScreen screen(&log);
    for (const Step& s : c.steps) screen.Send(s.event, s.button, s.x, s.y);
    EXPECT_EQ(c.hooks, log) << c.what;
  }
}

TEST(GUIButtons, AnswersAndTheDoubleClickStyle) {
  std::vector<std::string> log;
  ButtonScreen screen(&log);
  // The point is inside the button, but no move has told it so yet, and the press counts as
  // outside.
  EXPECT_EQ(0, screen.Send(GUIBase::EVENT_MOUSE_DOWN, 0, 150, 120)) << "not hovered yet";
  screen.Send(GUIBase::EVENT_MOUSE_MOVE, 0, 150, 120);
  EXPECT_EQ(1, screen.Send(GUIBase::EVENT_MOUSE_DOWN, 0, 150, 120));
  EXPECT_EQ(1, screen.Send(GUIBase::EVENT_MOUSE_UP, 0, 150, 120));
  log.clear();
  EXPECT_EQ(1, screen.Send(GUIBase::EVENT_DOUBLE_CLICK, 0, 150, 120));
  EXPECT_EQ(std::vector<std::string>({"press0"}), log) << "without the style a double click presses";
  // With this style the double click goes to its own hook in place of the press.
  screen.button->SetStyle(GUIBase::STYLE_DOUBLE_CLICK);
  log.clear();
  screen.Send(GUIBase::EVENT_DOUBLE_CLICK, 0, 150, 120);
  EXPECT_EQ(std::vector<std::string>({"double0"}), log);

  screen.button->SetEnabled(false);
  log.clear();
  EXPECT_EQ(0, screen.Send(GUIBase::EVENT_MOUSE_DOWN, 0, 150, 120));
  EXPECT_EQ(0, screen.Send(GUIBase::EVENT_MOUSE_UP, 0, 150, 120));
  EXPECT_TRUE(log.empty()) << "a disabled button calls no hooks";
  // A disabled button still answers this query: non-zero for its own id, 0 for its parent's.
  EXPECT_EQ(65, screen.button->OnInput(GUIBase::EVENT_CONTAINS, screen.button->GetWidgetId(), 0));
  EXPECT_EQ(0, screen.button->OnInput(GUIBase::EVENT_CONTAINS, screen.root.GetWidgetId(), 0));

  // The refresh clears the hover and any remembered press, even on a disabled button.
  screen.Send(GUIBase::EVENT_HOVER_REFRESH, 0, 0, 0);
  EXPECT_FALSE(screen.button->IsHovered());
  EXPECT_EQ(0, screen.button->GetPressedButtons());
}

// The rectangle covers 10 to 110 on both axes, and the button inside it 20 to 40, as its offset
// counts from the rectangle. So (50, 50) is over the rectangle alone and (25, 25) over both.
TEST(GUIRects, HoverSwallowsClicksUnlessInputIsIgnored) {
  GUIBase root("root");
  CorvaneTest::SetScreen(root, 1280, 720);
  GUIRect* rect = new GUIRect("rect");
  rect->SetOffset(10, 10);
  rect->SetSize(100, 100);
  root.AddChild(rect);
  std::vector<std::string> log;
  LoggingButton* inner = new LoggingButton(&log);
  inner->SetOffset(10, 10);
  inner->SetSize(20, 20);
  rect->AddChild(inner);
  root.Update();
  EXPECT_EQ(0, root.OnInput(GUIBase::EVENT_MOUSE_DOWN, 0, At(50, 50)));
  root.OnInput(GUIBase::EVENT_MOUSE_MOVE, 0, At(50, 50));
  EXPECT_TRUE(rect->IsHovered());
  // Hovering is what makes the rectangle take mouse presses and the wheel; the same press answered
  // 0 before the move. Keys pass through even while it is hovered.
  EXPECT_EQ(1, root.OnInput(GUIBase::EVENT_MOUSE_DOWN, 0, At(50, 50))) << "the rectangle takes the click";
  EXPECT_EQ(1, root.OnInput(GUIBase::EVENT_WHEEL, 0, At(50, 50)));
  EXPECT_EQ(0, root.OnInput(GUIBase::EVENT_KEY_DOWN, 65, 0));
  root.OnInput(GUIBase::EVENT_MOUSE_MOVE, 0, At(25, 25));
  EXPECT_EQ(1, root.OnInput(GUIBase::EVENT_MOUSE_DOWN, 0, At(25, 25)));
  // The two downOutside0 entries come from the presses at (50, 50): the child is asked before the
  // rectangle decides, hovered or not.
  EXPECT_EQ(std::vector<std::string>({"downOutside0", "downOutside0", "enter", "press0"}), log)
      << "the child button comes first";
  // From here the rectangle's answer is 0 whatever its child said, so the event goes on to the
  // widgets behind it.
  rect->SetInputIgnored(true);
  EXPECT_EQ(0, root.OnInput(GUIBase::EVENT_MOUSE_DOWN, 0, At(25, 25))) << "ignored even when a child took it";
  EXPECT_EQ("press0", log.back());
}

// Without a texture the design size is 1920 x 1080, otherwise the texture's own, and the scale
// brings that to the size on screen. At 1024 x 768 the height is filled and the width becomes 768
// * 16 / 9 = 1365.33, wider than the screen. The 1024 x 512 texture at a height of 1080 is 2160
// wide, also overhanging at the sides.
TEST(GUIRects, FullscreenLayoutAtCommonSizes) {
  struct Case {
    float W, H, screen, display;
    bool keep;
    float texW, texH;
    float sizeW, sizeH, scaleX, scaleY;
  } cases[] = {
      {1280, 720, 16.0f / 9, 16.0f / 9, true, 0, 0, 1920, 1080, 1280.0f / 1920, 720.0f / 1080},
      {1920, 1080, 16.0f / 9, 16.0f / 9, true, 0, 0, 1920, 1080, 1.0f, 1.0f},
      {1280, 720, 16.0f / 9, 16.0f / 9, false, 0, 0, 1920, 1080, 1280.0f / 1920, 720.0f / 1080},
      {1024, 768, 4.0f / 3, 4.0f / 3, true, 0, 0, 1920, 1080, 1365.3334f / 1920, 768.0f / 1080},
      {1920, 1080, 16.0f / 9, 16.0f / 9, true, 1024, 512, 1024, 512, 2160.0f / 1024, 1080.0f / 512},
  };
  for (const Case& c : cases) {
    const GUIFullscreenRect::Layout l =
        GUIFullscreenRect::ComputeLayout(c.W, c.H, c.screen, c.display, c.keep, c.texW, c.texH);
    EXPECT_FLOAT_EQ(c.sizeW, l.fSizeW) << c.W << "x" << c.H;
    EXPECT_FLOAT_EQ(c.sizeH, l.fSizeH) << c.W << "x" << c.H;
    EXPECT_NEAR(c.scaleX, l.fScaleX, 1e-4) << c.W << "x" << c.H;
    EXPECT_NEAR(c.scaleY, l.fScaleY, 1e-4) << c.W << "x" << c.H;
  }
  // Centred on its parent: at 1280 x 720 the scaled 1920 x 1080 design covers the screen.
  GUIBase root("root");
  CorvaneTest::SetScreen(root, 1280, 720);
  GUIFullscreenRect* full = new GUIFullscreenRect("full");
  root.AddChild(full);
  const GUIFullscreenRect::Layout l = GUIFullscreenRect::ComputeLayout(1280, 720, 16.0f / 9, 16.0f / 9, true, 0, 0);
  // Size and scale are set separately, and the update multiplies them: 1920 * (1280 / 1920) =
  // 1280. That product is rounded, hence the tolerances below.
  full->SetSize(l.fSizeW, l.fSizeH);
  full->SetScale(l.fScaleX, l.fScaleY);
  root.Update();
  EXPECT_NEAR(0.0f, full->GetX(), 1e-3);
  EXPECT_NEAR(0.0f, full->GetY(), 1e-3);
  EXPECT_NEAR(1280.0f, full->GetWidth(), 1e-2);
  EXPECT_NEAR(720.0f, full->GetHeight(), 1e-2);
}

// The quad is shifted by half a pixel up and left of the layout, so it runs from 99.5 to 399.5 and
// from 199.5 to 259.5 with its size of 300 x 60 unchanged.
TEST(GUIRects, TextRectangleBackgroundWhereTheLayoutSays) {
  CorvaneTest::RecordingDraw draw;
  GUIBase root("root");
  CorvaneTest::SetScreen(root, 1280, 720);
  GUITextRect* text = new GUITextRect("label");
  text->SetOffset(100, 200);
  text->SetSize(300, 60);
  text->SetText("Start");
  text->SetColor(Vector4(0, 0, 1, 0.5f));
  root.AddChild(text);
  root.Update();
  root.Render();
  ASSERT_EQ(1u, draw.m_aBatches.size()) << "no font: the background only";
  EXPECT_EQ(IScreenDraw::TRIANGLE_STRIP, draw.m_aBatches[0].iPrimitive);
  EXPECT_FLOAT_EQ(99.5f, draw.m_aBatches[0].aVertices[0].x);
  EXPECT_FLOAT_EQ(199.5f, draw.m_aBatches[0].aVertices[0].y);
  EXPECT_FLOAT_EQ(399.5f, draw.m_aBatches[0].aVertices.back().x);
  EXPECT_FLOAT_EQ(259.5f, draw.m_aBatches[0].aVertices.back().y);
  EXPECT_FLOAT_EQ(0.5f, draw.m_aBatches[0].aColour[3]);
}

TEST(GUIRects, SizeFromTheTextureWithoutOneDrawsNothing) {
  CorvaneTest::RecordingDraw draw;
  std::vector<std::string> log;
  GUIBase root("root");
  CorvaneTest::SetScreen(root, 1280, 720);
  GUIRect* rect = new GUIRect("rect");
  // A size of -1 asks for the texture's size. With no texture there is none to take, and the child
  // is not drawn either, though it has a size of its own.
  rect->SetSize(-1, -1);
  GUIRect* child = new GUIRect("child");
  child->SetSize(10, 10);
  rect->AddChild(child);
  root.AddChild(rect);
  root.Update();
  root.Render();
  EXPECT_TRUE(draw.m_aBatches.empty()) << "not even the children";
  rect->SetSize(20, 20);
  rect->SetStyle(GUIBase::STYLE_BORDER);
  root.Update();
  root.Render();
  // One batch is the rectangle with its border and the other the child. The border and the quad
  // share a single strip of ten vertices, and the border starts at -1, outside the rectangle's own
  // edge at 0.
  ASSERT_EQ(2u, draw.m_aBatches.size());
  EXPECT_EQ(4u + 1 + 5, draw.m_aBatches[0].aVertices.size()) << "border quad, joint, the quad";
  EXPECT_FLOAT_EQ(-1.0f, draw.m_aBatches[0].aVertices[0].x);
}

}  // namespace
