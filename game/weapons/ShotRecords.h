// The records of the shoot manager's pools: one bullet, the casing it
// ejects, the streak behind it, a beam and a spray. A record is free when its
// time left is -1 or its pool's in-use flag is 0.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/foundation/MathTypes.h"

namespace Corvane {
class Entity;
class GameActor;
}  // namespace Corvane

class Character;
class Weapon;
class WeaponInstance;
struct TrailRecord;

struct BulletRecord {
  Corvane::Vector3 vPosition{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 vDirection{0.0f, 0.0f, 1.0f};
  float fSpeed = 0.0f;
  float fTimeLeft = -1.0f;
  bool bAbsorbed = false;
  int32_t iMaterialId = 0;
  Weapon* pWeapon = nullptr;  // one counted reference
  int32_t iOwnerId = -1;
  TrailRecord* pTrail = nullptr;
  int32_t iHits = 0;
};

struct ShellRecord {
  float fLife = 0.0f;
  Corvane::Vector3 vPosition{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 vVelocity{0.0f, 0.0f, 0.0f};
  float fYaw = 0.0f;
  uint8_t uKind = 0;
};

struct TrailRecord {
  Corvane::Vector3 vTail{0.0f, 0.0f, 0.0f};
  float fLifetime = 0.0f;
  Corvane::Vector3 vHead{0.0f, 0.0f, 0.0f};
  float fTimeLeft = -1.0f;
  float fWidth = 0.0f;
  int32_t iMaterialId = 0;
  // The bullet whose head this trail follows, while it flies.
  BulletRecord* pBullet = nullptr;
};

struct BeamRecord {
  Corvane::Vector3 vOrigin{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 vEnd{0.0f, 0.0f, 0.0f};
  float fTimeLeft = -1.0f;
  float fAccuracy = 1.0f;
  Weapon* pWeapon = nullptr;  // one counted reference
  int32_t iOwnerId = -1;
  WeaponInstance* pSource = nullptr;  // one counted reference while linked
  // The instance's muzzle and aim while linked; the muzzle replaces vOrigin.
  const Corvane::Vector3* pLiveOrigin = nullptr;
  const Corvane::Vector3* pLiveAim = nullptr;
  // The first character of the last damage pass, in id order; counted, since
  // the lock-on weapon reads it on a later update.
  Character* pFirstHit = nullptr;
  // Game time at creation plus a random part: the phase of the beam's noise.
  float fStartPhase = 0.0f;
  Corvane::Entity* pEndEffect = nullptr;  // counted
  // Damage effects on the actors the beam is hitting, both counted.
  std::vector<std::pair<Corvane::GameActor*, Corvane::Entity*>> aHitEffects;

  const Corvane::Vector3& GetOrigin() const { return pLiveOrigin ? *pLiveOrigin : vOrigin; }
  // The end, moved t of the way towards the live aim when there is one.
  Corvane::Vector3 GetFollowPoint(float t) const;
  // The end moves, and the end effect with it.
  void SetEnd(const Corvane::Vector3& end);
  // The first character struck (one reference; the old one is let go).
  void SetFirstHit(Character* character);
  // The instance the beam follows (one reference) and its two live points.
  void Link(WeaponInstance* instance, const Corvane::Vector3* origin, const Corvane::Vector3* aim);
  // Keeps the effect at the beam's end (one reference; the old one is let go).
  void SetEndEffect(Corvane::Entity* effect);
  // A damage effect of actor that the beam ends when it leaves the actor; the
  // effect lives as long as the pair is kept.
  void AddHitEffect(Corvane::GameActor* actor, Corvane::Entity* effect);
  // Drops the pairs whose actor or effect is gone or whose actor is not in hits.
  void PruneHitEffects(const std::vector<Corvane::GameActor*>& hits);
  // Stops the end effect and every hit effect (1 s fade) and lets them go.
  void ReleaseHitEffects();
  // Back to free: every reference let go.
  void Reset();
};

struct SprayRecord {
  Corvane::Vector3 vOrigin{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 vTarget{0.0f, 0.0f, 0.0f};
  float fTimeLeft = -1.0f;
  Weapon* pWeapon = nullptr;  // one counted reference
  int32_t iOwnerId = -1;
  WeaponInstance* pSource = nullptr;  // one counted reference while linked
  // The instance's muzzle and spray target while linked.
  const Corvane::Vector3* pLiveSource = nullptr;
  const Corvane::Vector3* pLiveTarget = nullptr;

  const Corvane::Vector3& GetSource() const { return pLiveSource ? *pLiveSource : vOrigin; }
  const Corvane::Vector3& GetTarget() const { return pLiveTarget ? *pLiveTarget : vTarget; }
  void Link(WeaponInstance* instance, const Corvane::Vector3* source, const Corvane::Vector3* target);
  void Reset();
};

// A weapon going off at a point, handed to OnHit with HIT_DETONATION.
struct ExplosionRecord {
  Corvane::Vector3 vPosition{0.0f, 0.0f, 0.0f};
  Weapon* pWeapon = nullptr;
  int32_t iOwnerId = -1;
};

// A sub-weapon shot waiting for its delay.
struct DelayedShot {
  Weapon* pWeapon = nullptr;  // one counted reference
  float fDelay = 0.0f;
  Corvane::Vector3 vPosition{0.0f, 0.0f, 0.0f};
  Corvane::Quaternion qOrientation{0.0f, 0.0f, 0.0f, 1.0f};
  int32_t iOwnerId = -1;
  uint32_t uBulletId = 0;
};

