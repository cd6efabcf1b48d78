/*
 * Moves a weapon's mesh projectile, finds what it strikes and ends it. Launch creates it, picks
 * the start velocity and calls Arm, which takes a reference on the weapon; SetOwner then gives it
 * a shot id and registers it. UpdateLogic does the work of a frame: ageing, requests from the
 * network, rays along the coming step, terrain and overlap tests, and at last Die or Move.
 * OnImpact decides whether a strike ends, stops or bounces the projectile or lets it pass. Online,
 * the peer that has authority over the shot judges strikes on characters, and its owner tells the
 * others through SendFate.
 */
#include "game/effects/MeshBullet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/MapTerrain.h"
#include "engine/resources/NetworkSession.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/weapons/EffectVolumes.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/Weapon.h"
#include "engine/resources/SceneLeave.h"

using namespace Corvane;

namespace {

constexpr uint32_t GROUP_BULLETS = 32;
constexpr uint32_t MASK_ALL = 0xFFFF;
constexpr uint32_t GROUP_GROUND = 128;
constexpr float HOMING_STEP = 1.0f / 60.0f;

// Map actors sit above the effects: they are known by their type's name.
bool IsMapActor(Entity* object) {
  if (!object || !HasTypeMatrix()) return false;
  static TypeId s_iMapActor = -2;
  if (s_iMapActor == -2 || s_iMapActor >= GetTypeCount()) s_iMapActor = FindTypeId("MapActor");
  const TypeId a = object->GetTypeIndex();
  return s_iMapActor >= 0 && a >= 0 && a < GetTypeCount() && GetTypeMatrixCell(a, s_iMapActor) != 0;
}

bool IsOnline() {
  Game* game = Game::Get();
  return game && game->GetGameType() != 0;
}

// False only for a connected client that is not the host; without a session this machine decides.
bool IsNetworkAuthority() {
  INetworkSession* session = GetNetworkSession();
  return !session || session->IsHost() || !session->IsConnectedClient();
}

int32_t LocalIndex() {
  Game* game = Game::Get();
  return game ? game->GetLocalSlotIndex() : -1;
}

Quaternion Facing(const Vector3& direction) {
  if (direction.x != 0.0f || direction.z != 0.0f) return QuaternionFromAxes(direction, Vector3(0.0f, 1.0f, 0.0f));
  return direction.y < 0.0f ? Quaternion(0.0f, 0.0f, 0.0f, -1.0f) : Quaternion(0.0f, 0.0f, 0.0f, 1.0f);
}

}  // namespace

MeshBullet::MeshBullet() = default;

MeshBullet::~MeshBullet() {
  if (m_bRegistered) MapRegistry::UnregisterBullet(this);
  if (m_pWeapon) m_pWeapon->Release();
}

MeshBullet* MeshBullet::Launch(const Vector3& origin, Weapon* weapon, const Vector3& target) {
  SceneManager* scenes = SceneManager::Get();
  if (!weapon || !weapon->GetMeshTemplate() || !scenes) return nullptr;
  Vector3 dh(target.x - origin.x, 0.0f, target.z - origin.z);
  float length = Vector3Length(dh);
  if (!(length > 0.0f)) length = 1.0f;
  dh = dh * (1.0f / length);
  float yaw = std::atan2(dh.z, dh.x);
  if (yaw < 0.0f) yaw += 6.2831855f;
  // Turns the angle from +x towards +z into one counted from +z: a target along +x gives 90, along
  // +z gives 0, along -x gives -90.
  const float heading = 90.0f - yaw * 57.29578f;

  static uint32_t s_uCount = 0;
  char name[64];
  std::snprintf(name, sizeof(name), "ZTemp/MeshBullet/%u", ++s_uCount);
  auto* bullet = dynamic_cast<MeshBullet*>(scenes->CreateByTypeName("MeshBullet", name, ""));
  if (!bullet) return nullptr;
  bullet->SetSaveable(false);
  bullet->SetPos(origin);
  const Variant shape(static_cast<Scriptable*>(weapon->GetMeshTemplate()));
  bullet->SetTemplateCB(&shape, 0);

  float homing = 0.0f;
  const Vector3 velocity = LaunchVelocity(weapon, dh, &homing);
  if (homing > 0.0f) {
    bullet->m_vHomingTarget = target;
    bullet->m_fHomingStrength = homing;
  }
  bullet->SetVelocity(velocity, heading);
  bullet->Arm(weapon);
  return bullet;
}

