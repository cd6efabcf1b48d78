// The AI manager: one controller per character in the scene, updated every
// frame, and the 200 path-request slots whose searches it grants by priority
// within "PathUpdatesPerSecond". The searches run on the renderer's task
// thread in PathRenderTask while the main thread is inside the renderer's
// update. Scripts reach the manager as gAIManager.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"
#include "game/ai/AIController.h"
#include "game/ai/PathResult.h"
#include "engine/resources/PathFinder.h"
#include "game/characters/CharacterServices.h"

class IBehavior;
class PathRenderTask;

// One creature's AI state for the other peers (sent every 0.5 s by the host).
struct CreatureAIState {
  int32_t iNetworkID = 0;
  float x = 0.0f, z = 0.0f;
  int32_t iTargetMode = 0;
  int32_t iTargetID = -1;  // the target actor's network id, -1 for a point or none
  float fTargetX = 0.0f, fTargetZ = 0.0f;
  bool bHasPath = false;
  int32_t iStartCell = 0, iEndCell = 0;
  int32_t iBehaviorID = -1;
  std::vector<float> aValues;
};

// Where the AI state goes: the network manager installs itself.
class ICreatureAIStateSender {
 public:
  virtual ~ICreatureAIStateSender() = default;
  virtual void SendCreatureAIState(const std::vector<CreatureAIState>& states) = 0;
};

class AIManager : public Corvane::PluginNode,
                  public Corvane::ICriticalSection,
                  public Corvane::IPathSolverFrame,
                  public ICharacterAI {
  CV_CLASS(AIManager, Corvane::PluginNode)
  CV_TYPE_NAME("AIManager")
  CV_SINGLETON()

 public:
  static constexpr int32_t SLOT_COUNT = 200;
  static constexpr int32_t CANDIDATE_COUNT = 4;
  static constexpr int32_t MAX_NET_VALUES = 6;
  // Behaviours' own searches: waiting at most, and served a frame.
  static constexpr int32_t QUEUE_SIZE = SLOT_COUNT;
  static constexpr int32_t QUEUED_SEARCHES_PER_FRAME = 2;

  struct AIControllerEntry {
    AIController* pController;
    PathRequest* pRequest;
  };
  struct PathRequestSlot {
    uint32_t uInUse = 0;
    PathRequest request;
  };
  struct PathCandidate {
    AIController* pController = nullptr;
    PathRequest* pRequest = nullptr;
  };

  AIManager();
  ~AIManager() override;

  // The manager, from construction on.
  static AIManager* Get();

  const char* GetClassName() const override { return "AIManager"; }
  void RegisterProperties(const char* typeName) override;
  void Init() override;
  void Update() override;
  void Uninit() override;
  // One frame of the manager with the given frame time (Update reads the application's).
  void UpdateFrame(float dt);

  // ICharacterAI
  AIController* RegisterCharacter(Character* character) override;
  void UnregisterCharacter(Character* character) override;
  AIController* FindController(Character* character) override;
  int32_t GetAIType(Corvane::PluginNode* controller) override;
  void SetAIType(Corvane::PluginNode* controller, int32_t aiType, int32_t creatureType) override;
  Corvane::GameActor* GetTarget(Character* character) override;
  void SetTarget(Character* character, Corvane::Scriptable* object) override;

  // IPathSolverFrame: the level map's frame and restart.
  void ClearNodePool() override;
  void ResetFrameSearches() override { m_iSearchesThisFrame = 0; }

  void SetEnabled(bool enabled) { m_bEnabled = enabled; }
  bool IsEnabled() const { return m_bEnabled; }

  // ---- path scheduling ----
  float GetPathPriority(AIController* controller, PathRequest* request);
  // The searches of the first min(count, 4) candidates.
  void RunPathSearches(int32_t count);
  // The path task's frame: the searches granted, and the AI state every 0.5 s.
  void RunPathTask();
  // Whether that frame would do anything: own searches waiting, or, in a
  // game on the deciding peer, searches granted or the AI state due.
  bool PathTaskHasWork() const;
  uint64_t GetPathTaskRuns() const { return m_uPathTaskRuns; }
  bool IsUsingPathFind() const { return m_bUsePathFind; }
  void SetUsePathFind(bool on) { m_bUsePathFind = on; }
  void SetPathUpdatesPerSecond(float n) { m_fPathUpdatesPerSecond = n; }
  uint64_t GetClock() const { return m_uClock; }
  int32_t GetSearchesThisFrame() const { return m_iSearchesThisFrame; }
  float GetSearchCarry() const { return m_fSearchCarry; }
  int32_t GetLastCandidate() const { return m_iLastCandidate; }
  const PathCandidate& GetCandidate(int32_t i) const { return m_aCandidates[i & 3]; }
  uint32_t GetSearchesRun() const { return m_uSearchesRun; }
  const std::vector<AIControllerEntry>& GetEntries() const { return m_aEntries; }
  int32_t GetFreeSlotCount() const;
  bool HasPathTask() const { return m_pTask != nullptr; }

  // ---- behaviours' own searches, first come first served ----
  // False when the queue is full (the caller searches at once); a client
  // already waiting keeps its place.
  bool QueuePathSearch(IQueuedPathSearch* client);
  // Takes a waiting client out (it is going away).
  void CancelPathSearch(IQueuedPathSearch* client);
  // Runs up to count waiting searches in their order; the number run.
  int32_t RunQueuedSearches(int32_t count);
  int32_t GetQueuedSearchCount() const;
  uint32_t GetQueuedSearchesRun() const { return m_uQueuedSearchesRun; }

  // ---- the AI state of the creatures ----
  void CollectAIState(std::vector<CreatureAIState>* states);
  // A received state: applied only from the host, with at most 6 values,
  // cells inside the grid and a registered behaviour id; false when refused.
  bool ApplyCreatureAIState(const CreatureAIState& state, bool fromHost);

  // ---- behaviours ----
  IBehavior* CreateBehavior(const char* name, AIController* controller);
  const char* BehaviorNameOf(int32_t id);

  // ---- script methods ----
  Corvane::Variant* PushBehaviorFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetBehaviorFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RunScriptFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

 private:
  void ReleaseCandidates();
  // In a game (or without one) on the deciding peer.
  bool GameSearchesRun() const;

  // Reflected settings.
  bool m_bEnabled = false;
  bool m_bUsePathFind = true;
  float m_fPathUpdatesPerSecond = 10.0f;
  float m_fPathRateInmediate = 1.0e7f;
  float m_fPathRateStuckOnCollision = 0.0f;
  float m_fPathRateTimeDistance = 0.0f;

  std::vector<AIControllerEntry> m_aEntries;
  PathRequestSlot m_aSlots[SLOT_COUNT];
  float m_fSearchCarry = 0.0f;
  uint64_t m_uClock = 0;
  uint64_t m_uSendClock = 0;
  int32_t m_iSearchesThisFrame = 0;
  int32_t m_iLastCandidate = -1;
  PathCandidate m_aCandidates[CANDIDATE_COUNT];
  PathRenderTask* m_pTask = nullptr;
  uint32_t m_uSearchesRun = 0;
  std::vector<CreatureAIState> m_aStates;
  // A ring of waiting clients; a cancelled place holds null until it is passed.
  IQueuedPathSearch* m_apQueue[QUEUE_SIZE] = {};
  int32_t m_iQueueHead = 0;
  int32_t m_iQueueCount = 0;
  uint32_t m_uQueuedSearchesRun = 0;
  uint64_t m_uPathTaskRuns = 0;
  mutable Corvane::ICriticalSection m_QueueLock;
};
