// The mesh generator's shapes: triangle counts, extents, windings and frames.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/foundation/Math.h"
#include "engine/models/MeshGenerator.h"

namespace {

using namespace Corvane;
using Mesh = MeshGenerator::GeneratedMesh;

// Builds meshes through the generator's factory functions and checks their geometry without
// drawing them. The shape table pairs each factory call with a triangle count and a box; one test
// walks it, folding the vertex positions into an Extent to compare. The other tests take face
// normals from the index order to check inversion, and examine normals and tangents on a plane and
// a cylinder. The factories hand back raw pointers, so each test puts the mesh in a unique_ptr at
// once.
struct Extent {
  // The box starts inside out, so the first vertex replaces both corners. A mesh without vertices
  // keeps min above max and fails the comparison.
  Vector3 min{1e9f, 1e9f, 1e9f}, max{-1e9f, -1e9f, -1e9f};
};

Extent Bounds(const Mesh& mesh) {
  Extent e;
  for (const MeshVertex& v : mesh.vertices) {
    e.min = Vector3(std::fmin(e.min.x, v.position.x), std::fmin(e.min.y, v.position.y), std::fmin(e.min.z, v.position.z));
    e.max = Vector3(std::fmax(e.max.x, v.position.x), std::fmax(e.max.y, v.position.y), std::fmax(e.max.z, v.position.z));
  }
  return e;
}

// make is a plain function pointer, so the table's lambdas must capture nothing. triangles counts
// triangles; the test multiplies it by three for the indices.
struct ShapeCase {
  const char* name;
  Mesh* (*make)();
  size_t triangles;
  Vector3 min, max;
};

const ShapeCase kShapes[] = {
    {"box", [] { return MeshGenerator::CreateBox(2, 4, 6, 1); }, 12, {-1, -2, -3}, {1, 2, 3}},
    {"sphere 2", [] { return MeshGenerator::CreateSphere(2, 2, 1); }, 128, {-2, -2, -2}, {2, 2, 2}},
    {"sphere 5", [] { return MeshGenerator::CreateSphere(1, 5, 1); }, 8192, {-1, -1, -1}, {1, 1, 1}},
    {"hemisphere 2", [] { return MeshGenerator::CreateHemiSphere(2, nullptr, 3, 1); }, 64, {-3, 0, -3}, {3, 3, 3}},
    {"cylinder 3", [] { return MeshGenerator::CreateCylinder(1, 1, 2, 2, 1); }, 12, {-0.5f, 0, -0.866026f},
     {1, 2, 0.866026f}},
    {"cone 8", [] { return MeshGenerator::CreateCone(1, 8, 1, 3); }, 32, {-1, 0, -1}, {1, 3, 1}},
    {"pyramid", [] { return MeshGenerator::CreatePyramid(2, 6, 4, 1); }, 6, {-1, 0, -2}, {1, 3, 2}},
    {"plane", [] { return MeshGenerator::CreatePlane(4, 2, 1); }, 2, {-2, 0, -1}, {2, 0, 1}},
    {"capsule", [] { return MeshGenerator::CreateCapsule(1, 0.5f, 2, 16); }, 64 + 64 + 64, {-0.5f, -0.5f, -0.5f},
     {0.5f, 2.5f, 0.5f}},
};

TEST(MeshGenerator, ShapesHaveTheirTrianglesAndExtents) {
  for (const ShapeCase& c : kShapes) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<Mesh> mesh(c.make());
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(mesh->indices.size(), c.triangles * 3);
    for (uint16_t index : mesh->indices) ASSERT_LT(index, mesh->vertices.size());
    const Extent e = Bounds(*mesh);
    // The tolerance absorbs rounding in the curved shapes and in the table's own six-digit
    // 0.866026.
    EXPECT_NEAR(e.min.x, c.min.x, 1e-3f);
    EXPECT_NEAR(e.min.y, c.min.y, 1e-3f);
    EXPECT_NEAR(e.min.z, c.min.z, 1e-3f);
    EXPECT_NEAR(e.max.x, c.max.x, 1e-3f);
    EXPECT_NEAR(e.max.y, c.max.y, 1e-3f);
    EXPECT_NEAR(e.max.z, c.max.z, 1e-3f);
    for (const MeshVertex& v : mesh->vertices) {
      ASSERT_FALSE(std::isnan(v.normal.x) || std::isnan(v.tangent.x) || std::isnan(v.uv.x));
      // The shaders multiply the binormal by w, so it must be exactly a sign; any other value
      // would scale or erase the binormal.
      ASSERT_TRUE(v.tangent.w == 1.0f || v.tangent.w == -1.0f);
    }
  }
}