// AddRef comes before Release so that arming again with the same weapon cannot drop its last
// reference. Null disarms the projectile, and the next UpdateLogic then takes it out of the scene.
void MeshBullet::Arm(Weapon* weapon) {
  if (weapon) weapon->AddRef();
  if (m_pWeapon) m_pWeapon->Release();
  m_pWeapon = weapon;
  m_vAcceleration = weapon ? weapon->GetMeshAccel() : Vector3(0.0f, 0.0f, 0.0f);
  m_iImpactsLeft = weapon ? weapon->GetMeshImpactsResistance() : 0;
}

// Type 1, and type 0 with almost no vertical acceleration, fly straight at speed.z along dh with
// speed.y upwards, plus a random offset. Type 0 otherwise flies an arc, type 2 starts straight and
// homes, and other types get zero velocity.
Vector3 MeshBullet::LaunchVelocity(Weapon* weapon, const Vector3& dh, float* homingStrength) {
  if (homingStrength) *homingStrength = 0.0f;
  const float r1 = RandomSigned(), r2 = RandomSigned(), r3 = RandomSigned();
  const Vector3 r = Vector3Normalized(Vector3(r3, r2, r1));
  const Vector3& spread = weapon->GetMeshSpeedRand();
  const Vector3 jitter(spread.x * r.x, spread.y * r.y, spread.z * r.z);
  const Vector3& speed = weapon->GetMeshSpeed();
  const Vector3& accel = weapon->GetMeshAccel();
  const int32_t type = weapon->GetMeshVelocityType();
  const Vector3 fixed(speed.z * dh.x + jitter.x, speed.y + jitter.y, speed.z * dh.z + jitter.z);
  if (type == 1 || (type == 0 && std::fabs(accel.y) < 0.1f)) return fixed;
  if (type == 0) {
    // An arc of height h and length D back to the launch height.
    const float g = std::fabs(accel.y);
    const float h = std::fabs(speed.y + spread.y * RandomUnit());
    const float D = std::fabs(speed.z + spread.z * RandomUnit());
    // The rise to h takes vy / g, and the fall as long. With g = 10 and h = 5, vy is 10 and T is
    // 2; for D = 20 and an accel.z of 2, vf is (20 - 4) / 2 = 8. For a T of 0.01 or less D serves
    // as the speed, which avoids dividing by almost nothing.
    const float vy = std::sqrt(2.0f * g * h);
    const float T = 2.0f * vy / g;
    const float vf = T > 0.01f ? (D - accel.z * T * T * 0.5f) / T : D;
    return Vector3(dh.x * vf, vy, dh.z * vf);
  }
  if (type == 2) {
    // At least 0.001, since Launch takes a strength of 0 as no homing, and at most 1, where a
    // single step turns the velocity fully.
    if (homingStrength) *homingStrength = std::min(1.0f, std::max(0.001f, weapon->GetMeshOrientSpeed()));
    return fixed;
  }
  return Vector3(0.0f, 0.0f, 0.0f);
}

void MeshBullet::SetVelocity(const Vector3& velocity, float heading) {
  m_vVelocity = velocity;
  m_fHeading = heading;
  m_qInitialRotation = QuaternionFromEulerDegrees(0.0f, heading, 0.0f);
  SetRot(m_qInitialRotation);
}

// Only a Character gives an owner id; for others it is -1. The shot id is set before registering,
// and a second call changes the ids without registering twice.
void MeshBullet::SetOwner(GameActor* owner, uint32_t bulletId) {
  m_pOwner = owner;
  m_iOwnerId = dynamic_cast<Character*>(owner) ? owner->GetNetworkID() : -1;
  m_uBulletId = bulletId;
  if (!m_bRegistered) MapRegistry::RegisterBullet(this);
  m_bRegistered = true;
}

// The top five bits of the shot id hold the slot that fired, with 8 for the host: 0x40000005 >> 27
// is 8. Offline, and for id 0, the answer is true on any peer.
bool MeshBullet::IsAuthority() const {
  if (!IsOnline()) return true;
  const int32_t index = static_cast<int32_t>(m_uBulletId >> 27);
  return index == LocalIndex() || (IsNetworkAuthority() && index == 8) || m_uBulletId == 0;
}

