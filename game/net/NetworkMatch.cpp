// The network manager's online match: the player board (131, 123), the game
// events (126), the start of a game (127, 124), respawns, the removal of a
// player, the loss of the host, and the spawns the host announces (125, 136).
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/ui/GUIRect.h"
#include "platform/services/ServiceProtocol.h"
#include "game/app/Game.h"
#include "game/app/GameCharacters.h"
#include "game/app/GameCheckpoints.h"
#include "game/app/GameMenus.h"
#include "game/app/GameState.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/mapobjects/PickupeableActor.h"
#include "game/menus/GUIChat.h"
#include "game/menus/GUIHelpers.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GUIObjectives.h"
#include "game/menus/GUIPlayer.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MatchNetwork.h"
#include "game/net/FloatBits.h"
#include "game/net/NetworkManager.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;
namespace Net = Platform::Peer;
namespace Msg = GameMessages;

namespace {

// Seconds on the steady clock, which never runs backwards when the wall clock is set. The value
// means something only as a difference from another one; m_fLoadStarted and m_fReportClock keep 0
// to mean "not taken yet".
double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Puts a 64-bit GUID back together from an event's two 32-bit halves, second being the high one.
// RemoveClient splits it the same way for event 8: 0x1122334455667788 travels as first 0x55667788
// and second 0x11223344. The cast before the shift matters, since a 32-bit value cannot be shifted
// by 32.
uint64_t EventGuid(const Msg::GameEvent& e) { return static_cast<uint64_t>(e.second) << 32 | e.first; }

// Wraps a bare GUID value in the form the player slots keep. The system index is set to 0xFFFF
// because a board row carries no index; the slot lookups here compare uValue alone.
PeerGuid ToPeerGuid(uint64_t value) {
  PeerGuid guid;
  guid.uValue = value;
  guid.uSystemIndex = 0xFFFF;
  return guid;
}

// Null both for an empty slot and for a node that is not a Character, so callers need one check
// for the two cases.
Character* SlotCharacter(PlayerSlot& slot) { return dynamic_cast<Character*>(slot.GetCharacter()); }

// An empty slot counts as not alive. A true result also promises that SlotCharacter is not null,
// which ReportBoardValues relies on when it dereferences it.
bool Alive(PlayerSlot& slot) {
  Character* character = SlotCharacter(slot);
  return character && !character->IsDead();
}

// The spawn point of a player of team: a random checkpoint of the team, the
// origin without one.
Vector3 SpawnPointOf(int32_t team) { return PickSpawnPoint(team); }

// The out-of-lives flags of the four slots (the host's respawns).
bool g_abOutOfLives[Game::SLOT_COUNT] = {};

// The game's spawns go out through the network manager (125, 136) and its
// respawns come from it.
class MatchSpawnMessages final : public IGameSpawnMessages {
 public:
  explicit MatchSpawnMessages(NetworkManager* manager) : m_pManager(manager) {}
  // The two interfaces order their arguments differently: yaw comes before x and z here and after
  // them in the manager's sender. All three are floats, so a swap would compile without a word.
  void SendSpawnCreature(int32_t networkId, int32_t extra, int32_t creatureType, float yaw, float x,
                         float z) override {
    m_pManager->SendSpawnCreature(networkId, static_cast<uint32_t>(extra), creatureType, x, z, yaw);
  }
  // The height is left unnamed and dropped, because message 136 carries x and z only and the
  // receiver spawns from a Vector2.
  void SendSpawnPickup(int32_t networkId, int32_t itemType, int32_t weaponType, int32_t amount, float x, float,
                       float z) override {
    m_pManager->SendSpawnPickup(networkId, itemType, weaponType, amount, x, z);
  }
  void SpawnMissingPlayers() override { m_pManager->SpawnMissingPlayers(); }

 private:
  NetworkManager* m_pManager;
};

// The in-game screens' view of the match.
class MatchNetwork final : public IMatchNetwork {
 public:
  explicit MatchNetwork(NetworkManager* manager) : m_pManager(manager) {}
  bool IsOnline() const override { return m_pManager->IsHost() || m_pManager->IsConnectedClient(); }
  bool IsHost() const override { return m_pManager->IsHost(); }
  std::string GetNameOfSlot(int32_t slot) const override { return m_pManager->GetNameOfSlot(slot); }
  uint32_t GetBoardRevision() const override { return m_pManager->GetBoard().GetRevision(); }
  std::string GetPlayerName() const override { return m_pManager->GetLocalName(); }
  void SendChat(const std::string& text) override { m_pManager->SendChat(text); }
  Traffic GetTraffic() const override {
    Traffic t;
    t.sent = m_pManager->GetBytesSentPerSecond();
    t.peakSent = m_pManager->GetPeakSent();
    t.received = m_pManager->GetBytesReceivedPerSecond();
    t.peakReceived = m_pManager->GetPeakReceived();
    return t;
  }
  // Builds a fresh copy of the board for the screens, so they hold no pointers into rows that may
  // be removed. On the host the own GUID doubles as the host's, and its line is marked both own
  // and host; on a client the host is recognised by the GUID taken from the accepted connection.
  std::vector<BoardLine> GetBoardLines() const override {
    std::vector<BoardLine> lines;
    const uint64_t own = m_pManager->GetMyGuid().value;
    const uint64_t host = m_pManager->IsHost() ? own : m_pManager->GetHostGuid().value;
    for (const PlayerBoardRow& row : m_pManager->GetBoard().Rows()) {
      BoardLine line;
      line.name = row.name;
      line.ping = row.ping;
      line.own = row.guid == own;
      line.host = row.guid == host;
      lines.push_back(line);
    }
    return lines;
  }

 private:
  NetworkManager* m_pManager;
};

// The main menu's side of the network: its screens, pop-ups and chats.
class MenuScreens final : public INetworkScreens {
 public:
  void ShowPopup(const char* name) override {
    GUIMainMenu* menu = Menu();
    if (!menu) return;
    // Joining can be cancelled: back to the server list with a fresh client.
    if (name && std::strcmp(name, "JoiningGame") == 0)
      menu->ShowPopup(name, 1, nullptr, &GUIMainMenu::OnJoinCancelled);
    else
      menu->ShowPopup(name, 0, nullptr, nullptr);
  }
  void ClosePopup() override {
    if (GUIMainMenu* menu = Menu()) menu->ClosePopup();
  }
  // Returns at once; the answer comes later through JoinConfirmed or JoinDeclined. False means
  // that there was no menu to ask in, so no answer will follow. A null owner is shown as an empty
  // name.
  bool AskJoinLobby(const char* owner) override {
    GUIMainMenu* menu = Menu();
    if (!menu) return false;
    menu->ShowPopupText(FormatMenuText("JoinLobbyAsk", owner ? owner : ""), 3, &JoinConfirmed, &JoinDeclined);
    return true;
  }
  void ShowLobby() override { SetMenuScreen(MMS_LOBBY); }
  void AddLobbyChatText(const char* text) override {
    CV_LOG(LOG_INFO, "Info: %s", "Lobby chat: %s", text ? text : "");
    if (GUIMainMenu* menu = Menu()) menu->AddLobbyChatText(text ? text : "");
  }
  void AddChatMessage(const char* text) override {
    CV_LOG(LOG_INFO, "Info: %s", "Chat: %s", text ? text : "");
    GameGUI* gui = GameGUI::Get();
    if (GUIChat* chat = gui ? gui->GetChat() : nullptr) chat->AddMessage(text ? text : "", false);
  }
  // A screen that was requested but is not active yet wins over the active one, so code that asks
  // right after SetMenuScreen sees where the menu is going, not where it was.
  int32_t GetMenuScreen() override {
    GUIMainMenu* menu = Menu();
    if (!menu) return MMS_NONE;
    return menu->GetRequestedState() != MMS_NONE ? menu->GetRequestedState() : menu->GetActiveState();
  }
  void SetMenuScreen(int32_t screen) override {
    CV_LOG(LOG_INFO, "Info: %s", "Network: menu screen %d", screen);
    if (GUIMainMenu* menu = Menu()) menu->SetScreen(static_cast<MainMenuState>(screen));
  }

