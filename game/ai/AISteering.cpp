// The controller's steering: go to a point, chase the current target along
// the searched path or straight at it, and the reach tests.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/foundation/Math.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/PathFinder.h"
#include "game/ai/AIController.h"
#include "game/ai/AIManager.h"
#include "game/ai/PathQuery.h"
#include "game/characters/Character.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionsManager.h"

using namespace Corvane;

namespace {

constexpr float kSqrt2 = 1.4142135f;
// The charge, whose second parameter is the length of its rush.
constexpr int32_t kChargeAction = 6;

typedef float Float4 __attribute__((vector_size(16)));
typedef int32_t Int4 __attribute__((vector_size(16)));

inline Float4 Load4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

inline Float4 Max4(Float4 a, Float4 b) { return a > b ? a : b; }

struct StepUnit {
  float ux, uz;
};
constexpr StepUnit Unit(int32_t d) {
  const float scale = (d & 1) ? 1.0f / kSqrt2 : 1.0f;
  return {float(kPathDirections[d][0]) * scale, float(kPathDirections[d][1]) * scale};
}
constexpr StepUnit kStepUnits[8] = {Unit(0), Unit(1), Unit(2), Unit(3), Unit(4), Unit(5), Unit(6), Unit(7)};

// The unit direction and world length of a step.
inline void StepVector(const PathResult* path, int32_t step, float* ux, float* uz, float* length) {
  const int32_t d = path->aDirections[step] & 7;
  *ux = kStepUnits[d].ux;
  *uz = kStepUnits[d].uz;
  *length = path->fStepLength * ((d & 1) ? kSqrt2 : 1.0f);
}

// The surround places round a target: k x 45 degrees for k = -7 .. 7 (the
// network id's remainder keeps its sign).
struct RingPlace {
  float cos, sin;
};
const std::array<RingPlace, 15> kRingPlaces = [] {
  std::array<RingPlace, 15> places{};
  for (int32_t k = -7; k <= 7; ++k) {
    const float angle = float(k) * 0.7853982f;
    places[size_t(k + 7)] = {std::cos(angle), std::sin(angle)};
  }
  return places;
}();

// Whether all 64 direction bytes agree (past the last step too: a change
// there only costs working the starts out again), eight at a time.
static_assert(sizeof(PathResult::aDirections) == 64, "the steps are compared as 64 bytes");
bool SameSteps(const uint8_t* a, const uint8_t* b) {
  uint64_t differ = 0;
  for (int32_t i = 0; i < 64; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    differ |= x ^ y;
  }
  return differ == 0;
}

}  // namespace

void AIController::SetMove(float x, float z) {
  if (m_pCharacter) m_pCharacter->GetRunner().MoveDirection = Vector2(x, z);
}

void AIController::SetFacing(float x, float z) {
  if (m_pCharacter) m_pCharacter->GetRunner().AimDirection = Vector2(x, z);
}

bool AIController::IsPointInReach(float x, float z, float reach) const {
  if (!m_pCharacter) return false;
  const float r = std::max(m_pCharacter->GetCharSize().x * 0.5f + 0.2f, reach - 0.2f);
  const float dx = x - m_pCharacter->GetPos().x, dz = z - m_pCharacter->GetPos().z;
  return r * r > dx * dx + dz * dz;
}

bool AIController::IsTargetInReach(GameActor* actor, float reach) const {
  return actor && m_pCharacter && IsActorInReach(actor, m_pCharacter, reach);
}

bool AIController::MoveTowards(float x, float z, float reach) {
  if (IsPointInReach(x, z, reach)) return true;
  if (!m_pCharacter) return false;
  SetMove(x - m_pCharacter->GetPos().x, z - m_pCharacter->GetPos().z);
  // The walk action, with a boss type's movement for its stage.
  m_pCharacter->GetRunner().RequestBossStage(m_pCharacter->GetCreatureTypeValue(), m_pCharacter->GetStage());
  return false;
}

