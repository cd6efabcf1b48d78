/*
 * Keeps the action definitions that scripts write for each creature type and serves them by id or
 * as a list ordered by priority. RegisterAction fills a table slot and hands the definition back
 * to be completed; SortActions then rebuilds the lists from the tables, so it has to follow
 * registrations and priority changes. Initialize only raises the ready flag and sorts nothing. The
 * tables own the definitions while the lists borrow the same pointers, so replacing or deleting a
 * definition has to touch the lists too.
 */
#include "game/characters/actions/ActionsManager.h"

#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"

using namespace Corvane;

Actions::ActionsManager* gActionsManager = nullptr;

namespace Actions {

ActionsManager::ActionsManager() = default;

ActionsManager::~ActionsManager() {
  Reset();
  // Another manager may have taken the global in its own Init; only the one still installed clears
  // it.
  if (gActionsManager == this) gActionsManager = nullptr;
}

ActionsManager* ActionsManager::Get() { return gActionsManager; }

void ActionsManager::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  auto method = [&](const char* signature, const char* name, const char* result, int32_t count,
                    FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, result, count, handler));
  };
  method("(INT, STRING)", "GetAction", "OBJECT", 2, MakeHandler(&ActionsManager::GetActionFN));
  method("(INT, INT)", "RegisterAction", "OBJECT", 2, MakeHandler(&ActionsManager::RegisterActionFN));
  method("(INT)", "RegisterModel", "OBJECT", 1, MakeHandler(&ActionsManager::RegisterModelFN));
  method("()", "Initialize", "VOID", 0, MakeHandler(&ActionsManager::InitializeFN));
  method("()", "SortActions", "VOID", 0, MakeHandler(&ActionsManager::SortActionsFN));
}

void ActionsManager::Init() {
  gActionsManager = this;
  // Definitions registered before Init are dropped here, and the manager is not ready until
  // Initialize is called again.
  Reset();
  PluginNode::Init();
}

void ActionsManager::Uninit() {
  Reset();
  PluginNode::Uninit();
}

void ActionsManager::Reset() {
  m_bReady = false;
  for (auto& [type, table] : m_Tables)
    for (ActionData*& data : table)
      if (data) {
        data->Delete();
        data = nullptr;
      }
  m_Tables.clear();
  for (ActionData* data : m_aRetired) data->Delete();
  m_aRetired.clear();
  // The lists hold bare pointers to the definitions just deleted, so they must be emptied in the
  // same call.
  for (OrderedList& list : m_aOrderedLists) list.clear();
}

ActionData* ActionsManager::GetActionData(int32_t creatureType, int32_t id) const {
  // The id indexes a fixed array and has to be checked; an unknown creature type is simply not
  // found in the map.
  if (id < 0 || id >= MAX_ACTIONS) return nullptr;
  auto it = m_Tables.find(creatureType);
  return it == m_Tables.end() ? nullptr : it->second[id];
}

// A valid type with nothing sorted gives an empty list, not null. The pointer leads to the live
// member, so SortActions, RegisterModel and Reset change what its holder sees.
const ActionsManager::OrderedList* ActionsManager::GetOrderedList(int32_t creatureType) const {
  if (creatureType < 0 || creatureType >= CREATURE_TYPES) return nullptr;
  return &m_aOrderedLists[creatureType];
}

ActionData* ActionsManager::RegisterAction(int32_t id, int32_t creatureType) {
  if (id < 0 || id >= MAX_ACTIONS || creatureType < 0 || creatureType >= CREATURE_TYPES) {
    CV_LOG(LOG_ERROR, "Actions::ActionsManager::RegisterAction->ERROR: %s",
           "Action %i of creature type %i refused: ids are 0..63 and creature types 0..35", id, creatureType);
    return nullptr;
  }
  ActionData* data = dynamic_cast<ActionData*>(GetPluginByName(ActionData::TYPE_NAME));
  if (!data) {
    CV_LOG(LOG_ERROR, "Actions::ActionsManager::RegisterAction->ERROR: %s", "No ActionData master for action %i",
           id);
    return nullptr;
  }
  data->Id = id;
  auto it = m_Tables.find(creatureType);
  if (it == m_Tables.end()) {
    it = m_Tables.emplace(creatureType, Table{}).first;
    it->second.fill(nullptr);
  }
  if (ActionData* old = it->second[id]) {
    // The old definition's place is emptied, not erased, so the list keeps its length and the
    // other entries their indices. The new definition enters the list only at the next
    // SortActions.
    for (ActionData*& entry : m_aOrderedLists[creatureType])
      if (entry == old) entry = nullptr;
    m_aRetired.push_back(old);
  }
  it->second[id] = data;
  return data;
}

void ActionsManager::SortActions() {
  for (int32_t t = 0; t < CREATURE_TYPES; ++t) {
    OrderedList& list = m_aOrderedLists[t];
    list.clear();
    auto it = m_Tables.find(t);
    if (it == m_Tables.end()) continue;
    list.reserve(MAX_ACTIONS);
    for (ActionData* data : it->second) {
      if (!data) continue;
      // Priorities 1, 4 and 4 for ids 3, 5 and 9 give 5, 9, 3: id 9 moves past 3 but stops behind
      // 5, because the comparison is strict.
      list.push_back(data);
      // Stable insertion: equal priorities keep ascending id order.
      for (size_t i = list.size() - 1; i > 0 && list[i - 1]->Priority < list[i]->Priority; --i)
        std::swap(list[i - 1], list[i]);
    }
  }
}

// Scripts pass the id first and the creature type second, the reverse of GetActionData.
Variant* ActionsManager::GetActionFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc < 2) {
    *result = Variant(int32_t(0));
    return result;
  }
  *result = Variant(static_cast<Scriptable*>(GetActionData(argv[1].ToInt(), argv[0].ToInt())));
  return result;
}

Variant* ActionsManager::RegisterActionFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc < 2) {
    *result = Variant(int32_t(0));
    return result;
  }
  ActionData* data = RegisterAction(argv[0].ToInt(), argv[1].ToInt());
  if (data)
    *result = Variant(static_cast<Scriptable*>(data));
  else
    *result = Variant(int32_t(0));
  return result;
}

Variant* ActionsManager::RegisterModelFN(Variant* result, uint32_t argc, Variant* argv) {
  // Declared with one argument, it acts only when given two.
  if (argc < 2) {
    *result = Variant(int32_t(0));
    return result;
  }
  const int32_t type = argv[0].ToInt();
  if (type < 0 || type >= CREATURE_TYPES) {
    CV_LOG(LOG_ERROR, "Actions::ActionsManager::RegisterModel->ERROR: %s", "Creature type %i refused", type);
    *result = Variant(int32_t(0));
    return result;
  }
  // Any sorted order of the type is lost here, leaving 32 empty entries until SortActions rebuilds
  // the list; the table keeps its definitions.
  m_aOrderedLists[type].assign(32, nullptr);
  *result = Variant(true);
  return result;
}

Variant* ActionsManager::InitializeFN(Variant* result, uint32_t, Variant*) {
  m_bReady = true;
  *result = Variant(int32_t(0));
  return result;
}

Variant* ActionsManager::SortActionsFN(Variant* result, uint32_t, Variant*) {
  SortActions();
  *result = Variant(int32_t(0));
  return result;
}

}  // namespace Actions
