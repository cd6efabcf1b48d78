// The lights that touch a drawable, collected by the light manager.
#pragma once

namespace Corvane {

class IRenderable;

// Rebuilds the light manager's collected list for renderable (its eight
// bounding corners and light mask), or for every light when it is null; the
// caller then reads LightManager::GetCollected(). False without a light manager.
bool CollectLightsFor(IRenderable* renderable);

}  // namespace Corvane
