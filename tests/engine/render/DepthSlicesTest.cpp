// A depth target cleared once every few drawings: which drawings clear, the
// slice each one draws into, and the matrix that maps depth as its viewport does.
#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/render/DepthSlices.h"
#include "engine/render/GameRenderHost.h"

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

// A host whose shadow map 0 was drawn in the given depth range.
class SlicedHost : public Corvane::IGameRenderHost {
 public:
  Corvane::Camera* GetShadowmapCamera(uint32_t) override { return nullptr; }
  void GetShadowmapDepthRange(uint32_t index, float& minZ, float& maxZ) override {
    minZ = index == 0 ? m_fMinZ : 0.0f;
    maxZ = index == 0 ? m_fMaxZ : 1.0f;
  }
  float m_fMinZ = 0.0f, m_fMaxZ = 1.0f;
};

// A reader's depth bounds of the shadow map's box are the depths its read
// matrix gives the camera's near and far planes: 0 and 1 over the whole range
// (and without a host), the slice less the read margin otherwise; a depth
// beyond the far plane reads beyond the far bound even where it lies in 0..1.
TEST(DepthSlices, AReadersBoxBoundsAreWhereItsMatrixPutsTheCamerasPlanes) {
  const struct {
    float minZ, maxZ;
  } ranges[] = {{0.0f, 1.0f}, {0.75f, 1.0f}, {0.5f, 0.75f}, {0.25f, 0.5f}, {0.0f, 0.25f}};
  Corvane::Matrix viewProjection;  // identity: clip depth as given
  SlicedHost host;
  for (const auto& r : ranges) {
    host.m_fMinZ = r.minZ, host.m_fMaxZ = r.maxZ;
    float nearZ = -1.0f, farZ = -1.0f;
    Corvane::ShadowmapReadDepths(&host, 0, nearZ, farZ);
    const Corvane::Matrix read = Corvane::ShadowmapReadMatrix(&host, 0, viewProjection);
    const bool whole = r.minZ == 0.0f && r.maxZ == 1.0f;
    const float margin = whole ? 0.0f : Corvane::SLICE_READ_MARGIN;
    EXPECT_FLOAT_EQ(nearZ, r.minZ - margin) << r.minZ << ".." << r.maxZ;
    EXPECT_FLOAT_EQ(farZ, r.maxZ - margin) << r.minZ << ".." << r.maxZ;
    const Corvane::Vector4 onNear = Transform(Corvane::Vector3(0.3f, -0.2f, 0.0f), read);
    const Corvane::Vector4 onFar = Transform(Corvane::Vector3(0.3f, -0.2f, 1.0f), read);
    const Corvane::Vector4 beyond = Transform(Corvane::Vector3(0.3f, -0.2f, 1.1f), read);
    EXPECT_NEAR(onNear.z / onNear.w, nearZ, 1e-6f) << r.minZ << ".." << r.maxZ;
    EXPECT_NEAR(onFar.z / onFar.w, farZ, 1e-6f) << r.minZ << ".." << r.maxZ;
    EXPECT_GT(beyond.z / beyond.w, farZ) << r.minZ << ".." << r.maxZ;
  }
  // The other map keeps the whole range; so does a missing host.
  for (Corvane::IGameRenderHost* other : {static_cast<Corvane::IGameRenderHost*>(&host),
                                          static_cast<Corvane::IGameRenderHost*>(nullptr)}) {
    float nearZ = -1.0f, farZ = -1.0f;
    Corvane::ShadowmapReadDepths(other, other ? 1 : 0, nearZ, farZ);
    EXPECT_EQ(nearZ, 0.0f);
    EXPECT_EQ(farZ, 1.0f);
  }
}

}  // namespace
}  // namespace CorvaneTest
