// The damage model: the side rule, weapon hits, every change of health, and
// how a character starts dying.
#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Damage.h"

using namespace Corvane;

namespace {

constexpr int32_t CREATURE_NONE = -1;
constexpr int32_t CREATURE_UNHITTABLE = 36;
constexpr int32_t CREATURE_HOSTAGE = 4;
constexpr int32_t CREATURE_FIRE_HURTS = 31;

bool Finite(float v) { return std::isfinite(v); }

int32_t LocalPlayerId() {
  Game* game = Game::Get();
  return game ? game->GetLocalPlayerId() : -1;
}

bool NetworkedGame() {
  Game* game = Game::Get();
  return game && game->GetGameType() == 1;
}

// Until the network layer reports roles, this machine hosts its own game.
bool IsNetworkAuthority() { return true; }

Character* FindAttacker(int32_t id) {
  if (id == -1) return nullptr;
  return dynamic_cast<Character*>(MapRegistry::FindGameActor(id));
}

uint32_t FloatBits(float f) {
  uint32_t bits;
  static_assert(sizeof(bits) == sizeof(f), "32-bit float");
  __builtin_memcpy(&bits, &f, sizeof(bits));
  return bits;
}

}  // namespace

float Character::GetDamageFactor(Character* attacker, Character* target, const DamageWeapon* weapon) {
  if (!weapon || !target) return 0.0f;
  const bool sameSide = attacker ? attacker->GetTeamID() == target->GetTeamID() : target->GetCreatureTypeValue() > 3;
  bool hurts = false;
  switch (weapon->iFireConfiguration) {
    case 1:
      hurts = true;
      break;
    case 0:
      hurts = !sameSide;
      break;
    case 2:
      hurts = sameSide;
      break;
    default:
      break;
  }
  if (!hurts) return 0.0f;
  return sameSide ? weapon->fFriendlyFireFactor : 1.0f;
}

float Character::ApplyWeaponDamage(float factor, const DamageWeapon* weapon, const Vector3& direction,
                                   int32_t attackerId) {
  if (m_iCreatureType == CREATURE_UNHITTABLE || m_iCreatureType == CREATURE_NONE || m_Runner.HitFactor <= 0.0f ||
      !weapon)
    return 0.0f;
  if (!Finite(factor) || !Finite(direction.x) || !Finite(direction.z)) {
    CV_LOG(LOG_ERROR, "Character::ApplyWeaponDamage->ERROR: %s", "%s", "a weapon hit with a bad factor or direction was ignored");
    return 0.0f;
  }
  Character* attacker = FindAttacker(attackerId);
  const bool attackerIsPlayer = attacker && attacker->IsPlayer();
  const bool responsible = attackerId == LocalPlayerId() || (IsNetworkAuthority() && !attackerIsPlayer);
  const bool reduced = weapon->bContinuous;
  bool send = true;
  if (NetworkedGame()) {
    if (!responsible) return 0.0f;
    send = false;
  }

  const Vector2 ground(direction.x, direction.z);
  if (weapon->fRepelForce > 0.1f || weapon->fRepelForce < -0.1f) {
    // A player's repel power-up comes with the players.
    m_vPush = ground * (weapon->fRepelForce * (reduced ? 0.25f : 1.0f));
    m_fPushTime = 0.0f;
  } else {
    m_vPush = ground;
    m_fPushTime = 10.0f;
  }
  const float amount = weapon->fDamage * factor;
  float angle = std::atan2(m_vPush.x, m_vPush.y) * 57.29578f;
  if (angle < 0.0f) angle += 360.0f;
  const float damage = ApplyDamage(weapon->iDamageType, amount, angle, weapon, attackerId, reduced, false, send, 0.0f);
  // Message 121 to the other peers comes with the network layer.
  if (damage > 0.0f) {
    const uint32_t params[2] = {FloatBits(ground.x), FloatBits(ground.y)};
    m_Runner.RequestAction(ACTION_HIT, params);
    // Blood comes with the death and blood effects.
  }
  return damage;
}

