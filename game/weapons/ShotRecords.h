// The records of the shoot manager's pools: one bullet, the casing it
// ejects, the streak behind it, a beam and a spray. A record is free when its
// time left is -1 or its pool's in-use flag is 0.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"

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

  void SetEnd(const Corvane::Vector3& end) { vEnd = end; }
};

struct SprayRecord {
  Corvane::Vector3 vOrigin{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 vTarget{0.0f, 0.0f, 0.0f};
  float fTimeLeft = -1.0f;
  Weapon* pWeapon = nullptr;  // one counted reference
  int32_t iOwnerId = -1;
  WeaponInstance* pSource = nullptr;  // one counted reference while linked
};

// The explosion of a weapon at a point, handed with the hits it makes.
struct ExplosionRecord {
  Corvane::Vector3 vPosition{0.0f, 0.0f, 0.0f};
  Weapon* pWeapon = nullptr;
  int32_t iOwnerId = -1;
};
