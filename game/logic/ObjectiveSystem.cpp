#include "game/logic/ObjectiveSystem.h"

ObjectiveSystem::ObjectiveSystem() = default;

ObjectiveSystem::~ObjectiveSystem() {
  m_aActive.clear();
  m_aObjectives.clear();
}
