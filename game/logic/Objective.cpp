/*
 * Carries one mission goal from its start to a single result. While the game is in play, Update
 * runs down the time and calls the test for the objective's type, which reads the state of its
 * targets and sets Completed or Failed. Both go through OnResult, which accepts the first result,
 * runs its script, informs the objective system, ends the objective and shows the dialogue.
 * Targets are kept by name and resolved to referenced scene entities on demand. On a network
 * client the tests still count but stop before the verdict.
 */
#include "game/logic/Objective.h"

#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/NetworkSession.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/logic/ObjectiveAreas.h"
#include "game/logic/ObjectiveHelpers.h"
#include "game/logic/ObjectiveServices.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/mapobjects/CreatureSpawner.h"
#include "game/mapobjects/MapActor.h"

using namespace Corvane;

const char* const Objective::TYPE_NAMES[] = {"None",      "Destroy",   "Protect",          "Kill",
                                             "Keep alive", "Hold area", "Keep enemies out", "Safekeep creatures",
                                             nullptr};
const char* const Objective::ORDER_NAMES[] = {"Random", "1", "2", "3", "4", "5", "6", "7", "8", "9", nullptr};
// The order follows the values of AreaTrigger::Condition: 0 is one player, 7 eight players, 8 all
// players alive and 9 the spawner's creatures.
const char* const Objective::REQUIRED_CREATURES_NAMES[] = {
    "1 player",  "2 players", "3 players", "4 players",         "5 players",       "6 players",
    "7 players", "8 players", "All players alive", "Spawner's pawns", nullptr};

// ---------------------------------------------------------------- targets

void ObjectiveTarget::Drop() {
  Entity* held = m_pObject;
  m_pObject = nullptr;
  if (held) held->Release();
}

void ObjectiveTarget::Clear() {
  Drop();
  m_sName.clear();
}

// Only the name is stored. The lookup waits for Resolve, so a target may be named before its
// entity is in the scene.
void ObjectiveTarget::SetName(const std::string& name) {
  Drop();
  m_sName = name;
}

// A string sets just the name, an entity is held at once and lends its name, and anything else,
// null included, empties the target.
void ObjectiveTarget::SetFromValue(const Variant* value) {
  if (value && value->GetType() == PT_STRING) {
    SetName(value->ToStdString());
    return;
  }
  auto* entity = value ? dynamic_cast<Entity*>(value->ToObject()) : nullptr;
  if (!entity) {
    Clear();
    return;
  }
  // The new reference is taken before the old one is dropped: if both are the same entity and ours
  // was its last reference, the other order would destroy it.
  entity->AddRef();
  Drop();
  m_pObject = entity;
  m_sName = entity->GetName().ToStdString();
}

// Holds on to the entity until it is deleted, then searches the current scene by name again, so a
// successor with the same name is picked up. False means that there is no name, no scene or no
// live entity, and a later call tries again.
bool ObjectiveTarget::Resolve() {
  if (m_pObject) {
    if (!m_pObject->IsDeleted()) return true;
    Drop();
  }
  if (m_sName.empty()) return false;
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  Entity* found = scene ? scene->Find(m_sName.c_str()) : nullptr;
  if (found && !found->IsDeleted()) {
    found->AddRef();
    m_pObject = found;
  }
  return m_pObject != nullptr;
}

using ObjectiveHelpers::As;
using ObjectiveHelpers::FrameSeconds;

// ---------------------------------------------------------------- object

Objective::Objective() = default;

Objective::~Objective() = default;

