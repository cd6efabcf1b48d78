// Static mesh resources of the mesh manager (list "resources/Mesh.xml"): a
// model file imported into one vertex and one index buffer, drawn by its
// instances batch by batch with the mesh's materials (or the instance's own),
// and the generated primitives that share the drawing.
#pragma once
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/foundation/String.h"
#include "engine/models/MeshGenerator.h"
#include "engine/models/MeshImport.h"
#include "engine/render/RenderableEntityResourceInstance.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/ResourceManager.h"

namespace Corvane {

class MaterialInstance;
class RenderBuffer;
class ShaderConstantBuffer;

// Adds renderable to the renderer's current render scene (sorted by the
// master's serial) when active, or takes it out of its scene.
void JoinRenderScene(IRenderable* renderable, bool active, Resource* master);

class MeshResource : public EntityResource {
  CV_CLASS(MeshResource, EntityResource)
  CV_TYPE_NAME("MeshResource")
  CV_MASTER(MeshResource)

 public:
  MeshResource() = default;
  ~MeshResource() override;
  const char* GetClassName() const override { return "MeshResourceBase"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;
  const char* GetInstanceTypeName() const override { return "MeshResourceInstance"; }
  BoundingBox GetBoundingBox() override { return m_Bounds.Get(); }
  bool IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end, float* t) override;

  const MeshSubset& GetSubMesh(uint16_t index) const { return m_aSubMeshes[index]; }
  size_t GetSubMeshCount() const { return m_aSubMeshes.size(); }
  const std::vector<MeshSubset>& GetBatches() const { return m_aBatches; }
  RenderBuffer* GetVertexBuffer() const { return m_pVertexBuffer; }
  RenderBuffer* GetIndexBuffer() const { return m_pIndexBuffer; }
  MaterialInstance* GetMaterial(uint32_t index) const { return index < 8 ? m_apMaterials[index] : nullptr; }
  int32_t GetRenderMask() const { return m_iRenderMask; }
  int32_t GetLightMask() const { return m_iLightMask; }
  // Each sub-mesh is kept round its own box centre, placed by its instance's matrix.
  bool HasMeshMatrices() const { return m_bMeshMatrices; }
  // The loaded positions and 16-bit triangle indices (kept with or without a
  // device, for ray tests, physics shapes and decals); null and 0 when there are none.
  const Vector3* GetVertexPositions(uint32_t& count, uint32_t& stride) const;
  const uint16_t* GetIndices(uint32_t& count) const;

  void SetFileNameCB(const Variant* value, uint32_t element);
  void SetScaleCB(const Variant* value, uint32_t element);
  void SetOffsetCB(const Variant* value, uint32_t element);
  void SetMeshMatricesCB(const Variant* value, uint32_t element);
  void SetMaterialCB(const Variant* value, uint32_t element);

 protected:
  void ReloadIfLoaded();
  // Drops geometry, buffers and lists.
  void ClearGeometry();
  // Takes the buffers, lists and box of a finished geometry.
  void TakeBuffers(RenderBuffer* vertices, RenderBuffer* indices, std::vector<MeshSubset> subMeshes,
                   std::vector<MeshSubset> batches);

  String m_FileName;
  float m_fScale = 1.0f;
  Vector3 m_vOffset{0.0f, 0.0f, 0.0f};
  MaterialInstance* m_apMaterials[8] = {};
  int32_t m_iLightMask = 1;
  int32_t m_iRenderMask = 1;
  bool m_bMeshMatrices = false;
  // False for kinds whose triangles ray tests never hit.
  bool m_bRayTested = true;

  std::vector<MeshSubset> m_aSubMeshes;
  std::vector<MeshSubset> m_aBatches;
  std::vector<Vector3> m_aPositions;
  std::vector<uint16_t> m_aIndices;
  RenderBuffer* m_pVertexBuffer = nullptr;
  RenderBuffer* m_pIndexBuffer = nullptr;
  SharedBoundingBox m_Bounds;
};

class MeshResourceInstance : public RenderableEntityResourceInstance {
  CV_CLASS(MeshResourceInstance, RenderableEntityResourceInstance)
  CV_TYPE_NAME("MeshResourceInstance")
  CV_MASTER(MeshResourceInstance)

 public:
  MeshResourceInstance() = default;
  ~MeshResourceInstance() override;
  const char* GetClassName() const override { return "MeshResourceInstanceBase"; }
  void RegisterProperties(const char* typeName) override;
  void Update() override;
  void onAttach(Entity* entity) override;
  void onDetach(Entity* entity) override;
  void SetActive(bool active) override;
  void UpdateBoundingBox() override;

  void Render() override;
  // Its box when one of its batches' materials reads the scene's depth.
  void AddSceneReads(uint32_t passMask, ScreenRegion& region) override;
  void DrawSubset(uint32_t subset) override;

