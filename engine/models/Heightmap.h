// Height maps of the height-map manager (list "resources/Heightmap.xml"): a
// small picture turned into a terrain mesh, one vertex per texel of at most
// 128 x 128, the height from the third byte of the texel as a signed number,
// two triangles per grid cell, normals and tangents from the tangent-space
// builder, drawn with the height map's material.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/String.h"
#include "engine/models/MeshGenerator.h"
#include "engine/render/RenderableEntityResourceInstance.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class MaterialInstance;

// The grid of a picture before the tangent pass: positions row by row, their
// texture coordinates and three indices per triangle.
struct HeightmapGrid {
  static constexpr uint32_t MAX_SIDE = 128;
  uint32_t width = 0;   // grid columns W
  uint32_t height = 0;  // grid rows H
  std::vector<Vector3> positions;
  std::vector<Vector2> uvs;
  std::vector<uint32_t> indices;
};

// The grid of a width x height picture of channels bytes a texel (1 to 4),
// rows width texels apart. Pictures with fewer than three channels give their
// last channel as the height byte.
void BuildHeightmapGrid(const uint8_t* texels, uint32_t width, uint32_t height, uint32_t channels,
                        HeightmapGrid& out);

class Heightmap : public EntityResource {
  CV_CLASS(Heightmap, EntityResource)
  CV_TYPE_NAME("Heightmap")
  CV_MASTER(Heightmap)

 public:
  Heightmap() = default;
  ~Heightmap() override;
  const char* GetClassName() const override { return "HeightmapBase"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;
  const char* GetInstanceTypeName() const override { return "HeightmapInstance"; }
  BoundingBox GetBoundingBox() override { return {m_vBoundsMin, m_vBoundsMax}; }

  RenderBuffer* GetVertexBuffer() const { return m_pMesh ? m_pMesh->vertexBuffer : nullptr; }
  RenderBuffer* GetIndexBuffer() const { return m_pMesh ? m_pMesh->indexBuffer : nullptr; }
  uint32_t GetTriangleCount() const { return m_uTriangles; }
  // The mended vertices and indices (empty without geometry).
  const MeshGenerator::GeneratedMesh* GetMesh() const { return m_pMesh; }
  MaterialInstance* GetMaterial() const { return m_pMaterial; }
  int32_t GetLightMask() const { return m_iLightMask; }
  int32_t GetRenderMask() const { return m_iRenderMask; }
  const String& GetImage() const { return m_Image; }

  void SetMaterialCB(const Variant* value, uint32_t element);

 private:
  void ClearGeometry();

  MaterialInstance* m_pMaterial = nullptr;
  String m_Image;
  int32_t m_iLightMask = 1;
  int32_t m_iRenderMask = 1;
  MeshGenerator::GeneratedMesh* m_pMesh = nullptr;
  uint32_t m_uTriangles = 0;
  Vector3 m_vBoundsMin{0.0f, 0.0f, 0.0f};
  Vector3 m_vBoundsMax{0.0f, 0.0f, 0.0f};
};

class HeightmapInstance : public RenderableEntityResourceInstance {
  CV_CLASS(HeightmapInstance, RenderableEntityResourceInstance)
  CV_TYPE_NAME("HeightmapInstance")
  CV_MASTER(HeightmapInstance)

 public:
  HeightmapInstance() = default;
  ~HeightmapInstance() override;
  const char* GetClassName() const override { return "HeightmapInstanceInstance"; }
  void Update() override;
  void onAttach(Entity* entity) override;
  void onDetach(Entity* entity) override;
  void SetActive(bool active) override;
  void UpdateBoundingBox() override;
  void Render() override;
  void DrawSubset(uint32_t subset) override;

  Heightmap* GetHeightmap() const;
};

class HeightmapManager : public EntityResourceManager {
  CV_CLASS(HeightmapManager, EntityResourceManager)
  CV_TYPE_NAME("HeightmapManager")
  CV_SINGLETON()

 public:
  HeightmapManager();
  ~HeightmapManager() override;
  static HeightmapManager* Get();
  const char* GetClassName() const override { return "HeightmapManagerManagerBase"; }
  void onCreate() override;
  const char* GetListName() const override { return "Heightmap"; }
  bool HasResourceList() const override { return true; }
};

}  // namespace Corvane
