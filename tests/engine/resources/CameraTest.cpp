// Cameras: properties and setters, the left-handed perspective and the
// orthographic projection, the view matrix, frustum planes and the box test
// with its plane mask, unprojection, device listeners, and the editor
// camera's flight by pad and keyboard over the frame step and its mouse look.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/InputSources.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/TestTree.h"
#include "engine/resources/Camera.h"
#include "engine/resources/EditorCamera.h"
#include "platform/window/Window.h"

using namespace Corvane;
using CorvaneTest::TreeTest;

namespace {

// Keys and a mouse cursor filled in by hand, filed as "Input".
class CameraTestInput : public PluginNode, public IKeyStateSource {
  CV_CLASS(CameraTestInput, PluginNode)
  CV_TYPE_NAME("Input")
  CV_SINGLETON()

 public:
  // Hands out the live array, so a test presses or releases a key by writing m_aKeys directly
  // between two updates.
  const uint8_t* GetKeyStates() const override { return m_aKeys; }
  bool GetMousePosition(float* x, float* y) const override {
    *x = m_fMouseX;
    *y = m_fMouseY;
    return true;
  }
  const uint8_t* GetMouseButtonStates() const override { return m_aButtons; }
  uint8_t m_aKeys[256] = {};
  uint8_t m_aButtons[3] = {};
  float m_fMouseX = 0.0f;
  float m_fMouseY = 0.0f;
};

// A renderer stand-in: sizes set by hand, listeners recorded.
class FakeCameraHost : public ICameraRendererHost {
 public:
  // A listener already in the list is not added again, so one Resize calls it once however often
  // it registers.
  void AddDeviceListener(IDeviceEventListener* listener) override {
    if (std::find(m_aListeners.begin(), m_aListeners.end(), listener) == m_aListeners.end())
      m_aListeners.push_back(listener);
  }
  void RemoveDeviceListener(IDeviceEventListener* listener) override {
    // Removing a listener that was never added leaves the list as it is.
    m_aListeners.erase(std::remove(m_aListeners.begin(), m_aListeners.end(), listener), m_aListeners.end());
  }
  float GetDisplayAspectRatio() override { return m_fDisplayAspect; }
  uint32_t GetBackBufferWidthPixels() override { return m_uWidth; }
  uint32_t GetBackBufferHeightPixels() override { return m_uHeight; }
  // The new size is stored before the listeners run, so one that reads it back inside
  // OnDeviceResized sees the new values. The loop walks the live list, so a listener must not add
  // or remove entries from within that call.
  void Resize(uint32_t width, uint32_t height) {
    m_uWidth = width;
    m_uHeight = height;
    for (IDeviceEventListener* listener : m_aListeners) listener->OnDeviceResized();
  }
  bool Has(IDeviceEventListener* listener) const {
    return std::find(m_aListeners.begin(), m_aListeners.end(), listener) != m_aListeners.end();
  }
  std::vector<IDeviceEventListener*> m_aListeners;
  // Differs on purpose from 1280 / 720 = 1.778, so the aspect in a projection tells which of the
  // two sources it came from.
  float m_fDisplayAspect = 1.6f;
  uint32_t m_uWidth = 1280;
  uint32_t m_uHeight = 720;
};

class FakePads : public IGamePadSource {
 public:
  // Only pad 0 answers; for other indices out stays untouched. The call succeeds even when
  // bConnected is false, so a camera has to look at that flag as well as at the result.
  bool GetGamePadState(uint32_t index, GamePadState* out) override {
    if (index != 0) return false;
    *out = m_Pad;
    return true;
  }
  GamePadState m_Pad;
};

// The tolerance is absolute and applies to each component, so checks on far-away points pass a
// wider one.
void ExpectVec(const Vector3& a, const Vector3& b, float eps = 1e-4f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
  EXPECT_NEAR(a.z, b.z, eps);
}

// A box as its eight corners.
struct Box {
  Vector3 corners[8];
};
// lo and hi may share a coordinate, which gives a flat box whose corners all lie in one plane.
Box MakeBox(const Vector3& lo, const Vector3& hi) {
  Box box;
  GetBoxCorners(lo, hi, box.corners);
  return box;
}

// Builds a tree with the application, the input and the camera master under the root and the
// editor camera master under the application. Tests take their own instances through Make, which
// are deleted before the tree comes down.
class CameraTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // The mask is static and so shared by all cameras. It is reset here and again in TearDown, so
    // that a test which narrows it cannot change the result of the next one.
    Camera::PlaneMask = 255;
    // Set before any camera exists, because cameras enter themselves as listeners on this host
    // when they are initialised.
    SetCameraRendererHost(&m_Host);
    SetGamePadSource(nullptr);
    m_pApp = RegisterPlugin<Application>(m_pRoot);
    m_pInput = RegisterPlugin<CameraTestInput>(m_pRoot);
    RegisterPlugin<Camera>(m_pRoot);
    RegisterPlugin<EditorCamera>(m_pApp);
    // Comes after the four registrations, so that all the types used here are known by then.
    BuildTypeMatrix();
    m_pApp->Init();
    // A zero step keeps the updates made while preparing a test from moving anything; tests set a
    // real step when they need one.
    m_pApp->GetTimer()->SetDeltaForTest(0);
  }
  void TearDown() override {
    // The instances go first, while the host is still set, because a camera takes itself off the
    // listener list when it is deleted.
    for (PluginNode* node : m_aOwned) node->Delete();
    m_aOwned.clear();
    Camera::PlaneMask = 255;
    SetGamePadSource(nullptr);
    TreeTest::TearDown();
    // Cleared last, so the host is still there while the base class tears down the tree.
    SetCameraRendererHost(nullptr);
  }
  template <class T>
  T* Make(const char* typeName) {
    // The tests count on each call giving a separate object with default values. A missing or
    // wrongly typed object fails the test without stopping it, and null is returned, so it is kept
    // out of the owned list.
    T* object = dynamic_cast<T*>(GetPluginByName(typeName));
    EXPECT_NE(object, nullptr) << typeName;
    if (object) m_aOwned.push_back(object);
    return object;
  }
  // A camera at pos looking along +z (yaw turns it), updated once.
  Camera* MakeCamera(float fov, float aspect, float zNear, float zFar, const Vector3& pos = Vector3(),
                     float yaw = 0.0f) {
    Camera* camera = Make<Camera>("Camera");
    camera->SetFov(fov);
    camera->SetAspect(aspect);
    camera->SetZNear(zNear);
    camera->SetZFar(zFar);
    camera->SetPos(pos);
    camera->SetRot(QuaternionFromEulerDegrees(0.0f, yaw, 0.0f));
    // This builds the matrices and planes and clears the dirty flag, so the camera can be queried
    // at once. Later setter calls need another Update before they show.
    camera->Update();
    return camera;
  }
  // The step is in microseconds: 20000 is 0.02 s.
  void SetStep(int64_t micros) { m_pApp->GetTimer()->SetDeltaForTest(micros); }

  FakeCameraHost m_Host;
  FakePads m_Pads;
  Application* m_pApp = nullptr;
  CameraTestInput* m_pInput = nullptr;
  // Everything in here is deleted once in TearDown, so a test must not delete an object it got
  // from Make.
  std::vector<PluginNode*> m_aOwned;
};

