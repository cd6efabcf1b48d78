/*
 * Runs the online game's peer-to-peer session: starts a host or a client, reaches the host through
 * a facilitator, and carries game messages both ways. Each frame, Update drains the peer's packets
 * into HandlePacket, which sends system ids to DispatchSystem and game ids through parse,
 * Authorise, the host's relay and Apply. Outgoing calls fill a message struct, keep a copy or a
 * count for later queries, and end in SendMessage, which sends nothing while the machine is
 * neither host nor connected client. The role flags, the host's GUID, the facilitator's address
 * and state, and the player board decide who is heard and who is sent to. Creature AI states are
 * built on a worker thread and wait in a locked slot until Update sends them. Init must run before
 * Get returns the manager, and Uninit ends the session while the peer still exists.
 */
#include "game/net/NetworkManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "engine/foundation/InputSources.h"
#include "engine/foundation/Log.h"
#include "engine/resources/MapRegistry.h"
#include "game/app/Config.h"
#include "game/app/Game.h"
#include "game/app/GameState.h"
#include "game/net/AchievementsManager.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "game/characters/actions/ActionRunner.h"
#include "game/effects/MeshBullet.h"
#include "game/mapobjects/PickupeableActor.h"
#include "game/mapobjects/PickupsBox.h"
#include "game/net/FloatBits.h"
#include "game/net/GameMessages.h"
#include "game/net/ObjectiveMessages.h"
#include "game/weapons/Weapon.h"
#include "platform/services/SteamVoice.h"

using namespace Corvane;
namespace Net = Platform::Peer;
namespace Msg = GameMessages;

