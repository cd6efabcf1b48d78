/*
 * Runs the shots in flight: bullets with their trails and ejected shells, beams, sprays and
 * delayed sub-weapon shots. The Add methods take slots in fixed pools, each with a parallel in-use
 * array, and Update steps the pools once a frame, casts rays on the ground plane and reports
 * strikes through the struck actor's OnHit. Records and delayed shots hold a counted reference to
 * their weapon, given back when they end or in ClearAll. Beams and sprays of held weapons share
 * one tick, so they hurt at intervals rather than each frame. Hits call into other code that may
 * fire again or clear the pools, which explains the extra references and swapped lists.
 */
#include "game/weapons/ShootManager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/MapTerrain.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/GameActorExtension.h"
#include "game/weapons/EffectVolumes.h"
#include "game/weapons/Weapon.h"
#include "platform/os/Os.h"

using namespace Corvane;

namespace {

// Zero until Init stores the id of the thread it runs on; until then OnMainThread accepts any
// thread.
uint32_t s_uMainThread = 0;

float TerrainHeight(Map* map, float x, float z) {
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  return terrain ? terrain->GetHeight(x, z) : 0.0f;
}

}  // namespace

ShootManager::ShootManager() = default;

ShootManager::~ShootManager() {
  // References the pools still hold go with the manager.
  for (BulletRecord& bullet : m_aBullets) ResetBullet(bullet);
  ClearAll();
  LeaveRenderScene();
  ServiceSlot<ShootManager>::Clear(this);
}

ShootManager* ShootManager::Get() { return ServiceSlot<ShootManager>::Get(); }

void ShootManager::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Debug", CV_OFFSET(m_bDebug), 1));
  // The signature's order is the one ExplodeFN reads by index: position, weapon, then the actor
  // behind it.
  RegisterFunction(typeName, FunctionInfo("(VECTOR3,OBJECT,OBJECT)", "Explode", "VOID", 3,
                                          MakeHandler(&ShootManager::ExplodeFN)));
  RegisterFunction(typeName, FunctionInfo("()", "GetCounts", "STRUCT", 0, MakeHandler(&ShootManager::GetCountsFN)));
}

void ShootManager::Init() {
  ServiceSlot<ShootManager>::Set(this);
  PluginNode::Init();
  s_uMainThread = Platform::GetCurrentThreadId();
  m_iBulletCounter = m_iShellCounter = m_iTrailCounter = m_iBeamCounter = m_iSprayCounter = 1;
  m_iDrawPhase = 4;
  m_uTickAccumulator = 0;
}

void ShootManager::Uninit() {
  ClearAll();
  PluginNode::Uninit();
}

bool ShootManager::OnMainThread() const { return s_uMainThread == 0 || Platform::GetCurrentThreadId() == s_uMainThread; }

float ShootManager::FrameSeconds() const {
  // A positive override replaces the application's frame time, which is converted from
  // microseconds: 16000 gives 0.016 seconds.
  if (m_fFrameTimeOverride > 0.0f) return m_fFrameTimeOverride;
  Application* app = Application::Get();
  if (!app) return 0.0f;
  return static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 1e-6);
}

// ---------------------------------------------------------------------------
// Taking slots

void ShootManager::ResetBullet(BulletRecord& bullet) {
  // The trail's link is cut only if it still points here, since its slot may have passed to
  // another bullet. The in-use flag and the time left are the caller's business.
  if (bullet.pTrail && bullet.pTrail->pBullet == &bullet) bullet.pTrail->pBullet = nullptr;
  if (bullet.pWeapon) bullet.pWeapon->Release();
  bullet.pWeapon = nullptr;
  bullet.pTrail = nullptr;
  bullet.iOwnerId = -1;
  bullet.iMaterialId = 0;
}

