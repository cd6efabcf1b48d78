// The network manager: this peer's role in an online game and the next free
// network id of the actors spawned here. Until peers can connect it is the
// session of a local game: neither host nor client.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/PluginNode.h"
#include "engine/resources/NetworkSession.h"
#include "game/ai/AIManager.h"
#include "game/characters/actions/ActionNetwork.h"

class NetworkManager : public Corvane::PluginNode,
                       public INetworkSession,
                       public ICreatureAIStateSender,
                       public Actions::IActionSender {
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

  // The characters' actions (119), state (117), game events and statistics.
  // With no peers to send to, the last message of each kind is kept and counted.
  struct ActionsMessage {
    int32_t iNetworkID = 0;
    uint64_t uMask = 0;
    std::vector<uint32_t> aWords;  // one parameter pair per id of the mask, ascending
  };
  struct StateMessage {
    int32_t iNetworkID = 0;
    float afMove[2] = {};
    float afAim[2] = {};
  };
  struct GameEvent {
    int32_t iEvent = 0, iFirst = 0, iSecond = 0;
  };
  void SendCharacterActions(int32_t networkId, Actions::ActionRunner& runner, uint64_t mask) override;
  void SendCharacterState(int32_t networkId, const Actions::ActionRunner& runner) override;
  void SendGameEvent(int32_t event, int32_t first, int32_t second) override;
  void IncrementStat(const char* name) override;
  uint32_t GetActionsSends() const { return m_uActionsSends; }
  uint32_t GetStateSends() const { return m_uStateSends; }
  const ActionsMessage& GetLastActions() const { return m_LastActions; }
  const StateMessage& GetLastState() const { return m_LastState; }
  const std::vector<GameEvent>& GetGameEvents() const { return m_aGameEvents; }
  int32_t GetStat(const std::string& name) const;

 private:
  bool m_bHost = false;
  bool m_bConnectedClient = false;
  int32_t m_iNextNetworkID = 1;
  std::atomic<uint32_t> m_uAIStateSends{0};
  std::vector<CreatureAIState> m_aLastAIState;
  uint32_t m_uActionsSends = 0;
  uint32_t m_uStateSends = 0;
  ActionsMessage m_LastActions;
  StateMessage m_LastState;
  std::vector<GameEvent> m_aGameEvents;
  std::map<std::string, int32_t> m_aStats;
};
