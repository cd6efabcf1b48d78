#include "platform/peer/Peer.h"

#include <arpa/inet.h>
#include <enet/enet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <random>

namespace Platform::Peer {

namespace {

LogCallback g_Log = nullptr;

void LogLine(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogLine(int level, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (g_Log)
    g_Log(level, text);
  else if (level >= 50)
    std::fprintf(stderr, "Peer: %s\n", text);
}

constexpr uint8_t CHANNEL_RELIABLE = 0;
constexpr uint8_t CHANNEL_UNRELIABLE = 1;
constexpr uint32_t CHANNELS = 2;
// An incoming connection gets this long to send its handshake.
constexpr uint32_t INCOMING_HANDSHAKE_MS = 5000;
// Incoming connections refused for want of room still need a slot to be told so.
constexpr uint32_t SPARE_SLOTS = 4;
// A closing with notification carries this, so the other side tells it from a time-out.
constexpr uint32_t CLOSE_NOTIFIED = 4;

// The most datagrams ENet reads from the socket in one pass.
constexpr uint32_t ENET_BATCH = 256;

constexpr uint8_t PROBE_MAGIC[4] = {'C', 'V', 'N', 'P'};

thread_local Peer* t_pServicing = nullptr;

int InterceptHook(ENetHost*, ENetEvent*) { return t_pServicing ? t_pServicing->OnDatagramRead() : 0; }

// From this many slots a peer narrows ENet's walks over them: below, a walk
// costs less than asking the socket whether a datagram waits.
constexpr size_t MANY_SLOTS = 64;

void EnsureInitialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (enet_initialize() != 0) LogLine(100, "ENet could not be initialised");
  });
}

uint64_t RandomGuidValue() {
  static std::mutex lock;
  static std::mt19937_64 generator{[] {
    std::random_device device;
    return (static_cast<uint64_t>(device()) << 32) ^ device();
  }()};
  std::lock_guard<std::mutex> hold(lock);
  uint64_t value = 0;
  while (value == 0) value = generator();
  return value;
}

void PutU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

uint64_t GetU64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | in[i];
  return v;
}

void PutAddress(std::vector<uint8_t>& out, const Address& a) {
  uint8_t bytes[6];
  WriteAddress(a, bytes);
  out.insert(out.end(), bytes, bytes + 6);
}

}  // namespace

void SetLogCallback(LogCallback callback) { g_Log = callback; }

std::string Guid::ToString() const { return std::to_string(value); }

std::string Address::ToString(bool withPort) const {
  char text[INET_ADDRSTRLEN] = "0.0.0.0";
  in_addr in{};
  in.s_addr = host;
  inet_ntop(AF_INET, &in, text, sizeof(text));
  return withPort ? std::string(text) + "|" + std::to_string(port) : std::string(text);
}

bool Address::FromString(const char* text, uint16_t port, Address* out) {
  if (!text || !*text || !out) return false;
  EnsureInitialised();
  ENetAddress address{};
  if (enet_address_set_host(&address, text) != 0) return false;
  out->host = address.host;
  out->port = port;
  return true;
}

namespace {

constexpr uint32_t SEND_MODE_FLAGS =
    ENET_PACKET_FLAG_RELIABLE | ENET_PACKET_FLAG_UNSEQUENCED | ENET_PACKET_FLAG_UNRELIABLE_FRAGMENT;

uint32_t FlagsFor(Reliability reliability) {
  return reliability == RELIABLE_ORDERED ? ENET_PACKET_FLAG_RELIABLE : 0;
}

}  // namespace

PacketBytes::PacketBytes(const uint8_t* data, size_t size, Reliability reliability) {
  if (!data || size == 0) return;
  m_pPacket = enet_packet_create(data, size, FlagsFor(reliability));
  if (!m_pPacket) return;
  ++m_pPacket->referenceCount;
  m_pData = m_pPacket->data;
  m_uSize = m_pPacket->dataLength;
}

PacketBytes::PacketBytes(ENetPacket* received) : m_pPacket(received) {
  ++m_pPacket->referenceCount;
  m_pData = m_pPacket->data;
  m_uSize = m_pPacket->dataLength;
}

PacketBytes::PacketBytes(const PacketBytes& other) noexcept
    : m_pPacket(other.m_pPacket), m_pData(other.m_pData), m_uSize(other.m_uSize) {
  if (m_pPacket) ++m_pPacket->referenceCount;
}

PacketBytes& PacketBytes::operator=(const PacketBytes& other) noexcept {
  if (this == &other) return *this;
  if (other.m_pPacket) ++other.m_pPacket->referenceCount;
  Release();
  m_pPacket = other.m_pPacket;
  m_pData = other.m_pData;
  m_uSize = other.m_uSize;
  return *this;
}

PacketBytes& PacketBytes::operator=(PacketBytes&& other) noexcept {
  if (this == &other) return *this;
  Release();
  std::swap(m_pPacket, other.m_pPacket);
  std::swap(m_pData, other.m_pData);
  std::swap(m_uSize, other.m_uSize);
  return *this;
}

void PacketBytes::Release() noexcept {
  // ENet's queues hold counts of their own while the packet goes out; the last holder frees it.
  if (m_pPacket && --m_pPacket->referenceCount == 0) enet_packet_destroy(m_pPacket);
  m_pPacket = nullptr;
  m_pData = nullptr;
  m_uSize = 0;
}

void WriteAddress(const Address& address, uint8_t out[6]) {
  const uint32_t inverted = ~address.host;
  std::memcpy(out, &inverted, 4);
  out[4] = static_cast<uint8_t>(address.port >> 8);
  out[5] = static_cast<uint8_t>(address.port);
}

Address ReadAddress(const uint8_t in[6]) {
  uint32_t inverted = 0;
  std::memcpy(&inverted, in, 4);
  return Address{~inverted, static_cast<uint16_t>(in[4] << 8 | in[5])};
}

