// What the combat actions ask of map objects: whether an actor is a map
// actor, destroyable or a pick-ups box, and a blow on one. Installed at start-up.
#pragma once

namespace CombatMapActors {

// Idempotent.
void Install();
void Uninstall();

}  // namespace CombatMapActors
