/*
 * Updates the AI controllers of the registered characters each frame and shares out a limited
 * number of path searches among them. UpdateFrame advances the clocks, lets each controller run,
 * scores its path request and keeps the best in a sorted candidate list; the render task then
 * searches from the front of that list, after the searches that clients queued themselves. Every
 * half second the deciding peer also collects the AI state for sending, and ApplyCreatureAIState
 * checks and applies such a state on the receiving side. RegisterCharacter ties a character, a
 * controller and a request slot together until UnregisterCharacter parts them. The update loop and
 * the registration calls take the manager's own lock, while the queue has a separate one.
 */
#include "game/ai/AIManager.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererTask.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/PathFinder.h"
#include "game/ai/Behavior.h"
#include "game/ai/PathQuery.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"

using namespace Corvane;

// The path searches and the AI state, once a rendered frame on the task's thread.
class PathRenderTask : public IRendererTask {
 public:
  explicit PathRenderTask(AIManager* manager) : m_pManager(manager) {}
  void Run() override { m_pManager->RunPathTask(); }
  bool HasWork() override { return m_pManager->PathTaskHasWork(); }

 private:
  AIManager* m_pManager;
};

namespace {
AIManager* g_pAIManager = nullptr;

const char* NameOf(Character* node) { return node ? node->GetName().c_str() : ""; }

// The centre of a grid cell in world units.
void CellCentre(int32_t cell, float* x, float* z) {
  // The grid is centred on the world origin, so half the grid is subtracted before scaling. The
  // cell in column and row GRID_SIZE / 2 runs from 0 to size on both axes and has its centre at
  // (size / 2, size / 2).
  const float size = PathFinder::GetWorldOffset();
  *x = float(cell % PathFinder::GRID_SIZE - PathFinder::GRID_SIZE / 2) * size + size * 0.5f;
  *z = float(cell / PathFinder::GRID_SIZE - PathFinder::GRID_SIZE / 2) * size + size * 0.5f;
}
}  // namespace

// Publishes the manager through the global pointer and the two service slots, so other code can
// reach it before Init. Requests start with bSearchNow set, which gives them the immediate rate
// the first time they are scored.
AIManager::AIManager() {
  g_pAIManager = this;
  for (PathRequestSlot& slot : m_aSlots) {
    slot.uInUse = 0;
    slot.request.bSearchNow = 1;
  }
  ServiceSlot<ICharacterAI>::Set(this);
  ServiceSlot<IPathSolverFrame>::Set(this);
}

AIManager::~AIManager() {
  ReleaseCandidates();
  ServiceSlot<ICharacterAI>::Clear(this);
  ServiceSlot<IPathSolverFrame>::Clear(this);
  // Cleared only when it still points here, because a manager constructed later has put its own
  // address in it.
  if (g_pAIManager == this) g_pAIManager = nullptr;
}

AIManager* AIManager::Get() { return g_pAIManager; }

void AIManager::ClearNodePool() { micropather::ClearNodePool(); }

// Besides registering, this sets the starting values of the registered members, so a value written
// to them before this call is lost.
void AIManager::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("AI Defs"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Pathfinding"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "UsePathFind", CV_OFFSET(m_bUsePathFind), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "PathUpdatesPerSecond", CV_OFFSET(m_fPathUpdatesPerSecond), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "PathRateInmediate", CV_OFFSET(m_fPathRateInmediate), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_FLOAT, "PathRateStuckOnCollision", CV_OFFSET(m_fPathRateStuckOnCollision), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "PathRateTimeDistance", CV_OFFSET(m_fPathRateTimeDistance), 1));
  auto method = [&](const char* signature, const char* name, uint32_t count, FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, "NULL", count, handler));
  };
  method("(OBJECT,STRING,STRING)", "PushBehavior", 3, MakeHandler(&AIManager::PushBehaviorFN));
  method("(OBJECT,STRING,STRING)", "SetBehavior", 3, MakeHandler(&AIManager::SetBehaviorFN));
  method("(OBJECT,STRING)", "RunScript", 2, MakeHandler(&AIManager::RunScriptFN));
  m_bEnabled = false;
  m_bUsePathFind = true;
  m_fPathUpdatesPerSecond = 10.0f;
  // Far above an ordinary score: a request last searched 2 s ago with its target 10 units away
  // gets 2000 + 1000 = 3000.
  m_fPathRateInmediate = 1.0e7f;
  m_fPathRateStuckOnCollision = 0.0f;
  m_fPathRateTimeDistance = 0.0f;
}