std::vector<uint8_t> WriteHandshake(const Handshake& message) {
  const size_t length = std::min(message.password.size(), MAX_PASSWORD);
  std::vector<uint8_t> out{ID_PEER_HANDSHAKE};
  PutU64(out, message.guid);
  out.push_back(static_cast<uint8_t>(length));
  out.insert(out.end(), message.password.begin(), message.password.begin() + static_cast<std::ptrdiff_t>(length));
  return out;
}

bool ReadHandshake(const uint8_t* data, size_t size, Handshake* out) {
  if (!data || size < 10 || data[0] != ID_PEER_HANDSHAKE || size != 10u + data[9]) return false;
  if (out) {
    out->guid = GetU64(data + 1);
    out->password.assign(reinterpret_cast<const char*>(data + 10), data[9]);
  }
  return true;
}

namespace {

// [id, u64 GUID, addr]: the handshake's reply and the punch's go-ahead.
std::vector<uint8_t> WriteGuidAddress(uint8_t id, uint64_t guid, const Address& address) {
  std::vector<uint8_t> out{id};
  PutU64(out, guid);
  PutAddress(out, address);
  return out;
}

bool ReadGuidAddress(uint8_t id, const uint8_t* data, size_t size, uint64_t* guid, Address* address) {
  if (!data || size != 15 || data[0] != id) return false;
  *guid = GetU64(data + 1);
  *address = ReadAddress(data + 9);
  return true;
}

}  // namespace

std::vector<uint8_t> WriteHandshakeReply(const HandshakeReply& message) {
  return WriteGuidAddress(ID_PEER_HANDSHAKE_REPLY, message.guid, message.seen);
}

bool ReadHandshakeReply(const uint8_t* data, size_t size, HandshakeReply* out) {
  HandshakeReply read;
  if (!ReadGuidAddress(ID_PEER_HANDSHAKE_REPLY, data, size, &read.guid, &read.seen)) return false;
  if (out) *out = read;
  return true;
}

std::vector<uint8_t> WritePunchGo(const PunchGo& message) {
  return WriteGuidAddress(ID_PUNCH_GO, message.other, message.address);
}

bool ReadPunchGo(const uint8_t* data, size_t size, PunchGo* out) {
  PunchGo read;
  if (!ReadGuidAddress(ID_PUNCH_GO, data, size, &read.other, &read.address)) return false;
  if (out) *out = read;
  return true;
}

std::vector<uint8_t> WriteGuidMessage(uint8_t id, uint64_t guid) {
  std::vector<uint8_t> out{id};
  PutU64(out, guid);
  return out;
}

bool ReadGuidMessage(uint8_t id, const uint8_t* data, size_t size, uint64_t* guid) {
  if (!data || size != 9 || data[0] != id) return false;
  if (guid) *guid = GetU64(data + 1);
  return true;
}

std::vector<uint8_t> WriteRelayStamp(uint8_t id, const RelayStamp& message) {
  std::vector<uint8_t> out = WriteGuidMessage(id, message.guid);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(message.stamp >> shift));
  return out;
}

bool ReadRelayStamp(uint8_t id, const uint8_t* data, size_t size, RelayStamp* out) {
  if (!data || size != 13 || data[0] != id) return false;
  if (out) {
    out->guid = GetU64(data + 1);
    out->stamp = static_cast<uint32_t>(data[9]) << 24 | static_cast<uint32_t>(data[10]) << 16 |
                 static_cast<uint32_t>(data[11]) << 8 | data[12];
  }
  return true;
}

void WriteProbe(const Probe& probe, uint8_t out[PROBE_SIZE]) {
  std::memcpy(out, PROBE_MAGIC, 4);
  out[4] = probe.kind;
  for (int i = 0; i < 8; ++i) out[5 + i] = static_cast<uint8_t>(probe.guid >> (56 - 8 * i));
}

bool ReadProbe(const uint8_t* data, size_t size, Probe* out) {
  if (!data || size != PROBE_SIZE || std::memcmp(data, PROBE_MAGIC, 4) != 0 || data[4] > 1) return false;
  if (out) {
    out->kind = data[4];
    out->guid = GetU64(data + 5);
  }
  return true;
}

Peer::Peer() { m_MyGuid = Guid{RandomGuidValue(), 0}; }

Peer::~Peer() { Shutdown(); }

bool Peer::Startup(uint32_t maxConnections, uint16_t port, const char* bindHost) {
  Shutdown();
  EnsureInitialised();
  ENetAddress address{};
  address.host = ENET_HOST_ANY;
  address.port = port;
  if (bindHost && *bindHost && enet_address_set_host(&address, bindHost) != 0) {
    LogLine(100, "Startup: no such local address %s", bindHost);
    return false;
  }
  m_pHost = enet_host_create(&address, maxConnections + SPARE_SLOTS, CHANNELS, 0, 0);
  if (!m_pHost) {
    LogLine(100, "Startup: the UDP port %u cannot be opened (in use?)", static_cast<unsigned>(port));
    return false;
  }
  // Child processes (the shader compiler's, say) do not inherit the socket.
  ::fcntl(m_pHost->socket, F_SETFD, ::fcntl(m_pHost->socket, F_GETFD) | FD_CLOEXEC);
  m_pHost->intercept = &InterceptHook;
  // A new GUID for every start.
  m_MyGuid = Guid{RandomGuidValue(), 0};
  m_uStatsStart = enet_time_get();
  m_uSentAtStart = m_uReceivedAtStart = 0;
  m_Statistics = {};
  return true;
}

int Peer::GetSocketDescriptor() const { return m_pHost ? static_cast<int>(m_pHost->socket) : -1; }

