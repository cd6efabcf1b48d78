/*
 * Draws the renderables of a scene that match the renderer's pass mask and the camera's frustum,
 * and works out which parts of the screen their boxes cover. ScreenRegion projects world boxes to
 * device rectangles, falls back to the whole screen when a box crosses the eye's plane, and turns
 * rectangles into pixels. Render walks the list once, or once per rectangle when the renderer has
 * a depth prepass region. The list holds plain pointers under the scene's lock, and each listed
 * renderable points back to its scene.
 */
#include "engine/render/RenderScene.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"

namespace Corvane {


// The first number is 1, so 0 is not handed out. The atomic add gives callers on different threads
// different numbers.
uint64_t NextDrawGeneration() {
  static std::atomic<uint64_t> s_uGeneration{0};
  return s_uGeneration.fetch_add(1) + 1;
}

void ScreenRegion::Reset(const Matrix& viewProjection, uint32_t width, uint32_t height, SceneRead read) {
  m_eRead = read;
  m_mViewProjection = viewProjection;
  m_uWidth = width;
  m_uHeight = height;
  m_aRects.clear();
  m_bWhole = false;
}

bool ScreenRegion::ReadBy(PluginNode* materialOrInstance) const { return Reads(materialOrInstance, m_eRead); }

bool BoxOutsideClipVolume(const Vector3* corners, const Matrix& viewProjection) {
  return corners && BoxClipSide(corners, viewProjection) == ClipSide::Outside;
}

// Each corner sets one bit per clip plane it lies beyond, and the AND over eight corners leaves a
// bit only if all are beyond the same plane. A large box whose corners lie beyond different planes
// therefore counts as Across. The margin makes both firm answers harder to reach: with w = 10 and
// margin 0.1, outside on the right needs x above 11, inside needs x up to 9. Without corners the
// answer is Across, so nothing is culled by mistake.
ClipSide BoxClipSide(const Vector3* corners, const Matrix& viewProjection, float margin) {
  if (!corners) return ClipSide::Across;
  const auto& m = viewProjection.m;
  uint32_t beyondAll = 0x3F;
  bool inside = true;
  for (int i = 0; i < 8; ++i) {
    const Vector3& p = corners[i];
    const float x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
    const float y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
    const float z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
    const float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
    const float d = margin * w;
    const uint32_t beyond = (x < -w - d ? 0x01u : 0u) | (x > w + d ? 0x02u : 0u) | (y < -w - d ? 0x04u : 0u) |
                            (y > w + d ? 0x08u : 0u) | (z < -d ? 0x10u : 0u) | (z > w + d ? 0x20u : 0u);
    beyondAll &= beyond;
    inside = inside && x >= -w + d && x <= w - d && y >= -w + d && y <= w - d && z >= d && z <= w - d;
  }
  return beyondAll ? ClipSide::Outside : inside ? ClipSide::Inside : ClipSide::Across;
}

void ScreenRegion::BoxCorners(const Vector3& lo, const Vector3& hi, Vector3 corners[8]) {
  // Bits 0, 1 and 2 of k choose hi over lo for x, y and z: corner 5 is (hi.x, lo.y, hi.z).
  for (int k = 0; k < 8; ++k) corners[k] = Vector3(k & 1 ? hi.x : lo.x, k & 2 ? hi.y : lo.y, k & 4 ? hi.z : lo.z);
}

ScreenRegion::Seen ScreenRegion::Project(const Vector3* corners, Rect& rect) const {
  // Corners closer to the eye's plane than this count as behind it.
  constexpr float NEAREST_W = 1e-4f;
  const Matrix& m = m_mViewProjection;
  int behind = 0;
  // Starts inverted, so the first corner in front replaces all four sides.
  rect = Rect{1e30f, 1e30f, -1e30f, -1e30f};
  for (int k = 0; k < 8; ++k) {
    const Vector3& p = corners[k];
    const float w = p.x * m.m[0][3] + p.y * m.m[1][3] + p.z * m.m[2][3] + m.m[3][3];
    // Dividing by a w near zero or below would throw the point far off or mirror it. The negated
    // test also catches a w that is not a number. As such corners are left out, the rectangle
    // bounds the box only when the result is InFront.
    if (!(w > NEAREST_W)) {
      ++behind;
      continue;
    }
    const float x = (p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0]) / w;
    const float y = (p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1]) / w;
    rect.x0 = std::min(rect.x0, x);
    rect.y0 = std::min(rect.y0, y);
    rect.x1 = std::max(rect.x1, x);
    rect.y1 = std::max(rect.y1, y);
  }
  if (behind == 8) return Seen::Behind;
  return behind ? Seen::Across : Seen::InFront;
}

