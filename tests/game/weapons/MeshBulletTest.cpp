// Mesh projectiles without the program: the launch velocity of each kind,
// what a wall does to them by their impact settings, who may decide a shot's
// fate over the network, and the shot messages as they go out.
#include <gtest/gtest.h>

#include <cmath>

#include "WeaponsFixture.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/resources/MapRegistry.h"
#include "game/effects/MeshBullet.h"
#include "game/net/NetworkManager.h"

using namespace Corvane;
using namespace WeaponsTest;

namespace {

class MeshBullets : public WeaponTree {
 protected:
  Weapon* Thrown(int32_t velocityType, const Vector3& speed) {
    Weapon* weapon = Kind("thrown", WT_MESH, TT_CLICK);
    Set(weapon, "MeshVelocityType", Variant::Enum(velocityType));
    Set(weapon, "MeshSpeed", Variant(speed));
    Set(weapon, "MeshAccel", Variant(Vector3(0, -9.8f, 0)));
    return weapon;
  }
  // A projectile armed with weapon, flying at velocity; kept until the test ends.
  MeshBullet* Flying(Weapon* weapon, const Vector3& velocity) {
    auto* bullet = new MeshBullet();
    bullet->Init();
    bullet->Arm(weapon);
    bullet->SetVelocity(velocity, 0.0f);
    m_aMade.push_back(bullet);
    return bullet;
  }
};

TEST_F(MeshBullets, LaunchVelocitiesByKind) {
  struct Case {
    int32_t type;
    Vector3 speed;
    Vector3 velocity;
    float homing;
  };
  // Along +x. Parabolic (0, 2, 10): vy = sqrt(2 x 9.8 x 2) = 6.26, T = 1.278 s, vf = 10 / T = 7.83.
  const float vy = std::sqrt(39.2f), vf = 10.0f / (2.0f * vy / 9.8f);
  const Case cases[] = {{0, Vector3(0, 2, 10), Vector3(vf, vy, 0), 0.0f},
                        {1, Vector3(0, 2, 10), Vector3(10, 2, 0), 0.0f},
                        {2, Vector3(0, 1, 6), Vector3(6, 1, 0), 1.0f},
                        {7, Vector3(0, 1, 6), Vector3(0, 0, 0), 0.0f}};
  for (const Case& c : cases) {
    Weapon* weapon = Thrown(c.type, c.speed);
    Set(weapon, "MeshOrientSpeed", Variant(5.0f));
    float homing = -1.0f;
    const Vector3 v = MeshBullet::LaunchVelocity(weapon, Vector3(1, 0, 0), &homing);
    EXPECT_NEAR(v.x, c.velocity.x, 1e-3f) << "type " << c.type;
    EXPECT_NEAR(v.y, c.velocity.y, 1e-3f) << "type " << c.type;
    EXPECT_NEAR(v.z, c.velocity.z, 1e-3f) << "type " << c.type;
    EXPECT_FLOAT_EQ(homing, c.homing) << "type " << c.type << ": MeshOrientSpeed 5 steers with at most 1";
  }
  Weapon* weak = Thrown(2, Vector3(0, 1, 6));
  Set(weak, "MeshOrientSpeed", Variant(0.0f));
  float homing = 0.0f;
  MeshBullet::LaunchVelocity(weak, Vector3(1, 0, 0), &homing);
  EXPECT_FLOAT_EQ(homing, 0.001f);
}

TEST_F(MeshBullets, AWallEndsStopsOrTurnsBackAProjectileByItsImpactSettings) {
  struct Case {
    int32_t dieOnCollision;
    int32_t resistance;
    bool dies, stops;
    float speedAfter;
  };
  // A wall facing -x struck at speed 4 along +x.
  const Case cases[] = {
      {1, 1, true, false, 4.0f},   // "true": dies
      {2, 1, true, true, 0.0f},    // "Only Map": a wall is the map; it stops and dies
      {0, 2, false, true, 0.0f},   // with impacts left it stops at a wall
      {0, -1, false, false, 2.0f},  // without a limit it bounces at half speed
  };
  for (const Case& c : cases) {
    Weapon* weapon = Thrown(1, Vector3(0, 0, 4));
    Set(weapon, "MeshDieOnCollision", Variant::Enum(c.dieOnCollision));
    Set(weapon, "MeshImpactsResistance", Variant(c.resistance));
    MeshBullet* bullet = Flying(weapon, Vector3(4, 0, 0));
    Holder* wall = MakeHolder(Vector3(5, 0, 0));
    EXPECT_EQ(bullet->OnImpact(wall, Vector3(5, 0, 0), Vector3(-1, 0, 0)), c.dies) << c.dieOnCollision << c.resistance;
    EXPECT_EQ(bullet->IsStopped(), c.stops) << c.dieOnCollision << c.resistance;
    EXPECT_NEAR(Vector3Length(bullet->GetVelocity()), c.speedAfter, 1e-4f);
    if (c.resistance < 0) { EXPECT_LT(bullet->GetVelocity().x, 0.0f) << "turned back"; }
  }
}

TEST_F(MeshBullets, OnlyTheShotsOwnerMayDecideItsFate) {
  Weapon* weapon = Thrown(1, Vector3(0, 0, 4));
  MeshBullet* bullet = Flying(weapon, Vector3(4, 0, 0));
  const uint32_t hostShot = (8u << 27) | 64u;
  bullet->SetOwner(nullptr, hostShot);
  {
    Corvane::Test::ScopedLogCapture log;
    EXPECT_FALSE(MeshBullet::OnDestroyMessage(false, hostShot, 0, 2)) << "player 2 does not own the host's shot";
    EXPECT_TRUE(log.Contains("OnDestroyMessage", LOG_ERROR));
  }
  EXPECT_TRUE(MeshBullet::OnDestroyMessage(true, hostShot, 0, 8));
  EXPECT_TRUE(MeshBullet::OnDestroyMessage(true, (8u << 27) | 128u, 0, 8)) << "an unknown shot changes nothing";
  bullet->onRemoveFromScene();
  EXPECT_EQ(MapRegistry::FindBullet(hostShot), nullptr);
}

}  // namespace

namespace {

TEST(ShotMessages, GoOutPackedInNetworkByteOrder) {
  auto* network = new NetworkManager();
  ASSERT_EQ(GetShotMessages(), network);
  network->SendGameplayEffect(4, -1, 1.5f, 2.0f, -3.0f);
  // 1.5 = 0x3FC00000, 2 = 0x40000000, -3 = 0xC0400000.
  const std::vector<uint8_t> effect{137, 0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF, 0x3F, 0xC0, 0, 0,
                                    0x40, 0, 0, 0, 0xC0, 0x40, 0, 0};
  EXPECT_EQ(network->GetLastShotMessage(), effect);
  network->SendDestroyMeshBullet(true, 0x40000041u, 7);
  EXPECT_EQ(network->GetLastShotMessage(), (std::vector<uint8_t>{138, 1, 0x40, 0, 0, 0x41, 0, 0, 0, 7}));
  network->SendDestroyMeshBullet(false, 0x40000041u, 7);
  EXPECT_EQ(network->GetLastShotMessage(), (std::vector<uint8_t>{138, 0, 0x40, 0, 0, 0x41})) << "no target when destroyed";
  EXPECT_EQ(network->GetShotMessageSends(), 3u);
  network->Delete();
  EXPECT_EQ(GetShotMessages(), nullptr);
}

}  // namespace
