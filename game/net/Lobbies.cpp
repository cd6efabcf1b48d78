// The network manager's platform lobbies: the host publishes its game in a
// lobby, clients list, join or are invited into one, read the host's GUID
// and punch through to it; "+connect_lobby" on the command line joins one.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/foundation/Engine.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "game/app/Game.h"
#include "game/app/GameMenus.h"
#include "game/app/GameState.h"
#include "game/net/NetworkManager.h"

using namespace Corvane;
namespace Net = Platform::Peer;

namespace {

void Info(const char* text) { CV_LOG(LOG_INFO, "|Zenvik %s", "%s", text); }

// A newcomer without a confirmed membership by then is refused.
constexpr auto kAdmissionLimit = std::chrono::seconds(10);
// Both limits bound what waiting connections can make the host store: 8 newcomers with 64 messages
// each are at most 512 held messages.
constexpr size_t kMaxNewcomers = 8;
constexpr size_t kMaxHeld = 64;

// A lobby's "guid": the host's GUID in decimal; 0 for anything else.
uint64_t ParseHostGuid(const char* text) {
  // strtoull would itself accept leading blanks and a sign, so the first character must already be
  // a digit. An empty string ends here too.
  if (!text || !std::isdigit(static_cast<unsigned char>(*text))) return 0;
  char* end = nullptr;
  errno = 0;
  const unsigned long long guid = std::strtoull(text, &end, 10);
  // The whole text must be consumed and fit 64 bits: "123" gives 123, while "123x" stops at the x
  // and an overflow sets errno, and both give 0.
  return end && !*end && errno == 0 ? static_cast<uint64_t>(guid) : 0;
}

}  // namespace

void NetworkManager::StartLobbies() {
  // SetServerListShown may have created the state earlier; it is kept then, with its shown flag
  // and list.
  if (!m_pLobbies) m_pLobbies = std::make_unique<LobbyState>();
  m_pLobbies->created.Register(this, &NetworkManager::OnLobbyCreated);
  m_pLobbies->entered.Register(this, &NetworkManager::OnLobbyEnter);
  m_pLobbies->invited.Register(this, &NetworkManager::OnGameLobbyJoinRequested);
  m_pLobbies->dataUpdated.Register(this, &NetworkManager::OnLobbyDataUpdate);
  m_pLobbies->ticket.Register(this, &NetworkManager::OnJoinTicket);
  m_pLobbies->ticketChecked.Register(this, &NetworkManager::OnTicketChecked);
}

void NetworkManager::UpdateLobbyList() {
  // Polling runs only while the server list is on screen, so a hidden list causes no lobby
  // requests and keeps its last pings.
  if (!m_pLobbies || !m_pLobbies->bServerListShown || !IsSteamReady()) return;
  // The pings that came back since the last frame.
  if (m_pPeer)
    for (LobbyListEntry& entry : m_pLobbies->aList)
      if (const int32_t ping = entry.uHostGuid ? m_pPeer->GetRelayedPing(entry.uHostGuid) : -1; ping >= 0)
        entry.iPing = ping;
  const auto now = std::chrono::steady_clock::now();
  if (now - m_pLobbies->lastRefresh < std::chrono::seconds(2)) return;
  // The time is stamped before the request goes out, so a request that fails or stays unanswered
  // is also repeated no sooner than 2 seconds later.
  m_pLobbies->lastRefresh = now;
  RefreshLobbyList();
}

uint64_t NetworkManager::GetLobbyId() const { return m_pLobbies ? m_pLobbies->uLobbyId : 0; }

const std::vector<LobbyListEntry>& NetworkManager::GetLobbyList() const {
  // The result is a reference, so the empty list needs static storage to outlive the call. A
  // caller gets the live list otherwise, whose entries OnLobbyMatchList may erase or move.
  static const std::vector<LobbyListEntry> kNone;
  return m_pLobbies ? m_pLobbies->aList : kNone;
}

void NetworkManager::SetServerListShown(bool shown) {
  if (!m_pLobbies) m_pLobbies = std::make_unique<LobbyState>();
  m_pLobbies->bServerListShown = shown;
  // Clearing the time makes the 2 second wait in UpdateLobbyList count as over, so a freshly
  // opened list is requested without that delay.
  if (shown) m_pLobbies->lastRefresh = {};
}

