// SDL events replayed through the application's window, its message pump and
// its hook list into the input plug-in: the road every key and click takes.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/foundation/Application.h"
#include "engine/foundation/TestTree.h"
#include "engine/ui/Input.h"

namespace InputWindowTests {

using namespace Corvane;

namespace {

class Swallow : public Input::IInputHandler {
 public:
  bool OnMouseDown(uint32_t, uint32_t, uint32_t) override { return ++iDowns, true; }
  bool OnMouseUp(uint32_t, uint32_t, uint32_t) override { return true; }
  bool OnKeyUp(uint32_t) override { return true; }
  int iDowns = 0;
};

class InputWindowTest : public CorvaneTest::TreeTest {
 protected:
  void SetUp() override {
    ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
    TreeTest::SetUp();
    m_pApp = RegisterPlugin<Application>(m_pRoot);
    m_pInput = RegisterPlugin<Input>(m_pRoot);
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    m_pRoot->onAllPluginsInit();  // the window (no renderer) and the input's hook
    ASSERT_NE(m_pApp->GetWindow(), nullptr);
    m_uWindow = SDL_GetWindowID(Platform::GetSDLWindow(m_pApp->GetWindow()));
    Frame();  // what the window system says about the new window
  }
  void TearDown() override {
    m_pRoot->Uninit();
    TreeTest::TearDown();
  }
  // One frame: the application pumps the window, then the input updates.
  void Frame() {
    m_pApp->Update();
    m_pInput->Update();
  }
  void Key(bool down, SDL_Scancode sc, uint16_t mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.windowID = m_uWindow;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    e.key.keysym.mod = mod;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  void Click(bool down, uint8_t button, int32_t x, int32_t y, uint8_t clicks = 1) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = m_uWindow;
    e.button.button = button;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = clicks;
    e.button.x = x;
    e.button.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  void Motion(int32_t x, int32_t y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = m_uWindow;
    e.motion.x = x;
    e.motion.y = y;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  void Window(uint8_t kind) {
    SDL_Event e{};
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = m_uWindow;
    e.window.event = kind;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
  }
  uint8_t KeyState(uint8_t vk) const { return m_pInput->GetKeyStates()[vk]; }

  Application* m_pApp = nullptr;
  Input* m_pInput = nullptr;
  uint32_t m_uWindow = 0;
};

constexpr uint8_t PRESS = Input::STATE_PRESSED, RELEASE = Input::STATE_RELEASED, DOWN = Input::STATE_DOWN;

}  // namespace

TEST_F(InputWindowTest, AKeyPressedAndReleasedWithinOneFrame) {
  Key(true, SDL_SCANCODE_G);
  Key(false, SDL_SCANCODE_G);
  Frame();
  EXPECT_EQ(KeyState('G') & (PRESS | RELEASE | DOWN), PRESS | RELEASE);
  Frame();
  EXPECT_EQ(KeyState('G'), 0);
}

TEST_F(InputWindowTest, FocusRegainedWithAltHeldLeavesNoStuckAlt) {
  Key(true, SDL_SCANCODE_LALT, KMOD_LALT);
  Frame();
  ASSERT_TRUE(KeyState(Platform::VK_MENU) & DOWN);
  // Alt+Tab: the focus goes, Alt is released in the other window, the focus comes back.
  Window(SDL_WINDOWEVENT_FOCUS_LOST);
  Frame();
  Window(SDL_WINDOWEVENT_FOCUS_GAINED);
  Frame();
  EXPECT_EQ(KeyState(Platform::VK_MENU) & DOWN, 0);
  Frame();
  EXPECT_EQ(KeyState(Platform::VK_MENU), 0);
}

TEST_F(InputWindowTest, DoubleClicksAndButtonsReachTheirBytes) {
  Click(true, SDL_BUTTON_RIGHT, 100, 100, 1);
  Click(false, SDL_BUTTON_RIGHT, 100, 100, 1);
  Frame();
  EXPECT_EQ(*m_pInput->GetMouseButtonState(2), PRESS | RELEASE);
  Click(true, SDL_BUTTON_RIGHT, 100, 100, 2);  // the second click of a pair
  Frame();
  EXPECT_EQ(*m_pInput->GetMouseButtonState(2), Input::STATE_DOUBLE_CLICK);
  Click(false, SDL_BUTTON_RIGHT, 100, 100, 2);
  Frame();
  EXPECT_EQ(*m_pInput->GetMouseButtonState(2), RELEASE);
}

TEST_F(InputWindowTest, WheelNotchesBecomeSteps) {
  SDL_Event e{};
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = m_uWindow;
  e.wheel.y = -2;
  e.wheel.preciseY = -2.0f;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  Frame();
  EXPECT_FLOAT_EQ(m_pInput->GetMouseDZ(), -2.0f);
  e.wheel.y = 1;
  e.wheel.preciseY = 1.0f;
  e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  ASSERT_EQ(SDL_PushEvent(&e), 1);
  Frame();
  EXPECT_FLOAT_EQ(m_pInput->GetMouseDZ(), -1.0f);
}

TEST_F(InputWindowTest, ATakenClickLeavesTheStateAlone) {
  Swallow gui;
  m_pInput->AddHandler(&gui, -1);
  Click(true, SDL_BUTTON_LEFT, 50, 50);
  Click(false, SDL_BUTTON_LEFT, 50, 50);
  Frame();
  EXPECT_EQ(gui.iDowns, 1);
  EXPECT_EQ(*m_pInput->GetMouseButtonState(0), 0);
  m_pInput->RemoveHandler(&gui);
}

// A widget that comes up under the pointer (or takes the keyboard) while the
// game holds a button or key: the release it takes still ends the hold.
TEST_F(InputWindowTest, AReleaseTakenByAHandlerStillEndsWhatTheGameHeld) {
  Swallow gui;
  // The left button and the W key go down for the game.
  Click(true, SDL_BUTTON_LEFT, 50, 50);
  Key(true, SDL_SCANCODE_W);
  Frame();
  ASSERT_TRUE(*m_pInput->GetMouseButtonState(0) & DOWN);
  ASSERT_TRUE(KeyState('W') & DOWN);
  m_pInput->AddHandler(&gui, -1);
  Click(false, SDL_BUTTON_LEFT, 50, 50);
  Key(false, SDL_SCANCODE_W);
  Frame();
  EXPECT_EQ(*m_pInput->GetMouseButtonState(0), RELEASE);
  EXPECT_EQ(KeyState('W'), RELEASE);
  Frame();
  EXPECT_EQ(*m_pInput->GetMouseButtonState(0), 0);
  EXPECT_EQ(KeyState('W'), 0);
  // A press the handler took is not the game's: its release stays the handler's.
  Click(true, SDL_BUTTON_LEFT, 50, 50);
  Frame();
  Click(false, SDL_BUTTON_LEFT, 50, 50);
  Frame();
  EXPECT_EQ(gui.iDowns, 1);
  EXPECT_EQ(*m_pInput->GetMouseButtonState(0), 0);
  m_pInput->RemoveHandler(&gui);
}

TEST_F(InputWindowTest, MovesAreBoundedByTheClientSize) {
  int32_t width = 0, height = 0;
  ASSERT_TRUE(Platform::GetClientSize(m_pApp->GetWindow(), width, height));
  Motion(width - 1, height - 1);
  Frame();
  EXPECT_EQ(m_pInput->GetMouseX(), float(width - 1));
  EXPECT_EQ(m_pInput->GetMouseY(), float(height - 1));
  Motion(width, 10);
  Motion(10, height);
  Frame();
  EXPECT_EQ(m_pInput->GetMouseX(), float(width - 1));
  EXPECT_EQ(m_pInput->GetMouseY(), float(height - 1));
}

}  // namespace InputWindowTests
