// Feeds arbitrary bytes to the network manager's dispatcher as one received
// packet: the first byte sets this peer's role (offline, host, client) and
// whether the sender is the host; the rest is the packet. The codec's check
// must agree with itself, and nothing may crash or read past the bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "game/net/GameMessages.h"
#include "game/net/NetworkManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static NetworkManager* manager = new NetworkManager();
  if (size < 2) return 0;
  const uint8_t role = data[0] % 3;
  const bool fromHost = (data[0] & 4) != 0;
  manager->SetRole(role == 1, role == 2);
  manager->SetHostGuid(Platform::Peer::Guid{0x5EED, 7});
  Platform::Peer::Packet packet;
  packet.data.assign(data + 1, data + size);
  packet.guid = fromHost ? Platform::Peer::Guid{0x5EED, 7} : Platform::Peer::Guid{0xC0FFEE, 3};
  const char* why = nullptr;
  const bool first = GameMessages::Check(packet.data.data(), packet.data.size(), &why);
  if (!first && !why) std::abort();
  if (first != GameMessages::Check(packet.data.data(), packet.data.size(), nullptr)) std::abort();
  manager->HandlePacket(packet);
  return 0;
}
