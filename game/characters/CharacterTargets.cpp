// Target searches: characters in a cone, the target an attack goes for, the
// point a shot should fly to, what blocks the muzzle and what is in reach;
// and the ultra shot's fan.
#include <cmath>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/ActorTable.h"
#include "engine/resources/Map.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"

using namespace Corvane;

namespace {

// tan of a half-angle just under 45 degrees: exactly 45 is outside.
const float kConeTangent = std::tan(0.7853981573134661f);

// Works on the ground plane only: a Vector2 here keeps the world z in its y, and height plays no
// part. Callers compare against squared ranges, so no root is needed.
float GroundDistanceSq(const Vector3& a, const Vector2& b) {
  const float dx = a.x - b.x, dz = a.z - b.y;
  return dx * dx + dz * dz;
}

// A live character that searches may find.
Character* Searchable(GameActor* actor) {
  Character* c = Character::FromActor(actor);
  if (!c || c->IsUnTargeteable() || c->IsDead() || c->GetHealth() <= 0.0f) return nullptr;
  return c;
}

// Whether d lies ahead along axis within the tangent t; sideways uses side.
bool InCone(const Vector2& d, const Vector2& axis, const Vector2& side, float t) {
  // The sideways offset is divided by the distance ahead, so when axis and side are the same
  // vector its length cancels out. With both (0, 1) and d = (1, 2), along is 2, sideways is 1, and
  // the ratio 0.5 is compared with t.
  const float along = axis.x * d.x + axis.y * d.y;
  // Rejects what lies behind or level, and keeps the division below from a zero divisor. A
  // searcher standing at the origin of its own search has d = (0, 0) and drops out here.
  if (!(along > 0.0f)) return false;
  return std::fabs((d.y * -side.x + d.x * side.y) / along) < t;
}

}  // namespace

// Without a character to compare with, the creature type decides: types above 3 count as the same
// side, the player types 0 to 3 do not.
bool Character::IsSameSide(const Character* candidate, const Character* character) {
  if (!candidate) return false;
  if (character) return candidate->GetTeamID() == character->GetTeamID();
  return candidate->GetCreatureTypeValue() > 3;
}

// Type 4 is hostile to nobody; otherwise exactly one of the two must be a player type. The
// unsigned cast turns -1 into a huge number, so a character without a type counts as a non-player.
bool Character::AreHostileTypes(int32_t a, int32_t b) {
  if (a == 4 || b == 4) return false;
  const bool playerA = static_cast<uint32_t>(a) <= 3, playerB = static_cast<uint32_t>(b) <= 3;
  return playerA != playerB;
}

// A negative team belongs to no side, so such a character is nobody's enemy, even of another
// negative team.
bool Character::AreEnemies(const Character* a, const Character* b) {
  if (!a || !b) return false;
  const int32_t ta = a->GetTeamID(), tb = b->GetTeamID();
  return ta >= 0 && tb >= 0 && ta != tb;
}

// A filter of 0 or more asks for that team, -1 for those not on the searcher's side, and -2 or
// less for those on it. Up to capacity characters are written to out, nearest first, and their
// number is returned.
int32_t Character::GetCharactersInCone(Character* searcher, Character** out, int32_t capacity, int32_t filter,
                                       const Vector2& origin, const Vector2& direction, float range) {
  if (!out || capacity <= 0) return 0;
  // Cleared before the remaining checks, so the entries past the returned count are null even when
  // the search gives up early.
  for (int32_t i = 0; i < capacity; ++i) out[i] = nullptr;
  Game* game = Game::Get();
  if (!game || !std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(direction.x) ||
      !std::isfinite(direction.y) || !std::isfinite(range))
    return 0;
  const float rangeSq = range * range;
  // The held entries' distances, beside them.
  constexpr int32_t LOCAL_HELD = 16;
  float localDistances[LOCAL_HELD];
  std::vector<float> moreDistances;
  if (capacity > LOCAL_HELD) moreDistances.resize(static_cast<size_t>(capacity));
  float* distances = capacity > LOCAL_HELD ? moreDistances.data() : localDistances;
  // The side decided by teams alone, from the records; without a searcher it
  // needs the candidate's creature type.
  const bool teamsDecide = filter >= 0 || searcher;
  const int32_t team = filter >= 0 ? filter : (searcher ? searcher->GetTeamID() : 0);
  const bool wantSameTeam = filter >= 0 || filter <= -2;
  int32_t held = 0;
  // The records (position, team, kind) first; a character itself only once
  // they pass.
  game->ForEachCharacterRecord([&](const ActorRecord& record, GameActor* actor) {
    if (!(record.uFlags & NODE_FLAG_CHARACTER)) return;
    const Vector2 d(record.vPos.x - origin.x, record.vPos.z - origin.y);
    const float distanceSq = d.x * d.x + d.y * d.y;
    if (distanceSq > rangeSq) return;
    if (teamsDecide && (record.iTeam == team) != wantSameTeam) return;
    if (!InCone(d, direction, direction, kConeTangent)) return;
    Character* c = Searchable(actor);
    if (!c) return;
    if (!teamsDecide && IsSameSide(c, nullptr) != wantSameTeam) return;
    int32_t at;
    if (held < capacity) {
      at = held++;
    } else if (distanceSq < distances[capacity - 1]) {
      // A full list gives up its farthest entry, and only to a strictly nearer character, so at
      // equal distance the one found earlier stays.
      at = capacity - 1;
    } else {
      return;
    }
    // Insertion by distance keeps the nearest first.
    while (at > 0 && distances[at - 1] > distanceSq) {
      // With squared distances 4, 9 and 25 in a full list of three, a newcomer at 6 takes the
      // place of 25, 9 moves up one, and the list becomes 4, 6, 9. The two arrays must shift
      // together, or later comparisons would use another character's distance.
      out[at] = out[at - 1];
      distances[at] = distances[at - 1];
      --at;
    }
    out[at] = c;
    distances[at] = distanceSq;
  });
  return held;
}