void Objective::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset, uint32_t count = 1,
                 PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, count, setter));
  };
  RegisterProperty(typeName, PropertyInfo::Group("States"));
  // The four state flags have setters because a write has consequences: Completed and Failed lead
  // to OnResult, and Ended switches the objective off and resets spawners.
  add(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1, MakeSetter(&Objective::SetEnabledCB));
  add(PT_BOOL, "Ended", CV_OFFSET(m_bEnded), 1, MakeSetter(&Objective::SetEndedCB));
  add(PT_BOOL, "Completed", CV_OFFSET(m_bCompleted), 1, MakeSetter(&Objective::SetCompletedCB));
  add(PT_BOOL, "Failed", CV_OFFSET(m_bFailed), 1, MakeSetter(&Objective::SetFailedCB));
  RegisterProperty(typeName, PropertyInfo::Group("Attributes"));
  add(PT_ENUM, "Order", CV_OFFSET(m_iOrder));
  add(PT_FLOAT, "Delay", CV_OFFSET(m_fDelay));
  add(PT_FLOAT, "EndDelay", CV_OFFSET(m_fEndDelay));
  add(PT_BOOL, "Primary", CV_OFFSET(m_bPrimary));
  add(PT_STRING, "DisplayName", CV_OFFSET(m_sDisplayName));
  add(PT_STRING, "DisplayTextId", CV_OFFSET(m_sDisplayTextId));
  add(PT_ENUM, "ObjectiveType", CV_OFFSET(m_iObjectiveType));
  add(PT_FLOAT, "Time", CV_OFFSET(m_fTime));
  add(PT_INT, "Score", CV_OFFSET(m_iScore));
  RegisterProperty(typeName, PropertyInfo::Group("Events"));
  add(PT_STRING, "OnActivate", CV_OFFSET(m_sOnActivate));
  add(PT_STRING, "OnFail", CV_OFFSET(m_sOnFail));
  add(PT_STRING, "OnComplete", CV_OFFSET(m_sOnComplete));
  RegisterProperty(typeName, PropertyInfo::Group("Texts"));
  add(PT_STRING, "StartDialog", CV_OFFSET(m_sStartDialog));
  add(PT_STRING, "CompleteDialog", CV_OFFSET(m_sCompleteDialog));
  add(PT_STRING, "FailDialog", CV_OFFSET(m_sFailDialog));
  RegisterProperty(typeName, PropertyInfo::Group("Camera"));
  add(PT_STRING, "ObjectiveCamera", CV_OFFSET(m_sObjectiveCamera), 1, MakeSetter(&Objective::SetObjectiveCameraCB));
  add(PT_FLOAT, "ObjectiveCameraStayTime", CV_OFFSET(m_fCameraStayTime));
  add(PT_FLOAT, "ObjectiveCameraItpSpeedIn", CV_OFFSET(m_fCameraSpeedIn));
  add(PT_FLOAT, "ObjectiveCameraItpSpeedOut", CV_OFFSET(m_fCameraSpeedOut));
  RegisterProperty(typeName, PropertyInfo::Group("Generic Enemies"));
  add(PT_STRING, "EnemySpawners", CV_OFFSET(m_asEnemySpawners), ENEMY_SPAWNERS,
      MakeSetter(&Objective::SetEnemySpawnersCB));
  RegisterProperty(typeName, PropertyInfo::Group("Creatures to Keep alive"));
  add(PT_STRING, "KeepAliveSpawners", CV_OFFSET(m_asKeepAliveSpawners), TARGETS,
      MakeSetter(&Objective::SetKeepAliveSpawnersCB));
  RegisterProperty(typeName, PropertyInfo::Group("Pickups"));
  add(PT_STRING, "PickupsBoxes", CV_OFFSET(m_asPickupsBoxes), TARGETS, MakeSetter(&Objective::SetPickupsBoxesCB));
  RegisterProperty(typeName, PropertyInfo::Group("Destroy - Protect"));
  add(PT_BOOL, "ShowHealth", CV_OFFSET(m_bShowHealth));
  add(PT_STRING, "MapActors", CV_OFFSET(m_asMapActors), TARGETS, MakeSetter(&Objective::SetMapActorsCB));
  RegisterProperty(typeName, PropertyInfo::Group("Target Enemies (to kill)"));
  add(PT_STRING, "Spawners", CV_OFFSET(m_asSpawners), TARGETS, MakeSetter(&Objective::SetSpawnersCB));
  add(PT_BOOL, "ShowInGUI", CV_OFFSET(m_bShowInGUI));
  RegisterProperty(typeName, PropertyInfo::Group("Stay at area"));
  add(PT_FLOAT, "StayTime", CV_OFFSET(m_fStayTime));
  add(PT_ENUM, "RequiredCreatures", CV_OFFSET(m_iRequiredCreatures));
  add(PT_STRING, "Areas", CV_OFFSET(m_asAreas), TARGETS, MakeSetter(&Objective::SetAreasCB));
}

// ---------------------------------------------------------------- setters of the names

