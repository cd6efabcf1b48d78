// The game-platform client: the calls the game makes of its online service
// (user, friends, matchmaking, peer-to-peer relay, utils and user stats),
// answered by our service process over ENet. Calls return at once; their
// answers come as callbacks (CCallback, by callback id) and call results
// (CCallResult, by the call's handle), delivered only inside
// SteamAPI_RunCallbacks on the calling thread. Without a reachable service
// SteamAPI_Init fails and every accessor returns null.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using SteamAPICall_t = uint64_t;
constexpr SteamAPICall_t k_uAPICallInvalid = 0;

// ---- callback structures ----
struct GameLobbyJoinRequested_t {
  enum { k_iCallback = 333 };
  uint64_t m_steamIDLobby = 0;
  uint64_t m_steamIDFriend = 0;
};
struct LobbyEnter_t {
  enum { k_iCallback = 504 };
  uint64_t m_ulSteamIDLobby = 0;
  uint32_t m_rgfChatPermissions = 0;
  bool m_bLocked = false;
  uint32_t m_EChatRoomEnterResponse = 0;  // 1 success
};
struct LobbyDataUpdate_t {
  enum { k_iCallback = 505 };
  uint64_t m_ulSteamIDLobby = 0;
  uint64_t m_ulSteamIDMember = 0;
  uint8_t m_bSuccess = 0;
};
struct LobbyMatchList_t {
  enum { k_iCallback = 510 };
  uint32_t m_nLobbiesMatching = 0;
};
struct LobbyCreated_t {
  enum { k_iCallback = 513 };
  uint32_t m_eResult = 0;  // 1 OK
  uint64_t m_ulSteamIDLobby = 0;
};
// Our service's own: a member's ticket for joining its lobby's host
// (m_eResult 1 OK), and the owner's check of a newcomer's ticket
// (m_eResult 1: m_ulSteamIDMember holds it and is in the lobby).
struct LobbyJoinTicket_t {
  enum { k_iCallback = 590 };
  uint64_t m_ulSteamIDLobby = 0;
  uint32_t m_eResult = 0;
  uint8_t m_rgubTicket[16] = {};
};
struct LobbyTicketChecked_t {
  enum { k_iCallback = 591 };
  uint64_t m_ulSteamIDLobby = 0;
  uint64_t m_ulTag = 0;
  uint32_t m_eResult = 0;
  uint64_t m_ulSteamIDMember = 0;
};
struct UserStatsReceived_t {
  enum { k_iCallback = 1101 };
  uint64_t m_nGameID = 0;
  uint32_t m_eResult = 0;
  uint64_t m_steamIDUser = 0;
};
struct UserStatsStored_t {
  enum { k_iCallback = 1102 };
  uint64_t m_nGameID = 0;
  uint32_t m_eResult = 0;
};
struct UserAchievementStored_t {
  enum { k_iCallback = 1103 };
  uint64_t m_nGameID = 0;
  bool m_bGroupAchievement = false;
  char m_rgchAchievementName[128] = {};
  uint32_t m_nCurProgress = 0;
  uint32_t m_nMaxProgress = 0;
};
struct LeaderboardFindResult_t {
  enum { k_iCallback = 1104 };
  uint64_t m_hSteamLeaderboard = 0;
  uint8_t m_bLeaderboardFound = 0;
};
struct LeaderboardScoreUploaded_t {
  enum { k_iCallback = 1106 };
  uint8_t m_bSuccess = 0;
  uint64_t m_hSteamLeaderboard = 0;
  int32_t m_nScore = 0;
  uint8_t m_bScoreChanged = 0;
};
struct P2PSessionRequest_t {
  enum { k_iCallback = 1202 };
  uint64_t m_steamIDRemote = 0;
};
struct P2PSessionConnectFail_t {
  enum { k_iCallback = 1203 };
  uint64_t m_steamIDRemote = 0;
  uint8_t m_eP2PSessionError = 0;
};

// ---- callbacks and call results ----
class CCallbackBase {
 public:
  virtual ~CCallbackBase() = default;
  virtual void Run(void* param) = 0;
  virtual void Run(void* param, bool ioFailure, SteamAPICall_t call) = 0;
  int GetICallback() const { return m_iCallback; }
  bool IsRegistered() const { return m_bRegistered; }

 protected:
  friend void SteamAPI_RegisterCallback(CCallbackBase* callback, int id);
  friend void SteamAPI_UnregisterCallback(CCallbackBase* callback);
  int m_iCallback = 0;
  bool m_bRegistered = false;
};

void SteamAPI_RegisterCallback(CCallbackBase* callback, int id);
void SteamAPI_UnregisterCallback(CCallbackBase* callback);
void SteamAPI_RegisterCallResult(CCallbackBase* result, SteamAPICall_t call);
void SteamAPI_UnregisterCallResult(CCallbackBase* result, SteamAPICall_t call);