bool NetworkManager::CreateLobby(bool privateLobby) {
  Info("CreateLobby()");
  // Lobby type 0 is private and 2 is public; 4 is the member limit. The outcome arrives later in
  // OnLobbyCreated, so the return value does not tell whether a lobby exists.
  if (ISteamMatchmaking* matchmaking = SteamMatchmaking()) matchmaking->CreateLobby(privateLobby ? 0 : 2, 4);
  return true;
}

void NetworkManager::OnLobbyCreated(LobbyCreated_t* result) {
  if (!result) return;
  CV_LOG(LOG_INFO, "|Zenvik %s", "NetworkManager::OnLobbyCreated(%llx) ",
         static_cast<unsigned long long>(result->m_ulSteamIDLobby));
  // A lobby the platform could not make is reported, not taken for made.
  if (result->m_eResult != 1 || result->m_ulSteamIDLobby == 0) {
    if (INetworkScreens* screens = GetNetworkScreens()) screens->ClosePopup();
    ShowPopup("ConnectionFailed");
    return;
  }
  ISteamMatchmaking* matchmaking = SteamMatchmaking();
  // The answer comes asynchronously, and this machine may have stopped hosting meanwhile; only a
  // host publishes data in the lobby.
  if (!m_bHost || !matchmaking) return;
  const uint64_t lobby = result->m_ulSteamIDLobby;
  char text[32];
  Game* game = Game::Get();
  std::snprintf(text, sizeof(text), "%d", game ? game->GetMapIndex() : 0);
  matchmaking->SetLobbyData(lobby, "map", text);
  if (ISteamFriends* friends = SteamFriends()) matchmaking->SetLobbyData(lobby, "name", friends->GetPersonaName());
  // Written in decimal because ParseHostGuid reads it back that way, both when a client enters the
  // lobby and when it lists it. A 64-bit value takes at most 20 digits, so the buffer holds it
  // with its terminator.
  std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(GetMyGuid().value));
  matchmaking->SetLobbyData(lobby, "guid", text);
  // The public address may not be known yet; OnLobbyAddress writes the same key once the lobby has
  // been entered.
  if (m_PublicAddress.IsAssigned())
    matchmaking->SetLobbyData(lobby, "address", m_PublicAddress.ToString(false).c_str());
}

void NetworkManager::OnLobbyEnter(LobbyEnter_t* entry) {
  if (!entry || !m_pLobbies) return;
  if (entry->m_EChatRoomEnterResponse != 1) {
    Info("NetworkManager::OnLobbyEnter FAILED.");
    if (INetworkScreens* screens = GetNetworkScreens()) screens->ClosePopup();
    ShowPopup("ConnectionFailed");
    // This leaves the lobby recorded from an earlier entry, if there is one; the failed lobby was
    // never stored, and with no id stored the call does nothing.
    LobbyLogout();
    return;
  }
  // Stored for the host as well, before the early return: HoldForAdmission and OnTicketChecked
  // compare each newcomer's ticket against this id.
  m_pLobbies->uLobbyId = entry->m_ulSteamIDLobby;
  CV_LOG(LOG_INFO, "|Zenvik %s", "NetworkManager::OnLobbyEnter(%llx) ",
         static_cast<unsigned long long>(m_pLobbies->uLobbyId));
  if (m_bHost) return;
  ISteamMatchmaking* matchmaking = SteamMatchmaking();
  const unsigned long long guid =
      ParseHostGuid(matchmaking ? matchmaking->GetLobbyData(m_pLobbies->uLobbyId, "guid") : nullptr);
  // The conditions run left to right, so OpenNAT is tried only with a valid host GUID, a known
  // facilitator address and an existing peer. A lobby whose "guid" is missing or malformed yields
  // 0 and fails here.
  const bool punch = guid != 0 && m_iGameServerState == 2 && m_GameServerAddress.IsAssigned() &&
                     m_pPeer && m_pPeer->OpenNAT(Platform::Peer::Guid{guid, 0xFFFF}, m_GameServerAddress);
  if (!punch) {
    // No way to the host: the joining pop-up does not wait forever.
    Info("Network: no punch-through to the lobby's host can start.");
    if (INetworkScreens* screens = GetNetworkScreens()) screens->ClosePopup();
    ShowPopup("ConnectionFailed");
    // The id was stored above, so this really leaves the lobby just entered instead of staying a
    // member of a game that cannot be reached.
    LobbyLogout();
    return;
  }
  // SendJoinTicket addresses its message to this GUID and refuses to send while it is unassigned.
  m_HostGuid = Platform::Peer::Guid{guid, 0xFFFF};
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: open NAT to host [guid = %llx].", guid);
  // The host lets us in on the service's word that we are a member.
  m_pLobbies->uTicketLobby = 0;
  // A ticket kept from an earlier lobby must not reach the new host, so the stored one is
  // invalidated before the next is requested. The answer arrives in OnJoinTicket.
  m_pLobbies->bTicketSent = false;
  // The pointer needs no check here: without matchmaking the GUID would have been 0 and the method
  // would have returned above.
  if (!matchmaking->RequestJoinTicket(m_pLobbies->uLobbyId))
    CV_LOG(LOG_WARNING, "Warning: %s", "%s", "Network: no join ticket can be asked for");
}

