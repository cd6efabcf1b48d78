// The demo mission's pick-up box through the program's managers: pistol
// bullets flown by the shoot manager break it, and the pick-ups it drops lie
// exactly where the bytes of its recorded drop message (134) put them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/foundation/Plugins.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/mapobjects/PickupeableActor.h"
#include "game/mapobjects/PickupsBox.h"
#include "game/net/NetworkManager.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/Weapon.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

struct Offset {
  float dx, dz;
};

// The offsets of a message 134 with records of items without an extra byte:
// 134, box id (2), count, then id (2), item, dx, dz per record.
std::vector<Offset> Offsets(const std::vector<uint8_t>& bytes) {
  std::vector<Offset> out;
  if (bytes.size() < 4) return out;
  const size_t count = bytes[3];
  for (size_t i = 0; i < count && 4 + i * 5 + 5 <= bytes.size(); ++i) {
    const uint8_t* r = &bytes[4 + i * 5];
    out.push_back({-4.0f + r[3] / 255.0f * 8.0f, -4.0f + r[4] / 255.0f * 8.0f});
  }
  return out;
}

TEST(PickupsBoxHost, ShotToPiecesItDropsWhereItsMessageSays) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.openGL = false;
  // Loading runs on its own threads: the run is bounded by the clock.
  options.frames = kUntilTheTestEnds;
  WaitLimit limit(std::chrono::seconds(90));
  PickupsBox* box = nullptr;
  NetworkManager* net = nullptr;
  std::vector<uint8_t> message;
  std::vector<Vector3> placed;
  int32_t bullets = 0;
  bool brokeByShots = false;
  auto step = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!limit.Waiting("the mission in play and the box found, shot open and its drops")) return false;
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    HoldCreatures(game);
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    if (!box) {
      auto* found = dynamic_cast<PickupsBox*>(scene->Find("pickupBox01"));
      net = dynamic_cast<NetworkManager*>(GetPluginNode<NetworkManager>());
      if (!found || !net || !found->IsSolid() || found->GetBreaker(0).GetPieceCount() <= 0) return true;
      box = found;
      box->AddRef();
      net->SetRole(true, false);
      // Nobody near enough to take the drop.
      if (auto* player = dynamic_cast<Character*>(game->GetSlot(0).GetCharacter()))
        player->SetPos(box->GetPos() + Vector3(12.0f, 0.0f, 0.0f));
    }
    if (!box->HasDropped()) {
      // A pistol bullet from 6 m off (downhill, clear of the ground) every tenth frame.
      Weapon* pistol = WeaponManager::Get()->FindWeapon("Desert_Eagle");
      if (frame % 10 == 0 && pistol && bullets < 20) {
        const Vector3 target = box->GetPos() + Vector3(0.0f, 0.6f, 0.0f);
        if (BulletRecord* bullet = ShootManager::Get()->AddBullet(pistol, target + Vector3(6.0f, 0.0f, 0.0f),
                                                                  target, 1.0f, nullptr))
          bullet->iOwnerId = -1;
        ++bullets;
      }
      return bullets < 20 || frame % 10 != 9;
    }
    brokeByShots = true;
    if (message.empty() && net->GetBitStreamSends() > 0) message = net->GetLastBitStream();
    placed.clear();
    for (int32_t serial : box->GetDroppedPickupIds()) {
      Entity* object = nullptr;
      SceneManager::Get()->FindById(serial, &object);
      auto* pickup = dynamic_cast<PickupeableActor*>(object);
      if (!pickup || !pickup->IsInScene()) return true;
      placed.push_back(pickup->GetPos());
    }
    return false;
  };
  // The manager and the box go with the run: the last frame sets the role
  // back, keeps where the box stood and lets the box go.
  Vector3 boxAt;
  bool ended = false;  // frames may still come while scenes load
  options.onFrame = [&](uint64_t frame) {
    if (ended) return false;
    if (step(frame)) return true;
    ended = true;
    if (net) net->SetRole(false, false);
    if (box) {
      boxAt = box->GetPos();
      box->Release();
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(box, nullptr) << "the demo box never stood in the mission";
  EXPECT_TRUE(brokeByShots) << bullets << " bullets did not break the box";
  EXPECT_LE(bullets, 3) << "30 health breaks with the second 25-damage bullet";
  ASSERT_FALSE(message.empty()) << "no drop message";
  EXPECT_EQ(message[0], 134);
  // The box's id (pickupBox01's 5603) and the pick-ups' ids go as 16 bits.
  EXPECT_EQ(message[1] << 8 | message[2], 5603);
  const std::vector<Offset> offsets = Offsets(message);
  ASSERT_EQ(offsets.size(), placed.size());
  EXPECT_EQ(message.size(), 4 + 5 * offsets.size());
  EXPECT_FALSE(placed.empty());
  for (size_t i = 0; i < placed.size(); ++i) {
    EXPECT_NEAR(placed[i].x, boxAt.x + offsets[i].dx, 1e-4f);
    EXPECT_NEAR(placed[i].z, boxAt.z + offsets[i].dz, 1e-4f);
  }
}

}  // namespace
}  // namespace CorvaneTest
