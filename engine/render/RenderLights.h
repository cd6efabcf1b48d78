// The lights that touch a drawable, collected by the light manager.
#pragma once
#include <cstdint>
#include <cstring>

#include "engine/foundation/MathTypes.h"

namespace Corvane {

class IRenderable;
struct LightRecord;

// Rebuilds the light manager's collected list for renderable (its eight
// bounding corners and light mask), or for every light when it is null; the
// caller then reads LightManager::GetCollected(). False without a light manager.
bool CollectLightsFor(IRenderable* renderable);

// The lights a material chose for one drawable, kept while no light changed
// (LightManager::GetChangeCount) and the drawable's corners and light mask
// are those they were chosen for. The records are read afresh at every draw.
struct KeptLights {
  static constexpr uint32_t CAPACITY = 17;
  uint64_t uChanges = 0;  // 0: nothing kept
  uint32_t uLightMask = 0;
  Vector3 aCorners[8] = {};
  uint32_t uCount = 0;
  bool bFirstIsSun = false;
  const LightRecord* aLights[CAPACITY] = {};

  // True when the list answers for the eight corners and mask with the lights as they are.
  bool Holds(const Vector3* corners, uint32_t mask, uint64_t changes) const {
    return uChanges != 0 && uChanges == changes && uLightMask == mask &&
           std::memcmp(aCorners, corners, sizeof(aCorners)) == 0;
  }
  // Empties the list and notes what it is being chosen for (no corners: never held).
  void Start(const Vector3* corners, uint32_t mask, uint64_t changes) {
    uChanges = corners ? changes : 0;
    uLightMask = mask;
    if (corners) std::memcpy(aCorners, corners, sizeof(aCorners));
    uCount = 0;
    bFirstIsSun = false;
  }
};

}  // namespace Corvane
