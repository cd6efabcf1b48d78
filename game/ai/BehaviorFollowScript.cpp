// The script interpreter: a list of instructions that the game's Lua side
// makes from a script text (AI.ParseScript), stepped one a frame outside the
// event handler; what it does not know itself goes back to Lua (AI.Process).
// Every call into Lua pushes its arguments: no text is spliced into source.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <lua.hpp>

#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/LuaBinding.h"
#include "engine/script/ScriptManagerLUA.h"
#include "game/ai/AIController.h"
#include "game/ai/BehaviorHelpers.h"
#include "game/ai/Behaviors.h"
#include "game/characters/Character.h"

using namespace Corvane;
using namespace AIBehavior;

namespace {

// The numbers arrive in the Instruction field of the Lua tables, so they must agree with what
// AI.ParseScript emits. Some opcodes only carry data for the instruction before them, such as
// OP_TARGET_INDEX for a branch or OP_ACTION_WAIT for an action.
enum Opcode : int32_t {
  OP_WAIT = 1,
  OP_JUMP = 2,
  OP_GOTO_LABEL = 3,
  OP_LABEL = 4,
  OP_END = 5,
  OP_DIALOG = 6,
  OP_ACTION = 7,
  OP_ACTION_WAIT = 8,
  OP_BEHAVIOR = 9,
  OP_EXIT_CONDITION = 10,
  OP_SCRIPTED_ACTION = 11,
  OP_TARGET = 12,
  OP_REPLACE = 13,
  OP_PUSH = 14,
  OP_IF_ELSE = 15,
  OP_ELSE = 16,
  OP_TARGET_INDEX = 17,
  OP_LOOP = 18,
  OP_AND = 19,
  OP_MORE_CONDITIONS = 20,
  OP_IF = 21,
  OP_ON_EVENT = 22,
  OP_RETURN = 23,
  OP_LUA = 24,
  OP_ACTION_INT = 25,
};

// Param returns a reference, so a missing parameter needs an object that outlives the call.
const std::string kEmpty;

// A whole-text number, or false.
bool ParseNumber(const std::string& text, double* value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  *value = std::strtod(begin, &end);
  // Nothing was converted, so a text without a number is refused instead of passing as 0.
  if (end == begin) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // Only blanks may follow the number: "12 " passes, "12a" and "inf" do not.
  return *end == '\0' && std::isfinite(*value);
}

// Calls the global function of a dotted name ("AI.ParseScript") with `this`
// set to self and the arguments that push pushes; read sees the one result
// on top of the stack. False, logged, when there is no such function or the
// call fails.
bool CallLua(const char* dotted, PluginNode* self, const std::function<int(lua_State*)>& push,
             const std::function<void(lua_State*)>& read) {
  ScriptManagerLUA* manager = ScriptManagerLUA::GetActive();
  lua_State* L = manager ? manager->GetLuaState() : nullptr;
  if (!L) return false;
  // Held until return, so the context, the stack and the result are handled under one lock.
  ScopedLock hold(*manager);
  PluginNode* previous = manager->GetContext();
  manager->SetThis(self);
  const int32_t base = lua_gettop(L);
  bool ok = false;
  std::string name(dotted);
  size_t start = 0;
  // The walk starts at the globals table. For "AI.ParseScript" it fetches AI, then ParseScript
  // from it, removing each parent so that one value stays on top.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  while (true) {
    const size_t dot = name.find('.', start);
    const std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (!lua_istable(L, -1)) break;
    lua_getfield(L, -1, part.c_str());
    lua_remove(L, -2);
    if (dot == std::string::npos) {
      ok = true;
      break;
    }
    start = dot + 1;
  }
  if (!ok || !lua_isfunction(L, -1)) {
    CV_LOG(LOG_WARNING, "Warning: %s", "FollowScript: no Lua function '%s'", dotted);
    ok = false;
  } else {
    const int32_t count = push(L);
    if (lua_pcall(L, count, 1, 0) != 0) {
      LuaBinding::ReportErrors(L, base);
      ok = false;
    } else if (read) {
      read(L);
    }
  }
  // Runs after success and failure alike, dropping the result or leftovers; the previous `this` is
  // then put back so that nested calls keep their own.
  lua_settop(L, base);
  manager->SetThis(previous);
  return ok;
}

