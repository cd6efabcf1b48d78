// The AI of one character: its AI type, a stack of behaviours of which the
// top one runs, a target record re-selected every half second on the deciding
// peer, and the steering that follows the path the AI manager searched for it.
// Behaviours never move the character: they write its move and facing vectors
// (cleared every frame) and request its actions.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/foundation/PluginNode.h"
#include "game/ai/AITarget.h"
#include "game/ai/PathResult.h"

class Character;
class Player;
class IBehavior;

namespace Corvane {
class GameActor;
}

// Where a character stands on its path: the nearest step and the point on it.
struct PathProjection {
  int32_t iSegment = -1;
  PathResult* pPath = nullptr;
  float x = 0.0f, z = 0.0f;
  float fStartX = 0.0f, fStartZ = 0.0f;
};

// Up to 8 characters, nearest first, and their mean position.
struct TargetCandidates {
  static constexpr int32_t MAX = 8;
  Character* apCharacters[MAX] = {};
  int32_t iCount = 0;
  float fMeanX = 0.0f, fMeanZ = 0.0f;
};

class AIController : public Corvane::PluginNode {
  CV_CLASS(AIController, Corvane::PluginNode)
  CV_TYPE_NAME("AIController")
  CV_MASTER(AIController)

 public:
  static constexpr int32_t AI_TYPE_COUNT = 19;
  // From becoming scripted to running the creature type's script, in seconds.
  static constexpr float SCRIPT_START_DELAY = 0.1f;
  enum AIType : int32_t {
    AI_NONE = 0,
    AI_IDLE = 1,
    AI_RANGED_WAVES = 6,
    AI_KAMIKAZE = 13,
    AI_TURRET = 16,
    AI_ASSIST_FRIENDS = 17,
    AI_SCRIPTED = 18,
  };
  enum AttackKind : int32_t { ATTACK_BY_TYPE = 0, ATTACK_MELEE = 1, ATTACK_SHOOT = 2 };

  AIController();
  ~AIController() override;

  const char* GetClassName() const override { return "AIController"; }
  void RegisterProperties(const char* typeName) override;
  static const char* GetAITypeName(int32_t type);
  // The combat behaviour of an AI type, or null.
  static const char* GetCombatBehaviorName(int32_t type);

  Character* GetCharacter() const { return m_pCharacter; }
  void SetCharacter(Character* character);
  PathRequest* GetRequest() const { return m_pRequest; }
  void SetRequest(PathRequest* request) { m_pRequest = request; }
  bool IsControllerEnabled() const { return m_bEnabled; }

  // ---- the frame and the behaviour stack ----
  void Update(float dt);
  // Runs the top behaviour one frame (then pops it when finished, if asked).
  // Behaviours dropped meanwhile (by its own script, or with the character's
  // death) are deleted once it has returned.
  void RunTopBehavior(float dt, bool popFinished = false);
  bool PushNamedBehavior(const char* params, const char* name);
  void PopTopBehavior();
  bool ChangeBehavior(const char* name, const char* params);
  void FinishAllBehaviors();
  IBehavior* GetTopBehavior() const { return m_pTop; }
  size_t GetStackSize() const { return m_aStack.size(); }
  IBehavior* GetPreviousBehavior() const { return m_pPrevious; }
  void SetAIType(int32_t aiType, int32_t creatureType);
  int32_t GetAIType() const { return m_iAIType; }
  bool StartCombatBehavior();
  bool Attack(int32_t kind);
  uint64_t GetClock() const { return m_uClock; }
  void SetClock(uint64_t clock) { m_uClock = clock; }

  // ---- targets ----
  AITarget& GetTarget() { return m_Target; }
  void SetTargetObject(int32_t mode, Corvane::GameActor* actor) { m_Target.SetObject(actor, mode); }
  void SelectTarget();
  void GatherNearbyPlayers(TargetCandidates* out);
  void GatherNearbyEnemyPlayers(TargetCandidates* out);
  void GatherNearbyCreatures(TargetCandidates* out);
  // The target a script names: a point (VECTOR2 or VECTOR3), a scene object's name or an object.
  void SetTargetFromValue(const Corvane::Variant& value);

  // ---- conditions ----
  bool EvaluateCondition(const char* name, const char* arguments);
  float GetHealthPercent() const;
  bool GetTargetDistanceSq(float* d2);
  bool IsCurrentTargetInReach(float reach);
  bool IsCurrentTargetInView(float angleDegrees);
  bool IsTargetDeadOrGone();
  // The character's values the behaviours read, straight from their
  // fields (0 without a character).
  float GetShootRange() const;
  float GetAwarenessRadius() const;
  float GetPFTargetOffset() const;
  int32_t GetCharacterAIType() const;
  int32_t GetCharacterStage() const;

