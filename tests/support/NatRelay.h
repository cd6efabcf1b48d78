// A user-space UDP relay that plays the NATs between peers on loopback.
//
// Peers inside never reach an outside address directly: they talk only to
// the relay's sockets. An outside service (the facilitator) is reached
// through an alias socket that AddOutside hands back; peers behind the relay
// reach each other at their public addresses, which are relay sockets too.
// Whoever sends to a relay socket and is no registered outside service is an
// inside endpoint, and gets its own outside port (its mapping):
//   - cone: one mapping per inside endpoint for every destination;
//   - symmetric: one mapping per inside endpoint and destination.
// A datagram arriving at a mapping from a remote that mapping has never sent
// to is dropped (filtered by address and port) in both modes. Every datagram
// the relay forwards can be lost, delayed and reordered, drawn from a seeded
// generator. Everything runs on the relay's own thread.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <queue>
#include <random>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace CorvaneTest {

// What the relay does to every datagram it forwards.
struct NatImpairment {
  double loss = 0.0;        // share of datagrams dropped
  uint32_t minDelayMs = 0;  // each datagram waits a delay drawn from [min, max],
  uint32_t maxDelayMs = 0;  // so later ones may overtake earlier ones
};

class NatRelay {
 public:
  enum class Mode { Cone, Symmetric };
  // An IPv4 address and port, both in host order.
  struct Endpoint {
    uint32_t host = 0;
    uint16_t port = 0;
    bool operator<(const Endpoint& o) const { return std::tie(host, port) < std::tie(o.host, o.port); }
    bool operator==(const Endpoint& o) const { return host == o.host && port == o.port; }
  };
  using Impairment = NatImpairment;
  struct Counts {
    uint64_t forwarded = 0, filtered = 0, lost = 0;
  };

  static constexpr uint32_t LOOPBACK = 0x7F000001u;

  NatRelay(Mode mode, uint32_t seed, Impairment impairment = {})
      : m_Mode(mode), m_Random(seed), m_Impairment(impairment) {}
  ~NatRelay() { Stop(); }
  NatRelay(const NatRelay&) = delete;
  NatRelay& operator=(const NatRelay&) = delete;

  // The alias on 127.0.0.1 (a free port) through which inside peers reach
  // service; port 0 when no socket could be opened. Before Start only.
  uint16_t AddOutside(uint16_t servicePort) {
    const int fd = OpenSocket();
    if (fd < 0) return 0;
    Socket& s = AddSocket(fd);
    s.aliasOf = Endpoint{LOOPBACK, servicePort};
    m_Outside[s.aliasOf] = s.self;
    return s.self.port;
  }

  void Start() {
    if (m_Thread.joinable()) return;
    m_bStop = false;
    m_Thread = std::thread([this] { Run(); });
  }
  void Stop() {
    m_bStop = true;
    if (m_Thread.joinable()) m_Thread.join();
    for (auto& [fd, s] : m_Sockets) close(fd);
    m_Sockets.clear();
  }

