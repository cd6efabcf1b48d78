/*
 * Chooses a mission's objectives, starts them one after another and settles whether the mission is
 * won or lost. Restart draws the run with ChooseRun and keeps it in m_aActive, with one reference
 * held per entry; Update then starts the next primary once those before it have ended, and counts
 * down to the mission's end. On the deciding peer ended objectives report to OnObjectiveEnded,
 * while a network client gets its list and changes through SetActiveObjectives and OnNetworkEvent.
 * Init must run before Get or the service slots can find the system. The objective camera runs
 * beside this on its own timer.
 */
#include "game/logic/ObjectiveSystem.h"

#include <algorithm>
#include <cstdlib>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/GameCamera.h"
#include "engine/resources/MapRegistry.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveHelpers.h"
#include "game/logic/ObjectiveServices.h"

using namespace Corvane;

namespace {

ObjectiveSystem* g_pObjectiveSystem = nullptr;

bool Alive(const Objective* objective) { return objective && !objective->IsDeleted(); }

}  // namespace

using ObjectiveHelpers::FrameSeconds;
using ObjectiveHelpers::Pack16;

ObjectiveSystem::ObjectiveSystem() = default;

ObjectiveSystem::~ObjectiveSystem() {
  ClearActive();
  m_aObjectives.clear();
  if (g_pObjectiveSystem == this) g_pObjectiveSystem = nullptr;
  ServiceSlot<IMapActorObjectives>::Clear(this);
  ServiceSlot<IMapObjectives>::Clear(this);
}

ObjectiveSystem* ObjectiveSystem::Get() { return g_pObjectiveSystem; }

void ObjectiveSystem::onCreate() {
  PluginNode::onCreate();
  SetPriority(30);
}

void ObjectiveSystem::Init() {
  PluginNode::Init();
  g_pObjectiveSystem = this;
  m_fEndCountdown = 0.0f;
  ServiceSlot<IMapActorObjectives>::Set(this);
  ServiceSlot<IMapObjectives>::Set(this);
}

void ObjectiveSystem::Uninit() {
  ClearActive();
  ServiceSlot<IMapActorObjectives>::Clear(this);
  ServiceSlot<IMapObjectives>::Clear(this);
  if (g_pObjectiveSystem == this) g_pObjectiveSystem = nullptr;
  PluginNode::Uninit();
}

// ---------------------------------------------------------------- registration

void ObjectiveSystem::RegisterObjective(Objective* objective) {
  if (!objective) return;
  std::lock_guard<std::recursive_mutex> hold(m_Lock);
  m_aObjectives.push_back(objective);
}

void ObjectiveSystem::UnregisterObjective(Objective* objective) {
  std::unique_lock<std::recursive_mutex> hold(m_Lock);
  auto found = std::find(m_aObjectives.begin(), m_aObjectives.end(), objective);
  if (found == m_aObjectives.end()) {
    hold.unlock();
    CV_LOG(LOG_ERROR, "ObjectiveSystem::UnregisterObjective(778)->ERROR: %s", "Objective not registered - %s",
           objective ? objective->GetName().c_str() : "");
    return;
  }
  m_aObjectives.erase(found);
  // The whole run is dropped, even when the objective was not part of it; the list stays empty
  // until Restart or, on a client, the next list from the host.
  ClearActive();
}

Objective* ObjectiveSystem::FindRegistered(int32_t networkId) {
  // Both ids are cut to 16 bits, as event words carry no more of them: 0x10005 and 5 match. If two
  // objectives match, the one registered first is returned.
  for (Objective* objective : m_aObjectives)
    if ((objective->GetNetworkID() & 0xFFFF) == (networkId & 0xFFFF)) return objective;
  return nullptr;
}

void ObjectiveSystem::ClearActive() {
  // The list is emptied before the first Release, so a release that leads back here, as through
  // UnregisterObjective, finds nothing to release twice and doesn't disturb the loop.
  std::vector<Objective*> released;
  released.swap(m_aActive);
  for (Objective* objective : released) objective->Release();
}

