// Ranged and guarding combat: shoot, strafe and back off; shield and shoot;
// hold ground round a home point; the turret; the computer player.
#include <algorithm>
#include <cmath>

#include "engine/resources/GameActor.h"
#include "game/ai/AIController.h"
#include "game/ai/BehaviorHelpers.h"
#include "game/ai/Behaviors.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"

using namespace Corvane;
using namespace AIBehavior;

// Sorts the direction (vx, vz) into codes relative to the facing (fx, fz), using the dot product a
// and the signed side c. The facing is not normalised here, so it must come in at about unit
// length. With facing (0, 1), the direction (1, 1) scales to (0.707, 0.707), r is 1 and the code
// is 2; (-1, 1) gives r = -1 and code 6.
int32_t DirectionOctant(float vx, float vz, float fx, float fz) {
  const float l2 = vx * vx + vz * vz;
  // Lengths within about five percent of 1 are used as they are. A zero vector skips the division,
  // leaves a and c at 0 and comes out as 0.
  if (l2 > 0.0f && (l2 < 0.9f || l2 > 1.1f)) {
    const float l = std::sqrt(l2);
    vx /= l;
    vz /= l;
  }
  const float a = fx * vx + fz * vz;
  const float c = fz * vx - fx * vz;
  // A sine of 0.1 is about 5.7 degrees, so this near the axis the side does not count. Leaving
  // here also keeps c away from zero for the division below.
  if (std::fabs(c) <= 0.1f) return a >= 0.0f ? 0 : 4;
  // The ratio is signed by c: one side splits into 0, 2 and 1 from the front,
  // the other gives 6 up to 67.5 degrees and 7 beyond.
  const float r = std::fabs(a) / c;
  const bool ahead = a >= 0.0f;
  if (r >= 2.4142f) return ahead ? 0 : 4;
  if (r > 0.4142f) return 2;
  if (r > 0.0f) return ahead ? 1 : 3;
  if (r >= -0.4142f) return ahead ? 7 : 5;
  return 6;
}

// ---------------------------------------------------------------- AttackRanged

void BehaviorAttackRanged::OnStart(IBehavior*) {
  m_uTimer = 0;
  m_iPhase = 0;
}

// Cycles through phase 0 (close in until in range and facing the target), phase 1 (shoot for a
// second) and phase 3 (strafe), then starts over. m_uTimer counts microseconds and is shared by
// the phases, so a phase change has to set it.
void BehaviorAttackRanged::Update(float dt) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v) || !v.pEntry || !v.pActor) {
    Finish();
    return;
  }
  const float range = c->GetShootRange();
  Face(c, v, v.tx, v.tz);
  if (m_iPhase == 0) {
    if (v.d2 >= range * range) {
      c->ChaseTarget(true, true);
    } else if (v.along > 0.9f) {
      m_iPhase = 1;
      m_uTimer = 0;
    }
  } else if (m_iPhase == 1) {
    c->Attack(AIController::ATTACK_BY_TYPE);
    if (m_uTimer >= 1000000u) {
      m_iPhase = 3;
      // The strafe starts its clock at 1.5 s and ends past 3 s, so it lasts about 1.5 s.
      m_uTimer = 1500000u;
    }
  } else if (m_iPhase == 3) {
    // Odd and even network ids strafe to opposite sides, which spreads a group out. The side is
    // stable for one character from cycle to cycle.
    const float s = (v.pCharacter->GetNetworkID() & 1) ? 1.0f : -1.0f;
    float tx = 0.0f, tz = 1.0f;
    if (Character* target = Character::Of(v.pActor)) tx = target->GetForward().x, tz = target->GetForward().y;
    // Sideways from where it stands, across the target's line of fire.
    MoveTo(c, v.px + 5.0f * s * tz, v.pz - 5.0f * s * tx);
    if (m_uTimer > 3000000u) {
      m_iPhase = 0;
      m_uTimer = 0;
    }
  }
  // Applies in every phase and comes after the phase's own move: closer than about 0.87 of the
  // range (the root of 0.75), it heads for the target's mirror image through its own position,
  // straight away from it.
  if (v.d2 < 0.75f * range * range) MoveTo(c, 2.0f * v.px - v.tx, 2.0f * v.pz - v.tz);
  m_uTimer += uint64_t(dt * 1000000.0f);
}

