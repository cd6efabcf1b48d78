// The working physics manager: a Bullet 3D world and a Box2D 2D world (the
// ground plane: world (X, Z) is the 2D point (X, Y)), stepped once per frame on
// the main thread or, with MultiThreaded, by a renderer task while the frame
// is drawn. The manager lock guards the registered list, both worlds and the
// mesh-shape cache; only the main thread (and the physics task while it
// steps) touches a world: objects registered from other threads join the
// worlds at the next main-thread Update.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "engine/physics/PhysicManager.h"

class btDefaultCollisionConfiguration;
class btCollisionDispatcher;
class btBroadphaseInterface;
class btSequentialImpulseConstraintSolver;
class btDiscreteDynamicsWorld;
class btBvhTriangleMeshShape;
class btTriangleIndexVertexArray;
class b2World;

namespace Corvane {

class IRendererTask;

// Raw triangle data handed to the mesh-shape cache: positions (3 floats at
// the given stride) and 16-bit or 32-bit indices, 3 per triangle.
struct PhysicMeshData {
  const void* pVertices = nullptr;
  uint32_t uVertexCount = 0;
  uint32_t uVertexStride = 12;
  const void* pIndices = nullptr;
  uint32_t uIndexCount = 0;
  bool b16BitIndices = false;
};

class PhysicManagerBullet : public PhysicManager {
  CV_CLASS(PhysicManagerBullet, PhysicManager)
  CV_TYPE_NAME("PhysicManager")
  CV_SINGLETON()

 public:
  static constexpr float FIXED_STEP = 1.0f / 30.0f;
  static constexpr int32_t MAIN_THREAD_STEPS = 3;
  static constexpr int32_t THREADED_STEPS = 10;

  PhysicManagerBullet();
  ~PhysicManagerBullet() override;

  const char* GetClassName() const override { return "PhysicManagerBullet"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void Init() override;
  // Creates the worlds, then binds the list's instances.
  void onAllPluginsInit() override;
  void Update() override;
  void Uninit() override;

  void RemoveAllObjects() override;
  void SetEnabled(bool enabled) override;
  void AddObject(IPhysicBody* body) override;
  void RemoveObject(IPhysicBody* body) override;
  // The object takes the applied enabled state: at once on the main thread,
  // at the next main-thread Update from any other.
  void JoinWorlds(IPhysicBody* body);
  // Under the manager lock: a step in progress finishes first.
  void SetPaused(bool on) override;
  Entity* RaycastClosest2D(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask,
                           RaycastResult* result, Entity* ignore) override;
  std::vector<ID> RaycastMulti2D(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask,
                                 Entity* ignore) override;
  Entity* RaycastClosest(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                         RaycastResult* result, Entity* ignore) override;
  std::vector<ID> RaycastMulti(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                               Entity* ignore) override;
  std::vector<Entity*> Query2D(const Vector2& lower, const Vector2& upper, uint32_t group, uint32_t mask) override;

  void SetMultiThreadedCB(const Variant* value, uint32_t element);
  void SetPausedCB(const Variant* value, uint32_t element);
  bool IsMultiThreaded() const { return m_bMultiThreaded; }

  // The fixed 2D steps for t seconds, at most maxSteps of them; returns the
  // time carried to the next frame.
  static float PlanSteps2D(float t, int32_t maxSteps, std::vector<float>* steps);
  // One frame of the physics task (its thread, under the manager lock).
  void StepThreaded();
  // Whether that frame steps the worlds: enabled, not paused, and not empty.
  bool ThreadedStepDue();
  // The frames the renderer woke the physics task in (0 without one).
  uint64_t GetTaskWakes() const;
  // Frame time in seconds; a value of 0 or more replaces the application's.
  void SetFrameTimeOverride(float seconds) { m_fFrameTimeOverride = seconds; }
  float GetFrameTime() const;
  float GetMainCarry() const { return m_fMainCarry; }
  float GetThreadedCarry() const { return m_fThreadedCarry; }
  // The 2D time simulated by the last main-thread step.
  float GetLastSimulated2D() const { return m_fLastSimulated2D; }

  btDiscreteDynamicsWorld* GetWorld3D() const { return m_pWorld3D.get(); }
  b2World* GetWorld2D() const { return m_pWorld2D.get(); }
  size_t GetObjectCount();
  bool IsRegistered(IPhysicBody* body);
  bool IsMainThread() const { return std::this_thread::get_id() == m_MainThread; }

  // The shared triangle-mesh shape of key, built once from fill's data (which
  // runs outside the lock, on one thread only); null when the data is empty.
  // Every call that returns is matched by ReleaseMeshShape.
  btBvhTriangleMeshShape* AcquireMeshShape(const void* key, const std::function<bool(PhysicMeshData&)>& fill);
  void ReleaseMeshShape(const void* key);
  // Cache state for tests and diagnostics: the entry's count, -1 when absent.
  int32_t GetMeshShapeCount(const void* key);
  // How many times the cache built a shape.
  uint32_t GetMeshBuildCount() const { return m_uMeshBuilds.load(); }

  // The manager of the process as the Bullet one, or null.
  static PhysicManagerBullet* GetBullet();

 protected:
  void HoldRays() override;
  void ReleaseRays() override;
  Entity* RaycastClosest2DHeld(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask,
                               RaycastResult* result, Entity* ignore) override;

 private:
  struct MeshEntry;

  void CreateWorlds();
  void DestroyWorlds();
  // Steps both worlds by frameTime with the carry given; the caller holds the lock.
  void StepWorlds(float frameTime, float& carry, int32_t maxSteps);
  void JoinDeferred();

  std::map<const void*, std::unique_ptr<MeshEntry>> m_MeshCache;
  std::atomic<uint32_t> m_uMeshBuilds{0};
  std::vector<IPhysicBody*> m_aObjects;
  std::vector<IPhysicBody*> m_aDeferred;
  std::unique_ptr<btDefaultCollisionConfiguration> m_pConfiguration;
  std::unique_ptr<btCollisionDispatcher> m_pDispatcher;
  std::unique_ptr<btBroadphaseInterface> m_pBroadphase;
  std::unique_ptr<btSequentialImpulseConstraintSolver> m_pSolver;
  std::unique_ptr<btDiscreteDynamicsWorld> m_pWorld3D;
  std::unique_ptr<b2World> m_pWorld2D;
  bool m_bBulletDebug = false;
  bool m_bB2Debug = false;
  bool m_bMultiThreaded = false;
  IRendererTask* m_pTask = nullptr;
  float m_fMainCarry = 0.0f;
  float m_fThreadedCarry = 0.0f;
  float m_fLastSimulated2D = 0.0f;
  float m_fFrameTimeOverride = -1.0f;
  float m_fTaskFrameTime = 0.0f;
  std::thread::id m_MainThread;
};

}  // namespace Corvane
