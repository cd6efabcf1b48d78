// The shoot manager: fixed ring pools of bullets, shells, trails, beams and
// sprays that weapons hand their shots to. Each frame it flies the bullets
// against the terrain and the 2D physics world, tells struck game actors
// through OnHit and frees what has ended. Nothing here allocates per shot.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/foundation/ID.h"
#include "engine/foundation/PluginNode.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/RenderScene.h"
#include "game/weapons/ShotRecords.h"

namespace Corvane {
class Entity;
class Material;
class Resource;
class RenderBuffer;
class GameActor;
class Map;
}  // namespace Corvane

class ShootManager : public Corvane::PluginNode, public Corvane::IRenderable {
  CV_CLASS(ShootManager, Corvane::PluginNode)
  CV_TYPE_NAME("ShootManager")
  CV_SINGLETON()

 public:
  static constexpr uint32_t BULLET_COUNT = 4096;
  static constexpr uint32_t SHELL_COUNT = 4096;
  static constexpr uint32_t TRAIL_COUNT = 4096;
  static constexpr uint32_t BEAM_COUNT = 512;
  static constexpr uint32_t SPRAY_COUNT = 512;
  static constexpr float SHELL_LIFE = 5.0f;
  // The time left of a held beam or spray: its holder ends it.
  static constexpr float CONTINUOUS_LIFE = 100000.0f;
  static constexpr uint64_t TICK_MICROSECONDS = 250000;
  // The 2D ray of a bullet: the "Bullets" group against everything.
  static constexpr uint32_t BULLET_GROUP = 32;
  static constexpr uint32_t BULLET_MASK = 0xFFFF;
  // Drawn in the "Additive" pass only.
  static constexpr uint32_t RENDER_MASK = 8;
  // 16-bit entries of the decal index ring.
  static constexpr uint32_t DECAL_INDEX_COUNT = 0x4000;
  enum DrawPhase : int32_t { DRAW_BULLETS = 0, DRAW_BEAMS = 1, DRAW_TRAILS = 2, DRAW_SHELLS = 3, DRAW_NONE = 4 };

  ShootManager();
  ~ShootManager() override;

  // The process-wide shoot manager (set by Init), or null.
  static ShootManager* Get();

  const char* GetClassName() const override { return "ShootManager"; }
  void RegisterProperties(const char* typeName) override;
  void Init() override;
  void Update() override;
  void Uninit() override;
  void onAllPluginsInit() override;
  void onPreUninit() override;

  // ---- drawing (the renderer's render scene calls these) ----
  const Corvane::Matrix& GetWorldMatrix(Corvane::Matrix& buffer) override;
  // Every live bullet, trail, beam and shell, batched by material.
  void Render() override;
  // One batch of the current draw phase's pool from slot first on.
  void DrawSubset(uint32_t first) override;
  // A box of 10000 each way: never culled.
  const Corvane::Vector3* GetBoundingCorners() override;
  void AddSceneReads(uint32_t passMask, Corvane::ScreenRegion& region) override;
  // Writes count indices into the decal ring and makes it the current index
  // buffer; answers the first entry written, or -1 (nothing written, the ring
  // unmoved) for a count the ring cannot hold or a failed map.
  int32_t FillDecalIB(uint32_t count, const uint16_t* indices);
  int32_t GetDecalIndexPosition() const { return m_iDecalPosition; }
  // Counts the ring's laps: indices written in a lap stay in place until the
  // ring starts again from its front (or the buffer is replaced).
  uint32_t GetDecalLap() const { return m_uDecalLap; }
  // Makes the ring the current index buffer when it still holds what was
  // written in lap; false when those indices are gone.
  bool BindDecalLap(uint32_t lap);
  Corvane::RenderBuffer* GetDecalIndexBuffer() const { return m_pDecalIB; }
  int32_t GetDrawPhase() const { return m_iDrawPhase; }
  // The laser sight of a player slot's character: 0 for none (dead, no
  // weapon instance or model, a weapon model faded below half), 2 for the
  // local player's character, 1 for the others.
  static float LaserSightScale(Character* character);
  // Tests put a buffer of their own in the decal ring's place (the old one is deleted).
  void SetDecalIndexBufferForTest(Corvane::RenderBuffer* buffer);
  // Tests draw one batch of a pool as Render would.
  void DrawBatchForTest(int32_t phase, uint32_t first) {
    m_iDrawPhase = phase;
    DrawSubset(first);
    m_iDrawPhase = DRAW_NONE;
  }