// ---- properties and setters ----

TEST_F(CameraTest, PropertiesFollowTheEntityOnesWithTheirDefaults) {
  Camera* camera = Make<Camera>("Camera");
  EXPECT_STREQ(camera->GetTypeName(), "Camera");
  EXPECT_STREQ(camera->GetClassName(), "Camera");
  const auto& list = GetPropertyList(camera->GetTypeIndex());
  // The check comes before the subtraction below, because size() is unsigned and a list shorter
  // than four would wrap to a huge start index. The last four are taken since the inherited
  // properties stand in front of the camera's own.
  ASSERT_GE(list.size(), 4u);
  std::vector<std::string> last;
  for (size_t i = list.size() - 4; i < list.size(); ++i) last.push_back(list[i].name);
  EXPECT_EQ(last, (std::vector<std::string>{"Fov", "Aspect", "zNear", "zFar"}));
  EXPECT_FLOAT_EQ(GetProperty(camera, "Fov").ToFloat(), 30.0f);
  EXPECT_FLOAT_EQ(GetProperty(camera, "Aspect").ToFloat(), 0.0f);
  EXPECT_FLOAT_EQ(GetProperty(camera, "zNear").ToFloat(), 0.1f);
  EXPECT_FLOAT_EQ(GetProperty(camera, "zFar").ToFloat(), 100.0f);
  // A new camera starts dirty, so its first Update builds the projection even if no setter was
  // called.
  EXPECT_TRUE(camera->IsProjectionDirty());
  EXPECT_FALSE(camera->IsActiveView());
  EXPECT_FALSE(camera->IsCentered());
  EXPECT_FLOAT_EQ(camera->GetOrthoWidth(), 2.0f);

  EditorCamera* editor = Make<EditorCamera>("EditorCamera");
  EXPECT_STREQ(editor->GetClassName(), "EditorCamera");
  // The editor camera replaces the base defaults of 30 for the field of view and 100 for the far
  // plane.
  EXPECT_FLOAT_EQ(editor->GetFov(), 45.0f);
  EXPECT_FLOAT_EQ(editor->GetZFar(), 1000.0f);
  EXPECT_FLOAT_EQ(GetProperty(editor, "Speed").ToFloat(), 10.0f);
  EXPECT_FLOAT_EQ(GetProperty(editor, "MouseSensibility").ToFloat(), 45.0f);
  // The master hangs under the application.
  EXPECT_EQ(m_pRoot->FindParentOf("EditorCamera"), m_pApp);
}

// One write to a freshly updated camera: the value given, the value read back, and whether the
// write must mark the projection dirty.
struct SetterCase {
  const char* name;
  float value;
  float stored;
  bool dirty;
};

TEST_F(CameraTest, SettersStoreAndMarkTheProjectionDirtyOnlyOnChange) {
  // Each property is written once with its default and once with a new value. Aspect -1 is raised
  // to 0 before the comparison, and as 0 is already stored the camera stays clean.
  const SetterCase cases[] = {
      {"Fov", 30.0f, 30.0f, false},   {"Fov", 60.0f, 60.0f, true},     {"Aspect", 0.0f, 0.0f, false},
      {"Aspect", -1.0f, 0.0f, false}, {"Aspect", 1.5f, 1.5f, true},    {"zNear", 0.1f, 0.1f, false},
      {"zNear", 1.0f, 1.0f, true},    {"zFar", 100.0f, 100.0f, false}, {"zFar", 500.0f, 500.0f, true},
  };
  for (const SetterCase& c : cases) {
    Camera* camera = Make<Camera>("Camera");
    // Clears the flag a new camera starts with; otherwise the check below could not tell whether
    // the setter had raised it.
    camera->Update();
    ASSERT_FALSE(camera->IsProjectionDirty());
    SetProperty(Variant(c.value), camera, c.name);
    EXPECT_FLOAT_EQ(GetProperty(camera, c.name).ToFloat(), c.stored) << c.name << " " << c.value;
    EXPECT_EQ(camera->IsProjectionDirty(), c.dirty) << c.name << " " << c.value;
  }
  // The plain setters go the same way.
  Camera* camera = Make<Camera>("Camera");
  camera->Update();
  camera->SetZFar(100.0f);
  camera->SetFov(30.0f);
  EXPECT_FALSE(camera->IsProjectionDirty());
  camera->SetZFar(250.0f);
  EXPECT_TRUE(camera->IsProjectionDirty());
  EXPECT_FLOAT_EQ(camera->GetZFar(), 250.0f);
  camera->Update();
  // Stored as 0, which is what the camera already holds, so the flag stays down here too.
  camera->SetAspect(-3.0f);
  EXPECT_FLOAT_EQ(camera->GetAspect(), 0.0f);
  EXPECT_FALSE(camera->IsProjectionDirty());
}

