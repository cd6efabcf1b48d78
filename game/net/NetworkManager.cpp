#include "game/net/NetworkManager.h"

#include <cstring>

namespace {

void PutWord(std::vector<uint8_t>& out, uint32_t word) {
  out.push_back(static_cast<uint8_t>(word >> 24));
  out.push_back(static_cast<uint8_t>(word >> 16));
  out.push_back(static_cast<uint8_t>(word >> 8));
  out.push_back(static_cast<uint8_t>(word));
}

void PutFloat(std::vector<uint8_t>& out, float value) {
  uint32_t word = 0;
  std::memcpy(&word, &value, sizeof(word));
  PutWord(out, word);
}

}  // namespace

NetworkManager::NetworkManager() {
  Corvane::ServiceSlot<INetworkSession>::Set(this);
  Corvane::ServiceSlot<ICreatureAIStateSender>::Set(this);
  Corvane::ServiceSlot<IShotMessages>::Set(this);
}

NetworkManager::~NetworkManager() {
  Corvane::ServiceSlot<IShotMessages>::Clear(this);
  Corvane::ServiceSlot<ICreatureAIStateSender>::Clear(this);
  Corvane::ServiceSlot<INetworkSession>::Clear(this);
}

void NetworkManager::SendCreatureAIState(const std::vector<CreatureAIState>& states) {
  m_aLastAIState = states;
  ++m_uAIStateSends;
}

void NetworkManager::SendGameplayEffect(int32_t weaponId, int32_t ownerId, float startSeconds, float x, float z) {
  std::vector<uint8_t> message{ID_GAMEPLAY_EFFECT};
  PutWord(message, static_cast<uint32_t>(weaponId));
  PutWord(message, static_cast<uint32_t>(ownerId));
  PutFloat(message, startSeconds);
  PutFloat(message, x);
  PutFloat(message, z);
  m_aLastShotMessage.swap(message);
  ++m_uShotMessageSends;
}

void NetworkManager::SendDestroyMeshBullet(bool stop, uint32_t bulletId, int32_t targetId) {
  std::vector<uint8_t> message{ID_DESTROY_MESH_BULLET, static_cast<uint8_t>(stop ? 1 : 0)};
  PutWord(message, bulletId);
  // Only a stop names the actor the projectile sticks to.
  if (stop) PutWord(message, static_cast<uint32_t>(targetId));
  m_aLastShotMessage.swap(message);
  ++m_uShotMessageSends;
}
