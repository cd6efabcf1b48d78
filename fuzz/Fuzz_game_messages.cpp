// Feeds arbitrary bytes to the network manager's dispatcher as one received
// packet: the first byte sets this peer's role (offline, host, client),
// whether the sender is the host and (bit 6) whether the other sender has a
// row on the board; the rest is the packet. The codec's check
// must agree with itself, and nothing may crash or read past the bytes. The
// packets arrive in a running engine with the demo level loaded (its map
// actors, spawners and pick-ups by network id) and the weapons listed, so the
// receivers of AI states, map actor damage, gameplay effects and bullets find
// what they name.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzEngine.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/net/GameMessages.h"
#include "game/net/NetworkManager.h"

namespace {

const uint8_t* s_pData = nullptr;
size_t s_uSize = 0;

void LoadLevel(uint64_t frame) {
  Corvane::SceneManager* manager = Corvane::SceneManager::Get();
  Corvane::Scene* scene = manager ? manager->GetMainScene() : nullptr;
  if (scene && frame == 1) scene->Load("demo.scene", true);
}

void Dispatch(uint64_t frame) {
  static NetworkManager* manager = new NetworkManager();
  if (frame != 1) return;
  const uint8_t* data = s_pData;
  const size_t size = s_uSize;
  const uint8_t role = data[0] % 3;
  const bool fromHost = (data[0] & 4) != 0;
  manager->SetRole(role == 1, role == 2);
  manager->SetHostGuid(Platform::Peer::Guid{0x5EED, 7});
  Platform::Peer::Packet packet;
  packet.data.assign(data + 1, data + size);
  packet.guid = fromHost ? Platform::Peer::Guid{0x5EED, 7} : Platform::Peer::Guid{0xC0FFEE, 3};
  if ((data[0] & 0x40) == 0) {
    manager->GetBoard().Remove(0xC0FFEE);
  } else if (!manager->GetBoard().Find(0xC0FFEE)) {
    PlayerBoardRow row;
    row.guid = 0xC0FFEE;
    row.name = "Bo";
    manager->GetBoard().Add(row);
  }
  const char* why = nullptr;
  const bool first = GameMessages::Check(packet.data.data(), packet.data.size(), &why);
  if (!first && !why) std::abort();
  if (first != GameMessages::Check(packet.data.data(), packet.data.size(), nullptr)) std::abort();
  manager->HandlePacket(packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool s_bLevel = (FuzzEngine::Prepare(), FuzzEngine::RunInWorld(3, &LoadLevel), true);
  (void)s_bLevel;
  if (size < 2) return 0;
  s_pData = data;
  s_uSize = size;
  // The packet at one frame, the objects it touched updated at the next.
  FuzzEngine::RunInWorld(2, &Dispatch);
  return 0;
}
