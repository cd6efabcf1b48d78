// Hits on characters: the handler of each hit kind, the weapon's damage
// effect, the character's impact effect and the blood decals of a shot.
#include <cmath>
#include <cstdio>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "engine/resources/GameActor.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"
#include "game/characters/Damage.h"
#include "platform/os/Os.h"

using namespace Corvane;
using CharacterHelpers::Finite;
using CharacterHelpers::FloatBits;

namespace {

constexpr float DAMAGE_FX_LIFE = 20.0f;
constexpr float DECAL_LIFE = 10.0f;
constexpr float DECAL_SECOND_LIFE = 10.5f;
// The ray behind a shot character: "Bullets" and "Blood" against everything.
constexpr uint32_t DECAL_RAY_GROUP = 0x120;
constexpr uint32_t IMPACT_RAY_GROUP = 32;

// A zero, infinite or NaN length gives the zero vector instead of a division by it, so callers
// read "no direction" from a zero result.
inline Vector3 Unit(const Vector3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return length > 0.0f && std::isfinite(length) ? v * (1.0f / length) : Vector3(0.0f, 0.0f, 0.0f);
}

// Degrees in [0, 360) of the ground direction (x, z).
float HeadingOf(float x, float z) {
  // With x as the first argument, 0 degrees points along +z and 90 along +x. The direction (-1, 0)
  // gives -90, which becomes 270.
  float angle = std::atan2(x, z) * 57.29578f;
  if (angle < 0.0f) angle += 360.0f;
  return angle;
}

Quaternion HeadingRotation(float degrees) { return QuaternionFromEulerDegrees(0.0f, degrees, 0.0f); }

// A damage effect made at a hit: its life is the beam's or its own, and it
// rides on the character (at the hit point with offset) when the weapon says so.
[[gnu::noinline]] Entity* KeepDamageEffect(Character& character, Entity* effect, IWeaponHits* hits,
                                           const DamageWeapon& weapon, const Vector3& at, const Quaternion& rotation,
                                           bool withOffset, void* beam) {
  // With a beam, the effect is handed to the weapon side and gets no life time here; without one
  // it lives DAMAGE_FX_LIFE.
  IGameEffects* effects = GetGameEffects();
  if (beam)
    hits->AddBeamHitEffect(beam, &character, effect);
  else if (effects)
    effects->RequestLifeTime(effect, DAMAGE_FX_LIFE);
  if (weapon.bAttachDamageFX) {
    const Quaternion& turn = character.GetRot();
    Vector3 offset(0.0f, 0.0f, 0.0f);
    // The inverse of the character's transform turns the world hit point into an offset in the
    // character's own space. Without withOffset the effect sits at the character's origin.
    if (withOffset)
      offset = Vector3TransformCoord(at, MatrixInverse(MatrixFromRotationTranslation(turn, character.GetPos())));
    // The character's own turn is taken out of the effect's world rotation, because the attachment
    // is relative to the character.
    character.AttachEntity(effect, nullptr, offset, QuaternionMultiply(rotation, CharacterHelpers::Conjugate(turn)));
  }
  return effect;
}

}  // namespace

// Handles one hit and returns a float as its bit pattern in the int: half the width for a radius
// query, the damage for the weapon hits. The early returns of 0 are also the bits of 0.0f, so they
// read as no damage.
int32_t Character::OnHit(int32_t kind, void* record, int32_t extra) {
  (void)extra;
  // Answered before the weapon side is asked for, so this query works without it and without a
  // record. A width of 1.0 returns the bits of 0.5f, 0x3F000000.
  if (kind == HIT_RADIUS_QUERY) return static_cast<int32_t>(FloatBits(m_vCharSize.x * 0.5f));
  IWeaponHits* hits = GetWeaponHits();
  WeaponHit hit;
  // The range test relies on the weapon hit kinds lying together, from HIT_DETONATION to
  // HIT_AREA_SHOT.
  if (kind < HIT_DETONATION || kind > HIT_AREA_SHOT || !hits || !hits->DescribeHit(kind, record, &hit)) return 0;
  // A NaN passes through the comparisons further on without being caught, so bad vectors are
  // stopped before they can reach damage, pushes or effect positions.
  if (!Finite(hit.vPoint, hit.vDirection, hit.vOrigin)) {
    CV_LOG(LOG_ERROR, "Character::OnHit->ERROR: %s", "%s", "a hit with a bad point or direction was ignored");
    return 0;
  }
  const float damage = HandleHit(kind, hit, record);

  // The character's own impact effect shows whether the hit counted or not.
  if (m_pImpactEffect) {
    if (kind == HIT_SHOT) {
      // The effect's heading runs from the hit point towards the character's centre; a mesh bullet
      // below uses its flight direction instead.
      SpawnImpactEffect(hit.vPoint, HeadingRotation(HeadingOf(m_vPos.x - hit.vPoint.x, m_vPos.z - hit.vPoint.z)));
    } else if (kind == HIT_MESH_BULLET) {
      SpawnImpactEffect(hit.vPoint, HeadingRotation(HeadingOf(hit.vDirection.x, hit.vDirection.z)));
    } else if (kind == HIT_BEAM) {
      const float radius = m_vCharSize.x * 0.5f;
      // The beam is flattened to the ground plane. An origin straight above the character gives
      // the zero vector.
      Vector3 along = Unit(Vector3(m_vPos.x - hit.vOrigin.x, 0.0f, m_vPos.z - hit.vOrigin.z));
      const Vector2 centre(m_vPos.x, m_vPos.z);
      // The ray starts 0.6 of the radius before the centre and ends at the centre: for a width of
      // 1, it is 0.3 long.
      const Vector2 before = centre - Vector2(along.x, along.z) * (0.6f * radius);
      PhysicManager::RaycastResult ray;
      PhysicManager* physics = PhysicManager::Get();
      // With no ground direction both ends are the same point, and a ray without length is not
      // cast.
      if (physics && (before.x != centre.x || before.y != centre.y))
        physics->RaycastClosest2D(before, centre, IMPACT_RAY_GROUP, 0xFFFF, &ray, nullptr);
      if (ray.hit) {
        const Vector3 normal(ray.normal.x, 0.0f, ray.normal.y);
        // The 2D ray gives no height, so the effect is put 1 unit above the character's position.
        SpawnImpactEffect(Vector3(ray.point.x, m_vPos.y + 1.0f, ray.point.y),
                          QuaternionFromAxes(normal, Vector3(0.0f, 1.0f, 0.0f)));
      } else {
        // Without a ray hit, the effect goes half a radius from the centre on the beam's side.
        const Vector3 at = m_vPos - along * (0.5f * radius);
        SpawnImpactEffect(at, HeadingRotation(HeadingOf(along.x, along.z)));
      }
    }
  }
  return static_cast<int32_t>(FloatBits(damage));
}

