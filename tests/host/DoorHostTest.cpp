// The demo mission's automatic door in the doorway of its wall, through the
// program's managers: shut, its body stops a character's and a bullet's way
// through the doorway; a player coming near opens it and the way is free;
// about OpenedTime (3 s) after the player left it shuts and blocks again.
#include <gtest/gtest.h>

#include "engine/foundation/Plugins.h"
#include "engine/physics/PhysicManager.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/mapobjects/ActionableActor.h"
#include "game/weapons/ShootManager.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

// What a 2D ray of the characters' (group 8) or the bullets' (group 32)
// filter meets crossing the doorway from the wall's near side to its far side.
Entity* AcrossTheDoorway(ActionableDoor* door, uint32_t group, uint32_t mask) {
  const Vector3& at = door->GetPos();
  PhysicManager::RaycastResult hit;
  return PhysicManager::Get()->RaycastClosest2D(Vector2(at.x, at.z + 3.0f), Vector2(at.x, at.z - 3.0f), group, mask,
                                                &hit, nullptr);
}

TEST(DoorHost, TheDemoDoorOpensForANearPlayerAndShutsAfterItLeft) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.openGL = false;
  // Loading runs on its own threads: the run is bounded by the clock.
  options.frames = kUntilTheTestEnds;
  WaitLimit limit(std::chrono::seconds(90));
  options.frameStepUs = 20000;
  enum Phase { WAIT, SHUT, OPENING, LEAVING, SHUTTING, DONE };
  Phase phase = WAIT;
  ActionableDoor* door = nullptr;
  Character* player = nullptr;
  Character* made = nullptr;
  bool blockedShut = false, bulletBlockedShut = false, freeOpen = false, bulletFreeOpen = false,
       blockedAgain = false;
  uint64_t leftAt = 0, shutAt = 0;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!limit.Waiting("the mission in play and the door's phases")) return false;
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    HoldCreatures(game);
    Scene* scene = SceneManager::Get()->GetCurrentScene();
    switch (phase) {
      case WAIT: {
        door = dynamic_cast<ActionableDoor*>(scene->Find("door01"));
        player = dynamic_cast<Character*>(game->GetSlot(0).GetCharacter());
        if (!player && !made) {
          made = dynamic_cast<Character*>(GetPluginByName("Character"));
          if (!made) return false;
          scene->AddObject(made);
          made->AddRef();
          game->GetSlot(0).pCharacter = made;
        }
        if (!door || !door->GetBody() || !player || !player->IsInScene()) return true;
        door->AddRef();
        player->SetPos(door->GetPos() + Vector3(0.0f, 0.0f, 10.0f));
        phase = SHUT;
        return true;
      }
      case SHUT:
        blockedShut = !door->IsOpen() && AcrossTheDoorway(door, 8, 63) == door;
        bulletBlockedShut = AcrossTheDoorway(door, ShootManager::BULLET_GROUP, ShootManager::BULLET_MASK) == door;
        // The player walks up to the doorway.
        player->SetPos(door->GetPos() + Vector3(0.0f, 0.0f, 1.5f));
        phase = OPENING;
        return true;
      case OPENING:
        if (!door->IsOpen() || AcrossTheDoorway(door, 8, 63) == door) return true;
        freeOpen = true;
        bulletFreeOpen = AcrossTheDoorway(door, ShootManager::BULLET_GROUP, ShootManager::BULLET_MASK) != door;
        // Through and away.
        player->SetPos(door->GetPos() + Vector3(0.0f, 0.0f, -8.0f));
        leftAt = frame;
        phase = LEAVING;
        return true;
      case LEAVING:
        if (door->IsOpen()) return frame < leftAt + 400;
        shutAt = frame;
        phase = SHUTTING;
        return true;
      case SHUTTING:
        // The body takes its mask back with the next physics step.
        blockedAgain = AcrossTheDoorway(door, 8, 63) == door;
        if (!blockedAgain && frame < shutAt + 5) return true;
        phase = DONE;
        return false;
      default:
        return false;
    }
  };
  const HostResult result = RunHost(options);
  if (made) {
    if (Game* game = Game::Get()) game->GetSlot(0).pCharacter = nullptr;
    made->Release();
  }
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(door, nullptr) << "no door in the demo mission";
  EXPECT_EQ(phase, DONE) << "stopped in phase " << phase;
  EXPECT_TRUE(blockedShut) << "the shut door lets a character through";
  EXPECT_TRUE(bulletBlockedShut) << "the shut door lets bullets through";
  EXPECT_TRUE(freeOpen) << "the door did not open for the player";
  EXPECT_TRUE(bulletFreeOpen) << "the open door stops bullets";
  // 3 s at 50 frames a second, a frame either way.
  const int64_t frames = static_cast<int64_t>(shutAt) - static_cast<int64_t>(leftAt);
  EXPECT_GE(frames, 149) << "shut too soon";
  EXPECT_LE(frames, 153) << "shut too late";
  EXPECT_TRUE(blockedAgain) << "the door shut but does not block";
  door->Release();
}

}  // namespace
}  // namespace CorvaneTest
