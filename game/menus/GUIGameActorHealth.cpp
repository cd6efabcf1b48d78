#include "game/menus/GUIGameActorHealth.h"

#include "engine/resources/GameActor.h"
#include "game/characters/CharacterServices.h"

namespace Corvane {

GUIGameActorHealth::GUIGameActorHealth(Entity* actor, float verticalOffset, const char* text)
    : GUIRect("ActorHealth"), m_fVerticalOffset(verticalOffset), m_sText(text ? text : "") {
  m_Actor.Set(actor);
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

void GUIGameActorHealth::Update() {
  Entity* actor = m_Actor.Get();
  const float health = actor ? GetProperty(actor, "Health").ToFloat() : 0.0f;
  if (health > m_fInitialHealth) m_fInitialHealth = health;
  m_fShare = m_fInitialHealth > 0.0f ? health / m_fInitialHealth : 0.0f;
  if (m_fShare < 0.0f) m_fShare = 0.0f;
  if (m_fShare > 1.0f) m_fShare = 1.0f;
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