// A repeated call does nothing until Uninit has run.
void AIManager::Init() {
  if (IsInitialised()) return;
  g_pAIManager = this;
  PluginNode::Init();
  // Uninit deletes the controllers without giving their slots back, so a second Init frees them
  // all here.
  for (PathRequestSlot& slot : m_aSlots) slot.uInUse = 0;
  RegisterAIConditions(AIConditionTable::Get());
  RegisterAIBehaviors(BehaviorFactory::Get());
  if (Renderer* renderer = Renderer::Get()) {
    auto* task = new PathRenderTask(this);
    // Once accepted, the task belongs to the renderer's side and m_pTask is only a handle for
    // stopping it. A refused task is still ours and is deleted at once.
    if (renderer->StartRenderTask(task))
      m_pTask = task;
    else
      delete task;
  }
}

// The render task is stopped first, before the candidates, entries and queue that it reads are
// taken down.
void AIManager::Uninit() {
  if (m_pTask) {
    // The renderer's list lets go of the task and its thread deletes it.
    if (Renderer* renderer = Renderer::Get()) renderer->StopRenderTask(m_pTask);
    m_pTask = nullptr;
  }
  if (IsInitialised()) {
    // Candidates hold references of their own, so they must be let go as well as the entries.
    ReleaseCandidates();
    ScopedLock hold(*this);
    for (AIControllerEntry& entry : m_aEntries)
      if (entry.pController) entry.pController->Delete();
    m_aEntries.clear();
    {
      ScopedLock queue(m_QueueLock);
      std::fill(std::begin(m_apQueue), std::end(m_apQueue), nullptr);
      m_iQueueHead = m_iQueueCount = 0;
    }
    AIConditionTable::Get().Clear();
  }
  PluginNode::Uninit();
}

void AIManager::Update() {
  Application* app = Application::Get();
  UpdateFrame(app ? static_cast<float>(app->GetTimeMicroseconds()) * 0.000001f : 0.0f);
}

// Gives back the reference each candidate took in UpdateFrame and empties the place, so a second
// call finds nothing to release.
void AIManager::ReleaseCandidates() {
  for (PathCandidate& candidate : m_aCandidates) {
    if (candidate.pController) candidate.pController->Release();
    candidate = PathCandidate();
  }
}

