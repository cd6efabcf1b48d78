// The network manager's platform lobbies: one listed lobby of the server
// list, and the state the lobby operations keep (the lobby this machine is
// in, the list, the platform's bindings).
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/peer/Peer.h"
#include "platform/services/SteamServices.h"

class NetworkManager;

struct LobbyListEntry {
  std::string sName;      // the lobby's "name": the host's platform name
  uint64_t uLobbyId = 0;  // the key of the entry
  int32_t iPing = -1;     // round trip to the host in ms through the facilitator; -1 unknown
  int32_t iMapIndex = 0;  // the lobby's "map": the host's map-list index
  uint64_t uHostGuid = 0;  // the lobby's "guid": the host's peer, whom the ping goes to
};

// A connection the host holds back until the service confirms, by the
// ticket it shows, that it belongs to a member of the host's lobby.
struct LobbyNewcomer {
  Platform::Peer::Packet connection;  // the incoming connection's packet (address, GUID)
  std::chrono::steady_clock::time_point since{};
  bool bChecking = false;
  std::vector<Platform::Peer::PacketBytes> aHeld;  // its messages until then
};

// Message 201, client to host: [201, u64 lobby, 16-byte ticket], little-endian.
constexpr uint8_t ID_JOIN_TICKET = 201;
constexpr size_t JOIN_TICKET_MESSAGE_SIZE = 25;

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
  // A client's ticket for the lobby's host, and whether the host has it.
  uint64_t uTicketLobby = 0;
  std::array<uint8_t, 16> aTicket{};
  bool bTicketSent = false;
  // The host's newcomers by GUID, and the confirmed ones with their platform users.
  std::map<uint64_t, LobbyNewcomer> newcomers;
  std::map<uint64_t, uint64_t> admitted;
  CCallback<NetworkManager, LobbyJoinTicket_t> ticket;
  CCallback<NetworkManager, LobbyTicketChecked_t> ticketChecked;
};