 private:
  // The pop-up takes plain function pointers, which carry no object, so both answers look the
  // manager up again when they run and do nothing if it has gone by then.
  static void JoinConfirmed() {
    if (NetworkManager* network = NetworkManager::Get()) network->ConfirmCommandLineJoin(true);
  }
  static void JoinDeclined() {
    if (NetworkManager* network = NetworkManager::Get()) network->ConfirmCommandLineJoin(false);
  }
  static GUIMainMenu* Menu() {
    GameGUI* gui = GameGUI::Get();
    return gui ? gui->GetMainMenu() : nullptr;
  }
};

}  // namespace

// ---------------------------------------------------------------- services

struct NetworkManagerMatchServices {
  // Holds the three service objects together so that they live and die as one. The service slots
  // keep their addresses, so the block is allocated once and is not moved while installed.
  explicit NetworkManagerMatchServices(NetworkManager* manager) : spawns(manager), match(manager) {}
  MatchSpawnMessages spawns;
  MatchNetwork match;
  MenuScreens screens;
};

// A second call does nothing. The spawn and match services are set unconditionally, but the
// screens only fill an empty slot, so screens that were installed earlier by someone else stay in
// use.
void NetworkManager::InstallMatchServices() {
  if (m_pMatchServices) return;
  m_pMatchServices = new NetworkManagerMatchServices(this);
  ServiceSlot<IGameSpawnMessages>::Set(&m_pMatchServices->spawns);
  ServiceSlot<IMatchNetwork>::Set(&m_pMatchServices->match);
  if (!ServiceSlot<INetworkScreens>::Get()) ServiceSlot<INetworkScreens>::Set(&m_pMatchServices->screens);
}

// The slots are cleared before the delete; the other way round they would point at freed objects
// for a moment. Nulling the pointer makes a repeated call harmless and lets InstallMatchServices
// run again.
void NetworkManager::UninstallMatchServices() {
  if (!m_pMatchServices) return;
  ServiceSlot<INetworkScreens>::Clear(&m_pMatchServices->screens);
  ServiceSlot<IMatchNetwork>::Clear(&m_pMatchServices->match);
  ServiceSlot<IGameSpawnMessages>::Clear(&m_pMatchServices->spawns);
  delete m_pMatchServices;
  m_pMatchServices = nullptr;
}

// ---------------------------------------------------------------- the board

PlayerBoardRow* NetworkManager::FindLocalPlayerRow() { return m_Board.Find(GetMyGuid().value); }

// Goes from slot to GUID to board row, since a row does not know its slot. A slot out of range, a
// free slot, a slot with no peer and a peer without a row all give the empty string.
std::string NetworkManager::GetNameOfSlot(int32_t slot) const {
  Game* game = Game::Get();
  if (!game || slot < 0 || slot >= Game::SLOT_COUNT) return std::string();
  const PlayerSlot& s = game->GetSlot(slot);
  if (!s.IsOccupied() || s.Peer.IsUnassigned()) return std::string();
  const PlayerBoardRow* row = m_Board.Find(s.Peer.uValue);
  return row ? row->name : std::string();
}

// Acts only on a change, so UpdateMatch can call it each frame without touching the connections.
// While loading, both limits are LoadingLostMs, so with the default a silent peer is lost at 30 s,
// neither earlier nor later. Without a peer the flag stays as it was, so it keeps matching what
// was last set on a peer.
void NetworkManager::UseLoadingTimeouts(bool on) {
  if (!m_pPeer || on == m_bLoadingTimeouts) return;
  m_bLoadingTimeouts = on;
  if (on)
    m_pPeer->SetLostTimeouts(LoadingLostMs, LoadingLostMs);
  else
    m_pPeer->SetLostTimeouts(LostMinMs, LostMaxMs);
}

// Puts the match state back to what a new session expects. It covers the file-level out-of-lives
// flags as well, which would otherwise keep a player of the next match from respawning.
void NetworkManager::ResetMatch() {
  UseLoadingTimeouts(false);
  m_Board.Clear();
  m_bLoadedSent = false;
  m_bStarted = false;
  m_fReportClock = 0.0;
  // Score and kills are reported as non-negative floats, so -1 differs from both and the first
  // report of the next match sends them even when they are 0.
  for (float& v : m_afReported) v = -1.0f;
  for (bool& flag : g_abOutOfLives) flag = false;
}

// Builds this machine's row and puts it on its own board. A client also sends it to the host,
// which is how the host learns of the player; the host sends nothing here, because newcomers get
// its row in OnPeerJoined.
void NetworkManager::AddOwnRow(int32_t state, uint8_t team) {
  PlayerBoardRow row;
  row.name = m_sLocalName;
  // 0 stands for a player without a platform id; OnBoardRow adds no voice talker for such a row.
  row.platformId = IsSteamReady() && SteamUser() ? SteamUser()->GetSteamID() : 0;
  row.guid = GetMyGuid().value;
  if (m_pPeer) {
    Net::Address own;
    // The public address is preferred, as the one others can reach from outside; without it the
    // row shows the machine's first local address and the bound port.
    if (m_PublicAddress.IsAssigned())
      own = m_PublicAddress;
    else
      Net::Address::FromString(m_pPeer->GetLocalIP(0).c_str(), m_pPeer->GetBoundPort(), &own);
    row.host = own.host;
    row.port = own.port;
  }
  row.state = state;
  row.character = PlayerBoardRow::NO_CHARACTER;
  row.team = team;
  row.variation = 0;
  if (Game* game = Game::Get()) row.score = static_cast<float>(game->GetTotalScore());
  // Any earlier row of this GUID goes first, so that calling this again replaces the row and does
  // not take a second place on the board.
  m_Board.Remove(row.guid);
  if (PlayerBoardRow* added = m_Board.Add(row))
    if (!m_bHost) SendPlayerBoardRow(*added);
}

void NetworkManager::OnClientAccepted(const Net::Guid&) {
  Game* game = Game::Get();
  const int32_t mode = game ? game->GetGameMode() : 0;
  const int32_t rows = static_cast<int32_t>(m_Board.Size());
  // The team follows from the rows already here. Mode 0 puts everyone on team 1. With one row on
  // the board, mode 1 gives team 3 and the other modes team 1; with two rows they give 4 and 2. An
  // empty board gives 2 in both, as -1 & 1 is 1.
  const int32_t team = mode == 0 ? 1 : mode == 1 ? rows + 2 : ((rows - 1) & 1) + 1;
  AddOwnRow(PlayerBoardRow::NOT_READY, static_cast<uint8_t>(team));
}

