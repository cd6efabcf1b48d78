// Movement: stand, wander round the spawner and hand over to the fight,
// walk to a point along a path searched from the AI manager's queue, flee,
// go back to the spawner, keep near friends.
#include <algorithm>
#include <cmath>

#include "engine/resources/GameActor.h"
#include "game/ai/AIController.h"
#include "game/ai/AIManager.h"
#include "game/ai/BehaviorHelpers.h"
#include "game/ai/Behaviors.h"
#include "game/ai/PathQuery.h"
#include "game/characters/Character.h"

using namespace Corvane;
using namespace AIBehavior;

namespace {

// Rows are the network id mod 8, columns the angle index. Only the sine and cosine are taken, so
// values below 0 or above 360 are fine: 400 acts as 40.
const float kWanderDegrees[8][6] = {
    {180, 135, -160, -50, 20, -110}, {20, -160, 60, -50, 135, 45}, {45, -50, 10, 135, 60, 180},
    {220, -45, -160, 15, 90, -50},   {0, 315, 20, 130, 200, 100},  {200, 180, 240, -50, 315, 225},
    {225, 130, 190, 315, 240, 0},    {400, 135, 20, 15, 90, 130},
};

// Empties the target record, keeping its mode (one entry without actor).
void EmptyTarget(AIController* c) {
  AITarget& target = c->GetTarget();
  // Read before Clear and set again after it, so the mode survives whatever Clear resets.
  const int32_t mode = target.GetMode();
  target.Clear();
  target.SetMode(mode);
  target.SetCount(1);
}

}  // namespace

// ---------------------------------------------------------------- Wandering

BehaviorWandering::BehaviorWandering(AIController* c) : IBehavior(c, "Wandering") {}

float BehaviorWandering::Angle(int32_t row, int32_t index) {
  // Both indices wrap and may be negative: index 7 reads column 1, index -1 column 5.
  return kWanderDegrees[((row % 8) + 8) % 8][((index % 6) + 6) % 6] * kDegrees;
}

float BehaviorWandering::LeashRadius(int32_t distributionType, float spawnRadius, float areaSize) {
  if (distributionType == 0) return spawnRadius;
  // Half the side of a square of that area: 100 gives 5. The max keeps a negative area out of the
  // root.
  if (distributionType == 1) return std::sqrt(std::max(areaSize, 0.0f)) * 0.5f;
  return 5.0f;
}

// Also runs on resume, so coming back from a pushed behaviour empties the target and begins the
// angles again.
void BehaviorWandering::OnStart(IBehavior*) {
  AIController* c = m_pController;
  Character* ch = c->GetCharacter();
  m_bStarted = true;
  c->SetClock(MatchClock());
  EmptyTarget(c);
  const int32_t id8 = Id8(ch);
  // The id staggers the first change so that a crowd does not turn together: 2 s for id 0, about 4
  // s for id 7.
  m_uNextChange = c->GetClock() + 2000000u + uint64_t(id8) * 285715u;
  m_iAngleIndex = 0;
  const float a = Angle(id8, 0);
  const float px = ch ? ch->GetPos().x : 0.0f, pz = ch ? ch->GetPos().z : 0.0f;
  // Sine goes to x and cosine to z, so 0 degrees points along +z.
  m_fWaypointX = px + std::sin(a);
  m_fWaypointZ = pz + std::cos(a);
}

void BehaviorWandering::Update(float) {
  AIController* c = m_pController;
  // Made as a child or inline it gets no start: it starts on its first frame.
  if (!m_bStarted) OnStart(nullptr);
  // A current target entry ends the wandering before any waypoint work is done.
  if (c->GetTarget().GetCurrent()) {
    c->StartCombatBehavior();
    return;
  }
  View v;
  if (!Look(c, &v)) return;
  const int32_t id8 = Id8(v.pCharacter);
  if (c->GetClock() >= m_uNextChange) {
    c->SetClock(MatchClock());
    // As id8 is 0 to 7, the OR adds 8: the interval runs from 2 s for id 0 to 3.75 s for id 7.
    m_uNextChange = c->GetClock() + uint64_t(id8 | 8) * 250000u;
    m_iAngleIndex = (m_iAngleIndex + 1) % 6;
    if (GameActor* spawner = Spawner(v.pCharacter)) {
      float radius = 0.0f, area = 0.0f;
      // The type first: the radius and area are read by it.
      const int32_t type = SpawnerArea(v.pCharacter, &radius, &area);
      const float leash = LeashRadius(type, radius, area);
      const float sx = spawner->GetPos().x - v.px, sz = spawner->GetPos().z - v.pz;
      // Squares are compared to save a root. Beyond the leash the walk home takes over, and this
      // frame must not steer any more.
      if (sx * sx + sz * sz > leash * leash) {
        EmptyTarget(c);
        c->PushNamedBehavior(nullptr, "ReturnToSpawnPoint");
        return;
      }
    }
    const float a = Angle(id8, m_iAngleIndex);
    // Steps shrink with the id, from 4 units for id 0 to 0.5 for id 7.
    const float step = 4.0f - 0.5f * float(id8);
    m_fWaypointX = v.px + step * std::sin(a);
    m_fWaypointZ = v.pz + step * std::cos(a);
  }
  Face(c, v, m_fWaypointX, m_fWaypointZ);
  const int64_t left = int64_t(m_uNextChange) - int64_t(c->GetClock());
  // The last second before a change is spent standing, turned to the waypoint. With a 2 s interval
  // it walks for one second and stands for one.
  if (left >= 0 && left < 1000000) return;
  MoveTo(c, m_fWaypointX, m_fWaypointZ);
}