BulletRecord* ShootManager::AddBullet(Weapon* weapon, const Vector3& origin, const Vector3& target, float accuracy,
                                      const Vector3* shellOrigin) {
  // The records are not locked: slots are taken where the update runs.
  if (!OnMainThread()) {
    CV_LOG(LOG_ERROR, "ShootManager::AddBullet(96)->ERROR: %s", "%s", "bullets are added on the main thread only");
    return nullptr;
  }
  const uint32_t index = TakeSlot(m_iBulletCounter, BULLET_COUNT);
  ++m_uBulletsAdded;
  BulletRecord& bullet = m_aBullets[index];
  // A slot still holding the same weapon passes its reference on to the new bullet.
  const bool kept = weapon && bullet.pWeapon == weapon;
  // Emptying the field keeps ResetBullet and the release further down from dropping the reference
  // being passed on. If it were the last one, the weapon would be destroyed just as the new bullet
  // needs it.
  if (kept) bullet.pWeapon = nullptr;
  if (bullet.fTimeLeft > 0.0f) ResetBullet(bullet);
  if (bullet.pTrail && bullet.pTrail->pBullet == &bullet) bullet.pTrail->pBullet = nullptr;
  m_aBulletInUse[index] = 1;
  bullet.iMaterialId = weapon ? Weapon::MaterialSerial(weapon->GetBulletMaterial()) : 0;
  if (weapon && !kept) weapon->AddRef();
  if (bullet.pWeapon) bullet.pWeapon->Release();
  bullet.pWeapon = weapon;
  // No owner is passed in, so the bullet starts as nobody's; the caller can set one on the
  // returned record.
  bullet.iOwnerId = -1;
  bullet.vPosition = origin;
  const float baseSpeed = weapon ? weapon->GetBulletSpeed() : 0.0f;
  // The random part changes the speed but not the lifetime below, which uses the base speed. With
  // base 50, spread 10 and a draw of 0.5 the bullet flies at 55; a range of 100 gives it 2
  // seconds, so it covers 110.
  bullet.fSpeed = baseSpeed + (weapon ? weapon->GetBulletSpeedRand() : 0.0f) * RandomUnit();
  bullet.vDirection = Vector3Normalized(target - origin);

  if (shellOrigin) {
    // Thrown sideways off the line of fire and upwards.
    const float u = 1.0f + 0.5f * RandomUnit();
    // The sideways part is the aim turned a quarter on the ground. For an aim along +z and draws
    // of zero the shell leaves at (0.5, 3, 0). This comes before dispersion, so the shell follows
    // the intended aim, not the scattered one.
    EjectShell(*shellOrigin, Vector3(0.5f * u * bullet.vDirection.z, 3.0f + RandomUnit(), -0.5f * u * bullet.vDirection.x),
               std::atan2(bullet.vDirection.x, bullet.vDirection.z),
               static_cast<uint8_t>(weapon ? weapon->GetShell() : 0));
  }

  const float dispersion = weapon ? weapon->GetDispersion() : 0.0f;
  if (dispersion > 0.0f) {
    float a = std::atan2(bullet.vDirection.z, bullet.vDirection.x);
    if (a < 0.0f) a += 6.2831855f;
    const float factor = accuracy > 0.0f ? accuracy : 1.0f;
    // The aim turns on the ground plane by up to half the dispersion, divided by accuracy: 10
    // degrees at accuracy 2 and a draw of 1 turn it by 2.5. An accuracy of zero or less counts as
    // 1, which also avoids dividing by zero.
    a += 0.5f * RandomSigned() / factor * dispersion * Weapon::DEGREES_TO_RADIANS;
    bullet.vDirection.x = std::cos(a);
    bullet.vDirection.z = std::sin(a);
  }

  bullet.bAbsorbed = false;
  const float range = weapon ? weapon->GetRange() : 0.0f;
  // Life is the time needed to cover the range. Without a range or a base speed the quotient would
  // be useless or undefined, so the bullet gets one second.
  bullet.fTimeLeft = range > 0.0f && baseSpeed > 0.0f ? range / baseSpeed : 1.0f;
  bullet.iHits = 0;

  bullet.pTrail = nullptr;
  if (weapon && weapon->GetBulletTrailMaterial() && weapon->GetBulletTrailLifeTime() > 0.0f) {
    const uint32_t t = TakeSlot(m_iTrailCounter, TRAIL_COUNT);
    TrailRecord& trail = m_aTrails[t];
    // A trail slot taken over from a bullet still flying leaves that bullet without a trail.
    if (trail.pBullet && trail.pBullet->pTrail == &trail) trail.pBullet->pTrail = nullptr;
    m_aTrailInUse[t] = 1;
    // Both ends start at the muzzle; FlyBullet then moves the head while the tail stays.
    trail.vTail = trail.vHead = origin;
    // The trail runs on its own clock and may end before or after its bullet, so each side holds a
    // link to the other and whichever goes first cuts it.
    trail.fLifetime = trail.fTimeLeft = weapon->GetBulletTrailLifeTime();
    trail.fWidth = weapon->GetBulletTrailSize();
    trail.iMaterialId = Weapon::MaterialSerial(weapon->GetBulletTrailMaterial());
    trail.pBullet = &bullet;
    bullet.pTrail = &trail;
  }
  return &bullet;
}

ShellRecord* ShootManager::EjectShell(const Vector3& position, const Vector3& velocity, float yaw, uint8_t kind) {
  const uint32_t s = TakeSlot(m_iShellCounter, SHELL_COUNT);
  ShellRecord& shell = m_aShells[s];
  m_aShellInUse[s] = 1;
  shell.fLife = SHELL_LIFE;
  shell.vPosition = position;
  shell.vVelocity = velocity;
  shell.fYaw = yaw;
  shell.uKind = kind;
  return &shell;
}

BeamRecord* ShootManager::AddBeam(Weapon* weapon, const Vector3& origin, const Vector3& end, float accuracy) {
  if (!OnMainThread()) {
    CV_LOG(LOG_ERROR, "ShootManager::AddBeam(160)->ERROR: %s", "%s", "beams are added on the main thread only");
    return nullptr;
  }
  Vector3 to = end;
  const float range = weapon ? weapon->GetRange() : 0.0f;
  const Vector3 d = to - origin;
  const float length = Vector3Length(d);
  // An end beyond the range is pulled back along the line: at range 20 and length 50 the beam
  // keeps 0.4 of it. The jitter below is added afterwards and can carry the end slightly past the
  // range.
  if (weapon && length > range && length > 0.0f) to = origin + d * (range / length);

  const uint32_t index = TakeSlot(m_iBeamCounter, BEAM_COUNT);
  BeamRecord& beam = m_aBeams[index];
  if (beam.fTimeLeft > 0.0f || beam.pWeapon) beam.Reset();
  m_aBeamInUse[index] = 1;
  if (weapon) weapon->AddRef();
  beam.pWeapon = weapon;
  beam.vOrigin = origin;
  beam.fAccuracy = accuracy;
  // Dispersion is a distance for beams, jittered on each axis.
  const float r1 = RandomSigned(), r2 = RandomSigned(), r3 = RandomSigned();
  // Accuracy divides the jitter, so dispersion 1 at accuracy 2 moves an axis by 0.5 for a draw of
  // 1. An accuracy of zero means no jitter here, unlike for bullets.
  const float k = weapon && accuracy != 0.0f ? weapon->GetDispersion() / accuracy : 0.0f;
  beam.vEnd = Vector3(to.x + k * r3, to.y + k * r2, to.z + k * r1);
  // A beam that is not held starts with exactly BeamDuration left. UpdateBeams relies on that
  // equality to recognise its first step, so changing one without the other would lose the hit.
  beam.fTimeLeft = weapon && weapon->GetTriggerType() == TT_CONTINUOS ? CONTINUOUS_LIFE
                   : weapon                                           ? weapon->GetBeamDuration()
                                                                      : 0.0f;
  Game* game = Game::Get();
  // The random fraction, 0 to 0.999, lets beams begun at the same play time differ in phase.
  beam.fStartPhase = static_cast<float>(rand() % 1000) * 0.001f +
                     (game ? static_cast<float>(static_cast<double>(game->GetPlayMicroseconds()) * 1e-6) : 0.0f);
  beam.SetFirstHit(nullptr);
  return &beam;
}

