#include <gtest/gtest.h>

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