  // A bullet from origin towards target; the caller writes the owner id.
  // Null only when called off the main thread (logged).
  BulletRecord* AddBullet(Weapon* weapon, const Corvane::Vector3& origin, const Corvane::Vector3& target,
                          float accuracy, const Corvane::Vector3* shellOrigin);
  // A casing of kind at position, flying at velocity, for 5 s.
  ShellRecord* EjectShell(const Corvane::Vector3& position, const Corvane::Vector3& velocity, float yaw, uint8_t kind);
  // A beam from origin to end, cut to Range and jittered by Dispersion per
  // axis; it lasts BeamDuration, or until its holder lets go when Continuos.
  BeamRecord* AddBeam(Weapon* weapon, const Corvane::Vector3& origin, const Corvane::Vector3& end, float accuracy);
  // A spray of weapon for BeamDuration (Continuos: until let go); the holder links its two points.
  SprayRecord* AddSpray(Weapon* weapon, const Corvane::Vector3& origin, const Corvane::Vector3& target);
  void FreeBeam(BeamRecord* beam);
  void FreeSpray(SprayRecord* spray);
  // A mesh projectile of weapon from origin towards target, shot by owner
  // (may be null) with the shot id; null without a MeshTemplate.
  Corvane::Entity* SpawnMeshBullet(const Corvane::Vector3& origin, Weapon* weapon, const Corvane::Vector3& target,
                                   Corvane::GameActor* owner, uint32_t bulletId);
  // weapon fires its sub-weapon from position after delay seconds of game time.
  void ScheduleShot(const Corvane::Quaternion& orientation, const Corvane::Vector3& position, Weapon* weapon,
                    int32_t ownerId, float delay, uint32_t bulletId);
  size_t GetDelayedShotCount() const { return m_aDelayed.size(); }
  // Empties every pool and drops the delayed shots.
  void ClearAll();
  // A 32-bit shot id whose top 5 bits name the owning player (8: not the local player's).
  static uint32_t NewBulletId(int32_t ownerIndex);
  // The owner index NewBulletId takes for a shooter's network id: the local
  // player's slot when the id is its character's, else -1.
  static int32_t OwnerIndexFor(int32_t ownerId);

  // Seconds per frame in place of the application's (benchmarks and tools); 0 ends it.
  void SetFrameTimeOverride(float seconds) { m_fFrameTimeOverride = seconds; }

  // ---- the pools, read by drawing, the console demo and the tests ----
  const BulletRecord& GetBullet(uint32_t i) const { return m_aBullets[i & (BULLET_COUNT - 1)]; }
  const ShellRecord& GetShell(uint32_t i) const { return m_aShells[i & (SHELL_COUNT - 1)]; }
  const TrailRecord& GetTrail(uint32_t i) const { return m_aTrails[i & (TRAIL_COUNT - 1)]; }
  const BeamRecord& GetBeam(uint32_t i) const { return m_aBeams[i & (BEAM_COUNT - 1)]; }
  const SprayRecord& GetSpray(uint32_t i) const { return m_aSprays[i & (SPRAY_COUNT - 1)]; }
  bool IsBulletLive(uint32_t i) const { return m_aBulletInUse[i & (BULLET_COUNT - 1)] != 0; }
  bool IsShellLive(uint32_t i) const { return m_aShellInUse[i & (SHELL_COUNT - 1)] != 0; }
  bool IsTrailLive(uint32_t i) const { return m_aTrailInUse[i & (TRAIL_COUNT - 1)] != 0; }
  bool IsBeamLive(uint32_t i) const { return m_aBeamInUse[i & (BEAM_COUNT - 1)] != 0; }
  bool IsSprayLive(uint32_t i) const { return m_aSprayInUse[i & (SPRAY_COUNT - 1)] != 0; }
  uint32_t IndexOf(const BulletRecord* bullet) const { return static_cast<uint32_t>(bullet - m_aBullets); }
  struct LiveCounts {
    uint32_t uBullets = 0, uShells = 0, uTrails = 0, uBeams = 0, uSprays = 0;
  };
  LiveCounts CountLive() const;
  // Bullets that struck something and struck game actors told, since start.
  uint64_t GetHitCount() const { return m_uHits; }
  uint64_t GetActorHitCount() const { return m_uActorHits; }
  bool IsTickFrame() const { return m_bTickFrame; }

