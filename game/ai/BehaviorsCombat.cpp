// Close combat: chase the target, strike it in reach, lunge at it from the
// lunge window, evade when it faces the creature, or run into it.
#include <algorithm>
#include <cmath>

#include "engine/physics/PhysicManager.h"
#include "engine/resources/GameActor.h"
#include "game/ai/AIController.h"
#include "game/ai/BehaviorHelpers.h"
#include "game/ai/Behaviors.h"
#include "game/characters/Character.h"

using namespace Corvane;
using namespace AIBehavior;

namespace {

// The lunge window from the creature type's action 5 (parameters 4 and 5).
void ReadLungeWindow(Character* character, float* minimum, float* maximum) {
  *minimum = *maximum = 0.0f;
  float a = 0.0f, b = 0.0f;
  if (ActionParam(character, Character::ACTION_MELEE, 4, &a) && ActionParam(character, Character::ACTION_MELEE, 5, &b)) {
    *minimum = a;
    *maximum = b;
  }
}

bool InLungeWindow(const View& v, float minimum, float maximum) {
  return std::fabs(v.lateral) < 1.0f && minimum <= v.along && v.along <= maximum;
}

// On the forward line: closer to it than to the side line, in front or behind
// (within 45 degrees of straight ahead or straight back).
bool OnStrikeLine(const View& v) { return std::fabs(v.lateral) < std::fabs(v.along); }

// Looks at the target actor and faces it; false, with the behaviour finished,
// without one or (when asked) once it is out of awareness.
bool FaceTargetActor(IBehavior* b, AIController* c, View* v, bool aware) {
  if (!Look(c, v) || !v->pEntry || !v->pActor) {
    b->Finish();
    return false;
  }
  Face(c, *v, v->tx, v->tz);
  if (aware && !Aware(c, *v)) {
    b->Finish();
    return false;
  }
  return true;
}

// In reach: strikes a target on the forward line and does nothing more this frame.
bool StrikeInReach(AIController* c, const View& v, float reach) {
  if (!c->IsTargetInReach(v.pActor, reach) || !c->CanChargeAt(v.pActor)) return false;
  if (OnStrikeLine(v)) c->Attack(AIController::ATTACK_BY_TYPE);
  return true;
}

}  // namespace

// ---------------------------------------------------------------- Attack

void BehaviorAttack::OnStart(IBehavior*) {
  ReadLungeWindow(m_pController->GetCharacter(), &m_fLungeMin, &m_fLungeMax);
  m_fMeleeReach = m_pController->GetMeleeReach();
}

void BehaviorAttack::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v) || !v.pEntry || !v.pActor) {
    Finish();
    return;
  }
  Character* ch = v.pCharacter;
  const float invLen = v.d2 < 0.01f ? 0.0f : 1.0f / std::sqrt(v.d2);
  Face(c, v, v.tx, v.tz);
  Actions::ActionRunner& runner = ch->GetRunner();
  const float shoot = c->GetShootRange();
  if (v.d2 < ReachSq(ch, m_fMeleeReach) && v.along * invLen > 0.5f && c->CanChargeAt(v.pActor)) {
    RequestWithHeading(ch, 6, 0);
  } else if (InLungeWindow(v, m_fLungeMin, m_fLungeMax)) {
    RequestWithHeading(ch, 5, 0);
  } else if (!runner.IsBlocked(7) && v.d2 < shoot * shoot && v.along * invLen > 0.9f && HasWeapon(ch)) {
    RequestWithHeading(ch, 7, uint32_t(WeaponNetworkId(ch)));
  }
  c->ChaseTarget(false, !(runner.IsRunning(6) || runner.IsRunning(7)));
}

// ---------------------------------------------------------------- AttackMelee

void BehaviorAttackMelee::OnStart(IBehavior*) { m_fMeleeReach = m_pController->GetMeleeReach(); }

void BehaviorAttackMelee::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!FaceTargetActor(this, c, &v, true) || StrikeInReach(c, v, m_fMeleeReach)) return;
  c->ChaseTarget(true, true);
}