float AIController::GetMeleeReach() const {
  if (!m_pCharacter) return 0.0f;
  // A charge (action 6) reaches as far as its rush on top of the melee range.
  Actions::ActionsManager* actions = Actions::ActionsManager::Get();
  const Actions::ActionData* charge =
      actions ? actions->GetActionData(m_pCharacter->GetCreatureTypeValue(), kChargeAction) : nullptr;
  return m_pCharacter->GetMeleeRange() + (charge ? charge->Params[1] : 0.0f);
}

bool AIController::IsNavLineOpen(float fromX, float fromZ, float toX, float toZ) {
  const int32_t first = PathFinder::WorldToCellIndex(fromX, fromZ), last = PathFinder::WorldToCellIndex(toX, toZ);
  const float scale = PathFinder::GetWorldScale();
  const float cell = scale > 0.0f ? 1.0f / scale : 1.0f;
  const float length = std::hypot(toX - fromX, toZ - fromZ);
  if (!std::isfinite(length)) return false;
  // Half-cell steps: a wall one cell thick is never stepped over.
  const int32_t steps = std::min(int32_t(length / (cell * 0.5f)) + 1, 4 * PathFinder::GRID_SIZE);
  for (int32_t i = 1; i < steps; ++i) {
    const float t = float(i) / float(steps);
    const int32_t index = PathFinder::WorldToCellIndex(fromX + (toX - fromX) * t, fromZ + (toZ - fromZ) * t);
    if (index < 0 || index == first || index == last) continue;
    if (PathFinder::GetCell(index) & PathFinder::BLOCKED) return false;
  }
  return true;
}

bool AIController::CanChargeAt(GameActor* target) const {
  if (!target || !m_pCharacter) return false;
  if (IsTargetInReach(target, m_pCharacter->GetMeleeRange())) return true;
  const Vector3 from = m_pCharacter->GetPos(), to = target->GetPos();
  if (!IsNavLineOpen(from.x, from.z, to.x, to.z)) return false;
  PhysicManager* physics = PhysicManager::Get();
  if (!physics) return true;
  // Walls and map objects stop a rush; characters in between do not.
  PhysicManager::RaycastResult hit;
  Entity* struck = physics->RaycastClosest2D(Vector2(from.x, from.z), Vector2(to.x, to.z), 32, 39, &hit, m_pCharacter);
  return !hit.hit || !struck || struck == target || Character::Of(struck);
}

int32_t AIController::ChaseTarget(bool surround, bool face) {
  TrackedActorRef* entry = m_Target.GetCurrent();
  if (!entry || !m_pCharacter) return 0;
  GameActor* actor = entry->pActor;
  float tx = 0.0f, tz = 0.0f;
  entry->GetLastPosition(&tx, &tz);
  const float px = m_pCharacter->GetPos().x, pz = m_pCharacter->GetPos().z;
  const float width = m_pCharacter->GetCharSize().x;
  AIManager* manager = AIManager::Get();
  PathRequest* request = m_pRequest;
  if (manager && manager->IsUsingPathFind() && request && !request->bSearchNow && !request->bNoUsablePath) {
    m_Projection = ProjectOntoPath(px, pz, request);
    const float drift = (request->fEndX - tx) * (request->fEndX - tx) + (request->fEndZ - tz) * (request->fEndZ - tz);
    const float age = MicrosecondsToSeconds(manager->GetClock() - request->uLastSearch);
    const float trip = request->fLength / std::max(m_pCharacter->GetSpeed(), 1.0f);
    const float relativeAge = age / std::max(trip, 1.0f);
    const float toTarget = (px - tx) * (px - tx) + (pz - tz) * (pz - tz);
    if (relativeAge <= 1.0f && (relativeAge <= 0.5f || toTarget >= drift)) {
      if (actor && IsTargetInReach(actor, 0.0f)) {
        if (face) SetFacing(tx - px, tz - pz);
      } else {
        float lx = 0.0f, lz = 0.0f;
        LookAheadOnPath(m_Projection, m_pCharacter->GetPFTargetOffset(), &lx, &lz);
        if (face) SetFacing(lx - px, lz - pz);
        if (!MoveTowards(lx, lz, width * 0.6f)) return 0;
      }
      request->bNoUsablePath = 1;
      return 1;
    }
    request->bNoUsablePath = 1;
    return MoveTowards(tx, tz, width * 0.6f) ? 1 : 0;
  }
  if (surround) {
    const int32_t k = m_pCharacter->GetNetworkID() % 8;
    const RingPlace& place = kRingPlaces[k + 7];
    const float ring = m_pCharacter->GetMeleeRange() * 0.75f;
    return MoveTowards(tx + place.cos * ring, tz + place.sin * ring, width * 0.6f) ? 1 : 0;
  }
  if (face) SetFacing(tx - px, tz - pz);
  if (actor && IsTargetInReach(actor, 0.0f)) return 1;
  return MoveTowards(tx, tz, width * 0.6f) ? 1 : 0;
}

