// The network manager: this peer's role in an online game and the next free
// network id of the actors spawned here. Until peers can connect it is the
// session of a local game: neither host nor client.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/foundation/PluginNode.h"
#include "engine/resources/NetworkSession.h"
#include "game/ai/AIManager.h"
#include "game/mapobjects/MapActor.h"

class NetworkManager : public Corvane::PluginNode,
                       public INetworkSession,
                       public ICreatureAIStateSender,
                       public IMapActorDamageSender {
  CV_CLASS(NetworkManager, Corvane::PluginNode)
  CV_TYPE_NAME("NetworkManager")
  CV_SINGLETON()

 public:
  NetworkManager();
  ~NetworkManager() override;

  const char* GetClassName() const override { return "NetworkManager"; }

  bool IsHost() const override { return m_bHost; }
  bool IsConnectedClient() const override { return m_bConnectedClient; }
  int32_t GetNextNetworkID() const override { return m_iNextNetworkID; }
  void SetNextNetworkID(int32_t id) override { m_iNextNetworkID = id; }

  // The creatures' AI state (message 118): the host's path task hands it
  // over every half second. With no peers to send to, the last one is kept.
  void SendCreatureAIState(const std::vector<CreatureAIState>& states) override;
  uint32_t GetAIStateSends() const { return m_uAIStateSends; }
  const std::vector<CreatureAIState>& GetLastAIState() const { return m_aLastAIState; }

  // Message 122, the damage a map actor took here: byte 122, the actor's 32-bit
  // network id, damage, point x, y, z, force (32-bit floats, little-endian). Sent only
  // while hosting or connected; each message is kept as it would go out.
  static constexpr uint8_t MSG_MAP_ACTOR_DAMAGE = 122;
  static constexpr size_t MAP_ACTOR_DAMAGE_SIZE = 25;
  void SendMapActorDamage(int32_t actorId, float damage, const Corvane::Vector3& point, float force) override;
  const std::vector<std::vector<uint8_t>>& GetSentMapActorDamage() const { return m_aSentMapActorDamage; }
  // Applies a received message 122 from peer sender (0 is the host): refused,
  // with a logged error, when it is short, its values are not finite or not
  // in 0 < damage <= the largest weapon Damage, its actor is no destroyable
  // map actor in play, or a client has it from another peer than the host.
  bool ReceiveMapActorDamage(int32_t sender, const uint8_t* bytes, size_t size);
  static std::vector<uint8_t> PackMapActorDamage(int32_t actorId, float damage, const Corvane::Vector3& point,
                                                 float force);

  // The session's role, as the connection sets it.
  void SetRole(bool host, bool connectedClient) {
    m_bHost = host;
    m_bConnectedClient = connectedClient;
  }

 private:
  bool m_bHost = false;
  bool m_bConnectedClient = false;
  int32_t m_iNextNetworkID = 1;
  std::atomic<uint32_t> m_uAIStateSends{0};
  std::vector<CreatureAIState> m_aLastAIState;
  std::vector<std::vector<uint8_t>> m_aSentMapActorDamage;
};