// Runs on the side that accepts connections. A full board ends the connection; otherwise the
// newcomer is sent the rows, and its own row arrives later as a message 131 that OnBoardRow adds.
void NetworkManager::OnPeerJoined(const Net::Packet& packet) {
  const std::string from = packet.address.ToString();
  if (m_Board.IsFull()) {
    CV_LOG(LOG_INFO, "|Zenvik %s", "Network: connection attempt from %s rejected.", from.c_str());
    if (m_pPeer) m_pPeer->CloseConnection(packet.address, true);
    RemoveClient(packet.guid.value);
    return;
  }
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: new connection from %s.", from.c_str());
  // The board goes to the newcomer only: the others hold these rows, and the
  // newcomer's own row reaches them through this host.
  for (const PlayerBoardRow& row : m_Board.Rows()) SendPlayerBoardRow(row, packet.guid);
}

// With no receiver given, the row goes to the peers through SendMessage; with one, it goes
// straight to that connection, reliable and in order. The counter rises once a call, however many
// peers receive it, and does not move while offline.
void NetworkManager::SendPlayerBoardRow(const PlayerBoardRow& row, const Net::Guid& to) {
  if (!m_bHost && !m_bConnectedClient) return;
  ++m_uBoardRowSends;
  const std::vector<uint8_t> bytes = Msg::Pack(row.ToMessage());
  if (!to.IsAssigned()) return SendMessage(bytes);
  if (m_pPeer && m_pPeer->IsActive()) m_pPeer->Send(bytes.data(), bytes.size(), Net::RELIABLE_ORDERED, to, false);
}

void NetworkManager::SendPlayerBoardValue(int32_t networkId, uint32_t index, float value) {
  Msg::BoardValue message;
  // Only the low 16 bits of the id travel: 70000 goes out as 4464. OnBoardValue masks the actors'
  // ids the same way before it compares them.
  message.character = static_cast<uint16_t>(static_cast<uint32_t>(networkId));
  message.index = index;
  message.value = value;
  SendMessage(Msg::Pack(message));
}

void NetworkManager::SendSpawnPlayer(uint64_t guid, int32_t networkId, uint8_t character, uint8_t team,
                                     uint8_t variation, int32_t lives, int32_t slot, const Vector3& at) {
  Msg::SpawnPlayer message;
  message.networkId = static_cast<uint32_t>(networkId);
  message.guid = guid;
  message.character = character;
  message.team = team;
  message.variation = variation;
  message.x = at.x;
  message.y = at.y;
  message.z = at.z;
  // Negative lives become 0 first; cast directly, -1 would travel as 4294967295.
  message.lives = static_cast<uint32_t>(std::max(0, lives));
  message.slot = static_cast<uint32_t>(slot);
  SendMessage(Msg::Pack(message));
}

// Sends the map twice, as index and as name, so that a client whose map list differs notices it in
// OnInitGame instead of loading another map. A negative index goes out as 0.
void NetworkManager::InitGameSend(const char* scene) {
  Game* game = Game::Get();
  Msg::InitGame message;
  message.map = game ? static_cast<uint32_t>(std::max(0, game->GetMapIndex())) : 0u;
  message.scene = scene ? scene : "";
  CV_LOG(LOG_INFO, "|Zenvik %s", "InitGameSend -> %s [map = %d]", message.scene.c_str(),
         static_cast<int>(message.map));
  SendMessage(Msg::Pack(message));
}

bool NetworkManager::OnBoardRow(uint64_t sender, const Msg::BoardRow& message, const char** why) {
  // Three cases follow: a GUID not yet on the board is added, a client's row on the host is merged
  // with what the host decides, and anything else, such as the host's row on a client, is taken
  // over whole except for the ping.
  PlayerBoardRow* row = m_Board.Find(message.guid);
  if (!row) {
    PlayerBoardRow fresh;
    fresh.Assign(message);
    row = m_Board.Add(fresh);
    // Add returns null when the board has no room. The comma sets the reason and then returns
    // false, which makes the caller treat the message as refused.
    if (!row) return *why = "a fifth board row", false;
    // The host's match reaches a newcomer once it has its row: what changed
    // on the board since it joined goes to it again.
    if (m_bHost && sender != GetMyGuid().value)
      for (const PlayerBoardRow& other : m_Board.Rows())
        if (other.guid != sender) SendPlayerBoardRow(other, Net::Guid{sender, 0xFFFF});
  } else if (m_bHost && sender != GetMyGuid().value) {
    // A client's own row may be older than the host's answer to its cycling:
    // the character, team and variation stay the host's, and the state moves
    // only between not ready and ready in the lobby. What differs goes back out.
    const PlayerBoardRow kept = *row;
    // Assign overwrites the row completely, so the fields that the host owns are put back from the
    // copy one by one. A field added to the row later is the client's to set unless it is restored
    // here too.
    row->Assign(message);
    row->ping = kept.ping;
    row->character = kept.character;
    row->team = kept.team;
    row->variation = kept.variation;
    // Example: the host has the row at LOADING and a late READY arrives. The kept state is no
    // lobby state, so the row stays at LOADING, and as it now differs from the message, the host's
    // version is sent out again.
    const bool lobby = kept.state == PlayerBoardRow::NOT_READY || kept.state == PlayerBoardRow::READY;
    if (!lobby || (row->state != PlayerBoardRow::NOT_READY && row->state != PlayerBoardRow::READY))
      row->state = kept.state;
    if (row->character != message.character || row->team != message.team || row->variation != message.variation ||
        static_cast<uint32_t>(row->state) != message.state)
      SendPlayerBoardRow(*row);
  } else {
    // The ping is what this machine measured itself in RefreshPings, so the sender's figure must
    // not replace it.
    const int32_t ping = row->ping;
    row->Assign(message);
    row->ping = ping;
  }
  // The row was changed through its pointer, which the board cannot notice by itself, so the
  // change has to be flagged by hand.
  m_Board.MarkChanged();
  // Every other player with a platform id is a voice talker.
  if (row->platformId && m_pVoiceChat) m_pVoiceChat->AddTalker(row->platformId);
  // The row is this machine's own, so the game takes over the character it names; on a client this
  // is how the host's answer to a character change arrives. A row with no character chosen leaves
  // the slot's creature type alone.
  if (row->guid == GetMyGuid().value)
    if (Game* game = Game::Get()) {
      game->SetChosenCharacter(row->character);
      if (row->character < PlayerBoardRow::NO_CHARACTER)
        game->GetSlot(game->GetLocalSlotIndex()).uCreatureType = row->character;
    }
  return true;
}

