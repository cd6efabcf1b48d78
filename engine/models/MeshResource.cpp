/*
 * Loads meshes from files or generates simple shapes, places instances of them in a render scene,
 * and draws and ray-tests them. A resource holds the buffers, sub-meshes, batches and a
 * main-memory copy of positions and indices; many instances can refer to it as their master and
 * look it up again on each use. Drawing goes from Render, which binds the buffers, through a
 * material for each batch, with DrawSubset issuing the draw call for one batch index. With mesh
 * matrices on, each instance also keeps one matrix per sub-mesh, guarded by m_MatrixLock in the
 * build and draw paths and rebuilt when the master's sub-mesh count changes. Generated shapes
 * reuse all this, but their buffers belong to the generated mesh.
 */
#include "engine/models/MeshResource.h"
#include "engine/models/UserMesh.h"

#include <atomic>
#include <utility>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderConstantBuffer.h"
#include <cstring>
#include "engine/resources/Entity.h"
#include "engine/resources/EntityTransform.h"

namespace Corvane {

namespace {
}

// ---------------------------------------------------------------------------
// MeshResource

MeshResource::~MeshResource() { ClearGeometry(); }

void MeshResource::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "FileName", CV_OFFSET(m_FileName), 1,
                                          MakeSetter(&MeshResource::SetFileNameCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Scale", CV_OFFSET(m_fScale), 1,
                                          MakeSetter(&MeshResource::SetScaleCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Offset", CV_OFFSET(m_vOffset), 1,
                                          MakeSetter(&MeshResource::SetOffsetCB)));
  // Eight material slots share one property. The setter gets the slot as its element number, and
  // batches pick a slot through materialIndex.
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_apMaterials), 8,
                                          MakeSetter(&MeshResource::SetMaterialCB)));
  RegisterProperty(typeName, PropertyInfo::Group("Render"));
  // The masks need no setter and no reload, because active instances copy them from the resource
  // in Update.
  RegisterProperty(typeName, PropertyInfo(PT_INT, "LightMask", CV_OFFSET(m_iLightMask), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "RenderMask", CV_OFFSET(m_iRenderMask), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Misc"));
  // Changing this has to reload, since the vertex buffer is built in a different layout for meshes
  // with matrices.
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "MeshMatrices", CV_OFFSET(m_bMeshMatrices), 1,
                                          MakeSetter(&MeshResource::SetMeshMatricesCB)));
}

// A loaded mesh loads again with the new value; a failed one is tried again.
void MeshResource::ReloadIfLoaded() {
  if (IsLoaded() || HasLoadFailed()) Reload();
}
void MeshResource::SetFileNameCB(const Variant* value, uint32_t) {
  // A null value clears the name, while the setters for scale, offset and mesh matrices keep their
  // old value on null. All of them still ask for the reload.
  m_FileName = value ? value->ToString() : String();
  ReloadIfLoaded();
}
void MeshResource::SetScaleCB(const Variant* value, uint32_t) {
  if (value) m_fScale = value->ToFloat();
  ReloadIfLoaded();
}
void MeshResource::SetOffsetCB(const Variant* value, uint32_t) {
  if (value) value->ToVector3(m_vOffset);
  ReloadIfLoaded();
}
void MeshResource::SetMeshMatricesCB(const Variant* value, uint32_t) {
  if (value) m_bMeshMatrices = value->ToBool();
  ReloadIfLoaded();
}

void MeshResource::SetMaterialCB(const Variant* value, uint32_t element) {
  // Slots past the eighth are ignored. No reload is needed, as Render asks for the material at
  // each draw.
  if (element < 8) SetInstanceProperty("Material", &m_apMaterials[element], element, value);
}

// Shared by loading, unloading and destruction. The pointers are nulled after the delete, so a
// second call does nothing. A subclass whose buffers have another owner must null them before
// calling this, or they are deleted twice.
void MeshResource::ClearGeometry() {
  m_aBatches.clear();
  m_aSubMeshes.clear();
  m_aPositions.clear();
  m_aIndices.clear();
  if (m_pVertexBuffer) m_pVertexBuffer->Delete();
  if (m_pIndexBuffer) m_pIndexBuffer->Delete();
  m_pVertexBuffer = m_pIndexBuffer = nullptr;
}

