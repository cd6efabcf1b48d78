// A mesh whose geometry comes from outside the mesh classes: a load hook makes
// one format-5 vertex buffer (position, normal, UV0), an index buffer and a
// triangle count, an unload hook releases them. Instances draw the whole pair
// as one indexed triangle list with their own or the mesh's material, inside
// the box given by the BoundingBox property.
#pragma once
#include <cstdint>

#include "engine/foundation/String.h"
#include "engine/render/RenderableEntityResourceInstance.h"
#include "engine/resources/EntityResource.h"

namespace Corvane {

class MaterialInstance;
class RenderBuffer;

class UserMesh : public EntityResource {
  CV_CLASS(UserMesh, EntityResource)
  CV_TYPE_NAME("UserMesh")
  CV_MASTER(UserMesh)

 public:
  using Hook = void (*)(UserMesh* mesh);

  UserMesh() = default;
  ~UserMesh() override;
  const char* GetClassName() const override { return "UserMeshBase"; }
  void RegisterProperties(const char* typeName) override;
  bool onLoad() override;
  void onUnload() override;
  const char* GetInstanceTypeName() const override { return "UserMeshInstance"; }
  BoundingBox GetBoundingBox() override { return {m_aBoundingBox[0], m_aBoundingBox[1]}; }

  void SetHooks(Hook load, Hook unload) {
    m_pLoadHook = load;
    m_pUnloadHook = unload;
  }
  // For the hooks: the buffers are the mesh's until it is destroyed.
  void SetGeometry(RenderBuffer* vertices, RenderBuffer* indices, uint32_t triangles);
  RenderBuffer* GetVertexBuffer() const { return m_pVertexBuffer; }
  RenderBuffer* GetIndexBuffer() const { return m_pIndexBuffer; }
  uint32_t GetTriangleCount() const { return m_uTriangles; }
  MaterialInstance* GetMaterial() const { return m_pMaterial; }
  int32_t GetLightMask() const { return m_iLightMask; }
  int32_t GetRenderMask() const { return m_iRenderMask; }
  const String& GetUserType() const { return m_UserType; }
  const String& GetFileName() const { return m_FileName; }

  void SetMaterialCB(const Variant* value, uint32_t element);

 private:
  MaterialInstance* m_pMaterial = nullptr;
  String m_UserType;
  String m_FileName;
  Vector3 m_aBoundingBox[2] = {Vector3(1.0f, 1.0f, 1.0f), Vector3(1.0f, 1.0f, 1.0f)};
  int32_t m_iLightMask = 1;
  int32_t m_iRenderMask = 1;
  Hook m_pLoadHook = nullptr;
  Hook m_pUnloadHook = nullptr;
  RenderBuffer* m_pVertexBuffer = nullptr;
  RenderBuffer* m_pIndexBuffer = nullptr;
  uint32_t m_uTriangles = 0;
};

class UserMeshInstance : public RenderableEntityResourceInstance {
  CV_CLASS(UserMeshInstance, RenderableEntityResourceInstance)
  CV_TYPE_NAME("UserMeshInstance")
  CV_MASTER(UserMeshInstance)

 public:
  UserMeshInstance() = default;
  ~UserMeshInstance() override;
  const char* GetClassName() const override { return "UserMeshInstance"; }
  void RegisterProperties(const char* typeName) override;
  void Update() override;
  void onAttach(Entity* entity) override;
  void onDetach(Entity* entity) override;
  void SetActive(bool active) override;
  void UpdateBoundingBox() override;
  void Render() override;
  // subset: the number of indices to draw from index 0.
  void DrawSubset(uint32_t subset) override;

  UserMesh* GetMesh() const;
  void SetMaterialCB(const Variant* value, uint32_t element);

 private:
  MaterialInstance* m_pMaterial = nullptr;
};

}  // namespace Corvane