namespace {

// Set by Init and cleared by Uninit or the destructor, so Get gives null outside that span even
// though the object and its service slots may exist.
NetworkManager* g_pNetworkManager = nullptr;

// The kept received messages and screens' requests: the latest few.
constexpr size_t KEPT_MESSAGES = 64;

// A ring of the latest messages, each held by its received buffer: once
// full, the newest takes the oldest one's place.
void KeepLatest(std::vector<Net::PacketBytes>& kept, size_t& next, const Net::PacketBytes& bytes) {
  // While the ring fills, next stays 0 and entries lie in order of arrival. That is why
  // GetReceived can start reading at next in both states.
  if (kept.size() < KEPT_MESSAGES) {
    kept.push_back(bytes);
    return;
  }
  // At 64 entries next names the oldest. With next at 63 the entry 63 is replaced and next wraps
  // to 0; with next at 5 it becomes 6.
  kept[next] = bytes;
  next = next + 1 == kept.size() ? 0 : next + 1;
}

// Picks the delivery from the message id alone, so a relayed message travels on with the same
// guarantee as one packed here. The first byte of a message must therefore be its id.
Net::Reliability ReliabilityOf(uint8_t id) {
  return Msg::IsUnreliable(id) ? Net::UNRELIABLE_SEQUENCED : Net::RELIABLE_ORDERED;
}

// Sorts the peer's numeric level into the log's three kinds: 100 and up is an error, 50 to 99 a
// warning, anything lower plain information. Installed as the peer library's callback in
// onAllPluginsInit and taken out in Uninit.
void PeerLog(int level, const char* text) {
  if (level >= 100)
    CV_LOG(LOG_ERROR, "NetworkManager::Peer->ERROR: %s", "%s", text);
  else if (level >= 50)
    CV_LOG(LOG_WARNING, "Warning: %s", "Network: %s", text);
  else
    CV_LOG(LOG_INFO, "|Zenvik %s", "Network: %s", text);
}

// Null when no actor has the id and also when the actor is not a Character, so callers need one
// test for both cases.
Character* FindCharacter(uint32_t id) {
  return dynamic_cast<Character*>(MapRegistry::FindGameActor(static_cast<int32_t>(id)));
}

// Keeps the low 16 bits, the width of ids in messages. 300 stays 300, while 0x12345 becomes 0x2345
// and -1 becomes 0xFFFF, so an id must lie within 16 bits to be found again on the other machine.
uint16_t Low16(int32_t id) { return static_cast<uint16_t>(static_cast<uint32_t>(id)); }

// The ids only the host sends, and the game event codes only the host sends.
bool HostOnly(uint8_t id) {
  // Authorise refuses these from a client before looking at their contents. A new message that
  // only the host may send has to be listed here, because an id not listed falls through to the
  // checks by kind, whose default lets it pass.
  switch (id) {
    case Msg::ID_CREATURE_AI_STATE:
    case Msg::ID_SPAWN_PLAYER:
    case Msg::ID_SPAWN_CREATURE:
    case Msg::ID_INIT_GAME:
    case Msg::ID_PICK_ITEM:
    case Msg::ID_ACTIVE_OBJECTIVES:
    case Msg::ID_DROP_PICKUPS:
    case Msg::ID_GRANT_POWER_UP:
    case Msg::ID_SPAWN_PICKUP:
    case Msg::ID_GAMEPLAY_EFFECT:
    case Msg::ID_SHOW_NOTICE:
      return true;
    default:
      return false;
  }
}

// The peer whose player the character of id is; 0 for a creature.
uint64_t OwnerOfCharacter(uint32_t id) {
  // Walks the occupied slots and compares network ids. The 0 also stands for an unknown id or for
  // no game at all, so a caller cannot tell a creature from a missing character by this alone.
  Game* game = Game::Get();
  if (!game) return 0;
  for (int32_t s = 0; s < Game::SLOT_COUNT; ++s) {
    const PlayerSlot& slot = game->GetSlot(s);
    auto* actor = slot.IsOccupied() ? dynamic_cast<GameActor*>(slot.GetCharacter()) : nullptr;
    if (actor && static_cast<uint32_t>(actor->GetNetworkID()) == id) return slot.Peer.uValue;
  }
  return 0;
}

// The health after a damage message: on the host, a client's word may only
// lower a character that is no player's of that client.
float HealthAfter(bool host, uint64_t sender, uint32_t id, const Character& character, float health) {
  // On a client the value is taken as sent, since it came from the host. On the host, with a
  // creature at 40, a client's 90 gives 40 and its 25 gives 25; for the sender's own character the
  // value stands.
  if (!host || OwnerOfCharacter(id) == sender) return health;
  return std::min(health, character.GetHealth());
}

// A chat line under the sender's board name: whatever it put before the
// first ": " is replaced. forged: that was not the name nor its shortened
// form (the chat cuts long names and ends them with "..").
std::string ChatLineOf(const std::string& name, const std::string& text, bool* forged) {
  // With the board name "Marauder", the text "Mara..: hi" gives "Mara.."; its dots are stripped to
  // "Mara", which begins the name, so the line becomes "Marauder: hi" and is not forged. "Other:
  // hi" gives the same line with forged set.
  const size_t colon = text.find(": ");
  // The stripping of dots that follows stops as soon as what is left equals the name, so a name
  // that itself ends in dots is not cut down. A text without a separator gives an empty prefix and
  // counts as forged.
  std::string given = colon == std::string::npos ? std::string() : text.substr(0, colon);
  while (!given.empty() && given.back() == '.' && given != name) given.pop_back();
  *forged = colon == std::string::npos || name.compare(0, given.size(), given) != 0 || (given.empty() && !name.empty());
  // Without a separator the whole text is kept after the name; with one, the text resumes two
  // characters past the colon, behind the space.
  std::string line = name + ": " + (colon == std::string::npos ? text : text.substr(colon + 2));
  // A long board name can push a line that fitted before over the limit, so the length is cut
  // again after the name is put in.
  if (line.size() > Msg::MAX_TEXT) line.resize(Msg::MAX_TEXT);
  return line;
}

// Whether text is a line under name already: ChatLineOf would give it back
// as it is, not forged.
bool NamedAs(const std::string& name, const std::string& text) {
  // The first ": " must sit exactly where the name ends. For "Marauder" that is position 8, so
  // "Marauder: a: b" passes, while the shortened "Mara..: hi" does not and goes through
  // ChatLineOf.
  return text.size() <= Msg::MAX_TEXT && text.compare(0, name.size(), name) == 0 &&
         text.find(": ") == name.size();
}

// HandleGameMessage recognises this reason by its pointer, not by its text. Authorise must hand
// back this very constant; an equal string written in place would be logged as an error instead of
// a debug line.
constexpr const char* kNoCharacterInPlay = "the sender has no character in play";

// Game events share one message id, so HostOnly cannot tell them apart and the code inside the
// message is checked here instead.
bool HostOnlyEvent(uint32_t code) {
  switch (code) {
    case 3: case 4: case 5: case 8: case 9: case 11: case 14: case 16:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Offers this one object under ten service interfaces, so other systems reach it without knowing
// the class. The destructor clears the same ten; a service added here needs its line there too, or
// the slot would keep a pointer to a destroyed object.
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
  InstallMatchServices();
}

// Get stops handing out this object first, then waiting spawns and the match services go, and the
// slots are cleared in the reverse of the constructor's order.
NetworkManager::~NetworkManager() {
  if (g_pNetworkManager == this) g_pNetworkManager = nullptr;
  ReleaseSpawnsWaiting();
  UninstallMatchServices();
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

// Keeps the latest change and counts it; no message goes out from here. A null door changes
// neither the record nor the count.
void NetworkManager::OnDoorStateChanged(ActionableDoor* door, bool open, bool forceClosed) {
  if (!door) return;
  m_LastDoorState = DoorState{door->GetNetworkID(), open, forceClosed};
  ++m_uDoorStateChanges;
}

// A null or empty name is ignored. A name seen for the first time starts at 0 and becomes 1, and
// the flag marks the stats as changed since they were last stored.
void NetworkManager::IncrementStat(const char* name) {
  if (!name || !*name) return;
  ++m_aStats[name];
  m_bStoreStats = true;
  if (AchievementsManager* achievements = AchievementsManager::Get()) achievements->IncrementStat(name);
}

// Looks the name up without adding it, so asking for an unknown stat gives 0 and leaves the table
// as it was.
int32_t NetworkManager::GetStat(const std::string& name) const {
  auto found = m_aStats.find(name);
  return found == m_aStats.end() ? 0 : found->second;
}

// A game event carries two integers, so the float travels as its bit pattern rather than rounded:
// 1.0 goes as 0x3F800000. The receiver has to copy the bits back, not convert the number. The
// memcpy reads the float's bytes without breaking the aliasing rules.
void NetworkManager::SendBodyHeat(int32_t networkId, float bodyHeat) {
  uint32_t bits = 0;
  std::memcpy(&bits, &bodyHeat, sizeof(bits));
  SendGameEvent(EVENT_BODY_HEAT, networkId, static_cast<int32_t>(bits));
}

// Counts by creature type on this machine; the kind of damage and the burning matter to the
// achievements alone. The achievements manager may be absent, and the count here is kept
// regardless.
void NetworkManager::AddKill(int32_t creatureType, int32_t damageKind, bool burned) {
  ++m_aKills[creatureType];
  if (AchievementsManager* achievements = AchievementsManager::Get())
    achievements->AddKill(creatureType, damageKind, burned);
}

// The running total takes finite amounts above zero: one NaN added to it would make every later
// sum NaN. The achievements manager is handed the amount as it came.
void NetworkManager::AddHpHealed(float amount) {
  if (std::isfinite(amount) && amount > 0.0f) m_fHpHealed += amount;
  if (AchievementsManager* achievements = AchievementsManager::Get()) achievements->AddHpHealed(amount);
}

int32_t NetworkManager::GetKills(int32_t creatureType) const {
  auto found = m_aKills.find(creatureType);
  return found == m_aKills.end() ? 0 : found->second;
}


// ---------------------------------------------------------------- life cycle

NetworkManager* NetworkManager::Get() { return g_pNetworkManager; }

// Makes the methods callable from script by name. The count given with each one does not always
// equal the signature: StartServer and StartClient take an optional argument and are registered
// with 0, so their handlers test argc before reading argv.
void NetworkManager::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  auto method = [&](const char* signature, const char* name, const char* result, uint32_t count,
                    FunctionHandler handler) {
    // The one place that builds a FunctionInfo, so each entry in the list stays a single line.
    RegisterFunction(typeName, FunctionInfo(signature, name, result, count, handler));
  };
  method("(BOOL)", "StartServer", "INT", 0, MakeHandler(&NetworkManager::StartServerFN));
  method("(STRING)", "StartClient", "INT", 0, MakeHandler(&NetworkManager::StartClientFN));
  method("(STRING)", "JoinHost", "INT", 1, MakeHandler(&NetworkManager::JoinHostFN));
  method("()", "Disconnect", "VOID", 0, MakeHandler(&NetworkManager::DisconnectFN));
  method("(STRING)", "SendChat", "VOID", 1, MakeHandler(&NetworkManager::SendChatFN));
  method("()", "GetGuid", "STRING", 0, MakeHandler(&NetworkManager::GetGuidFN));
  method("()", "GetRole", "INT", 0, MakeHandler(&NetworkManager::GetRoleFN));
  method("(STRING,STRING)", "SetSetting", "INT", 2, MakeHandler(&NetworkManager::SetSettingFN));
  method("()", "GetMessagesApplied", "INT", 0, MakeHandler(&NetworkManager::GetMessagesAppliedFN));
  method("(INT,STRING,INT,BOOL)", "AddNetworkPlayer", "OBJECT", 4, MakeHandler(&NetworkManager::AddNetworkPlayerFN));
  // The lobby until its screen lands: start, ready, character, the board, the chat.
  method("()", "StartGame", "VOID", 0, MakeHandler(&NetworkManager::StartGameFN));
  method("(BOOL)", "SetReady", "VOID", 1, MakeHandler(&NetworkManager::SetReadyFN));
  method("(BOOL)", "CycleCharacter", "VOID", 1, MakeHandler(&NetworkManager::CycleCharacterFN));
  method("()", "GetBoardSize", "INT", 0, MakeHandler(&NetworkManager::GetBoardSizeFN));
  method("(INT)", "GetBoardRow", "STRING", 1, MakeHandler(&NetworkManager::GetBoardRowFN));
  method("()", "GetBoardStates", "STRING", 0, MakeHandler(&NetworkManager::GetBoardStatesFN));
  method("()", "GetBoardRowSends", "INT", 0, MakeHandler(&NetworkManager::GetBoardRowSendsFN));
  method("(STRING)", "SetPlayerName", "VOID", 1, MakeHandler(&NetworkManager::SetPlayerNameFN));
  method("(STRING)", "Chat", "VOID", 1, MakeHandler(&NetworkManager::ChatFN));
  method("()", "GetNetStat", "STRING", 0, MakeHandler(&NetworkManager::GetNetStatFN));
  method("()", "GetMatchView", "STRING", 0, MakeHandler(&NetworkManager::GetMatchViewFN));
  method("(INT, OBJECT, FLOAT)", "HitCharacter", "FLOAT", 3, MakeHandler(&NetworkManager::HitCharacterFN));
  RegisterLobbyMethods(typeName);
  // Push-to-talk from the console, and the voice talkers as "id:state" words.
  method("(BOOL)", "SetVoiceRecording", "VOID", 1, MakeHandler(&NetworkManager::SetVoiceRecordingFN));
  method("()", "GetVoiceTalkers", "STRING", 0, MakeHandler(&NetworkManager::GetVoiceTalkersFN));
}

void NetworkManager::onCreate() { SetPriority(30); }

void NetworkManager::onAllPluginsInit() {
  // The callback goes in before the peer is made, so what the peer reports from its creation on
  // reaches the game's log.
  Net::SetLogCallback(&PeerLog);
  m_pPeer = std::make_unique<Net::Peer>();
  m_HostGuid = Net::UNASSIGNED_GUID;
  // The player's name: the platform's, else the configured nickname, else USERNAME.
  if (IsSteamReady() && SteamFriends())
    m_sLocalName = SteamFriends()->GetPersonaName();
  else if (!Nickname.empty())
    m_sLocalName = Nickname.substr(0, 63);
  else if (const char* user = std::getenv("USERNAME"))
    m_sLocalName.assign(user, strnlen(user, 63));
  // Settings from the environment override the defaults.
  if (const char* password = std::getenv("CORVANE_NET_PASSWORD")) Password = password;
  // The environment is read here and the configuration later, in Init. The two set different
  // fields, so neither overwrites the other: the password, facilitator and capture source come
  // from here, the bind address, host port and service endpoint from ApplyConfigSettings.
  if (const char* address = std::getenv("CORVANE_NET_FACILITATOR")) FacilitatorAddress = address;
  if (const char* capture = std::getenv("CORVANE_VOICE_CAPTURE")) VoiceCaptureSource = capture;
  m_pVoiceChat = std::make_unique<CVoiceChat>();
}

// From here on Get returns this object. The configured values are read before StartPlatform, so
// they are in place by the time the platform starts.
void NetworkManager::Init() {
  PluginNode::Init();
  g_pNetworkManager = this;
  ApplyConfigSettings();
  StartPlatform();
}

// Without a Config the defaults stay. An empty bind address is passed on as it is and means every
// address in StartPeer, whereas an empty service address leaves the endpoint unchanged.
void NetworkManager::ApplyConfigSettings() {
  Config* config = Config::Get();
  if (!config) return;
  config->ReadNetworkAhead();
  BindAddress = config->m_sNetBindAddress.c_str();
  // The port is narrowed to 16 bits, so a value outside 0 to 65535 wraps: 70000 would become 4464.
  HostPort = static_cast<uint16_t>(config->m_iNetHostPort);
  if (!config->m_sNetServiceAddress.IsEmpty()) ServiceEndpoint = config->m_sNetServiceAddress.c_str();
}

// The order matters. Disconnect needs the peer and the voice chat, and the facilitator's
// connection is closed separately because Disconnect leaves it open. The log callback is removed
// after the peer is gone, so its last lines are still logged.
void NetworkManager::Uninit() {
  Disconnect();
  ReleaseSpawnsWaiting();
  m_pVoiceChat.reset();
  DisconnectFromGameServer();
  if (m_pPeer) m_pPeer->Shutdown();
  m_pPeer.reset();
  Net::SetLogCallback(nullptr);
  StopPlatform();
  if (g_pNetworkManager == this) g_pNetworkManager = nullptr;
  PluginNode::Uninit();
}

// Brings the socket up for a host or a client and sets the timings both share. A false result
// leaves the facilitator's state at 0 and its address unassigned, so a later try begins afresh.
bool NetworkManager::StartPeer(uint32_t maxConnections, uint16_t port) {
  if (!m_pPeer) m_pPeer = std::make_unique<Net::Peer>();
  // ConnectToGameServer returns at once unless this state is 0. Without the reset, a state left
  // from an earlier session would keep the new one from connecting to the facilitator.
  m_iGameServerState = 0;
  m_GameServerAddress = Net::UNASSIGNED_ADDRESS;
  if (!m_pPeer->Startup(maxConnections, port, BindAddress.empty() ? nullptr : BindAddress.c_str())) {
    CV_LOG(LOG_ERROR, "NetworkManager::StartPeer->ERROR: %s",
           "The network peer cannot start on port %u of %s: the port is in use (another game hosting on this "
           "machine?) or the address is not this machine's",
           static_cast<unsigned>(port), BindAddress.empty() ? "every address" : BindAddress.c_str());
    // The player hears of it: a host's port taken by another program.
    if (port != 0) ShowPopup("HostPortBusy");
    return false;
  }
  // These settings follow a successful Startup. The loading flag is cleared with them, because
  // SetSetting applies new timeouts directly only while that flag is false.
  m_pPeer->SetOccasionalPing(true);
  m_bLoadingTimeouts = false;
  m_pPeer->SetLostTimeouts(LostMinMs, LostMaxMs);
  // The settings are signed, so they are raised to at least 1 before the cast: -1 would otherwise
  // turn into 4294967295 attempts.
  m_pPeer->SetPunchTiming(static_cast<uint32_t>(std::max(1, ConnectAttempts)),
                          static_cast<uint32_t>(std::max(1, ConnectIntervalMs)));
  return true;
}

// Ends the previous session, opens the port, then sets up the board, the facilitator's connection,
// the lobby and the voice. A false result means the port could not be opened; by then the earlier
// session is already closed.
bool NetworkManager::StartServer(bool privateLobby) {
  Disconnect();
  CV_LOG(LOG_INFO, "|Zenvik %s", "StartServer()");
  m_uPendingLobby = 0;
  if (Game* game = Game::Get()) SetProperty(Variant(int32_t(1)), game, "GameType");
  // Room for the clients the host takes and the facilitator.
  if (!StartPeer(static_cast<uint32_t>(std::max(1, MaxIncoming)) + 1, HostPort)) return false;
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: starting server on %s.", m_pPeer->GetLocalIP(0).c_str());
  // With MaxIncoming at 3 the peer starts with room for 4 connections and accepts 3 from outside,
  // which leaves one for the facilitator. With 0 the room is 2 and no client is accepted.
  m_pPeer->SetMaximumIncomingConnections(static_cast<uint32_t>(std::max(0, MaxIncoming)));
  m_pPeer->SetIncomingPassword(Password);
  // The role is taken after the peer has started, so a host whose port was busy does not pass the
  // role checks in SendMessage and JoinHost.
  m_bHost = true;
  m_bConnectedClient = false;
  // The board starts with the host's own row, ready.
  ResetMatch();
  AddOwnRow(PlayerBoardRow::READY, 1);
  // The outcome is not waited for: the answer arrives later as a packet in DispatchSystem. The
  // server counts as started even when the facilitator cannot be reached.
  ConnectToGameServer();
  // A lobby that already exists is kept; a new one is made when the lobby id is 0.
  if (GetLobbyId() == 0) CreateLobby(privateLobby);
  StartVoice();
  return true;
}

// A true result means the peer runs and the facilitator was tried, not that a host was joined. The
// path continues in DispatchSystem: the facilitator accepts, the pending lobby is joined, the way
// to the host is opened, and the host's acceptance makes this a connected client.
bool NetworkManager::StartClient(uint64_t lobbyId) {
  Disconnect();
  if (Game* game = Game::Get()) SetProperty(Variant(int32_t(1)), game, "GameType");
  CV_LOG(LOG_INFO, "|Zenvik %s", "StartClient()");
  // Port 0 lets the system choose a free port, so several clients can run on one machine. It also
  // keeps StartPeer from showing the host's busy-port pop-up.
  if (!StartPeer(8, 0)) return false;
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: starting client on %s.", m_pPeer->GetLocalIP(0).c_str());
  m_pPeer->SetMaximumIncomingConnections(0);
  m_bHost = false;
  // Kept until the facilitator accepts the connection, as the lobby is joined then. 0 means no
  // lobby was asked for and the client merely waits.
  m_uPendingLobby = lobbyId;
  ConnectToGameServer();
  StartVoice();
  return true;
}

// The state runs 0 for none, 1 for connecting, 2 for connected. The call does nothing unless the
// state is 0 and the peer is active, so repeating it cannot start a second attempt.
void NetworkManager::ConnectToGameServer() {
  if (m_iGameServerState != 0 || !m_pPeer || !m_pPeer->IsActive()) return;
  CV_LOG(LOG_INFO, "|Zenvik %s", "ConnectToGameServer() : Connecting.");
  Net::Address address;
  if (!Net::Address::FromString(FacilitatorAddress.c_str(), FacilitatorPort, &address)) {
    CV_LOG(LOG_ERROR, "NetworkManager::ConnectToGameServer->ERROR: %s", "%s",
           "The facilitator's address is no host name or IPv4 address");
    return;
  }
  // State and address are set before Connect because DispatchSystem recognises the facilitator's
  // answer by both. If Connect refuses to start, no answer will follow, so both are put back here.
  m_iGameServerState = 1;
  m_GameServerAddress = address;
  if (!m_pPeer->Connect(address, Password, static_cast<uint32_t>(std::max(1, ConnectAttempts)),
                        static_cast<uint32_t>(std::max(1, ConnectIntervalMs)))) {
    m_iGameServerState = 0;
    m_GameServerAddress = Net::UNASSIGNED_ADDRESS;
  }
}

// Called on Uninit, after Disconnect has spared this connection. The address stays assigned while
// the state drops to 0, so a closing notice that still arrives matches the facilitator and not
// some client.
void NetworkManager::DisconnectFromGameServer() {
  if (!m_GameServerAddress.IsAssigned()) return;
  CV_LOG(LOG_INFO, "|Zenvik %s", "DisconnectFromGameServer()");
  if (m_pPeer) m_pPeer->CloseConnection(m_GameServerAddress, true);
  m_iGameServerState = 0;
}

// Returns the machine to offline but keeps the peer and the facilitator's connection. StartServer,
// StartClient and Uninit call it first, so it has to work when nothing is running: the peer and
// the voice chat are tested before use.
void NetworkManager::Disconnect() {
  ++m_uDisconnects;
  CV_LOG(LOG_INFO, "|Zenvik %s", "NetworkManager::Disconnect()");
  // Without the platform client the connections close all the same.
  if (m_pPeer && m_pPeer->IsActive()) {
    // The list is taken as a copy of up to 16 addresses before closing, so closing one does not
    // disturb the walk over the others.
    const std::vector<Net::Address> list = m_pPeer->GetConnectionList(16);
    CV_LOG(LOG_INFO, "|Zenvik %s", "Closing %d connections.", static_cast<int>(list.size()));
    for (const Net::Address& address : list)
      if (address != m_GameServerAddress) m_pPeer->CloseConnection(address, true);
  }
  // The host's GUID goes before the role. A late loss notice from that connection then no longer
  // matches in DispatchSystem and does not report the host as lost a second time.
  m_HostGuid = Net::UNASSIGNED_GUID;
  ResetAdmission();
  SetRole(false, false);
  ResetMatch();
  LobbyLogout();
  if (m_pVoiceChat) {
    m_pVoiceChat->Stop();
    m_pVoiceChat->MarkAllTalkersForRemoval();
  }
}

// A call without an argument stops the recording, the same as passing false.
Variant* NetworkManager::SetVoiceRecordingFN(Variant* result, uint32_t argc, Variant* argv) {
  if (!m_pVoiceChat) return result;
  if (argc > 0 && argv[0].ToBool())
    m_pVoiceChat->StartRecording();
  else
    m_pVoiceChat->StopRecording();
  return result;
}

Variant* NetworkManager::GetVoiceTalkersFN(Variant* result, uint32_t, Variant*) {
  std::string text;
  if (m_pVoiceChat)
    for (const auto& [id, talker] : m_pVoiceChat->GetTalkers()) {
      char word[48];
      // The GUID takes 16 hex digits. With the space, the colon, a state of up to 11 characters
      // and the closing zero, a word needs at most 30 of the 48 bytes.
      std::snprintf(word, sizeof word, "%s%016llx:%d", text.empty() ? "" : " ", static_cast<unsigned long long>(id),
                    static_cast<int>(talker.state));
      text += word;
    }
  *result = Variant(text.c_str());
  return result;
}

// The capture source is handed over before Start, so a value changed through SetSetting counts
// from the next time voice is started.
void NetworkManager::StartVoice() {
  if (!m_pVoiceChat) return;
  Platform::Services::SetVoiceCaptureSource(VoiceCaptureSource);
  m_pVoiceChat->Start();
}

// Runs while hosting or connected; a client still waiting for its host has no one to talk to. A
// missing keyboard source or pad is passed as null, so either device can serve alone.
void NetworkManager::UpdateVoice() {
  if (!m_pVoiceChat || !(m_bHost || m_bConnectedClient)) return;
  m_pVoiceChat->Update();
  // Push-to-talk: the Ctrl key or pad 0's left-stick button.
  const IKeyStateSource* keys = FindKeyStateSource();
  GamePadState pad;
  IGamePadSource* pads = GetGamePadSource();
  const bool hasPad = pads && pads->GetGamePadState(0, &pad);
  m_pVoiceChat->UpdatePushToTalk(keys ? keys->GetKeyStates() : nullptr, hasPad ? &pad : nullptr);
}

// Asks the facilitator to open a way to the host. True means the request went out; the result
// comes as a NAT packet, and on success DispatchSystem makes the real connection. Refused on a
// host, without the facilitator in state 2, or for GUID 0.
bool NetworkManager::JoinHost(uint64_t hostGuid) {
  if (m_bHost || !m_pPeer || m_iGameServerState != 2 || hostGuid == 0) {
    CV_LOG(LOG_ERROR, "NetworkManager::JoinHost->ERROR: %s", "%s",
           "A client needs the facilitator's connection and the host's GUID to join");
    return false;
  }
  // The index 0xFFFF says the connection's slot is not known, so the peer goes by the GUID's
  // value.
  return m_pPeer->OpenNAT(Net::Guid{hostGuid, 0xFFFF}, m_GameServerAddress);
}

Net::Guid NetworkManager::GetMyGuid() const { return m_pPeer ? m_pPeer->GetMyGuid() : Net::UNASSIGNED_GUID; }

uint16_t NetworkManager::GetBoundPort() const { return m_pPeer ? m_pPeer->GetBoundPort() : 0; }

// Gives -1 when there is no peer. The GUID is looked up by value, with the slot index left
// unknown.
int32_t NetworkManager::GetLastPing(uint64_t guid) const {
  return m_pPeer ? m_pPeer->GetLastPing(Net::Guid{guid, 0xFFFF}) : -1;
}

// ---------------------------------------------------------------- the frame

void NetworkManager::Update() {
  // The platform callbacks, the lobby list, the voice and the waiting damage run even without an
  // active peer; what follows the test below needs one.
  if (IsSteamReady()) SteamAPI_RunCallbacks();
  UpdateLobbyList();
  UpdateVoice();
  ApplyWaitingDamage();
  if (!m_pPeer || !m_pPeer->IsActive()) return;
  // Overdue newcomers are dealt with and the AI state is sent before the packets are read.
  // RefreshTraffic relies on the peer test just above, as it does not test for itself.
  ExpireNewcomers();
  FlushAIState();
  RefreshTraffic();
  // The packet loop, bounded so a flood cannot hold the frame.
  Net::Packet packet;
  // At most 4096 packets are handled in one frame and the rest wait: of 5000, 904 are left for the
  // next. The peer is tested again on each turn, so a handler that shuts it down ends the loop.
  for (int32_t i = 0; i < 4096 && m_pPeer && m_pPeer->Receive(&packet); ++i) HandlePacket(packet);
  UpdateMatch();
  // What the match sent goes out now, not after the next frame (a long one
  // when it enters play).
  if (m_pPeer) m_pPeer->Flush();
}

// Copies the peer's rates for the last second and raises the peaks, which do not fall here. The
// caller must have made sure that the peer exists.
void NetworkManager::RefreshTraffic() {
  const Net::Statistics stats = m_pPeer->GetStatistics();
  m_uBytesSent = stats.bytesSentPerSecond;
  m_uBytesReceived = stats.bytesReceivedPerSecond;
  m_uPeakSent = std::max(m_uPeakSent, m_uBytesSent);
  m_uPeakReceived = std::max(m_uPeakReceived, m_uBytesReceived);
}

// Remembers the slot index that came with a GUID, so SendToPeers need not have the peer search for
// it. GUIDs without an index bring nothing to remember and are skipped.
void NetworkManager::NoteConnection(const Net::Guid& guid) {
  if (!guid.IsAssigned() || guid.index == 0xFFFF) return;
  for (Net::Guid& known : m_aKnownConnections)
    if (known.value == guid.value) {
      // A player who reconnects may return with another index. Replacing the entry in place keeps
      // one entry for a GUID, so ConnectionOf cannot find an outdated one first.
      known = guid;
      return;
    }
  // The table is a ring: a new GUID takes the place of the one entered longest ago. Losing an
  // entry costs a lookup by value in the peer, not the connection.
  m_aKnownConnections[m_uKnownConnectionNext] = guid;
  m_uKnownConnectionNext = (m_uKnownConnectionNext + 1) % KNOWN_CONNECTIONS;
}

Net::Guid NetworkManager::ConnectionOf(uint64_t guid) const {
  for (const Net::Guid& known : m_aKnownConnections)
    if (known.value == guid) return known;
  // The peer finds it by its value (a slot it no longer has is checked there too).
  return Net::Guid{guid, 0xFFFF};
}

// Sorts a packet by its first byte. Ids below 100 are the peer library's own, the rest go through
// admission first, then the facilitator's address message, then the game messages. An empty packet
// has no id and is ignored.
void NetworkManager::HandlePacket(const Net::Packet& packet) {
  if (packet.data.empty()) return;
  NoteConnection(packet.guid);
  const uint8_t id = packet.data[0];
  if (id < 100) return DispatchSystem(packet);
  // Admission comes after the system ids, because the connection and loss notices that start and
  // end a newcomer's wait must not be held themselves. A true result means the packet has been
  // taken over and must not be handled here.
  if (HoldForAdmission(packet)) return;
  if (id == 115) return;
  if (id == Msg::ID_LOBBY_ADDRESS) {
    const char* why = nullptr;
    Msg::LobbyAddress lobby;
    // The public address is believed when it comes from the facilitator's own address while that
    // connection stands. From another sender it would replace the address this machine goes by.
    if (packet.address != m_GameServerAddress || m_iGameServerState != 2) return Drop(id, packet.guid, "not from the facilitator");
    if (!Msg::Read(packet.data.data(), packet.data.size(), &lobby, &why)) return Drop(id, packet.guid, why);
    m_PublicAddress = Net::Address{lobby.host, lobby.port};
    CV_LOG(LOG_INFO, "|Zenvik %s", "Network: public address %s", m_PublicAddress.ToString().c_str());
    OnLobbyAddress();
    return;
  }
  if (!Msg::IsGameMessage(id)) {
    CV_LOG(LOG_WARNING, "Warning: %s", "Network: unhandled packet id [%d] from %s\n", id,
           packet.address.ToString().c_str());
    return;
  }
  HandleGameMessage(packet);
}

// Follows the connections' life cycle. Most notices can concern the facilitator, the host or a
// client, so each case compares the packet's address or GUID before it changes any state.
void NetworkManager::DispatchSystem(const Net::Packet& packet) {
  const uint8_t id = packet.data[0];
  const std::string from = packet.address.ToString();
  switch (id) {
    case Net::ID_CONNECTION_REQUEST_ACCEPTED:
      CV_LOG(LOG_INFO, "|Zenvik %s", "ID_CONNECTION_REQUEST_ACCEPTED [%s]", from.c_str());
      // The state must still be 1, so a second acceptance does not join the lobby again.
      if (m_iGameServerState == 1 && packet.address == m_GameServerAddress) {
        m_iGameServerState = 2;
        CV_LOG(LOG_INFO, "|Zenvik %s", "Network: game server connection established [%s]", from.c_str());
        // The pending lobby is cleared when JoinLobby succeeds; after a failure the id is kept.
        if (m_uPendingLobby != 0 && JoinLobby(m_uPendingLobby)) m_uPendingLobby = 0;
        return;
      }
      CV_LOG(LOG_INFO, "|Zenvik %s", "Network: connection request accepted from %s.\n", from.c_str());
      // What is left is an acceptance by a host. A machine already hosting or connected ignores
      // it, so a second acceptance cannot replace the host's GUID.
      if (m_bHost || m_bConnectedClient) return;
      if (INetworkScreens* screens = GetNetworkScreens()) {
        screens->ShowLobby();
        screens->ClosePopup();
      }
      // Role and GUID are set before the ticket and the calls that follow: SendMessage is silent
      // without the role, and Authorise takes messages from this GUID alone.
      m_bConnectedClient = true;
      m_HostGuid = packet.guid;
      SendJoinTicket();
      OnClientAccepted(packet.guid);
      return;
    case Net::ID_CONNECTION_ATTEMPT_FAILED:
      CV_LOG(LOG_INFO, "|Zenvik %s", "ID_CONNECTION_ATTEMPT_FAILED [%s]", from.c_str());
      // A failed facilitator connection returns to state 0 so that it can be tried again, and a
      // running host carries on. On a client other failures belong to the attempt at the host, so
      // the waiting pop-up is closed.
      if (m_iGameServerState == 1 && packet.address == m_GameServerAddress) {
        CV_LOG(LOG_INFO, "|Zenvik %s", "Network: game server not available.");
        m_iGameServerState = 0;
        m_GameServerAddress = Net::UNASSIGNED_ADDRESS;
      } else if (!m_bHost) {
        if (INetworkScreens* screens = GetNetworkScreens()) screens->ClosePopup();
        CV_LOG(LOG_INFO, "|Zenvik %s", "Network: connection failed.");
      }
      return;
    case Net::ID_NEW_INCOMING_CONNECTION:
      // Only the host takes connections; the board's join lies with the match.
      if (!m_bHost) return;
      AdmitNewcomer(packet);
      return;
    case Net::ID_DISCONNECTION_NOTIFICATION:
    case Net::ID_CONNECTION_LOST: {
      const bool notified = id == Net::ID_DISCONNECTION_NOTIFICATION;
      CV_LOG(LOG_INFO, "|Zenvik %s", notified ? "ID_DISCONNECTION_NOTIFICATION [%s]" : "ID_CONNECTION_LOST [%s]",
             from.c_str());
      // The facilitator is tested first, then the host, and what remains is a client. Losing the
      // facilitator does not end a running match; losing the host does go to HostDisconnected,
      // told whether the loss came without notice.
      if (packet.address == m_GameServerAddress) {
        CV_LOG(LOG_INFO, "|Zenvik %s", notified ? "Network: game server connection closed." : "Network: game server connection lost.");
        m_iGameServerState = 0;
        m_GameServerAddress = Net::UNASSIGNED_ADDRESS;
      } else if (m_HostGuid.IsAssigned() && packet.guid == m_HostGuid) {
        if (!notified) CV_LOG(LOG_INFO, "|Zenvik %s", "Network: host connection lost (%s).", from.c_str());
        HostDisconnected(!notified);
      } else {
        CV_LOG(LOG_INFO, "|Zenvik %s", notified ? "Network: disconnected from %s." : "Network: connection lost from %s.",
               from.c_str());
        if (m_bHost) {
          // The leaver may still be waiting for admission or may already have a row on the board,
          // so it is removed from both places.
          ForgetNewcomer(packet.guid.value);
          RemoveClient(packet.guid.value);
        }
      }
      return;
    }
    case Net::ID_NAT_TARGET_NOT_CONNECTED:
      CV_LOG(LOG_INFO, "|Zenvik %s", "NAT Punchthough: ID_NAT_TARGET_NOT_CONNECTED\n");
      return;
    case Net::ID_NAT_TARGET_UNRESPONSIVE:
      CV_LOG(LOG_INFO, "|Zenvik %s", "NAT Punchthough: ID_NAT_TARGET_UNRESPONSIVE\n");
      return;
    case Net::ID_NAT_CONNECTION_TO_TARGET_LOST:
      CV_LOG(LOG_INFO, "|Zenvik %s", "NAT Punchthough: ID_NAT_CONNECTION_TO_TARGET_LOST\n");
      return;
    case Net::ID_NAT_PUNCHTHROUGH_FAILED:
      CV_LOG(LOG_INFO, "|Zenvik %s", "NAT Punchthough: ID_NAT_PUNCHTHROUGH_FAILED\n");
      // The waiting pop-up is closed before the failure is shown, or closing it would take the new
      // one away. The lobby is left as well, since its host cannot be reached.
      if (INetworkScreens* screens = GetNetworkScreens()) screens->ClosePopup();
      ShowPopup("ConnectionFailed");
      LobbyLogout();
      return;
    case Net::ID_NAT_PUNCHTHROUGH_SUCCEEDED:
      CV_LOG(LOG_INFO, "|Zenvik %s", "NAT Punchthough succeded, we can now connect to %s", from.c_str());
      // The way is open, but a connection still has to be made. It goes to the address in the
      // packet, with the same password and timing as for the facilitator.
      if (m_bHost || !m_pPeer) return;
      m_pPeer->Connect(packet.address, Password, static_cast<uint32_t>(std::max(1, ConnectAttempts)),
                       static_cast<uint32_t>(std::max(1, ConnectIntervalMs)));
      return;
    default:
      CV_LOG(LOG_WARNING, "Warning: %s", "Network: unhandled packet id [%d] from %s\n", id, from.c_str());
      return;
  }
}

// The name is kept and logged even when no screens are present, so what would have been shown can
// still be read.
void NetworkManager::ShowPopup(const char* name) {
  m_sLastPopup = name;
  CV_LOG(LOG_INFO, "|Zenvik %s", "Network: pop-up %s", name);
  if (INetworkScreens* screens = GetNetworkScreens()) screens->ShowPopup(name);
}

// Gives -1 for GUID 0, without a game, or when no occupied slot has that peer. Callers must test
// the sign before using it as an index.
int32_t NetworkManager::SlotOfGuid(uint64_t guid) const {
  Game* game = Game::Get();
  if (!game || guid == 0) return -1;
  for (int32_t s = 0; s < Game::SLOT_COUNT; ++s)
    if (game->GetSlot(s).IsOccupied() && game->GetSlot(s).Peer.uValue == guid) return s;
  return -1;
}

// Copies the ring out from oldest to newest. With 64 entries and next at 3, the first is entry 3
// and i = 61 gives (3 + 61) % 64 = 0. An empty ring skips the loop, so there is no division by
// zero.
std::vector<std::vector<uint8_t>> NetworkManager::GetReceived() const {
  std::vector<std::vector<uint8_t>> inOrder;
  inOrder.reserve(m_aReceived.size());
  for (size_t i = 0; i < m_aReceived.size(); ++i)
    inOrder.push_back(m_aReceived[(m_uReceivedNext + i) % m_aReceived.size()].ToVector());
  return inOrder;
}

// Counts and logs a refused message. It returns nothing, which lets the handlers leave with
// "return Drop(...)" in one step.
void NetworkManager::Drop(uint8_t id, const Net::Guid& sender, const char* why) {
  ++m_uMessagesDropped;
  CV_LOG(LOG_ERROR, "NetworkManager->ERROR: %s", "NetworkManager: message %u from %s dropped: %s",
         static_cast<unsigned>(id), sender.ToString().c_str(), why ? why : "refused");
}

// Decides whether a parsed message may count, before the host relays it. Each refusal is a comma
// expression: it stores the reason in why and returns false. The message must be the one parsed
// from these bytes, because std::get throws if its type does not fit the id.
bool NetworkManager::Authorise(const Net::Packet& packet, const Msg::Message& message, const char** why) {
  const uint8_t* bytes = packet.data.data();
  const uint8_t id = bytes[0];
  if (!m_bHost && !m_bConnectedClient) return *why = "not in an online game", false;
  if (!m_bHost) {
    // A client hears only the host; it relays the others' messages.
    if (!m_HostGuid.IsAssigned() || packet.guid.value != m_HostGuid.value) return *why = "not from the host", false;
    return true;
  }
  // From here on this is the host judging a client. A sender without a row may send one thing, its
  // own row, and only after the lobby has admitted it; the check that the row is its own follows
  // further down.
  const uint64_t sender = packet.guid.value;
  // Only a peer with a row on the board takes part; its own row is how it joins.
  if (!m_Board.Find(sender)) {
    if (id != Msg::ID_PLAYER_BOARD_ROW) return *why = "the sender is not on the board", false;
    if (!IsLobbyAdmitted(sender)) return *why = "the sender was not admitted to the lobby", false;
  }
  // Stands before the checks by kind, so a client on the board still cannot spawn, drop or start
  // the game for the others.
  if (HostOnly(id)) return *why = "a host's message from a client", false;
  switch (id) {
    case Msg::ID_CHARACTER_DAMAGE: {
      const auto& damage = std::get<Msg::CharacterDamage>(message);
      return AuthoriseDamage(sender, damage.id, damage.amount, why);
    }
    case Msg::ID_CHARACTER_HIT: {
      const auto& hit = std::get<Msg::CharacterHit>(message);
      return AuthoriseDamage(sender, hit.id, hit.amount, why);
    }
    case Msg::ID_GAME_EVENT: {
      // The 64-bit GUID is split over the event's two numbers: first holds the low half and second
      // the high half. A sender 0x0000000500000007 must therefore send first = 7 and second = 5.
      const auto& event = std::get<Msg::GameEvent>(message);
      if (HostOnlyEvent(event.code)) return *why = "a host's game event from a client", false;
      // Ready and not ready name the sender's own row.
      if ((event.code == 0 || event.code == 1) && (static_cast<uint64_t>(event.second) << 32 | event.first) != sender)
        return *why = "not the sender's own row", false;
      // Refreshed actions name the sender's own character.
      if (event.code == 15) {
        const int32_t slot = SlotOfGuid(sender);
        Game* game = Game::Get();
        auto* own = slot >= 0 && game ? dynamic_cast<Character*>(game->GetSlot(slot).GetCharacter()) : nullptr;
        if (!own) return *why = kNoCharacterInPlay, false;
        if (static_cast<uint32_t>(own->GetNetworkID()) != event.first) return *why = "not the sender's own character", false;
      }
      return true;
    }
    case Msg::ID_PLAYER_BOARD_VALUE: {
      const auto& value = std::get<Msg::BoardValue>(message);
      const int32_t slot = SlotOfGuid(sender);
      Game* game = Game::Get();
      // Null when the sender has no slot, when there is no game, or when the slot holds no
      // Character. The same chain guards the character messages below, so slot -1 is never used as
      // an index.
      auto* own = slot >= 0 && game ? dynamic_cast<Character*>(game->GetSlot(slot).GetCharacter()) : nullptr;
      if (!own || Low16(own->GetNetworkID()) != value.character) return *why = "a board value for another slot", false;
      return true;
    }
    case Msg::ID_CHARACTER_STATE:
    case Msg::ID_CHARACTER_ACTIONS: {
      // Reads the character's id from the two bytes after the message id, high byte first: 0x01
      // 0x2C is 300. Both message kinds keep it there, so one check serves the two.
      const uint32_t character = static_cast<uint32_t>(bytes[1]) << 8 | bytes[2];
      const int32_t slot = SlotOfGuid(sender);
      Game* game = Game::Get();
      auto* own = slot >= 0 && game ? dynamic_cast<Character*>(game->GetSlot(slot).GetCharacter()) : nullptr;
      if (own && Low16(own->GetNetworkID()) == character) return true;
      // Play traffic still on its way when the sender's character is gone
      // (dead, respawned since, or the match over) changes nothing.
      const Character* named = FindCharacter(character);
      // Tells a late message from a claim on someone else's character. An id that belongs to a
      // slot, or to a living actor, is in play and gives an error; one that is dead or gone gives
      // the quiet reason.
      const bool inPlay = OwnerOfCharacter(character) != 0 || (named && !named->IsDead() && !named->IsDeleted());
      if (!inPlay) return *why = kNoCharacterInPlay, false;
      return *why = "not the sender's own character", false;
    }
    case Msg::ID_DESTROY_MESH_BULLET: {
      const auto& bullet = std::get<Msg::MeshBullet>(message);
      // The top five bits of a bullet's id hold the slot of its owner: 0x10000005 >> 27 is 2, so
      // only the player in slot 2 may end that bullet. Apply takes the owner from the same bits.
      if (SlotOfGuid(sender) < 0 || static_cast<int32_t>(bullet.bullet >> 27) != SlotOfGuid(sender))
        return *why = "not the sender's own bullet", false;
      return true;
    }
    case Msg::ID_PLAYER_BOARD_ROW: {
      const auto& row = std::get<Msg::BoardRow>(message);
      if (row.guid != sender) return *why = "not the sender's own row", false;
      return true;
    }
    default:
      // Kinds without a rule here, such as chat and map actor damage, pass on to Apply, where
      // their receivers make their own tests.
      return true;
  }
}

bool NetworkManager::AuthoriseDamage(uint64_t sender, uint32_t id, float amount, const char** why) {
  // A client decides the damage its player deals to creatures and its own
  // player's; another player's character is its own machine's or the host's.
  const uint64_t owner = OwnerOfCharacter(id);
  if (owner != 0 && owner != sender) return *why = "damage to another player's character", false;
  // Written as a negated comparison so that NaN is refused along with negative amounts. A negative
  // amount, a heal, is let through for the sender's own character.
  if (owner == 0 && !(amount >= 0.0f)) return *why = "a heal for a character not the sender's", false;
  return true;
}

// Takes one game message from bytes to effect. Each early return leaves it unrelayed and
// unapplied, except a refusal by Apply, which comes after the relay.
void NetworkManager::HandleGameMessage(const Net::Packet& packet) {
  const uint8_t id = packet.data[0];
  const char* why = nullptr;
  // Parse and authorise first; only then does the host pass the bytes on.
  // The parsed form serves the checks and the receivers alike.
  if (m_uParsing == m_aParsed.size()) m_aParsed.push_back(std::make_unique<Msg::Message>());
  // Parsed messages live in a pool with one entry for each depth of nesting, so handling a message
  // from within another does not overwrite the outer one. The pool holds pointers, so this
  // reference stays valid when the vector grows.
  const Msg::Message& message = *m_aParsed[m_uParsing];
  // Takes the depth down again on whichever return is used. A return that missed it would leave a
  // pool entry occupied for good.
  struct Nesting {
    size_t& depth;
    ~Nesting() { --depth; }
  } nesting{++m_uParsing};
  if (!Msg::Parse(packet.data.data(), packet.data.size(), m_aParsed[m_uParsing - 1].get(), &why))
    return Drop(id, packet.guid, why);
  if (!Authorise(packet, message, &why)) {
    // Late play traffic is counted as dropped but logged at debug level, because it is expected
    // around deaths and the end of a match and would otherwise fill the error log.
    if (why != kNoCharacterInPlay) return Drop(id, packet.guid, why);
    ++m_uMessagesDropped;
    CV_LOG(LOG_DEBUG, "Debug: %s", "NetworkManager: message %u from %s ignored: %s", static_cast<unsigned>(id),
           packet.guid.ToString().c_str(), why);
    return;
  }
  // A client's chat line goes on under its board name.
  const Net::Packet* taken = &packet;
  // A second packet to hold a rewritten line, as the received one is const. It is declared out
  // here so that taken can still point to it after the block ends.
  Net::Packet named;
  if (m_bHost && id == Msg::ID_CHAT_TEXT) {
    // The same object that message refers to, fetched without the const. Changing the text here
    // therefore also changes what Apply shows on the host.
    auto& chat = std::get<Msg::ChatText>(*m_aParsed[m_uParsing - 1]);
    const PlayerBoardRow* row = m_Board.Find(packet.guid.value);
    const std::string noName;
    const std::string& name = row ? row->name : noName;
    bool forged = false;
    // A line under the right name already goes on as it came.
    const bool asIs = NamedAs(name, chat.text);
    // A line that is already right skips the building and packing, and its received bytes are
    // relayed as they are.
    const std::string line = asIs ? std::string() : ChatLineOf(name, chat.text, &forged);
    if (forged)
      CV_LOG(LOG_WARNING, "Warning: %s", "NetworkManager: message %u from %s: its name replaced by the board's \"%s\"",
             static_cast<unsigned>(id), packet.guid.ToString().c_str(), row ? row->name.c_str() : "");
    // Also reached without forging, for example when a shortened name is written out in full. Text
    // and bytes are changed together, so the host's own screen and the clients show the same line.
    if (!asIs && line != chat.text) {
      chat.text = line;
      named = packet;
      const std::vector<uint8_t> bytes = Msg::Pack(chat);
      named.data = Net::PacketBytes(bytes.data(), bytes.size(), Net::RELIABLE_ORDERED);
      taken = &named;
    }
  }
  if (m_bHost) {
    // The sender is left out, as it has already acted on its own message. The bytes passed on are
    // the rewritten ones when the name was replaced.
    SendToPeers(taken->data, packet.guid);
    ++m_uMessagesRelayed;
  }
  if (!Apply(*taken, message, &why)) return Drop(id, packet.guid, why);
  ++m_uMessagesApplied;
  // Reached by applied messages alone, so the ring holds what took effect and nothing that was
  // refused.
  KeepLatest(m_aReceived, m_uReceivedNext, taken->data);
}

// Carries out an authorised message. True means it was handled or there was nothing to act on,
// such as an actor this machine does not have; false, with why set, means the contents were
// refused and counts as a drop.
bool NetworkManager::Apply(const Net::Packet& packet, const Msg::Message& message, const char** why) {
  const uint8_t* bytes = packet.data.data();
  const size_t size = packet.data.size();
  const uint64_t sender = packet.guid.value;
  // The existing receivers name the host as peer 0.
  const int32_t peerIndex = m_bHost ? 1 : 0;
  switch (bytes[0]) {
    case Msg::ID_CHAT_TEXT: {
      const auto& chat = std::get<Msg::ChatText>(message);
      Game* game = Game::Get();
      INetworkScreens* screens = GetNetworkScreens();
      // Without a game the state is taken as the menu. In a state other than the menu or the game
      // the line is accepted but shown nowhere.
      const int32_t state = game ? game->GetState() : GS_MENU;
      if (state == GS_MENU) {
        if (screens) screens->AddLobbyChatText(chat.text.c_str());
      } else if (state == GS_GAME) {
        if (screens) screens->AddChatMessage(chat.text.c_str());
      }
      return true;
    }
    case Msg::ID_CHARACTER_STATE: {
      const auto& state = std::get<Msg::CharacterState>(message);
      Character* character = FindCharacter(state.id);
      if (!character) return true;
      // The message carries angles, which become unit vectors: an aim of 0 is (1, 0). A standing
      // character gets a zero move vector, since an angle alone cannot say that there is no
      // movement.
      const Vector2 aim(std::cos(state.aim), std::sin(state.aim));
      const Vector2 move = state.moving ? Vector2(std::cos(state.move), std::sin(state.move)) : Vector2(0.0f, 0.0f);
      character->GetRunner().ReceiveState(move, aim, state.moving);
      character->SetNetworkPosition(Vector2(state.x, state.z));
      return true;
    }
    case Msg::ID_CREATURE_AI_STATE: {
      const auto& creatures = std::get<Msg::CreatureAIState>(message);
      AIManager* ai = AIManager::Get();
      for (const Msg::CreatureEntry& e : creatures.entries) {
        Character* character = FindCharacter(e.id);
        if (!character) continue;
        character->SetNetworkPosition(Vector2(e.x, e.z));
        // A character without AI here (a player, or one already dead on this
        // machine) takes the position only.
        if (!ai || !ai->FindController(character)) continue;
        CreatureAIState state;
        state.iNetworkID = character->GetNetworkID();
        state.x = e.x;
        state.z = e.z;
        state.iTargetMode = static_cast<int32_t>(e.mode);
        // The target id counts for modes 1 to 8 and when it is not 0; otherwise it becomes -1. The
        // sender writes 0 for a missing target, so its -1 arrives here as -1 again.
        state.iTargetID = e.hasTarget && e.mode >= 1 && e.mode <= 8 && e.targetId ? e.targetId : -1;
        state.fTargetX = e.targetX;
        state.fTargetZ = e.targetZ;
        state.bHasPath = e.pathValid;
        state.iStartCell = static_cast<int32_t>(e.startCell);
        state.iEndCell = static_cast<int32_t>(e.endCell);
        state.iBehaviorID = e.behaviour;
        // The words came last first.
        for (auto w = e.words.rbegin(); w != e.words.rend(); ++w) state.aValues.push_back(BitsFloat(*w));
        ai->ApplyCreatureAIState(state, true);
      }
      return true;
    }
    case Msg::ID_CHARACTER_ACTIONS: {
      const auto& actions = std::get<Msg::CharacterActions>(message);
      Character* character = FindCharacter(actions.id);
      if (!character) return true;
      // Ids above 50 carry no parameters and are not requested.
      const uint64_t requested = actions.mask & ((uint64_t(1) << (Msg::MAX_ACTION_PARAM_ID + 1)) - 1);
      // Two words for each requested action, in rising order of id and without gaps. A mask of 5
      // gives the pairs of actions 0 and 2, four words in all, and ReceiveActions is told 2 pairs.
      // The order must stay in step with the mask.
      std::vector<uint32_t> words;
      for (int32_t i = 0; i <= Msg::MAX_ACTION_PARAM_ID; ++i)
        if (requested >> i & 1u) {
          words.push_back(actions.params[i][0]);
          words.push_back(actions.params[i][1]);
        }
      if (!character->GetRunner().ReceiveActions(requested, words.data(), static_cast<uint32_t>(words.size() / 2)))
        return *why = "actions the character does not have", false;
      return true;
    }
    case Msg::ID_CHARACTER_DAMAGE: {
      const auto& damage = std::get<Msg::CharacterDamage>(message);
      Character* character = FindCharacter(damage.id);
      // The damage may arrive before its character exists on this machine, so the packet is handed
      // to WaitForSpawn and the message counts as accepted.
      if (!character) return WaitForSpawn(packet, damage.id), true;
      if (damage.health > character->GetMaxHealth()) return *why = "a health after above the character's most", false;
      WeaponManager* weapons = WeaponManager::Get();
      // 0xFFFF stands for damage without a weapon, as SendCharacterDamage writes it for a negative
      // weapon id. With no weapon found, the damage still applies, with a null in place of the
      // weapon's values.
      Weapon* weapon = weapons && damage.weapon != 0xFFFF ? weapons->FindWeaponByNetworkID(damage.weapon) : nullptr;
      const DamageWeapon values = weapon ? weapon->GetDamageValues() : DamageWeapon{};
      character->ApplyDamage(damage.type, damage.amount, static_cast<float>(damage.angle), weapon ? &values : nullptr,
                             0, false, true, false, HealthAfter(m_bHost, sender, damage.id, *character, damage.health));
      return true;
    }
    case Msg::ID_CHARACTER_HIT: {
      const auto& hit = std::get<Msg::CharacterHit>(message);
      Character* character = FindCharacter(hit.id);
      if (!character) return WaitForSpawn(packet, hit.id), true;
      if (hit.health > character->GetMaxHealth()) return *why = "a health after above the character's most", false;
      WeaponManager* weapons = WeaponManager::Get();
      Weapon* weapon = weapons ? weapons->FindWeaponByNetworkID(static_cast<int32_t>(hit.weapon)) : nullptr;
      // Unlike plain damage, a hit draws its type, push and reaction from the weapon, so without
      // one there is nothing to apply.
      if (!weapon) return true;
      // The push, its angle, the reduced damage of a continuous weapon, the
      // hit's reaction and its blood: as on the striker's machine.
      const DamageWeapon values = weapon->GetDamageValues();
      const float c = std::cos(hit.direction), s = std::sin(hit.direction);
      // The push comes first because it yields the angle that ApplyDamage takes.
      const float angle = character->PushFromHit(values, Vector2(c, s), 1.0f);
      const float dealt =
          character->ApplyDamage(values.iDamageType, hit.amount, angle, &values, 0, values.bContinuous, true,
                                 IsNetworkClient(), HealthAfter(m_bHost, sender, hit.id, *character, hit.health));
      // A hit that dealt nothing causes no reaction.
      if (dealt > 0.0f) character->ReactToHit(values, Vector3(c, 0.0f, s));
      return true;
    }
    case Msg::ID_MAP_ACTOR_DAMAGE:
      // These receivers parse the raw bytes themselves and log the exact cause, so the reason set
      // here is a general one. The expression gives true on success and otherwise sets why and
      // gives false.
      return ReceiveMapActorDamage(peerIndex, bytes, size) || (*why = "map actor damage refused", false);
    case Msg::ID_PLAYER_BOARD_VALUE: {
      const auto& value = std::get<Msg::BoardValue>(message);
      OnBoardValue(sender, value);
      return true;
    }
    case Msg::ID_SPAWN_PLAYER: {
      const auto& spawn = std::get<Msg::SpawnPlayer>(message);
      OnSpawnPlayer(spawn);
      return true;
    }
    case Msg::ID_SPAWN_CREATURE: {
      const auto& spawn = std::get<Msg::SpawnCreature>(message);
      OnSpawnCreature(spawn);
      return true;
    }
    case Msg::ID_GAME_EVENT: {
      const auto& event = std::get<Msg::GameEvent>(message);
      // Objective events share the game event's id but have their own receiver, so they are split
      // off before OnGameEvent sees them.
      if (event.code == static_cast<uint32_t>(ObjectiveMessages::EVENT_OBJECTIVE)) {
        return ObjectiveMessages::ReceiveObjectiveEvent(peerIndex, bytes, size) ||
               (*why = "objective event refused", false);
      }
      return OnGameEvent(sender, event, why);
    }
    case Msg::ID_INIT_GAME: {
      const auto& init = std::get<Msg::InitGame>(message);
      return OnInitGame(init, why);
    }
    case Msg::ID_PICK_ITEM: {
      const auto& pick = std::get<Msg::PickItem>(message);
      auto* pickup = dynamic_cast<PickupeableActor*>(MapRegistry::FindGameActor(pick.pickup));
      auto* picker = dynamic_cast<Player*>(FindCharacter(pick.picker));
      // Both must exist here and be of the right kind; if the item is gone or the picker is no
      // Player, the message has no effect.
      if (pickup && picker) pickup->PickItem(picker, static_cast<int32_t>(pick.item), pick.slot, true);
      return true;
    }
    case Msg::ID_PLAYER_BOARD_ROW: {
      const auto& row = std::get<Msg::BoardRow>(message);
      return OnBoardRow(sender, row, why);
    }
    case Msg::ID_SHOW_NOTICE: {
      const auto& notice = std::get<Msg::ShowNotice>(message);
      // The remainder keeps the kind within 0 to 7, so an unexpected 11 is shown as 3.
      if (IGameMenus* menus = GetGameMenus()) menus->ShowNotice(notice.text.c_str(), 5.0f, notice.kind % 8, false);
      return true;
    }
    case Msg::ID_ACTIVE_OBJECTIVES: {
      return ObjectiveMessages::ReceiveActiveObjectives(peerIndex, bytes, size) ||
             (*why = "objective list refused", false);
    }
    case Msg::ID_DROP_PICKUPS:
      return ReceiveDropPickups(peerIndex, bytes, size) || (*why = "drop refused", false);
    case Msg::ID_GRANT_POWER_UP: {
      const auto& grant = std::get<Msg::GrantPowerUp>(message);
      Game* game = Game::Get();
      if (!game) return true;
      // Two passes: the first clears the power-ups of every living player, the second gives the
      // new one to those in the mask. Bit s stands for slot s, so a mask of 5 names slots 0 and 2,
      // and a living player in slot 1 ends up with none.
      Player* players[Game::SLOT_COUNT] = {};
      for (int32_t s = 0; s < Game::SLOT_COUNT; ++s) {
        players[s] = dynamic_cast<Player*>(game->GetSlot(s).GetCharacter());
        if (players[s] && !players[s]->IsDead()) players[s]->ClearPowerUps();
      }
      for (int32_t s = 0; s < Game::SLOT_COUNT; ++s)
        if ((grant.mask >> s & 1u) && players[s] && !players[s]->IsDead())
          players[s]->AddPowerUp(static_cast<int32_t>(grant.index));
      return true;
    }
    case Msg::ID_SPAWN_PICKUP: {
      const auto& spawn = std::get<Msg::SpawnPickup>(message);
      OnSpawnPickup(spawn);
      return true;
    }
    case Msg::ID_GAMEPLAY_EFFECT: {
      const auto& effect = std::get<Msg::GameplayEffect>(message);
      WeaponManager* weapons = WeaponManager::Get();
      if (Weapon* weapon = weapons ? weapons->FindWeaponByNetworkID(static_cast<int32_t>(effect.weapon)) : nullptr)
        weapon->SpawnGameplayEffect(Vector3(effect.x, 0.0f, effect.z), effect.lifetime,
                                    static_cast<int32_t>(effect.owner), true);
      return true;
    }
    case Msg::ID_DESTROY_MESH_BULLET: {
      const auto& bullet = std::get<Msg::MeshBullet>(message);
      // Kind 0 destroys the bullet and kind 1 stops it, matching SendDestroyMeshBullet. Other
      // values are ignored.
      if (bullet.kind > 1) return true;
      // On a client the host has checked the owner; the owner's index is the bullet's.
      const int32_t owner = static_cast<int32_t>(bullet.bullet >> 27);
      MeshBullet::OnDestroyMessage(bullet.kind == 1, bullet.bullet, static_cast<int32_t>(bullet.hit), owner);
      return true;
    }
    default:
      return *why = "an unknown message id", false;
  }
}

// ---------------------------------------------------------------- sending

void NetworkManager::SendToPeers(const Net::PacketBytes& bytes, const Net::Guid& except) {
  // Passes ready bytes to the other players, leaving out one connection. The caller answers for
  // the role check; this tests the peer and that there is a first byte to read the id from.
  if (!m_pPeer || !m_pPeer->IsActive() || bytes.empty()) return;
  const Net::Reliability reliability = ReliabilityOf(bytes[0]);
  if (m_bHost) {
    // The host's match goes to the players on its board only: not to the
    // facilitator, nor to a connection that has not joined. One packet for
    // them all (a relayed message's own received one).
    const uint64_t own = m_pPeer->GetMyGuid().value;
    Net::Guid targets[PlayerBoard::MAX_ROWS];
    size_t count = 0;
    for (const PlayerBoardRow& row : m_Board.Rows()) {
      // Leaves out the host's own row and the peer the message came from. SendMessage passes the
      // unassigned GUID, as a message made here has no sender to skip.
      if (row.guid == own || row.guid == except.value) continue;
      // The board holds at most MAX_ROWS; more would go out in parts.
      if (count == PlayerBoard::MAX_ROWS) {
        m_pPeer->SendToEach(bytes, reliability, targets, count);
        count = 0;
      }
      targets[count++] = ConnectionOf(row.guid);
    }
    m_pPeer->SendToEach(bytes, reliability, targets, count);
    return;
  }
  // A client's one peer is the host (the facilitator aside).
  m_pPeer->SendToAll(bytes, reliability, except, m_GameServerAddress);
}

// The common way out for messages made on this machine. Offline, or with null or empty bytes, it
// does nothing, so the senders above it can record and count without checking the role first.
void NetworkManager::SendMessage(const uint8_t* bytes, size_t size) {
  if (!m_bHost && !m_bConnectedClient) return;
  if (!m_pPeer || !m_pPeer->IsActive() || !bytes || size == 0) return;
  SendToPeers(Net::PacketBytes(bytes, size, ReliabilityOf(bytes[0])), Net::UNASSIGNED_GUID);
}

void NetworkManager::SendChat(const std::string& text) {
  Msg::ChatText chat;
  // Cut to the limit before packing. The host cuts again when it puts the board name in front.
  chat.text = text.size() > Msg::MAX_TEXT ? text.substr(0, Msg::MAX_TEXT) : text;
  SendMessage(Msg::Pack(chat));
  // Typed lines are few: each goes out at once rather than after the frame.
  if (m_pPeer && m_pPeer->IsActive()) m_pPeer->Flush();
}

// Packs a creature's spawn for the clients. Authorise refuses this id from a client, so it has an
// effect only when the host sends it.
void NetworkManager::SendSpawnCreature(int32_t networkId, uint32_t turretData, int32_t creatureType, float x, float z,
                                       float yaw) {
  Msg::SpawnCreature spawn;
  spawn.id = Low16(networkId);
  spawn.turret = turretData;
  spawn.type = static_cast<uint32_t>(creatureType);
  spawn.x = x;
  spawn.z = z;
  spawn.yaw = yaw;
  SendMessage(Msg::Pack(spawn));
}

void NetworkManager::SendSpawnPickup(int32_t networkId, int32_t itemType, int32_t weaponType, int32_t amount, float x,
                                     float z) {
  Msg::SpawnPickup spawn;
  spawn.id = Low16(networkId);
  spawn.item = static_cast<uint32_t>(itemType);
  spawn.sub = static_cast<uint32_t>(weaponType);
  spawn.amount = static_cast<uint32_t>(amount);
  spawn.x = x;
  spawn.z = z;
  SendMessage(Msg::Pack(spawn));
}

// Writes the words of each state from last to first. Words a, b, c leave as c, b, a, and Apply
// walks them backwards again into a, b, c, so the two ends must change together.
void NetworkManager::SendCreatureAIState(const std::vector<CreatureAIState>& states) {
  // On the path task's thread: build, then leave it in the slot for Update.
  Msg::CreatureAIState message;
  message.entries.reserve(states.size());
  for (const CreatureAIState& state : states) {
    Msg::CreatureEntry e;
    e.id = Low16(state.iNetworkID);
    e.x = state.x;
    e.z = state.z;
    // Keeps the low 30 bits of the mode.
    e.mode = static_cast<uint32_t>(state.iTargetMode) & 0x3FFFFFFFu;
    e.hasTarget = state.iTargetMode != 0 && (state.iTargetID >= 0 || state.iTargetMode == 9 || state.iTargetMode == 10);
    // Target ids of 0 and below are written as 0, which Apply reads as no target.
    e.targetId = state.iTargetID > 0 ? Low16(state.iTargetID) : 0;
    e.targetX = state.fTargetX;
    e.targetZ = state.fTargetZ;
    // The cells are tested as signed numbers before the cast: a cell of -1 would otherwise become
    // 4294967295. A path with either end outside the grid is sent as not valid.
    e.pathValid = state.bHasPath && state.iStartCell >= 0 && state.iEndCell >= 0 &&
                  static_cast<uint32_t>(state.iStartCell) < Msg::GRID_CELLS &&
                  static_cast<uint32_t>(state.iEndCell) < Msg::GRID_CELLS;
    e.startCell = static_cast<uint32_t>(state.iStartCell);
    e.endCell = static_cast<uint32_t>(state.iEndCell);
    e.behaviour = state.iBehaviorID;
    // From the last word to the first.
    for (auto v = state.aValues.rbegin(); v != state.aValues.rend(); ++v) e.words.push_back(FloatBits(*v));
    message.entries.push_back(std::move(e));
  }
  // A message not yet taken is replaced, so when the worker is faster than the frame only the
  // newest goes out. The second slot keeps the states themselves for GetLastAIState.
  m_AIStateMessage.Put(Msg::Pack(message));
  m_LastAIState.Put(states);
}

std::vector<CreatureAIState> NetworkManager::GetLastAIState() const { return m_LastAIState.Peek(); }

std::vector<uint8_t> NetworkManager::PeekAIStateMessage() const { return m_AIStateMessage.Peek(); }

void NetworkManager::FlushAIState() {
  std::vector<uint8_t> bytes;
  // Take stands first in the condition, so the slot is emptied even when this machine is not the
  // host. An old message then cannot wait there and go out once it becomes one.
  if (m_AIStateMessage.Take(&bytes) && !bytes.empty() && m_bHost) SendMessage(bytes);
}

// Builds the bytes without sending them, which is what SendMapActorDamage keeps as its last
// message.
std::vector<uint8_t> NetworkManager::PackMapActorDamage(int32_t actorId, float damage, const Corvane::Vector3& point,
                                                       float force) {
  Msg::MapActorDamage message;
  message.id = Low16(actorId);
  message.amount = damage;
  message.x = point.x;
  message.y = point.y;
  message.z = point.z;
  message.force = force;
  return Msg::Pack(message);
}

// Outside an online game nothing is recorded or counted, unlike the character and game event
// senders, which keep their record either way.
void NetworkManager::SendMapActorDamage(int32_t actorId, float damage, const Corvane::Vector3& point, float force) {
  if (!m_bHost && !m_bConnectedClient) return;
  m_aLastMapActorDamage = PackMapActorDamage(actorId, damage, point, force);
  ++m_uMapActorDamageSends;
  SendMessage(m_aLastMapActorDamage);
}

// Checks the bytes in full on its own: the role, the amount, then the actor. Authorise has no rule
// for this message, so on the host these tests are the ones that limit what a client can do to the
// map.
bool NetworkManager::ReceiveMapActorDamage(int32_t sender, const uint8_t* bytes, size_t size) {
  auto refuse = [](const char* why) {
    CV_LOG(Corvane::LOG_ERROR, "NetworkManager::ReceiveMapActorDamage->ERROR: %s", "%s", why);
    return false;
  };
  Msg::MapActorDamage message;
  const char* why = nullptr;
  if (!Msg::Read(bytes, size, &message, &why)) return refuse(why);
  if (!m_bHost && sender != 0) return refuse("map actor damage from a peer other than the host");
  // Stays 0 without a weapon manager, and then no amount can pass the next test.
  float largest = 0.0f;
  if (WeaponManager* weapons = WeaponManager::Get()) largest = weapons->GetLargestDamage();
  // With a largest weapon damage of 120, amounts of 80 and 120 pass, while 0, -5, 121 and NaN are
  // refused. The first part is negated so that NaN fails it.
  if (!(message.amount > 0.0f) || message.amount > largest) return refuse("map actor damage out of the weapons' range");
  auto* actor = dynamic_cast<MapActor*>(Corvane::MapRegistry::FindGameActor(message.id));
  if (!actor || !actor->IsDestroyable() || !actor->IsInPlay())
    return refuse("map actor damage for no destroyable map actor in play");
  actor->TakeDamage(message.amount, Corvane::Vector3(message.x, message.y, message.z), message.force, 0, true, false);
  return true;
}

// Puts the message id in front of a stream that another system has written, and sends the two as
// one message.
void NetworkManager::SendBitStream(uint8_t messageId, const BitStream& stream) {
  if (!m_bHost && !m_bConnectedClient) return;
  BitStream message;
  message.WriteU8(messageId);
  // Every bit of the caller's stream after the id.
  BitStream copy = stream;
  // The reading is done on a copy, so the caller's stream keeps its own read position, and it
  // starts from the first bit whatever had been read before.
  copy.ResetReadPointer();
  uint32_t bits = 0;
  while (copy.GetNumberOfUnreadBits() >= 8 && copy.ReadBits(8, &bits)) message.WriteBits(bits, 8);
  // Fewer than 8 bits are left at this point. A stream of 20 bits goes over as 8, 8 and 4, so no
  // padding is added between its own bits.
  const size_t rest = copy.GetNumberOfUnreadBits();
  if (rest && copy.ReadBits(static_cast<uint32_t>(rest), &bits)) message.WriteBits(bits, static_cast<uint32_t>(rest));
  m_aLastBitStream.assign(message.GetData().begin(), message.GetData().begin() + message.GetNumberOfBytesUsed());
  ++m_uBitStreamSends;
  SendMessage(m_aLastBitStream);
}

// Reads just the box's id and gives the stream to the box at the position after it, so the rest of
// the layout is the box's own. The checks go from the message's kind to its sender to its target,
// and nothing is dropped before all have passed.
bool NetworkManager::ReceiveDropPickups(int32_t sender, const uint8_t* bytes, size_t size) {
  auto refuse = [](const char* why) {
    CV_LOG(Corvane::LOG_ERROR, "NetworkManager::ReceiveDropPickups->ERROR: %s", "%s", why);
    return false;
  };
  if (!bytes || size < 1 || bytes[0] != PickupsBox::ID_DROP_PICKUPS) return refuse("not a drop message");
  if (m_bHost) return refuse("a drop from a client: only the host drops");
  if (sender != 0) return refuse("a drop from a peer other than the host");
  BitStream stream(bytes + 1, size - 1);
  uint16_t id = 0;
  if (!stream.ReadU16(&id)) return refuse("a drop message without its box");
  auto* box = dynamic_cast<PickupsBox*>(Corvane::MapRegistry::FindGameActor(static_cast<int32_t>(id)));
  if (!box) return refuse("a drop for no pick-up box");
  return box->DropPickups(&stream);
}

// The start time travels in the lifetime field and is handed back as that argument in Apply. The
// effect lies on the ground plane, so there is no height in the message.
void NetworkManager::SendGameplayEffect(int32_t weaponId, int32_t ownerId, float startSeconds, float x, float z) {
  Msg::GameplayEffect effect;
  effect.weapon = static_cast<uint32_t>(weaponId);
  effect.owner = static_cast<uint32_t>(ownerId);
  effect.lifetime = startSeconds;
  effect.x = x;
  effect.z = z;
  m_aLastShotMessage = Msg::Pack(effect);
  ++m_uShotMessageSends;
  SendMessage(m_aLastShotMessage);
}

// Shares the last-shot record and its counter with SendGameplayEffect, so the kept bytes are those
// of whichever was sent later.
void NetworkManager::SendDestroyMeshBullet(bool stop, uint32_t bulletId, int32_t targetId) {
  Msg::MeshBullet bullet;
  bullet.kind = stop ? 1 : 0;
  bullet.bullet = bulletId;
  // Only a stop names the actor the projectile sticks to.
  bullet.hit = static_cast<uint32_t>(targetId);
  m_aLastShotMessage = Msg::Pack(bullet);
  ++m_uShotMessageSends;
  SendMessage(m_aLastShotMessage);
}

// Keeps a record of the request and sends it. The record holds parameter words for each action in
// the mask, while the message has room for those up to MAX_ACTION_PARAM_ID; higher ones travel as
// a mask bit alone.
void NetworkManager::SendCharacterActions(int32_t networkId, Actions::ActionRunner& runner, uint64_t mask) {
  m_LastActions.iNetworkID = networkId;
  m_LastActions.uMask = mask;
  m_LastActions.aWords.clear();
  Msg::CharacterActions message;
  message.id = Low16(networkId);
  message.mask = mask;
  for (int32_t id = 0; id < Actions::ActionRunner::MAX_ACTIONS; ++id) {
    if (!(mask >> id & 1u)) continue;
    const Actions::RunningAction* entry = runner.FindRunningAction(id);
    // An action in the mask that is not running gets two zeros. Leaving it out would shift the
    // pairs that follow against the mask.
    const uint32_t p0 = entry ? entry->Param0 : 0u, p1 = entry ? entry->Param1 : 0u;
    m_LastActions.aWords.push_back(p0);
    m_LastActions.aWords.push_back(p1);
    if (id <= Msg::MAX_ACTION_PARAM_ID) {
      message.params[id][0] = p0;
      message.params[id][1] = p1;
    }
  }
  ++m_uActionsSends;
  SendMessage(Msg::Pack(message));
}

// The record and the count are made even offline, but bMoving is set further down and keeps its
// earlier value when nothing is sent.
void NetworkManager::SendCharacterState(int32_t networkId, const Actions::ActionRunner& runner) {
  m_LastState.iNetworkID = networkId;
  m_LastState.afMove[0] = runner.MoveDirection.x;
  m_LastState.afMove[1] = runner.MoveDirection.y;
  m_LastState.afAim[0] = runner.AimDirection.x;
  m_LastState.afAim[1] = runner.AimDirection.y;
  ++m_uStateSends;
  if (!m_bHost && !m_bConnectedClient) return;
  Msg::CharacterState message;
  message.id = Low16(networkId);
  message.aim = std::atan2(runner.AimDirection.y, runner.AimDirection.x);
  const Vector2& move = runner.MoveDirection;
  // The limit applies to the squared length: (0.3, 0) gives 0.09 and counts as standing, (0.4, 0)
  // gives 0.16 and counts as moving. Direction alone is not enough; one of the two actions must be
  // running as well.
  message.moving = (runner.IsRunning(1) || runner.IsRunning(19)) && move.x * move.x + move.y * move.y >= 0.1f;
  message.move = std::atan2(move.y, move.x);
  if (Character* character = FindCharacter(static_cast<uint32_t>(networkId))) {
    message.x = character->GetPos().x;
    message.z = character->GetPos().z;
    // A player held by a wall stands: its copies would walk on along the wall.
    if (character->GetStuckTime() > 0.0f) message.moving = false;
  }
  m_LastState.bMoving = message.moving;
  // Ten a second per character: encoded on the stack.
  uint8_t bytes[16];
  // Encode gives 0 when the bytes do not fit, and SendMessage ignores a size of 0, so a message
  // too long for the array would not go out in part.
  SendMessage(bytes, Msg::Encode(message, bytes, sizeof bytes));
}

// The event is noted and counted by its code before the role is checked in SendMessage, so offline
// events appear in the counts too.
void NetworkManager::SendGameEvent(int32_t event, int32_t first, int32_t second) {
  m_LastGameEvent = GameEvent{event, first, second};
  ++m_aGameEventSends[event];
  Msg::GameEvent message;
  message.code = static_cast<uint32_t>(event);
  message.first = static_cast<uint32_t>(first);
  message.second = static_cast<uint32_t>(second);
  SendMessage(Msg::Pack(message));
}

uint32_t NetworkManager::GetGameEventSends(int32_t event) const {
  auto it = m_aGameEventSends.find(event);
  return it == m_aGameEventSends.end() ? 0 : it->second;
}

// Adds up the counts of all codes; the other overload gives the count of one.
uint32_t NetworkManager::GetGameEventSends() const {
  uint32_t total = 0;
  for (const auto& [event, sends] : m_aGameEventSends) total += sends;
  return total;
}

namespace {

// The message's bytes into kept (a hit or a damage goes out many times a
// frame): straight into the room the bytes kept before have, packed anew only
// when they are too few.
template <class Message>
void KeepEncoded(const Message& message, std::vector<uint8_t>& kept) {
  // The room is the size of the previous message, not the vector's capacity, because Encode may
  // write only to elements that exist. The first call finds it empty and packs; a later message
  // longer than the last one does the same.
  if (!kept.empty())
    if (const size_t size = Msg::Encode(message, kept.data(), kept.size())) {
      kept.resize(size);
      return;
    }
  kept = Msg::Pack(message);
}

}  // namespace

void NetworkManager::SendCharacterDamage(int32_t networkId, int32_t damageType, int16_t angle, int32_t weaponId,
                                         float damage, float newHealth) {
  // The damage is counted for the mission here, before sending and whatever the role, with the
  // health as given and not yet raised to zero.
  CountMissionDamage(networkId, damage, newHealth);
  Msg::CharacterDamage message;
  message.id = Low16(networkId);
  message.type = static_cast<uint16_t>(damageType);
  // A negative angle goes as its turn within 0..359.
  message.angle = static_cast<uint16_t>((angle % 360 + 360) % 360);
  message.weapon = weaponId < 0 ? 0xFFFF : Low16(weaponId);
  message.amount = damage;
  // A killing blow leaves the health below zero; receivers take none below zero.
  message.health = std::max(newHealth, 0.0f);
  KeepEncoded(message, m_aLastCharacterDamage);
  ++m_uCharacterDamageSends;
  SendMessage(m_aLastCharacterDamage);
}

// Stores the hit's plain numbers and leaves the encoding to GetLastCharacterHit. Offline the flag
// just stays set, and a later hit overwrites this one without its bytes ever being made.
void NetworkManager::SendCharacterHit(int32_t networkId, float dx, float dz, int32_t weaponId, float damage,
                                      float health) {
  m_LastHit = {networkId, weaponId, dx, dz, damage, health};
  ++m_uCharacterHitSends;
  m_bCharacterHitUnencoded = true;
  // Neither host nor client: nothing goes out, the bytes wait until asked for.
  if (m_bHost || m_bConnectedClient) SendMessage(GetLastCharacterHit());
}

// Encodes on the first call after a hit and returns the same bytes until the next one. It is const
// but fills cached members, and the reference it returns changes content with the next hit that is
// encoded.
const std::vector<uint8_t>& NetworkManager::GetLastCharacterHit() const {
  if (m_bCharacterHitUnencoded) {
    Msg::CharacterHit message;
    message.id = Low16(m_LastHit.iNetworkId);
    message.direction = std::atan2(m_LastHit.fDz, m_LastHit.fDx);
    message.weapon = static_cast<uint32_t>(m_LastHit.iWeaponId);
    message.amount = m_LastHit.fDamage;
    // Raised to zero for the same reason as in SendCharacterDamage: a killing blow may leave the
    // health negative.
    message.health = std::max(m_LastHit.fHealth, 0.0f);
    KeepEncoded(message, m_aLastCharacterHit);
    m_bCharacterHitUnencoded = false;
  }
  return m_aLastCharacterHit;
}

// The slot is sent as given, while both ids are cut to 16 bits. The bytes are kept even when
// nothing is sent.
void NetworkManager::SendPickItem(int32_t pickupId, int32_t pickerId, int32_t itemType, int32_t weaponSlot) {
  Msg::PickItem message;
  message.pickup = Low16(pickupId);
  message.picker = Low16(pickerId);
  message.item = static_cast<uint32_t>(itemType);
  message.slot = weaponSlot;
  m_aLastPickItem = Msg::Pack(message);
  SendMessage(m_aLastPickItem);
}

// Bit s of the mask stands for player slot s, as Apply reads it. Living players outside the mask
// lose the power-ups they have on the receiving machines.
void NetworkManager::SendGrantPowerUp(int32_t powerUpType, uint8_t playerMask) {
  Msg::GrantPowerUp message;
  message.index = static_cast<uint32_t>(powerUpType);
  message.mask = playerMask;
  m_aLastGrantPowerUp = Msg::Pack(message);
  SendMessage(m_aLastGrantPowerUp);
}

// ---------------------------------------------------------------- script

namespace {

uint64_t ParseGuid(const std::string& text) {
  // The largest 64-bit number, 18446744073709551615, has 20 digits, so a longer text cannot be a
  // GUID. 0 is the answer for unusable text, which is why callers treat 0 as no GUID.
  if (text.empty() || text.size() > 20) return 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  // The number must reach to the end of the text: "123" is taken, "123x" gives 0.
  return end && *end == '\0' ? static_cast<uint64_t>(value) : 0;
}

}  // namespace

Variant* NetworkManager::StartServerFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(StartServer(argc >= 1 && argv[0].ToInt() != 0) ? 1 : 0));
  return result;
}

