// The setter of an objective's Enabled: switching on takes hold of the
// targets (spawners, boxes, areas, map actors), fixes the count the test
// measures, aims attackers, shows the start dialogue and plays the camera;
// switching off lets go of all of it again.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/UserData.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterHelpers.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveAreas.h"
#include "game/logic/ObjectiveHelpers.h"
#include "game/logic/ObjectiveServices.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/mapobjects/CreatureSpawner.h"
#include "game/mapobjects/MapActor.h"

using namespace Corvane;

namespace {

// The two orders mirror each other: RespawnHold is raised only after the box is disabled and
// dropped before it is enabled, so this function never leaves a box enabled with the hold set,
// even between its two writes.
void SetBoxEnabled(Entity* box, bool on) {
  if (!on) {
    SetProperty(Variant(false), box, "Enabled");
    SetProperty(Variant(true), box, "RespawnHold");
    return;
  }
  SetProperty(Variant(false), box, "RespawnHold");
  SetProperty(Variant(true), box, "Enabled");
}

}  // namespace

using ObjectiveHelpers::As;
using ObjectiveHelpers::Heading;
using ObjectiveHelpers::Pack16;

// The mask wraps the index instead of rejecting it: 5 reads slot 1 and -1 reads slot 3. Get looks
// the name up again, and a target that is no CreatureSpawner gives null.
CreatureSpawner* Objective::GetSpawner(int32_t index) {
  return dynamic_cast<CreatureSpawner*>(m_aSpawners[index & 3].Get());
}

// The larger of the spawner's two limits for the current player count, cut to a whole number:
// limits of 7.5 and 4 give 7. Without a game it counts one player; zero or negative limits give 0.
int32_t Objective::TargetShare(const CreatureSpawner* spawner) {
  if (!spawner) return 0;
  Game* game = Game::Get();
  const float players = game ? static_cast<float>(game->GetPlayerCount()) : 1.0f;
  const float s = std::max(spawner->GetMaxCreaturesToSpawn(players), spawner->GetMaxCreaturesAtOnce(players));
  return s > 0.0f ? static_cast<int32_t>(s) : 0;
}

// Writing the value already held does nothing, so a repeated switch-on neither restarts spawners
// nor resets the time. m_bEnabled itself is written inside SwitchOn and SwitchOff.
void Objective::SetEnabledCB(const Variant* value, uint32_t) {
  if (!value) return;
  const bool on = value->ToBool();
  if (on == m_bEnabled) return;
  m_iRemainingCount = 0;
  m_iTargetCount = 0;
  if (on)
    SwitchOn();
  else
    SwitchOff();
  // SwitchOn adds up only the target count, so the remaining count starts equal to it here;
  // SwitchOff adds nothing and both stay 0.
  m_iRemainingCount = m_iTargetCount;
}

// An empty name is an unused slot and stays silent; only a name that finds no live object is
// logged.
void Objective::WarnUnresolved() {
  auto warn = [&](ObjectiveTarget& target) {
    if (!target.GetName().empty() && !target.Resolve())
      CV_LOG(LOG_WARNING, "Objective::SetEnabledCB->Warning: %s", "%s: no target named %s", GetName().c_str(),
             target.GetName().c_str());
  };
  for (ObjectiveTarget& target : m_aEnemySpawners) warn(target);
  for (int32_t i = 0; i < TARGETS; ++i) {
    warn(m_aKeepAliveSpawners[i]);
    warn(m_aPickupsBoxes[i]);
    warn(m_aMapActors[i]);
    warn(m_aSpawners[i]);
    warn(m_aAreas[i]);
  }
  warn(m_Camera);
}

