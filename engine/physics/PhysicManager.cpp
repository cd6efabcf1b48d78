/*
 * Publishes the physics manager through service slots and supplies the answers that hold when no
 * simulation backend overrides them: rays and area queries find nothing. Group names sit in one
 * mutex-guarded list for the whole process, where a name's position decides its bit. Terrain
 * bodies are configured here and reach the worlds through the virtual AddObject and RemoveObject.
 * RayBatch2D works the same way: it takes the manager's hold through virtual hooks on its first
 * ray and gives it back once.
 */
#include "engine/physics/PhysicManager.h"

#include <cstring>
#include <mutex>
#include <string>

#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicBodyInstance.h"
#include "engine/physics/PhysicCharacterInstance.h"
#include "engine/physics/PhysicGhostObjectInstance.h"
#include "engine/physics/PhysicResources.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/physics/PhysicShapes.h"

namespace Corvane {

namespace {

// The process-wide group names; the slot after the last name stays empty.
std::mutex s_GroupMutex;
std::vector<std::string> s_aGroupNames;

}  // namespace

PhysicManager::PhysicManager() {
  ServiceSlot<PhysicManager>::Set(this);
  SetScenePhysicsHost(this);
  ServiceSlot<ITerrainPhysics>::Set(this);
}

PhysicManager::~PhysicManager() {
  ServiceSlot<PhysicManager>::Clear(this);
  ServiceSlot<IScenePhysicsHost>::Clear(this);
  ServiceSlot<ITerrainPhysics>::Clear(this);
  // The names belong to the last manager alive.
  if (!ServiceSlot<PhysicManager>::Get()) ClearGroupNames();
}

PhysicManager* PhysicManager::Get() { return ServiceSlot<PhysicManager>::Get(); }

// Builds a body of zero mass, which a rigid-body solver treats as immovable. Shape, pose and
// filter bits are set before AddObject because that call may put the body into the world at once.
// Returns null when no rigid body plugin can be obtained.
PluginNode* PhysicManager::AddTerrainBody(const TerrainHeightField& field) {
  PhysicRigidBody* body = GetPlugin<PhysicRigidBody>();
  if (!body) return nullptr;
  HeightfieldData data;
  data.iColumns = field.iColumns;
  data.iRows = field.iRows;
  data.fMinHeight = field.fMinHeight;
  data.fMaxHeight = field.fMaxHeight;
  data.aHeights = field.aHeights;
  body->m_iKind = PHYSIC_SHAPE_HEIGHTFIELD;
  body->m_fMass = 0.0f;
  body->SetHeightfield(&data);
  body->SetPosition(Vector3(0.0f, 0.0f, 0.0f));
  body->SetRotation(Quaternion(0.0f, 0.0f, 0.0f, 1.0f));
  body->SetColGroup(field.uColGroup);
  body->SetColMask(field.uColMask);
  AddObject(body);
  return body;
}

// A null pointer or a node of another type fails the cast and is ignored.
void PhysicManager::RemoveTerrainBody(PluginNode* body) {
  if (PhysicRigidBody* rigid = dynamic_cast<PhysicRigidBody*>(body)) RemoveObject(rigid);
}

bool PhysicManager::IsTerrainBodyInWorld(PluginNode* body) const {
  PhysicRigidBody* rigid = dynamic_cast<PhysicRigidBody*>(body);
  return rigid && rigid->IsEnabled();
}

void PhysicManager::RegisterProperties(const char* typeName) {
  EntityResourceManager::RegisterProperties(typeName);
  // Enabled needs a setter so that a property write also reaches the virtual SetEnabled; the three
  // flags below are registered without one.
  RegisterProperty(typeName,
                   PropertyInfo(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1, MakeSetter(&PhysicManager::SetEnabledCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "DisableRaycasts", CV_OFFSET(m_bDisableRaycasts), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Paused", CV_OFFSET(m_bPaused), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Debug", CV_OFFSET(m_bDebug), 1));
}

void PhysicManager::onCreate() {
  RegisterPlugin<PhysicRigidBody>(this);
  RegisterPlugin<PhysicCharacter>(this);
  RegisterPlugin<PhysicCharacterInstance>(this);
  RegisterPlugin<PhysicGhostObject>(this);
  RegisterPlugin<PhysicGhostObjectInstance>(this);
  RegisterPlugin<PhysicBody>(this);
  RegisterPlugin<PhysicBodyInstance>(this);
}

void PhysicManager::Init() {
  // The defaults go in only when the list is empty, so names registered earlier keep their bits.
  // On an empty list "Static" becomes bit 1, "Dynamic" 2 and "Kinematic" 4. The mutex is not
  // recursive, so it must not be held across these calls.
  if (GetGroupNameCount() == 0) {
    RegisterGroupName("Static");
    RegisterGroupName("Dynamic");
    RegisterGroupName("Kinematic");
  }
  EntityResourceManager::Init();
}

// A missing value counts as false. m_bEnabled keeps the requested state, while SetEnabled records
// and applies the effective one.
void PhysicManager::SetEnabledCB(const Variant* value, uint32_t element) {
  m_bEnabled = value && value->ToBool();
  SetEnabled(m_bEnabled);
}

Entity* PhysicManager::RaycastClosest2D(const Vector2&, const Vector2&, uint32_t, uint32_t, RaycastResult* result,
                                        Entity*) {
  if (result) result->hit = false;
  return nullptr;
}

// The hold is taken lazily, so a batch that casts nothing never locks. After Release the next ray
// takes it again, and the Held variant relies on it being in place.
Entity* PhysicManager::RayBatch2D::Closest(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask,
                                           RaycastResult* result, Entity* ignore) {
  if (!m_pManager) {
    if (result) result->hit = false;
    return nullptr;
  }
  if (!m_bHeld) {
    m_pManager->HoldRays();
    m_bHeld = true;
  }
  return m_pManager->RaycastClosest2DHeld(from, to, group, mask, result, ignore);
}

// The flag makes repeated calls harmless, including the one from the destructor, so each HoldRays
// is matched by exactly one ReleaseRays.
void PhysicManager::RayBatch2D::Release() {
  if (!m_bHeld) return;
  m_bHeld = false;
  m_pManager->ReleaseRays();
}

std::vector<ID> PhysicManager::RaycastMulti2D(const Vector2&, const Vector2&, uint32_t, uint32_t, Entity*) {
  return {};
}

Entity* PhysicManager::RaycastClosest(const Vector3&, const Vector3&, uint32_t, uint32_t, RaycastResult* result,
                                      Entity*) {
  if (result) result->hit = false;
  return nullptr;
}

std::vector<ID> PhysicManager::RaycastMulti(const Vector3&, const Vector3&, uint32_t, uint32_t, Entity*) { return {}; }

std::vector<Entity*> PhysicManager::Query2D(const Vector2&, const Vector2&, uint32_t, uint32_t) { return {}; }

bool PhysicManager::RegisterGroupName(const char* name) {
  std::lock_guard<std::mutex> lock(s_GroupMutex);
  // The limit keeps the highest index at 30, so the shift in GetGroupBit stays inside 32 bits.
  if (!name || s_aGroupNames.size() >= MAX_GROUP_NAMES) {
    CV_LOG(LOG_ERROR, "Corvane::PhysicManager::RegisterGroupName->ERROR: %s", "Cannot register group name %s",
           name ? name : "(null)");
    return false;
  }
  s_aGroupNames.emplace_back(name);
  return true;
}

const char* PhysicManager::GetGroupName(uint32_t index) {
  std::lock_guard<std::mutex> lock(s_GroupMutex);
  return index < s_aGroupNames.size() ? s_aGroupNames[index].c_str() : nullptr;
}

uint32_t PhysicManager::GetGroupNameCount() {
  std::lock_guard<std::mutex> lock(s_GroupMutex);
  return static_cast<uint32_t>(s_aGroupNames.size());
}

// The first match wins, so a name registered twice resolves to its lower bit. The third name has
// index 2 and gives 1 << 2 = 4.
uint32_t PhysicManager::GetGroupBit(const char* name) {
  if (!name) return 0;
  std::lock_guard<std::mutex> lock(s_GroupMutex);
  for (size_t i = 0; i < s_aGroupNames.size(); ++i)
    if (s_aGroupNames[i] == name) return 1u << i;
  return 0;
}

void PhysicManager::ClearGroupNames() {
  std::lock_guard<std::mutex> lock(s_GroupMutex);
  s_aGroupNames.clear();
}

}  // namespace Corvane
