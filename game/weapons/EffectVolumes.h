// What weapons ask of the layers above them: the gameplay effect volume a
// shot leaves (the map objects fill it) and the shot messages to the other
// peers (the network fills them). Both are installed at start-up.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class Entity;
class GameActor;
class ResourceInstance;
}  // namespace Corvane

struct EffectVolumeSpec {
  int32_t iEffect = 0;  // the weapon's Effect kind, not 0
  Corvane::Vector3 vPosition{0.0f, 0.0f, 0.0f};
  float fRadius = 1.0f;
  float fLifeTime = 1.0f;
  int32_t iOwnerId = -1;
  int32_t iFireConfiguration = 0;
  float fDamage = 0.0f;
  float fBodyHeat = 0.0f;
  // Game clock at which the volume starts working.
  uint64_t uStartMicroseconds = 0;
};

class IEffectVolumes {
 public:
  virtual ~IEffectVolumes() = default;
  // A volume in the current scene; false when none was made.
  virtual bool SpawnVolume(const EffectVolumeSpec& spec) = 0;
};

class IShotMessages {
 public:
  virtual ~IShotMessages() = default;
  // To every peer: a volume of weapon at (x, z) starting at startSeconds.
  virtual void SendGameplayEffect(int32_t weaponId, int32_t ownerId, float startSeconds, float x, float z) = 0;
  // To every peer: the projectile stopped (stick, with the actor's id or 0) or was destroyed.
  virtual void SendDestroyMeshBullet(bool stop, uint32_t bulletId, int32_t targetId) = 0;
};

class Weapon;

// A mesh projectile as the actors it strikes read it (OnHit, HIT_MESH_BULLET).
struct MeshBulletHit {
  Weapon* pWeapon = nullptr;
  Corvane::Vector3 vPosition{0.0f, 0.0f, 0.0f};
  Corvane::Vector3 vVelocity{0.0f, 0.0f, 0.0f};
  int32_t iOwnerId = -1;
};

class IMeshBullets {
 public:
  virtual ~IMeshBullets() = default;
  // The projectile of a HIT_MESH_BULLET record; false when it has no weapon.
  virtual bool Describe(void* record, MeshBulletHit* out) = 0;
  // A projectile of weapon from origin towards target in the current scene,
  // shot by owner (not counted; may be null) with the shot id; null when the
  // weapon has no MeshTemplate.
  virtual Corvane::Entity* Spawn(const Corvane::Vector3& origin, Weapon* weapon, const Corvane::Vector3& target,
                                 Corvane::GameActor* owner, uint32_t bulletId) = 0;
};

inline IMeshBullets* GetMeshBullets() { return Corvane::ServiceSlot<IMeshBullets>::Get(); }

class IShotDecals {
 public:
  virtual ~IShotDecals() = default;
  // A scorch of the decal material around position on target (a map actor; others are left alone).
  virtual void PlaceScorch(Corvane::Entity* target, Corvane::ResourceInstance* decal, const Corvane::Vector3& position,
                           float radius) = 0;
};

inline IShotDecals* GetShotDecals() { return Corvane::ServiceSlot<IShotDecals>::Get(); }
inline IEffectVolumes* GetEffectVolumes() { return Corvane::ServiceSlot<IEffectVolumes>::Get(); }
inline IShotMessages* GetShotMessages() { return Corvane::ServiceSlot<IShotMessages>::Get(); }
