// The terrain material's light order: by kind (directional, spot, point,
// point fill), then nearer to the reference point first.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/render/HeightmapMaterial.h"
#include "engine/resources/Light.h"

using namespace Corvane;

namespace {

LightRecord Light(int32_t kind, float x, float y = 0.0f, float z = 0.0f) {
  LightRecord record{};
  record.vPos[0] = x;
  record.vPos[1] = y;
  record.vPos[2] = z;
  record.iType = kind;
  return record;
}

TEST(HeightmapMaterialLights, SortByKindThenDistance) {
  std::vector<LightRecord> records = {Light(LIGHT_POINT_FILL, 1), Light(LIGHT_POINT, 9), Light(LIGHT_SPOT, 50),
                                      Light(LIGHT_POINT, 2),      Light(LIGHT_DIRECTIONAL, 99), Light(LIGHT_POINT, -3)};
  std::vector<const LightRecord*> order;
  for (const LightRecord& r : records) order.push_back(&r);
  const Vector3 reference(0.0f, 0.0f, 0.0f);
  std::sort(order.begin(), order.end(), [&](const LightRecord* a, const LightRecord* b) {
    return HeightmapMaterial::CompareLights(a, b, reference);
  });
  std::vector<std::pair<int32_t, float>> got;
  for (const LightRecord* r : order) got.push_back({r->iType, r->vPos[0]});
  const std::vector<std::pair<int32_t, float>> expected = {
      {LIGHT_DIRECTIONAL, 99}, {LIGHT_SPOT, 50}, {LIGHT_POINT, 2}, {LIGHT_POINT, -3}, {LIGHT_POINT, 9},
      {LIGHT_POINT_FILL, 1}};
  EXPECT_EQ(got, expected);
  // Equal distance: neither comes first (a strict weak order).
  const LightRecord a = Light(LIGHT_POINT, 0, 3), b = Light(LIGHT_POINT, 3, 0);
  EXPECT_FALSE(HeightmapMaterial::CompareLights(&a, &b, reference));
  EXPECT_FALSE(HeightmapMaterial::CompareLights(&b, &a, reference));
}

}  // namespace
