// The facilitator program, started by the test on 127.0.0.1 and a free port:
// password-checked connections, each told its public address, and punches
// brokered between a client and a host.
#include <gtest/gtest.h>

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
