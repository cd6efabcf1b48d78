// The component-wise quaternion blend of doors, cameras and the script
// kernel's blend functions.
#pragma once
#include "engine/foundation/MathTypes.h"

namespace Corvane {

// a + (b - a) t component by component, not normalised; negated when a and b
// lie in opposite hemispheres (a . b < 0). Callers normalise the result.
Quaternion QuaternionLerp(const Quaternion& a, const Quaternion& b, float t);

}  // namespace Corvane
