// The facilitator program, started by the test on 127.0.0.1 and a free port:
// password-checked connections, each told its public address, punches
// brokered between a client and a host, and round trips relayed to a host.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/peer/Peer.h"
#include "support/FacilitatorProcess.h"
#include "support/PeerWaits.h"

using namespace Platform::Peer;

namespace {

const std::string kPassword = "sorrel7@mist";

}  // namespace

struct FacilitatorFixture : ::testing::Test {
  CorvaneTest::FacilitatorProcess facilitator;
  CorvaneTest::PeerInbox inbox;
  Address facilitatorAddress;

  void SetUp() override {
    ASSERT_TRUE(facilitator.Start(FACILITATOR_BINARY)) << "the facilitator did not start";
    ASSERT_TRUE(Address::FromString("127.0.0.1", facilitator.Port(), &facilitatorAddress));
  }
  // Starts peer and connects it; the 200 it gets back is handed out in lobby.
  bool Connect(Peer& peer, Packet* lobby, const std::string& password = kPassword) {
    if (!peer.Startup(8, 0, "127.0.0.1")) return false;
    peer.SetPunchTiming(6, 100);
    if (!peer.Connect(facilitatorAddress, password, 6, 250)) return false;
    return inbox.WaitFor({&peer}, &peer, ID_CONNECTION_REQUEST_ACCEPTED, nullptr, "16 from the facilitator") &&
           inbox.WaitFor({&peer}, &peer, ID_LOBBY_ADDRESS, lobby, "200 from the facilitator");
  }
};

TEST_F(FacilitatorFixture, TellsEachPeerItsAddressAndRefusesAWrongPassword) {
  Peer peer;
  Packet lobby;
  ASSERT_TRUE(Connect(peer, &lobby));
  ASSERT_EQ(lobby.data.size(), 7u);
  EXPECT_EQ(lobby.address, facilitatorAddress);
  const Address seen = ReadAddress(lobby.data.data() + 1);
  EXPECT_EQ(seen.ToString(false), "127.0.0.1");
  EXPECT_EQ(seen.port, peer.GetBoundPort());

  Peer stranger;
  ASSERT_TRUE(stranger.Startup(2, 0, "127.0.0.1"));
  ASSERT_TRUE(stranger.Connect(facilitatorAddress, "guess", 4, 250));
  EXPECT_TRUE(inbox.WaitFor({&stranger, &peer}, &stranger, ID_CONNECTION_ATTEMPT_FAILED, nullptr,
                            "17 for a wrong password"));
}

TEST_F(FacilitatorFixture, BrokersAPunchToTheHostAndRefusesAnUnknownOne) {
  Peer host, client;
  Packet lobby;
  ASSERT_TRUE(Connect(host, &lobby));
  host.SetMaximumIncomingConnections(3);
  host.SetIncomingPassword(kPassword);
  ASSERT_TRUE(Connect(client, &lobby));

  // A GUID the facilitator does not know: 68.
  ASSERT_TRUE(client.OpenNAT(Guid{0x1234, 0}, facilitatorAddress));
  EXPECT_TRUE(inbox.WaitFor({&host, &client}, &client, ID_NAT_PUNCHTHROUGH_FAILED, nullptr, "68 for a stranger"));

  // The host: 69 from the host's own address, then a direct connection.
  ASSERT_TRUE(client.OpenNAT(host.GetMyGuid(), facilitatorAddress));
  Packet punched;
  ASSERT_TRUE(inbox.WaitFor({&host, &client}, &client, ID_NAT_PUNCHTHROUGH_SUCCEEDED, &punched, "69 on the client"));
  EXPECT_EQ(punched.address.port, host.GetBoundPort());
  EXPECT_EQ(punched.guid.value, host.GetMyGuid().value);
  ASSERT_TRUE(client.Connect(punched.address, kPassword, 6, 250));
  Packet accepted;
  ASSERT_TRUE(inbox.WaitFor({&host, &client}, &client, ID_CONNECTION_REQUEST_ACCEPTED, &accepted, "16 from the host"));
  EXPECT_EQ(accepted.guid.value, host.GetMyGuid().value);
  EXPECT_EQ(client.NumberOfConnections(), 2u);

  // The facilitator stops: both ends hear of it.
  EXPECT_EQ(facilitator.Stop(), 0);
  Packet closed;
  ASSERT_TRUE(inbox.WaitFor({&host, &client}, &host, ID_DISCONNECTION_NOTIFICATION, &closed, "21 on the host"));
  EXPECT_EQ(closed.address, facilitatorAddress);
}

// A client's ping through the facilitator comes back from the host with the
// round trip; a ping to a GUID the facilitator does not know never does.
TEST_F(FacilitatorFixture, RelaysAPingToTheHostAndBackButNotToAStranger) {
  Peer host, client;
  Packet lobby;
  ASSERT_TRUE(Connect(host, &lobby));
  ASSERT_TRUE(Connect(client, &lobby));
  EXPECT_EQ(client.GetRelayedPing(host.GetMyGuid().value), -1) << "nothing measured yet";
  EXPECT_FALSE(client.PingThrough(host.GetMyGuid(), Address{0x0100007F, 1})) << "no facilitator there";
  const uint64_t stranger = 0x1234;
  ASSERT_TRUE(client.PingThrough(Guid{stranger, 0xFFFF}, facilitatorAddress));
  // Unreliable: a ping lost on the way is sent again.
  CorvaneTest::WaitLimit wait(std::chrono::seconds(20));
  auto next = std::chrono::steady_clock::time_point{};
  while (client.GetRelayedPing(host.GetMyGuid().value) < 0 && wait.Waiting("the host's answer")) {
    if (std::chrono::steady_clock::now() >= next) {
      ASSERT_TRUE(client.PingThrough(host.GetMyGuid(), facilitatorAddress));
      next = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    }
    inbox.Pump({&host, &client});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_GE(client.GetRelayedPing(host.GetMyGuid().value), 0);
  EXPECT_EQ(client.GetRelayedPing(stranger), -1) << "a stranger answered";
  // The relay's messages stay inside the layer.
  for (Peer* peer : {&host, &client})
    for (const Packet& packet : inbox.Kept(peer))
      EXPECT_TRUE(packet.data[0] != ID_RELAY_PING && packet.data[0] != ID_RELAY_PONG);
}