void ObjectiveSystem::Append(Objective* objective, int32_t selectionIndex) {
  objective->SetSelectionIndex(selectionIndex);
  objective->AddRef();
  m_aActive.push_back(objective);
}

void ObjectiveSystem::SendEvent(uint32_t word) {
  if (IObjectiveMessages* messages = GetObjectiveMessages()) messages->SendObjectiveEvent(word);
}

// ---------------------------------------------------------------- the run's choice

std::vector<std::pair<Objective*, int32_t>> ObjectiveSystem::ChooseRun(const std::vector<Objective*>& registered,
                                                                      float percentage) {
  // SelectionIndex doubles as the mark of what is still free: each starts as its Order, so the
  // Order 0 objectives hold 0 and form the pools, and taking one makes its index nonzero.
  // Primaries are numbered by seq across the passes, secondaries by their pass h. A repeatable run
  // needs the same std::rand seed and the same registration order.
  std::vector<std::pair<Objective*, int32_t>> run;
  auto take = [&run](Objective* objective, int32_t index) {
    objective->SetSelectionIndex(index);
    run.emplace_back(objective, index);
  };
  for (Objective* objective : registered) objective->SetSelectionIndex(objective->GetOrder());
  int32_t seq = 1;
  for (int32_t h = 1; h <= 9; ++h) {
    std::vector<Objective*> primaries, secondaries;
    for (Objective* objective : registered) {
      if (objective->GetType() == Objective::NONE || objective->GetOrder() != h) continue;
      (objective->IsPrimary() ? primaries : secondaries).push_back(objective);
    }
    if (!primaries.empty()) {
      const float n = static_cast<float>(primaries.size());
      // Takes at random until no more than the untaken share is left, so fractions favour taking:
      // for 3 primaries at 30 percent the limit is 2.1, so one is taken and 2 remain. For 4 at 50
      // percent the limit is 2 and two are taken; at 0 percent none is.
      while (static_cast<float>(primaries.size()) > (1.0f - percentage * 0.01f) * n) {
        const size_t i = static_cast<size_t>(std::rand()) % primaries.size();
        take(primaries[i], seq++);
        primaries.erase(primaries.begin() + static_cast<std::ptrdiff_t>(i));
      }
    } else {
      // A pass without primaries of its own draws one from the Order 0 pool. A pass that has some
      // but took none, as at 0 percent, does not come here.
      std::vector<Objective*> pool;
      for (Objective* objective : registered)
        if (objective->GetType() != Objective::NONE && objective->IsPrimary() && objective->GetSelectionIndex() == 0)
          pool.push_back(objective);
      if (!pool.empty()) take(pool[static_cast<size_t>(std::rand()) % pool.size()], seq++);
    }
    // A pass's own secondaries are used only once the run has an entry; before that the pass turns
    // to the Order 0 pool, as it does when it has none. Either way it takes one secondary at most.
    if (!run.empty() && !secondaries.empty()) {
      take(secondaries[static_cast<size_t>(std::rand()) % secondaries.size()], h);
    } else {
      std::vector<Objective*> pool;
      for (Objective* objective : registered)
        if (objective->GetType() != Objective::NONE && !objective->IsPrimary() &&
            objective->GetSelectionIndex() == 0)
          pool.push_back(objective);
      if (!pool.empty()) take(pool[static_cast<size_t>(std::rand()) % pool.size()], h);
    }
  }
  return run;
}