// ---------------------------------------------------------------- AttackShielded

void BehaviorAttackShielded::OnStart(IBehavior*) { m_fMeleeReach = m_pController->GetMeleeReach(); }

// Picks one main response per frame: shield when the target faces this way, otherwise shoot,
// otherwise adjust the distance. The melee reach is the one read in OnStart, so a later change
// does not show here.
void BehaviorAttackShielded::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v) || !v.pEntry || !v.pActor) {
    Finish();
    return;
  }
  if (!Aware(c, v)) {
    Finish();
    return;
  }
  Character* ch = v.pCharacter;
  Actions::ActionRunner& runner = ch->GetRunner();
  const float range = c->GetShootRange();
  float predictedX = v.tx, predictedZ = v.tz;
  bool shielding = false;
  if (Character* target = Character::Of(v.pActor)) {
    const float gx = target->GetForward().x, gz = target->GetForward().y;
    // m is how far the target's facing points at this character and l is the sideways part, so l /
    // m is the tangent of the angle between them. Testing m > 0 first rules out a target facing
    // away and a division by zero.
    const float m = -(gx * v.dx + gz * v.dz);
    const float l = gz * v.dx - gx * v.dz;
    if (!runner.IsBlocked(9) && m > 0.0f && std::fabs(l / m) < std::tan(0.2617994f)) {
      RequestWithHeading(ch, 9, 0);
      shielding = true;
    }
    const float shotRange = WeaponShotRange(ch);
    // The lead grows with distance as a share of the shot range. At distance 5 with shot range 10,
    // w is 0.5; a target moving at speed 4 with factor 1 is then predicted 2 units ahead. Without
    // a weapon w is 0 and there is no lead.
    const float w = HasWeapon(ch) && shotRange > 0.0f ? std::sqrt(v.d2) / shotRange : 0.0f;
    const Vector2 move = target->GetRunner().MoveDirection;
    const float m2 = move.x * move.x + move.y * move.y;
    if (m2 >= 0.1f) {
      const float scale = target->GetRunner().TranslationFactor * target->GetSpeed() * w / std::sqrt(m2);
      predictedX += move.x * scale;
      predictedZ += move.y * scale;
    }
  }
  // Aims halfway between the present and the predicted point, so a lead of 2 units turns into 1.
  const float aimX = (predictedX + v.tx) * 0.5f, aimZ = (predictedZ + v.tz) * 0.5f;
  Face(c, v, aimX, aimZ);
  const int32_t code = DirectionOctant(v.dx, v.dz, v.fx, v.fz);
  if (!shielding && !runner.IsBlocked(7) && v.d2 < range * range && (code == 0 || code == 1 || code == 7)) {
    if (HasWeapon(ch)) RequestWithHeading(ch, 7, uint32_t(WeaponNetworkId(ch)));
    // Leaves even when there is no weapon to fire, so the distance keeping below is skipped in any
    // frame that meets the shooting conditions.
    return;
  }
  if (v.d2 > range * range) MoveTo(c, aimX, aimZ);
  // The factor 0.25 is on squared distances, so it means half the range. With a range of 10 the
  // character stands still from 5 to 10, walks in beyond 10, and below 5 goes for melee.
  if (v.d2 >= range * range * 0.25f && v.d2 <= range * range) runner.StopAction(Character::ACTION_MOVE);
  if (v.d2 < range * range * 0.25f) {
    if (c->IsTargetInReach(v.pActor, m_fMeleeReach))
      RequestWithHeading(ch, 6, 0);
    else
      MoveTo(c, v.tx, v.tz);
  }
}

// ---------------------------------------------------------------- HoldGround

const float BehaviorHoldGround::kDirections[8][2] = {
    {-0.992f, 0.1265f}, {-0.7048f, 0.7095f}, {0.9731f, -0.2304f}, {-0.3537f, 0.9354f},
    {0.7947f, 0.607f},  {-0.6722f, 0.7404f}, {0.9979f, 0.0642f},  {-0.3747f, -0.9272f},
};

