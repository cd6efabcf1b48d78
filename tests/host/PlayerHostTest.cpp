// The local player on the demo mission as wyx runs it: a finished load puts
// a Player in slot 0 at the spawn point, standing on the terrain, and the
// game camera follows it wherever it goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/resources/GameCamera.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Player.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "host/ScriptedInput.h"

namespace CorvaneTest {
namespace {

using Corvane::Vector3;

float GroundDistance(const Vector3& a, const Vector3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

TEST(EngineHostPlayers, LocalPlayerSpawnsOnTheTerrainAndTheCameraFollowsIt) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.frames = kUntilTheTestEnds;
  WaitLimit limit(std::chrono::seconds(90));
  const Vector3 moved(8.0f, 0.0f, 6.0f);
  Player* player = nullptr;
  int32_t playerCount = 0, localId = 0, playerId = -1, registryMatches = 0;
  bool isPlayer = false;
  uint8_t device = 0;
  Vector3 spawned, checkpoint;
  float checkpointRadius = 0.0f;
  float groundGap = 1e9f, spawnFocusGap = 1e9f, movedFocusGap = 1e9f, movedGap = 1e9f;
  bool gameCameraActive = false, followsDefaultNode = false, settled = false, teleported = false;
  int32_t settledFrames = 0;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!limit.Waiting("the player in play, settled and teleported")) return false;
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    Corvane::Map* map = game->GetMap();
    if (!player) {
      player = dynamic_cast<Player*>(game->GetSlot(0).GetCharacter());
      if (!player) return false;
      player->AddRef();
      // The keyboard player's camera leads toward the mouse: the cursor stands in the middle.
      int w = 0, h = 0;
      if (ProgramWindowSize(&w, &h)) PushMouseMove(w / 2, h / 2);
      playerCount = game->GetPlayerCount();
      localId = game->GetLocalPlayerId();
      device = player->GetInputDevice();
      playerId = player->GetNetworkID();
      isPlayer = player->IsPlayer();
      return true;
    }
    if (!player->IsInScene() || !player->GetPhysicBody()) return true;
    auto* camera = game->GetGameCamera();
    auto* node = dynamic_cast<Corvane::GameCameraNode*>(camera ? camera->GetNode() : nullptr);
    if (!node) return true;
    if (!settled) {
      // Standing: the body has come to rest on the ground.
      const Vector3 p = player->GetPos();
      const float gap = std::fabs(p.y - map->GetTerrain()->GetHeight(p.x, p.z));
      settledFrames = gap < 0.05f ? settledFrames + 1 : 0;
      if (settledFrames < 30) return true;
      settled = true;
      spawned = p;
      groundGap = gap;
      registryMatches = Corvane::MapRegistry::FindGameActor(localId) == player;
      Corvane::Scene* scene = Corvane::SceneManager::Get()->GetCurrentScene();
      if (Corvane::Entity* start = scene ? scene->Find("startPoint") : nullptr) {
        checkpoint = start->GetPos();
        checkpointRadius = Corvane::GetProperty(start, "Radius").ToFloat();
      }
      gameCameraActive = scene && scene->GetActiveCamera() == camera;
      followsDefaultNode = node == game->GetDefaultCameraNode();
      spawnFocusGap = GroundDistance(node->GetFocus(), p);
      return true;
    }
    if (!teleported) {
      teleported = true;
      player->SetPos(Vector3(moved.x, map->GetTerrain()->GetHeight(moved.x, moved.z), moved.z));
      return true;
    }
    // The camera's focus comes after the player to the same place relative to it.
    movedGap = GroundDistance(player->GetPos(), moved);
    movedFocusGap = GroundDistance(node->GetFocus(), player->GetPos());
    return !(movedGap < 0.5f && std::fabs(movedFocusGap - spawnFocusGap) < 0.25f);
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "a finished load registers the local player in slot 0";
  EXPECT_EQ(playerCount, 1);
  EXPECT_NE(localId, 0);
  EXPECT_EQ(playerId, localId);
  EXPECT_EQ(registryMatches, 1) << "the map's registry finds the player under the local id";
  EXPECT_EQ(device, PlayerSlot::KEYBOARD_AND_MOUSE);
  EXPECT_TRUE(isPlayer);
  ASSERT_TRUE(settled) << "the player comes to rest on the terrain";
  // The mission's start checkpoint: a round area whose points are drawn in its square.
  ASSERT_GT(checkpointRadius, 0.0f) << "the demo mission has its start checkpoint";
  EXPECT_LT(std::max(std::fabs(spawned.x - checkpoint.x), std::fabs(spawned.z - checkpoint.z)), checkpointRadius + 0.5f)
      << "at the start checkpoint";
  EXPECT_LT(groundGap, 0.05f);
  EXPECT_TRUE(gameCameraActive) << "the game camera is the scene's camera";
  EXPECT_TRUE(followsDefaultNode) << "no fixed node is forced";
  // The keyboard player's focus leads it by the node's mouse forward offset.
  // With the cursor in the middle the aim point is the focus itself, which
  // leads by the offset plus 0.3 of its own lead: at most 4.5 / 0.7.
  EXPECT_LT(spawnFocusGap, 4.5f / 0.7f) << "the camera looks at the player";
  EXPECT_LT(movedGap, 0.5f) << "the player stands where it was put";
  EXPECT_NEAR(movedFocusGap, spawnFocusGap, 0.25f) << "the camera's focus followed the player";
  player->Release();
}

}  // namespace
}  // namespace CorvaneTest
