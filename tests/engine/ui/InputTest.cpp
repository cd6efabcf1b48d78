#include <gtest/gtest.h>

#include <utility>

#include "engine/foundation/TestTree.h"
#include "engine/ui/Input.h"

using namespace Corvane;

namespace {

class InputKeys : public CorvaneTest::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    m_pInput = RegisterPlugin<Input>(m_pRoot);
  }
  uint8_t Key(uint8_t vk) const { return m_pInput->GetKeyStates()[vk]; }
  void Down(uint8_t vk) { m_pInput->OnKeyMessage(Platform::WM_KEYDOWN, vk, 0); }
  void Up(uint8_t vk) { m_pInput->OnKeyMessage(Platform::WM_KEYUP, vk, 0); }
  Input* m_pInput = nullptr;
};

}  // namespace

TEST_F(InputKeys, MessagesBecomeVisibleAtTheNextUpdate) {
  Down('A');
  EXPECT_EQ(Key('A'), 0);
  m_pInput->Update();
  EXPECT_EQ(Key('A'), KEY_PRESSED | KEY_HELD);
  m_pInput->Update();
  EXPECT_EQ(Key('A'), KEY_HELD);  // pressed lasts one frame
  Up('A');
  m_pInput->Update();
  EXPECT_EQ(Key('A'), KEY_RELEASED);
  m_pInput->Update();
  EXPECT_EQ(Key('A'), 0);
}

TEST_F(InputKeys, AutoRepeatDoesNotPressAgain) {
  Down(Platform::VK_SPACE);
  m_pInput->Update();
  Down(Platform::VK_SPACE);
  Down(Platform::VK_SPACE);
  m_pInput->Update();
  EXPECT_EQ(Key(Platform::VK_SPACE), KEY_HELD);
}

TEST_F(InputKeys, APressAndReleaseBetweenUpdatesShowsBoth) {
  Down(Platform::VK_F9);
  Up(Platform::VK_F9);
  m_pInput->Update();
  EXPECT_EQ(Key(Platform::VK_F9), KEY_PRESSED | KEY_RELEASED);
}

TEST_F(InputKeys, SystemKeysCountAndOtherMessagesDoNot) {
  m_pInput->OnKeyMessage(Platform::WM_SYSKEYDOWN, Platform::VK_RETURN, 0);
  m_pInput->OnKeyMessage(Platform::WM_CHAR, 'x', 0);
  m_pInput->OnKeyMessage(Platform::WM_KEYDOWN, 300, 0);  // no such key
  m_pInput->Update();
  EXPECT_EQ(Key(Platform::VK_RETURN), KEY_PRESSED | KEY_HELD);
  EXPECT_EQ(Key('x'), 0);
}

// ---- mouse ----

namespace {

class InputMouse : public InputKeys {
 protected:
  static intptr_t Point(int32_t x, int32_t y) { return static_cast<intptr_t>(x | (y << 16)); }
  bool Move(int32_t x, int32_t y, int32_t width = 800, int32_t height = 600) {
    return m_pInput->OnMouseMessage(Platform::WM_MOUSEMOVE, 0, Point(x, y), width, height);
  }
  bool Button(uint32_t message, int32_t x = 10, int32_t y = 10, uintptr_t wparam = 0) {
    return m_pInput->OnMouseMessage(message, wparam, Point(x, y), 800, 600);
  }
  // The position after the last update, or (-1, -1) when unknown.
  std::pair<float, float> Position() const {
    float x = -1.0f, y = -1.0f;
    if (!m_pInput->GetMousePosition(&x, &y)) return {-1.0f, -1.0f};
    return {x, y};
  }
};

}  // namespace

TEST_F(InputMouse, PositionIsUnknownUntilAMoveHasBeenTakenByAnUpdate) {
  float x = 7.0f, y = 8.0f;
  EXPECT_FALSE(m_pInput->GetMousePosition(&x, &y));
  EXPECT_EQ(x, 7.0f);  // untouched
  EXPECT_EQ(y, 8.0f);
  EXPECT_TRUE(Move(300, 200));
  EXPECT_FALSE(m_pInput->GetMousePosition(&x, &y));
  m_pInput->Update();
  EXPECT_EQ(Position(), std::make_pair(300.0f, 200.0f));
}

