// The game renderer's shadow-camera fit and aspect-ratio choice on plain
// cameras, its floating-text life rules and its test of world widgets out of view.
#include "game/app/RendererTalvor.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/foundation/Math.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Entity.h"
#include "engine/ui/GUIRect.h"

using namespace Corvane;

namespace {

// Cameras and a light made as plain objects, deleted through the tree's rule.
class ShadowFit : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pEye = new Camera();
    m_pEye->Init();
    m_pEye->SetFov(60.0f);
    m_pEye->SetAspect(1.0f);
    m_pEye->SetZNear(0.5f);
    m_pEye->SetZFar(100.0f);
    m_pLight = new Entity();
    m_pLight->Init();
    m_pShadow = new Camera();
    m_pShadow->Init();
    m_pShadow->SetFov(0.0f);
    m_pShadow->SetZNear(1.0f);
    m_pShadow->SetZFar(500.0f);
  }
  void TearDown() override {
    m_pEye->Delete();
    m_pLight->Delete();
    m_pShadow->Delete();
  }
  void PlaceEye(const Vector3& position, const Quaternion& rotation) {
    m_pEye->SetPos(position);
    m_pEye->SetRot(rotation);
    m_pEye->Update();
  }

  Camera* m_pEye = nullptr;
  Entity* m_pLight = nullptr;
  Camera* m_pShadow = nullptr;
};

// A quarter turn about x: the light's forward axis points straight down.
const Quaternion kStraightDown(std::sqrt(0.5f), 0.0f, 0.0f, std::sqrt(0.5f));

TEST_F(ShadowFit, ALightStraightDownPutsTheCameraAboveTheSliceCentre) {
  const Vector3 down = RendererTalvor::LightDirection(kStraightDown);
  EXPECT_NEAR(down.x, 0.0f, 1e-6f);
  EXPECT_NEAR(down.y, -1.0f, 1e-6f);
  EXPECT_NEAR(down.z, 0.0f, 1e-6f);

  // The eye at height 5 looks along +z: the slice is symmetric about its axis.
  PlaceEye(Vector3(3, 5, -2), Quaternion(0, 0, 0, 1));
  m_pLight->SetRot(kStraightDown);
  RendererTalvor::FitShadowCamera(m_pEye, m_pLight, m_pShadow, 0.0f, 0.32f);

  const Vector3 position = m_pShadow->GetPos();
  EXPECT_NEAR(position.x, 3.0f, 1e-3f);
  EXPECT_NEAR(position.y, 5.0f + 128.0f, 1e-3f) << "128 units above the centre, against the light";
  // The centre lies between the eye and the slice's far end, 32 units ahead.
  EXPECT_GT(position.z, -2.0f);
  EXPECT_LT(position.z, -2.0f + 32.0f);
  EXPECT_TRUE(m_pShadow->IsCentered());
  const Quaternion rotation = m_pShadow->GetRot();
  EXPECT_NEAR(std::fabs(rotation.x), std::sqrt(0.5f), 1e-5f) << "the light's rotation";
}

// The map is as wide and as tall as the slice in the light's view (it is
// centred on the corners' average, so a wide far end may reach past an edge)
// and the slice lies between the shadow camera's planes.
TEST_F(ShadowFit, TheFittedMapIsAsLargeAsTheSlice) {
  PlaceEye(Vector3(0, 8, -10), Quaternion(0.330814f, 0.0f, 0.0f, 0.943696f));
  const struct {
    Quaternion light;
    float nearFraction, farFraction;
  } kCases[] = {
      {kStraightDown, 0.0f, 0.32f},
      {kStraightDown, 0.24f, 0.96f},
      {Quaternion(0.5f, 0.2f, 0.0f, 0.8426f), 0.0f, 0.64f},
  };
  for (const auto& c : kCases) {
    m_pLight->SetRot(c.light);
    RendererTalvor::FitShadowCamera(m_pEye, m_pLight, m_pShadow, c.nearFraction, c.farFraction);
    // The slice's corners, rebuilt from the eye's frustum, in the fitted map.
    const Matrix inverseProjection = MatrixInverse(m_pEye->GetProjectionMatrix());
    const Matrix inverseView = MatrixInverse(m_pEye->GetViewMatrix());
    const Matrix lightViewProjection = MatrixMultiply(m_pShadow->GetViewMatrix(), m_pShadow->GetProjectionMatrix());
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f, sumX = 0.0f, sumY = 0.0f;
    for (float x : {-1.0f, 1.0f})
      for (float y : {-1.0f, 1.0f})
        for (float fraction : {c.nearFraction, c.farFraction}) {
          const Vector3 n = Vector3TransformCoord(Vector3(x, y, 0.01f), inverseProjection);
          const Vector3 f = Vector3TransformCoord(Vector3(x, y, 1.0f), inverseProjection);
          const Vector3 world = Vector3TransformCoord(n + (f - n) * fraction, inverseView);
          const Vector3 p = Vector3TransformCoord(world, lightViewProjection);
          EXPECT_GT(p.z, 0.0f) << "in front of the shadow camera";
          EXPECT_LT(p.z, 1.0f) << "before its far plane";
          minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
          minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
          sumX += p.x, sumY += p.y;
        }
    EXPECT_NEAR(maxX - minX, 2.0f, 1e-3f) << "as wide as the slice";
    EXPECT_NEAR(maxY - minY, 2.0f, 1e-3f) << "as tall as the slice";
    EXPECT_NEAR(sumX / 8.0f, 0.0f, 1e-3f) << "centred on the corners' average";
    EXPECT_NEAR(sumY / 8.0f, 0.0f, 1e-3f);
  }
}

