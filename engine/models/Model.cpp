/*
 * Imports a model file into a vertex and an index buffer and draws them with the model's material
 * for each instance. A load builds the records and the box; an instance's Render sets up the
 * renderer and hands itself to the material, whose draw of subset 0 comes back through DrawSubset.
 * Model and instances share the draw generation: it takes a new value when the material or the
 * records change, so that a draw record filled earlier can be told from a current one.
 */
#include "engine/models/Model.h"

#include <utility>

#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshImport.h"
#include "engine/models/MeshResource.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Entity.h"
#include "engine/resources/EntityTransform.h"

namespace Corvane {

// ---------------------------------------------------------------------------
// Model

Model::~Model() { ClearRecords(); }

void Model::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "File", CV_OFFSET(m_File), 1));
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1,
                                          MakeSetter(&Model::SetMaterialCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Reload", CV_OFFSET(m_bReload), 1));
}

// The new generation makes draw records filled under the old material stale, although the buffers
// stay the same.
void Model::SetMaterialCB(const Variant* value, uint32_t) {
  SetInstanceProperty("Material", &m_pMaterial, 0, value);
  m_uDrawGeneration.store(NextDrawGeneration());
}

void Model::ClearRecords() {
  // Changed before the buffers go, so a draw record that still points at them is already stale
  // when they are deleted.
  m_uDrawGeneration.store(NextDrawGeneration());
  for (DrawRecord& record : m_aRecords) {
    if (record.vertices) record.vertices->Delete();
    if (record.indices) record.indices->Delete();
  }
  m_aRecords.clear();
}

void Model::Update() {
  if (m_bReload) {
    // Through the loader: the unload runs in its unload pass and the load is
    // queued from there. A load or unload still under way is waited for.
    const int32_t state = GetLoadingState();
    if (state == LS_LOADED) {
      // Lowered before the call, so one setting gives one reload; in a state not handled here the
      // flag stays up for a later Update.
      m_bReload = false;
      Reload();
    } else if (state == LS_NONE) {
      m_bReload = false;
      RetryLoad();
    }
  }
  EntityResource::Update();
}

