/*
 * Draws the hit arrows and the full-screen tints and moves their state on as it draws. Show queues
 * arrows; Render projects the local character's position onto the screen, draws the arrows about
 * that point and keeps those with time left. It then gives the character's health and body heat to
 * Ease, whose smoothed values set the tints' alpha. Arrows therefore lose time only in frames that
 * have both a camera and a character.
 */
#include "game/menus/GUIInGame.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/ui/ScreenDraw.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/menus/GameGUI.h"

using namespace Corvane;

namespace {

enum : uint32_t { TEXTURE_HIT = 32, TEXTURE_DAMAGE = 33, TEXTURE_COLD = 34 };

Character* LocalCharacter() {
  Game* game = Game::Get();
  if (!game) return nullptr;
  PluginNode* node = game->GetSlot(game->GetLocalSlotIndex()).GetCharacter();
  auto* character = dynamic_cast<Character*>(node);
  // A character outside the scene counts as none, so callers need just the null check.
  return character && character->IsInScene() ? character : nullptr;
}

void FullScreenTint(uint32_t texture, float alpha, float W, float H) {
  IScreenDraw* draw = GetScreenDraw();
  GameGUI* gui = GameGUI::Get();
  draw->SetTexture(gui ? gui->GetTexture(texture) : nullptr);
  draw->SetColor(1, 1, 1, alpha);
  draw->Begin(IScreenDraw::TRIANGLES);
  // Centred on the middle at angle 0, the quad covers exactly 0 to W and 0 to H.
  DrawRotatedQuad(W / 2, H / 2, W, H, 0.0f);
  draw->End();
}

}  // namespace

void DrawRotatedQuad(float cx, float cy, float w, float h, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  IScreenDraw* draw = GetScreenDraw();
  const auto corner = [&](float ox, float oy, float u, float v) {
    draw->Vertex(cx + ox * c + oy * s, cy - ox * s + oy * c, 0.5f, u, v);
  };
  // The batch is a triangle list, so the top right and bottom left corners are sent twice. The two
  // triangles wind in opposite directions: both show only while back faces are not culled.
  corner(-w / 2, -h / 2, 0, 0);
  corner(w / 2, -h / 2, 1, 0);
  corner(-w / 2, h / 2, 0, 1);
  corner(w / 2, -h / 2, 1, 0);
  corner(-w / 2, h / 2, 0, 1);
  corner(w / 2, h / 2, 1, 1);
}

namespace Corvane {

GUIInGame::GUIInGame(const char* name) : GUIBase(name) {
  SetAlign(0x11);
  SetEnabled(false);
  Reset();
}

void GUIInGame::Reset() {
  m_aHits.clear();
  m_fDamageLevel = 0.0f;
  m_fShownBodyHeat = 100.0f;
}

void GUIInGame::Show(float radians, float seconds) {
  // An infinite time would never run out, and a NaN angle would spoil all corners of the arrow.
  if (!std::isfinite(radians) || !std::isfinite(seconds) || seconds <= 0.0f) return;
  m_aHits.push_back(HitIndicator{radians, seconds});
}

void GUIInGame::Ease(float health, float maxHealth, float bodyHeat) {
  // Each call closes a tenth of the gap: from 100 towards 0 it gives 90, then 81. The step is per
  // call, not per second.
  m_fShownBodyHeat += (bodyHeat - m_fShownBodyHeat) * 0.1f;
  // Without a positive maximum there is nothing to divide by; health of 0 or less then counts as
  // below both limits.
  const bool below20 = maxHealth > 0.0f ? health / maxHealth < 0.2f : health <= 0.0f;
  const bool below40 = maxHealth > 0.0f ? health / maxHealth < 0.4f : health <= 0.0f;
  float target = 0.0f, rate = 0.05f;
  if (below20) {
    target = 0.85f, rate = 0.1f;
  } else if (below40) {
    target = 0.35f, rate = 0.1f;
  }
  // At 10 of 100 health the level goes from 0 to 0.085, then 0.1615. Back at 40 % or more it sinks
  // at half that rate.
  m_fDamageLevel += (target - m_fDamageLevel) * rate;
}

void GUIInGame::Render() {
  Renderer* renderer = Renderer::Get();
  IScreenDraw* draw = GetScreenDraw();
  const float W = renderer ? float(renderer->GetBackBufferWidth()) : 0.0f;
  const float H = renderer ? float(renderer->GetBackBufferHeight()) : 0.0f;
  if (renderer) renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
  draw->SelectShader(true);
  const float size = ArrowSize(H);
  Character* character = LocalCharacter();
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  auto* camera = scene ? dynamic_cast<Camera*>(scene->GetActiveCamera()) : nullptr;
  // Leaves before the countdown, so queued arrows keep their time until the character is back.
  if (camera && !character) {
    GUIBase::Render();
    return;
  }
  Application* app = Application::Get();
  if (camera && character) {
    const Matrix& m = camera->GetViewProjectionMatrix();
    const Vector3 p = character->GetPos();
    const float x = p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0];
    const float y = p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1];
    const float w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
    // Maps -1..1 to 0..1 across the screen; the next line also flips y, which grows downwards
    // here. A w of 0 gives the centre instead of a division by zero.
    const float sx = (w != 0.0f ? x / w : 0.0f) * 0.5f + 0.5f;
    const float sy = 1.0f - ((w != 0.0f ? y / w : 0.0f) * 0.5f + 0.5f);
    GameGUI* gui = GameGUI::Get();
    draw->SetTexture(gui ? gui->GetTexture(TEXTURE_HIT) : nullptr);
    const float step = app ? float(std::max<int64_t>(0, app->GetTimeMicroseconds())) * 1e-6f : 0.0f;
    std::vector<HitIndicator> taken;
    // Emptying the member first lets the survivors be pushed back while the old list is walked.
    // Their order holds, so GetAngle still gives the newest.
    taken.swap(m_aHits);
    for (HitIndicator& hit : taken) {
      // Alpha stays at 1 or more until the last half second, then falls: 0.25 s left gives 0.5.
      draw->SetColor(1, 1, 1, hit.fRemaining * 2.0f);
      draw->Begin(IScreenDraw::TRIANGLES);
      DrawRotatedQuad(sx * W, sy * H, size, size, hit.fAngle);
      draw->End();
      // Taken off after drawing, so even an arrow shorter than one frame is seen once.
      hit.fRemaining -= step;
      if (hit.fRemaining > 0.0f) m_aHits.push_back(hit);
    }
  }
  if (character) {
    Ease(character->GetHealth(), character->GetMaxHealth(), character->GetBodyHeat());
    // On the game's clock: the tints stand still while the game does.
    Game* game = Game::Get();
    const double seconds = game ? double(game->GetMatchTime()) * 1e-6 : 0.0;
    const float pulse = float(std::sin(seconds * 4.0)) * 0.1f;
    // A shown heat of 70 gives an alpha of 0.3, swinging by 0.01 either way.
    if (m_fShownBodyHeat < 100.0f) FullScreenTint(TEXTURE_COLD, 1.0f - m_fShownBodyHeat * 0.01f + pulse * 0.1f, W, H);
    // Every frame: at full health its alpha swings about 0 with the pulse.
    FullScreenTint(TEXTURE_DAMAGE, pulse + m_fDamageLevel, W, H);
  }
  if (renderer) renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
  GUIBase::Render();
}

}  // namespace Corvane