// One frame, with dt in seconds. While the game is paused it returns before the clocks move, so
// neither the age of a path nor the time to the next state sending grows.
void AIManager::UpdateFrame(float dt) {
  if (!IsInitialised()) return;
  if (Game* game = Game::Get())
    if (game->IsPaused()) return;
  m_uClock += static_cast<uint64_t>(dt * 1000000.0f);
  m_uSendClock += static_cast<uint64_t>(dt * 1000000.0f);
  if (m_bUsePathFind && m_fPathUpdatesPerSecond > 0.0f) {
    // Time not yet spent on a search is carried over. At 10 searches a second, a carry of 0.09 s
    // and a frame of 0.03 s make 0.12 s: one search is due and 0.02 s stay. The max keeps rounding
    // from leaving a negative carry.
    const float t = m_fSearchCarry + dt;
    const int32_t n = static_cast<int32_t>(t * m_fPathUpdatesPerSecond);
    m_fSearchCarry = std::max(0.0f, t - float(n) / m_fPathUpdatesPerSecond);
    m_iSearchesThisFrame = n;
  } else {
    m_iSearchesThisFrame = 0;
    // Dropping the carry means that switching path finding back on starts from zero, without a
    // burst of saved-up searches.
    m_fSearchCarry = 0.0f;
  }
  m_iLastCandidate = -1;
  ScopedLock hold(*this);
  // Last frame's candidates keep their controllers alive until here; the list is then filled
  // afresh.
  ReleaseCandidates();
  const bool authority = IsNetworkAuthority();
  // By index and afresh each time: a controller's update may register or
  // unregister characters.
  for (size_t i = 0; i < m_aEntries.size(); ++i) {
    AIController* controller = m_aEntries[i].pController;
    // Copied before the update, since the entry at i may be another one, or gone, when the lock is
    // taken again.
    PathRequest* request = m_aEntries[i].pRequest;
    if (!controller) continue;
    // Held through its update: a behaviour may kill its own character, which
    // unregisters the controller and deletes it.
    controller->AddRef();
    // The lock is let go meanwhile: the update runs script, which takes the
    // script lock and may reach the manager.
    Leave();
    controller->Update(dt);
    Enter();
    // Must be read before the Release below, which may free the controller.
    const bool gone = controller->IsDeleted();
    // When its entry went, the next one now stands at i.
    const bool shifted = gone && (i >= m_aEntries.size() || m_aEntries[i].pController != controller);
    controller->Release();
    if (gone) {
      // Steps back so that the loop's increment lands on the entry that moved into this place. At
      // i = 0 the unsigned index wraps to its maximum and the increment brings it back to 0.
      if (shifted) --i;
      continue;
    }
    // Scoring is needed only on the peer that decides and only in a frame with a search due; the
    // controllers have been updated either way. A character registered when no slot was free has
    // no request and is passed over here.
    if (!request || m_iSearchesThisFrame <= 0 || !authority) continue;
    const float p = GetPathPriority(controller, request);
    request->fPriority = p;
    if (!(p > 0.0f)) continue;
    int32_t at;
    if (m_iLastCandidate < CANDIDATE_COUNT - 1) {
      at = ++m_iLastCandidate;
    } else {
      // The list is full and its last entry scores lowest, so a lower score cannot get in. An
      // equal one takes the last place, whose reference is released first.
      if (p < m_aCandidates[CANDIDATE_COUNT - 1].pRequest->fPriority) continue;
      at = CANDIDATE_COUNT - 1;
      m_aCandidates[at].pController->Release();
    }
    controller->AddRef();
    m_aCandidates[at] = {controller, request};
    // Moves the newcomer up to keep the scores descending: 600 added to 900, 500, 300 passes 300
    // and 500 and stops behind 900. Equal scores do not swap, so the earlier one stays ahead.
    while (at > 0 && p > m_aCandidates[at - 1].pRequest->fPriority) {
      std::swap(m_aCandidates[at], m_aCandidates[at - 1]);
      --at;
    }
  }
}

// Scores how urgently a request needs a search; 0 keeps it out of the candidates. That is the
// result with no target, an idle or missing behaviour, or a character that is dead or has no
// speed, since a path would be of no use to them.
float AIManager::GetPathPriority(AIController* controller, PathRequest* request) {
  if (!controller || !request) return 0.0f;
  AITarget& target = controller->GetTarget();
  Character* character = controller->GetCharacter();
  IBehavior* top = controller->GetTopBehavior();
  if (target.GetMode() == AITarget::MODE_NONE || !target.GetCurrent() || !top || top->GetName() == "Idle" ||
      !character || character->GetSpeed() <= 0.0f || character->IsDead())
    return 0.0f;
  if (request->bSearchNow) return m_fPathRateInmediate;
  float x = 0.0f, z = 0.0f;
  target.GetCurrentPosition(&x, &z);
  const float dx = x - character->GetPos().x, dz = z - character->GetPos().z;
  const float d = std::sqrt(dx * dx + dz * dz);
  // Both times come from the manager's clock, so time spent paused does not age a path.
  const float age = MicrosecondsToSeconds(m_uClock - request->uLastSearch);
  const float stuck = character->GetStuckTime();
  // Age and nearness raise the score, and being stuck for over a second raises it steeply. With
  // the rates at 0, a path 0.5 s old and a target 20 units away give 500 + 500 = 1000; stuck for
  // 1.5 s, the same character gets 5000 more.
  if (stuck > 1.0f) return 1000.0f * age + 10000.0f / d + (stuck - 1.0f) * 10000.0f + m_fPathRateStuckOnCollision;
  return 1000.0f * age + 10000.0f / d + m_fPathRateTimeDistance;
}

