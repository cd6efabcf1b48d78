// The physics singleton: entity-resource manager of the physics resources
// (list "Physic"), registry of every object that takes part in the simulation
// and owner of the ray casts and the 2D area query. This base answers nothing;
// PhysicManagerBullet does the work.
//
// Collision groups: every object has a group (the bits it belongs to) and a
// mask (the bits it meets). A and B meet when (A.group & B.mask) and
// (B.group & A.mask) are both non-zero over the low 16 bits.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/foundation/ID.h"
#include "engine/foundation/MathTypes.h"
#include "engine/models/TerrainPhysics.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/ScenePhysicsHost.h"

namespace Corvane {

class Entity;

// The interface through which the manager drives one object of the worlds.
class IPhysicBody {
 public:
  virtual ~IPhysicBody() = default;
  // Take the object into the worlds or out of them.
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() const { return m_bInWorld; }
  // After each main-thread step, under the manager lock.
  virtual void PostStep() {}

 protected:
  bool m_bInWorld = false;
};

// The second interface of the Bullet classes.
class IPhysicBodyBullet {
 public:
  virtual ~IPhysicBodyBullet() = default;
  virtual void SetInWorld(bool inWorld) = 0;
};

class PhysicManager : public EntityResourceManager, public IScenePhysicsHost, public ITerrainPhysics {
  CV_CLASS(PhysicManager, EntityResourceManager)
  CV_TYPE_NAME("PhysicManager")
  CV_SINGLETON()

 public:
  static constexpr uint32_t MAX_GROUP_NAMES = 31;
  // The bits that take part in filtering.
  static constexpr uint32_t FILTER_BITS = 0xFFFF;

  struct RaycastResult {
    bool hit = false;
    Vector3 point;
    Vector3 normal;
  };

  PhysicManager();
  ~PhysicManager() override;

  // The last manager constructed, or null.
  static PhysicManager* Get();

  const char* GetClassName() const override { return "PhysicManagerBase"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  // Registers "Static", "Dynamic" and "Kinematic", then the manager's Init (list "Physic").
  void Init() override;
  const char* GetListName() const override { return "Physic"; }
  bool HasResourceList() const override { return true; }

  // Also what a scene calls when it is cleared.
  void RemoveAllObjects() override {}
  const PluginNode* GetHostNode() const override { return this; }
  bool GetHostEnabled() const override { return m_bEnabled; }
  // The terrain's height-field body, a static rigid body in the world.
  PluginNode* AddTerrainBody(const TerrainHeightField& field) override;
  void RemoveTerrainBody(PluginNode* body) override;
  bool IsTerrainBodyInWorld(PluginNode* body) const override;
  virtual void SetEnabled(bool enabled) { m_bAppliedEnabled = enabled; }
  virtual bool IsEnabled() const { return m_bAppliedEnabled; }
  virtual void AddObject(IPhysicBody* body) {}
  virtual void RemoveObject(IPhysicBody* body) {}
  virtual Entity* RaycastClosest2D(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask,
                                   RaycastResult* result, Entity* ignore);
  virtual std::vector<ID> RaycastMulti2D(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask,
                                         Entity* ignore);
  virtual Entity* RaycastClosest(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                                 RaycastResult* result, Entity* ignore);
  virtual std::vector<ID> RaycastMulti(const Vector3& from, const Vector3& to, uint32_t group, uint32_t mask,
                                       Entity* ignore);
  virtual std::vector<Entity*> Query2D(const Vector2& lower, const Vector2& upper, uint32_t group, uint32_t mask);
  virtual bool IsStepDone() { return true; }

  // Closest-hit 2D rays under one hold of the manager lock: the first ray takes
  // it and keeps it until Release() or the end of the batch. Release before
  // running code that may take other locks; the next ray takes it again.
  class RayBatch2D {
   public:
    explicit RayBatch2D(PhysicManager* manager) : m_pManager(manager) {}
    ~RayBatch2D() { Release(); }
    RayBatch2D(const RayBatch2D&) = delete;
    RayBatch2D& operator=(const RayBatch2D&) = delete;

    // As RaycastClosest2D; null without a manager.
    Entity* Closest(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask, RaycastResult* result,
                    Entity* ignore = nullptr);
    void Release();
    bool IsHeld() const { return m_bHeld; }

   private:
    PhysicManager* m_pManager;
    bool m_bHeld = false;
  };

  void SetEnabledCB(const Variant* value, uint32_t element);

  // The group-name list: the i-th name stands for bit 1 << i. Names past the
  // 31st are refused with a logged error (false).
  static bool RegisterGroupName(const char* name);
  // The name of bit index i, or null.
  static const char* GetGroupName(uint32_t index);
  static uint32_t GetGroupNameCount();
  // The bit of a registered name, 0 when unknown.
  static uint32_t GetGroupBit(const char* name);
  static void ClearGroupNames();
  // The common filter rule over the low 16 bits.
  static bool FilterPasses(uint32_t groupA, uint32_t maskA, uint32_t groupB, uint32_t maskB) {
    return (groupA & maskB & FILTER_BITS) != 0 && (groupB & maskA & FILTER_BITS) != 0;
  }

  bool IsRegistrationSuspended() const { return m_bRegistrationSuspended; }
  void SetRegistrationSuspended(bool on) { m_bRegistrationSuspended = on; }
  bool GetEnabled() const { return m_bEnabled; }
  bool GetDisableRaycasts() const { return m_bDisableRaycasts; }
  void SetDisableRaycasts(bool on) { m_bDisableRaycasts = on; }
  bool IsPaused() const { return m_bPaused; }
  virtual void SetPaused(bool on) { m_bPaused = on; }

 protected:
  // The batch's hold and its rays; the base holds nothing and casts through
  // RaycastClosest2D.
  virtual void HoldRays() {}
  virtual void ReleaseRays() {}
  virtual Entity* RaycastClosest2DHeld(const Vector2& from, const Vector2& to, uint32_t group, uint32_t mask,
                                       RaycastResult* result, Entity* ignore) {
    return RaycastClosest2D(from, to, group, mask, result, ignore);
  }

  std::atomic<bool> m_bAppliedEnabled{false};
  bool m_bRegistrationSuspended = false;
  bool m_bEnabled = false;
  bool m_bDisableRaycasts = false;
  bool m_bPaused = false;
  bool m_bDebug = false;
};

}  // namespace Corvane
