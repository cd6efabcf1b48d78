// Target behaviours: run an action on the target a number of times, flee
// from it, keep between two distances of it, look at a point derived from it.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/resources/GameActor.h"
#include "game/ai/AIController.h"
#include "game/ai/BehaviorHelpers.h"
#include "game/ai/Behaviors.h"
#include "game/characters/Character.h"

using namespace Corvane;
using namespace AIBehavior;

namespace {

constexpr float kFifteenDegrees = 0.2617994f;

// These ids get the weapon's network id as their second parameter; other actions get 0.
bool IsShotAction(int32_t id) { return id == 7 || id == 8 || (id >= 35 && id <= 44); }

// The target within r: by the actor's reach while it lives, else by its point.
bool TargetWithin(AIController* c, const View& v, float r) {
  if (v.pActor) return c->IsTargetInReach(v.pActor, r);
  return c->IsPointInReach(v.tx, v.tz, r);
}

// Copies the bits rather than converting the value, so integers can travel in the float list of
// the network parameters. The integer 1 becomes a tiny denormal, not 1.0f, so the floats must
// arrive bit for bit. BitsFloat is the inverse.
int32_t IntBits(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

float BitsFloat(int32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

}  // namespace

// ---------------------------------------------------------------- AttackTarget

void BehaviorAttackTarget::SetParams(const char* text) {
  // The defaults go in first because a missing token leaves its field alone. The tokens are action
  // id, repetitions, mode, largest angle in degrees, near and far distance: 7, 3, 2, 10 means
  // action 7 three times in mode 2 within 10 degrees.
  m_iMode = 0;
  m_iRepetitions = 0;
  m_fMaxAngle = m_fNear = m_fFar = 0.0f;
  m_bWritten = 0;
  m_uSeenRunning = 0;
  m_iActionId = 6;
  const std::vector<std::string> tokens = SplitParams(text);
  auto intAt = [&](size_t i, int32_t* out) {
    if (i < tokens.size()) TakeIntParam(tokens[i].c_str(), out);
  };
  auto floatAt = [&](size_t i, float* out) {
    if (i < tokens.size()) TakeFloatParam(tokens[i].c_str(), out);
  };
  intAt(0, &m_iActionId);
  intAt(1, &m_iRepetitions);
  intAt(2, &m_iMode);
  floatAt(3, &m_fMaxAngle);
  floatAt(4, &m_fNear);
  floatAt(5, &m_fFar);
  // The conversion must come before the switch, whose default angles are already in radians or are
  // converted there.
  m_fMaxAngle *= kDegrees;
  // Update finishes once the count falls below 1, so a count of zero or less is raised to one run.
  m_iRepetitions = std::max(m_iRepetitions, 1);
  Character* ch = m_pController ? m_pController->GetCharacter() : nullptr;
  float value = 0.0f;
  switch (m_iActionId) {
    case 5:
      if (m_fMaxAngle <= 0.0f) m_fMaxAngle = kFifteenDegrees;
      // Zero or less means not given, and only then does the action's own parameter fill in. If
      // that lookup fails too, the bound stays 0 and Update does not test it for an attempt.
      if (m_fNear <= 0.0f && ActionParam(ch, 5, 4, &value)) m_fNear = value;
      if (m_fFar <= 0.0f && ActionParam(ch, 5, 5, &value)) m_fFar = value;
      break;
    case 6:
    case 45:
    case 46:
    case 47:
      // Melee actions have no minimum distance, so a near value in the text is dropped.
      m_fNear = 0.0f;
      if (m_fFar <= 0.0f) m_fFar = m_pController ? m_pController->GetMeleeReach() : 0.0f;
      if (m_fMaxAngle <= 0.0f && ActionParam(ch, 6, 2, &value)) m_fMaxAngle = value * kDegrees;
      break;
    case 7:
    case 35:
    case 36:
    case 37:
    case 38:
      if (m_fFar <= 0.0f) m_fFar = m_pController ? m_pController->GetShootRange() : 0.0f;
      if (m_fMaxAngle <= 0.0f) m_fMaxAngle = kFifteenDegrees;
      break;
    default:
      break;
  }
}

// Mode 0 requests the action without conditions, mode 1 turns to the target and tests the angle,
// and mode 2 also chases or backs off and tests both distances. A repetition counts when the
// action has been seen running and then stops.
void BehaviorAttackTarget::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v) || !v.pEntry) {
    Finish();
    return;
  }
  // The running mask has 64 bits: any other id is refused.
  if (m_iActionId < 0 || m_iActionId > 63) {
    CV_LOG(LOG_WARNING, "Warning: %s", "AttackTarget: action id %d outside 0..63", m_iActionId);
    Finish();
    return;
  }
  float length = std::sqrt(v.d2);
  // With the target on the same spot the length becomes 1 and the cosine 0, so the angle reads as
  // 90 degrees instead of dividing by zero.
  if (length <= 0.0f) length = 1.0f;
  // Rounding can push the quotient slightly past 1, where acos gives NaN and the angle test would
  // fail for a target dead ahead.
  const float cosine = std::clamp((v.fx * v.dx + v.fz * v.dz) / length, -1.0f, 1.0f);
  const float angle = std::acos(cosine);
  if (m_iMode == 2) {
    if (!TargetWithin(c, v, m_fFar)) {
      c->ChaseTarget(false, false);
    } else if (TargetWithin(c, v, m_fNear)) {
      MoveTo(c, v.px - 10.0f * v.dx / length, v.pz - 10.0f * v.dz / length);
    }
  }
  if (m_iMode == 1 || m_iMode == 2) Face(c, v, v.tx, v.tz);
  bool attempt = true;
  if (m_iMode != 0) {
    attempt = m_fMaxAngle <= 0.0f || angle <= m_fMaxAngle;
    if (attempt && m_iMode != 1) attempt = (m_fNear <= 0.0f || !TargetWithin(c, v, m_fNear)) &&
                                           (m_fFar <= 0.0f || TargetWithin(c, v, m_fFar));
  }
  const uint64_t bit = uint64_t(1) << m_iActionId;
  Actions::ActionRunner& runner = v.pCharacter->GetRunner();
  // Once the action has been seen running, no new request goes out until it has stopped. A request
  // that is refused, or a run that falls between two updates, is not counted and is simply made
  // again.
  if (attempt && m_iRepetitions > 0 && !(m_uSeenRunning & bit)) {
    const uint32_t second = IsShotAction(m_iActionId) ? uint32_t(WeaponNetworkId(v.pCharacter)) : 0u;
    RequestWithHeading(v.pCharacter, m_iActionId, second);
  }
  if (runner.RunningMask() & bit) {
    m_uSeenRunning |= bit;
  } else if (m_uSeenRunning & bit) {
    // Counts on the change from running to stopped. With two repetitions the first stop leaves 1
    // and clears the mark, so the next update requests again; the second stop leaves 0 and
    // finishes.
    --m_iRepetitions;
    m_uSeenRunning = 0;
  }
  if (m_iRepetitions < 1) Finish();
}