// The face normal of triangle k from its winding (clockwise front faces, as
// the renderer culls counter-clockwise ones: cross(p1 - p0, p2 - p0)).
Vector3 FaceNormal(const Mesh& mesh, size_t k) {
  const Vector3& a = mesh.vertices[mesh.indices[3 * k]].position;
  const Vector3& b = mesh.vertices[mesh.indices[3 * k + 1]].position;
  const Vector3& c = mesh.vertices[mesh.indices[3 * k + 2]].position;
  // Left unnormalised, with a length of twice the triangle's area. The caller needs only the sign
  // of a dot product.
  return Vector3Cross(Vector3(b.x - a.x, b.y - a.y, b.z - a.z), Vector3(c.x - a.x, c.y - a.y, c.z - a.z));
}

TEST(MeshGenerator, InvertingReversesEveryWindingAndKeepsTheUVs) {
  std::unique_ptr<Mesh> box(MeshGenerator::CreateBox(1, 1, 1, 1));
  std::unique_ptr<Mesh> inverted(MeshGenerator::CreateBox(1, 1, 1, 3));
  ASSERT_EQ(box->indices.size(), inverted->indices.size());
  // Triangle k must be the same face in both boxes for this to mean anything. Opposite windings
  // give opposite normals and a negative product; a triangle without area gives 0 and fails too.
  for (size_t k = 0; k < 12; ++k) {
    const Vector3 a = FaceNormal(*box, k), b = FaceNormal(*inverted, k);
    EXPECT_LT(Vector3Dot(a, b), 0.0f) << "triangle " << k;
  }
  // Only the index counts were asserted equal, so the loop is bounded by both vertex counts.
  for (size_t i = 0; i < box->vertices.size() && i < inverted->vertices.size(); ++i) {
    EXPECT_FLOAT_EQ(box->vertices[i].uv.x, inverted->vertices[i].uv.x);
    EXPECT_FLOAT_EQ(box->vertices[i].uv.y, inverted->vertices[i].uv.y);
  }
  std::unique_ptr<Mesh> plane(MeshGenerator::CreatePlane(1, 1, 1));
  std::unique_ptr<Mesh> flipped(MeshGenerator::CreatePlane(1, 1, 3));
  // These pin the exact order, not just the facing: {0, 2, 1} turns into {0, 1, 2}, and {2, 3, 1}
  // into {3, 2, 1}.
  EXPECT_EQ(plane->indices, (std::vector<uint16_t>{0, 2, 1, 2, 3, 1}));
  EXPECT_EQ(flipped->indices, (std::vector<uint16_t>{0, 1, 2, 3, 2, 1}));
}

TEST(MeshGenerator, ThePlanesFrameRebuildsItsBinormalAsTheShadersDo) {
  std::unique_ptr<Mesh> plane(MeshGenerator::CreatePlane(2, 2, 1));
  for (const MeshVertex& v : plane->vertices) {
    EXPECT_NEAR(v.normal.y, 1.0f, 1e-5f);
    EXPECT_NEAR(v.tangent.x, 1.0f, 1e-5f);
    // The shaders use B = cross(T, N) * w; the plane's v runs along +z.
    const Vector3 b = Vector3Cross(Vector3(v.tangent.x, v.tangent.y, v.tangent.z), v.normal);
    // With T = (1, 0, 0) and N = (0, 1, 0) the cross product is (0, 0, 1), so w has to be +1 here.
    EXPECT_NEAR(b.z * v.tangent.w, 1.0f, 1e-5f);
  }
}

TEST(MeshGenerator, TheCylinderSeamGetsCopiesWithOneFramePerSide) {
  // Three segments: 4 circles of 3 and the two centres before mending.
  std::unique_ptr<Mesh> cylinder(MeshGenerator::CreateCylinder(1, 1, 2, 3, 1));
  // 12 triangles: two for each of the three side segments and three for each cap.
  EXPECT_EQ(cylinder->indices.size(), 36u);
  // 4 x 3 + 2 = 14 is a lower bound, as mending the seam adds copies.
  EXPECT_GE(cylinder->vertices.size(), 14u);
  // Side vertices have horizontal normals pointing away from the axis.
  int side = 0;
  for (const MeshVertex& v : cylinder->vertices) {
    // Cap vertices have vertical normals and are passed over.
    if (std::fabs(v.normal.y) > 1e-3f) continue;
    ++side;
    // The axis is x = z = 0, so a vertex's own x and z point away from it.
    EXPECT_GT(v.normal.x * v.position.x + v.normal.z * v.position.z, 0.0f);
    EXPECT_NEAR(v.tangent.x * v.normal.x + v.tangent.y * v.normal.y + v.tangent.z * v.normal.z, 0.0f, 1e-4f);
  }
  // Two side circles of three vertices. Without this the test would pass if the loop had skipped
  // every vertex.
  EXPECT_GE(side, 6);
}

}  // namespace