// Takes ownership of both buffers, which may be null. It does not delete the ones it replaces, so
// ClearGeometry has to run first.
void MeshResource::TakeBuffers(RenderBuffer* vertices, RenderBuffer* indices, std::vector<MeshSubset> subMeshes,
                               std::vector<MeshSubset> batches) {
  m_pVertexBuffer = vertices;
  m_pIndexBuffer = indices;
  m_aSubMeshes = std::move(subMeshes);
  m_aBatches = std::move(batches);
}

bool MeshResource::onLoad() {
  // Clears before the import, so a failed load cannot leave the old geometry behind.
  ClearGeometry();
  ImportedMesh mesh;
  // A file that cannot be read or imported (the import logged why) leaves the
  // mesh loaded without geometry and with its previous box: its instances
  // draw nothing and ray tests miss it.
  if (!ImportMesh(m_FileName.c_str(), m_fScale, m_vOffset, mesh)) {
    SetIdleTime(0.0f);
    return EntityResource::onLoad();
  }
  Renderer* renderer = Renderer::Get();
  RenderBuffer* vertices = nullptr;
  RenderBuffer* indices = nullptr;
  // Runs before the buffers are made and the positions are moved out, so drawing and ray tests
  // both see its result.
  if (m_bMeshMatrices) CentreSubMeshes(mesh);
  // Without a renderer no buffers are made and Render draws nothing, but the positions and indices
  // below are still kept for other users.
  if (renderer && !mesh.vertices.empty() && !mesh.indices.empty()) {
    const uint32_t count = static_cast<uint32_t>(mesh.vertices.size());
    if (m_bMeshMatrices) {
      const std::vector<MeshMatrixVertex> skinned = MeshMatrixVertices(mesh);
      vertices = renderer->CreateVertexBuffer(count, 9, 0, skinned.data());
    } else {
      vertices = renderer->CreateVertexBuffer(count, 8, 0, mesh.vertices.data());
    }
    indices = renderer->CreateIndexBuffer(static_cast<uint32_t>(mesh.indices.size()), RenderBuffer::CF_KEEP_COPY,
                                          mesh.indices.data());
  }
  // The lists are moved out only from here on, because creating the buffers above still reads
  // them.
  TakeBuffers(vertices, indices, std::move(mesh.subMeshes), std::move(mesh.batches));
  m_aPositions = std::move(mesh.positions);
  m_aIndices = std::move(mesh.indices);
  m_Bounds.Set(mesh.boundsMin, mesh.boundsMax);
  SetIdleTime(0.0f);
  return EntityResource::onLoad();
}

void MeshResource::onUnload() {
  ClearGeometry();
  SetIdleTime(0.0f);
  EntityResource::onUnload();
}

// The pointer refers to the resource's own list, so it is invalid once the geometry is cleared or
// loaded again. An empty mesh gives null and a count of 0, with the stride still set.
const Vector3* MeshResource::GetVertexPositions(uint32_t& count, uint32_t& stride) const {
  stride = sizeof(Vector3);
  count = static_cast<uint32_t>(m_aPositions.size());
  return count ? m_aPositions.data() : nullptr;
}

const uint16_t* MeshResource::GetIndices(uint32_t& count) const {
  count = static_cast<uint32_t>(m_aIndices.size());
  return count ? m_aIndices.data() : nullptr;
}

