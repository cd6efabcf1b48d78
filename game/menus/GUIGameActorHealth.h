// The health bar shown over an actor: a dark frame and a fill whose width is
// the actor's health over its initial health. Also the characters' maker of it.
#pragma once
#include <string>

#include "engine/resources/Entity.h"
#include "engine/ui/GUIRect.h"

namespace Corvane {

class GUIGameActorHealth : public GUIRect {
 public:
  static constexpr float WIDTH = 64.0f;
  static constexpr float HEIGHT = 8.0f;

  GUIGameActorHealth(Entity* actor, float verticalOffset, const char* text);
  ~GUIGameActorHealth() override;

  void Update() override;
  // The share of health the fill shows (0..1).
  float GetShare() const { return m_fShare; }
  float GetVerticalOffset() const { return m_fVerticalOffset; }

  // The share of the bar a health of maximum fills, 0..1; empty for a
  // maximum of 0 or less.
  static float HealthShare(float health, float maximum);

  // Fills the characters' health-bar slot (idempotent).
  static void Install();

 private:
  // Not counted: the actor owns the bar and deletes it as it goes. A
  // reference of the bar's could be the actor's last and end it (and the
  // bar) inside the bar's own update.
  Entity* m_pActor = nullptr;
  float m_fVerticalOffset = 0.0f;
  float m_fInitialHealth = 0.0f;
  float m_fShare = 1.0f;
  std::string m_sText;
  GUIRect* m_pFill = nullptr;
};

}  // namespace Corvane
