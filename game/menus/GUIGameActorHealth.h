// The health bar shown over an actor: the frame texture and, over it, the
// bar texture cut to the share of the actor's health over its maximum, at
// the width its maker gives and 32 pixels high. Also the characters' and
// map objects' maker of it.
#pragma once
#include <string>

#include "engine/resources/Entity.h"
#include "engine/ui/GUIBase.h"

namespace Corvane {

class GUIGameActorHealth : public GUIBase {
 public:
  static constexpr float HEIGHT = 32.0f;
  // The GUI textures of the frame and the bar.
  static constexpr uint32_t TEXTURE_FRAME = 25;
  static constexpr uint32_t TEXTURE_BAR = 26;

  GUIGameActorHealth(Entity* actor, float width, const char* name);
  ~GUIGameActorHealth() override;

  void Update() override;
  void Render() override;
  // The share of health the bar shows (0..1), as of the last update or drawing.
  float GetShare() const { return m_fShare; }
  float GetBarWidth() const { return m_fWidth; }

  // The share of the bar a health of maximum fills, 0..1; empty for a
  // maximum of 0 or less.
  static float HealthShare(float health, float maximum);

  // Fills the characters' health-bar slot (idempotent).
  static void Install();

 private:
  // The actor while it lives and has a Health property, else null.
  Entity* Watched() const;
  void MeasureShare(Entity* actor);

  // Not counted: the actor owns the bar and deletes it as it goes. A
  // reference of the bar's could be the actor's last and end it (and the
  // bar) inside the bar's own update.
  Entity* m_pActor = nullptr;
  float m_fWidth = 0.0f;
  float m_fShare = 1.0f;
};

}  // namespace Corvane