void ScreenRegion::AddBox(const Vector3* corners) {
  if (m_bWhole || !corners) return;
  Rect rect;
  switch (Project(corners, rect)) {
    case Seen::Behind: return;
    // The part of the box near the eye may cover any of the screen, so the region gives up on
    // rectangles until the next Reset.
    case Seen::Across: m_bWhole = true; return;
    case Seen::InFront: break;
  }
  // A pixel's centre may round across the edge: half a pixel of a 4k screen on each side.
  constexpr float MARGIN = 1.0f / 2048.0f;
  rect = Rect{std::max(rect.x0, -1.0f) - MARGIN, std::max(rect.y0, -1.0f) - MARGIN, std::min(rect.x1, 1.0f) + MARGIN,
              std::min(rect.y1, 1.0f) + MARGIN};
  // A box off to the side is dropped here: with x from 1.5 to 2, the left side stays near 1.5
  // while the right is cut to about 1.
  if (rect.x0 > rect.x1 || rect.y0 > rect.y1) return;
  m_aRects.push_back(rect);
}

void ScreenRegion::AddBox(const Vector3& lo, const Vector3& hi) {
  Vector3 corners[8];
  BoxCorners(lo, hi, corners);
  AddBox(corners);
}

bool ScreenRegion::MeetsBox(const Vector3& lo, const Vector3& hi) const {
  if (m_bWhole) return true;
  for (size_t i = 0; i < m_aRects.size(); ++i)
    if (MeetsBox(i, lo, hi)) return true;
  return false;
}

bool ScreenRegion::MeetsBox(size_t i, const Vector3& lo, const Vector3& hi) const {
  Vector3 corners[8];
  BoxCorners(lo, hi, corners);
  return MeetsBox(i, corners);
}

// Looks at one rectangle and not at the whole-screen flag, which the overload without an index
// checks first. A box crossing the eye's plane counts as meeting, the answer that cannot lose a
// draw.
bool ScreenRegion::MeetsBox(size_t i, const Vector3* corners) const {
  if (i >= m_aRects.size() || !corners) return false;
  Rect box;
  switch (Project(corners, box)) {
    case Seen::Behind: return false;
    case Seen::Across: return true;
    case Seen::InFront: break;
  }
  return Meet(box, m_aRects[i]);
}

void ScreenRegion::JoinMeetingRects() {
  for (bool joined = true; joined;) {
    // A joined rectangle is larger and may now meet one already passed, so the search starts over
    // after each join. Every join removes one entry, so the loop ends, with no two rectangles
    // meeting. Indices from before the call no longer hold.
    joined = false;
    for (size_t i = 0; i < m_aRects.size() && !joined; ++i)
      for (size_t j = i + 1; j < m_aRects.size() && !joined; ++j) {
        if (!Meet(m_aRects[i], m_aRects[j])) continue;
        Rect& a = m_aRects[i];
        const Rect& b = m_aRects[j];
        a = Rect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
        m_aRects.erase(m_aRects.begin() + static_cast<std::ptrdiff_t>(j));
        joined = true;
      }
  }
}

// The result is left, top, right, bottom, with the last two just past the area. On a 1920x1080
// target, x from 0 to 0.5 gives columns 960 to 1440, and a y1 of 0.5 gives a top row of 270. The
// index must be below the rectangle count.
void ScreenRegion::GetPixelRect(size_t i, int32_t rect[4]) const {
  const Rect& r = m_aRects[i];
  const float w = static_cast<float>(m_uWidth), h = static_cast<float>(m_uHeight);
  // Device y runs up, pixel rows down; whole pixels around the rectangle.
  rect[0] = std::max(0, static_cast<int32_t>(std::floor((r.x0 + 1.0f) * 0.5f * w)));
  rect[1] = std::max(0, static_cast<int32_t>(std::floor((1.0f - r.y1) * 0.5f * h)));
  rect[2] = std::min(static_cast<int32_t>(m_uWidth), static_cast<int32_t>(std::ceil((r.x1 + 1.0f) * 0.5f * w)));
  rect[3] = std::min(static_cast<int32_t>(m_uHeight), static_cast<int32_t>(std::ceil((1.0f - r.y0) * 0.5f * h)));
}

void IRenderable::AddSceneReads(uint32_t passMask, ScreenRegion& region) {
  // A renderable drawn in the default pass alone adds nothing; it takes a match in some other pass
  // of the mask.
  if (m_uRenderMask & passMask & ~DEFAULT_PASS) region.AddBox(GetBoundingCorners());
}

