/*
 * Publishes one skin model manager through a global pointer and hands out space in two dynamic
 * buffers, one for vertices and one for indices, that are filled as rings. The rings are made once
 * all plugins are initialised. A caller allocates a range, writes through the returned address,
 * unmaps, and binds both buffers to draw. Without a renderer, or under the low memory profile,
 * there are no rings: allocation returns null and binding returns false.
 */
#include "engine/models/SkinModelManager.h"

#include <atomic>

#include "engine/foundation/Application.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"

namespace Corvane {

namespace {
std::atomic<SkinModelManager*> s_pSkinModelManager{nullptr};
}

SkinModelManager::SkinModelManager() { s_pSkinModelManager.store(this); }

SkinModelManager::~SkinModelManager() {
  DeleteRings();
  SkinModelManager* self = this;
  // Clears the pointer only while it still names this object, so a manager constructed later stays
  // published.
  s_pSkinModelManager.compare_exchange_strong(self, nullptr);
}

SkinModelManager* SkinModelManager::Get() { return s_pSkinModelManager.load(); }

void SkinModelManager::RegisterProperties(const char* typeName) {
  EntityResourceManager::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "ForceSoftwareSkinning", CV_OFFSET(m_bForceSoftwareSkinning), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "ShowBonesBoundingBoxes", CV_OFFSET(m_bShowBonesBoundingBoxes), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "Lod", CV_OFFSET(m_iLod), 1, MakeSetter(&SkinModelManager::SetLodCB)));
}

void SkinModelManager::SetLodCB(const Variant* value, uint32_t) {
  if (value) SetLod(value->ToInt());
}

void SkinModelManager::onCreate() {
  RegisterPlugin<SkinModel>(this);
  RegisterPlugin<SkinModelInstance>(this);
}

void SkinModelManager::onAllPluginsInit() {
  EntityResourceManager::onAllPluginsInit();
  CreateRings();
}

void SkinModelManager::CreateRings() {
  // Releases earlier rings first, so a repeated call does not leak them; the zeroed positions make
  // the next allocation discard.
  DeleteRings();
  m_uVertexPosition = m_uIndexPosition = 0;
  Application* app = Application::Get();
  Renderer* renderer = Renderer::Get();
  if ((app && app->IsLowMemoryProfile()) || !renderer) return;
  m_pVertices = renderer->CreateVertexBuffer(RING_SIZE, 5, RenderBuffer::CF_DYNAMIC, nullptr);
  m_pIndices = renderer->CreateIndexBuffer(RING_SIZE, RenderBuffer::CF_DYNAMIC | RenderBuffer::CF_INDEX32, nullptr);
  renderer->AddResource(this);
}

void SkinModelManager::DeleteRings() {
  if (m_pVertices || m_pIndices)
    if (Renderer* renderer = Renderer::Get()) renderer->RemoveResource(this);
  if (m_pVertices) m_pVertices->Delete();
  if (m_pIndices) m_pIndices->Delete();
  // Nulling both lets this run again harmlessly, as when the destructor follows onPreUninit.
  m_pVertices = m_pIndices = nullptr;
}

void SkinModelManager::onPreUninit() {
  DeleteRings();
  EntityResourceManager::onPreUninit();
}

void* SkinModelManager::Allocate(RenderBuffer* buffer, uint32_t& position, uint16_t count, uint32_t& first) {
  if (!buffer) return nullptr;
  // A request that would pass the limit restarts at 0 and is never split across the end.
  if (position + count > RING_LIMIT) position = 0;
  first = position;
  // Discarding at 0 gives fresh storage, so draws still reading the old contents are undisturbed;
  // later ranges promise not to touch what was already written. From 0, counts of 100 and 50 yield
  // first = 0 (discard), then first = 100 (no overwrite), leaving position at 150.
  const uint32_t flags = position == 0 ? RenderBuffer::MF_WRITE | RenderBuffer::MF_DISCARD
                                       : RenderBuffer::MF_WRITE | RenderBuffer::MF_NO_OVERWRITE;
  void* address = buffer->Map(position, position + count, flags);
  // A failed map does not advance the position, so the next call tries from the same place.
  if (!address) return nullptr;
  position += count;
  return address;
}

void* SkinModelManager::AllocateVertices(uint16_t count, uint32_t& first) {
  return Allocate(m_pVertices, m_uVertexPosition, count, first);
}
void* SkinModelManager::AllocateIndices(uint16_t count, uint32_t& first) {
  return Allocate(m_pIndices, m_uIndexPosition, count, first);
}
void SkinModelManager::UnmapVertices() {
  if (m_pVertices) m_pVertices->Unmap();
}
void SkinModelManager::UnmapIndices() {
  if (m_pIndices) m_pIndices->Unmap();
}

bool SkinModelManager::BindDynamicBuffers() {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !m_pVertices || !m_pIndices) return false;
  renderer->SetVertexBuffer(m_pVertices, 0);
  renderer->SetIndexBuffer(m_pIndices);
  return true;
}

}  // namespace Corvane
