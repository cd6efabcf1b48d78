// The peer layer's own packets against hand-made bytes; a byte short or a
// byte more is refused.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/peer/Peer.h"

using namespace Platform::Peer;
using Bytes = std::vector<uint8_t>;

TEST(PeerPackets, WrittenAsLaidOutAndReadOnlyWhole) {
  // On the wire every address bit is inverted, 7F 00 00 01 becoming 80 FF FF FE, and the port goes
  // high byte first, 60020 being EA 74.
  const Address local{0x0100007F, 60020};  // 127.0.0.1 as it lies in memory
  uint8_t probe[PROBE_SIZE];
  WriteProbe(Probe{1, 0x0102030405060708ull}, probe);
  // Each row pairs a writer's output with the exact bytes and a reader for them. The readers get a
  // null output here, so they only accept or refuse. Numbers go high byte first, and the
  // handshake's password follows a length byte, 2 for "pw".
  const struct {
    const char* name;
    Bytes written, expected;
    std::function<bool(const Bytes&)> read;
  } cases[] = {
      {"handshake", WriteHandshake(Handshake{0x1122334455667788ull, "pw"}),
       {80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 2, 'p', 'w'},
       [](const Bytes& b) { return ReadHandshake(b.data(), b.size(), nullptr); }},
      {"reply", WriteHandshakeReply(HandshakeReply{9, local}),
       {81, 0, 0, 0, 0, 0, 0, 0, 9, 0x80, 0xFF, 0xFF, 0xFE, 0xEA, 0x74},
       [](const Bytes& b) { return ReadHandshakeReply(b.data(), b.size(), nullptr); }},
      {"go", WritePunchGo(PunchGo{7, local}), {83, 0, 0, 0, 0, 0, 0, 0, 7, 0x80, 0xFF, 0xFF, 0xFE, 0xEA, 0x74},
       [](const Bytes& b) { return ReadPunchGo(b.data(), b.size(), nullptr); }},
      {"request", WriteGuidMessage(ID_PUNCH_REQUEST, 7), {82, 0, 0, 0, 0, 0, 0, 0, 7},
       [](const Bytes& b) { return ReadGuidMessage(ID_PUNCH_REQUEST, b.data(), b.size(), nullptr); }},
      {"probe", Bytes(probe, probe + PROBE_SIZE), {'C', 'V', 'N', 'P', 1, 1, 2, 3, 4, 5, 6, 7, 8},
       [](const Bytes& b) { return ReadProbe(b.data(), b.size(), nullptr); }},
      {"relayed ping", WriteRelayStamp(ID_RELAY_PING, RelayStamp{7, 0x01020304}), {85, 0, 0, 0, 0, 0, 0, 0, 7, 1, 2, 3, 4},
       [](const Bytes& b) { return ReadRelayStamp(ID_RELAY_PING, b.data(), b.size(), nullptr); }},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.written, c.expected) << c.name;
    EXPECT_TRUE(c.read(c.expected)) << c.name;
    // Starts at 0, so a reader also meets an empty buffer, whose data() may be null: the size has
    // to be checked before the first byte is read.
    for (size_t n = 0; n < c.expected.size(); ++n)
      EXPECT_FALSE(c.read(Bytes(c.expected.begin(), c.expected.begin() + n))) << c.name << " cut to " << n;
    Bytes longer = c.expected;
    longer.push_back(0);
    EXPECT_FALSE(c.read(longer)) << c.name << " with a byte more";
  }
  // Values the readers give back; a probe of an unknown kind and a password
  // longer than its length byte are refused.
  Handshake hello;
  // A length byte reaches 255 at most, so 300 characters cannot be carried whole. The message is
  // still accepted, and what reads back is a password of MAX_PASSWORD characters.
  const Bytes bytes = WriteHandshake(Handshake{5, std::string(300, 'x')});
  ASSERT_TRUE(ReadHandshake(bytes.data(), bytes.size(), &hello));
  EXPECT_EQ(hello.password.size(), MAX_PASSWORD);
  HandshakeReply reply;
  const Bytes replyBytes = WriteHandshakeReply(HandshakeReply{9, local});
  ASSERT_TRUE(ReadHandshakeReply(replyBytes.data(), replyBytes.size(), &reply));
  EXPECT_EQ(reply.seen, local);
  // Byte 4 is the kind, right after the four letters; kind 1 was accepted above. The table holds
  // its own copy of the probe, so this change does not reach it.
  probe[4] = 2;
  EXPECT_FALSE(ReadProbe(probe, PROBE_SIZE, nullptr));
  // Index 3 is the "request" row, 9 bytes of id and guid, so moving rows in the table breaks this
  // check.
  EXPECT_FALSE(ReadGuidMessage(ID_PUNCH_REFUSED, cases[3].expected.data(), 9, nullptr)) << "a request read as a refusal";
  RelayStamp stamp;
  // The leading bytes, FE and A0, are above 7F, so a reader that widened them as signed values
  // would give back wrong numbers.
  const Bytes pong = WriteRelayStamp(ID_RELAY_PONG, RelayStamp{0xFEDCBA9876543210ull, 0xA0B0C0D0});
  ASSERT_TRUE(ReadRelayStamp(ID_RELAY_PONG, pong.data(), pong.size(), &stamp));
  EXPECT_EQ(stamp.guid, 0xFEDCBA9876543210ull);
  EXPECT_EQ(stamp.stamp, 0xA0B0C0D0u);
  EXPECT_FALSE(ReadRelayStamp(ID_RELAY_PING, pong.data(), pong.size(), nullptr)) << "a pong read as a ping";
}
