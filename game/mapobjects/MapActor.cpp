/*
 * Runs a placeable map actor that can take damage, break into pieces, burn and explode. Hits enter
 * through OnHit, which unpacks the record by kind and passes damage to TakeDamage, where the
 * network rules decide whether this machine applies it. An actor that is not explodable then loses
 * pieces at once through Shatter, while an explodable one starts a countdown that UpdateLogic runs
 * down to a shatter and a weapon blast. Health, the countdown and the breakers are shared by all
 * these paths, and Restart and ResetDestruction put them back. The property setters at the end
 * keep the breakers and the physics body in step with edited values.
 */
#include "game/mapobjects/MapActor.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/ui/GUIBase.h"
#include "engine/foundation/Math.h"
#include "engine/models/MeshResource.h"
#include "engine/physics/PhysicBodyInstance.h"
#include "engine/physics/PhysicManager.h"
#include "engine/physics/PhysicResources.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/Material.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/NetworkSession.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterServices.h"
#include "game/mapobjects/MapActorTemplate.h"
#include "game/weapons/EffectVolumes.h"
#include "game/weapons/ShotRecords.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;

namespace {

constexpr float TWO_PI = 6.2831855f;

// atan2 taken into [0, 2 pi).
float Yaw(float x, float z) {
  // The angle is 0 along +z and grows towards +x. For x = -1, z = 0 atan2 gives -pi/2, which
  // becomes 3 pi/2, about 4.712.
  float yaw = std::atan2(x, z);
  if (yaw < 0.0f) yaw += TWO_PI;
  return yaw;
}

// The reciprocal of an approximate reciprocal square root.
float FastSqrt(float value) {
  // Zero and negative input must leave here, since the bit trick below has no meaningful result
  // for them.
  if (value <= 0.0f) return 0.0f;
  float half = 0.5f * value, y = value;
  uint32_t bits;
  std::memcpy(&bits, &y, sizeof bits);
  // The well-known inverse square root estimate: halving the bits halves and negates the exponent,
  // and the single Newton step below brings the error to about 0.2 percent. That is enough for a
  // range test, but not for exact comparisons.
  bits = 0x5f3759df - (bits >> 1);
  std::memcpy(&y, &bits, sizeof y);
  y = y * (1.5f - half * y * y);
  return 1.0f / y;
}

// A null value, a value of another type and a null object are all accepted with *object set to
// null, which lets the setters clear a slot. Only a real object without either flag is refused.
bool AcceptsEntityResource(const Variant* value, Scriptable** object) {
  *object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  return !*object || (GetNodeFlags(*object) & (NODE_FLAG_ENTITY_RESOURCE | NODE_FLAG_INSTANCE));
}

// Accepts the weapon itself or an instance whose master is a weapon. Null input and any other
// object give null.
Weapon* WeaponOf(Scriptable* object) {
  if (auto* weapon = dynamic_cast<Weapon*>(object)) return weapon;
  auto* instance = dynamic_cast<ResourceInstance*>(object);
  return instance ? dynamic_cast<Weapon*>(instance->GetMaster()) : nullptr;
}

// Only creature types 0 to 3 count as players. A null actor, such as an attacker id that was not
// found, gives false.
bool IsPlayerCharacter(GameActor* actor) {
  auto* character = dynamic_cast<Character*>(actor);
  return character && character->GetCreatureTypeValue() >= 0 && character->GetCreatureTypeValue() <= 3;
}

}  // namespace

MapActor::MapActor() {
  m_uNodeFlags |= NODE_FLAG_GAME_ACTOR;
  for (DestroyableMeshHelper& breaker : m_aBreakers) breaker.SetOwner(this);
}

// DropFires is called with the burn lock held, here and in Restart; keep that pairing.
MapActor::~MapActor() {
  RemoveHealthBar();
  std::lock_guard<std::mutex> hold(m_Burn.Lock());
  DropFires();
}

