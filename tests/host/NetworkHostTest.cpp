// The demo mission through the program's managers, as a connected client:
// the host's messages move and hurt the characters they name, and the same
// bytes from another peer change nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/foundation/Plugins.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/net/GameMessages.h"
#include "game/net/NetworkManager.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

// Runs the demo mission frame by frame until a creature is in play, then does the whole exchange
// inside one frame callback: it takes the client role, hands packed messages straight to
// HandlePacket and copies out what the creature shows. The checks follow after RunHost returns, on
// those copies alone, so they need no live game object.
TEST(NetworkHost, TheHostsMessagesReachTheMissionsCharacters) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.openGL = false;
  options.frames = kUntilTheTestEnds;
  WaitLimit limit(std::chrono::seconds(90));
  const Platform::Peer::Guid host{0x5EED, 3}, stranger{0xBAD, 4};
  bool ran = false;
  Vector2 aim, move;
  bool moving = false;
  float strangerHealth = -1.0f, hostHealth = -1.0f, before = -1.0f;
  uint32_t dropped = 0;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    // Once the limit runs out the run ends with ran still false, which the ASSERT_TRUE below
    // reports.
    if (!limit.Waiting("the mission in play with a creature")) return false;
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    HoldCreatures(game);
    auto* net = dynamic_cast<NetworkManager*>(GetPluginNode<NetworkManager>());
    Character* creature = nullptr;
    // No break, so the last match is kept. The id must be above 0 and below 0x10000 to survive the
    // cast to uint16_t unchanged.
    for (GameActor* actor : game->GetCharacters())
      if (auto* c = dynamic_cast<Character*>(actor); c && !c->IsPlayer() && c->IsInScene() && !c->IsDead() &&
                                                     c->GetNetworkID() > 0 && c->GetNetworkID() < 0x10000)
        creature = c;
    if (!net || !creature) return true;
    // Role and host guid are set before the first delivery, since the test tells host from
    // stranger by the guid a packet carries.
    net->SetRole(false, true);
    net->SetHostGuid(host);
    const uint16_t id = static_cast<uint16_t>(creature->GetNetworkID());
    auto deliver = [&](const std::vector<uint8_t>& bytes, const Platform::Peer::Guid& from) {
      Platform::Peer::Packet packet;
      packet.data = bytes;
      packet.guid = from;
      net->HandlePacket(packet);
    };
    // 117: aim at pi/2, walking towards pi.
    GameMessages::CharacterState state;
    state.id = id;
    state.aim = 3.14159265f / 2;
    state.moving = true;
    state.move = 3.14159265f;
    state.x = creature->GetPos().x + 1.0f;
    state.z = creature->GetPos().z;
    deliver(GameMessages::Pack(state), host);
    aim = creature->GetRunner().ReceivedAim;
    move = creature->GetRunner().ReceivedMove;
    moving = creature->GetRunner().RemoteMoving;
    // 120: the damage and the health it leaves, first from a stranger.
    before = creature->GetHealth();
    GameMessages::CharacterDamage damage;
    damage.id = id;
    damage.amount = 1.0f;
    // The health sent is 2 lower while the amount is 1, so the two readings differ: from 10,
    // taking the message's health leaves 8, while subtracting the amount would leave 9.
    damage.health = before > 2.0f ? before - 2.0f : before;
    const uint32_t droppedBefore = net->GetMessagesDropped();
    // The stranger goes first: after the host's message the health would already match, and an
    // accepted copy would not show.
    deliver(GameMessages::Pack(damage), stranger);
    dropped = net->GetMessagesDropped() - droppedBefore;
    strangerHealth = creature->GetHealth();
    deliver(GameMessages::Pack(damage), host);
    hostHealth = creature->GetHealth();
    net->SetRole(false, false);
    net->SetHostGuid(Platform::Peer::UNASSIGNED_GUID);
    ran = true;
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(ran) << "no creature in the demo mission";
  // An angle arrives as (cos, sin): pi/2 gives (0, 1) and pi gives x = -1.
  EXPECT_NEAR(aim.x, 0.0f, 0.03f);
  EXPECT_NEAR(aim.y, 1.0f, 0.03f);
  EXPECT_NEAR(move.x, -1.0f, 0.03f);
  EXPECT_TRUE(moving);
  EXPECT_EQ(dropped, 1u) << "the stranger's damage was not dropped";
  EXPECT_FLOAT_EQ(strangerHealth, before);
  EXPECT_FLOAT_EQ(hostHealth, before > 2.0f ? before - 2.0f : before) << "the health the host's message left";
}

}  // namespace
}  // namespace CorvaneTest