// A member function of obj run for every callback of T's id while registered.
template <class P, class T>
class CCallback : public CCallbackBase {
 public:
  using Func = void (P::*)(T*);
  CCallback() = default;
  CCallback(P* obj, Func func) { Register(obj, func); }
  ~CCallback() override { Unregister(); }
  CCallback(const CCallback&) = delete;
  CCallback& operator=(const CCallback&) = delete;
  void Register(P* obj, Func func) {
    if (m_bRegistered) Unregister();
    m_pObj = obj;
    m_Func = func;
    SteamAPI_RegisterCallback(this, T::k_iCallback);
  }
  void Unregister() {
    if (m_bRegistered) SteamAPI_UnregisterCallback(this);
  }
  void Run(void* param) override {
    if (m_pObj && m_Func) (m_pObj->*m_Func)(static_cast<T*>(param));
  }
  void Run(void* param, bool, SteamAPICall_t) override { Run(param); }

 private:
  P* m_pObj = nullptr;
  Func m_Func = nullptr;
};

// A member function of obj run once, for the answer of one call.
template <class P, class T>
class CCallResult : public CCallbackBase {
 public:
  using Func = void (P::*)(T*, bool ioFailure);
  CCallResult() { m_iCallback = T::k_iCallback; }
  ~CCallResult() override { Cancel(); }
  CCallResult(const CCallResult&) = delete;
  CCallResult& operator=(const CCallResult&) = delete;
  // A binding to an earlier call is released first.
  void Set(SteamAPICall_t call, P* obj, Func func) {
    Cancel();
    m_Call = call;
    m_pObj = obj;
    m_Func = func;
    if (call != k_uAPICallInvalid) SteamAPI_RegisterCallResult(this, call);
  }
  bool IsActive() const { return m_Call != k_uAPICallInvalid; }
  SteamAPICall_t GetCall() const { return m_Call; }
  void Cancel() {
    if (m_Call != k_uAPICallInvalid) SteamAPI_UnregisterCallResult(this, m_Call);
    m_Call = k_uAPICallInvalid;
  }
  void Run(void* param) override { Run(param, false, m_Call); }
  void Run(void* param, bool ioFailure, SteamAPICall_t call) override {
    if (call != m_Call) return;
    m_Call = k_uAPICallInvalid;
    if (m_pObj && m_Func) (m_pObj->*m_Func)(static_cast<T*>(param), ioFailure);
  }

 private:
  SteamAPICall_t m_Call = k_uAPICallInvalid;
  P* m_pObj = nullptr;
  Func m_Func = nullptr;
};

// ---- interfaces ----
class ISteamUser {
 public:
  uint64_t GetSteamID();
  bool BLoggedOn();
  void StartVoiceRecording();
  void StopVoiceRecording();
  bool IsRecording();
  // Voice (SteamVoice.cpp): results are EVoiceResult values.
  int GetAvailableVoice(uint32_t* compressed, uint32_t* uncompressed = nullptr, uint32_t rate = 0);
  int GetVoice(bool wantCompressed, void* dest, uint32_t capacity, uint32_t* written);
  // 16-bit mono PCM at rate (one of Opus's rates) from one compressed packet.
  int DecompressVoice(const void* compressed, uint32_t size, void* dest, uint32_t capacity, uint32_t* written,
                      uint32_t rate);
  uint32_t GetVoiceOptimalSampleRate();
};

enum EVoiceResult {
  k_EVoiceResultOK = 0,
  k_EVoiceResultNotInitialized = 1,
  k_EVoiceResultNotRecording = 2,
  k_EVoiceResultNoData = 3,
  k_EVoiceResultBufferTooSmall = 4,
  k_EVoiceResultDataCorrupted = 5,
  k_EVoiceResultRestricted = 6,
};

class ISteamFriends {
 public:
  const char* GetPersonaName();
  // A friend's name, or a lobby member's or owner's name seen in a lobby; "" otherwise.
  const char* GetFriendPersonaName(uint64_t user);
  // flags 4: an immediate friend (the only kind there is).
  bool HasFriend(uint64_t user, int flags);
  int GetFriendCount(int flags);
  uint64_t GetFriendByIndex(int index, int flags);
  // Asks the service to make name a friend; false without a connection.
  bool AddFriend(const char* name);
};

class ISteamMatchmaking {
 public:
  // type 0 private, 1 friends only, 2 public, 3 invisible.
  SteamAPICall_t CreateLobby(int type, int maxMembers);
  SteamAPICall_t JoinLobby(uint64_t lobby);
  void LeaveLobby(uint64_t lobby);
  bool SetLobbyType(uint64_t lobby, int type);
  bool SetLobbyData(uint64_t lobby, const char* key, const char* value);
  // "" when the key is not set or cannot be read here.
  const char* GetLobbyData(uint64_t lobby, const char* key);
  // Asks for a lobby's owner and keys by its id; LobbyDataUpdate_t answers
  // (m_bSuccess 0: no such lobby). False without a connection.
  bool RequestLobbyData(uint64_t lobby);
  uint64_t GetLobbyOwner(uint64_t lobby);
  int GetNumLobbyMembers(uint64_t lobby);
  int GetLobbyMemberLimit(uint64_t lobby);
  uint64_t GetLobbyMemberByIndex(uint64_t lobby, int index);
  void AddRequestLobbyListDistanceFilter(int filter);
  // Only the newest request's answer is delivered.
  SteamAPICall_t RequestLobbyList();
  uint64_t GetLobbyByIndex(int index);
  bool InviteUserToLobby(uint64_t lobby, uint64_t user);
  // A ticket for this member to show the lobby's host; LobbyJoinTicket_t answers.
  bool RequestJoinTicket(uint64_t lobby);
  // The owner asks whether ticket (16 bytes) belongs to a member of its
  // lobby; LobbyTicketChecked_t answers with tag. A ticket is good once.
  bool CheckJoinTicket(uint64_t lobby, uint64_t tag, const uint8_t* ticket);
};