bool MeshBullet::OwnsShot() const {
  const int32_t index = static_cast<int32_t>(m_uBulletId >> 27);
  return index == LocalIndex() || (IsNetworkAuthority() && index == 8);
}

void MeshBullet::SendFate(bool stop, int32_t targetId) const {
  if (!IsOnline() || !OwnsShot()) return;
  if (IShotMessages* messages = GetShotMessages()) messages->SendDestroyMeshBullet(stop, m_uBulletId, targetId);
}

bool MeshBullet::OnDestroyMessage(bool stop, uint32_t bulletId, int32_t targetId, int32_t senderIndex) {
  // Only the peer that owns the shot decides its fate: its player, or the host (8).
  if (static_cast<int32_t>(bulletId >> 27) != senderIndex) {
    CV_LOG(LOG_ERROR, "MeshBullet::OnDestroyMessage->ERROR: %s", "shot %u is not the sender's (%d)", bulletId,
           senderIndex);
    return false;
  }
  auto* bullet = dynamic_cast<MeshBullet*>(MapRegistry::FindBullet(bulletId));
  if (!bullet) return true;
  if (stop) {
    // Requests are only noted here; UpdateLogic carries them out in its own order.
    bullet->m_bStopRequested = true;
    bullet->m_iStopTargetId = targetId;
  } else {
    CV_LOG(LOG_INFO, "Network: %s", "Destroy mesh bullet %u", bulletId);
    bullet->m_bDestroyRequested = true;
  }
  return true;
}

void MeshBullet::onAddToScene() {
  if (IsAuthority() && m_pWeapon) {
    // What it starts inside is never struck by the overlap test.
    const float R = m_pWeapon->GetMeshRadius();
    if (PhysicManager* physics = PhysicManager::Get()) {
      const Vector3& p = GetPos();
      for (Entity* body : physics->Query2D(Vector2(p.x - R, p.z - R), Vector2(p.x + R, p.z + R), 255, 255))
        if (body && body != m_pOwner) m_aAlreadyHit.insert(body->GetSerial());
    }
  }
  SetProperty(Variant(int32_t(2)), this, "ActivationType");
  EffectEntity::onAddToScene();
  if (!IsEffectActive()) {
    const Variant on(true);
    SetTestCB(&on, 0);
  }
}

void MeshBullet::onRemoveFromScene() {
  if (m_pWeapon) m_pWeapon->Release();
  m_pWeapon = nullptr;
  if (m_bRegistered) MapRegistry::UnregisterBullet(this);
  m_bRegistered = false;
  EffectEntity::onRemoveFromScene();
}

// A Character carries the projectile along at its present local position. Any other target, or
// null, leaves it hanging where it is with its motion cleared. In both cases m_bStopped keeps
// UpdateLogic from testing or moving it further.
void MeshBullet::AttachOrStop(GameActor* target) {
  if (auto* character = dynamic_cast<Character*>(target)) {
    // Kept where it is, relative to the character.
    const Matrix inverse = MatrixInverse(character->GetWorldMatrix());
    const Vector3 local = Vector3TransformCoord(GetPos(), inverse);
    character->AttachEntity(this, nullptr, local, Quaternion(0.0f, 0.0f, 0.0f, 1.0f));
  } else {
    m_vVelocity = m_vAcceleration = m_vHomingTarget = Vector3(0.0f, 0.0f, 0.0f);
    m_fHomingStrength = 0.0f;
  }
  m_bStopped = true;
}

bool MeshBullet::IsFriendlyFire(Entity* struck) const {
  auto* target = dynamic_cast<Character*>(struck);
  if (!target || !m_pWeapon) return false;
  auto* shooter = dynamic_cast<Character*>(m_iOwnerId != -1 ? MapRegistry::FindGameActor(m_iOwnerId) : nullptr);
  return Weapon::GetDamageFactor(shooter, target, m_pWeapon) == 0.0f;
}