void NetworkManager::OnJoinTicket(LobbyJoinTicket_t* ticket) {
  // A late answer for a lobby this client has since left no longer matches the current id and is
  // ignored.
  if (!ticket || !m_pLobbies || m_bHost || ticket->m_ulSteamIDLobby != m_pLobbies->uLobbyId) return;
  if (ticket->m_eResult != 1) {
    CV_LOG(LOG_WARNING, "Warning: %s", "%s", "Network: the service gave no join ticket for the lobby");
    return;
  }
  m_pLobbies->uTicketLobby = ticket->m_ulSteamIDLobby;
  std::copy(std::begin(ticket->m_rgubTicket), std::end(ticket->m_rgubTicket), m_pLobbies->aTicket.begin());
  m_pLobbies->bTicketSent = false;
  // The ticket may arrive before the connection to the host stands. The call then returns without
  // sending, and the stored ticket stays ready for a later call.
  SendJoinTicket();
}

void NetworkManager::SendJoinTicket() {
  // Connection and ticket can become ready in either order, so this may be called after each
  // event; it sends only when both are there and the ticket has not gone out yet.
  if (!m_pLobbies || m_bHost || !m_bConnectedClient || !m_pPeer || !m_HostGuid.IsAssigned() ||
      m_pLobbies->uTicketLobby == 0 || m_pLobbies->bTicketSent)
    return;
  std::vector<uint8_t> message(JOIN_TICKET_MESSAGE_SIZE);
  message[0] = ID_JOIN_TICKET;
  // Lowest byte first, whatever the machine's byte order: a lobby id of 0x0102 puts 0x02 in
  // message[1] and 0x01 in message[2]. HoldForAdmission reverses this. The ticket follows from
  // byte 9, which gives 1 + 8 + 16 = 25 bytes.
  for (int i = 0; i < 8; ++i) message[1 + i] = static_cast<uint8_t>(m_pLobbies->uTicketLobby >> (8 * i));
  std::copy(m_pLobbies->aTicket.begin(), m_pLobbies->aTicket.end(), message.begin() + 9);
  if (m_pPeer->Send(message.data(), message.size(), Net::RELIABLE_ORDERED, m_HostGuid, false)) {
    // Marked only when Send accepts the message, so that a failed send can be repeated by the next
    // call.
    m_pLobbies->bTicketSent = true;
    Info("Network: join ticket shown to the host");
  }
}

void NetworkManager::AdmitNewcomer(const Net::Packet& packet) {
  const std::string from = packet.address.ToString();
  // Without the platform there is no one to ask: the console's joins.
  if (!IsSteamReady() || !m_pLobbies || m_Board.IsFull()) {
    CV_LOG(LOG_INFO, "|Zenvik %s", "Network: new incoming connection from %s.", from.c_str());
    // Without the platform, or with a full board, the connection goes straight to OnPeerJoined and
    // takes no place among the newcomers.
    OnPeerJoined(packet);
    return;
  }
  // Tested before the map lookup below, which would itself create an entry. The eighth newcomer
  // still gets in; the ninth is refused.
  if (m_pLobbies->newcomers.size() >= kMaxNewcomers) {
    // The address only at info level: warnings carry no IPs.
    CV_LOG(LOG_WARNING, "Warning: %s", "%s", "Network: a connection was refused: too many wait for admission");
    CV_LOG(LOG_INFO, "|Zenvik %s", "Network: connection from %s refused: too many wait for admission", from.c_str());
    if (m_pPeer) m_pPeer->CloseConnection(packet.address, true);
    return;
  }
  LobbyNewcomer& newcomer = m_pLobbies->newcomers[packet.guid.value];
  newcomer.connection = packet;
  // Only the address and GUID are needed later; OnTicketChecked fills the payload with each held
  // message in turn.
  newcomer.connection.data.clear();
  // ExpireNewcomers measures the 10 seconds from here, and sending the ticket does not restart
  // them.
  newcomer.since = std::chrono::steady_clock::now();
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: connection from %s waits for the service to confirm its membership",
         from.c_str());
}

