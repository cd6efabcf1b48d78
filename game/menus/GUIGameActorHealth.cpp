#include "game/menus/GUIGameActorHealth.h"

#include "engine/resources/GameActor.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterServices.h"

#include <algorithm>
#include <cmath>

namespace Corvane {

GUIGameActorHealth::GUIGameActorHealth(Entity* actor, float verticalOffset, const char* text)
    : GUIRect("ActorHealth"), m_pActor(actor), m_fVerticalOffset(verticalOffset), m_sText(text ? text : "") {
  m_fInitialHealth = actor ? GetProperty(actor, "Health").ToFloat() : 0.0f;
  SetSize(WIDTH, HEIGHT);
  SetColor(Vector4(0.1f, 0.1f, 0.1f, 0.8f));
  m_pFill = new GUIRect("ActorHealthFill");
  m_pFill->SetSize(WIDTH - 2.0f, HEIGHT - 2.0f);
  m_pFill->SetOffset(1.0f, 1.0f);
  m_pFill->SetColor(Vector4(0.2f, 0.9f, 0.2f, 1.0f));
  AddChild(m_pFill);
}

GUIGameActorHealth::~GUIGameActorHealth() = default;

float GUIGameActorHealth::HealthShare(float health, float maximum) {
  if (!(maximum > 0.0f) || !std::isfinite(health)) return 0.0f;
  return std::clamp(health / maximum, 0.0f, 1.0f);
}

void GUIGameActorHealth::Update() {
  Entity* actor = m_pActor && !m_pActor->IsDeleted() ? m_pActor : nullptr;
  const float health = actor ? GetProperty(actor, "Health").ToFloat() : 0.0f;
  // The maximum: the actor's InitialHealth, else a character's maximum, else the most it was seen with.
  float maximum = m_fInitialHealth;
  if (actor && actor->FindProperty("InitialHealth"))
    maximum = GetProperty(actor, "InitialHealth").ToFloat();
  else if (auto* character = dynamic_cast<Character*>(actor))
    maximum = character->GetMaxHealth();
  else if (health > m_fInitialHealth)
    maximum = m_fInitialHealth = health;
  m_fShare = HealthShare(health, maximum);
  if (m_pFill) m_pFill->SetSize((WIDTH - 2.0f) * m_fShare, HEIGHT - 2.0f);
  GUIRect::Update();
}

namespace {

class HealthBars final : public IHealthBars {
 public:
  GUIBase* CreateHealthBar(GameActor* actor, float verticalOffset, const char* text) override {
    return new GUIGameActorHealth(actor, verticalOffset, text);
  }
};

HealthBars g_Bars;

}  // namespace

void GUIGameActorHealth::Install() { ServiceSlot<IHealthBars>::Set(&g_Bars); }

}  // namespace Corvane
