// Packets as a network manager takes them from a peer, for the board and
// match tests.
#pragma once
#include <cstdint>
#include <vector>

#include "game/net/NetworkManager.h"

namespace CorvaneTest {

inline Platform::Peer::Packet PacketFrom(uint64_t guid, const std::vector<uint8_t>& bytes) {
  Platform::Peer::Packet packet;
  packet.data = bytes;
  packet.guid = Platform::Peer::Guid{guid, 0xFFFF};
  Platform::Peer::Address::FromString("127.0.0.1", 40000, &packet.address);
  return packet;
}

// True when manager applied the packet, false when it dropped it.
inline bool TakePacket(NetworkManager* manager, uint64_t sender, const std::vector<uint8_t>& bytes) {
  const uint32_t dropped = manager->GetMessagesDropped();
  manager->HandlePacket(PacketFrom(sender, bytes));
  return manager->GetMessagesDropped() == dropped;
}

inline bool HasGameEvent(const NetworkManager* manager, int32_t code) {
  return manager->GetGameEventSends(code) > 0;
}

}  // namespace CorvaneTest