SprayRecord* ShootManager::AddSpray(Weapon* weapon, const Vector3& origin, const Vector3& target) {
  if (!OnMainThread()) {
    CV_LOG(LOG_ERROR, "ShootManager::AddSpray(178)->ERROR: %s", "%s", "sprays are added on the main thread only");
    return nullptr;
  }
  const uint32_t index = TakeSlot(m_iSprayCounter, SPRAY_COUNT);
  SprayRecord& spray = m_aSprays[index];
  if (spray.fTimeLeft > 0.0f || spray.pWeapon) spray.Reset();
  m_aSprayInUse[index] = 1;
  // Marks the first pass as still owed, so a reused slot does not inherit the flag of the spray
  // before it.
  m_aSprayPassed[index] = 0;
  spray.vOrigin = origin;
  spray.vTarget = target;
  if (weapon) weapon->AddRef();
  spray.pWeapon = weapon;
  // A spray lives BeamDuration; SprayDuration only bounds its passes.
  spray.fTimeLeft = weapon && weapon->GetTriggerType() == TT_CONTINUOS ? CONTINUOUS_LIFE
                    : weapon                                           ? weapon->GetBeamDuration()
                                                                       : 0.0f;
  return &spray;
}

void ShootManager::FreeBeam(BeamRecord* beam) {
  if (!beam) return;
  beam->Reset();
  // The mask leaves a valid index unchanged only while BEAM_COUNT is a power of two; the same
  // holds for SPRAY_COUNT in FreeSpray.
  m_aBeamInUse[(beam - m_aBeams) & (BEAM_COUNT - 1)] = 0;
}

void ShootManager::FreeSpray(SprayRecord* spray) {
  if (!spray) return;
  spray->Reset();
  m_aSprayInUse[(spray - m_aSprays) & (SPRAY_COUNT - 1)] = 0;
}

Entity* ShootManager::SpawnMeshBullet(const Vector3& origin, Weapon* weapon, const Vector3& target, GameActor* owner,
                                      uint32_t bulletId) {
  IMeshBullets* bullets = GetMeshBullets();
  // Null is the normal answer for a weapon without a mesh template, or when no mesh bullet service
  // is set.
  if (!weapon || !weapon->GetMeshTemplate() || !bullets) return nullptr;
  return bullets->Spawn(origin, weapon, target, owner, bulletId);
}

void ShootManager::ScheduleShot(const Quaternion& orientation, const Vector3& position, Weapon* weapon,
                                int32_t ownerId, float delay, uint32_t bulletId) {
  if (!weapon) return;
  // The waiting shot keeps the weapon alive. The reference is given back once, by
  // UpdateDelayedShots after firing or by ClearAll if the shot is dropped.
  weapon->AddRef();
  DelayedShot shot;
  shot.pWeapon = weapon;
  shot.fDelay = delay;
  shot.vPosition = position;
  shot.qOrientation = orientation;
  shot.iOwnerId = ownerId;
  shot.uBulletId = bulletId;
  m_aDelayed.push_back(shot);
}

void ShootManager::ClearAll() {
  for (uint32_t i = 0; i < BULLET_COUNT; ++i) {
    m_aBulletInUse[i] = 0;
    ResetBullet(m_aBullets[i]);
  }
  for (uint32_t i = 0; i < TRAIL_COUNT; ++i) {
    m_aTrailInUse[i] = 0;
    m_aTrails[i].fTimeLeft = -1.0f;
    m_aTrails[i].iMaterialId = 0;
    m_aTrails[i].pBullet = nullptr;
  }
  for (BeamRecord& beam : m_aBeams) FreeBeam(&beam);
  for (SprayRecord& spray : m_aSprays) FreeSpray(&spray);
  for (uint32_t i = 0; i < SHELL_COUNT; ++i) {
    m_aShellInUse[i] = 0;
    m_aShells[i].fLife = 0.0f;
  }
  // A delayed shot of the state being left would fire into the next one.
  std::vector<DelayedShot> delayed;
  delayed.swap(m_aDelayed);
  // The list is already empty when the releases run, so a weapon destroyed here leaves no entry in
  // m_aDelayed that still points to it.
  for (DelayedShot& shot : delayed) shot.pWeapon->Release();
}

