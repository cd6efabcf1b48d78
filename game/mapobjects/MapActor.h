// The level object of the game: a game actor with up to 16 entity resources
// and health. It takes hits from every kind of shot, shows a health bar, can
// count down and explode through its weapon (which hits the actors around, so
// explosions chain), break its destroyable meshes into pieces and burn along
// a burn path. Templates configure it. Subclasses are the level's usable
// objects, pick-up boxes, spawners and teleporters.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/resources/GameActor.h"
#include "game/mapobjects/DestroyableMeshHelper.h"
#include "game/mapobjects/MapActorBurning.h"

namespace Corvane {
class FiredMaterialInstance;
class GUIBase;
class ITiXMLElement;
class ResourceInstance;
}  // namespace Corvane

class MapActor;
class Weapon;

// What a map actor asks of the objectives, which live above the map objects;
// the objectives install it. Without it no objective holds any actor.
class IMapActorObjectives {
 public:
  virtual ~IMapActorObjectives() = default;
  // The first active objective of type Protect holds the actor.
  virtual bool IsProtectTarget(MapActor* actor) = 0;
  // The first active objective (index 0) holds the actor.
  virtual bool IsFirstActiveTarget(MapActor* actor) = 0;
};

// Message 122, the damage a map actor took on this peer, for the others;
// the networking installs it.
class IMapActorDamageSender {
 public:
  virtual ~IMapActorDamageSender() = default;
  virtual void SendMapActorDamage(int32_t actorId, float damage, const Corvane::Vector3& point, float force) = 0;
};

class MapActor : public Corvane::GameActor {
  CV_CLASS(MapActor, Corvane::GameActor)
  CV_TYPE_NAME("MapActor")
  CV_MASTER(MapActor)

 public:
  static constexpr uint32_t RESOURCE_SLOTS = 16;
  static constexpr uint32_t MESH_SLOTS = 4;
  static constexpr float NO_COUNTDOWN = -1.0f;

  MapActor();
  ~MapActor() override;

  const char* GetClassName() const override { return "MapActor"; }
  void RegisterProperties(const char* typeName) override;
  void WriteUserXML(Corvane::ITiXMLElement* element) override;
  void Update() override;
  void UpdateLogic() override;
  void onAddToScene() override;
  void onRemoveFromScene() override;
  void Restart() override;
  int32_t OnHit(int32_t kind, void* record, int32_t extra) override;

  // The damage rule: friendly fire on protected targets, the authority and
  // message 122, then health, the countdown and shattering. The damage taken
  // (0 when nothing was).
  float TakeDamage(float damage, const Corvane::Vector3& point, float force, int32_t attackerId, bool remote,
                   bool send);
  // A melee hit: the impact effect, then the damage at the actor's own position.
  void TakeHit(const Corvane::Vector3& point, const Corvane::Quaternion& rotation, float damage, int32_t attackerId);
  // Breaks pieces in proportion to the health lost.
  void Shatter(float force);
  // Full health, no countdown, not exploded, every mesh whole, the body blocking.
  void ResetDestruction();
  static void SetPhysicBodyColGroup(int32_t group, Corvane::ResourceInstance* body);

  // Burning along the burn path. Lights one point: its fire effect, the
  // heat of its cell. Off the main thread (an ignition job) the point is
  // handed to the main thread's next burning update instead.
  void IgniteBurnPoint(int32_t index);
  // Queues an ignition job for every burn point within radius of (x, z).
  void IgniteNear(float x, float z, float radius);
  // A fire at (x, z) has died: the nearest point catches, the cell warms or cools.
  void SpreadFromFire(float x, float z);
  // Once a frame after the entity update: hot ground, dying fires, the look.
  void UpdateBurning();
  // Eases the meshes' blend towards BurnedMaterial by weight; 0 removes it.
  void ApplyBurnedLook(float weight);
  // The heat of the cell under (x, z); -1 for none.
  static int32_t GetBurnCell(float x, float z);
  // The burn points (the BurnPath master's points, local space).
  const std::vector<Corvane::Vector3>* GetBurnPoints() const;
  bool IsBurnPointBurning(int32_t index);
  Corvane::Entity* GetBurnFire(int32_t index);
  size_t GetBurnTableSize();
  bool IsBurnedOut() const { return m_bBurnedOut; }
  float GetBurnProgress() const { return m_fBurnProgress; }
  // The points handed over and not yet lit (the burning update lights them).
  std::vector<int32_t> TakeHandedOverIgnitions();

  // In a scene and not in one other than the current one.
  bool IsInPlay() const { return m_bInScene && !m_bOutsideMainScene; }

  // Property setters.
  void SetResourceCB(const Corvane::Variant* value, uint32_t index);
  void SetDestroyablePhysicBodyCB(const Corvane::Variant* value, uint32_t index);
  void SetDestroyableMeshCB(const Corvane::Variant* value, uint32_t index);
  void SetTemplateCB(const Corvane::Variant* value, uint32_t index);
  void SetInitialHealthCB(const Corvane::Variant* value, uint32_t index);
  void SetRestoreCB(const Corvane::Variant* value, uint32_t index);
  void SetDestroyableCB(const Corvane::Variant* value, uint32_t index);
  void SetKeepBaseCB(const Corvane::Variant* value, uint32_t index);
  void SetTestBurnCB(const Corvane::Variant* value, uint32_t index);
  void SetBurnPathCB(const Corvane::Variant* value, uint32_t index);
  void SetBurnedMaterialCB(const Corvane::Variant* value, uint32_t index);
  void SetExplodeWeaponCB(const Corvane::Variant* value, uint32_t index);
  void SetToExplodeEffectCB(const Corvane::Variant* value, uint32_t index);
  static void SetDestroyableMeshValue(MapActor* actor, uint32_t index, Corvane::Scriptable* object);
  static void SetTemplateValue(MapActor* actor, Corvane::Scriptable* object);

