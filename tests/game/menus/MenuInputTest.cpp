// The menus' input tests over keyboard, mouse and pad 0, the focus and list
// navigation over buttons and sliders, the items' hit tests, and the input
// kept while what takes it still opens.
#include "game/menus/MenuInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/ui/Input.h"
#include "game/menus/PlainMenu.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/FlashItem.h"
#include "platform/input/GamePads.h"

using namespace Corvane;
using namespace FennickFramework;

namespace {

// PRESSED and RELEASED mark the frame of a change; HELD lasts as long as the key is down. A real
// press therefore shows PRESSED and HELD together in its first frame.
constexpr uint8_t PRESSED = Input::STATE_PRESSED, RELEASED = Input::STATE_RELEASED, HELD = Input::STATE_DOWN;

// Keys not listed, the mouse and the pad stay at their defaults, so a case shows the effect of the
// listed keys alone.
MenuInputState Keys(std::initializer_list<std::pair<uint8_t, uint8_t>> keys) {
  MenuInputState in;
  for (const auto& [key, bits] : keys) in.keys[key] = bits;
  return in;
}

// Pads carry no press or release bits: a button goes down when it is in now but not in before, and
// comes up the other way round.
MenuInputState Pad(uint32_t now, uint32_t before, bool connected = true) {
  MenuInputState in;
  in.padConnected = connected;
  in.padNow = now;
  in.padBefore = before;
  return in;
}

// Only the hit rectangle is set, as the focus and click tests need nothing else of the button.
std::unique_ptr<FlashButton> Button(float x, float y, float w = 100.0f, float h = 40.0f) {
  auto button = std::make_unique<FlashButton>();
  button->m_HitRect = Rect{x, y, w, h};
  return button;
}

}  // namespace

