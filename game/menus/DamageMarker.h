// The HUD's marker of where the local player was hit from, in its least form:
// a red square on a circle round the screen's middle, in the direction the
// blow came from, shown for the seconds it was given.
#pragma once

#include "engine/ui/GUIRect.h"

class DamageMarker : public Corvane::GUIRect {
 public:
  static constexpr float SIZE = 24.0f;

  DamageMarker();

  // radians: the direction on screen, 0 up, clockwise.
  void Show(float radians, float seconds);
  // Once a frame with the frame's seconds, on a screen of width x height.
  void Refresh(float seconds, float width, float height);
  bool IsShown() const { return m_fLeft > 0.0f; }
  float GetAngle() const { return m_fAngle; }

 private:
  float m_fAngle = 0.0f;
  float m_fLeft = 0.0f;
};
