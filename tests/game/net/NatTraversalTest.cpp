// Joining a host through the facilitator when both sit behind NATs, played by
// the tests' relay on loopback: behind cone NATs the punch succeeds (69) and
// the client connects to the host's public address directly; behind
// symmetric NATs it fails (68) and the client shows "ConnectionFailed". The
// relay itself: its mappings, its filter, its seeded loss and reordering.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "game/net/NetworkManager.h"
#include "host/Waits.h"
#include "support/NatRelay.h"
#include "support/PeerWaits.h"

using namespace Platform::Peer;
using CorvaneTest::NatRelay;
using CorvaneTest::WaitLimit;

namespace {

const std::string kNatPassword = "sorrel7@mist";

Address NatLoopback(uint16_t port) {
  Address address;
  Address::FromString("127.0.0.1", port, &address);
  return address;
}

struct PopupScreens : INetworkScreens {
  std::vector<std::string> popups;
  int32_t lobbies = 0;
  void ShowPopup(const char* name) override { popups.push_back(name); }
  void ClosePopup() override {}
  void ShowLobby() override { ++lobbies; }
  void AddLobbyChatText(const char*) override {}
  void AddChatMessage(const char*) override {}
};

// The facilitator (in-process), a relay in front of everyone else, a raw host
// peer and a client network manager behind it.
struct NatFixture : ::testing::Test {
  Peer facilitator, host;
  NetworkManager* client = nullptr;
  PopupScreens screens;
  CorvaneTest::PeerInbox inbox;
  std::unique_ptr<NatRelay> relay;
  uint16_t alias = 0;