// ---- projection ----

TEST_F(CameraTest, PerspectiveIsTheLeftHandedDirect3DForm) {
  Camera* camera = MakeCamera(60.0f, 1.5f, 0.5f, 200.0f);
  const Matrix& p = camera->GetProjectionMatrix();
  // The cotangent of half the field of view: for 60 degrees 1 / tan(30) = 1.732, so m[1][1] is
  // 1.732 and m[0][0] is 1.732 / 1.5 = 1.155.
  const float c = 1.0f / std::tan(60.0f * DEGREES_TO_RADIANS * 0.5f);
  Matrix expected;
  // All entries are cleared first, so those not set below are compared with zero whatever a
  // default Matrix holds.
  for (auto& row : expected.m)
    for (float& e : row) e = 0.0f;
  expected.m[0][0] = c / 1.5f;
  expected.m[1][1] = c;
  expected.m[2][2] = 200.0f / 199.5f;
  // Vectors are rows, so this entry copies the view-space z into w, and the later division by w
  // makes the perspective.
  expected.m[2][3] = 1.0f;
  expected.m[3][2] = -0.5f * 200.0f / 199.5f;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(p.m[i][j], expected.m[i][j], 1e-5f) << i << "," << j;
  EXPECT_FALSE(camera->IsProjectionDirty());
}

// A world position and where it must land after the division by w: x and y from -1 to 1, depth
// from 0 at the near plane to 1 at the far plane.
struct ProjectCase {
  Vector3 world;
  Vector3 ndc;
};

TEST_F(CameraTest, KnownPointsProjectToTheirClipPositions) {
  // Fov 90 gives c = 1: x / (aspect z) and y / z.
  Camera* camera = MakeCamera(90.0f, 2.0f, 1.0f, 101.0f, Vector3(10, 0, -5));
  const float farDepth = 1.0f;
  // Depth is far / (far - near) * (1 - near / z), here 1.01 * (1 - 1 / z). The last row is (-4, 2,
  // 4) seen from the camera, so x = -4 / (2 * 4) = -0.5, y = 2 / 4 = 0.5 and the depth is 1.01 *
  // 0.75 = 0.7575.
  const ProjectCase cases[] = {
      {{10, 0, -4}, {0, 0, 0}},                      // centre of the near plane
      {{10, 0, 96}, {0, 0, farDepth}},               // centre of the far plane
      {{10 + 2 * 11, 0, 6}, {1, 0, 101.0f / 100.0f * (1 - 1.0f / 11)}},  // right edge
      {{10, -11, 6}, {0, -1, 101.0f / 100.0f * (1 - 1.0f / 11)}},        // bottom edge
      {{10 - 4, 2, -1}, {-0.5f, 0.5f, 101.0f / 100.0f * (1 - 1.0f / 4)}},
  };
  for (const ProjectCase& c : cases) {
    const Vector3 ndc = Vector3TransformCoord(c.world, camera->GetViewProjectionMatrix());
    ExpectVec(ndc, c.ndc);
  }
}

TEST_F(CameraTest, AutomaticAspectFollowsTheBackBufferAndTheDisplay) {
  Camera* camera = MakeCamera(45.0f, 0.0f, 0.1f, 100.0f);
  const Matrix& p = camera->GetProjectionMatrix();
  // Aspect 0 means automatic: in a window it is the back buffer's 1280 / 720, and m[0][0] is
  // m[1][1] divided by it.
  EXPECT_NEAR(p.m[0][0], p.m[1][1] / 1.7777778f, 1e-5f);

  // A device resize marks it dirty; the next update uses the new size.
  ASSERT_TRUE(m_Host.Has(camera));
  m_Host.Resize(800, 800);
  EXPECT_TRUE(camera->IsProjectionDirty());
  camera->Update();
  EXPECT_NEAR(camera->GetProjectionMatrix().m[0][0], camera->GetProjectionMatrix().m[1][1], 1e-5f);

  // Full screen takes the display's aspect.
  SetProperty(Variant(true), m_pApp, "Fullscreen");
  // The size stays the same; the call is made for its notification, which marks the projection
  // dirty. The update must then take 1.6 from the display and not 800 / 800 = 1.
  m_Host.Resize(800, 800);
  camera->Update();
  EXPECT_NEAR(camera->GetProjectionMatrix().m[0][0], camera->GetProjectionMatrix().m[1][1] / 1.6f, 1e-5f);

  // A fixed aspect ignores both.
  camera->SetAspect(4.0f);
  camera->Update();
  EXPECT_NEAR(camera->GetProjectionMatrix().m[0][0], camera->GetProjectionMatrix().m[1][1] / 4.0f, 1e-5f);
}

