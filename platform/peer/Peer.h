// The reliable-UDP peer over ENet: one socket, outgoing and incoming
// connections checked by a password and named by random 64-bit GUIDs, sends
// reliable-ordered or unreliable-sequenced, and the system messages the game
// expects (accepted, failed, new incoming, disconnected, lost, punch-through)
// handed out as packets from Receive. Main thread only; Receive services the
// socket.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct _ENetHost;
struct _ENetPeer;
struct _ENetPacket;

namespace Platform::Peer {

// System message ids (the first byte of a packet from Receive).
enum : uint8_t {
  ID_CONNECTION_REQUEST_ACCEPTED = 16,
  ID_CONNECTION_ATTEMPT_FAILED = 17,
  ID_NEW_INCOMING_CONNECTION = 19,
  ID_DISCONNECTION_NOTIFICATION = 21,
  ID_CONNECTION_LOST = 22,
  ID_NAT_TARGET_NOT_CONNECTED = 64,
  ID_NAT_TARGET_UNRESPONSIVE = 65,
  ID_NAT_CONNECTION_TO_TARGET_LOST = 66,
  ID_NAT_PUNCHTHROUGH_FAILED = 68,
  ID_NAT_PUNCHTHROUGH_SUCCEEDED = 69,
  // The layer's own messages between a peer and the facilitator; never handed out.
  ID_PEER_HANDSHAKE = 80,
  ID_PEER_HANDSHAKE_REPLY = 81,
  ID_PUNCH_REQUEST = 82,  // client -> facilitator: u64 target GUID
  ID_PUNCH_GO = 83,       // facilitator -> both ends: u64 other GUID, addr of the other end
  ID_PUNCH_REFUSED = 84,  // facilitator -> client: u64 target GUID
  // A round trip through the facilitator: [id, u64 GUID, u32 stamp]. Towards
  // the facilitator the GUID names the other end, from it the sender.
  ID_RELAY_PING = 85,  // asker -> facilitator -> target
  ID_RELAY_PONG = 86,  // target -> facilitator -> asker, the stamp echoed
  // The facilitator's report of a peer's public address.
  ID_LOBBY_ADDRESS = 200,
};

// Why a connection was closed by the accepting side (ENet's disconnect data).
enum : uint32_t { CLOSE_PLAIN = 0, CLOSE_BAD_PASSWORD = 1, CLOSE_FULL = 2, CLOSE_BAD_HANDSHAKE = 3 };

struct Guid {
  uint64_t value = 0;
  uint16_t index = 0xFFFF;
  bool IsAssigned() const { return value != 0; }
  bool operator==(const Guid& o) const { return value == o.value && index == o.index; }
  bool operator!=(const Guid& o) const { return !(*this == o); }
  std::string ToString() const;
};
inline constexpr Guid UNASSIGNED_GUID{};

// An IPv4 address (in network byte order as it lies in memory) and a port.
struct Address {
  uint32_t host = 0;
  uint16_t port = 0;
  bool IsAssigned() const { return host != 0 || port != 0; }
  bool operator==(const Address& o) const { return host == o.host && port == o.port; }
  bool operator!=(const Address& o) const { return !(*this == o); }
  bool operator<(const Address& o) const { return host != o.host ? host < o.host : port < o.port; }
  // "a.b.c.d" or "a.b.c.d|port".
  std::string ToString(bool withPort = true) const;
  // False for a text that is no IPv4 address or host name.
  static bool FromString(const char* text, uint16_t port, Address* out);
};
inline constexpr Address UNASSIGNED_ADDRESS{};

enum Reliability { UNRELIABLE_SEQUENCED, RELIABLE_ORDERED };

// A packet's bytes, read-only: the buffer ENet received them in, or a packet
// made of given bytes, shared by the copies and freed with the last one. A
// received buffer is sent on as it is, with no copy. The count is ENet's own
// and not atomic: a buffer's copies stay on one thread at a time, the peer's
// once the buffer was sent.
class PacketBytes {
 public:
  PacketBytes() = default;
  // A packet of a copy of the bytes, made to go out with reliability.
  PacketBytes(const uint8_t* data, size_t size, Reliability reliability = UNRELIABLE_SEQUENCED);
  explicit PacketBytes(const std::vector<uint8_t>& bytes) : PacketBytes(bytes.data(), bytes.size()) {}
  PacketBytes(const PacketBytes& other) noexcept;
  PacketBytes(PacketBytes&& other) noexcept
      : m_pPacket(other.m_pPacket), m_pData(other.m_pData), m_uSize(other.m_uSize) {
    other.m_pPacket = nullptr;
    other.m_pData = nullptr;
    other.m_uSize = 0;
  }
  PacketBytes& operator=(const PacketBytes& other) noexcept;
  PacketBytes& operator=(PacketBytes&& other) noexcept;
  PacketBytes& operator=(const std::vector<uint8_t>& bytes) { return *this = PacketBytes(bytes); }
  ~PacketBytes() { Release(); }