// ---------------------------------------------------------------- Goto

BehaviorGoto::BehaviorGoto(AIController* c) : IBehavior(c, "Goto") { m_Path.bSearchNow = 1; }

BehaviorGoto::~BehaviorGoto() {
  // The manager's queue may still hold this object; it must be taken out before the memory goes.
  if (AIManager* manager = AIManager::Get()) manager->CancelPathSearch(this);
}

void BehaviorGoto::SetParams(const char* text) {
  // The order in the text is x, z, third value, time limit; each call returns where the next one
  // reads on.
  const char* rest = TakeFloatParam(text, &m_fDestX);
  rest = TakeFloatParam(rest, &m_fDestZ);
  rest = TakeFloatParam(rest, &m_fThird);
  TakeFloatParam(rest, &m_fTimeLimit);
  m_fTimeLimit = std::max(m_fTimeLimit, 1.0f);
  // Tells OnStart to leave this destination alone when it runs afterwards.
  m_bHasParams = true;
  m_bWritten = 0;
  // Outside the manager's budget, but in its queue, so that a crowd given
  // its scripts in one frame does not search in that one frame.
  m_Path.bSearchNow = 1;
  AIManager* manager = AIManager::Get();
  if (!manager || !manager->QueuePathSearch(this)) RunQueuedSearch();
}

// Turns a search into two flags. Update follows m_Path only when both are 0, so a failed search,
// or a missing character, leaves it walking straight at the destination.
void BehaviorGoto::RunQueuedSearch() {
  Character* ch = m_pController ? m_pController->GetCharacter() : nullptr;
  const bool found = ch && FindPath(ch->GetPos().x, ch->GetPos().z, m_fDestX, m_fDestZ, &m_Path);
  m_Path.bNoUsablePath = found ? 0 : 1;
  m_Path.bSearchNow = 0;
  // Microseconds of this behaviour's running time, not of the match clock: 1.5 s is stored as
  // 1500000.
  m_Path.uLastSearch = uint64_t(m_fTimeRunning * 1000000.0f);
}

void BehaviorGoto::OnStart(IBehavior*) {
  // Without a parameter text the goal is two units ahead. No search is queued for it, so
  // bSearchNow stays 1 and the walk is straight.
  if (m_bHasParams) return;
  Character* ch = m_pController->GetCharacter();
  if (!ch) return;
  m_fDestX = ch->GetPos().x + 2.0f * ch->GetForward().x;
  m_fDestZ = ch->GetPos().z + 2.0f * ch->GetForward().y;
}

void BehaviorGoto::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v)) return;
  const float ax = m_fDestX - v.px, az = m_fDestZ - v.pz;
  const float arrival = ArrivalRadius(v.pCharacter);
  // Arrival is measured to the destination itself, not to the look-ahead point steered at below.
  const bool arrived = ax * ax + az * az < arrival * arrival;
  float sx = m_fDestX, sz = m_fDestZ;
  if (!m_Path.bSearchNow && !m_Path.bNoUsablePath) {
    const PathProjection projection = c->ProjectOntoPath(v.px, v.pz, &m_Path);
    c->LookAheadOnPath(projection, c->GetPFTargetOffset(), &sx, &sz);
  }
  Face(c, v, sx, sz);
  if (arrived) {
    Finish();
    return;
  }
  MoveTo(c, sx, sz);
  // The 60 s cap holds even over a longer limit: a limit of 90 still ends after 60.
  if (m_fTimeRunning > m_fTimeLimit || m_fTimeRunning > 60.0f) Finish();
}

void BehaviorGoto::WriteNetParams(std::vector<float>* values) {
  // Sent with every AI state, so a lost message loses nothing.
  if (!values) return;
  // Appended after whatever the list holds, in the order ReadNetParams takes them; change both
  // together.
  values->insert(values->end(), {m_fDestX, m_fDestZ, m_fThird, m_fTimeLimit});
  m_bWritten = 1;
}

void BehaviorGoto::ReadNetParams(const std::vector<float>& values) {
  // A short list is ignored whole, so the destination is never half updated.
  if (values.size() < 4) return;
  m_fDestX = values[0];
  m_fDestZ = values[1];
  m_fThird = values[2];
  m_fTimeLimit = values[3];
}

// ---------------------------------------------------------------- Flee