TEST_F(CameraTest, OrthographicMapsTheCameraToTheTopLeftUnlessCentred) {
  // A field of view of 0 selects the orthographic projection. The default width of 2 spans x from
  // 3 to 5 here, and the depth runs from 0 to 10.
  Camera* camera = MakeCamera(0.0f, 1.0f, 0.0f, 10.0f, Vector3(3, 4, 0));
  const Matrix& vp = camera->GetViewProjectionMatrix();
  ExpectVec(Vector3TransformCoord(Vector3(3, 4, 0), vp), Vector3(-1, 1, 0));
  // y grows downwards: two units right and two up in the world is the bottom-right corner.
  ExpectVec(Vector3TransformCoord(Vector3(5, 6, 10), vp), Vector3(1, -1, 1));

  // Centred, the volume reaches equally far to each side, so the camera's own x and y land on 0,
  // and z = 5 of 10 gives depth 0.5.
  camera->SetCentered(true);
  camera->Update();
  ExpectVec(Vector3TransformCoord(Vector3(3, 4, 5), camera->GetViewProjectionMatrix()), Vector3(0, 0, 0.5f));

  // With a width of 8 the point four units to the right lands on 4 / (8 / 2) = 1. The offset is
  // added after this scaling, giving 1.25, and its y is not flipped, giving -0.5.
  camera->SetOrthoSize(8.0f, 4.0f);
  camera->SetOrthoOffset(0.25f, -0.5f);
  camera->Update();
  ExpectVec(Vector3TransformCoord(Vector3(7, 4, 0), camera->GetViewProjectionMatrix()), Vector3(1.25f, -0.5f, 0));
}

TEST_F(CameraTest, ViewFollowsPositionAndRotation) {
  Camera* camera = MakeCamera(60.0f, 1.0f, 0.1f, 100.0f, Vector3(1, 2, 3), 90.0f);
  const Matrix3 r = QuaternionToMatrix3(camera->GetRot());
  // The third row of the rotation matrix is the local z axis in world space, which is the
  // direction the camera looks.
  const Vector3 forward(r.m[2][0], r.m[2][1], r.m[2][2]);
  // A point ahead of the camera sits on the view's +z axis.
  ExpectVec(Vector3TransformCoord(Vector3(1, 2, 3) + forward * 7.0f, camera->GetViewMatrix()), Vector3(0, 0, 7));
  // Moving keeps the projection and rebuilds the view.
  camera->SetPos(Vector3(0, 0, 0));
  camera->Update();
  ExpectVec(Vector3TransformCoord(forward * 2.0f, camera->GetViewMatrix()), Vector3(0, 0, 2));
  // A rotation is normalised in place.
  camera->SetRot(Quaternion(0, 0, 0, 2));
  // The quaternion has length 2; the update divides it down to w = 1 and stores it back in the
  // camera.
  camera->Update();
  EXPECT_FLOAT_EQ(camera->GetRot().w, 1.0f);
}

// ---- frustum ----

TEST_F(CameraTest, PlaneNormalsPointIntoTheVolume) {
  // Field of view 60 covers the perspective planes, 0 the orthographic ones.
  for (float fov : {60.0f, 0.0f}) {
    Camera* camera = MakeCamera(fov, 1.0f, 1.0f, 50.0f, Vector3(), 0.0f);
    // Needed for the orthographic pass: without centring, the view axis runs along the top-left
    // edge of the volume, and the test point would lie on two planes instead of inside them.
    camera->SetCentered(true);
    camera->Update();
    const Vector3 inside(0, 0, 25);
    for (uint32_t i = 0; i < Camera::PLANE_COUNT; ++i) {
      const Plane& plane = camera->GetFrustumPlane(i);
      EXPECT_GT(plane.Distance(inside), 0.0f) << "fov " << fov << " plane " << i;
      // The normals have unit length, so Distance gives true world distances.
      EXPECT_NEAR(plane.a * plane.a + plane.b * plane.b + plane.c * plane.c, 1.0f, 1e-4f);
    }
  }
}

// A box given by two opposite corners and whether the frustum test must keep it.
struct BoxCase {
  const char* what;
  Vector3 lo, hi;
  bool visible;
};

TEST_F(CameraTest, BoxTestAgainstEachPlane) {
  // Fov 90, aspect 1: the side planes are x = +-z and y = +-z.
  Camera* camera = MakeCamera(90.0f, 1.0f, 1.0f, 100.0f);
  // A box is rejected only when all eight corners are outside one and the same plane. For "left"
  // the plane is at x = -12 when z = 12, and the box ends at -20. "enclosing" has no corner in the
  // volume, yet no single plane has all of them outside, so it is kept.
  const BoxCase cases[] = {
      {"inside", {-1, -1, 10}, {1, 1, 12}, true},
      {"before near", {-1, -1, 0.1f}, {1, 1, 0.5f}, false},
      {"behind far", {-1, -1, 120}, {1, 1, 130}, false},
      {"left", {-30, -1, 10}, {-20, 1, 12}, false},
      {"right", {20, -1, 10}, {30, 1, 12}, false},
      {"below", {-1, -30, 10}, {1, -20, 12}, false},
      {"above", {-1, 20, 10}, {1, 30, 12}, false},
      {"behind the camera", {-1, -1, -20}, {1, 1, -10}, false},
      {"straddling left", {-30, -1, 10}, {0, 1, 12}, true},
      {"straddling far", {-1, -1, 90}, {1, 1, 130}, true},
      {"enclosing", {-500, -500, -500}, {500, 500, 500}, true},
  };
  for (const BoxCase& c : cases) {
    const Box box = MakeBox(c.lo, c.hi);
    EXPECT_EQ(Camera::IsBoxInFrustum(camera, box.corners), c.visible) << c.what;
  }
}