void Peer::Shutdown() {
  if (!m_pHost) return;
  for (auto& [peer, c] : m_Connections)
    if (c.accepted) enet_peer_disconnect_now(peer, CLOSE_NOTIFIED);
  enet_host_flush(m_pHost);
  enet_host_destroy(m_pHost);
  m_pHost = nullptr;
  m_Connections.clear();
  m_Unflushed.clear();
  m_bUnflushed = m_bFlushAll = false;
  m_bAcceptedStale = true;
  m_Punches.clear();
  m_RelayedPings.clear();
  m_Queue.clear();
  m_Statistics = {};
  m_bDeadlines = false;
}

uint16_t Peer::GetBoundPort() const {
  if (!m_pHost) return 0;
  ENetAddress address{};
  if (enet_socket_get_address(m_pHost->socket, &address) != 0) return 0;
  return address.port;
}

bool Peer::Connect(const char* host, uint16_t port, const std::string& password, uint32_t attempts,
                   uint32_t intervalMs) {
  Address address;
  if (!Address::FromString(host, port, &address)) {
    LogLine(100, "Connect: no such host %s", host ? host : "(none)");
    return false;
  }
  return Connect(address, password, attempts, intervalMs);
}

bool Peer::Connect(const Address& address, const std::string& password, uint32_t attempts, uint32_t intervalMs) {
  if (!m_pHost) {
    LogLine(100, "Connect: the peer is not started");
    return false;
  }
  if (password.size() > MAX_PASSWORD) {
    LogLine(100, "Connect: the password is too long");
    return false;
  }
  if (Find(address)) {
    LogLine(50, "Connect: already connected or connecting to %s", address.ToString().c_str());
    return false;
  }
  ENetAddress to{};
  to.host = address.host;
  to.port = address.port;
  ENetPeer* peer = enet_host_connect(m_pHost, &to, CHANNELS, 0);
  if (!peer) {
    LogLine(100, "Connect: no free connection slot");
    return false;
  }
  const uint32_t total = (attempts ? attempts : 1) * (intervalMs ? intervalMs : 1);
  enet_peer_timeout(peer, 0, total, total);
  Connection c;
  c.peer = peer;
  c.address = address;
  c.incoming = false;
  c.deadline = enet_time_get() + total;
  c.password = password;
  m_Connections[peer] = c;
  m_bAcceptedStale = true;
  NoteDeadline(c.deadline);
  return true;
}

void Peer::CloseConnection(const Address& address, bool notify) {
  Connection* c = Find(address);
  if (!c) return;
  ENetPeer* peer = c->peer;
  if (notify) {
    enet_peer_disconnect(peer, CLOSE_NOTIFIED);
    // The notice goes out now; the slot is freed when the other side answers.
    enet_host_flush(m_pHost);
    c->accepted = false;
    m_bAcceptedStale = true;
    c->incoming = true;  // no 17 for a closing of our own
    c->deadline = enet_time_get() + 1000;
    NoteDeadline(c->deadline);
  } else {
    enet_peer_reset(peer);
    m_Connections.erase(peer);
    m_bAcceptedStale = true;
  }
}

void Peer::CloseConnection(const Guid& guid, bool notify) {
  if (const Connection* c = Find(guid)) CloseConnection(c->address, notify);
}

namespace {

// The packet of bytes when it can go out as it is: ENet reads the send mode
// from the packet's flags, and a packet queued elsewhere keeps them.
ENetPacket* Reusable(ENetPacket* packet, Reliability reliability) {
  return packet && (packet->flags & SEND_MODE_FLAGS) == FlagsFor(reliability) ? packet : nullptr;
}

}  // namespace

void Peer::SendRaw(ENetPeer* peer, const uint8_t* data, size_t size, Reliability reliability, ENetPacket* held) {
  ENetPacket* packet = held ? held : enet_packet_create(data, size, FlagsFor(reliability));
  if (!packet) return;
  NoteSent(peer);
  const uint8_t channel = reliability == RELIABLE_ORDERED ? CHANNEL_RELIABLE : CHANNEL_UNRELIABLE;
  if (enet_peer_send(peer, channel, packet) != 0 && packet->referenceCount == 0) enet_packet_destroy(packet);
}

bool Peer::Send(const uint8_t* data, size_t size, Reliability reliability, const Guid& target, bool broadcast) {
  if (broadcast) return SendToAll(data, size, nullptr, reliability, target, UNASSIGNED_ADDRESS) > 0;
  return SendTo(target, data, size, reliability, nullptr);
}

bool Peer::Send(const PacketBytes& bytes, Reliability reliability, const Guid& target, bool broadcast) {
  ENetPacket* held = Reusable(bytes.m_pPacket, reliability);
  if (broadcast) return SendToAll(bytes.data(), bytes.size(), held, reliability, target, UNASSIGNED_ADDRESS) > 0;
  return SendTo(target, bytes.data(), bytes.size(), reliability, held);
}

bool Peer::SendTo(const Guid& target, const uint8_t* data, size_t size, Reliability reliability, ENetPacket* held) {
  if (!m_pHost || !data || size == 0 || !target.IsAssigned()) return false;
  // A GUID handed out with a packet names its connection's slot.
  if (target.index < m_pHost->peerCount) {
    Accepted();
    const Connection* c = target.index < m_AcceptedBySlot.size() ? m_AcceptedBySlot[target.index] : nullptr;
    if (c && c->guid == target) {
      SendRaw(c->peer, data, size, reliability, held);
      return true;
    }
  }
  bool sent = false;
  for (auto& [peer, c] : m_Connections) {
    if (!c.accepted || c.guid.value != target.value) continue;
    SendRaw(peer, data, size, reliability, held);
    sent = true;
  }
  return sent;
}

uint32_t Peer::SendToEach(const PacketBytes& bytes, Reliability reliability, const Guid* targets, size_t count) {
  ENetPacket* held = Reusable(bytes.m_pPacket, reliability);
  uint32_t sent = 0;
  for (size_t i = 0; i < count; ++i) sent += SendTo(targets[i], bytes.data(), bytes.size(), reliability, held);
  return sent;
}