// Searches for the first count candidates, which are the most urgent because UpdateFrame keeps the
// list in descending order.
void AIManager::RunPathSearches(int32_t count) {
  count = std::min(count, CANDIDATE_COUNT);
  for (int32_t i = 0; i < count; ++i) {
    AIController* controller = m_aCandidates[i].pController;
    PathRequest* request = m_aCandidates[i].pRequest;
    if (!controller || !request) continue;
    float x = 0.0f, z = 0.0f;
    Character* character = controller->GetCharacter();
    if (!character || !controller->GetTarget().GetCurrentPosition(&x, &z)) {
      request->bNoUsablePath = 1;
    } else {
      const bool found = FindPath(character->GetPos().x, character->GetPos().z, x, z, request);
      request->bNoUsablePath = found ? 0 : 1;
      ++m_uSearchesRun;
    }
    // Done even when there was no position to search for. The age starts again from 0, so a
    // failing request falls back in the order and lets the others have their turn.
    request->bSearchNow = 0;
    request->uLastSearch = m_uClock;
  }
}

// Having no Game object counts as being in play; only an existing game in another state holds the
// searches back.
bool AIManager::GameSearchesRun() const {
  Game* game = Game::Get();
  return (!game || game->GetState() == GS_GAME) && IsNetworkAuthority();
}

// Tests the same conditions that RunPathTask acts on, so a change to one belongs in both.
// Cancelled places still count as queued here until RunQueuedSearches has removed them.
bool AIManager::PathTaskHasWork() const {
  {
    ScopedLock hold(m_QueueLock);
    if (m_iQueueCount > 0) return true;
  }
  return GameSearchesRun() &&
         ((m_iLastCandidate >= 0 && m_iSearchesThisFrame > 0) || MicrosecondsExceed(m_uSendClock, 0.5f));
}

void AIManager::RunPathTask() {
  ++m_uPathTaskRuns;
  // Behaviours' own searches wait for no game state: they were asked for.
  RunQueuedSearches(QUEUED_SEARCHES_PER_FRAME);
  if (!GameSearchesRun()) return;
  // m_iLastCandidate is an index, hence the + 1: with 3 searches due and a last index of 1, two
  // candidates are searched.
  if (m_iLastCandidate >= 0 && m_iSearchesThisFrame > 0)
    RunPathSearches(std::min(m_iSearchesThisFrame, m_iLastCandidate + 1));
  // The AI state goes every half second, whether or not this frame searched.
  if (MicrosecondsExceed(m_uSendClock, 0.5f)) {
    if (ICreatureAIStateSender* sender = ServiceSlot<ICreatureAIStateSender>::Get()) {
      CollectAIState(&m_aStates);
      sender->SendCreatureAIState(m_aStates);
    }
    // Restarted even without a sender; otherwise PathTaskHasWork would report work on every frame
    // from then on.
    m_uSendClock = 0;
  }
}

// Adds the client at the tail of a ring buffer. True means it is waiting, including when it was
// already there, so asking twice gives one search. False means a null client or a full queue, and
// no search will come.
bool AIManager::QueuePathSearch(IQueuedPathSearch* client) {
  if (!client) return false;
  ScopedLock hold(m_QueueLock);
  for (int32_t i = 0; i < m_iQueueCount; ++i)
    if (m_apQueue[(m_iQueueHead + i) % QUEUE_SIZE] == client) return true;
  if (m_iQueueCount >= QUEUE_SIZE) return false;
  m_apQueue[(m_iQueueHead + m_iQueueCount) % QUEUE_SIZE] = client;
  ++m_iQueueCount;
  return true;
}

// Empties the client's place but leaves it in the ring, so the order and count of the others hold.
// RunQueuedSearches keeps the same lock while a client searches, so a cancel from another thread
// waits for that search to end, and after it the queue no longer points to the client.
void AIManager::CancelPathSearch(IQueuedPathSearch* client) {
  if (!client) return;
  ScopedLock hold(m_QueueLock);
  for (int32_t i = 0; i < m_iQueueCount; ++i) {
    IQueuedPathSearch*& place = m_apQueue[(m_iQueueHead + i) % QUEUE_SIZE];
    if (place == client) place = nullptr;
  }
}

