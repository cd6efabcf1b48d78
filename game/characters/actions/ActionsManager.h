// The actions manager: per creature type, a table of 64 action definitions
// written by the game's scripts and a list of them by priority that the
// runners' ticks walk. Runners run no action until the scripts call Initialize.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "engine/foundation/PluginNode.h"
#include "game/characters/actions/ActionData.h"

namespace Actions {

class ActionsManager : public Corvane::PluginNode {
  CV_CLASS(ActionsManager, Corvane::PluginNode)
  CV_TYPE_NAME("ActionsManager")
  CV_SINGLETON()

 public:
  static constexpr int32_t MAX_ACTIONS = 64;
  static constexpr int32_t CREATURE_TYPES = 36;
  using Table = std::array<ActionData*, MAX_ACTIONS>;
  using OrderedList = std::vector<ActionData*>;

  ActionsManager();
  ~ActionsManager() override;

  static ActionsManager* Get();

  const char* GetClassName() const override { return "ActionsManager"; }
  void RegisterProperties(const char* typeName) override;
  void Init() override;
  void Uninit() override;

  // The definition of id for the creature type, or null.
  ActionData* GetActionData(int32_t creatureType, int32_t id) const;
  // The type's actions by priority, highest first; may hold empty entries.
  const OrderedList* GetOrderedList(int32_t creatureType) const;
  bool IsReady() const { return m_bReady; }
  void SetReady(bool ready) { m_bReady = ready; }

  // Creates (or replaces) the definition of id for the type; null for an id
  // outside 0..63 or a type outside 0..35 (logged).
  ActionData* RegisterAction(int32_t id, int32_t creatureType);
  void SortActions();
  // Deletes every definition; not ready afterwards.
  void Reset();

  Corvane::Variant* GetActionFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RegisterActionFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RegisterModelFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* InitializeFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SortActionsFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

 private:
  std::map<int32_t, Table> m_Tables;
  OrderedList m_aOrderedLists[CREATURE_TYPES];
  // Definitions replaced by a later RegisterAction: running entries may still
  // point at them, so they are deleted at the next reset.
  std::vector<ActionData*> m_aRetired;
  bool m_bReady = false;
};

}  // namespace Actions

// The global actions manager, set in Init.
extern Actions::ActionsManager* gActionsManager;
