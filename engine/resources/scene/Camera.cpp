/*
 * Turns field of view, aspect, clip distances and transform into projection and view matrices and
 * six frustum planes, which then serve box tests. The matrices also turn pixels back into world
 * points. Property setters only store a value and mark the projection dirty; Update does the
 * rebuilding, so matrices and planes show the old state until it runs. A field of view above zero
 * gives a perspective projection, any other an orthographic one. While listening, the camera is
 * registered with the renderer host, and m_bListening keeps adding and removing paired.
 */
#include "engine/resources/Camera.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/foundation/InputSources.h"
#include "engine/foundation/Math.h"

namespace Corvane {

namespace {

// Row vector (p, 1) times m, divided by w.
Vector3 Project(const Vector3& p, const Matrix& m) { return Vector3TransformCoord(p, m); }

// n = normalised a x b (a zero length counts as 1), d = -(n . point).
Plane PlaneFromEdges(const Vector3& a, const Vector3& b, const Vector3& point) {
  Vector3 n = Vector3Cross(a, b);
  float length = Vector3Length(n);
  // Parallel edges or equal points leave a zero normal and a zero distance instead of dividing by
  // zero.
  if (length == 0.0f) length = 1.0f;
  n = n / length;
  return Plane{n.x, n.y, n.z, -Vector3Dot(n, point)};
}

}  // namespace


void PlaneFromPoints(const Vector3& p0, const Vector3& p1, const Vector3& p2, Plane* out) {
  // The point order sets the side the normal faces: (0,0,0), (1,0,0), (0,1,0) gives the normal
  // (0,0,-1). Swapping p1 and p2 turns it round.
  if (out) *out = PlaneFromEdges(p2 - p0, p1 - p0, p2);
}

Camera::Camera() = default;

Camera::~Camera() {
  // Deletion through the tree clears the initialised flag without Uninit.
  if (m_bListening) {
    if (ICameraRendererHost* host = GetCameraRendererHost()) host->RemoveDeviceListener(this);
    m_bListening = false;
  }
}

void Camera::RegisterProperties(const char* typeName) {
  Entity::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Fov", CV_OFFSET(m_fFov), 1, MakeSetter(&Camera::SetFovCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_FLOAT, "Aspect", CV_OFFSET(m_fAspect), 1, MakeSetter(&Camera::SetAspectCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "zNear", CV_OFFSET(m_fZNear), 1, MakeSetter(&Camera::SetZNearCB)));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "zFar", CV_OFFSET(m_fZFar), 1, MakeSetter(&Camera::SetZFarCB)));
  // Defaults go straight into the fields, past the setters. An aspect of 0 means that it is worked
  // out when the projection is built.
  m_fFov = 30.0f;
  m_fAspect = 0.0f;
  m_fZNear = 0.1f;
  m_fZFar = 100.0f;
}

void Camera::Init() {
  // Orthographic size, offset and centring set before Init are lost here, so set them afterwards.
  m_fOrthoWidth = 2.0f;
  m_fOrthoHeight = 2.0f;
  m_fOrthoOffsetX = 0.0f;
  m_fOrthoOffsetY = 0.0f;
  m_bCentered = false;
  Entity::Init();
  // The flag keeps a repeated Init from adding the listener twice, and stays false without a host
  // so that a later Init can try again.
  if (!m_bListening) {
    if (ICameraRendererHost* host = GetCameraRendererHost()) {
      host->AddDeviceListener(this);
      m_bListening = true;
    }
  }
}

void Camera::Uninit() {
  Entity::Uninit();
  m_bInitialised = false;
  if (m_bListening) {
    if (ICameraRendererHost* host = GetCameraRendererHost()) host->RemoveDeviceListener(this);
    m_bListening = false;
  }
}

// ---- setters ----

void Camera::StoreIfChanged(float* field, float value) {
  // Writing the same value again costs no rebuild of projection, view and planes.
  if (*field == value) return;
  *field = value;
  m_bProjectionDirty = true;
}

void Camera::SetFovCB(const Variant* value, uint32_t) {
  if (value) StoreIfChanged(&m_fFov, value->ToFloat());
}

void Camera::SetAspectCB(const Variant* value, uint32_t) {
  if (!value) return;
  const float aspect = value->ToFloat();
  // Negative input falls back to 0, the automatic aspect.
  StoreIfChanged(&m_fAspect, aspect < 0.0f ? 0.0f : aspect);
}

void Camera::SetZNearCB(const Variant* value, uint32_t) {
  if (value) StoreIfChanged(&m_fZNear, value->ToFloat());
}

void Camera::SetZFarCB(const Variant* value, uint32_t) {
  if (value) StoreIfChanged(&m_fZFar, value->ToFloat());
}

void Camera::SetFov(float fov) {
  // Goes through the property callback, so code and property writes share the same change check.
  const Variant value(fov);
  SetFovCB(&value, 0);
}

void Camera::SetAspect(float aspect) {
  const Variant value(aspect);
  SetAspectCB(&value, 0);
}

void Camera::SetZNear(float zNear) {
  const Variant value(zNear);
  SetZNearCB(&value, 0);
}

void Camera::SetZFar(float zFar) {
  const Variant value(zFar);
  SetZFarCB(&value, 0);
}

void Camera::SetOrthoSize(float width, float height) {
  if (m_fOrthoWidth == width && m_fOrthoHeight == height) return;
  m_fOrthoWidth = width;
  m_fOrthoHeight = height;
  m_bProjectionDirty = true;
}

void Camera::SetOrthoOffset(float x, float y) {
  if (m_fOrthoOffsetX == x && m_fOrthoOffsetY == y) return;
  m_fOrthoOffsetX = x;
  m_fOrthoOffsetY = y;
  m_bProjectionDirty = true;
}

// ---- matrices ----

float Camera::AutomaticAspect() {
  // Without a host the aspect is square. Fullscreen uses the display's ratio, a window that of the
  // back buffer: 1280 by 720 gives about 1.78.
  ICameraRendererHost* host = GetCameraRendererHost();
  if (!host) return 1.0f;
  Application* app = Application::Get();
  if (app && app->IsFullscreen()) return host->GetDisplayAspectRatio();
  return float(host->GetBackBufferWidthPixels()) / float(host->GetBackBufferHeightPixels());
}

void Camera::SetAutomaticAspect() {
  Application* app = Application::Get();
  if (app && app->IsFullscreen()) {
    ICameraRendererHost* host = GetCameraRendererHost();
    // Fullscreen fixes the current display ratio in m_fAspect; the 0 used otherwise leaves the
    // choice to each rebuild.
    SetAspect(host ? host->GetDisplayAspectRatio() : 0.0f);
  } else {
    SetAspect(0.0f);
  }
}

void Camera::BuildProjection() {
  const float aspect = m_fAspect != 0.0f ? m_fAspect : AutomaticAspect();
  Matrix p;
  for (auto& row : p.m)
    for (float& e : row) e = 0.0f;
  if (m_fFov > 0.0f) {
    // Half the vertical angle sets the scale: 90 degrees gives tan 45 = 1, so c is 1. Depth runs
    // from 0 at zNear to 1 at zFar after the division by w, which is the view depth because of the
    // 1 in [2][3].
    const float c = 1.0f / std::tan(m_fFov * DEGREES_TO_RADIANS * 0.5f);
    p.m[0][0] = c / aspect;
    p.m[1][1] = c;
    p.m[2][2] = m_fZFar / (m_fZFar - m_fZNear);
    p.m[2][3] = 1.0f;
    p.m[3][2] = -m_fZNear * m_fZFar / (m_fZFar - m_fZNear);
  } else {
    // Uncentred, the origin is the top left corner and y points down: with a size of 800 by 600,
    // (0, 0) maps to (-1, 1) and (800, 600) to (1, -1). Centred, x from -400 to 400 covers the
    // same width.
    p.m[0][0] = 2.0f / m_fOrthoWidth;
    p.m[1][1] = -2.0f / m_fOrthoHeight;
    p.m[2][2] = 1.0f / (m_fZFar - m_fZNear);
    p.m[3][2] = m_fZNear / (m_fZNear - m_fZFar);
    p.m[3][3] = 1.0f;
    if (!m_bCentered) {
      p.m[3][0] = -1.0f;
      p.m[3][1] = 1.0f;
    }
    if (m_fOrthoOffsetX != 0.0f || m_fOrthoOffsetY != 0.0f) {
      // Added after scaling, so offsets are in projected units: 1 moves the picture by half its
      // width or height.
      p.m[3][0] += m_fOrthoOffsetX;
      p.m[3][1] += m_fOrthoOffsetY;
    }
  }
  m_mProjection = p;
}

void Camera::Update() {
  if (m_bProjectionDirty) {
    BuildProjection();
    m_bProjectionDirty = false;
    // Forces the block below to run even if the camera has not moved, because the frustum planes
    // depend on the projection too.
    m_uTransformBits = TRANSFORM_ALL;
  }
  if (m_uTransformBits & (TRANSFORM_POS | TRANSFORM_ROT)) {
    Matrix camera = QuaternionToMatrix(m_qRot);
    SetTranslation(camera, m_vPos);
    camera.m[3][3] = 1.0f;
    // The view matrix is the inverse of the camera's placement in the world.
    m_mView = MatrixInverse(camera);
    if (m_uTransformBits & TRANSFORM_ROT) QuaternionNormalize(m_qRot);
    UpdateFrustumPlanes(this);
  }
  Entity::Update();
}

// Unprojects the corners of the projected volume into world space and spans a plane over three of
// them per side. It reads m_mView and m_mProjection, so both must be up to date first.
void Camera::UpdateFrustumPlanes(Camera* camera) {
  if (!camera) return;
  camera->m_mViewProjection = MatrixMultiply(camera->m_mView, camera->m_mProjection);
  const Matrix inverse = MatrixInverse(camera->m_mViewProjection);
  // The near corners sit slightly behind depth 0. With zNear 0.1 and zFar 100, a perspective depth
  // of 0.01 lies about 0.101 from the camera, so the near plane starts there.
  constexpr float NEAR_DEPTH = 0.01f;
  const Vector3 a = Project(Vector3(-1, -1, NEAR_DEPTH), inverse);
  const Vector3 b = Project(Vector3(1, -1, NEAR_DEPTH), inverse);
  const Vector3 c = Project(Vector3(1, 1, NEAR_DEPTH), inverse);
  const Vector3 d = Project(Vector3(-1, 1, NEAR_DEPTH), inverse);
  const Vector3 e = Project(Vector3(-1, -1, 1), inverse);
  const Vector3 f = Project(Vector3(1, -1, 1), inverse);
  const Vector3 g = Project(Vector3(1, 1, 1), inverse);
  const Vector3 h = Project(Vector3(-1, 1, 1), inverse);
  // The orthographic projection mirrors y: the edge order flips to keep the normals inwards.
  const bool mirrored = camera->m_fFov <= 0.0f;
  auto plane = [mirrored](const Vector3& u, const Vector3& v, const Vector3& point) {
    return mirrored ? PlaneFromEdges(v, u, point) : PlaneFromEdges(u, v, point);
  };
  Plane* planes = camera->m_aPlanes;
  planes[PLANE_NEAR] = plane(b - a, c - a, a);
  planes[PLANE_FAR] = plane(h - e, f - e, e);
  planes[PLANE_LEFT] = plane(a - e, h - e, e);
  planes[PLANE_RIGHT] = plane(b - g, f - g, g);
  planes[PLANE_BOTTOM] = plane(e - a, b - a, a);
  planes[PLANE_TOP] = plane(h - g, d - g, g);
}

bool Camera::IsBoxInFrustum(const Camera* camera, const Vector3 corners[8]) {
  if (!camera || !corners) return false;
  return CornersInPlanes(camera->m_aPlanes, corners, PlaneMask);
}

ISceneView::BoxSide Camera::ClassifyBox(const Camera* camera, const Vector3& low, const Vector3& high) {
  // Without a camera the answer is neither inside nor outside, so a caller cannot rule the box in
  // or out.
  if (!camera) return BoxSide::PARTLY;
  uint32_t open = PlaneMask;
  return ClassifyInPlanes(camera->m_aPlanes, low, high, &open);
}

void Camera::UnprojectPixel(float x, float y, float width, float height, Vector3* out) const {
  if (!out) return;
  // Pixels become -1 to 1 with y turned up: in an 800 by 600 picture, (400, 300) gives (0, 0) and
  // (0, 0) gives (-1, 1).
  const float nx = x / width * 2.0f - 1.0f;
  const float ny = -(y / height * 2.0f - 1.0f);
  // Depth 1 puts the result on the far plane. The first step leads to camera space, the second to
  // the world; both use the matrices of the last Update.
  const Vector3 q = Project(Vector3(nx, ny, 1.0f), MatrixInverse(m_mProjection));
  *out = Project(q, MatrixInverse(m_mView));
}

void Camera::UnprojectMouse(const Camera* camera, Vector3* out) {
  if (!camera || !out) return;
  float x = 0.0f, y = 0.0f;
  // Without an input source the position stays at pixel (0, 0).
  if (IKeyStateSource* input = FindKeyStateSource()) input->GetMousePosition(&x, &y);
  float width = 0.0f, height = 0.0f;
  if (ICameraRendererHost* host = GetCameraRendererHost()) {
    width = float(host->GetBackBufferWidthPixels());
    height = float(host->GetBackBufferHeightPixels());
  }
  camera->UnprojectPixel(x, y, width, height, out);
}

}  // namespace Corvane