TEST_F(CameraTest, CornersOnAPlaneAreOutsideAndATinyStepInKeepsTheBox) {
  // Centred 2 x 2 orthographic volume: the left plane is x = -1.
  Camera* camera = MakeCamera(0.0f, 1.0f, 0.0f, 10.0f);
  camera->SetCentered(true);
  camera->Update();
  const Plane& left = camera->GetFrustumPlane(Camera::PLANE_LEFT);
  // Flat in x, so all eight corners sit on the left plane, while y and z stay well within the
  // other planes.
  Box box = MakeBox({-1, -0.5f, 2}, {-1, 0.5f, 3});
  // The distance must be exactly zero here, or the checks below would test rounding instead of the
  // boundary.
  for (const Vector3& p : box.corners) ASSERT_EQ(left.Distance(p), 0.0f);
  EXPECT_FALSE(Camera::IsBoxInFrustum(camera, box.corners));
  // One corner at x = -0.9999 is enough to keep the whole box. The step after it puts that corner
  // at -1.0001, outside again.
  box.corners[3].x += 0.0001f;
  EXPECT_TRUE(Camera::IsBoxInFrustum(camera, box.corners));
  box.corners[3].x -= 0.0002f;
  EXPECT_FALSE(Camera::IsBoxInFrustum(camera, box.corners));
}

TEST_F(CameraTest, PlaneMaskSelectsThePlanesTested) {
  Camera* camera = MakeCamera(90.0f, 1.0f, 1.0f, 100.0f);
  const Box above = MakeBox({-1, 20, 10}, {1, 30, 12});
  const Box left = MakeBox({-30, -1, 10}, {-20, 1, 12});
  const Box behind = MakeBox({-1, -1, -20}, {1, 1, -10});
  EXPECT_FALSE(Camera::IsBoxInFrustum(camera, above.corners));
  // 207 is 255 - 48, so bits 4 and 5 are off and the box above is no longer rejected.
  Camera::PlaneMask = 207;  // near, far, left, right
  EXPECT_TRUE(Camera::IsBoxInFrustum(camera, above.corners));
  EXPECT_FALSE(Camera::IsBoxInFrustum(camera, left.corners));
  // With only the right plane left, x = z, the box on the left is on its inner side. The one
  // behind the camera is not: at z = -10 even x = -1 lies to the right of that plane.
  Camera::PlaneMask = 1u << Camera::PLANE_RIGHT;
  EXPECT_TRUE(Camera::IsBoxInFrustum(camera, left.corners));
  EXPECT_FALSE(Camera::IsBoxInFrustum(camera, behind.corners));
  // The far plane only limits large z, so a box behind the camera counts as inside it.
  Camera::PlaneMask = 1u << Camera::PLANE_FAR;
  EXPECT_TRUE(Camera::IsBoxInFrustum(camera, behind.corners));
  // With no plane selected nothing can reject a box, so even this one is visible.
  Camera::PlaneMask = 0;
  EXPECT_TRUE(Camera::IsBoxInFrustum(camera, behind.corners));
}

TEST_F(CameraTest, PlaneThroughThreePoints) {
  Plane plane;
  PlaneFromPoints(Vector3(0, 2, 0), Vector3(1, 2, 0), Vector3(0, 2, 1), &plane);
  // (P2 - P0) x (P1 - P0) = z x x = +y.
  EXPECT_NEAR(plane.b, 1.0f, 1e-6f);
  // d is minus the dot product of the normal and a point of the plane, here -2, so a point at y =
  // 3 has distance 3 - 2 = 1.
  EXPECT_NEAR(plane.d, -2.0f, 1e-6f);
  EXPECT_NEAR(plane.Distance(Vector3(5, 3, 5)), 1.0f, 1e-6f);
  // Coincident points give a zero normal, not NaNs.
  PlaneFromPoints(Vector3(1, 1, 1), Vector3(1, 1, 1), Vector3(1, 1, 1), &plane);
  // The cross product has length zero here, so normalising must not divide by it.
  EXPECT_EQ(plane.a, 0.0f);
  EXPECT_EQ(plane.d, 0.0f);
}

// ---- unprojection ----

TEST_F(CameraTest, CentreOfTheScreenUnprojectsOntoTheViewAxisAtTheFarPlane) {
  Camera* camera = MakeCamera(60.0f, 0.0f, 0.5f, 80.0f, Vector3(2, 3, 4), 30.0f);
  const Matrix3 r = QuaternionToMatrix3(camera->GetRot());
  const Vector3 forward(r.m[2][0], r.m[2][1], r.m[2][2]);
  // Half of the 1280 x 720 back buffer. The camera's automatic aspect comes from the same size, so
  // the ray runs straight down the view axis.
  m_pInput->m_fMouseX = 640.0f;
  m_pInput->m_fMouseY = 360.0f;
  Vector3 out;
  Camera::UnprojectMouse(camera, &out);
  ExpectVec(out, Vector3(2, 3, 4) + forward * 80.0f, 1e-2f);
  Camera::UnprojectMouse(camera, nullptr);  // no output, no crash
}

