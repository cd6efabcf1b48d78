/*
 * Runs a Bullet 3D world next to a Box2D world and answers rays and area queries from them. One
 * manager lock guards the worlds, the object lists and the mesh cache. Objects register through
 * AddObject and join the worlds on the main thread; those added from other threads wait in a
 * deferred list until an enabled Update. Update steps the worlds itself or leaves that to a
 * renderer task, then lets the objects run PostStep. On shutdown the task stops first, then the
 * objects leave, and only then are the worlds destroyed.
 */
#include "engine/physics/PhysicManagerBullet.h"

#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <btBulletDynamicsCommon.h>
#include <box2d/box2d.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Profiler.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicBodyInstance.h"
#include "engine/physics/PhysicCharacterInstance.h"
#include "engine/physics/PhysicGhostObjectInstance.h"
#include "engine/physics/PhysicResources.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/physics/PhysicShapes.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererTask.h"
#include "engine/resources/Entity.h"

namespace Corvane {

// One cached triangle mesh. The shape reads its vertices and indices straight from the two
// vectors, so they must stay alive and unresized as long as the shape is in use. An entry with
// bComplete false is a placeholder for a build in progress.
struct PhysicManagerBullet::MeshEntry {
  int32_t iCount = 0;
  bool bComplete = false;
  std::unique_ptr<btBvhTriangleMeshShape> pShape;
  std::unique_ptr<btTriangleIndexVertexArray> pArray;
  std::vector<float> aVertices;
  std::vector<uint8_t> aIndices;
};

namespace {

constexpr int32_t MANIFOLD_POOL = 4096;
constexpr int32_t ALGORITHM_POOL = 4096;
// Half the edge of the broadphase box. btAxisSweep3 quantises positions to 16 bits, so 20000 units
// across gives a grid of about 0.3 units.
constexpr float BROADPHASE_EXTENT = 10000.0f;
constexpr unsigned short BROADPHASE_HANDLES = 16384;
constexpr int32_t SOLVER_ITERATIONS = 4;
constexpr int32_t SOLVER_MODE = 260;

// Steps the worlds on the renderer task's thread once per frame.
class PhysicStepTask : public IRendererTask {
 public:
  explicit PhysicStepTask(PhysicManagerBullet* manager) : m_pManager(manager) {}
  void Run() override {
    CV_PROFILE_SCOPE("Corvane::PhysicManagerBullet::SetMultiThreadedCB::IMultiThreadedPhysics::Run");
    m_pManager->StepThreaded();
  }
  // Reads the manager's state under its shared lock, so asking does not need the exclusive lock
  // that a step takes.
  bool HasWork() override { return m_pManager->ThreadedStepDue(); }

