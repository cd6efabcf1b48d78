/*
 * Keeps a dynamic circle in the manager's 2D world for an entity, whose x and z are the circle's x
 * and y. Attaching settles size and filter and then registers with the manager; SetInWorld makes
 * or destroys the body. From then on Update either moves the body to where code put the entity, or
 * hands it the wanted velocity and reads back its position. Update and SetPosition2D take the body
 * lock first and the manager's lock second, and code that needs both must keep that order.
 */
#include "engine/physics/PhysicCharacterInstance.h"

#include <box2d/box2d.h>

#include "engine/foundation/Log.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/physics/PhysicResources.h"
#include "engine/physics/PhysicShapes.h"
#include "engine/resources/Entity.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// PhysicCharacterInstance

PhysicCharacter* PhysicCharacterInstance::GetCharacter() const { return ptr_cast<PhysicCharacter>(GetMaster()); }

void PhysicCharacterInstance::GetResourceDefaults(Vector3& size, int32_t& group, int32_t& mask) const {
  PhysicCharacter* character = GetCharacter();
  size = character ? character->GetInitSize() : Vector3(1.0f, 1.0f, 1.0f);
  group = character ? character->GetColGroup() : 1;
  mask = character ? character->GetColMask() : 255;
}

// Only checks the value; the Bullet class calls this first and stores the velocity when the answer
// is true.
bool PhysicCharacterInstance::SetVelocity2D(const Vector2& velocity) {
  if (IsFiniteVector(velocity)) return true;
  CV_LOG(LOG_ERROR, "Corvane::PhysicCharacterInstance::SetVelocity2D->ERROR: %s", "Refused a non-finite velocity");
  return false;
}

bool PhysicCharacterInstance::SetPosition2D(const Vector2& position) {
  if (!IsFiniteVector(position)) {
    CV_LOG(LOG_ERROR, "Corvane::PhysicCharacterInstance::SetPosition2D->ERROR: %s", "Refused a non-finite position");
    return false;
  }
  m_vPosition2D = position;
  return true;
}

// ---------------------------------------------------------------------------
// PhysicCharacterBulletInstance

PhysicCharacterBulletInstance::~PhysicCharacterBulletInstance() {
  // An instance that has already left the world has nothing to undo. If the removal below takes
  // the body out, the SetInWorld call after it returns at once.
  if (!m_bInWorld) return;
  RemoveFromManager();
  SetInWorld(false);
}

void PhysicCharacterBulletInstance::onAttach(Entity* entity) {
  // The base class settles size, group and mask, which the body is built from, so it has to run
  // before the registration.
  PhysicCharacterInstance::onAttach(entity);
  AddToManager();
}

void PhysicCharacterBulletInstance::onDetach(Entity* entity) {
  SetActive(false);
  RemoveFromManager();
}

void PhysicCharacterBulletInstance::SetEnabled(bool enabled) {
  if (!IsRegistrationSuspended()) SetInWorld(enabled);
}

void PhysicCharacterBulletInstance::Rebuild() {
  RebuildWhenInWorld();
}

void PhysicCharacterInstance::WriteOwnerPosition(const Vector3& position) {
  if (Entity* entity = GetOwnerEntity()) WriteEntityPose(position, entity->GetRot());
}

bool PhysicCharacterBulletInstance::SetVelocity2D(const Vector2& velocity) {
  if (!PhysicCharacterInstance::SetVelocity2D(velocity)) return false;
  // Only stored here. Update passes it to the body again each time it finds no new position or
  // scale, so it holds until another one is set.
  m_vWantedVelocity = velocity;
  return true;
}

bool PhysicCharacterBulletInstance::SetPosition2D(const Vector2& position) {
  if (!PhysicCharacterInstance::SetPosition2D(position)) return false;
  PhysicManagerBullet* manager = GetBulletManager();
  // The lock is tried last, so it is taken only when there is a body to move and is released again
  // below.
  if (m_pBody2D && manager && TryLockBody()) {
    ScopedLock managerHold(*manager);
    m_pBody2D->SetTransform(b2Vec2(position.x, position.y), 0.0f);
    managerHold.Release();
    UnlockBody();
  }
  return true;
}

