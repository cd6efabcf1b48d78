// The in-game overlay, in front of the other screens in GAME: arrows round
// the local player's character pointing where its hits came from, each
// fading out within its seconds, and two full-screen tints: a cold one as
// the character's body heat drops below 100, and a damage one that pulses
// when its health is below 40 % and 20 %.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/ui/GUIBase.h"

// One rotated rectangle about (cx, cy) as two triangles into the open batch:
// a corner at (ox, oy) from the centre goes to (cx + ox c + oy s, cy - ox s + oy c).
void DrawRotatedQuad(float cx, float cy, float w, float h, float angle);

namespace Corvane {

class GUIInGame : public GUIBase {
 public:
  struct HitIndicator {
    float fAngle;      // radians
    float fRemaining;  // seconds
  };
  // The arrow's side on a 1080-line screen.
  static constexpr float ARROW_SIZE = 256.0f;

  explicit GUIInGame(const char* name);

  // Empties the arrows, the damage tint and the shown body heat (100).
  void Reset();
  // An arrow at radians (0 up, clockwise on screen) for seconds.
  void Show(float radians, float seconds);
  void Render() override;
  // Kept for the frame's layout; the arrows count down while drawn.
  void Refresh(float seconds, float width, float height) {}

  bool IsShown() const { return !m_aHits.empty(); }
  const std::vector<HitIndicator>& GetHits() const { return m_aHits; }
  float GetAngle() const { return m_aHits.empty() ? 0.0f : m_aHits.back().fAngle; }
  float GetDamageLevel() const { return m_fDamageLevel; }
  float GetShownBodyHeat() const { return m_fShownBodyHeat; }
  // One frame of the eased values for health over maxHealth and a body heat.
  void Ease(float health, float maxHealth, float bodyHeat);
  // The arrows' side for a back buffer of height pixels.
  static float ArrowSize(float height) { return ARROW_SIZE * height / 1080.0f; }

 private:
  std::vector<HitIndicator> m_aHits;
  float m_fDamageLevel = 0.0f;
  float m_fShownBodyHeat = 100.0f;
};

}  // namespace Corvane