// Returns true when the packet has been dealt with here, whether held, dropped or checked, and
// false when the caller should process it as usual. The payload must not be empty, since its first
// byte is read as the message id.
bool NetworkManager::HoldForAdmission(const Net::Packet& packet) {
  if (!m_pLobbies || !m_bHost) return false;
  const uint8_t id = packet.data[0];
  // With nobody waiting, ordinary traffic skips the lookup. A join ticket still goes on, so that
  // one from a peer that is not waiting gets dropped below.
  if (id != ID_JOIN_TICKET && m_pLobbies->newcomers.empty()) return false;
  auto found = m_pLobbies->newcomers.find(packet.guid.value);
  if (found == m_pLobbies->newcomers.end()) {
    if (id == ID_JOIN_TICKET) {
      Drop(id, packet.guid, "a join ticket out of turn");
      return true;
    }
    return false;
  }
  LobbyNewcomer& newcomer = found->second;
  if (id != ID_JOIN_TICKET) {
    // Beyond 64 messages the surplus is dropped while the newcomer keeps waiting; its ticket is
    // not counted and can still be processed.
    if (newcomer.aHeld.size() >= kMaxHeld) {
      Drop(id, packet.guid, "too much before the admission");
      return true;
    }
    newcomer.aHeld.push_back(packet.data);
    return true;
  }
  // One check per newcomer: a repeated ticket is dropped without disturbing the answer that is
  // still due.
  if (newcomer.bChecking) {
    Drop(id, packet.guid, "a second join ticket");
    return true;
  }
  // The exact size is settled before bytes 1 to 8 and the 16 ticket bytes from offset 9 are read.
  if (packet.data.size() != JOIN_TICKET_MESSAGE_SIZE) {
    RefuseNewcomer(packet.guid.value, "a malformed join ticket");
    return true;
  }
  uint64_t lobby = 0;
  for (int i = 0; i < 8; ++i) lobby |= static_cast<uint64_t>(packet.data[1 + i]) << (8 * i);
  ISteamMatchmaking* matchmaking = SteamMatchmaking();
  // Zero is refused on its own because GetLobbyId also returns 0 when the host is in no lobby, and
  // the two would otherwise match.
  if (lobby == 0 || lobby != GetLobbyId()) {
    RefuseNewcomer(packet.guid.value, "a ticket for another lobby");
    return true;
  }
  // The GUID goes along as a tag, by which OnTicketChecked finds the newcomer again when the
  // answer arrives.
  if (!matchmaking || !matchmaking->CheckJoinTicket(lobby, packet.guid.value, packet.data.data() + 9)) {
    RefuseNewcomer(packet.guid.value, "the service cannot be asked");
    return true;
  }
  // Set only once the service has taken the question, because OnTicketChecked ignores answers for
  // newcomers without this flag.
  newcomer.bChecking = true;
  return true;
}

void NetworkManager::OnTicketChecked(LobbyTicketChecked_t* checked) {
  if (!checked || !m_pLobbies || !m_bHost) return;
  auto found = m_pLobbies->newcomers.find(checked->m_ulTag);
  // The newcomer may have expired or been forgotten while the service was asked; its answer then
  // has no effect.
  if (found == m_pLobbies->newcomers.end() || !found->second.bChecking) return;
  if (checked->m_eResult != 1 || checked->m_ulSteamIDMember == 0 || checked->m_ulSteamIDLobby != GetLobbyId())
    return RefuseNewcomer(checked->m_ulTag, "the service confirms no membership of the lobby");
  // Moved out and erased first, so the calls below work on a local copy and HoldForAdmission no
  // longer holds back messages from this GUID.
  LobbyNewcomer newcomer = std::move(found->second);
  m_pLobbies->newcomers.erase(found);
  // Recorded before OnPeerJoined so that IsLobbyAdmitted already says yes while the join is
  // processed.
  m_pLobbies->admitted[checked->m_ulTag] = checked->m_ulSteamIDMember;
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: new incoming connection from %s.",
         newcomer.connection.address.ToString().c_str());
  OnPeerJoined(newcomer.connection);
  // What it said meanwhile, in order.
  for (Net::PacketBytes& bytes : newcomer.aHeld) {
    Net::Packet held = newcomer.connection;
    held.data = std::move(bytes);
    HandlePacket(held);
  }
}

