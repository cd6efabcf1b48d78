// What the combat actions ask of a character: its weapons, the muzzle and aim
// points, target searches, the rays of a swing, and the blows it deals.
#include <cmath>
#include <cstring>

#include "engine/audio/Sound.h"
#include "engine/foundation/Math.h"
#include "engine/physics/PhysicCharacterInstance.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Map.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/NetworkSession.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Billboards.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"
#include "game/characters/CombatServices.h"
#include "game/characters/CreatureTypes.h"
#include "game/characters/actions/ActionsManager.h"

using namespace Corvane;

namespace {

// CombatRayAll2D and CombatRayClosest2D both cast in this group with the full mask 0xffff, so a
// change here alters what either ray can meet.
constexpr uint32_t GROUP_BULLETS = 32;

}  // namespace

// Slot 0 is the main weapon and slots 1 to SECONDARY_WEAPONS map to the array one lower, so slot 2
// reads m_apSecondaryWeapons[1]. Null means either an empty slot or a slot number out of range.
PluginNode* Character::GetCombatWeapon(int32_t slot) const {
  if (slot == 0) return m_pWeapon;
  return slot >= 1 && slot <= SECONDARY_WEAPONS ? m_apSecondaryWeapons[slot - 1] : nullptr;
}

Entity* Character::CombatMuzzleBlocker() { return FindMuzzleBlocker(nullptr).Get(); }

Vector3 Character::CombatAimPoint(GameActor* target, const Vector3& reference) { return GetAimPoint(target, reference); }

// With no target to aim at, the reference is a point 1 unit above the character's own position.
Vector3 Character::CombatShotTarget() { return CombatAimPoint(nullptr, m_vPos + Vector3(0.0f, 1.0f, 0.0f)); }

GameActor* Character::CombatTargetInCone(float degrees, float range) { return FindTargetInCone(degrees, range, false); }

GameActor* Character::CombatTargetAlong(float x, float z) { return FindTargetAlong(x, z); }

GameActor* Character::CombatAITarget() {
  ICharacterAI* ai = GetCharacterAI();
  return ai ? ai->GetTarget(this) : nullptr;
}

// Tells whether this machine decides the combat of this character. Types 0 to 3 are decided where
// the character is the local player's. Other types are decided on any machine that is not a
// connected client, which includes a game without a session.
bool Character::HasCombatAuthority() const {
  // The unsigned cast sends negative types down this branch too: -1 becomes 4294967295, which is
  // above 3.
  if (static_cast<uint32_t>(m_iCreatureType) > 3) {
    INetworkSession* session = GetNetworkSession();
    return !session || !session->IsConnectedClient();
  }
  Game* game = Game::Get();
  return game && GetNetworkID() == game->GetLocalPlayerId();
}

// Turns the motion of the last frame into units per second: 0.1 moved in 0.02 seconds gives 5. A
// frame with no time yields zero instead of a division by zero.
Vector2 Character::CombatGroundVelocity() const {
  const float dt = GetFrameDeltaSeconds();
  return dt > 0.0f ? Vector2(m_vFrameMotion.x / dt, m_vFrameMotion.y / dt) : Vector2(0.0f, 0.0f);
}

// Appends to the list without clearing it, so a caller can gather several rays of one swing and
// must itself deal with an actor met twice.
void Character::CombatRayAll2D(const Vector2& from, const Vector2& to, std::vector<GameActor*>* out) {
  PhysicManager* physics = PhysicManager::Get();
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  if (!physics || !scene || !out) return;
  for (ID id : physics->RaycastMulti2D(from, to, GROUP_BULLETS, 0xffff, this)) {
    // The ray answers with ids. One that is no longer in the current scene, or that belongs to
    // something other than a game actor, gives null here and is dropped.
    auto* actor = dynamic_cast<GameActor*>(scene->FindById(id));
    if (actor && actor != this) out->push_back(actor);
  }
}

// Either output may be null, and neither is written when the ray meets nothing.
bool Character::CombatRayClosest2D(const Vector2& from, const Vector2& to, Vector2* point, Vector2* normal) {
  PhysicManager* physics = PhysicManager::Get();
  if (!physics) return false;
  PhysicManager::RaycastResult result;
  if (!physics->RaycastClosest2D(from, to, GROUP_BULLETS, 0xffff, &result, this) || !result.hit) return false;
  if (point) *point = Vector2(result.point.x, result.point.y);
  if (normal) *normal = Vector2(result.normal.x, result.normal.y);
  return true;
}

