/*
 * Drives one character through a stack of behaviours, of which the top one runs. Update counts
 * down a delayed script start, advances a microsecond clock, has the network authority choose a
 * target about every half second, clears the movement wishes and steps the top behaviour.
 * Behaviours removed while one is running wait in a list until the outermost step returns, so no
 * object is deleted under its own call. The target's mode decides what SelectTarget looks for, and
 * the condition queries read the result. The script methods at the end work on the same stack and
 * target.
 */
#include "game/ai/AIController.h"
#include "game/characters/Player.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/GameActor.h"
#include "engine/resources/NetworkSession.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/ai/AIManager.h"
#include "game/ai/Behavior.h"
#include "game/ai/BehaviorHelpers.h"
#include "game/ai/Behaviors.h"
#include "game/ai/PathQuery.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"

using namespace Corvane;
using AIBehavior::FloatBits;

namespace {

struct AITypeRow {
  const char* name;
  const char* combat;
  int32_t attack;  // what Attack(0) resolves to: 0 by top behaviour, 2 shot if armed, 5 Kamikaze, 9 assist
};

// Indexed directly by AI type, so the rows must stay in the order of the type numbers. A null
// combat name makes StartCombatBehavior push nothing and return false.
const AITypeRow kAITypes[AIController::AI_TYPE_COUNT] = {
    {"None", nullptr, 0},
    {"Idle", nullptr, 0},
    {"Melee - Walking", "AttackMelee", 0},
    {"Melee - Running", "AttackMeleeRunning", 0},
    {"Melee - Evading", "AttackEvadeing", 0},
    {"Melee - Shield Wielding", nullptr, 0},
    {"Ranged - Waves", "AttackRanged", 2},
    {"Ranged - Stay Away", "AttackRanged", 2},
    {"Ranged - Teleport", nullptr, 2},
    {"Ranged - Shield Wielding", "AttackShielded", 2},
    {"Ranged - Melee", "Attack", 2},
    {"Trap", nullptr, 0},
    {"Wanderer", nullptr, 0},
    {"Kamikaze", "Kamikaze", 5},
    {"Hold ground ranged", "HoldGround", 2},
    {"Hold ground melee", nullptr, 0},
    {"Turret", "Turret", 2},
    {"Assist friends", "FollowFriends", 9},
    {"Scripted", nullptr, 0},
};

constexpr float kDegreesToRadians = 0.017453292f;

// A null object and a missing property both read as 0; a caller that must tell absence from zero
// looks the property up first, as IsTargetDeadOrGone does.
float PropertyFloat(const Scriptable* object, const char* name) {
  if (!object) return 0.0f;
  const PropertyInfo* info = object->FindProperty(name);
  return info ? ReadProperty(*info, object, 0).ToFloat() : 0.0f;
}

bool PropertyBool(const Scriptable* object, const char* name) {
  if (!object) return false;
  const PropertyInfo* info = object->FindProperty(name);
  return info && ReadProperty(*info, object, 0).ToBool();
}

// Distance on the ground plane; height plays no part.
float DistSq(float ax, float az, float bx, float bz) { return (ax - bx) * (ax - bx) + (az - bz) * (az - bz); }

// Insertion by distance: ahead only of strictly farther entries.
void InsertCandidate(TargetCandidates* out, Character* candidate, float d2, float* distances, int32_t limit) {
  int32_t at = out->iCount;
  // A full list takes a newcomer only if it is nearer than the last entry, whose place it then
  // gets. With limit 4 and squared distances 1, 4, 9, 16, a 6 pushes out the 16 and leaves 1, 4,
  // 6, 9. The distances array runs parallel to the characters and must be shifted with them.
  if (at >= limit) {
    if (d2 >= distances[limit - 1]) return;
    at = limit - 1;
  } else {
    ++out->iCount;
  }
  while (at > 0 && distances[at - 1] > d2) {
    out->apCharacters[at] = out->apCharacters[at - 1];
    distances[at] = distances[at - 1];
    --at;
  }
  out->apCharacters[at] = candidate;
  distances[at] = d2;
}

void FinishCandidates(TargetCandidates* out) {
  out->fMeanX = out->fMeanZ = 0.0f;
  // Leaves the mean at 0 and avoids dividing by a count of zero.
  if (out->iCount == 0) return;
  for (int32_t i = 0; i < out->iCount; ++i) {
    out->fMeanX += out->apCharacters[i]->GetPos().x;
    out->fMeanZ += out->apCharacters[i]->GetPos().z;
  }
  out->fMeanX /= float(out->iCount);
  out->fMeanZ /= float(out->iCount);
}

// Accepts null, so the gatherers can pass the result of a failed cast straight in.
bool Targetable(Character* candidate, Character* self) {
  return candidate && !candidate->IsDeleted() && candidate != self && !candidate->IsUnTargeteable() &&
         !candidate->IsDead();
}

AIManager* Manager() { return AIManager::Get(); }

}  // namespace