void BehaviorAttackTarget::WriteNetParams(std::vector<float>* values) {
  // Sent with every AI state, so a lost message loses nothing.
  if (!values) return;
  // The order must match ReadNetParams index for index. The angle goes out in radians, already
  // converted.
  values->insert(values->end(), {BitsFloat(m_iMode), BitsFloat(m_iActionId), BitsFloat(m_iRepetitions), m_fNear,
                                 m_fFar, m_fMaxAngle});
  m_bWritten = 1;
}

void BehaviorAttackTarget::ReadNetParams(const std::vector<float>& values) {
  // A short list is ignored whole, so the fields are never half updated.
  if (values.size() < 6) return;
  m_iMode = IntBits(values[0]);
  m_iActionId = IntBits(values[1]);
  m_iRepetitions = IntBits(values[2]);
  m_fNear = values[3];
  m_fFar = values[4];
  m_fMaxAngle = values[5];
}

// ---------------------------------------------------------------- FleeFromTarget

void BehaviorFleeFromTarget::SetParams(const char* text) { TakeFloatParam(text, &m_fSafeDistance); }

// Reaching the safe distance only pauses the flight: the behaviour stays active and runs again
// when the target comes near. A safe distance of 0 or less means fleeing at any distance.
void BehaviorFleeFromTarget::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v) || !v.pEntry) {
    Finish();
    return;
  }
  if (m_fSafeDistance > 0.0f && !c->IsPointInReach(v.tx, v.tz, m_fSafeDistance)) return;
  float dx = v.dx, dz = v.dz;
  // Closer than 0.1 units the direction to the target is unreliable or zero, so its own facing
  // stands in and it flees backwards from that.
  if (v.d2 < 0.01f) dx = v.fx, dz = v.fz;
  // The offset is not normalised: a target 5 units away puts the goal 5000 units off. It only sets
  // a direction, and facing the same point turns the back to the target.
  const float x = v.px - 1000.0f * dx, z = v.pz - 1000.0f * dz;
  MoveTo(c, x, z);
  Face(c, v, x, z);
}

// ---------------------------------------------------------------- FollowTarget

void BehaviorFollowTarget::SetParams(const char* text) {
  const char* rest = TakeFloatParam(text, &m_fNear);
  rest = TakeFloatParam(rest, &m_fFar);
  rest = TakeFloatParam(rest, &m_fTimeLimit);
  TakeIntParam(rest, &m_iFace);
  m_bWritten = 0;
  // Update compares the running time with this limit, so a missing or tiny value still leaves 0.25
  // for the behaviour to act.
  m_fTimeLimit = std::max(m_fTimeLimit, 0.25f);
}