IRenderable::~IRenderable() {
  if (m_pRenderScene) {
    CV_LOG(LOG_ERROR, "Corvane::IRenderable::~IRenderable(11)->ERROR: %s", "%s",
           "Trying to remove an object while it's in a render scene");
    // The derived parts are already destroyed here; the removal touches nothing but the pointer
    // and the back pointer of this base class.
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
  // The entity lock comes before the scene's own lock, as in CollectSceneReads. Taking them in
  // opposite orders in two places could deadlock.
  ScopedSharedLock entityHold(entityLock);
  m_pCamera = view ? view->GetActiveCamera() : nullptr;
  Renderer* renderer = Renderer::Get();
  if (m_pCamera && renderer && renderer->GetPassMask() != 0) {
    const uint32_t passMask = static_cast<uint32_t>(renderer->GetPassMask());
    renderer->UpdateGlobalConstants();
    // Must be switched off again on each way out of this block, including the early return for the
    // prepass.
    renderer->SetInSceneWalk(true);
    ScopedLock hold(m_Lock);
    renderer->SetMatrix(Renderer::MATRIX_VIEW, m_pCamera->GetViewMatrix());
    renderer->SetMatrix(Renderer::MATRIX_PROJECTION, m_pCamera->GetProjectionMatrix());
    Matrix buffer;
    IRenderCamera* camera = m_pCamera;
    const size_t count = m_aRenderables.size();
    IRenderable* const* list = m_aRenderables.data();
    if (const ScreenRegion* region = renderer->GetDepthPrepassRegion()) {
      RenderInRegion(*region, passMask, renderer);
      renderer->SetInSceneWalk(false);
      return;
    }
    for (size_t i = 0; i < count; ++i) {
      // The renderables drawn like the one before them: nothing ran in between.
      if (renderer->HasDrawRun()) {
        // The replay returns the index of the first renderable it did not deal with, and the code
        // below handles that one in the normal way. A result of count means the list is done.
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
        // A draw without a record breaks the chain: later renderables must not be replayed as if
        // they followed the last captured one.
        renderer->EndDrawRun();
        continue;
      }
      // The recorded corners serve for the frustum test here, in place of a virtual call.
      if (!camera->IsBoxInFrustum(record->pCorners)) continue;
      renderer->SetMatrix(Renderer::MATRIX_WORLD, renderable->GetWorldMatrix(buffer));
      renderer->BeginDrawCapture();
      renderable->Render();
      renderer->EndDrawCapture(*record);
    }
    renderer->SetInSceneWalk(false);
  }
}

// Expects the scene's lock to be held and m_pCamera to be set, as Render does. A renderable that
// meets several rectangles is drawn once in each, cut by the scissor.
void RenderScene::RenderInRegion(const ScreenRegion& region, uint32_t passMask, Renderer* renderer) {
  const bool scissor = renderer->IsScissorOn();
  int32_t kept[4];
  // Copied rather than kept as a pointer, because the loop sets other scissor rectangles before
  // this one is put back.
  std::copy(renderer->GetScissorRect(), renderer->GetScissorRect() + 4, kept);
  Matrix buffer;
  for (size_t r = 0; r < region.GetRectCount(); ++r) {
    int32_t rect[4];
    region.GetPixelRect(r, rect);
    renderer->SetScissorRect(rect);
    renderer->SetDepthPrepassRect(r);
    for (IRenderable* renderable : m_aRenderables) {
      if ((renderable->m_uRenderMask & passMask) == 0) continue;
      const Vector3* corners = renderable->GetBoundingCorners();
      if (!m_pCamera->IsBoxInFrustum(corners) || !region.MeetsBox(r, corners)) continue;
      // Drawn without its record: what a rectangle draws is not the whole draw.
      renderer->SetMatrix(Renderer::MATRIX_WORLD, renderable->GetWorldMatrix(buffer));
      renderable->Render();
      renderer->EndDrawRun();
    }
  }
  renderer->SetScissorRect(scissor ? kept : nullptr);
  renderer->SetDepthPrepassRect(0);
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

void RenderScene::CollectSceneReads(IRenderCamera* camera, uint32_t passMask, ScreenRegion& region) {
  if (!camera) {
    // Without a camera no box can be judged, so the whole screen is assumed to be read.
    region.SetWhole();
    return;
  }
  IRenderView* view = GetRenderView();
  ScopedSharedLock entityHold(view ? view->GetEntityLock() : nullptr);
  ScopedLock hold(m_Lock);
  for (IRenderable* renderable : m_aRenderables) {
    // A region that is already the whole screen cannot grow, so the rest of the list is skipped.
    if (region.IsWhole()) return;
    if (camera->IsBoxInFrustum(renderable->GetBoundingCorners())) renderable->AddSceneReads(passMask, region);
  }
}

// The copy can be walked without the lock, but it does not keep the renderables alive; the caller
// has to see to that.
std::vector<IRenderable*> RenderScene::CopyRenderables() {
  ScopedLock hold(m_Lock);
  return m_aRenderables;
}

}  // namespace Corvane
