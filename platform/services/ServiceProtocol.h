// The online service's wire format, shared by the service and its client.
// Every packet: the kind byte (210 a request, 211 a reply or event), the
// operation byte, a 32-bit request number (0 for events), then the fields of
// the operation, little-endian: u8, u32, u64, i32, f32, f64, str (u16 length
// then bytes, at most MAX_TEXT) and bytes (u16 length then bytes).
// The readers refuse anything short, long or out of range.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Platform::Services {

constexpr uint8_t KIND_REQUEST = 210;
constexpr uint8_t KIND_REPLY = 211;
constexpr size_t MAX_TEXT = 256;
constexpr size_t MAX_P2P = 1200;
constexpr uint32_t MAX_LOBBY_MEMBERS = 4;
constexpr size_t MAX_LIST = 1000;
constexpr size_t MAX_STATS = 512;
constexpr size_t TICKET_SIZE = 16;
// A peer packet's refusals; the session error each gives the sender
// (P2PSessionConnectFail_t): the target is offline, or shares no game.
constexpr const char* P2P_OFFLINE = "the target is not online";
constexpr const char* P2P_NO_LOBBY = "no lobby shared with the target";
constexpr uint8_t P2P_ERROR_NO_RIGHTS = 2;
constexpr uint8_t P2P_ERROR_OFFLINE = 3;
// Sent peer packets a client remembers the target of (for a refusal).
constexpr size_t P2P_SENDS_KEPT = 256;
// A player's secret: issued by the service at the nickname's first hello,
// kept by the game and shown with every later hello (256 random bits).
constexpr size_t SECRET_SIZE = 32;
// The service pings a connection after SERVICE_PING_INTERVAL_MS of quiet
// (its default): a game gone silent is found that long and the lost time
// after. A game pings its side after PING_INTERVAL_MS, sooner: a live game's
// keep-alive always comes first, and the service, which holds thousands of
// games, sends none of its own, only the answers (half the datagrams). Both
// well inside the lost times and a NAT's mapping.
constexpr uint32_t SERVICE_PING_INTERVAL_MS = 5000;
constexpr uint32_t PING_INTERVAL_MS = 4000;
static_assert(PING_INTERVAL_MS + 500 <= SERVICE_PING_INTERVAL_MS, "a game's keep-alive must come first");

enum Op : uint8_t {
  OP_HELLO = 1,
  OP_ADD_FRIEND = 2,
  OP_CREATE_LOBBY = 3,
  OP_JOIN_LOBBY = 4,
  OP_LEAVE_LOBBY = 5,
  OP_SET_LOBBY_TYPE = 6,
  OP_SET_LOBBY_DATA = 7,
  OP_REQUEST_LOBBY_LIST = 8,
  OP_INVITE = 9,
  OP_P2P_SEND = 10,
  OP_REQUEST_STATS = 11,
  OP_STORE_STATS = 12,
  OP_FIND_LEADERBOARD = 13,
  OP_UPLOAD_SCORE = 14,
  // One lobby's owner and public keys by its id (members also see the rest).
  OP_REQUEST_LOBBY_DATA = 15,
  // A member's ticket for joining its lobby's host: lobby -> result, lobby, ticket.
  OP_JOIN_TICKET = 16,
  // The owner's check of a newcomer's ticket (single use): lobby, tag, ticket
  // -> result, lobby, tag, user. The tag comes back as it went.
  OP_CHECK_TICKET = 17,
  // Replies and events only.
  OP_LOBBY_DATA = 20,
  OP_LOBBY_INVITE = 21,
  OP_P2P_PACKET = 22,
  OP_ERROR = 23,
};

// Lobby types as the game passes them.
enum LobbyType : uint8_t { LOBBY_PRIVATE = 0, LOBBY_FRIENDS_ONLY = 1, LOBBY_PUBLIC = 2, LOBBY_INVISIBLE = 3 };
// Results (1 is success).
enum : uint8_t { RESULT_OK = 1, RESULT_FAIL = 2, RESULT_NO_CONNECTION = 3, RESULT_INVALID = 8, RESULT_ACCESS = 15 };
// Lobby entry answers.
enum : uint32_t { ENTER_SUCCESS = 1, ENTER_DOESNT_EXIST = 2, ENTER_NOT_ALLOWED = 3, ENTER_FULL = 4, ENTER_ERROR = 5 };