// Answers whether the projectile must die. A die value of 1 ends it on anything. A value of 2 ends
// it on anything but a character, unless it has neither the attach flag nor an impact limit and so
// bounces. With other values, a projectile that has a limit stops at whatever is no character and
// counts the characters it passes.
bool MeshBullet::OnImpact(Entity* object, const Vector3& point, const Vector3& normal) {
  Weapon* weapon = m_pWeapon;
  if (!weapon) return true;
  auto* actor = dynamic_cast<GameActor*>(object);
  m_bAbsorbed = actor && actor->OnHit(HIT_MESH_BULLET, this, 0) != 0;
  if (!m_bAbsorbed) weapon->SpawnImpactFX(GetPos(), weapon->GetImpactOrientation(Vector3Normalized(m_vVelocity), normal));
  (void)point;
  const int32_t die = weapon->GetMeshDieOnCollision();
  if (die == 1) return true;
  const bool character = dynamic_cast<Character*>(object) != nullptr;
  bool result = die == 2 ? !character : false;
  if (weapon->GetMeshAttachOnCollision()) {
    AttachOrStop(actor);
    SendFate(true, character ? actor->GetNetworkID() : 0);
    return result;
  }
  if (m_iImpactsLeft >= 0) {
    if (!character) {
      AttachOrStop(nullptr);
      SendFate(true, 0);
    } else if (die != 2 && m_iImpactsLeft > 0) {
      // A resistance of 3 lets it pass two characters and die on the third; one of 0 is never
      // counted down, so it passes them all.
      if (--m_iImpactsLeft == 0) result = true;
    }
    return result;
  }
  // A projectile without an impact limit bounces off the surface at half its speed.
  const float speed = Vector3Length(m_vVelocity);
  const Vector3 n = Vector3Normalized(normal);
  const Vector3 reflected = m_vVelocity - n * (2.0f * (m_vVelocity.x * n.x + m_vVelocity.y * n.y + m_vVelocity.z * n.z));
  // A velocity of (3, -4, 0) on the normal (0, 1, 0) is reflected to (3, 4, 0) and leaves as (1.5,
  // 2, 0).
  m_vVelocity = Vector3Normalized(reflected) * (0.5f * speed);
  return false;
}

// Gathers bodies in a square around the projectile, then tests the characters among them more
// closely; m_pWeapon must be set. Another effect ends the projectile whatever OnImpact answers.
bool MeshBullet::Overlaps() {
  const float R = m_pWeapon->GetMeshRadius();
  PhysicManager* physics = PhysicManager::Get();
  if (!physics) return false;
  const Vector3 p = GetPos();
  for (Entity* body : physics->Query2D(Vector2(p.x - R, p.z - R), Vector2(p.x + R, p.z + R), GROUP_BULLETS, MASK_ALL)) {
    if (!body || body == m_pOwner || body->IsDeleted()) continue;
    if (dynamic_cast<EffectEntity*>(body)) {
      OnImpact(body, body->GetPos(), Vector3Normalized(body->GetPos() - p));
      return true;
    }
    auto* character = dynamic_cast<Character*>(body);
    if (!character) continue;
    const Vector3 local = Vector3TransformCoord(p, MatrixInverse(character->GetWorldMatrix()));
    // The radius comes back as the bits of a float in an int32_t, so they are copied and not
    // converted.
    const int32_t bits = character->OnHit(HIT_RADIUS_QUERY, nullptr, 0);
    float r = 0.0f;
    std::memcpy(&r, &bits, sizeof(r));
    const BoundingBox box = character->GetBoundingBox();
    bool touched = false;
    if (r <= 0.0f) {
      const float dx = std::max({box.vMin.x - local.x, 0.0f, local.x - box.vMax.x});
      const float dy = std::max({box.vMin.y - local.y, 0.0f, local.y - box.vMax.y});
      const float dz = std::max({box.vMin.z - local.z, 0.0f, local.z - box.vMax.z});
      touched = dx * dx + dy * dy + dz * dz <= R * R;
    } else {
      // An upright cylinder: with R 0.5 and r 0.4 it touches up to 0.9 away in x and z, and height
      // counts only when the weapon does not collide in 2D.
      touched = local.x * local.x + local.z * local.z <= (R + r) * (R + r) &&
                (m_pWeapon->GetMeshBulletCollision2D() || (local.y >= box.vMin.y && local.y <= box.vMax.y));
    }
    // Marked only once touched, so a character that was merely near can still be struck later,
    // while one the projectile is passing through is struck a single time and not in each frame.
    if (!touched || !m_aAlreadyHit.insert(character->GetSerial()).second) continue;
    if (IsFriendlyFire(character) || !IsAuthority()) continue;
    if (OnImpact(character, character->GetPos(), Vector3Normalized(character->GetPos() - p))) return true;
  }
  return false;
}

