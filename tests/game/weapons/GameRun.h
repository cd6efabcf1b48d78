// The program as wyx wires it, stepped frame by frame: step returns false to
// end the run; a run ends after 90 s of wall time whatever step says, and
// then fails the test as out of time.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>

#include "ProgramRun.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"

namespace WeaponsTest {

inline int32_t RunGame(const std::function<bool(uint64_t)>& step) { return CorvaneTest::RunGameFor(step, 90); }

inline bool InPlay(Game* game) { return game && game->GetState() == GS_GAME && game->GetMap() && game->IsMapReady(); }

// A creature of type 5 at (x, z) facing yaw, on team, with the "Player" body.
inline Character* Creature(Game* game, float x, float z, float yaw, int32_t team) {
  using namespace Corvane;
  auto* creature = dynamic_cast<Character*>(game->SpawnCreature(Vector2(x, z), yaw, 5, 0, 0));
  if (!creature) return nullptr;
  Resource* body = PhysicManager::Get() ? PhysicManager::Get()->Find("Player") : nullptr;
  creature->SetPhysicBodyValue(body);
  SetProperty(Variant(team), creature, "TeamID");
  return creature;
}

}  // namespace WeaponsTest