uint32_t ShootManager::NewBulletId(int32_t ownerIndex) {
  uint32_t index = static_cast<uint32_t>(ownerIndex);
  // An owner of -1 becomes a huge unsigned number and lands in index 8, shared by whatever has no
  // slot.
  if (index > 7) index = 8;
  Game* game = Game::Get();
  const uint32_t counter = game ? game->AdvanceShotCounter(index) : 0;
  // The owner index sits above bit 26 and the counter below: owner 2 with counter 5 gives
  // 268435461. The counter has to stay under 134217728 or it would spill into the owner bits.
  return (index << 27) | counter;
}

int32_t ShootManager::OwnerIndexFor(int32_t ownerId) {
  Game* game = Game::Get();
  if (!game || ownerId == -1) return -1;
  // Only the local player's shots are numbered under a slot; other owners return -1 and share
  // index 8 in NewBulletId.
  return ownerId == game->GetLocalPlayerId() ? game->GetLocalSlotIndex() : -1;
}

ShootManager::LiveCounts ShootManager::CountLive() const {
  LiveCounts counts;
  // The in-use entries are 0 or 1, so their sum is the number of live records.
  for (uint32_t i = 0; i < BULLET_COUNT; ++i) counts.uBullets += m_aBulletInUse[i];
  for (uint32_t i = 0; i < SHELL_COUNT; ++i) counts.uShells += m_aShellInUse[i];
  for (uint32_t i = 0; i < TRAIL_COUNT; ++i) counts.uTrails += m_aTrailInUse[i];
  for (uint32_t i = 0; i < BEAM_COUNT; ++i) counts.uBeams += m_aBeamInUse[i];
  for (uint32_t i = 0; i < SPRAY_COUNT; ++i) counts.uSprays += m_aSprayInUse[i];
  return counts;
}

// ---------------------------------------------------------------------------
// The frame

void ShootManager::Update() {
  // The renderer's scene may be made after this node's start.
  if (!m_pRenderScene) JoinRenderScene();
  Game* game = Game::Get();
  // A pause returns before any timer moves, so shots, trails and delays resume where they stood.
  if (game && game->IsPaused()) return;
  const float frame = FrameSeconds();
  float dt = frame;
  if (game) dt *= game->GetGameplaySpeedFactor() * game->GetBulletsSpeedFactor();

  // The clamp keeps a negative step from being cast to unsigned, which would not give a usable
  // count.
  m_uTickAccumulator += static_cast<uint64_t>(std::max(0.0f, dt) * 1e6f);
  m_bTickFrame = m_uTickAccumulator >= TICK_MICROSECONDS;
  // Starting again from zero allows at most one tick a frame, however long the frame was.
  if (m_bTickFrame) m_uTickAccumulator = 0;

  UpdateBullets(dt);
  UpdateTrails(dt);
  UpdateBeams(dt);
  UpdateSprays(dt);
  // Shells get the unscaled frame time, so slowed gameplay or slowed bullets do not slow the
  // falling casings.
  UpdateShells(frame);
  // Delayed shots come last, so whatever they add to the pools takes its first step in the next
  // frame.
  UpdateDelayedShots(dt);
}

void ShootManager::UpdateBullets(float dt) {
  Map* map = Map::GetCurrent();
  // One hold of the physics lock for the frame's rays, dropped only around
  // calls into other code (hits, sub-weapons, effects).
  PhysicManager::RayBatch2D rays(PhysicManager::Get());
  // Every slot in use steps, whatever its time left: a round that struck in a
  // frame longer than its life by a second has fallen below -1 and still ends.
  for (uint32_t i = 0; i < BULLET_COUNT; ++i)
    if (m_aBulletInUse[i]) UpdateBullet(i, dt, map, rays);
}

bool ShootManager::IsFriendlyFireProtected(GameActor* shooter, GameActor* struck, Weapon* weapon) {
  Character* target = dynamic_cast<Character*>(struck);
  // Only characters can be protected; props and other actors are struck whoever fired.
  if (!target) return false;
  Character* attacker = dynamic_cast<Character*>(shooter);
  // A dead shooter counts as no attacker when the damage factor is worked out.
  if (attacker && attacker->IsDead()) attacker = nullptr;
  return Weapon::GetDamageFactor(attacker, target, weapon) == 0.0f;
}

GameActor* ShootManager::FindShooter(int32_t ownerId) {
  // Characters are searched before the map registry, and -1 is not looked up in the registry.
  if (Character* character = Character::FindAttacker(ownerId)) return character;
  return ownerId != -1 ? MapRegistry::FindGameActor(ownerId) : nullptr;
}

bool ShootManager::EndCallsOut(const BulletRecord& bullet) {
  // The conditions repeat those EndBullet acts on. An effect added there needs a matching case
  // here, or it would run while the physics lock is held.
  const Weapon* weapon = bullet.pWeapon;
  // Effects to spawn, or the last reference, whose release destroys the weapon.
  return weapon && ((!bullet.bAbsorbed && weapon->GetBulletImpactsOnLifeEnds()) || weapon->GetEffect() != 0 ||
                    weapon->GetRefCount() <= 1);
}