bool IsNetworkAuthority() {
  INetworkSession* session = GetNetworkSession();
  Game* game = Game::Get();
  // Without a game, or with game type 0, this side decides even if there is no session; otherwise
  // only the host does.
  if (!game || game->GetGameType() == 0) return true;
  return session && session->IsHost();
}

bool IsActorInReach(GameActor* target, Character* character, float extra) {
  if (!target || !character) return false;
  const float own = character->GetCharSize().x * 0.5f;
  const float d2 = DistSq(target->GetPos().x, target->GetPos().z, character->GetPos().x, character->GetPos().z);
  if (Character* other = Character::Of(target)) {
    const float half = other->GetCharSize().x * 0.5f;
    // The larger of touching bodies and the extra reach counts, not their sum. With both bodies 1
    // wide and an extra reach of 2, this is max(0.5 + 0.5, 0.5 + 2) + 0.2 = 2.7 between the
    // centres.
    const float r = std::max(half + own, half + extra) + 0.2f;
    return d2 < r * r;
  }
  // Other actors: reached when within the character's half size and the extra
  // reach of its position (the ray along its forward direction comes with the
  // map objects' bodies).
  const float r = own + extra;
  return d2 < r * r;
}

// ---------------------------------------------------------------- life cycle

AIController::AIController() = default;

void AIController::SetCharacter(Character* character) {
  m_pCharacter = character;
  // Null for a character that is not a player, so Update can use the pointer itself as the test.
  m_pPlayer = dynamic_cast<Player*>(character);
}

AIController::~AIController() {
  DeleteStack();
  m_Target.Clear();
}

// Deletes the behaviours outright, without OnEnd or OnResume. No behaviour may be inside its step
// at this point, because the run depth is reset and the waiting list is emptied as well.
void AIController::DeleteStack() {
  for (IBehavior* behavior : m_aStack) delete behavior;
  m_aStack.clear();
  m_pTop = nullptr;
  m_pPrevious = nullptr;
  m_iRunDepth = 0;
  DeleteDropped();
}

// Takes over ownership of a behaviour already off the stack. While any step is in progress the
// behaviour may be the one executing, so its deletion is put off until RunTopBehavior unwinds.
void AIController::Discard(IBehavior* behavior) {
  if (m_iRunDepth > 0)
    m_aDropped.push_back(behavior);
  else
    delete behavior;
}

void AIController::DeleteDropped() {
  std::vector<IBehavior*> dropped;
  // The list is emptied before the first destructor runs, so a nested call cannot delete the same
  // behaviour twice.
  dropped.swap(m_aDropped);
  for (IBehavior* behavior : dropped) delete behavior;
}

void AIController::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("General attributes"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Debug", CV_OFFSET(m_bDebug), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "DebugTarget", CV_OFFSET(m_bDebugTarget), 1));
  auto method = [&](const char* signature, const char* name, const char* result, uint32_t count,
                    FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, result, count, handler));
  };
  method("(STRING)", "SetTarget", "VOID", 1, MakeHandler(&AIController::SetTargetFN));
  method("(STRING)", "RunScript", "VOID", 1, MakeHandler(&AIController::RunScriptFN));
  method("()", "GetBehaviorName", "STRING", 0, MakeHandler(&AIController::GetBehaviorNameFN));
  method("()", "PopBehavior", "VOID", 0, MakeHandler(&AIController::PopBehaviorFN));
  method("(STRING)", "PushBehavior", "VOID", 1, MakeHandler(&AIController::PushBehaviorFN));
  method("(STRING, STRING)", "SetBehavior", "VOID", 2, MakeHandler(&AIController::SetBehaviorFN));
  method("()", "EndScript", "VOID", 0, MakeHandler(&AIController::EndScriptFN));
  method("(FLOAT)", "SleepScript", "VOID", 1, MakeHandler(&AIController::SleepScriptFN));
  // Besides the type's registration, this call gives the instance its starting values.
  m_bEnabled = true;
  m_bDebug = m_bDebugTarget = false;
}

const char* AIController::GetAITypeName(int32_t type) {
  return type >= 0 && type < AI_TYPE_COUNT ? kAITypes[type].name : "";
}