void Objective::SetTargetNames(ObjectiveTarget* targets, String* names, int32_t count, const Variant* value,
                               uint32_t element) {
  // An element past the end of the arrays is ignored. Otherwise the target is set first and the
  // property text is copied back from it, so the text shows the entity's name even when an object
  // was passed in.
  if (element >= static_cast<uint32_t>(count)) return;
  targets[element].SetFromValue(value);
  names[element] = targets[element].GetName().c_str();
}

void Objective::SetObjectiveCameraCB(const Variant* value, uint32_t) {
  m_Camera.SetFromValue(value);
  m_sObjectiveCamera = m_Camera.GetName().c_str();
}

void Objective::SetEnemySpawnersCB(const Variant* value, uint32_t element) {
  SetTargetNames(m_aEnemySpawners, m_asEnemySpawners, ENEMY_SPAWNERS, value, element);
}
void Objective::SetKeepAliveSpawnersCB(const Variant* value, uint32_t element) {
  SetTargetNames(m_aKeepAliveSpawners, m_asKeepAliveSpawners, TARGETS, value, element);
}
void Objective::SetPickupsBoxesCB(const Variant* value, uint32_t element) {
  SetTargetNames(m_aPickupsBoxes, m_asPickupsBoxes, TARGETS, value, element);
}
void Objective::SetMapActorsCB(const Variant* value, uint32_t element) {
  SetTargetNames(m_aMapActors, m_asMapActors, TARGETS, value, element);
}
void Objective::SetSpawnersCB(const Variant* value, uint32_t element) {
  SetTargetNames(m_aSpawners, m_asSpawners, TARGETS, value, element);
}
void Objective::SetAreasCB(const Variant* value, uint32_t element) {
  SetTargetNames(m_aAreas, m_asAreas, TARGETS, value, element);
}

// ---------------------------------------------------------------- state setters

void Objective::SetEnabled(bool on) {
  // The bool is wrapped in a Variant so that calls from code take the same path as property
  // writes. The three setters below do likewise.
  const Variant value(on);
  SetEnabledCB(&value, 0);
}
void Objective::SetCompleted(bool on) {
  const Variant value(on);
  SetCompletedCB(&value, 0);
}
void Objective::SetFailed(bool on) {
  const Variant value(on);
  SetFailedCB(&value, 0);
}
void Objective::SetEnded(bool on) {
  const Variant value(on);
  SetEndedCB(&value, 0);
}

void Objective::SetEndedCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_bEnded = value->ToBool();
  // The value decides only the flag; the switch-off and the spawner resets below run for false as
  // well.
  SetEnabled(false);
  for (ObjectiveTarget& target : m_aEnemySpawners)
    if (CreatureSpawner* spawner = As<CreatureSpawner>(target)) spawner->Reset();
  ObjectiveSystem* system = ObjectiveSystem::Get();
  Objective* next = system ? system->GetActiveObjective(0) : nullptr;
  for (int32_t i = 0; i < TARGETS; ++i) {
    CreatureSpawner* spawner = As<CreatureSpawner>(m_aSpawners[i]);
    if (!spawner) continue;
    // A secondary leaves its spawners running unless a primary follows that
    // does not use the same spawner in the same slot.
    if (!m_bPrimary && (!next || !next->IsPrimary() || m_aSpawners[i].GetName() == next->GetSpawnerName(i)))
      continue;
    spawner->Reset();
  }
  // OnResult sets m_bCompleted before it calls SetEnded, which is how a completed end is told from
  // a failed one here.
  if (m_bPrimary && m_bCompleted) CompletionEffect();
}

void Objective::SetCompletedCB(const Variant* value, uint32_t) {
  if (!value) return;
  OnResult(value->ToBool(), true);
}

void Objective::SetFailedCB(const Variant* value, uint32_t) {
  if (!value) return;
  OnResult(value->ToBool(), false);
}

