// The network manager's platform lobbies: the host publishes its game in a
// lobby, clients list, join or are invited into one, read the host's GUID
// and punch through to it; "+connect_lobby" on the command line joins one.
#include <algorithm>
#include <cctype>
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

namespace {

void Info(const char* text) { CV_LOG(LOG_INFO, "|Zenvik %s", "%s", text); }

}  // namespace

void NetworkManager::StartLobbies() {
  if (!m_pLobbies) m_pLobbies = std::make_unique<LobbyState>();
  m_pLobbies->created.Register(this, &NetworkManager::OnLobbyCreated);
  m_pLobbies->entered.Register(this, &NetworkManager::OnLobbyEnter);
  m_pLobbies->invited.Register(this, &NetworkManager::OnGameLobbyJoinRequested);
  m_pLobbies->dataUpdated.Register(this, &NetworkManager::OnLobbyDataUpdate);
}

void NetworkManager::UpdateLobbyList() {
  if (!m_pLobbies || !m_pLobbies->bServerListShown || !IsSteamReady()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - m_pLobbies->lastRefresh < std::chrono::seconds(2)) return;
  m_pLobbies->lastRefresh = now;
  RefreshLobbyList();
}

uint64_t NetworkManager::GetLobbyId() const { return m_pLobbies ? m_pLobbies->uLobbyId : 0; }

const std::vector<LobbyListEntry>& NetworkManager::GetLobbyList() const {
  static const std::vector<LobbyListEntry> kNone;
  return m_pLobbies ? m_pLobbies->aList : kNone;
}

void NetworkManager::SetServerListShown(bool shown) {
  if (!m_pLobbies) m_pLobbies = std::make_unique<LobbyState>();
  m_pLobbies->bServerListShown = shown;
  if (shown) m_pLobbies->lastRefresh = {};
}

bool NetworkManager::CreateLobby(bool privateLobby) {
  Info("CreateLobby()");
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
  if (!m_bHost || !matchmaking) return;
  const uint64_t lobby = result->m_ulSteamIDLobby;
  char text[32];
  Game* game = Game::Get();
  std::snprintf(text, sizeof(text), "%d", game ? game->GetMapIndex() : 0);
  matchmaking->SetLobbyData(lobby, "map", text);
  if (ISteamFriends* friends = SteamFriends()) matchmaking->SetLobbyData(lobby, "name", friends->GetPersonaName());
  std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(GetMyGuid().value));
  matchmaking->SetLobbyData(lobby, "guid", text);
  if (m_PublicAddress.IsAssigned())
    matchmaking->SetLobbyData(lobby, "address", m_PublicAddress.ToString(false).c_str());
}

void NetworkManager::OnLobbyEnter(LobbyEnter_t* entry) {
  if (!entry || !m_pLobbies) return;
  if (entry->m_EChatRoomEnterResponse != 1) {
    Info("NetworkManager::OnLobbyEnter FAILED.");
    if (INetworkScreens* screens = GetNetworkScreens()) screens->ClosePopup();
    ShowPopup("ConnectionFailed");
    LobbyLogout();
    return;
  }
  m_pLobbies->uLobbyId = entry->m_ulSteamIDLobby;
  CV_LOG(LOG_INFO, "|Zenvik %s", "NetworkManager::OnLobbyEnter(%llx) ",
         static_cast<unsigned long long>(m_pLobbies->uLobbyId));
  if (m_bHost) return;
  ISteamMatchmaking* matchmaking = SteamMatchmaking();
  const char* text = matchmaking ? matchmaking->GetLobbyData(m_pLobbies->uLobbyId, "guid") : nullptr;
  char* end = nullptr;
  const unsigned long long guid = text && *text ? std::strtoull(text, &end, 10) : 0;
  const bool punch = guid != 0 && end && !*end && m_iGameServerState == 2 && m_GameServerAddress.IsAssigned() &&
                     m_pPeer && m_pPeer->OpenNAT(Platform::Peer::Guid{guid, 0xFFFF}, m_GameServerAddress);
  if (!punch) {
    // No way to the host: the joining pop-up does not wait forever.
    Info("Network: no punch-through to the lobby's host can start.");
    if (INetworkScreens* screens = GetNetworkScreens()) screens->ClosePopup();
    ShowPopup("ConnectionFailed");
    LobbyLogout();
    return;
  }
  m_HostGuid = Platform::Peer::Guid{guid, 0xFFFF};
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: open NAT to host [guid = %llx].", guid);
}

void NetworkManager::LobbyLogout() {
  if (!m_pLobbies || m_pLobbies->uLobbyId == 0) return;
  CV_LOG(LOG_INFO, "|Zenvik %s", "LobbyLogout( %llx )", static_cast<unsigned long long>(m_pLobbies->uLobbyId));
  if (ISteamMatchmaking* matchmaking = SteamMatchmaking()) matchmaking->LeaveLobby(m_pLobbies->uLobbyId);
  m_pLobbies->uLobbyId = 0;
}

bool NetworkManager::JoinLobby(uint64_t lobbyId) {
  if (lobbyId == 0) return false;
  LobbyLogout();
  if (ISteamMatchmaking* matchmaking = SteamMatchmaking()) matchmaking->JoinLobby(lobbyId);
  return true;
}

