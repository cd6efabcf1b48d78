#include "game/net/NetworkManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/resources/MapRegistry.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/mapobjects/PickupsBox.h"
#include "game/weapons/Weapon.h"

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
  Corvane::ServiceSlot<IMapActorDamageSender>::Set(this);
  Corvane::ServiceSlot<IShotMessages>::Set(this);
  Corvane::ServiceSlot<IPickupMessages>::Set(this);
  Corvane::ServiceSlot<Actions::IActionSender>::Set(this);
  Corvane::ServiceSlot<IBitStreamSender>::Set(this);
  Corvane::ServiceSlot<IGameNetwork>::Set(this);
  Corvane::ServiceSlot<ICharacterNetwork>::Set(this);
  Corvane::ServiceSlot<IDoorStateHook>::Set(this);
}

NetworkManager::~NetworkManager() {
  Corvane::ServiceSlot<IDoorStateHook>::Clear(this);
  Corvane::ServiceSlot<ICharacterNetwork>::Clear(this);
  Corvane::ServiceSlot<IGameNetwork>::Clear(this);
  Corvane::ServiceSlot<IBitStreamSender>::Clear(this);
  Corvane::ServiceSlot<Actions::IActionSender>::Clear(this);
  Corvane::ServiceSlot<IPickupMessages>::Clear(this);
  Corvane::ServiceSlot<IShotMessages>::Clear(this);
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

void NetworkManager::SendBitStream(uint8_t messageId, const BitStream& stream) {
  if (!m_bHost && !m_bConnectedClient) return;
  std::vector<uint8_t> message{messageId};
  message.insert(message.end(), stream.GetData().begin(), stream.GetData().begin() + stream.GetNumberOfBytesUsed());
  m_aSentBitStreams.push_back(std::move(message));
}

bool NetworkManager::ReceiveDropPickups(int32_t sender, const uint8_t* bytes, size_t size) {
  auto refuse = [](const char* why) {
    CV_LOG(Corvane::LOG_ERROR, "NetworkManager::ReceiveDropPickups->ERROR: %s", "%s", why);
    return false;
  };
  if (!bytes || size < 1 || bytes[0] != PickupsBox::ID_DROP_PICKUPS) return refuse("not a drop message");
  if (m_bHost) return refuse("a drop from a client: only the host drops");
  if (sender != 0) return refuse("a drop from a peer other than the host");
  BitStream stream(bytes + 1, size - 1);
  uint32_t id = 0;
  if (!stream.ReadU32(&id)) return refuse("a drop message without its box");
  auto* box = dynamic_cast<PickupsBox*>(Corvane::MapRegistry::FindGameActor(static_cast<int32_t>(id)));
  if (!box) return refuse("a drop for no pick-up box");
  return box->DropPickups(&stream);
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

void NetworkManager::OnDoorStateChanged(ActionableDoor* door, bool open, bool forceClosed) {
  if (!door) return;
  if (m_aDoorStates.size() >= 64) m_aDoorStates.erase(m_aDoorStates.begin());
  m_aDoorStates.push_back(DoorState{door->GetNetworkID(), open, forceClosed});
}

void NetworkManager::IncrementStat(const char* name) {
  if (!name || !*name) return;
  ++m_aStats[name];
  m_bStoreStats = true;
}

void NetworkManager::Disconnect() {
  ++m_uDisconnects;
  SetRole(false, false);
}

int32_t NetworkManager::GetStat(const std::string& name) const {
  auto found = m_aStats.find(name);
  return found == m_aStats.end() ? 0 : found->second;
}

namespace {

constexpr size_t KEPT_DAMAGE_MESSAGES = 64;

// A damage message packed in place: hits come often, and the kept ones reuse
// their storage once the ring is full.
struct Packed {
  uint8_t bytes[32];
  size_t size = 0;
  void Byte(uint8_t b) { bytes[size++] = b; }
  void Word(uint32_t w) {
    for (int32_t shift = 24; shift >= 0; shift -= 8) Byte(static_cast<uint8_t>(w >> shift));
  }
  void Float(float f) {
    uint32_t w = 0;
    std::memcpy(&w, &f, sizeof(w));
    Word(w);
  }
};

void KeepMessage(std::vector<std::vector<uint8_t>>& kept, const Packed& message) {
  if (kept.size() >= KEPT_DAMAGE_MESSAGES) {
    std::rotate(kept.begin(), kept.begin() + 1, kept.end());
    kept.back().assign(message.bytes, message.bytes + message.size);
  } else {
    kept.emplace_back(message.bytes, message.bytes + message.size);
  }
}

}  // namespace

void NetworkManager::SendCharacterDamage(int32_t networkId, int32_t damageType, int16_t angle, int32_t weaponId,
                                         float damage, float newHealth) {
  Packed message;
  message.Byte(ID_CHARACTER_DAMAGE);
  message.Word(static_cast<uint32_t>(networkId));
  message.Word(static_cast<uint32_t>(damageType));
  message.Byte(static_cast<uint8_t>(static_cast<uint16_t>(angle) >> 8));
  message.Byte(static_cast<uint8_t>(static_cast<uint16_t>(angle)));
  message.Word(static_cast<uint32_t>(weaponId));
  message.Float(damage);
  message.Float(newHealth);
  KeepMessage(m_aSentCharacterDamage, message);
}

void NetworkManager::SendCharacterHit(int32_t networkId, float dx, float dz, int32_t weaponId, float damage,
                                      float health) {
  Packed message;
  message.Byte(ID_CHARACTER_HIT);
  message.Word(static_cast<uint32_t>(networkId));
  message.Float(dx);
  message.Float(dz);
  message.Word(static_cast<uint32_t>(weaponId));
  message.Float(damage);
  message.Float(health);
  KeepMessage(m_aSentCharacterDamage, message);
}

void NetworkManager::SendBodyHeat(int32_t networkId, float bodyHeat) {
  uint32_t bits = 0;
  std::memcpy(&bits, &bodyHeat, sizeof(bits));
  SendGameEvent(EVENT_BODY_HEAT, networkId, static_cast<int32_t>(bits));
}

void NetworkManager::AddKill(int32_t creatureType, int32_t, bool) { ++m_aKills[creatureType]; }

void NetworkManager::AddHpHealed(float amount) {
  if (std::isfinite(amount) && amount > 0.0f) m_fHpHealed += amount;
}

int32_t NetworkManager::GetKills(int32_t creatureType) const {
  auto found = m_aKills.find(creatureType);
  return found == m_aKills.end() ? 0 : found->second;
}

void NetworkManager::SendPickItem(int32_t pickupId, int32_t pickerId, int32_t itemType, int32_t weaponSlot) {
  std::vector<uint8_t> message{ID_PICK_ITEM};
  for (int32_t word : {pickupId, pickerId, itemType, weaponSlot}) PutWord(message, static_cast<uint32_t>(word));
  m_aLastPickItem.swap(message);
}

void NetworkManager::SendGrantPowerUp(int32_t powerUpType, uint8_t playerMask) {
  std::vector<uint8_t> message{ID_GRANT_POWER_UP};
  PutWord(message, static_cast<uint32_t>(powerUpType));
  message.push_back(playerMask);
  m_aLastGrantPowerUp.swap(message);
}
