/*
 * Runs a character as a turret that swings towards its aim within a limited arc and carries a
 * weapon chosen by type. onAddToScene fits the base mesh, the weapon and the team colours, then
 * takes the current heading as m_fForwardYaw, the centre of the arc. UpdateMovement clamps turning
 * around that centre and pulls turrets not played locally towards their network position.
 * UpdateLogic holds the base still and queues a ground mark for the local player's team, faded by
 * the progress of the death action.
 */
#include "game/mapobjects/Turret.h"

#include "game/characters/CharacterHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/models/MeshResource.h"
#include "engine/physics/PhysicCharacterInstance.h"
#include "engine/render/Material.h"
#include "engine/resources/Map.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/TransformableEntityResourceInstance.h"
#include "game/app/Game.h"
#include "game/characters/CharacterServices.h"
#include "game/characters/actions/ActionData.h"
#include "game/mapobjects/EnumValue.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;

const char* const Turret::TURRET_TYPE_NAMES[] = {"Sniper_Rifle", "Flamethrower", "Minigun", "Tesla", "Rocket",
                                                 nullptr};

// Indexed by MarkerColourIndex, whose masks reach 0 to 7, so the table needs all eight entries.
const Vector4 Turret::MARKER_COLOURS[8] = {Vector4(1, 0, 0, 1), Vector4(0, 0, 1, 1), Vector4(0, 1, 0, 1),
                                           Vector4(1, 1, 0, 1), Vector4(0, 1, 1, 1), Vector4(1, 0, 1, 1),
                                           Vector4(0, 0, 0, 1), Vector4(1, 1, 1, 1)};

namespace {

constexpr int32_t kTurretCreatureType = 22;
constexpr float kDegrees = 57.29578f;

float LengthSq(const Vector2& v) { return v.x * v.x + v.y * v.y; }

// An angle in degrees brought into [-180, 180).
float WrapDegrees(float degrees) {
  // fmod keeps the sign of its first argument, hence the correction below. For example, -190
  // becomes -10, then 350, and ends as 170.
  degrees = std::fmod(degrees + 180.0f, 360.0f);
  if (degrees < 0.0f) degrees += 360.0f;
  return degrees - 180.0f;
}

}  // namespace

void Turret::RegisterProperties(const char* typeName) {
  Character::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Turret"));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "ForwardYaw", CV_OFFSET(m_fForwardYaw), 1, nullptr));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "TurretType", CV_OFFSET(m_iTurretType), 1,
                                          MakeSetter(&Turret::SetTurretTypeCB)));
  m_fForwardYaw = 0.0f;
  m_iTurretType = 0;
}

// ---------------------------------------------------------------- weapon

PluginNode* Turret::FindTurretWeapon(int32_t type) {
  if (type < 0 || type >= TYPE_COUNT) return nullptr;
  WeaponManager* weapons = WeaponManager::Get();
  if (!weapons) return nullptr;
  char name[64];
  // Type 2 gives "Turret/Minigun". The range check above has to come first, since the type indexes
  // the name table.
  std::snprintf(name, sizeof(name), "Turret/%s", TURRET_TYPE_NAMES[type]);
  return weapons->FindWeapon(name);
}

// Goes through the property setter so that the weapon changes together with the type.
void Turret::SetTurretTypeValue(Turret* turret, int32_t type) {
  if (!turret) return;
  const Variant value = Variant::Enum(type);
  turret->SetTurretTypeCB(&value, 0);
}

// A value that names no known type leaves both the type and the weapon as they were. If the type
// is known but its weapon is not found, the type is still stored and null is passed on as the
// weapon.
void Turret::SetTurretTypeCB(const Variant* value, uint32_t) {
  int32_t type = 0;
  if (!value || !MapObjectsEnum::ToIndex(*value, TURRET_TYPE_NAMES, TYPE_COUNT, &type)) return;
  m_iTurretType = type;
  PluginNode* weapon = FindTurretWeapon(type);
  // The weapon already held keeps its ammunition.
  auto* held = dynamic_cast<ResourceInstance*>(m_pWeapon);
  // The held weapon is an instance while the lookup returns the resource, so the comparison is
  // made with the instance's master.
  if (weapon && held && held->GetMaster() == weapon) return;
  SetWeaponValue(weapon);
}

// ---------------------------------------------------------------- life cycle

