// The damage model: the side rule, weapon hits and every change of health.
#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"
#include "game/characters/Damage.h"

using namespace Corvane;
using CharacterHelpers::FloatBits;

namespace {

constexpr int32_t CREATURE_NONE = -1;
constexpr int32_t CREATURE_UNHITTABLE = 36;
constexpr int32_t CREATURE_HOSTAGE = 4;
constexpr int32_t CREATURE_FIRE_HURTS = 31;
// The power-up effect codes the damage reads.
constexpr int32_t EFFECT_WEAPON_DAMAGE = 3;
constexpr int32_t EFFECT_MELEE_DAMAGE = 4;
constexpr int32_t EFFECT_REPEL = 5;
constexpr int32_t EFFECT_ARMOR = 9;

bool Finite(float v) { return std::isfinite(v); }

}  // namespace

namespace CharacterHelpers {

// With no network service this is true and IsNetworkClient is false, so a game played alone passes
// the authority tests without a special case.
bool IsNetworkAuthority() {
  ICharacterNetwork* network = GetCharacterNetwork();
  return !network || network->IsNetworkAuthority();
}

bool IsNetworkClient() {
  ICharacterNetwork* network = GetCharacterNetwork();
  return network && network->IsNetworkClient();
}

int32_t LocalPlayerId() {
  Game* game = Game::Get();
  return game ? game->GetLocalPlayerId() : 0;
}

// Yields 0 to 32767. The state is shared by every caller, so an extra draw in one place shifts the
// numbers all the others get.
uint32_t Random15() {
  // A linear congruential step; the high bits are the better ones.
  static uint32_t s_uState = 0x2545F491u;
  s_uState = s_uState * 1103515245u + 12345u;
  return (s_uState >> 16) & 0x7FFFu;
}

// Steps of 0.0002 from -1 up to 0.9998; exactly 1 is never reached.
float RandomSigned() { return static_cast<float>(Random15() % 10000u) * 0.0002f - 1.0f; }

float RandomUnit() { return static_cast<float>(Random15() % 10000u) * 0.0001f; }

}  // namespace CharacterHelpers

using CharacterHelpers::IsNetworkAuthority;
using CharacterHelpers::LocalPlayerId;

// The game's slots are searched before the registry, and the slot number is set only for a match
// there. A character found through the registry leaves it at -1, as does a failed search.
Character* Character::FindAttackerInGame(int32_t networkId, int32_t* slot) {
  if (slot) *slot = -1;
  if (Game* game = Game::Get()) {
    for (int32_t s = 0; s < Game::SLOT_COUNT; ++s) {
      Character* c = ptr_cast<Character>(game->GetSlot(s).GetCharacter());
      if (c && c->GetNetworkID() == networkId) {
        if (slot) *slot = s;
        return c;
      }
    }
  }
  if (networkId == -1) return nullptr;
  return ptr_cast<Character>(MapRegistry::FindGameActor(networkId));
}

// Works out who is responsible, takes the push angle from the hit, and hands the change of health
// to ApplyDamageInLine together with the attacker it already looked up. Returns the damage dealt,
// or 0 when the hit was refused.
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
  // The game's local player and kind of game, read once.
  Game* game = Game::Get();
  const int32_t localId = game ? game->GetLocalPlayerId() : 0;
  // A player's hit is applied on that player's own machine; a hit by anything else is applied by
  // the network authority. This way one machine answers for each blow.
  const bool responsible = attackerId == localId || (IsNetworkAuthority() && !attackerIsPlayer);
  const bool reduced = weapon->bContinuous;
  bool send = true;
  // A networked game (GameType 1): only the one responsible applies the hit.
  if (game && game->GetGameType() == 1) {
    if (!responsible) return 0.0f;
    // SendCharacterHit below carries the damage and the resulting health, so the inner call must
    // not announce the same hit as well.
    send = false;
  }

  const Vector2 ground(direction.x, direction.z);
  const float angle = PushFromHit(*weapon, ground, attackerIsPlayer ? attacker->PowerUpFactor(EFFECT_REPEL) : 1.0f);
  const float amount = weapon->fDamage * factor;
  const DamageSource source{attacker, attackerIsPlayer, responsible};
  // The amount is passed before any factors, which are applied inside. A weapon of 40 with a
  // factor of 0.5 passes 20; if continuous, that is cut to 5, and a type factor of 2 makes it 10.
  const float damage =
      ApplyDamageInLine(weapon->iDamageType, amount, angle, weapon, attackerId, reduced, false, send, 0.0f, &source);
  // Sent after the damage was applied, so m_fHealth is already the health that remains.
  if (responsible)
    if (ICharacterNetwork* network = GetCharacterNetwork())
      network->SendCharacterHit(GetNetworkID(), ground.x, ground.y, weapon->iNetworkID, damage, m_fHealth);
  if (damage > 0.0f) ReactToHit(*weapon, direction);
  return damage;
}