// A field of the table at index by an integer key, else by its decimal text.
void GetListField(lua_State* L, int32_t index, int32_t key) {
  // Leaves exactly one value on the stack, nil included, which the caller must pop.
  lua_rawgeti(L, index, key);
  if (!lua_isnil(L, -1)) return;
  lua_pop(L, 1);
  lua_pushstring(L, std::to_string(key).c_str());
  // The pushed key moved a relative index one further down: a table at -1 is now at -2.
  lua_rawget(L, index < 0 ? index - 1 : index);
}

std::string ValueText(lua_State* L, int32_t index) {
  // Booleans need their own case because lua_tolstring converts only strings and numbers; other
  // types end up as empty text.
  if (lua_type(L, index) == LUA_TBOOLEAN) return lua_toboolean(L, index) ? "true" : "false";
  size_t length = 0;
  // lua_tolstring changes numbers in place: read a copy.
  lua_pushvalue(L, index);
  const char* text = lua_tolstring(L, -1, &length);
  std::string value = text ? std::string(text, length) : std::string();
  lua_pop(L, 1);
  return value;
}

// The instruction list in the table on top of the stack.
std::vector<FollowScriptInstruction> ReadInstructions(lua_State* L) {
  // Reads keys 1, 2, 3 and on until the first nil. The list counts from 0, so key 1 becomes
  // instruction 0, and jump targets are used as indices into this list.
  std::vector<FollowScriptInstruction> list;
  if (!lua_istable(L, -1)) return list;
  const int32_t table = lua_gettop(L);
  for (int32_t key = 1;; ++key) {
    GetListField(L, table, key);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      break;
    }
    if (lua_istable(L, -1)) {
      const int32_t entry = lua_gettop(L);
      FollowScriptInstruction instruction;
      lua_getfield(L, entry, "Instruction");
      // A field that is not a number reads as 0, which matches no opcode and so ends up in Step's
      // default case.
      instruction.iOpcode = int32_t(lua_tonumber(L, -1));
      lua_pop(L, 1);
      lua_getfield(L, entry, "Params");
      if (lua_istable(L, -1)) {
        const int32_t params = lua_gettop(L);
        for (int32_t i = 1;; ++i) {
          GetListField(L, params, i);
          if (lua_isnil(L, -1)) {
            lua_pop(L, 1);
            break;
          }
          instruction.aParams.push_back(ValueText(L, -1));
          lua_pop(L, 1);
        }
      } else if (!lua_isnil(L, -1)) {
        // A single value in place of a table counts as the one parameter.
        instruction.aParams.push_back(ValueText(L, -1));
      }
      lua_pop(L, 1);
      list.push_back(std::move(instruction));
    }
    lua_pop(L, 1);
  }
  return list;
}

// 32-bit FNV-1a: each byte is mixed in before the multiplication, which wraps in unsigned
// arithmetic.
uint32_t TextHash(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char ch : text) hash = (hash ^ ch) * 16777619u;
  return hash;
}

}  // namespace

BehaviorFollowScript::~BehaviorFollowScript() { OnEnd(); }

// m_aInline holds owning raw pointers. Clearing the map after the deletes lets the destructor call
// this again without deleting twice.
void BehaviorFollowScript::OnEnd() {
  for (auto& entry : m_aInline) delete entry.second;
  m_aInline.clear();
}

// The old position and armed events refer to the old list, so both are reset with it.
void BehaviorFollowScript::SetInstructions(std::vector<FollowScriptInstruction> list) {
  m_aInstructions = std::move(list);
  m_uPc = 0;
  m_iEventCount = 0;
}

