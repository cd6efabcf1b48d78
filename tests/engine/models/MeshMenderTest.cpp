// The tangent-space builder: smoothing across shared edges, splits where
// separate fans meet, the texture wrap fix and the new-to-old list.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/models/MeshMender.h"

namespace {

using V = MeshMender::Vertex;

V Make(float x, float y, float z, float s, float t) {
  V v;
  v.pos = {x, y, z};
  v.s = s;
  v.t = t;
  return v;
}

void ExpectNear(const MeshMender::Float3& v, float x, float y, float z) {
  EXPECT_NEAR(v.x, x, 1e-5f);
  EXPECT_NEAR(v.y, y, 1e-5f);
  EXPECT_NEAR(v.z, z, 1e-5f);
}

TEST(MeshMender, AQuadGetsItsFrameFromPositionsAndUVs) {
  // A quad in the x-z plane facing +y: u along +x, v along +z.
  std::vector<V> vertices = {Make(0, 0, 0, 0, 0), Make(1, 0, 0, 1, 0), Make(0, 0, 1, 0, 1), Make(1, 0, 1, 1, 1)};
  std::vector<uint32_t> indices = {0, 2, 1, 2, 3, 1};
  std::vector<uint32_t> newToOld;
  MeshMender mender;
  ASSERT_TRUE(mender.Mend(vertices, indices, newToOld, 0));
  ASSERT_EQ(vertices.size(), 4u) << "one fan per corner: no split";
  for (const V& v : vertices) {
    ExpectNear(v.normal, 0, 1, 0);
    ExpectNear(v.tangent, 1, 0, 0);
    ExpectNear(v.binormal, 0, 0, 1);
  }
  EXPECT_EQ(newToOld, (std::vector<uint32_t>{0, 1, 2, 3}));
}

TEST(MeshMender, TrianglesTouchingAtOneCornerSplitIt) {
  std::vector<V> vertices = {Make(0, 0, 0, 0, 0), Make(1, 0, 0, 1, 0), Make(0, 0, 1, 0, 1), Make(-1, 0, 0, 1, 0),
                             Make(0, 1, 0, 0, 1)};
  // The second triangle stands upright and shares only vertex 0.
  std::vector<uint32_t> indices = {0, 2, 1, 0, 3, 4};
  std::vector<uint32_t> newToOld;
  MeshMender mender;
  mender.Mend(vertices, indices, newToOld, 0);
  ASSERT_EQ(vertices.size(), 6u);
  EXPECT_EQ(indices[3], 5u) << "the second fan uses the copy";
  ASSERT_EQ(newToOld.size(), vertices.size());
  EXPECT_EQ(newToOld[5], 0u);
  ExpectNear(vertices[0].normal, 0, 1, 0);
  ExpectNear(vertices[5].normal, 0, 0, -1);
}

TEST(MeshMender, TheWrapFixCopiesTheLowCornerAndKeepsTheListAligned) {
  // One strip over the seam: u 0.9 -> 0.1.
  std::vector<V> vertices = {Make(0, 0, 0, 0.9f, 0), Make(1, 0, 0, 0.1f, 0), Make(0, 0, 1, 0.9f, 0.4f)};
  std::vector<uint32_t> indices = {0, 2, 1};
  std::vector<uint32_t> newToOld;
  MeshMender mender;
  mender.Mend(vertices, indices, newToOld, 1);
  ASSERT_EQ(vertices.size(), 4u);
  EXPECT_EQ(indices[2], 3u);
  EXPECT_FLOAT_EQ(vertices[3].s, 1.1f);
  EXPECT_FLOAT_EQ(vertices[1].s, 0.1f) << "the original stays for other triangles";
  ASSERT_EQ(newToOld.size(), vertices.size()) << "one entry per output vertex";
  EXPECT_EQ(newToOld, (std::vector<uint32_t>{0, 1, 2, 1}));
}

TEST(MeshMender, ADegenerateTriangleAndAnUnusedVertexGetAUsableFrame) {
  std::vector<V> vertices = {Make(0, 0, 0, 0, 0), Make(0, 0, 0, 1, 0), Make(0, 0, 0, 0, 1), Make(5, 5, 5, 0, 0)};
  std::vector<uint32_t> indices = {0, 1, 2};
  std::vector<uint32_t> newToOld;
  MeshMender mender;
  mender.Mend(vertices, indices, newToOld, 0);
  for (const V& v : vertices) {
    EXPECT_FALSE(std::isnan(v.normal.x) || std::isnan(v.tangent.x) || std::isnan(v.binormal.x));
    ExpectNear(v.normal, 0, 1, 0);
  }
  // N = (0,1,0): N.x < N.y, so the tangent is N x (1,0,0).
  ExpectNear(vertices[3].tangent, 0, 0, -1);
}

}  // namespace