bool MeshResource::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end, float* t) {
  if (!instance) return false;
  // The box test answers only whether to go on: the caller's value is the triangles'.
  float boxHit = 0.0f;
  // The box is skipped for meshes with matrices, because an instance can move its sub-meshes out
  // of the resource's box.
  if (!m_bMeshMatrices && !EntityResource::IntersectRay(instance, start, end, &boxHit)) return false;
  auto* meshInstance = dynamic_cast<MeshResourceInstance*>(instance);
  if (!meshInstance) return false;
  // This and the earlier exits leave the caller's t untouched.
  if (!m_bRayTested || m_aPositions.empty() || m_aIndices.empty()) return false;
  const Matrix& world = instance->GetWorldMatrix();
  float best = NO_HIT, hit = NO_HIT;
  if (m_bMeshMatrices) {
    // Each sub-mesh has its own matrix, so each is tested in its own space and the nearest hit is
    // kept.
    for (uint32_t i = 0; i < m_aSubMeshes.size(); ++i) {
      Matrix m = meshInstance->GetMeshMatrix4(i);
      // Once enabled, the instance's matrices already lead to world space. Until then they only
      // place the sub-mesh within the mesh, and the world matrix has to follow.
      if (!meshInstance->AreMeshMatricesEnabled()) m = MatrixMultiply(m, world);
      // Taking the two end points into mesh space costs two transforms, where moving the mesh to
      // the ray would cost one per vertex.
      const Matrix inverse = MatrixInverse(m);
      const MeshSubset& sub = m_aSubMeshes[i];
      if (IntersectSegmentMesh(m_aPositions.data(), m_aPositions.size(), m_aIndices.data(), sub.indexStart,
                               sub.indexCount, Vector3TransformCoord(start, inverse),
                               Vector3TransformCoord(end, inverse), hit) &&
          hit < best)
        best = hit;
    }
  } else {
    const Matrix inverse = MatrixInverse(world);
    IntersectSegmentMesh(m_aPositions.data(), m_aPositions.size(), m_aIndices.data(), 0, m_aIndices.size(),
                         Vector3TransformCoord(start, inverse), Vector3TransformCoord(end, inverse), best);
  }
  // Written on a miss too, as NO_HIT, so callers should go by the return value.
  if (t) *t = best;
  return best < NO_HIT;
}

// Adds a renderable to a scene or takes it out. One that already has a scene is not added a second
// time, and without a renderer activation only sets the sort key.
void JoinRenderScene(IRenderable* renderable, bool active, Resource* master) {
  if (active) {
    Renderer* renderer = Renderer::Get();
    // The current render scene is the main thread's (a preview switches it while
    // drawing); what a loader thread attaches, while a scene loads, joins the world's.
    RenderScene* scene = !renderer           ? nullptr
                         : ActsAsMainThread() ? renderer->GetCurrentRenderScene()
                                              : renderer->GetDefaultRenderScene();
    // Instances of the same master get the same key. It is set before the scene receives the
    // renderable.
    renderable->m_uSortKey = master ? static_cast<uint32_t>(master->GetSerial()) : 0;
    if (scene && !renderable->m_pRenderScene) scene->AddRenderable(renderable);
  } else if (renderable->m_pRenderScene) {
    renderable->m_pRenderScene->RemoveRenderable(renderable);
  }
}

// ---------------------------------------------------------------------------
// MeshResourceInstance

MeshResourceInstance::~MeshResourceInstance() {
  // The scene holds a plain pointer to this instance, which must not outlive it.
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
}

void MeshResourceInstance::RegisterProperties(const char* typeName) {
  RenderableEntityResourceInstance::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1,
                                          MakeSetter(&MeshResourceInstance::SetMaterialCB)));
}

void MeshResourceInstance::SetMaterialCB(const Variant* value, uint32_t element) {
  // There is one slot, so the element number is ignored. A material set here replaces those of the
  // mesh for every batch.
  SetInstanceProperty("Material", &m_pMaterial, 0, value);
}

// Null when there is no master or it is not a mesh, so callers have to check.
MeshResource* MeshResourceInstance::GetMesh() const { return dynamic_cast<MeshResource*>(GetMaster()); }

// Answers 0 until the instance is loaded, which also makes SetMeshMatrix refuse every id.
uint32_t MeshResourceInstance::GetMeshCount() const {
  MeshResource* mesh = GetMesh();
  return IsLoaded() && mesh ? static_cast<uint32_t>(mesh->GetSubMeshCount()) : 0;
}