AIController::StepStarts& AIController::GetStepStarts(const PathResult* path) const {
  StepStarts& s = m_StepStarts;
  const int32_t count = std::clamp(path->iStepCount, 0, PathResult::MAX_STEPS);
  if (s.pPath == path && s.iStepCount == count && s.fStartX == path->fStartX && s.fStartZ == path->fStartZ &&
      s.fStepLength == path->fStepLength && SameSteps(s.aDirections, path->aDirections))
    return s;
  s.pPath = path;
  s.iStepCount = count;
  s.iHeldWinner = -1;
  s.fStartX = path->fStartX;
  s.fStartZ = path->fStartZ;
  s.fStepLength = path->fStepLength;
  std::memcpy(s.aDirections, path->aDirections, sizeof(s.aDirections));
  float sx = path->fStartX, sz = path->fStartZ;
  for (int32_t i = 0; i < 64; ++i) {
    float ux = 0.0f, uz = 0.0f, length = 0.0f;
    if (i < count) StepVector(path, i, &ux, &uz, &length);
    StepGroup& group = s.aGroups[i / 4];
    const int32_t lane = i % 4;
    group.aX[lane] = i < count ? sx : 0.0f;
    group.aZ[lane] = i < count ? sz : 0.0f;
    group.aUnitX[lane] = ux;
    group.aUnitZ[lane] = uz;
    group.aLength[lane] = length;
    const float ex = sx + ux * length, ez = sz + uz * length;
    BoxBlock& box = s.aBoxes[i / 16];
    const int32_t g = (i / 4) % 4;
    if (lane == 0) {
      box.aMinX[g] = box.aMaxX[g] = sx;
      box.aMinZ[g] = box.aMaxZ[g] = sz;
    }
    if (i < count) {
      box.aMinX[g] = std::min({box.aMinX[g], sx, ex});
      box.aMaxX[g] = std::max({box.aMaxX[g], sx, ex});
      box.aMinZ[g] = std::min({box.aMinZ[g], sz, ez});
      box.aMaxZ[g] = std::max({box.aMaxZ[g], sz, ez});
    }
    sx = ex;
    sz = ez;
  }
  return s;
}

