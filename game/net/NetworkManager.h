// The network manager: this peer's role in an online game and the next free
// network id of the actors spawned here. Until peers can connect it is the
// session of a local game: neither host nor client.
#pragma once
#include <cstdint>

#include "engine/foundation/PluginNode.h"
#include "engine/resources/NetworkSession.h"

class NetworkManager : public Corvane::PluginNode, public INetworkSession {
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

 private:
  bool m_bHost = false;
  bool m_bConnectedClient = false;
  int32_t m_iNextNetworkID = 1;
};
