/*
 * Runs scripts when enough players, or all of a spawner's creatures, are inside an area, and again
 * when that stops being so. UpdateLogic gates on the enabled flag and the game state, then Step
 * counts, compares the result with m_bEntered and fires OnEnter or OnLeave on a change. A cooldown
 * can re-arm the trigger while the condition still holds. The counting also remembers a player
 * slot, which scripts read through the dynamic "Player" property, and ends the escort of carried
 * creatures that get deep enough into the area.
 */
#include "game/logic/AreaTrigger.h"

#include "game/characters/CharacterHelpers.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/Math.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/render/Material.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/MapRegistry.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/logic/TriggerScripting.h"
#include "game/mapobjects/CreatureSpawner.h"

using namespace Corvane;

// The order matters: for the player counts, Step takes the index plus one as the number needed, so
// "1 Player" at index 0 needs one.
const char* const AreaTrigger::CONDITION_NAMES[] = {
    "1 Player",  "2 Players", "3 Players", "4 players",         "5 players",
    "6 players", "7 players", "8 players", "All players alive", "Spawner's pawns",
    nullptr};

namespace {

// The "Player" record when the last slot found has no live character.
constexpr uint32_t NO_PLAYER_ID = 0xFFFFFFFEu;

// Gives null for a null node, another type of node, or a deleted or dead character, so callers
// need one check.
Character* LiveCharacter(PluginNode* node) {
  auto* character = dynamic_cast<Character*>(node);
  return character && !character->IsDeleted() && !character->IsDead() ? character : nullptr;
}

CharacterHelpers::CachedMaterial g_SquareOutline{"GUI/Area_Trigger_Square"};
CharacterHelpers::CachedMaterial g_RoundOutline{"GUI/Area_Trigger_Round"};

}  // namespace

void AreaTrigger::RegisterProperties(const char* typeName) {
  Area::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  RegisterProperty(typeName, PropertyInfo::Group("Attributes"));
  add(PT_BOOL, "InitialState", CV_OFFSET(m_bInitialState));
  // Enabled and Spawner have setters because a write must also change the activation type, or the
  // held spawner and the condition.
  add(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), MakeSetter(&AreaTrigger::SetEnabledCB));
  add(PT_BOOL, "EnableGroundMesh", CV_OFFSET(m_bEnableGroundMesh));
  add(PT_ENUM, "ConditionToCheck", CV_OFFSET(m_iConditionToCheck));
  add(PT_FLOAT, "Cooldown", CV_OFFSET(m_fCooldown));
  add(PT_INT, "CreaturesWithin", CV_OFFSET(m_iCreaturesWithin));
  add(PT_STRING, "Spawner", CV_OFFSET(m_sSpawner), MakeSetter(&AreaTrigger::SetSpawnerCB));
  add(PT_BOOL, "Attach", CV_OFFSET(m_bAttach));
  RegisterProperty(typeName, PropertyInfo::Group("Scripts"));
  add(PT_STRING, "OnEnter", CV_OFFSET(m_sOnEnter));
  add(PT_STRING, "OnLeave", CV_OFFSET(m_sOnLeave));
  RegisterFunction(typeName,
                   FunctionInfo("()", "SetAsActivated", "VOID", 0, MakeHandler(&AreaTrigger::SetAsActivatedFN)));
  RegisterFunction(typeName, FunctionInfo("()", "Restart", "VOID", 0, MakeHandler(&AreaTrigger::RestartFN)));
  RegisterSetCamera(typeName);
}

void AreaTrigger::Init() {
  Area::Init();
  m_iCreaturesWithin = 0;
  m_bEntered = false;
  m_uEnteredTime = 0;
}

// ---------------------------------------------------------------- setters

void AreaTrigger::SetEnabledCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_bEnabled = value->ToBool();
  SetActivationType(m_bEnabled ? ACTIVATION_ALWAYS_ACTIVE : ACTIVATION_VISIBILITY);
}

void AreaTrigger::SetEnabled(bool enabled) {
  const Variant value(enabled);
  SetEnabledCB(&value, 0);
}