TEST(MenuInput, KeysAndPadMergeIntoMenuActions) {
  // Keys act as they go down. The pad differs by action: A and START accept when let go, while B
  // and BACK go back at once. Holding Left repeats just for callers that ask for it, which is what
  // leftHeld expects.
  struct Case {
    const char* what;
    MenuInputState in;
    bool left, leftHeld, up, down, accept, back;
  } cases[] = {
      {"nothing", MenuInputState(), false, false, false, false, false, false},
      {"Left pressed", Keys({{MENU_KEY_LEFT, PRESSED | HELD}}), true, true, false, false, false, false},
      {"Left only held", Keys({{MENU_KEY_LEFT, HELD}}), false, true, false, false, false, false},
      {"Up pressed", Keys({{MENU_KEY_UP, PRESSED}}), false, false, true, false, false, false},
      {"Down pressed", Keys({{MENU_KEY_DOWN, PRESSED}}), false, false, false, true, false, false},
      {"Enter", Keys({{MENU_KEY_ENTER, PRESSED}}), false, false, false, false, true, false},
      {"Space", Keys({{MENU_KEY_SPACE, PRESSED}}), false, false, false, false, true, false},
      {"Enter released", Keys({{MENU_KEY_ENTER, RELEASED}}), false, false, false, false, false, false},
      {"Escape", Keys({{MENU_KEY_ESCAPE, PRESSED}}), false, false, false, false, false, true},
      {"d-pad left newly down", Pad(Platform::PAD_DPAD_LEFT, 0), true, true, false, false, false, false},
      {"d-pad left still down", Pad(Platform::PAD_DPAD_LEFT, Platform::PAD_DPAD_LEFT), false, true, false, false,
       false, false},
      {"d-pad up newly down", Pad(Platform::PAD_DPAD_UP, 0), false, false, true, false, false, false},
      {"d-pad up held", Pad(Platform::PAD_DPAD_UP, Platform::PAD_DPAD_UP), false, false, false, false, false, false},
      {"A goes down: not yet", Pad(Platform::PAD_A, 0), false, false, false, false, false, false},
      {"A let go: accept", Pad(0, Platform::PAD_A), false, false, false, false, true, false},
      {"START let go: accept", Pad(0, Platform::PAD_START), false, false, false, false, true, false},
      {"B goes down: back", Pad(Platform::PAD_B, 0), false, false, false, false, false, true},
      {"BACK goes down: back", Pad(Platform::PAD_BACK, 0), false, false, false, false, false, true},
      {"B let go: nothing", Pad(0, Platform::PAD_B), false, false, false, false, false, false},
      {"a pad that is gone", Pad(Platform::PAD_B, 0, false), false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // The first argument chooses between a new press and a key that is still down: "Left only
    // held" gives false here and true on the next line.
    EXPECT_EQ(MenuInputLeft(false, c.in), c.left) << c.what;
    EXPECT_EQ(MenuInputLeft(true, c.in), c.leftHeld) << c.what;
    EXPECT_EQ(MenuInputUp(c.in), c.up) << c.what;
    EXPECT_EQ(MenuInputDown(c.in), c.down) << c.what;
    // Without a focused item a mouse click cannot count, so this tests keys and pad by themselves.
    EXPECT_EQ(MenuInputAccept(nullptr, c.in), c.accept) << c.what;
    EXPECT_EQ(MenuInputBack(c.in), c.back) << c.what;
  }
}

TEST(MenuInput, AClickAcceptsWhenTheButtonGoesUpInsideTheFocusedItem) {
  // Spans 100 to 200 across and 100 to 140 down, so the cursor at (150, 120) is inside.
  auto focused = Button(100, 100);
  MenuInputState in;
  in.mouseX = 150, in.mouseY = 120;
  in.leftButton = PRESSED;
  EXPECT_FALSE(MenuInputAccept(focused.get(), in)) << "accept waits for the button to go up";
  // The two tests look at opposite ends of one click, so code that mixes them would act on the
  // same click twice.
  EXPECT_TRUE(MenuFocusHolder::IsClicked(focused.get(), in)) << "a click test fires as it goes down";
  in.leftButton = RELEASED;
  EXPECT_TRUE(MenuInputAccept(focused.get(), in));
  EXPECT_FALSE(MenuInputAccept(nullptr, in)) << "no focused item, no click";
  in.mouseX = 100;  // on the edge: strictly inside only
  EXPECT_FALSE(MenuInputAccept(focused.get(), in));
}

TEST(MenuInput, ContainmentSpansBackForNegativeSizes) {
  // A negative size reaches back from its corner: x 30 with width -20 covers 10 to 30, so 15 is
  // inside and 35 is not. Points on an edge, such as x 10 of the second case, count as outside.
  struct Case {
    float x, y, w, h, px, py;
    bool inside;
  } cases[] = {
      {10, 10, 20, 20, 15, 15, true},   {10, 10, 20, 20, 10, 15, false}, {10, 10, 20, 20, 31, 15, false},
      {30, 10, -20, 20, 15, 15, true},  {30, 10, -20, 20, 35, 15, false}, {10, 30, 20, -20, 15, 15, true},
      {10, 30, 20, -20, 15, 35, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MenuRectContains(c.x, c.y, c.w, c.h, c.px, c.py), c.inside) << c.x << " " << c.w << " " << c.px;
}

// Three buttons stand below each other at y 100, 150 and 200, each 40 high, so 10 pixels between
// them belong to none. The slider and the label are kept out of the list to test focus on its own.
class MenuFocusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) m_aButtons.push_back(Button(100, 100 + 50.0f * i));
    m_pSlider = std::make_unique<FlashSlider>();
    m_pSlider->m_HitRect = Rect{100, 300, 100, 40};
    m_pLabel = std::make_unique<FlashLabel>();
    for (auto& b : m_aButtons) m_aList.push_back(b.get());
  }
  FlashButton* B(int i) { return m_aButtons[size_t(i)].get(); }
  // Puts the cursor far from each rectangle, so that just the keys a test adds can move the focus.
  MenuInputState Away() {
    MenuInputState in;
    in.mouseX = in.mouseY = -1000;
    return in;
  }

  MenuFocusHolder m_Menu;
  std::vector<std::unique_ptr<FlashButton>> m_aButtons;
  std::unique_ptr<FlashSlider> m_pSlider;
  std::unique_ptr<FlashLabel> m_pLabel;
  // Borrowed pointers in navigation order; the buttons themselves are owned by m_aButtons and must
  // outlive this list.
  std::vector<FlashItem*> m_aList;
};