void Objective::SwitchOn() {
  WarnUnresolved();
  for (ObjectiveTarget& target : m_aPickupsBoxes)
    if (Entity* box = target.Get(); box && ObjectiveAreas::IsPickupsBox(box)) SetBoxEnabled(box, true);
  m_fTimeLeft = m_fTime;
  // Set before the event is sent and the activation script runs, so both find the objective
  // already enabled with its full time.
  m_bEnabled = true;
  m_fHeldTime = 0.0f;
  const bool client = ObjectiveAuthority::IsNetworkClient();
  // The event number fills the high half of the word and the low 16 bits of the network id the
  // other: id 0x12345 is sent as 0x2345. The activation script below runs on clients too.
  if (!client)
    if (IObjectiveMessages* messages = GetObjectiveMessages())
      messages->SendObjectiveEvent(ObjectiveSystem::EVENT_ENABLED << 16 |
                                   (static_cast<uint32_t>(m_iNetworkID) & 0xFFFFu));
  if (!m_sOnActivate.IsEmpty())
    if (IScriptHost* host = GetScriptHost()) host->RunString(m_sOnActivate.c_str(), this, 0, 0.0f);
  // These spawners are restarted and enabled for every objective type but add nothing to
  // m_iTargetCount.
  for (ObjectiveTarget& target : m_aEnemySpawners)
    if (CreatureSpawner* spawner = As<CreatureSpawner>(target)) {
      spawner->Restart();
      CreatureSpawner::SetEnabledValue(spawner, true);
    }
  // In this branch each live map actor counts 1, and spawners add their share unless the type is
  // PROTECT or DESTROY. A KILL objective with no map actors and spawner shares of 6 and 4 gets 10;
  // DESTROY with three actors gets 3, whatever its spawners.
  if (m_iObjectiveType != KEEP_ALIVE && m_iObjectiveType != SAFEKEEP_CREATURES) {
    for (int32_t i = 0; i < TARGETS; ++i) {
      if (MapActor* actor = As<MapActor>(m_aMapActors[i])) {
        actor->SetObjectiveLock(false);
        SetProperty(Variant(m_bShowHealth), actor, "ShowHealth");
        ++m_iTargetCount;
      }
      if (Entity* area = m_aAreas[i].Get(); area && ObjectiveAreas::IsAreaTrigger(area))
        ObjectiveAreas::SwitchOn(area, "", m_iRequiredCreatures);
      if (CreatureSpawner* keeper = As<CreatureSpawner>(m_aKeepAliveSpawners[i]))
        CreatureSpawner::SetEnabledValue(keeper, true);
      if (CreatureSpawner* spawner = As<CreatureSpawner>(m_aSpawners[i])) {
        spawner->Restart();
        CreatureSpawner::SetEnabledValue(spawner, true);
        // Pairing is by slot: spawner 2 is aimed at map actor 2. If that slot has no live actor,
        // the spawner's TargetName is left alone.
        if (m_iObjectiveType == PROTECT) {
          // The creatures attack the named actor once in the scene: the name
          // is kept as a value, looked up natively, never compiled.
          if (MapActor* actor = As<MapActor>(m_aMapActors[i]))
            WriteSpawnerLocal(m_aSpawners[i], "TargetName", actor->GetName().ToStdString());
        } else if (m_iObjectiveType != DESTROY) {
          m_iTargetCount += TargetShare(spawner);
        }
      }
    }
  } else {
    // Filled over all slots first, because the pairing below needs both complete lists. Attackers
    // are kept as targets, not spawners, since WriteSpawnerLocal identifies its records by the
    // target's address.
    std::vector<CreatureSpawner*> keepers;
    std::vector<ObjectiveTarget*> attackers;
    for (int32_t i = 0; i < TARGETS; ++i) {
      if (CreatureSpawner* keeper = As<CreatureSpawner>(m_aKeepAliveSpawners[i])) {
        Game* game = Game::Get();
        const int32_t team = game ? game->GetSlot(0).iTeam : 0;
        keeper->Restart();
        CreatureSpawner::SetEnabledValue(keeper, true);
        char text[160];
        // KEEP_ALIVE creatures can be hurt and show their health; SAFEKEEP_CREATURES ones are
        // invulnerable and interactuable instead. Both join the team of player slot 0.
        std::snprintf(text, sizeof(text),
                      m_iObjectiveType == KEEP_ALIVE
                          ? "ShowHealth=1;TeamID=%i;Invulnerable=false;Interactuable=false;UnTargeteable=false"
                          : "ShowHealth=0;TeamID=%i;Invulnerable=true;Interactuable=true;UnTargeteable=false",
                      team);
        WriteSpawnerLocal(m_aKeepAliveSpawners[i], "LocalScript", text);
        keepers.push_back(keeper);
        m_iTargetCount += TargetShare(keeper);
      }
      if (Entity* area = m_aAreas[i].Get(); area && ObjectiveAreas::IsAreaTrigger(area)) {
        // The test is on the name alone, so a keeper that was not found still selects the named
        // form, and m_iRequiredCreatures is then ignored for this area.
        const bool named = !m_aKeepAliveSpawners[i].GetName().empty();
        ObjectiveAreas::SwitchOn(area, named ? m_aKeepAliveSpawners[i].GetName().c_str() : "",
                                 named ? 9 : m_iRequiredCreatures);
      }
    }
    for (ObjectiveTarget& target : m_aSpawners)
      if (CreatureSpawner* spawner = As<CreatureSpawner>(target)) {
        spawner->Restart();
        const Variant enabled(true);
        spawner->SetEnabledCB(&enabled, 0);
        attackers.push_back(&target);
      }
    // Always four rounds, so each attacker gets a target, and a later round overwrites an earlier
    // one. With three attackers and two keepers, round 3 returns to attacker 0 and moves it from
    // keeper 0 to keeper 1.
    if (!keepers.empty() && !attackers.empty())
      for (size_t k = 0; k < TARGETS; ++k)
        WriteSpawnerLocal(*attackers[k % attackers.size()], "TargetName",
                          keepers[k % keepers.size()]->GetName().ToStdString());
    m_iRemainingCount = 0;
  }
  if (!client) ShowDialogText(m_sStartDialog);
  if (!m_sObjectiveCamera.IsEmpty()) PlayCamera();
}