uint32_t Peer::SendToAll(const uint8_t* data, size_t size, Reliability reliability, const Guid& except,
                         const Address& skip) {
  return SendToAll(data, size, nullptr, reliability, except, skip);
}

uint32_t Peer::SendToAll(const PacketBytes& bytes, Reliability reliability, const Guid& except, const Address& skip) {
  return SendToAll(bytes.data(), bytes.size(), Reusable(bytes.m_pPacket, reliability), reliability, except,
                   skip);
}

uint32_t Peer::SendToAll(const uint8_t* data, size_t size, ENetPacket* held, Reliability reliability,
                         const Guid& except, const Address& skip) {
  if (!m_pHost || !data || size == 0) return 0;
  const uint8_t channel = reliability == RELIABLE_ORDERED ? CHANNEL_RELIABLE : CHANNEL_UNRELIABLE;
  // One packet for every receiver: ENet counts its references.
  ENetPacket* packet = held;
  uint32_t sent = 0;
  for (const Connection* c : Accepted()) {
    if (except.IsAssigned() && c->guid.value == except.value) continue;
    if (skip.IsAssigned() && c->address == skip) continue;
    if (!packet) packet = enet_packet_create(data, size, FlagsFor(reliability));
    if (!packet) return sent;
    m_bUnflushed = m_bFlushAll = true;
    if (enet_peer_send(c->peer, channel, packet) == 0) ++sent;
  }
  if (packet && packet->referenceCount == 0) enet_packet_destroy(packet);
  return sent;
}

bool Peer::Send(const uint8_t* data, size_t size, Reliability reliability, const Address& target) {
  Connection* c = m_pHost && data && size ? Find(target) : nullptr;
  if (!c || !c->accepted) return false;
  SendRaw(c->peer, data, size, reliability);
  return true;
}

void Peer::SetLostTimeouts(uint32_t minMs, uint32_t maxMs) {
  m_uLostMinMs = std::max<uint32_t>(minMs, 1);
  m_uLostMaxMs = std::max(maxMs, m_uLostMinMs);
  for (auto& [peer, c] : m_Connections)
    if (c.accepted) enet_peer_timeout(peer, 0, m_uLostMinMs, m_uLostMaxMs);
}

void Peer::SetPingInterval(uint32_t ms) {
  m_uPingIntervalMs = ms;
  for (auto& [peer, c] : m_Connections)
    if (c.accepted) ApplyLinkSettings(peer);
}

void Peer::ApplyLinkSettings(ENetPeer* peer) {
  enet_peer_timeout(peer, 0, m_uLostMinMs, m_uLostMaxMs);
  if (m_uPingIntervalMs) enet_peer_ping_interval(peer, m_uPingIntervalMs);
}

bool Peer::Receive(Packet* packet) {
  if (m_pHost && m_Queue.empty()) Service();
  return Next(packet);
}

bool Peer::Next(Packet* packet) {
  if (m_Queue.empty()) return false;
  if (packet) *packet = std::move(m_Queue.front());
  m_Queue.pop_front();
  return true;
}

void Peer::NoteSent(ENetPeer* peer) {
  m_bUnflushed = true;
  if (m_bFlushAll || (!m_Unflushed.empty() && m_Unflushed.back() == peer)) return;
  // Past one entry a slot, one flush of them all costs less.
  if (m_Unflushed.size() >= m_pHost->peerCount)
    m_bFlushAll = true;
  else
    m_Unflushed.push_back(peer);
}

void Peer::Flush() {
  // ENet's flush walks every connection: none when nothing was sent.
  if (m_pHost && m_bUnflushed) {
    if (m_bFlushAll || m_pHost->peerCount < MANY_SLOTS)
      enet_host_flush(m_pHost);
    else
      FlushEach();
  }
  m_bUnflushed = m_bFlushAll = false;
  m_Unflushed.clear();
}

void Peer::FlushEach() {
  // ENet's flush walks every slot, and walks them all again for each further
  // datagram a connection has waiting (a long message goes in many): each
  // connection sent to is flushed with the walk narrowed to its own slot.
  ENetPeer* const peers = m_pHost->peers;
  const size_t count = m_pHost->peerCount;
  for (ENetPeer* peer : m_Unflushed) {
    m_pHost->peers = peer;
    m_pHost->peerCount = 1;
    enet_host_flush(m_pHost);
  }
  m_pHost->peers = peers;
  m_pHost->peerCount = count;
}

bool Peer::Wait(uint32_t ms) {
  if (!m_pHost) return false;
  enet_uint32 condition = ENET_SOCKET_WAIT_RECEIVE | ENET_SOCKET_WAIT_INTERRUPT;
  return enet_socket_wait(m_pHost->socket, &condition, ms) == 0 && (condition & ENET_SOCKET_WAIT_RECEIVE);
}

