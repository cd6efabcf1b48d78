// The network manager's platform lobbies: one listed lobby of the server
// list, and the state the lobby operations keep (the lobby this machine is
// in, the list, the platform's bindings).
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/services/SteamServices.h"

class NetworkManager;

struct LobbyListEntry {
  std::string sName;      // the lobby's "name": the host's platform name
  uint64_t uLobbyId = 0;  // the key of the entry
  int32_t iPing = -1;     // unknown: nothing measures it
  int32_t iMapIndex = 0;  // the lobby's "map": the host's map-list index
};

struct LobbyState {
  uint64_t uLobbyId = 0;
  bool bCommandLinePending = true;
  // The command line's lobby while its owner is asked for, then while the player confirms.
  uint64_t uAskLobby = 0;
  bool bAskShown = false;
  bool bServerListShown = false;
  std::chrono::steady_clock::time_point lastRefresh{};
  std::vector<LobbyListEntry> aList;
  CCallback<NetworkManager, LobbyCreated_t> created;
  CCallback<NetworkManager, LobbyEnter_t> entered;
  CCallback<NetworkManager, GameLobbyJoinRequested_t> invited;
  CCallback<NetworkManager, LobbyDataUpdate_t> dataUpdated;
  CCallResult<NetworkManager, LobbyMatchList_t> list;
};
