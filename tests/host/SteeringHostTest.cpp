// The steering helper the mission runs use: sticks worked out for a ground
// direction come back as that direction through the pad control's own turn,
// and on the demo mission it walks the local player along waypoints and
// shoots a creature dead through the fake pad alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Player.h"
#include "host/EngineHost.h"
#include "host/Steering.h"
#include "support/QuietCreatures.h"

namespace CorvaneTest {
namespace {

using Corvane::Quaternion;
using Corvane::Vector2;
using Corvane::Vector3;

// A turn about y by degrees, tilted down about x as the game camera looks.
Quaternion CameraTurn(float yawDegrees, float pitchDegrees) {
  // A quaternion holds half the angle, so the degrees are halved before 57.29578 turns them into
  // radians: a yaw of 90 gives y = 0.785, whose sine and cosine are both 0.707.
  const float y = yawDegrees * 0.5f / 57.29578f, p = pitchDegrees * 0.5f / 57.29578f;
  // yaw * pitch
  return Quaternion(std::cos(y) * std::sin(p), std::sin(y) * std::cos(p), -std::sin(y) * std::sin(p),
                    std::cos(y) * std::cos(p));
}

TEST(Steering, SticksComeBackAsTheDirectionThroughThePadControl) {
  struct Case {
    float yaw, pitch;
    int32_t deadzone;
    Vector2 direction;
  };
  // The tilt shortens the camera's forward on the ground but does not turn it, so only yaw shapes
  // the stick. Third case: forward is (1, 0), which makes right 0.8 and up 0.6; with a reach of
  // 24766 past the dead zone the stick is (27813, 22860).
  const Case cases[] = {
      {0.0f, 0.0f, 8000, Vector2(0.0f, 1.0f)},     {0.0f, 40.0f, 8000, Vector2(1.0f, 0.0f)},
      {90.0f, 40.0f, 8000, Vector2(0.6f, -0.8f)},  {215.0f, 30.0f, 8000, Vector2(-0.3f, 0.2f)},
      {-30.0f, 60.0f, 0, Vector2(0.05f, -1.0f)},   {170.0f, 45.0f, 12000, Vector2(-1.0f, -1.0f)},
      {45.0f, 45.0f, 8000, Vector2(1e-3f, 1.0f)},
  };
  for (const Case& c : cases) {
    const Quaternion q = CameraTurn(c.yaw, c.pitch);
    const Stick s = StickToward(c.direction, &q, c.deadzone);
    const Vector2 back = Player::CameraBasis(&q, Player::ApplyDeadzone(s.x, c.deadzone),
                                             Player::ApplyDeadzone(s.y, c.deadzone));
    const float length = std::hypot(back.x, back.y), want = std::hypot(c.direction.x, c.direction.y);
    ASSERT_GT(length, 0.0f) << "yaw " << c.yaw;
    // Dividing by both lengths leaves the angle alone, as a stick does not carry the direction's
    // length. A cosine of 0.9999 allows about 0.8 degrees for the rounding to whole stick steps.
    const float cosine = (back.x * c.direction.x + back.y * c.direction.y) / (length * want);
    EXPECT_GT(cosine, 0.9999f) << "yaw " << c.yaw << " direction " << c.direction.x << "," << c.direction.y;
    // Full deflection: the player takes the pad over and walks at full speed.
    EXPECT_GE(std::hypot(float(s.x), float(s.y)), 0.5f * 32767.0f);
  }
  const Quaternion q = CameraTurn(0.0f, 40.0f);
  const Stick none = StickToward(Vector2(0.0f, 0.0f), &q, 8000);
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.y, 0) << "no direction leaves the stick at rest";
}

// The live creature of a type nearest to a point, else null.
Character* NearestCreature(Game* game, int32_t type, const Vector3& near) {
  Character* best = nullptr;
  float bestDistance = 1e9f;
  for (Corvane::GameActor* actor : game->GetCharacters()) {
    auto* c = dynamic_cast<Character*>(actor);
    // The cast gives null for actors that are no Character, so that test has to come first.
    if (!c || c->IsPlayer() || c->IsDead() || !c->IsInScene() || c->GetCreatureTypeValue() != type) continue;
    const float d = std::hypot(c->GetPos().x - near.x, c->GetPos().z - near.z);
    // Distance ignores height, and on a tie the creature found first stays.
    if (d < bestDistance) bestDistance = d, best = c;
  }
  return best;
}

TEST(SteeringHost, WalksThePlayerAlongWaypointsAndShootsACreatureDead) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.openGL = false;
  // Bounded by RunBound: null-device frames are short while the mission loads.
  options.frames = kUntilTheTestEnds;
  std::srand(7);
  FakePads pads;
  std::unique_ptr<PadSteering> steering;
  // Phases only move forward. A run cut short leaves the later values at their defaults (device
  // -1, too few misses, a null target), and the checks after the run report them.
  enum Phase { SETTLE, WALK, SHOOT, DONE } phase = SETTLE;
  const std::vector<Vector3> route = {Vector3(3.0f, 0.0f, -3.0f), Vector3(1.0f, 0.0f, -10.0f)};
  std::vector<float> misses;
  int32_t settledFrames = 0, device = -1;
  Player* player = nullptr;
  Character* target = nullptr;
  float targetHealth = 0.0f;
  bool killed = false;
  RunBound bound;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!bound.Within(game, 5500)) return false;
    HoldCreatures(game);
    switch (phase) {
      case SETTLE:
        player = SettledPlayer(game, &settledFrames);
        if (!player) return true;
        // The pointer is kept across frames and read after the run, so a reference is held until
        // the end of the test.
        player->AddRef();
        steering = std::make_unique<PadSteering>(pads);
        steering->SetRoute(route);
        phase = WALK;
        break;
      case WALK: {
        // Steer moves the index past points already reached, so the old index tells which waypoint
        // a miss belongs to. The two points lie about 7.3 apart, so one call cannot pass both at a
        // radius of 0.6.
        const size_t before = steering->NextPoint();
        steering->Steer(player);
        if (steering->NextPoint() != before) {
          const Vector3& point = route[before];
          misses.push_back(std::hypot(player->GetPos().x - point.x, player->GetPos().z - point.z));
        }
        // Steer has already run in this phase, so it returns here instead of reaching the call
        // below the switch.
        if (!steering->Arrived()) return true;
        device = player->GetInputDevice();
        target = NearestCreature(game, 5, Vector3(4.6f, 0.0f, 14.0f));
        if (!target) return false;
        target->AddRef();
        targetHealth = target->GetHealth();
        phase = SHOOT;
        return true;
      }
      case SHOOT:
        killed = target->IsDead() || !target->IsInScene();
        if (killed) {
          // Halt only clears the plan; the Steer after it is what sends the pad at rest and lets
          // go of the trigger.
          steering->Halt();
          steering->Steer(player);
          phase = DONE;
          return false;
        }
        // Set anew each frame so that the aim follows a moving creature. Beyond 8 units the player
        // walks closer, within them it stands and fires.
        steering->Engage(target->GetPos(), 8.0f);
        break;
      case DONE:
        return false;
    }
    steering->Steer(player);
    return true;
  };
  const HostResult result = RunHost(options);
  steering.reset();
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_NE(player, nullptr) << "the local player stood on the terrain";
  EXPECT_EQ(device, 0) << "the pad took the player over";
  ASSERT_EQ(misses.size(), route.size()) << "every waypoint was reached";
  for (float miss : misses) EXPECT_LT(miss, 0.6f);
  ASSERT_NE(target, nullptr) << "the demo's zombie stood by the route";
  EXPECT_GT(targetHealth, 0.0f);
  EXPECT_TRUE(killed) << "the pad's trigger shot it dead";
  EXPECT_EQ(phase, DONE);
  if (target) target->Release();
  if (player) player->Release();
}

}  // namespace
}  // namespace CorvaneTest