// Fails only on a null argument; otherwise the record is first reset, so fields that do not apply
// to the target keep their defaults. A character returns before the map actor questions are asked.
bool Character::DescribeCombatTarget(GameActor* target, Actions::TargetInfo* out) {
  if (!target || !out) return false;
  *out = Actions::TargetInfo();
  out->iNetworkId = target->GetNetworkID();
  out->vPosition = target->GetPos();
  if (Character* other = Of(target)) {
    out->bCharacter = true;
    out->bInvulnerable = other->m_bInvulnerable;
    out->iTeam = other->m_iTeamID;
    out->iCreatureType = other->m_iCreatureType;
    out->bPlayer = other->IsPlayer();
    return true;
  }
  if (ICombatMapActors* objects = GetCombatMapActors()) {
    out->bMapActor = objects->IsMapActor(target);
    // The destroyable question is put only for something already known to be a map actor, while
    // the pickups box is asked about separately.
    out->bDestroyable = out->bMapActor && objects->IsDestroyable(target);
    out->bPickupsBox = objects->IsPickupsBox(target);
  }
  return true;
}

// Deals a blow without a weapon, so no damage type factor or attack power-up applies; the target's
// HitFactor and, for a player, its armour still do. The result is 0 for anything but a living
// character, and also when this machine is not the one responsible for the hit.
float Character::CombatDamage(GameActor* target, int32_t damageType, float amount, float angle) {
  Character* other = Of(target);
  if (!other || other->IsDead()) return 0.0f;
  return other->ApplyDamage(damageType, amount, angle, nullptr, GetNetworkID(), false, false, true, 0.0f);
}

void Character::CombatBlood(GameActor* target, const Vector3& direction) {
  if (Character* other = Of(target)) other->SpawnBlood(direction);
}

void Character::CombatHitMapActor(GameActor* target, const Quaternion& rotation, const Vector3& point, float amount) {
  if (ICombatMapActors* objects = GetCombatMapActors()) objects->TakeHit(target, rotation, point, amount, GetNetworkID());
}

bool Character::CombatInReach(GameActor* target, float range) { return IsInReach(target, range); }

// Replaces the contents of the list, unlike CombatRayAll2D, which adds to it.
void Character::CombatStrikeTargets(const Actions::StrikeCone& cone, float range, std::vector<GameActor*>* out) {
  out->clear();
  // Copies the walk keeps in registers.
  const Actions::StrikeCone area = cone;
  const float extra = range;
  // From the records alone: the registry hands over the characters that may
  // stand in reach (and every other actor); a character's exact reach
  // first, then the cone; a map actor in the cone is reached through the
  // actor itself.
  const float own = m_vCharSize.x * 0.5f > extra ? m_vCharSize.x * 0.5f : extra;
  // The search radius is the larger of half the body width and the range, plus a margin of 0.2. A
  // width of 1 with a range of 2 searches 2.2 around the character; a width of 6 with the same
  // range searches 3.2. It only narrows the candidates, and the tests inside make the decision.
  MapRegistry::ForEachRecordNear(m_vPos.x, m_vPos.z, own + 0.2f, [this, area, extra, out](const ActorRecord& record,
                                                                                         GameActor* actor) {
    if (record.uFlags & NODE_FLAG_CHARACTER) {
      if (IsBodyInReach(record.fRadius, record.vPos, extra) && area.Holds(record.vPos.x, record.vPos.z) &&
          actor != this)
        out->push_back(actor);
    } else if (area.Holds(record.vPos.x, record.vPos.z) && IsInReach(actor, extra)) {
      out->push_back(actor);
    }
  });
}

// A missing sound manager, a null name and an unknown sound all end as a null cast, and nothing is
// played.
void Character::CombatPlaySound(const char* file) {
  SoundManager* sounds = SoundManager::Get();
  if (auto* sound = dynamic_cast<Sound*>(sounds && file ? sounds->Find(file) : nullptr)) sound->Play3D(m_vPos, 0);
}

// Distribution type 3 suppresses the drop. A character without a spawner still drops.
void Character::CombatDropLoot() {
  if (m_pSpawner && m_pSpawner->GetDistributionType() == 3) return;
  RunText("Drop()");
}

// Die() relies on this answer: when it is false nothing can play the fall, so the character is
// marked to leave at its next update. The manager is tested first because the data lookup goes
// through it.
bool Character::HasDieAction() const {
  return gActionsManager && gActionsManager->IsReady() && GetSkinModel() &&
         gActionsManager->GetActionData(m_iCreatureType, ACTION_DIE);
}

