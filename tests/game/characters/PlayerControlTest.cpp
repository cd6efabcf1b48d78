// The player's control arithmetic: the pad dead zone, the camera's ground
// frame, the mouse's aim point on the shot-origin plane, and refused targets.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "game/characters/Player.h"

using namespace Corvane;

namespace {

TEST(PlayerControl, TheDeadZoneCutsTheStickAndKeepsTheExcessWithItsSign) {
  struct Case {
    int32_t value;
    float expected;
  } cases[] = {{0, 0.0f}, {8000, 0.0f}, {-8000, 0.0f}, {8001, 1.0f}, {-8001, -1.0f}, {32767, 24767.0f},
               {-32768, -24768.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Player::ApplyDeadzone(c.value, 8000), c.expected) << c.value;
}

TEST(PlayerControl, InputTurnsIntoTheCamerasGroundFrame) {
  // Without a camera the input stands as it is.
  const Vector2 plain = Player::CameraBasis(nullptr, 0.5f, 2.0f);
  EXPECT_FLOAT_EQ(plain.x, 0.5f);
  EXPECT_FLOAT_EQ(plain.y, 2.0f);
  struct Case {
    float yaw, pitch, right, forward, x, z;
  } cases[] = {
      {0.0f, 30.0f, 0.0f, 1.0f, 0.0f, 1.0f},   // looking down +z, pitched: forward stays +z
      {90.0f, 30.0f, 0.0f, 1.0f, 1.0f, 0.0f},  // turned to +x
      {90.0f, 0.0f, 1.0f, 0.0f, 0.0f, -1.0f},  // its right is -z
      {180.0f, 45.0f, 1.0f, 1.0f, -1.0f, -1.0f},
  };
  for (const Case& c : cases) {
    const Quaternion q = QuaternionFromEulerDegrees(c.pitch, c.yaw, 0.0f);
    const Vector2 v = Player::CameraBasis(&q, c.right, c.forward);
    EXPECT_NEAR(v.x, c.x, 1e-4f) << "yaw " << c.yaw;
    EXPECT_NEAR(v.y, c.z, 1e-4f) << "yaw " << c.yaw;
  }
}

TEST(PlayerControl, TheMouseAimsAtItsPointOnTheShotPlaneLedByTheMotion) {
  const Vector3 eye(0.0f, 20.0f, -10.0f), far(0.0f, -80.0f, 90.0f);
  Vector3 at;
  ASSERT_TRUE(Player::MouseAimPoint(eye, far, Vector2(0.0f, 0.0f), 1.0f, 0.0f, 0.016f, &at));
  EXPECT_FLOAT_EQ(at.y, 1.0f);
  EXPECT_NEAR(at.z, 9.0f, 1e-4f) << "19 down the ray that falls 1 per 1 ahead";
  // Walking +x at 5 units a second for 0.1 s leads the point by 0.5.
  ASSERT_TRUE(Player::MouseAimPoint(eye, far, Vector2(1.0f, 0.0f), 1.0f, 5.0f, 0.1f, &at));
  EXPECT_NEAR(at.x, 0.5f, 1e-5f);
  // A ray parallel to the plane meets it nowhere: refused, the point untouched.
  Corvane::Test::ScopedLogCapture log;
  Vector3 kept(7.0f, 7.0f, 7.0f);
  EXPECT_FALSE(Player::MouseAimPoint(eye, Vector3(5.0f, 20.0f, 90.0f), Vector2(), 1.0f, 0.0f, 0.016f, &kept));
  EXPECT_FLOAT_EQ(kept.x, 7.0f);
  EXPECT_EQ(log.CountContaining("Player::MouseAimPoint->ERROR"), 1u);
}

}  // namespace