// Takes a spawner by name or as an object. Either form with a non-empty name also switches the
// condition to the spawner's pawns; an empty name leaves the condition alone.
void AreaTrigger::SetSpawnerCB(const Variant* value, uint32_t) {
  if (!value) return;
  if (value->GetType() == PT_STRING) {
    const std::string name = value->ToStdString();
    m_sSpawner = name.c_str();
    // The old spawner must go, or GetSpawner would keep returning it instead of looking up the new
    // name.
    m_Spawner.Set(nullptr);
    m_sSpawnerRef = name;
    if (name.empty()) return;
  } else if (auto* spawner = dynamic_cast<CreatureSpawner*>(value->ToObject());
             spawner && value->GetType() == PT_OBJECT) {
    m_sSpawner = spawner->GetName();
    m_Spawner.Set(spawner);
    m_sSpawnerRef = spawner->GetName().ToStdString();
    if (m_sSpawnerRef.empty()) return;
  } else {
    return;
  }
  m_iConditionToCheck = CONDITION_SPAWNER_PAWNS;
}

void AreaTrigger::SetSpawner(const char* name) {
  const Variant value(name ? name : "");
  SetSpawnerCB(&value, 0);
}

// Looks the name up on demand and keeps what it finds. A failed search is repeated at the next
// call, so the name may be set before the spawner is in the scene.
CreatureSpawner* AreaTrigger::GetSpawner() {
  if (CreatureSpawner* held = m_Spawner.Get()) return held;
  if (m_sSpawnerRef.empty()) return nullptr;
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  auto* found = scene ? dynamic_cast<CreatureSpawner*>(scene->Find(m_sSpawnerRef.c_str())) : nullptr;
  if (!found || found->IsDeleted()) return nullptr;
  m_Spawner.Set(found);
  return found;
}

// Forgets the held spawner and the lookup name; the text in m_sSpawner stays.
void AreaTrigger::ClearSpawner() {
  m_Spawner.Set(nullptr);
  m_sSpawnerRef.clear();
}

// ---------------------------------------------------------------- counting

int32_t AreaTrigger::CountPlayersInside() {
  Game* game = Game::Get();
  if (!game) return 0;
  int32_t inside = 0;
  for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
    Character* character = LiveCharacter(game->GetSlot(i).GetCharacter());
    // Health must be above zero here, which the alive count in Step does not ask.
    if (!character || !(character->GetHealth() > 0.0f)) continue;
    if (!IsInside(character->GetPos())) continue;
    // The highest slot inside wins: with players of slots 1 and 3 inside, "Player" refers to slot
    // 3.
    m_iLastPlayerSlot = i;
    ++inside;
  }
  return inside;
}

int32_t AreaTrigger::CountSpawnerPawnsInside(bool* allInside) {
  if (allInside) *allInside = false;
  CreatureSpawner* spawner = GetSpawner();
  if (!spawner) return 0;
  // A copy: ending an escort may change what the spawner lists.
  const std::vector<Character*> creatures = spawner->GetCreatures();
  int32_t inside = 0;
  for (Character* creature : creatures) {
    if (!creature || creature->IsDeleted() || creature->IsDead()) continue;
    // The local point is kept, instead of calling IsInside, because the deeper test below needs it
    // too.
    const Vector3 local = ToLocal(creature->GetPos());
    const bool in = m_iFormType == FORM_RADIAL ? IsInsideRadial(local, this)
                    : m_iFormType == FORM_SQUARE ? IsInsideSquare(local, this)
                                                 : false;
    if (!in) continue;
    ++inside;
    Actions::ActionRunner& runner = creature->GetRunner();
    if (!runner.IsRunning(ACTION_CARRIED)) continue;
    // In the inner two thirds the escort ends: the hostage is delivered.
    const Vector3 inner(local.x * 1.5f, local.y * 1.5f, local.z * 1.5f);
    // Scaling the point by 1.5 shrinks the area: with a radius of 10, a creature 6 away tests as 9
    // and is deep, one 7 away tests as 10.5 and is not. Other forms were already skipped above, so
    // two cases are enough.
    const bool deep = m_iFormType == FORM_RADIAL ? IsInsideRadial(inner, this) : IsInsideSquare(inner, this);
    if (!deep) continue;
    const Actions::RunningAction* carried = runner.FindRunningAction(ACTION_CARRIED);
    // The leader's id is read from the carried action before either action is stopped. Without a
    // leader the creature is still released.
    const int32_t leaderId = carried ? static_cast<int32_t>(carried->Param0) : 0;
    if (auto* leader = dynamic_cast<Character*>(MapRegistry::FindGameActor(leaderId)))
      leader->GetRunner().StopAction(ACTION_CARRY);
    runner.StopAction(ACTION_CARRIED);
    creature->SetInteractuable(false);
  }
  // Measured against the whole list, so a dead creature still listed keeps this false: three
  // listed and two inside is not all. An empty list is not all either.
  if (allInside) *allInside = !creatures.empty() && inside >= static_cast<int32_t>(creatures.size());
  return inside;
}

