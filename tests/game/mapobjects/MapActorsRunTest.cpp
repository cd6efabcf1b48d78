// Map actors in the program as wyx wires it, on the demo mission: the demo's
// explosive barrels stand 3 m apart; one damaged to nothing counts down,
// explodes through its weapon, and the blast sets off its neighbour; both
// break into pieces on bodies, with no error on the way.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/physics/PhysicManager.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/mapobjects/MapActor.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;

namespace {

// The engine's shut-down leaves reference counting off; the other tests of
// this binary count references of plain nodes.
struct RestoreLifetimes {
  ~RestoreLifetimes() {
    SetLifetimeOperations(true);
    SetLivenessChecks(false);
  }
};

MapActor* FindMapActor(const char* name) {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  return scene ? dynamic_cast<MapActor*>(scene->Find(name)) : nullptr;
}

bool HasFlyingPieces(MapActor* actor) {
  for (const DestroyableMeshHelper::Piece& piece : actor->GetBreaker(0).GetPieces())
    if (piece.pBody) return true;
  return false;
}

TEST(MapActorsRun, ABarrelDamagedToNothingExplodesAndSetsOffItsNeighbour) {
  RestoreLifetimes restore;
  Application::SetFixedFrameStep(1000000 / 45);
  Corvane::Test::ScopedLogCapture log;
  enum Phase { WAITING, LOADING, BLOWING, DONE };
  Phase phase = WAITING;
  MapActor* first = nullptr;
  MapActor* second = nullptr;
  float distance = 0.0f, taken = 0.0f;
  bool countdownArmed = false, secondPieces = false, firstPieces = false;
  int32_t waitFrames = 0, firstPieceCount = 0, secondBroken = 0;
  size_t errorsBefore = 0;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = Game::Get();
    if (!game) return true;
    if (phase == WAITING) {
      if (game->GetState() != GS_GAME || !game->GetMap() || !game->IsMapReady()) return true;
      first = FindMapActor("barrel01");
      second = FindMapActor("barrel02");
      if (!first || !second) return false;
      if (PhysicManager* physics = PhysicManager::Get()) physics->SetEnabled(true);
      phase = LOADING;
      return true;
    }
    if (phase == LOADING) {
      // The meshes load in the background: their pieces count once they are in.
      if (first->GetBreaker(0).GetPieceCount() == 0 || second->GetBreaker(0).GetPieceCount() == 0) {
        if (++waitFrames > 45 * 30) return false;
        return true;
      }
      const Vector3 d = first->GetPos() - second->GetPos();
      distance = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
      errorsBefore = 0;
      for (const Corvane::Test::CapturedLogLine& line : log.Lines()) errorsBefore += line.iLevel >= LOG_ERROR ? 1 : 0;
      taken = first->TakeDamage(first->GetHealth(), first->GetPos(), 0.0f, game->GetLocalPlayerId(), false, true);
      countdownArmed = first->GetExplodeCountdown() > 0.0f;
      phase = BLOWING;
      return true;
    }
    if (HasFlyingPieces(first)) firstPieces = true;
    if (HasFlyingPieces(second)) secondPieces = true;
    if (first->HasExploded() && second->HasExploded() && firstPieces && secondPieces) {
      firstPieceCount = first->GetBreaker(0).GetPieceCount();
      secondBroken = second->GetBreaker(0).GetBrokenCount();
      phase = DONE;
      return false;
    }
    return true;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  ASSERT_NE(first, nullptr) << "the demo mission holds barrel01 and barrel02";
  EXPECT_NEAR(distance, 3.0f, 1e-4f);
  EXPECT_FLOAT_EQ(taken, 40.0f) << "the damage taken is the damage given";
  EXPECT_TRUE(countdownArmed);
  ASSERT_EQ(phase, DONE) << "first exploded " << first->HasExploded() << " second exploded "
                         << (second && second->HasExploded()) << " pieces " << firstPieces << secondPieces;
  EXPECT_EQ(firstPieceCount, 8) << "the barrel's eight staves";
  EXPECT_EQ(secondBroken, 8) << "at no health every stave breaks";
  std::vector<std::string> errors;
  size_t index = 0;
  for (const Corvane::Test::CapturedLogLine& line : log.Lines())
    if (line.iLevel >= LOG_ERROR && index++ >= errorsBefore) errors.push_back(line.sText);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
}

}  // namespace