void NetworkManager::OnBoardValue(uint64_t, const Msg::BoardValue& message) {
  // The value is addressed by character, not by player, so the slot is found through its actor's
  // id, compared in 16 bits. The indices are those of ReportBoardValues: 0 score, 1 kills, 2 ultra
  // charge, the last held within 0 to 100. Other indices are ignored.
  Game* game = Game::Get();
  PlayerSlot* slot = nullptr;
  if (game)
    for (int32_t s = 0; s < Game::SLOT_COUNT && !slot; ++s)
      if (auto* actor = dynamic_cast<GameActor*>(game->GetSlot(s).GetCharacter()))
        if ((static_cast<uint32_t>(actor->GetNetworkID()) & 0xFFFFu) == message.character) slot = &game->GetSlot(s);
  if (!slot) {
    CV_LOG(LOG_WARNING, "Warning: %s", "%s", "!warning: player not found in tableboard.");
    return;
  }
  switch (message.index) {
    case 0:
      slot->iScore = static_cast<int32_t>(message.value);
      break;
    case 1:
      slot->iKills = static_cast<int32_t>(message.value);
      break;
    case 2:
      slot->fUltraCharge = std::clamp(message.value, 0.0f, 100.0f);
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------- lobby

void NetworkManager::SetReady(bool ready) {
  PlayerBoardRow* own = FindLocalPlayerRow();
  // Past READY the match is starting. A toggle then would throw the row back to a lobby state, and
  // the host's wait for AllLoaded would not end.
  if (!own || own->state > PlayerBoardRow::READY) return;
  own->state = ready ? PlayerBoardRow::READY : PlayerBoardRow::NOT_READY;
  SendPlayerBoardRow(*own);
}

// The host changes its row directly. A client only asks, with event 6, and does not touch its own
// board: the host resolves conflicts with the other rows and answers with message 131.
void NetworkManager::CycleCharacter(bool next) {
  if (m_bHost) {
    if (PlayerBoardRow* own = FindLocalPlayerRow()) CycleRowCharacter(*own, next);
  } else if (m_bConnectedClient) {
    SendGameEvent(6, next ? 1 : 0, 0);
  }
}

void NetworkManager::CycleRowCharacter(PlayerBoardRow& row, bool next) {
  Game* game = Game::Get();
  const int32_t mode = game ? game->GetGameMode() : 0;
  // Characters run from 0 to 4, so adding 4 modulo 5 is one step back without a negative number: 2
  // becomes 6 % 5 = 1, and 0 becomes 4.
  const int32_t delta = next ? 1 : 4;
  // Character 4 never conflicts, so the walk ends within every pairing.
  for (int32_t guard = 0; guard < 32; ++guard) {
    if (mode == 1) {
      // In mode 1 a choice is a character with one of three variations, and the variation moves
      // first. From character 1, variation 2, the step to 3 passes the end, so the variation
      // returns to 0 and the character moves to 2. A row with no character goes straight to a
      // character.
      row.variation = static_cast<uint8_t>(row.variation + 1);
      if (row.variation >= 3 || row.character == PlayerBoardRow::NO_CHARACTER) {
        row.variation = 0;
        row.character = static_cast<uint8_t>((row.character + delta) % 5);
      }
    } else {
      row.character = static_cast<uint8_t>((row.character + delta) % 5);
    }
    bool conflict = false;
    for (const PlayerBoardRow& other : m_Board.Rows()) {
      if (other.guid == row.guid || other.character == PlayerBoardRow::NO_CHARACTER) continue;
      if (other.character != row.character) continue;
      // In mode 1 two players may share a character as long as the variations differ, whatever
      // their teams. In the other modes the same character is taken only within one team.
      if (mode == 1 ? other.variation == row.variation : other.team == row.team) conflict = true;
    }
    if (!conflict) break;
  }
  if (row.guid == GetMyGuid().value && game) game->SetChosenCharacter(row.character);
  SendPlayerBoardRow(row);
}

// ---------------------------------------------------------------- game events

bool NetworkManager::OnGameEvent(uint64_t sender, const Msg::GameEvent& e, const char** why) {
  // False means that the message is refused and why says the reason. An event for a row, actor or
  // pick-up this machine does not have returns true, since it may simply have gone here already.
  Game* game = Game::Get();
  switch (e.code) {
    case 0:
    case 1: {
      PlayerBoardRow* row = m_Board.Find(EventGuid(e));
      // Ready and not ready apply only in the lobby, so an event that arrives after the start
      // cannot undo LOADING or LOADED.
      if (!row || (row->state != PlayerBoardRow::NOT_READY && row->state != PlayerBoardRow::READY)) return true;
      row->state = e.code == 0 ? PlayerBoardRow::READY : PlayerBoardRow::NOT_READY;
      if (m_bHost) SendPlayerBoardRow(*row);
      return true;
    }
    case 2: {
      // Only the host's board follows the loads; clients take the states from its rows.
      if (!m_bHost) return true;
      PlayerBoardRow* row = m_Board.Find(sender);
      // Only LOADING moves on to LOADED. A repeated event 2, or one from a row still in the lobby,
      // changes nothing.
      if (row && row->state == PlayerBoardRow::LOADING) {
        row->state = PlayerBoardRow::LOADED;
        SendPlayerBoardRow(*row);
      }
      return true;
    }
    case 3:
      if (game && game->GetState() != GS_GAME) game->ChangeState(GS_GAME);
      return true;
    case 4: {
      auto* pickup = dynamic_cast<PickupeableActor*>(MapRegistry::FindGameActor(static_cast<int32_t>(e.first)));
      if (!pickup) return true;
      // Event 4 packs two types into one word, the weapon type in the upper 16 bits and the item
      // type in the lower: 0x00030002 means weapon type 3 and item type 2.
      PickupeableActor::SetWeaponTypeValue(pickup, static_cast<int32_t>(e.second >> 16));
      PickupeableActor::SetItemTypeValue(pickup, static_cast<int32_t>(e.second & 0xFFFFu));
      return true;
    }
    case 5: {
      PluginNode* actor = MapRegistry::FindGameActor(static_cast<int32_t>(e.first));
      if (actor && actor->FindProperty("Enabled")) SetProperty(Variant((e.second & 0xFFFFu) != 0), actor, "Enabled");
      return true;
    }
    case 6: {
      if (!m_bHost) return true;
      PlayerBoardRow* row = m_Board.Find(sender);
      if (row) CycleRowCharacter(*row, e.first != 0 || e.second != 0);
      return true;
    }
    case 8:
      // The host skips this, because its own RemoveClient is what sends event 8; acting on it
      // there would announce the removal a second time.
      if (!m_bHost) RemoveClient(EventGuid(e));
      return true;
    case 9:
      if (game) game->EndMission();
      return true;
    case 14: {
      auto* character = dynamic_cast<Character*>(MapRegistry::FindGameActor(static_cast<int32_t>(e.first)));
      const float heat = BitsFloat(e.second);
      // Checked before the character is looked at, so a value that is not finite is refused even
      // when the character is unknown here.
      if (!std::isfinite(heat)) return *why = "a body heat that is not a finite number", false;
      if (character) {
        // The event carries the whole heat, not a change, so the old value is cleared before the
        // new one is applied.
        character->ResetBodyHeat(0.0f);
        character->ChangeBodyHeat(heat, true);
      }
      return true;
    }
    case 15: {
      // The ids the owner's runner refreshed: its copy here refreshes the same.
      auto* character = dynamic_cast<Character*>(MapRegistry::FindGameActor(static_cast<int32_t>(e.first)));
      if (character && !character->GetRunner().ReceiveRefresh(e.second))
        return *why = "refreshed actions the character does not have", false;
      return true;
    }
    case 16:
      if (IGameMenus* menus = GetGameMenus()) menus->SetMenuScreen(IGameMenus::SCREEN_ENDING);
      return true;
    default:
      // 7, 10, 12, 13 and every code above 16 are read and ignored.
      return true;
  }
}

// ---------------------------------------------------------------- the start

void NetworkManager::StartGame() {
  if (!m_bHost) return;
  Game* game = Game::Get();
  // The match no longer takes newcomers: its lobby is hidden and left.
  if (const uint64_t lobby = GetLobbyId()) {
    // The lobby has to be hidden while this machine is still in it and its id is known;
    // LobbyLogout comes after.
    if (ISteamMatchmaking* matchmaking = SteamMatchmaking()) matchmaking->SetLobbyType(lobby, Platform::Services::LOBBY_INVISIBLE);
    LobbyLogout();
  }
  DisconnectFromGameServer();
  // The states change before the rows are sent, so the clients see LOADING, and the rows go out
  // before message 127. Until each row has come back to LOADED, UpdateStartUp keeps the match from
  // starting.
  m_Board.SetAllStates(PlayerBoardRow::LOADING);
  m_bLoadedSent = false;
  m_bStarted = false;
  for (bool& flag : g_abOutOfLives) flag = false;
  for (const PlayerBoardRow& row : m_Board.Rows()) SendPlayerBoardRow(row);
  // Switched before Load, because a load can hold the frame for longer than the usual limits and
  // the peers would be dropped as lost.
  UseLoadingTimeouts(true);
  // The map list's entry of the chosen map index (the name every client
  // checks 127 against); the game's scene without a list.
  std::string scene = game ? game->GetSceneName() : "";
  if (game && game->GetMapIndex() >= 0 && static_cast<size_t>(game->GetMapIndex()) < game->GetMapList().size())
    scene = game->GetMapList()[static_cast<size_t>(game->GetMapIndex())].sName;
  InitGameSend(scene.c_str());
  // The clients start loading now, not after this machine's next frame.
  if (m_pPeer) m_pPeer->Flush();
  if (!game) return;
  game->SetGameType(1);
  if (game->GetState() != GS_LOADING) game->Load(scene.c_str());
}

bool NetworkManager::OnInitGame(const Msg::InitGame& message, const char** why) {
  Game* game = Game::Get();
  if (!game) return true;
  const std::vector<MapListEntry>& list = game->GetMapList();
  // The index check has to come first, as the next line uses the index. Both must agree with this
  // machine's list, so a client with another map list refuses the start and stays where it is.
  if (message.map >= list.size()) return *why = "a map index past the map list", false;
  if (list[message.map].sName != message.scene) return *why = "a scene name that is not the map list's", false;
  DisconnectFromGameServer();
  // The game has begun: its lobby is left, as the host left it (the service
  // keeps the voices of players who shared it).
  LobbyLogout();
  UseLoadingTimeouts(true);
  game->SetGameType(1);
  CV_LOG(LOG_INFO, "|Zenvik %s", "InitGameReceive -> %s [map = %d]", message.scene.c_str(),
         static_cast<int>(message.map));
  game->SetMapIndex(message.map);
  m_bLoadedSent = false;
  m_bStarted = false;
  // Starts the measurement that DroppedForItsLoad uses. The length stays 0 until SendLoaded fills
  // it in, so a load still running can be told from a finished one.
  m_fLoadStarted = SteadySeconds();
  m_fLoadSeconds = 0.0;
  // A load already under way is not started again; only the scene's name is replaced.
  if (game->GetState() != GS_LOADING) game->Load(message.scene.c_str());
  else game->SetScene(message.scene.c_str());
  return true;
}

void NetworkManager::UpdateStartUp() {
  Game* game = Game::Get();
  if (!m_bHost || !game || m_bStarted) return;
  PlayerBoardRow* own = FindLocalPlayerRow();
  // UpdateMatch calls this only in WAITING_FOR_GAME, which this machine reaches after its own
  // load, so its row can be set to LOADED without a message from anyone.
  if (own && own->state != PlayerBoardRow::LOADED) {
    own->state = PlayerBoardRow::LOADED;
    SendPlayerBoardRow(*own);
  }
  if (!m_Board.AllLoaded() || !own) return;
  // Set before the spawns, so the next frame, if still waiting, cannot register the players twice.
  m_bStarted = true;
  const uint64_t mine = GetMyGuid().value;
  const Vector3 at = SpawnPointOf(own->team);
  // The host passes network id 0 and takes the id that RegisterPlayer returns; the clients then
  // register the same player with that id from message 124, so both sides address one character
  // alike. Each player starts with 3 lives.
  const int32_t id = game->RegisterPlayer(0, own->character, PlayerSlot::KEYBOARD_AND_MOUSE, own->team,
                                          own->variation, at, 3, 0, ToPeerGuid(mine));
  game->SetLocalPlayer(0, id);
  SendSpawnPlayer(mine, id, own->character, own->team, own->variation, 3, 0, at);
  // Slot 0 is the host's, wherever its row stands on the board. The others follow in board order:
  // rows A, host, B give slots 1, 0 and 2. Rows beyond the last slot get no player.
  int32_t slot = 1;
  for (const PlayerBoardRow& row : m_Board.Rows()) {
    if (row.guid == mine || slot >= Game::SLOT_COUNT) continue;
    const Vector3 point = SpawnPointOf(row.team);
    const int32_t remote = game->RegisterPlayer(slot, row.character, Player::DEVICE_NONE, row.team, row.variation,
                                                point, 3, 0, ToPeerGuid(row.guid));
    SendSpawnPlayer(row.guid, remote, row.character, row.team, row.variation, 3, slot, point);
    ++slot;
  }
  // Event 3 goes after the spawns, so that a client already has its players when it enters play.
  SendGameEvent(3, 0, 0);
  // The clients start while this machine enters play.
  if (m_pPeer) m_pPeer->Flush();
  if (game->GetState() != GS_GAME) game->ChangeState(GS_GAME);
}

void NetworkManager::OnSpawnPlayer(const Msg::SpawnPlayer& m) {
  Game* game = Game::Get();
  if (!game) return;
  const bool own = m.guid == GetMyGuid().value;
  // This machine drives its own player; every other one is remote.
  const uint8_t device = own ? PlayerSlot::KEYBOARD_AND_MOUSE : Player::DEVICE_NONE;
  // The slot and network id are the host's, not chosen here, and lives are capped at 255. An id of
  // 0 back means no player was made, so the local player is then left as it is.
  const int32_t id = game->RegisterPlayer(static_cast<int32_t>(m.slot), m.character, device,
                                          static_cast<int8_t>(m.team), static_cast<int8_t>(m.variation),
                                          Vector3(m.x, m.y, m.z), static_cast<int32_t>(std::min<uint32_t>(m.lives, 255)),
                                          static_cast<int32_t>(m.networkId), ToPeerGuid(m.guid));
  if (own && id != 0) game->SetLocalPlayer(static_cast<int32_t>(m.slot), id);
}

void NetworkManager::OnSpawnCreature(const Msg::SpawnCreature& m) {
  Game* game = Game::Get();
  // An actor with this id is already here, so a repeated message makes no second creature.
  if (!game || MapRegistry::FindGameActor(m.id)) return;
  GameActor* made =
      game->SpawnCreature(Vector2(m.x, m.z), m.yaw, static_cast<int32_t>(m.type), m.id, static_cast<int32_t>(m.turret));
  // It joins the scene (and the registry) on the scene's next update; damage
  // that comes before then waits for it.
  if (made && !made->IsInScene()) {
    // The reference keeps the actor valid while it waits, even if the scene deletes it meanwhile.
    // ApplyWaitingDamage or ReleaseSpawnsWaiting gives it back.
    made->AddRef();
    m_aSpawnsWaiting.push_back(SpawnWaiting{static_cast<int32_t>(m.id), made, {}});
  }
}

bool NetworkManager::WaitForSpawn(const Net::Packet& packet, uint32_t id) {
  // A few blows at most come in the frame before the creature joins.
  constexpr size_t kMostWaiting = 16;
  // False tells the caller that the packet was not kept: either no creature with this id is
  // waiting, or 16 packets wait for it already.
  for (SpawnWaiting& waiting : m_aSpawnsWaiting)
    if (static_cast<uint32_t>(waiting.iNetworkID) == id && waiting.aDamage.size() < kMostWaiting) {
      waiting.aDamage.push_back(packet);
      return true;
    }
  return false;
}

// Takes each waiting creature that has joined the scene or been deleted off the list. The index
// moves on only past an entry that stays, because erase slides the next one into the same place.
void NetworkManager::ApplyWaitingDamage() {
  for (size_t i = 0; i < m_aSpawnsWaiting.size();) {
    GameActor* actor = m_aSpawnsWaiting[i].pActor;
    const bool gone = actor->IsDeleted();
    if (!gone && !actor->IsInScene()) {
      ++i;
      continue;
    }
    // The packets are moved out and the entry erased before anything is applied, so the loop below
    // holds no reference into a list that Apply might change.
    const std::vector<Net::Packet> damage = std::move(m_aSpawnsWaiting[i].aDamage);
    m_aSpawnsWaiting.erase(m_aSpawnsWaiting.begin() + static_cast<std::ptrdiff_t>(i));
    actor->Release();
    // A creature deleted before it joined takes its damage with it: the packets are discarded, not
    // reported as dropped.
    if (gone) continue;
    for (const Net::Packet& packet : damage) {
      Msg::Message message;
      const char* why = nullptr;
      // The packets were kept raw, so they are parsed again here. One that fails to parse or to
      // apply is dropped with its reason, like a packet that has just arrived.
      if (!Msg::Parse(packet.data.data(), packet.data.size(), &message, &why) || !Apply(packet, message, &why))
        Drop(packet.data[0], packet.guid, why);
    }
  }
}

void NetworkManager::ReleaseSpawnsWaiting() {
  // Gives back the references without applying the damage, so the creatures that were waiting
  // never receive it.
  for (SpawnWaiting& waiting : m_aSpawnsWaiting) waiting.pActor->Release();
  m_aSpawnsWaiting.clear();
}

void NetworkManager::OnSpawnPickup(const Msg::SpawnPickup& m) {
  Game* game = Game::Get();
  if (!game || MapRegistry::FindGameActor(m.id)) return;
  // The amount is capped at 2147483647 before the cast, since a larger one would turn negative as
  // a signed number.
  game->SpawnPickup(m.id, static_cast<int32_t>(m.item), static_cast<int32_t>(std::min<uint32_t>(m.amount, 0x7FFFFFFF)),
                    Vector2(m.x, m.z), static_cast<int32_t>(m.sub));
}

// ---------------------------------------------------------------- in play

void NetworkManager::SpawnMissingPlayers() {
  Game* game = Game::Get();
  if (!m_bHost || !game) return;
  const uint64_t mine = GetMyGuid().value;
  // Registers the player again in the same slot and tells the clients with message 124. In mode 0
  // a player returns to the last known position; in the other modes, or with none known, to a
  // spawn point of the team.
  auto respawn = [&](int32_t index, const PlayerBoardRow& row, uint8_t device) {
    PlayerSlot& slot = game->GetSlot(index);
    Vector3 at = game->GetParty().abPositionKnown[index] ? game->GetParty().aLastPositions[index] : Vector3();
    if (game->GetGameMode() != 0 || !game->GetParty().abPositionKnown[index]) at = SpawnPointOf(row.team);
    const int32_t lives = slot.uLives;
    // With no lives left this is the last respawn: the flag is set now, and both callers below
    // check it the next time the character is gone.
    if (lives == 0) g_abOutOfLives[index] = true;
    const int32_t id =
        game->RegisterPlayer(index, row.character, device, row.team, row.variation, at, lives, 0, ToPeerGuid(row.guid));
    if (row.guid == mine) game->SetLocalPlayer(index, id);
    SendSpawnPlayer(row.guid, id, row.character, row.team, row.variation, lives, index, at);
  };
  const int32_t local = game->GetLocalSlotIndex();
  if (const PlayerBoardRow* own = FindLocalPlayerRow())
    if (local >= 0 && local < Game::SLOT_COUNT && !game->GetSlot(local).GetCharacter() && !g_abOutOfLives[local])
      respawn(local, *own, PlayerSlot::KEYBOARD_AND_MOUSE);
  for (const PlayerBoardRow& row : m_Board.Rows()) {
    if (row.guid == mine) continue;
    int32_t index = -1;
    for (int32_t s = 0; s < Game::SLOT_COUNT && index < 0; ++s)
      if (game->GetSlot(s).IsOccupied() && game->GetSlot(s).Peer.uValue == row.guid) index = s;
    if (index < 0) {
      CV_LOG(LOG_ERROR, "ERROR: %s", "Error, client [%s] not found on player boards",
             Net::Address{row.host, row.port}.ToString().c_str());
      continue;
    }
    // Any character still in the slot blocks the respawn, a dead one too, so a player returns only
    // once the old character has left the slot.
    if (Alive(game->GetSlot(index)) || game->GetSlot(index).GetCharacter() || g_abOutOfLives[index]) continue;
    respawn(index, row, Player::DEVICE_NONE);
  }
}

void NetworkManager::RemoveClient(uint64_t guid) {
  CV_LOG(LOG_INFO, "|Zenvik %s", "RemoveClient [%" PRIx64 "]", guid);
  // The pointer is used down to the notice near the end, so the row may be removed only as the
  // last step. A GUID that has no row ends here, and a repeated removal therefore sends nothing.
  const PlayerBoardRow* leaving = m_Board.Find(guid);
  if (!leaving) return;
  if (leaving->platformId && m_pVoiceChat) m_pVoiceChat->RemoveTalker(leaving->platformId);
  bool inPlay = false;
  if (Game* game = Game::Get())
    for (int32_t s = 0; s < Game::SLOT_COUNT; ++s) {
      PlayerSlot& slot = game->GetSlot(s);
      if (!slot.IsOccupied() || slot.Peer.uValue != guid) continue;
      if (Character* character = SlotCharacter(slot)) {
        if (!character->IsDead()) {
          float yaw = 0.0f;
          QuaternionToEuler(character->GetRot(), nullptr, &yaw, nullptr);
          // Action 13 takes the facing in degrees, passed as the bits of a float: a yaw of 1.5708
          // radians goes in as about 90.0. The runner is updated at once, because OnDie follows
          // and there will be no later frame for it.
          const uint32_t params[2] = {FloatBits(yaw * 57.29578f), 0u};
          character->GetRunner().RequestAction(13, params);
          character->GetRunner().Update(0.0f, true);
        }
        // Nobody plays it any more: it leaves the world here and now.
        character->OnDie();
        inPlay = true;
      }
      // The slot's own reference is given back and the pointer cleared before the slot is marked
      // free, so the next player of the slot starts without the old character.
      if (slot.pCharacter) {
        slot.pCharacter->Release();
        slot.pCharacter = nullptr;
      }
      CV_LOG(LOG_INFO, "|Zenvik %s", "Reset table board slot %d", s);
      slot.uInputDevice = PlayerSlot::KEYBOARD_AND_MOUSE;
      slot.uCreatureType = PlayerSlot::FREE;
      slot.uLives = 3;
      slot.iScore = 0;
      slot.iKills = 0;
      g_abOutOfLives[s] = false;
      game->RecountPlayers();
    }
  if (m_bHost) {
    CV_LOG(LOG_INFO, "|Zenvik %s", "%s", "sending player disconnection");
    // The GUID goes as its low and then its high half, the order EventGuid expects. The clients
    // answer event 8 by running this same method, which sends nothing on their side.
    SendGameEvent(8, static_cast<int32_t>(static_cast<uint32_t>(guid)), static_cast<int32_t>(guid >> 32));
  }
  // The others in play hear who left.
  if (inPlay)
    if (IGameMenus* menus = GetGameMenus())
      menus->ShowNotice(FormatMenuText("PlayerLeft", leaving->name).c_str(), 5.0f, 0, false);
  m_Board.Remove(guid);
}

// Guesses from the time alone whether the host gave this machine up. While loading, the time so
// far counts; while waiting, the finished length does. With the default limit a load of 31.5 s
// gives 31500 >= 30000, so true. In other states the load cannot be the cause.
bool NetworkManager::DroppedForItsLoad() const {
  Game* game = Game::Get();
  if (!game || m_fLoadStarted == 0.0) return false;
  const int32_t state = game->GetState();
  if (state != GS_LOADING && state != GS_WAITING_FOR_GAME) return false;
  const double seconds = state == GS_LOADING ? SteadySeconds() - m_fLoadStarted : m_fLoadSeconds;
  return seconds * 1000.0 >= static_cast<double>(LoadingLostMs);
}

void NetworkManager::HostDisconnected(bool lost) {
  // Disconnect below clears the client role, so a second report of the same loss stops here.
  if (!m_bConnectedClient) return;
  CV_LOG(LOG_INFO, "|Zenvik %s", "%s", "HostDisconnected()");
  // Worked out before anything is changed, because it depends on the game's state, which the steps
  // below may set to the menu.
  const bool droppedForLoad = lost && DroppedForItsLoad();
  if (droppedForLoad)
    CV_LOG(LOG_INFO, "|Zenvik %s", "Network: the host went on without this machine: its load took %.1f s.",
           m_fLoadSeconds > 0.0 ? m_fLoadSeconds : SteadySeconds() - m_fLoadStarted);
  Disconnect();
  Game* game = Game::Get();
  INetworkScreens* screens = GetNetworkScreens();
  // Kept in a variable because the branch below moves the menu off the lobby; asking again
  // afterwards would give another answer and skip the fresh client.
  const bool inLobby = game && game->GetState() == GS_MENU && screens && screens->GetMenuScreen() == MMS_LOBBY;
  if (inLobby) {
    CV_LOG(LOG_INFO, "|Zenvik %s", "%s", "BACK TO LOBBY");
    screens->SetMenuScreen(MMS_SERVER_LIST);
  } else {
    DisconnectFromGameServer();
    CV_LOG(LOG_INFO, "|Zenvik %s", "%s", "BACK TO MENU!");
    if (game) game->ChangeState(GS_MENU);
    if (screens) screens->SetMenuScreen(MMS_MAIN_MENU);
  }
  if (inLobby) {
    // Back on the server list with a fresh client, on the facilitator again,
    // so that the next game can be joined from there.
    StartClient(0);
  } else if (m_pPeer) {
    // The player is offline: no peer waits (joining again starts a client).
    m_pPeer->Shutdown();
  }
  // An older pop-up, such as the one for joining, is closed before the notice is shown; in the
  // other order the notice itself would be closed.
  if (screens) screens->ClosePopup();
  ShowPopup(droppedForLoad ? "LoadTimedOut" : "HostDisconnected");
}

void NetworkManager::RefreshPings() {
  const uint64_t mine = GetMyGuid().value;
  // The own row has no connection to measure and shows -1.
  for (PlayerBoardRow& row : m_Board.Rows())
    row.ping = row.guid == mine ? -1 : GetLastPing(row.guid);
}

// Sends this machine's score, kills and ultra charge, but only the values that differ from those
// last sent, so an idle player costs no traffic. The position in the array is the index that
// OnBoardValue switches on. A dead or missing character sends nothing.
void NetworkManager::ReportBoardValues() {
  Game* game = Game::Get();
  if (!game) return;
  const uint64_t mine = GetMyGuid().value;
  for (int32_t s = 0; s < Game::SLOT_COUNT; ++s) {
    PlayerSlot& slot = game->GetSlot(s);
    if (slot.Peer.uValue != mine || !Alive(slot)) continue;
    const int32_t id = SlotCharacter(slot)->GetNetworkID();
    const float values[3] = {static_cast<float>(static_cast<uint32_t>(slot.iScore)),
                             static_cast<float>(static_cast<uint32_t>(slot.iKills)), slot.fUltraCharge};
    for (uint32_t i = 0; i < 3; ++i)
      if (values[i] != m_afReported[i]) {
        SendPlayerBoardValue(id, i, values[i]);
        m_afReported[i] = values[i];
      }
    // One slot belongs to this machine, so the search ends at the first match.
    return;
  }
}

void NetworkManager::OnGameStateEntered(int32_t state) {
  Game* game = Game::Get();
  if (state != GS_WAITING_FOR_GAME || !game || game->GetGameType() != 1 || (!m_bHost && !m_bConnectedClient)) return;
  // Loaded: the host hears it now rather than after this machine's next
  // frame, the first with the map drawn.
  if (SendLoaded() && m_pPeer) m_pPeer->Flush();
}

bool NetworkManager::SendLoaded() {
  // Both OnGameStateEntered and UpdateMatch call this for the same load; the flag lets the first
  // one send and turns the other away.
  if (m_bLoadedSent) return false;
  m_bLoadedSent = true;
  // Without a recorded start there is nothing to subtract from, and the length stays as it was.
  if (m_fLoadStarted != 0.0) m_fLoadSeconds = SteadySeconds() - m_fLoadStarted;
  SendGameEvent(2, 0, 0);
  return true;
}

// The match's step for one frame, for a host or a connected client: pings first, then the work
// that the game's state calls for. The spawns and the start are left to the host.
void NetworkManager::UpdateMatch() {
  Game* game = Game::Get();
  if (!game || (!m_bHost && !m_bConnectedClient)) return;
  RefreshPings();
  const int32_t state = game->GetState();
  // Cleared while loading, so that the load now running is reported once when it ends.
  if (state == GS_LOADING) m_bLoadedSent = false;
  if (state == GS_WAITING_FOR_GAME && game->GetGameType() == 1) {
    SendLoaded();
    if (m_bHost) UpdateStartUp();
  }
  // The long limits stay on through WAITING_FOR_GAME, since other machines may still be loading
  // then.
  if (state == GS_GAME || state == GS_MENU) UseLoadingTimeouts(false);
  if (state == GS_GAME && game->GetGameType() == 1) {
    const double now = SteadySeconds();
    // The first frame of play only starts the clock, so the first report follows more than a
    // second later.
    if (m_fReportClock == 0.0) m_fReportClock = now;
    if (now - m_fReportClock > 1.0) {
      m_fReportClock = now;
      ReportBoardValues();
    }
  }
}

// ---------------------------------------------------------------- script

Variant* NetworkManager::StartGameFN(Variant* result, uint32_t, Variant*) {
  StartGame();
  return result;
}

Variant* NetworkManager::SetReadyFN(Variant* result, uint32_t argc, Variant* argv) {
  // Called without an argument, this sets ready rather than toggling.
  SetReady(argc < 1 || argv[0].ToBool());
  return result;
}

Variant* NetworkManager::CycleCharacterFN(Variant* result, uint32_t argc, Variant* argv) {
  CycleCharacter(argc < 1 || argv[0].ToBool());
  return result;
}

Variant* NetworkManager::GetBoardSizeFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(static_cast<int32_t>(m_Board.Size()));
  return result;
}

Variant* NetworkManager::GetBoardRowFN(Variant* result, uint32_t argc, Variant* argv) {
  // "name state character team guid ping" of row i (from 0); "" past the board.
  const int32_t i = argc >= 1 ? argv[0].ToInt() : -1;
  std::string text;
  if (i >= 0 && static_cast<size_t>(i) < m_Board.Size()) {
    const PlayerBoardRow& row = m_Board.Row(static_cast<size_t>(i));
    char line[256];
    // The text is cut to 255 characters if a long name would overflow the buffer, and always ends
    // with a zero.
    std::snprintf(line, sizeof line, "%s %d %d %d %" PRIu64 " %d", row.name.c_str(), row.state, row.character,
                  row.team, row.guid, row.ping);
    text = line;
  }
  *result = Variant(text.c_str());
  return result;
}

Variant* NetworkManager::GetBoardStatesFN(Variant* result, uint32_t, Variant*) {
  // The rows' states in board order, one digit each ("2212").
  std::string states;
  for (const PlayerBoardRow& row : m_Board.Rows()) states += static_cast<char>('0' + std::clamp(row.state, 0, 9));
  *result = Variant(states.c_str());
  return result;
}

Variant* NetworkManager::GetBoardRowSendsFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(static_cast<int32_t>(m_uBoardRowSends));
  return result;
}