int32_t AIController::FindNearestStep(StepStarts& starts, float x, float z, float margin) const {
  // The distance to every step: across it beside it, else from its start;
  // the nearest wins, the later one on equal distance. No step is nearer
  // than the box round its group, so the group with the nearest box is
  // worked out first (four steps at once) and then only the groups whose box
  // is about as near as the nearest step found so far.
  const int32_t count = starts.iStepCount;
  const int32_t groups = (count + 3) / 4;
  const Float4 px = {x, x, x, x}, pz = {z, z, z, z}, zero = {0.0f, 0.0f, 0.0f, 0.0f};
  const Float4 huge = {HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF};
  const int32_t blocks = (groups + 3) / 4;
  const Int4 lastGroup = {groups, groups, groups, groups};
  Float4 bound[4];
  Float4 nearestBox = huge;
  Int4 nearestGroup = {0, 0, 0, 0};
  for (int32_t b = 0; b < blocks; ++b) {
    const BoxBlock& box = starts.aBoxes[b];
    const Float4 ex = Max4(Max4(Load4(box.aMinX) - px, px - Load4(box.aMaxX)), zero);
    const Float4 ez = Max4(Max4(Load4(box.aMinZ) - pz, pz - Load4(box.aMaxZ)), zero);
    const Int4 index = {b * 4, b * 4 + 1, b * 4 + 2, b * 4 + 3};
    // Past the last group: never the first, never within.
    const Float4 d = index < lastGroup ? ex * ex + ez * ez : huge;
    bound[b] = d;
    const Int4 take = d < nearestBox;
    nearestBox = take ? d : nearestBox;
    nearestGroup = take ? index : nearestGroup;
  }
  int32_t first = nearestGroup[0];
  for (int32_t k = 1; k < 4; ++k)
    if (nearestBox[k] < nearestBox[0]) {
      nearestBox[0] = nearestBox[k];
      first = nearestGroup[k];
    }
  float best = HUGE_VALF;
  int32_t winner = -1;
  // Of the groups worked out, each step's distance to its segment (start to
  // end), for what is held below.
  Float4 segment[16];
  uint32_t worked = 0;
  auto group = [&](int32_t g) {
    const StepGroup& steps = starts.aGroups[g];
    const Float4 dx = px - Load4(steps.aX), dz = pz - Load4(steps.aZ);
    const Float4 ux = Load4(steps.aUnitX), uz = Load4(steps.aUnitZ);
    const Float4 length = Load4(steps.aLength);
    const Float4 along = dx * ux + dz * uz;
    const Float4 cross = dx * uz - dz * ux;
    const Float4 across = cross * cross, away = dx * dx + dz * dz;
    const Int4 beside = (along >= zero) & (along <= length);
    const Float4 distance = beside ? across : away;
    const Float4 before = along < zero ? along : along > length ? along - length : zero;
    segment[g] = across + before * before;
    worked |= 1u << g;
    // Past the last step: never the nearest.
    const int32_t lanes = std::min(4, count - g * 4);
    for (int32_t k = 0; k < lanes; ++k) {
      const float d = distance[k];
      if (d < best || (d == best && g * 4 + k > winner)) {
        best = d;
        winner = g * 4 + k;
      }
    }
  };
  if (groups > 0) group(first);
  float within = 0.0f;
  auto reach = [&] {
    const float r = std::sqrt(best) + margin;
    within = r * r;
  };
  reach();
  for (int32_t b = 0; b < blocks; ++b) {
    // A comparison that fails (not a number) works the group out, as a plain
    // walk would.
    const Int4 far = bound[b] > Float4{within, within, within, within};
    if (far[0] & far[1] & far[2] & far[3]) continue;
    for (int32_t k = 0; k < 4; ++k) {
      const int32_t g = b * 4 + k;
      if (g >= groups || g == first || bound[b][k] > within) continue;
      group(g);
      reach();
    }
  }
  // None within the largest float leaves the first.
  if (!(best <= FLT_MAX)) return 0;
  // What keeps the winner while the character stays near: no other step is
  // nearer than its segment, or than its group's box when the group was not
  // worked out, and neither gets nearer by more than the way walked.
  Float4 least = huge;
  for (int32_t b = 0; b < blocks; ++b) {
    const Int4 bit = {1 << (b * 4), 1 << (b * 4 + 1), 1 << (b * 4 + 2), 1 << (b * 4 + 3)};
    const Int4 open = (Int4{int32_t(worked), int32_t(worked), int32_t(worked), int32_t(worked)} & bit) == 0;
    const Float4 d = open ? bound[b] : huge;
    least = d < least ? d : least;
  }
  float others = std::min(std::min(least[0], least[1]), std::min(least[2], least[3]));
  for (uint32_t left = worked; left; left &= left - 1) {
    const int32_t g = __builtin_ctz(left);
    const int32_t lanes = std::min(4, count - g * 4);
    for (int32_t k = 0; k < lanes; ++k)
      if (g * 4 + k != winner) others = std::min(others, segment[g][k]);
  }
  starts.fHeldX = x;
  starts.fHeldZ = z;
  // Short by the margin and a part in ten thousand for the rounding.
  starts.fHeldReach = std::sqrt(others) * 0.9999f - margin;
  starts.iHeldWinner = winner;
  return winner;
}