// Decides whether the hit counts, has ApplyWeaponDamage do the damage, credits the score and then
// starts the reaction of the hit kind. It returns the damage, or 0 for a hit that did not count;
// OnHit shows the impact effect in both cases.
float Character::HandleHit(int32_t kind, const WeaponHit& hit, void* record) {
  if (m_iCreatureType == 36 || m_iCreatureType == -1 || m_Runner.HitFactor <= 0.0f || m_bInvulnerable) return 0.0f;
  // From the hit point to the character: a blast's reach and push, a spray's push.
  Vector3 fromPoint(0.0f, 0.0f, 0.0f);
  float distanceSq = 0.0f;
  if (kind == HIT_DETONATION || kind == HIT_AREA_SHOT) {
    fromPoint = Vector3(m_vPos.x - hit.vPoint.x, m_vPos.y - hit.vPoint.y, m_vPos.z - hit.vPoint.z);
    distanceSq = fromPoint.x * fromPoint.x + fromPoint.y * fromPoint.y + fromPoint.z * fromPoint.z;
  }
  if (kind == HIT_DETONATION && hit.bHasWeapon) {
    // The blast reaches a tenth past the weapon's range, measured in 3D to the character's
    // position and compared squared: a range of 10 gives 11, so the limit is 121.
    const float reach = 1.1f * hit.weapon.fRange;
    if (distanceSq > reach * reach) return 0.0f;
  }
  int32_t slot = -1;
  Character* attacker = FindAttacker(hit.iAttackerId, &slot);
  if (!hit.bHasWeapon) return 0.0f;
  // A factor of 0 ends the hit here, with no damage step, score, effect or knock back.
  const float factor = GetDamageFactor(attacker, this, &hit.weapon);
  if (factor == 0.0f) return 0.0f;

  // The way the hit pushes, made a unit vector once (none stays none).
  Vector3 along;
  switch (kind) {
    case HIT_DETONATION:
      // Within about 0.22 units of the blast (the root of 0.05) the direction would be close to
      // arbitrary, so there is none.
      along = distanceSq < 0.05f ? Vector3(0.0f, 0.0f, 0.0f) : fromPoint;
      break;
    case HIT_BEAM:
      // A beam pushes away from where it starts, not from the point it touched.
      along = m_vPos - hit.vOrigin;
      break;
    case HIT_AREA_SHOT:
      along = fromPoint;
      break;
    default:
      along = hit.vDirection;
      break;
  }
  const Vector3 direction = Unit(along);
  float damage;
  {
    // The damage steps find the same attacker: it is looked up once.
    const int32_t attackerId = attacker ? attacker->GetNetworkID() : 0;
    // The object lives to the end of this block, so it covers both the damage step and the score.
    const KnownAttacker known(attackerId, attacker, slot);
    damage = ApplyWeaponDamage(factor, &hit.weapon, direction, attackerId);
    // The slot stays -1 unless FindAttacker sets it, and then no score is added.
    if (slot >= 0) AddHitScore(this, slot, damage);
  }

  switch (kind) {
    case HIT_DETONATION:
      if (IsPlayer() && hit.weapon.fRepelForce > 0.0f) {
        // Action parameters are two 32-bit words, so the heading travels as the bits of a float.
        const uint32_t params[2] = {FloatBits(GetHeading()), 0u};
        m_Runner.RequestAction(ACTION_KNOCK_BACK, params);
      }
      break;
    case HIT_SHOT:
      SpawnDamageEffect(hit.weapon, hit.vPoint, direction, true, nullptr);
      SpawnBloodDecals(hit.vPoint, direction);
      break;
    case HIT_BEAM:
      // A continuous beam adds no further effect while the character's hit action is running. Its
      // record is passed on as the beam, which makes KeepDamageEffect tie the effect to it;
      // another beam passes null and gets the fixed life.
      if (!(hit.weapon.bContinuous && m_Runner.IsRunning(ACTION_HIT)))
        SpawnDamageEffect(hit.weapon, m_vPos, direction, false, hit.weapon.bContinuous ? record : nullptr);
      break;
    case HIT_MESH_BULLET:
      SpawnDamageEffect(hit.weapon, hit.vPoint, direction, true, nullptr);
      break;
    default:
      break;
  }
  return damage;
}