Variant* NetworkManager::StartClientFN(Variant* result, uint32_t argc, Variant* argv) {
  // A missing or unreadable lobby id becomes 0, and the client then starts without a lobby to
  // join.
  const uint64_t lobby = argc >= 1 ? ParseGuid(argv[0].ToStdString()) : 0;
  *result = Variant(int32_t(StartClient(lobby) ? 1 : 0));
  return result;
}

Variant* NetworkManager::JoinHostFN(Variant* result, uint32_t argc, Variant* argv) {
  // GUID 0 fails before JoinHost is called, so a wrong argument gives 0 without the error line
  // that JoinHost would log.
  const uint64_t guid = argc >= 1 ? ParseGuid(argv[0].ToStdString()) : 0;
  *result = Variant(int32_t(guid && JoinHost(guid) ? 1 : 0));
  return result;
}

Variant* NetworkManager::DisconnectFN(Variant* result, uint32_t, Variant*) {
  Disconnect();
  return result;
}

Variant* NetworkManager::SendChatFN(Variant* result, uint32_t argc, Variant* argv) {
  if (argc >= 1) SendChat(argv[0].ToStdString());
  return result;
}

Variant* NetworkManager::GetGuidFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(GetMyGuid().ToString().c_str());
  return result;
}

Variant* NetworkManager::GetRoleFN(Variant* result, uint32_t, Variant*) {
  // 0 offline, 1 host, 2 a client waiting, 3 a connected client.
  const bool started = m_pPeer && m_pPeer->IsActive();
  *result = Variant(int32_t(m_bHost ? 1 : m_bConnectedClient ? 3 : started ? 2 : 0));
  return result;
}