void ShootManager::UpdateBullet(uint32_t index, float dt, Map* map, PhysicManager::RayBatch2D& rays) {
  BulletRecord& bullet = m_aBullets[index];
  const float left = bullet.fTimeLeft;
  bullet.fTimeLeft -= dt;
  // A strike in FlyBullet only counts the hit; the slot ends here one frame later, so the bullet
  // stays at its point of impact until then.
  if (bullet.iHits > 0 || left <= 0.0f || !bullet.pWeapon) {
    if (EndCallsOut(bullet)) rays.Release();
    EndBullet(index);
    return;
  }
  // A round whose life runs out in this frame flies what it had left of it
  // and ends there, however long the frame (not where it stood).
  FlyBullet(bullet, std::min(dt, left), map, rays);
  // Covers a life that ran out without a hit. With 0.01 left and a step of 0.016 the bullet flies
  // 0.01 and ends now. The flag and the weapon are checked again because calls made during the
  // flight may have cleared the slot.
  if (bullet.fTimeLeft <= 0.0f && bullet.iHits == 0 && m_aBulletInUse[index] && bullet.pWeapon) {
    if (EndCallsOut(bullet)) rays.Release();
    EndBullet(index);
  }
}

void ShootManager::FlyBullet(BulletRecord& bullet, float dt, Map* map, PhysicManager::RayBatch2D& rays) {
  Weapon* weapon = bullet.pWeapon;
  // Worked on in locals: the record is written, not read back.
  const Vector3 old = bullet.vPosition;
  const Vector3 direction = bullet.vDirection;
  const float reach = weapon->GetBulletSize().y;
  Vector3 position = old + direction * (bullet.fSpeed * dt);
  bullet.vPosition = position;
  if (bullet.pTrail) bullet.pTrail->vHead = position;

  if (map) {
    // The ground is tested at the new position, but the strike is placed at the old one, which was
    // the last point above it.
    const float h = TerrainHeight(map, position.x, position.z);
    if (h >= position.y) {
      rays.Release();
      ++bullet.iHits;
      // Moving the local back as well shortens the ray below to the bullet's reach from where it
      // stopped.
      bullet.vPosition = position = old;
      if (bullet.pTrail) bullet.pTrail->vHead = old;
      const Vector3 normal = Map::GetTerrainNormal(map, old.x, old.z);
      const uint32_t id = NewBulletId(OwnerIndexFor(bullet.iOwnerId));
      weapon->FireSubWeapon(old, weapon->GetImpactOrientation(Vector3Normalized(direction), normal), bullet.iOwnerId,
                            id);
    }
  }

  const Vector3 ahead = position + direction * reach;
  PhysicManager::RaycastResult hit;
  // The ray starts at the old position, not the new one, so nothing between two frames is skipped.
  // At speed 60, a step of 0.016 and reach 0.5 it covers 1.46. World x and z are the two axes of
  // the physics plane.
  Entity* struck = rays.Closest(Vector2(old.x, old.z), Vector2(ahead.x, ahead.z), BULLET_GROUP, BULLET_MASK, &hit);
  if (struck) rays.Release();
  // A deleted entity takes no hit, but if the ray reported a hit point the bullet still stops
  // there.
  if (struck && struck->IsDeleted()) struck = nullptr;
  GameActor* actor = dynamic_cast<GameActor*>(struck);
  // Returning before the hit is counted lets the bullet fly on through a protected character.
  if (actor && IsFriendlyFireProtected(FindShooter(bullet.iOwnerId), actor, weapon)) return;
  if (!hit.hit && !struck) return;

  ++bullet.iHits;
  ++m_uHits;
  // The ray knows no height: its second coordinate is world z, and y comes from where the bullet
  // was.
  bullet.vPosition = hit.hit ? Vector3(hit.point.x, old.y, hit.point.y) : old;
  if (bullet.pTrail) bullet.pTrail->vHead = bullet.vPosition;
  if (actor) {
    ++m_uActorHits;
    // A non-zero result means the actor absorbed the bullet, which suppresses the end-of-life
    // impact in EndBullet.
    bullet.bAbsorbed = actor->OnHit(HIT_SHOT, &bullet, 0) != 0;
  }
  // The weapon's mark on what it struck (a bullet that stops in it included).
  if (struck && weapon->GetDecal())
    if (IShotDecals* decals = GetShotDecals())
      decals->PlaceScorch(struck, weapon->GetDecal(), bullet.vPosition, weapon->GetDecalRadius());
  // A struck entity sets off the sub-weapon at the hit point, as the ground does.
  if (weapon->GetSubWeapon()) {
    // The lock can still be held here: a hit point without an entity skips the first release.
    rays.Release();
    const uint32_t id = NewBulletId(OwnerIndexFor(bullet.iOwnerId));
    // The bullet's reversed flight direction serves as the surface normal.
    const Vector3 normal = -Vector3Normalized(bullet.vDirection);
    weapon->FireSubWeapon(bullet.vPosition, weapon->GetImpactOrientation(Vector3Normalized(bullet.vDirection), normal),
                          bullet.iOwnerId, id);
  }
}

void ShootManager::EndBullet(uint32_t index) {
  BulletRecord& bullet = m_aBullets[index];
  m_aBulletInUse[index] = 0;
  if (Weapon* weapon = bullet.pWeapon) {
    if (!bullet.bAbsorbed && weapon->GetBulletImpactsOnLifeEnds())
      weapon->SpawnImpactFX(bullet.vPosition, QuaternionFromAxes(bullet.vDirection, Vector3(0.0f, 1.0f, 0.0f)));
    // Unlike the impact above, the gameplay effect is spawned for absorbed bullets too. Both need
    // the weapon and the owner id, so they come before ResetBullet, which drops them.
    if (weapon->GetEffect() != 0) weapon->SpawnGameplayEffect(bullet.vPosition, -1.0f, bullet.iOwnerId, false);
  }
  bullet.fTimeLeft = -1.0f;
  ResetBullet(bullet);
}

