/*
 * Tests whether world points lie in a ball or square region and draws random points for it.
 * IsInside takes a point into the area's own space with ToLocal, then applies the test of the
 * current form, so the tests themselves need not know position, rotation or scale. Random points
 * are built the other way, as offsets from the area's position.
 */
#include "game/logic/Area.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/foundation/Math.h"
#include "engine/resources/EntityTransform.h"

using namespace Corvane;

const char* const Area::FORM_TYPE_NAMES[] = {"Radial", "Square", nullptr};

void Area::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Area"));
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "FormType", CV_OFFSET(m_iFormType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Radius", CV_OFFSET(m_fRadius), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "AreaSize", CV_OFFSET(m_fAreaSize), 1));
}

bool Area::IsInsideRadial(const Vector3& local, const Area* area) {
  if (!area) return false;
  // Comparing squares avoids a root. A point exactly on the surface is outside, and a radius of 0
  // holds nothing.
  return area->m_fRadius * area->m_fRadius > local.x * local.x + local.y * local.y + local.z * local.z;
}

bool Area::IsInsideSquare(const Vector3& local, const Area* area) {
  if (!area) return false;
  // Same as |x| < side / 2 without the root: for an AreaSize of 10, x = 1.5 gives 9 and is inside,
  // x = 1.6 gives 10.24 and is outside.
  return area->m_fAreaSize > 4.0f * local.x * local.x && area->m_fAreaSize > 4.0f * local.z * local.z;
}

Vector3 Area::ToLocal(const Vector3& world) const {
  // From the transform itself: the world matrix waits for the entity's next update.
  return Vector3TransformCoord(world, MatrixInverse(ComposeTransform(m_qRot, m_vScale, m_vPos)));
}

bool Area::IsInside(const Vector3& world) const {
  switch (m_iFormType) {
    case FORM_RADIAL:
      return IsInsideRadial(ToLocal(world), this);
    case FORM_SQUARE:
      return IsInsideSquare(ToLocal(world), this);
    default:
      return false;
  }
}

Vector3 Area::GetRandomPosition(const Area* area) {
  if (!area) return Vector3(0.0f, 0.0f, 0.0f);
  Vector3 p = area->m_vPos;
  const Vector3& scale = area->m_vScale;
  if (area->m_iFormType == FORM_RADIAL) {
    // Drawn in the square around the ball, as level designers place for it.
    p.x += static_cast<float>(std::rand() % 2000 - 1000) * scale.x * area->m_fRadius * 0.001f;
    p.z += static_cast<float>(std::rand() % 2000 - 1000) * scale.z * area->m_fRadius * 0.001f;
  } else if (area->m_iFormType == FORM_SQUARE) {
    const float size = area->m_fAreaSize;
    // The negated test also catches NaN; such sizes yield the area's own position.
    if (!(size > 0.0f) || !std::isfinite(size)) return p;
    // Whole-unit cells; an area under one square unit is one cell (its centre).
    const int32_t d = std::max(1, static_cast<int32_t>(std::min(32768.0f, std::sqrt(size))));
    // The cap of 32768 on d keeps d * d at 2^30, within int32_t.
    const int32_t c = std::rand() % (d * d);
    // Stretches the cells to fill the side exactly. Size 10 gives d = 3 and e = 1.054; cell 5 is
    // column 2, row 1, so x moves by 1.054 and z by 0.
    const float e = std::sqrt(size / static_cast<float>(d * d));
    const float half = static_cast<float>(d) * 0.5f;
    p.x += (static_cast<float>(c % d) - half + 0.5f) * e * scale.x;
    p.z += (static_cast<float>(c / d) - half + 0.5f) * e * scale.z;
  }
  return p;
}