TEST_F(CameraTest, UnprojectedPixelsProjectBackToThemselves) {
  Camera* camera = MakeCamera(50.0f, 0.0f, 0.1f, 300.0f, Vector3(-3, 1, 2), -40.0f);
  const float pixels[][2] = {{0, 0}, {1280, 720}, {100, 600}, {1000, 50}, {640, 700}};
  for (const auto& px : pixels) {
    m_pInput->m_fMouseX = px[0];
    m_pInput->m_fMouseY = px[1];
    Vector3 world;
    Camera::UnprojectMouse(camera, &world);
    const Vector3 ndc = Vector3TransformCoord(world, camera->GetViewProjectionMatrix());
    // Pixel y grows downwards and clip y upwards, hence the minus sign: pixel (100, 600) becomes
    // (-0.844, -0.667). The depth is 1 because the unprojected point lies on the far plane.
    ExpectVec(ndc, Vector3(px[0] / 1280 * 2 - 1, -(px[1] / 720 * 2 - 1), 1.0f), 1e-3f);
  }
}

// ---- device listeners ----

TEST_F(CameraTest, CamerasListenWhileInitialised) {
  Camera* camera = Make<Camera>("Camera");
  EXPECT_TRUE(m_Host.Has(camera));
  // Uninit takes the camera off the host but does not delete it; TearDown still does that through
  // the owned list.
  camera->Uninit();
  EXPECT_FALSE(m_Host.Has(camera));
  EXPECT_FALSE(camera->IsInitialised());
  // Fetched without Make because the test deletes it itself; in the owned list it would be deleted
  // a second time.
  Camera* other = dynamic_cast<Camera*>(GetPluginByName("Camera"));
  ASSERT_NE(other, nullptr);
  EXPECT_TRUE(m_Host.Has(other));
  other->Delete();
  EXPECT_FALSE(m_Host.Has(other));
}

// ---- editor camera ----

class EditorCameraTest : public CameraTest {
 protected:
  // The update runs with the current step and input, so callers keep the step at zero or the keys
  // released if the camera has to start at the origin.
  EditorCamera* MakeEditor() {
    EditorCamera* camera = Make<EditorCamera>("EditorCamera");
    camera->SetActiveView(true);
    camera->Update();
    return camera;
  }
};

TEST_F(EditorCameraTest, DoesNothingWhileNotTheActiveView) {
  // Made without MakeEditor, so the camera is never set as the active view.
  EditorCamera* camera = Make<EditorCamera>("EditorCamera");
  m_pInput->m_aKeys['W'] = KEY_HELD;
  SetStep(20000);
  camera->Update();
  ExpectVec(camera->GetPos(), Vector3());
  // The update leaves before the camera's own work: the projection is not built and the transform
  // bits keep their initial value.
  EXPECT_TRUE(camera->IsProjectionDirty());
  EXPECT_EQ(camera->GetTransformBits(), 255);
}

// A key and the movement it causes for one unit of Speed times seconds.
struct KeyCase {
  const char* what;
  uint32_t key;
  Vector3 direction;  // per unit of Speed x step
};

TEST_F(EditorCameraTest, KeysMoveItByTheFrameStep) {
  // A held movement key counts as a fully pushed stick, 32767, scaled by 0.0001 to 3.2767. Up and
  // down have no stick behind them and count as 1.
  const float stick = 32767 * 0.0001f;
  const KeyCase cases[] = {
      {"forward", 'W', {0, 0, stick}}, {"back", 'S', {0, 0, -stick}}, {"right", 'D', {stick, 0, 0}},
      {"left", 'A', {-stick, 0, 0}},   {"up", 'E', {0, 1, 0}},        {"down", 'Q', {0, -1, 0}},
  };
  for (const KeyCase& c : cases) {
    // The keys and the step are cleared before the camera is made, so the previous case's key
    // cannot move the new camera in its first update.
    std::fill(std::begin(m_pInput->m_aKeys), std::end(m_pInput->m_aKeys), 0);
    SetStep(0);
    EditorCamera* camera = MakeEditor();
    m_pInput->m_aKeys[c.key] = KEY_HELD;
    SetStep(20000);
    camera->Update();
    SCOPED_TRACE(c.what);
    // Forward gives 3.2767 * 10 * 0.02 = 0.655 units.
    ExpectVec(camera->GetPos(), c.direction * (10.0f * 0.02f));
    // The view follows in the same update.
    ExpectVec(Vector3TransformCoord(camera->GetPos(), camera->GetViewMatrix()), Vector3());
    // A long frame counts as 1/30 s.
    const Vector3 before = camera->GetPos();
    // 0.1 s is cut to MAX_STEP, so forward covers 3.2767 * 10 / 30 = 1.092 units instead of 3.277.
    SetStep(100000);
    camera->Update();
    ExpectVec(camera->GetPos() - before, c.direction * (10.0f * EditorCamera::MAX_STEP));
  }
}

TEST_F(EditorCameraTest, ArrowKeysTurnAndPitchIsClamped) {
  EditorCamera* camera = MakeEditor();
  m_pInput->m_aKeys[Platform::VK_RIGHT] = KEY_HELD;
  SetStep(20000);
  camera->Update();
  // A full stick for 0.02 s turns 32767 * 0.02 * 0.0025 = 1.638 degrees.
  EXPECT_NEAR(camera->GetYaw(), 32767 * 0.02f * 0.0025f, 1e-4f);
  m_pInput->m_aKeys[Platform::VK_RIGHT] = 0;
  m_pInput->m_aKeys[Platform::VK_DOWN] = KEY_HELD;
  // 100 updates would add up to about 164 degrees, so the pitch reaches its limit of 85 and stays
  // there.
  for (int i = 0; i < 100; ++i) camera->Update();
  EXPECT_FLOAT_EQ(camera->GetPitch(), 85.0f);
  const Quaternion expected = QuaternionFromEulerDegrees(85.0f, camera->GetYaw(), 0.0f);
  // q and -q are the same rotation, so the absolute value of the dot product is compared; 1 means
  // equal.
  EXPECT_NEAR(std::fabs(camera->GetRot().x * expected.x + camera->GetRot().y * expected.y +
                        camera->GetRot().z * expected.z + camera->GetRot().w * expected.w),
              1.0f, 1e-5f);
}