void BehaviorFollowTarget::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v) || !v.pEntry) {
    Finish();
    return;
  }
  if (m_iFace != 0) Face(c, v, v.tx, v.tz);
  // Being too close is handled first, so it wins if near is set larger than far. Backing off faces
  // the target even when m_iFace is 0.
  const bool close = v.d2 < ReachSq(v.pCharacter, m_fNear);
  const bool inRange = v.d2 < ReachSq(v.pCharacter, m_fFar);
  if (close) {
    MoveTo(c, v.px - 10.0f * v.dx, v.pz - 10.0f * v.dz);
    Face(c, v, v.tx, v.tz);
  } else if (!inRange) {
    c->ChaseTarget(false, m_iFace == 0);
  } else if (GetExitConditionCount() == 0) {
    Finish();
  }
  if (m_fTimeRunning > m_fTimeLimit) Finish();
}

void BehaviorFollowTarget::WriteNetParams(std::vector<float>* values) {
  // Sent with every AI state, so a lost message loses nothing.
  if (!values) return;
  values->insert(values->end(), {m_fNear, m_fFar, m_fTimeLimit, BitsFloat(m_iFace)});
  m_bWritten = 1;
}

void BehaviorFollowTarget::ReadNetParams(const std::vector<float>& values) {
  if (values.size() < 4) return;
  m_fNear = values[0];
  m_fFar = values[1];
  m_fTimeLimit = values[2];
  m_iFace = IntBits(values[3]);
}

// ---------------------------------------------------------------- LookAtTarget

void BehaviorLookAtTarget::SetParams(const char* text) {
  const char* rest = TakeIntParam(text, &m_iMode);
  rest = TakeFloatParam(rest, &m_fDuration);
  rest = TakeFloatParam(rest, &m_fTolerance);
  rest = TakeFloatParam(rest, &m_fOffsetX);
  TakeFloatParam(rest, &m_fOffsetZ);
  Character* ch = m_pController ? m_pController->GetCharacter() : nullptr;
  // Mode 3 fixes the point once, from the position and facing at this moment, so later turning
  // does not move it. At (10, 20) facing (0, 1), offsets X 2 and Z 5 give (12, 25). Both results
  // need both offsets, hence the temporaries.
  if (m_iMode == 3 && ch) {
    const float px = ch->GetPos().x, pz = ch->GetPos().z;
    const float fx = ch->GetForward().x, fz = ch->GetForward().y;
    const float x = px + m_fOffsetZ * fx + m_fOffsetX * fz;
    const float z = pz + m_fOffsetZ * fz - m_fOffsetX * fx;
    m_fOffsetX = x;
    m_fOffsetZ = z;
  }
}

// Modes 2 and 4 add the offset along the world axes, from the character and from the target. Mode
// 5 turns it with the target's facing, and falls back to the plain target point when the target is
// not a Character.
void BehaviorLookAtTarget::GetLookPoint(float* x, float* z) {
  View v;
  Look(m_pController, &v);
  switch (m_iMode) {
    case 0:
      *x = v.tx, *z = v.tz;
      break;
    case 2:
      *x = v.px + m_fOffsetX, *z = v.pz + m_fOffsetZ;
      break;
    case 4:
      *x = v.tx + m_fOffsetX, *z = v.tz + m_fOffsetZ;
      break;
    case 5:
      if (Character* target = Character::Of(v.pActor)) {
        const float gx = target->GetForward().x, gz = target->GetForward().y;
        *x = target->GetPos().x + m_fOffsetZ * gx + m_fOffsetX * gz;
        *z = target->GetPos().z + m_fOffsetZ * gz - m_fOffsetX * gx;
      } else {
        *x = v.tx, *z = v.tz;
      }
      break;
    default:  // 1, 3 and any other: a world point
      *x = m_fOffsetX, *z = m_fOffsetZ;
      break;
  }
}

void BehaviorLookAtTarget::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v) || !v.pEntry) {
    Finish();
    return;
  }
  float lx = 0.0f, lz = 0.0f;
  GetLookPoint(&lx, &lz);
  Face(c, v, lx, lz);
  // Holds the look for at least 1.0 of running time: a shorter duration, or a tolerance already
  // met, takes effect only after that.
  if (m_fTimeRunning <= 1.0f) return;
  if (m_fTimeRunning >= m_fDuration) {
    Finish();
    return;
  }
  if (m_fTolerance > 0.0f) {
    // The angle between the facing and the look point, whichever side it lies on.
    const float ax = lx - v.px, az = lz - v.pz;
    // atan2 of the cross and dot products needs no normalised vectors. The result is in radians,
    // and the tolerance is compared as read: 0.1 is about 5.7 degrees.
    const float angle = std::fabs(std::atan2(ax * v.fz - az * v.fx, ax * v.fx + az * v.fz));
    if (angle < m_fTolerance) Finish();
  }
}