uint32_t Peer::SetReceiveBuffer(uint32_t bytes) {
  if (!m_pHost) return 0;
  const int asked = static_cast<int>(std::min<uint32_t>(bytes, 0x7FFFFFFF));
  if (enet_socket_set_option(m_pHost->socket, ENET_SOCKOPT_RCVBUF, asked) != 0)
    LogLine(50, "a receive buffer of %u bytes was refused", bytes);
  int size = 0;
  socklen_t length = sizeof(size);
  if (getsockopt(m_pHost->socket, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) return 0;
  return static_cast<uint32_t>(std::max(size, 0));
}

void Peer::Service() {
  Peer* outer = t_pServicing;
  t_pServicing = this;
  // ENet judges its unacknowledged messages before it reads the socket: after
  // a long stall of the servicing thread the acknowledgements that arrived
  // meanwhile would still be unread and every connection would count as lost.
  // For this pass the limits are stretched by the stall.
  const uint32_t now = enet_time_get();
  const uint32_t stall = m_uLastService ? now - m_uLastService : 0;
  m_uLastService = now;
  const bool stretched = stall > m_uLostMinMs / 2;
  if (stretched)
    for (auto& [peer, c] : m_Connections)
      if (c.accepted) enet_peer_timeout(peer, 0, m_uLostMinMs + stall, m_uLostMaxMs + stall);
  // The pass sends what waits; what the handlers send is flushed below.
  m_bUnflushed = m_bFlushAll = false;
  m_Unflushed.clear();
  ENetEvent event;
  // One pass over the socket (ENet walks every connection twice in it, once
  // when a datagram waits: HideSlotsWhileUnread), then the events it queued.
  // Another pass when this one read a full batch (more may wait) or ended on
  // a connection made or dropped: ENet's pass stops at each, its walk before
  // it reads the socket, its read at the datagram that completes a
  // connection, the rest left unread. Bounded: a flood cannot keep the frame
  // here.
  bool pass = true;
  for (int i = 0; i < 1024 && m_pHost; ++i) {
    int got = enet_host_check_events(m_pHost, &event);
    if (got <= 0) {
      if (!pass) break;
      const uint32_t before = m_pHost->totalReceivedPackets;
      // After any connection made or lost ENet tells every connection the
      // host's bandwidth limits again, a datagram each and its answer; ours
      // are none, as the connections were told when they came.
      if (m_pHost->incomingBandwidth == 0 && m_pHost->outgoingBandwidth == 0) m_pHost->recalculateBandwidthLimits = 0;
      HideSlotsWhileUnread();
      got = enet_host_service(m_pHost, &event, 0);
      // Still hidden: ENet read nothing and walked no slot, so what waited
      // to go out is flushed below.
      if (ShowSlots()) m_bUnflushed = m_bFlushAll = true;
      if (got <= 0) break;
      pass = event.type != ENET_EVENT_TYPE_RECEIVE || m_pHost->totalReceivedPackets - before >= ENET_BATCH;
    }
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT:
        OnConnect(event.peer);
        break;
      case ENET_EVENT_TYPE_DISCONNECT:
        OnDisconnect(event.peer, event.data);
        break;
      case ENET_EVENT_TYPE_RECEIVE:
        // A packet handed out keeps the buffer; any other is done with.
        OnData(event.peer, event.packet);
        if (event.packet->referenceCount == 0) enet_packet_destroy(event.packet);
        break;
      default:
        break;
    }
  }
  t_pServicing = outer;
  if (!m_pHost) return;
  if (stretched)
    for (auto& [peer, c] : m_Connections)
      if (c.accepted) enet_peer_timeout(peer, 0, m_uLostMinMs, m_uLostMaxMs);
  RunDeadlines();
  RunPunches();
  RefreshStatistics();
  Flush();
}

void Peer::Queue(uint8_t id, const Connection& c) { Queue(id, c.address, c.guid); }

void Peer::Queue(uint8_t id, const Address& address, const Guid& guid) {
  Packet packet;
  packet.data = PacketBytes(&id, 1);
  packet.address = address;
  packet.guid = guid;
  m_Queue.push_back(std::move(packet));
}

void Peer::OnConnect(ENetPeer* peer) {
  // Unreliable messages all go out: a busy machine's long frames look like a
  // congested link to ENet's throttle, which would drop them for seconds.
  enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL, ENET_PEER_PACKET_THROTTLE_SCALE, 0);
  auto found = m_Connections.find(peer);
  if (found != m_Connections.end()) {
    // Ours: the handshake names us and carries the password.
    Connection& c = found->second;
    const std::vector<uint8_t> hello = WriteHandshake(Handshake{m_MyGuid.value, c.password});
    SendRaw(peer, hello.data(), hello.size(), RELIABLE_ORDERED);
    c.password.clear();
    return;
  }
  Connection c;
  c.peer = peer;
  c.address = Address{peer->address.host, peer->address.port};
  c.incoming = true;
  c.deadline = enet_time_get() + INCOMING_HANDSHAKE_MS;
  m_Connections[peer] = c;
  m_bAcceptedStale = true;
  NoteDeadline(c.deadline);
}

void Peer::OnDisconnect(ENetPeer* peer, uint32_t data) {
  auto found = m_Connections.find(peer);
  if (found == m_Connections.end()) return;
  Connection c = found->second;
  m_Connections.erase(found);
  m_bAcceptedStale = true;
  if (!c.accepted) {
    if (!c.incoming) {
      if (data == CLOSE_BAD_PASSWORD)
        LogLine(10, "connection to %s refused: wrong password", c.address.ToString().c_str());
      else if (data == CLOSE_FULL)
        LogLine(10, "connection to %s refused: no room", c.address.ToString().c_str());
      Queue(ID_CONNECTION_ATTEMPT_FAILED, c);
    }
    return;
  }
  Queue(data == CLOSE_NOTIFIED ? ID_DISCONNECTION_NOTIFICATION : ID_CONNECTION_LOST, c);
  // Punches with that end cannot be brokered any more.
  for (auto it = m_Punches.begin(); it != m_Punches.end();)
    it = it->second.address == c.address && !it->second.client ? m_Punches.erase(it) : std::next(it);
}

void Peer::Refuse(ENetPeer* peer, uint32_t why) {
  enet_peer_disconnect_later(peer, why);
  NoteSent(peer);
}

uint32_t Peer::IncomingAccepted() const {
  uint32_t count = 0;
  for (const auto& [peer, c] : m_Connections)
    if (c.incoming && c.accepted) ++count;
  return count;
}

