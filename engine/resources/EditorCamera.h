// The free-flying editor camera: while it is the active view it flies with
// the first game pad, or with the keyboard standing in for it (W/S and A/D
// the left stick, the arrow keys the right stick, E/Q up and down, Page Up /
// Page Down the right and left triggers); dragging with the right mouse
// button held turns it.
#pragma once
#include <cstdint>

#include "engine/foundation/InputSources.h"
#include "engine/resources/Camera.h"

namespace Corvane {

class EditorCamera : public Camera {
  CV_CLASS(EditorCamera, Camera)
  CV_TYPE_NAME("EditorCamera")
  CV_MASTER(EditorCamera)

 public:
  enum PadButtons : uint16_t {
    PAD_UP = 0x0001,
    PAD_DOWN = 0x0002,
    PAD_LEFT_SHOULDER = 0x0100,
    PAD_RIGHT_SHOULDER = 0x0200,
  };
  static constexpr int32_t STICK_DEAD_ZONE = 20000;
  static constexpr float MAX_STEP = 0.033333335f;
  // Mouse look: the button held while dragging (2 right), degrees per pixel.
  static constexpr uint8_t MOUSE_LOOK_BUTTON = 2;
  static constexpr float MOUSE_DEGREES_PER_PIXEL = 0.25f;

  EditorCamera();
  ~EditorCamera() override;

  const char* GetClassName() const override { return "EditorCamera"; }
  void RegisterProperties(const char* typeName) override;
  // Camera Init, then "Fov" 45, "zFar" 1000, yaw and pitch 0.
  void Init() override;
  // Only while the active view: one frame of flight, the aspect, the camera update.
  void Update() override;

  // Yaw and pitch from the cursor's movement since the previous frame while
  // the look button is held (the first frame of a drag only takes the position).
  static void UpdateMouse(EditorCamera* camera);
  // One frame of flight from pad 0 (or the keyboard) by the application's frame step.
  static void UpdateGamepad(EditorCamera* camera);
  // The creator: an "EditorCamera" master under parent.
  static EditorCamera* CreatePlugin(PluginNode* parent);
  // Pad 0, with held flight keys overriding its sticks, buttons and triggers.
  static GamePadState ReadPad();

  float GetSpeed() const { return m_fSpeed; }
  float GetMouseSensibility() const { return m_fMouseSensibility; }
  float GetYaw() const { return m_fYaw; }
  float GetPitch() const { return m_fPitch; }
  void SetYawPitch(float yaw, float pitch) {
    m_fYaw = yaw;
    m_fPitch = pitch;
    m_bRotationDirty = true;
  }

 protected:
  void Fly(const GamePadState& pad, float step);

  bool m_bRotationDirty = false;
  float m_fYaw = 0.0f;
  float m_fPitch = 0.0f;
  float m_fSpeed = 10.0f;
  float m_fMouseSensibility = 45.0f;
  bool m_bMouseLook = false;  // a drag is under way from the position below
  float m_fMouseX = 0.0f;
  float m_fMouseY = 0.0f;
};

}  // namespace Corvane