 private:
  PhysicManagerBullet* m_pManager;
};

// The user data of every 2D body must hold an Entity pointer or zero, since the cast cannot check
// it.
Entity* EntityOfBody(b2Body* body) { return reinterpret_cast<Entity*>(body->GetUserData().pointer); }

// Both directions must match. A ray with group 2 and mask 1 meets a fixture of category 1 and mask
// 2, but not one of category 1 and mask 4.
bool FixturePasses(const b2Fixture* fixture, uint32_t group, uint32_t mask) {
  const b2Filter& filter = fixture->GetFilterData();
  return PhysicManager::FilterPasses(group, mask, filter.categoryBits, filter.maskBits);
}

// A 2D segment Box2D accepts: finite and of non-zero length.
bool IsValidSegment(const Vector2& from, const Vector2& to) {
  if (!IsFiniteVector(from) || !IsFiniteVector(to)) return false;
  const float dx = to.x - from.x, dy = to.y - from.y;
  // Box2D asserts on a zero-length ray. The squared length also rejects distances that underflow:
  // 1e-30 squared is 0 in float.
  return dx * dx + dy * dy > 0.0f;
}

class ClosestRay2D : public b2RayCastCallback {
 public:
  ClosestRay2D(Entity* ignore, uint32_t group, uint32_t mask) : m_pIgnore(ignore), m_uGroup(group), m_uMask(mask) {}
  float ReportFixture(b2Fixture* fixture, const b2Vec2& point, const b2Vec2& normal, float fraction) override {
    Entity* entity = EntityOfBody(fixture->GetBody());
    // Returning -1 tells Box2D to skip this fixture and go on with the ray unchanged, so a
    // filtered or ignored body hides nothing behind it.
    if (!FixturePasses(fixture, m_uGroup, m_uMask) || (m_pIgnore && entity == m_pIgnore)) return -1.0f;
    m_bHit = true;
    m_Point = point;
    m_Normal = normal;
    m_pEntity = entity;
    // Returning the fraction clips the ray to this hit. Later reports can only be nearer, so the
    // last one stored is the closest.
    return fraction;
  }
  Entity* m_pIgnore;
  uint32_t m_uGroup, m_uMask;
  bool m_bHit = false;
  b2Vec2 m_Point{0.0f, 0.0f}, m_Normal{0.0f, 0.0f};
  Entity* m_pEntity = nullptr;
};

class MultiRay2D : public b2RayCastCallback {
 public:
  MultiRay2D(Entity* ignore, uint32_t group, uint32_t mask) : m_pIgnore(ignore), m_uGroup(group), m_uMask(mask) {}
  // Returning 1 keeps the ray at full length, so fixtures arrive in tree order rather than by
  // distance. An entity with several fixtures on the ray is listed once for each of them.
  float ReportFixture(b2Fixture* fixture, const b2Vec2&, const b2Vec2&, float) override {
    Entity* entity = EntityOfBody(fixture->GetBody());
    if (FixturePasses(fixture, m_uGroup, m_uMask) && entity && entity != m_pIgnore) m_aEntities.push_back(entity);
    return 1.0f;
  }
  Entity* m_pIgnore;
  uint32_t m_uGroup, m_uMask;
  std::vector<Entity*> m_aEntities;
};

class Query2DCallback : public b2QueryCallback {
 public:
  Query2DCallback(uint32_t group, uint32_t mask) : m_uGroup(group), m_uMask(mask) {}
  // Returning true continues the query. As with the multi ray, an entity appears once per matching
  // fixture.
  bool ReportFixture(b2Fixture* fixture) override {
    if (FixturePasses(fixture, m_uGroup, m_uMask))
      if (Entity* entity = EntityOfBody(fixture->GetBody())) m_aEntities.push_back(entity);
    return true;
  }
  uint32_t m_uGroup, m_uMask;
  std::vector<Entity*> m_aEntities;
};

class ClosestRay3D : public btCollisionWorld::ClosestRayResultCallback {
 public:
  ClosestRay3D(const btVector3& from, const btVector3& to, Entity* ignore)
      : ClosestRayResultCallback(from, to), m_pIgnore(ignore) {}
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool normalInWorldSpace) override {
    // Skipping the base call leaves m_closestHitFraction as it was, so objects behind the ignored
    // one can still be hit.
    if (m_pIgnore && result.m_collisionObject->getUserPointer() == m_pIgnore) return 1.0f;
    return ClosestRayResultCallback::addSingleResult(result, normalInWorldSpace);
  }
  Entity* m_pIgnore;
};

class MultiRay3D : public btCollisionWorld::RayResultCallback {
 public:
  explicit MultiRay3D(Entity* ignore) : m_pIgnore(ignore) {}
  // m_closestHitFraction is never lowered, so objects further along the ray are still tested.
  // Objects without a user pointer are left out, which ToIds relies on.
  btScalar addSingleResult(btCollisionWorld::LocalRayResult& result, bool) override {
    void* user = result.m_collisionObject->getUserPointer();
    if (user && user != m_pIgnore) m_aEntities.push_back(static_cast<Entity*>(user));
    return 1.0f;
  }
  Entity* m_pIgnore;
  std::vector<Entity*> m_aEntities;
};

// Dereferences each pointer, so the list must hold no nulls and the entities must still be alive.
// The callers convert while they hold the manager lock.
std::vector<ID> ToIds(const std::vector<Entity*>& entities) {
  std::vector<ID> ids;
  ids.reserve(entities.size());
  for (Entity* entity : entities) ids.push_back(entity->GetSerial());
  return ids;
}

}  // namespace