  // ---- steering ----
  bool MoveTowards(float x, float z, float reach);
  bool IsPointInReach(float x, float z, float reach) const;
  bool IsTargetInReach(Corvane::GameActor* actor, float reach) const;
  int32_t ChaseTarget(bool surround, bool face);
  float GetMeleeReach() const;
  // Whether a strike may start at the target: always within the plain melee
  // range; beyond it (the charge's rush) only along a line that no blocked
  // nav-map cell and no wall cuts.
  bool CanChargeAt(Corvane::GameActor* target) const;
  // No blocked nav-map cell between the two points (their own cells aside).
  static bool IsNavLineOpen(float fromX, float fromZ, float toX, float toZ);
  PathProjection ProjectOntoPath(float x, float z, PathResult* path) const;
  void LookAheadOnPath(const PathProjection& projection, float distance, float* x, float* z) const;
  const PathProjection& GetProjection() const { return m_Projection; }
  void SetFacing(float x, float z);
  void SetMove(float x, float z);

  // ---- script methods ----
  Corvane::Variant* SetTargetFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RunScriptFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetBehaviorNameFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* PopBehaviorFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* PushBehaviorFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetBehaviorFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* EndScriptFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SleepScriptFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

 private:
  void DeleteStack();
  // Deletes a behaviour taken off the stack, or keeps it until the running
  // behaviour's step has returned.
  void Discard(IBehavior* behavior);
  void DeleteDropped();
  // The steps of the last path projected onto, each with where it begins,
  // kept while the path's steps stay the same; zero past the last step.
  // Four steps to a group, a group's values side by side; the boxes round
  // the groups (start and end points), four groups to a block.
  struct StepGroup {
    float aX[4], aZ[4], aUnitX[4], aUnitZ[4], aLength[4];
  };
  struct BoxBlock {
    float aMinX[4], aMaxX[4], aMinZ[4], aMaxZ[4];
  };
  struct StepStarts {
    const PathResult* pPath = nullptr;
    int32_t iStepCount = -1;
    float fStartX = 0.0f, fStartZ = 0.0f, fStepLength = 0.0f;
    uint8_t aDirections[PathResult::MAX_STEPS + 1];
    BoxBlock aBoxes[4];
    StepGroup aGroups[16];
    // The winner of the last full search, where it was made, and how near
    // any other step could have come then (-1: none held).
    int32_t iHeldWinner = -1;
    float fHeldX = 0.0f, fHeldZ = 0.0f, fHeldReach = 0.0f;
  };
  // Counts down the scripted start; at its end runs the creature type's script.
  void RunScriptStart(float dt);
  StepStarts& GetStepStarts(const PathResult* path) const;
  // The nearest step of the steps (at least one) to the point, by the full
  // search; holds the winner for the projections that follow.
  int32_t FindNearestStep(StepStarts& starts, float x, float z, float margin) const;

  // What every frame reads first, together.
  bool m_bEnabled = true;
  bool m_bDrivesPlayer = false;  // its behaviours hold the player's input off
  bool m_bDebug = false;
  bool m_bDebugTarget = false;
  int32_t m_iAIType = 0;
  // The scripted type's start: seconds left, and the creature type whose script it runs.
  float m_fScriptStartIn = 0.0f;
  uint32_t m_uScriptType = 0;
  Character* m_pCharacter = nullptr;
  Player* m_pPlayer = nullptr;  // the character when it is a player
  IBehavior* m_pTop = nullptr;  // the stack's top, or null
  PathRequest* m_pRequest = nullptr;
  uint64_t m_uClock = 0;
  uint64_t m_uLastSelection = 0;
  AITarget m_Target;
  PathProjection m_Projection;
  IBehavior* m_pPrevious = nullptr;
  std::deque<IBehavior*> m_aStack;
  int32_t m_iRunDepth = 0;
  std::vector<IBehavior*> m_aDropped;
  mutable StepStarts m_StepStarts;
};

// True when this peer decides: the host of an online game, or an offline game.
bool IsNetworkAuthority();
// Whether a target actor lies within reach of a character (extra beyond their sizes).
bool IsActorInReach(Corvane::GameActor* target, Character* character, float extra);