bool MeshResourceInstance::onLoad() {
  if (!RenderableEntityResourceInstance::onLoad()) return false;
  // Comes after the base load has succeeded, so a failed load allocates no matrix block.
  BuildMatrixBlock();
  return true;
}

void MeshResourceInstance::onUnload() {
  ReleaseMatrixBlock();
  RenderableEntityResourceInstance::onUnload();
}

void MeshResourceInstance::ReleaseMatrixBlock() {
  // The mutex is recursive because BuildMatrixBlock calls this while already holding it.
  std::lock_guard<std::recursive_mutex> hold(m_MatrixLock);
  m_aMatrixBlock.clear();
  if (m_pMatrixCB) m_pMatrixCB->Release();
  m_pMatrixCB = nullptr;
}

// Replaces the block with one default matrix per sub-mesh, so matrices set earlier are lost. A
// mesh without matrices or sub-meshes ends with an empty block and no constant buffer.
void MeshResourceInstance::BuildMatrixBlock() {
  std::lock_guard<std::recursive_mutex> hold(m_MatrixLock);
  ReleaseMatrixBlock();
  MeshResource* mesh = GetMesh();
  if (!mesh || !mesh->HasMeshMatrices() || mesh->GetSubMeshCount() == 0) return;
  const size_t count = mesh->GetSubMeshCount();
  m_aMatrixBlock.assign(count * MATRIX_FLOATS, 0.0f);
  for (size_t i = 0; i < count; ++i) {
    const MeshSubset& sub = mesh->GetSubMesh(static_cast<uint16_t>(i));
    float* e = &m_aMatrixBlock[i * MATRIX_FLOATS];
    // Three rows of four floats with the translation in the last column. The diagonal is 1 and the
    // translation is the centre of the sub-mesh's box: an x range of 2 to 6 gives e[3] = 4.
    e[0] = e[5] = e[10] = 1.0f;
    e[3] = (sub.boundsMin.x + sub.boundsMax.x) / 2;
    e[7] = (sub.boundsMin.y + sub.boundsMax.y) / 2;
    e[11] = (sub.boundsMin.z + sub.boundsMax.z) / 2;
  }
  m_pMatrixCB = GetPlugin<ShaderConstantBuffer>();
  // Without a constant buffer the block still exists, so ray tests can go on using the matrices.
  if (m_pMatrixCB) {
    m_pMatrixCB->Allocate(static_cast<uint32_t>(m_aMatrixBlock.size() * sizeof(float)));
    m_pMatrixCB->Write(m_aMatrixBlock.data(), 0);
  }
  m_bMatricesDirty = true;
}

// Points into the block, so the result is invalid after the next rebuild. An id past the end gives
// null.
const float* MeshResourceInstance::GetMeshMatrix(uint32_t meshId) const {
  return meshId < GetMatrixCount() ? &m_aMatrixBlock[size_t(meshId) * MATRIX_FLOATS] : nullptr;
}

Matrix MeshResourceInstance::GetMeshMatrix4(uint32_t meshId) const {
  Matrix m;
  if (const float* e = IsLoaded() ? GetMeshMatrix(meshId) : nullptr)
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c) m.m[c][r] = e[r * 4 + c];
  return m;
}

void MeshResourceInstance::SetMeshMatrix(const float* matrix, uint32_t meshId) {
  // Matrices are accepted only after EnableMeshMatrices(true) on a loaded instance; otherwise the
  // call is silently ignored.
  if (!IsLoaded() || !m_bMeshMatricesEnabled || !matrix) return;
  // Checked against the block too: a master reloaded with more sub-meshes
  // keeps an older, shorter block until the next draw rebuilds it.
  if (meshId >= GetMeshCount() || meshId >= GetMatrixCount()) {
    CV_LOG(LOG_ERROR, "Corvane::MeshResourceInstance::SetMeshMatrix(114)->ERROR: %s", "meshId > meshCount");
    return;
  }
  // Only the copy in main memory changes here. The flag leaves the upload to the next draw, so
  // setting many matrices costs one upload.
  std::memcpy(&m_aMatrixBlock[size_t(meshId) * MATRIX_FLOATS], matrix, MATRIX_FLOATS * sizeof(float));
  m_bMatricesDirty = true;
}