Variant* NetworkManager::SetPlayerNameFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc >= 1) {
    const std::string name = argv[0].ToStdString();
    // Cut to the length the messages allow. A row already on the board keeps its old name;
    // AddOwnRow reads the new one when it next runs.
    m_sLocalName = name.substr(0, GameMessages::MAX_NAME);
  }
  return result;
}

Variant* NetworkManager::ChatFN(Variant* result, uint32_t argc, Variant* argv) {
  // A line as the chat's editor sends it: through the chat when there is one.
  if (argc < 1) return result;
  const std::string line = argv[0].ToStdString();
  GameGUI* gui = GameGUI::Get();
  if (GUIChat* chat = gui ? gui->GetChat() : nullptr)
    chat->AddMessage(line, true);
  else
    SendChat(m_sLocalName + ": " + line);
  return result;
}

Variant* NetworkManager::GetNetStatFN(Variant* result, uint32_t, Variant*) {
  // The overlay's lines while it is on, joined by " | "; "" while it is off.
  std::string text;
  GameGUI* gui = GameGUI::Get();
  if (GUIChat* chat = gui ? gui->GetChat() : nullptr; chat && chat->IsOverlayOn())
    for (const GUIChat::OverlayLine& line : chat->GetOverlayLines()) text += (text.empty() ? "" : " | ") + line.text;
  *result = Variant(text.c_str());
  return result;
}