TEST(GameRendererAspect, TheSettingChoosesTheRatio) {
  const struct {
    int32_t setting;
    bool fullscreen;
    float expected;
  } kCases[] = {
      {0, true, 1280.0f / 1024.0f},   // full screen: the back buffer
      {0, false, 1920.0f / 1080.0f},  // windowed: the desktop
      {1, false, 4.0f / 3.0f},
      {2, false, 16.0f / 9.0f},       // 16:9 even in a window
      {3, true, 1.6f},
      {4, true, 0.75f},               // unknown: unchanged
      {-1, false, 0.75f},
  };
  for (const auto& c : kCases)
    EXPECT_FLOAT_EQ(c.expected, RendererTalvor::ChooseAspectRatio(c.setting, c.fullscreen, 1280, 1024, 1920, 1080, 0.75f))
        << "setting " << c.setting;
}

TEST(GameRendererTexts, ATextOfTwoSecondsFadesInItsLastSecondAndRisesTwoUnits) {
  RendererTalvor::FloatingText text;
  text.position = Vector3(1, 4, 2);
  text.life = 2.0f;
  text.colour = Vector4(0.2f, 0.4f, 0.6f, 0.8f);
  const float dt = 1.0f / 64.0f;
  int steps = 0;
  float alphaAtHalf = -1.0f, alphaAtOneAndHalf = -1.0f;
  do {
    const float elapsed = steps * dt;
    if (elapsed == 0.5f) alphaAtHalf = RendererTalvor::FloatingTextAlpha(text);
    if (elapsed == 1.5f) alphaAtOneAndHalf = RendererTalvor::FloatingTextAlpha(text);
    ++steps;
  } while (RendererTalvor::AdvanceFloatingText(text, dt));
  EXPECT_FLOAT_EQ(alphaAtHalf, 0.8f) << "full alpha in the first second";
  EXPECT_FLOAT_EQ(alphaAtOneAndHalf, 0.4f) << "half way through the fade";
  EXPECT_EQ(steps, 128) << "gone after two seconds";
  EXPECT_FLOAT_EQ(text.position.y, 6.0f) << "risen two units";
  EXPECT_FLOAT_EQ(text.position.x, 1.0f);
}

// A world widget is out of view only when everything it draws is: its
// rectangle and its shown children's, with a margin of its height, placed as
// the renderer places it (centred on a point, 0.02 units a GUI unit, y down)
// and beyond one plane of the eye's clip volume. A bar whose middle lies out
// of view but whose end reaches in is kept, and so is one whose child does.
TEST(GameRendererWidgets, AWidgetIsOutOfViewOnlyWhenAllItDrawsIs) {
  Camera* eye = new Camera();
  eye->Init();
  eye->SetFov(90.0f);
  eye->SetAspect(1.0f);
  eye->SetZNear(0.5f);
  eye->SetZFar(100.0f);
  eye->SetPos(Vector3(0, 0, 0));
  eye->SetRot(Quaternion(0, 0, 0, 1));
  eye->Update();
  const Matrix viewProjection = MatrixMultiply(eye->GetViewMatrix(), eye->GetProjectionMatrix());
  eye->Delete();

  GUIRect bar("bar");
  bar.SetSize(64.0f, 8.0f);
  auto* fill = new GUIRect("fill");
  fill->SetSize(62.0f, 6.0f);
  fill->SetOffset(1.0f, 1.0f);
  bar.AddChild(fill);
  // Far to the right of the bar: 12 units from its left end.
  auto* badge = new GUIRect("badge");
  badge->SetSize(10.0f, 8.0f);
  badge->SetOffset(600.0f, 0.0f);
  badge->SetVisible(false);
  bar.AddChild(badge);
  bar.Update();
  auto placed = [&](const Vector3& p) {
    Matrix m;
    m.m[0][0] = 0.02f, m.m[1][1] = -0.02f, m.m[2][2] = 0.02f;
    m.m[3][0] = p.x - 0.01f * bar.GetWidth();
    m.m[3][1] = p.y + 0.01f * bar.GetHeight();
    m.m[3][2] = p.z;
    return m;
  };
  // 10 units ahead the view reaches 10 units to each side; the bar is 1.28
  // units wide and 0.16 high, its margin 0.16 on every side.
  struct Case {
    Vector3 at;
    bool badgeShown;
    bool out;
    const char* what;
  };
  const Case cases[] = {
      {Vector3(0, 0, 10), false, false, "straight ahead"},
      {Vector3(0, 0, -5), false, true, "behind the eye"},
      {Vector3(30, 0, 10), false, true, "far to the right"},
      {Vector3(10.5f, 0, 10), false, false, "its middle out, its left end in"},
      {Vector3(10.9f, 0, 10), false, true, "its left end and margin out"},
      {Vector3(0, 10.05f, 10), false, false, "its lower edge in at the top"},
      {Vector3(0, 0, 150), false, true, "beyond the far plane"},
      {Vector3(-11.0f, 0, 10), false, true, "out to the left"},
      {Vector3(-11.0f, 0, 10), true, false, "out to the left, its shown child in view"},
  };
  for (const Case& c : cases) {
    badge->SetVisible(c.badgeShown);
    EXPECT_EQ(RendererTalvor::WidgetOutOfView(bar, placed(c.at), viewProjection), c.out) << c.what;
  }
}

}  // namespace