// Returns null when the weapon side is absent, when nothing was made, or when the weapon does not
// accumulate effects and one from the same template is already on the character. That last case
// also skips the sound.
Entity* Character::SpawnDamageEffect(const DamageWeapon& weapon, const Vector3& at, const Vector3& direction,
                                     bool withOffset, void* beam) {
  IWeaponHits* hits = GetWeaponHits();
  if (!hits) return nullptr;
  // Without a damage effect the hit is still heard (the weapon's impact sound).
  if (weapon.pDamageFX && !weapon.bAccumDamageFX && HasEffectFromTemplate(weapon.pDamageFX)) return nullptr;
  const Vector3 up(0.0f, 1.0f, 0.0f);
  Quaternion rotation;
  // Only the effect is turned: a weapon without one plays its sound alone.
  if (weapon.pDamageFX) {
    // DO_KEEP turns the effect along the hit, DO_HIT_NORMAL back against it; other values leave
    // the default rotation.
    if (weapon.iDamageOrientation == DO_KEEP)
      rotation = QuaternionFromAxes(direction, up);
    else if (weapon.iDamageOrientation == DO_HIT_NORMAL)
      rotation = QuaternionFromAxes(-direction, up);
  }
  Entity* effect = hits->SpawnDamageFX(weapon.pSource, at, rotation);
  return effect ? KeepDamageEffect(*this, effect, hits, weapon, at, rotation, withOffset, beam) : nullptr;
}

// Makes up to two decals: one on the character near the hit, and one on whatever a ray behind the
// character meets. Without a usable splat material or blood service there are none.
void Character::SpawnBloodDecals(const Vector3& point, const Vector3& direction) {
  Scriptable* material = m_pSplatMaterial;
  if (!material || !(dynamic_cast<Material*>(material) || dynamic_cast<MaterialInstance*>(material))) return;
  IBloodEffects* bloods = GetBloodEffects();
  if (!bloods) return;
  // The tick count alone could be the same for both decals of one shot, so a random number is
  // added to tell their names apart.
  auto name = [] {
    char text[64];
    std::snprintf(text, sizeof(text), "ZTemp/_decal/%i_%i", static_cast<int32_t>(Platform::GetTickCount()),
                  static_cast<int32_t>(CharacterHelpers::Random15()));
    return std::string(text);
  };
  const float radius = m_vCharSize.x * 0.5f;
  // The point moves towards the centre by 0.4 of the radius as a fraction of the way: with a
  // radius of 1, a hit at x 10 on a character at x 12 gives 10.8. The height varies by up to half
  // a unit.
  const Vector3 first(point.x + (m_vPos.x - point.x) * radius * 0.4f,
                      point.y + CharacterHelpers::RandomSigned() * 0.5f,
                      point.z + (m_vPos.z - point.z) * radius * 0.4f);
  bloods->CreateDecal(name().c_str(), material, 1.0f, first, this, DECAL_LIFE, DECAL_SECOND_LIFE);

  PhysicManager* physics = PhysicManager::Get();
  if (!physics) return;
  const Vector2 from(point.x, point.z);
  // The ray runs 5 units along the hit, its end scattered by up to half a unit on both axes.
  const Vector2 to(point.x + direction.x * 5.0f + CharacterHelpers::RandomSigned() * 0.5f,
                   point.z + direction.z * 5.0f + CharacterHelpers::RandomSigned() * 0.5f);
  PhysicManager::RaycastResult ray;
  Entity* behind = physics->RaycastClosest2D(from, to, DECAL_RAY_GROUP, 0xFFFF, &ray, this);
  if (!ray.hit || !behind) return;
  // This decal belongs to the entity that was hit and keeps the shot's height, as the 2D ray has
  // none.
  bloods->CreateDecal(name().c_str(), material, 1.0f, Vector3(ray.point.x, point.y, ray.point.y), behind, DECAL_LIFE,
                      DECAL_SECOND_LIFE);
}
