// The behaviours the factory makes. Standing, roaming into a fight and the
// chase of the fighting behaviours are here; the behaviours' own parameters,
// movement and scripts come with their classes.
#include "game/ai/AIController.h"
#include "game/ai/Behavior.h"

namespace {

// Stands where it is.
class BehaviorIdle : public IBehavior {
 public:
  explicit BehaviorIdle(AIController* c) : IBehavior(c, "Idle") {}
};

// Waits for a target, then starts the AI type's fight.
class BehaviorWandering : public IBehavior {
 public:
  explicit BehaviorWandering(AIController* c) : IBehavior(c, "Wandering") {}
  void Update(float) override {
    if (m_pController->GetTarget().GetCurrent()) m_pController->StartCombatBehavior();
  }
};

// Chases the target and attacks once it is within melee reach; done when
// the target is gone.
class BehaviorCombat : public IBehavior {
 public:
  BehaviorCombat(AIController* c, const char* name) : IBehavior(c, name) {}
  void Update(float) override {
    AIController* c = m_pController;
    if (!c->GetTarget().GetCurrent()) {
      Finish();
      return;
    }
    c->ChaseTarget(false, true);
    if (c->IsCurrentTargetInReach(c->GetMeleeReach())) c->Attack(AIController::ATTACK_BY_TYPE);
  }
};

// Behaviours whose work is not here yet: they end at once.
class BehaviorFinishing : public IBehavior {
 public:
  BehaviorFinishing(AIController* c, const char* name) : IBehavior(c, name) {}
  void Update(float) override { Finish(); }
};

template <class T>
IBehavior* Make(AIController* c) {
  return new T(c);
}

#define COMBAT(Class, Name)                                                \
  struct Class : BehaviorCombat {                                          \
    explicit Class(AIController* c) : BehaviorCombat(c, Name) {}           \
  };
#define FINISHING(Class, Name)                                             \
  struct Class : BehaviorFinishing {                                       \
    explicit Class(AIController* c) : BehaviorFinishing(c, Name) {}        \
  };

FINISHING(BehaviorGoto, "Goto")
FINISHING(BehaviorFlee, "Flee")
FINISHING(BehaviorAIPlayer, "AIPlayer")
FINISHING(BehaviorFollowScript, "FollowScript")
COMBAT(BehaviorAttack, "Attack")
COMBAT(BehaviorAttackMelee, "AttackMelee")
COMBAT(BehaviorAttackMeleeRunning, "AttackMeleeRunning")
COMBAT(BehaviorAttackEvadeing, "AttackEvadeing")
COMBAT(BehaviorAttackShielded, "AttackShielded")
COMBAT(BehaviorAttackRanged, "AttackRanged")
COMBAT(BehaviorKamikaze, "Kamikaze")
COMBAT(BehaviorHoldGround, "HoldGround")
COMBAT(BehaviorTurret, "Turret")
FINISHING(BehaviorLookAtTarget, "LookAt")
FINISHING(BehaviorFollowFriends, "FollowFriends")
FINISHING(BehaviorReturnToSpawnPoint, "ReturnToSpawnPoint")
FINISHING(BehaviorFollowTarget, "GotoTarget")
FINISHING(BehaviorFleeFromTarget, "FleeFromTarget")
FINISHING(BehaviorAttackTarget, "AttackTarget")
FINISHING(BehaviorRunPeriodicAction, "RunPeriodicAction")

}  // namespace

void RegisterAIBehaviors(BehaviorFactory& factory) {
  factory.Register(0, "Idle", &Make<BehaviorIdle>);
  factory.Register(1, "Wandering", &Make<BehaviorWandering>);
  factory.Register(2, "Goto", &Make<BehaviorGoto>);
  factory.Register(3, "Flee", &Make<BehaviorFlee>);
  factory.Register(4, "AIPlayer", &Make<BehaviorAIPlayer>);
  factory.Register(5, "FollowScript", &Make<BehaviorFollowScript>);
  factory.Register(6, "Attack", &Make<BehaviorAttack>);
  factory.Register(7, "AttackMelee", &Make<BehaviorAttackMelee>);
  factory.Register(8, "AttackMeleeRunning", &Make<BehaviorAttackMeleeRunning>);
  factory.Register(9, "AttackEvadeing", &Make<BehaviorAttackEvadeing>);
  factory.Register(10, "AttackShielded", &Make<BehaviorAttackShielded>);
  factory.Register(11, "AttackRanged", &Make<BehaviorAttackRanged>);
  factory.Register(12, "Kamikaze", &Make<BehaviorKamikaze>);
  factory.Register(13, "HoldGround", &Make<BehaviorHoldGround>);
  factory.Register(14, "Turret", &Make<BehaviorTurret>);
  factory.Register(15, "LookAtTarget", &Make<BehaviorLookAtTarget>);
  factory.Register(16, "FollowFriends", &Make<BehaviorFollowFriends>);
  factory.Register(17, "ReturnToSpawnPoint", &Make<BehaviorReturnToSpawnPoint>);
  factory.Register(18, "FollowTarget", &Make<BehaviorFollowTarget>);
  factory.Register(19, "FleeFromTarget", &Make<BehaviorFleeFromTarget>);
  factory.Register(20, "AttackTarget", &Make<BehaviorAttackTarget>);
  factory.Register(21, "RunPeriodicAction", &Make<BehaviorRunPeriodicAction>);
}