// Binds each property name to a member offset, and to a setter where a change has side effects.
// The setters further down look their property up by these same names, so renaming one here means
// renaming it there. The defaults at the end are written straight to the members, so no setter
// runs for them.
void MapActor::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset, uint32_t count = 1, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, count, setter));
  };
  RegisterProperty(typeName, PropertyInfo::Group("Resources"));
  add(PT_OBJECT, "Resource", CV_OFFSET(m_apResources), RESOURCE_SLOTS, MakeSetter(&MapActor::SetResourceCB));
  RegisterProperty(typeName, PropertyInfo::Group("Effects"));
  add(PT_BOOL, "TestBurn", CV_OFFSET(m_bTestBurn), 1, MakeSetter(&MapActor::SetTestBurnCB));
  add(PT_OBJECT, "BurnPath", CV_OFFSET(m_pBurnPath), 1, MakeSetter(&MapActor::SetBurnPathCB));
  add(PT_OBJECT, "BurnedMaterial", CV_OFFSET(m_pBurnedMaterial), 1, MakeSetter(&MapActor::SetBurnedMaterialCB));
  RegisterProperty(typeName, PropertyInfo::Group("MapActor"));
  add(PT_BOOL, "Attach", CV_OFFSET(m_bAttach));
  add(PT_BOOL, "AttachResources", CV_OFFSET(m_bAttachResources));
  RegisterProperty(typeName, PropertyInfo::Group("Destroyables"));
  add(PT_BOOL, "Restore", CV_OFFSET(m_bRestore), 1, MakeSetter(&MapActor::SetRestoreCB));
  add(PT_BOOL, "Destroyable", CV_OFFSET(m_bDestroyable), 1, MakeSetter(&MapActor::SetDestroyableCB));
  add(PT_BOOL, "KeepBase", CV_OFFSET(m_bKeepBase), 1, MakeSetter(&MapActor::SetKeepBaseCB));
  add(PT_BOOL, "Explodable", CV_OFFSET(m_bExplodable));
  add(PT_FLOAT, "ExplodeDelay", CV_OFFSET(m_fExplodeDelay));
  add(PT_OBJECT, "ExplodeWeapon", CV_OFFSET(m_pExplodeWeapon), 1, MakeSetter(&MapActor::SetExplodeWeaponCB));
  add(PT_OBJECT, "ToExplodeEffect", CV_OFFSET(m_pToExplodeEffect), 1, MakeSetter(&MapActor::SetToExplodeEffectCB));
  add(PT_FLOAT, "RepelFactor", CV_OFFSET(m_fRepelFactor));
  add(PT_FLOAT, "InitialHealth", CV_OFFSET(m_fInitialHealth), 1, MakeSetter(&MapActor::SetInitialHealthCB));
  add(PT_FLOAT, "Health", CV_OFFSET(m_fHealth));
  add(PT_BOOL, "ShowHealth", CV_OFFSET(m_bShowHealth));
  add(PT_OBJECT, "DestroyablePhysicBody", CV_OFFSET(m_pDestroyablePhysicBody), 1,
      MakeSetter(&MapActor::SetDestroyablePhysicBodyCB));
  add(PT_OBJECT, "DestroyableMesh", CV_OFFSET(m_apDestroyableMeshes), MESH_SLOTS,
      MakeSetter(&MapActor::SetDestroyableMeshCB));
  RegisterProperty(typeName, PropertyInfo::Group("General"));
  add(PT_OBJECT, "Template", CV_OFFSET(m_pTemplate), 1, MakeSetter(&MapActor::SetTemplateCB));
  m_bTestBurn = false;
  m_bAttach = true;
  m_bAttachResources = false;
  m_bRestore = m_bDestroyable = m_bKeepBase = m_bExplodable = m_bShowHealth = false;
  m_fExplodeDelay = 2.0f;
  m_fRepelFactor = 100.0f;
  m_fInitialHealth = m_fHealth = 100.0f;
}

void MapActor::WriteUserXML(ITiXMLElement*) {
  // The scene is written at full health.
  m_fHealth = m_fInitialHealth;
}

// Converts in double before narrowing to float: 16667 microseconds become 0.016667 seconds.
// Without an application the step is 0, so nothing that is timed by it advances.
float MapActor::FrameSeconds() {
  Application* app = Application::Get();
  return app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 0.000001) : 0.0f;
}

// ---------------------------------------------------------------------------
// Life cycle

void MapActor::onAddToScene() {
  Entity::onAddToScene();
  m_fUnloadTime = 0.0f;
  // Every type except always-active becomes manual, which is the type Update switches on and off
  // with visibility.
  if (m_iActivationType != ACTIVATION_ALWAYS_ACTIVE) m_iActivationType = ACTIVATION_MANUAL;
  SetActive(true);
  m_fHealth = m_fInitialHealth;
  MapRegistry::RegisterGameActor(this);
  m_bRegistered = true;
  // The actor holds one reference to itself while in the scene. The flag keeps a repeated add from
  // taking a second one that onRemoveFromScene would not give back.
  if (!m_bReferenced) {
    AddRef();
    m_bReferenced = true;
  }
  Restart();
}

void MapActor::onRemoveFromScene() {
  RemoveHealthBar();
  // The pieces leave the physics world with the actor.
  for (DestroyableMeshHelper& breaker : m_aBreakers) breaker.Reset();
  MapRegistry::UnregisterGameActor(this);
  m_bRegistered = false;
  // Release may drop the last reference and destroy the actor, so the flag is copied and cleared
  // first and nothing touches a member after the Release.
  const bool referenced = m_bReferenced;
  m_bReferenced = false;
  Entity::onRemoveFromScene();
  if (referenced) Release();
}

