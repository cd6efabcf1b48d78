// How a character starts dying, how it leaves, and the blood of its hits.
#include <cmath>

#include "engine/foundation/Math.h"
#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/SceneManager.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"

using namespace Corvane;

namespace {

// The rotation of heading degrees about the vertical axis.
Quaternion Heading(float degrees) { return QuaternionFromEulerDegrees(0.0f, degrees, 0.0f); }

// The same rotation for the heading of the ground direction (x, z), taken from
// the direction's half angle without trigonometry; none for no direction.
Quaternion HeadingOfDirection(float x, float z) {
  const float length = std::sqrt(x * x + z * z);
  if (!(length > 0.0f)) return Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
  if (z >= 0.0f) {
    // h is 2 |v| cos(heading / 2).
    const float h = std::sqrt(2.0f * length * (length + z));
    return Quaternion(0.0f, x / h, 0.0f, h / (2.0f * length));
  }
  // Behind: h is 2 |v| |sin(heading / 2)|, and the sign is the side of x.
  const float h = std::sqrt(2.0f * length * (length - z));
  return Quaternion(0.0f, std::copysign(h / (2.0f * length), x), 0.0f, std::fabs(x) / h);
}

}  // namespace

Character::DieRequest Character::ChooseDeath(bool forced) {
  if (forced) return {DIE_FORCED, 0};
  const bool electrified = m_Runner.IsRunning(ACTION_ELECTRIFIED);
  const float r = m_fMaxBodyHeat > 0.0f ? m_fBodyHeat / m_fMaxBodyHeat : 1.0f;
  if (r < 0.2f) return {DIE_FROZEN, 0};
  if ((r > 1.0f || electrified) && m_vPush.x * m_vPush.x + m_vPush.y * m_vPush.y < 0.04f)
    return {electrified ? DIE_ELECTRIFIED : DIE_BURNED, 0};
  // Directional: the fall follows the push, reflected by a wall close behind.
  Vector2 p = m_vPush;
  const float length = std::sqrt(p.x * p.x + p.y * p.y);
  if (length <= 0.0f || !std::isfinite(length)) return {DIE_HIT, 0};
  p = p * (1.0f / length);
  m_vPush = p;
  if (PhysicManager* physics = PhysicManager::Get()) {
    PhysicManager::RaycastResult hit;
    const Vector2 from(m_vPos.x, m_vPos.z);
    physics->RaycastClosest2D(from, from + p * 2.0f, 5, 0xFFFF, &hit, this);
    if (hit.hit) {
      const Vector2 n(hit.normal.x, hit.normal.y);
      const float d = p.x * n.x + p.y * n.y;
      p = p - n * (2.0f * d);
    }
  }
  return {DIE_HIT, DirectionQuadrant(Vector2(-m_vForward.x, -m_vForward.y), p)};
}

void Character::Die(bool deferred, bool forced) {
  m_bDead = true;
  UnregisterFromAI();
  if (!forced && deferred) {
    if (!m_Runner.IsRequested(ACTION_DIE)) m_Runner.RequestAction(ACTION_DIE);
  } else {
    const DieRequest request = ChooseDeath(forced);
    const uint32_t params[2] = {static_cast<uint32_t>(request.iCause), static_cast<uint32_t>(request.iQuadrant)};
    m_Runner.RequestAction(ACTION_DIE, params);
  }
  // Without a Die action to play the fall, the character leaves at its next update.
  m_bLeavePending = !HasDieAction();
}

void Character::Kill() {
  const float before = m_fHealth;
  m_fHealth = 0.0f;
  // A player's death decided here reaches the other peers' copies as its
  // health; a die action's run would carry it only where the model has one.
  if (before > 0.0f && !m_bDead && IsPlayer() && m_Runner.InNetworkGame && m_Runner.IsDamageDecider())
    if (ICharacterNetwork* network = GetCharacterNetwork())
      network->SendCharacterDamage(GetNetworkID(), 0, 0, -1, before, 0.0f);
  if (ICreatureSpawner* spawner = m_pSpawner) {
    m_pSpawner = nullptr;
    spawner->OnCreatureRemoved(this);
  }
  SetPhysicBodyValue(nullptr);
  m_Runner.StopAllActions();
  Die(true, false);
}

void Character::OnDie() {
  m_bLeavePending = false;
  DetachAll();
  RemoveChildren();
  if (SceneManager* scenes = SceneManager::Get())
    if (IsInScene()) scenes->Remove(this);
  UnregisterFromAI();
}

void Character::SpawnBlood(const Vector3& direction) {
  if (!std::isfinite(direction.x) || !std::isfinite(direction.z)) return;
  const Quaternion rotation = HeadingOfDirection(direction.x, direction.z);
  // The middle of the body, made where it is used: a vector kept in memory
  // would be read back whole before its parts were written.
  const float middle = m_vCharSize.y * 0.5f;
  IGameEffects* effects = GetGameEffects();
  Entity* blood = m_pBloodFX && effects ? effects->CreateFromTemplate(m_pBloodFX, "FX/BloodFX") : nullptr;
  if (blood) {
    const Quaternion relative = QuaternionMultiply(rotation, CharacterHelpers::Conjugate(m_qRot));
    if (AttachEntity(blood, nullptr, Vector3(0.0f, middle, 0.0f), relative)) SetProperty(Variant(true), blood, "Test");
  } else if (IBloodEffects* bloods = GetBloodEffects()) {
    bloods->CreateBloodParticle(m_vPos + Vector3(0.0f, middle, 0.0f), rotation, this);
  }

  if (!m_pSplatMaterial) return;
  // The splat on the ground, where the map objects can lay one.
  if (!GetPluginNodeByName("GroundMesh")) return;
  SceneManager* scenes = SceneManager::Get();
  Entity* splat = scenes ? scenes->CreateByTypeName("GroundMesh", "FX/groundblood", "") : nullptr;
  if (!splat) return;
  const Vector3 jitter(direction.x + 0.5f * CharacterHelpers::RandomSigned(), direction.y,
                       direction.z + 0.5f * CharacterHelpers::RandomSigned());
  const float u = 1.0f + CharacterHelpers::RandomUnit();
  splat->SetSaveable(false);
  SetProperty(Variant(static_cast<Scriptable*>(m_pSplatMaterial)), splat, "Material");
  splat->SetPos(m_vPos + jitter * u);
  splat->SetRot(Heading(std::atan2(jitter.x, jitter.z) * 57.29578f - 90.0f));
  const float size = static_cast<float>(CharacterHelpers::Random15() % 10000u) * 0.00006f + 1.8f;
  SetProperty(Variant(Vector2(size, size)), splat, "Size");
  SetProperty(Variant(5.0f), splat, "LifeTime");
  SetProperty(Variant(true), splat, "AutoBanish");
}