// Switching in either direction rebuilds the block, so the matrices return to their defaults.
// Enabling twice changes nothing and keeps the matrices set so far, while disabling always resets
// them.
void MeshResourceInstance::EnableMeshMatrices(bool enable) {
  std::lock_guard<std::recursive_mutex> hold(m_MatrixLock);
  if (enable && m_bMeshMatricesEnabled) return;
  m_bMeshMatricesEnabled = enable;
  if (IsLoaded() && !m_aMatrixBlock.empty()) BuildMatrixBlock();
}

// Prepares the renderer for the batches that follow, so Render has to call it before any material
// draws.
void MeshResourceInstance::ApplyMeshMatrices(MeshResource* mesh) {
  Renderer* renderer = Renderer::Get();
  if (!IsLoaded() || !mesh || !renderer || !mesh->HasMeshMatrices()) return;
  std::lock_guard<std::recursive_mutex> hold(m_MatrixLock);
  // The master reloaded with another sub-mesh count: the block follows it.
  if (GetMatrixCount() != mesh->GetSubMeshCount()) BuildMatrixBlock();
  // Enabled matrices already include the place in the world, so the world matrix must not be
  // applied on top. IntersectRay makes the same distinction.
  if (m_bMeshMatricesEnabled) renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
  const RendererCaps* caps = renderer->GetCaps();
  // Leaves after the world matrix is set: without shader support or a constant buffer there is
  // nothing to bind.
  if (!caps || caps->GetEffectiveShaderModel() == 0 || !m_pMatrixCB) return;
  if (m_bMatricesDirty) {
    m_pMatrixCB->Write(m_aMatrixBlock.data(), 0);
    m_bMatricesDirty = false;
  }
  renderer->SetConstantBuffer(0, -3, m_pMatrixCB, 0);
}

// Each attachment starts with mesh matrices off and their defaults restored, so nothing set under
// a previous entity carries over.
void MeshResourceInstance::onAttach(Entity* entity) {
  EnableMeshMatrices(false);
  if (entity && entity->IsInScene()) SetActive(true);
  // The new entity may be somewhere else, so everything derived from the transform is marked for
  // recalculation.
  m_uTransformDirty = TRANSFORM_ALL;
  RenderableEntityResourceInstance::onAttach(entity);
}

void MeshResourceInstance::onDetach(Entity* entity) {
  EnableMeshMatrices(false);
  SetActive(false);
}

void MeshResourceInstance::SetActive(bool active) {
  // Without this check a repeated call would go through joining or leaving the scene again.
  if (active == IsActive()) return;
  RenderableEntityResourceInstance::SetActive(active);
  JoinRenderScene(this, active, GetMaster());
}

void MeshResourceInstance::Update() {
  if (!IsActive()) return;
  RenderableEntityResourceInstance::Update();
  if (MeshResource* mesh = GetMesh()) {
    // Copied on each update, so a mask changed on the resource reaches its active instances
    // without a reload.
    m_uRenderMask = static_cast<uint32_t>(mesh->GetRenderMask());
    m_uLightMask = static_cast<uint32_t>(mesh->GetLightMask());
  }
}

void MeshResourceInstance::UpdateBoundingBox() {
  MeshResource* mesh = GetMesh();
  // A loading thread may be writing the bounds of a queued or loading mesh.
  const int32_t state = mesh ? mesh->GetLoadingState() : LS_NONE;
  const bool written = state == LS_QUEUED || state == LS_LOADING;
  // Without a mesh, or while its bounds may be changing, a default box is transformed instead. The
  // real corners need another call once loading has ended.
  TransformBoxCorners(mesh && !written ? mesh->GetBoundingBox() : BoundingBox(), m_mWorld, m_aCorners);
}

