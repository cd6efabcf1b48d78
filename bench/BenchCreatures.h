// Creatures spawned by the program benchmarks in the demo mission.
#pragma once
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/Variant.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"

namespace CorvaneBench {

// Spawns creatures of creatureType until creatures holds count, creature i at
// place(i) facing i * 37 degrees; each is held by a reference. False when the
// game refuses one.
template <class Place>
bool SpawnCreaturesUpTo(Game* game, std::vector<Character*>& creatures, int count, int creatureType, Place place) {
  for (int i = int(creatures.size()); i < count; ++i) {
    auto* creature =
        dynamic_cast<Character*>(game->SpawnCreature(place(i), float(i * 37 % 360), creatureType, 0, 0));
    if (!creature) return false;
    creature->AddRef();
    creatures.push_back(creature);
  }
  return true;
}

// Whether every creature is in the scene with its physics body.
inline bool CreaturesIn(const std::vector<Character*>& creatures) {
  for (Character* creature : creatures)
    if (!creature->IsInScene() || !creature->GetPhysicBody()) return false;
  return true;
}

// Makes every player invulnerable, so that a crowd's mission goes on.
inline void KeepPlayersAlive(Game* game) {
  for (int32_t s = 0; s < Game::SLOT_COUNT; ++s)
    if (auto* player = dynamic_cast<Character*>(game->GetSlot(s).GetCharacter()))
      if (!player->IsInvulnerable()) Corvane::SetProperty(Corvane::Variant(true), player, "Invulnerable");
}

}  // namespace CorvaneBench
