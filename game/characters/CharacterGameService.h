// The characters' side of the game object's interface: installed at start-up.
#pragma once

namespace CharacterGameService {

// Fills the game object's characters slot (idempotent).
void Install();

}  // namespace CharacterGameService
