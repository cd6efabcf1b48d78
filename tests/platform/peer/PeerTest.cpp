// Peers over ENet on 127.0.0.1, each on a free port read back from its socket.
#include "platform/peer/Peer.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host/Waits.h"
#include "support/PeerWaits.h"

using namespace Platform::Peer;
using CorvaneTest::WaitLimit;

namespace {

const std::string kPassword = "sorrel7@mist";

CorvaneTest::PeerInbox g_Inbox;

bool WaitFor(std::vector<Peer*> peers, Peer* on, uint8_t id, Packet* out, const char* state,
             std::chrono::seconds limit = std::chrono::seconds(20)) {
  return g_Inbox.WaitFor(peers, on, id, out, state, limit);
}

Address Loopback(const Peer& peer) {
  Address address;
  Address::FromString("127.0.0.1", peer.GetBoundPort(), &address);
  return address;
}

}  // namespace

struct HostFixture : ::testing::Test {
  Peer host;
  void SetUp() override {
    g_Inbox.Clear();
    ASSERT_TRUE(host.Startup(8, 0, "127.0.0.1"));
    ASSERT_NE(host.GetBoundPort(), 0);
    host.SetMaximumIncomingConnections(3);
    host.SetIncomingPassword(kPassword);
  }
  bool Join(Peer& client, const std::string& password, uint8_t expect, const char* state) {
    if (!client.Startup(8, 0, "127.0.0.1")) return false;
    if (!client.Connect("127.0.0.1", host.GetBoundPort(), password, 4, 250)) return false;
    return WaitFor({&host, &client}, &client, expect, nullptr, state);
  }
};

TEST(PeerAddress, WireFormInvertsTheAddressAndSendsThePortBigEndian) {
  Address address;
  ASSERT_TRUE(Address::FromString("127.0.0.1", 60034, &address));
  uint8_t bytes[6];
  WriteAddress(address, bytes);
  const uint8_t expected[6] = {0x80, 0xFF, 0xFF, 0xFE, 0xEA, 0x82};
  EXPECT_EQ(0, std::memcmp(bytes, expected, 6));
  EXPECT_EQ(ReadAddress(bytes), address);
  EXPECT_EQ(address.ToString(), "127.0.0.1|60034");
  EXPECT_FALSE(Address::FromString("", 1, &address));
}

TEST(PeerStartup, APortInUseFailsAndEachStartHasANewGuid) {
  Peer first, second;
  ASSERT_TRUE(first.Startup(2, 0, "127.0.0.1"));
  EXPECT_FALSE(second.Startup(2, first.GetBoundPort(), "127.0.0.1"));
  EXPECT_FALSE(second.IsActive());
  const Guid before = first.GetMyGuid();
  ASSERT_TRUE(first.Startup(2, 0, "127.0.0.1"));
  EXPECT_NE(first.GetMyGuid().value, before.value);
  EXPECT_TRUE(first.GetMyGuid().IsAssigned());
}

// A program the game starts (a shader compiler, say) does not get the socket.
TEST(PeerStartup, TheSocketIsNotInheritedByChildPrograms) {
  Peer peer;
  ASSERT_TRUE(peer.Startup(2, 0, "127.0.0.1"));
  const int fd = peer.GetSocketDescriptor();
  ASSERT_GE(fd, 0);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  const std::string probe = "test -e /proc/self/fd/" + std::to_string(fd);
  EXPECT_NE(std::system(probe.c_str()), 0) << "the child program holds descriptor " << fd;
  peer.Shutdown();
  EXPECT_EQ(peer.GetSocketDescriptor(), -1);
}