int32_t AIManager::RunQueuedSearches(int32_t count) {
  // Held through each search, so that a client cannot go away in the middle.
  ScopedLock hold(m_QueueLock);
  int32_t run = 0;
  while (run < count && m_iQueueCount > 0) {
    IQueuedPathSearch* client = m_apQueue[m_iQueueHead];
    // The place is cleared and the head moved on before the search runs, so the running client no
    // longer counts as queued.
    m_apQueue[m_iQueueHead] = nullptr;
    m_iQueueHead = (m_iQueueHead + 1) % QUEUE_SIZE;
    --m_iQueueCount;
    // A cancelled place is dropped without using up any of the count, so cancellations do not
    // delay the clients behind them.
    if (!client) continue;
    client->RunQueuedSearch();
    ++run;
    ++m_uQueuedSearchesRun;
  }
  return run;
}

// Skips cancelled places, so the result can be lower than m_iQueueCount.
int32_t AIManager::GetQueuedSearchCount() const {
  ScopedLock hold(m_QueueLock);
  int32_t n = 0;
  for (int32_t i = 0; i < m_iQueueCount; ++i) n += m_apQueue[(m_iQueueHead + i) % QUEUE_SIZE] != nullptr;
  return n;
}

// Refills the caller's vector with one state per controller that has a character; the previous
// contents are discarded.
void AIManager::CollectAIState(std::vector<CreatureAIState>* states) {
  states->clear();
  for (const AIControllerEntry& entry : m_aEntries) {
    AIController* controller = entry.pController;
    Character* character = controller ? controller->GetCharacter() : nullptr;
    if (!character) continue;
    CreatureAIState state;
    state.iNetworkID = character->GetNetworkID();
    state.x = character->GetPos().x;
    state.z = character->GetPos().z;
    AITarget& target = controller->GetTarget();
    state.iTargetMode = target.GetMode();
    // The position first: a target deleted since the last look still gives its last place.
    if (!target.GetCurrentPosition(&state.fTargetX, &state.fTargetZ)) state.fTargetX = state.fTargetZ = 0.0f;
    if (GameActor* actor = target.GetCurrentActor()) state.iTargetID = actor->GetNetworkID();
    if (PathRequest* request = entry.pRequest) {
      // Only a finished search that found at least one step is reported. The path itself is not
      // sent: its two end cells are enough, because the receiver searches between them again.
      state.bHasPath = !request->bNoUsablePath && !request->bSearchNow && request->iStepCount > 0;
      state.iStartCell = PathFinder::WorldToCellIndex(request->fStartX, request->fStartZ);
      state.iEndCell = PathFinder::WorldToCellIndex(request->fEndX, request->fEndZ);
    }
    if (IBehavior* top = controller->GetTopBehavior()) {
      state.iBehaviorID = top->GetId();
      top->WriteNetParams(&state.aValues);
    }
    states->push_back(std::move(state));
  }
}