float Character::ApplyDamage(int32_t damageType, float amount, float angle, const DamageWeapon* weapon,
                             int32_t attackerId, bool reduced, bool received, bool send, float receivedHealth) {
  if (!Finite(amount) || !Finite(angle) || (received && !Finite(receivedHealth))) {
    CV_LOG(LOG_ERROR, "Character::ApplyDamage->ERROR: %s", "%s", "damage with a bad amount, angle or health was ignored");
    return 0.0f;
  }
  (void)send;  // message 120 comes with the network layer
  Character* attacker = FindAttacker(attackerId);
  const bool attackerIsPlayer = attacker && attacker->IsPlayer();
  // The damage-direction marker of the HUD comes with the HUD.
  const bool noDirectDamage = weapon && weapon->iDamageType == DT_FIRE && m_iCreatureType != CREATURE_FIRE_HURTS;
  float damage = amount;
  if (!received) {
    if (noDirectDamage) {
      damage = 0.0f;
    } else {
      const float typeFactor =
          weapon && weapon->iDamageType >= 0 && weapon->iDamageType < DAMAGE_TYPES
              ? m_afDamageTypeFactors[weapon->iDamageType]
              : 1.0f;
      // Power-up attack and defence factors come with the players.
      damage = amount * m_Runner.HitFactor * (reduced ? 0.25f : 1.0f) * typeFactor;
    }
  }
  if (attackerIsPlayer && m_iCreatureType == CREATURE_HOSTAGE) damage = 0.0f;

  const bool responsible = attackerId == LocalPlayerId() || (!attackerIsPlayer && IsNetworkAuthority());
  float health;
  if (received) {
    health = receivedHealth;
  } else if (responsible) {
    health = m_fHealth - damage;
  } else {
    return 0.0f;
  }

  const float before = m_fHealth;
  m_fHealth = health;
  if (m_fHealth <= 0.0f && m_Runner.IsRunning(ACTION_SPAWN)) m_fHealth = 1.0f;
  if (before > 0.0f && m_fHealth <= 0.0f) {
    if (ICreatureSpawner* spawner = m_pSpawner) {
      m_pSpawner = nullptr;
      spawner->OnCreatureRemoved(this);
    }
    SetPhysicBodyValue(nullptr);
    Die(false, false);
    // The local player's final blow is credited with the scores.
  } else if (m_fHealth > m_fMaxHealth && m_fMaxHealth > 0.0f) {
    m_fHealth = m_fMaxHealth;
  }

  const float scale = reduced ? 0.25f : 1.0f;
  const float value = weapon ? weapon->fDamageTypeValue : damage;
  const uint32_t attackerBits = static_cast<uint32_t>(attackerId);
  switch (damageType) {
    case DT_FIRE:
    case DT_FREEZE: {
      AddBodyHeat((damageType == DT_FIRE ? scale : -scale) * value);
      const uint32_t params[2] = {FloatBits(weapon ? weapon->fDamage : damage), attackerBits};
      m_Runner.RequestAction(ACTION_TEMPERATURE, params);
      break;
    }
    case DT_ELECTRIC:
      if (!m_Runner.IsRequested(ACTION_ELECTRIFIED)) m_Runner.RequestAction(ACTION_ELECTRIFIED);
      break;
    case DT_BLEEDING: {
      const uint32_t params[2] = {FloatBits(value), attackerBits};
      m_Runner.RequestAction(ACTION_DAMAGE_OVER_TIME, params);
      break;
    }
    case DT_RADIOACTIVE: {
      const uint32_t params[2] = {FloatBits(value), 0u};
      m_Runner.RequestAction(ACTION_IRRADIATED, params);
      break;
    }
    case DT_KNOCK_BACK:
    case DT_FLINCH: {
      if (damageType == DT_KNOCK_BACK) {
        const uint32_t params[2] = {FloatBits(angle), 0u};
        m_Runner.RequestAction(ACTION_KNOCK_BACK, params);
      }
      if (damage > 0.0f) {
        // The hit reaction reads a ground direction: the (sin, cos) of the angle.
        const float a = angle * 0.017453292f;
        const uint32_t params[2] = {FloatBits(std::sin(a)), FloatBits(std::cos(a))};
        m_Runner.RequestAction(ACTION_HIT, params);
      }
      break;
    }
    default:
      break;
  }
  return damage;
}

void Character::AddBodyHeat(float amount) {
  if (!Finite(amount)) return;
  m_fBodyHeat += amount;
  if (m_fMaxBodyHeat > 0.0f) {
    if (m_fBodyHeat < -m_fMaxBodyHeat) m_fBodyHeat = -m_fMaxBodyHeat;
    if (m_fBodyHeat > 2.0f * m_fMaxBodyHeat) m_fBodyHeat = 2.0f * m_fMaxBodyHeat;
  }
}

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
  if (length <= 0.0f || !Finite(length)) return {DIE_HIT, 0};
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
  m_fHealth = 0.0f;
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

int32_t Character::OnHit(int32_t kind, void* record, int32_t extra) {
  (void)extra;
  if (kind == HIT_RADIUS_QUERY) return static_cast<int32_t>(FloatBits(m_vCharSize.x * 0.5f));
  if (m_iCreatureType == CREATURE_UNHITTABLE || m_iCreatureType == CREATURE_NONE || m_Runner.HitFactor <= 0.0f ||
      m_bInvulnerable)
    return 0;
  IWeaponHits* hits = GetWeaponHits();
  WeaponHit hit;
  if (!hits || !hits->DescribeHit(kind, record, &hit)) return 0;
  Character* attacker = nullptr;
  if (Game* game = Game::Get()) {
    for (int32_t s = 0; s < Game::SLOT_COUNT && !attacker; ++s) {
      Character* c = dynamic_cast<Character*>(game->GetSlot(s).GetCharacter());
      if (c && c->GetNetworkID() == hit.iAttackerId) attacker = c;
    }
  }
  if (!attacker) attacker = FindAttacker(hit.iAttackerId);
  const float factor = GetDamageFactor(attacker, this, &hit.weapon);
  if (factor == 0.0f) return 0;
  Vector3 direction = hit.vDirection;
  const float length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (length > 0.0f && Finite(length)) direction = direction * (1.0f / length);
  const float damage = ApplyWeaponDamage(factor, &hit.weapon, direction, attacker ? attacker->GetNetworkID() : 0);
  // Hit scores, damage effects and blood decals come with the scores and effects.
  return static_cast<int32_t>(FloatBits(damage));
}