void MapActor::ResetBreakers() {
  // The pieces' base collides with whatever the destroyable body's ColMask names; without a body
  // the helper's default mask is used. The mask is set again after every reset.
  const int32_t mask = m_pDestroyablePhysicBody ? GetProperty(m_pDestroyablePhysicBody, "ColMask").ToInt()
                                                : DestroyableMeshHelper::DEFAULT_BASE_MASK;
  for (DestroyableMeshHelper& breaker : m_aBreakers) {
    breaker.Reset();
    breaker.SetBaseColMask(mask);
  }
}

// Brings the actor back to its starting state: full health, no countdown, whole meshes, no fires
// and no burned look. Does nothing while the actor is not in play.
void MapActor::Restart() {
  if (!IsInPlay()) return;
  m_fHealth = m_fInitialHealth;
  m_fExplodeCountdown = NO_COUNTDOWN;
  m_bAllPiecesBroken = false;
  m_fDamageFlash = 0.0f;
  if (m_pDestroyablePhysicBody) {
    // Actors with an Enabled switch (pick-up boxes) block only while enabled.
    const PropertyInfo* enabled = FindProperty("Enabled");
    // An actor without an Enabled property counts as enabled, so its body gets group 4. Only a
    // property that reads false gives group 0.
    const bool off = enabled && !GetProperty(this, "Enabled").ToBool();
    SetPhysicBodyColGroup(off ? 0 : 4, m_pDestroyablePhysicBody);
  }
  ResetBreakers();
  {
    std::lock_guard<std::mutex> hold(m_Burn.Lock());
    DropFires();
  }
  m_bBurnedOut = false;
  m_fBurnProgress = 0.0f;
  ApplyBurnedLook(0.0f);
}

// The smaller reset used by the setters: it restores health, breakers and the blocking body and
// allows a new explosion, but leaves fires and the burned look alone. Like Restart it does nothing
// outside play, so callers cannot rely on it to set health.
void MapActor::ResetDestruction() {
  if (!IsInPlay()) return;
  m_fHealth = m_fInitialHealth;
  m_fExplodeCountdown = NO_COUNTDOWN;
  m_bExploded = false;
  ResetBreakers();
  if (m_pDestroyablePhysicBody) SetPhysicBodyColGroup(4, m_pDestroyablePhysicBody);
  m_bAllPiecesBroken = false;
}

void MapActor::SetPhysicBodyColGroup(int32_t group, ResourceInstance* body) {
  if (!body) return;
  // The property is written before the rebuild, so that the body is rebuilt with the new group.
  SetProperty(Variant(group), body, "ColGroup");
  if (auto* instance = dynamic_cast<PhysicBodyInstance*>(body)) instance->Rebuild();
}

// ---------------------------------------------------------------------------
// Frames

void MapActor::Update() {
  // A destroyable actor is kept always active, so the visibility switch on the next line does not
  // apply to it and its flying pieces go on being updated off screen.
  if (m_bDestroyable) m_iActivationType = ACTIVATION_ALWAYS_ACTIVE;
  if (m_iActivationType == ACTIVATION_MANUAL && m_bActive != m_bVisible) SetActive(m_bVisible);
  Entity::Update();
  UpdateBurning();
  if (m_bActive && m_bDestroyable) {
    const float dt = FrameSeconds();
    for (DestroyableMeshHelper& breaker : m_aBreakers) breaker.Update(dt);
  }
}

void MapActor::UpdateLogic() {
  UpdateDamageFlash();
  UpdateHealthBar();
  if (m_bExplodable && IsInPlay()) UpdateCountdown(FrameSeconds());
}

// Gives null when the mesh's material object is not a FiredMaterialInstance, so callers must check
// the result.
FiredMaterialInstance* MapActor::MeshFiredMaterial(ResourceInstance* slot, bool make) {
  return dynamic_cast<FiredMaterialInstance*>(MeshMaterialObject(dynamic_cast<MeshResourceInstance*>(slot), make));
}

void MapActor::UpdateDamageFlash() {
  if (m_fDamageFlash == 0.0f) return;
  // The flash fades by a tenth per call, not by elapsed time: 1, 0.9, 0.81 and so on, falling
  // below 0.1 after 22 calls. A higher update rate therefore shortens it.
  m_fDamageFlash *= 0.9f;
  // The first destroyable mesh carries the flash; the first plain resource stands in when that
  // slot is empty.
  ResourceInstance* first = m_apDestroyableMeshes[0] ? m_apDestroyableMeshes[0] : m_apResources[0];
  FiredMaterialInstance* material = MeshFiredMaterial(first, true);
  if (!material) return;
  // The indicator is set only where no blend material exists, so one already chosen for the mesh
  // is kept and just has its factor driven.
  if (!material->GetBlendMaterial())
    if (MaterialManager* materials = MaterialManager::Get())
      material->SetBlendMaterial(materials->Find("FX/DamageIndicator"));
  material->m_fFactor = m_fDamageFlash;
}

