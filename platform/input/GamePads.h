// Game pads in XInput's layout, read from SDL's game controllers. Pads take
// indices 0 to 3 in the order they are plugged in; SDL's built-in mapping
// database (and SDL_GAMECONTROLLERCONFIG / SDL_GAMECONTROLLERCONFIG_FILE)
// makes common pads work without set-up.
#pragma once
#include <cstdint>

namespace Platform {

constexpr uint32_t MAX_GAME_PADS = 4;

// XInput's pad data: button word, triggers 0 to 255, sticks with y up.
struct PadData {
  uint16_t uButtons = 0;
  uint8_t uLeftTrigger = 0;
  uint8_t uRightTrigger = 0;
  int16_t iThumbLX = 0;
  int16_t iThumbLY = 0;
  int16_t iThumbRX = 0;
  int16_t iThumbRY = 0;
};

bool operator==(const PadData& a, const PadData& b);
inline bool operator!=(const PadData& a, const PadData& b) { return !(a == b); }

// XInput's button bits.
enum : uint16_t {
  PAD_DPAD_UP = 0x0001,
  PAD_DPAD_DOWN = 0x0002,
  PAD_DPAD_LEFT = 0x0004,
  PAD_DPAD_RIGHT = 0x0008,
  PAD_START = 0x0010,
  PAD_BACK = 0x0020,
  PAD_LEFT_THUMB = 0x0040,
  PAD_RIGHT_THUMB = 0x0080,
  PAD_LEFT_SHOULDER = 0x0100,
  PAD_RIGHT_SHOULDER = 0x0200,
  PAD_A = 0x1000,
  PAD_B = 0x2000,
  PAD_X = 0x4000,
  PAD_Y = 0x8000,
};

class IGamePadBackend {
 public:
  virtual ~IGamePadBackend() = default;
  // Once per frame before the pads are read: takes in plugged and unplugged pads.
  virtual void Refresh() {}
  // False when no pad is at index; else its data and packet number, which
  // changes whenever the data does.
  virtual bool GetState(uint32_t index, uint32_t* packet, PadData* out) = 0;
};

// The SDL back end (starts SDL's game-controller subsystem on first use).
IGamePadBackend* GetSdlGamePads();
// Closes the pads and stops the subsystem again.
void ShutdownGamePads();

// SDL's trigger range 0..32767 to a byte; SDL's stick y (down) to XInput's (up).
uint8_t TriggerToByte(int16_t value);
int16_t StickYUp(int16_t value);

}  // namespace Platform
