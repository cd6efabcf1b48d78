// The mesh generator: boxes, spheres, hemispheres, cylinders, cones, capsules,
// pyramids and planes as indexed triangle lists, run through the tangent-space
// builder and placed in vertex buffers of format 8 and 16-bit index buffers.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/PluginNode.h"

namespace Corvane {

class RenderBuffer;

// One vertex of format 8: position, normal, uv 0, tangent with handedness in w.
struct MeshVertex {
  Vector3 position;
  Vector3 normal;
  Vector2 uv;
  Vector4 tangent;
};
static_assert(sizeof(MeshVertex) == 48, "format 8 vertices are 48 bytes");

class MeshGenerator : public PluginNode {
  CV_CLASS(MeshGenerator, PluginNode)
  CV_TYPE_NAME("MeshGenerator")
  CV_SINGLETON()

 public:
  enum Flags : uint32_t {
    FULL = 1,    // vertices with texture coordinates and tangents
    INVERT = 2,  // every triangle's winding reversed
  };

  // A generated shape: its CPU vertices and indices and, when a renderer
  // exists, the device buffers made from them (both kept copies).
  struct GeneratedMesh {
    uint32_t flags = 0;
    std::vector<MeshVertex> vertices;
    std::vector<uint16_t> indices;
    RenderBuffer* vertexBuffer = nullptr;
    RenderBuffer* indexBuffer = nullptr;
    ~GeneratedMesh();
    void ReleaseBuffers();
  };

  MeshGenerator() = default;
  ~MeshGenerator() override;
  void Init() override;
  const char* GetClassName() const override { return "Mesh Generator"; }
  static MeshGenerator* Get();

  static GeneratedMesh* CreateBox(float sx, float sy, float sz, uint32_t flags);
  static GeneratedMesh* CreateSphere(float radius, uint32_t levels, uint32_t flags);
  static GeneratedMesh* CreateHemiSphere(uint32_t levels, const Matrix* matrix, float radius, uint32_t flags);
  static GeneratedMesh* CreateCylinder(float bottomRadius, float topRadius, float height, uint32_t segments,
                                       uint32_t flags);
  static GeneratedMesh* CreatePyramid(float width, float apex, float depth, uint32_t flags);
  static GeneratedMesh* CreateCapsule(uint32_t flags, float radius, float height, uint32_t segments);
  static GeneratedMesh* CreateCone(uint32_t flags, uint32_t segments, float radius, float height);
  static GeneratedMesh* CreatePlane(float sx, float sz, uint32_t flags);
  static GeneratedMesh* Combine(const GeneratedMesh* a, const GeneratedMesh* b);

  // The common last step: mends the vertices (normals, tangents, splits) and
  // makes the buffers. Without texture coordinates a vertex takes (x, z).
  // False (logged) when the result needs more than 16-bit indices.
  static bool BuildMesh(uint32_t vertexCount, GeneratedMesh* out, bool full, const Vector3* positions,
                        uint32_t indexCount, const uint32_t* indices, const Vector2* uvs, int wrapFix);
};

}  // namespace Corvane
