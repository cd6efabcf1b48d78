// The AI in the demo mission as wyx runs it (null device, fixed 1/60 s
// frames): a "Melee - Walking" zombie inside the pocket of the L wall and a
// player standing on the wall's far side. Without path finding it walks
// straight into the wall and stays there; with it, it goes round and reaches
// the player, within the search budget.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>

#include "engine/foundation/Application.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/PathFinder.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/mapobjects/ActionableActor.h"
#include "game/ai/AIManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionsManager.h"
#include "game/net/NetworkManager.h"
#include "AIWorld.h"
#include "wyx/ProgramRun.h"

using namespace Corvane;

namespace {

using CorvaneTest::Distance;
using CorvaneTest::RunInPlay;

// The demo's creature spawner stops and its creatures go: they would come for
// the test's player and knock it about.
void StopTheDemoSpawner(Game* game) {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  if (Entity* spawner = scene ? scene->Find("spawner01") : nullptr) SetProperty(Variant(false), spawner, "Enabled");
  for (GameActor* actor : game->GetCharacters()) {
    auto* creature = dynamic_cast<Character*>(actor);
    if (creature && creature->GetSpawnerLink() && !creature->IsDead()) creature->Kill();
  }
}

// A "Melee - Walking" zombie facing south and a chicken standing in as slot
// 0's player, both held by the test (the slot's hold is the second one).
bool SpawnZombieAndPlayer(Game* game, const Vector2& zombieAt, const Vector2& playerAt, Character** zombie,
                          Character** player) {
  *zombie = dynamic_cast<Character*>(game->SpawnCreature(zombieAt, 180.0f, 5, 0, 0));
  *player = dynamic_cast<Character*>(game->SpawnCreature(playerAt, 0.0f, 12, 0, 0));
  if (!*zombie || !*player) return false;
  (*zombie)->AddRef();
  (*player)->AddRef();
  (*player)->AddRef();
  PlayerSlot& slot = game->GetSlot(0);
  slot.pCharacter = *player;
  slot.uCreatureType = 0;
  return true;
}

void ReleaseZombieAndPlayer(Character* zombie, Character* player) {
  if (Game* game = Game::Get()) game->GetSlot(0).pCharacter = nullptr;
  if (player) {
    player->Release();
    player->Release();
  }
  if (zombie) zombie->Release();
}

TEST(AIInTheDemoMission, AZombieGoesRoundTheWallOnlyWithPathFinding) {
  // The court wall runs along z -20..-18 with its doorway at x 16..20; the
  // zombie starts north of the wall east of the doorway and the player stands
  // in the court straight behind the wall from it.
  const float playerX = 25.0f, playerZ = -23.0f;
  Character* zombie = nullptr;
  Character* player = nullptr;
  enum { SPAWN, SETTLE, STRAIGHT, PATHS, DONE } phase = SPAWN;
  float straightSeconds = 0.0f, pathSeconds = 0.0f, closest = 1e9f, stuck = 0.0f;
  float straightX = 0.0f, straightZ = 0.0f;
  uint32_t searchesBefore = 0, maxFrameSearches = 0, lastSearches = 0;
  bool passedTheWall = false, pathTask = false;
  uint32_t sendsBefore = 0, sends = 0;
  std::vector<CreatureAIState> lastState;
  int32_t zombieId = 0;
  RunInPlay([&](Game* game, uint64_t) {
    AIManager* ai = AIManager::Get();
    if (!ai) return false;
    StopTheDemoSpawner(game);
    if (phase == SPAWN) {
      if (!SpawnZombieAndPlayer(game, Vector2(26.0f, -15.0f), Vector2(playerX, playerZ), &zombie, &player)) return false;
      ai->SetUsePathFind(false);
      phase = SETTLE;
      return true;
    }
    if (!zombie->IsInScene() || !player->IsInScene() || !zombie->GetPhysicBody()) return true;
    if (phase == SETTLE) {
      // The player is of another team and stays where it is.
      SetProperty(Variant(int32_t(1)), player, "TeamID");
      SetProperty(Variant(0.0f), player, "Speed");
      EXPECT_EQ(zombie->GetCreatureTypeValue(), 5);
      pathTask = ai->HasPathTask();
      zombieId = zombie->GetNetworkID();
      if (auto* net = Corvane::GetPluginNode<NetworkManager>()) sendsBefore = net->GetAIStateSends();
      phase = STRAIGHT;
      return true;
    }
    const float dt = 1.0f / 60.0f;
    closest = std::min(closest, Distance(zombie, playerX, playerZ));
    if (phase == STRAIGHT) {
      straightSeconds += dt;
      if (straightSeconds < 6.0f) {
        stuck = 0.0f;
        straightX = zombie->GetPos().x;
        straightZ = zombie->GetPos().z;
        return true;
      }
      if (straightSeconds < 8.0f) return true;
      // How far it got in its last two seconds.
      stuck = Distance(zombie, straightX, straightZ);
      straightX = zombie->GetPos().x;
      straightZ = zombie->GetPos().z;
      ai->SetUsePathFind(true);
      // The court door opens for players only and, automatic, shuts again
      // with nobody near: the zombie finds it held open.
      if (auto* door = dynamic_cast<ActionableDoor*>(SceneManager::Get()->GetCurrentScene()->Find("door01"))) {
        SetProperty(Variant(false), door, "Automatic");
        door->SetOpen(true);
      }
      searchesBefore = lastSearches = ai->GetSearchesRun();
      closest = 1e9f;
      phase = PATHS;
      return true;
    }
    pathSeconds += dt;
    maxFrameSearches = std::max(maxFrameSearches, ai->GetSearchesRun() - lastSearches);
    lastSearches = ai->GetSearchesRun();
    if (zombie->GetPos().z < -20.5f) passedTheWall = true;
    // Taken every frame, so that a run that times out reports the real count.
    if (auto* net = Corvane::GetPluginNode<NetworkManager>()) {
      sends = net->GetAIStateSends() - sendsBefore;
      lastState = net->GetLastAIState();
    }
    if (closest < 3.0f) {
      phase = DONE;
      return false;
    }
    return pathSeconds < 20.0f;
  });
  EXPECT_EQ(phase, DONE) << "the zombie reaches the player within 20 s; closest " << closest;
  EXPECT_TRUE(passedTheWall);
  // Straight at the player, the zombie stays north of the wall, away from the doorway.
  EXPECT_GT(straightX, 20.5f);
  EXPECT_GT(straightZ, -18.5f);
  EXPECT_LT(stuck, 0.5f) << "held by the wall";
  EXPECT_TRUE(pathTask) << "the searches run on the renderer's task thread";
  // The AI state goes every half second, searching or not.
  const float seconds = straightSeconds + pathSeconds;
  EXPECT_GE(float(sends), seconds / 0.5f - 2.0f) << seconds << " s";
  EXPECT_LE(float(sends), seconds / 0.5f + 1.0f);
  bool zombieSent = false;
  for (const CreatureAIState& s : lastState)
    if (s.iNetworkID == zombieId) {
      zombieSent = true;
      EXPECT_EQ(s.iBehaviorID, 7) << "AttackMelee";
      EXPECT_EQ(s.iTargetMode, AITarget::MODE_ENEMY_PLAYER);
    }
  EXPECT_TRUE(zombieSent);
  const uint32_t searches = lastSearches - searchesBefore;
  EXPECT_GT(searches, 0u);
  EXPECT_LE(maxFrameSearches, 4u);
  EXPECT_LE(float(searches), 10.0f * pathSeconds + 1.0f) << "at most 10 searches a second";
  ReleaseZombieAndPlayer(zombie, player);
}

// The zombie's 6 m rush reaches a player 5.5 m away straight behind the
// court wall: it does not charge into the wall (held by it, path finding
// off); the same player stepping out to its side of the wall draws the charge.
TEST(AIInTheDemoMission, AZombieChargesAPlayerInTheOpenButNotThroughTheWall) {
  Character* zombie = nullptr;
  Character* player = nullptr;
  enum { SPAWN, SETTLE, BEHIND, OPEN, DONE } phase = SPAWN;
  float behindSeconds = 0.0f, openSeconds = 0.0f, closest = 1e9f, chargedFrom = -1.0f;
  bool chargedBehind = false;
  RunInPlay([&](Game* game, uint64_t) {
    AIManager* ai = AIManager::Get();
    if (!ai) return false;
    StopTheDemoSpawner(game);
    if (phase == SPAWN) {
      if (!SpawnZombieAndPlayer(game, Vector2(25.0f, -16.5f), Vector2(25.0f, -22.0f), &zombie, &player)) return false;
      ai->SetUsePathFind(false);
      phase = SETTLE;
      return true;
    }
    if (!zombie->IsInScene() || !player->IsInScene() || !zombie->GetPhysicBody()) return true;
    if (phase == SETTLE) {
      SetProperty(Variant(int32_t(1)), player, "TeamID");
      SetProperty(Variant(0.0f), player, "Speed");
      phase = BEHIND;
      return true;
    }
    Actions::ActionRunner& runner = zombie->GetRunner();
    const bool charging = runner.IsRequested(6) || runner.IsRunning(6);
    const float dt = 1.0f / 60.0f;
    if (phase == BEHIND) {
      closest = std::min(closest, Distance(zombie, 25.0f, -22.0f));
      chargedBehind = chargedBehind || charging;
      if ((behindSeconds += dt) < 4.0f) return true;
      // Out on the zombie's side of the wall, about 5.4 m away.
      const Vector3 at = zombie->GetPos();
      player->SetPos(Vector3(at.x + 3.0f, at.y, at.z + 4.5f));
      phase = OPEN;
      return true;
    }
    if (charging) {
      chargedFrom = Distance(zombie, player->GetPos().x, player->GetPos().z);
      phase = DONE;
      return false;
    }
    return (openSeconds += dt) < 4.0f;
  });
  EXPECT_FALSE(chargedBehind) << "no charge into the wall";
  EXPECT_GT(closest, 2.0f) << "the wall holds it north of the player";
  EXPECT_EQ(phase, DONE) << "out of time waiting for the charge in the open";
  EXPECT_GT(chargedFrom, 3.0f) << "the charge starts from its rush's distance";
  ReleaseZombieAndPlayer(zombie, player);
}

}  // namespace

namespace {

TEST(AIInTheDemoMission, TheConsoleDemoSendsZombiesRoundTheWall) {
  // gScriptManager.Run('ai'): zombies north of the court wall are set on a chicken in the
  // court behind it; the way round is through the doorway.
  float seconds = 0.0f, closest = 1e9f;
  bool started = false;
  RunInPlay([&](Game* game, uint64_t) {
    if (!started) {
      CorvaneTest::RunLine("gScriptManager.Run('ai')");
      started = true;
      return true;
    }
    seconds += 1.0f / 60.0f;
    for (GameActor* actor : game->GetEnemies()) {
      Character* c = dynamic_cast<Character*>(actor);
      if (c && c->GetCreatureTypeValue() == 5) closest = std::min(closest, Distance(c, 25.0f, -23.0f));
    }
    return closest >= 3.0f && seconds < 25.0f;
  });
  EXPECT_LT(closest, 3.0f) << "after " << seconds << " s";
}

}  // namespace