void Character::CombatFloatingText(const char* text, float seconds, float scale) {
  RendererTalvor* renderer = RendererTalvor::Get();
  if (!renderer || !text) return;
  // The billboard text of the key, in the player's language.
  const std::string shown = GetBillboardText(text);
  // Black first, a little aside and below: the text reads with a drop shadow.
  renderer->AddFloatingText(Vector3(m_vPos.x + 0.1f, m_vPos.y + 1.9f, m_vPos.z), shown.c_str(),
                            Vector4(0.0f, 0.0f, 0.0f, 1.0f), seconds, scale);
  renderer->AddFloatingText(Vector3(m_vPos.x, m_vPos.y + 2.0f, m_vPos.z), shown.c_str(),
                            Vector4(0.9f, 1.0f, 0.48f, 1.0f), seconds, scale);
}

void Character::CombatFarPlane(float distance) {
  if (Map* map = Map::GetCurrent()) SetProperty(Variant(distance), map, "OverrideFarPlane");
}

// The fallback is returned only when there is no game or no map, not when the terrain lookup
// itself finds nothing.
float Character::CombatTerrainHeight(float x, float z, float fallback) {
  Game* game = Game::Get();
  Map* map = game ? game->GetMap() : nullptr;
  return map ? CharacterHelpers::TerrainHeight(map, x, z) : fallback;
}

// Moves the physics body on the ground plane and leaves the height alone. Without a character
// body, for example after CombatHideCarried, it returns false and nothing moves.
bool Character::CombatWarpTo(float x, float z) {
  auto* body = dynamic_cast<PhysicCharacterInstance*>(m_pPhysicBody);
  return body && body->SetPosition2D(Vector2(x, z));
}

GameActor* Character::CombatFindActor(int32_t networkId) { return networkId ? MapRegistry::FindGameActor(networkId) : nullptr; }

// The pointer leads into the character itself, so it must not be freed or kept longer than the
// character lives.
Actions::ActionRunner* Character::CombatRunnerOf(GameActor* actor) {
  auto* other = dynamic_cast<Character*>(actor);
  return other ? &other->GetRunner() : nullptr;
}

const char* Character::CombatTypeName() const { return CreatureTypes::GetName(m_iCreatureType); }

// Detaching goes through the property setter, which also folds the model offset back into the
// position. After this CombatFollow can move the character freely, as it no longer has a body of
// its own.
void Character::CombatHideCarried() {
  SetPhysicBodyValue(nullptr);
  m_pPhysicBodyAux = nullptr;
  SetAlphaFactor(0.0f);
  m_bInteractuable = false;
}

void Character::CombatFollow(GameActor* carrier) {
  if (!carrier) return;
  SetPos(carrier->GetPos());
  // The position is marked as changed here; the rotation is left as it was, unlike in
  // CombatSetDownBy.
  m_uTransformBits |= TRANSFORM_POS;
}

void Character::CombatSetDownBy(GameActor* carrier) {
  auto* player = dynamic_cast<Character*>(carrier);
  if (!player || !player->IsPlayer()) return;
  // The character is put down facing the opposite way to the player: a heading of 30 gives a yaw
  // of 210.
  SetYaw(player->GetHeading() + 180.0f);
  SetPos(player->GetPos());
  // The forward vector is derived from the rotation, so this has to follow SetYaw.
  UpdateForwardFromRotation();
  m_uTransformBits |= TRANSFORM_POS | TRANSFORM_ROT;
}

int32_t Character::CombatGameMode() const {
  Game* game = Game::Get();
  return game ? game->GetGameMode() : 0;
}

// A connected client refuses, so the turret is spawned only by the host or in a game without a
// session.
bool Character::CombatPutDownTurret(int32_t turretType) {
  Game* game = Game::Get();
  INetworkSession* session = GetNetworkSession();
  if (!game || (session && session->IsConnectedClient())) return false;
  // The spot lies 1.5 units ahead. The forward vector is a ground vector whose y is the world's z:
  // from (10, 20) facing (0, 1) the turret stands at (10, 21.5).
  const Vector2 ground(m_vPos.x + m_vForward.x * 1.5f, m_vPos.z + m_vForward.y * 1.5f);
  // The team takes the low 16 bits and the turret type the high ones: team 2 with type 3 packs to
  // 196610. The mask keeps a negative team from overwriting the type.
  const int32_t extra = (m_iTeamID & 0xffff) | (turretType << 16);
  GameActor* turret = game->SpawnCreature(ground, GetHeading(), 22, TakeNetworkID(), extra);
  if (!turret) return false;
  SetProperty(Variant(false), turret, "Saveable");
  return true;
}