void MeshResourceInstance::Render() {
  MeshResource* mesh = GetMesh();
  Renderer* renderer = Renderer::Get();
  // A mesh whose import failed counts as loaded but has no buffers, so they are checked
  // separately.
  if (!IsLoaded() || !mesh || !renderer || !mesh->GetVertexBuffer() || !mesh->GetIndexBuffer()) return;
  renderer->SetPrimitiveType(3);
  renderer->SetVertexBuffer(mesh->GetVertexBuffer(), 0);
  renderer->SetIndexBuffer(mesh->GetIndexBuffer());
  renderer->SetVertexFormat(mesh->GetVertexBuffer()->GetFormat(), 0, 0);
  // Follows the vertex format and comes before the loop, because one set of matrices serves every
  // batch.
  ApplyMeshMatrices();
  const std::vector<MeshSubset>& batches = mesh->GetBatches();
  for (uint32_t b = 0; b < batches.size(); ++b) {
    // The instance's own material wins over the mesh's. A batch that has neither is skipped. The
    // index passed on is the one DrawSubset expects.
    MaterialInstance* material = m_pMaterial ? m_pMaterial : mesh->GetMaterial(batches[b].materialIndex);
    if (material) material->Render(this, b);
  }
}

void MeshResourceInstance::AddSceneReads(uint32_t passMask, ScreenRegion& region) {
  MeshResource* mesh = GetMesh();
  // Before its mesh is there it draws nothing.
  if (!(m_uRenderMask & passMask) || !IsLoaded() || !mesh) return;
  for (const MeshSubset& batch : mesh->GetBatches())
    if (region.ReadBy(m_pMaterial ? m_pMaterial : mesh->GetMaterial(batch.materialIndex))) {
      region.AddBox(GetBoundingCorners());
      return;
    }
}

// Relies on the buffers Render has bound and only picks the index range of one batch. An index
// past the last batch draws nothing.
void MeshResourceInstance::DrawSubset(uint32_t subset) {
  MeshResource* mesh = GetMesh();
  Renderer* renderer = Renderer::Get();
  if (!IsLoaded() || !mesh || !renderer || subset >= mesh->GetBatches().size()) return;
  const MeshSubset& batch = mesh->GetBatches()[subset];
  renderer->DrawIndexed(batch.indexCount, batch.indexStart, 0, 0);
}

// ---------------------------------------------------------------------------
// MeshPrimitive

const char* const MeshPrimitive::s_aShapeNames[] = {"Box",      "Sphere",  "HemiSphere", "Cylinder",
                                                    "Pyramid",  "Capsule", "Cone",       "Plane", nullptr};

MeshPrimitive::~MeshPrimitive() {
  // The generated mesh owns the buffers the mesh lists point to.
  m_pVertexBuffer = m_pIndexBuffer = nullptr;
  delete m_pGenerated;
}

void MeshPrimitive::RegisterProperties(const char* typeName) {
  // Starts from Resource and not from MeshResource, so FileName, Scale, Offset and MeshMatrices
  // are not registered for shapes. Material is registered with one slot instead of eight.
  Resource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_ENUM, "Shape", CV_OFFSET(m_iShape), 1,
                                          MakeSetter(&MeshPrimitive::SetShapeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_apMaterials), 1,
                                          MakeSetter(&MeshResource::SetMaterialCB)));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Size", CV_OFFSET(m_vSize), 1,
                                          MakeSetter(&MeshPrimitive::SetSizeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "InvertNormals", CV_OFFSET(m_bInvertNormals), 1,
                                          MakeSetter(&MeshPrimitive::SetInvertNormalsCB)));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "Tesselation", CV_OFFSET(m_iTesselation), 1,
                                          MakeSetter(&MeshPrimitive::SetTesselationCB)));
  RegisterProperty(typeName, PropertyInfo::Group("Render"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "LightMask", CV_OFFSET(m_iLightMask), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "RenderMask", CV_OFFSET(m_iRenderMask), 1));
}