void Peer::OnData(ENetPeer* peer, ENetPacket* received) {
  const uint8_t* data = received->data;
  const size_t size = received->dataLength;
  auto found = m_Connections.find(peer);
  if (found == m_Connections.end() || size == 0) return;
  Connection& c = found->second;
  const uint8_t id = data[0];
  if (!c.accepted) {
    if (c.incoming && id == ID_PEER_HANDSHAKE) {
      Handshake hello;
      if (!ReadHandshake(data, size, &hello)) {
        LogLine(50, "bad handshake from %s", c.address.ToString().c_str());
        Refuse(peer, CLOSE_BAD_HANDSHAKE);
        return;
      }
      const uint64_t value = hello.guid;
      if (hello.password != m_sIncomingPassword) {
        LogLine(10, "connection from %s refused: wrong password", c.address.ToString().c_str());
        Refuse(peer, CLOSE_BAD_PASSWORD);
        return;
      }
      if (value == 0 || value == m_MyGuid.value || Find(Guid{value, peer->incomingPeerID})) {
        Refuse(peer, CLOSE_BAD_HANDSHAKE);
        return;
      }
      if (IncomingAccepted() >= m_uMaxIncoming) {
        LogLine(10, "connection from %s refused: no room", c.address.ToString().c_str());
        Refuse(peer, CLOSE_FULL);
        return;
      }
      c.accepted = true;
      m_bAcceptedStale = true;
      c.guid = Guid{value, peer->incomingPeerID};
      ApplyLinkSettings(peer);
      const std::vector<uint8_t> reply = WriteHandshakeReply(HandshakeReply{m_MyGuid.value, c.address});
      SendRaw(peer, reply.data(), reply.size(), RELIABLE_ORDERED);
      if (m_bFacilitator) {
        std::vector<uint8_t> lobby{ID_LOBBY_ADDRESS};
        PutAddress(lobby, c.address);
        SendRaw(peer, lobby.data(), lobby.size(), RELIABLE_ORDERED);
      }
      Queue(ID_NEW_INCOMING_CONNECTION, c);
    } else if (HandshakeReply reply; !c.incoming && ReadHandshakeReply(data, size, &reply)) {
      const uint64_t value = reply.guid;
      if (value == 0) return;
      c.accepted = true;
      m_bAcceptedStale = true;
      c.guid = Guid{value, peer->incomingPeerID};
      ApplyLinkSettings(peer);
      Queue(ID_CONNECTION_REQUEST_ACCEPTED, c);
    }
    // Anything else before the handshake is dropped.
    return;
  }
  if (id == ID_PUNCH_REQUEST || id == ID_PUNCH_GO || id == ID_PUNCH_REFUSED) {
    OnFacilitatorMessage(c, data, size);
    return;
  }
  if (id == ID_RELAY_PING || id == ID_RELAY_PONG) {
    OnRelayMessage(c, data, size);
    return;
  }
  // The system ids are the layer's alone: a peer's packet cannot pose as one.
  if (id < 100) {
    LogLine(50, "packet with the reserved id %u from %s dropped", static_cast<unsigned>(id),
            c.address.ToString().c_str());
    return;
  }
  Packet packet;
  packet.data = PacketBytes(received);
  packet.address = c.address;
  packet.guid = c.guid;
  m_Queue.push_back(std::move(packet));
}

void Peer::OnFacilitatorMessage(Connection& c, const uint8_t* data, size_t size) {
  const uint8_t id = data[0];
  if (id == ID_PUNCH_REQUEST) {
    uint64_t target = 0;
    if (!m_bFacilitator || !ReadGuidMessage(ID_PUNCH_REQUEST, data, size, &target)) return;
    Connection* other = FindAcceptedOther(target, c);
    if (!other) {
      const std::vector<uint8_t> refused = WriteGuidMessage(ID_PUNCH_REFUSED, target);
      SendRaw(c.peer, refused.data(), refused.size(), RELIABLE_ORDERED);
      LogLine(10, "punch to %s refused: not connected", std::to_string(target).c_str());
      return;
    }
    const std::vector<uint8_t> toClient = WritePunchGo(PunchGo{other->guid.value, other->address});
    SendRaw(c.peer, toClient.data(), toClient.size(), RELIABLE_ORDERED);
    const std::vector<uint8_t> toTarget = WritePunchGo(PunchGo{c.guid.value, c.address});
    SendRaw(other->peer, toTarget.data(), toTarget.size(), RELIABLE_ORDERED);
    return;
  }
  if (m_bFacilitator) return;
  uint64_t other = 0;
  if (PunchGo go; ReadPunchGo(data, size, &go)) {
    other = go.other;
    auto found = m_Punches.find(other);
    Punch& punch = found != m_Punches.end() ? found->second : m_Punches[other];
    punch.other = Guid{other, 0xFFFF};
    punch.address = go.address;
    punch.sent = 0;
    punch.nextSend = enet_time_get();
  } else if (ReadGuidMessage(ID_PUNCH_REFUSED, data, size, &other)) {
    auto found = m_Punches.find(other);
    if (found != m_Punches.end() && found->second.client && !found->second.done) {
      Queue(ID_NAT_PUNCHTHROUGH_FAILED, c.address, found->second.other);
      m_Punches.erase(found);
    }
  }
}

Peer::Connection* Peer::FindAcceptedOther(uint64_t guid, const Connection& except) {
  Connection* found = nullptr;
  for (auto& [peer, candidate] : m_Connections)
    if (candidate.accepted && candidate.guid.value == guid && &candidate != &except) found = &candidate;
  return found;
}

void Peer::OnRelayMessage(Connection& c, const uint8_t* data, size_t size) {
  const uint8_t id = data[0];
  RelayStamp message;
  if (!ReadRelayStamp(id, data, size, &message)) return;
  if (m_bFacilitator) {
    // Passed on with the sender's GUID in place of the receiver's; a stranger gets nothing.
    Connection* other = FindAcceptedOther(message.guid, c);
    if (!other) return;
    const std::vector<uint8_t> relayed = WriteRelayStamp(id, RelayStamp{c.guid.value, message.stamp});
    SendRaw(other->peer, relayed.data(), relayed.size(), UNRELIABLE_SEQUENCED);
    return;
  }
  // Relayed messages come only on connections this peer made (its facilitator's).
  if (c.incoming) return;
  if (id == ID_RELAY_PING) {
    const std::vector<uint8_t> pong = WriteRelayStamp(ID_RELAY_PONG, message);
    SendRaw(c.peer, pong.data(), pong.size(), UNRELIABLE_SEQUENCED);
    return;
  }
  auto found = m_RelayedPings.find(message.guid);
  // Only the answer to the ping that is out counts.
  if (found == m_RelayedPings.end() || !found->second.waiting || found->second.stamp != message.stamp) return;
  found->second.waiting = false;
  found->second.ms = static_cast<int32_t>(std::min<uint32_t>(enet_time_get() - message.stamp, 0x7FFFFFFF));
}