// Marked dead first, so UpdateLogic does nothing more. The extra reference keeps the weapon alive
// if the sub weapon or effect takes this projectile out of the scene, and m_pWeapon is read again
// afterwards because that would have cleared it.
void MeshBullet::Die() {
  m_bDead = true;
  if (Weapon* weapon = m_pWeapon) {
    weapon->AddRef();
    weapon->FireSubWeapon(GetPos(), m_qInitialRotation, m_iOwnerId, m_uBulletId);
    if (weapon->GetEffect() != 0) weapon->SpawnGameplayEffect(GetPos(), -1.0f, m_iOwnerId, false);
    weapon->Release();
  }
  SendFate(false, 0);
  if (m_pWeapon) m_pWeapon->Release();
  m_pWeapon = nullptr;
  if (IsInScene())
    LeaveScene(this);
}

void MeshBullet::Move(float dt) {
  const Vector3& spin = m_pWeapon->GetMeshRotationSpeed();
  const bool oriented = m_pWeapon->GetMeshSpeedOriented();
  if (spin.x != 0.0f || spin.y != 0.0f || spin.z != 0.0f) {
    const Quaternion base = oriented ? Facing(Vector3Normalized(m_vVelocity)) : m_qInitialRotation;
    // The angles come from the age and are not added up frame by frame: 90 degrees a second at age
    // 0.5 gives 45.
    SetRot(QuaternionMultiply(
        base, QuaternionFromEulerDegrees(spin.z * m_fAge, spin.y * m_fAge, spin.x * m_fAge)));
  } else if (oriented) {
    SetRot(Facing(Vector3Normalized(m_vVelocity)));
  }
  const float R = m_pWeapon->GetMeshRadius();
  const Vector3 toTarget = m_vHomingTarget - GetPos();
  if (Vector3LengthSq(toTarget) < (R > 0.1f ? R * R : 0.5f)) m_fHomingStrength = 0.0f;
  const float speed = Vector3Length(m_vVelocity);
  // Fixed steps keep the turn from depending on the frame rate, and the clock's rest is carried
  // over: starting from 0, a frame of 0.04 seconds makes two steps and leaves about 0.0067.
  while (m_fHomingStrength > 0.0f && m_fHomingClock > HOMING_STEP) {
    m_vVelocity = m_vVelocity + (Vector3Normalized(toTarget) * speed - m_vVelocity) * m_fHomingStrength;
    m_fHomingClock -= HOMING_STEP;
  }
  // Moves before accelerating, so without a bounce or a homing turn it covers the same step that
  // UpdateLogic's rays have just tested.
  SetPos(GetPos() + m_vVelocity * dt);
  const float a = m_vAcceleration.z * dt;
  const Vector3 v = Vector3Normalized(m_vVelocity);
  m_vVelocity.x += a * v.x;
  m_vVelocity.z += a * v.z;
  m_vVelocity.y += m_vAcceleration.y * dt;
}