void MeshPrimitive::SetShapeCB(const Variant* value, uint32_t element) {
  if (value) m_iShape = value->ToEnum(s_aShapeNames);
  // The box depends only on shape and size, so it is brought up to date at once, even if the shape
  // is not loaded.
  SetShapeBounds();
  ReloadIfLoaded();
}

void MeshPrimitive::SetSizeCB(const Variant* value, uint32_t element) {
  if (value) value->ToVector3(m_vSize);
  SetShapeBounds();
  ReloadIfLoaded();
}

void MeshPrimitive::SetInvertNormalsCB(const Variant* value, uint32_t) {
  if (value) m_bInvertNormals = value->ToBool();
  ReloadIfLoaded();
}

void MeshPrimitive::SetTesselationCB(const Variant* value, uint32_t element) {
  if (value) m_iTesselation = value->ToInt();
  // Keeps the value within 2 to 16: 1 becomes 2 and 40 becomes 16. Generate relies on this when it
  // converts to unsigned.
  m_iTesselation = m_iTesselation < 2 ? 2 : m_iTesselation > 16 ? 16 : m_iTesselation;
  ReloadIfLoaded();
}

void MeshPrimitive::SetShapeBounds() {
  // Starts from the current box, and a shape number that ShapeBounds does not know leaves it as it
  // is.
  BoundingBox box = m_Bounds.Get();
  if (ShapeBounds(m_iShape, m_vSize, box.vMin, box.vMax)) m_Bounds.Set(box.vMin, box.vMax);
}

// Boxes of the geometry each shape really generates (see Generate).
bool MeshPrimitive::ShapeBounds(int32_t shape, const Vector3& s, Vector3& min, Vector3& max) {
  switch (shape) {
    case BOX: min = Vector3(-s.x / 2, -s.y / 2, -s.z / 2); max = Vector3(s.x / 2, s.y / 2, s.z / 2); return true;
    // Only Size.x counts for a sphere, as its radius; y and z are ignored.
    case SPHERE: min = Vector3(-s.x, -s.x, -s.x); max = Vector3(s.x, s.x, s.x); return true;
    case HEMISPHERE: min = Vector3(-s.x, 0, -s.x); max = Vector3(s.x, s.x, s.x); return true;
    case CYLINDER: {
      // The cylinder is generated from two radii, Size.x and Size.z, and the larger one has to
      // fit: 1 and 2 give -2 to 2 in x and z.
      const float r = s.x > s.z ? s.x : s.z;
      min = Vector3(-r, 0, -r);
      max = Vector3(r, s.y, r);
      return true;
    }
    case CONE: min = Vector3(-s.x, 0, -s.x); max = Vector3(s.x, s.y, s.x); return true;
    case PYRAMID: min = Vector3(-s.x / 2, 0, -s.z / 2); max = Vector3(s.x / 2, s.y, s.z / 2); return true;
    // The round ends reach Size.x beyond both ends of the height: Size.x 1 and Size.y 3 give y
    // from -1 to 4.
    case CAPSULE: min = Vector3(-s.x, -s.x, -s.x); max = Vector3(s.x, s.y + s.x, s.x); return true;
    // A tiny thickness keeps the box from being completely flat.
    case PLANE: min = Vector3(-s.x / 2, -0.0001f, -s.z / 2); max = Vector3(s.x / 2, 0.0001f, s.z / 2); return true;
    default: return false;
  }
}