bool Peer::PingThrough(const Guid& target, const Address& facilitator) {
  Connection* c = Find(facilitator);
  if (!m_pHost || !c || !c->accepted || c->incoming || !target.IsAssigned()) return false;
  // A bounded table: a full one gives up an entry for a new target.
  constexpr size_t kMaxTargets = 64;
  if (m_RelayedPings.size() >= kMaxTargets && !m_RelayedPings.count(target.value))
    m_RelayedPings.erase(m_RelayedPings.begin());
  RelayedPing& ping = m_RelayedPings[target.value];
  ping.waiting = true;
  ping.stamp = enet_time_get();
  const std::vector<uint8_t> message = WriteRelayStamp(ID_RELAY_PING, RelayStamp{target.value, ping.stamp});
  SendRaw(c->peer, message.data(), message.size(), UNRELIABLE_SEQUENCED);
  return true;
}

int32_t Peer::GetRelayedPing(uint64_t target) const {
  auto found = m_RelayedPings.find(target);
  return found == m_RelayedPings.end() ? -1 : found->second.ms;
}

bool Peer::OpenNAT(const Guid& target, const Address& facilitator) {
  Connection* c = Find(facilitator);
  if (!m_pHost || !c || !c->accepted || !target.IsAssigned()) {
    LogLine(100, "OpenNAT: no facilitator connection");
    return false;
  }
  Punch& punch = m_Punches[target.value];
  punch = Punch{};
  punch.other = Guid{target.value, 0xFFFF};
  punch.client = true;
  // Until the facilitator answers there is nothing to probe.
  punch.sent = 0;
  punch.nextSend = enet_time_get() + m_uPunchAttempts * m_uPunchIntervalMs;
  const std::vector<uint8_t> request = WriteGuidMessage(ID_PUNCH_REQUEST, target.value);
  SendRaw(c->peer, request.data(), request.size(), RELIABLE_ORDERED);
  return true;
}

void Peer::SendProbe(const Address& to, uint8_t kind) {
  uint8_t bytes[PROBE_SIZE];
  WriteProbe(Probe{kind, m_MyGuid.value}, bytes);
  ENetAddress address{};
  address.host = to.host;
  address.port = to.port;
  ENetBuffer buffer{};
  buffer.data = bytes;
  buffer.dataLength = sizeof(bytes);
  enet_socket_send(m_pHost->socket, &address, &buffer, 1);
}

int Peer::OnDatagramRead() {
  ShowSlots();
  const Address from{m_pHost->receivedAddress.host, m_pHost->receivedAddress.port};
  const int taken = OnRawDatagram(m_pHost->receivedData, m_pHost->receivedDataLength, from);
  if (taken == 0 && m_bPingOnlySilent) NoteHeard();
  return taken;
}

void Peer::NoteHeard() {
  if (m_pHost->receivedDataLength < 2) return;
  // ENet's header: the slot, the session and two flags in a big-endian u16;
  // the datagram counts when ENet will take it for that slot's connection.
  const uint16_t header = static_cast<uint16_t>(m_pHost->receivedData[0] << 8 | m_pHost->receivedData[1]);
  const size_t slot = header & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
  if (slot >= m_pHost->peerCount) return;
  ENetPeer& peer = m_pHost->peers[slot];
  const uint32_t session = (header & ENET_PROTOCOL_HEADER_SESSION_MASK) >> ENET_PROTOCOL_HEADER_SESSION_SHIFT;
  if (peer.state != ENET_PEER_STATE_CONNECTED || peer.incomingSessionID != session ||
      peer.address.host != m_pHost->receivedAddress.host || peer.address.port != m_pHost->receivedAddress.port)
    return;
  // ENet pings a connection once its last receive time (otherwise set only
  // by acknowledgements) is a ping interval old.
  peer.lastReceiveTime = m_pHost->serviceTime;
}

void Peer::HideSlotsWhileUnread() {
  // ENet's pass walks every slot (timeouts, pings, what waits to go out),
  // reads the socket, then walks every slot again, which does the first
  // walk's work too. With a datagram waiting, the first walk finds no slots:
  // the first datagram read shows them again (OnDatagramRead), before ENet
  // looks up its connection. With none waiting, both walks run.
  if (m_pHost->peerCount < MANY_SLOTS || !Wait(0)) return;
  m_uHiddenSlots = m_pHost->peerCount;
  m_pHost->peerCount = 0;
}

bool Peer::ShowSlots() {
  if (m_uHiddenSlots == 0) return false;
  m_pHost->peerCount = m_uHiddenSlots;
  m_uHiddenSlots = 0;
  return true;
}

int Peer::OnRawDatagram(const uint8_t* data, size_t size, const Address& from) {
  Probe probe;
  if (!ReadProbe(data, size, &probe)) {
    // Any other datagram of probe size and magic is no ENet traffic either.
    return size == PROBE_SIZE && std::memcmp(data, PROBE_MAGIC, 4) == 0 ? 1 : 0;
  }
  const uint8_t kind = probe.kind;
  const uint64_t sender = probe.guid;
  auto found = m_Punches.find(sender);
  if (found == m_Punches.end()) return 1;
  Punch& punch = found->second;
  if (kind == 0) SendProbe(from, 1);
  if (punch.client && !punch.done) {
    punch.done = true;
    Queue(ID_NAT_PUNCHTHROUGH_SUCCEEDED, from, punch.other);
  }
  if (!punch.client) punch.done = true;
  return 1;
}