PluginNode* Turret::GetPlacementMarker() {
  // Function static, so all turrets share one cached marker.
  static CharacterHelpers::CachedMaterial s_Marker{"GUI/Turret_Place_Angle_90"};
  return s_Marker.Get();
}

void Turret::onAddToScene() {
  GetPlacementMarker();
  m_iCreatureType = kTurretCreatureType;
  Character::onAddToScene();
  if (MeshResourceManager* meshes = MeshResourceManager::Get())
    if (Resource* base = meshes->Find("weapons/Turrets/Base")) {
      const Variant value(static_cast<Scriptable*>(base));
      SetMiscResCB(&value, 0);
      SetCalculateBoundingBox(true);
    }
  SetTurretTypeValue(this, m_iTurretType);
  // Runs after the base mesh and the weapon are set, because the colouring goes through the
  // materials of both.
  ApplyTeamColours(true);
  // Overwrites any ForwardYaw set earlier: the heading at this moment becomes the middle of the
  // turning arc.
  m_fForwardYaw = GetHeading();
}

// Recolours in game modes 2 and 3, by swapping each material for the one with the side's suffix;
// where none exists the current material stays. Placing the model and the optional action reset
// happen in the other modes as well.
void Turret::ApplyTeamColours(bool resetActions) {
  Game* game = Game::Get();
  const int32_t mode = game ? game->GetGameMode() : 0;
  if (mode == 2 || mode == 3) {
    const char* side = (m_iTeamID & 1) ? "Blue" : "Red";
    MaterialManager* materials = MaterialManager::Get();
    for (PluginNode* slot : {m_apMiscRes[0], m_pWeaponModel}) {
      auto* instance = dynamic_cast<ResourceInstance*>(slot);
      Scriptable* material = instance ? GetProperty(instance, "Material").ToObject() : nullptr;
      auto* current = dynamic_cast<ResourceInstance*>(material);
      // The property may hold a material instance or the resource itself; the name has to come
      // from the resource. A master called "Base" on team 1 is looked up as "Base_Blue".
      Resource* master = current ? current->GetMaster() : dynamic_cast<Resource*>(material);
      if (!master || !materials) continue;
      char name[160];
      std::snprintf(name, sizeof(name), "%s_%s", master->GetName().c_str(), side);
      if (Resource* coloured = materials->Find(name))
        SetProperty(Variant(static_cast<Scriptable*>(coloured)), instance, "Material");
    }
  }
  if (m_pModel) PlaceModel();
  if (resetActions) ResetActions();
}

// Mode 0 gives green to everybody, and mode 1 a colour per team that repeats after eight, so team
// 9 gets index 1. Other modes use the team's parity, 0 red and 1 blue, matching the sides in
// ApplyTeamColours.
int32_t Turret::MarkerColourIndex(int32_t gameMode, int32_t team) {
  if (gameMode == 0) return 2;
  if (gameMode == 1) return team & 7;
  return (team & 1) & 7;
}

float Turret::GetMarkerAlpha() {
  if (IsDead() && !m_Runner.IsRunning(ACTION_DIE)) return 0.0f;
  Actions::RunningAction* death = m_Runner.IsRunning(ACTION_DIE) ? m_Runner.FindRunningAction(ACTION_DIE) : nullptr;
  if (!death) return 1.0f;
  if (death->Phase >= 40) return 0.0f;
  if (death->Phase == 21) {
    const float d = death->Duration;
    if (d <= 0.0f) return 0.0f;
    // Full until Time passes d, then falling to zero at twice d: with d = 2 and Time = 3 the alpha
    // is 0.5. The check above keeps the division away from zero.
    return Clamp(1.0f - (death->Time - d) / d, 0.0f, 1.0f);
  }
  return 1.0f;
}