void MapActor::UpdateHealthBar() {
  if (!m_bShowHealth) {
    RemoveHealthBar();
    return;
  }
  // Clearing the flag here does not remove the bar at once: this call still places it, and the
  // next one takes the early exit above and deletes it.
  if (m_fHealth <= 0.0f) m_bShowHealth = false;
  RendererTalvor* renderer = RendererTalvor::Get();
  const BoundingBox box = GetBoundingBox();
  if (!m_pHealthBar) {
    IHealthBars* bars = GetHealthBars();
    // The size handed to the bar follows the wider horizontal side of the bounding box at 64 per
    // unit, so a box of 2 by 3 gives 192. It is worked out only when the bar is created; later
    // changes of the box move the bar but do not resize it.
    const float extent = std::fmax(box.vMax.x - box.vMin.x, box.vMax.z - box.vMin.z);
    m_pHealthBar = bars ? bars->CreateHealthBar(this, 64.0f * extent, "") : nullptr;
    if (m_pHealthBar && renderer) renderer->AddWorldWidget(m_pHealthBar, Vector3(0.0f, 0.0f, 0.0f));
  }
  // The top of the box is added to the actor's own height, so it is taken as an offset from the
  // position; the bar floats 1.5 above it.
  if (m_pHealthBar && renderer)
    renderer->SetWorldWidgetPosition(m_pHealthBar, Vector3(m_vPos.x, m_vPos.y + box.vMax.y + 1.5f, m_vPos.z));
}

void MapActor::RemoveHealthBar() {
  // The actor owns the bar. The renderer has to let go of it before the delete, or it would keep a
  // pointer to a destroyed widget. Calling this without a bar is harmless, which UpdateHealthBar
  // relies on each time ShowHealth is off.
  GUIBase* bar = m_pHealthBar;
  if (!bar) return;
  m_pHealthBar = nullptr;
  if (RendererTalvor* renderer = RendererTalvor::Get()) renderer->RemoveWorldWidget(bar);
  delete bar;
}

void MapActor::UpdateCountdown(float dt) {
  // An objective lock stops a running countdown at 0, and the next test then leaves without a
  // blast.
  if (m_fExplodeCountdown > 0.0f && m_bObjectiveLock) m_fExplodeCountdown = 0.0f;
  if (m_fExplodeCountdown <= 0.0f) return;
  m_fExplodeCountdown -= dt;
  if (m_fExplodeCountdown > 0.0f) return;
  // The state is settled before the shatter and the blast. With m_bExploded set, further damage,
  // including any from this actor's own weapon, cannot start a second countdown in TakeDamage.
  m_fExplodeCountdown = NO_COUNTDOWN;
  m_bExploded = true;
  Shatter(m_fRepelFactor);
  if (Weapon* weapon = GetExplodeWeapon()) {
    weapon->Detonate(m_vPos, -1);
    weapon->SpawnFlashFX(m_vPos, Quaternion(0.0f, 0.0f, 0.0f, 1.0f));
  }
}

Weapon* MapActor::GetExplodeWeapon() const { return WeaponOf(m_pExplodeWeapon); }

// ---------------------------------------------------------------------------
// Damage

float MapActor::TakeDamage(float damage, const Vector3& point, float force, int32_t attackerId, bool remote,
                           bool send) {
  // Returns the damage applied here, or 0 when a rule dropped it. The caller passes remote for
  // damage that came over the network and send for damage the other machines should hear about;
  // remote damage is never sent on.
  if (!m_bDestroyable) return 0.0f;
  GameActor* attacker = MapRegistry::FindGameActor(attackerId);
  const bool player = IsPlayerCharacter(attacker);
  // A player's damage to an objective that must be protected is scaled by the game's friendly fire
  // factor. This happens before the send, so the others receive the scaled figure, and the remote
  // test keeps them from scaling it again.
  if (player && !remote)
    if (IMapActorObjectives* objectives = ServiceSlot<IMapActorObjectives>::Get();
        objectives && objectives->IsProtectTarget(this))
      if (Game* game = Game::Get()) damage *= game->GetMapActorProtectFriendlyFire();
  INetworkSession* session = GetNetworkSession();
  // A machine has authority when it plays without a session, is the host, or is not a connected
  // client.
  const bool authority = !session || session->IsHost() || !session->IsConnectedClient();
  Game* game = Game::Get();
  const int32_t localPlayer = game ? game->GetLocalPlayerId() : 0;
  // Each hit is applied first by one machine: the local player's hits by his own, and hits by
  // anything other than a player by the authority. Elsewhere a hit counts only when it arrives as
  // remote. For example, a host that sees another player's bullet strike returns 0 here and takes
  // the damage when that player's message comes in.
  if (attackerId == localPlayer || (authority && !player)) {
    if (send && !remote)
      if (IMapActorDamageSender* sender = ServiceSlot<IMapActorDamageSender>::Get())
        sender->SendMapActorDamage(m_iNetworkID, damage, point, force);
  } else if (!remote) {
    return 0.0f;
  }
  if (!IsInPlay()) return 0.0f;
  if (IMapActorObjectives* objectives = ServiceSlot<IMapActorObjectives>::Get();
      objectives && objectives->IsFirstActiveTarget(this))
    m_fDamageFlash = 1.0f;
  m_fHealth -= damage;
  if (m_fHealth <= 0.0f && m_bExplodable) {
    // Only the first lethal hit starts the countdown; later ones find it running or the actor
    // already exploded. A delay of 0 or less becomes 0.001, because UpdateCountdown treats 0 as
    // not running and would never set off the blast.
    if (!m_bExploded && m_fExplodeCountdown == NO_COUNTDOWN) {
      m_fExplodeCountdown = m_fExplodeDelay > 0.0f ? m_fExplodeDelay : 0.001f;
      IGameEffects* effects = GetGameEffects();
      if (m_pToExplodeEffect && effects)
        if (Entity* effect = effects->CreateFromTemplate(m_pToExplodeEffect, nullptr)) {
          effect->SetPos(m_vPos);
          // The warning effect is asked to outlast the countdown by a second: with the default
          // delay of 2 it gets 3.
          effects->RequestLifeTime(effect, m_fExplodeDelay + 1.0f);
        }
    }
  }
  // An explodable actor stays whole while it is being damaged; its pieces break only when the
  // countdown ends.
  if (!m_bExplodable) Shatter(force);
  return damage;
}