// Stat kinds.
enum StatKind : uint8_t { STAT_INT = 0, STAT_FLOAT = 1, STAT_AVG_RATE = 2, STAT_ACHIEVEMENT = 3 };

struct Header {
  uint8_t kind = 0;
  uint8_t op = 0;
  uint32_t seq = 0;
};
constexpr size_t HEADER_SIZE = 6;

class Writer {
 public:
  Writer(uint8_t kind, uint8_t op, uint32_t seq);
  Writer& U8(uint8_t v);
  Writer& U32(uint32_t v);
  Writer& U64(uint64_t v);
  Writer& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  Writer& F32(float v);
  Writer& F64(double v);
  // Texts longer than MAX_TEXT are cut.
  Writer& Str(const std::string& v);
  Writer& Bytes(const uint8_t* data, size_t size);
  // Bytes already in the wire format, with no length before them.
  Writer& Raw(const std::vector<uint8_t>& bytes);
  const std::vector<uint8_t>& Data() const { return m_Data; }
  std::vector<uint8_t> Take() { return std::move(m_Data); }

 private:
  std::vector<uint8_t> m_Data;
};

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_pData(data), m_uSize(size) {}
  bool Head(Header* out);
  bool U8(uint8_t* v);
  bool U32(uint32_t* v);
  bool U64(uint64_t* v);
  bool I32(int32_t* v);
  // Finite values only.
  bool F32(float* v);
  bool F64(double* v);
  bool Str(std::string* v);
  bool Bytes(std::vector<uint8_t>* v, size_t max);
  // Every byte left, taken at once.
  void Rest(const uint8_t** data, size_t* size);
  bool AtEnd() const { return m_uAt == m_uSize; }
  size_t Left() const { return m_uSize - m_uAt; }

 private:
  const uint8_t* m_pData;
  size_t m_uSize;
  size_t m_uAt = 0;
};

// One stat or achievement as it goes both ways.
struct StatValue {
  std::string key;
  uint8_t kind = STAT_INT;
  int32_t iValue = 0;        // STAT_INT
  float fValue = 0.0f;       // STAT_FLOAT; STAT_AVG_RATE: the count gathered (request) or the rate (reply)
  double dSeconds = 0.0;     // STAT_AVG_RATE in a request: the length of the period
  bool bAchieved = false;    // STAT_ACHIEVEMENT
  std::string name, desc;    // STAT_ACHIEVEMENT in a reply: display attributes
};
void WriteStat(Writer& w, const StatValue& value, bool reply);
bool ReadStat(Reader& r, StatValue* value, bool reply);

struct LobbyMember {
  uint64_t id = 0;
  std::string name;
};
// A lobby as its members see it (members listed, every key) or as a list
// entry (no members, no member-only keys).
struct LobbySnapshot {
  uint64_t id = 0;
  uint64_t owner = 0;
  std::string ownerName;
  uint8_t type = LOBBY_PRIVATE;
  uint8_t maxMembers = MAX_LOBBY_MEMBERS;
  uint8_t memberCount = 0;
  std::vector<LobbyMember> members;
  std::vector<std::pair<std::string, std::string>> data;
};
void WriteLobby(Writer& w, const LobbySnapshot& lobby);
bool ReadLobby(Reader& r, LobbySnapshot* lobby);

// The lobby list as it ends a reply: u32 count, u32 size of the entries, then
// the entries (as WriteLobby writes them) deflated, to the end of the packet.
// A thousand entries go in a few datagrams instead of a score.
constexpr size_t MAX_LIST_BYTES = size_t(2) << 20;
std::vector<uint8_t> PackLobbyList(const std::vector<LobbySnapshot>& lobbies);
// Takes the rest of r; false for a count over MAX_LIST, a size over
// MAX_LIST_BYTES, a stream that does not give exactly that size, entries that
// do not fill it or bytes after the stream.
bool ReadLobbyList(Reader& r, std::vector<LobbySnapshot>* lobbies);

// The lobby keys that may be set, and the one only members may read.
bool IsLobbyKey(const std::string& key);
bool IsMemberOnlyKey(const std::string& key);

}  // namespace Platform::Services