// The caller owns the result; onLoad stores it in m_pGenerated. Changes to a shape's dimensions
// here need the same change in ShapeBounds. An unknown shape gives null.
MeshGenerator::GeneratedMesh* MeshPrimitive::Generate() const {
  const uint32_t flags = m_bInvertNormals ? 3 : 1;
  const Vector3& s = m_vSize;
  const uint32_t t = static_cast<uint32_t>(m_iTesselation);
  switch (m_iShape) {
    case BOX: return MeshGenerator::CreateBox(s.x, s.y, s.z, flags);
    // Spheres and hemispheres stop at 5, so a Tesselation of 5 and one of 16 give the same mesh.
    case SPHERE: return MeshGenerator::CreateSphere(s.x, t < 5 ? t : 5, flags);
    case HEMISPHERE: return MeshGenerator::CreateHemiSphere(t < 5 ? t : 5, nullptr, s.x, flags);
    case CYLINDER: return MeshGenerator::CreateCylinder(s.x, s.z, s.y, t & 0xFF, flags);
    // Base Size.x by Size.z, apex at height Size.y (the apex sits at half its parameter).
    case PYRAMID: return MeshGenerator::CreatePyramid(s.x, 2.0f * s.y, s.z, flags);
    case CAPSULE: return MeshGenerator::CreateCapsule(flags, s.x, s.y, t & 0xFF);
    case CONE: return MeshGenerator::CreateCone(flags, t & 0xFF, s.x, s.y);
    case PLANE: return MeshGenerator::CreatePlane(s.x, s.z, flags);
    default: return nullptr;
  }
}

bool MeshPrimitive::onLoad() {
  // The old buffers belong to m_pGenerated. They are dropped before ClearGeometry, which would
  // otherwise delete them, and go with the delete below.
  m_pVertexBuffer = m_pIndexBuffer = nullptr;
  ClearGeometry();
  delete m_pGenerated;
  m_pGenerated = Generate();
  if (m_pGenerated && m_pGenerated->vertexBuffer && m_pGenerated->indexBuffer) {
    // The whole shape is one range that serves as its only sub-mesh and its only batch.
    MeshSubset sub;
    sub.vertexCount = static_cast<uint32_t>(m_pGenerated->vertices.size());
    sub.indexCount = static_cast<uint32_t>(m_pGenerated->indices.size());
    TakeBuffers(m_pGenerated->vertexBuffer, m_pGenerated->indexBuffer, {sub}, {sub});
  }
  if (m_pGenerated) {
    // Kept for physics shapes and decals; the ray test never reads them.
    m_aPositions.reserve(m_pGenerated->vertices.size());
    // One position per vertex in the same order, so the copied indices fit both lists.
    for (const MeshVertex& v : m_pGenerated->vertices) m_aPositions.push_back(v.position);
    m_aIndices = m_pGenerated->indices;
  }
  SetIdleTime(0.0f);
  // Calls EntityResource directly, because MeshResource::onLoad would clear the geometry and try
  // to import a file.
  return EntityResource::onLoad();
}

void MeshPrimitive::onUnload() {
  m_pVertexBuffer = m_pIndexBuffer = nullptr;
  ClearGeometry();
  delete m_pGenerated;
  // Nulled because the destructor and the next onLoad delete this pointer again.
  m_pGenerated = nullptr;
  SetIdleTime(0.0f);
  EntityResource::onUnload();
}

// ---------------------------------------------------------------------------
// MeshResourceManager

MeshResourceManager::MeshResourceManager() { ServiceSlot<MeshResourceManager>::Set(this); }

MeshResourceManager::~MeshResourceManager() {
  // Gives up the slot its constructor filled, so Get does not go on handing out a destroyed
  // manager.
  ServiceSlot<MeshResourceManager>::Clear(this);
}

MeshResourceManager* MeshResourceManager::Get() { return ServiceSlot<MeshResourceManager>::Get(); }

// Each kind of mesh is registered as a pair, the resource and its instance, and a new kind needs
// both.
void MeshResourceManager::onCreate() {
  RegisterPlugin<MeshPrimitive>(this);
  RegisterPlugin<MeshPrimitiveInstance>(this);
  RegisterPlugin<MeshResource>(this);
  RegisterPlugin<MeshResourceInstance>(this);
  RegisterPlugin<UserMesh>(this);
  RegisterPlugin<UserMeshInstance>(this);
}

}  // namespace Corvane
