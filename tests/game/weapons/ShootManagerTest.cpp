// The shoot manager's pools without the program: ring slots from 1 with the
// oldest overwritten, bullet lives, directions with and without dispersion,
// shells, trails that outlive their bullet, ClearAll and the shot ids.
#include <gtest/gtest.h>

#include <cmath>

#include "WeaponsFixture.h"

using namespace Corvane;
using namespace WeaponsTest;

namespace {

// Drives the shoot manager's pools of bullets, shells, trails, beams and sprays through its own
// calls and checks the records they leave. Each test sets up a gun by its speed and range, adds
// shots, and moves time on by Step, which fixes the frame length so that positions and lives come
// out as plain arithmetic. Records are read in place by pointer, reference or slot number, so they
// show later steps and remain readable after a shot has ended. Slots are handed out in order from
// 1.
class ShootPools : public WeaponTree {
 protected:
  Weapon* Gun(float speed, float range) {
    Weapon* weapon = MakeWeapon("gun");
    Set(weapon, "BulletSpeed", Variant(speed));
    Set(weapon, "Range", Variant(range));
    return weapon;
  }
  // The override has to be set before Update, which moves the pools on by that time and not by the
  // real clock.
  void Step(float seconds) {
    m_pShots->SetFrameTimeOverride(seconds);
    m_pShots->Update();
  }
};

TEST_F(ShootPools, SlotsStartAtOneAndThe4097thBulletTakesTheFirstsSlot) {
  Weapon* weapon = Gun(10.0f, 100.0f);
  const Vector3 origin(0, 1, 0), target(0, 1, 10);
  BulletRecord* first = m_pShots->AddBullet(weapon, origin, target, 1.0f, nullptr);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(m_pShots->IndexOf(first), 1u);
  first->iOwnerId = 42;
  // Taken after the first shot, so this count already includes the reference that bullet holds.
  // That is why the full pool is expected at BULLET_COUNT - 1 above it, and the cleared pool at
  // one below.
  const int32_t references = weapon->GetRefCount();
  for (uint32_t i = 1; i < ShootManager::BULLET_COUNT; ++i) m_pShots->AddBullet(weapon, origin, target, 1.0f, nullptr);
  EXPECT_EQ(m_pShots->CountLive().uBullets, ShootManager::BULLET_COUNT);
  EXPECT_EQ(weapon->GetRefCount(), references + int32_t(ShootManager::BULLET_COUNT) - 1);
  BulletRecord* again = m_pShots->AddBullet(weapon, origin, target, 1.0f, nullptr);
  EXPECT_EQ(again, first) << "the ring overwrites the oldest slot, even while it flies";
  EXPECT_EQ(again->iOwnerId, -1) << "the overwritten bullet's owner is gone";
  EXPECT_EQ(weapon->GetRefCount(), references + int32_t(ShootManager::BULLET_COUNT) - 1)
      << "the old bullet's weapon reference was released";
  m_pShots->ClearAll();
  EXPECT_EQ(m_pShots->CountLive().uBullets, 0u);
  EXPECT_EQ(weapon->GetRefCount(), references - 1);
}

TEST_F(ShootPools, ABulletLivesRangeOverSpeedOrOneSecond) {
  struct Case {
    float speed, range, life;
  };
  // Range over speed, 20 / 40 = 0.5 s, applies only when both are above 0. In the other three rows
  // the life falls back to 1 s.
  const Case cases[] = {{40.0f, 20.0f, 0.5f}, {0.0f, 20.0f, 1.0f}, {40.0f, 0.0f, 1.0f}, {-5.0f, 10.0f, 1.0f}};
  for (const Case& c : cases) {
    Weapon* weapon = Gun(c.speed, c.range);
    // The random extra changes the bullet's speed but not its life, which is why the life can be
    // compared exactly.
    Set(weapon, "BulletSpeedRand", Variant(3.0f));
    BulletRecord* bullet = m_pShots->AddBullet(weapon, Vector3(0, 5, 0), Vector3(0, 5, 1), 1.0f, nullptr);
    ASSERT_NE(bullet, nullptr);
    EXPECT_FLOAT_EQ(bullet->fTimeLeft, c.life) << "speed " << c.speed << ", range " << c.range;
    EXPECT_GE(bullet->fSpeed, c.speed);
    EXPECT_LT(bullet->fSpeed, c.speed + 3.0f) << "the random extra lies in [0, BulletSpeedRand)";
    m_pShots->ClearAll();
    m_pWeapons->Remove(weapon->GetSerial());
    m_pWeapons->Update();
  }
}

TEST_F(ShootPools, WithoutDispersionABulletFliesExactlyAtItsTargetIncludingTheHeight) {
  Weapon* weapon = Gun(10.0f, 100.0f);
  // The offset (3, 4, 0) has length 5, which gives the direction (0.6, 0.8, 0).
  BulletRecord* bullet = m_pShots->AddBullet(weapon, Vector3(1, 2, 3), Vector3(4, 6, 3), 1.0f, nullptr);
  EXPECT_NEAR(bullet->vDirection.x, 0.6f, 1e-6f);
  EXPECT_NEAR(bullet->vDirection.y, 0.8f, 1e-6f);
  EXPECT_NEAR(bullet->vDirection.z, 0.0f, 1e-6f);
  BulletRecord* still = m_pShots->AddBullet(weapon, Vector3(1, 2, 3), Vector3(1, 2, 3), 1.0f, nullptr);
  EXPECT_FALSE(std::isnan(still->vDirection.x)) << "a zero length is divided by 1";
}

TEST_F(ShootPools, DispersionTurnsOnlyTheHeadingWithinHalfTheAngleNarrowedByAccuracy) {
  Weapon* weapon = Gun(10.0f, 100.0f);
  // 20 degrees is the full angle, so a heading strays at most 10 to either side. An accuracy of 4
  // divides that to 2.5.
  Set(weapon, "Dispersion", Variant(20.0f));
  float widest = 0.0f, widestAccurate = 0.0f;
  for (int i = 0; i < 400; ++i) {
    BulletRecord* bullet = m_pShots->AddBullet(weapon, Vector3(0, 1, 0), Vector3(0, 2, 10), 1.0f, nullptr);
    const float heading = std::atan2(bullet->vDirection.x, bullet->vDirection.z);
    widest = std::max(widest, std::fabs(heading));
    // The offset (0, 1, 10) has length sqrt(101), and 1 / 10.05 = 0.0995. Turning the heading must
    // leave this height alone.
    EXPECT_NEAR(bullet->vDirection.y, 0.0995037f, 1e-5f) << "the height is kept, not renormalised";
    BulletRecord* sharp = m_pShots->AddBullet(weapon, Vector3(0, 1, 0), Vector3(0, 2, 10), 4.0f, nullptr);
    widestAccurate = std::max(widestAccurate, std::fabs(std::atan2(sharp->vDirection.x, sharp->vDirection.z)));
  }
  EXPECT_LE(widest, 10.0f * 0.017453292f + 1e-5f);
  // The lower bound makes the test fail if the shots hardly scatter, which the upper bound alone
  // would accept.
  EXPECT_GT(widest, 5.0f * 0.017453292f);
  EXPECT_LE(widestAccurate, 2.5f * 0.017453292f + 1e-5f);
}

TEST_F(ShootPools, AShellIsThrownSidewaysAndUpAndFallsWithoutAMap) {
  Weapon* weapon = Gun(10.0f, 100.0f);
  Set(weapon, "Shell", Variant::Enum(4));
  // The shell position is a temporary that lives only until the end of this statement, so the
  // pointer is good for the duration of the call and no longer.
  m_pShots->AddBullet(weapon, Vector3(0, 1, 0), Vector3(0, 1, 10), 1.0f, &static_cast<const Vector3&>(Vector3(0, 1, 0)));
  ASSERT_TRUE(m_pShots->IsShellLive(1));
  const ShellRecord& shell = m_pShots->GetShell(1);
  EXPECT_EQ(shell.uKind, 4);
  EXPECT_FLOAT_EQ(shell.fLife, 5.0f);
  // The shot flies along +z, so sideways is +x here, and z stays near 0.
  EXPECT_GE(shell.vVelocity.x, 0.5f);
  EXPECT_LE(shell.vVelocity.x, 0.75f);
  EXPECT_GE(shell.vVelocity.y, 3.0f);
  EXPECT_NEAR(shell.vVelocity.z, 0.0f, 1e-6f);
  const float vy = shell.vVelocity.y;
  Step(0.5f);
  // Gravity takes 9.8 x 0.5 = 4.9 off the upward speed in one step.
  EXPECT_NEAR(shell.vVelocity.y, vy - 4.9f, 1e-4f);
  // Nine more steps bring the time to 5 s, exactly the shell's life.
  for (int i = 0; i < 9; ++i) Step(0.5f);
  EXPECT_FALSE(m_pShots->IsShellLive(1)) << "5 s of life";
}

TEST_F(ShootPools, ATrailFollowsItsBulletAndOutlivesIt) {
  // Range 1 at speed 10 gives the bullet 0.1 s, much less than the trail's 0.5 s, so the two must
  // end at different times.
  Weapon* weapon = Gun(10.0f, 1.0f);
  Set(weapon, "BulletTrailLifeTime", Variant(0.5f));
  Weapon* material = MakeWeapon("stand-in material");  // any master serves as the material slot's source
  Set(weapon, "BulletTrailMaterial", Variant(static_cast<Scriptable*>(material)));
  ASSERT_NE(weapon->GetBulletTrailMaterial(), nullptr);
  BulletRecord* bullet = m_pShots->AddBullet(weapon, Vector3(0, 1, 0), Vector3(0, 1, 10), 1.0f, nullptr);
  ASSERT_NE(bullet->pTrail, nullptr);
  const TrailRecord* trail = bullet->pTrail;
  EXPECT_EQ(trail->iMaterialId, material->GetSerial());
  Step(0.05f);
  // In 0.05 s the head has moved 10 x 0.05 = 0.5 with the bullet, while the tail is still at the
  // muzzle.
  EXPECT_NEAR(trail->vHead.z, 0.5f, 1e-5f);
  EXPECT_NEAR(trail->vTail.z, 0.0f, 1e-6f);
  Step(0.1f);  // 0.15 s of the bullet's 0.1 s
  Step(0.05f);
  EXPECT_FALSE(m_pShots->IsBulletLive(1));
  EXPECT_TRUE(m_pShots->IsTrailLive(1)) << "the trail fades out over its own time";
  // The steps now add up to 0.05 + 0.1 + 0.05 + 6 x 0.05 = 0.5 s, the trail's full time.
  for (int i = 0; i < 6; ++i) Step(0.05f);
  EXPECT_FALSE(m_pShots->IsTrailLive(1));

  m_pWeapons->Remove(material->GetSerial());
}

TEST_F(ShootPools, ClearAllEmptiesEveryPool) {
  Weapon* weapon = Gun(10.0f, 100.0f);
  const Vector3 shell(0, 1, 0);
  m_pShots->AddBullet(weapon, Vector3(0, 1, 0), Vector3(0, 1, 10), 1.0f, &shell);
  m_pShots->AddBeam(weapon, Vector3(0, 1, 0), Vector3(0, 1, 5), 1.0f);
  m_pShots->AddSpray(weapon, Vector3(0, 1, 0), Vector3(0, 1, 5));
  ShootManager::LiveCounts live = m_pShots->CountLive();
  // One bullet, one shell, one beam and one spray. Trails are left out of this sum but included
  // after the clear.
  EXPECT_EQ(live.uBullets + live.uShells + live.uBeams + live.uSprays, 4u);
  m_pShots->ClearAll();
  live = m_pShots->CountLive();
  EXPECT_EQ(live.uBullets + live.uShells + live.uTrails + live.uBeams + live.uSprays, 0u);
  EXPECT_EQ(m_pShots->GetBullet(1).pWeapon, nullptr);
  EXPECT_FLOAT_EQ(m_pShots->GetShell(1).fLife, 0.0f);
}

TEST_F(ShootPools, ABulletWithoutAWeaponOrPastItsLifeEndsAtItsNextStep) {
  Weapon* weapon = Gun(10.0f, 1.0f);
  // Takes slot 1 and has no weapon, so its first step ends it. The bullet in slot 2 shows that
  // ending one leaves its neighbour flying.
  m_pShots->AddBullet(nullptr, Vector3(0, 1, 0), Vector3(0, 1, 1), 1.0f, nullptr);
  m_pShots->AddBullet(weapon, Vector3(0, 1, 0), Vector3(0, 1, 1), 1.0f, nullptr);
  Step(0.01f);
  EXPECT_FALSE(m_pShots->IsBulletLive(1));
  EXPECT_TRUE(m_pShots->IsBulletLive(2));
  EXPECT_NEAR(m_pShots->GetBullet(2).vPosition.z, 0.1f, 1e-6f);
  // 0.01 + 0.095 = 0.105 s, just past the 0.1 s this bullet has.
  Step(0.095f);
  EXPECT_FALSE(m_pShots->IsBulletLive(2));
  // An ended bullet reads exactly -1 here, not the small negative remainder of the subtraction.
  EXPECT_FLOAT_EQ(m_pShots->GetBullet(2).fTimeLeft, -1.0f);
}

// However long the frame its life runs out in, a round ends at its range, where
// its impact goes, not short of it (at the muzzle, when that was its first frame).
TEST_F(ShootPools, ARoundWhoseLifeRunsOutInALongFrameEndsAtItsRange) {
  struct Case {
    float first, second;  // frame lengths
  };
  Weapon* weapon = Gun(10.0f, 1.0f);
  // The pool is not cleared between cases, so each new bullet sits one slot further on.
  uint32_t slot = 0;
  // The life is 0.1 s. The cases overrun it in the first frame, by a wide margin in the second,
  // and by only 0.0001 s. Unlimited movement would carry the first round to 5, not 1.
  for (const Case& c : {Case{0.5f, 0.0f}, Case{0.05f, 0.3f}, Case{0.02f, 0.0801f}}) {
    SCOPED_TRACE(testing::Message() << c.first << " s, then " << c.second << " s");
    m_pShots->AddBullet(weapon, Vector3(0, 1, 0), Vector3(0, 1, 1), 1.0f, nullptr);
    ++slot;
    Step(c.first);
    if (c.second > 0.0f) Step(c.second);
    EXPECT_FALSE(m_pShots->IsBulletLive(slot));
    EXPECT_NEAR(m_pShots->GetBullet(slot).vPosition.z, 1.0f, 1e-4f);
  }
}

TEST_F(ShootPools, AnEndingBulletLeavesItsGameplayEffectButNoImpactUnlessAsked) {
  Weapon* weapon = Gun(10.0f, 1.0f);
  Set(weapon, "Effect", Variant::Enum(1));
  Weapon* fx = MakeWeapon("stand-in effect");
  Set(weapon, "ImpactFX", Variant(static_cast<Scriptable*>(fx)));
  m_pShots->AddBullet(weapon, Vector3(0, 1, 0), Vector3(0, 1, 1), 1.0f, nullptr);
  for (int i = 0; i < 3; ++i) Step(0.05f);
  EXPECT_EQ(weapon->GetEffectCounts().uGameplay, 1u);
  EXPECT_EQ(weapon->GetEffectCounts().uImpact, 0u);
  // The effect counts run on from the first bullet, so the second ending brings gameplay to 2 and
  // impact to 1.
  Set(weapon, "BulletImpactsOnLifeEnds", Variant(true));
  m_pShots->AddBullet(weapon, Vector3(0, 1, 0), Vector3(0, 1, 1), 1.0f, nullptr);
  for (int i = 0; i < 3; ++i) Step(0.05f);
  EXPECT_EQ(weapon->GetEffectCounts().uGameplay, 2u);
  EXPECT_EQ(weapon->GetEffectCounts().uImpact, 1u);
}

TEST_F(ShootPools, ShotIdsCarryTheOwnerIndexInTheirTopFiveBits) {
  // Without a game object the counters are not kept: only the owner bits are tested here.
  EXPECT_EQ(ShootManager::NewBulletId(2) >> 27, 2u);
  // Indices outside the player range, below or above, share owner 8, the owner bits that the mesh
  // bullet tests give the host's shot.
  EXPECT_EQ(ShootManager::NewBulletId(-1) >> 27, 8u);
  EXPECT_EQ(ShootManager::NewBulletId(9) >> 27, 8u);
}

}  // namespace
