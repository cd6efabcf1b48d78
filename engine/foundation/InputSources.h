// The input seams: keys and mouse, found as the "Input" node of the tree, and
// the game pads, installed by the input when it has them. Both live in a
// higher library; lower ones read them through these interfaces.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class IKeyStateSource {
 public:
  virtual ~IKeyStateSource() = default;
  // 256 bytes, one per virtual-key code: 1 went down, 2 went up, 4 held.
  virtual const uint8_t* GetKeyStates() const = 0;
  // The mouse cursor in client pixels; false (outputs untouched) when unknown.
  virtual bool GetMousePosition(float* x, float* y) const { return false; }
  // Left, middle and right mouse button in the same bits, or null.
  virtual const uint8_t* GetMouseButtonStates() const { return nullptr; }
};

enum KeyStateBits : uint8_t {
  KEY_PRESSED = 1,
  KEY_RELEASED = 2,
  KEY_HELD = 4,
};

// The "Input" node of the tree, or null.
IKeyStateSource* FindKeyStateSource();

// A game pad in the XInput layout.
struct GamePadState {
  bool bConnected = false;
  uint16_t uButtons = 0;
  uint8_t uLeftTrigger = 0;
  uint8_t uRightTrigger = 0;
  int16_t iThumbLX = 0;
  int16_t iThumbLY = 0;
  int16_t iThumbRX = 0;
  int16_t iThumbRY = 0;
};

class IGamePadSource {
 public:
  virtual ~IGamePadSource() = default;
  // False (out untouched) when the pad is unknown.
  virtual bool GetGamePadState(uint32_t index, GamePadState* out) = 0;
};

inline IGamePadSource* GetGamePadSource() { return ServiceSlot<IGamePadSource>::Get(); }
inline void SetGamePadSource(IGamePadSource* source) { ServiceSlot<IGamePadSource>::Set(source); }

}  // namespace Corvane