void NetworkManager::RefreshLobbyList() {
  ISteamMatchmaking* matchmaking = SteamMatchmaking();
  if (!matchmaking || !m_pLobbies) return;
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
    const int32_t mapIndex = map ? static_cast<int32_t>(std::strtol(map, nullptr, 10)) : 0;
    auto found = std::find_if(list.begin(), list.end(), [&](const LobbyListEntry& e) { return e.uLobbyId == lobby; });
    if (found != list.end()) {
      found->sName = name ? name : "";
      found->iMapIndex = mapIndex;
      continue;
    }
    list.push_back(LobbyListEntry{name ? name : "", lobby, -1, mapIndex});
    CV_LOG(LOG_INFO, "|Zenvik %s", "Adding new lobby to game list: %s (%llx)", list.back().sName.c_str(),
           static_cast<unsigned long long>(lobby));
  }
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
  for (; std::isxdigit(static_cast<unsigned char>(at[digits])) && digits < 17; ++digits) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(at[digits])));
    id = id << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  const char after = at[digits];
  if (digits != 16 || (after != '\0' && after != ' ' && after != '\t')) return 0;
  return id;
}

void NetworkManager::CheckCommandLineJoin() {
  if (!m_pLobbies || !m_pLobbies->bCommandLinePending) return;
  m_pLobbies->bCommandLinePending = false;
  Info("Network: checking for command line join...");
  const char* line = GetCommandLine();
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
  m_pLobbies->uAskLobby = lobby;
  m_pLobbies->bAskShown = false;
}

void NetworkManager::OnLobbyDataUpdate(LobbyDataUpdate_t* update) {
  if (!update || !m_pLobbies || m_pLobbies->uAskLobby == 0 || m_pLobbies->bAskShown ||
      update->m_ulSteamIDLobby != m_pLobbies->uAskLobby)
    return;
  if (!update->m_bSuccess) {
    CV_LOG(LOG_ERROR, "NetworkManager::OnLobbyDataUpdate->ERROR: %s", "The lobby %llx of the command line does not exist",
           static_cast<unsigned long long>(m_pLobbies->uAskLobby));
    m_pLobbies->uAskLobby = 0;
    ShowPopup("ConnectionFailed");
    return;
  }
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
  return m_pLobbies && m_pLobbies->bAskShown ? m_pLobbies->uAskLobby : 0;
}

void NetworkManager::ConfirmCommandLineJoin(bool join) {
  const uint64_t lobby = GetLobbyToConfirm();
  if (lobby == 0) {
    CV_LOG(LOG_WARNING, "Warning: %s", "%s", "Network: no join waits for confirmation");
    return;
  }
  m_pLobbies->uAskLobby = 0;
  m_pLobbies->bAskShown = false;
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: the command line's join %s", join ? "confirmed" : "declined");
  if (join) JoinGame(lobby);
}

void NetworkManager::OnLobbyAddress() {
  if (!m_bHost || !m_pLobbies || m_pLobbies->uLobbyId == 0) return;
  if (ISteamMatchmaking* matchmaking = SteamMatchmaking())
    matchmaking->SetLobbyData(m_pLobbies->uLobbyId, "address", m_PublicAddress.ToString(false).c_str());
}


void NetworkManager::RegisterLobbyMethods(const char* typeName) {
  auto method = [&](const char* signature, const char* name, const char* result, uint32_t count,
                    FunctionHandler handler) {
    RegisterFunction(typeName, FunctionInfo(signature, name, result, count, handler));
  };
  method("(BOOL)", "ShowServerList", "VOID", 1, MakeHandler(&NetworkManager::ShowServerListFN));
  method("()", "GetLobbyList", "STRING", 0, MakeHandler(&NetworkManager::GetLobbyListFN));
  method("()", "GetLobbyId", "STRING", 0, MakeHandler(&NetworkManager::GetLobbyIdFN));
  method("(BOOL)", "ConfirmJoin", "VOID", 1, MakeHandler(&NetworkManager::ConfirmJoinFN));
}

Variant* NetworkManager::ShowServerListFN(Variant* result, uint32_t argc, Variant* argv) {
  SetServerListShown(argc > 0 && argv[0].ToBool());
  return result;
}

Variant* NetworkManager::GetLobbyListFN(Variant* result, uint32_t, Variant*) {
  std::string text;
  char id[24];
  for (const LobbyListEntry& entry : GetLobbyList()) {
    std::snprintf(id, sizeof(id), "%016llx", static_cast<unsigned long long>(entry.uLobbyId));
    text += entry.sName + "|" + std::to_string(entry.iMapIndex) + "|" + id + "\n";
  }
  *result = Variant(text.c_str());
  return result;
}

Variant* NetworkManager::GetLobbyIdFN(Variant* result, uint32_t, Variant*) {
  char id[24];
  std::snprintf(id, sizeof(id), "%016llx", static_cast<unsigned long long>(GetLobbyId()));
  *result = Variant(id);
  return result;
}

Variant* NetworkManager::ConfirmJoinFN(Variant* result, uint32_t argc, Variant* argv) {
  ConfirmCommandLineJoin(argc > 0 && argv[0].ToBool());
  return result;
}