void NetworkManager::RefuseNewcomer(uint64_t guid, const char* why) {
  if (!m_pLobbies) return;
  auto found = m_pLobbies->newcomers.find(guid);
  if (found == m_pLobbies->newcomers.end()) return;
  // Copied because the erase destroys the entry, while the log and the closing of the connection
  // still need the address.
  const Net::Address address = found->second.connection.address;
  m_pLobbies->newcomers.erase(found);
  CV_LOG(LOG_WARNING, "Warning: %s", "Network: a connection was refused: %s", why);
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: connection from %s refused: %s", address.ToString().c_str(), why);
  if (m_pPeer) m_pPeer->CloseConnection(address, true);
}

void NetworkManager::ExpireNewcomers() {
  if (!m_pLobbies || m_pLobbies->newcomers.empty()) return;
  const auto now = std::chrono::steady_clock::now();
  // RefuseNewcomer erases from the map being walked, which would invalidate the iterator, so the
  // late GUIDs are collected first and refused afterwards.
  std::vector<uint64_t> late;
  for (const auto& [guid, newcomer] : m_pLobbies->newcomers)
    if (now - newcomer.since > kAdmissionLimit) late.push_back(guid);
  for (uint64_t guid : late) RefuseNewcomer(guid, "no membership confirmed in time");
}

void NetworkManager::ForgetNewcomer(uint64_t guid) {
  if (!m_pLobbies) return;
  // Both maps are cleared of the GUID, so a peer that returns under it has to show a ticket again.
  m_pLobbies->newcomers.erase(guid);
  m_pLobbies->admitted.erase(guid);
}

void NetworkManager::ResetAdmission() {
  if (!m_pLobbies) return;
  m_pLobbies->newcomers.clear();
  m_pLobbies->admitted.clear();
  // Zero marks the ticket as absent, so its bytes can stay as they are. The current lobby id is
  // untouched; leaving the lobby is up to LobbyLogout.
  m_pLobbies->uTicketLobby = 0;
  m_pLobbies->bTicketSent = false;
}

bool NetworkManager::IsLobbyAdmitted(uint64_t guid) const {
  // Matches AdmitNewcomer, which lets connections through without a ticket when the platform is
  // missing.
  if (!IsSteamReady() || !m_pLobbies) return true;
  return m_pLobbies->admitted.count(guid) != 0;
}

void NetworkManager::LobbyLogout() {
  if (!m_pLobbies || m_pLobbies->uLobbyId == 0) return;
  CV_LOG(LOG_INFO, "|Zenvik %s", "LobbyLogout( %llx )", static_cast<unsigned long long>(m_pLobbies->uLobbyId));
  if (ISteamMatchmaking* matchmaking = SteamMatchmaking()) matchmaking->LeaveLobby(m_pLobbies->uLobbyId);
  // Clearing the id makes a repeated logout harmless and causes late tickets for this lobby to be
  // ignored.
  m_pLobbies->uLobbyId = 0;
}

bool NetworkManager::JoinLobby(uint64_t lobbyId) {
  if (lobbyId == 0) return false;
  // The old lobby is left before the new one is requested; the new id is stored only when
  // OnLobbyEnter reports success. An id of 0 returns earlier and so leaves the current lobby
  // alone.
  LobbyLogout();
  if (ISteamMatchmaking* matchmaking = SteamMatchmaking()) matchmaking->JoinLobby(lobbyId);
  return true;
}

void NetworkManager::RefreshLobbyList() {
  ISteamMatchmaking* matchmaking = SteamMatchmaking();
  if (!matchmaking || !m_pLobbies) return;
  // Distance filter 1 is the platform's default range. Filters apply to the next list request, so
  // this has to come first.
  matchmaking->AddRequestLobbyListDistanceFilter(1);
  // A new request releases the binding to the last one: only the newest is answered.
  m_pLobbies->list.Set(matchmaking->RequestLobbyList(), this, &NetworkManager::OnLobbyMatchList);
}