Variant* NetworkManager::GetMessagesAppliedFN(Variant* result, uint32_t, Variant*) {
  *result = Variant(static_cast<int32_t>(m_uMessagesApplied));
  return result;
}

// Registers a player for a peer directly in a slot, at a fixed network id. The id must lie in 1 to
// 65535, as messages carry 16 bits, and must not belong to another actor, or messages for the two
// could not be told apart. Null means that nothing was added.
PluginNode* NetworkManager::AddNetworkPlayer(int32_t slot, uint64_t guid, int32_t networkId, bool local) {
  Game* game = Game::Get();
  if (!game || slot < 0 || slot >= Game::SLOT_COUNT || guid == 0 || networkId <= 0 || networkId > 0xFFFF ||
      MapRegistry::FindGameActor(networkId)) {
    CV_LOG(LOG_ERROR, "NetworkManager::AddNetworkPlayer->ERROR: %s", "No player %d can be added to slot %d",
           networkId, slot);
    return nullptr;
  }
  // The new player stands 2 units along x from the local player, or from the origin when there is
  // none.
  Vector3 at(0.0f, 0.0f, 0.0f);
  if (auto* own = dynamic_cast<GameActor*>(MapRegistry::FindGameActor(game->GetLocalPlayerId()))) at = own->GetPos();
  PeerGuid peer;
  peer.uValue = guid;
  peer.uSystemIndex = 0;
  // A remote player gets no input device, so this machine's keyboard and mouse do not steer it.
  const uint8_t device = local ? PlayerSlot::KEYBOARD_AND_MOUSE : Player::DEVICE_NONE;
  const int32_t id = game->RegisterPlayer(slot, -1, device, 1, 0, at + Vector3(2.0f, 0.0f, 0.0f), 3, networkId, peer);
  if (id == 0) return nullptr;
  if (local) game->SetLocalPlayer(slot, id);
  return game->GetSlot(slot).GetCharacter();
}

