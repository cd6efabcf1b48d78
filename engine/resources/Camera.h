// The scene entity a frame is seen from: its transform gives the view
// matrix, its four properties the projection (left-handed perspective, or
// orthographic when "Fov" is 0 or below), and both the six frustum planes
// that the per-entity box test uses. Main thread only.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/resources/CameraRendererHost.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"

namespace Corvane {

// A plane as normal x, y, z and distance d: p is inside when n.p + d > 0.
struct Plane {
  float a = 0, b = 0, c = 0, d = 0;
  float Distance(const Vector3& p) const { return a * p.x + b * p.y + c * p.z + d; }
};

// The plane through the three points: n = (p2 - p0) x (p1 - p0), normalised
// (a zero length counts as 1), d = -(n . p2).
void PlaneFromPoints(const Vector3& p0, const Vector3& p1, const Vector3& p2, Plane* out);

class Camera : public Entity, public IDeviceEventListener, public ISceneView {
  CV_CLASS(Camera, Entity)
  CV_TYPE_NAME("Camera")
  CV_MASTER(Camera)

 public:
  enum PlaneIndex : uint32_t {
    PLANE_NEAR = 0,
    PLANE_FAR = 1,
    PLANE_LEFT = 2,
    PLANE_RIGHT = 3,
    PLANE_BOTTOM = 4,
    PLANE_TOP = 5,
    PLANE_COUNT = 6,
  };

  // Bit i selects frustum plane i for the box test; 255 tests all of them.
  static inline uint8_t PlaneMask = 255;

  Camera();
  ~Camera() override;

  const char* GetClassName() const override { return "Camera"; }
  void RegisterProperties(const char* typeName) override;
  // Orthographic extent 2 x 2, offsets 0, not centred; the defaults; then
  // listens to the renderer's device events.
  void Init() override;
  // Projection when dirty; view and planes when Pos or Rot changed; then the entity update.
  void Update() override;
  void Uninit() override;

  void OnDeviceLost() override {}
  void OnDeviceReset() override {}
  void OnDeviceResized() override { m_bProjectionDirty = true; }
  void OnDeviceDestroyed() override {}

  // Property setters: a changed value is stored and marks the projection dirty.
  void SetFovCB(const Variant* value, uint32_t element);
  void SetAspectCB(const Variant* value, uint32_t element);
  void SetZNearCB(const Variant* value, uint32_t element);
  void SetZFarCB(const Variant* value, uint32_t element);
  void SetFov(float fov);
  void SetAspect(float aspect);
  void SetZNear(float zNear);
  void SetZFar(float zFar);