TEST_F(MenuFocusTest, FocusMovesBetweenButtonsAndSlidersOnly) {
  MenuFocusHolder::SetFocus(B(0), &m_Menu);
  EXPECT_EQ(B(0)->m_iState, BUTTON_HIGHLIGHTED);
  // A refused focus changes nothing: the button before it stays focused and is not cleared to
  // null.
  MenuFocusHolder::SetFocus(m_pLabel.get(), &m_Menu);
  EXPECT_EQ(m_Menu.GetFocused(), B(0)) << "a label takes no focus";
  MenuFocusHolder::SetFocus(m_pSlider.get(), &m_Menu);
  EXPECT_EQ(m_Menu.GetFocused(), m_pSlider.get());
  EXPECT_EQ(B(0)->m_iState, BUTTON_NORMAL) << "the button left goes back to normal";
  MenuFocusHolder::SetFocus(B(1), &m_Menu);
  EXPECT_EQ(B(1)->m_iState, BUTTON_HIGHLIGHTED);
}

TEST_F(MenuFocusTest, UpAndDownStopAtTheEndsAndSkipNoDisabledButton) {
  const MenuInputState none = Away();
  // With nothing focused yet, a frame without any input is enough to give the first item the
  // focus.
  MenuFocusHolder::NavigateList(&m_Menu, m_aList, none);
  EXPECT_EQ(m_Menu.GetFocused(), B(0)) << "the list's first item takes the focus";
  MenuInputState up = Away();
  up.keys[MENU_KEY_UP] = PRESSED;
  MenuInputState down = Away();
  // PRESSED stays set in this state, so each NavigateList call below counts as one more press: two
  // calls go from the first button to the third.
  down.keys[MENU_KEY_DOWN] = PRESSED;
  MenuFocusHolder::NavigateList(&m_Menu, m_aList, up);
  EXPECT_EQ(m_Menu.GetFocused(), B(0)) << "no wrap-around at the top";
  MenuFocusHolder::NavigateList(&m_Menu, m_aList, down);
  MenuFocusHolder::NavigateList(&m_Menu, m_aList, down);
  EXPECT_EQ(m_Menu.GetFocused(), B(2));
  MenuFocusHolder::NavigateList(&m_Menu, m_aList, down);
  EXPECT_EQ(m_Menu.GetFocused(), B(2)) << "no wrap-around at the bottom";
  // The middle button is switched off between the focused third and the first. Up does not jump
  // over it, so buttons beyond a disabled one cannot be reached by keys from this side.
  MenuFocusHolder::SetButtonEnabled(false, B(1));
  MenuFocusHolder::NavigateList(&m_Menu, m_aList, up);
  EXPECT_EQ(m_Menu.GetFocused(), B(2)) << "a disabled neighbour keeps the focus where it is";
}

TEST_F(MenuFocusTest, TheMouseFocusesWhatItIsOverButNoDisabledButton) {
  MenuInputState over = Away();
  // y 170 lies in the second button's 150 to 190. mouseMoved is still false, so the cursor counts
  // as resting.
  over.mouseX = 150, over.mouseY = 170;  // inside button 1
  MenuFocusHolder::NavigateList(&m_Menu, m_aList, over);
  EXPECT_EQ(m_Menu.GetFocused(), B(0)) << "a cursor resting on a button leaves the focus alone";
  MenuInputState restingDown = over;
  restingDown.mouseY = 120;  // resting on button 0
  restingDown.keys[MENU_KEY_DOWN] = PRESSED;
  MenuFocusHolder::NavigateList(&m_Menu, m_aList, restingDown);
  EXPECT_EQ(m_Menu.GetFocused(), B(1)) << "Down moves the focus away from under a resting cursor";
  // Put back on the first button so that the next step can show the moving cursor taking the
  // focus.
  MenuFocusHolder::SetFocus(B(0), &m_Menu);
  over.mouseMoved = true;
  MenuFocusHolder::NavigateList(&m_Menu, m_aList, over);
  EXPECT_EQ(m_Menu.GetFocused(), B(1));
  MenuFocusHolder::SetFocus(B(0), &m_Menu);
  MenuFocusHolder::SetButtonEnabled(false, B(1));
  // The cursor counts as moving and is over the second button, now disabled, so the focus stays on
  // the first.
  MenuFocusHolder::NavigateList(&m_Menu, m_aList, over);
  EXPECT_EQ(m_Menu.GetFocused(), B(0));
  // The state is copied inside the lambda, which leaves the outer one without a click.
  EXPECT_FALSE(MenuFocusHolder::IsClicked(B(1), [&] {
    MenuInputState click = over;
    click.leftButton = PRESSED;
    return click;
  }())) << "a disabled button takes no click";
}