PhysicManagerBullet::PhysicManagerBullet() : m_MainThread(std::this_thread::get_id()) {}

PhysicManagerBullet::~PhysicManagerBullet() {
  // The task calls back into this manager, so it must be stopped before the worlds go away.
  if (m_pTask)
    if (Renderer* renderer = Renderer::Get()) renderer->StopRenderTask(m_pTask);
  m_pTask = nullptr;
  DestroyWorlds();
}

PhysicManagerBullet* PhysicManagerBullet::GetBullet() { return ptr_cast<PhysicManagerBullet>(Get()); }

void PhysicManagerBullet::RegisterProperties(const char* typeName) {
  PhysicManager::RegisterProperties(typeName);
  // The base registered Paused as a plain field. It is replaced so that a write passes through
  // SetPaused and its lock, and cannot change the flag in the middle of a step.
  UnregisterProperty(typeName, "Paused");
  RegisterProperty(typeName,
                   PropertyInfo(PT_BOOL, "Paused", CV_OFFSET(m_bPaused), 1, MakeSetter(&PhysicManagerBullet::SetPausedCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "BulletDebug", CV_OFFSET(m_bBulletDebug), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "B2Debug", CV_OFFSET(m_bB2Debug), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "MultiThreaded", CV_OFFSET(m_bMultiThreaded), 1,
                                          MakeSetter(&PhysicManagerBullet::SetMultiThreadedCB)));
}

// Registers the Bullet classes and does not chain to the base onCreate, which registers the
// generic ones.
void PhysicManagerBullet::onCreate() {
  RegisterPlugin<PhysicBodyBullet>(this);
  RegisterPlugin<PhysicBodyBulletInstance>(this);
  RegisterPlugin<PhysicCharacterBullet>(this);
  RegisterPlugin<PhysicCharacterBulletInstance>(this);
  RegisterPlugin<PhysicGhostObjectBullet>(this);
  RegisterPlugin<PhysicGhostObjectBulletInstance>(this);
  RegisterPlugin<PhysicRigidBodyBullet>(this);
}

void PhysicManagerBullet::Init() {
  if (IsInitialised()) return;
  // The thread that calls Init becomes the main thread. AddObject and JoinWorlds compare against
  // it to decide whether a body may join at once.
  m_MainThread = std::this_thread::get_id();
  PhysicManager::Init();
}

void PhysicManagerBullet::onAllPluginsInit() {
  // The worlds must exist before the base continues with its own part of this stage.
  CreateWorlds();
  PhysicManager::onAllPluginsInit();
}

// Each world is created only if it is absent, so a second call keeps the existing worlds and their
// contents.
void PhysicManagerBullet::CreateWorlds() {
  ScopedLock hold(*this);
  if (!m_pWorld3D) {
    btDefaultCollisionConstructionInfo info;
    info.m_defaultMaxPersistentManifoldPoolSize = MANIFOLD_POOL;
    info.m_defaultMaxCollisionAlgorithmPoolSize = ALGORITHM_POOL;
    // With no custom algorithm size, the largest of Bullet's built-in algorithms sets the element
    // size of the pool.
    info.m_customCollisionAlgorithmMaxElementSize = 0;
    m_pConfiguration = std::make_unique<btDefaultCollisionConfiguration>(info);
    m_pDispatcher = std::make_unique<btCollisionDispatcher>(m_pConfiguration.get());
    const btVector3 extent(BROADPHASE_EXTENT, BROADPHASE_EXTENT, BROADPHASE_EXTENT);
    m_pBroadphase = std::make_unique<btAxisSweep3>(-extent, extent, BROADPHASE_HANDLES, nullptr, false);
    m_pSolver = std::make_unique<btSequentialImpulseConstraintSolver>();
    m_pWorld3D = std::make_unique<btDiscreteDynamicsWorld>(m_pDispatcher.get(), m_pBroadphase.get(), m_pSolver.get(),
                                                           m_pConfiguration.get());
    m_pWorld3D->getSolverInfo().m_numIterations = SOLVER_ITERATIONS;
    m_pWorld3D->getSolverInfo().m_solverMode = SOLVER_MODE;
    m_pWorld3D->setGravity(btVector3(0.0f, -10.0f, 0.0f));
  }
  if (!m_pWorld2D) {
    // The 2D world has no gravity, unlike the 3D one, which pulls along negative Y. With sleeping
    // off, resting 2D bodies are simulated in every step.
    m_pWorld2D = std::make_unique<b2World>(b2Vec2(0.0f, 0.0f));
    m_pWorld2D->SetAllowSleeping(false);
  }
}

void PhysicManagerBullet::DestroyWorlds() {
  ScopedLock hold(*this);
  // The Bullet world uses the solver, broadphase, dispatcher and configuration through raw
  // pointers, also in its destructor, so it goes first and they follow in reverse order of
  // creation.
  m_pWorld3D.reset();
  m_pSolver.reset();
  m_pBroadphase.reset();
  m_pDispatcher.reset();
  m_pConfiguration.reset();
  m_pWorld2D.reset();
}

// Passing null switches threaded stepping off, which stops the task. The objects are then disabled
// from a copy of the list, outside the lock and while the worlds still exist. m_aObjects itself is
// kept, so the registrations outlive the worlds.
void PhysicManagerBullet::Uninit() {
  SetMultiThreadedCB(nullptr, 0);
  ScopedLock hold(*this);
  const std::vector<IPhysicBody*> objects = m_aObjects;
  m_aDeferred.clear();
  hold.Release();
  for (IPhysicBody* body : objects) body->SetEnabled(false);
  DestroyWorlds();
  PhysicManager::Uninit();
}

float PhysicManagerBullet::GetFrameTime() const {
  // A negative override means none is set. Otherwise microseconds become seconds, so 16667 gives
  // about 0.0167; without an application the frame time is 0.
  if (m_fFrameTimeOverride >= 0.0f) return m_fFrameTimeOverride;
  Application* app = Application::Get();
  return app ? static_cast<float>(app->GetTimeMicroseconds()) * 0.000001f : 0.0f;
}

// Splits t into 2D steps and returns the time left over. With t at 2.5 fixed steps and maxSteps 4
// it plans two steps and returns half a step; with maxSteps 1 it plans one and returns 1.5 steps.
// A t below one fixed step becomes a single short step with nothing left. Negative or non-finite
// input counts as 0. A null steps only computes the remainder.
float PhysicManagerBullet::PlanSteps2D(float t, int32_t maxSteps, std::vector<float>* steps) {
  if (!std::isfinite(t) || t < 0.0f) t = 0.0f;
  if (t < FIXED_STEP) {
    if (steps) steps->push_back(t);
    return 0.0f;
  }
  // At most one second is considered, so a long stall cannot build up an ever-growing backlog in
  // the carry.
  t = std::min(t, 1.0f);
  for (int32_t made = 0; made < maxSteps; ++made) {
    if (steps) steps->push_back(FIXED_STEP);
    t -= FIXED_STEP;
    if (t < FIXED_STEP) break;
  }
  return t;
}

// The caller must hold the exclusive lock. carry belongs to the calling mode and is replaced by
// the new remainder, so the main-thread and threaded paths each keep their own.
void PhysicManagerBullet::StepWorlds(float frameTime, float& carry, int32_t maxSteps) {
  // Bullet keeps its own remainder: it gets the frame time alone.
  if (m_pWorld3D) m_pWorld3D->stepSimulation(frameTime, 1, FIXED_STEP);
  std::vector<float> steps;
  carry = PlanSteps2D(frameTime + carry, maxSteps, &steps);
  float simulated = 0.0f;
  if (m_pWorld2D)
    for (float dt : steps) {
      // A zero frame time plans one step of length 0, which is skipped here.
      if (dt > 0.0f) m_pWorld2D->Step(dt, 1, 1);
      simulated += dt;
    }
  m_fLastSimulated2D = simulated;
}

void PhysicManagerBullet::Update() {
  CV_PROFILE_SCOPE("Corvane::PhysicManagerBullet::Update");
  PhysicManager::Update();
  // While disabled, deferred objects stay queued and nothing is stepped.
  if (!m_bAppliedEnabled.load()) return;
  // Runs before the lock is taken, because JoinDeferred calls into the bodies without holding it.
  JoinDeferred();
  ScopedLock hold(*this);
  // The task reads the frame time taken here, not the application's timer the main thread ticks.
  m_fTaskFrameTime = GetFrameTime();
  if (!m_bMultiThreaded && !m_bPaused) StepWorlds(GetFrameTime(), m_fMainCarry, MAIN_THREAD_STEPS);
  // PostStep runs for each object even when paused or when the task does the stepping. The copy
  // keeps the loop valid if a body changes the registration list.
  const std::vector<IPhysicBody*> objects = m_aObjects;
  for (IPhysicBody* body : objects) body->PostStep();
}

void PhysicManagerBullet::StepThreaded() {
  ScopedLock hold(*this);
  // The state is tested again here because it may have changed since ThreadedStepDue gave up its
  // shared lock.
  if (m_bAppliedEnabled.load() && !m_bPaused) StepWorlds(m_fTaskFrameTime, m_fThreadedCarry, THREADED_STEPS);
}

bool PhysicManagerBullet::ThreadedStepDue() {
  ScopedSharedLock hold(*this);
  if (!m_bAppliedEnabled.load() || m_bPaused) return false;
  // Empty worlds have nothing to step.
  return (m_pWorld3D && m_pWorld3D->getNumCollisionObjects() > 0) || (m_pWorld2D && m_pWorld2D->GetBodyCount() > 0);
}

uint64_t PhysicManagerBullet::GetTaskWakes() const { return m_pTask ? m_pTask->m_uWakes : 0; }

void PhysicManagerBullet::SetPausedCB(const Variant* value, uint32_t) { SetPaused(value && value->ToBool()); }

void PhysicManagerBullet::SetPaused(bool on) {
  ScopedLock hold(*this);
  m_bPaused = on;
}

void PhysicManagerBullet::SetMultiThreadedCB(const Variant* value, uint32_t) {
  const bool on = value && value->ToBool();
  if (on == m_bMultiThreaded) return;
  Renderer* renderer = Renderer::Get();
  if (on) {
    if (!renderer) {
      CV_LOG(LOG_ERROR, "Corvane::PhysicManagerBullet::SetMultiThreadedCB->ERROR: %s",
             "No renderer: physics stays on the main thread");
      return;
    }
    auto* task = new PhysicStepTask(this);
    if (!renderer->StartRenderTask(task)) {
      // A refused task still belongs to this function. The flag is left false, so Update goes on
      // stepping.
      delete task;
      return;
    }
    ScopedLock hold(*this);
    m_bMultiThreaded = true;
    m_pTask = task;
    return;
  }
  ScopedLock hold(*this);
  m_bMultiThreaded = false;
  IRendererTask* task = m_pTask;
  m_pTask = nullptr;
  // StepThreaded takes this same lock, so stopping the task while holding it could deadlock if the
  // stop waits for a running step.
  hold.Release();
  if (task && renderer) renderer->StopRenderTask(task);
}

// The new state is stored before the bodies are told, so one that joins meanwhile already picks it
// up. The list is copied under the lock and the bodies are called without it.
void PhysicManagerBullet::SetEnabled(bool enabled) {
  if (enabled == m_bAppliedEnabled.load()) return;
  m_bAppliedEnabled.store(enabled);
  ScopedSharedLock hold(*this);
  const std::vector<IPhysicBody*> objects = m_aObjects;
  hold.Release();
  for (IPhysicBody* body : objects) body->SetEnabled(enabled);
}

void PhysicManagerBullet::AddObject(IPhysicBody* body) {
  if (!body || m_bRegistrationSuspended) return;
  ScopedLock hold(*this);
  // The object is listed at once on any thread and at most once; only its entry into the worlds
  // may be put off.
  if (std::find(m_aObjects.begin(), m_aObjects.end(), body) == m_aObjects.end()) m_aObjects.push_back(body);
  const bool main = IsMainThread();
  // Objects registered on other threads join the worlds on the main thread.
  if (!main && std::find(m_aDeferred.begin(), m_aDeferred.end(), body) == m_aDeferred.end())
    m_aDeferred.push_back(body);
  hold.Release();
  if (main) body->SetEnabled(m_bAppliedEnabled.load());
}

// Brings a body's world state in line with the manager without registering it. From another thread
// the body must already be registered, or JoinDeferred will drop it.
void PhysicManagerBullet::JoinWorlds(IPhysicBody* body) {
  if (!body) return;
  if (IsMainThread()) {
    body->SetEnabled(m_bAppliedEnabled.load());
    return;
  }
  ScopedLock hold(*this);
  if (std::find(m_aDeferred.begin(), m_aDeferred.end(), body) == m_aDeferred.end()) m_aDeferred.push_back(body);
}

void PhysicManagerBullet::JoinDeferred() {
  ScopedLock hold(*this);
  std::vector<IPhysicBody*> deferred;
  // Swapping empties the queue in one go, so bodies queued during the loop below wait for the next
  // call.
  deferred.swap(m_aDeferred);
  hold.Release();
  for (IPhysicBody* body : deferred)
    if (IsRegistered(body)) body->SetEnabled(m_bAppliedEnabled.load());
}

void PhysicManagerBullet::RemoveObject(IPhysicBody* body) {
  if (!body) return;
  // The body leaves the worlds before it leaves the lists. Erasing it from the deferred list as
  // well keeps a later Update from calling into it.
  body->SetEnabled(false);
  ScopedLock hold(*this);
  m_aObjects.erase(std::remove(m_aObjects.begin(), m_aObjects.end(), body), m_aObjects.end());
  m_aDeferred.erase(std::remove(m_aDeferred.begin(), m_aDeferred.end(), body), m_aDeferred.end());
}

void PhysicManagerBullet::RemoveAllObjects() {
  ScopedLock hold(*this);
  // RemoveObject erases from m_aObjects, so the loop has to run over a copy.
  const std::vector<IPhysicBody*> objects = m_aObjects;
  hold.Release();
  for (IPhysicBody* body : objects) RemoveObject(body);
}

size_t PhysicManagerBullet::GetObjectCount() {
  ScopedLock hold(*this);
  const size_t n = m_aObjects.size();
  return n;
}

bool PhysicManagerBullet::IsRegistered(IPhysicBody* body) {
  ScopedLock hold(*this);
  const bool found = std::find(m_aObjects.begin(), m_aObjects.end(), body) != m_aObjects.end();
  return found;
}

Entity* PhysicManagerBullet::RaycastClosest2D(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask,
                                              RaycastResult* result, Entity* ignore) {
  if (result) result->hit = false;
  // Cheap tests come before the lock, so a ray that cannot hit anything does not wait for a
  // running step.
  if (!m_bAppliedEnabled.load() || m_bDisableRaycasts || !IsValidSegment(from, to)) return nullptr;
  ScopedLock hold(*this);
  return RaycastClosest2DHeld(from, to, group, mask, result, ignore);
}

void PhysicManagerBullet::HoldRays() { Enter(); }

void PhysicManagerBullet::ReleaseRays() { Leave(); }

// The caller must hold the manager lock. The tests are repeated because ray batches come here
// directly and the world may be gone by now. A hit on a body without an entity sets result->hit
// but returns null, so result is what tells it from a miss.
Entity* PhysicManagerBullet::RaycastClosest2DHeld(const Vector2& from, const Vector2& to, uint32_t group,
                                                  uint32_t mask, RaycastResult* result, Entity* ignore) {
  if (result) result->hit = false;
  if (!m_pWorld2D || !m_bAppliedEnabled.load(std::memory_order_relaxed) || m_bDisableRaycasts ||
      !IsValidSegment(from, to))
    return nullptr;
  ClosestRay2D callback(ignore, group, mask);
  m_pWorld2D->RayCast(&callback, b2Vec2(from.x, from.y), b2Vec2(to.x, to.y));
  if (!callback.m_bHit) return nullptr;
  if (result) *result = {true, Vector3(callback.m_Point.x, callback.m_Point.y, 0.0f),
                         Vector3(callback.m_Normal.x, callback.m_Normal.y, 0.0f)};
  return callback.m_pEntity;
}

std::vector<ID> PhysicManagerBullet::RaycastMulti2D(const Vector2& from, const Vector2& to, uint32_t group,
                                                    uint32_t mask, Entity* ignore) {
  if (!m_bAppliedEnabled.load() || m_bDisableRaycasts || !IsValidSegment(from, to)) return {};
  MultiRay2D callback(ignore, group, mask);
  ScopedLock hold(*this);
  if (m_pWorld2D) m_pWorld2D->RayCast(&callback, b2Vec2(from.x, from.y), b2Vec2(to.x, to.y));
  // The ids are built while the lock is still held, since it is released only when the function
  // returns.
  return ToIds(callback.m_aEntities);
}

Entity* PhysicManagerBullet::RaycastClosest(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                                            RaycastResult* result, Entity* ignore) {
  if (result) result->hit = false;
  if (!m_bAppliedEnabled.load() || m_bDisableRaycasts || !IsFiniteVector(from) || !IsFiniteVector(to)) return nullptr;
  const btVector3 a(from.x, from.y, from.z), b(to.x, to.y, to.z);
  ClosestRay3D callback(a, b, ignore);
  // Bullet's default ray filter tests group and mask both ways, as FilterPasses does; cutting both
  // to the low 16 bits makes the two rules agree.
  callback.m_collisionFilterGroup = static_cast<int>(group & FILTER_BITS);
  callback.m_collisionFilterMask = static_cast<int>(mask & FILTER_BITS);
  ScopedLock hold(*this);
  if (m_pWorld3D) m_pWorld3D->rayTest(a, b, callback);
  hold.Release();
  if (!callback.hasHit()) return nullptr;
  const btVector3& p = callback.m_hitPointWorld;
  const btVector3& n = callback.m_hitNormalWorld;
  if (result) *result = {true, Vector3(p.x(), p.y(), p.z()), Vector3(n.x(), n.y(), n.z())};
  return static_cast<Entity*>(callback.m_collisionObject->getUserPointer());
}

std::vector<ID> PhysicManagerBullet::RaycastMulti(const Vector3& from, const Vector3& to, uint32_t group,
                                                  uint32_t mask, Entity* ignore) {
  if (!m_bAppliedEnabled.load() || m_bDisableRaycasts || !IsFiniteVector(from) || !IsFiniteVector(to)) return {};
  MultiRay3D callback(ignore);
  callback.m_collisionFilterGroup = static_cast<int>(group & FILTER_BITS);
  callback.m_collisionFilterMask = static_cast<int>(mask & FILTER_BITS);
  ScopedLock hold(*this);
  if (m_pWorld3D) m_pWorld3D->rayTest(btVector3(from.x, from.y, from.z), btVector3(to.x, to.y, to.z), callback);
  return ToIds(callback.m_aEntities);
}

// Unlike the rays, this does not look at the enabled or DisableRaycasts state. Box2D tests its
// enlarged tree boxes, so entities slightly outside the area can be returned.
std::vector<Entity*> PhysicManagerBullet::Query2D(const Vector2& lower, const Vector2& upper, uint32_t group,
                                                  uint32_t mask) {
  if (!IsFiniteVector(lower) || !IsFiniteVector(upper)) return {};
  Query2DCallback callback(group, mask);
  b2AABB box;
  box.lowerBound = b2Vec2(lower.x, lower.y);
  box.upperBound = b2Vec2(upper.x, upper.y);
  ScopedLock hold(*this);
  if (m_pWorld2D) m_pWorld2D->QueryAABB(&callback, box);
  return callback.m_aEntities;
}

// Returns the shared shape for key and takes one reference, to be given back with
// ReleaseMeshShape. The first caller leaves a placeholder, builds without the lock so that others
// can go on working, and then publishes the result. Later callers wait for it and never run fill
// themselves.
btBvhTriangleMeshShape* PhysicManagerBullet::AcquireMeshShape(const void* key,
                                                              const std::function<bool(PhysicMeshData&)>& fill) {
  if (!key) return nullptr;
  Enter();
  auto it = m_MeshCache.find(key);
  if (it != m_MeshCache.end()) {
    // Another thread may be building it: wait until the entry is complete,
    // with or without a shape.
    while (!it->second->bComplete) {
      Leave();
      std::this_thread::yield();
      Enter();
      it = m_MeshCache.find(key);
      // The entry vanished during the wait, so there is nothing to count and the caller gets null
      // without a reference.
      if (it == m_MeshCache.end()) {
        Leave();
        return nullptr;
      }
    }
    ++it->second->iCount;
    btBvhTriangleMeshShape* shape = it->second->pShape.get();
    Leave();
    return shape;
  }
  m_MeshCache.emplace(key, std::make_unique<MeshEntry>());
  Leave();

  auto entry = std::make_unique<MeshEntry>();
  PhysicMeshData data;
  if (fill && fill(data) && data.pVertices && data.pIndices && data.uVertexCount > 0 && data.uIndexCount >= 3 &&
      data.uVertexStride >= 12) {
    // Vertices are packed into three floats each, whatever the source stride: with a stride of 32,
    // vertex 2 is read from byte 64 and written at float 6. The caller's buffers are not needed
    // after the copy.
    entry->aVertices.resize(static_cast<size_t>(data.uVertexCount) * 3);
    const auto* src = static_cast<const uint8_t*>(data.pVertices);
    for (uint32_t i = 0; i < data.uVertexCount; ++i)
      std::memcpy(&entry->aVertices[i * 3], src + static_cast<size_t>(i) * data.uVertexStride, 12);
    const uint32_t indexSize = data.b16BitIndices ? 2 : 4;
    const uint32_t triangles = data.uIndexCount / 3;
    // Indices that do not fill a triangle are dropped: 7 indices of 16 bits make 2 triangles and
    // 12 bytes.
    entry->aIndices.resize(static_cast<size_t>(triangles) * 3 * indexSize);
    std::memcpy(entry->aIndices.data(), data.pIndices, entry->aIndices.size());
    // Bullet stores these pointers and does not copy the data. They stay valid when the entry
    // moves into the cache, because only the owning pointer moves.
    btIndexedMesh mesh;
    mesh.m_numTriangles = static_cast<int>(triangles);
    mesh.m_triangleIndexBase = entry->aIndices.data();
    mesh.m_triangleIndexStride = static_cast<int>(3 * indexSize);
    mesh.m_numVertices = static_cast<int>(data.uVertexCount);
    mesh.m_vertexBase = reinterpret_cast<const unsigned char*>(entry->aVertices.data());
    mesh.m_vertexStride = 12;
    mesh.m_indexType = data.b16BitIndices ? PHY_SHORT : PHY_INTEGER;
    mesh.m_vertexType = PHY_FLOAT;
    entry->pArray = std::make_unique<btTriangleIndexVertexArray>();
    entry->pArray->addIndexedMesh(mesh, mesh.m_indexType);
    // Quantisation bounds from the data itself.
    entry->pShape = std::make_unique<btBvhTriangleMeshShape>(entry->pArray.get(), true, true);
    entry->pShape->setUserPointer(reinterpret_cast<void*>(1));
    m_uMeshBuilds.fetch_add(1);
  }
  // A failed build is published too, with a null shape and one reference. Waiting threads can then
  // finish, and fill is not run again until that entry has been released.
  entry->iCount = 1;
  entry->bComplete = true;
  btBvhTriangleMeshShape* shape = entry->pShape.get();
  ScopedLock hold(*this);
  m_MeshCache[key] = std::move(entry);
  return shape;
}

void PhysicManagerBullet::ReleaseMeshShape(const void* key) {
  // Declared before the lock so that it is destroyed after it: freeing a large mesh does not hold
  // up other threads.
  std::unique_ptr<MeshEntry> gone;
  ScopedLock hold(*this);
  auto it = m_MeshCache.find(key);
  // A placeholder is left alone, because its builder has yet to replace it and set the first
  // reference.
  if (it != m_MeshCache.end() && it->second->bComplete && --it->second->iCount <= 0) {
    gone = std::move(it->second);
    m_MeshCache.erase(it);
  }
}

// Gives -1 for an unknown key and 0 while the first build is still running.
int32_t PhysicManagerBullet::GetMeshShapeCount(const void* key) {
  ScopedLock hold(*this);
  auto it = m_MeshCache.find(key);
  const int32_t n = it == m_MeshCache.end() ? -1 : it->second->iCount;
  return n;
}

}  // namespace Corvane