// ---------------------------------------------------------------- update

void AreaTrigger::UpdateLogic() {
  Area::UpdateLogic();
  // While disabled, paused or out of the game nothing is counted and the cooldown stands still;
  // the base update has still run.
  if (!m_bEnabled || !TriggerScripting::InGame() || TriggerScripting::GamePaused()) return;
  Step(TriggerScripting::FrameMicroseconds());
}

// Does one update with the frame time passed in. Scripts fire only when the condition and
// m_bEntered differ, so a condition that keeps holding does not run OnEnter every frame.
void AreaTrigger::Step(uint64_t frameMicroseconds) {
  int32_t n = 0;
  bool holds = false;
  if (m_iConditionToCheck == CONDITION_SPAWNER_PAWNS) {
    n = CountSpawnerPawnsInside(&holds);
  } else {
    int32_t alive = 0;
    if (Game* game = Game::Get())
      for (int32_t i = 0; i < Game::SLOT_COUNT; ++i)
        if (LiveCharacter(game->GetSlot(i).GetCharacter())) ++alive;
    n = CountPlayersInside();
    if (m_iConditionToCheck == CONDITION_ALL_PLAYERS_ALIVE)
      holds = alive > 0 && n >= alive;  // nobody alive holds nothing
    else
      holds = n >= m_iConditionToCheck + 1;
    ClearSpawner();
  }
  m_iCreaturesWithin = n;

  if (holds && !m_bEntered) {
    // The state is set before the script runs, so a Restart or SetAsActivated called from OnEnter
    // is not overwritten afterwards.
    m_bEntered = true;
    m_uEnteredTime = 0;
    RunOnEnter();
  } else if (!holds && m_bEntered) {
    m_bEntered = false;
    m_uEnteredTime = 0;
    RunOnLeave();
    // Reset only after OnLeave, so that script can still read the last player found.
    m_iLastPlayerSlot = 0;
  }

  // Queued before the cooldown is checked. When the cooldown ends and the condition still holds,
  // the next Step enters again before drawing, so the outline does not flash red in between.
  if (m_bEnableGroundMesh) QueueOutline();

  // With a cooldown of 0 or less, OnEnter runs once and then waits for the condition to fail.
  if (m_bEntered && m_fCooldown > 0.0f) {
    m_uEnteredTime += frameMicroseconds;
    // Entered ends without OnLeave, so OnEnter runs again while the condition holds.
    if (MicrosecondsReach(m_uEnteredTime, m_fCooldown)) m_bEntered = false;
  }
}

PluginNode* AreaTrigger::GetOutlineMaterial() const {
  return m_iFormType == FORM_SQUARE ? g_SquareOutline.Get() : g_RoundOutline.Get();
}

// Spans h to each side of the position on x and z: an AreaSize of 16 has side 4 and h = 2. A
// negative size counts as 0, since its root would be NaN. The turn is passed separately, as the
// negated yaw in radians, and the height travels in fFade.
GroundMeshEntry AreaTrigger::GetOutlineEntry() const {
  // The outline covers the area itself.
  const float h = m_iFormType == FORM_SQUARE ? std::sqrt(std::max(0.0f, m_fAreaSize)) * 0.5f : m_fRadius;
  float yaw = 0.0f;
  QuaternionToEuler(m_qRot, nullptr, &yaw, nullptr);
  GroundMeshEntry entry;
  entry.afMax[0] = m_vPos.x + h, entry.afMax[1] = m_vPos.z + h;
  entry.afMin[0] = m_vPos.x - h, entry.afMin[1] = m_vPos.z - h;
  entry.fAngle = -yaw * 0.017453292f;
  entry.fFade = m_vPos.y;
  entry.vColor = m_bEntered ? Vector4(0.0f, 1.0f, 0.0f, 1.0f) : Vector4(1.0f, 0.0f, 0.0f, 1.0f);
  return entry;
}