Variant* NetworkManager::HitCharacterFN(Variant* result, uint32_t argc, Variant* argv) {
  // A hit of weapon on the character of network id, from the direction of
  // angle degrees on the ground, as this machine's player deals it: the damage dealt.
  *result = Variant(0.0f);
  Game* game = Game::Get();
  // Too few arguments or a second one that is no object leave the result at 0, as do an unknown
  // character and an object that is not a weapon.
  if (argc < 3 || argv[1].GetType() != PT_OBJECT) return result;
  auto* character = dynamic_cast<Character*>(MapRegistry::FindGameActor(argv[0].ToInt()));
  auto* weapon = dynamic_cast<Weapon*>(argv[1].ToObject());
  if (!character || !weapon || !game) return result;
  // Degrees to radians, as an angle on the ground: 0 gives the direction (1, 0, 0) and 90 gives
  // about (0, 0, 1).
  const float radians = argv[2].ToFloat() * 0.017453292f;
  const DamageWeapon values = weapon->GetDamageValues();
  *result = Variant(character->ApplyWeaponDamage(1.0f, &values, Vector3(std::cos(radians), 0.0f, std::sin(radians)),
                                                     game->GetLocalPlayerId()));
  return result;
}

Variant* NetworkManager::GetMatchViewFN(Variant* result, uint32_t, Variant*) {
  // What this machine shows of the match, for the console:
  // "objectives=<panel's last line>|now=<objective system's line>|local=<slot>|ownhud=<0/1>|players=<n>|blood=<n>".
  GameGUI* gui = GameGUI::Get();
  Game* game = Game::Get();
  GUIObjectives* panel = gui ? gui->GetObjectivesPanel() : nullptr;
  std::string text = "objectives=" + (panel ? panel->GetText() : std::string()) + "|now=" + GUIObjectives::ComposeText();
  int32_t local = -1, players = 0;
  bool ownHud = false;
  if (game) {
    local = game->GetLocalSlotIndex();
    const int32_t k = game->GetPlayerTeamIndex(local);
    GUIPlayer* hud = gui ? gui->GetPlayerHud(static_cast<uint32_t>(k)) : nullptr;
    // The HUD counts as shown only if it hangs directly under the GUI's root and its team index
    // leads back to the local slot.
    ownHud = hud && hud->GetParent() == static_cast<GUIBase*>(gui->GetRoot()) &&
             GUIPlayer::FindTeamSlot(static_cast<uint32_t>(k)) == local;
    for (GameActor* actor : game->GetCharacters())
      if (auto* character = dynamic_cast<Character*>(actor); character && character->IsPlayer() && character->IsInScene())
        ++players;
  }
  text += "|local=" + std::to_string(local) + "|ownhud=" + (ownHud ? "1" : "0") + "|players=" + std::to_string(players);
  // The blood the scene shows: blood effects and their splats on the ground.
  int32_t blood = 0;
  SceneManager* scenes = SceneManager::Get();
  if (Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr)
    for (const std::vector<Entity*>& list : {scene->GetObjects(), scene->GetVolatileObjects()})
      for (Entity* object : list) {
        const std::string name = object ? object->GetName().c_str() : "";
        // rfind with position 0 tests only the start of the name, so this is a prefix check and
        // not a search through it.
        blood += name.rfind("FX/Blood", 0) == 0 || name.rfind("FX/groundblood", 0) == 0 ? 1 : 0;
      }
  text += "|blood=" + std::to_string(blood);
  // The objectives' text may span lines; the console reply has to stay on one.
  std::replace(text.begin(), text.end(), '\n', ' ');
  *result = Variant(text.c_str());
  return result;
}