bool Model::onLoad() {
  // Frees what an earlier load left; the zero box set next remains for a model without File or
  // with a failed import.
  ClearRecords();
  m_Bounds.Set(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
  if (!m_File.IsEmpty()) {
    ImportedMesh mesh;
    // A file that cannot be read stays unloaded (the import logged why).
    if (!ImportMesh(m_File.c_str(), 1.0f, Vector3(0.0f, 0.0f, 0.0f), mesh)) {
      SetIdleTime(0.0f);
      AbandonLoad();
      return false;
    }
    Renderer* renderer = Renderer::Get();
    // Without a renderer, or with empty geometry, no record is made, yet the box is still set and
    // the load goes on.
    if (renderer && !mesh.vertices.empty() && !mesh.indices.empty()) {
      DrawRecord record;
      record.vertices = renderer->CreateVertexBuffer(static_cast<uint32_t>(mesh.vertices.size()), 8, 0,
                                                     mesh.vertices.data());
      record.indices = renderer->CreateIndexBuffer(static_cast<uint32_t>(mesh.indices.size()), 0, mesh.indices.data());
      record.triangles = static_cast<uint32_t>(mesh.indices.size() / 3);
      // A record needs both buffers: when one is missing the other is deleted here, since no list
      // would own it.
      if (record.vertices && record.indices) {
        m_aRecords.push_back(record);
      } else {
        if (record.vertices) record.vertices->Delete();
        if (record.indices) record.indices->Delete();
      }
    }
    m_Bounds.Set(mesh.boundsMin, mesh.boundsMax);
  }
  ++m_uLoads;
  m_uDrawGeneration.store(NextDrawGeneration());
  SetIdleTime(0.0f);
  return EntityResource::onLoad();
}

void Model::onUnload() {
  ClearRecords();
  SetIdleTime(0.0f);
  EntityResource::onUnload();
}

// ---------------------------------------------------------------------------
// ModelInstance

ModelInstance::~ModelInstance() {
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
}

bool ModelInstance::onLoad() {
  m_uTransformDirty = TRANSFORM_ALL;
  return RenderableEntityResourceInstance::onLoad();
}

void ModelInstance::onUnload() {
  // The record names no model from here on, so it cannot pass for one of a loaded instance.
  m_DrawRecord.pKind = nullptr;
  RenderableEntityResourceInstance::onUnload();
}

void ModelInstance::onAttach(Entity* entity) {
  JoinRenderScene(this, true, GetMaster());
  if (entity && entity->IsInScene()) SetActive(true);
  m_uTransformDirty = TRANSFORM_ALL;
  RenderableEntityResourceInstance::onAttach(entity);
}

void ModelInstance::onDetach(Entity* entity) {
  JoinRenderScene(this, false, GetMaster());
  SetActive(false);
}

void ModelInstance::UpdateBoundingBox() {
  Model* model = GetModel();
  TransformBoxCorners(model ? model->GetBoundingBox() : BoundingBox(), m_mWorld, m_aCorners);
}

ModelInstance::ModelInstance() {
  // The record points at this instance's own matrix and corners, which live as long as it does, so
  // moving the instance needs no new pointers.
  m_DrawRecord.pWorld = &m_mWorld;
  m_DrawRecord.pCorners = m_aCorners;
  m_pDrawRecord = &m_DrawRecord;
}

void ModelInstance::Render() {
  // Cleared first, so that each early return below leaves a record that offers nothing to draw.
  m_DrawRecord.pKind = nullptr;
  Model* model = GetModel();
  Renderer* renderer = Renderer::Get();
  if (!IsLoaded() || !model || !renderer || !model->IsLoaded()) return;
  // Read before the records: if the model changes in between, the record carries the older
  // generation and counts as stale.
  const uint64_t generation = model->GetDrawGeneration();
  const std::vector<Model::DrawRecord>& records = model->GetDrawRecords();
  MaterialInstance* material = model->GetMaterial();
  if (!material || records.empty()) return;
  // The material binds its shaders for the format that is current.
  renderer->SetPrimitiveType(3);
  renderer->SetVertexFormat(records.front().vertices->GetFormat(), 0, 0);
  // One draw with a material that draws every instance alike: the instances
  // of this model that follow in the walk draw from their records.
  const Material* master = material->GetMaterial();
  if (records.size() == 1 && master && master->DrawsRenderablesAlike()) {
    m_DrawRecord.pKind = model;
    m_DrawRecord.uGeneration = generation;
    m_DrawRecord.pVertices = records.front().vertices;
    m_DrawRecord.pIndices = records.front().indices;
    // Three indices per triangle: 12 triangles draw 36 indices.
    m_DrawRecord.uIndexCount = 3 * records.front().triangles;
  }
  material->Render(this, 0);
}

// The subset number is ignored, as one material covers all records.
void ModelInstance::DrawSubset(uint32_t) {
  Model* model = GetModel();
  Renderer* renderer = Renderer::Get();
  if (!IsLoaded() || !model || !renderer) return;
  for (const Model::DrawRecord& record : model->GetDrawRecords())
    renderer->DrawIndexedBuffers(record.vertices, record.indices, 3 * record.triangles);
}

// ---------------------------------------------------------------------------
// ModelManager

ModelManager::ModelManager() { ServiceSlot<ModelManager>::Set(this); }

ModelManager::~ModelManager() { ServiceSlot<ModelManager>::Clear(this); }

ModelManager* ModelManager::Get() { return ServiceSlot<ModelManager>::Get(); }

void ModelManager::onCreate() {
  RegisterPlugin<Model>(this);
  RegisterPlugin<ModelInstance>(this);
}

}  // namespace Corvane