// The impact effect is spawned whether or not the damage is accepted. The damage itself is placed
// at the actor's position with no force, so the hit point affects only the effect.
void MapActor::TakeHit(const Vector3& point, const Quaternion& rotation, float damage, int32_t attackerId) {
  SpawnImpactEffect(point, rotation);
  TakeDamage(damage, m_vPos, 0.0f, attackerId, false, true);
}

// Turns a shot's owner into the attacker id TakeDamage expects, with 0 for none. The player slots
// are searched first, and a slot's character that has been deleted gives 0 without a look in the
// registry. Otherwise the owner has to be a registered Character, so shots owned by other kinds of
// actor also give 0.
int32_t MapActor::ShotAttackerId(int32_t ownerId) {
  if (Game* game = Game::Get()) {
    for (int32_t s = 0; s < Game::SLOT_COUNT; ++s) {
      auto* character = dynamic_cast<Character*>(game->GetSlot(s).GetCharacter());
      if (character && character->GetNetworkID() == ownerId)
        return character->IsDeleted() ? 0 : character->GetNetworkID();
    }
  }
  if (ownerId == -1) return 0;
  auto* character = dynamic_cast<Character*>(MapRegistry::FindGameActor(ownerId));
  return character ? character->GetNetworkID() : 0;
}

// Returns non-zero when the hit took damage. A spray always answers 0, even though HitBySpray has
// applied its damage.
int32_t MapActor::OnHit(int32_t kind, void* record, int32_t extra) {
  if (!IsInPlay() || !m_bDestroyable || m_bObjectiveLock || !record) return 0;
  float taken = 0.0f;
  switch (kind) {
    case HIT_DETONATION:
      taken = HitByExplosion(record);
      break;
    case HIT_SHOT:
      taken = HitByBullet(record);
      break;
    case HIT_BEAM:
      taken = HitByBeam(record, extra);
      break;
    case HIT_MESH_BULLET:
      taken = HitByMeshBullet(record);
      break;
    case HIT_AREA_SHOT:
      HitBySpray(record);
      return 0;
    default:
      return 0;
  }
  // Callers only compare the answer with 0.
  int32_t bits;
  // The float's bits are copied instead of its value being converted, because 0.5 damage would
  // convert to 0 and read as no hit. As bits it is 0x3F000000.
  std::memcpy(&bits, &taken, sizeof bits);
  return bits;
}

float MapActor::HitByExplosion(void* record) {
  // While a countdown runs, further blasts are ignored. NO_COUNTDOWN has to stay negative for idle
  // actors to pass this test.
  if (m_fExplodeCountdown >= 0.0f) return 0.0f;
  const ExplosionRecord* explosion = static_cast<const ExplosionRecord*>(record);
  const Weapon* weapon = explosion->pWeapon;
  const Vector3 d = m_vPos - explosion->vPosition;
  // The reach is a tenth longer than the weapon's range: without a weapon it is 10 * 1.1 = 11.
  // Distance is measured to the actor's position, not its surface, and damage does not fall off
  // inside the reach.
  const float range = (weapon ? weapon->GetRange() : 10.0f) * 1.1f;
  if (FastSqrt(d.x * d.x + d.y * d.y + d.z * d.z) > range) return 0.0f;
  const float damage = weapon ? weapon->GetDamage() : 100.0f;
  const float force = m_fRepelFactor + (weapon ? weapon->GetRepelForce() : 0.0f);
  // The local player's blasts go to the others, and so do the host's own
  // (map actors', creatures'): nobody else applies those.
  Game* game = Game::Get();
  INetworkSession* session = GetNetworkSession();
  const bool hostOwn = session && session->IsHost() && !IsPlayerCharacter(MapRegistry::FindGameActor(explosion->iOwnerId));
  const bool send = (game && explosion->iOwnerId == game->GetLocalPlayerId()) || hostOwn;
  // The answer is what was taken: 0 when the rule dropped it.
  return TakeDamage(damage, explosion->vPosition, force, explosion->iOwnerId, false, send);
}