  // Script method "GetCounts": a table of the live Bullets, Shells, Trails,
  // Beams and Sprays, and the bullets Fired, Hits and ActorHits since start.
  Corvane::Variant* GetCountsFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  // Script method "Explode" (VECTOR3, OBJECT weapon, OBJECT actor).
  Corvane::Variant* ExplodeFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

 private:
  // A slot index of a ring: the counter's previous value masked.
  static uint32_t TakeSlot(std::atomic<int32_t>& counter, uint32_t size) {
    return static_cast<uint32_t>(counter.fetch_add(1)) & (size - 1);
  }
  bool OnMainThread() const;
  void JoinRenderScene();
  void LeaveRenderScene();
  bool EnsureDecalIB();
  // Asks material to draw the pool of phase from slot first on.
  void RenderBatch(Corvane::Material* material, int32_t phase, uint32_t first);
  void DrawBullets(uint32_t first);
  void DrawTrails(uint32_t first);
  void DrawBeams(uint32_t first);
  void DrawShells(uint32_t first);
  // The laser sight of each player slot's character holding a weapon.
  void DrawLaserSights();
  // The master of the material a beam is drawn with, or null.
  static Corvane::Resource* BeamMaterial(const BeamRecord& beam);
  float FrameSeconds() const;
  void ResetBullet(BulletRecord& bullet);
  void UpdateBullets(float dt);
  // Whether ending the bullet runs other code (effects, the weapon's last release).
  static bool EndCallsOut(const BulletRecord& bullet);
  void UpdateBullet(uint32_t index, float dt, Corvane::Map* map, Corvane::PhysicManager::RayBatch2D& rays);
  // Moves a round over dt and sets off what it meets on the way.
  void FlyBullet(BulletRecord& bullet, float dt, Corvane::Map* map, Corvane::PhysicManager::RayBatch2D& rays);
  void EndBullet(uint32_t index);
  void UpdateTrails(float dt);
  void UpdateBeams(float dt);
  void UpdateSprays(float dt);
  void UpdateShells(float r);
  void UpdateDelayedShots(float dt);
  // One damage pass of a beam and of a spray (the physics world is enabled).
  void BeamPass(BeamRecord& beam, bool continuous, Corvane::ID wallId, Corvane::PhysicManager* physics);
  void SprayPass(SprayRecord& spray, Corvane::PhysicManager* physics);
  // The shooter of an owner id: the player character with that id, else the map's actor.
  static Corvane::GameActor* FindShooter(int32_t ownerId);
  // Whether the weapon's FireConfiguration lets a hit of shooter on struck pass by (factor 0).
  static bool IsFriendlyFireProtected(Corvane::GameActor* shooter, Corvane::GameActor* struck, Weapon* weapon);

  uint8_t m_aBulletInUse[BULLET_COUNT] = {};
  uint8_t m_aShellInUse[SHELL_COUNT] = {};
  uint8_t m_aTrailInUse[TRAIL_COUNT] = {};
  uint8_t m_aBeamInUse[BEAM_COUNT] = {};
  uint8_t m_aSprayInUse[SPRAY_COUNT] = {};
  BulletRecord m_aBullets[BULLET_COUNT];
  std::atomic<int32_t> m_iBulletCounter{1};
  ShellRecord m_aShells[SHELL_COUNT];
  std::atomic<int32_t> m_iShellCounter{1};
  TrailRecord m_aTrails[TRAIL_COUNT];
  std::atomic<int32_t> m_iTrailCounter{1};
  BeamRecord m_aBeams[BEAM_COUNT];
  std::atomic<int32_t> m_iBeamCounter{1};
  SprayRecord m_aSprays[SPRAY_COUNT];
  std::atomic<int32_t> m_iSprayCounter{1};
  bool m_bDebug = false;
  uint64_t m_uTickAccumulator = 0;
  bool m_bTickFrame = false;
  int32_t m_iDrawPhase = 4;
  float m_fFrameTimeOverride = 0.0f;
  uint64_t m_uHits = 0;
  uint64_t m_uActorHits = 0;
  uint64_t m_uBulletsAdded = 0;
  std::vector<DelayedShot> m_aDelayed;
  Corvane::RenderBuffer* m_pDecalIB = nullptr;
  int32_t m_iDecalPosition = 0;
  uint32_t m_uDecalLap = 0;
  // Sprays that have had their first pass.
  uint8_t m_aSprayPassed[SPRAY_COUNT] = {};
  // Scratch lists of the damage passes, kept to spare allocations.
  std::vector<Corvane::ID> m_aPassIds;
  std::vector<Corvane::GameActor*> m_aPassHits;
};
