// The network manager: the peer that hosts or joins an online game, the
// connection to the punch-through facilitator, the packet loop that
// dispatches every received message once a frame, and the game's senders.
// Offline (neither host nor client) it is the session of a local game and
// the senders only keep what would have gone out.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/PluginNode.h"
#include "engine/resources/NetworkSession.h"
#include "game/net/GameMessages.h"
#include "game/app/GameMenus.h"
#include "game/ai/AIManager.h"
#include "game/mapobjects/ActionableActor.h"
#include "game/mapobjects/MapActor.h"
#include "game/mapobjects/PickupeableActor.h"
#include "game/weapons/EffectVolumes.h"
#include "game/characters/CharacterServices.h"
#include "game/characters/actions/ActionNetwork.h"
#include "engine/foundation/BitStream.h"
#include "game/net/LockedSlot.h"
#include "game/net/Lobbies.h"
#include "game/net/NetworkScreens.h"
#include "game/net/PlayerBoard.h"
#include "game/net/VoiceChat.h"
#include "platform/peer/Peer.h"
#include "platform/services/SteamServices.h"

struct NetworkManagerMatchServices;

class NetworkManager : public Corvane::PluginNode,
                       public INetworkSession,
                       public ICreatureAIStateSender,
                       public IMapActorDamageSender,
                       public IShotMessages,
                       public IPickupMessages,
                       public Actions::IActionSender,
                       public ICharacterNetwork,
                       public IBitStreamSender,
                       public IGameNetwork,
                       public IDoorStateHook {
  CV_CLASS(NetworkManager, Corvane::PluginNode)
  CV_TYPE_NAME("NetworkManager")
  CV_SINGLETON()

 public:
  NetworkManager();
  ~NetworkManager() override;

  const char* GetClassName() const override { return "NetworkManager"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void onAllPluginsInit() override;
  void Init() override;
  void Update() override;
  void Uninit() override;

  static NetworkManager* Get();

  // ---- roles and connections ----
  // Hosting: the peer on the host port for the incoming connections, then the
  // facilitator. False, with a logged error, when the peer cannot start.
  bool StartServer(bool privateLobby);
  // A client: the peer on any port, then the facilitator; a non-zero lobby is
  // joined once the facilitator answers.
  bool StartClient(uint64_t lobbyId);
  void ConnectToGameServer();
  void DisconnectFromGameServer();
  // Asks the facilitator to punch through to the host of guid; 69 then
  // connects to it. False without a facilitator connection.
  bool JoinHost(uint64_t hostGuid);
  // The platform client: our online service at ServiceEndpoint. Ready when
  // it answered at start-up and named the user.
  bool IsSteamReady() const { return m_bPlatformReady && m_bPlatformUserValid; }
  // Why the online service refused the player's name ("" when it did not).
  std::string GetNameRefusal() const { return Platform::Services::GetHelloRefusal(); }
  // Starts the platform client from the settings (Init); stops it (Uninit).
  void StartPlatform();
  void StopPlatform();
  // Takes a platform client started elsewhere (an in-process service in tests).
  void AdoptPlatform();
  // The listening address, host port and service address of config.xml.
  void ApplyConfigSettings();
  // The local player's damage and deaths for the end-of-mission achievements.
  void CountMissionDamage(int32_t networkId, float damage, float newHealth);

  // ---- platform lobbies, invitations and command-line joining (Lobbies.cpp) ----
  bool CreateLobby(bool privateLobby);
  void OnLobbyCreated(LobbyCreated_t* result);
  void OnLobbyEnter(LobbyEnter_t* entry);
  void LobbyLogout();
  bool JoinLobby(uint64_t lobbyId);
  void RefreshLobbyList();
  void OnLobbyMatchList(LobbyMatchList_t* result, bool ioFailure);
  void OnGameLobbyJoinRequested(GameLobbyJoinRequested_t* request);
  void JoinGame(uint64_t lobbyId);
  // Once per run: "+connect_lobby" with exactly 16 hex digits (not all 0) joins that lobby.
  void CheckCommandLineJoin();
  // The command line's lobby known: its owner's name is shown for confirmation.
  void OnLobbyDataUpdate(LobbyDataUpdate_t* update);
  // The player's answer to the command line's join (script "ConfirmJoin(BOOL)").
  void ConfirmCommandLineJoin(bool join);
  uint64_t GetLobbyToConfirm() const;
  // The lobby id of a "+connect_lobby" command line; 0 when there is none or it is malformed.
  static uint64_t ParseConnectLobby(const char* commandLine);
  void OnLobbyAddress();
  // Admission by the service: with the platform, the host reports a
  // connection (19) and sends it the board only once the service confirms
  // the ticket it shows (201) belongs to a member of the host's lobby.
  void AdmitNewcomer(const Platform::Peer::Packet& packet);
  // True when the packet was taken: held, a ticket, or refused.
  bool HoldForAdmission(const Platform::Peer::Packet& packet);
  void OnTicketChecked(LobbyTicketChecked_t* checked);
  void RefuseNewcomer(uint64_t guid, const char* why);
  void ExpireNewcomers();
  void ForgetNewcomer(uint64_t guid);
  void ResetAdmission();
  // Whether the peer of guid may take a row on the host's board: confirmed
  // by the service, or any connection when there is no service to ask.
  bool IsLobbyAdmitted(uint64_t guid) const;
  // A client's ticket from the service, shown to the host once connected.
  void OnJoinTicket(LobbyJoinTicket_t* ticket);
  void SendJoinTicket();
  uint64_t GetLobbyId() const;
  const std::vector<LobbyListEntry>& GetLobbyList() const;
  // The server list is shown: the list is refreshed every 2 s in Update.
  void SetServerListShown(bool shown);
  void StartLobbies();
  void UpdateLobbyList();
  // Script methods: "ShowServerList(BOOL)", "GetLobbyList()" ("name|map|id" lines), "GetLobbyId()".
  void RegisterLobbyMethods(const char* typeName);
  Corvane::Variant* ShowServerListFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetLobbyListFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetLobbyIdFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ConfirmJoinFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  int32_t GetGameServerState() const { return m_iGameServerState; }
  Platform::Peer::Guid GetMyGuid() const;
  Platform::Peer::Guid GetHostGuid() const { return m_HostGuid; }
  Platform::Peer::Address GetPublicAddress() const { return m_PublicAddress; }
  uint16_t GetBoundPort() const;
  // Traffic over the last second, summed over the connections, and the peaks.
  uint32_t GetBytesSentPerSecond() const { return m_uBytesSent; }
  uint32_t GetBytesReceivedPerSecond() const { return m_uBytesReceived; }
  uint32_t GetPeakSent() const { return m_uPeakSent; }
  uint32_t GetPeakReceived() const { return m_uPeakReceived; }
  int32_t GetLastPing(uint64_t guid) const;
  // Messages taken in and dropped since the start.
  uint32_t GetMessagesApplied() const { return m_uMessagesApplied; }
  uint32_t GetMessagesDropped() const { return m_uMessagesDropped; }
  uint32_t GetMessagesRelayed() const { return m_uMessagesRelayed; }
  // The peer (tests reach the connections through it); null before start-up.
  Platform::Peer::Peer* GetPeer() { return m_pPeer.get(); }
  // The game messages received and applied here, the latest few, as they came.
  std::vector<std::vector<uint8_t>> GetReceived() const;
  // The last pop-up the network asked for ("ConnectionFailed", "HostDisconnected").
  const std::string& GetLastPopup() const { return m_sLastPopup; }

  // Settings; their defaults are the game's.
  uint16_t HostPort = 60020;
  std::string FacilitatorAddress = "127.0.0.1";
  uint16_t FacilitatorPort = 60034;
  std::string Password = "sorrel7@mist";
  int32_t ConnectAttempts = 12;
  int32_t ConnectIntervalMs = 500;
  int32_t MaxIncoming = 3;
  std::string BindAddress;
  // While the peers load a match's map (a load may hold a frame for seconds),
  // a connection counts as lost only after this long.
  uint32_t LoadingLostMs = 30000;
  // Otherwise (lobby and play): lost once ENet's resends are spent and
  // LostMinMs has passed without an answer, or after LostMaxMs in any case;
  // long enough for frames that a busy machine holds for seconds.
  uint32_t LostMinMs = 10000;
  uint32_t LostMaxMs = 20000;
  // The online service ("host:port"; empty: none), the application's id there
  // and the player's name (empty: USERNAME).
  std::string ServiceEndpoint;
  uint32_t AppId = 480;
  std::string Nickname;
  // A WAV file read as the microphone (empty: the capture device).
  std::string VoiceCaptureSource;

  // The voice chat (null before onAllPluginsInit and after Uninit).
  CVoiceChat* GetVoiceChat() { return m_pVoiceChat.get(); }

  // One received packet through the checks and the dispatch, as the packet
  // loop does it (tests and the fuzz target call it directly).
  void HandlePacket(const Platform::Peer::Packet& packet);

  // Fills slot with a player of networkId for the peer of guid (this
  // machine's own player with local), on the ground near the local player.
  // Null, with a logged error, without a game or for a value out of range.
  Corvane::PluginNode* AddNetworkPlayer(int32_t slot, uint64_t guid, int32_t networkId, bool local);

  // ---- game messages ----
  // Message 116 to every peer.
  void SendChat(const std::string& text);
  // Message 125 and 136: the host's spawns.
  void SendSpawnCreature(int32_t networkId, uint32_t turretData, int32_t creatureType, float x, float z, float yaw);
  void SendSpawnPickup(int32_t networkId, int32_t itemType, int32_t weaponType, int32_t amount, float x, float z);

  bool IsHost() const override { return m_bHost; }
  bool IsConnectedClient() const override { return m_bConnectedClient; }
  int32_t GetNextNetworkID() const override { return m_iNextNetworkID; }
  void SetNextNetworkID(int32_t id) override { m_iNextNetworkID = id; }

  // The creatures' AI state (message 118): the host's path task hands it
  // over every half second from its own thread; the message waits in a
  // locked slot until the next Update sends it. The last one is kept.
  void SendCreatureAIState(const std::vector<CreatureAIState>& states) override;
  uint32_t GetAIStateSends() const { return m_LastAIState.GetPuts(); }
  std::vector<CreatureAIState> GetLastAIState() const;
  // The bytes waiting in the slot (empty when none wait).
  std::vector<uint8_t> PeekAIStateMessage() const;

  // Message 122, the damage a map actor took here: byte 122, the actor's
  // 16-bit network id, damage, point x, y, z, force (f32). Sent only while
  // hosting or connected; the sends are counted and the last one kept.
  static constexpr uint8_t MSG_MAP_ACTOR_DAMAGE = 122;
  static constexpr size_t MAP_ACTOR_DAMAGE_SIZE = 23;
  void SendMapActorDamage(int32_t actorId, float damage, const Corvane::Vector3& point, float force) override;
  uint32_t GetMapActorDamageSends() const { return m_uMapActorDamageSends; }
  const std::vector<uint8_t>& GetLastMapActorDamage() const { return m_aLastMapActorDamage; }
  // Applies a received message 122 from peer sender (0 is the host): refused,
  // with a logged error, when it is short, its values are not finite or not
  // in 0 < damage <= the largest weapon Damage, its actor is no destroyable
  // map actor in play, or a client has it from another peer than the host.
  bool ReceiveMapActorDamage(int32_t sender, const uint8_t* bytes, size_t size);
  static std::vector<uint8_t> PackMapActorDamage(int32_t actorId, float damage, const Corvane::Vector3& point,
                                                 float force);

  // Whole messages built as bit streams (134): the id byte, then the stream.
  // Sent only while hosting or connected; the sends are counted and the last one kept.
  void SendBitStream(uint8_t messageId, const BitStream& stream) override;
  uint32_t GetBitStreamSends() const { return m_uBitStreamSends; }
  const std::vector<uint8_t>& GetLastBitStream() const { return m_aLastBitStream; }
  // Applies a received message 134 from peer sender (0 is the host): the
  // box of the id places the pick-ups. Refused, with a logged error, when a
  // client has it from another peer than the host, the host from a client
  // (only the host decides drops), the box is unknown, or the message is cut
  // short or holds a value out of range.
  bool ReceiveDropPickups(int32_t sender, const uint8_t* bytes, size_t size);

  // The session's role, as the connection sets it.
  void SetRole(bool host, bool connectedClient) {
    m_bHost = host;
    m_bConnectedClient = connectedClient;
  }
  // The host's GUID as a client takes it from the accepted connection.
  void SetHostGuid(const Platform::Peer::Guid& guid) { m_HostGuid = guid; }
  static constexpr uint8_t ID_GAMEPLAY_EFFECT = 137;
  static constexpr uint8_t ID_DESTROY_MESH_BULLET = 138;
  // Messages 137 and 138, packed as they go out. The last one is kept.
  void SendGameplayEffect(int32_t weaponId, int32_t ownerId, float startSeconds, float x, float z) override;
  void SendDestroyMeshBullet(bool stop, uint32_t bulletId, int32_t targetId) override;
  const std::vector<uint8_t>& GetLastShotMessage() const { return m_aLastShotMessage; }
  uint32_t GetShotMessageSends() const { return m_uShotMessageSends; }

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
    bool bMoving = false;  // as the last 117 went out
  };
  struct GameEvent {
    int32_t iEvent = 0, iFirst = 0, iSecond = 0;
  };
  void SendCharacterActions(int32_t networkId, Actions::ActionRunner& runner, uint64_t mask) override;
  void SendCharacterState(int32_t networkId, const Actions::ActionRunner& runner) override;
  void SendGameEvent(int32_t event, int32_t first, int32_t second) override;
  void OnGameStateEntered(int32_t state) override;
  // Adds 1 to the named statistic; the statistics are then to be stored.
  void IncrementStat(const char* name) override;
  // The match ended or was left: the statistics are to be stored.
  void RequestStoreStats() override;
  // Closes the connections: neither host nor client afterwards.
  void Disconnect() override;
  bool IsStoreStatsRequested() const { return m_bStoreStats; }
  uint32_t GetStoreRequests() const { return m_uStoreRequests; }
  uint32_t GetDisconnects() const { return m_uDisconnects; }
  uint32_t GetActionsSends() const { return m_uActionsSends; }
  uint32_t GetStateSends() const { return m_uStateSends; }
  const ActionsMessage& GetLastActions() const { return m_LastActions; }
  const StateMessage& GetLastState() const { return m_LastState; }
  // Game events sent of one code, of every code, and the last one.
  uint32_t GetGameEventSends(int32_t event) const;
  uint32_t GetGameEventSends() const;
  const GameEvent& GetLastGameEvent() const { return m_LastGameEvent; }

  // Messages 130 (a pick: byte 130, pick-up and picker ids in 16 bits, item
  // type and inventory slot in 32) and 135 (a power-up grant: byte 135, the
  // type in 32 bits, the player mask in 8). The last one of each is kept.
  static constexpr uint8_t ID_PICK_ITEM = 130;
  static constexpr uint8_t ID_GRANT_POWER_UP = 135;
  void SendPickItem(int32_t pickupId, int32_t pickerId, int32_t itemType, int32_t weaponSlot) override;
  void SendGrantPowerUp(int32_t powerUpType, uint8_t playerMask) override;
  const std::vector<uint8_t>& GetLastPickItem() const { return m_aLastPickItem; }
  const std::vector<uint8_t>& GetLastGrantPowerUp() const { return m_aLastGrantPowerUp; }
  int32_t GetStat(const std::string& name) const;

  // The characters' damage: messages 120 (byte 120, the character's id, the
  // damage type, the angle in degrees and the weapon's id in 16 bits each,
  // damage and new health) and 121 (byte 121, the character's id, the
  // direction as an 8-bit angle, the weapon's id, damage and health), and
  // game event 14 (the body heat as float bits). The sends of each message
  // are counted and the last one kept.
  static constexpr uint8_t ID_CHARACTER_DAMAGE = 120;
  static constexpr uint8_t ID_CHARACTER_HIT = 121;
  static constexpr int32_t EVENT_BODY_HEAT = 14;
  bool IsNetworkAuthority() override { return m_bHost || !m_bConnectedClient; }
  bool IsNetworkClient() override { return m_bConnectedClient && !m_bHost; }
  void SendCharacterDamage(int32_t networkId, int32_t damageType, int16_t angle, int32_t weaponId, float damage,
                           float newHealth) override;
  void SendCharacterHit(int32_t networkId, float dx, float dz, int32_t weaponId, float damage, float health) override;
  void SendBodyHeat(int32_t networkId, float bodyHeat) override;
  // The local player's statistics: kills by creature type, "Stat/HpHealed".
  void AddKill(int32_t creatureType, int32_t damageKind, bool burned) override;
  void AddHpHealed(float amount) override;
  uint32_t GetCharacterDamageSends() const { return m_uCharacterDamageSends; }
  const std::vector<uint8_t>& GetLastCharacterDamage() const { return m_aLastCharacterDamage; }
  uint32_t GetCharacterHitSends() const { return m_uCharacterHitSends; }
  const std::vector<uint8_t>& GetLastCharacterHit() const;
  int32_t GetKills(int32_t creatureType) const;
  float GetHpHealed() const { return m_fHpHealed; }

  // ---- the player board and the start of an online game ----
  PlayerBoard& GetBoard() { return m_Board; }
  const PlayerBoard& GetBoard() const { return m_Board; }
  PlayerBoardRow* FindPlayerByGUID(uint64_t guid) { return m_Board.Find(guid); }
  PlayerBoardRow* FindLocalPlayerRow();
  // Message 131 of row (to one peer only when to is assigned); 123, 124 and
  // 127, as the host or a connected client sends them.
  void SendPlayerBoardRow(const PlayerBoardRow& row, const Platform::Peer::Guid& to = Platform::Peer::UNASSIGNED_GUID);
  void SendPlayerBoardValue(int32_t networkId, uint32_t index, float value);
  void SendSpawnPlayer(uint64_t guid, int32_t networkId, uint8_t character, uint8_t team, uint8_t variation,
                       int32_t lives, int32_t slot, const Corvane::Vector3& at);
  void InitGameSend(const char* scene);
  // The host ends the lobby phase: every row loading, 127 to the clients, LOADING.
  void StartGame();
  // The host respawns the players with lives left whose characters are gone.
  void SpawnMissingPlayers();
  void RemoveClient(uint64_t guid);
  // The lobby's ready toggle of this peer's own row, and the character choice.
  void SetReady(bool ready);
  void CycleCharacter(bool next);
  // The host's character cycling of row (both false: "previous" by 4).
  void CycleRowCharacter(PlayerBoardRow& row, bool next);
  // The host's start-up step of WAITING_FOR_GAME (spawns and start once every row has loaded).
  void UpdateStartUp();
  // Messages 131 sent since the start.
  uint32_t GetBoardRowSends() const { return m_uBoardRowSends; }
  const std::string& GetLocalName() const { return m_sLocalName; }
  void SetLocalName(const std::string& name) { m_sLocalName = name; }
  // Slot by slot, the board name of its peer ("" without a row).
  std::string GetNameOfSlot(int32_t slot) const;

  // A door's state change (doors have no message yet): the changes are
  // counted and the last one kept.
  struct DoorState {
    int32_t iNetworkID = 0;
    bool bOpen = false, bForceClosed = false;
  };
  void OnDoorStateChanged(ActionableDoor* door, bool open, bool forceClosed) override;
  uint32_t GetDoorStateChanges() const { return m_uDoorStateChanges; }
  const DoorState& GetLastDoorState() const { return m_LastDoorState; }

 private:
  void DispatchSystem(const Platform::Peer::Packet& packet);
  void HandleGameMessage(const Platform::Peer::Packet& packet);
  // Whether sender may send this message here; why says why not.
  bool Authorise(const Platform::Peer::Packet& packet, const GameMessages::Message& message, const char** why);
  // The host's checks of a client's damage message for the character of id.
  bool AuthoriseDamage(uint64_t sender, uint32_t id, float amount, const char** why);
  bool Apply(const Platform::Peer::Packet& packet, const GameMessages::Message& message, const char** why);
  void Drop(uint8_t id, const Platform::Peer::Guid& sender, const char* why);
  // To every connected peer but the facilitator (and but except, when assigned).
  void SendToPeers(const Platform::Peer::PacketBytes& bytes, const Platform::Peer::Guid& except);
  void SendMessage(const std::vector<uint8_t>& bytes) { SendMessage(bytes.data(), bytes.size()); }
  void SendMessage(const uint8_t* bytes, size_t size);
  void ShowPopup(const char* name);
  // The host is gone (lost: no notice came). A client whose own load outlasted
  // the loading's lost time-out was dropped by the host, which plays on: it is told so.
  void HostDisconnected(bool lost = false);
  bool DroppedForItsLoad() const;
  void RefreshTraffic();
  // The match's side of the messages (the board, the start, the spawns).
  bool OnBoardRow(uint64_t sender, const GameMessages::BoardRow& message, const char** why);
  void OnBoardValue(uint64_t sender, const GameMessages::BoardValue& message);
  void OnSpawnPlayer(const GameMessages::SpawnPlayer& message);
  void OnSpawnCreature(const GameMessages::SpawnCreature& message);
  // Damage (120, 121) for a creature a 125 made that has not joined the scene
  // yet waits for it: true when the packet was kept for it.
  bool WaitForSpawn(const Platform::Peer::Packet& packet, uint32_t id);
  // Applies the damage of the waiting creatures that have joined the scene.
  void ApplyWaitingDamage();
  void ReleaseSpawnsWaiting();
  void OnSpawnPickup(const GameMessages::SpawnPickup& message);
  bool OnGameEvent(uint64_t sender, const GameMessages::GameEvent& message, const char** why);
  bool OnInitGame(const GameMessages::InitGame& message, const char** why);
  void OnPeerJoined(const Platform::Peer::Packet& packet);
  void OnClientAccepted(const Platform::Peer::Guid& host);
  void AddOwnRow(int32_t state, uint8_t team);
  void UpdateMatch();
  // Game event 2 (loaded), once a load; true when it went now.
  bool SendLoaded();
  void ReportBoardValues();
  void RefreshPings();
  void ResetMatch();
  // The loading's long lost timeouts on (true) or the usual ones back.
  void UseLoadingTimeouts(bool on);
  // The voice chat's start with the settings, and its frame with push-to-talk.
  void StartVoice();
  void UpdateVoice();
  Corvane::Variant* SetVoiceRecordingFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetVoiceTalkersFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  void InstallMatchServices();
  void UninstallMatchServices();
  void FlushAIState();
  int32_t SlotOfGuid(uint64_t guid) const;
  bool StartPeer(uint32_t maxConnections, uint16_t port);

  Corvane::Variant* StartServerFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* StartClientFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* JoinHostFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* DisconnectFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SendChatFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetGuidFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetRoleFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetMessagesAppliedFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* AddNetworkPlayerFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* StartGameFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetReadyFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* CycleCharacterFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetBoardSizeFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetBoardRowFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetBoardStatesFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetBoardRowSendsFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetPlayerNameFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ChatFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* GetNetStatFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  // What this machine shows of the match: the objectives panel's line, the
  // local slot, whether its own HUD panel shows, the players in the scene.
  Corvane::Variant* GetMatchViewFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  // A weapon's hit on a character as this machine's player deals it, from the console.
  Corvane::Variant* HitCharacterFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetSettingFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

  std::unique_ptr<struct LobbyState> m_pLobbies;
  std::unique_ptr<Platform::Peer::Peer> m_pPeer;
  Platform::Peer::Address m_GameServerAddress;
  Platform::Peer::Address m_PublicAddress;
  Platform::Peer::Guid m_HostGuid;
  int32_t m_iGameServerState = 0;
  uint64_t m_uPendingLobby = 0;
  bool m_bPlatformReady = false;
  bool m_bPlatformUserValid = false;
  std::string m_sLocalName;
  uint32_t m_uBytesSent = 0, m_uBytesReceived = 0, m_uPeakSent = 0, m_uPeakReceived = 0;
  uint32_t m_uMessagesApplied = 0, m_uMessagesDropped = 0, m_uMessagesRelayed = 0;
  // A ring once full (m_uReceivedNext is the oldest), holding the received buffers.
  std::vector<Platform::Peer::PacketBytes> m_aReceived;
  size_t m_uReceivedNext = 0;
  // The connections' GUIDs with their slots, as their packets named them
  // last: the host's sends find a board row's connection without a search.
  static constexpr size_t KNOWN_CONNECTIONS = 8;
  Platform::Peer::Guid m_aKnownConnections[KNOWN_CONNECTIONS];
  size_t m_uKnownConnectionNext = 0;
  // The connection of a board row's GUID as last seen, or the GUID alone.
  Platform::Peer::Guid ConnectionOf(uint64_t guid) const;
  void NoteConnection(const Platform::Peer::Guid& guid);
  // Parsed messages, one a nesting level of HandleGameMessage: kept between
  // packets so their room and their containers' is reused.
  std::vector<std::unique_ptr<GameMessages::Message>> m_aParsed;
  size_t m_uParsing = 0;
  std::string m_sLastPopup;
  // The 118 hand-off between the path task's thread and Update: the message
  // waits until Update takes it; the states it was made of stay.
  LockedSlot<std::vector<uint8_t>> m_AIStateMessage;
  LockedSlot<std::vector<CreatureAIState>> m_LastAIState;
  bool m_bHost = false;
  bool m_bConnectedClient = false;
  int32_t m_iNextNetworkID = 1;
  std::vector<uint8_t> m_aLastMapActorDamage;
  uint32_t m_uMapActorDamageSends = 0;
  std::vector<uint8_t> m_aLastBitStream;
  uint32_t m_uBitStreamSends = 0;
  std::vector<uint8_t> m_aLastShotMessage;
  uint32_t m_uShotMessageSends = 0;
  uint32_t m_uActionsSends = 0;
  uint32_t m_uStateSends = 0;
  ActionsMessage m_LastActions;
  StateMessage m_LastState;
  GameEvent m_LastGameEvent;
  std::map<int32_t, uint32_t> m_aGameEventSends;
  std::map<std::string, int32_t> m_aStats;
  bool m_bStoreStats = false;
  uint32_t m_uDisconnects = 0;
  uint32_t m_uStoreRequests = 0;
  std::vector<uint8_t> m_aLastCharacterDamage;
  uint32_t m_uCharacterDamageSends = 0;
  // Offline a hit's message goes nowhere: it is encoded when asked for.
  mutable std::vector<uint8_t> m_aLastCharacterHit;
  mutable bool m_bCharacterHitUnencoded = false;
  struct HitFields {
    int32_t iNetworkId, iWeaponId;
    float fDx, fDz, fDamage, fHealth;
  } m_LastHit{};
  uint32_t m_uCharacterHitSends = 0;
  std::map<int32_t, int32_t> m_aKills;
  float m_fHpHealed = 0.0f;
  std::vector<uint8_t> m_aLastPickItem;
  std::vector<uint8_t> m_aLastGrantPowerUp;
  struct SpawnWaiting {
    int32_t iNetworkID = 0;
    Corvane::GameActor* pActor = nullptr;  // held
    std::vector<Platform::Peer::Packet> aDamage;
  };
  std::vector<SpawnWaiting> m_aSpawnsWaiting;
  DoorState m_LastDoorState;
  uint32_t m_uDoorStateChanges = 0;
  // The online match.
  PlayerBoard m_Board;
  uint32_t m_uBoardRowSends = 0;
  bool m_bLoadedSent = false;
  bool m_bStarted = false;
  bool m_bLoadingTimeouts = false;
  // This machine's last load: its start (steady seconds, 0 before any) and length.
  double m_fLoadStarted = 0.0;
  double m_fLoadSeconds = 0.0;
  double m_fReportClock = 0.0;
  float m_afReported[3] = {-1.0f, -1.0f, -1.0f};
  NetworkManagerMatchServices* m_pMatchServices = nullptr;  // owned
  std::unique_ptr<CVoiceChat> m_pVoiceChat;
};