// The type test comes before the weapon is described. On false, out may still hold its defaults,
// so callers must check the result before reading it.
bool Character::DescribeHeldWeapon(WeaponShape* out) const {
  ICharacterWeapons* weapons = GetCharacterWeapons();
  return weapons && m_pWeapon && CharacterHelpers::IsOfType(m_pWeapon, "WeaponInstance") &&
         weapons->DescribeWeapon(m_pWeapon, out);
}

namespace {

// The nearest character within rangeSq of here that passes the test and lies
// ahead along axis (sideways measured across side) within the tangent t; of
// two at one distance the earlier in the list.
template <class Test>
Character* NearestAhead(const Vector2& here, float rangeSq, const Vector2& axis, const Vector2& side, float t,
                        Test test) {
  Game* game = Game::Get();
  if (!game) return nullptr;
  Character* best = nullptr;
  float bestSq = 0.0f;
  game->ForEachCharacter([&](GameActor* actor) {
    Character* c = Character::FromActor(actor);
    if (!c || c->IsUnTargeteable() || c->IsDead() || !test(c)) return;
    const float distanceSq = GroundDistanceSq(c->GetPos(), here);
    if (distanceSq > rangeSq) return;
    const Vector2 d(c->GetPos().x - here.x, c->GetPos().z - here.y);
    if (!InCone(d, axis, side, t)) return;
    if (!best || distanceSq < bestSq) {
      best = c;
      bestSq = distanceSq;
    }
  });
  return best;
}

}  // namespace

// The angle is a half-angle in degrees, so 30 accepts 30 degrees to either side of the forward
// vector; it must stay below 90 for the tangent to work. A weapon with fire configuration 2 looks
// for the own team, any other or none for different teams, and interactableOnly replaces that team
// test altogether.
Character* Character::FindTargetInCone(float angle, float range, bool interactableOnly) {
  if (!std::isfinite(angle) || !std::isfinite(range)) return nullptr;
  WeaponShape weapon;
  const bool allyMode = DescribeHeldWeapon(&weapon) && weapon.iFireConfiguration == 2;
  return NearestAhead(Vector2(m_vPos.x, m_vPos.z), range * range, m_vForward, m_vForward,
                      std::tan(angle * 0.017453292f), [&](Character* c) {
                        if (interactableOnly) return c->IsInteractuable();
                        return (c->GetTeamID() == m_iTeamID) == allyMode;
                      });
}

// Searches 20 units (400 squared) with a tangent of 15 degrees. Sides go by creature type here,
// not by team, so a type 4 character is found only with a weapon of fire configuration 2.
Character* Character::FindTargetAlong(float dx, float dz) {
  if (!std::isfinite(dx) || !std::isfinite(dz)) return nullptr;
  WeaponShape weapon;
  const bool allyMode = DescribeHeldWeapon(&weapon) && weapon.iFireConfiguration == 2;
  // Kept as it stands: the distance ahead is along (dx, dz), the sideways
  // part across the forward vector.
  return NearestAhead(Vector2(m_vPos.x, m_vPos.z), 400.0f, Vector2(dx, dz), m_vForward, std::tan(0.2617993877f),
                      [&](Character* c) { return !AreHostileTypes(c->GetCreatureTypeValue(), m_iCreatureType) == allyMode; });
}