TEST_F(InputMouse, TheLastMoveBeforeAnUpdateCounts) {
  Move(10, 20);
  m_pInput->Update();
  Move(640, 480);
  Move(700, 599);
  EXPECT_EQ(Position(), std::make_pair(10.0f, 20.0f));  // still the frame's position
  m_pInput->Update();
  EXPECT_EQ(Position(), std::make_pair(700.0f, 599.0f));
  m_pInput->Update();  // no move: stays
  EXPECT_EQ(Position(), std::make_pair(700.0f, 599.0f));
}

struct BoundsCase {
  int32_t x, y;
  bool accepted;
};

TEST_F(InputMouse, MovesOnOrOutsideTheWindowEdgeAreIgnored) {
  const BoundsCase cases[] = {
      {1, 1, true},     {799, 599, true}, {0, 100, false},   {100, 0, false},
      {800, 100, false}, {100, 600, false}, {65535, 100, false},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    Move(50, 50);
    m_pInput->Update();
    EXPECT_EQ(Move(c.x, c.y), c.accepted);
    m_pInput->Update();
    if (c.accepted)
      EXPECT_EQ(Position(), std::make_pair(float(c.x), float(c.y)));
    else
      EXPECT_EQ(Position(), std::make_pair(50.0f, 50.0f));
  }
  // Without a known window size only the left and top edges bound.
  EXPECT_TRUE(Move(5000, 4000, 0, 0));
  m_pInput->Update();
  EXPECT_EQ(Position(), std::make_pair(5000.0f, 4000.0f));
}

struct ButtonCase {
  const char* what;
  uint32_t down, up;
  uint8_t key;
};

TEST_F(InputMouse, ButtonsAreVirtualKeysOneTwoAndFour) {
  const ButtonCase cases[] = {
      {"left", Platform::WM_LBUTTONDOWN, Platform::WM_LBUTTONUP, Input::VK_LBUTTON},
      {"right", Platform::WM_RBUTTONDOWN, Platform::WM_RBUTTONUP, Input::VK_RBUTTON},
      {"middle", Platform::WM_MBUTTONDOWN, Platform::WM_MBUTTONUP, Input::VK_MBUTTON},
  };
  for (const ButtonCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Button(c.down));
    m_pInput->Update();
    EXPECT_EQ(Key(c.key), KEY_PRESSED | KEY_HELD);
    for (const ButtonCase& other : cases) {
      if (other.key != c.key) {
        EXPECT_EQ(Key(other.key), 0) << other.what;
      }
    }
    m_pInput->Update();
    EXPECT_EQ(Key(c.key), KEY_HELD);
    EXPECT_TRUE(Button(c.up, 5000, 5000));  // released outside the window still counts
    m_pInput->Update();
    EXPECT_EQ(Key(c.key), KEY_RELEASED);
    m_pInput->Update();
    EXPECT_EQ(Key(c.key), 0);
  }
}

TEST_F(InputMouse, ADownOutsideTheWindowIsIgnored) {
  EXPECT_FALSE(Button(Platform::WM_RBUTTONDOWN, 0, 10));
  EXPECT_FALSE(Button(Platform::WM_RBUTTONDOWN, 900, 10));
  m_pInput->Update();
  EXPECT_EQ(Key(Input::VK_RBUTTON), 0);
}

TEST_F(InputMouse, ADoubleClickHoldsTheButtonLikeADown) {
  Button(Platform::WM_LBUTTONDOWN);
  Button(Platform::WM_LBUTTONUP);
  m_pInput->Update();
  EXPECT_EQ(Key(Input::VK_LBUTTON), KEY_PRESSED | KEY_RELEASED);
  Button(Platform::WM_LBUTTONDBLCLK);  // the second click of the pair
  m_pInput->Update();
  EXPECT_EQ(Key(Input::VK_LBUTTON), KEY_PRESSED | KEY_HELD);
  Button(Platform::WM_LBUTTONUP);
  m_pInput->Update();
  EXPECT_EQ(Key(Input::VK_LBUTTON), KEY_RELEASED);
}

TEST_F(InputMouse, KeyAndMouseMessagesStayApart) {
  EXPECT_FALSE(m_pInput->OnMouseMessage(Platform::WM_KEYDOWN, 'A', 0, 800, 600));
  m_pInput->OnKeyMessage(Platform::WM_LBUTTONDOWN, 0, Point(10, 10));
  m_pInput->OnKeyMessage(Platform::WM_MOUSEMOVE, 0, Point(10, 10));
  m_pInput->Update();
  EXPECT_EQ(Key('A'), 0);
  EXPECT_EQ(Key(Input::VK_LBUTTON), 0);
  EXPECT_EQ(Position(), std::make_pair(-1.0f, -1.0f));
}
