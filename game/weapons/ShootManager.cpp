#include "game/weapons/ShootManager.h"

#include <cmath>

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
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/weapons/Weapon.h"
#include "platform/os/Os.h"

using namespace Corvane;

namespace {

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
  for (BeamRecord& beam : m_aBeams) FreeBeam(&beam);
  for (SprayRecord& spray : m_aSprays) FreeSpray(&spray);
  ServiceSlot<ShootManager>::Clear(this);
}

ShootManager* ShootManager::Get() { return ServiceSlot<ShootManager>::Get(); }

void ShootManager::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Debug", CV_OFFSET(m_bDebug), 1));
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
  if (m_fFrameTimeOverride > 0.0f) return m_fFrameTimeOverride;
  Application* app = Application::Get();
  if (!app) return 0.0f;
  return static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 1e-6);
}

// ---------------------------------------------------------------------------
// Taking slots

void ShootManager::ResetBullet(BulletRecord& bullet) {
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
  if (bullet.fTimeLeft > 0.0f) ResetBullet(bullet);
  if (bullet.pTrail && bullet.pTrail->pBullet == &bullet) bullet.pTrail->pBullet = nullptr;
  m_aBulletInUse[index] = 1;
  bullet.iMaterialId = weapon ? Weapon::MaterialSerial(weapon->GetBulletMaterial()) : 0;
  if (weapon) weapon->AddRef();
  if (bullet.pWeapon) bullet.pWeapon->Release();
  bullet.pWeapon = weapon;
  bullet.iOwnerId = -1;
  bullet.vPosition = origin;
  const float baseSpeed = weapon ? weapon->GetBulletSpeed() : 0.0f;
  bullet.fSpeed = baseSpeed + (weapon ? weapon->GetBulletSpeedRand() : 0.0f) * RandomUnit();
  bullet.vDirection = Vector3Normalized(target - origin);

  if (shellOrigin) {
    // Thrown sideways off the line of fire and upwards.
    const float u = 1.0f + 0.5f * RandomUnit();
    EjectShell(*shellOrigin, Vector3(0.5f * u * bullet.vDirection.z, 3.0f + RandomUnit(), -0.5f * u * bullet.vDirection.x),
               std::atan2(bullet.vDirection.x, bullet.vDirection.z),
               static_cast<uint8_t>(weapon ? weapon->GetShell() : 0));
  }

  const float dispersion = weapon ? weapon->GetDispersion() : 0.0f;
  if (dispersion > 0.0f) {
    float a = std::atan2(bullet.vDirection.z, bullet.vDirection.x);
    if (a < 0.0f) a += 6.2831855f;
    const float factor = accuracy > 0.0f ? accuracy : 1.0f;
    a += 0.5f * RandomSigned() / factor * dispersion * Weapon::DEGREES_TO_RADIANS;
    bullet.vDirection.x = std::cos(a);
    bullet.vDirection.z = std::sin(a);
  }

  bullet.bAbsorbed = false;
  const float range = weapon ? weapon->GetRange() : 0.0f;
  bullet.fTimeLeft = range > 0.0f && baseSpeed > 0.0f ? range / baseSpeed : 1.0f;
  bullet.iHits = 0;

  bullet.pTrail = nullptr;
  if (weapon && weapon->GetBulletTrailMaterial() && weapon->GetBulletTrailLifeTime() > 0.0f) {
    const uint32_t t = TakeSlot(m_iTrailCounter, TRAIL_COUNT);
    TrailRecord& trail = m_aTrails[t];
    // A trail slot taken over from a bullet still flying leaves that bullet without a trail.
    if (trail.pBullet && trail.pBullet->pTrail == &trail) trail.pBullet->pTrail = nullptr;
    m_aTrailInUse[t] = 1;
    trail.vTail = trail.vHead = origin;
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
  const uint32_t index = TakeSlot(m_iBeamCounter, BEAM_COUNT);
  BeamRecord& beam = m_aBeams[index];
  FreeBeam(&beam);
  m_aBeamInUse[index] = 1;
  beam.vOrigin = origin;
  beam.vEnd = end;
  beam.fAccuracy = accuracy;
  if (weapon) weapon->AddRef();
  beam.pWeapon = weapon;
  beam.fTimeLeft = weapon ? weapon->GetBeamDuration() : 0.0f;
  return &beam;
}

SprayRecord* ShootManager::AddSpray(Weapon* weapon, const Vector3& origin, const Vector3& target) {
  if (!OnMainThread()) {
    CV_LOG(LOG_ERROR, "ShootManager::AddSpray(178)->ERROR: %s", "%s", "sprays are added on the main thread only");
    return nullptr;
  }
  const uint32_t index = TakeSlot(m_iSprayCounter, SPRAY_COUNT);
  SprayRecord& spray = m_aSprays[index];
  FreeSpray(&spray);
  m_aSprayInUse[index] = 1;
  spray.vOrigin = origin;
  spray.vTarget = target;
  if (weapon) weapon->AddRef();
  spray.pWeapon = weapon;
  spray.fTimeLeft = weapon ? weapon->GetSprayDuration() : 0.0f;
  return &spray;
}

void ShootManager::FreeBeam(BeamRecord* beam) {
  if (!beam) return;
  if (beam->pWeapon) beam->pWeapon->Release();
  if (beam->pSource) reinterpret_cast<PluginNode*>(beam->pSource)->Release();
  beam->pWeapon = nullptr;
  beam->pSource = nullptr;
  beam->iOwnerId = -1;
  beam->fTimeLeft = -1.0f;
  m_aBeamInUse[(beam - m_aBeams) & (BEAM_COUNT - 1)] = 0;
}

void ShootManager::FreeSpray(SprayRecord* spray) {
  if (!spray) return;
  if (spray->pWeapon) spray->pWeapon->Release();
  if (spray->pSource) reinterpret_cast<PluginNode*>(spray->pSource)->Release();
  spray->pWeapon = nullptr;
  spray->pSource = nullptr;
  spray->iOwnerId = -1;
  spray->fTimeLeft = -1.0f;
  m_aSprayInUse[(spray - m_aSprays) & (SPRAY_COUNT - 1)] = 0;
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
}

uint32_t ShootManager::NewBulletId(int32_t ownerIndex) {
  uint32_t index = static_cast<uint32_t>(ownerIndex);
  if (index > 7) index = 8;
  Game* game = Game::Get();
  const uint32_t counter = game ? game->AdvanceShotCounter(index) : 0;
  return (index << 27) | counter;
}

int32_t ShootManager::OwnerIndexFor(int32_t ownerId) {
  Game* game = Game::Get();
  if (!game || ownerId == -1) return -1;
  return ownerId == game->GetLocalPlayerId() ? game->GetLocalSlotIndex() : -1;
}

ShootManager::LiveCounts ShootManager::CountLive() const {
  LiveCounts counts;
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
  Game* game = Game::Get();
  if (game && game->IsPaused()) return;
  const float frame = FrameSeconds();
  float dt = frame;
  if (game) dt *= game->GetGameplaySpeedFactor() * game->GetBulletsSpeedFactor();

  m_uTickAccumulator += static_cast<uint64_t>(std::max(0.0f, dt) * 1e6f);
  m_bTickFrame = m_uTickAccumulator >= TICK_MICROSECONDS;
  if (m_bTickFrame) m_uTickAccumulator = 0;

  UpdateBullets(dt);
  UpdateTrails(dt);
  UpdateBeams(dt);
  UpdateSprays(dt);
  UpdateShells(frame);
}

void ShootManager::UpdateBullets(float dt) {
  Map* map = Map::GetCurrent();
  PhysicManager* physics = PhysicManager::Get();
  for (uint32_t i = 0; i < BULLET_COUNT; ++i)
    if (m_aBulletInUse[i] && m_aBullets[i].fTimeLeft > -1.0f) UpdateBullet(i, dt, map, physics);
}

bool ShootManager::IsFriendlyFireProtected(GameActor* shooter, GameActor* struck, Weapon* weapon) {
  Character* target = dynamic_cast<Character*>(struck);
  if (!target) return false;
  Character* attacker = dynamic_cast<Character*>(shooter);
  if (attacker && attacker->IsDead()) attacker = nullptr;
  return Weapon::GetDamageFactor(attacker, target, weapon) == 0.0f;
}

GameActor* ShootManager::FindShooter(int32_t ownerId) {
  if (Character* character = Character::FindAttacker(ownerId)) return character;
  return ownerId != -1 ? MapRegistry::FindGameActor(ownerId) : nullptr;
}

void ShootManager::UpdateBullet(uint32_t index, float dt, Map* map, PhysicManager* physics) {
  BulletRecord& bullet = m_aBullets[index];
  bullet.fTimeLeft -= dt;
  if (bullet.iHits > 0 || bullet.fTimeLeft <= 0.0f || !bullet.pWeapon) {
    EndBullet(index);
    return;
  }
  Weapon* weapon = bullet.pWeapon;
  const Vector3 old = bullet.vPosition;
  bullet.vPosition += bullet.vDirection * (bullet.fSpeed * dt);
  if (bullet.pTrail) bullet.pTrail->vHead = bullet.vPosition;

  if (map) {
    const float h = TerrainHeight(map, bullet.vPosition.x, bullet.vPosition.z);
    if (h >= bullet.vPosition.y) {
      ++bullet.iHits;
      bullet.vPosition = old;
      if (bullet.pTrail) bullet.pTrail->vHead = old;
      const Vector3 normal = Map::GetTerrainNormal(map, old.x, old.z);
      const uint32_t id = NewBulletId(OwnerIndexFor(bullet.iOwnerId));
      weapon->FireSubWeapon(bullet.vPosition, weapon->GetImpactOrientation(Vector3Normalized(bullet.vDirection), normal),
                            bullet.iOwnerId, id);
    }
  }

  const Vector3 ahead = bullet.vPosition + bullet.vDirection * weapon->GetBulletSize().y;
  PhysicManager::RaycastResult hit;
  Entity* struck = nullptr;
  if (physics)
    struck = physics->RaycastClosest2D(Vector2(old.x, old.z), Vector2(ahead.x, ahead.z), BULLET_GROUP, BULLET_MASK,
                                       &hit, nullptr);
  if (struck && struck->IsDeleted()) struck = nullptr;
  GameActor* actor = dynamic_cast<GameActor*>(struck);
  if (actor && IsFriendlyFireProtected(FindShooter(bullet.iOwnerId), actor, weapon)) return;
  if (!hit.hit && !struck) return;

  ++bullet.iHits;
  ++m_uHits;
  bullet.vPosition = hit.hit ? Vector3(hit.point.x, old.y, hit.point.y) : old;
  if (bullet.pTrail) bullet.pTrail->vHead = bullet.vPosition;
  if (actor) {
    ++m_uActorHits;
    bullet.bAbsorbed = actor->OnHit(HIT_SHOT, &bullet, 0) != 0;
  }
  // A struck entity sets off the sub-weapon at the hit point, as the ground does.
  if (weapon->GetSubWeapon()) {
    const uint32_t id = NewBulletId(OwnerIndexFor(bullet.iOwnerId));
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
      if (trail.pBullet && trail.pBullet->pTrail == &trail) trail.pBullet->pTrail = nullptr;
      trail.pBullet = nullptr;
    }
  }
}