// Writing false into Completed or Failed only clears the flag: the end, the
// switch-off and the dialogue belong to a result.
void Objective::OnResult(bool value, bool completed) {
  bool& flag = completed ? m_bCompleted : m_bFailed;
  if (!value) {
    flag = false;
    return;
  }
  // One result per objective: a later one, or one its own result script
  // writes while it runs, changes nothing.
  if (m_bCompleted || m_bFailed) return;
  flag = true;
  const String& script = completed ? m_sOnComplete : m_sOnFail;
  if (!script.IsEmpty())
    if (IScriptHost* host = GetScriptHost()) host->RunString(script.c_str(), this, 0, 0.0f);
  // The system hears of the end before SetEnded runs, because SetEndedCB asks it for the active
  // objective to decide which spawners to reset.
  if (ObjectiveSystem* system = ObjectiveSystem::Get()) system->OnObjectiveEnded(this);
  SetEnded(true);
  SetEnabled(false);
  ShowDialogText(completed ? m_sCompleteDialog : m_sFailDialog);
  if (!completed) return;
  Game* game = Game::Get();
  // Only a completion in game type 0, the one IsOnlineGame calls not online, scores here. The
  // points go to the local slot, and only if it has lives left and a character.
  if (!game || game->GetGameType() != 0) return;
  PlayerSlot& slot = game->GetSlot(game->GetLocalSlotIndex());
  if (slot.uLives != 0 && slot.GetCharacter()) slot.AddScore(m_iScore);
}

// The dialogue of a key of the Lua table Texts, shown by the script function
// ShowDialog; the key is looked up, never compiled.
void Objective::ShowDialogText(const String& key) const {
  if (key.IsEmpty()) return;
  IScriptHost* host = GetScriptHost();
  if (!host) return;
  Variant text;
  // A key missing from the table is logged and shows nothing; the objective's result stands either
  // way.
  if (!host->GetGlobalField("Texts", key.c_str(), text)) {
    CV_LOG(LOG_WARNING, "Objective::ShowDialog->WARNING: %s", "No dialogue Texts['%s'] for %s", key.c_str(),
           GetName().c_str());
    return;
  }
  host->CallFunction("ShowDialog", nullptr, &text, 1, nullptr);
}

// ---------------------------------------------------------------- scene and restart

void Objective::onAddToScene() {
  ObjectiveSystem* system = ObjectiveSystem::Get();
  // The flag records that the system's reference was taken. Joining again takes no second one, and
  // without a system none is taken, so leaving knows whether there is one to release.
  if (system && !m_bSystemReference) {
    AddRef();
    m_bSystemReference = true;
    system->RegisterObjective(this);
  }
  // GameActor's step files the objective in the map's registry under its id.
  GameActor::onAddToScene();
  Restart();
  // Update has work even while the objective is disabled, since it counts down the start delay, so
  // it must not depend on visibility.
  SetActivationType(ACTIVATION_ALWAYS_ACTIVE);
}

void Objective::onRemoveFromScene() {
  ObjectiveSystem* system = ObjectiveSystem::Get();
  const bool held = m_bSystemReference;
  // The flag is cleared before the system is called and its old value kept in a local, so a nested
  // call cannot release the same reference twice.
  m_bSystemReference = false;
  if (system && held) system->UnregisterObjective(this);
  AddRef();  // the release below must not delete us inside our own call
  if (held) Release();
  GameActor::onRemoveFromScene();
  // The targets' references go back here; kept, they would hold the entities in memory after the
  // objective has left. The enemy spawners have an array length of their own and so need a
  // separate loop.
  for (ObjectiveTarget* list : {m_aKeepAliveSpawners, m_aPickupsBoxes, m_aMapActors, m_aSpawners, m_aAreas})
    for (int32_t i = 0; i < TARGETS; ++i) list[i].Clear();
  for (ObjectiveTarget& target : m_aEnemySpawners) target.Clear();
  m_Camera.Clear();
  Release();
}

void Objective::Restart() {
  RestoreSpawnerLocals();
  if (m_iObjectiveType == DESTROY || m_iObjectiveType == PROTECT)
    for (ObjectiveTarget& target : m_aMapActors)
      if (MapActor* actor = As<MapActor>(target)) {
        actor->SetObjectiveLock(true);
        SetProperty(Variant(false), actor, "ShowHealth");
      }
  for (ObjectiveTarget& target : m_aPickupsBoxes)
    if (Entity* box = target.Get())
      if (ObjectiveAreas::IsPickupsBox(box)) SetProperty(Variant(true), box, "RespawnHold");
  SetEnabled(false);
  m_fTimeLeft = m_fTime;
  m_iRemainingCount = 0;
  m_iTargetCount = 0;
  // The flags are written directly: going through SetEnded(false) would reset the spawners and
  // switch the objective off once more.
  m_bEnded = m_bCompleted = m_bFailed = false;
  m_fStartCountdown = 0.0f;
  m_Camera.Resolve();
  // Only a primary switches the generic enemy spawners off on restart; a secondary leaves them as
  // they are. The spawners of the other two lists are switched off in either case.
  if (m_bPrimary)
    for (ObjectiveTarget& target : m_aEnemySpawners)
      if (CreatureSpawner* spawner = As<CreatureSpawner>(target)) CreatureSpawner::SetEnabledValue(spawner, false);
  for (int32_t i = 0; i < TARGETS; ++i) {
    if (CreatureSpawner* spawner = As<CreatureSpawner>(m_aKeepAliveSpawners[i]))
      CreatureSpawner::SetEnabledValue(spawner, false);
    if (CreatureSpawner* spawner = As<CreatureSpawner>(m_aSpawners[i]))
      CreatureSpawner::SetEnabledValue(spawner, false);
  }
}

