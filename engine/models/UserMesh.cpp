/*
 * Keeps geometry supplied by hooks in a resource and draws it through instances attached to
 * entities. Loading runs the load hook, which can hand over buffers with SetGeometry, before the
 * base class finishes the load; unloading runs its hook first in the same way. An instance owns no
 * geometry and asks its master for buffers, masks, box and fallback material when it needs them.
 * It enters or leaves the render scene when its active state changes, and Render passes the
 * material an index count in the form DrawSubset takes.
 */
#include "engine/models/UserMesh.h"

#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Entity.h"
#include "engine/resources/EntityTransform.h"

namespace Corvane {

UserMesh::~UserMesh() {
  if (m_pVertexBuffer) m_pVertexBuffer->Delete();
  if (m_pIndexBuffer) m_pIndexBuffer->Delete();
}

void UserMesh::RegisterProperties(const char* typeName) {
  Resource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1,
                                          MakeSetter(&UserMesh::SetMaterialCB)));
  RegisterProperty(typeName, PropertyInfo::Group("UserData"));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "UserType", CV_OFFSET(m_UserType), 1));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "FileName", CV_OFFSET(m_FileName), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Misc"));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "BoundingBox", CV_OFFSET(m_aBoundingBox), 2));
  RegisterProperty(typeName, PropertyInfo::Group("Render"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "LightMask", CV_OFFSET(m_iLightMask), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "RenderMask", CV_OFFSET(m_iRenderMask), 1));
}

void UserMesh::SetMaterialCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Material", &m_pMaterial, 0, value);
}

// Takes ownership of both buffers. A buffer passed in again is kept, so a hook can replace only
// the indices: the same vertex buffer with a new index buffer deletes just the old index buffer.
// Null for both, with a count of 0, frees the geometry, and Render then draws nothing.
void UserMesh::SetGeometry(RenderBuffer* vertices, RenderBuffer* indices, uint32_t triangles) {
  if (m_pVertexBuffer && m_pVertexBuffer != vertices) m_pVertexBuffer->Delete();
  if (m_pIndexBuffer && m_pIndexBuffer != indices) m_pIndexBuffer->Delete();
  m_pVertexBuffer = vertices;
  m_pIndexBuffer = indices;
  m_uTriangles = triangles;
}

bool UserMesh::onLoad() {
  if (m_pLoadHook) m_pLoadHook(this);
  SetIdleTime(0.0f);
  return EntityResource::onLoad();
}

void UserMesh::onUnload() {
  if (m_pUnloadHook) m_pUnloadHook(this);
  SetIdleTime(0.0f);
  EntityResource::onUnload();
}

UserMeshInstance::~UserMeshInstance() {
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
}

void UserMeshInstance::RegisterProperties(const char* typeName) {
  RenderableEntityResourceInstance::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1,
                                          MakeSetter(&UserMeshInstance::SetMaterialCB)));
}

void UserMeshInstance::SetMaterialCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Material", &m_pMaterial, 0, value);
}

UserMesh* UserMeshInstance::GetMesh() const { return dynamic_cast<UserMesh*>(GetMaster()); }

// Masks are copied again on every update, so a change to the mesh's properties reaches its
// instances at their next Update. A mask of -1 becomes 0xFFFFFFFF, with all bits set.
void UserMeshInstance::Update() {
  if (UserMesh* mesh = GetMesh()) {
    m_uRenderMask = static_cast<uint32_t>(mesh->GetRenderMask());
    m_uLightMask = static_cast<uint32_t>(mesh->GetLightMask());
  }
  RenderableEntityResourceInstance::Update();
}

void UserMeshInstance::onAttach(Entity* entity) {
  if (entity && entity->IsInScene()) SetActive(true);
  m_uTransformDirty = TRANSFORM_ALL;
  RenderableEntityResourceInstance::onAttach(entity);
}

void UserMeshInstance::onDetach(Entity* entity) { SetActive(false); }

void UserMeshInstance::SetActive(bool active) {
  // Must be tested before the base call changes the state; it keeps a repeated call from joining
  // or leaving the render scene twice.
  if (active == IsActive()) return;
  RenderableEntityResourceInstance::SetActive(active);
  JoinRenderScene(this, active, GetMaster());
}

void UserMeshInstance::UpdateBoundingBox() {
  UserMesh* mesh = GetMesh();
  TransformBoxCorners(mesh ? mesh->GetBoundingBox() : BoundingBox(), m_mWorld, m_aCorners);
}

void UserMeshInstance::Render() {
  UserMesh* mesh = GetMesh();
  Renderer* renderer = Renderer::Get();
  if (!IsLoaded() || !mesh || !renderer) return;
  // The instance's own material wins; the mesh's is the fallback.
  MaterialInstance* material = m_pMaterial ? m_pMaterial : mesh->GetMaterial();
  if (!material || !mesh->GetVertexBuffer() || !mesh->GetIndexBuffer() || mesh->GetTriangleCount() == 0) return;
  renderer->SetPrimitiveType(3);
  renderer->SetVertexFormat(5, 0, 0);
  renderer->SetVertexBuffer(mesh->GetVertexBuffer(), 0);
  renderer->SetIndexBuffer(mesh->GetIndexBuffer());
  // Three indices per triangle: 12 triangles give 36, which DrawSubset would draw from index 0.
  material->Render(this, 3 * mesh->GetTriangleCount());
}

void UserMeshInstance::DrawSubset(uint32_t subset) {
  Renderer* renderer = Renderer::Get();
  if (IsLoaded() && renderer) renderer->DrawIndexed(subset, 0, 0, 0);
}

}  // namespace Corvane