// With no target the point lies 100 units ahead, one unit above the terrain. With a target it is
// the target's position, raised to a fitting height and, for a moving character, led by the flight
// of the shot.
Vector3 Character::GetAimPoint(Entity* target, const Vector3& origin) {
  if (!target) {
    Vector3 p(origin.x + 100.0f * m_vForward.x, 0.0f, origin.z + 100.0f * m_vForward.y);
    Game* game = Game::Get();
    Map* map = game ? game->GetMap() : nullptr;
    p.y = (map ? CharacterHelpers::TerrainHeight(map, p.x, p.z) : m_vPos.y) + 1.0f;
    if (PhysicManager* physics = PhysicManager::Get()) {
      PhysicManager::RaycastResult hit;
      Entity* struck = physics->RaycastClosest(origin, p, 32, 0xFFFF, &hit, this);
      const bool destroyable = struck && CharacterHelpers::IsOfType(struck, "MapActor") &&
                               GetProperty(struck, "Destroyable").ToBool();
      // Only the height follows what the ray struck; x and z stay 100 units ahead. A destroyable
      // map actor leaves the height as it was.
      if (hit.hit && !destroyable) p.y = origin.y + (hit.point.y - m_vPos.y);
    }
    return p;
  }
  WeaponShape weapon;
  if (!DescribeHeldWeapon(&weapon)) return target->GetPos();
  const Vector3 to = target->GetPos();
  const Vector3 between = origin - to;
  const float distance = std::sqrt(between.x * between.x + between.y * between.y + between.z * between.z);
  float flight = 0.0f;
  const bool slowBullet = weapon.iWeaponType == 0 && weapon.fBulletSpeed <= 0.2f;
  const bool slowMesh = weapon.iWeaponType == 3 && weapon.fMeshSpeedZ <= 0.2f;
  // Speeds of 0.2 or less keep flight at 0, which avoids dividing by a tiny or zero speed and
  // gives no lead. Weapon types other than 0 and 3 get a huge speed, hence almost no lead.
  if (!slowBullet && !slowMesh) flight = distance / GetShotSpeed(&weapon);
  auto* c = dynamic_cast<Character*>(target);
  // Raises the point by the origin's height above this character's feet, so on level ground the
  // shot flies flat.
  if (!c) return Vector3(to.x, to.y + origin.y - m_vPos.y, to.z);
  Vector2 lead(0.0f, 0.0f);
  const Vector2 move = c->m_Runner.MoveDirection;
  // A nearly idle target gets no lead, and a zero vector is never normalized. At distance 20 and
  // shot speed 40, flight is 0.5; a target with speed 4 and factor 1 is then led by 2 units.
  if (move.x * move.x + move.y * move.y >= 0.1f)
    lead = Vector2Normalized(move) * (c->m_Runner.TranslationFactor * c->m_fSpeed * flight);
  // Aims at half the character's height, measured from its position less the model's vertical
  // offset.
  return Vector3(to.x + lead.x, to.y - c->m_vModelOffset.y + 0.5f * c->m_vCharSize.y, to.z + lead.y);
}

// Tests the line from the character's centre to just past the muzzle, to find what stands between
// them. The reference is empty when there is no usable weapon, model or muzzle.
ObjectRef<Entity> Character::FindMuzzleBlocker(PhysicManager::RaycastResult* hit) {
  ICharacterWeapons* weapons = GetCharacterWeapons();
  auto* model = dynamic_cast<SkinModelInstance*>(m_pWeaponModel);
  Vector3 muzzle;
  if (!weapons || !model || !m_pWeapon || !CharacterHelpers::IsOfType(m_pWeapon, "WeaponInstance") ||
      !weapons->GetShotOrigin(m_pWeapon, &muzzle))
    return ObjectRef<Entity>();
  const Matrix world = CharacterHelpers::ModelWorld(model);
  const Vector3 w(world.m[3][0], world.m[3][1], world.m[3][2]);
  const Vector2 f = m_vForward;
  // Measures the muzzle along the forward vector from the model's origin, plus a margin of 0.25.
  // Its sideways offset is dropped: with forward (0, 1), model (0.3, 1) and muzzle (0.4, 1.8), t
  // is 1.05 and the line ends at (0.3, 2.05).
  const float t = (muzzle.x - w.x) * f.x + (muzzle.z - w.z) * f.y + 0.25f;
  const Vector2 from(m_vPos.x, m_vPos.z), to(w.x + t * f.x, w.z + t * f.y);
  PhysicManager* physics = PhysicManager::Get();
  // A muzzle at the centre leaves no line to test.
  if (!physics || (from.x == to.x && from.y == to.y)) return ObjectRef<Entity>();
  PhysicManager::RaycastResult local;
  Entity* blocker = physics->RaycastClosest2D(from, to, 32, 255, hit ? hit : &local, this);
  return ObjectRef<Entity>(blocker);
}

