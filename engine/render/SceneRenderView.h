// The render view of the running program: the scene manager's current scene,
// its active camera and its object-list lock. The renderer installs it when it
// makes its default render scene.
#pragma once
#include "engine/render/RenderScene.h"

namespace Corvane {

class Camera;

class SceneRenderView : public IRenderView {
 public:
  // The one view of the process.
  static SceneRenderView& Instance();

  // Null while the current scene has no active camera.
  IRenderCamera* GetActiveCamera() override;
  // The current scene's object-list lock, or null without a scene.
  ICriticalSection* GetEntityLock() override;

  // The current scene's active camera, when it is a camera.
  static Camera* FindActiveCamera();

 private:
  // Answers for whichever camera is active at the time of the call, so a
  // render scene that keeps the pointer never reads a camera that is gone.
  class ActiveCamera : public IRenderCamera {
   public:
    const Matrix& GetViewMatrix() const override;
    const Matrix& GetProjectionMatrix() const override;
    float GetZFar() const override;
    bool IsBoxInFrustum(const Vector3* corners) const override;
  };
  ActiveCamera m_Camera;
};

}  // namespace Corvane
