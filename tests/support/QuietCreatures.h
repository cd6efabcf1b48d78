// Program tests in the demo mission: its creatures held still with their AI off.
#pragma once
#include "engine/foundation/Variant.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"

namespace CorvaneTest {

// Switches off the AI of every creature in play (entering the scene gives a
// creature its type's AI, which walks it to the player and fights: the
// mission's bayonet zombies shoot); answers whether all of them are in the
// scene and none is still fighting.
inline bool StillCreatures(Game* game) {
  using namespace Corvane;
  // Creatures spawned by the mission's scene script enter the scene a frame later.
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetMainScene() : nullptr;
  bool still = scene && scene->GetAddQueueSize() == 0;
  for (GameActor* actor : game->GetCharacters()) {
    auto* c = dynamic_cast<Character*>(actor);
    if (!c || c->IsPlayer()) continue;
    if (!c->IsInScene()) {
      still = false;
      continue;
    }
    SetProperty(Variant(int32_t(0)), c, "AIType");
    // A strike or shot the AI asked for still plays out after it is off.
    for (int32_t fight : {5, 6, 7})
      if (c->GetRunner().IsRunning(fight) || c->GetRunner().IsRequested(fight)) still = false;
  }
  return still;
}

}  // namespace CorvaneTest
