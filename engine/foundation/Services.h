// Interfaces through which the application reaches the renderer and the input,
// which live in higher libraries and are found by type name in the tree.
#pragma once
#include <cstdint>

namespace Corvane {

class IRendererDevice {
 public:
  virtual ~IRendererDevice() = default;
  // Has the application create its main window first; a second call does nothing.
  virtual void CreateDevice() = 0;
  virtual void DestroyDevice() = 0;
  // After a change of the full-screen flag or the anti-aliasing level.
  virtual void CheckResolution() = 0;
};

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

IRendererDevice* FindRendererDevice();
IKeyStateSource* FindKeyStateSource();

}  // namespace Corvane