class ISteamNetworking {
 public:
  // Relayed by the service to a user sharing a lobby; the receiver sees this user as the sender.
  bool SendP2PPacket(uint64_t remote, const void* data, uint32_t size, int sendType, int channel);
  bool IsP2PPacketAvailable(uint32_t* size, int channel);
  bool ReadP2PPacket(void* dest, uint32_t capacity, uint32_t* size, uint64_t* remote, int channel);
  bool AcceptP2PSessionWithUser(uint64_t remote);
  bool CloseP2PSessionWithUser(uint64_t remote);
};

class ISteamUtils {
 public:
  uint32_t GetAppID();
};

class ISteamUserStats {
 public:
  bool RequestCurrentStats();
  bool GetStat(const char* name, int32_t* data);
  bool GetStat(const char* name, float* data);
  bool SetStat(const char* name, int32_t data);
  bool SetStat(const char* name, float data);
  bool UpdateAvgRateStat(const char* name, float countThisSession, double sessionLength);
  bool GetAchievement(const char* name, bool* achieved);
  bool SetAchievement(const char* name);
  bool ClearAchievement(const char* name);
  const char* GetAchievementDisplayAttribute(const char* name, const char* key);
  bool StoreStats();
  SteamAPICall_t FindOrCreateLeaderboard(const char* name, int sortMethod, int displayType);
  const char* GetLeaderboardName(uint64_t leaderboard);
  // method 1 keeps the best score, 2 replaces it.
  SteamAPICall_t UploadLeaderboardScore(uint64_t leaderboard, int method, int32_t score, const int32_t* details,
                                        int detailCount);
};

bool SteamAPI_Init();
void SteamAPI_Shutdown();
void SteamAPI_RunCallbacks();
ISteamUser* SteamUser();
ISteamFriends* SteamFriends();
ISteamMatchmaking* SteamMatchmaking();
ISteamNetworking* SteamNetworking();
ISteamUtils* SteamUtils();
ISteamUserStats* SteamUserStats();

namespace Platform::Services {

// Where the service is and who we are; set before SteamAPI_Init.
struct ClientSettings {
  std::string host = "127.0.0.1";
  uint16_t port = 60034;
  uint32_t appId = 480;
  std::string nickname;  // empty: USERNAME
  std::string password = "sorrel7@mist";
  uint32_t connectTimeoutMs = 5000;
  // The folder where the service's secret of each nickname is kept (made
  // owner-only); empty: the secret lasts only as long as the process.
  std::string secretFolder;
  // The local address of the game's socket to the service; empty: the
  // loopback one for a service on this machine, else every address.
  std::string bindAddress;
};
void Configure(const ClientSettings& settings);
const ClientSettings& GetSettings();

// Lines of the client (level 10 info, 50 warning, 100 error); stderr by default.
using ClientLog = void (*)(int level, const char* text);
void SetClientLog(ClientLog log);
// One line through that log.
void WriteClientLog(int level, const char* text);

// Whether the connection to the service stands (false after it was lost).
bool IsConnected();
// Why the service refused the last hello ("" when it did not).
const std::string& GetHelloRefusal();
// The file of nickname's secret for the service at host:port in folder.
std::string SecretPath(const std::string& folder, const std::string& host, uint16_t port, const std::string& nickname);
// A lost connection is tried again after a second, then at doubling
// intervals (never while a try is under way), at most this long apart.
constexpr uint32_t MAX_RECONNECT_DELAY_MS = 30000;
// Reconnections made since the start.
uint32_t GetReconnects();
// One reply or event as it came from the service, through the checks; queued
// callbacks run at the next SteamAPI_RunCallbacks (tests and the fuzz target).
void HandleReplyForTest(const uint8_t* data, size_t size);
// Starts the client state without a connection (tests and the fuzz target):
// the accessors work, requests go nowhere.
void StartDetachedForTest(uint64_t user, const std::string& name);
// A client whose requests go to sink instead of a socket; the sink answers
// through HandleReplyForTest (an in-process service for tests and
// benchmarks). False when the hello is not answered at once.
using RequestSink = std::function<void(const std::vector<uint8_t>&)>;
bool StartInProcess(RequestSink sink, const std::string& nickname);
// Replies dropped as malformed or unasked since the start.
uint32_t GetDroppedReplies();

}  // namespace Platform::Services