// Null stands both for a type outside the table and for one without a combat behaviour.
const char* AIController::GetCombatBehaviorName(int32_t type) {
  return type >= 0 && type < AI_TYPE_COUNT ? kAITypes[type].combat : nullptr;
}

void AIController::Update(float dt) {
  AIManager* manager = Manager();
  if (!manager) return;
  // Comes before the enabled checks, so a pending script start keeps counting down while the
  // manager or this controller is disabled.
  if (m_fScriptStartIn > 0.0f) RunScriptStart(dt);
  if (!manager->IsEnabled() || !m_bEnabled) return;
  // A player's own input is off while its behaviours drive it, and on again after.
  if (Player* player = m_pPlayer) {
    // m_bDrivesPlayer remembers that the last update had a behaviour. When the stack runs empty,
    // control is therefore handed back once, and later updates leave the player's setting alone.
    if (m_pTop || m_bDrivesPlayer) player->SetUserControl(!m_pTop);
    m_bDrivesPlayer = m_pTop != nullptr;
  }
  if (!m_pTop) {
    m_uClock = 0;
    return;
  }
  // The clock counts microseconds of time with a behaviour on the stack: a dt of 0.5 adds 500000.
  m_uClock += static_cast<uint64_t>(dt * 1000000.0f);
  if (IsNetworkAuthority()) {
    const int64_t since = int64_t(m_uClock) - int64_t(m_uLastSelection);
    // An empty stack resets the clock but not the time of the last selection, so the difference
    // can be negative. With a last selection at 3000000 and a restarted clock at 16000 it is
    // -2984000, and a target is chosen at once instead of after the clock has caught up.
    if (since > 500000 || since < 0) {
      m_uLastSelection = m_uClock;
      SelectTarget();
    }
  }
  // Wishes do not carry over between updates: a behaviour that wants to keep moving has to ask
  // again in each step.
  SetMove(0.0f, 0.0f);
  SetFacing(0.0f, 0.0f);
  RunTopBehavior(dt, true);
}

void AIController::RunScriptStart(float dt) {
  m_fScriptStartIn -= dt;
  if (m_fScriptStartIn > 0.0f) return;
  // Zero means no start is pending. It is set before the script runs, so a new delay begun by that
  // script is not overwritten.
  m_fScriptStartIn = 0.0f;
  char text[64];
  std::snprintf(text, sizeof(text), "RunScript(AI.Script[%u])", m_uScriptType);
  if (IScriptHost* host = GetScriptHost()) host->RunString(text, this, 0, 0.0f);
}

// With popFinished false a finished behaviour stays on the stack. With it true, the behaviour is
// popped only if it is still on top; one that pushed another during its step stays below it.
void AIController::RunTopBehavior(float dt, bool popFinished) {
  IBehavior* top = GetTopBehavior();
  if (!top) return;
  ++m_iRunDepth;
  top->Run(dt);
  // Still alive when its step dropped it: it is deleted only below.
  if (popFinished && top->IsFinished() && GetTopBehavior() == top) PopTopBehavior();
  // Only the outermost step empties the list. When a nested step takes the depth from 2 to 1, the
  // outer behaviour is still executing and may itself be waiting for deletion.
  if (--m_iRunDepth == 0) DeleteDropped();
}

// Creates a behaviour by name and puts it on top; the stack then owns it. An unknown name returns
// false before anything has changed.
bool AIController::PushNamedBehavior(const char* params, const char* name) {
  IBehavior* behavior = BehaviorFactory::Get().CreateBehavior(name ? name : "", this);
  if (!behavior) return false;
  // Parameters go in before OnStart, so the behaviour can already use them there. With null,
  // SetParams is not called at all.
  if (params) behavior->SetParams(params);
  if (!m_aStack.empty()) {
    IBehavior* old = m_aStack.back();
    // The new behaviour starts before the old one is suspended, and both calls happen while the
    // old one is still on top of the stack.
    behavior->OnStart(old);
    old->OnSuspend(behavior);
    m_pPrevious = old;
  } else {
    behavior->OnStart(nullptr);
    m_pPrevious = nullptr;
  }
  m_aStack.push_back(behavior);
  m_pTop = behavior;
  return true;
}

