// Shape factories shared by every physics object: 3D shapes for Bullet and 2D
// shapes for Box2D, from a kind, a full-extent size and a scale; and the
// conversions between engine and library types.
#pragma once
#include <cmath>
#include <memory>

#include "engine/foundation/MathTypes.h"

class btCollisionShape;
class b2Shape;
class btVector3;
class btQuaternion;

namespace Corvane {

enum PhysicShapeKind : int32_t {
  PHYSIC_SHAPE_BOX = 0,
  PHYSIC_SHAPE_SPHERE = 1,
  PHYSIC_SHAPE_CYLINDER = 2,
  PHYSIC_SHAPE_CAPSULE = 3,
  PHYSIC_SHAPE_MESH = 4,
  PHYSIC_SHAPE_HEIGHTFIELD = 5,
  PHYSIC_SHAPE_TRIMESH = 6,
};

// Null-ended names of the resource shape kinds, in value order.
extern const char* const PHYSIC_SHAPE_NAMES[];

// A primitive (kinds 0 to 3) of size * scale; null for other kinds.
btCollisionShape* CreatePrimitiveShape3D(int32_t kind, const Vector3& size, const Vector3& scale);
// Box (kind 0) or circle (1 to 3) in the ground plane, placed by the local
// matrix when given; null for other kinds.
std::unique_ptr<b2Shape> CreateShape2D(const Matrix* local, int32_t kind, const Vector3& size, const Vector3& scale);

// One 2D shape of a body with the filter of the instance it comes from.
struct PhysicShape2D {
  std::unique_ptr<b2Shape> pShape;
  uint32_t uGroup = 0;
  uint32_t uMask = 0;
};

// The 2D angle of a rotation: its yaw in degrees, negated, in radians.
float Angle2DFromRotation(const Quaternion& rot);

inline bool IsFiniteVector(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
inline bool IsFiniteVector(const Vector2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }
bool IsFiniteQuaternion(const Quaternion& q);
// A size a shape can be built from: every extent finite and not negative.
inline bool IsShapeSize(const Vector3& s) { return IsFiniteVector(s) && s.x >= 0.0f && s.y >= 0.0f && s.z >= 0.0f; }

}  // namespace Corvane