void BehaviorFollowScript::SetParams(const char* text) {
  if (!text || !*text) {
    Finish();
    return;
  }
  Character* ch = m_pController ? m_pController->GetCharacter() : nullptr;
  const std::string source(text);
  m_uScriptId = uint32_t(MatchClock()) + TextHash(source);
  m_aInstructions.clear();
  m_uPc = 0;
  m_iEventCount = 0;
  // Baselines for CheckEvents, which reacts to differences from these values.
  m_iWatchedStage = m_pController ? m_pController->GetCharacterStage() : 0;
  m_fWatchedHealth = ch ? ch->GetHealth() : 0.0f;
  const uint32_t id = m_uScriptId;
  // The reader fills m_aInstructions before CallLua returns. If the call fails the list stays
  // empty, and the first Step finishes the behaviour.
  CallLua(
      "AI.ParseScript", ch,
      [&](lua_State* L) {
        lua_pushnumber(L, double(id));
        lua_pushlstring(L, source.data(), source.size());
        lua_pushboolean(L, 1);
        return 3;
      },
      [&](lua_State* L) { m_aInstructions = ReadInstructions(L); });
}

void BehaviorFollowScript::OnStart(IBehavior*) {
  AIController* c = m_pController;
  if (Character* ch = c->GetCharacter()) {
    c->MoveTowards(ch->GetPos().x, ch->GetPos().z, 1.0f);
    c->SetFacing(100.0f * ch->GetForward().x, 100.0f * ch->GetForward().y);
  }
  // Rewinds without touching the instruction list, so it does no harm whether SetParams came
  // before or after.
  m_uPc = 0;
  m_fWait = 0.0f;
}

// Waiting restarts the running time, and Update goes on only once that time exceeds m_fWait. With
// Sleep(1) and frames of 0.5, the frames at 0.5 and 1.0 still wait and the one at 1.5 continues.
void BehaviorFollowScript::Sleep(float seconds) {
  m_fWait = seconds;
  m_fTimeRunning = 0.0f;
}

void BehaviorFollowScript::Update(float dt) {
  AIController* c = m_pController;
  Character* ch = c->GetCharacter();
  if (m_fTimeRunning <= m_fWait) {
    if (ch) c->SetFacing(10.0f * ch->GetForward().x, 10.0f * ch->GetForward().y);
    return;
  }
  m_fWait = 0.0f;
  // For a remote character that is not the local player the script holds its place and no
  // instruction is run.
  if (ch && ch->GetRunner().IsRemote && !ch->GetRunner().IsLocalPlayer) return;
  // Events are not looked at inside a handler, so it cannot restart itself; the baselines stay as
  // they were until the next check outside it.
  if (!InHandler()) CheckEvents();
  // A handler that never yields must not hold the frame for ever.
  const size_t limit = m_aInstructions.size() + 64;
  // Outside a handler one step is taken per frame. Inside, steps go on until one yields by
  // returning true, the handler is left or the behaviour finishes; a script of 10 instructions
  // allows at most 74.
  for (size_t steps = 0; steps < limit; ++steps) {
    if (Step(dt) || !InHandler() || IsFinished()) break;
  }
  // Remembers where the main script stands, so that OP_RETURN can resume there after an event has
  // moved m_uPc.
  if (!InHandler()) m_iReturnPoint = int32_t(m_uPc);
}

void BehaviorFollowScript::CheckEvents() {
  Character* ch = m_pController->GetCharacter();
  const int32_t stage = m_pController->GetCharacterStage();
  const float health = ch ? ch->GetHealth() : 0.0f;
  for (int32_t i = 0; i < m_iEventCount; ++i) {
    // Kind 0 watches the stage and any other kind the health. The health test is for inequality,
    // so a gain fires it as well as a loss.
    const bool fired = m_aEvents[i] == 0 ? m_iWatchedStage != stage : m_fWatchedHealth != health;
    if (fired) {
      m_uPc = uint32_t(m_iHandlerFirst);
      break;
    }
  }
  // Renewed on each check, so one change fires once.
  m_iWatchedStage = stage;
  m_fWatchedHealth = health;
}

