// A host passing received packets on: the buffer ENet received goes out as it
// is, the copies the host keeps hold their bytes after ENet and the peer let
// go of it, and a relay asked for another reliability than the packet came
// with still gets it.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/peer/Peer.h"
#include "support/NatRelay.h"
#include "support/PeerWaits.h"

using namespace Platform::Peer;
using CorvaneTest::NatRelay;

namespace {

const std::string kRelayPassword = "sorrel7@mist";

struct Star {
  Peer host, a, b;
  CorvaneTest::PeerInbox inbox;
  std::vector<Peer*> all{&host, &a, &b};

  bool StartHost() {
    if (!host.Startup(4, 0, "127.0.0.1")) return false;
    host.SetMaximumIncomingConnections(2);
    host.SetIncomingPassword(kRelayPassword);
    return true;
  }
  // a straight to the host, b at bPort (the host's own unless given).
  bool Join(uint16_t bPort = 0) {
    return a.Startup(1, 0, "127.0.0.1") && b.Startup(1, 0, "127.0.0.1") &&
           a.Connect("127.0.0.1", host.GetBoundPort(), kRelayPassword, 8, 500) &&
           b.Connect("127.0.0.1", bPort ? bPort : host.GetBoundPort(), kRelayPassword, 20, 500) &&
           inbox.WaitFor(all, &a, ID_CONNECTION_REQUEST_ACCEPTED, nullptr, "16 on a") &&
           inbox.WaitFor(all, &b, ID_CONNECTION_REQUEST_ACCEPTED, nullptr, "16 on b", std::chrono::seconds(30));
  }
};

std::vector<uint8_t> FilledMessage(uint8_t id, size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  bytes[0] = id;
  for (size_t i = 1; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed * 31u + i * 7u);
  return bytes;
}

}  // namespace

TEST(PeerRelay, ReceivedBytesGoOnAsTheyCameAndOutliveThePeer) {
  Star star;
  ASSERT_TRUE(star.StartHost());
  ASSERT_TRUE(star.Join());
  // Sizes from a few bytes to one past ENet's fragment size.
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t i = 0; i < 24; ++i) {
    sent.push_back(FilledMessage(116, i == 12 ? 3000 : 2 + i * 7, i));
    ASSERT_TRUE(star.a.Send(sent.back().data(), sent.back().size(), RELIABLE_ORDERED, UNASSIGNED_GUID, true));
  }
  // Each packet is passed on and kept; the one it came in is then reused for the next.
  std::vector<PacketBytes> kept;
  Packet packet;
  for (const std::vector<uint8_t>& bytes : sent) {
    ASSERT_TRUE(star.inbox.WaitFor(star.all, &star.host, 116, &packet, "a's message on the host"));
    ASSERT_TRUE(packet.data == bytes);
    EXPECT_EQ(star.host.SendToAll(packet.data, RELIABLE_ORDERED, packet.guid, UNASSIGNED_ADDRESS), 1u);
    kept.push_back(packet.data);
    EXPECT_TRUE(kept.back().Shares(packet.data));
  }
  packet = Packet{};
  for (const std::vector<uint8_t>& bytes : sent) {
    Packet got;
    ASSERT_TRUE(star.inbox.WaitFor(star.all, &star.b, 116, &got, "the relayed message on b"));
    EXPECT_TRUE(got.data == bytes) << "relayed " << got.data.size() << " bytes of " << bytes.size();
  }
  EXPECT_FALSE(star.inbox.Take(&star.a, 116, nullptr)) << "the sender heard itself";
  // The host's connections and ENet itself are gone; the kept copies are not.
  star.host.Shutdown();
  star.inbox.Clear();
  ASSERT_EQ(kept.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(kept[i] == sent[i]) << "kept message " << i;
  // Copies and moves share one buffer; a cleared one holds nothing.
  PacketBytes copy = kept[3], moved = std::move(kept[4]);
  EXPECT_TRUE(copy.Shares(kept[3]));
  const PacketBytes& same = copy;
  copy = same;
  EXPECT_TRUE(copy == sent[3]) << "assigned to itself";
  EXPECT_TRUE(moved == sent[4]);
  EXPECT_TRUE(kept[4].empty());
  copy.clear();
  EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(kept[3] == sent[3]);
}

// Over a link that drops a fifth of the datagrams, messages that came in
// unreliable and are passed on reliable all arrive, in order: the relay goes
// out in a packet made for its own reliability, not the received one.
TEST(PeerRelay, ARelayTakesTheReliabilityItIsAskedFor) {
  Star star;
  ASSERT_TRUE(star.StartHost());
  NatRelay link(NatRelay::Mode::Cone, 29, {0.2, 0, 0});
  const uint16_t alias = link.AddOutside(star.host.GetBoundPort());
  ASSERT_NE(alias, 0);
  link.Start();
  // Resends of resends over the lossy link take time, not the connection.
  star.host.SetLostTimeouts(20000, 30000);
  star.b.SetLostTimeouts(20000, 30000);
  ASSERT_TRUE(star.Join(alias));
  // One at a time, so none is dropped on a's own loss-free way in.
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t i = 0; i < 30; ++i) {
    sent.push_back(FilledMessage(117, 6, i));
    ASSERT_TRUE(star.a.Send(sent.back().data(), sent.back().size(), UNRELIABLE_SEQUENCED, UNASSIGNED_GUID, true));
    Packet packet;
    ASSERT_TRUE(star.inbox.WaitFor(star.all, &star.host, 117, &packet, "a's unreliable message on the host"));
    ASSERT_TRUE(packet.data == sent.back());
    EXPECT_EQ(star.host.SendToAll(packet.data, RELIABLE_ORDERED, packet.guid, UNASSIGNED_ADDRESS), 1u);
  }
  for (size_t i = 0; i < sent.size(); ++i) {
    Packet got;
    ASSERT_TRUE(star.inbox.WaitFor(star.all, &star.b, 117, &got, "the relayed message on b", std::chrono::seconds(30)))
        << "message " << i << " of " << sent.size() << " lost";
    EXPECT_TRUE(got.data == sent[i]) << "message " << i << " out of order";
  }
  EXPECT_GT(link.GetCounts().lost, 0u) << "the link lost nothing";
  star.host.Shutdown();
  link.Stop();
}