TEST_F(EditorCameraTest, StickDeadZoneAndTriggers) {
  SetGamePadSource(&m_Pads);
  EditorCamera* camera = MakeEditor();
  m_Pads.m_Pad.bConnected = true;
  SetStep(20000);
  // 20000 is still inside the dead zone and 20001 is the first value outside. The full value then
  // counts, not the excess over the limit, which gives 0.4 units.
  m_Pads.m_Pad.iThumbLY = 20000;
  camera->Update();
  ExpectVec(camera->GetPos(), Vector3());
  m_Pads.m_Pad.iThumbLY = 20001;
  camera->Update();
  ExpectVec(camera->GetPos(), Vector3(0, 0, 20001 * 10.0f * 0.02f * 0.0001f));
  m_Pads.m_Pad.iThumbLY = -20000;
  // The dead zone works for negative values too: -20000 on the left stick moves nothing, -20001 on
  // the right one turns by -1.00005 degrees.
  m_Pads.m_Pad.iThumbRX = -20001;
  camera->Update();
  EXPECT_NEAR(camera->GetYaw(), -20001 * 0.02f * 0.0025f, 1e-4f);

  m_Pads.m_Pad.iThumbRX = 0;
  m_Pads.m_Pad.uRightTrigger = 129;
  // Both triggers are past their threshold and cancel out, so the speed stays at 10.
  m_Pads.m_Pad.uLeftTrigger = 129;
  camera->Update();
  EXPECT_FLOAT_EQ(camera->GetSpeed(), 10.0f);
  // 128 does not count as pressed while 129 does, so only the right trigger acts and one update
  // raises the speed from 10 to 11.
  m_Pads.m_Pad.uLeftTrigger = 128;
  camera->Update();
  EXPECT_FLOAT_EQ(camera->GetSpeed(), 11.0f);
  // Far more updates than needed, to show that the speed stops at 400 going up and, further down,
  // at 0.2.
  for (int i = 0; i < 500; ++i) camera->Update();
  EXPECT_FLOAT_EQ(camera->GetSpeed(), 400.0f);
  m_Pads.m_Pad.uRightTrigger = 0;
  m_Pads.m_Pad.uLeftTrigger = 255;
  for (int i = 0; i < 500; ++i) camera->Update();
  EXPECT_FLOAT_EQ(camera->GetSpeed(), 0.2f);

  // A disconnected pad does nothing.
  m_Pads.m_Pad.bConnected = false;
  // The pad still answers and the stick is well outside the dead zone, so only bConnected can stop
  // the movement.
  m_Pads.m_Pad.iThumbLY = 30000;
  const Vector3 before = camera->GetPos();
  camera->Update();
  ExpectVec(camera->GetPos(), before);
}

// Mouse look: drags with the right button (virtual key 2) held.
class EditorMouseTest : public EditorCameraTest {
 protected:
  void MouseAt(float x, float y) {
    m_pInput->m_fMouseX = x;
    m_pInput->m_fMouseY = y;
  }
  void Hold(uint8_t key, bool held) { m_pInput->m_aKeys[key] = held ? KEY_HELD : 0; }
  // Sets the mouse button array, which is separate from the key array that Hold writes.
  void HoldLook(bool held) { m_pInput->m_aButtons[EditorCamera::MOUSE_LOOK_BUTTON] = held ? KEY_HELD : 0; }
  static Vector3 Forward(const EditorCamera* camera) {
    const Matrix3 r = QuaternionToMatrix3(camera->GetRot());
    return Vector3(r.m[2][0], r.m[2][1], r.m[2][2]);
  }
};

TEST_F(EditorMouseTest, DraggingWithTheRightButtonTurnsByPixels) {
  EditorCamera* camera = MakeEditor();
  MouseAt(400, 300);
  camera->Update();
  MouseAt(440, 300);  // moves without the button turn nothing
  camera->Update();
  EXPECT_EQ(camera->GetYaw(), 0.0f);
  HoldLook(true);
  camera->Update();  // the first frame of a drag only takes the position
  EXPECT_EQ(camera->GetYaw(), 0.0f);
  EXPECT_EQ(camera->GetPitch(), 0.0f);
  MouseAt(480, 280);
  camera->Update();
  // 40 pixels to the right give a positive yaw. The cursor also went up by 20, and as screen y
  // grows downwards this is a negative pitch, which looks up.
  EXPECT_FLOAT_EQ(camera->GetYaw(), 40 * EditorCamera::MOUSE_DEGREES_PER_PIXEL);
  EXPECT_FLOAT_EQ(camera->GetPitch(), -20 * EditorCamera::MOUSE_DEGREES_PER_PIXEL);
  // The rotation and the view follow in the same update.
  const Vector3 expected = Forward(camera);
  EXPECT_GT(expected.x, 0.0f);  // turned right
  EXPECT_GT(expected.y, 0.0f);  // looks up
  const Vector3 ahead = Vector3TransformCoord(camera->GetPos() + expected * 5.0f, camera->GetViewMatrix());
  ExpectVec(ahead, Vector3(0, 0, 5));
  // Movement is measured from the previous update, not from the start of the drag; otherwise the
  // yaw would grow again here.
  camera->Update();  // a still cursor turns nothing
  EXPECT_FLOAT_EQ(camera->GetYaw(), 40 * EditorCamera::MOUSE_DEGREES_PER_PIXEL);
}