TEST_F(MenuFocusTest, ButtonsAreEnabledPressedAndHighlightedByState) {
  MenuFocusHolder::SetButtonEnabled(false, B(0));
  EXPECT_EQ(B(0)->m_iState, BUTTON_DISABLED);
  MenuFocusHolder::SetButtonEnabled(true, B(0));
  EXPECT_EQ(B(0)->m_iState, BUTTON_NORMAL);
  // Enabling twice is harmless: a button that is already enabled keeps its state.
  MenuFocusHolder::SetButtonEnabled(true, B(0));
  EXPECT_EQ(B(0)->m_iState, BUTTON_NORMAL);
  MenuFocusHolder::PressButton(true, B(0));
  EXPECT_EQ(B(0)->m_iState, BUTTON_PRESSED);
  // Sliders can hold the focus but have no button state, so callers may pass any focused item
  // without checking its kind first.
  MenuFocusHolder::SetHighlight(true, m_pSlider.get());  // no button: left alone
  MenuFocusHolder::SetHighlight(true, B(2));
  EXPECT_EQ(B(2)->m_iState, BUTTON_HIGHLIGHTED);
  MenuFocusHolder::PressButton(false, nullptr);  // null items are ignored
}

// The plain list that stands in for the sprite's screens: on a page scaled to
// half size and moved right, Up and Down stop at the ends, the moving cursor
// focuses the row it is over, and Enter, a click released on the focused row,
// Escape and the arrows each give their action on the focused row.
TEST(PlainMenu, KeysAndTheMouseFocusAndChooseItsRows) {
  // A page point p lands at p x 0.5 + 200 across and p x 0.5 down, so a hit test that forgot the
  // scale or the shift would miss its row.
  constexpr float kScale = 0.5f, kX = 200.0f, kY = 0.0f;
  PlainMenu menu;
  menu.Show("Title", {{"Play", 10}, {"Options", 20}, {"Exit", 30}}, 0);
  const auto step = [&](const MenuInputState& in) { return menu.Update(in, kScale, kX, kY); };
  // Up on the first row is used up by the list: no action comes back and the focus stays.
  EXPECT_EQ(step(Keys({{MENU_KEY_UP, PRESSED}})).action, PlainMenu::ACTION_NONE);
  EXPECT_EQ(menu.GetFocus(), 0);
  step(Keys({{MENU_KEY_DOWN, PRESSED}}));
  step(Keys({{MENU_KEY_DOWN, PRESSED}}));
  // The third press finds the focus on the last of three rows and leaves it at 2.
  step(Keys({{MENU_KEY_DOWN, PRESSED}}));
  EXPECT_EQ(menu.GetFocus(), 2);
  const PlainMenu::Result entered = step(Keys({{MENU_KEY_ENTER, PRESSED}}));
  EXPECT_EQ(entered.action, PlainMenu::ACTION_ACCEPT);
  // The result holds the row's index, not its id; the id is looked up in the entries, here row 2
  // with id 30.
  EXPECT_EQ(menu.GetEntries()[size_t(entered.entry)].id, 30);
  EXPECT_EQ(step(Keys({{MENU_KEY_ESCAPE, PRESSED}})).action, PlainMenu::ACTION_BACK);
  EXPECT_EQ(step(Keys({{MENU_KEY_LEFT, PRESSED}})).action, PlainMenu::ACTION_LEFT);
  EXPECT_EQ(step(Keys({{MENU_KEY_RIGHT, PRESSED}})).action, PlainMenu::ACTION_RIGHT);
  // A held key is no new press.
  EXPECT_EQ(step(Keys({{MENU_KEY_ENTER, HELD}})).action, PlainMenu::ACTION_NONE);

  // The second row on the screen: the page's row scaled and moved.
  const PlainMenu::Row page = menu.RowAt(1), row = menu.RowOnScreen(1, kScale, kX, kY);
  EXPECT_FLOAT_EQ(row.x, kX + page.x * kScale);
  EXPECT_FLOAT_EQ(row.height, page.height * kScale);
  // Aimed at the middle of the second row as it stands on the screen, since the cursor is given in
  // screen pixels and not in page units.
  MenuInputState over;
  over.mouseX = row.x + row.width * 0.5f;
  over.mouseY = row.y + row.height * 0.5f;
  // A resting cursor leaves the keys' focus alone; a moving one takes it.
  EXPECT_EQ(step(over).action, PlainMenu::ACTION_NONE);
  EXPECT_EQ(menu.GetFocus(), 2);
  over.mouseMoved = true;
  step(over);
  EXPECT_EQ(menu.GetFocus(), 1);
  // The move before gave the row its focus, which a click needs; the release alone then chooses
  // it.
  over.mouseMoved = false;
  over.leftButton = RELEASED;
  const PlainMenu::Result clicked = step(over);
  EXPECT_EQ(clicked.action, PlainMenu::ACTION_ACCEPT);
  EXPECT_EQ(menu.GetEntries()[size_t(clicked.entry)].id, 20);
  // Released outside the focused row: no choice.
  over.mouseY = row.y + row.height * 3.0f;
  EXPECT_EQ(step(over).action, PlainMenu::ACTION_NONE);
  EXPECT_EQ(menu.GetFocus(), 1);

  // Many rows stay on the page, under the title and over the note.
  std::vector<PlainMenu::Entry> many(12, PlainMenu::Entry{"Option", 0});
  menu.Show("Options", many);
  const PlainMenu::Row first = menu.RowAt(0), last = menu.RowAt(11);
  EXPECT_GE(first.y, PlainMenu::HIGHEST_ROW_Y);
  // The last row plus one more row's height must fit on the page, which leaves that space for the
  // note beneath it.
  EXPECT_LE(last.y + 2.0f * last.height, PlainMenu::PAGE_HEIGHT);
  // Rows move closer together to fit, but not so far that the text of one would overlap the next.
  EXPECT_GE(last.height, PlainMenu::TEXT_SIZE);
}

