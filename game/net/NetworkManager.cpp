#include "game/net/NetworkManager.h"

#include "game/characters/actions/ActionRunner.h"

NetworkManager::NetworkManager() {
  Corvane::ServiceSlot<INetworkSession>::Set(this);
  Corvane::ServiceSlot<ICreatureAIStateSender>::Set(this);
  Corvane::ServiceSlot<Actions::IActionSender>::Set(this);
}

NetworkManager::~NetworkManager() {
  Corvane::ServiceSlot<Actions::IActionSender>::Clear(this);
  Corvane::ServiceSlot<ICreatureAIStateSender>::Clear(this);
  Corvane::ServiceSlot<INetworkSession>::Clear(this);
}

void NetworkManager::SendCreatureAIState(const std::vector<CreatureAIState>& states) {
  m_aLastAIState = states;
  ++m_uAIStateSends;
}

void NetworkManager::SendCharacterActions(int32_t networkId, Actions::ActionRunner& runner, uint64_t mask) {
  m_LastActions.iNetworkID = networkId;
  m_LastActions.uMask = mask;
  m_LastActions.aWords.clear();
  for (int32_t id = 0; id < Actions::ActionRunner::MAX_ACTIONS; ++id) {
    if (!(mask >> id & 1u)) continue;
    const Actions::RunningAction* entry = runner.FindRunningAction(id);
    m_LastActions.aWords.push_back(entry ? entry->Param0 : 0u);
    m_LastActions.aWords.push_back(entry ? entry->Param1 : 0u);
  }
  ++m_uActionsSends;
}

void NetworkManager::SendCharacterState(int32_t networkId, const Actions::ActionRunner& runner) {
  m_LastState.iNetworkID = networkId;
  m_LastState.afMove[0] = runner.MoveDirection.x;
  m_LastState.afMove[1] = runner.MoveDirection.y;
  m_LastState.afAim[0] = runner.AimDirection.x;
  m_LastState.afAim[1] = runner.AimDirection.y;
  ++m_uStateSends;
}

void NetworkManager::SendGameEvent(int32_t event, int32_t first, int32_t second) {
  // Only the latest few are kept.
  if (m_aGameEvents.size() >= 64) m_aGameEvents.erase(m_aGameEvents.begin());
  m_aGameEvents.push_back(GameEvent{event, first, second});
}

void NetworkManager::IncrementStat(const char* name) {
  if (name && *name) ++m_aStats[name];
}

int32_t NetworkManager::GetStat(const std::string& name) const {
  auto found = m_aStats.find(name);
  return found == m_aStats.end() ? 0 : found->second;
}
