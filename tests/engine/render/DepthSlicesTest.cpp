// A depth target cleared once every few drawings: which drawings clear, the
// slice each one draws into, and the matrix that maps depth as its viewport does.
#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/render/DepthSlices.h"

namespace CorvaneTest {
namespace {

using Corvane::DepthSlices;

struct Drawing {
  uint64_t storage;
  bool clears;
  float minZ, maxZ;
};

TEST(DepthSlices, DrawingsClearOnceEveryCountAndStepNearer) {
  const struct {
    const char* name;
    uint32_t count;
    std::vector<Drawing> drawings;
  } cases[] = {
      {"one slice: every drawing clears the whole range",
       1,
       {{7, true, 0.0f, 1.0f}, {7, true, 0.0f, 1.0f}, {7, true, 0.0f, 1.0f}}},
      {"two slices: far, near, then a clear",
       2,
       {{7, true, 0.5f, 1.0f}, {7, false, 0.0f, 0.5f}, {7, true, 0.5f, 1.0f}, {7, false, 0.0f, 0.5f}}},
      {"four slices, and the storage made anew",
       4,
       {{7, true, 0.75f, 1.0f},
        {7, false, 0.5f, 0.75f},
        {8, true, 0.75f, 1.0f},
        {8, false, 0.5f, 0.75f},
        {8, false, 0.25f, 0.5f},
        {8, false, 0.0f, 0.25f},
        {8, true, 0.75f, 1.0f}}},
      {"no storage known: every drawing clears", 4, {{0, true, 0.75f, 1.0f}, {0, true, 0.75f, 1.0f}}},
      {"more slices than allowed are held to the most",
       1000,
       {{7, true, 1.0f - 1.0f / DepthSlices::MAX_SLICES, 1.0f},
        {7, false, 1.0f - 2.0f / DepthSlices::MAX_SLICES, 1.0f - 1.0f / DepthSlices::MAX_SLICES}}},
      {"no slice at all is one", 0, {{7, true, 0.0f, 1.0f}, {7, true, 0.0f, 1.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DepthSlices slices;
    EXPECT_EQ(slices.GetMinZ(), 0.0f) << "before any drawing";
    EXPECT_EQ(slices.GetMaxZ(), 1.0f);
    slices.SetCount(c.count);
    for (size_t i = 0; i < c.drawings.size(); ++i) {
      const Drawing& d = c.drawings[i];
      EXPECT_EQ(slices.Begin(d.storage), d.clears) << "drawing " << i;
      EXPECT_FLOAT_EQ(slices.GetMinZ(), d.minZ) << "drawing " << i;
      EXPECT_FLOAT_EQ(slices.GetMaxZ(), d.maxZ) << "drawing " << i;
    }
  }
}

// A change of the count, or contents forgotten, clear at the next drawing;
// the same count set again changes nothing.
TEST(DepthSlices, ACountChangedOrContentsForgottenClear) {
  DepthSlices slices;
  slices.SetCount(4);
  EXPECT_TRUE(slices.Begin(3));
  EXPECT_FALSE(slices.Begin(3));
  slices.SetCount(4);
  EXPECT_FALSE(slices.Begin(3));
  EXPECT_FLOAT_EQ(slices.GetMinZ(), 0.25f);
  slices.SetCount(2);
  EXPECT_TRUE(slices.Begin(3));
  EXPECT_FLOAT_EQ(slices.GetMinZ(), 0.5f);
  slices.Forget();
  EXPECT_TRUE(slices.Begin(3));
  EXPECT_EQ(slices.GetDrawnSlices(), 1u);
  EXPECT_FALSE(slices.Begin(3));
  EXPECT_EQ(slices.GetDrawnSlices(), 2u);
}

// Whatever a later drawing draws lies nearer than all an earlier one since the
// clear left: every slice below the one before it.
TEST(DepthSlices, EachSliceLiesNearerThanTheOnesBefore) {
  DepthSlices slices;
  slices.SetCount(DepthSlices::MAX_SLICES);
  float lastMin = 1.0f;
  for (uint32_t i = 0; i < DepthSlices::MAX_SLICES; ++i) {
    EXPECT_EQ(slices.Begin(5), i == 0);
    EXPECT_LE(slices.GetMaxZ(), lastMin) << "slice " << i;
    EXPECT_LT(slices.GetMinZ(), slices.GetMaxZ()) << "slice " << i;
    lastMin = slices.GetMinZ();
  }
  EXPECT_EQ(lastMin, 0.0f);
}

// A row vector times m.
Corvane::Vector4 Transform(const Corvane::Vector3& p, const Corvane::Matrix& m) {
  const float v[4] = {p.x, p.y, p.z, 1.0f};
  float out[4] = {};
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row) out[column] += v[row] * m.m[row][column];
  return Corvane::Vector4(out[0], out[1], out[2], out[3]);
}

// The mapped matrix puts a point's depth where a viewport with that depth
// range puts it, less the margin: minZ + (maxZ - minZ) z - margin, after the
// division by w; x, y and w stay.
TEST(DepthSlices, TheMappedMatrixTakesDepthIntoTheRange) {
  Corvane::Matrix perspective;
  const float values[16] = {1.2f, 0.1f, 0.3f, 0.2f, -0.4f, 0.9f, 0.2f, 0.1f,
                            0.3f, -0.2f, 1.1f, 1.0f, 2.0f, 1.0f, -0.5f, 3.0f};
  for (int i = 0; i < 16; ++i) perspective.m[i / 4][i % 4] = values[i];
  const struct {
    float minZ, maxZ, margin;
  } ranges[] = {{0.0f, 1.0f, 0.0f},  {0.75f, 1.0f, 0.0f}, {0.0f, 0.25f, 0.0f},
                {0.25f, 0.5f, 0.0f}, {1.0f, 0.5f, 0.0f},  {0.5f, 0.75f, Corvane::SLICE_READ_MARGIN}};
  const Corvane::Vector3 points[] = {{0, 0, 0}, {1.5f, -2.0f, 4.0f}, {-3.0f, 0.5f, 10.0f}};
  for (const auto& r : ranges)
    for (const Corvane::Vector3& p : points) {
      const Corvane::Matrix mapped = Corvane::MapDepthRange(perspective, r.minZ, r.maxZ, r.margin);
      const Corvane::Vector4 before = Transform(p, perspective);
      const Corvane::Vector4 after = Transform(p, mapped);
      EXPECT_FLOAT_EQ(after.x, before.x);
      EXPECT_FLOAT_EQ(after.y, before.y);
      EXPECT_FLOAT_EQ(after.w, before.w);
      EXPECT_NEAR(after.z / after.w, r.minZ + (r.maxZ - r.minZ) * before.z / before.w - r.margin, 1e-6f)
          << r.minZ << ".." << r.maxZ << " less " << r.margin;
    }
  const Corvane::Matrix whole = Corvane::MapDepthRange(perspective, 0.0f, 1.0f);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(whole.m[i / 4][i % 4], values[i]) << "the whole range leaves it as it is";
}

}  // namespace
}  // namespace CorvaneTest
