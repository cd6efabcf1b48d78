#include "engine/render/RenderScene.h"

#include <algorithm>
#include <atomic>

#include "engine/foundation/Log.h"
#include "engine/render/Renderer.h"

namespace Corvane {

namespace {
std::atomic<IRenderView*> s_pRenderView{nullptr};
}

void SetRenderView(IRenderView* view) { s_pRenderView.store(view); }
IRenderView* GetRenderView() { return s_pRenderView.load(); }

IRenderable::~IRenderable() {
  if (m_pRenderScene) {
    CV_LOG(LOG_ERROR, "Corvane::IRenderable::~IRenderable(11)->ERROR: %s", "%s",
           "Trying to remove an object while it's in a render scene");
    m_pRenderScene->RemoveRenderable(this);
  }
}

RenderScene::~RenderScene() {
  // Nothing may keep pointing at a scene that is gone.
  m_Lock.Enter();
  for (IRenderable* renderable : m_aRenderables) renderable->m_pRenderScene = nullptr;
  m_aRenderables.clear();
  m_Lock.Leave();
}

void RenderScene::AddRenderable(IRenderable* renderable) {
  if (!renderable) return;
  m_Lock.Enter();
  if (std::find(m_aRenderables.begin(), m_aRenderables.end(), renderable) == m_aRenderables.end()) {
    m_aRenderables.push_back(renderable);
    renderable->m_pRenderScene = this;
  }
  m_Lock.Leave();
}

void RenderScene::RemoveRenderable(IRenderable* renderable) {
  if (!renderable) return;
  m_Lock.Enter();
  auto it = std::find(m_aRenderables.begin(), m_aRenderables.end(), renderable);
  if (it != m_aRenderables.end()) {
    renderable->m_pRenderScene = nullptr;
    *it = m_aRenderables.back();
    m_aRenderables.pop_back();
  }
  m_Lock.Leave();
}

void RenderScene::Update() {
  m_Lock.Enter();
  std::sort(m_aRenderables.begin(), m_aRenderables.end(),
            [](const IRenderable* a, const IRenderable* b) { return a->m_uSortKey < b->m_uSortKey; });
  m_Lock.Leave();
}

void RenderScene::Uninit() {
  m_Lock.Enter();
  for (IRenderable* renderable : m_aRenderables) renderable->m_pRenderScene = nullptr;
  m_aRenderables.clear();
  m_Lock.Leave();
  m_bInitialised = false;
}

void RenderScene::Render() {
  IRenderView* view = GetRenderView();
  ICriticalSection* entityLock = view ? view->GetEntityLock() : nullptr;
  if (entityLock) entityLock->EnterShared();
  m_pCamera = view ? view->GetActiveCamera() : nullptr;
  Renderer* renderer = Renderer::Get();
  if (m_pCamera && renderer && renderer->GetPassMask() != 0) {
    const uint32_t passMask = static_cast<uint32_t>(renderer->GetPassMask());
    renderer->UpdateGlobalConstants();
    m_Lock.Enter();
    renderer->SetMatrix(Renderer::MATRIX_VIEW, m_pCamera->GetViewMatrix());
    renderer->SetMatrix(Renderer::MATRIX_PROJECTION, m_pCamera->GetProjectionMatrix());
    Matrix buffer;
    for (size_t i = 0; i < m_aRenderables.size(); ++i) {
      IRenderable* renderable = m_aRenderables[i];
      if ((renderable->m_uRenderMask & passMask) == 0) continue;
      if (!m_pCamera->IsBoxInFrustum(renderable->GetBoundingCorners())) continue;
      renderer->SetMatrix(Renderer::MATRIX_WORLD, renderable->GetWorldMatrix(buffer));
      renderable->Render();
    }
    m_Lock.Leave();
  }
  if (entityLock) entityLock->LeaveShared();
}

size_t RenderScene::GetCount() {
  m_Lock.Enter();
  const size_t n = m_aRenderables.size();
  m_Lock.Leave();
  return n;
}

std::vector<IRenderable*> RenderScene::CopyRenderables() {
  m_Lock.Enter();
  std::vector<IRenderable*> copy = m_aRenderables;
  m_Lock.Leave();
  return copy;
}

}  // namespace Corvane