// Applies a received state to the matching creature. The checks come first, so a refused state
// changes nothing, and each refusal is logged with its reason. A behaviour ID of -1 stands for no
// behaviour and passes.
bool AIManager::ApplyCreatureAIState(const CreatureAIState& state, bool fromHost) {
  const auto refuse = [&](const char* why) {
    CV_LOG(LOG_WARNING, "AIManager::ApplyCreatureAIState->Warning: %s", "creature %d: %s", state.iNetworkID, why);
    return false;
  };
  if (!fromHost) return refuse("not from the host");
  if (state.aValues.size() > size_t(MAX_NET_VALUES)) return refuse("too many behaviour values");
  // The cells are turned into world positions for a search further down, so both must lie within
  // the grid.
  if (state.bHasPath && (state.iStartCell < 0 || state.iStartCell >= PathFinder::CELL_COUNT || state.iEndCell < 0 ||
                         state.iEndCell >= PathFinder::CELL_COUNT))
    return refuse("path cell outside the grid");
  if (state.iBehaviorID != -1 && !BehaviorNameOf(state.iBehaviorID)) return refuse("unknown behaviour");
  AIController* controller = nullptr;
  for (const AIControllerEntry& entry : m_aEntries)
    if (entry.pController && entry.pController->GetCharacter() &&
        entry.pController->GetCharacter()->GetNetworkID() == state.iNetworkID)
      controller = entry.pController;
  if (!controller) return refuse("no such creature");
  AITarget& target = controller->GetTarget();
  if (state.iTargetID >= 0) {
    // When no actor has this ID on this peer, the controller keeps the target it had.
    if (GameActor* actor = MapRegistry::FindGameActor(state.iTargetID))
      target.SetObject(actor, state.iTargetMode);
  } else {
    target.SetPoint(state.fTargetX, state.fTargetZ, state.iTargetMode);
  }
  if (state.bHasPath && controller->GetRequest()) {
    float sx, sz, ex, ez;
    CellCentre(state.iStartCell, &sx, &sz);
    CellCentre(state.iEndCell, &ex, &ez);
    PathRequest* request = controller->GetRequest();
    // Searched from cell centre to cell centre, so the ends can differ from the sender's exact
    // positions by up to half a cell on each axis.
    request->bNoUsablePath = FindPath(sx, sz, ex, ez, request) ? 0 : 1;
    request->bSearchNow = 0;
    request->uLastSearch = m_uClock;
  }
  if (state.iBehaviorID >= 0) {
    IBehavior* top = controller->GetTopBehavior();
    // A behaviour that already runs is kept and only given new values; changing to it again on
    // each state would restart it every half second.
    if (!top || top->GetId() != state.iBehaviorID) {
      // Still reported as applied, since the target and path above have already been taken over.
      if (!controller->ChangeBehavior(BehaviorNameOf(state.iBehaviorID), nullptr)) return true;
      top = controller->GetTopBehavior();
    }
    if (top) top->ReadNetParams(state.aValues);
  }
  return true;
}

IBehavior* AIManager::CreateBehavior(const char* name, AIController* controller) {
  return BehaviorFactory::Get().CreateBehavior(name, controller);
}

const char* AIManager::BehaviorNameOf(int32_t id) { return BehaviorFactory::Get().NameOf(id); }

// ---------------------------------------------------------------- registration

AIController* AIManager::FindController(Character* character) {
  if (!character) return nullptr;
  ScopedSharedLock hold(*this);
  for (const AIControllerEntry& entry : m_aEntries)
    if (entry.pController && entry.pController->GetCharacter() == character) return entry.pController;
  return nullptr;
}

// Returns the new controller, or null when the character is null or already registered.
AIController* AIManager::RegisterCharacter(Character* character) {
  if (!character) return nullptr;
  if (FindController(character)) {
    CV_LOG(LOG_WARNING, "AIManager::RegisterCharacter(258)->Warning: %s", "Character already registered (%s)",
           NameOf(character));
    return nullptr;
  }
  PathRequest* request = nullptr;
  // When all slots are taken the request stays null. The character still gets a controller that is
  // updated, but UpdateFrame never puts it forward for a search.
  for (PathRequestSlot& slot : m_aSlots) {
    if (slot.uInUse == 0) {
      slot.uInUse = 1;
      request = &slot.request;
      break;
    }
  }
  AIController* controller = dynamic_cast<AIController*>(GetPluginByName(AIController::TYPE_NAME));
  if (!controller) controller = new AIController();
  controller->SetCharacter(character);
  controller->SetRequest(request);
  ScopedLock hold(*this);
  m_aEntries.push_back({controller, request});
  return controller;
}

