// The behaviours the factory makes: close combat, movement, target
// behaviours, the script interpreter, ranged and guarding combat. Their
// fields are public so that scripts' tools and tests can read them.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "game/ai/Behavior.h"
#include "game/ai/PathResult.h"

// ---------------------------------------------------------------- close combat

class BehaviorAttack : public IBehavior {
 public:
  explicit BehaviorAttack(AIController* c) : IBehavior(c, "Attack") {}
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  float m_fLungeMin = 0.0f, m_fLungeMax = 0.0f, m_fMeleeReach = 0.0f;
};

class BehaviorAttackMelee : public IBehavior {
 public:
  explicit BehaviorAttackMelee(AIController* c) : IBehavior(c, "AttackMelee") {}
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  void OnResume(IBehavior* popped) override { OnStart(popped); }
  float m_fMeleeReach = 0.0f;
};

class BehaviorAttackMeleeRunning : public IBehavior {
 public:
  explicit BehaviorAttackMeleeRunning(AIController* c) : IBehavior(c, "AttackMeleeRunning") {}
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  void OnResume(IBehavior* popped) override { OnStart(popped); }
  float m_fLungeMin = 0.0f, m_fLungeMax = 0.0f, m_fMeleeReach = 0.0f;
};

class BehaviorAttackEvadeing : public IBehavior {
 public:
  explicit BehaviorAttackEvadeing(AIController* c) : IBehavior(c, "AttackEvadeing") {}
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  void OnResume(IBehavior* popped) override { OnStart(popped); }
  // The evade side (0 or 1) by the target's network id and the evade count.
  static int32_t EvadeSide(int32_t targetNetworkId, int32_t counter);
  int32_t m_iEvadeCounter = -1;
  float m_fLungeMin = 0.0f, m_fLungeMax = 0.0f, m_fMeleeReach = 0.0f;
};

class BehaviorKamikaze : public IBehavior {
 public:
  explicit BehaviorKamikaze(AIController* c) : IBehavior(c, "Kamikaze") {}
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  float m_fMeleeReach = 0.0f;
};

// ---------------------------------------------------------------- movement

class BehaviorIdle : public IBehavior {
 public:
  explicit BehaviorIdle(AIController* c) : IBehavior(c, "Idle") {}
};

class BehaviorWandering : public IBehavior {
 public:
  explicit BehaviorWandering(AIController* c);
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  void OnResume(IBehavior* popped) override { OnStart(popped); }
  // The wander angle (radians) of a row (network id mod 8) and index 0..5.
  static float Angle(int32_t row, int32_t index);
  // The leash of a spawner: by its distribution type, radius and area.
  static float LeashRadius(int32_t distributionType, float spawnRadius, float areaSize);
  float m_fWaypointX = 0.0f, m_fWaypointZ = 0.0f;
  int32_t m_iAngleIndex = 0;
  uint64_t m_uNextChange = 0;
  bool m_bStarted = false;
};

// Its path is searched by the AI manager's path task from the manager's queue
// (at once when there is no manager or the queue is full); until then it
// walks straight at the destination.
class BehaviorGoto : public IBehavior, public IQueuedPathSearch {
 public:
  explicit BehaviorGoto(AIController* c);
  ~BehaviorGoto() override;
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  void SetParams(const char* text) override;
  void WriteNetParams(std::vector<float>* values) override;
  void ReadNetParams(const std::vector<float>& values) override;
  void RunQueuedSearch() override;
  PathResult m_Path;
  float m_fDestX = 0.0f, m_fDestZ = 0.0f;
  float m_fThird = 0.0f;
  float m_fTimeLimit = 60.0f;
  uint8_t m_bWritten = 0;
  bool m_bHasParams = false;  // the destination came from a parameter text
};

class BehaviorFlee : public IBehavior {
 public:
  explicit BehaviorFlee(AIController* c) : IBehavior(c, "Flee") {}
  void Update(float dt) override;
};

class BehaviorReturnToSpawnPoint : public IBehavior {
 public:
  explicit BehaviorReturnToSpawnPoint(AIController* c);
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  void OnResume(IBehavior* popped) override { OnStart(popped); }
  uint64_t m_uDeparture = 0;
  bool m_bStarted = false;
};

class BehaviorFollowFriends : public IBehavior {
 public:
  explicit BehaviorFollowFriends(AIController* c) : IBehavior(c, "FollowFriends") {}
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  void OnEnd() override;
  // Made as a child or inline it waits as on the host.
  float m_fStartDelay = 1.0f;
};

// ---------------------------------------------------------------- target behaviours

class BehaviorAttackTarget : public IBehavior {
 public:
  explicit BehaviorAttackTarget(AIController* c) : IBehavior(c, "AttackTarget") {}
  void Update(float dt) override;
  void SetParams(const char* text) override;
  void WriteNetParams(std::vector<float>* values) override;
  void ReadNetParams(const std::vector<float>& values) override;
  int32_t m_iMode = 0;
  int32_t m_iActionId = 6;
  int32_t m_iRepetitions = 1;
  uint64_t m_uSeenRunning = 0;
  float m_fNear = 0.0f, m_fFar = 0.0f, m_fMaxAngle = 0.0f;
  uint8_t m_bWritten = 0;
};

class BehaviorFleeFromTarget : public IBehavior {
 public:
  explicit BehaviorFleeFromTarget(AIController* c) : IBehavior(c, "FleeFromTarget") {}
  void Update(float dt) override;
  void SetParams(const char* text) override;
  float m_fSafeDistance = 0.0f;
};

