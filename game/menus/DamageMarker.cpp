/*
 * Counts down the time a hit marker stays visible and places it on a circle round the screen's
 * middle.
 */
#include "game/menus/DamageMarker.h"

#include <algorithm>
#include <cmath>

using namespace Corvane;

DamageMarker::DamageMarker() : GUIRect("DamageMarker") {
  SetColor(Vector4(0.9f, 0.05f, 0.05f, 0.85f));
  SetHoverColor(Vector4(0.9f, 0.05f, 0.05f, 0.85f));
  SetEnabled(false);
  SetVisible(false);
}

void DamageMarker::Show(float radians, float seconds) {
  // A refused call leaves a marker that is already showing as it was.
  if (!std::isfinite(radians) || !std::isfinite(seconds) || seconds <= 0.0f) return;
  m_fAngle = radians;
  m_fLeft = seconds;
  SetVisible(true);
}

void DamageMarker::Refresh(float seconds, float width, float height) {
  if (m_fLeft > 0.0f && std::isfinite(seconds) && seconds > 0.0f) m_fLeft -= seconds;
  SetVisible(m_fLeft > 0.0f);
  const float radius = 0.35f * std::min(width, height);
  // On 800 x 600 the radius is 210, so angle 0 centres the square at (400, 90) and its corner goes
  // to (388, 78).
  SetOffset(width * 0.5f + std::sin(m_fAngle) * radius - SIZE * 0.5f,
            height * 0.5f - std::cos(m_fAngle) * radius - SIZE * 0.5f);
  SetSize(SIZE, SIZE);
}