  void assign(const uint8_t* first, const uint8_t* last) {
    *this = PacketBytes(first, static_cast<size_t>(last - first));
  }
  void clear() { Release(); }
  const uint8_t* data() const { return m_pData; }
  size_t size() const { return m_uSize; }
  bool empty() const { return m_uSize == 0; }
  const uint8_t& operator[](size_t i) const { return m_pData[i]; }
  const uint8_t* begin() const { return m_pData; }
  const uint8_t* end() const { return m_pData + m_uSize; }
  std::vector<uint8_t> ToVector() const { return std::vector<uint8_t>(begin(), end()); }
  operator std::vector<uint8_t>() const { return ToVector(); }
  friend bool operator==(const PacketBytes& a, const std::vector<uint8_t>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }
  // Whether both are copies of one buffer.
  bool Shares(const PacketBytes& other) const { return m_pPacket && m_pPacket == other.m_pPacket; }

 private:
  friend class Peer;
  // Takes a packet ENet handed out (ENet keeps no count of it).
  explicit PacketBytes(_ENetPacket* received);
  void Release() noexcept;

  _ENetPacket* m_pPacket = nullptr;
  const uint8_t* m_pData = nullptr;
  size_t m_uSize = 0;
};

struct Packet {
  PacketBytes data;
  Address address;
  Guid guid;
};

struct Statistics {
  uint32_t bytesSentPerSecond = 0;
  uint32_t bytesReceivedPerSecond = 0;
};

// Where the layer's lines go (level 10 info, 50 warning, 100 error); stderr by default.
using LogCallback = void (*)(int level, const char* text);
void SetLogCallback(LogCallback callback);

// The 6 bytes of addr on the wire: the IPv4 address with every bit inverted as
// it lies in memory, then the port big-endian.
void WriteAddress(const Address& address, uint8_t out[6]);
Address ReadAddress(const uint8_t in[6]);

// The layer's own packets as they go on the wire; each reader takes exactly
// the bytes its writer gives and refuses anything else.
struct Handshake {  // [80, u64 GUID, u8 length, password]
  uint64_t guid = 0;
  std::string password;
};
struct HandshakeReply {  // [81, u64 GUID, addr the accepting side sees]
  uint64_t guid = 0;
  Address seen;
};
struct PunchGo {  // [83, u64 other GUID, addr of the other end]
  uint64_t other = 0;
  Address address;
};
struct Probe {  // "CVNP", kind (0 probe, 1 answer), u64 sender GUID
  uint8_t kind = 0;
  uint64_t guid = 0;
};
constexpr size_t MAX_PASSWORD = 255;
constexpr size_t PROBE_SIZE = 13;
// A password longer than MAX_PASSWORD is cut.
std::vector<uint8_t> WriteHandshake(const Handshake& message);
bool ReadHandshake(const uint8_t* data, size_t size, Handshake* out);
std::vector<uint8_t> WriteHandshakeReply(const HandshakeReply& message);
bool ReadHandshakeReply(const uint8_t* data, size_t size, HandshakeReply* out);
std::vector<uint8_t> WritePunchGo(const PunchGo& message);
bool ReadPunchGo(const uint8_t* data, size_t size, PunchGo* out);
// Punch requests (82) and refusals (84): the id, then a GUID.
std::vector<uint8_t> WriteGuidMessage(uint8_t id, uint64_t guid);
bool ReadGuidMessage(uint8_t id, const uint8_t* data, size_t size, uint64_t* guid);
struct RelayStamp {  // [85 or 86, u64 GUID, u32 stamp]
  uint64_t guid = 0;
  uint32_t stamp = 0;
};
std::vector<uint8_t> WriteRelayStamp(uint8_t id, const RelayStamp& message);
bool ReadRelayStamp(uint8_t id, const uint8_t* data, size_t size, RelayStamp* out);
void WriteProbe(const Probe& probe, uint8_t out[PROBE_SIZE]);
bool ReadProbe(const uint8_t* data, size_t size, Probe* out);

class Peer {
 public:
  Peer();
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Opens the socket on port (0: any free one) of bindHost (null: every
  // address) for at most maxConnections. False, with a logged error, when the
  // port is taken or ENet fails. A running peer is shut down first.
  bool Startup(uint32_t maxConnections, uint16_t port, const char* bindHost = nullptr);
  // Drops every connection at once and closes the socket.
  void Shutdown();
  bool IsActive() const { return m_pHost != nullptr; }
  // The port the socket is bound to (0 when not started).
  uint16_t GetBoundPort() const;

  void SetMaximumIncomingConnections(uint32_t count) { m_uMaxIncoming = count; }
  uint32_t GetMaximumIncomingConnections() const { return m_uMaxIncoming; }
  void SetIncomingPassword(const std::string& password) { m_sIncomingPassword = password; }
  void SetOccasionalPing(bool on) { m_bOccasionalPing = on; }
  // How long an accepted connection may go unanswered before it counts as
  // lost (at least min, at most max ms), for the open connections and later ones.
  void SetLostTimeouts(uint32_t minMs, uint32_t maxMs);
  // How long an accepted connection may go quiet before this side pings it
  // (ENet's 500 ms by default), for the open connections and later ones.
  void SetPingInterval(uint32_t ms);
  // With on, every datagram of a connection counts as hearing from it (the
  // other side's own pings and unreliable messages too), so this side pings
  // only a connection silent for the ping interval, and a silent one is
  // still found lost through that ping. Off (the default), only the
  // acknowledgements of this side's messages count, and a connection that
  // is sent nothing reliable is pinged every interval (its round trip, from
  // GetLastPing, stays fresh).
  void SetPingOnlySilent(bool on) { m_bPingOnlySilent = on; }

  // Starts a connection; the outcome comes as 16 (accepted, the other side's
  // GUID) or 17 (failed: refused, wrong password, full, no answer within
  // attempts x intervalMs). False when it cannot start at all.
  bool Connect(const char* host, uint16_t port, const std::string& password, uint32_t attempts,
               uint32_t intervalMs);
  bool Connect(const Address& address, const std::string& password, uint32_t attempts, uint32_t intervalMs);
  // Closes the connection of address (or GUID); with notify the other side
  // gets 21, without it the other side finds it lost.
  void CloseConnection(const Address& address, bool notify);
  void CloseConnection(const Guid& guid, bool notify);

  // Sends bytes to target, or with broadcast to every accepted connection
  // except target (an unassigned target excludes none).
  bool Send(const uint8_t* data, size_t size, Reliability reliability, const Guid& target, bool broadcast);
  bool Send(const uint8_t* data, size_t size, Reliability reliability, const Address& target);
  // Sends bytes to every accepted connection but except's and the one at skip
  // (unassigned ones exclude none), as one packet the receivers share; gives
  // the number of receivers.
  uint32_t SendToAll(const uint8_t* data, size_t size, Reliability reliability, const Guid& except,
                     const Address& skip);
  // The same for bytes held as a packet: a received one made for that
  // reliability goes out itself, with no copy.
  bool Send(const PacketBytes& bytes, Reliability reliability, const Guid& target, bool broadcast);
  uint32_t SendToAll(const PacketBytes& bytes, Reliability reliability, const Guid& except, const Address& skip);
  // Sends bytes to each of count targets as Send does one; gives the number sent to.
  uint32_t SendToEach(const PacketBytes& bytes, Reliability reliability, const Guid* targets, size_t count);

  // Services the socket and hands out the next packet; false when none waits.
  bool Receive(Packet* packet);
  // Hands out the next packet kept by the last service, without servicing.
  bool Next(Packet* packet);
  // Services the socket (acknowledgements, pings, connection events) and
  // keeps what came for Receive.
  void Pump() {
    if (m_pHost) Service();
  }
  // Puts what was sent since the last service on the wire now.
  void Flush();
  // Waits until a datagram waits on the socket or ms pass; true when one waits.
  bool Wait(uint32_t ms);
  // Asks for a socket receive buffer of bytes, to hold what comes between two
  // services; the system may grant less. Gives the size the socket reports
  // (Linux counts its bookkeeping in: twice the size granted), 0 when not started.
  uint32_t SetReceiveBuffer(uint32_t bytes);

  uint32_t NumberOfConnections() const;
  // The UDP socket's descriptor (-1 when not started); it is closed on exec.
  int GetSocketDescriptor() const;
  // The addresses of the accepted connections, at most max of them.
  std::vector<Address> GetConnectionList(uint32_t max) const;
  Guid GetMyGuid() const { return m_MyGuid; }
  Guid GetGuidFromAddress(const Address& address) const;
  Address GetAddressFromGuid(const Guid& guid) const;
  // The last round trip to guid in ms; -1 without such a connection.
  int32_t GetLastPing(const Guid& guid) const;
  // Bytes (with the protocol's own) over the last whole second.
  Statistics GetStatistics() const { return m_Statistics; }
  // Bytes received since Startup, with the protocol's own.
  uint64_t GetBytesReceived() const;
  // The first local IPv4 address, "127.0.0.1" without one.
  std::string GetLocalIP(int32_t index) const;

  // Punch-through: asks the facilitator (a connected address) to broker a
  // punch to target; the outcome comes as 69 (from target's address) or 68.
  bool OpenNAT(const Guid& target, const Address& facilitator);
  // Probe datagrams for a punch sent every interval, at most attempts times.
  void SetPunchTiming(uint32_t attempts, uint32_t intervalMs) {
    m_uPunchAttempts = attempts;
    m_uPunchIntervalMs = intervalMs;
  }

  // Measures the round trip to target, a peer connected to the same
  // facilitator, through the facilitator; the answer is read with
  // GetRelayedPing. False without an accepted facilitator connection.
  bool PingThrough(const Guid& target, const Address& facilitator);
  // The last round trip to target's GUID value in ms; -1 until one came back.
  int32_t GetRelayedPing(uint64_t target) const;

  // The facilitator's side: incoming connections announce 200, punch
  // requests are brokered and round trips relayed between connected peers.
  void SetFacilitator(bool on) { m_bFacilitator = on; }

  // Raw datagram handling for the intercept hook (internal).
  int OnRawDatagram(const uint8_t* data, size_t size, const Address& from);
  // The intercept hook's call for each datagram ENet reads (internal).
  int OnDatagramRead();

 private:
  struct Connection {
    _ENetPeer* peer = nullptr;
    Address address;
    Guid guid;
    bool incoming = false;
    bool accepted = false;
    uint32_t deadline = 0;  // ms of the ENet clock for the handshake
    std::string password;   // outgoing: sent in the handshake
  };
  struct Punch {
    Guid other;
    Address address;
    bool client = false;  // the side that asked and reports the outcome
    uint32_t sent = 0;
    uint32_t nextSend = 0;
    bool done = false;
  };

  void Service();
  void Queue(uint8_t id, const Connection& c);
  void Queue(uint8_t id, const Address& address, const Guid& guid);
  void OnConnect(_ENetPeer* peer);
  void OnDisconnect(_ENetPeer* peer, uint32_t data);
  void OnData(_ENetPeer* peer, _ENetPacket* received);
  void OnFacilitatorMessage(Connection& c, const uint8_t* data, size_t size);
  void OnRelayMessage(Connection& c, const uint8_t* data, size_t size);
  Connection* FindAcceptedOther(uint64_t guid, const Connection& except);
  void SendProbe(const Address& to, uint8_t kind);
  void RunPunches();
  void RunDeadlines();
  void NoteDeadline(uint32_t deadline);
  void ApplyLinkSettings(_ENetPeer* peer);
  // The connection of the datagram ENet just read counts as heard from.
  void NoteHeard();
  // Hides the connection slots from ENet's walk before it reads the socket
  // when a datagram waits there; shown again at the first datagram read.
  void HideSlotsWhileUnread();
  // False when the slots were shown already (a datagram was read).
  bool ShowSlots();
  // A send queued for peer, to go out at the next pass or flush.
  void NoteSent(_ENetPeer* peer);
  // Flushes each connection sent to on its own.
  void FlushEach();
  void RefreshStatistics();
  Connection* Find(_ENetPeer* peer);
  Connection* Find(const Guid& guid);
  Connection* Find(const Address& address);
  const Connection* Find(const Guid& guid) const;
  const Connection* Find(const Address& address) const;
  // Sends held, when given, or a new packet of the bytes.
  void SendRaw(_ENetPeer* peer, const uint8_t* data, size_t size, Reliability reliability,
               _ENetPacket* held = nullptr);
  bool SendTo(const Guid& target, const uint8_t* data, size_t size, Reliability reliability, _ENetPacket* held);
  uint32_t SendToAll(const uint8_t* data, size_t size, _ENetPacket* held, Reliability reliability,
                     const Guid& except, const Address& skip);
  uint32_t IncomingAccepted() const;
  // Closes an incoming connection that failed its handshake with why.
  void Refuse(_ENetPeer* peer, uint32_t why);

  _ENetHost* m_pHost = nullptr;
  Guid m_MyGuid;
  uint32_t m_uMaxIncoming = 0;
  std::string m_sIncomingPassword;
  bool m_bOccasionalPing = false;
  // An accepted connection silent this long is lost (SetLostTimeouts).
  uint32_t m_uLostMinMs = 2000, m_uLostMaxMs = 5000;
  uint32_t m_uPingIntervalMs = 0;  // 0: ENet's own
  bool m_bPingOnlySilent = false;
  size_t m_uHiddenSlots = 0;  // ENet's slot count while hidden, else 0
  // The earliest handshake deadline of a connection not yet accepted.
  bool m_bDeadlines = false;
  uint32_t m_uNextDeadline = 0;
  uint32_t m_uLastService = 0;  // ENet clock of the last service
  bool m_bUnflushed = false;     // sent since the last pass or flush
  // The connections sent to since then (NoteSent), unless all are flushed.
  std::vector<_ENetPeer*> m_Unflushed;
  bool m_bFlushAll = false;
  bool m_bFacilitator = false;
  uint32_t m_uPunchAttempts = 12;
  uint32_t m_uPunchIntervalMs = 500;
  std::map<_ENetPeer*, Connection> m_Connections;
  // The accepted ones in a row, for sends to all; built again after any change.
  std::vector<Connection*> m_Accepted;
  // The same by ENet slot (null where none is accepted), built with it.
  std::vector<Connection*> m_AcceptedBySlot;
  bool m_bAcceptedStale = true;
  const std::vector<Connection*>& Accepted();
  std::map<uint64_t, Punch> m_Punches;  // by the other end's GUID value
  struct RelayedPing {
    bool waiting = false;  // a ping is out
    uint32_t stamp = 0;    // its ENet clock
    int32_t ms = -1;       // the last round trip
  };
  std::map<uint64_t, RelayedPing> m_RelayedPings;  // by the target's GUID value
  std::deque<Packet> m_Queue;
  Statistics m_Statistics;
  uint32_t m_uStatsStart = 0;
  uint32_t m_uSentAtStart = 0;
  uint32_t m_uReceivedAtStart = 0;
};

}  // namespace Platform::Peer