void BehaviorFlee::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v) || !v.pEntry || !v.pActor) {
    Finish();
    return;
  }
  // The point lies opposite the target, nine times its distance away: from x = 0 with the target
  // at 3, it is 3 - 30 = -27.
  const float fleeX = v.tx - 10.0f * v.dx, fleeZ = v.tz - 10.0f * v.dz;
  Face(c, v, fleeX, fleeZ);
  MoveTo(c, fleeX, fleeZ);
  // Past 10 units the fade-out is requested; the IsRequested test keeps later frames from asking
  // again.
  if (v.d2 > 100.0f && !v.pCharacter->GetRunner().IsRequested(Character::ACTION_FADE_OUT))
    v.pCharacter->GetRunner().RequestAction(Character::ACTION_FADE_OUT);
}

// ---------------------------------------------------------------- ReturnToSpawnPoint

BehaviorReturnToSpawnPoint::BehaviorReturnToSpawnPoint(AIController* c) : IBehavior(c, "ReturnToSpawnPoint") {}

void BehaviorReturnToSpawnPoint::OnStart(IBehavior*) {
  AIController* c = m_pController;
  m_bStarted = true;
  c->SetClock(MatchClock());
  // Departure is staggered by id, from 0.5 s for id 0 to about 2.5 s for id 7.
  m_uDeparture = c->GetClock() + uint64_t(Id8(c->GetCharacter())) * 285715u + 500000u;
}

void BehaviorReturnToSpawnPoint::Update(float) {
  AIController* c = m_pController;
  // Without a start m_uDeparture would still be 0, and the timeout below would be measured from
  // there.
  if (!m_bStarted) OnStart(nullptr);
  View v;
  GameActor* spawner = Look(c, &v) ? Spawner(v.pCharacter) : nullptr;
  if (!spawner) {
    Finish();
    return;
  }
  const float sx = spawner->GetPos().x, sz = spawner->GetPos().z;
  const float arrival = ArrivalRadius(v.pCharacter);
  // Ends on arrival or 5 s after departure, so a creature that cannot get home does not try for
  // ever.
  if ((sx - v.px) * (sx - v.px) + (sz - v.pz) * (sz - v.pz) < arrival * arrival ||
      c->GetClock() > m_uDeparture + 5000000u) {
    Finish();
    return;
  }
  Face(c, v, sx, sz);
  // Until its departure time the creature only turns toward the spawner.
  if (c->GetClock() > m_uDeparture) MoveTo(c, sx, sz);
}

// ---------------------------------------------------------------- FollowFriends

namespace {

void FollowCreaturesCentre(AIController* c) {
  c->GetTarget().Clear();
  c->GetTarget().SetMode(AITarget::MODE_CREATURES_CENTRE);
  c->GetTarget().SetCount(1);
}

}  // namespace

void BehaviorFollowFriends::OnStart(IBehavior*) {
  // Only the network authority waits a second; elsewhere the centre is followed at once.
  if (!IsNetworkAuthority()) {
    m_fStartDelay = 0.0f;
    FollowCreaturesCentre(m_pController);
  } else {
    m_fStartDelay = 1.0f;
  }
}

void BehaviorFollowFriends::Update(float dt) {
  AIController* c = m_pController;
  // A negative delay means the wait is over, so the target is set here only once. With dt = 0.25,
  // a delay of 1 reaches 0 on the fourth frame, which still waits, and the fifth goes on.
  if (m_fStartDelay >= 0.0f) {
    m_fStartDelay -= dt;
    if (m_fStartDelay >= 0.0f) return;
    FollowCreaturesCentre(c);
  }
  View v;
  if (!Look(c, &v)) return;
  TargetCandidates players;
  c->GatherNearbyPlayers(&players);
  const bool found = players.iCount > 0;
  if (found) Face(c, v, players.fMeanX, players.fMeanZ);
  if (v.pEntry) {
    const float arrival = ArrivalRadius(v.pCharacter);
    // Close enough to the centre it stands still, having already turned to the players if there
    // are any.
    if (v.d2 < arrival * arrival) return;
    c->ChaseTarget(false, !found);
    return;
  }
  if (!found) return;
  // Index 0 is valid because the count was found above 0.
  const float qx = players.apCharacters[0]->GetPos().x, qz = players.apCharacters[0]->GetPos().z;
  // Without a target entry the first player's distance decides: beyond 15 it approaches, within 15
  // it attacks, and within 10 it also backs off. A player 3 units ahead gives a point 30 units
  // behind.
  if (c->IsPointInReach(qx, qz, 15.0f)) {
    c->Attack(AIController::ATTACK_BY_TYPE);
    if (c->IsPointInReach(qx, qz, 10.0f)) MoveTo(c, v.px - 10.0f * (qx - v.px), v.pz - 10.0f * (qz - v.pz));
  } else {
    MoveTo(c, qx, qz);
  }
}

void BehaviorFollowFriends::OnEnd() {
  // Action 9 must not run on after the behaviour has ended.
  if (Character* ch = m_pController->GetCharacter()) ch->GetRunner().StopAction(9);
}