void AIController::PopTopBehavior() {
  if (m_aStack.empty()) return;
  IBehavior* top = m_aStack.back();
  m_pPrevious = top;
  // OnEnd runs while the behaviour is still on the stack; only afterwards does the one below
  // become the top.
  top->OnEnd();
  m_aStack.pop_back();
  m_pTop = m_aStack.empty() ? nullptr : m_aStack.back();
  // The resumed behaviour is handed the one that just ended, so Discard has to come after this
  // call.
  if (m_pTop) m_pTop->OnResume(top);
  Discard(top);
  // The popped behaviour may already be deleted here, so no pointer to it may remain.
  m_pPrevious = nullptr;
  // The last behaviour's wishes go with it: an empty stack runs nothing that
  // would clear them, and the character would walk on for ever.
  if (m_aStack.empty()) {
    SetMove(0.0f, 0.0f);
    SetFacing(0.0f, 0.0f);
  }
}

// Ends the behaviours one by one from the top, each one below being resumed before it is ended in
// turn. The stack is emptied before the name is looked up, so an unknown name leaves it empty, and
// a null name is the way to clear it; both return false.
bool AIController::ChangeBehavior(const char* name, const char* params) {
  while (!m_aStack.empty()) PopTopBehavior();
  m_pPrevious = nullptr;
  return name && PushNamedBehavior(params, name);
}

void AIController::FinishAllBehaviors() {
  // Only marks the entries. They leave the stack as RunTopBehavior finds them finished, at most
  // one per call, so a deep stack takes several updates to empty.
  for (IBehavior* behavior : m_aStack) behavior->Finish();
}

void AIController::SetAIType(int32_t type, int32_t creatureType) {
  m_Target.Clear();
  // The starting point for every type; the cases below replace it where they need another mode.
  m_Target.SetObject(nullptr, AITarget::MODE_ENEMY_PLAYER);
  switch (type) {
    case AI_NONE:
      m_Target.Clear();
      m_Target.SetObject(nullptr, AITarget::MODE_NONE);
      ChangeBehavior(nullptr, nullptr);
      break;
    case AI_IDLE:
      ChangeBehavior("Idle", nullptr);
      break;
    case AI_TURRET:
      m_Target.SetObject(nullptr, creatureType == 26 ? AITarget::MODE_ENEMY_PLAYER : AITarget::MODE_ENEMY_AHEAD);
      ChangeBehavior("Wandering", nullptr);
      break;
    // Unlike the other cases, this one leaves the behaviours already on the stack in place.
    case AI_SCRIPTED:
      // The creature type's script a tenth of a second later, counted here:
      // a controller gone before then takes its start along.
      if (m_iAIType != AI_SCRIPTED) {
        m_fScriptStartIn = SCRIPT_START_DELAY;
        m_uScriptType = static_cast<uint32_t>(creatureType);
      }
      break;
    default:
      ChangeBehavior("Wandering", nullptr);
      break;
  }
  // Written last because the scripted case compares against the previous type: setting scripted
  // twice in a row does not start the script again.
  m_iAIType = type;
}

bool AIController::StartCombatBehavior() {
  // The character's own type takes precedence; the controller's is used only while there is no
  // character.
  const int32_t type = m_pCharacter ? GetCharacterAIType() : m_iAIType;
  const char* combat = GetCombatBehaviorName(type);
  // Pushed on top rather than swapped in, so the behaviour underneath, such as Wandering, resumes
  // when the combat behaviour is popped.
  return combat && PushNamedBehavior(nullptr, combat);
}