  void Build(NatRelay::Mode mode, NatRelay::Impairment impairment) {
    ASSERT_TRUE(facilitator.Startup(8, 0, "127.0.0.1"));
    facilitator.SetFacilitator(true);
    facilitator.SetMaximumIncomingConnections(8);
    facilitator.SetIncomingPassword(kNatPassword);
    relay = std::make_unique<NatRelay>(mode, 63, impairment);
    alias = relay->AddOutside(facilitator.GetBoundPort());
    ASSERT_NE(alias, 0);
    relay->Start();

    ASSERT_TRUE(host.Startup(4, 0, "127.0.0.1"));
    host.SetMaximumIncomingConnections(3);
    host.SetIncomingPassword(kNatPassword);
    // Twice the game's tries: on a loaded machine the relay's thread and this
    // one can each be held off the cores for longer than one try lasts.
    host.SetPunchTiming(16, 150);
    ASSERT_TRUE(host.Connect(NatLoopback(alias), kNatPassword, 8, 250));
    ASSERT_TRUE(Run([&] { return inbox.Take(&host, ID_CONNECTION_REQUEST_ACCEPTED, nullptr); },
                    "the host on the facilitator through its NAT"));

    client = new NetworkManager();
    Corvane::ServiceSlot<INetworkScreens>::Set(&screens);
    client->BindAddress = "127.0.0.1";
    client->FacilitatorAddress = "127.0.0.1";
    client->FacilitatorPort = alias;
    client->ConnectAttempts = 16;
    client->ConnectIntervalMs = 150;
    ASSERT_TRUE(client->StartClient(0));
    ASSERT_TRUE(Run([&] { return client->GetPublicAddress().IsAssigned(); }, "the client's public address (200)"));
  }
  void TearDown() override {
    if (client) {
      Corvane::ServiceSlot<INetworkScreens>::Clear(&screens);
      client->Disconnect();
      delete client;
    }
    host.Shutdown();
    if (relay) relay->Stop();
    facilitator.Shutdown();
  }
  template <class Done>
  bool Run(Done done, const char* state) {
    WaitLimit wait(std::chrono::seconds(20));
    while (!done()) {
      if (!wait.Waiting(state)) return false;
      if (client) client->Update();
      inbox.Pump({&facilitator, &host});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool IsMappingOf(uint16_t outside, uint16_t inside) const {
    for (uint16_t port : relay->MappingsOf(inside))
      if (port == outside) return true;
    return false;
  }
};

}  // namespace

TEST_F(NatFixture, BehindConeNatsThePunchSucceedsAndTheClientConnectsDirectly) {
  Build(NatRelay::Mode::Cone, {0.05, 1, 25});
  // The facilitator sees the mapping, not the socket inside.
  const uint16_t inside = client->GetBoundPort();
  EXPECT_NE(client->GetPublicAddress().port, inside);
  EXPECT_TRUE(IsMappingOf(client->GetPublicAddress().port, inside));

  ASSERT_TRUE(client->JoinHost(host.GetMyGuid().value));
  ASSERT_TRUE(Run([&] { return client->IsConnectedClient(); }, "the client connected to the host"));
  EXPECT_TRUE(screens.popups.empty() || screens.popups.back() != "ConnectionFailed");
  EXPECT_EQ(client->GetHostGuid().value, host.GetMyGuid().value);
  // The connection runs between the two public addresses: the client's one
  // mapping on the host's side, the host's one mapping on the client's side.
  const std::vector<Address> connected = host.GetConnectionList(4);
  bool direct = false;
  for (const Address& a : connected) direct = direct || a.port == client->GetPublicAddress().port;
  EXPECT_TRUE(direct) << "the host does not see the client at its public address";
  EXPECT_EQ(relay->MappingsOf(inside).size(), 1u) << "a cone NAT maps one outside port per inside endpoint";
  const Address hostSeen = client->GetPeer()->GetAddressFromGuid(client->GetHostGuid());
  EXPECT_TRUE(IsMappingOf(hostSeen.port, host.GetBoundPort()));

  // Game messages cross the NATs both ways.
  client->SendChat("Bo: through");
  Packet got;
  ASSERT_TRUE(Run([&] { return inbox.Take(&host, 116, &got); }, "the client's chat on the host"));
  EXPECT_EQ(got.guid.value, client->GetMyGuid().value);
}

TEST_F(NatFixture, BehindSymmetricNatsThePunchFailsWithConnectionFailed) {
  Build(NatRelay::Mode::Symmetric, {0.0, 0, 5});
  ASSERT_TRUE(client->JoinHost(host.GetMyGuid().value));
  ASSERT_TRUE(Run([&] { return !screens.popups.empty(); }, "ConnectionFailed"));
  EXPECT_EQ(screens.popups.back(), "ConnectionFailed");
  EXPECT_FALSE(client->IsConnectedClient());
  // Every probe met a mapping that had never sent to its sender.
  EXPECT_GT(relay->GetCounts().filtered, 0u);
  // One mapping for the facilitator, another for the host's public address.
  EXPECT_GE(relay->MappingsOf(client->GetBoundPort()).size(), 2u);
  EXPECT_EQ(host.NumberOfConnections(), 1u) << "only the facilitator";
}

namespace {

// A plain UDP socket on 127.0.0.1 and a free port.
struct Udp {
  int fd = -1;
  uint16_t port = 0;
  Udp() {
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(NatRelay::LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    port = ntohs(a.sin_port);
  }
  ~Udp() { close(fd); }
  void Send(uint16_t to, uint8_t value) const {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(NatRelay::LOOPBACK);
    a.sin_port = htons(to);
    sendto(fd, &value, 1, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The datagrams that arrive until enough(count) holds, waited for by the
  // clock, and within quietMs after it (strays): (value, from port).
  template <class Enough>
  std::vector<std::pair<uint8_t, uint16_t>> Collect(Enough enough, const char* state, int quietMs = 100) const {
    using Clock = std::chrono::steady_clock;
    std::vector<std::pair<uint8_t, uint16_t>> got;
    WaitLimit wait(std::chrono::seconds(20));
    Clock::time_point quietEnd = Clock::time_point::max();
    while (Clock::now() < quietEnd) {
      uint8_t value = 0;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      if (recvfrom(fd, &value, 1, 0, reinterpret_cast<sockaddr*>(&from), &size) == 1)
        got.emplace_back(value, ntohs(from.sin_port));
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (quietEnd == Clock::time_point::max()) {
        if (enough(got.size()))
          quietEnd = Clock::now() + std::chrono::milliseconds(quietMs);
        else if (!wait.Waiting(state))
          break;
      }
    }
    return got;
  }
};

}  // namespace

TEST(NatRelay, MappingsFilterAndImpairmentFollowTheMode) {
  struct Case {
    NatRelay::Mode mode;
    size_t mappingsForTwo;
  };
  for (const Case& c : {Case{NatRelay::Mode::Cone, 1}, Case{NatRelay::Mode::Symmetric, 2}}) {
    Udp service, other, inside, second;
    NatRelay relay(c.mode, 1);
    const uint16_t toService = relay.AddOutside(service.port);
    const uint16_t toOther = relay.AddOutside(other.port);
    relay.Start();
    inside.Send(toService, 1);
    second.Send(toService, 2);
    auto got = service.Collect([](size_t n) { return n >= 2; }, "both datagrams at the service");
    ASSERT_EQ(got.size(), 2u);
    // Each inside endpoint has its own outside port; neither is the inside one.
    EXPECT_NE(got[0].second, got[1].second);
    const uint16_t mapped = got[0].first == 1 ? got[0].second : got[1].second;
    EXPECT_NE(mapped, inside.port);
    // An outside sender the mapping never sent to is filtered; the service is not.
    other.Send(mapped, 3);
    service.Send(mapped, 4);
    got = inside.Collect([&](size_t n) { return n >= 1 && relay.GetCounts().filtered >= 1; },
                         "the service's reply and the other's datagram filtered");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 4);
    EXPECT_EQ(got[0].second, toService) << "replies come from the alias the inside endpoint sent to";
    EXPECT_EQ(relay.GetCounts().filtered, 1u);
    // A second destination: the same outside port (cone) or a new one (symmetric).
    inside.Send(toOther, 5);
    got = other.Collect([](size_t n) { return n >= 1; }, "the datagram at the second destination");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second == mapped, c.mode == NatRelay::Mode::Cone);
    EXPECT_EQ(relay.MappingsOf(inside.port).size(), c.mappingsForTwo);
  }
}

TEST(NatRelay, LossDelayAndReorderingFollowTheSeed) {
  // The same seed loses the same datagrams; the delays let later ones overtake.
  std::vector<std::vector<uint8_t>> runs;
  for (int run = 0; run < 2; ++run) {
    Udp service, inside;
    NatRelay relay(NatRelay::Mode::Cone, 7, {0.3, 1, 40});
    const uint16_t alias = relay.AddOutside(service.port);
    relay.Start();
    for (uint8_t i = 0; i < 100; ++i) inside.Send(alias, i);
    std::vector<uint8_t> order;
    // Every datagram lost or forwarded, and the forwarded ones arrived.
    const auto all = [&](size_t n) {
      const NatRelay::Counts counts = relay.GetCounts();
      return counts.lost + counts.forwarded == 100 && n >= counts.forwarded;
    };
    for (const auto& [value, from] : service.Collect(all, "the hundred datagrams through the relay"))
      order.push_back(value);
    runs.push_back(order);
    EXPECT_GT(order.size(), 50u);
    EXPECT_LT(order.size(), 90u) << "about 30 of 100 are lost";
    EXPECT_FALSE(std::is_sorted(order.begin(), order.end())) << "nothing overtook";
    EXPECT_EQ(relay.GetCounts().lost + relay.GetCounts().forwarded, 100u);
  }
  std::vector<uint8_t> first = runs[0], second = runs[1];
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  EXPECT_EQ(first, second) << "the seed does not decide the losses";
}
