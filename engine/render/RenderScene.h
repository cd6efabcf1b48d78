// Render scenes: the list of everything drawable, sorted once per frame by
// sort key and drawn pass by pass for the current scene's active camera.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/MathTypes.h"
#include "engine/foundation/PluginNode.h"
#include "engine/render/IRenderCamera.h"
#include "engine/render/IRenderView.h"

namespace Corvane {

class RenderBuffer;
class RenderScene;

// What drawing a renderable comes to while the renderer's state is what the
// draw before it left: its world matrix and one indexed draw of a triangle
// list. Renderables of one kind (same material instance, buffers and states)
// draw alike; the kind's generation changes whenever what they draw does. A
// renderable that keeps a record fills it when it draws in full and clears its
// kind when it can no longer draw.
struct DrawRecord {
  // What a replay reads first.
  const void* pKind = nullptr;  // null: not resolved
  uint64_t uGeneration = 0;
  const Matrix* pWorld = nullptr;      // what GetWorldMatrix answers
  const Vector3* pCorners = nullptr;   // what GetBoundingCorners answers
  RenderBuffer* pVertices = nullptr;
  RenderBuffer* pIndices = nullptr;
  uint32_t uIndexCount = 0;
};

// A fresh generation for a draw record's kind, unique in the process.
uint64_t NextDrawGeneration();

// Mixed into drawable classes. The fields live in the object.
class IRenderable {
 public:
  IRenderable() = default;
  // A renderable still listed is reported and taken out of its scene.
  virtual ~IRenderable();
  IRenderable(const IRenderable&) = delete;
  IRenderable& operator=(const IRenderable&) = delete;

  // The object's world matrix; buffer is the caller's storage for a computed one.
  virtual const Matrix& GetWorldMatrix(Matrix& buffer) = 0;
  // Draws the object with the state the scene prepared.
  virtual void Render() = 0;
  virtual void DrawSubset(uint32_t subset) = 0;
  // Eight world-space corners of the object's bounding box.
  virtual const Vector3* GetBoundingCorners() = 0;

  uint32_t m_uRenderMask = 1;  // bit n: drawn in pass n
  uint32_t m_uLightMask = 1;
  uint64_t m_uSortKey = 0;     // ascending draw order
  RenderScene* m_pRenderScene = nullptr;
  // Set by classes that keep a draw record; null for the others.
  DrawRecord* m_pDrawRecord = nullptr;
};

class RenderScene : public PluginNode {
  CV_CLASS(RenderScene, PluginNode)
  CV_TYPE_NAME("RenderScene")
  CV_MASTER(RenderScene)

 public:
  RenderScene() = default;
  ~RenderScene() override;

  const char* GetClassName() const override { return "RenderScene"; }
  // Sorts the list by sort key.
  void Update() override;
  // Takes every renderable out of the scene.
  void Uninit() override;

  void AddRenderable(IRenderable* renderable);
  void RemoveRenderable(IRenderable* renderable);
  // Draws every listed renderable of the renderer's pass mask inside the camera's frustum.
  void Render();

  IRenderCamera* GetCamera() const { return m_pCamera; }
  void SetCamera(IRenderCamera* camera) { m_pCamera = camera; }
  size_t GetCount();
  // Whether any listed renderable is drawn in a pass of the mask.
  bool HasRenderablesIn(uint32_t passMask);
  std::vector<IRenderable*> CopyRenderables();
  ICriticalSection& GetLock() { return m_Lock; }

 private:
  ICriticalSection m_Lock;
  IRenderCamera* m_pCamera = nullptr;
  std::vector<IRenderable*> m_aRenderables;
};

}  // namespace Corvane