// Requests an attack from the character's action runner. False means nothing was requested: there
// is no character, an armed type has no weapon, or the kind is unknown.
bool AIController::Attack(int32_t kind) {
  Character* c = m_pCharacter;
  if (!c) return false;
  const int32_t type = GetCharacterAIType();
  if (kind == ATTACK_BY_TYPE) {
    const int32_t resolved = type >= 0 && type < AI_TYPE_COUNT ? kAITypes[type].attack : 0;
    if (resolved == 0) {
      IBehavior* top = GetTopBehavior();
      // Types whose row says 0 attack in melee, except while the behaviour named AIPlayer is on
      // top.
      kind = top && top->GetName() == "AIPlayer" ? ATTACK_SHOOT : ATTACK_MELEE;
    } else if (resolved == 2) {
      // Shot if armed: an unarmed creature makes no attack.
      if (!c->GetWeapon()) return false;
      kind = ATTACK_SHOOT;
    } else if (resolved == 5) {
      // Action parameters are 32-bit words, so the heading goes through FloatBits; a plain
      // conversion to an integer would lose its fraction.
      const uint32_t params[2] = {FloatBits(c->GetHeading()), 0};
      c->GetRunner().RequestAction(5, params);
      return true;
    } else {
      c->GetRunner().RequestAction(9);
      return true;
    }
  }
  if (kind == ATTACK_MELEE) {
    const uint32_t params[2] = {FloatBits(c->GetHeading()), 0};
    c->GetRunner().RequestAction(6, params);
    return true;
  }
  if (kind == ATTACK_SHOOT) {
    // Without a weapon there is no shot to request; the call still counts as made.
    if (!c->GetWeapon()) return true;
    const uint32_t params[2] = {FloatBits(c->GetHeading()), uint32_t(AIBehavior::WeaponNetworkId(c))};
    c->GetRunner().RequestAction(7, params);
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- targets

void AIController::GatherNearbyPlayers(TargetCandidates* out) {
  *out = TargetCandidates();
  Game* game = Game::Get();
  if (!game || !m_pCharacter) return;
  float distances[TargetCandidates::MAX] = {};
  const float awareness = GetAwarenessRadius();
  for (int32_t slot = 0; slot < Game::SLOT_COUNT; ++slot) {
    Character* candidate = ptr_cast<Character>(game->GetSlot(slot).GetCharacter());
    if (!Targetable(candidate, m_pCharacter) || !IsActorInReach(candidate, m_pCharacter, awareness)) continue;
    // Keeps the nearest four, while the other two gatherers fill up to TargetCandidates::MAX.
    InsertCandidate(out, candidate,
                    DistSq(candidate->GetPos().x, candidate->GetPos().z, m_pCharacter->GetPos().x,
                           m_pCharacter->GetPos().z),
                    distances, 4);
  }
  FinishCandidates(out);
}

void AIController::GatherNearbyEnemyPlayers(TargetCandidates* out) {
  *out = TargetCandidates();
  Game* game = Game::Get();
  if (!game || !m_pCharacter) return;
  float distances[TargetCandidates::MAX] = {};
  const float awareness = GetAwarenessRadius();
  for (int32_t slot = 0; slot < Game::SLOT_COUNT; ++slot) {
    Character* candidate = ptr_cast<Character>(game->GetSlot(slot).GetCharacter());
    if (!Targetable(candidate, m_pCharacter) || !IsActorInReach(candidate, m_pCharacter, awareness)) continue;
    // The one filter that GatherNearbyPlayers does not have.
    if (!Character::AreEnemies(m_pCharacter, candidate)) continue;
    InsertCandidate(out, candidate,
                    DistSq(candidate->GetPos().x, candidate->GetPos().z, m_pCharacter->GetPos().x,
                           m_pCharacter->GetPos().z),
                    distances, TargetCandidates::MAX);
  }
  FinishCandidates(out);
}

// Does not ask whether a creature is hostile to this character, which lets the friend mode use it
// as well.
void AIController::GatherNearbyCreatures(TargetCandidates* out) {
  *out = TargetCandidates();
  Game* game = Game::Get();
  if (!game || !m_pCharacter) return;
  float distances[TargetCandidates::MAX] = {};
  const float awareness = GetAwarenessRadius();
  // A copy taken under the game's lock.
  for (GameActor* actor : game->GetEnemies()) {
    Character* candidate = Character::Of(actor);
    if (!Targetable(candidate, m_pCharacter) || !IsActorInReach(candidate, m_pCharacter, awareness)) continue;
    InsertCandidate(out, candidate,
                    DistSq(candidate->GetPos().x, candidate->GetPos().z, m_pCharacter->GetPos().x,
                           m_pCharacter->GetPos().z),
                    distances, TargetCandidates::MAX);
  }
  FinishCandidates(out);
}

void AIController::SelectTarget() {
  TargetCandidates found;
  switch (m_Target.GetMode()) {
    // A target without a mode becomes a player target at its first selection.
    case AITarget::MODE_NONE:
    case AITarget::MODE_PLAYER:
      GatherNearbyPlayers(&found);
      m_Target.SetObject(found.apCharacters[0], AITarget::MODE_PLAYER);
      break;
    case AITarget::MODE_FRIEND:
      // Creature types above 3 look for friends among the creatures; the others, and a controller
      // without a character, look among the players.
      if (m_pCharacter && m_pCharacter->GetCreatureTypeValue() > 3)
        GatherNearbyCreatures(&found);
      else
        GatherNearbyPlayers(&found);
      m_Target.SetObject(found.apCharacters[0], AITarget::MODE_FRIEND);
      break;
    case AITarget::MODE_ENEMY_PLAYER:
      GatherNearbyEnemyPlayers(&found);
      m_Target.SetObject(found.apCharacters[0], AITarget::MODE_ENEMY_PLAYER);
      break;
    case AITarget::MODE_ENEMY_AHEAD: {
      // The nearest character of another team within 20 and 45 degrees ahead.
      Character* best = nullptr;
      Game* game = Game::Get();
      if (game && m_pCharacter) {
        float bestD2 = 400.0f;
        const Vector2& f = m_pCharacter->GetForward();
        for (GameActor* actor : game->GetCharacters()) {
          Character* candidate = Character::Of(actor);
          if (!Targetable(candidate, m_pCharacter) || candidate->GetHealth() <= 0.0f) continue;
          if (candidate->GetTeamID() == m_pCharacter->GetTeamID()) continue;
          const float dx = candidate->GetPos().x - m_pCharacter->GetPos().x;
          const float dz = candidate->GetPos().z - m_pCharacter->GetPos().z;
          const float d2 = dx * dx + dz * dz;
          // bestD2 shrinks with each hit, so the nearest one wins. A squared distance of 0 is
          // skipped because the next check divides by its root.
          if (d2 > bestD2 || d2 <= 0.0f) continue;
          // The dot product over the distance is the cosine of the angle to the forward direction,
          // whose y holds world z. With forward (0, 1), an offset of (3, 4) gives 4 / 5 = 0.8 and
          // passes, while (4, 3) gives 0.6 and is skipped.
          if ((dx * f.x + dz * f.y) / std::sqrt(d2) < 0.70710677f) continue;
          best = candidate;
          bestD2 = d2;
        }
      }
      m_Target.SetObject(best, AITarget::MODE_ENEMY_AHEAD);
      break;
    }
    case AITarget::MODE_SPAWNER: {
      // Entry 0 keeps the spawner and entry 1 takes the chosen creature. The count then tells
      // which is the target proper: IsTargetDeadOrGone looks at the last entry, so at the creature
      // if there is one and otherwise at the spawner.
      for (int32_t i = 1; i < AITarget::MAX_ENTRIES; ++i) m_Target.Entry(i).Clear();
      m_Target.SetCount(1);
      GameActor* spawner = m_Target.Entry(0).Get();
      const PropertyInfo* creatures = spawner ? spawner->FindProperty("Creatures") : nullptr;
      if (creatures && m_pCharacter) {
        // The spawner's creature nearest the character.
        GameActor* best = nullptr;
        float bestD2 = FLT_MAX;
        for (uint32_t i = 0; i < creatures->count; ++i) {
          GameActor* creature = ptr_cast<GameActor>(ReadProperty(*creatures, spawner, i).ToObject());
          if (!creature || creature->IsDeleted()) continue;
          const Vector3& p = creature->GetPos();
          const Vector3& q = m_pCharacter->GetPos();
          // Height counts here, unlike in DistSq.
          const float d2 = (p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y) + (p.z - q.z) * (p.z - q.z);
          if (!best || d2 < bestD2) {
            best = creature;
            bestD2 = d2;
          }
        }
        if (best) {
          m_Target.SetEntryObject(1, best);
          m_Target.SetCount(2);
        }
      }
      break;
    }
    case AITarget::MODE_CREATURES_CENTRE:
      GatherNearbyCreatures(&found);
      if (found.iCount > 0) {
        m_Target.SetPoint(found.fMeanX, found.fMeanZ, AITarget::MODE_CREATURES_CENTRE);
      } else {
        m_Target.Clear();
        // Set again after Clear so that the next selection comes back to this case.
        m_Target.SetMode(AITarget::MODE_CREATURES_CENTRE);
      }
      break;
    // Point and actor targets end up here and stay as they were set.
    default:
      break;
  }
}

void AIController::SetTargetFromValue(const Variant& value) {
  // Shared by the name and object cases. An actor is tracked as an object, while any other entity
  // only lends its present position, so the target does not follow it if it moves.
  auto setObject = [&](Scriptable* object) {
    if (GameActor* actor = ptr_cast<GameActor>(object)) {
      // Creature spawners live above the AI: known by their type name.
      const bool spawner = std::strcmp(actor->GetTypeName(), "CreatureSpawner") == 0;
      SetTargetObject(spawner ? AITarget::MODE_SPAWNER : AITarget::MODE_ACTOR, actor);
    } else if (Entity* entity = ptr_cast<Entity>(object)) {
      m_Target.SetPoint(entity->GetPos().x, entity->GetPos().z, AITarget::MODE_POINT);
    }
  };
  switch (value.GetType()) {
    case PT_VECTOR2: {
      const Vector2 v = value.ToVector2();
      m_Target.SetPoint(v.x, v.y, AITarget::MODE_POINT);
      break;
    }
    case PT_VECTOR3: {
      const Vector3 v = value.ToVector3();
      // A target point lies on the ground plane: the height is dropped, and a two-component value
      // already carries z in its y.
      m_Target.SetPoint(v.x, v.z, AITarget::MODE_POINT);
      break;
    }
    case PT_STRING: {
      SceneManager* scenes = SceneManager::Get();
      Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
      const std::string name = value.ToStdString();
      // A name that is not found in the current scene leaves the target as it was.
      if (Entity* object = scene ? scene->Find(name.c_str()) : nullptr) setObject(object);
      break;
    }
    case PT_OBJECT:
      setObject(value.ToObject());
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- conditions

bool AIController::EvaluateCondition(const char* name, const char* arguments) {
  // Each call builds and parses a fresh record, so the same name can be used with different
  // arguments. A name missing from the table is logged and counts as not met.
  std::unique_ptr<AICondition> condition = AIConditionTable::Get().CreateCondition(name);
  if (!condition) {
    CV_LOG(LOG_WARNING, "Warning: %s", "Missing rule '%s'", name ? name : "");
    return false;
  }
  AIConditionTable::ParseArguments(condition.get(), arguments);
  return condition->Call(this);
}

float AIController::GetShootRange() const { return m_pCharacter ? m_pCharacter->GetShootRange() : 0.0f; }

float AIController::GetAwarenessRadius() const { return m_pCharacter ? m_pCharacter->GetAwarenessRadius() : 0.0f; }

float AIController::GetPFTargetOffset() const { return m_pCharacter ? m_pCharacter->GetPFTargetOffset() : 0.0f; }

int32_t AIController::GetCharacterAIType() const { return m_pCharacter ? m_pCharacter->GetAITypeValue() : 0; }

int32_t AIController::GetCharacterStage() const { return m_pCharacter ? m_pCharacter->GetStage() : 0; }

float AIController::GetHealthPercent() const {
  if (!m_pCharacter) return 0.0f;
  const float health = m_pCharacter->GetHealth();
  const float max = m_pCharacter->GetMaxHealth();
  // Health 30 of 120 gives 25. Without a positive maximum the result is all or nothing, which
  // avoids the division.
  if (max > 0.0f) return 100.0f * health / max;
  return health > 0.0f ? 100.0f : 0.0f;
}

// On false the output is left unwritten, so callers must check the result before reading it.
bool AIController::GetTargetDistanceSq(float* d2) {
  float x = 0.0f, z = 0.0f;
  if (!m_pCharacter || !m_Target.GetCurrentPosition(&x, &z)) return false;
  *d2 = DistSq(x, z, m_pCharacter->GetPos().x, m_pCharacter->GetPos().z);
  return true;
}

bool AIController::IsCurrentTargetInReach(float reach) {
  TrackedActorRef* entry = m_Target.GetCurrent();
  if (!entry || !m_pCharacter) return false;
  // A tracked actor is measured with both body sizes, whereas a point has no body and goes through
  // IsPointInReach.
  if (entry->pActor) return IsActorInReach(entry->pActor, m_pCharacter, reach);
  return IsPointInReach(entry->x, entry->z, reach);
}

bool AIController::IsCurrentTargetInView(float angleDegrees) {
  float x = 0.0f, z = 0.0f;
  if (!m_pCharacter || !m_Target.GetCurrentPosition(&x, &z)) return false;
  float dx = x - m_pCharacter->GetPos().x, dz = z - m_pCharacter->GetPos().z;
  const float length = std::sqrt(dx * dx + dz * dz);
  // A target on the very same spot keeps the direction (0, 0). Its dot product is 0, which reads
  // as 90 degrees off, so it is in view only for angles above 180.
  if (length > 0.0f) dx /= length, dz /= length;
  const Vector2& f = m_pCharacter->GetForward();
  // Rounding can push the product slightly past 1, where acos returns NaN and the comparison below
  // would fail for a target straight ahead.
  const float angle = std::fabs(std::acos(std::clamp(dx * f.x + dz * f.y, -1.0f, 1.0f)));
  // The argument is the full width of the cone: 90 means up to 45 degrees to either side.
  return angle < angleDegrees * 0.5f * kDegreesToRadians;
}

bool AIController::IsTargetDeadOrGone() {
  const int32_t count = m_Target.GetCount();
  // Having no target at all is not the same as having lost one.
  if (count <= 0) return false;
  TrackedActorRef& entry = m_Target.Entry(count - 1);
  // A target that has been deleted is gone, from then on (whoever read the
  // entry first), until the entry is set again.
  GameActor* actor = entry.Get();
  if (entry.bGone) return true;
  // An entry that holds no actor and was not marked gone, such as a point, cannot die.
  if (!actor) return false;
  if (Character* character = Character::Of(actor)) return character->IsDead();
  // For an actor that is not a character, Destroyable decides. If it is true, any drop below the
  // initial health is enough: 80 of 100 already counts. If it is false, the actor does not count
  // as gone.
  if (actor->FindProperty("Destroyable"))
    return PropertyBool(actor, "Destroyable") && PropertyFloat(actor, "Health") < PropertyFloat(actor, "InitialHealth");
  return true;
}

// ---------------------------------------------------------------- script methods

Variant* AIController::SetTargetFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc >= 1) SetTargetFromValue(argv[0]);
  *result = Variant(int32_t(0));
  return result;
}

Variant* AIController::RunScriptFN(Variant* result, uint32_t argc, Variant* argv) {
  bool pushed = false;
  if (argc >= 1 && argv[0].GetType() == PT_STRING) {
    const std::string text = argv[0].ToStdString();
    // The script text travels as the parameters of a FollowScript behaviour, which suspends
    // whatever was on top.
    pushed = PushNamedBehavior(text.c_str(), "FollowScript");
  }
  *result = Variant(int32_t(pushed ? 1 : 0));
  return result;
}

Variant* AIController::GetBehaviorNameFN(Variant* result, uint32_t, Variant*) {
  IBehavior* top = GetTopBehavior();
  *result = Variant(top ? top->GetName().c_str() : "<DUMB>");
  return result;
}

Variant* AIController::PopBehaviorFN(Variant* result, uint32_t, Variant*) {
  // Drops the top entry without ending it or resuming the one below; the
  // dropped behaviour is deleted, since nothing refers to it any more.
  if (!m_aStack.empty()) {
    IBehavior* top = m_aStack.back();
    m_aStack.pop_back();
    m_pTop = m_aStack.empty() ? nullptr : m_aStack.back();
    // The behaviour is about to be given up, so this pointer must not outlive it.
    if (m_pPrevious == top) m_pPrevious = nullptr;
    // The call can come from within the behaviour's own step, which is why it is not deleted
    // directly.
    Discard(top);
  }
  *result = Variant(int32_t(0));
  return result;
}

Variant* AIController::PushBehaviorFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc >= 1 && argv[0].GetType() == PT_STRING) {
    const std::string name = argv[0].ToStdString();
    PushNamedBehavior(nullptr, name.c_str());
  }
  *result = Variant(int32_t(0));
  return result;
}

