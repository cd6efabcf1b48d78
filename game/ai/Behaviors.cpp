// The factory's rows: the 22 behaviour names, their ids and classes.
#include "game/ai/Behaviors.h"

#include "game/ai/AIController.h"

namespace {

// Each class gets its own plain function from this template, so the factory can store a pointer to
// it. The object comes from new and nothing here keeps it.
template <class T>
IBehavior* Make(AIController* c) {
  return new T(c);
}

}  // namespace

// A row's name need not be the one its class passes to IBehavior: row 15 constructs as "LookAt"
// and row 18 as "GotoTarget". Check which of the two a piece of code compares before renaming
// either.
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
  // BehaviorWandering pushes this row by its name, so the two strings must stay the same.
  factory.Register(17, "ReturnToSpawnPoint", &Make<BehaviorReturnToSpawnPoint>);
  factory.Register(18, "FollowTarget", &Make<BehaviorFollowTarget>);
  factory.Register(19, "FleeFromTarget", &Make<BehaviorFleeFromTarget>);
  factory.Register(20, "AttackTarget", &Make<BehaviorAttackTarget>);
  factory.Register(21, "RunPeriodicAction", &Make<BehaviorRunPeriodicAction>);
}