class BehaviorFollowTarget : public IBehavior {
 public:
  explicit BehaviorFollowTarget(AIController* c) : IBehavior(c, "GotoTarget") {}
  void Update(float dt) override;
  void SetParams(const char* text) override;
  void WriteNetParams(std::vector<float>* values) override;
  void ReadNetParams(const std::vector<float>& values) override;
  float m_fNear = 0.0f, m_fFar = 0.0f, m_fTimeLimit = 0.25f;
  int32_t m_iFace = 0;
  uint8_t m_bWritten = 0;
};

class BehaviorLookAtTarget : public IBehavior {
 public:
  explicit BehaviorLookAtTarget(AIController* c) : IBehavior(c, "LookAt") {}
  void Update(float dt) override;
  void SetParams(const char* text) override;
  // The point looked at this frame.
  void GetLookPoint(float* x, float* z);
  float m_fOffsetX = 0.0f, m_fOffsetZ = 0.0f, m_fTolerance = 0.0f, m_fDuration = 0.0f;
  int32_t m_iMode = 0;
};

class BehaviorRunPeriodicAction : public IBehavior {
 public:
  explicit BehaviorRunPeriodicAction(AIController* c) : IBehavior(c, "RunPeriodicAction") {}
};

// ---------------------------------------------------------------- scripts

struct FollowScriptInstruction {
  int32_t iOpcode = 0;
  std::vector<std::string> aParams;
};

class BehaviorFollowScript : public IBehavior {
 public:
  explicit BehaviorFollowScript(AIController* c) : IBehavior(c, "FollowScript") {}
  ~BehaviorFollowScript() override;
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  void OnEnd() override;
  void SetParams(const char* text) override;

  // Executes the instruction at pc; true means no more instructions this frame.
  bool Step(float dt);
  void CheckEvents();
  // The controller's "SleepScript".
  void Sleep(float seconds);
  // The instruction list as given (tests and tools).
  void SetInstructions(std::vector<FollowScriptInstruction> list);
  bool InHandler() const { return int32_t(m_uPc) >= m_iHandlerFirst && int32_t(m_uPc) <= m_iHandlerLast; }

  std::vector<FollowScriptInstruction> m_aInstructions;
  std::map<int32_t, IBehavior*> m_aInline;
  uint32_t m_uScriptId = 0;
  uint32_t m_uPc = 0;
  int32_t m_iHandlerFirst = 1, m_iHandlerLast = 0;  // empty until an "on event"
  int32_t m_iReturnPoint = 0;
  int32_t m_iWatchedStage = 0;
  int32_t m_iEventCount = 0;
  int32_t m_aEvents[2] = {};
  float m_fWatchedHealth = 0.0f;
  float m_fWait = 0.0f;

 private:
  // A parameter as text ("" when absent), number or float.
  const std::string& Param(uint32_t index, uint32_t n) const;
  int32_t ParamInt(uint32_t index, uint32_t n) const;
  float ParamFloat(uint32_t index, uint32_t n) const;
  // An index the script reads from its list: inside it, or the script ends.
  bool CheckedIndex(int32_t index, const char* what);
  bool Branch(bool condition, uint32_t at);
  uint32_t AddTrailingConditions(IBehavior* behavior, uint32_t at);
  void RunLuaCall(const char* function, uint32_t index, bool withThis, bool numeric);
};

// ---------------------------------------------------------------- ranged and guarding

class BehaviorAttackRanged : public IBehavior {
 public:
  explicit BehaviorAttackRanged(AIController* c) : IBehavior(c, "AttackRanged") {}
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  void OnResume(IBehavior* popped) override { OnStart(popped); }
  uint64_t m_uTimer = 0;
  int32_t m_iPhase = 0;
};

class BehaviorAttackShielded : public IBehavior {
 public:
  explicit BehaviorAttackShielded(AIController* c) : IBehavior(c, "AttackShielded") {}
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  void OnResume(IBehavior* popped) override { OnStart(popped); }
  float m_fMeleeReach = 0.0f;
};

class BehaviorHoldGround : public IBehavior {
 public:
  explicit BehaviorHoldGround(AIController* c) : IBehavior(c, "HoldGround") {}
  void Update(float dt) override;
  void OnStart(IBehavior* previous) override;
  void OnResume(IBehavior* popped) override;
  // The guard point after home for the next direction; moves the index on.
  void NextGuardPoint(float* x, float* z);
  static const float kDirections[8][2];
  float m_fRadius = 2.0f;
  float m_fMeleeReach = 0.0f;
  uint64_t m_uTimer = 0;
  int32_t m_iNextDirection = 0;
  int32_t m_iState = 3;
  bool m_bResumed = false;
};

class BehaviorTurret : public IBehavior {
 public:
  explicit BehaviorTurret(AIController* c) : IBehavior(c, "Turret") {}
  void Update(float dt) override;
};

class BehaviorAIPlayer : public IBehavior {
 public:
  explicit BehaviorAIPlayer(AIController* c) : IBehavior(c, "AIPlayer") {}
  void Update(float dt) override;
  int32_t m_iLeaderSlot = -1;
};

// The direction code 0..7 of v against the unit forward f. Near the forward
// line 0 (ahead) or 4 (behind). On the side where f.z v.x - f.x v.z > 0: 0 up
// to 22.5 degrees, 2 to 67.5, 1 to 90 (3 behind the side); on the other side 6
// up to 67.5 degrees from the front or back, then 7 ahead of the side, 5 behind.
int32_t DirectionOctant(float vx, float vz, float fx, float fz);
