#include "game/net/NetworkManager.h"

NetworkManager::NetworkManager() {
  Corvane::ServiceSlot<INetworkSession>::Set(this);
  Corvane::ServiceSlot<ICreatureAIStateSender>::Set(this);
}

NetworkManager::~NetworkManager() {
  Corvane::ServiceSlot<ICreatureAIStateSender>::Clear(this);
  Corvane::ServiceSlot<INetworkSession>::Clear(this);
}

void NetworkManager::SendCreatureAIState(const std::vector<CreatureAIState>& states) {
  m_aLastAIState = states;
  ++m_uAIStateSends;
}