  // False when every corner lies outside one of the planes selected by PlaneMask.
  static bool IsBoxInFrustum(const Camera* camera, const Vector3 corners[8]);
  // The box from low to high against the same planes, with a margin for the
  // rounding of the per-corner test (ISceneView::ClassifyBox).
  static BoxSide ClassifyBox(const Camera* camera, const Vector3& low, const Vector3& high);
  // The two tests on given planes (bit i of mask for planes[i]), inline for
  // callers that test many boxes against one camera's planes. A box known to
  // lie wholly inside some planes needs testing only against the others.
  static bool CornersInPlanes(const Plane* planes, const Vector3 corners[8], uint32_t mask) {
    for (uint32_t i = 0; i < PLANE_COUNT; ++i) {
      if (!(mask & (1u << i))) continue;
      const Plane& plane = planes[i];
      bool inside = false;
      for (int k = 0; k < 8; ++k) {
        if (plane.Distance(corners[k]) > 0.0f) {
          inside = true;
          break;
        }
      }
      if (!inside) return false;
    }
    return true;
  }
  // On entry *open holds the planes to test; on return those the box
  // crosses (unchanged when it answers OUTSIDE or cannot tell).
  static BoxSide ClassifyInPlanes(const Plane* planes, const Vector3& low, const Vector3& high, uint32_t* open) {
    if (!(low.x <= high.x && low.y <= high.y && low.z <= high.z)) return BoxSide::PARTLY;
    const uint32_t mask = *open;
    uint32_t crossed = 0;
    for (uint32_t i = 0; i < PLANE_COUNT; ++i) {
      if (!(mask & (1u << i))) continue;
      const Plane& plane = planes[i];
      // The nearest and farthest corners along the normal. The margin covers
      // the rounding of these sums and of the per-corner test many times over.
      const float ax = plane.a * low.x, bx = plane.a * high.x;
      const float ay = plane.b * low.y, by = plane.b * high.y;
      const float az = plane.c * low.z, bz = plane.c * high.z;
      const float nearest = std::min(ax, bx) + std::min(ay, by) + std::min(az, bz) + plane.d;
      const float farthest = std::max(ax, bx) + std::max(ay, by) + std::max(az, bz) + plane.d;
      const float scale = std::max(std::fabs(ax), std::fabs(bx)) + std::max(std::fabs(ay), std::fabs(by)) +
                          std::max(std::fabs(az), std::fabs(bz)) + std::fabs(plane.d);
      if (!std::isfinite(scale)) return BoxSide::PARTLY;
      const float margin = 1e-4f * scale + 1e-30f;
      if (farthest < -margin) return BoxSide::OUTSIDE;
      if (!(nearest > margin)) crossed |= 1u << i;
    }
    *open = crossed;
    return crossed ? BoxSide::PARTLY : BoxSide::INSIDE;
  }
  // The world point on the far plane under the mouse cursor; out may be null.
  static void UnprojectMouse(const Camera* camera, Vector3* out);
  // The same for a cursor position given in back-buffer pixels.
  void UnprojectPixel(float x, float y, float width, float height, Vector3* out) const;
  // Recomputes the six planes from view x projection.
  static void UpdateFrustumPlanes(Camera* camera);

  float GetFov() const { return m_fFov; }
  float GetAspect() const { return m_fAspect; }
  float GetZNear() const { return m_fZNear; }
  float GetZFar() const { return m_fZFar; }
  const Matrix& GetViewMatrix() const { return m_mView; }
  const Matrix& GetProjectionMatrix() const { return m_mProjection; }
  const Matrix& GetViewProjectionMatrix() const { return m_mViewProjection; }
  const Plane& GetFrustumPlane(uint32_t index) const { return m_aPlanes[index < PLANE_COUNT ? index : 0]; }
  const Plane* GetFrustumPlanes() const { return m_aPlanes; }
  bool IsProjectionDirty() const { return m_bProjectionDirty; }
  bool IsActiveView() const { return m_bActiveView; }
  void SetActiveView(bool on) override { m_bActiveView = on; }
  bool IsBoxInFrustum(const Vector3* corners) override { return IsBoxInFrustum(this, corners); }
  BoxSide ClassifyBox(const Vector3& low, const Vector3& high) override { return ClassifyBox(this, low, high); }
  bool IsCentered() const { return m_bCentered; }
  void SetCentered(bool on) {
    if (m_bCentered != on) m_bProjectionDirty = true;
    m_bCentered = on;
  }
  void SetOrthoSize(float width, float height);
  void SetOrthoOffset(float x, float y);
  float GetOrthoWidth() const { return m_fOrthoWidth; }
  float GetOrthoHeight() const { return m_fOrthoHeight; }

 protected:
  // The aspect used when "Aspect" is 0: the display's in full screen, the back buffer's in a window.
  static float AutomaticAspect();
  // "Aspect" follows the display in full screen and is automatic (0) in a window.
  void SetAutomaticAspect();
  void BuildProjection();
  void StoreIfChanged(float* field, float value);

  bool m_bActiveView = false;
  bool m_bProjectionDirty = true;
  bool m_bCentered = false;
  bool m_bListening = false;
  float m_fOrthoWidth = 2.0f;
  float m_fOrthoHeight = 2.0f;
  float m_fOrthoOffsetX = 0.0f;
  float m_fOrthoOffsetY = 0.0f;
  Matrix m_mView;
  Matrix m_mProjection;
  Matrix m_mViewProjection;
  Plane m_aPlanes[PLANE_COUNT];

  float m_fFov = 30.0f;
  float m_fAspect = 0.0f;
  float m_fZNear = 0.1f;
  float m_fZFar = 100.0f;
};

}  // namespace Corvane