// ---------------------------------------------------------------- AttackMeleeRunning

void BehaviorAttackMeleeRunning::OnStart(IBehavior*) {
  ReadLungeWindow(m_pController->GetCharacter(), &m_fLungeMin, &m_fLungeMax);
  m_fMeleeReach = m_pController->GetMeleeReach();
}

void BehaviorAttackMeleeRunning::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!FaceTargetActor(this, c, &v, false)) return;
  if (InLungeWindow(v, m_fLungeMin, m_fLungeMax)) {
    MoveTo(c, v.tx, v.tz);
    RequestWithHeading(v.pCharacter, 5, 0);
  }
  if (StrikeInReach(c, v, m_fMeleeReach)) return;
  c->ChaseTarget(false, true);
}

// ---------------------------------------------------------------- AttackEvadeing

namespace {

// Rows: the target's network id mod 4; columns: the evade count mod 4.
const uint8_t kEvadeSides[4][4] = {{1, 0, 1, 0}, {0, 0, 1, 1}, {0, 1, 1, 0}, {1, 1, 0, 0}};

}  // namespace

int32_t BehaviorAttackEvadeing::EvadeSide(int32_t targetNetworkId, int32_t counter) {
  return kEvadeSides[((targetNetworkId % 4) + 4) % 4][((counter % 4) + 4) % 4];
}

void BehaviorAttackEvadeing::OnStart(IBehavior*) {
  m_iEvadeCounter = -1;
  ReadLungeWindow(m_pController->GetCharacter(), &m_fLungeMin, &m_fLungeMax);
  m_fMeleeReach = m_pController->GetMeleeReach();
}

void BehaviorAttackEvadeing::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!FaceTargetActor(this, c, &v, true)) return;
  Character* ch = v.pCharacter;
  if (InLungeWindow(v, m_fLungeMin, m_fLungeMax)) {
    c->ChaseTarget(true, true);
    RequestWithHeading(ch, 5, 0);
    Actions::ActionRunner& runner = ch->GetRunner();
    if (Character* target = Character::Of(v.pActor)) {
      const float facing = -(target->GetForward().x * v.dx + target->GetForward().y * v.dz);
      if (facing > 0.0f && !runner.IsBlocked(2) && !runner.IsRunning(2)) {
        ++m_iEvadeCounter;
        RequestWithHeading(ch, 2, uint32_t(EvadeSide(target->GetNetworkID(), m_iEvadeCounter)));
      }
    }
  }
  if (StrikeInReach(c, v, m_fMeleeReach)) return;
  c->ChaseTarget(true, true);
}

// ---------------------------------------------------------------- Kamikaze

void BehaviorKamikaze::OnStart(IBehavior*) { m_fMeleeReach = m_pController->GetMeleeReach(); }

void BehaviorKamikaze::Update(float) {
  AIController* c = m_pController;
  View v;
  if (!Look(c, &v) || !v.pEntry) {
    Finish();
    return;
  }
  if (!v.pActor) {
    c->ChaseTarget(false, true);
    return;
  }
  // A wall of the nav map blocks the straight run as a body does: the chase
  // then follows the searched path.
  bool blocked = !AIController::IsNavLineOpen(v.px, v.pz, v.tx, v.tz);
  if (PhysicManager* physics = blocked ? nullptr : PhysicManager::Get()) {
    PhysicManager::RaycastResult hit;
    Entity* struck = physics->RaycastClosest2D(Vector2(v.px, v.pz), Vector2(v.tx, v.tz), 32, 39, &hit, v.pCharacter);
    blocked = hit.hit && struck && struck != v.pActor;
  }
  if (blocked) {
    c->ChaseTarget(false, true);
  } else {
    Face(c, v, v.tx, v.tz);
    MoveTo(c, v.tx, v.tz);
  }
  // Either side of the forward line within the creature's width.
  const float side = std::fabs(v.fx * v.dz - v.fz * v.dx);
  if (side < v.pCharacter->GetCharSize().x && c->IsTargetInReach(v.pActor, m_fMeleeReach))
    c->Attack(AIController::ATTACK_BY_TYPE);
}