void NetworkManager::OnLobbyMatchList(LobbyMatchList_t* result, bool ioFailure) {
  ISteamMatchmaking* matchmaking = SteamMatchmaking();
  if (!result || !matchmaking || !m_pLobbies) return;
  // A failed request keeps the last list.
  if (ioFailure) {
    CV_LOG(LOG_WARNING, "Warning: %s", "%s", "Network: the lobby list could not be read; the last one stays");
    return;
  }
  const uint32_t count = result->m_nLobbiesMatching;
  // The ids are gathered first so that the old list can be merged with the new one instead of
  // rebuilt: lobbies still listed keep their place and their measured ping.
  std::vector<uint64_t> ids;
  for (uint32_t i = 0; i < count; ++i) ids.push_back(matchmaking->GetLobbyByIndex(static_cast<int>(i)));
  std::vector<LobbyListEntry>& list = m_pLobbies->aList;
  for (auto it = list.begin(); it != list.end();) {
    if (std::find(ids.begin(), ids.end(), it->uLobbyId) == ids.end()) {
      CV_LOG(LOG_INFO, "|Zenvik %s", "Removing unlisted lobby %llx", static_cast<unsigned long long>(it->uLobbyId));
      it = list.erase(it);
    } else {
      ++it;
    }
  }
  for (uint64_t lobby : ids) {
    if (lobby == 0) continue;
    const char* map = matchmaking->GetLobbyData(lobby, "map");
    const char* name = matchmaking->GetLobbyData(lobby, "name");
    // Missing or non-numeric text gives map index 0.
    const int32_t mapIndex = map ? static_cast<int32_t>(std::strtol(map, nullptr, 10)) : 0;
    const uint64_t host = ParseHostGuid(matchmaking->GetLobbyData(lobby, "guid"));
    auto found = std::find_if(list.begin(), list.end(), [&](const LobbyListEntry& e) { return e.uLobbyId == lobby; });
    if (found != list.end()) {
      // A lobby listed before its host set its data gets its name with a later refresh.
      if (found->sName != (name ? name : ""))
        CV_LOG(LOG_INFO, "|Zenvik %s", "Lobby in the game list renamed: %s (%llx)", name ? name : "",
               static_cast<unsigned long long>(lobby));
      found->sName = name ? name : "";
      found->iMapIndex = mapIndex;
      // Another host in the same lobby: its own ping is still to come.
      if (found->uHostGuid != host) found->iPing = -1;
      found->uHostGuid = host;
      continue;
    }
    // A new entry starts with ping -1; UpdateLobbyList fills it in when the reply to the ping sent
    // below has come back.
    list.push_back(LobbyListEntry{name ? name : "", lobby, -1, mapIndex, host});
    CV_LOG(LOG_INFO, "|Zenvik %s", "Adding new lobby to game list: %s (%llx)", list.back().sName.c_str(),
           static_cast<unsigned long long>(lobby));
  }
  // Each listed host's round trip through the facilitator, once a refresh.
  if (m_pPeer && m_iGameServerState == 2 && m_GameServerAddress.IsAssigned())
    for (const LobbyListEntry& entry : list)
      if (entry.uHostGuid) m_pPeer->PingThrough(Net::Guid{entry.uHostGuid, 0xFFFF}, m_GameServerAddress);
}

void NetworkManager::OnGameLobbyJoinRequested(GameLobbyJoinRequested_t* request) {
  if (!request) return;
  ISteamFriends* friends = SteamFriends();
  // Only a friend's invitation is followed.
  if (!friends || !friends->HasFriend(request->m_steamIDFriend, 4)) {
    CV_LOG(LOG_WARNING, "Warning: %s", "Network: an invitation from %llx, who is no friend, is ignored",
           static_cast<unsigned long long>(request->m_steamIDFriend));
    return;
  }
  CV_LOG(LOG_INFO, "|Zenvik %s", "Joining %s's game [%llx]", friends->GetFriendPersonaName(request->m_steamIDFriend),
         static_cast<unsigned long long>(request->m_steamIDLobby));
  JoinGame(request->m_steamIDLobby);
}