// The actor's own impact effect takes precedence over the weapon's. With neither, nothing is
// spawned.
void MapActor::SpawnHitImpact(Weapon* weapon, const Vector3& point, float yawRadians) {
  const Quaternion rotation = QuaternionFromEulerDegrees(0.0f, yawRadians * RADIANS_TO_DEGREES, 0.0f);
  if (m_pImpactEffect)
    SpawnImpactEffect(point, rotation);
  else if (weapon)
    weapon->SpawnImpactFX(point, rotation);
}

float MapActor::HitByBullet(void* record) {
  const BulletRecord* bullet = static_cast<const BulletRecord*>(record);
  Weapon* weapon = bullet->pWeapon;
  if (!weapon) return 0.0f;
  // The impact below is shown even when TakeDamage returns 0, so a shot this machine may not apply
  // still has a visible effect.
  const float taken = TakeDamage(weapon->GetDamage(), bullet->vPosition, weapon->GetRepelForce(),
                                 ShotAttackerId(bullet->iOwnerId), false, true);
  SpawnHitImpact(weapon, bullet->vPosition, Yaw(bullet->vDirection.x, bullet->vDirection.z));
  return taken;
}

float MapActor::HitByBeam(void* record, int32_t flag) {
  const BeamRecord* beam = static_cast<const BeamRecord*>(record);
  Weapon* weapon = beam->pWeapon;
  if (!weapon) return 0.0f;
  const int32_t attackerId = ShotAttackerId(beam->iOwnerId);
  const float taken =
      TakeDamage(weapon->GetDamage(), beam->vOrigin, weapon->GetRepelForce(), attackerId, false, true);
  Vector3 d = beam->vEnd - beam->vOrigin;
  float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // A beam of no length would divide by zero; with 1 the direction becomes the zero vector
  // instead.
  if (length == 0.0f) length = 1.0f;
  d = Vector3(d.x / length, d.y / length, d.z / length);
  // The impact goes where the beam meets the actor's side: a short ray up to the actor finds it.
  Vector3 at = m_vPos;
  PhysicManager* physics = PhysicManager::Get();
  if (flag == 0 && physics) {
    PhysicManager::RaycastResult hit;
    Entity* attacker = attackerId != 0 ? MapRegistry::FindGameActor(attackerId) : nullptr;
    // The ray runs in the ground plane from 3 units back along the beam to the actor's centre. For
    // an actor at x = 10, z = 5 and a beam along +x it goes from (7, 5) to (10, 5). The attacker
    // is passed along with it, or null when the id is 0.
    physics->RaycastClosest2D(Vector2(m_vPos.x - 3.0f * d.x, m_vPos.z - 3.0f * d.z), Vector2(m_vPos.x, m_vPos.z),
                              32, 1, &hit, attacker);
    // The 2D hit's y is the world z, and the height is set to 1 above the actor. Without a hit the
    // impact stays at the actor's position.
    if (hit.hit) at = Vector3(hit.point.x, m_vPos.y + 1.0f, hit.point.y);
  }
  SpawnHitImpact(weapon, at, Yaw(d.z, d.x));
  return taken;
}

float MapActor::HitByMeshBullet(void* record) {
  MeshBulletHit bullet;
  IMeshBullets* bullets = GetMeshBullets();
  // The record's layout is known only to the mesh bullet service, which copies what is needed into
  // the local struct. Without the service, or when it cannot describe the record, the hit counts
  // for nothing.
  if (!bullets || !bullets->Describe(record, &bullet)) return 0.0f;
  Weapon* weapon = bullet.pWeapon;
  const float taken = TakeDamage(weapon->GetDamage(), bullet.vPosition, weapon->GetRepelForce(),
                                 ShotAttackerId(bullet.iOwnerId), false, true);
  SpawnHitImpact(weapon, bullet.vPosition, Yaw(bullet.vVelocity.x, bullet.vVelocity.z));
  return taken;
}