void Objective::PlayCamera() {
  if (ObjectiveSystem* system = ObjectiveSystem::Get())
    system->PlayCamera(m_sObjectiveCamera.ToStdString(), m_fCameraSpeedIn * 0.1f, m_fCameraStayTime,
                       m_fCameraSpeedOut * 0.1f);
  Game* game = Game::Get();
  if (!game) return;
  // A stay of 2.5 gives 26. It travels in the high half of the second parameter, so only its low
  // 16 bits arrive.
  const int32_t frames = 1 + static_cast<int32_t>(10.0f * m_fCameraStayTime);
  game->ForEachCharacter([&](GameActor* actor) {
    auto* character = dynamic_cast<Character*>(actor);
    if (!character || character->IsDeleted()) return;
    const uint32_t params[2] = {Pack16(Heading(character), 0), Pack16(0, frames)};
    character->GetRunner().RequestAction(ACTION_POSE, params);
  });
}

void Objective::SwitchOff() {
  m_bEnabled = false;
  // Done before the spawners below are restarted, so they restart with their own values back.
  RestoreSpawnerLocals();
  for (ObjectiveTarget& target : m_aPickupsBoxes)
    if (Entity* box = target.Get(); box && ObjectiveAreas::IsPickupsBox(box)) SetBoxEnabled(box, false);
  ObjectiveSystem* system = ObjectiveSystem::Get();
  Objective* next = system ? system->GetActiveObjective(0) : nullptr;
  for (int32_t i = 0; i < TARGETS; ++i) {
    if (MapActor* actor = As<MapActor>(m_aMapActors[i])) {
      SetProperty(Variant(false), actor, "ShowHealth");
      actor->SetObjectiveLock(m_iObjectiveType == PROTECT);
    }
    if (m_aSpawners[i].Resolve()) {
      // A non-primary objective leaves a spawner running when the active objective names the same
      // one in the same slot; a primary objective stops it regardless.
      const bool shared = !m_bPrimary && next && m_aSpawners[i].GetName() == next->GetSpawnerName(i);
      if (!shared)
        if (auto* spawner = dynamic_cast<CreatureSpawner*>(m_aSpawners[i].GetHeld())) {
          spawner->Restart();
          CreatureSpawner::SetEnabledValue(spawner, false);
        }
    }
    // Unlike the other spawners, keepers are disabled without a restart. Their creatures are made
    // untouchable, and living ones are told to hold unless that was already requested.
    if (CreatureSpawner* keeper = As<CreatureSpawner>(m_aKeepAliveSpawners[i])) {
      for (Character* creature : keeper->GetCreatures()) {
        if (!creature) continue;
        if (!creature->IsDead() && !creature->GetRunner().IsRequested(ACTION_HOLD))
          creature->GetRunner().RequestAction(ACTION_HOLD);
        creature->SetInteractuable(false);
        SetProperty(Variant(false), creature, "ShowHealth");
        SetProperty(Variant(true), creature, "Invulnerable");
        SetProperty(Variant(true), creature, "UnTargeteable");
      }
      const Variant off(false);
      keeper->SetEnabledCB(&off, 0);
    }
    if (Entity* area = m_aAreas[i].Get(); area && ObjectiveAreas::IsAreaTrigger(area)) ObjectiveAreas::SwitchOff(area);
  }
  for (ObjectiveTarget& target : m_aEnemySpawners)
    if (CreatureSpawner* spawner = As<CreatureSpawner>(target)) {
      spawner->Restart();
      const Variant off(false);
      spawner->SetEnabledCB(&off, 0);
    }
}