namespace {

// Runs logic over kept input frame by frame: each frame's raw input as the
// menus would read it, the logic told what it reads through CurrentMenuInput.
struct KeptRun {
  // The input under test and the record of what the logic read in each frame: seen[n] belongs to
  // the n-th Frame call, counted from 0.
  KeptMenuInput kept;
  MenuInputState raw;
  std::vector<MenuInputState> seen;
  // The override points at raw, so later frames just write into raw. The destructor takes it off
  // before raw is gone.
  KeptRun() { OverrideMenuInput(&raw); }
  ~KeptRun() { OverrideMenuInput(nullptr); }
  // The use passed in is what the logic reports back: WAITED has the frame's input kept for later,
  // TAKEN lets kept input be handed over. CurrentMenuInput is read inside Run because kept input
  // is visible only there.
  void Frame(const MenuInputState& in, KeptMenuInput::Use use) {
    raw = in;
    kept.Run([&] {
      seen.push_back(CurrentMenuInput());
      return use;
    });
  }
};

TEST(KeptMenuInput, WhatComesWhileWaitingIsHandedOverOnceTaken) {
  KeptRun run;
  MenuInputState click;
  click.leftButton = PRESSED | HELD;
  click.mouseX = 10.0f, click.mouseY = 20.0f;
  MenuInputState release;
  release.leftButton = RELEASED;
  release.mouseX = 12.0f, release.mouseY = 22.0f;
  // Escape and the mouse press arrive in different waiting frames and come out merged into one.
  run.Frame(Keys({{MENU_KEY_ESCAPE, PRESSED | HELD}}), KeptMenuInput::WAITED);
  run.Frame(click, KeptMenuInput::WAITED);
  run.Frame(release, KeptMenuInput::WAITED);
  // Raw input is empty from here on, so whatever these frames read was kept. Presses and releases
  // are split over two frames because a state holding both would show a click's start and end at
  // once.
  run.Frame(MenuInputState(), KeptMenuInput::TAKEN);  // the presses
  run.Frame(MenuInputState(), KeptMenuInput::TAKEN);  // the releases
  run.Frame(MenuInputState(), KeptMenuInput::TAKEN);  // nothing left
  // Guards the indexes up to 5 used below.
  ASSERT_EQ(run.seen.size(), 6u);
  EXPECT_TRUE(MenuInputBack(run.seen[3])) << "Escape kept";
  EXPECT_TRUE(run.seen[3].leftButton & PRESSED);
  EXPECT_FLOAT_EQ(run.seen[3].mouseX, 10.0f) << "the cursor where the button went down";
  EXPECT_FALSE(MenuInputBack(run.seen[4]));
  EXPECT_TRUE(run.seen[4].leftButton & RELEASED);
  EXPECT_FLOAT_EQ(run.seen[4].mouseX, 12.0f) << "the cursor where it came up";
  EXPECT_FALSE(MenuInputBack(run.seen[5]));
  // Each kept change is handed over once, so a third frame reads an idle button.
  EXPECT_EQ(run.seen[5].leftButton, 0);
}

// A press the frame before already showed (a driver may show one press in two
// frames running) is the press that frame used: not kept again.
TEST(KeptMenuInput, APressTheFrameBeforeAlreadyShowedIsNotKept) {
  // One state used for several frames, PRESSED included, which is how a press reported twice
  // looks.
  const MenuInputState enter = Keys({{MENU_KEY_ENTER, PRESSED | HELD}});
  // Both uses count as having seen the press, whether the logic read it normally or had just moved
  // on to something else.
  for (const KeptMenuInput::Use before : {KeptMenuInput::FRESH, KeptMenuInput::MOVED_ON}) {
    SCOPED_TRACE(int(before));
    KeptRun run;
    run.Frame(enter, before);
    run.Frame(enter, KeptMenuInput::WAITED);
    run.Frame(MenuInputState(), KeptMenuInput::TAKEN);
    EXPECT_FALSE(MenuInputAccept(nullptr, run.seen[2])) << "nothing was kept";
    // A new press while waiting is.
    run.Frame(enter, KeptMenuInput::WAITED);
    run.Frame(MenuInputState(), KeptMenuInput::TAKEN);
    EXPECT_TRUE(MenuInputAccept(nullptr, run.seen[4]));
  }
}

TEST(KeptMenuInput, APadTapWhileWaitingComesDownThenUp) {
  KeptRun run;
  // The whole tap, down and up, passes while the logic waits. Handing over just the last state
  // would lose it, as the pad is idle again by then.
  run.Frame(Pad(Platform::PAD_A, 0), KeptMenuInput::WAITED);
  run.Frame(Pad(0, Platform::PAD_A), KeptMenuInput::WAITED);
  run.Frame(Pad(0, 0), KeptMenuInput::TAKEN);
  run.Frame(Pad(0, 0), KeptMenuInput::TAKEN);
  EXPECT_FALSE(MenuInputAccept(nullptr, run.seen[2])) << "A down: accept comes on its release";
  // The kept press is rebuilt as a pad state: A is in padNow in this frame and gone in the next,
  // where the comparison with the frame before yields the release that accepts.
  EXPECT_TRUE(run.seen[2].padNow & Platform::PAD_A);
  EXPECT_TRUE(MenuInputAccept(nullptr, run.seen[3])) << "A released";
}

}  // namespace