// Compares only the entities already held and resolves nothing, so an actor that is named but not
// yet looked up gives false.
bool Objective::HasMapActor(const PluginNode* actor) const {
  if (!actor || actor->IsDeleted()) return false;
  for (const ObjectiveTarget& target : m_aMapActors)
    if (target.GetHeld() == actor) return true;
  return false;
}

// ---------------------------------------------------------------- per frame

void Objective::Update() {
  Entity::Update();
  const float seconds = FrameSeconds();
  Game* game = Game::Get();
  if (!game || game->GetState() != GS_GAME || !m_bEnabled) {
    // The start delay runs whenever the objective is disabled or the game is not in play. With 0.3
    // s left and frames of 0.2 s it reaches 0.1, then -0.1: it is set to 0 and the objective
    // enabled. The first test comes with the next frame at the earliest, as this branch returns.
    if (m_fStartCountdown > 0.0f) {
      m_fStartCountdown -= seconds;
      if (m_fStartCountdown <= 0.0f) {
        m_fStartCountdown = 0.0f;
        SetEnabled(true);
      }
    }
    return;
  }
  // The countdown stops once it is below 0, so it passes zero by one frame at most. An objective
  // with a Time of 0 also drops below 0 on its first frame, which is why TestArea looks at m_fTime
  // as well.
  if (m_fTimeLeft >= 0.0f) m_fTimeLeft -= seconds;
  RunTest(seconds);
}

void Objective::RunTest(float seconds) {
  switch (m_iObjectiveType) {
    case DESTROY:
    case PROTECT:
      TestDestroyProtect();
      break;
    case KILL:
      TestKill();
      break;
    case KEEP_ALIVE:
      TestKeepAlive();
      break;
    case HOLD_AREA:
    case KEEP_ENEMIES_OUT:
    case SAFEKEEP_CREATURES:
      // This is the one test that needs the frame's length, because it adds up held time; the
      // others work out their counts afresh on each call.
      TestArea(seconds);
      break;
    default:
      break;
  }
}

void Objective::TestDestroyProtect() {
  int32_t total = 0, destroyed = 0;
  for (ObjectiveTarget& target : m_aMapActors) {
    if (!target.Resolve()) continue;
    // A resolved entity that is not a MapActor counts towards the total but never as destroyed, so
    // all of them broken can then not be reached, only the target count.
    ++total;
    if (auto* actor = dynamic_cast<MapActor*>(target.GetHeld()); actor && actor->AreAllPiecesBroken()) ++destroyed;
  }
  // A network client resolves and counts its targets but decides nothing; the same check stands
  // before the verdict in each of the tests.
  if (ObjectiveAuthority::IsNetworkClient()) return;
  // Destroy with nothing resolved completes at once (0 of 0 broken). Protect
  // with nothing resolved has nothing that can break: only its time decides.
  const bool counted = destroyed == total || destroyed >= m_iTargetCount;
  if (m_iObjectiveType == DESTROY) {
    if (counted) {
      SetCompleted(true);
      return;
    }
    if (TimeUp()) SetFailed(true);
    return;
  }
  // The loss is checked before the time, so an actor that breaks in the frame in which the time
  // runs out still fails the objective.
  if (total > 0 && counted) {
    SetFailed(true);
    return;
  }
  if (TimeUp()) SetCompleted(true);
}

