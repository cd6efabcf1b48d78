// Program tests in the demo mission: its creatures held still with their AI off.
#pragma once
#include "engine/foundation/Variant.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"

namespace CorvaneTest {

// Whether c stands in play with its body and its model loaded: creatures load
// on the loader's threads while a fixed-step game runs on.
inline bool LoadedInPlay(Character* c) {
  auto* model = c ? dynamic_cast<Corvane::ILoadable*>(c->GetSkinModel()) : nullptr;
  return c && c->IsInScene() && c->GetPhysicBody() && model && model->IsLoaded();
}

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

// Switches off the AI of the creatures in the scene, players and those keep
// answers true for aside. (Entering the scene gives a creature its type's AI
// again, so a creature not yet in the scene is left for a later call.)
template <class Keep>
void HoldCreaturesExcept(Game* game, Keep keep) {
  using namespace Corvane;
  if (!game) return;
  for (GameActor* actor : game->GetCharacters()) {
    auto* c = dynamic_cast<Character*>(actor);
    if (!c || c->IsPlayer() || !c->IsInScene() || keep(c)) continue;
    if (GetProperty(c, "AIType").ToInt() != 0) SetProperty(Variant(int32_t(0)), c, "AIType");
  }
}

// Switches off the AI of the creatures in the scene, players and keep aside:
// the mission's own creatures would hunt the player or step into a test's
// line of fire.
inline void HoldCreatures(Game* game, const Character* keep = nullptr, const Character* keepToo = nullptr) {
  HoldCreaturesExcept(game, [&](const Character* c) { return c == keep || c == keepToo; });
}

}  // namespace CorvaneTest