// Out-of-range instructions and parameters both read as empty text, which lets callers ask for
// optional ones. The reference points into m_aInstructions and must not be kept once the list is
// replaced.
const std::string& BehaviorFollowScript::Param(uint32_t index, uint32_t n) const {
  if (index >= m_aInstructions.size() || n >= m_aInstructions[index].aParams.size()) return kEmpty;
  return m_aInstructions[index].aParams[n];
}

// Reads leading digits only: "12x" gives 12, and a missing parameter gives 0.
int32_t BehaviorFollowScript::ParamInt(uint32_t index, uint32_t n) const {
  return int32_t(std::strtol(Param(index, n).c_str(), nullptr, 10));
}

float BehaviorFollowScript::ParamFloat(uint32_t index, uint32_t n) const {
  return float(std::strtod(Param(index, n).c_str(), nullptr));
}

bool BehaviorFollowScript::CheckedIndex(int32_t index, const char* what) {
  // An index equal to the size is accepted: it stands just past the last instruction, where the
  // next Step finishes the script.
  if (index >= 0 && index <= int32_t(m_aInstructions.size())) return true;
  CV_LOG(LOG_WARNING, "Warning: %s", "FollowScript: %s %d outside the script of %d instructions; the script ends",
         what, index, int32_t(m_aInstructions.size()));
  m_uPc = uint32_t(m_aInstructions.size());
  Finish();
  return false;
}

// Expects the false target in an OP_TARGET_INDEX at `at`. With that instruction at 5 holding "9",
// a true condition continues at 6 and a false one at 9. Without it the script is sent to its end.
// The result is false because a branch does not yield.
bool BehaviorFollowScript::Branch(bool condition, uint32_t at) {
  const uint32_t n = uint32_t(m_aInstructions.size());
  if (at >= n || m_aInstructions[at].iOpcode != OP_TARGET_INDEX) {
    m_uPc = n;
    return false;
  }
  if (condition || Param(at, 0).empty()) {
    m_uPc = at + 1;
    return false;
  }
  const int32_t target = ParamInt(at, 0);
  if (CheckedIndex(target, "branch target")) m_uPc = uint32_t(target);
  return false;
}

// Returns the index after the group: an exit condition at 3 with more conditions at 4 and 5 gives
// 6. A null behaviour still passes over them, so a failed push does not leave the script standing
// on its conditions.
uint32_t BehaviorFollowScript::AddTrailingConditions(IBehavior* behavior, uint32_t at) {
  const uint32_t n = uint32_t(m_aInstructions.size());
  if (at >= n || m_aInstructions[at].iOpcode != OP_EXIT_CONDITION) return at;
  do {
    if (behavior) behavior->AddExitCondition(Param(at, 0).c_str(), Param(at, 1).c_str());
    ++at;
  } while (at < n && m_aInstructions[at].iOpcode == OP_MORE_CONDITIONS);
  return at;
}

// In numeric mode up to two parameters go as numbers, and one that does not parse cancels the call
// with a warning; Step moves on regardless. Otherwise parameter 0 goes as text, followed by true.
void BehaviorFollowScript::RunLuaCall(const char* function, uint32_t index, bool withThis, bool numeric) {
  const size_t count = numeric ? std::min<size_t>(m_aInstructions[index].aParams.size(), 2) : 1;
  double values[2] = {};
  if (numeric) {
    for (size_t i = 0; i < count; ++i) {
      if (!ParseNumber(Param(index, uint32_t(i)), &values[i])) {
        CV_LOG(LOG_WARNING, "Warning: %s", "FollowScript: %s wants a number, not '%s'", function,
               Param(index, uint32_t(i)).c_str());
        return;
      }
    }
  }
  const std::string text = Param(index, 0);
  CallLua(
      function, withThis ? m_pController->GetCharacter() : nullptr,
      [&](lua_State* L) {
        if (!numeric) {
          lua_pushlstring(L, text.data(), text.size());
          lua_pushboolean(L, 1);
          return 2;
        }
        for (size_t i = 0; i < count; ++i) lua_pushnumber(L, values[i]);
        return int(count);
      },
      nullptr);
}