// The return value is always 0, and OnHit ignores it. The damage is applied at the actor's
// position rather than at a point of the spray.
float MapActor::HitBySpray(void* record) {
  const SprayRecord* spray = static_cast<const SprayRecord*>(record);
  Weapon* weapon = spray->pWeapon;
  if (!weapon) return 0.0f;
  TakeDamage(weapon->GetDamage(), m_vPos, weapon->GetRepelForce(), ShotAttackerId(spray->iOwnerId), false, true);
  // A flame spray lights the burn point nearest to it.
  if (Map::GetCurrent() && m_pBurnPath && weapon->GetDamageType() == 1)
    IgniteNearestTo(spray->GetSource(), spray->GetTarget());
  return 0.0f;
}

// ---------------------------------------------------------------------------
// Shattering

void MapActor::Shatter(float force) {
  // Breaks as many pieces as the lost health calls for, then decides whether the actor still
  // blocks. Health must already be lowered by the caller, since only its current value is looked
  // at.
  if (!IsInPlay() || !m_bDestroyable) return;
  const Vector3 centre(m_vPos.x + 0.25f * RandomSigned(), m_vPos.y + 0.5f, m_vPos.z + 0.25f * RandomSigned());
  const float dt = FrameSeconds();
  for (DestroyableMeshHelper& breaker : m_aBreakers) {
    if (m_fHealth <= 0.0f) {
      breaker.BreakPieces(0, centre, force);
      breaker.Update(dt);
      continue;
    }
    const int32_t total = breaker.GetPieceCount();
    if (total <= 0) continue;
    // Broken sub-meshes, not the pieces still flying: those leave after 5 s
    // and would make later hits break too much.
    const float standing = 1.0f - static_cast<float>(breaker.GetBrokenCount()) / static_cast<float>(total);
    // An initial health of 0 gives a ratio of 0, which avoids the division and calls for every
    // piece to go.
    const float healthRatio = m_fInitialHealth != 0.0f ? m_fHealth / m_fInitialHealth : 0.0f;
    if (standing <= healthRatio) continue;
    // Pieces are broken until the share standing matches the share of health. With 8 pieces, 1
    // broken and health 50 of 100, 0.875 stands against 0.5, so k = 8 * 0.375 = 3 and 4 pieces
    // remain. The fraction is cut off and a k of exactly 1 breaks nothing; the shortfall is made
    // up by later hits, because k is worked out from the totals each time.
    const float k = static_cast<float>(total) * (standing - healthRatio);
    if (k > 1.0f) {
      breaker.BreakPieces(static_cast<int32_t>(k), centre, force + m_fRepelFactor);
      breaker.Update(dt);
    }
  }
  // Every mesh broken (an empty slot holds nothing back); the body stops blocking.
  // An actor with no mesh to break is destroyed once its health is gone.
  bool all = true, meshes = false;
  for (DestroyableMeshHelper& breaker : m_aBreakers) {
    if (!breaker.GetMesh()) continue;
    meshes = true;
    if (!breaker.IsAllBroken()) all = false;
  }
  if (!meshes) all = m_fHealth <= 0.0f;
  // Group 0 is the same setting a disabled actor gets in Restart; both resets give the body group
  // 4 again.
  if (all && m_pDestroyablePhysicBody) SetPhysicBodyColGroup(0, m_pDestroyablePhysicBody);
  m_bAllPiecesBroken = all;
}

// ---------------------------------------------------------------------------
// Setters

void MapActor::SetResourceCB(const Variant* value, uint32_t index) {
  Scriptable* object = nullptr;
  if (!AcceptsEntityResource(value, &object)) {
    CV_LOG(LOG_ERROR, "MapActor::SetResourceCB(1174)->ERROR: %s", "Trying to set a non EntityResource to an Entity (%s)",
           m_Name.c_str());
    return;
  }
  // The bound is checked before the slot's address is formed, so an index past the array changes
  // nothing.
  if (index >= RESOURCE_SLOTS) return;
  SetEntityResource(this, &m_apResources[index], object, FindProperty("Resource"), index);
}

void MapActor::SetDestroyablePhysicBodyCB(const Variant* value, uint32_t) {
  Scriptable* object = nullptr;
  if (!AcceptsEntityResource(value, &object)) {
    CV_LOG(LOG_ERROR, "MapActor::SetDestroyablePhysicBodyCB(1210)->ERROR: %s",
           "Trying to set a non EntityResource to an Entity (%s)", m_Name.c_str());
    return;
  }
  // An object of the wrong kind is dropped without a log entry and the old body stays. Null
  // passes, which clears the slot.
  if (object && !dynamic_cast<PhysicBody*>(object) && !dynamic_cast<PhysicBodyInstance*>(object)) return;
  SetEntityResource(this, &m_pDestroyablePhysicBody, object, FindProperty("DestroyablePhysicBody"), 0);
  // The reset comes after the new body is stored, so that, in play, the body gets its blocking
  // group and the breakers take over its ColMask.
  ResetDestruction();
}