Variant* NetworkManager::AddNetworkPlayerFN(Variant* result, uint32_t argc, Variant* argv) {
  PluginNode* player = nullptr;
  // The fourth argument may be missing and then means a remote player. A bad GUID text arrives as
  // 0, which AddNetworkPlayer refuses.
  if (argc >= 3)
    player = AddNetworkPlayer(argv[0].ToInt(), ParseGuid(argv[1].ToStdString()), argv[2].ToInt(),
                              argc >= 4 && argv[3].ToBool());
  *result = player ? Variant(static_cast<Scriptable*>(player)) : Variant();
  return result;
}

// Takes a setting by its exact name and answers 1 when it was set. A value that is not a number or
// lies out of range counts the same as an unknown name: nothing changes, an error is logged and
// the answer is 0.
Variant* NetworkManager::SetSettingFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc < 2) return result;
  const std::string name = argv[0].ToStdString(), value = argv[1].ToStdString();
  char* end = nullptr;
  const long number = std::strtol(value.c_str(), &end, 10);
  // The whole text must be a number: "80" passes, while "80x" and an empty text do not.
  const bool isNumber = !value.empty() && end && *end == '\0';
  bool set = true;
  // The host's port may be 0, the facilitator's may not. BindAddress and VoiceCaptureSource may be
  // set to an empty text; for the address that means every address. Ports and addresses count from
  // the next start, as a running peer is not told of them.
  if (name == "HostPort" && isNumber && number >= 0 && number <= 65535) HostPort = static_cast<uint16_t>(number);
  else if (name == "FacilitatorPort" && isNumber && number > 0 && number <= 65535) FacilitatorPort = static_cast<uint16_t>(number);
  else if (name == "FacilitatorAddress" && !value.empty()) FacilitatorAddress = value;
  else if (name == "BindAddress") BindAddress = value;
  else if (name == "VoiceCaptureSource") VoiceCaptureSource = value;
  else if (name == "ConnectAttempts" && isNumber && number > 0 && number <= 100) ConnectAttempts = static_cast<int32_t>(number);
  else if (name == "ConnectIntervalMs" && isNumber && number > 0 && number <= 10000) ConnectIntervalMs = static_cast<int32_t>(number);
  else if ((name == "LostMinMs" || name == "LostMaxMs") && isNumber && number > 0 && number <= 600000) {
    (name == "LostMinMs" ? LostMinMs : LostMaxMs) = static_cast<uint32_t>(number);
    // The connections take it at once, unless a map's load holds them to its longer wait.
    if (m_pPeer && !m_bLoadingTimeouts) m_pPeer->SetLostTimeouts(LostMinMs, LostMaxMs);
  } else
    set = false;
  if (!set)
    CV_LOG(LOG_ERROR, "NetworkManager::SetSetting->ERROR: %s", "No setting %s takes the value given", name.c_str());
  *result = Variant(int32_t(set ? 1 : 0));
  return result;
}
