// The particle material's light order: kinds rank directional, spot, point,
// point fill; within a kind the smaller range comes first; no distance is used.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/render/ParticleMaterial.h"
#include "engine/resources/Light.h"

namespace CorvaneTest {
namespace {

using Corvane::LightRecord;
using Corvane::ParticleMaterial;

LightRecord Light(int32_t kind, float range, float x = 0.0f) {
  LightRecord r{};
  r.iType = kind;
  r.fRange = range;
  r.vPos[0] = x;
  return r;
}

TEST(ParticleMaterialLights, SortedByKindThenRange) {
  const LightRecord directional = Light(Corvane::LIGHT_DIRECTIONAL, 100.0f);
  const LightRecord spot = Light(Corvane::LIGHT_SPOT, 50.0f);
  const LightRecord point = Light(Corvane::LIGHT_POINT, 1.0f);
  const LightRecord fill = Light(Corvane::LIGHT_POINT_FILL, 0.5f);
  const LightRecord nearBigPoint = Light(Corvane::LIGHT_POINT, 9.0f, 0.0f);
  const LightRecord farSmallPoint = Light(Corvane::LIGHT_POINT, 2.0f, 500.0f);
  struct Case {
    const LightRecord* a;
    const LightRecord* b;
    bool first;
  } cases[] = {
      {&directional, &spot, true},  {&spot, &directional, false}, {&spot, &point, true},
      {&point, &fill, true},        {&fill, &point, false},       {&farSmallPoint, &nearBigPoint, true},
      {&nearBigPoint, &farSmallPoint, false}, {&point, &point, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParticleMaterial::CompareLights(c.a, c.b), c.first) << c.a->iType << "/" << c.a->fRange << " before "
                                                                 << c.b->iType << "/" << c.b->fRange;
  // Two directional lights: the one with the smaller range sorts first, so it is the one drawn.
  const LightRecord wide = Light(Corvane::LIGHT_DIRECTIONAL, 1000.0f), narrow = Light(Corvane::LIGHT_DIRECTIONAL, 10.0f);
  std::vector<const LightRecord*> list = {&fill, &wide, &point, &narrow};
  std::stable_sort(list.begin(), list.end(), &ParticleMaterial::CompareLights);
  EXPECT_EQ(list[0], &narrow);
  EXPECT_EQ(list[1], &wide);
  EXPECT_EQ(list[2], &point);
  EXPECT_EQ(list[3], &fill);
}

}  // namespace
}  // namespace CorvaneTest