void Peer::RunPunches() {
  const uint32_t now = enet_time_get();
  for (auto it = m_Punches.begin(); it != m_Punches.end();) {
    Punch& punch = it->second;
    if (punch.done) {
      it = m_Punches.erase(it);
      continue;
    }
    if (static_cast<int32_t>(now - punch.nextSend) >= 0) {
      if (punch.sent >= m_uPunchAttempts || !punch.address.IsAssigned()) {
        if (punch.client) Queue(ID_NAT_PUNCHTHROUGH_FAILED, punch.address, punch.other);
        it = m_Punches.erase(it);
        continue;
      }
      SendProbe(punch.address, 0);
      ++punch.sent;
      punch.nextSend = now + m_uPunchIntervalMs;
    }
    ++it;
  }
}

void Peer::NoteDeadline(uint32_t deadline) {
  if (!m_bDeadlines || static_cast<int32_t>(deadline - m_uNextDeadline) < 0) m_uNextDeadline = deadline;
  m_bDeadlines = true;
}

void Peer::RunDeadlines() {
  const uint32_t now = enet_time_get();
  // Many connections, nearly all accepted: the walk waits for the earliest deadline.
  if (!m_bDeadlines || static_cast<int32_t>(now - m_uNextDeadline) < 0) return;
  m_bDeadlines = false;
  for (auto it = m_Connections.begin(); it != m_Connections.end();) {
    Connection& c = it->second;
    if (!c.accepted && c.deadline) {
      if (static_cast<int32_t>(now - c.deadline) >= 0) {
        // A closing of our own that the other side never answered ends here too.
        if (!c.incoming) Queue(ID_CONNECTION_ATTEMPT_FAILED, c);
        enet_peer_reset(c.peer);
        it = m_Connections.erase(it);
        m_bAcceptedStale = true;
        continue;
      }
      NoteDeadline(c.deadline);
    }
    ++it;
  }
}

const std::vector<Peer::Connection*>& Peer::Accepted() {
  if (m_bAcceptedStale) {
    m_Accepted.clear();
    m_AcceptedBySlot.clear();
    for (auto& [peer, c] : m_Connections) {
      if (!c.accepted) continue;
      m_Accepted.push_back(&c);
      if (!m_pHost) continue;
      // By the slot's place in ENet's array: its count is narrowed at times.
      const size_t slot = static_cast<size_t>(peer - m_pHost->peers);
      if (slot >= m_AcceptedBySlot.size()) m_AcceptedBySlot.resize(slot + 1, nullptr);
      m_AcceptedBySlot[slot] = &c;
    }
    m_bAcceptedStale = false;
  }
  return m_Accepted;
}

void Peer::RefreshStatistics() {
  const uint32_t now = enet_time_get();
  const uint32_t elapsed = now - m_uStatsStart;
  if (elapsed < 1000) return;
  const uint64_t sent = m_pHost->totalSentData - m_uSentAtStart;
  const uint64_t received = m_pHost->totalReceivedData - m_uReceivedAtStart;
  m_Statistics.bytesSentPerSecond = static_cast<uint32_t>(sent * 1000 / elapsed);
  m_Statistics.bytesReceivedPerSecond = static_cast<uint32_t>(received * 1000 / elapsed);
  m_uStatsStart = now;
  m_uSentAtStart = m_pHost->totalSentData;
  m_uReceivedAtStart = m_pHost->totalReceivedData;
}

uint64_t Peer::GetBytesReceived() const { return m_pHost ? m_pHost->totalReceivedData : 0; }

uint32_t Peer::NumberOfConnections() const {
  uint32_t count = 0;
  for (const auto& [peer, c] : m_Connections)
    if (c.accepted) ++count;
  return count;
}

std::vector<Address> Peer::GetConnectionList(uint32_t max) const {
  std::vector<Address> list;
  for (const auto& [peer, c] : m_Connections)
    if (c.accepted && list.size() < max) list.push_back(c.address);
  return list;
}

Guid Peer::GetGuidFromAddress(const Address& address) const {
  if (!address.IsAssigned()) return m_MyGuid;
  const Connection* c = Find(address);
  return c && c->accepted ? c->guid : UNASSIGNED_GUID;
}

Address Peer::GetAddressFromGuid(const Guid& guid) const {
  const Connection* c = Find(guid);
  return c ? c->address : UNASSIGNED_ADDRESS;
}

int32_t Peer::GetLastPing(const Guid& guid) const {
  const Connection* c = Find(guid);
  return c && c->accepted ? static_cast<int32_t>(c->peer->lastRoundTripTime) : -1;
}

std::string Peer::GetLocalIP(int32_t index) const {
  ifaddrs* list = nullptr;
  std::string found = "127.0.0.1";
  if (getifaddrs(&list) != 0) return found;
  int32_t n = 0;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (ntohl(in->sin_addr.s_addr) >> 24 == 127) continue;
    if (n++ == index) {
      found = Address{in->sin_addr.s_addr, 0}.ToString(false);
      break;
    }
  }
  freeifaddrs(list);
  return found;
}

Peer::Connection* Peer::Find(ENetPeer* peer) {
  auto found = m_Connections.find(peer);
  return found == m_Connections.end() ? nullptr : &found->second;
}

Peer::Connection* Peer::Find(const Guid& guid) {
  for (auto& [peer, c] : m_Connections)
    if (c.accepted && c.guid.value == guid.value) return &c;
  return nullptr;
}

Peer::Connection* Peer::Find(const Address& address) {
  for (auto& [peer, c] : m_Connections)
    if (c.address == address) return &c;
  return nullptr;
}

const Peer::Connection* Peer::Find(const Guid& guid) const { return const_cast<Peer*>(this)->Find(guid); }

const Peer::Connection* Peer::Find(const Address& address) const { return const_cast<Peer*>(this)->Find(address); }

}  // namespace Platform::Peer