void ShootManager::UpdateTrails(float dt) {
  for (uint32_t i = 0; i < TRAIL_COUNT; ++i) {
    if (!m_aTrailInUse[i]) continue;
    TrailRecord& trail = m_aTrails[i];
    trail.fTimeLeft -= dt;
    if (trail.fTimeLeft <= 0.0f) {
      m_aTrailInUse[i] = 0;
      // Without this the bullet would go on moving the head of a slot that may already belong to
      // another trail.
      if (trail.pBullet && trail.pBullet->pTrail == &trail) trail.pBullet->pTrail = nullptr;
      trail.pBullet = nullptr;
    }
  }
}

namespace {

Vector2 Ground(const Vector3& v) { return Vector2(v.x, v.z); }

// Height is ignored and the square is kept, so comparisons need no root: offsets of 3 and 4 give
// 25.
float GroundDistanceSq(const Vector3& a, const Vector3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

void AppendIds(std::vector<ID>& ids, const std::vector<ID>& found) { ids.insert(ids.end(), found.begin(), found.end()); }

// Ascending, each id once.
void SortUnique(std::vector<ID>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Passes collect ids rather than pointers because an earlier hit may remove an entity; one no
// longer in the scene comes back as null.
Entity* FindInScene(ID id) {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  return scene ? scene->FindById(id) : nullptr;
}

}  // namespace

void ShootManager::UpdateBeams(float dt) {
  PhysicManager* physics = PhysicManager::Get();
  for (uint32_t i = 0; i < BEAM_COUNT; ++i) {
    if (!m_aBeamInUse[i]) continue;
    BeamRecord& beam = m_aBeams[i];
    if (beam.fTimeLeft < 0.0f) {
      FreeBeam(&beam);
      continue;
    }
    const float t0 = beam.fTimeLeft;
    beam.fTimeLeft -= dt;
    Weapon* weapon = beam.pWeapon;
    const bool continuous = weapon && weapon->GetTriggerType() == TT_CONTINUOS;
    ID wallId = 0;
    if (continuous && physics) {
      // A held beam stops a tenth short of the static wall in its way.
      const Vector3 origin = beam.GetOrigin();
      PhysicManager::RaycastResult hit;
      Entity* struck = physics->RaycastClosest2D(Ground(origin), Ground(beam.vEnd), BULLET_GROUP, 1, &hit, nullptr);
      // The shortened beam no longer reaches the wall, so its id is kept for BeamPass to add to
      // the struck bodies.
      if (struck) wallId = struck->GetSerial();
      if (hit.hit && !dynamic_cast<Character*>(struck)) {
        const Vector3 at(hit.point.x, origin.y, hit.point.y);
        // A wall 10 away from the origin leaves a beam of length 9. This runs each frame, not just
        // on ticks, so the beam follows a moving holder.
        beam.SetEnd(at + (origin - at) * 0.1f);
      }
    }
    beam.SetFirstHit(nullptr);
    // A held beam hits on ticks, any other beam once. With a duration of 0.5 the first step sees
    // 0.5 and is due, while after a step of 0.016 the next sees 0.484 and is not.
    const bool due = weapon && (continuous ? m_bTickFrame : t0 >= weapon->GetBeamDuration());
    if (due && physics) {
      // While the physics world is off the beam waits, its expiry too.
      if (!physics->IsEnabled()) continue;
      BeamPass(beam, continuous, wallId, physics);
    }
    if (beam.fTimeLeft < 0.0f) FreeBeam(&beam);
  }
}

void ShootManager::BeamPass(BeamRecord& beam, bool continuous, ID wallId, PhysicManager* physics) {
  Weapon* weapon = beam.pWeapon;
  // A hit may clear the pools and with them the beam's own reference, so the pass holds one until
  // its end.
  weapon->AddRef();
  const Vector3 origin = beam.GetOrigin();
  const Vector3 end = beam.vEnd;
  float sx = -(end.z - origin.z), sz = end.x - origin.x;
  float length = std::sqrt(sx * sx + sz * sz);
  if (!(length > 0.0f)) length = 1.0f;
  const float half = weapon->GetBeamWidth().x * 0.5f;
  // Three parallel rays give the beam its width. A beam along x with width 2 has side (0, 1), so
  // rays run at z offsets -1, 0 and 1. A beam of no length gets side (0, 0) and the rays coincide.
  const Vector2 side(sx / length * half, sz / length * half);
  const Vector2 a = Ground(origin), b = Ground(end);
  m_aPassIds.clear();
  AppendIds(m_aPassIds, physics->RaycastMulti2D(a, b, BULLET_GROUP, BULLET_MASK, nullptr));
  AppendIds(m_aPassIds, physics->RaycastMulti2D(a - side, b - side, BULLET_GROUP, BULLET_MASK, nullptr));
  AppendIds(m_aPassIds, physics->RaycastMulti2D(a + side, b + side, BULLET_GROUP, BULLET_MASK, nullptr));
  if (continuous && wallId != 0 && FindInScene(wallId)) m_aPassIds.push_back(wallId);
  SortUnique(m_aPassIds);
  // OnHit may start further passes (a chain of detonations): this pass keeps its own lists.
  std::vector<ID> ids;
  // Swapping lends the members' storage to this pass without a new allocation; the lists are
  // swapped back at the end for the next one.
  ids.swap(m_aPassIds);
  std::vector<GameActor*> hits;
  hits.swap(m_aPassHits);
  hits.clear();
  const Vector3 direction = Vector3Normalized(end - origin);
  const Vector3 normal(side.x, 0.0f, side.y);
  for (ID id : ids) {
    Entity* object = FindInScene(id);
    bool absorbed = false;
    GameActor* actor = dynamic_cast<GameActor*>(object);
    // An extension's hit is its owner's: each victim takes one blow a pass.
    GameActor* victim = actor ? GameActorExtension::HitReceiver(actor) : nullptr;
    if (victim && std::find(hits.begin(), hits.end(), victim) == hits.end()) {
      // OnHit may remove the actor or its owner, and both are still used after it.
      actor->AddRef();
      victim->AddRef();
      absorbed = actor->OnHit(HIT_BEAM, &beam, 0) != 0;
      hits.push_back(victim);
      // Ids are sorted, so this is the character with the lowest id among those struck, not the
      // nearest.
      if (!beam.pFirstHit && !victim->IsDeleted()) beam.SetFirstHit(dynamic_cast<Character*>(victim));
      victim->Release();
      actor->Release();
    }
    if (absorbed) continue;
    // Runs once for each id not absorbed, walls included, and places the impact at the beam's end
    // rather than at the body.
    weapon->SpawnImpactFX(end, weapon->GetImpactOrientation(direction, Vector3Normalized(normal)));
    if (weapon->GetEffect() != 0) weapon->SpawnGameplayEffect(end, -1.0f, beam.iOwnerId, false);
  }
  beam.PruneHitEffects(hits);
  m_aPassIds.swap(ids);
  m_aPassHits.swap(hits);
  weapon->Release();
}

void ShootManager::UpdateSprays(float dt) {
  PhysicManager* physics = PhysicManager::Get();
  for (uint32_t i = 0; i < SPRAY_COUNT; ++i) {
    if (!m_aSprayInUse[i]) continue;
    SprayRecord& spray = m_aSprays[i];
    if (spray.fTimeLeft < 0.0f) {
      FreeSpray(&spray);
      continue;
    }
    const float t0 = spray.fTimeLeft;
    spray.fTimeLeft -= dt;
    Weapon* weapon = spray.pWeapon;
    if (weapon) {
      // A held spray hurts on ticks; a short one on its first step, then on
      // ticks while SprayDuration of its life is left.
      const bool due = weapon->GetTriggerType() == TT_CONTINUOS
                           ? m_bTickFrame
                           : t0 >= weapon->GetSprayDuration() && (!m_aSprayPassed[i] || m_bTickFrame);
      // With BeamDuration 1 and SprayDuration 0.4, a short spray passes on its first step and then
      // on ticks until less than 0.4 is left, so its last part does no harm.
      if (due && physics) {
        if (!physics->IsEnabled()) continue;
        // Set only once a pass really runs; while physics is disabled the first pass stays owed.
        m_aSprayPassed[i] = 1;
        SprayPass(spray, physics);
      }
    }
    if (spray.fTimeLeft < 0.0f) FreeSpray(&spray);
  }
}

void ShootManager::SprayPass(SprayRecord& spray, PhysicManager* physics) {
  Weapon* weapon = spray.pWeapon;
  weapon->AddRef();
  const Vector3 source = spray.GetSource();
  const Vector3 target = spray.GetTarget();
  const float reach = std::sqrt(GroundDistanceSq(source, target));
  // Half the width of the fan at the target: a cosine of 0.9 over a reach of 10 gives 1. The outer
  // rays leave the same source and end that far to either side, unlike a beam's parallel rays.
  const float w = (1.0f - weapon->GetDispersionCosine()) * reach;
  Vector3 d = target - source;
  float length = Vector3Length(d);
  if (!(length > 0.0f)) length = 1.0f;
  d = d * (1.0f / length);
  const Vector2 offset(-d.z * w, d.x * w);
  const Vector2 a = Ground(source), b = Ground(target);
  m_aPassIds.clear();
  AppendIds(m_aPassIds, physics->RaycastMulti2D(a, b, BULLET_GROUP, BULLET_MASK, nullptr));
  AppendIds(m_aPassIds, physics->RaycastMulti2D(a, b - offset, BULLET_GROUP, BULLET_MASK, nullptr));
  AppendIds(m_aPassIds, physics->RaycastMulti2D(a, b + offset, BULLET_GROUP, BULLET_MASK, nullptr));
  SortUnique(m_aPassIds);
  std::vector<ID> ids;
  ids.swap(m_aPassIds);

  // The nearest static or kinematic body on the line shelters what lies behind it.
  PhysicManager::RaycastResult hit;
  Entity* blocker = physics->RaycastClosest2D(a, b, BULLET_GROUP, 5, &hit, nullptr);
  if (blocker && blocker->IsDeleted()) blocker = nullptr;
  // Hits below may remove the blocker, which is still needed for the scorch mark after the loop.
  if (blocker) blocker->AddRef();
  // The limit is the blocker's position, not the point where the ray met it; without a blocker it
  // is the target's distance.
  const float reachSq = blocker ? GroundDistanceSq(source, blocker->GetPos()) : GroundDistanceSq(source, target);
  const Vector3 normal = Vector3Normalized(Vector3(-d.z, 0.0f, d.x));
  std::vector<GameActor*> victims;
  victims.swap(m_aPassHits);
  victims.clear();
  for (ID id : ids) {
    Entity* object = FindInScene(id);
    bool absorbed = false;
    // The blocker itself can be struck, others only if strictly nearer. With the blocker at 6 the
    // limit is 36: an actor at 5 (25) is hit and one at 7 (49) is sheltered.
    const bool inReach = object && (object == blocker || GroundDistanceSq(source, object->GetPos()) < reachSq);
    GameActor* actor = dynamic_cast<GameActor*>(object);
    // An extension's hit is its owner's: each victim takes one blow a pass.
    GameActor* victim = actor && inReach ? GameActorExtension::HitReceiver(actor) : nullptr;
    if (victim && std::find(victims.begin(), victims.end(), victim) == victims.end()) {
      // Recorded before the hit, so another extension of the same owner later in the list is
      // skipped.
      victims.push_back(victim);
      actor->AddRef();
      absorbed = actor->OnHit(HIT_AREA_SHOT, &spray, 0) != 0;
      actor->Release();
    }
    // What the blocker shelters is not struck and shows no impact either.
    if (absorbed || (object && blocker && !inReach)) continue;
    weapon->SpawnImpactFX(target, weapon->GetImpactOrientation(d, normal));
    if (weapon->GetEffect() != 0) weapon->SpawnGameplayEffect(target, -1.0f, spray.iOwnerId, false);
  }
  if (blocker && hit.hit && weapon->GetDecal())
    if (IShotDecals* decals = GetShotDecals())
      decals->PlaceScorch(blocker, weapon->GetDecal(),
                          Vector3(hit.point.x, target.y + 0.3f * RandomSigned(), hit.point.y),
                          weapon->GetDecalRadius());
  if (blocker) blocker->Release();
  m_aPassIds.swap(ids);
  m_aPassHits.swap(victims);
  weapon->Release();
}

void ShootManager::UpdateDelayedShots(float dt) {
  if (m_aDelayed.empty()) return;
  std::vector<DelayedShot> due;
  // Firing may schedule further shots. They go into the emptied member list, so this loop is not
  // disturbed and they start counting down in the next frame.
  due.swap(m_aDelayed);
  for (DelayedShot& shot : due) {
    shot.fDelay -= dt;
    if (shot.fDelay > 0.0f) {
      // The copied record takes its weapon reference along, so there is no AddRef or Release here.
      m_aDelayed.push_back(shot);
      continue;
    }
    shot.pWeapon->FireSubWeaponNow(shot.vPosition, shot.qOrientation, shot.iOwnerId, shot.uBulletId);
    shot.pWeapon->Release();
  }
}

void ShootManager::UpdateShells(float r) {
  if (r == 0.0f) return;
  Map* map = Map::GetCurrent();
  for (uint32_t i = 0; i < SHELL_COUNT; ++i) {
    if (!m_aShellInUse[i]) continue;
    ShellRecord& shell = m_aShells[i];
    if (!(shell.fLife > 0.0f)) {
      m_aShellInUse[i] = 0;
      continue;
    }
    shell.fLife -= r;
    shell.vPosition += shell.vVelocity * r;
    if (!map) {
      shell.vVelocity.y -= 9.8f * r;
    } else {
      const float h = TerrainHeight(map, shell.vPosition.x, shell.vPosition.z);
      if (h > shell.vPosition.y) {
        shell.vPosition.y = TerrainHeight(map, shell.vPosition.x, shell.vPosition.z) + 0.01f;
        // A shell landing at -5 bounces up at 1 and keeps a fifth of its sideways speed. Each
        // contact also costs a second of life, so a shell that keeps bouncing goes sooner.
        shell.vVelocity.y *= -0.20000005f;
        shell.vVelocity.x *= 0.2f;
        shell.vVelocity.z *= 0.2f;
        shell.fLife -= 1.0f;
      } else {
        shell.vVelocity.y -= 9.8f * r;
      }
    }
    if (shell.fLife <= 0.0f) m_aShellInUse[i] = 0;
  }
}

Variant* ShootManager::GetCountsFN(Variant* result, uint32_t, Variant*) {
  const LiveCounts live = CountLive();
  Struct counts;
  counts.SetField("Bullets", Variant(int32_t(live.uBullets)));
  counts.SetField("Shells", Variant(int32_t(live.uShells)));
  counts.SetField("Trails", Variant(int32_t(live.uTrails)));
  counts.SetField("Beams", Variant(int32_t(live.uBeams)));
  counts.SetField("Sprays", Variant(int32_t(live.uSprays)));
  // From here on the values are running totals, which ClearAll does not reset, while those above
  // count what is live now.
  counts.SetField("Fired", Variant(int32_t(m_uBulletsAdded)));
  counts.SetField("Hits", Variant(int32_t(m_uHits)));
  counts.SetField("ActorHits", Variant(int32_t(m_uActorHits)));
  *result = Variant(counts);
  return result;
}

Variant* ShootManager::ExplodeFN(Variant* result, uint32_t argc, Variant* argv) {
  // Too few arguments, or a second one that is not a weapon, leave the result as it was passed in.
  if (argc < 3) return result;
  Weapon* weapon = dynamic_cast<Weapon*>(argv[1].ToObject());
  if (!weapon) return result;
  const Vector3 position = argv[0].ToVector3();
  // Without an actor behind it the explosion is nobody's.
  GameActor* actor = dynamic_cast<GameActor*>(argv[2].ToObject());
  // Keeps the weapon alive through the detonation, since its flash and sound are still used
  // afterwards.
  weapon->AddRef();
  weapon->Detonate(position, actor ? actor->GetNetworkID() : -1, false);
  weapon->SpawnFlashFX(position, Quaternion(0.0f, 0.0f, 0.0f, 1.0f));
  if (SoundInstance* sound = weapon->GetShootSound()) sound->PlayAt(position);
  weapon->Release();
  return result;
}