// Starts in state 3, so the first two seconds are spent only facing the target. The radius found
// here also serves after a resume, since OnResume does not read it again.
void BehaviorHoldGround::OnStart(IBehavior*) {
  m_iState = 3;
  m_uTimer = 0;
  m_iNextDirection = 0;
  m_bResumed = false;
  m_fMeleeReach = m_pController->GetMeleeReach();
  Character* ch = m_pController->GetCharacter();
  m_fRadius = 2.0f;
  if (Spawner(ch)) {
    float radius = 0.0f, area = 0.0f;
    const int32_t type = SpawnerArea(ch, &radius, &area);
    // A spawner without the value its type reads guards like none (2.0).
    m_fRadius = type == 0 ? radius : type == 1 ? std::sqrt(std::max(area, 0.0f)) : type < 0 ? 2.0f : 0.0f;
  }
}

void BehaviorHoldGround::OnResume(IBehavior*) {
  m_iState = 4;
  m_uTimer = 0;
  m_iNextDirection = 0;
  m_bResumed = true;
}

// Steps through the eight fixed directions in turn, wrapping after the last. Home's y is the world
// z. With home at the origin and radius 2 the first point is (-1.984, 0.253); with radius 0 each
// point is home itself.
void BehaviorHoldGround::NextGuardPoint(float* x, float* z) {
  Character* ch = m_pController->GetCharacter();
  const Vector2 home = ch ? ch->GetHomePosition() : Vector2(0.0f, 0.0f);
  *x = home.x + m_fRadius * kDirections[m_iNextDirection][0];
  *z = home.y + m_fRadius * kDirections[m_iNextDirection][1];
  m_iNextDirection = (m_iNextDirection + 1) % 8;
}

void BehaviorHoldGround::Update(float dt) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v) || !v.pEntry || !v.pActor) {
    Finish();
    return;
  }
  Character* target = Character::Of(v.pActor);
  if (!target) {
    Finish();
    return;
  }
  Character* ch = v.pCharacter;
  Actions::ActionRunner& runner = ch->GetRunner();
  const float ownSpeed = ch->GetSpeed();
  // Leads the target by the time this character needs for half the gap. At distance 8, own speed 4
  // and target speed 3 with factor 1, k is 8 / 4 * 0.5 * 3 = 3. A character with no speed gets no
  // lead, which avoids dividing by zero.
  const float k = ownSpeed > 0.0f ? std::sqrt(v.d2) / ownSpeed * 0.5f * target->GetRunner().TranslationFactor *
                                        target->GetSpeed()
                                  : 0.0f;
  const Vector2 move = target->GetRunner().MoveDirection;
  float leadX = 0.0f, leadZ = 0.0f;
  if (move.x * move.x + move.y * move.y >= 0.1f) leadX = move.x * k, leadZ = move.y * k;
  const float predictedX = v.tx + leadX, predictedZ = v.tz + leadZ;
  const Vector2 home = ch->GetHomePosition();
  const float hx = v.px - home.x, hz = v.pz - home.y;
  // Hands the next guard point to action 26 as raw float bits, then waits in state 3 for two
  // seconds before state 0 engages again.
  auto reposition = [&]() {
    float gx = 0.0f, gz = 0.0f;
    NextGuardPoint(&gx, &gz);
    const uint32_t params[2] = {FloatBits(gx), FloatBits(gz)};
    runner.RequestAction(26, params);
    m_iState = 3;
    m_uTimer = 0;
  };
  switch (m_iState) {
    case 0:
      Face(c, v, v.tx, v.tz);
      MoveTo(c, predictedX, predictedZ);
      if (c->IsTargetInReach(v.pActor, m_fMeleeReach)) {
        if (runner.CanRun(6))
          RequestWithHeading(ch, 6, 0);
        else
          MoveTo(c, v.px + leadX, v.pz + leadZ);
      }
      // 1.69 is 1.3 squared: the chase breaks off 30 percent beyond the radius, at 2.6 units from
      // home for a radius of 2. This goes before the switch to shooting.
      if (hx * hx + hz * hz > m_fRadius * m_fRadius * 1.6899998f) {
        reposition();
      } else if (m_uTimer > 2000000u && runner.CanRun(7)) {
        m_iState = 1;
        m_uTimer = 0;
      }
      break;
    case 1:
      Face(c, v, predictedX, predictedZ);
      MoveTo(c, v.px + leadX, v.pz + leadZ);
      if (HasWeapon(ch)) RequestWithHeading(ch, 7, uint32_t(WeaponNetworkId(ch)));
      if (m_uTimer > 2000000u) reposition();
      break;
    case 3:
      Face(c, v, v.tx, v.tz);
      if (m_uTimer > 2000000u) {
        m_iState = 0;
        m_uTimer = 0;
      }
      break;
    case 4:
      Face(c, v, v.tx, v.tz);
      MoveTo(c, home.x, home.y);
      // Once resumed it stays by home for good and only strikes what comes close.
      if (v.d2 < m_fMeleeReach * m_fMeleeReach && runner.CanRun(6)) RequestWithHeading(ch, 6, 0);
      break;
    default:
      Face(c, v, v.tx, v.tz);
      break;
  }
  m_uTimer += uint64_t(dt * 1000000.0f);
}