  MeshResource* GetMesh() const;
  uint32_t GetMeshCount() const;
  void SetMaterialCB(const Variant* value, uint32_t element);
  // What the "Material" slot holds, read as the property reads it; null when empty.
  Scriptable* GetMaterialObject() const {
    Scriptable* object;
    std::memcpy(&object, &m_pMaterial, sizeof(object));
    return object;
  }
  bool onLoad() override;
  void onUnload() override;

  // Per-sub-mesh transforms (masters with MeshMatrices): a 3 x 4 matrix is
  // three rows of four floats, row r = (M[0][r], M[1][r], M[2][r], T[r]).
  static constexpr uint32_t MATRIX_FLOATS = 12;
  void SetMeshMatrix(const float* matrix, uint32_t meshId);
  // Enabled: the matrices hold the whole placement; disabled: they are
  // followed by the instance's world matrix. A change resets them.
  void EnableMeshMatrices(bool enable);
  bool AreMeshMatricesEnabled() const { return m_bMeshMatricesEnabled; }
  // Uploads the block when it changed and binds it for the vertex stage.
  void ApplyMeshMatrices() { ApplyMeshMatrices(GetMesh()); }
  // The same with the instance's master as the caller already holds it (GetMesh()).
  void ApplyMeshMatrices(MeshResource* mesh);
  // Entry meshId of the block, or null.
  const float* GetMeshMatrix(uint32_t meshId) const;
  uint32_t GetMatrixCount() const { return static_cast<uint32_t>(m_aMatrixBlock.size() / MATRIX_FLOATS); }
  // Entry i as a 4 x 4 row-vector matrix (identity when there is none).
  Matrix GetMeshMatrix4(uint32_t meshId) const;

 protected:
  // A fresh block for the master's sub-meshes, each at its box centre.
  void BuildMatrixBlock();
  void ReleaseMatrixBlock();

  MaterialInstance* m_pMaterial = nullptr;
  // Guards the block's building and releasing: the instance's load on one
  // loader thread builds it while a scene load on another attaches it.
  std::recursive_mutex m_MatrixLock;
  std::vector<float> m_aMatrixBlock;
  ShaderConstantBuffer* m_pMatrixCB = nullptr;
  bool m_bMatricesDirty = true;
  bool m_bMeshMatricesEnabled = false;
};

// Generated shapes: box, sphere, hemisphere, cylinder, pyramid, capsule, cone, plane.
class MeshPrimitive : public MeshResource {
  CV_CLASS(MeshPrimitive, MeshResource)
  CV_TYPE_NAME("MeshPrimitive")
  CV_MASTER(MeshPrimitive)

 public:
  enum Shape : int32_t { BOX, SPHERE, HEMISPHERE, CYLINDER, PYRAMID, CAPSULE, CONE, PLANE };
  static const char* const s_aShapeNames[];

  // A primitive's triangles are drawn, shaped and marked, but ray tests miss them.
  MeshPrimitive() { m_bRayTested = false; }
  ~MeshPrimitive() override;
  const char* GetClassName() const override { return "MeshPrimitiveBase"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;
  const char* GetInstanceTypeName() const override { return "MeshPrimitiveInstance"; }

  // The shape as the current settings make it (caller owns it); null for an unknown shape.
  MeshGenerator::GeneratedMesh* Generate() const;
  // The box of the generated geometry for a shape and size.
  static bool ShapeBounds(int32_t shape, const Vector3& size, Vector3& min, Vector3& max);

  void SetShapeCB(const Variant* value, uint32_t element);
  void SetSizeCB(const Variant* value, uint32_t element);
  void SetTesselationCB(const Variant* value, uint32_t element);
  void SetInvertNormalsCB(const Variant* value, uint32_t element);

 private:
  // The box of the current shape and size; an unknown shape keeps the last.
  void SetShapeBounds();

  int32_t m_iShape = BOX;
  Vector3 m_vSize{1.0f, 1.0f, 1.0f};
  bool m_bInvertNormals = false;
  int32_t m_iTesselation = 5;
  MeshGenerator::GeneratedMesh* m_pGenerated = nullptr;
};

class MeshPrimitiveInstance : public MeshResourceInstance {
  CV_CLASS(MeshPrimitiveInstance, MeshResourceInstance)
  CV_TYPE_NAME("MeshPrimitiveInstance")
  CV_MASTER(MeshPrimitiveInstance)

 public:
  const char* GetClassName() const override { return "MeshPrimitiveInstanceBase"; }
};

class MeshResourceManager : public EntityResourceManager {
  CV_CLASS(MeshResourceManager, EntityResourceManager)
  CV_TYPE_NAME("MeshResourceManager")
  CV_SINGLETON()

 public:
  MeshResourceManager();
  ~MeshResourceManager() override;
  static MeshResourceManager* Get();
  const char* GetClassName() const override { return "MeshResourceManagerBase"; }
  void onCreate() override;
  const char* GetListName() const override { return "Mesh"; }
  bool HasResourceList() const override { return true; }
};

}  // namespace Corvane