PathProjection AIController::ProjectOntoPath(float x, float z, PathResult* path) const {
  PathProjection projection;
  if (!path) return projection;
  if (path->bSearchNow) {
    projection.x = path->fStartX;
    projection.z = path->fStartZ;
    return projection;
  }
  projection.pPath = path;
  StepStarts& starts = GetStepStarts(path);
  const int32_t count = starts.iStepCount;
  // A margin for the rounding of the different ways of measuring.
  const float margin = 1e-3f * (1.0f + std::fabs(x) + std::fabs(z));
  int32_t winner = -1;
  if (starts.iHeldWinner >= 0) {
    // The winner of a projection nearby stays the winner while its distance
    // here and the way walked since stay short of the others' least.
    const int32_t w = starts.iHeldWinner;
    const StepGroup& steps = starts.aGroups[w / 4];
    const int32_t k = w % 4;
    const float dx = x - steps.aX[k], dz = z - steps.aZ[k];
    const float ux = steps.aUnitX[k], uz = steps.aUnitZ[k];
    const float along = dx * ux + dz * uz, cross = dx * uz - dz * ux;
    const float d = along >= 0.0f && along <= steps.aLength[k] ? cross * cross : dx * dx + dz * dz;
    const float mx = x - starts.fHeldX, mz = z - starts.fHeldZ;
    const float near = std::sqrt(d) + std::sqrt(mx * mx + mz * mz);
    if (near * 1.0001f + margin < starts.fHeldReach) winner = w;
  }
  if (winner < 0) winner = count > 0 ? FindNearestStep(starts, x, z, margin) : 0;
  float bestX = path->fStartX, bestZ = path->fStartZ;
  if (count > 0) {
    bestX = starts.aGroups[winner / 4].aX[winner % 4];
    bestZ = starts.aGroups[winner / 4].aZ[winner % 4];
  }
  projection.iSegment = path->iStepCount > 0 ? winner : -1;
  if (path->iStepCount <= 0) {
    projection.x = path->fStartX;
    projection.z = path->fStartZ;
    return projection;
  }
  projection.fStartX = bestX;
  projection.fStartZ = bestZ;
  float ux, uz, length;
  if (winner < 1) {
    StepVector(path, 0, &ux, &uz, &length);
    const float g = (x - path->fStartX) * ux + (z - path->fStartZ) * uz;
    projection.x = path->fStartX + g * ux;
    projection.z = path->fStartZ + g * uz;
  } else {
    StepVector(path, winner, &ux, &uz, &length);
    const float g = (x - bestX) * ux + (z - bestZ) * uz;
    projection.x = g < 0.0f ? bestX : bestX + g * ux;
    projection.z = g < 0.0f ? bestZ : bestZ + g * uz;
  }
  return projection;
}

void AIController::LookAheadOnPath(const PathProjection& projection, float distance, float* outX,
                                   float* outZ) const {
  float x = projection.x, z = projection.z;
  const PathResult* path = projection.pPath;
  if (!path || projection.iSegment < 0 || path->iStepCount <= 0) {
    *outX = x;
    *outZ = z;
    return;
  }
  int32_t i = projection.iSegment;
  float ux, uz, length;
  const int32_t last = path->iStepCount - 1;
  if (i >= last) {
    StepVector(path, last, &ux, &uz, &length);
    *outX = x + ux * distance;
    *outZ = z + uz * distance;
    return;
  }
  StepVector(path, i, &ux, &uz, &length);
  const float remaining = length - ((x - projection.fStartX) * ux + (z - projection.fStartZ) * uz);
  if (distance >= remaining) {
    x += ux * remaining;
    z += uz * remaining;
    ++i;
    distance -= remaining;
  }
  while (distance > 0.0f && i < path->iStepCount) {
    StepVector(path, i, &ux, &uz, &length);
    const float e = std::min(distance, length);
    x += ux * e;
    z += uz * e;
    distance -= e;
    ++i;
  }
  if (distance > 0.0f) {
    StepVector(path, last, &ux, &uz, &length);
    x += ux * distance;
    z += uz * distance;
  }
  *outX = x;
  *outZ = z;
}