// ---------------------------------------------------------------- Turret

void BehaviorTurret::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v) || !v.pEntry) {
    Finish();
    return;
  }
  // Having no target actor only skips the frame; the behaviour stays active and picks up when one
  // appears.
  if (!v.pActor) return;
  Character* ch = v.pCharacter;
  Face(c, v, v.tx, v.tz);
  float reach = c->GetShootRange();
  if (HasWeapon(ch)) reach = std::min(reach, WeaponRange(ch));
  if (!c->IsTargetInReach(v.pActor, reach)) return;
  // Creature type 26 fires whatever its facing. The others need along divided by the distance
  // above 0.5, and a distance of zero counts as 1 to keep the division defined.
  if (ch->GetCreatureTypeValue() != 26) {
    const float length = v.d2 > 0.0f ? std::sqrt(v.d2) : 1.0f;
    if (v.along / length <= 0.5f) return;
  }
  c->Attack(AIController::ATTACK_BY_TYPE);
}

// ---------------------------------------------------------------- AIPlayer

void BehaviorAIPlayer::Update(float) {
  AIController* c = m_pController;
  Game* game = Game::Get();
  View v;
  if (!game || !Look(c, &v)) return;
  Character* self = v.pCharacter;
  // Takes the first slot holding a living character other than itself and starts following on the
  // next update. When that leader goes, the slot returns to -1 and the search runs again.
  if (m_iLeaderSlot < 0) {
    for (int32_t slot = 0; slot < Game::SLOT_COUNT; ++slot) {
      Character* other = ptr_cast<Character>(game->GetSlot(slot).GetCharacter());
      if (other && !other->IsDeleted() && other != self) {
        m_iLeaderSlot = slot;
        break;
      }
    }
    return;
  }
  Character* leader = ptr_cast<Character>(game->GetSlot(m_iLeaderSlot).GetCharacter());
  if (!leader || leader->IsDeleted()) {
    m_iLeaderSlot = -1;
    return;
  }
  TargetCandidates nearby;
  c->GatherNearbyCreatures(&nearby);
  Character* n = nearby.iCount > 0 ? nearby.apCharacters[0] : nullptr;
  const float lx = leader->GetPos().x, lz = leader->GetPos().z;
  const Vector2 lf = leader->GetForward();
  if (n && !n->IsDead())
    Face(c, v, n->GetPos().x, n->GetPos().z);
  else
    Face(c, v, lx + leader->GetRunner().AimDirection.x + 6.0f * lf.x,
         lz + leader->GetRunner().AimDirection.y + 6.0f * lf.y);
  const float dist = std::sqrt((lx - v.px) * (lx - v.px) + (lz - v.pz) * (lz - v.pz));
  if (dist > 3.0f) {
    c->ChaseTarget(true, true);
  } else {
    Vector2 dir = leader->GetRunner().MoveDirection;
    // A leader that is not moving at full strength is followed along its aim instead.
    if (dir.x * dir.x + dir.y * dir.y < 1.0f) dir = leader->GetRunner().AimDirection;
    const float speed = std::max(self->GetSpeed(), 0.001f);
    // The goal lies ahead of the leader by dist / speed: 0.5 units at distance 2 and speed 4. The
    // floor of 0.001 on the speed prevents a division by zero.
    MoveTo(c, lx + dir.x * (dist / speed), lz + dir.y * (dist / speed));
  }
  const bool leaderShoots = leader->GetRunner().IsRunning(7);
  const bool near = n && (n->GetPos().x - v.px) * (n->GetPos().x - v.px) + (n->GetPos().z - v.pz) * (n->GetPos().z - v.pz) < 100.0f;
  if (leaderShoots || near) c->Attack(AIController::ATTACK_BY_TYPE);
}