// The least beam and spray steps: their time runs out and they are freed.
void ShootManager::UpdateBeams(float dt) {
  for (uint32_t i = 0; i < BEAM_COUNT; ++i) {
    if (!m_aBeamInUse[i]) continue;
    m_aBeams[i].fTimeLeft -= dt;
    if (m_aBeams[i].fTimeLeft <= 0.0f) FreeBeam(&m_aBeams[i]);
  }
}

void ShootManager::UpdateSprays(float dt) {
  for (uint32_t i = 0; i < SPRAY_COUNT; ++i) {
    if (!m_aSprayInUse[i]) continue;
    m_aSprays[i].fTimeLeft -= dt;
    if (m_aSprays[i].fTimeLeft <= 0.0f) FreeSpray(&m_aSprays[i]);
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
  counts.SetField("Fired", Variant(int32_t(m_uBulletsAdded)));
  counts.SetField("Hits", Variant(int32_t(m_uHits)));
  counts.SetField("ActorHits", Variant(int32_t(m_uActorHits)));
  *result = Variant(counts);
  return result;
}

Variant* ShootManager::ExplodeFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc < 2) return result;
  Weapon* weapon = dynamic_cast<Weapon*>(argv[1].ToObject());
  if (!weapon) return result;
  const Vector3 position = argv[0].ToVector3();
  GameActor* actor = argc > 2 ? dynamic_cast<GameActor*>(argv[2].ToObject()) : nullptr;
  weapon->Detonate(position, actor ? actor->GetNetworkID() : -1);
  return result;
}
