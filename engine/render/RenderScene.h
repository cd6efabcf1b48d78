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
class Renderer;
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

// The bit of the engine's first pass, "Default": the opaque scene.
constexpr uint32_t DEFAULT_PASS = 1;

// What later passes' draws may read of the scene drawn before them.
enum class SceneRead : uint8_t {
  Depth,       // the depth the pre-pass wrote ("PP/ColorDepth")
  Refraction,  // the scene copied after the opaque pass ("RT/Refraction")
};

// Parts of the screen as rectangles in normalised device coordinates (x and y
// from -1 to 1) seen through one view-projection matrix, or the whole screen.
// Boxes are taken in as their eight world corners.
class ScreenRegion {
 public:
  // Empty, for boxes seen through viewProjection on a target of width x height
  // pixels, collecting where draws read what `read` names.
  void Reset(const Matrix& viewProjection, uint32_t width, uint32_t height, SceneRead read = SceneRead::Depth);
  SceneRead GetRead() const { return m_eRead; }
  // Whether a draw through the material (or a material instance's master) reads what the region collects.
  bool ReadBy(PluginNode* materialOrInstance) const;
  void SetWhole() { m_bWhole = true; }
  bool IsWhole() const { return m_bWhole; }
  bool IsEmpty() const { return !m_bWhole && m_aRects.empty(); }
  size_t GetRectCount() const { return m_aRects.size(); }
  // Adds the box's rectangle on the screen; a box reaching behind the eye
  // makes the region whole, one wholly behind it or off the screen adds nothing.
  void AddBox(const Vector3* corners);
  void AddBox(const Vector3& lo, const Vector3& hi);
  // Whether the box lo..hi meets the region (always one reaching behind the eye, never one wholly behind it).
  bool MeetsBox(const Vector3& lo, const Vector3& hi) const;
  // Joins rectangles that meet into their bounding one, until none meet.
  void JoinMeetingRects();
  // Rectangle i in pixels of the target: left, top, right, bottom (a scissor rectangle).
  void GetPixelRect(size_t i, int32_t rect[4]) const;
  // Whether the box lo..hi, or the box of eight corners, meets rectangle i.
  bool MeetsBox(size_t i, const Vector3& lo, const Vector3& hi) const;
  bool MeetsBox(size_t i, const Vector3* corners) const;
  // The eight corners of the box lo..hi.
  static void BoxCorners(const Vector3& lo, const Vector3& hi, Vector3 corners[8]);

 private:
  struct Rect {
    float x0, y0, x1, y1;
  };
  enum class Seen { Behind, Across, InFront };
  Seen Project(const Vector3* corners, Rect& rect) const;
  static bool Meet(const Rect& a, const Rect& b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
  }

  Matrix m_mViewProjection;
  uint32_t m_uWidth = 0, m_uHeight = 0;
  std::vector<Rect> m_aRects;
  bool m_bWhole = false;
  SceneRead m_eRead = SceneRead::Depth;
};

// Whether the box of eight world corners lies wholly beyond one plane of the
// clip volume of viewProjection (-w <= x <= w, -w <= y <= w, 0 <= z <= w), so
// that nothing inside it drawn through that matrix covers a pixel. A corner on
// a plane counts as inside; corners beyond different planes do not cut the box off.
bool BoxOutsideClipVolume(const Vector3* corners, const Matrix& viewProjection);

// Where the box of eight world corners lies against that clip volume: wholly
// inside, wholly beyond one plane, or across it. A corner counts as inside
// only margin (in units of its w) or more within every plane, and as beyond a
// plane only margin or more past it; a corner that is not a number is neither.
enum class ClipSide { Inside, Outside, Across };
ClipSide BoxClipSide(const Vector3* corners, const Matrix& viewProjection, float margin = 0.0f);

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
  // Adds where on the screen drawing the object in a pass of passMask may
  // read what the region collects (its GetRead). By default the whole
  // bounding box of an object drawn in one of those passes other than the
  // opaque one (DEFAULT_PASS): an object of that pass reads there only
  // through a material that says so (ScreenRegion::ReadBy), which only
  // classes that know their materials can tell.
  virtual void AddSceneReads(uint32_t passMask, ScreenRegion& region);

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
  // Draws every listed renderable of the renderer's pass mask inside the
  // camera's frustum; during a depth pre-pass with a region, rectangle by
  // rectangle those that meet it.
  void Render();

  IRenderCamera* GetCamera() const { return m_pCamera; }
  void SetCamera(IRenderCamera* camera) { m_pCamera = camera; }
  size_t GetCount();
  // Whether any listed renderable is drawn in a pass of the mask.
  bool HasRenderablesIn(uint32_t passMask);
  // Where the renderables inside the camera's frustum may read what the
  // region collects in the passes of the mask (their AddSceneReads).
  void CollectSceneReads(IRenderCamera* camera, uint32_t passMask, ScreenRegion& region);
  std::vector<IRenderable*> CopyRenderables();
  ICriticalSection& GetLock() { return m_Lock; }

 private:
  void RenderInRegion(const ScreenRegion& region, uint32_t passMask, Renderer* renderer);

  ICriticalSection m_Lock;
  IRenderCamera* m_pCamera = nullptr;
  std::vector<IRenderable*> m_aRenderables;
};

}  // namespace Corvane