  float GetHealth() const { return m_fHealth; }
  float GetInitialHealth() const { return m_fInitialHealth; }
  bool IsDestroyable() const { return m_bDestroyable; }
  bool IsExplodable() const { return m_bExplodable; }
  bool HasExploded() const { return m_bExploded; }
  float GetExplodeCountdown() const { return m_fExplodeCountdown; }
  bool AreAllPiecesBroken() const { return m_bAllPiecesBroken; }
  float GetDamageFlash() const { return m_fDamageFlash; }
  bool GetObjectiveLock() const { return m_bObjectiveLock; }
  void SetObjectiveLock(bool lock) { m_bObjectiveLock = lock; }
  bool GetKeepBase() const { return m_bKeepBase; }
  float GetRepelFactor() const { return m_fRepelFactor; }
  Corvane::GUIBase* GetHealthBar() const { return m_pHealthBar; }
  Corvane::Scriptable* GetTemplate() const { return m_pTemplate; }
  Corvane::ResourceInstance* GetResource(uint32_t index) const {
    return index < RESOURCE_SLOTS ? m_apResources[index] : nullptr;
  }
  Corvane::ResourceInstance* GetDestroyablePhysicBody() const { return m_pDestroyablePhysicBody; }
  Corvane::ResourceInstance* GetDestroyableMesh(uint32_t index) const {
    return index < MESH_SLOTS ? m_apDestroyableMeshes[index] : nullptr;
  }
  DestroyableMeshHelper& GetBreaker(uint32_t index) { return m_aBreakers[index % MESH_SLOTS]; }
  // The master weapon of ExplodeWeapon, or null.
  Weapon* GetExplodeWeapon() const;

 protected:
  float HitByExplosion(void* record);
  float HitByBullet(void* record);
  float HitByBeam(void* record, int32_t flag);
  float HitByMeshBullet(void* record);
  float HitBySpray(void* record);
  // The attacker's network id of a shot: a player slot's live character, else
  // the game actor of that id when it is a character; 0 otherwise.
  static int32_t ShotAttackerId(int32_t ownerId);
  // The game actor's impact effect, else the weapon's.
  void SpawnHitImpact(Weapon* weapon, const Corvane::Vector3& point, float yawRadians);
  void UpdateHealthBar();
  void UpdateCountdown(float dt);
  void UpdateDamageFlash();
  void RemoveHealthBar();
  void ResetBreakers();
  static float FrameSeconds();
  // The fired material instance of a mesh slot; with make, a mesh without
  // one gets an instance of its master's material first.
  static Corvane::FiredMaterialInstance* MeshFiredMaterial(Corvane::ResourceInstance* slot, bool make);
  // Stops and lets go of every fire and empties the tables (lock held).
  void DropFires();
  // IgniteBurnPoint with the burn lock held.
  void IgniteLocked(int32_t index);
  // Lights the points the jobs handed over (lock held).
  void LightHandedOver();
  // IgniteNear with the inverse world matrix at hand (lock not held).
  void QueueIgnitions(const std::vector<Corvane::Vector3>& points, const Corvane::Matrix& inverseWorld, float x,
                      float z, float radius);
  // The same from the point already in the actor's space (x, z used).
  void QueueIgnitionsAt(const std::vector<Corvane::Vector3>& points, const Corvane::Vector3& local, float radius);
  // One ignition job for a point, marked as on its way.
  void QueueIgnition(Corvane::JobManager* jobs, size_t index);
  void IgniteNearestTo(const Corvane::Vector3& from, const Corvane::Vector3& to);

  Corvane::ResourceInstance* m_apResources[RESOURCE_SLOTS] = {};
  bool m_bTestBurn = false;
  Corvane::ResourceInstance* m_pBurnPath = nullptr;
  Corvane::ResourceInstance* m_pBurnedMaterial = nullptr;
  bool m_bAttach = true;
  bool m_bAttachResources = false;
  bool m_bRestore = false;
  bool m_bDestroyable = false;
  bool m_bKeepBase = false;
  bool m_bExplodable = false;
  float m_fExplodeDelay = 2.0f;
  Corvane::ResourceInstance* m_pExplodeWeapon = nullptr;
  Corvane::ResourceInstance* m_pToExplodeEffect = nullptr;
  float m_fRepelFactor = 100.0f;
  float m_fInitialHealth = 100.0f;
  float m_fHealth = 100.0f;
  bool m_bShowHealth = false;
  Corvane::ResourceInstance* m_pDestroyablePhysicBody = nullptr;
  Corvane::ResourceInstance* m_apDestroyableMeshes[MESH_SLOTS] = {};
  Corvane::Scriptable* m_pTemplate = nullptr;

  Corvane::GUIBase* m_pHealthBar = nullptr;
  float m_fExplodeCountdown = NO_COUNTDOWN;
  bool m_bAllPiecesBroken = false;
  bool m_bObjectiveLock = false;
  bool m_bExploded = false;
  float m_fDamageFlash = 0.0f;
  DestroyableMeshHelper m_aBreakers[MESH_SLOTS];
  bool m_bReferenced = false;
  BurnTables m_Burn;
  // The burning update's lists, kept between frames.
  std::vector<int32_t> m_aLighting;
  BurnBoxCells m_BoxCells;
  std::vector<uint32_t> m_aHotSpots;  // indices into m_BoxCells
  std::vector<Corvane::Vector3> m_aDiedFires;
  bool m_bBurnedOut = false;
  float m_fBurnProgress = 0.0f;
};