TEST_F(EditorMouseTest, OtherButtonsDoNotTurn) {
  EditorCamera* camera = MakeEditor();
  // These are held in the key array while the mouse button array stays zero, so a move of 200 by
  // 150 pixels must turn nothing.
  for (uint8_t key : {uint8_t(1), uint8_t(4)}) {
    SCOPED_TRACE(int(key));
    Hold(key, true);
    MouseAt(100, 100);
    camera->Update();
    MouseAt(300, 250);
    camera->Update();
    Hold(key, false);
    EXPECT_EQ(camera->GetYaw(), 0.0f);
    EXPECT_EQ(camera->GetPitch(), 0.0f);
  }
}

TEST_F(EditorMouseTest, TheTurnDependsOnTheDistanceNotOnTheFrameStepOrTheSensibility) {
  // A frame step and a MouseSensibility value, neither of which may change the angle.
  struct StepCase {
    int64_t micros;
    float sensibility;
  };
  // Even a zero step has to turn the camera, and 100000 is above the limit that caps key movement.
  const StepCase cases[] = {{0, 45.0f}, {5000, 45.0f}, {100000, 45.0f}, {20000, 90.0f}};
  for (const StepCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.micros << " " << c.sensibility);
    SetStep(0);
    std::fill(std::begin(m_pInput->m_aKeys), std::end(m_pInput->m_aKeys), 0);
    HoldLook(false);
    EditorCamera* camera = MakeEditor();
    SetProperty(Variant(c.sensibility), camera, "MouseSensibility");
    SetStep(c.micros);
    HoldLook(true);
    MouseAt(200, 200);
    // Starts the drag at x = 200. The four moves of 15 pixels to the left after it add up to -60.
    camera->Update();
    for (int i = 1; i <= 4; ++i) {
      MouseAt(200.0f - 15.0f * i, 200);
      camera->Update();
    }
    EXPECT_FLOAT_EQ(camera->GetYaw(), -60 * EditorCamera::MOUSE_DEGREES_PER_PIXEL);
  }
}

TEST_F(EditorMouseTest, PitchIsClampedAndMovesWhileReleasedAreNotCaughtUp) {
  EditorCamera* camera = MakeEditor();
  HoldLook(true);
  MouseAt(100, 10);
  camera->Update();
  MouseAt(100, 10 + 90 / EditorCamera::MOUSE_DEGREES_PER_PIXEL);  // 90 degrees down
  camera->Update();
  EXPECT_FLOAT_EQ(camera->GetPitch(), 85.0f);
  // At a pitch of 85 degrees the forward y is -sin(85) = -0.996.
  EXPECT_LT(Forward(camera).y, -0.99f);
  // Back up from the clamp, not from the unclamped value.
  MouseAt(100, 10 + 80 / EditorCamera::MOUSE_DEGREES_PER_PIXEL);
  camera->Update();
  // Ten degrees back from the limit is 85 - 10 = 75; had the unclamped 90 been kept, this would be
  // 80.
  EXPECT_FLOAT_EQ(camera->GetPitch(), 75.0f);

  HoldLook(false);
  MouseAt(700, 10);
  camera->Update();
  HoldLook(true);
  // Takes the position afresh, so the 600 pixels moved with the button up are dropped and only the
  // next 4 count.
  camera->Update();
  EXPECT_EQ(camera->GetYaw(), 0.0f);
  MouseAt(704, 10);
  camera->Update();
  EXPECT_FLOAT_EQ(camera->GetYaw(), 4 * EditorCamera::MOUSE_DEGREES_PER_PIXEL);
}

TEST_F(EditorMouseTest, ADragWhileNotTheActiveViewIsIgnored) {
  EditorCamera* camera = MakeEditor();
  HoldLook(true);
  MouseAt(100, 100);
  camera->Update();
  camera->SetActiveView(false);
  MouseAt(500, 400);
  // The button stays held, so this inactive update has to end the drag. Otherwise the 400 by 300
  // pixel move would be applied once the view is active again.
  camera->Update();
  camera->SetActiveView(true);
  camera->Update();  // starts afresh from here
  EXPECT_EQ(camera->GetYaw(), 0.0f);
  EXPECT_EQ(camera->GetPitch(), 0.0f);
  MouseAt(502, 400);
  camera->Update();
  EXPECT_FLOAT_EQ(camera->GetYaw(), 2 * EditorCamera::MOUSE_DEGREES_PER_PIXEL);
}

TEST_F(EditorCameraTest, AspectIsAutomaticInAWindowAndTheDisplaysInFullScreen) {
  EditorCamera* camera = MakeEditor();
  EXPECT_FLOAT_EQ(camera->GetAspect(), 0.0f);
  EXPECT_NEAR(camera->GetProjectionMatrix().m[0][0], camera->GetProjectionMatrix().m[1][1] / 1.7777778f, 1e-5f);
  SetProperty(Variant(true), m_pApp, "Fullscreen");
  // Unlike the plain camera's test, no resize is sent: the editor camera's update stores the
  // display's aspect itself, which changes it from 0 to 1.6 and rebuilds the projection.
  camera->Update();
  EXPECT_FLOAT_EQ(camera->GetAspect(), 1.6f);
  EXPECT_NEAR(camera->GetProjectionMatrix().m[0][0], camera->GetProjectionMatrix().m[1][1] / 1.6f, 1e-5f);
}

}  // namespace