void MeshBullet::UpdateLogic() {
  if (m_bDead) return;
  Weapon* weapon = m_pWeapon;
  if (!weapon) {
    m_bDead = true;
    if (IsInScene())
      LeaveScene(this);
    return;
  }
  const float dt = EffectEntity::FrameSeconds();
  EffectEntity::UpdateLogic();
  m_fAge += dt;
  m_fHomingClock += dt;
  bool dying = false;
  if (m_fAge > weapon->GetMeshLifeTime()) {
    if (!weapon->GetMeshDieOnLifeEnds()) {
      // Its life is over without a blast.
      m_bDead = true;
      m_pWeapon->Release();
      m_pWeapon = nullptr;
      if (IsInScene())
        LeaveScene(this);
      return;
    }
    dying = true;
  }
  if (m_bStopRequested) {
    m_bStopRequested = false;
    // An id of 0, or an actor not found on this peer, stops it in place.
    AttachOrStop(m_iStopTargetId != 0 ? MapRegistry::FindGameActor(m_iStopTargetId) : nullptr);
  }
  // A destroy request waits while the projectile is stopped (it only ages).
  if (!dying && !m_bStopped) {
    const Vector3 pos = GetPos();
    const Vector3 step = m_vVelocity * dt;
    const Vector3 before = m_vVelocity;
    bool struck2D = false;
    PhysicManager* physics = PhysicManager::Get();
    const bool authority = IsAuthority();
    if (weapon->GetMeshBulletCollision2D() && physics) {
      PhysicManager::RaycastResult hit;
      Entity* struck = physics->RaycastClosest2D(Vector2(pos.x, pos.z), Vector2(pos.x + step.x, pos.z + step.z),
                                                 GROUP_BULLETS, MASK_ALL, &hit, m_pOwner);
      // A map actor is struck on any peer, but a character only where the shot has its authority;
      // the other peers follow the message from SendFate.
      if (struck && !IsFriendlyFire(struck) && (IsMapActor(struck) || authority)) {
        dying = OnImpact(struck, Vector3(hit.point.x, pos.y, hit.point.y), -Vector3Normalized(m_vVelocity));
        struck2D = true;
      }
    }
    if (!dying) {
      PhysicManager::RaycastResult hit;
      Entity* struck = nullptr;
      if (physics && !m_bStopped) {
        struck = physics->RaycastClosest(pos, pos + step, GROUP_BULLETS, MASK_ALL, &hit, m_pOwner);
        if (!hit.hit) struck = physics->RaycastClosest(pos, pos + step, MASK_ALL, GROUP_GROUND, &hit, m_pOwner);
      }
      bool ignored = struck && (IsFriendlyFire(struck) || (!IsMapActor(struck) && !authority));
      if (m_bDestroyRequested) {
        // OnImpact is run for its effects only; the request ends the projectile whatever it
        // answers.
        dying = OnImpact(struck, pos, -Vector3Normalized(m_vVelocity)) || true;
      } else if (hit.hit && !ignored && !m_bStopped) {
        // Turned back along its path: the normal is the velocity it came with.
        const Vector3 n = struck2D ? -Vector3Normalized(m_vVelocity) : before;
        dying = OnImpact(struck, hit.point, n);
      }
    }
    const float R = weapon->GetMeshRadius();
    // The radius tests wait until speed times age exceeds 2R, so the projectile can get clear of
    // where it started: at speed 10 with R 0.5 that is after 0.1 seconds.
    if (!dying && !m_bStopped && R > 0.0f && Vector3LengthSq(m_vVelocity) * m_fAge * m_fAge > 4.0f * R * R) {
      Map* map = Map::GetCurrent();
      IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
      if (terrain && terrain->GetHeight(GetPos().x, GetPos().z) > GetPos().y)
        dying = OnImpact(nullptr, GetPos(), Vector3(0.0f, 1.0f, 0.0f));
      else
        dying = Overlaps();
    }
    if (!dying && m_bDestroyRequested) {
      if (!m_bAbsorbed) OnImpact(nullptr, GetPos(), Vector3(0.0f, 1.0f, 0.0f));
      dying = true;
    }
  }
  if (dying) {
    Die();
    return;
  }
  if (!m_bStopped) Move(dt);
}

// ---------------------------------------------------------------- the service

namespace {

class MeshBullets final : public IMeshBullets {
 public:
  // The cast is unchecked, so record must be the same MeshBullet pointer that OnImpact hands to
  // OnHit.
  bool Describe(void* record, MeshBulletHit* out) override {
    // The struck actor is handed the projectile itself.
    auto* bullet = static_cast<MeshBullet*>(record);
    if (!bullet || !out || !bullet->GetWeapon()) return false;
    out->pWeapon = bullet->GetWeapon();
    out->vPosition = bullet->GetPos();
    out->vVelocity = bullet->GetVelocity();
    out->iOwnerId = bullet->GetOwnerId();
    return true;
  }
  Entity* Spawn(const Vector3& origin, Weapon* weapon, const Vector3& target, GameActor* owner,
                uint32_t bulletId) override {
    MeshBullet* bullet = MeshBullet::Launch(origin, weapon, target);
    if (bullet) bullet->SetOwner(owner, bulletId);
    return bullet;
  }
};

MeshBullets s_Bullets;

}  // namespace

namespace MeshBulletService {

// The slot gets the address of s_Bullets, which has static storage and so needs no owner.
void Install() { ServiceSlot<IMeshBullets>::Set(&s_Bullets); }

}  // namespace MeshBulletService