void Turret::UpdateLogic() {
  Character::UpdateLogic();
  Game* game = Game::Get();
  if (m_iCreatureType < 0 || !game || game->GetState() != GS_GAME) return;
  // The base turns back by the turret's rotation: it stays still in the world.
  if (auto* base = dynamic_cast<TransformableEntityResourceInstance*>(m_apMiscRes[0]))
    base->SetRot(Quaternion(m_qRot.x, m_qRot.y, m_qRot.z, -m_qRot.w));
  const int32_t local = game->GetLocalSlotIndex();
  if (local < 0 || local >= Game::SLOT_COUNT || m_iTeamID != game->GetSlot(local).iTeam) return;
  PluginNode* marker = GetPlacementMarker();
  IGroundMarks* marks = GetGroundMarks();
  if (!marker || !marks) return;
  const Vector4& colour = MARKER_COLOURS[MarkerColourIndex(game->GetGameMode(), m_iTeamID)];
  // An 8 by 8 quad centred on the turret. It follows m_fForwardYaw and not the current heading, so
  // the mark stays put while the turret swings.
  marks->QueueGroundQuad(marker, m_vPos.x - 4.0f, m_vPos.z - 4.0f, m_vPos.x + 4.0f, m_vPos.z + 4.0f,
                         m_fForwardYaw - 90.0f, m_vPos.y, colour.x, colour.y, colour.z, GetMarkerAlpha());
}

// ---------------------------------------------------------------- movement

bool Turret::UpdateMovement(float dt, Vector2* motion) {
  bool turned = false;
  Vector2 velocity(0.0f, 0.0f);
  const Vector2 aim = m_Runner.AimDirection;
  if (m_Runner.RotationFactor > 0.0f && LengthSq(aim) > 0.1f) {
    // Rounding can push the dot product slightly past 1, where acos would return NaN.
    const float dot = Clamp(aim.x * m_vForward.x + aim.y * m_vForward.y, -1.0f, 1.0f);
    const float angle = std::fabs(std::acos(dot));
    if (angle > 0.010000001f) {
      // Capped at the remaining angle so a long frame cannot overshoot the aim. Both values are in
      // radians; the conversion to degrees comes with the heading below.
      float turn = std::min(angle, m_Runner.SpeedFactor * m_fTurnRate * m_Runner.RotationFactor * dt);
      // The sign tells which way to turn: facing (0, 1), an aim of (1, 0) gives 1 and a positive
      // turn. An aim exactly behind gives 0 and turns the negative way.
      const float side = aim.y * -m_vForward.x + aim.x * m_vForward.y;
      if (side <= 0.0f) turn = -turn;
      // Within ForwardYaw +- 45, measured the short way round.
      const float offset = Clamp(WrapDegrees(GetHeading() + turn * kDegrees - m_fForwardYaw), -TURN_LIMIT, TURN_LIMIT);
      // With ForwardYaw 170, heading -150 and a turn of +10, the raw difference of -310 wraps to
      // 50 and is clamped to 45, so the yaw becomes 215.
      SetYaw(m_fForwardYaw + offset);
      turned = true;
    }
  }

  Game* game = Game::Get();
  const bool localPlayer = game && m_iNetworkID == game->GetLocalPlayerId() && IsPlayer();
  if (!localPlayer && m_bHasNetworkPosition) {
    const Vector2 difference(m_vNetworkPosition.x - m_vPos.x, m_vNetworkPosition.y - m_vPos.z);
    const float distance2 = LengthSq(difference);
    // Squared distances: beyond 8 units, or beyond 4 while not visible, the body jumps to the
    // network position. Closer in, it drifts at half the gap per second, so a gap of 2 gives a
    // speed of 1.
    if (distance2 > 64.0f || (distance2 > 16.0f && !m_bVisible)) {
      if (auto* body = dynamic_cast<Corvane::PhysicCharacterInstance*>(m_pPhysicBody)) body->SetPosition2D(m_vNetworkPosition);
    } else {
      velocity = velocity + difference * 0.5f;
    }
  }

  Map* map = game ? game->GetMap() : nullptr;
  if (!map) {
    // Without a map the position is integrated directly. The y of the 2D velocity is the world's
    // z.
    SetPos(Vector3(m_vPos.x + velocity.x * dt, m_vPos.y, m_vPos.z + velocity.y * dt));
  } else if (!(m_uTransformBits & TRANSFORM_POS) || turned) {
    const Vector3 before = m_vPos;
    const Vector3 after = Map::MoveCharacter(map, this, velocity.x, velocity.y, m_vModelOffset.y);
    PlaceOnGround(after);
    // The velocity achieved: the displacement over this frame's time.
    velocity = dt > 0.0f ? Vector2((after.x - before.x) / dt, (after.z - before.z) / dt) : Vector2(0.0f, 0.0f);
  }
  if (motion) *motion = velocity;
  // Turning on the spot counts as movement, even when the arc's limit held the yaw where it was.
  return turned || LengthSq(velocity) != 0.0f;
}