void ObjectiveSystem::Restart() {
  m_bMissionWon = false;
  m_bMissionLost = false;
  m_fEndCountdown = 0.0f;
  ClearActive();
  for (Objective* objective : m_aObjectives) objective->SetSelectionIndex(objective->GetOrder());
  Game* game = Game::Get();
  if (!game || game->GetGameMode() != 0 || ObjectiveAuthority::IsNetworkClient()) return;
  Map* map = Map::GetCurrent();
  const float pct = map ? static_cast<float>(GetProperty(map, "ObjectivePercentage").ToInt()) : 100.0f;
  for (const auto& [objective, index] : ChooseRun(m_aObjectives, pct)) Append(objective, index);
  if (!m_aActive.empty()) {
    // The first objective starts, and with it the secondaries behind it.
    Objective* first = m_aActive.front();
    // START_EPSILON keeps the countdown above 0 when the delay is 0. Update takes a primary that
    // is neither counting down nor enabled as not yet started, and would start it again.
    first->SetStartCountdown(first->GetDelay() + START_EPSILON);
    for (size_t i = 1; i < m_aActive.size() && !m_aActive[i]->IsPrimary(); ++i)
      m_aActive[i]->SetStartCountdown(m_aActive[i]->GetDelay() + START_EPSILON);
  }
  if (ObjectiveAuthority::IsOnlineGame())
    if (IObjectiveMessages* messages = GetObjectiveMessages()) {
      std::vector<int32_t> ids;
      // An empty run is sent as well, and a client that receives it clears its own list.
      for (Objective* objective : m_aActive) ids.push_back(objective->GetNetworkID());
      messages->SendActiveObjectives(ids);
    }
}

// ---------------------------------------------------------------- the host's word, on a client

void ObjectiveSystem::SetActiveObjectives(const std::vector<int32_t>& ids) {
  if (!ObjectiveAuthority::IsNetworkClient()) return;
  m_fEndCountdown = 0.0f;
  ClearActive();
  // The outer loop goes over the ids, so the run keeps the host's play order; an id with no
  // registered match is left out. The message carries ids only, so each objective keeps the
  // selection index it already has here.
  for (int32_t id : ids)
    for (Objective* objective : m_aObjectives)
      if ((objective->GetNetworkID() & 0xFFFF) == (id & 0xFFFF)) Append(objective, objective->GetSelectionIndex());
}

void ObjectiveSystem::OnNetworkEvent(uint32_t word, int32_t) {
  if (!ObjectiveAuthority::IsNetworkClient()) return;
  // For example, 0x00020007 is kind 2, EVENT_COMPLETED, for id 7. Won and lost concern no single
  // objective, so they are handled before the id is looked up.
  const uint32_t kind = word >> 16;
  if (kind == EVENT_WON) {
    m_fEndCountdown = CLIENT_END_COUNTDOWN;
    m_bMissionWon = true;
    m_bMissionLost = false;
    EndMissionForPlayers(EVENT_WON);
    return;
  }
  if (kind == EVENT_LOST) {
    m_fEndCountdown = CLIENT_END_COUNTDOWN;
    m_bMissionLost = true;
    EndMissionForPlayers(EVENT_LOST);
    return;
  }
  Objective* target = nullptr;
  for (Objective* objective : m_aActive)
    if ((static_cast<uint32_t>(objective->GetNetworkID()) & 0xFFFFu) == (word & 0xFFFFu)) {
      target = objective;
      break;
    }
  // Only the run is searched, so an event that arrives before the list, or for an objective
  // outside it, has no effect.
  if (!target) return;
  if (kind == EVENT_ENABLED)
    target->SetEnabled(true);
  else if (kind == EVENT_COMPLETED)
    target->SetCompleted(true);
  else if (kind == EVENT_FAILED)
    target->SetFailed(true);
}

// ---------------------------------------------------------------- ends

void ObjectiveSystem::OnObjectiveEnded(Objective* objective) {
  if (!objective || ObjectiveAuthority::IsNetworkClient()) return;
  // The loss goes out before the objective's own event, so the failed primary is reported second.
  // A failed secondary sends only its own event and the mission goes on.
  if (objective->IsPrimary() && objective->IsFailed()) {
    m_bMissionLost = true;
    m_fEndCountdown = END_COUNTDOWN;
    SendEvent(EVENT_LOST << 16);
    EndMissionForPlayers(EVENT_LOST);
  }
  SendEvent((objective->IsCompleted() ? EVENT_COMPLETED : EVENT_FAILED) << 16 |
            (static_cast<uint32_t>(objective->GetNetworkID()) & 0xFFFFu));
}