// Executes the instruction at m_uPc and sets where to go next. True ends the stepping for this
// frame; false lets a running handler take another step at once.
bool BehaviorFollowScript::Step(float dt) {
  AIController* c = m_pController;
  Character* ch = c->GetCharacter();
  const uint32_t n = uint32_t(m_aInstructions.size());
  const uint32_t pc = m_uPc;
  if (pc >= n) {
    Finish();
    return true;
  }
  const int32_t op = m_aInstructions[pc].iOpcode;
  const bool hasP0 = !m_aInstructions[pc].aParams.empty();
  const bool hasP1 = m_aInstructions[pc].aParams.size() >= 2;
  // Gives -1 past the end, which equals no opcode, so looking ahead needs no bounds check.
  auto opAt = [&](uint32_t i) { return i < n ? m_aInstructions[i].iOpcode : -1; };
  switch (op) {
    case OP_WAIT:
      m_fWait = ParamFloat(pc, 0);
      m_fTimeRunning = 0.0f;
      m_uPc = pc + 1;
      return true;
    case OP_JUMP: {
      const int32_t target = ParamInt(pc, 0);
      // A jump to itself would never move on, so it counts as a step to the next instruction.
      if (target == int32_t(pc))
        m_uPc = pc + 1;
      else if (CheckedIndex(target, "jump"))
        m_uPc = uint32_t(target);
      return false;
    }
    case OP_GOTO_LABEL: {
      // Stays past the end when no label matches, so the next Step finishes. Otherwise the first
      // label with the same text wins.
      m_uPc = n + 1;
      for (uint32_t i = 0; i < n; ++i) {
        if (m_aInstructions[i].iOpcode == OP_LABEL && Param(i, 0) == Param(pc, 0)) {
          m_uPc = i + 1;
          break;
        }
      }
      return false;
    }
    // Reached on their own, these have nothing to do and are stepped over.
    case OP_LABEL:
    case OP_ACTION_WAIT:
    case OP_TARGET_INDEX:
    case OP_AND:
    case OP_MORE_CONDITIONS:
      m_uPc = pc + 1;
      return false;
    case OP_END:
      Finish();
      return true;
    case OP_DIALOG:
      RunLuaCall("ShowDialog", pc, false, false);
      m_uPc = pc + 1;
      return false;
    case OP_ACTION:
    case OP_ACTION_INT:
      RunLuaCall(op == OP_ACTION ? "RunAction" : "RunActionInt", pc, true, true);
      m_uPc = pc + 1;
      // A wait directly after the action is consumed here, with 1 second as the default, so it is
      // not stepped separately.
      if (opAt(m_uPc) == OP_ACTION_WAIT) {
        m_fWait = m_aInstructions[m_uPc].aParams.empty() ? 1.0f : ParamFloat(m_uPc, 0);
        m_fTimeRunning = 0.0f;
        ++m_uPc;
      }
      return true;
    case OP_BEHAVIOR: {
      // With an exit condition behind it the behaviour is pushed on the controller, receives the
      // conditions, and the script moves past them.
      if (opAt(pc + 1) == OP_EXIT_CONDITION) {
        const std::string name = Param(pc, 0);
        const std::string text = Param(pc, 1);
        IBehavior* pushed = nullptr;
        if (c->PushNamedBehavior(hasP1 ? text.c_str() : nullptr, name.c_str())) pushed = c->GetTopBehavior();
        m_uPc = AddTrailingConditions(pushed, pc + 1);
        return true;
      }
      // Without one it runs inside this script, kept under its instruction index. The first step
      // only creates it and later ones run it; m_uPc stays here, so the same instruction is met
      // again next frame.
      auto found = m_aInline.find(int32_t(pc));
      if (found != m_aInline.end()) {
        found->second->Run(dt);
      } else if (IBehavior* created = BehaviorFactory::Get().CreateBehavior(Param(pc, 0).c_str(), c)) {
        if (hasP1) created->SetParams(Param(pc, 1).c_str());
        m_aInline[int32_t(pc)] = created;
      }
      return true;
    }
    case OP_SCRIPTED_ACTION: {
      int16_t values[4] = {};
      // Both scaled values are cut to whole numbers: a heading of 180 gives 63. For parameter 1
      // the first character is skipped and the rest multiplied by 10, so "x2.5" gives 25.
      values[0] = int16_t(int32_t((ch ? ch->GetHeading() : 0.0f) * 0.35277778f));
      values[1] = int16_t(hasP0 ? ParamInt(pc, 0) : 0);
      if (hasP1 && Param(pc, 1).size() > 1)
        values[2] = int16_t(int32_t(std::strtod(Param(pc, 1).c_str() + 1, nullptr) * 10.0));
      uint32_t words[2];
      // Copies the four 16-bit values into the two 32-bit words that RequestAction takes; the
      // fourth value stays 0.
      std::memcpy(words, values, sizeof(words));
      if (ch) ch->GetRunner().RequestAction(15, words);
      m_uPc = pc + 1;
      return true;
    }
    case OP_TARGET: {
      SceneManager* scenes = SceneManager::Get();
      Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
      const std::string& name = Param(pc, 0);
      // An object in the scene takes precedence over the fixed names below. Those set only a mode
      // with an empty entry, and an unknown name leaves the target as it was.
      if (scene && scene->Find(name.c_str())) {
        c->SetTargetFromValue(Variant(name.c_str()));
      } else if (name == "Closest enemy") {
        c->GetTarget().SetObject(nullptr, AITarget::MODE_ENEMY_PLAYER);
      } else if (name == "Closest friend") {
        c->GetTarget().SetObject(nullptr, AITarget::MODE_FRIEND);
      } else if (name == "Closest player") {
        c->GetTarget().SetObject(nullptr, AITarget::MODE_PLAYER);
      }
      m_uPc = pc + 1;
      return true;
    }
    case OP_REPLACE:
    case OP_PUSH: {
      // Done before the push, while the new behaviour is not yet on the controller.
      if (op == OP_REPLACE) c->FinishAllBehaviors();
      const std::string name = Param(pc, 0);
      IBehavior* pushed = c->PushNamedBehavior(nullptr, name.c_str()) ? c->GetTopBehavior() : nullptr;
      if (pushed && hasP1) pushed->SetParams(Param(pc, 1).c_str());
      uint32_t at = pc + 1;
      // Each OP_AND adds a child to the pushed behaviour. With the push at 2, children at 3 and 4
      // and an exit condition at 5, the script continues at 6.
      for (; opAt(at) == OP_AND; ++at)
        if (pushed) pushed->AddChildBehavior(Param(at, 0).c_str(), m_aInstructions[at].aParams.size() >= 2 ? Param(at, 1).c_str() : nullptr);
      m_uPc = AddTrailingConditions(pushed, at);
      return true;
    }
    case OP_IF_ELSE:
    case OP_IF: {
      bool condition = c->EvaluateCondition(Param(pc, 0).c_str(), Param(pc, 1).c_str());
      uint32_t at = pc + 1;
      // The call stands left of &&, so each further condition is evaluated even after one has
      // failed.
      for (; opAt(at) == OP_AND; ++at)
        condition = c->EvaluateCondition(Param(at, 0).c_str(), Param(at, 1).c_str()) && condition;
      // OP_IF_ELSE has one more instruction before its false target. With OP_IF_ELSE at 4, the end
      // index 12 at 5 and the else index 9 at 6, true continues at 7 and false at 9.
      return Branch(condition, op == OP_IF_ELSE ? at + 1 : at);
    }
    case OP_ELSE: {
      int32_t target = -1, found = -1;
      // Walks back to the nearest OP_IF_ELSE, keeping the target index closest to it. In a layout
      // with OP_IF_ELSE at 4, "12" at 5 and "9" at 6, an else at 8 ends with index 5 and jumps to
      // 12, past the else part.
      for (int32_t i = int32_t(pc) - 1; i >= 0; --i) {
        if (m_aInstructions[i].iOpcode == OP_IF_ELSE) {
          found = i;
          break;
        }
        if (m_aInstructions[i].iOpcode == OP_TARGET_INDEX) target = i;
      }
      const int32_t next = target >= 0 ? ParamInt(uint32_t(target), 0) : found + 1;
      if (CheckedIndex(next, "else target")) m_uPc = uint32_t(next);
      return false;
    }
    case OP_LOOP: {
      // Inside the handler a loop is ignored, so it cannot send the script back to an earlier
      // condition.
      if (m_iHandlerFirst < int32_t(pc) && int32_t(pc) <= m_iHandlerLast) {
        m_uPc = pc + 1;
        return false;
      }
      // The search starts two below the given number: "8" starts at 6. Going back from there, an
      // OP_IF_ELSE at 4 is evaluated again, while meeting an OP_IF first, or neither, lets the
      // script go on after the loop.
      const int32_t from = hasP0 ? ParamInt(pc, 0) - 2 : int32_t(pc);
      if (from < 0 || from >= int32_t(n)) {
        // -1 is out of range by design: the call logs the problem and ends the script.
        CheckedIndex(-1, "loop start");
        return false;
      }
      m_uPc = pc + 1;
      for (int32_t i = from; i >= 0; --i) {
        const int32_t o = m_aInstructions[i].iOpcode;
        if (o == OP_IF_ELSE) m_uPc = uint32_t(i);
        if (o == OP_IF_ELSE || o == OP_IF) break;
      }
      return false;
    }
    case OP_ON_EVENT: {
      m_iEventCount = 0;
      m_iWatchedStage = c->GetCharacterStage();
      m_fWatchedHealth = ch ? ch->GetHealth() : 0.0f;
      m_iReturnPoint = int32_t(pc);
      uint32_t at = pc;
      do {
        const std::string& name = Param(at, 0);
        const int32_t kind = name == "OnStageChanged" ? 0 : name == "OnTakenDamage" ? 1 : -1;
        // Unknown event names are ignored, and at most two kinds are stored; both lead to the same
        // handler.
        if (kind >= 0 && m_iEventCount < 2) m_aEvents[m_iEventCount++] = kind;
        ++at;
      } while (opAt(at) == OP_MORE_CONDITIONS);
      m_uPc = at;
      // The target index marks the end of the handler. With it at 4 holding "9", the handler spans
      // 4 to 8 and the script continues at 9, so the body runs only when an event fires.
      if (opAt(at) == OP_TARGET_INDEX) {
        const int32_t end = ParamInt(at, 0);
        if (!CheckedIndex(end, "handler end")) return false;
        m_iHandlerFirst = int32_t(at);
        m_iHandlerLast = end - 1;
        m_uPc = uint32_t(end);
      }
      return false;
    }
    case OP_RETURN:
      if (m_iHandlerFirst < int32_t(pc) && int32_t(pc) <= m_iHandlerLast) {
        m_uPc = uint32_t(m_iReturnPoint);
        // The interrupted instruction runs at once, and its own result decides whether the frame
        // ends.
        return Step(dt);
      }
      m_uPc = pc + 1;
      return false;
    case OP_LUA:
      if (hasP0) {
        if (IScriptHost* host = GetScriptHost()) host->RunString(Param(pc, 0).c_str(), ch, 1, 0.0f);
      }
      m_uPc = pc + 1;
      return true;
    default: {
      bool next = false;
      CallLua(
          "AI.Process", ch,
          [&](lua_State* L) {
            lua_pushnumber(L, double(op));
            return 1;
          },
          [&](lua_State* L) { next = lua_toboolean(L, -1) != 0; });
      // Only a true answer moves the script on. After false or a failed call the same instruction
      // is asked about again on the next step.
      if (next) m_uPc = pc + 1;
      return false;
    }
  }
}