void AreaTrigger::QueueOutline() {
  auto* material = dynamic_cast<Material*>(GetOutlineMaterial());
  if (!material) return;
  // The drawing applies only a loaded material: ask for it the first time.
  if (material->GetLoadingState() == LS_NONE) material->Load();
  GroundMesh::QueueEntry(GroundMesh::MaterialKey(material), GetOutlineEntry());
}

void AreaTrigger::RunOnEnter() {
  if (m_sOnEnter.IsEmpty()) return;
  if (IScriptHost* host = GetScriptHost()) host->RunString(m_sOnEnter.c_str(), this, 0, 0.0f);
}

void AreaTrigger::RunOnLeave() {
  if (m_sOnLeave.IsEmpty()) return;
  if (IScriptHost* host = GetScriptHost()) host->RunString(m_sOnLeave.c_str(), this, 0, 0.0f);
}

// Marks the trigger as entered whatever the count says. If the condition does not hold, the next
// Step runs OnLeave; if it does, OnEnter is not run a second time.
void AreaTrigger::SetAsActivated(bool runOnEnter) {
  m_bEntered = true;
  m_uEnteredTime = 0;
  if (runOnEnter) RunOnEnter();
}

// Returns to InitialState, not to the last enabled state, and leaves without running OnLeave.
void AreaTrigger::Restart() {
  Area::Restart();
  SetEnabled(m_bInitialState);
  m_bEntered = false;
  m_uEnteredTime = 0;
}

// ---------------------------------------------------------------- script surface

Variant* AreaTrigger::SetAsActivatedFN(Variant* result, uint32_t argc, Variant* argv) {
  // Called without an argument, it does not run OnEnter.
  SetAsActivated(argc > 0 && argv && argv[0].ToBool());
  return result;
}

Variant* AreaTrigger::RestartFN(Variant* result, uint32_t, Variant*) {
  Restart();
  return result;
}


// Answers "Player" with a record whose id is the character's serial, or NO_PLAYER_ID when the
// remembered slot has no live character. Other names go to TriggerScripting.
PropertyInfo AreaTrigger::FindDynamicProperty(const char* name) {
  if (name && std::strcmp(name, "Player") == 0) {
    Game* game = Game::Get();
    Character* character = game ? LiveCharacter(game->GetSlot(m_iLastPlayerSlot).GetCharacter()) : nullptr;
    return TriggerScripting::ObjectRecord(character ? static_cast<uint32_t>(character->GetSerial()) : NO_PLAYER_ID,
                                          "Player");
  }
  return TriggerScripting::FindProperty(name);
}

PropertyInfo AreaTrigger::GetDynamicProperty(uint32_t id) {
  if (id == NO_PLAYER_ID) return TriggerScripting::ObjectRecord(NO_PLAYER_ID, "Player");
  return TriggerScripting::GetProperty(id);
}

Variant AreaTrigger::GetDynamicValue(uint32_t id, uint32_t element) {
  // The placeholder id reads as a null object, so a script can test for a missing player; it is
  // not passed on as a serial.
  if (id == NO_PLAYER_ID) return Variant(static_cast<Scriptable*>(nullptr));
  // The player's character is found by its id like any scene object.
  if (Game* game = Game::Get())
    if (Character* character = LiveCharacter(game->GetSlot(m_iLastPlayerSlot).GetCharacter()))
      if (static_cast<uint32_t>(character->GetSerial()) == id) return Variant(static_cast<Scriptable*>(character));
  return TriggerScripting::GetValue(id, element);
}

void AreaTrigger::SetDynamicValue(uint32_t id, uint32_t element, const Variant& value) {
  // There is no object behind this id, so the write is dropped.
  if (id == NO_PLAYER_ID) return;
  TriggerScripting::SetValue(id, element, value);
}
