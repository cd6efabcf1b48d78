/*
 * Answers the renderer's camera and lock queries from whatever scene is current when the call
 * arrives. FindActiveCamera does the lookup, and the methods of the nested camera repeat it on
 * every call, so no camera pointer is kept between calls. Two calls may therefore answer from
 * different cameras if the active one changes in between.
 */
#include "engine/render/SceneRenderView.h"

#include "engine/resources/Camera.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"

namespace Corvane {

namespace {
// Returned by reference when no camera is active, so it needs static storage.
const Matrix s_mIdentity;
}

SceneRenderView& SceneRenderView::Instance() {
  static SceneRenderView s_View;
  return s_View;
}

Camera* SceneRenderView::FindActiveCamera() {
  SceneManager* manager = SceneManager::Get();
  Scene* scene = manager ? manager->GetCurrentScene() : nullptr;
  return scene ? ptr_cast<Camera>(scene->GetActiveCamera()) : nullptr;
}

// Hands out the forwarding member, not the scene's own camera.
IRenderCamera* SceneRenderView::GetActiveCamera() { return FindActiveCamera() ? &m_Camera : nullptr; }

ICriticalSection* SceneRenderView::GetEntityLock() {
  SceneManager* manager = SceneManager::Get();
  return manager ? manager->GetCurrentScene() : nullptr;
}

const Matrix& SceneRenderView::ActiveCamera::GetViewMatrix() const {
  const Camera* camera = FindActiveCamera();
  return camera ? camera->GetViewMatrix() : s_mIdentity;
}

const Matrix& SceneRenderView::ActiveCamera::GetProjectionMatrix() const {
  const Camera* camera = FindActiveCamera();
  return camera ? camera->GetProjectionMatrix() : s_mIdentity;
}

float SceneRenderView::ActiveCamera::GetZFar() const {
  const Camera* camera = FindActiveCamera();
  return camera ? camera->GetZFar() : 1.0f;
}

bool SceneRenderView::ActiveCamera::IsBoxInFrustum(const Vector3* corners) const {
  const Camera* camera = FindActiveCamera();
  // Without a camera every box counts as outside.
  return camera && Camera::IsBoxInFrustum(camera, corners);
}

}  // namespace Corvane
