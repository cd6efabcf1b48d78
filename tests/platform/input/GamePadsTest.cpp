// The SDL back end of the pads, driven by SDL's virtual joysticks: a pad is
// taken in when plugged, mapped to XInput's layout and let go when unplugged.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "platform/input/GamePads.h"

using namespace Platform;

namespace {

// One raw SDL axis value with the two results expected from it: as a trigger, and as a stick's
// vertical axis.
struct Scale {
  int16_t in;
  uint8_t trigger;
  int16_t up;
};

class SdlPads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0) << SDL_GetError(); }
  // The pads are shut down first, while the joystick subsystem they were opened from is still
  // running.
  void TearDown() override {
    ShutdownGamePads();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  }
  // A virtual pad in SDL's game-controller layout; its device index.
  int Plug() {
    const int device = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, SDL_CONTROLLER_AXIS_MAX,
                                                 SDL_CONTROLLER_BUTTON_MAX, 0);
    EXPECT_GE(device, 0) << SDL_GetError();
    return device;
  }
  // Fetched when the fixture is constructed, which is before SetUp starts the joystick subsystem.
  IGamePadBackend* m_pPads = GetSdlGamePads();
};

}  // namespace

TEST(PadScale, TriggersToBytesAndStickYPointingUp) {
  // Triggers clamp negative input to 0, and half travel, 16384, gives 128. The vertical axis is
  // negated, and since 32768 does not fit into 16 bits, -32768 becomes 32767.
  const Scale cases[] = {{0, 0, 0},          {-5, 0, 5},           {32767, 255, -32767},
                         {-32768, 0, 32767}, {16384, 128, -16384}, {129, 1, -129}};
  for (const Scale& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TriggerToByte(c.in), c.trigger);
    EXPECT_EQ(StickYUp(c.in), c.up);
  }
}

TEST_F(SdlPads, APluggedPadIsMappedAndAnUnpluggedOneGoes) {
  m_pPads->Refresh();
  uint32_t packet = 0;
  PadData d;
  EXPECT_FALSE(m_pPads->GetState(0, &packet, &d));
  const int device = Plug();
  // Plug reports a failure but carries on, so the index is checked again before it is used.
  ASSERT_GE(device, 0);
  SDL_Joystick* stick = SDL_JoystickOpen(device);
  ASSERT_NE(stick, nullptr) << SDL_GetError();
  m_pPads->Refresh();
  ASSERT_TRUE(m_pPads->GetState(0, &packet, &d));
  // Slot 1 must stay empty with a single pad plugged in; the null pointers ask for presence alone.
  EXPECT_FALSE(m_pPads->GetState(1, nullptr, nullptr));
  const uint32_t first = packet;

  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTX, -32768);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_LEFTY, 20000);  // down in SDL
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_RIGHTY, -32768);
  SDL_JoystickSetVirtualAxis(stick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 1);
  SDL_JoystickSetVirtualButton(stick, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 1);
  m_pPads->Refresh();
  ASSERT_TRUE(m_pPads->GetState(0, &packet, &d));
  // Any different number will do, as the packet only signals that something changed.
  EXPECT_NE(packet, first);
  EXPECT_EQ(d.uButtons, PAD_A | PAD_DPAD_LEFT | PAD_RIGHT_SHOULDER);
  EXPECT_EQ(d.iThumbLX, -32768);
  EXPECT_EQ(d.iThumbLY, -20000);
  // Full deflection upwards, -32768 in SDL, meets the 16-bit limit here and must not wrap round to
  // a negative value.
  EXPECT_EQ(d.iThumbRY, 32767);
  EXPECT_EQ(d.uRightTrigger, 255);
  // No change, no new packet.
  const uint32_t second = packet;
  m_pPads->Refresh();
  ASSERT_TRUE(m_pPads->GetState(0, &packet, &d));
  EXPECT_EQ(packet, second);

  // The test closes its own handle before detaching the device. The slot is expected to be empty
  // after the next Refresh.
  SDL_JoystickClose(stick);
  ASSERT_EQ(SDL_JoystickDetachVirtual(device), 0) << SDL_GetError();
  m_pPads->Refresh();
  EXPECT_FALSE(m_pPads->GetState(0, &packet, &d));
}
