/*
 * Measures an actor's Health property against a maximum and draws a frame quad with a partly
 * filled bar over it. Update and Render both fetch the actor through Watched and pass it to
 * MeasureShare, so a drawing uses a share measured in that same call. Callers that know only
 * IHealthBars get their bars from one maker object, which Install puts in the service slot.
 */
#include "game/menus/GUIGameActorHealth.h"

#include "engine/resources/GameActor.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterServices.h"
#include "engine/render/Renderer.h"
#include "engine/ui/ScreenDraw.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GameGUI.h"

#include <algorithm>
#include <cmath>

namespace Corvane {

GUIGameActorHealth::GUIGameActorHealth(Entity* actor, float width, const char* name)
    : GUIBase(name && *name ? name : "ActorHealth"), m_pActor(actor), m_fWidth(std::isfinite(width) ? width : 0.0f) {
  SetSize(m_fWidth, HEIGHT);
  SetEnabled(false);
}

GUIGameActorHealth::~GUIGameActorHealth() = default;

float GUIGameActorHealth::HealthShare(float health, float maximum) {
  // Written as a negation so that a NaN maximum also gives 0. The clamp covers the rest: 150 of
  // 100 shows 1, -5 of 100 shows 0.
  if (!(maximum > 0.0f) || !std::isfinite(health)) return 0.0f;
  return std::clamp(health / maximum, 0.0f, 1.0f);
}

Entity* GUIGameActorHealth::Watched() const {
  Entity* actor = m_pActor && !m_pActor->IsDeleted() ? m_pActor : nullptr;
  return actor && actor->FindProperty("Health") ? actor : nullptr;
}

void GUIGameActorHealth::MeasureShare(Entity* actor) {
  if (!actor) {
    m_fShare = 0.0f;
    return;
  }
  // The maximum: the actor's InitialHealth, else a character's maximum, else 1.
  float maximum = 1.0f;
  if (actor->FindProperty("InitialHealth"))
    maximum = GetProperty(actor, "InitialHealth").ToFloat();
  else if (auto* character = dynamic_cast<Character*>(actor))
    maximum = character->GetMaxHealth();
  m_fShare = HealthShare(GetProperty(actor, "Health").ToFloat(), maximum);
}

void GUIGameActorHealth::Update() {
  MeasureShare(Watched());
  GUIBase::Update();
}

void GUIGameActorHealth::Render() {
  Entity* actor = Watched();
  if (!actor) return;
  MeasureShare(actor);
  GameGUI* gui = GameGUI::Get();
  IScreenDraw* draw = GetScreenDraw();
  draw->SelectShader(true);
  if (Renderer* renderer = Renderer::Get()) renderer->SetBlendMode(1);
  draw->SetColor(1, 1, 1, 1);
  const float x = GetX(), y = GetY();
  draw->SetTexture(gui ? gui->GetTexture(TEXTURE_FRAME) : nullptr);
  DrawSnappedQuad(x - 2.0f, y - 2.0f, m_fWidth + 4.0f, HEIGHT + 4.0f);
  draw->SetTexture(gui ? gui->GetTexture(TEXTURE_BAR) : nullptr);
  // The texture's right edge and the quad's width shrink together, so the picture is cut, not
  // squeezed: at 0.25 a 128-pixel bar shows the texture's left quarter 32 pixels wide.
  DrawSnappedQuadUV(0.0f, 0.0f, m_fShare, 1.0f, x, y, m_fWidth * m_fShare, HEIGHT);
}

namespace {

class HealthBars final : public IHealthBars {
 public:
  GUIBase* CreateHealthBar(GameActor* actor, float width, const char* name) override {
    return new GUIGameActorHealth(actor, width, name);
  }
};

// Has static lifetime because the slot is given its address.
HealthBars g_Bars;

}  // namespace

void GUIGameActorHealth::Install() { ServiceSlot<IHealthBars>::Set(&g_Bars); }

}  // namespace Corvane