void ObjectiveSystem::EndMissionForPlayers(uint32_t kind) {
  if (m_aActive.empty()) return;
  const bool won = kind == EVENT_WON;
  Game* game = Game::Get();
  if (won && game && game->GetMap()) MapRegistry::KillAllCreatures();
  if (game)
    for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
      PlayerSlot& slot = game->GetSlot(i);
      if (Objective* running = GetActiveObjective(0)) slot.AddScore(running->GetScore());
      auto* character = dynamic_cast<Character*>(slot.GetCharacter());
      if (!character) continue;
      Actions::ActionRunner& runner = character->GetRunner();
      for (int32_t id : {17, 18, 20, 21, 25}) runner.StopAction(id);
      const uint32_t params[2] = {Pack16(ObjectiveHelpers::Heading(character), won ? 1 : 2), Pack16(1, 0)};
      runner.RequestAction(Objective::ACTION_POSE, params);
    }
  if (IObjectiveMessages* messages = GetObjectiveMessages()) messages->OnMissionCompleted(won);
}

// ---------------------------------------------------------------- per frame

void ObjectiveSystem::Update() {
  const float seconds = FrameSeconds();
  Game* game = Game::Get();
  // The cut-away's time stands while the game is paused.
  if (!game || !game->IsPaused()) StepCamera(seconds);
  if (!game || game->IsPaused() || game->GetGameMode() != 0) return;
  // The index moves on only past a live entry: after an erase the next one has slid into place i.
  for (size_t i = 0; i < m_aActive.size();) {
    if (Alive(m_aActive[i])) {
      ++i;
      continue;
    }
    CV_LOG(LOG_ERROR, "ObjectiveSystem::Update(130)->ERROR: %s", "%s", "Current objective deleted");
    Objective* gone = m_aActive[i];
    m_aActive.erase(m_aActive.begin() + static_cast<std::ptrdiff_t>(i));
    gone->Release();
  }
  if (!m_aActive.empty() && (m_bMissionWon || m_bMissionLost)) {
    m_fEndCountdown -= seconds;
    if (m_fEndCountdown < 0.0f) {
      // The won or lost flag stays set until Restart, so without this reset EndMission would be
      // called again on each following frame.
      m_fEndCountdown = NEVER;
      CV_LOG(LOG_INFO, "Info: %s", "%s", m_bMissionLost ? "YOU LOOSE!" : "YOU WIN!");
      game->EndMission();
      return;
    }
  }
  // A client runs the end countdown above, but starting objectives and declaring the win are left
  // to the host.
  if (ObjectiveAuthority::IsNetworkClient()) return;
  Objective* cur = nullptr;
  Objective* current = nullptr;
  size_t at = 0;
  for (; at < m_aActive.size(); ++at) {
    // After the loop, current is the first primary that has not ended, or null. With all of them
    // ended, cur is the last primary of the run, whose end delay counts below.
    Objective* objective = m_aActive[at];
    if (!objective->IsPrimary()) continue;
    cur = objective;
    if (!objective->IsEnded()) {
      current = objective;
      break;
    }
  }
  if (current && (current->GetStartCountdown() > 0.0f || current->IsEnabled())) return;
  if (m_bMissionLost) return;
  if (current) {
    current->SetStartCountdown(current->GetDelay() + current->GetEndDelay() + START_EPSILON);
    // Starts the secondaries directly behind this primary and stops at the next one: in a run P1
    // S1 S2 P2, starting P1 also starts S1 and S2.
    for (size_t i = at + 1; i < m_aActive.size(); ++i) {
      Objective* next = m_aActive[i];
      if (next->GetStartCountdown() > 0.0f || next->IsEnabled() || next->IsPrimary()) break;
      next->SetStartCountdown(next->GetDelay() + START_EPSILON);
    }
    return;
  }
  // No objective chosen: nothing to win.
  if (m_bMissionWon || m_aActive.empty()) return;
  CV_LOG(LOG_INFO, "Info: %s", "%s", "Mission end in 5 seconds");
  m_bMissionWon = true;
  // With an end delay of 3 the countdown is 3 + 5 = 8 seconds. cur is null just when the run holds
  // no primary, and the delay then counts as 0.
  m_fEndCountdown = (cur ? cur->GetEndDelay() : 0.0f) + END_COUNTDOWN;
  SendEvent(EVENT_WON << 16);
  EndMissionForPlayers(EVENT_WON);
}