// Characters have their own test; of other entities only map actors can be in reach, and only when
// they are the first thing struck straight ahead within half the body's width plus extra.
bool Character::IsInReach(Entity* target, float extra) {
  if (Character* c = Of(target)) return IsCharacterInReach(*c, extra);
  if (!target || !CharacterHelpers::IsOfType(target, "MapActor")) return false;
  PhysicManager* physics = PhysicManager::Get();
  const float length = m_vCharSize.x * 0.5f + extra;
  if (!physics || !(length > 0.0f)) return false;
  ObjectRef<Entity> wanted(target);
  const Vector2 from(m_vPos.x, m_vPos.z);
  PhysicManager::RaycastResult hit;
  Entity* struck = physics->RaycastClosest2D(from, from + m_vForward * length, 32, 0xFFFF, &hit, this);
  // The reference was taken before the raycast and is resolved after it, so a target that no
  // longer resolves counts as out of reach.
  return struck && wanted.Resolve() && struck == wanted.Get();
}

bool Character::IsPointInReach(const Vector2& point, float distance) {
  // The body's half width plus 0.2 is the least reach. With width 1, a distance of 2 gives 1.8,
  // while 0.5 gives 0.7 rather than 0.3.
  const float c = std::max(m_vCharSize.x * 0.5f + 0.2f, distance - 0.2f);
  return GroundDistanceSq(m_vPos, point) < c * c;
}

// Fires from the weapon bone, or from the character's position when the bone can't be read,
// towards a point 10 units ahead. When both offsets are given, start and end are instead placed
// relative to that point; one alone is ignored.
void Character::ShootUltra(Scriptable* weapon, const Vector3* startOffset, const Vector3* endOffset) {
  ICharacterWeapons* weapons = GetCharacterWeapons();
  WeaponShape shape;
  if (!weapons || !weapon || !weapons->DescribeWeapon(weapon, &shape)) return;
  Vector3 start = m_vPos;
  if (SkinModelInstance* model = GetSkinModel()) {
    const int32_t bone = model->GetBoneId(m_sWeaponBone.c_str());
    Vector3 position;
    Quaternion rotation;
    if (bone >= 0 && model->GetBoneTransform(bone, position, rotation)) {
      const Matrix world = MatrixMultiply(MatrixFromRotationTranslation(QuaternionNormalized(rotation), position),
                                          CharacterHelpers::ModelWorld(model));
      start = Vector3(world.m[3][0], world.m[3][1], world.m[3][2]);
    }
  }
  const Vector3 aim(m_vPos.x + m_vForward.x * 10.0f, m_vPos.y, m_vPos.z + m_vForward.y * 10.0f);
  // Bullets and detonations carry an owner id, which is -1 for non-players; mesh bullets are
  // handed the character itself.
  const int32_t owner = IsPlayer() ? GetNetworkID() : -1;
  Vector3 end = aim;
  if (startOffset && endOffset) {
    const auto finite = [](const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    if (!finite(*startOffset) || !finite(*endOffset)) {
      CV_LOG(LOG_ERROR, "Character::ShootUltra->ERROR: %s", "%s", "the shot's offsets are not finite numbers");
      return;
    }
    start = aim + *startOffset;
    end = aim + *endOffset;
  }
  if (shape.iWeaponType == 0 || shape.iWeaponType == 3) {
    const bool mesh = shape.iWeaponType == 3;
    auto fire = [&](const Vector3& to) {
      if (mesh)
        weapons->FireMeshBullet(weapon, start, to, this);
      else
        weapons->FireBullet(weapon, start, to, owner);
    };
    // A count of 0 or less also fires one shot.
    if (shape.iBulletCount < 2) {
      fire(end);
    } else {
      const float dx = end.x - start.x, dy = end.y - start.y, dz = end.z - start.z;
      const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
      const float step = static_cast<float>(shape.iBulletSpread) * 0.017453292f;
      // Centres the fan on the aim: 3 bullets with a spread of 10 fly at -10, 0 and 10 degrees, 4
      // at -15, -5, 5 and 15. The spread is thus the gap between neighbours, not the whole width.
      const float base = std::atan2(dz, dx) - step * static_cast<float>(shape.iBulletCount - 1) * 0.5f;
      for (int32_t i = 0; i < shape.iBulletCount; ++i) {
        const float a = base + static_cast<float>(i) * step;
        fire(Vector3(start.x + std::cos(a) * distance, end.y, start.z + std::sin(a) * distance));
      }
    }
  } else if (shape.iWeaponType == 5) {
    // Goes off at the start point; the end point is not used.
    weapons->Detonate(weapon, start, owner);
  }
  weapons->PlayShootSound(weapon, start);
}
