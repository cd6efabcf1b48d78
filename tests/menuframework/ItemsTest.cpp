// Buttons, labels and their word wrap, containers, sliders and switches.
#include <gtest/gtest.h>

#include <memory>

#include "menuframework/FlashInstancer.h"
#include "menuframework/FlashItem.h"
#include "menuframework/MenuResource.h"
#include "tests/menuframework/MenuFakes.h"

using namespace FennickFramework;

namespace {

// Drives menu items directly, without a running menu: a test builds an item, calls SetStateTo,
// Update, Draw or OnEvent itself and reads the item's fields afterwards. This listener records
// what an item reports, in order, so that tests can count events by code. Containers, sliders and
// switches are mostly tested as clones of a prototype, since a clone has to work on children and
// players of its own. Drawing goes to a recording batch whose texts and state depth can be read
// back.
struct Listener : MenuDelegate {
  std::vector<std::pair<FlashItem*, int32_t>> events;
  std::vector<float> positions;
  int32_t OnEvent(FlashItem* sender, int32_t code, int32_t, void* data) override {
    events.push_back({sender, code});
    // data is read as a float for the two slider codes alone; other events may carry null. The
    // value is copied, so it stays good after the call.
    if (code == MSG_SLIDER_MOVED || code == MSG_SLIDER_SETTLED) positions.push_back(*static_cast<float*>(data));
    return 0;
  }
  int Count(int32_t code) const {
    int n = 0;
    for (const auto& e : events) n += e.second == code ? 1 : 0;
    return n;
  }
};

// A button whose states in `with` have anims of 100 ms.
struct ButtonFixture {
  AnimFL2 anims[5];
  FlashButton button;
  // States left out of the list get no anim. The button points into this fixture's own array, so a
  // copied fixture would still play the first one's anims.
  explicit ButtonFixture(std::initializer_list<int> with) {
    for (int s : with) {
      anims[s].m_uLength = 100;
      button.m_aStateAnims[size_t(s)] = &anims[s];
    }
  }
};

TEST(MenuButtons, AStateWithoutAnAnimShowsTheNextOneThatHasOne) {
  const struct {
    // The fallback depends on the state asked for: with anims 0 and 3 a highlighted button shows
    // 3, but a pulsing one shows 0. A disabled button shows 1 where there is one, else 0.
    std::initializer_list<int> anims;
    int32_t state, shown;
  } cases[] = {{{0, 3}, BUTTON_HIGHLIGHTED, 3}, {{0, 3}, BUTTON_PULSE, 0},    {{0, 1, 2}, BUTTON_DISABLED, 1},
               {{0}, BUTTON_DISABLED, 0},       {{0, 4}, BUTTON_HIGHLIGHTED, 4}, {{0, 3}, BUTTON_PRESSED, 3}};
  for (const auto& c : cases) {
    ButtonFixture f(c.anims);
    f.button.SetStateTo(c.state);
    EXPECT_EQ(f.button.m_iShownState, c.shown) << "state " << c.state;
    // The state asked for is kept apart from the one shown, so a missing anim does not change what
    // the button is.
    EXPECT_EQ(f.button.m_iState, c.state);
    EXPECT_EQ(f.button.m_Player.anim, f.button.m_aStateAnims[size_t(c.shown)]);
  }
}

TEST(MenuButtons, APressPlaysOnceAndReturnsToTheStateItCameFrom) {
  ButtonFixture f({0, 2, 3});
  Listener listener;
  f.button.SetListener(&listener);
  f.button.SetStateTo(BUTTON_HIGHLIGHTED);
  f.button.SetStateTo(BUTTON_PRESSED);
  // Pressed again while pressed: the button still returns (it used to stay pressed).
  f.button.SetStateTo(BUTTON_PRESSED);
  // Counted before the updates, so the return to the highlighted state cannot add to it. The
  // repeated press reports like the first.
  EXPECT_EQ(listener.Count(MSG_BUTTON_STATE), 3);
  // Four steps of 40 ms make 160, past the 100 ms of the anim, yet the finish is reported once. dt
  // is set anew for each pass, whatever Update does to it.
  for (int i = 0; i < 4; ++i) {
    uint32_t dt = 40;
    f.button.Update(dt);
  }
  EXPECT_EQ(f.button.m_iState, BUTTON_HIGHLIGHTED);
  EXPECT_EQ(listener.Count(MSG_BUTTON_ANIM_FINISHED), 1);
  bool on = true;
  // Enabling a button that is highlighted is not without effect: it goes back to normal.
  f.button.SetEnabled(on);
  EXPECT_EQ(f.button.m_iState, BUTTON_NORMAL);
}

TEST(MenuButtons, APulseReturnsToNormal) {
  ButtonFixture f({0, 4});
  f.button.SetStateTo(BUTTON_PULSE);
  // 200 ms in all, twice the anim's length.
  for (int i = 0; i < 4; ++i) {
    uint32_t dt = 50;
    f.button.Update(dt);
  }
  EXPECT_EQ(f.button.m_iState, BUTTON_NORMAL);
}

TEST(MenuWrapText, LinesBreakAtTheWidth) {
  MenuTest::FakeHost host;  // 10 pixels a character
  const int32_t font = GetFontId("wrap", 10);
  // At 10 pixels a character "one two" measures 70: it fits in 100 and breaks at 50, where the
  // line feed takes the place of the blank.
  const struct {
    const char* text;
    int32_t width;
    const char* wrapped;
    // One more than the line feeds in wrapped, so the empty text still counts as one line.
    int32_t lines;
  } cases[] = {
      {"", 100, "", 1},
      {"one two", 100, "one two", 1},
      {"one two", 50, "one\ntwo", 2},
      // A first word wider than the width leaves an empty first line (kept).
      {"abcdefghijkl", 50, "\nabcdefghijkl", 2},
      // LF LF: two breaks, an empty line between.
      {"one\n\ntwo", 100, "one\n\ntwo", 3},
      {"one\ntwo", 100, "one\ntwo", 2},
      // A line feed after a blank acts after the next word (kept).
      {"one \ntwo", 100, "one two\n", 2},
      // A word pushed to a new line keeps the line feed that ended it.
      {"aaa bbbbbb\nccc", 80, "aaa\nbbbbbb\nccc", 3},
  };
  for (const auto& c : cases) {
    int32_t lines = 0;
    EXPECT_EQ(WrapText(font, c.text, c.width, &lines), c.wrapped) << '"' << c.text << '"';
    EXPECT_EQ(lines, c.lines) << '"' << c.text << '"';
  }
}

TEST(MenuLabels, TheAnchorFollowsTheAlignFlags) {
  const Rect r(10, 20, 100, 40);
  // With no flags the anchor is the centre, 10 + 100 / 2 = 60 and 20 + 40 / 2 = 40. Flags 5 give
  // the corner at (10, 20) and 10 the opposite one at (110, 60). ALIGN_CENTRE_LINES leaves the
  // anchor at the centre.
  const struct {
    int32_t align;
    float x, y;
  } cases[] = {{0, 60, 40}, {5, 10, 20}, {10, 110, 60}, {ALIGN_CENTRE_LINES, 60, 40}};
  for (const auto& c : cases) {
    float x = 0, y = 0;
    FlashLabel::Anchor(c.align, r, x, y);
    EXPECT_FLOAT_EQ(x, c.x) << c.align;
    EXPECT_FLOAT_EQ(y, c.y) << c.align;
  }
}

TEST(MenuLabels, AnInvisibleLabelDrawsNothingAndLeavesTheStatesAlone) {
  MenuTest::FakeHost host;
  MenuTest::Recording recording;
  FlashLabel label;
  label.m_sText = "hello";
  label.m_Bounds = Rect(0, 0, 100, 20);
  label.m_bVisible = false;
  label.Draw(recording.batch, DisplayTransform());
  // A depth of 1 after Draw means that whatever states it pushed were popped again; a label
  // leaving one behind would affect the items drawn after it.
  EXPECT_EQ(recording.batch->GetStateDepth(), 1u);
  EXPECT_TRUE(recording.batch->GetTexts().empty());
  label.m_bVisible = true;
  label.m_bLocalised = true;
  label.Draw(recording.batch, DisplayTransform());
  EXPECT_EQ(recording.batch->GetStateDepth(), 1u);
  ASSERT_EQ(recording.batch->GetTexts().size(), 1u);
  // The prefix tells the localised text from the raw "hello".
  EXPECT_EQ(recording.batch->GetTexts()[0].text, "T:hello");
}

// A label's rectangle is where its text goes on screen: its bounds placed by
// the parent transform and then by the matrices it is drawn under.
TEST(MenuLabels, TheRectangleIsTheScreenRectangleTheTextIsPlacedIn) {
  MenuTest::FakeHost host;
  MenuTest::Recording recording;
  SpriteBatch* batch = recording.batch;
  FlashLabel label;
  label.m_sText = "row";
  label.m_Bounds = Rect(-50, -10, 100, 20);
  DisplayTransform parent;
  parent.position = Float3{200, 100, 0};
  parent.scale = Float3{2, 2, 0};
  // The parent places x at 200 + 2 x -50 = 100 and y at 100 + 2 x -10 = 80, with a size of 200 x
  // 40. The second matrix then halves and shifts that: 0.5 x 100 + 30 = 80, 0.5 x 80 + 40 = 80,
  // size 100 x 20.
  const struct {
    float sx, tx, ty;
    Rect expected;
  } cases[] = {{1, 0, 0, Rect(100, 80, 200, 40)}, {0.5f, 30, 40, Rect(80, 80, 100, 20)}};
  for (const auto& c : cases) {
    ASSERT_TRUE(batch->Matrices().Push());
    float* m = batch->Matrices().Top();
    m[0] = m[5] = c.sx;
    m[12] = c.tx;
    m[13] = c.ty;
    label.Draw(batch, parent);
    // Popped before the checks, so the next case starts from the base matrix again; the rectangle
    // stays in the label.
    batch->Matrices().Pop();
    EXPECT_FLOAT_EQ(label.m_HitRect.x, c.expected.x) << c.sx;
    EXPECT_FLOAT_EQ(label.m_HitRect.y, c.expected.y) << c.sx;
    EXPECT_FLOAT_EQ(label.m_HitRect.width, c.expected.width) << c.sx;
    EXPECT_FLOAT_EQ(label.m_HitRect.height, c.expected.height) << c.sx;
  }
  // Drawn without a batch (a screen laid out once) it is placed all the same.
  label.m_HitRect = Rect();
  // With no batch there are no matrices to apply, so the width is the parent's 2 x 100 = 200 and
  // not the last case's 100.
  label.Draw(nullptr, parent);
  EXPECT_FLOAT_EQ(label.m_HitRect.width, 200.0f);
}

// Each label holds a reference on its font: a font two labels share stays
// loaded while either of them lives, and a label that changes font gives up
// the old one's reference.
TEST(MenuLabels, EachLabelHoldsAReferenceOnItsFont) {
  MenuTest::FakeHost host;
  // Fonts registered by earlier tests would upset the reference counts below.
  ClearRegistries();
  auto first = std::make_unique<FlashLabel>();
  first->m_sFontName = "shared";
  first->SetFont("shared");
  // The clone takes a reference of its own, which is why the count is 2 though SetFont was called
  // once.
  std::unique_ptr<FlashItem> second(first->Clone());
  Font* shared = first->m_pFont;
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(static_cast<FlashLabel*>(second.get())->m_pFont, shared) << "the registry's one font";
  EXPECT_EQ(shared->m_iRefCount, 2);
  first.reset();
  EXPECT_EQ(shared->m_iRefCount, 1) << "the clone still holds it";
  EXPECT_TRUE(shared->m_bLoaded);
  auto* label = static_cast<FlashLabel*>(second.get());
  // Setting the font already held must neither add a reference nor lose the label's own.
  label->SetFont("shared");
  EXPECT_EQ(shared->m_iRefCount, 1) << "the same font set again";
  label->SetFont("other");
  // shared is still read at a count of 0: losing the last reference unloads the font but must not
  // delete the object.
  EXPECT_EQ(shared->m_iRefCount, 0);
  EXPECT_FALSE(shared->m_bLoaded) << "its last holder let go";
  ASSERT_NE(label->m_pFont, nullptr);
  EXPECT_EQ(label->m_pFont->m_iRefCount, 1);
  // Destroyed first, so that no label holds a font when the registries are cleared.
  second.reset();
  ClearRegistries();
}

TEST(MenuInstancers, FindChildGivesTheFirstOfTwoNamesAndUnknownNamesAnswerZero) {
  FlashContainer container;
  FlashButton a, b;
  // A second instance of the same name is kept, not refused: a search by name stops at the first,
  // and the other is reached by its index.
  container.AddInstance(KIND_BUTTON, "OK", &a, 0);
  container.AddInstance(KIND_BUTTON, "OK", &b, 1);
  EXPECT_EQ(container.FindChild("OK"), &a);
  EXPECT_EQ(container.GetChildAt(1), &b);
  EXPECT_EQ(container.GetChildAt(2), nullptr);
  EXPECT_EQ(container.SendToChild("NONE", 1, 2, nullptr), 0);
}

// A container prototype whose anim places its child "OK" at x = 30.
struct ContainerFixture {
  FlashButton child;
  AnimFL2 anim;
  FlashContainer prototype;
  // The button is entered twice under one name, as the child of the key frame and as an instance
  // of the container. A clone has to replace both, or its anim would move the prototype's button.
  ContainerFixture() {
    LayerFL layer;
    layer.hasKeyFrames = true;
    KeyFrame frame;
    frame.child = &child;
    frame.instanceName = "OK";
    frame.transform.position.x = 30.0f;
    layer.keyFrames.push_back(frame);
    // The layer is copied here, so its key frame has to be complete by now.
    anim.m_aLayers.push_back(layer);
    prototype.AddInstance(KIND_BUTTON, "OK", &child, 0);
    prototype.m_aAnims.push_back(&anim);
    prototype.m_aTransforms.push_back(DisplayTransform());
  }
};

TEST(MenuInstancers, EachContainerCloneDrawsItsOwnChildren) {
  MenuTest::Recording recording;
  ContainerFixture f;
  std::unique_ptr<FlashItem> one(f.prototype.Clone()), two(f.prototype.Clone());
  auto* first = static_cast<FlashContainer*>(one.get());
  auto* second = static_cast<FlashContainer*>(two.get());
  FlashItem* child = first->FindChild("OK");
  ASSERT_NE(child, nullptr);
  EXPECT_NE(child, &f.child);
  EXPECT_NE(child, second->FindChild("OK"));
  first->Draw(recording.batch, DisplayTransform());
  EXPECT_FLOAT_EQ(child->m_Transform.position.x, 30.0f) << "the clone's anim draws the clone's child";
  // The prototype's button has not moved, so the clone's key frames no longer point at it.
  EXPECT_FLOAT_EQ(f.child.m_Transform.position.x, 0.0f);
  child->m_bVisible = false;
  EXPECT_TRUE(second->FindChild("OK")->m_bVisible);
  Listener listener;
  first->SetListener(&listener);
  // The container has one anim, so 5 is out of range: the listener is told, but the current index
  // stays 0.
  first->PlayAnimation(5, false);
  EXPECT_EQ(listener.Count(MSG_ANIM_PLAYED), 1) << "an index outside the anims still reports";
  EXPECT_EQ(first->GetAnimationIndex(), 0);
}

TEST(MenuInstancers, ASliderClosesASixthOfTheGapThenJumps) {
  AnimFL2 track;
  track.m_uLength = 1000;
  FlashSlider prototype;
  prototype.m_pTrackAnim = &track;
  std::unique_ptr<FlashItem> clone(prototype.Clone());
  auto* slider = static_cast<FlashSlider*>(clone.get());
  Listener listener;
  slider->SetListener(&listener);
  slider->m_fValue = 1.0f;
  // The time is cut to a whole number after every step: 1000 / 6 gives 166, then 834 / 6 = 139
  // gives 305, then 695 / 6 gives 420, where unrounded steps would reach 421. At 904 the gap is 96
  // and the slider jumps to 1000 instead of creeping on.
  const uint32_t expected[] = {166, 305, 420, 516, 596, 663, 719, 765, 804, 836, 863, 885, 904, 1000};
  for (uint32_t time : expected) {
    uint32_t dt = 16;
    slider->Update(dt);
    EXPECT_EQ(slider->m_Track.time, time);
  }
  // Fourteen updates give thirteen reports of movement, and none yet that the slider has settled.
  EXPECT_EQ(listener.Count(MSG_SLIDER_MOVED), 13);
  EXPECT_EQ(listener.Count(MSG_SLIDER_SETTLED), 0);
  uint32_t dt = 16;
  // Updated twice, to show that settling is reported once and not on each update at rest.
  slider->Update(dt);
  slider->Update(dt);
  EXPECT_EQ(listener.Count(MSG_SLIDER_SETTLED), 1);
  EXPECT_FLOAT_EQ(listener.positions.back(), 1.0f);
}

TEST(MenuInstancers, ASwitchStepsOnItsCurrentChildsReport) {
  FlashButton buttons[3];
  FlashSwitch prototype;
  for (int i = 0; i < 3; ++i) prototype.AddInstance(KIND_BUTTON, "button" + std::to_string(i), &buttons[i], i);
  // Selected before cloning, so that the clone starts with a current child.
  prototype.Select(0);
  std::unique_ptr<FlashItem> clone(prototype.Clone());
  auto* item = static_cast<FlashSwitch*>(clone.get());
  Listener listener;
  item->SetListener(&listener);
  for (int expected : {1, 2, 0}) {
    // m_pCurrent is read afresh on each pass, because a step makes another child current. After 2
    // the index wraps to 0.
    item->OnEvent(item->m_pCurrent, MSG_SWITCH_NEXT, 0, nullptr);
    EXPECT_EQ(item->m_iCurrentIndex, expected);
  }
  item->OnEvent(item->GetChildAt(2), MSG_SWITCH_NEXT, 0, nullptr);
  EXPECT_EQ(item->m_iCurrentIndex, 0) << "a hidden child's report is ignored";
  // Three for the three steps: the ignored report sent nothing on.
  EXPECT_EQ(listener.Count(MSG_SWITCH_CHANGED), 3);
  EXPECT_FALSE(item->GetChildAt(2)->m_bVisible);
  EXPECT_TRUE(item->GetChildAt(0)->m_bVisible);
}

}  // namespace
