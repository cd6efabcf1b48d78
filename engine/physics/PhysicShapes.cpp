/*
 * Builds Bullet and Box2D collision shapes from a kind, a full size and a scale. The 3D path
 * returns a raw new object that the caller must own, the 2D path a unique_ptr, and both return
 * null for a kind they cannot build.
 */
#include "engine/physics/PhysicShapes.h"

#include <btBulletCollisionCommon.h>
#include <box2d/box2d.h>

#include <cmath>

#include "engine/foundation/Math.h"

namespace Corvane {

const char* const PHYSIC_SHAPE_NAMES[] = {"Box", "Sphere", "Cylinder", "Capsule", "Mesh", nullptr};

btCollisionShape* CreatePrimitiveShape3D(int32_t kind, const Vector3& s, const Vector3& k) {
  const btVector3 half(s.x * k.x * 0.5f, s.y * k.y * 0.5f, s.z * k.z * 0.5f);
  switch (kind) {
    case PHYSIC_SHAPE_BOX:
      return new btBoxShape(half);
    case PHYSIC_SHAPE_SPHERE:
      return new btSphereShape(half.x());
    case PHYSIC_SHAPE_CYLINDER:
      return new btCylinderShape(btVector3(half.x(), half.y(), half.x()));
    case PHYSIC_SHAPE_CAPSULE:
      // Bullet measures a capsule's height between the centres of its caps: size (1, 2, 1) at
      // scale 1 gives radius 0.5 and height 2, so 3 from end to end.
      return new btCapsuleShape(half.x(), s.y * k.y);
    default:
      return nullptr;
  }
}

float Angle2DFromRotation(const Quaternion& rot) {
  float yaw = 0.0f;
  QuaternionToEuler(rot, nullptr, &yaw, nullptr);
  return -yaw * 0.017453292f;
}

std::unique_ptr<b2Shape> CreateShape2D(const Matrix* local, int32_t kind, const Vector3& s, const Vector3& k) {
  // The offset is scaled like the size, and the plane keeps X and Z: scale 2 with offset (1, 5, 3)
  // puts the centre at (2, 6).
  const b2Vec2 centre = local ? b2Vec2(k.x * local->m[3][0], k.z * local->m[3][2]) : b2Vec2(0.0f, 0.0f);
  switch (kind) {
    case PHYSIC_SHAPE_BOX: {
      auto box = std::make_unique<b2PolygonShape>();
      float angle = 0.0f;
      if (local) angle = Angle2DFromRotation(QuaternionFromMatrix(*local));
      box->SetAsBox(s.x * k.x * 0.5f, s.z * k.z * 0.5f, centre, angle);
      return box;
    }
    case PHYSIC_SHAPE_SPHERE:
    case PHYSIC_SHAPE_CYLINDER:
    case PHYSIC_SHAPE_CAPSULE: {
      auto circle = std::make_unique<b2CircleShape>();
      circle->m_radius = s.x * k.x * 0.5f;
      circle->m_p = centre;
      return circle;
    }
    default:
      return nullptr;
  }
}

bool IsFiniteQuaternion(const Quaternion& q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

}  // namespace Corvane