void Objective::TestKill() {
  // The count starts afresh from the target on each call because GetRemovedCount gives a running
  // total, not the removals of one frame.
  m_iRemainingCount = m_iTargetCount;
  int32_t total = 0, done = 0;
  for (ObjectiveTarget& target : m_aSpawners) {
    if (!target.Resolve()) continue;
    ++total;
    auto* spawner = dynamic_cast<CreatureSpawner*>(target.GetHeld());
    if (!spawner) continue;
    if (spawner->IsFinalized()) ++done;
    const int32_t removed = static_cast<int32_t>(spawner->GetRemovedCount());
    // Held at 0 rather than going negative: a target of 10 with 4 and 7 creatures removed goes to
    // 6, then to 0.
    m_iRemainingCount = m_iRemainingCount > removed ? m_iRemainingCount - removed : 0;
  }
  if (ObjectiveAuthority::IsNetworkClient()) return;
  // A count of 0 (no quota, no at-once limit) says nothing: the spawners'
  // finalising decides then.
  if (done == total || (m_iRemainingCount == 0 && m_iTargetCount > 0)) {
    SetCompleted(true);
    return;
  }
  if (TimeUp()) SetFailed(true);
}

void Objective::TestKeepAlive() {
  m_iRemainingCount = m_iTargetCount;
  // Starts true, so with no enemy spawner resolved the enemies count as finished, and an untimed
  // objective completes on its first test unless a creature was lost.
  bool allFinished = true;
  for (ObjectiveTarget& target : m_aSpawners)
    if (CreatureSpawner* spawner = As<CreatureSpawner>(target)) allFinished = allFinished && spawner->IsFinalized();
  for (ObjectiveTarget& target : m_aKeepAliveSpawners)
    if (CreatureSpawner* spawner = As<CreatureSpawner>(target))
      m_iRemainingCount -= static_cast<int32_t>(spawner->GetRemovedCount());
  if (ObjectiveAuthority::IsNetworkClient()) return;
  // One removed creature is enough to fail: a target of 5 with 1 removed leaves 4. Only equality
  // matters, so the count is not held at 0.
  if (m_iRemainingCount != m_iTargetCount) {
    SetFailed(true);
    return;
  }
  // Finished enemy spawners end only an objective without a time. With a Time of 60 the creatures
  // must last the full 60 seconds, even if the enemies are gone sooner.
  if (allFinished && m_fTime <= 0.0f) {
    SetCompleted(true);
    return;
  }
  if (TimeUp()) SetCompleted(true);
}

void Objective::TestArea(float seconds) {
  int32_t resolved = 0, held = 0;
  for (ObjectiveTarget& target : m_aAreas) {
    if (!target.Resolve()) continue;
    // An entity that resolves but is not an area trigger counts here and never as held, so it
    // keeps the held time from growing.
    ++resolved;
    Entity* trigger = target.GetHeld();
    if (ObjectiveAreas::IsAreaTrigger(trigger) && ObjectiveAreas::Holds(trigger)) ++held;
  }
  // No resolved area is no area held.
  if (resolved > 0 && held == resolved) {
    m_fHeldTime += seconds;
  } else if (m_fHeldTime > 0.0f) {
    // Leaving drains the held time at twice the speed it grew: 6 s held and then 2 s away leave 2
    // s. A short absence costs progress but not all of it.
    m_fHeldTime -= 2.0f * seconds;
    if (m_fHeldTime < 0.0f) m_fHeldTime = 0.0f;
  }
  if (ObjectiveAuthority::IsNetworkClient()) return;
  // The deadline goes first, so it wins if both are reached in the same frame. Without a Time it
  // never applies. The stay must be exceeded, not just met, so even a StayTime of 0 needs a frame
  // with every resolved area held.
  if (m_fTime > 0.0f && m_fTimeLeft < 0.0f)
    SetFailed(true);
  else if (m_fHeldTime > m_fStayTime)
    SetCompleted(true);
}

// ---------------------------------------------------------------- authority

namespace ObjectiveAuthority {

bool IsNetworkClient() {
  INetworkSession* session = GetNetworkSession();
  // True only for a connected peer that is not the host. Without a session the answer is false, so
  // a local game decides its own results.
  return session && !session->IsHost() && session->IsConnectedClient();
}

bool IsOnlineGame() {
  Game* game = Game::Get();
  return game && game->GetGameType() != 0;
}

}  // namespace ObjectiveAuthority