void NetworkManager::JoinGame(uint64_t lobbyId) {
  if (IGameMenus* menus = GetGameMenus()) menus->SetMenuScreen(IGameMenus::SCREEN_MAIN_MENU);
  if (Game* game = Game::Get())
    if (game->GetState() != GS_MENU) game->ChangeState(GS_MENU);
  StartClient(lobbyId);
  if (INetworkScreens* screens = GetNetworkScreens()) screens->ClosePopup();
  ShowPopup("JoiningGame");
  // OnLobbyEnter needs these same two conditions to start the punch-through, and entering the
  // lobby earlier would end in a failed connection. Until they hold, m_uPendingLobby is left in
  // place.
  if (m_iGameServerState == 2 && m_GameServerAddress.IsAssigned()) {
    Info("Instantly joining game...");
    JoinLobby(m_uPendingLobby);
    m_uPendingLobby = 0;
  }
}

uint64_t NetworkManager::ParseConnectLobby(const char* commandLine) {
  const char* at = commandLine ? std::strstr(commandLine, "+connect_lobby") : nullptr;
  if (!at) return 0;
  at += std::strlen("+connect_lobby");
  while (*at == ' ' || *at == '\t') ++at;
  // Exactly 16 hex digits, then the end of the argument.
  uint64_t id = 0;
  int digits = 0;
  // Counting may reach 17 so that an overlong number is noticed and refused instead of being cut
  // to its first 16 digits.
  for (; std::isxdigit(static_cast<unsigned char>(at[digits])) && digits < 17; ++digits) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(at[digits])));
    // Each digit shifts the value by 4 bits: "1a" gives 1, then 1 * 16 + 10 = 26.
    id = id << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  const char after = at[digits];
  if (digits != 16 || (after != '\0' && after != ' ' && after != '\t')) return 0;
  return id;
}

void NetworkManager::CheckCommandLineJoin() {
  if (!m_pLobbies || !m_pLobbies->bCommandLinePending) return;
  // Cleared before anything can fail, so the command line is evaluated once and a later return to
  // the menu does not repeat the join.
  m_pLobbies->bCommandLinePending = false;
  Info("Network: checking for command line join...");
  const char* line = GetCommandLine();
  // A missing argument is normal and ends quietly; only one that is present but malformed is
  // reported as an error below.
  if (!line || !std::strstr(line, "+connect_lobby")) return;
  const uint64_t lobby = ParseConnectLobby(line);
  if (lobby == 0) {
    CV_LOG(LOG_ERROR, "NetworkManager::CheckCommandLineJoin->ERROR: %s", "%s",
           "+connect_lobby takes exactly 16 hexadecimal digits, not all 0");
    return;
  }
  CV_LOG(LOG_INFO, "|Zenvik %s", "OneTimeAutoJoin -> %llx", static_cast<unsigned long long>(lobby));
  // The player confirms first, told whose game it is.
  ISteamMatchmaking* matchmaking = SteamMatchmaking();
  if (!matchmaking || !matchmaking->RequestLobbyData(lobby)) {
    ShowPopup("ConnectionFailed");
    return;
  }
  // Remembered so that OnLobbyDataUpdate can pick this lobby's answer out of the updates for
  // others. The player is asked there, once the owner can be looked up.
  m_pLobbies->uAskLobby = lobby;
  m_pLobbies->bAskShown = false;
}

void NetworkManager::OnLobbyDataUpdate(LobbyDataUpdate_t* update) {
  if (!update || !m_pLobbies || m_pLobbies->uAskLobby == 0 || m_pLobbies->bAskShown ||
      update->m_ulSteamIDLobby != m_pLobbies->uAskLobby)
    return;
  if (!update->m_bSuccess) {
    // The lobby id only at info level.
    CV_LOG(LOG_ERROR, "NetworkManager::OnLobbyDataUpdate->ERROR: %s", "%s", "The lobby of the command line does not exist");
    CV_LOG(LOG_INFO, "|Zenvik %s", "NetworkManager::OnLobbyDataUpdate: no lobby %llx",
           static_cast<unsigned long long>(m_pLobbies->uAskLobby));
    m_pLobbies->uAskLobby = 0;
    ShowPopup("ConnectionFailed");
    return;
  }
  // From here GetLobbyToConfirm returns the lobby, and further updates for it do not ask the
  // player again.
  m_pLobbies->bAskShown = true;
  ISteamMatchmaking* matchmaking = SteamMatchmaking();
  ISteamFriends* friends = SteamFriends();
  const uint64_t owner = matchmaking ? matchmaking->GetLobbyOwner(m_pLobbies->uAskLobby) : 0;
  const std::string name = friends && owner ? friends->GetFriendPersonaName(owner) : "";
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: join the game of %s? (ConfirmJoin)", name.c_str());
  INetworkScreens* screens = GetNetworkScreens();
  if (screens) screens->AskJoinLobby(name.c_str());
}