// The socket's receive buffer grows up to what the system grants (Linux
// reports twice what it grants); before the start there is none.
TEST(PeerStartup, TheReceiveBufferGrowsUpToWhatTheSystemGrants) {
  Peer peer;
  EXPECT_EQ(peer.SetReceiveBuffer(1u << 20), 0u);
  ASSERT_TRUE(peer.Startup(1, 0, "127.0.0.1"));
  uint64_t most = 0;
  std::ifstream("/proc/sys/net/core/rmem_max") >> most;
  if (most < (256u << 10)) GTEST_SKIP() << "the system grants at most " << most << " bytes";
  const uint32_t small = peer.SetReceiveBuffer(64u << 10);
  EXPECT_GE(small, 64u << 10);
  const uint32_t wanted = 2u << 20;
  const uint32_t large = peer.SetReceiveBuffer(wanted);
  EXPECT_GE(large, std::min<uint64_t>(wanted, most));
  EXPECT_GT(large, small);
}

TEST_F(HostFixture, AcceptedConnectionsExchangeGuidsAndMessagesBothWays) {
  Peer client;
  ASSERT_TRUE(client.Startup(8, 0, "127.0.0.1"));
  ASSERT_TRUE(client.Connect("127.0.0.1", host.GetBoundPort(), kPassword, 4, 250));
  Packet accepted, incoming;
  ASSERT_TRUE(WaitFor({&host, &client}, &client, ID_CONNECTION_REQUEST_ACCEPTED, &accepted, "16 on the client"));
  EXPECT_EQ(accepted.guid.value, host.GetMyGuid().value);
  ASSERT_TRUE(WaitFor({&host, &client}, &host, ID_NEW_INCOMING_CONNECTION, &incoming, "19 on the host"));
  EXPECT_EQ(incoming.guid.value, client.GetMyGuid().value);
  EXPECT_EQ(host.NumberOfConnections(), 1u);

  // Reliable ordered: all of them, in order; unreliable sequenced arrives too on loopback.
  const uint64_t bytesBefore = host.GetBytesReceived();
  for (uint8_t i = 0; i < 20; ++i) {
    const uint8_t message[3] = {116, i, static_cast<uint8_t>(i * 3)};
    ASSERT_TRUE(client.Send(message, sizeof message, RELIABLE_ORDERED, UNASSIGNED_GUID, true));
  }
  for (uint8_t i = 0; i < 20; ++i) {
    Packet packet;
    ASSERT_TRUE(WaitFor({&host, &client}, &host, 116, &packet, "a chat message on the host"));
    ASSERT_EQ(packet.data.size(), 3u);
    EXPECT_EQ(packet.data[1], i);
    EXPECT_EQ(packet.guid, incoming.guid);
  }
  // The bytes received since startup count every message with ENet's headers.
  EXPECT_GT(host.GetBytesReceived() - bytesBefore, 20u * 3u);
  EXPECT_EQ(Peer().GetBytesReceived(), 0u);
  const uint8_t state[2] = {117, 7};
  ASSERT_TRUE(host.Send(state, sizeof state, UNRELIABLE_SEQUENCED, incoming.guid, false));
  Packet packet;
  ASSERT_TRUE(WaitFor({&host, &client}, &client, 117, &packet, "117 on the client"));
  EXPECT_EQ(packet.data[1], 7);
  EXPECT_GE(client.GetLastPing(accepted.guid), 0);
  EXPECT_EQ(client.GetLastPing(Guid{12345, 0}), -1);

  // A packet posing as a system message never reaches the other side as one.
  const uint8_t fake[1] = {ID_CONNECTION_LOST};
  client.Send(fake, 1, RELIABLE_ORDERED, UNASSIGNED_GUID, true);
  const uint8_t after[1] = {130};
  client.Send(after, 1, RELIABLE_ORDERED, UNASSIGNED_GUID, true);
  Packet next;
  ASSERT_TRUE(WaitFor({&host, &client}, &host, 130, &next, "the message after the fake"));
  for (const Packet& kept : g_Inbox.Kept(&host)) EXPECT_NE(kept.data[0], ID_CONNECTION_LOST);

  // Traffic over the last second is counted.
  WaitLimit wait(std::chrono::seconds(10));
  while (host.GetStatistics().bytesReceivedPerSecond == 0 && wait.Waiting("traffic statistics")) {
    host.Receive(nullptr);
    client.Receive(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(host.GetStatistics().bytesReceivedPerSecond, 0u);
}

TEST_F(HostFixture, WaitReturnsOnceADatagramWaits) {
  Peer idle;
  EXPECT_FALSE(idle.Wait(0));
  // No pings: the socket is quiet once the handshake is acknowledged.
  host.SetPingInterval(60000);
  Peer client;
  client.SetPingInterval(60000);
  ASSERT_TRUE(Join(client, kPassword, ID_CONNECTION_REQUEST_ACCEPTED, "16 on the client"));
  ASSERT_TRUE(WaitFor({&host, &client}, &host, ID_NEW_INCOMING_CONNECTION, nullptr, "19 on the host"));
  WaitLimit quiet(std::chrono::seconds(20));
  while (host.Wait(0) && quiet.Waiting("a quiet socket")) {
    host.Pump();
    client.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(host.Wait(30));
  const uint8_t message[2] = {120, 9};
  ASSERT_TRUE(client.Send(message, sizeof message, RELIABLE_ORDERED, UNASSIGNED_GUID, true));
  client.Flush();
  WaitLimit wait(std::chrono::seconds(20));
  bool woke = false;
  while (!(woke = host.Wait(100)) && wait.Waiting("the message's datagram")) {
  }
  EXPECT_TRUE(woke);
  Packet packet;
  ASSERT_TRUE(WaitFor({&host, &client}, &host, 120, &packet, "the message on the host"));
  EXPECT_EQ(packet.data[1], 9);
}

// Clients whose handshakes wait together on the host's socket are all taken
// in one service (ENet's pass ends at each connection it completes), not one
// a service while the rest of the socket waits.
TEST(PeerStartup, HandshakesWaitingTogetherAreAllTakenInOneService) {
  constexpr int kClients = 12;
  Peer host;
  ASSERT_TRUE(host.Startup(kClients, 0, "127.0.0.1"));
  host.SetMaximumIncomingConnections(kClients);
  host.SetIncomingPassword(kPassword);
  Peer clients[kClients];
  for (Peer& client : clients) {
    ASSERT_TRUE(client.Startup(1, 0, "127.0.0.1"));
    ASSERT_TRUE(client.Connect("127.0.0.1", host.GetBoundPort(), kPassword, 40, 250));
    client.Pump();  // the request goes out
  }
  // The host answers every request (no handshake can come yet: the clients
  // service nothing); then each client sends its handshake.
  WaitLimit wait(std::chrono::seconds(20));
  auto answered = [&] {
    for (Peer& client : clients)
      if (!client.Wait(0)) return false;
    return true;
  };
  while (!answered() && wait.Waiting("the host's answer to every client")) {
    host.Pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (Peer& client : clients) client.Pump();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int services = 0, taken = 0;
  Packet packet;
  while (taken < kClients && wait.Waiting("19 for every client")) {
    host.Pump();
    ++services;
    while (host.Next(&packet)) taken += packet.data[0] == ID_NEW_INCOMING_CONNECTION;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(taken, kClients);
  EXPECT_LE(services, 3) << "a service took about one connection";
}

TEST_F(HostFixture, RefusedConnectionsAllEndIn17) {
  // The wrong password, then a fourth client past the three incoming places.
  Peer wrong;
  EXPECT_TRUE(Join(wrong, "sorrel7@mis", ID_CONNECTION_ATTEMPT_FAILED, "17 for a wrong password"));
  EXPECT_EQ(host.NumberOfConnections(), 0u);
  Peer clients[3];
  for (Peer& client : clients)
    ASSERT_TRUE(Join(client, kPassword, ID_CONNECTION_REQUEST_ACCEPTED, "16 for the first three"));
  Peer fourth;
  EXPECT_TRUE(Join(fourth, kPassword, ID_CONNECTION_ATTEMPT_FAILED, "17 for the fourth client"));
  EXPECT_EQ(host.NumberOfConnections(), 3u);
  // Nobody listening: 17 once the attempts are spent.
  Peer lone;
  ASSERT_TRUE(lone.Startup(1, 0, "127.0.0.1"));
  Peer gone;
  ASSERT_TRUE(gone.Startup(1, 0, "127.0.0.1"));
  const uint16_t deadPort = gone.GetBoundPort();
  gone.Shutdown();
  ASSERT_TRUE(lone.Connect("127.0.0.1", deadPort, kPassword, 3, 200));
  EXPECT_TRUE(WaitFor({&lone}, &lone, ID_CONNECTION_ATTEMPT_FAILED, nullptr, "17 with nobody listening"));
}

TEST_F(HostFixture, ClosingAndShuttingDownNotify) {
  Peer a, b;
  ASSERT_TRUE(Join(a, kPassword, ID_CONNECTION_REQUEST_ACCEPTED, "16 for a"));
  ASSERT_TRUE(Join(b, kPassword, ID_CONNECTION_REQUEST_ACCEPTED, "16 for b"));
  a.CloseConnection(Loopback(host), true);
  EXPECT_TRUE(WaitFor({&host, &a, &b}, &host, ID_DISCONNECTION_NOTIFICATION, nullptr, "21 on the host"));
  // A shut-down tells every connection.
  host.Shutdown();
  EXPECT_TRUE(WaitFor({&b}, &b, ID_DISCONNECTION_NOTIFICATION, nullptr, "21 after the host shut down"));
}

TEST_F(HostFixture, BroadcastSkipsTheExcludedPeer) {
  Peer a, b;
  ASSERT_TRUE(Join(a, kPassword, ID_CONNECTION_REQUEST_ACCEPTED, "16 for a"));
  ASSERT_TRUE(Join(b, kPassword, ID_CONNECTION_REQUEST_ACCEPTED, "16 for b"));
  const uint8_t message[2] = {132, 1};
  ASSERT_TRUE(host.Send(message, 2, RELIABLE_ORDERED, a.GetMyGuid(), true));
  const uint8_t marker[2] = {132, 2};
  ASSERT_TRUE(host.Send(marker, 2, RELIABLE_ORDERED, UNASSIGNED_GUID, true));
  Packet got;
  ASSERT_TRUE(WaitFor({&host, &a, &b}, &b, 132, &got, "132 on b"));
  EXPECT_EQ(got.data[1], 1);
  ASSERT_TRUE(WaitFor({&host, &a, &b}, &a, 132, &got, "132 on a"));
  EXPECT_EQ(got.data[1], 2) << "the excluded peer got the broadcast";
}

namespace {

// A host of one connection and a client connected to it (16 on the client).
bool ConnectPair(Peer& host, Peer& client, Packet* accepted) {
  if (!host.Startup(2, 0, "127.0.0.1")) return false;
  host.SetMaximumIncomingConnections(1);
  host.SetIncomingPassword(kPassword);
  return client.Startup(2, 0, "127.0.0.1") &&
         client.Connect("127.0.0.1", host.GetBoundPort(), kPassword, 4, 250) &&
         WaitFor({&host, &client}, &client, ID_CONNECTION_REQUEST_ACCEPTED, accepted, "16");
}

}  // namespace

TEST(PeerLost, AHostKilledWithoutNoticeIsLost) {
  Peer host, client;
  ASSERT_TRUE(ConnectPair(host, client, nullptr));
  // No more servicing on the host's side: as if its process were killed.
  EXPECT_TRUE(WaitFor({&client}, &client, ID_CONNECTION_LOST, nullptr, "22 for a silent host",
                      std::chrono::seconds(30)));
}

TEST(PeerLost, AStalledPeerReadsTheAnswersThatWaitedBeforeJudgingItsConnections) {
  // A frame far longer than the limits: the other side answered in time,
  // its acknowledgements only waited in the stalled peer's socket.
  Peer host, client;
  ASSERT_TRUE(ConnectPair(host, client, nullptr));
  host.SetLostTimeouts(300, 600);
  client.SetLostTimeouts(20000, 20000);
  const uint8_t before[2] = {132, 1};
  ASSERT_TRUE(host.Send(before, sizeof before, RELIABLE_ORDERED, UNASSIGNED_GUID, true));
  Packet packet;
  while (host.Receive(&packet)) {
  }  // the last call serviced the peer and sent the message
  const auto stallUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < stallUntil) {
    while (client.Receive(&packet)) EXPECT_NE(packet.data[0], ID_CONNECTION_LOST);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const uint8_t after[2] = {133, 1};
  ASSERT_TRUE(client.Send(after, sizeof after, RELIABLE_ORDERED, UNASSIGNED_GUID, true));
  EXPECT_TRUE(WaitFor({&host, &client}, &host, 133, nullptr, "a message after the stall"));
  EXPECT_EQ(host.NumberOfConnections(), 1u);
  EXPECT_EQ(client.NumberOfConnections(), 1u);
}

TEST(PeerLost, ASilenceWithinTheLostTimeoutsKeepsTheConnection) {
  // A map load may hold a peer's frames for seconds: with longer lost
  // timeouts a host silent for 7 s (past the usual 5) is still there.
  Peer host, client;
  Packet accepted;
  ASSERT_TRUE(ConnectPair(host, client, &accepted));
  // Both sides: the silent one judges its own unanswered messages when it wakes.
  client.SetLostTimeouts(20000, 20000);
  host.SetLostTimeouts(20000, 20000);
  // The client keeps sending reliable messages the silent host does not acknowledge.
  const auto silentUntil = std::chrono::steady_clock::now() + std::chrono::seconds(7);
  const uint8_t ping[2] = {132, 1};
  while (std::chrono::steady_clock::now() < silentUntil) {
    client.Send(ping, sizeof ping, RELIABLE_ORDERED, UNASSIGNED_GUID, true);
    Packet packet;
    while (client.Receive(&packet)) EXPECT_NE(packet.data[0], ID_CONNECTION_LOST) << "lost during the silence";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(client.NumberOfConnections(), 1u);
  // Serviced again, the host takes the messages and the connection goes on.
  Packet got;
  EXPECT_TRUE(WaitFor({&host, &client}, &host, 132, &got, "a message after the silence"));
  EXPECT_GE(client.GetLastPing(accepted.guid), 0);
}

// A message sent after the last service goes out on a flush, while the
// sender services nothing more (as in a long frame).
TEST_F(HostFixture, AFlushPutsWhatWasSentOnTheWire) {
  Peer a;
  ASSERT_TRUE(Join(a, kPassword, ID_CONNECTION_REQUEST_ACCEPTED, "16 for a"));
  const uint8_t message[2] = {133, 7};
  ASSERT_TRUE(host.Send(message, 2, RELIABLE_ORDERED, a.GetMyGuid(), false));
  host.Flush();
  Packet got;
  ASSERT_TRUE(WaitFor({&a}, &a, 133, &got, "133 on a with only a serviced", std::chrono::seconds(5)));
  EXPECT_EQ(got.data[1], 7);
}

namespace {

// A host of 100 slots, pinging after pingMs of quiet, lost after 1 to 2 s
// unanswered.
bool StartManySlots(Peer& host, uint32_t pingMs, bool pingOnlySilent) {
  if (!host.Startup(100, 0, "127.0.0.1")) return false;
  host.SetMaximumIncomingConnections(100);
  host.SetIncomingPassword(kPassword);
  host.SetPingInterval(pingMs);
  host.SetLostTimeouts(1000, 2000);
  host.SetPingOnlySilent(pingOnlySilent);
  return true;
}

// A client of host with its own pings after pingMs of quiet.
bool JoinMany(Peer& host, Peer& client, uint32_t pingMs, std::vector<Peer*> pumped) {
  client.SetPingInterval(pingMs);
  client.SetLostTimeouts(20000, 20000);
  pumped.push_back(&client);
  return client.Startup(1, 0, "127.0.0.1") && client.Connect("127.0.0.1", host.GetBoundPort(), kPassword, 4, 250) &&
         WaitFor(pumped, &client, ID_CONNECTION_REQUEST_ACCEPTED, nullptr, "16 on the client") &&
         WaitFor(pumped, &host, ID_NEW_INCOMING_CONNECTION, nullptr, "19 on the host");
}

}  // namespace

// A client that sends an unreliable message every 20 ms and nothing the host
// acknowledges back: by default the host, hearing no acknowledgement, pings
// it every interval; with pings only for silent connections it sends it
// nothing at all.
TEST(PeerPings, OnlyConnectionsGoneSilentArePingedWhenAsked) {
  struct Case {
    bool pingOnlySilent;
    bool pinged;
  };
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.pingOnlySilent ? "pings only for silent connections" : "pings by acknowledgements");
    g_Inbox.Clear();
    Peer host, client;
    // A busy machine may hold this process longer than a ping interval: both
    // the interval and the run stretch with its load.
    const double stretch = CorvaneTest::LoadStretch();
    ASSERT_TRUE(StartManySlots(host, static_cast<uint32_t>(500 * stretch), c.pingOnlySilent));
    ASSERT_TRUE(JoinMany(host, client, 60000, {&host}));
    // The handshake's acknowledgements settle, well within the ping interval.
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < settled) {
      g_Inbox.Pump({&host, &client});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const uint64_t before = client.GetBytesReceived();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(2000 * stretch));
    int sent = 0;
    while (std::chrono::steady_clock::now() < end) {
      const uint8_t message[2] = {140, static_cast<uint8_t>(++sent)};
      ASSERT_TRUE(client.Send(message, sizeof message, UNRELIABLE_SEQUENCED, UNASSIGNED_GUID, true));
      // The message goes out before the host reads its socket.
      g_Inbox.Pump({&client, &host});
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const uint64_t received = client.GetBytesReceived() - before;
    int heard = 0;
    while (g_Inbox.Take(&host, 140, nullptr)) ++heard;
    EXPECT_GT(heard, sent / 2) << "the client's messages did not reach the host";
    if (c.pinged)
      EXPECT_GT(received, 0u) << "no pings from a host that hears no acknowledgements";
    else
      EXPECT_EQ(received, 0u) << "the host pinged a client it kept hearing from";
    EXPECT_EQ(host.NumberOfConnections(), 1u);
  }
}

// With pings only for silent connections, a host of many slots (whose
// passes leave out ENet's walk before the read while datagrams wait) kept
// busy by one client's reliable messages and another's pings keeps both and
// takes every message in order, while a third client that went silent (no
// pings, no answers) is found lost.
TEST(PeerPings, ABusyHostKeepsThePingingAndFindsTheSilentLost) {
  g_Inbox.Clear();
  Peer host, talker, pinger, silent;
  ASSERT_TRUE(StartManySlots(host, 300, true));
  ASSERT_TRUE(JoinMany(host, talker, 60000, {&host}));
  ASSERT_TRUE(JoinMany(host, pinger, 100, {&host, &talker}));
  ASSERT_TRUE(JoinMany(host, silent, 60000, {&host, &talker, &pinger}));
  // From here the silent client is never serviced again.
  uint32_t next = 0, expected = 0;
  bool lost = false;
  Packet dropped;
  WaitLimit wait(std::chrono::seconds(20));
  while (!lost && wait.Waiting("22 for the silent client")) {
    for (int i = 0; i < 4; ++i) {
      ++next;
      const uint8_t message[5] = {141, static_cast<uint8_t>(next), static_cast<uint8_t>(next >> 8),
                                  static_cast<uint8_t>(next >> 16), static_cast<uint8_t>(next >> 24)};
      ASSERT_TRUE(talker.Send(message, sizeof message, RELIABLE_ORDERED, UNASSIGNED_GUID, true));
    }
    g_Inbox.Pump({&talker, &pinger, &host});
    Packet packet;
    while (g_Inbox.Take(&host, 141, &packet)) {
      const uint32_t n = packet.data[1] | packet.data[2] << 8 | packet.data[3] << 16 | uint32_t(packet.data[4]) << 24;
      ASSERT_EQ(n, ++expected) << "a reliable message came out of order or not at all";
    }
    lost = g_Inbox.Take(&host, ID_CONNECTION_LOST, &dropped);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(lost);
  EXPECT_EQ(dropped.address, Loopback(silent)) << "the lost connection was not the silent client's";
  EXPECT_EQ(host.NumberOfConnections(), 2u);
  EXPECT_GT(expected, 0u);
  // The others go on a while longer.
  const auto longer = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < longer) {
    g_Inbox.Pump({&talker, &pinger, &host});
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(g_Inbox.Take(&host, ID_CONNECTION_LOST, nullptr));
  EXPECT_FALSE(g_Inbox.Take(&talker, ID_CONNECTION_LOST, nullptr));
  EXPECT_FALSE(g_Inbox.Take(&pinger, ID_CONNECTION_LOST, nullptr));
  EXPECT_EQ(host.NumberOfConnections(), 2u);
}

// A host of many slots flushes each connection it sent to on its own: long
// messages (many datagrams each) to two of three clients go on the wire
// whole at a flush, with the host serviced no more, and the host's slots
// are all there afterwards.
TEST(PeerFlush, AHostOfManySlotsPutsEachLongMessageOnTheWire) {
  g_Inbox.Clear();
  Peer host, a, b, idle;
  ASSERT_TRUE(StartManySlots(host, 60000, true));
  ASSERT_TRUE(JoinMany(host, a, 60000, {&host}));
  ASSERT_TRUE(JoinMany(host, b, 60000, {&host, &a}));
  ASSERT_TRUE(JoinMany(host, idle, 60000, {&host, &a, &b}));
  g_Inbox.Pump({&host, &a, &b, &idle});
  std::vector<uint8_t> message(6000);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 + 3);
  message[0] = 143;
  for (Peer* to : {&a, &b}) {
    message[1] = to == &a ? 1 : 2;
    ASSERT_TRUE(host.Send(message.data(), message.size(), RELIABLE_ORDERED, host.GetGuidFromAddress(Loopback(*to)),
                          false));
  }
  host.Flush();
  for (Peer* to : {&a, &b}) {
    Packet got;
    ASSERT_TRUE(WaitFor({to}, to, 143, &got, "the long message with only its receiver serviced",
                        std::chrono::seconds(5)));
    message[1] = to == &a ? 1 : 2;
    EXPECT_TRUE(got.data == message) << "the long message came changed";
  }
  EXPECT_FALSE(g_Inbox.Take(&idle, 143, nullptr));
  EXPECT_EQ(host.NumberOfConnections(), 3u);
  EXPECT_EQ(host.GetConnectionList(100).size(), 3u);
  // The host goes on: a message from the idle client reaches it.
  const uint8_t hello[2] = {144, 5};
  ASSERT_TRUE(idle.Send(hello, sizeof hello, RELIABLE_ORDERED, UNASSIGNED_GUID, true));
  EXPECT_TRUE(WaitFor({&host, &a, &b, &idle}, &host, 144, nullptr, "a message after the flush"));
}