// ---------------------------------------------------------------- queries

Objective* ObjectiveSystem::GetActiveObjective(int32_t n) {
  if (n < 0) return nullptr;
  // n falls only for live, running entries, because the tests before it in the && chain must pass
  // first: with one entry that isn't running ahead of running A and B, n = 1 gives B.
  for (Objective* objective : m_aActive)
    if (Alive(objective) && objective->IsRunning() && n-- == 0) return objective;
  return nullptr;
}

int32_t ObjectiveSystem::GetActiveObjectiveCount() {
  int32_t n = 0;
  for (Objective* objective : m_aActive) n += Alive(objective) && objective->IsRunning() ? 1 : 0;
  return n;
}

std::string ObjectiveSystem::GetPrimaryObjectiveText() {
  for (Objective* objective : m_aActive)
    if (Alive(objective) && objective->IsRunning() && objective->IsPrimary()) return GetObjectiveText(objective);
  return std::string();
}

// The localised text is the value of ObjectiveTexts[key], looked up, never compiled.
std::string ObjectiveSystem::GetObjectiveText(const Objective* objective) {
  if (!objective) return std::string();
  if (objective->GetDisplayTextId().IsEmpty())
    return objective->GetDisplayName().ToStdString() + "(no localizado)\n";
  Variant text;
  if (IScriptHost* host = GetScriptHost())
    host->GetGlobalField("ObjectiveTexts", objective->GetDisplayTextId().c_str(), text);
  return text.ToStdString() + "\n";
}

bool ObjectiveSystem::IsProtectTarget(MapActor* actor) {
  for (int32_t n = 0;; ++n) {
    // GetActiveObjective gives null past the last running objective, which ends the loop. The
    // first running PROTECT objective decides; later ones are not asked.
    Objective* objective = GetActiveObjective(n);
    if (!objective) return false;
    if (objective->GetType() == Objective::PROTECT) return objective->HasMapActor(actor);
  }
}

bool ObjectiveSystem::IsFirstActiveTarget(MapActor* actor) {
  Objective* first = GetActiveObjective(0);
  return first && first->HasMapActor(actor);
}

// ---------------------------------------------------------------- objective camera

void ObjectiveSystem::PlayCamera(const std::string& target, float speedIn, float stay, float speedOut) {
  Game* game = Game::Get();
  GameCamera* camera = game ? game->GetGameCamera() : nullptr;
  if (camera) GameCamera::SetCameraByName(camera, target.c_str(), speedIn);
  PluginNode* ai = GetPluginNodeByName("AIManager");
  // A sequence already playing keeps the switch it found.
  if (m_iCameraPhase == 0) m_bAIWasEnabled = ai ? GetProperty(ai, "Enabled").ToBool() : true;
  // Has to follow the read above: from here on the switch is false, and a sequence that saved this
  // value would restore false and leave the AI off.
  if (ai) SetProperty(Variant(false), ai, "Enabled");
  m_iCameraPhase = 1;
  m_fCameraTime = stay;
  m_fCameraStay = stay;
  m_fCameraSpeedOut = speedOut;
}

void ObjectiveSystem::StepCamera(float seconds) {
  if (m_iCameraPhase == 0) return;
  m_fCameraTime -= seconds;
  if (m_fCameraTime > 0.0f) return;
  m_iCameraPhase = 0;
  Game* game = Game::Get();
  if (GameCamera* camera = game ? game->GetGameCamera() : nullptr)
    GameCamera::SetCameraByName(camera, "", m_fCameraSpeedOut);
  if (PluginNode* ai = GetPluginNodeByName("AIManager")) SetProperty(Variant(m_bAIWasEnabled), ai, "Enabled");
}