void MapActor::SetDestroyableMeshCB(const Variant* value, uint32_t index) {
  Scriptable* object = nullptr;
  if (!AcceptsEntityResource(value, &object)) {
    CV_LOG(LOG_ERROR, "MapActor::SetDestroyableMeshCB(1247)->ERROR: %s",
           "Trying to set a non EntityResource to an Entity (%s)", m_Name.c_str());
    return;
  }
  if (object && !dynamic_cast<MeshResource*>(object) && !dynamic_cast<MeshResourceInstance*>(object)) return;
  if (index >= MESH_SLOTS) return;
  SetEntityResource(this, &m_apDestroyableMeshes[index], object, FindProperty("DestroyableMesh"), index);
  // The breaker is given what SetEntityResource left in the slot, not the object passed in, which
  // may be a plain MeshResource. A cleared slot hands it null, and Shatter then skips that
  // breaker.
  m_aBreakers[index].SetMesh(dynamic_cast<MeshResourceInstance*>(m_apDestroyableMeshes[index]),
                             m_bKeepBase ? 0 : -1);
}

// Runs the setter as a property write would, so the breaker follows the new mesh. A null actor is
// ignored.
void MapActor::SetDestroyableMeshValue(MapActor* actor, uint32_t index, Scriptable* object) {
  if (!actor) return;
  const Variant value(object);
  actor->SetDestroyableMeshCB(&value, index);
}

void MapActor::SetKeepBaseCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_bKeepBase = value->ToBool();
  // The breakers learn of KeepBase only through SetMesh, so each filled slot's mesh is handed over
  // again with the new value.
  for (uint32_t i = 0; i < MESH_SLOTS; ++i)
    if (m_apDestroyableMeshes[i]) m_aBreakers[i].SetMesh(dynamic_cast<MeshResourceInstance*>(m_apDestroyableMeshes[i]), m_bKeepBase ? 0 : -1);
}

// Applies the template's data to the actor, then stores the reference. A value that holds no
// object clears the reference but does not undo data applied earlier.
void MapActor::SetTemplateCB(const Variant* value, uint32_t) {
  Scriptable* object = value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr;
  auto* node = dynamic_cast<PluginNode*>(object);
  // Only the template class itself runs its data; derived classes are stored as they are.
  if (node && std::strcmp(node->GetClassName(), "MapActorTemplate") == 0)
    static_cast<MapActorTemplate*>(object)->ApplyData(this);
  ILoadable::SetInstance(this, &m_pTemplate, FindProperty("Template")->uid, 0, object);
}

void MapActor::SetTemplateValue(MapActor* actor, Scriptable* object) {
  if (!actor) return;
  const Variant value(object);
  actor->SetTemplateCB(&value, 0);
}

void MapActor::SetInitialHealthCB(const Variant* value, uint32_t) {
  if (!value) return;
  // ResetDestruction restores the old initial health and does nothing outside play, so both health
  // values are written after it.
  ResetDestruction();
  m_fInitialHealth = value->ToFloat();
  m_fHealth = m_fInitialHealth;
}

// Works as a push button: any write resets the destruction, whatever the value, and the flag goes
// back to false.
void MapActor::SetRestoreCB(const Variant*, uint32_t) {
  ResetDestruction();
  m_bRestore = false;
}

void MapActor::SetDestroyableCB(const Variant* value, uint32_t) {
  if (!value) return;
  // The reset also runs when the flag is turned off, so an actor made indestructible is whole
  // again with its body blocking.
  ResetDestruction();
  m_bDestroyable = value->ToBool();
}

void MapActor::SetTestBurnCB(const Variant*, uint32_t) { m_bTestBurn = false; }

// FindProperty's result is used without a check here and in the setters below, so each name must
// be one that RegisterProperties has registered. A value that is not an object clears the
// reference.
void MapActor::SetBurnPathCB(const Variant* value, uint32_t index) {
  ILoadable::SetInstance(this, &m_pBurnPath, FindProperty("BurnPath")->uid, static_cast<int32_t>(index),
                         value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr);
}

void MapActor::SetBurnedMaterialCB(const Variant* value, uint32_t index) {
  ILoadable::SetInstance(this, &m_pBurnedMaterial, FindProperty("BurnedMaterial")->uid, static_cast<int32_t>(index),
                         value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr);
}

// Any object is stored, whatever its kind. GetExplodeWeapon sorts it out when the countdown ends,
// and something that is neither a weapon nor an instance of one gives a shatter without a blast.
void MapActor::SetExplodeWeaponCB(const Variant* value, uint32_t index) {
  ILoadable::SetInstance(this, &m_pExplodeWeapon, FindProperty("ExplodeWeapon")->uid, static_cast<int32_t>(index),
                         value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr);
}

// The stored object is read when a countdown starts, so changing it during one does not replace
// the effect already spawned.
void MapActor::SetToExplodeEffectCB(const Variant* value, uint32_t index) {
  ILoadable::SetInstance(this, &m_pToExplodeEffect, FindProperty("ToExplodeEffect")->uid, static_cast<int32_t>(index),
                         value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr);
}