void PhysicCharacterBulletInstance::SetInWorld(bool inWorld) {
  if (inWorld == m_bInWorld) return;
  // Records what was asked for, while m_bIn2DWorld records that a body was really made. The two
  // differ when the manager, its 2D world or the entity is absent, so Update tests both.
  m_bInWorld = inWorld;
  PhysicManagerBullet* manager = GetBulletManager();
  Entity* entity = GetOwnerEntity();
  if (!inWorld) {
    m_bIn2DWorld = false;
    ScopedLock managerHold(manager);
    // Box2D destroys the fixture together with its body, so m_pFixture only needs clearing.
    if (m_pBody2D && manager && manager->GetWorld2D()) manager->GetWorld2D()->DestroyBody(m_pBody2D);
    managerHold.Release();
    m_pBody2D = nullptr;
    m_pFixture = nullptr;
    return;
  }
  if (!manager || !manager->GetWorld2D() || !entity) return;
  b2BodyDef def;
  def.type = b2_dynamicBody;
  def.position = b2Vec2(entity->GetPos().x, entity->GetPos().z);
  def.allowSleep = true;
  def.awake = true;
  def.userData.pointer = reinterpret_cast<uintptr_t>(entity);
  b2CircleShape circle;
  // Size.x is the diameter: 0.8 gives a radius of 0.4.
  circle.m_radius = m_vSize.x * 0.5f;
  b2FixtureDef fixture;
  fixture.shape = &circle;
  fixture.density = 0.0f;
  fixture.friction = 0.0f;
  fixture.restitution = 0.0f;
  fixture.filter.categoryBits = static_cast<uint16_t>(GetColGroup() & PhysicManager::FILTER_BITS);
  fixture.filter.maskBits = static_cast<uint16_t>(GetColMask() & PhysicManager::FILTER_BITS);
  // Group 0 leaves the decision to the category and mask bits; a non-zero group shared by two
  // fixtures would override them.
  fixture.filter.groupIndex = 0;
  ScopedLock managerHold(*manager);
  // Box2D copies the definitions and the circle, so these locals need not outlive the call.
  m_pBody2D = manager->GetWorld2D()->CreateBody(&def);
  m_pFixture = m_pBody2D->CreateFixture(&fixture);
  // Box2D 2.4 leaves a density-0 dynamic body without mass, so contacts would
  // not push it: mass 1 and no rotational inertia, as older versions forced.
  b2MassData mass;
  mass.mass = 1.0f;
  mass.center = b2Vec2(0.0f, 0.0f);
  mass.I = 0.0f;
  m_pBody2D->SetMassData(&mass);
  managerHold.Release();
  m_vPosition2D = Vector2(def.position.x, def.position.y);
  m_bIn2DWorld = true;
}

void PhysicCharacterBulletInstance::Update() {
  PhysicCharacterInstance::Update();
  Entity* entity = GetOwnerEntity();
  PhysicManagerBullet* manager = GetBulletManager();
  if (!m_bInWorld || !m_bIn2DWorld || !m_pBody2D || !entity || !manager || !TryLockBody()) return;
  const uint8_t changes = EntityChanges();
  if (changes & TRANSFORM_SCALE) {
    // The body lock is not recursive, so it is given back before the manager takes the instance
    // out and puts it in again.
    UnlockBody();
    ReenterWorlds();
    return;
  }
  ScopedLock managerHold(*manager);
  if (changes & TRANSFORM_POS) {
    // A move by code wins over the wanted velocity in this update: the body is placed there
    // directly instead of travelling.
    m_pBody2D->SetTransform(b2Vec2(entity->GetPos().x, entity->GetPos().z), 0.0f);
  } else {
    m_pBody2D->SetLinearVelocity(b2Vec2(m_vWantedVelocity.x, m_vWantedVelocity.y));
    const b2Vec2& p = m_pBody2D->GetPosition();
    m_vPosition2D = Vector2(p.x, p.y);
  }
  managerHold.Release();
  UnlockBody();
}

}  // namespace Corvane
