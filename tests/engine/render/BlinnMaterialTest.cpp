// The Blinn material's choice of main lights and point fills for one draw.
#include <gtest/gtest.h>

#include <vector>

#include "engine/render/BlinnMaterial.h"
#include "engine/resources/Light.h"

namespace {

using Corvane::BlinnMaterial;
using Corvane::LightRecord;

// Checks how ChooseLights splits a list of lights into at most four main lights and eight point
// fills, and where it writes their values in the block. One test runs a table of type lists and
// compares counts and kinds; the other follows two records to their exact float positions. The
// records belong to the test, and the list passed in holds only pointers to them.
struct ChoiceCase {
  const char* name;
  std::vector<int32_t> types;  // collected lights, in list order
  uint32_t mains;
  uint32_t fills;
  std::vector<int32_t> kinds;  // kinds of the main lights
};

TEST(BlinnMaterial, ChoosesMainLightsAndFillsInListOrder) {
  using namespace Corvane;
  // In the mixed row the type 3 light goes to the fills, so the mains keep the order 2, 1, 0. In
  // the fourth row 0, 2, 1, 1 take the mains, the next point light turns into a fill, and the last
  // directional has no place left.
  const std::vector<ChoiceCase> cases = {
      {"five directional: the fifth is dropped", {0, 0, 0, 0, 0}, 4, 0, {0, 0, 0, 0}},
      {"ten fills: eight fills, then two point lights", std::vector<int32_t>(10, 3), 2, 8, {1, 1}},
      {"mixed kinds keep their bits", {2, 3, 1, 0}, 3, 1, {2, 1, 0}},
      {"four mains first, then a point becomes a fill and a directional is dropped", {0, 2, 1, 1, 1, 0}, 4, 1, {0, 2, 1, 1}},
      {"only the first twelve count", std::vector<int32_t>(14, 0), 4, 0, {0, 0, 0, 0}},
      {"no lights", {}, 0, 0, {}},
  };
  for (const ChoiceCase& c : cases) {
    // Sized once up front, because the list keeps addresses into this vector and growing it would
    // invalidate them.
    std::vector<LightRecord> records(c.types.size());
    std::vector<const LightRecord*> list;
    for (size_t i = 0; i < records.size(); ++i) {
      records[i] = LightRecord{};
      records[i].iType = c.types[i];
      records[i].vPos[0] = float(i);  // tells the records apart in the block
      records[i].fRange = 10.0f + float(i);
      list.push_back(&records[i]);
    }
    BlinnMaterial::LightBlock block{};
    const BlinnMaterial::LightChoice choice = BlinnMaterial::ChooseLights(list.data(), list.size(), block);
    EXPECT_EQ(choice.mainCount, c.mains) << c.name;
    EXPECT_EQ(choice.fillCount, c.fills) << c.name;
    for (size_t k = 0; k < c.kinds.size() && k < 4; ++k) EXPECT_EQ(choice.kinds[k], c.kinds[k]) << c.name << " " << k;
  }
}

TEST(BlinnMaterial, RecordsLandInTheirBlockEntries) {
  using namespace Corvane;
  LightRecord fill{}, sun{};
  fill.iType = LIGHT_POINT_FILL;
  fill.vPos[0] = 1.0f;
  fill.vColor[1] = 0.5f;
  fill.fRange = 7.0f;
  sun.iType = LIGHT_DIRECTIONAL;
  sun.vDir[2] = 1.0f;
  sun.vColor[0] = 0.9f;
  const LightRecord* list[] = {&fill, &sun};
  BlinnMaterial::LightBlock block{};
  // The fill comes first in the list, yet the sun still lands in lights[0]: mains and fills are
  // numbered separately.
  const BlinnMaterial::LightChoice choice = BlinnMaterial::ChooseLights(list, 2, block);
  ASSERT_EQ(choice.mainCount, 1u);
  ASSERT_EQ(choice.fillCount, 1u);
  // Direction starts at float 4 of a main light, so z is 4 + 2 = 6, and colour starts at 8.
  EXPECT_EQ(block.lights[0][6], 1.0f) << "direction z";
  EXPECT_EQ(block.lights[0][8], 0.9f) << "colour r";
  EXPECT_EQ(block.fills[0][0], 1.0f) << "fill position x";
  // A fill is packed tighter: colour starts at 4, so green is 5, and the range takes the float
  // after blue.
  EXPECT_EQ(block.fills[0][5], 0.5f) << "fill colour g";
  EXPECT_EQ(block.fills[0][7], 7.0f) << "fill range";
}

}  // namespace