// Takes the entry out first, so the update loop no longer meets the controller, then frees its
// slot, and deletes the controller last. This may happen inside that controller's own update,
// where the reference held by UpdateFrame keeps it valid.
void AIManager::UnregisterCharacter(Character* character) {
  AIController* controller = FindController(character);
  if (!controller) {
    CV_LOG(LOG_WARNING, "AIManager::UnregisterCharacter(291)->Warning: %s", "Character not found (%s)",
           NameOf(character));
    return;
  }
  {
    ScopedLock hold(*this);
    auto it = std::find_if(m_aEntries.begin(), m_aEntries.end(),
                           [&](const AIControllerEntry& e) { return e.pController == controller; });
    // FindController has already let go of its lock, so the entry may have been removed in
    // between.
    if (it == m_aEntries.end()) {
      CV_LOG(LOG_WARNING, "AIManager::UnregisterCharacter(302)->Warning: %s", "Character not found (%s)",
             NameOf(character));
      return;
    }
    m_aEntries.erase(it);
  }
  for (PathRequestSlot& slot : m_aSlots) {
    // Slots are matched by address, so a controller registered without a request frees none.
    if (&slot.request == controller->GetRequest()) {
      slot.uInUse = 0;
      slot.request.bNoUsablePath = 1;
      break;
    }
  }
  controller->SetCharacter(nullptr);
  controller->Delete();
}

int32_t AIManager::GetFreeSlotCount() const {
  int32_t n = 0;
  for (const PathRequestSlot& slot : m_aSlots) n += slot.uInUse == 0;
  return n;
}

// A node that is not an AIController, or null, gives 0, which is AI_NONE.
int32_t AIManager::GetAIType(PluginNode* controller) {
  AIController* c = dynamic_cast<AIController*>(controller);
  return c ? c->GetAIType() : 0;
}

GameActor* AIManager::GetTarget(Character* character) {
  AIController* controller = FindController(character);
  return controller ? controller->GetTarget().GetCurrentActor() : nullptr;
}

// A null object is ignored and does not clear the target the character has.
void AIManager::SetTarget(Character* character, Scriptable* object) {
  if (AIController* controller = FindController(character); controller && object)
    controller->SetTargetFromValue(Variant(object));
}

void AIManager::SetAIType(PluginNode* controller, int32_t aiType, int32_t creatureType) {
  if (AIController* c = dynamic_cast<AIController*>(controller)) c->SetAIType(aiType, creatureType);
}

// ---------------------------------------------------------------- script methods

namespace {
// Null when the value holds no Character or when that character is not registered; the script
// methods then return 0.
AIController* ControllerOf(AIManager* manager, const Variant& value) {
  Character* character = ptr_cast<Character>(value.ToObject());
  return character ? manager->FindController(character) : nullptr;
}
}  // namespace

Variant* AIManager::PushBehaviorFN(Variant* result, uint32_t argc, Variant* argv) {
  bool done = false;
  if (argc >= 3)
    if (AIController* controller = ControllerOf(this, argv[0])) {
      // Script passes the name before the parameters, while PushNamedBehavior takes the parameters
      // first. The local strings keep the text alive for the whole call.
      const std::string name = argv[1].ToStdString(), params = argv[2].ToStdString();
      done = controller->PushNamedBehavior(params.c_str(), name.c_str());
    }
  *result = Variant(int32_t(done ? 1 : 0));
  return result;
}

Variant* AIManager::SetBehaviorFN(Variant* result, uint32_t argc, Variant* argv) {
  bool done = false;
  if (argc >= 3)
    if (AIController* controller = ControllerOf(this, argv[0])) {
      const std::string name = argv[1].ToStdString(), params = argv[2].ToStdString();
      // Here the name comes first, unlike in PushNamedBehavior.
      done = controller->ChangeBehavior(name.c_str(), params.c_str());
    }
  *result = Variant(int32_t(done ? 1 : 0));
  return result;
}

// Runs a script text on a character by pushing a FollowScript behaviour with the text as its
// parameters. It goes on top of the stack, so the behaviour below stays there for when the script
// one is popped.
Variant* AIManager::RunScriptFN(Variant* result, uint32_t argc, Variant* argv) {
  bool done = false;
  if (argc >= 2)
    if (AIController* controller = ControllerOf(this, argv[0])) {
      const std::string text = argv[1].ToStdString();
      done = controller->PushNamedBehavior(text.c_str(), "FollowScript");
    }
  *result = Variant(int32_t(done ? 1 : 0));
  return result;
}
