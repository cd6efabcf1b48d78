#include "game/net/NetworkManager.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/resources/MapRegistry.h"
#include "game/weapons/Weapon.h"

NetworkManager::NetworkManager() {
  Corvane::ServiceSlot<INetworkSession>::Set(this);
  Corvane::ServiceSlot<ICreatureAIStateSender>::Set(this);
  Corvane::ServiceSlot<IMapActorDamageSender>::Set(this);
}

NetworkManager::~NetworkManager() {
  Corvane::ServiceSlot<IMapActorDamageSender>::Clear(this);
  Corvane::ServiceSlot<ICreatureAIStateSender>::Clear(this);
  Corvane::ServiceSlot<INetworkSession>::Clear(this);
}

void NetworkManager::SendCreatureAIState(const std::vector<CreatureAIState>& states) {
  m_aLastAIState = states;
  ++m_uAIStateSends;
}

std::vector<uint8_t> NetworkManager::PackMapActorDamage(int32_t actorId, float damage, const Corvane::Vector3& point,
                                                       float force) {
  std::vector<uint8_t> bytes(MAP_ACTOR_DAMAGE_SIZE);
  bytes[0] = MSG_MAP_ACTOR_DAMAGE;
  const uint32_t id = static_cast<uint32_t>(actorId);
  for (int i = 0; i < 4; ++i) bytes[1 + i] = static_cast<uint8_t>(id >> (8 * i));
  const float values[5] = {damage, point.x, point.y, point.z, force};
  std::memcpy(&bytes[5], values, sizeof values);
  return bytes;
}

void NetworkManager::SendMapActorDamage(int32_t actorId, float damage, const Corvane::Vector3& point, float force) {
  if (!m_bHost && !m_bConnectedClient) return;
  m_aSentMapActorDamage.push_back(PackMapActorDamage(actorId, damage, point, force));
}

bool NetworkManager::ReceiveMapActorDamage(int32_t sender, const uint8_t* bytes, size_t size) {
  auto refuse = [](const char* why) {
    CV_LOG(Corvane::LOG_ERROR, "NetworkManager::ReceiveMapActorDamage->ERROR: %s", "%s", why);
    return false;
  };
  if (!bytes || size < MAP_ACTOR_DAMAGE_SIZE || bytes[0] != MSG_MAP_ACTOR_DAMAGE)
    return refuse("a map actor damage message of the wrong size or kind");
  if (!m_bHost && sender != 0) return refuse("map actor damage from a peer other than the host");
  uint32_t id = 0;
  for (int i = 0; i < 4; ++i) id |= static_cast<uint32_t>(bytes[1 + i]) << (8 * i);
  const int32_t actorId = static_cast<int32_t>(id);
  float values[5];
  std::memcpy(values, &bytes[5], sizeof values);
  for (float v : values)
    if (!std::isfinite(v)) return refuse("map actor damage with a value that is not a finite number");
  float largest = 0.0f;
  if (WeaponManager* weapons = WeaponManager::Get()) largest = weapons->GetLargestDamage();
  if (!(values[0] > 0.0f) || values[0] > largest) return refuse("map actor damage out of the weapons' range");
  auto* actor = dynamic_cast<MapActor*>(Corvane::MapRegistry::FindGameActor(actorId));
  if (!actor || !actor->IsDestroyable() || !actor->IsInPlay())
    return refuse("map actor damage for no destroyable map actor in play");
  actor->TakeDamage(values[0], Corvane::Vector3(values[1], values[2], values[3]), values[4], 0, true, false);
  return true;
}