Variant* AIController::SetBehaviorFN(Variant* result, uint32_t argc, Variant* argv) {
  // No argument or a void one just empties the stack, with the usual end and resume calls.
  if (argc == 0 || argv[0].IsVoid()) {
    while (!m_aStack.empty()) PopTopBehavior();
    m_pPrevious = nullptr;
  } else {
    const std::string name = argv[0].ToStdString();
    // Kept in a local so that its text stays valid during ChangeBehavior. A missing second
    // argument is passed on as null, not as an empty string, so SetParams is skipped.
    const std::string params = argc >= 2 && !argv[1].IsVoid() ? argv[1].ToStdString() : std::string();
    ChangeBehavior(name.c_str(), argc >= 2 && !argv[1].IsVoid() ? params.c_str() : nullptr);
  }
  *result = Variant(int32_t(0));
  return result;
}

Variant* AIController::EndScriptFN(Variant* result, uint32_t, Variant*) {
  IBehavior* top = GetTopBehavior();
  // Acts only while the script itself is on top; with another behaviour pushed over it the call
  // does nothing. Finish marks the script, and RunTopBehavior pops it after its step.
  if (top && top->GetName() == "FollowScript") top->Finish();
  *result = Variant(int32_t(-1));
  return result;
}

Variant* AIController::SleepScriptFN(Variant* result, uint32_t argc, Variant* argv) {
  // Null for an empty stack or another kind of top behaviour, and the sleep is then ignored.
  auto* script = dynamic_cast<BehaviorFollowScript*>(GetTopBehavior());
  if (argc >= 1 && argv[0].ToFloat() > 0.0f && script) script->Sleep(argv[0].ToFloat());
  *result = Variant(int32_t(-1));
  return result;
}
