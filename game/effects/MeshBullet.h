// A projectile that is a scene entity of its own: grenades, rockets, bolts.
// It flies under gravity, forward thrust or homing, tests rays, the terrain
// and the bodies around it, tells what it strikes (OnHit, HIT_MESH_BULLET),
// and dies, stops, sticks to a character or bounces. At its death it fires
// its weapon's sub-weapon and leaves the weapon's effect volume.
#pragma once
#include <cstdint>
#include <set>

#include "engine/resources/MapCharacter.h"
#include "game/effects/EffectEntity.h"

class Weapon;

class MeshBullet : public EffectEntity, public Corvane::IMapBullet {
  CV_CLASS(MeshBullet, EffectEntity)
  CV_TYPE_NAME("MeshBullet")
  CV_MASTER(MeshBullet)

 public:
  MeshBullet();
  ~MeshBullet() override;

  const char* GetClassName() const override { return "MeshBullet"; }
  void UpdateLogic() override;
  void onAddToScene() override;
  void onRemoveFromScene() override;
  uint32_t GetBulletID() const override { return m_uBulletId; }

  // A projectile of weapon from origin towards target in the current scene;
  // null without a MeshTemplate.
  static MeshBullet* Launch(const Corvane::Vector3& origin, Weapon* weapon, const Corvane::Vector3& target);
  // The launch velocity of weapon heading along dh (a unit vector in the
  // ground plane) by its MeshVelocityType; homing projectiles also get their
  // strength (0 for the others).
  static Corvane::Vector3 LaunchVelocity(Weapon* weapon, const Corvane::Vector3& dh, float* homingStrength);
  // The weapon (counted) and its impact limit, as a launch sets them.
  void Arm(Weapon* weapon);
  // The shooter (not counted; its collisions are ignored) and the shot id; files the bullet on the map.
  void SetOwner(Corvane::GameActor* owner, uint32_t bulletId);
  void SetVelocity(const Corvane::Vector3& velocity, float heading);
  // Sticks to a character where it is, else stops; either way it flies no more.
  void AttachOrStop(Corvane::GameActor* target);
  // Whether the projectile dies of striking object (or null) at point.
  bool OnImpact(Corvane::Entity* object, const Corvane::Vector3& point, const Corvane::Vector3& normal);
  // Message 138 as received from the player of sender index (8 the host):
  // false (logged) when the sender does not own the shot; stop sticks to the
  // actor of targetId (0: stops only), else the projectile is destroyed.
  static bool OnDestroyMessage(bool stop, uint32_t bulletId, int32_t targetId, int32_t senderIndex);

  // Whether this peer decides the projectile's fate.
  bool IsAuthority() const;
  const Corvane::Vector3& GetVelocity() const { return m_vVelocity; }
  bool IsStopped() const { return m_bStopped; }
  float GetAge() const { return m_fAge; }
  int32_t GetImpactsLeft() const { return m_iImpactsLeft; }
  Weapon* GetWeapon() const { return m_pWeapon; }
  int32_t GetOwnerId() const { return m_iOwnerId; }

 private:
  void Die();
  void Move(float dt);
  // The body test of step 6: the first effect, else the characters touched.
  bool Overlaps();
  bool IsFriendlyFire(Corvane::Entity* struck) const;
  // The owner of the shot id tells the others (message 138).
  void SendFate(bool stop, int32_t targetId) const;
  bool OwnsShot() const;

  Corvane::Vector3 m_vVelocity{0.0f, 0.0f, 0.0f};
  float m_fAge = 0.0f;
  Corvane::Vector3 m_vAcceleration{0.0f, 0.0f, 0.0f};
  float m_fHeading = 0.0f;
  Corvane::Vector3 m_vHomingTarget{0.0f, 0.0f, 0.0f};
  float m_fHomingStrength = 0.0f;
  Weapon* m_pWeapon = nullptr;  // counted
  int32_t m_iOwnerId = -1;
  Corvane::Quaternion m_qInitialRotation{0.0f, 0.0f, 0.0f, 1.0f};
  float m_fHomingClock = 0.0f;
  int32_t m_iImpactsLeft = 1;
  uint32_t m_uBulletId = 0;
  Corvane::GameActor* m_pOwner = nullptr;
  bool m_bStopped = false;
  bool m_bAbsorbed = false;
  bool m_bDestroyRequested = false;
  bool m_bStopRequested = false;
  int32_t m_iStopTargetId = 0;
  bool m_bRegistered = false;
  bool m_bDead = false;
  std::set<int32_t> m_aAlreadyHit;
};

namespace MeshBulletService {

// Fills the weapons' mesh-bullet slot (idempotent).
void Install();

}  // namespace MeshBulletService
