// Reads arbitrary bytes as each of the peer layer's own packets (handshake,
// its reply, punch requests, go-aheads and refusals, relayed pings and their
// answers, punch probes) and hands them to a peer as a raw datagram. What a
// reader takes must write back to exactly the bytes it was read from; nothing
// may read past the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/peer/Peer.h"

namespace {

void Same(const std::vector<uint8_t>& written, const uint8_t* data, size_t size) {
  if (written.size() != size || std::memcmp(written.data(), data, size) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace Platform::Peer;
  static const bool s_bQuiet = (SetLogCallback([](int, const char*) {}), true);
  (void)s_bQuiet;
  static Peer* peer = new Peer();
  if (Handshake hello; ReadHandshake(data, size, &hello)) {
    if (hello.password.size() > MAX_PASSWORD) std::abort();
    Same(WriteHandshake(hello), data, size);
  }
  if (HandshakeReply reply; ReadHandshakeReply(data, size, &reply)) Same(WriteHandshakeReply(reply), data, size);
  if (PunchGo go; ReadPunchGo(data, size, &go)) Same(WritePunchGo(go), data, size);
  for (uint8_t id : {ID_PUNCH_REQUEST, ID_PUNCH_REFUSED}) {
    uint64_t guid = 0;
    if (ReadGuidMessage(id, data, size, &guid)) Same(WriteGuidMessage(id, guid), data, size);
  }
  for (uint8_t id : {ID_RELAY_PING, ID_RELAY_PONG}) {
    RelayStamp stamp;
    if (ReadRelayStamp(id, data, size, &stamp)) Same(WriteRelayStamp(id, stamp), data, size);
  }
  if (Probe probe; ReadProbe(data, size, &probe)) {
    if (probe.kind > 1) std::abort();
    uint8_t bytes[PROBE_SIZE];
    WriteProbe(probe, bytes);
    Same(std::vector<uint8_t>(bytes, bytes + PROBE_SIZE), data, size);
  }
  // A datagram no punch waits for is taken (a probe) or left to ENet, never acted on.
  const int taken = peer->OnRawDatagram(data, size, Address{0x0100007F, 9});
  if (taken != 0 && taken != 1) std::abort();
  if (Probe probe; ReadProbe(data, size, &probe) && taken != 1) std::abort();
  return 0;
}