// Only the first write of a field saves the earlier value; later writes just update the text to
// compare with. Restoring therefore goes back to the state before the objective, not to an
// intermediate target.
void Objective::WriteSpawnerLocal(ObjectiveTarget& target, const char* field, const std::string& text) {
  CreatureSpawner* spawner = As<CreatureSpawner>(target);
  if (!spawner) return;
  Struct& locals = spawner->GetLocals();
  auto same = [&](const SpawnerLocal& w) { return w.pTarget == &target && w.sField == field; };
  auto it = std::find_if(m_aSpawnerLocals.begin(), m_aSpawnerLocals.end(), same);
  if (it == m_aSpawnerLocals.end()) {
    const Variant* before = locals.GetField(field);
    m_aSpawnerLocals.push_back({&target, field, text, before ? *before : Variant()});
  } else {
    it->sWritten = text;
  }
  locals.SetField(field, Variant(text.c_str()));
}

void Objective::RestoreSpawnerLocals() {
  std::vector<SpawnerLocal> written;
  // Emptying the list first makes a second call do nothing.
  written.swap(m_aSpawnerLocals);
  for (const SpawnerLocal& w : written) {
    CreatureSpawner* spawner = As<CreatureSpawner>(*w.pTarget);
    if (!spawner) continue;
    const Variant* now = spawner->GetLocals().GetField(w.sField);
    // If "Gate" was replaced by "Tower", "Gate" returns only while the field still reads "Tower";
    // any other value stays.
    if (now && now->GetType() == PT_STRING && now->ToStdString() == w.sWritten)
      spawner->GetLocals().SetField(w.sField, w.before);
  }
}

void Objective::CompletionEffect() {
  IGameEffects* effects = GetGameEffects();
  UserDataManager* templates = UserDataManager::Get();
  Resource* effectTemplate = templates ? templates->Find("FX/Misc/Player_objective_complete_fx") : nullptr;
  Game* game = Game::Get();
  if (!effects || !effectTemplate || !game) return;
  for (int32_t i = 0; i < Game::SLOT_COUNT; ++i) {
    auto* character = dynamic_cast<Entity*>(game->GetSlot(i).GetCharacter());
    if (!character) continue;
    if (Entity* effect = effects->CreateFromTemplate(effectTemplate, nullptr)) effect->SetPos(character->GetPos());
  }
}