  // The outside ports given to the inside endpoint of port so far.
  std::vector<uint16_t> MappingsOf(uint16_t insidePort) const {
    std::lock_guard<std::mutex> hold(m_Lock);
    std::vector<uint16_t> ports;
    for (const auto& [fd, s] : m_Sockets)
      if (s.mapping && s.inside.port == insidePort) ports.push_back(s.self.port);
    return ports;
  }
  Counts GetCounts() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Counts;
  }

 private:
  struct Socket {
    int fd = -1;
    Endpoint self;        // the relay socket's own address
    Endpoint aliasOf;     // an alias: the outside service it stands for
    bool mapping = false;
    Endpoint inside;      // a mapping: its inside endpoint
    std::set<Endpoint> sentTo;  // a mapping: the remotes it has sent to
  };
  struct Pending {
    std::chrono::steady_clock::time_point due;
    uint64_t order;
    int fd;
    Endpoint to;
    std::vector<uint8_t> bytes;
    bool operator>(const Pending& o) const { return std::tie(due, order) > std::tie(o.due, o.order); }
  };

  static int OpenSocket() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(LOOPBACK);
    address.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }
  Socket& AddSocket(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    Socket& s = m_Sockets[fd];
    s.fd = fd;
    s.self = Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
    m_BySelf[s.self] = fd;
    return s;
  }

  // The mapping inside uses to reach to; made on first use.
  Socket* MappingFor(const Endpoint& inside, const Endpoint& to) {
    const Endpoint key = m_Mode == Mode::Cone ? Endpoint{} : to;
    auto found = m_Mappings.find({inside, key});
    if (found != m_Mappings.end()) return &m_Sockets[found->second];
    const int fd = OpenSocket();
    if (fd < 0) return nullptr;
    std::lock_guard<std::mutex> hold(m_Lock);
    Socket& s = AddSocket(fd);
    s.mapping = true;
    s.inside = inside;
    m_Mappings[{inside, key}] = fd;
    return &s;
  }

  void Queue(int fd, const Endpoint& to, const std::vector<uint8_t>& bytes) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    if (unit(m_Random) < m_Impairment.loss) {
      std::lock_guard<std::mutex> hold(m_Lock);
      ++m_Counts.lost;
      return;
    }
    std::uniform_int_distribution<uint32_t> delay(m_Impairment.minDelayMs,
                                                  std::max(m_Impairment.minDelayMs, m_Impairment.maxDelayMs));
    m_Pending.push(Pending{std::chrono::steady_clock::now() + std::chrono::milliseconds(delay(m_Random)), m_uOrder++,
                           fd, to, bytes});
    std::lock_guard<std::mutex> hold(m_Lock);
    ++m_Counts.forwarded;
  }

  // A datagram of from to the relay socket s.
  void OnDatagram(Socket& s, const Endpoint& from, const std::vector<uint8_t>& bytes) {
    const bool fromOutside = m_Outside.count(from) != 0;
    if (!fromOutside && !m_BySelf.count(from)) {
      // An inside endpoint sends to what s stands for.
      const Endpoint to = s.mapping ? s.self : s.aliasOf;
      Socket* mapping = MappingFor(from, to);
      if (!mapping) return;
      mapping->sentTo.insert(to);
      auto target = m_BySelf.find(to);
      if (target != m_BySelf.end() && m_Sockets[target->second].mapping)
        Arrive(m_Sockets[target->second], mapping->self, bytes);  // another NAT's mapping
      else
        Queue(mapping->fd, to, bytes);  // the outside service itself
      return;
    }
    if (s.mapping && fromOutside) Arrive(s, from, bytes);
  }

  // A datagram of from reaching the outside of mapping m.
  void Arrive(Socket& m, const Endpoint& from, const std::vector<uint8_t>& bytes) {
    if (!m.sentTo.count(from)) {
      std::lock_guard<std::mutex> hold(m_Lock);
      ++m_Counts.filtered;
      return;
    }
    // The inside endpoint sees it come from the socket that stands for from.
    auto alias = m_Outside.find(from);
    const int fd = alias != m_Outside.end() ? m_BySelf[alias->second] : m_BySelf[from];
    Queue(fd, m.inside, bytes);
  }

  void SendDue() {
    const auto now = std::chrono::steady_clock::now();
    while (!m_Pending.empty() && m_Pending.top().due <= now) {
      const Pending& p = m_Pending.top();
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(p.to.host);
      address.sin_port = htons(p.to.port);
      sendto(p.fd, p.bytes.data(), p.bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address), sizeof address);
      m_Pending.pop();
    }
  }

  void Run() {
    std::vector<uint8_t> buffer(65536);
    while (!m_bStop) {
      std::vector<pollfd> fds;
      for (const auto& [fd, s] : m_Sockets) fds.push_back(pollfd{fd, POLLIN, 0});
      poll(fds.data(), fds.size(), 1);
      for (const pollfd& p : fds) {
        if (!(p.revents & POLLIN)) continue;
        // Bounded per socket and pass.
        for (int i = 0; i < 256; ++i) {
          sockaddr_in from{};
          socklen_t size = sizeof from;
          const ssize_t n = recvfrom(p.fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
          if (n < 0) break;
          const std::vector<uint8_t> bytes(buffer.begin(), buffer.begin() + n);
          OnDatagram(m_Sockets[p.fd], Endpoint{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)}, bytes);
        }
      }
      SendDue();
    }
  }

  Mode m_Mode;
  std::mt19937 m_Random;
  Impairment m_Impairment;
  std::map<int, Socket> m_Sockets;
  std::map<Endpoint, int> m_BySelf;
  std::map<Endpoint, Endpoint> m_Outside;  // a service -> its alias
  std::map<std::pair<Endpoint, Endpoint>, int> m_Mappings;
  std::priority_queue<Pending, std::vector<Pending>, std::greater<Pending>> m_Pending;
  uint64_t m_uOrder = 0;
  mutable std::mutex m_Lock;  // m_Sockets' membership and the counts, read from the test's thread
  Counts m_Counts;
  std::atomic<bool> m_bStop{false};
  std::thread m_Thread;
};

}  // namespace CorvaneTest
