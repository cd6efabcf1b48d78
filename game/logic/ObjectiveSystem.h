// The plug-in that holds the level's objectives and the active ones, guarded
// by its own lock. Here in its constructed state: the objectives themselves,
// their checks and the mission's end come with the triggers and objectives.
#pragma once
#include <cstdint>
#include <list>
#include <mutex>

#include "engine/foundation/PluginNode.h"

class ObjectiveSystem : public Corvane::PluginNode {
  CV_CLASS(ObjectiveSystem, Corvane::PluginNode)
  CV_TYPE_NAME("ObjectiveSystem")
  CV_SINGLETON()

 public:
  static constexpr int32_t STATE_FIELDS = 5;

  ObjectiveSystem();
  ~ObjectiveSystem() override;

  const char* GetClassName() const override { return "ObjectiveSystem"; }

  int32_t GetStateField(int32_t i) const { return i >= 0 && i < STATE_FIELDS ? m_aiState[i] : 0; }
  size_t GetObjectiveCount() {
    std::lock_guard<std::recursive_mutex> hold(m_Lock);
    return m_aObjectives.size();
  }
  size_t GetActiveCount() {
    std::lock_guard<std::recursive_mutex> hold(m_Lock);
    return m_aActive.size();
  }

 private:
  std::recursive_mutex m_Lock;
  int32_t m_aiState[STATE_FIELDS] = {0, 0, 0, 0, 0};
  std::list<Corvane::PluginNode*> m_aObjectives;
  std::list<Corvane::PluginNode*> m_aActive;
};