// Passes no source, so the attacker and the responsibility are looked up from the id inside.
float Character::ApplyDamage(int32_t damageType, float amount, float angle, const DamageWeapon* weapon,
                             int32_t attackerId, bool reduced, bool received, bool send, float receivedHealth) {
  return ApplyDamageInLine(damageType, amount, angle, weapon, attackerId, reduced, received, send, receivedHealth,
                           nullptr);
}

float Character::ApplyDamageInLine(int32_t damageType, float amount, float angle, const DamageWeapon* weapon,
                                   int32_t attackerId, bool reduced, bool received, bool send, float receivedHealth,
                                   const DamageSource* source) {
  // A NaN amount would turn the health into NaN, for which the comparisons with 0 below are false,
  // and the character could no longer die.
  if (!Finite(amount) || !Finite(angle) || (received && !Finite(receivedHealth))) {
    CV_LOG(LOG_ERROR, "Character::ApplyDamage->ERROR: %s", "%s", "damage with a bad amount, angle or health was ignored");
    return 0.0f;
  }
  Character* attacker = source ? source->pAttacker : FindAttacker(attackerId);
  const bool attackerIsPlayer = source ? source->bAttackerIsPlayer : attacker && attacker->IsPlayer();
  // The marker is only for the local player, and only when the attacker is known. It comes before
  // the responsibility test, so it shows even if another machine decides the damage.
  if (attacker && IsPlayer() && GetNetworkID() == LocalPlayerId()) {
    SceneManager* scenes = SceneManager::Get();
    Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    if (scene && scene->GetActiveCamera())
      if (IDamageMarker* marker = GetDamageMarker())
        marker->ShowDamageDirection((180.0f - angle) * 0.017453292f, 0.5f);
  }
  // Fire from a weapon takes no health directly, except from CREATURE_FIRE_HURTS. It still heats
  // the body further down.
  const bool noDirectDamage = weapon && weapon->iDamageType == DT_FIRE && m_iCreatureType != CREATURE_FIRE_HURTS;
  float damage = amount;
  // Damage received from a peer already has its factors in it, and applying them again would count
  // them twice.
  if (!received) {
    if (noDirectDamage) {
      damage = 0.0f;
    } else {
      const float typeFactor =
          weapon && weapon->iDamageType >= 0 && weapon->iDamageType < DAMAGE_TYPES
              ? m_afDamageTypeFactors[weapon->iDamageType]
              : 1.0f;
      // The power-up counts only for a player using a weapon, and melee and other weapons read
      // different effects.
      const float attack =
          attackerIsPlayer && weapon ? attacker->PowerUpFactor(weapon->bMelee ? EFFECT_MELEE_DAMAGE : EFFECT_WEAPON_DAMAGE)
                                     : 1.0f;
      // Armour divides; a factor of 0 would make the player unhurtable by a division by zero.
      const float defence = IsPlayer() ? PowerUpFactor(EFFECT_ARMOR) : 1.0f;
      damage = amount * m_Runner.HitFactor * (reduced ? 0.25f : 1.0f) * typeFactor * attack;
      if (defence > 0.0f) damage /= defence;
    }
  }
  if (attackerIsPlayer && m_iCreatureType == CREATURE_HOSTAGE) damage = 0.0f;

  const bool responsible =
      source ? source->bResponsible : attackerId == LocalPlayerId() || (!attackerIsPlayer && IsNetworkAuthority());
  float health;
  if (received) {
    // Another peer's word on health stays within what this character can have.
    health = receivedHealth < 0.0f ? 0.0f : receivedHealth;
    // A maximum of 0 or less means no upper limit.
    if (m_fMaxHealth > 0.0f && health > m_fMaxHealth) health = m_fMaxHealth;
  } else if (responsible) {
    health = m_fHealth - damage;
    // A character still appearing cannot die; the others are told the health it keeps.
    if (health <= 0.0f && m_Runner.IsRunning(ACTION_SPAWN)) health = 1.0f;
    ICharacterNetwork* network = GetCharacterNetwork();
    if (network && send)
      network->SendCharacterDamage(GetNetworkID(), damageType, static_cast<int16_t>(angle),
                                   weapon ? weapon->iNetworkID : -1, damage, health);
    // A heal counts what it gave back.
    if (network && damage < 0.0f) network->AddHpHealed(-damage);
  } else {
    // Leaves before anything is changed: neither the health nor the temperature, bleeding or hit
    // actions are touched here.
    return 0.0f;
  }

  const float before = m_fHealth;
  m_fHealth = health;
  // Testing the old health makes death happen once; a further blow to a body at 0 does not start
  // it again.
  if (before > 0.0f && m_fHealth <= 0.0f) {
    if (ICreatureSpawner* spawner = m_pSpawner) {
      // The link is cleared before the call, so whatever the spawner does in response finds this
      // character already released.
      m_pSpawner = nullptr;
      spawner->OnCreatureRemoved(this);
    }
    // Detaching folds the model offset into the position, and has to come before Die, which looks
    // for a wall from that position.
    SetPhysicBodyValue(nullptr);
    Die(false, false);
    if (attackerId == LocalPlayerId()) FinalBlow(this, m_iCreatureType, damageType);
  } else if (m_fHealth > m_fMaxHealth && m_fMaxHealth > 0.0f) {
    // Negative damage is a heal and may overshoot: 90 of 100 healed by 30 gives 120, cut back to
    // 100.
    m_fHealth = m_fMaxHealth;
  }

  const float scale = reduced ? 0.25f : 1.0f;
  // With a weapon, the strength of an effect is the weapon's own value, independent of the armour
  // and power-ups that shaped the damage.
  const float value = weapon ? weapon->fDamageTypeValue : damage;
  const uint32_t attackerBits = static_cast<uint32_t>(attackerId);
  switch (damageType) {
    case DT_FIRE:
    case DT_FREEZE: {
      // Fire warms and freezing cools by the same rule: a value of 20 from a continuous weapon
      // changes the heat by +5 or -5.
      ChangeBodyHeat((damageType == DT_FIRE ? scale : -scale) * value, true);
      // Action parameters are raw 32-bit words, so floats travel as their bit pattern and must be
      // read back the same way.
      const uint32_t params[2] = {FloatBits(weapon ? weapon->fDamage : damage), attackerBits};
      m_Runner.RequestAction(ACTION_TEMPERATURE, params);
      break;
    }
    case DT_ELECTRIC:
      // A request that is still waiting is not repeated, so a continuous weapon does not restart
      // the effect on each hit.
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
      // A knock back also plays the hit reaction when it did damage; a flinch plays only that
      // reaction.
      if (damageType == DT_KNOCK_BACK) {
        const uint32_t params[2] = {FloatBits(angle), 0u};
        m_Runner.RequestAction(ACTION_KNOCK_BACK, params);
      }
      if (damage > 0.0f) {
        // The hit reaction reads a ground direction: the (sin, cos) of the angle.
        const float a = angle * 0.017453292f;
        // An angle of 0 gives (0, 1) and 90 gives (1, 0), so the first value is x and the second
        // z.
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
