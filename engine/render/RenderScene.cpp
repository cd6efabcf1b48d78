#include "engine/render/RenderScene.h"

#include <algorithm>
#include <atomic>

#include "engine/foundation/Log.h"
#include "engine/render/Renderer.h"

namespace Corvane {


uint64_t NextDrawGeneration() {
  static std::atomic<uint64_t> s_uGeneration{0};
  return s_uGeneration.fetch_add(1) + 1;
}

IRenderable::~IRenderable() {
  if (m_pRenderScene) {
    CV_LOG(LOG_ERROR, "Corvane::IRenderable::~IRenderable(11)->ERROR: %s", "%s",
           "Trying to remove an object while it's in a render scene");
    m_pRenderScene->RemoveRenderable(this);
  }
}

RenderScene::~RenderScene() {
  // Nothing may keep pointing at a scene that is gone.
  ScopedLock hold(m_Lock);
  for (IRenderable* renderable : m_aRenderables) renderable->m_pRenderScene = nullptr;
  m_aRenderables.clear();
}

void RenderScene::AddRenderable(IRenderable* renderable) {
  if (!renderable) return;
  ScopedLock hold(m_Lock);
  if (std::find(m_aRenderables.begin(), m_aRenderables.end(), renderable) == m_aRenderables.end()) {
    m_aRenderables.push_back(renderable);
    renderable->m_pRenderScene = this;
  }
}

void RenderScene::RemoveRenderable(IRenderable* renderable) {
  if (!renderable) return;
  ScopedLock hold(m_Lock);
  auto it = std::find(m_aRenderables.begin(), m_aRenderables.end(), renderable);
  if (it != m_aRenderables.end()) {
    renderable->m_pRenderScene = nullptr;
    *it = m_aRenderables.back();
    m_aRenderables.pop_back();
  }
}

void RenderScene::Update() {
  ScopedLock hold(m_Lock);
  auto byKey = [](const IRenderable* a, const IRenderable* b) { return a->m_uSortKey < b->m_uSortKey; };
  // Mostly the order of the last frame. Equal keys keep the order they joined
  // in: the walk is the same every run, and objects made together are visited
  // in the order they lie in memory.
  if (!std::is_sorted(m_aRenderables.begin(), m_aRenderables.end(), byKey))
    std::stable_sort(m_aRenderables.begin(), m_aRenderables.end(), byKey);
}

void RenderScene::Uninit() {
  ScopedLock hold(m_Lock);
  for (IRenderable* renderable : m_aRenderables) renderable->m_pRenderScene = nullptr;
  m_aRenderables.clear();
  m_bInitialised = false;
}

void RenderScene::Render() {
  IRenderView* view = GetRenderView();
  ICriticalSection* entityLock = view ? view->GetEntityLock() : nullptr;
  ScopedSharedLock entityHold(entityLock);
  m_pCamera = view ? view->GetActiveCamera() : nullptr;
  Renderer* renderer = Renderer::Get();
  if (m_pCamera && renderer && renderer->GetPassMask() != 0) {
    const uint32_t passMask = static_cast<uint32_t>(renderer->GetPassMask());
    renderer->UpdateGlobalConstants();
    renderer->SetInSceneWalk(true);
    ScopedLock hold(m_Lock);
    renderer->SetMatrix(Renderer::MATRIX_VIEW, m_pCamera->GetViewMatrix());
    renderer->SetMatrix(Renderer::MATRIX_PROJECTION, m_pCamera->GetProjectionMatrix());
    Matrix buffer;
    IRenderCamera* camera = m_pCamera;
    const size_t count = m_aRenderables.size();
    IRenderable* const* list = m_aRenderables.data();
    for (size_t i = 0; i < count; ++i) {
      // The renderables drawn like the one before them: nothing ran in between.
      if (renderer->HasDrawRun()) {
        i = renderer->ReplayDrawRecords(list, i, count, passMask, camera);
        if (i >= count) break;
      }
      IRenderable* renderable = list[i];
      if ((renderable->m_uRenderMask & passMask) == 0) continue;
      DrawRecord* record = renderable->m_pDrawRecord;
      if (!record) {
        if (!camera->IsBoxInFrustum(renderable->GetBoundingCorners())) continue;
        renderer->SetMatrix(Renderer::MATRIX_WORLD, renderable->GetWorldMatrix(buffer));
        renderable->Render();
        renderer->EndDrawRun();
        continue;
      }
      if (!camera->IsBoxInFrustum(record->pCorners)) continue;
      renderer->SetMatrix(Renderer::MATRIX_WORLD, renderable->GetWorldMatrix(buffer));
      renderer->BeginDrawCapture();
      renderable->Render();
      renderer->EndDrawCapture(*record);
    }
    renderer->SetInSceneWalk(false);
  }
}

size_t RenderScene::GetCount() {
  ScopedLock hold(m_Lock);
  return m_aRenderables.size();
}

bool RenderScene::HasRenderablesIn(uint32_t passMask) {
  ScopedLock hold(m_Lock);
  for (const IRenderable* renderable : m_aRenderables)
    if (renderable->m_uRenderMask & passMask) return true;
  return false;
}

std::vector<IRenderable*> RenderScene::CopyRenderables() {
  ScopedLock hold(m_Lock);
  return m_aRenderables;
}

}  // namespace Corvane
