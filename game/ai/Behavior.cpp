/*
 * Runs behaviours frame by frame, creates them by name and cuts their parameter texts into values.
 * A frame adds the time, updates the behaviour, asks its exit conditions and then steps the
 * children, unless the behaviour has finished by then. Exit conditions and children are owned by
 * the behaviour and go with it. The factory looks a name up to an id and the id to a create
 * function, and stamps that id on the new object.
 */
#include "game/ai/Behavior.h"

#include <cstdlib>
#include <cstring>

#include "game/ai/AIController.h"

// ---------------------------------------------------------------- base

IBehavior::~IBehavior() {
  m_aExitConditions.clear();
  m_aChildren.clear();
}

void IBehavior::Run(float dt) {
  m_fTimeRunning += dt;
  Update(dt);
  if (!m_aExitConditions.empty()) CheckExitConditions();
  if (!m_aChildren.empty() && !IsFinished()) RunChildren(dt);
}

bool IBehavior::CheckExitConditions() {
  if (m_aExitConditions.empty()) return false;
  bool fired = false;
  // Every condition is asked, even after one held.
  for (const std::unique_ptr<AICondition>& condition : m_aExitConditions)
    if (condition->pTest && condition->Call(m_pController)) fired = true;
  if (fired) Finish();
  return fired;
}

// Children get Update and their exit conditions, not Run, so their running time is not advanced
// here. The count is taken first: a child added during the loop waits for the next frame.
void IBehavior::RunChildren(float dt) {
  const size_t count = m_aChildren.size();
  for (size_t i = 0; i < count; ++i) {
    IBehavior* child = m_aChildren[i].get();
    if (child->IsFinished()) continue;
    child->Update(dt);
    child->CheckExitConditions();
  }
}

void IBehavior::AddExitCondition(const char* name, const char* arguments) {
  std::unique_ptr<AICondition> condition = AIConditionTable::Get().CreateCondition(name);
  if (!condition) return;
  AIConditionTable::ParseArguments(condition.get(), arguments);
  m_aExitConditions.push_back(std::move(condition));
}

// Parameters are set before the child joins the list; the returned pointer stays owned by
// m_aChildren.
IBehavior* IBehavior::AddChildBehavior(const char* name, const char* text) {
  IBehavior* child = BehaviorFactory::Get().CreateBehavior(name, m_pController);
  if (!child) return nullptr;
  if (text) child->SetParams(text);
  m_aChildren.emplace_back(child);
  return child;
}

// ---------------------------------------------------------------- factory

BehaviorFactory& BehaviorFactory::Get() {
  static BehaviorFactory factory;
  return factory;
}

void BehaviorFactory::Register(int32_t id, const char* name, Create create) {
  m_aByName[name] = id;
  m_aById[id] = Entry{name, create};
}

void BehaviorFactory::Clear() {
  m_aByName.clear();
  m_aById.clear();
}

IBehavior* BehaviorFactory::CreateBehavior(const char* name, AIController* controller) const {
  auto named = m_aByName.find(name ? name : "");
  if (named == m_aByName.end()) return nullptr;
  auto entry = m_aById.find(named->second);
  if (entry == m_aById.end() || !entry->second.pCreate) return nullptr;
  IBehavior* behavior = entry->second.pCreate(controller);
  if (behavior) behavior->SetId(named->second);
  return behavior;
}

const char* BehaviorFactory::NameOf(int32_t id) const {
  auto entry = m_aById.find(id);
  return entry == m_aById.end() ? nullptr : entry->second.sName.c_str();
}

int32_t BehaviorFactory::IdOf(const char* name) const {
  auto named = m_aByName.find(name ? name : "");
  return named == m_aByName.end() ? -1 : named->second;
}

// ---------------------------------------------------------------- parameter texts

namespace {

// The value text before the first comma, and where the rest begins.
const char* SplitFirst(const char* text, std::string* value) {
  if (!text) text = "";
  const char* comma = std::strchr(text, ',');
  if (!comma) {
    value->assign(text);
    // Points at the terminator, so a further Take call reads an empty value, which converts to 0.
    return text + std::strlen(text);
  }
  value->assign(text, comma);
  return comma + 1;
}

}  // namespace

// For "3,4.5" this stores 3 and returns a pointer to "4.5" inside the caller's text, which must
// outlive it.
const char* TakeIntParam(const char* text, int32_t* value) {
  std::string token;
  const char* rest = SplitFirst(text, &token);
  if (value) *value = static_cast<int32_t>(std::strtol(token.c_str(), nullptr, 10));
  return rest;
}

const char* TakeFloatParam(const char* text, float* value) {
  std::string token;
  const char* rest = SplitFirst(text, &token);
  if (value) *value = static_cast<float>(std::strtod(token.c_str(), nullptr));
  return rest;
}

// "a,(1,2),b" gives "a", "1,2" and "b": the bracket makes ')' the closer, so the inner comma is
// kept, and the comma after the bracket is skipped on the next pass. A newline ends a value too.
std::vector<std::string> SplitParams(const char* text) {
  std::vector<std::string> tokens;
  if (!text) return tokens;
  const std::string s(text);
  size_t i = 0;
  while (i < s.size()) {
    char closer = ',';
    const char c = s[i];
    if (c == '(') {
      closer = ')';
      ++i;
    } else if (c == '\'') {
      closer = '\'';
      ++i;
    } else if (c == ',') {
      ++i;
    }
    size_t j = i;
    while (j < s.size() && s[j] != closer && s[j] != '\n') ++j;
    if (i >= s.size() || j >= s.size()) {
      tokens.push_back(i < s.size() ? s.substr(i) : std::string());
      break;
    }
    tokens.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return tokens;
}