uint64_t NetworkManager::GetLobbyToConfirm() const {
  // Zero until the question has been shown, so a confirmation cannot overtake the lobby's data.
  return m_pLobbies && m_pLobbies->bAskShown ? m_pLobbies->uAskLobby : 0;
}

void NetworkManager::ConfirmCommandLineJoin(bool join) {
  const uint64_t lobby = GetLobbyToConfirm();
  if (lobby == 0) {
    CV_LOG(LOG_WARNING, "Warning: %s", "%s", "Network: no join waits for confirmation");
    return;
  }
  // The question is closed before JoinGame runs, so a second confirmation finds nothing to join. A
  // nonzero lobby above also proves that m_pLobbies exists.
  m_pLobbies->uAskLobby = 0;
  m_pLobbies->bAskShown = false;
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: the command line's join %s", join ? "confirmed" : "declined");
  if (join) JoinGame(lobby);
}

void NetworkManager::OnLobbyAddress() {
  // Does nothing until the host has entered its lobby; an address known by the time the lobby is
  // created is published by OnLobbyCreated.
  if (!m_bHost || !m_pLobbies || m_pLobbies->uLobbyId == 0) return;
  if (ISteamMatchmaking* matchmaking = SteamMatchmaking())
    matchmaking->SetLobbyData(m_pLobbies->uLobbyId, "address", m_PublicAddress.ToString(false).c_str());
}


void NetworkManager::RegisterLobbyMethods(const char* typeName) {
  auto method = [&](const char* signature, const char* name, const char* result, uint32_t count,
                    FunctionHandler handler) {
    // The count has to agree with the signature: 1 for "(BOOL)", 0 for "()".
    RegisterFunction(typeName, FunctionInfo(signature, name, result, count, handler));
  };
  method("(BOOL)", "ShowServerList", "VOID", 1, MakeHandler(&NetworkManager::ShowServerListFN));
  method("()", "GetLobbyList", "STRING", 0, MakeHandler(&NetworkManager::GetLobbyListFN));
  method("()", "GetLobbyId", "STRING", 0, MakeHandler(&NetworkManager::GetLobbyIdFN));
  method("(BOOL)", "ConfirmJoin", "VOID", 1, MakeHandler(&NetworkManager::ConfirmJoinFN));
}

Variant* NetworkManager::ShowServerListFN(Variant* result, uint32_t argc, Variant* argv) {
  // A call without an argument counts as false and hides the list.
  SetServerListShown(argc > 0 && argv[0].ToBool());
  return result;
}

Variant* NetworkManager::GetLobbyListFN(Variant* result, uint32_t, Variant*) {
  std::string text;
  char id[24];
  for (const LobbyListEntry& entry : GetLobbyList()) {
    // One line per lobby, name, map index and id: "Ann", map 3 and lobby 0x1a give
    // "Ann|3|000000000000001a". The padding to 16 digits is the form ParseConnectLobby accepts.
    std::snprintf(id, sizeof(id), "%016llx", static_cast<unsigned long long>(entry.uLobbyId));
    text += entry.sName + "|" + std::to_string(entry.iMapIndex) + "|" + id + "\n";
  }
  *result = Variant(text.c_str());
  return result;
}

Variant* NetworkManager::GetLobbyIdFN(Variant* result, uint32_t, Variant*) {
  char id[24];
  // Outside a lobby the script receives sixteen zeros, not an empty string.
  std::snprintf(id, sizeof(id), "%016llx", static_cast<unsigned long long>(GetLobbyId()));
  *result = Variant(id);
  return result;
}

Variant* NetworkManager::ConfirmJoinFN(Variant* result, uint32_t argc, Variant* argv) {
  // A call without an argument declines the join.
  ConfirmCommandLineJoin(argc > 0 && argv[0].ToBool());
  return result;
}
