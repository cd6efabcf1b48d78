// Weapon instances firing without the program: the trigger rules with the
// rate-of-fire clock (which keeps the time past the interval), the latch of
// beams, sprays and explosions, OpenFire's forms, the bosses' aim limit, the
// fan of bullets with one shell, ammunition taken per shot and CeaseFire.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "WeaponsFixture.h"
#include "engine/foundation/LogCapture.h"

using namespace Corvane;
using namespace WeaponsTest;

namespace {

// Microseconds, the unit AdvanceClock takes. The division drops the fraction, leaving 22222, so 45
// of these frames fall 10 us short of a second.
constexpr int64_t kFrame = 1000000 / 45;

class Firing : public WeaponTree {
 protected:
  // Hides the fixture's Kind and fixes its last argument at 50, so a test here states just what
  // the trigger rules depend on.
  Weapon* Kind(const char* name, int32_t weaponType, int32_t trigger, float rateOfFire) {
    return WeaponTree::Kind(name, weaponType, trigger, rateOfFire, 50.0f);
  }
  // Shots fired while Shoot is called every frame of 1/45 s for seconds.
  static int32_t FireFor(WeaponInstance* held, float seconds, const Vector3& target) {
    // The trigger is never released in this loop, so the count means something just for kinds that
    // repeat while held. Shoot comes before AdvanceClock, which puts the first shot at time zero:
    // at 300 a minute the shots fall at 0, 0.2 ... 2.8 s, which makes 15.
    int32_t shots = 0;
    // Rounded, not truncated, so that a product landing just under a whole number does not lose a
    // frame.
    const int32_t frames = static_cast<int32_t>(std::lround(seconds * 45.0f));
    for (int32_t f = 0; f < frames; ++f) {
      if (held->Shoot(target, 0, 0, false)) ++shots;
      held->AdvanceClock(kFrame);
    }
    return shots;
  }
};

TEST_F(Firing, TheClockKeepsTheTimePastTheIntervalSoTheRateDoesNotHangOnTheFrameRate) {
  struct Case {
    float rateOfFire;
    float seconds;
    int32_t shots;
  };
  // 300 a minute is one shot every 0.2 s: 15 in 3 s from a ready start; 600 a
  // minute (0.1 s, 4.5 frames) still gives 30, not the 3 s / 5 frames = 27 of a lost remainder.
  const Case cases[] = {{300.0f, 3.0f, 15}, {600.0f, 3.0f, 30}, {120.0f, 2.0f, 4}};
  for (const Case& c : cases) {
    // A new kind and instance for each row, because the expected counts assume a clock that starts
    // ready.
    Weapon* weapon = Kind("gun", WT_BULLET, TT_HOLD, c.rateOfFire);
    WeaponInstance* held = Hold(weapon, MakeHolder(Vector3(0, 0, 0)));
    EXPECT_EQ(FireFor(held, c.seconds, Vector3(0, 1, 10)), c.shots) << c.rateOfFire << " a minute";
    EXPECT_EQ(held->GetShotCounter(), c.shots);
    m_pShots->ClearAll();
  }
}

// A weapon that stood idle fires its first round and then waits its whole
// interval: a held click released by the interval (as the player's shot does)
// does not fire a second round the next frame.
TEST_F(Firing, AFirstShotAfterStandingIdleLeavesAWholeIntervalToWait) {
  // At 20 rounds a minute the interval is 3 s. After 10 idle seconds a clock that kept all the
  // surplus would have 7 s in hand and fire again on the next frame. The rows of 0 and 2.5 s show
  // that a new instance is ready before a whole interval has passed.
  for (int64_t idle : {int64_t(0), int64_t(2500000), int64_t(10000000)}) {
    SCOPED_TRACE(testing::Message() << "idle for " << idle << " us");
    Weapon* weapon = Kind("pistol", WT_BULLET, TT_CLICK, 20.0f);  // every 3 s
    WeaponInstance* held = Hold(weapon, MakeHolder(Vector3(0, 0, 0)));
    held->AdvanceClock(idle);
    EXPECT_TRUE(held->Shoot(Vector3(0, 1, 10), 0, 0, false));
    // A click weapon stays latched until released. Without this call the refusal below would come
    // from the latch and prove nothing about the interval.
    held->CeaseFire();
    held->AdvanceClock(kFrame);
    EXPECT_FALSE(held->Shoot(Vector3(0, 1, 10), 0, 0, false)) << "a frame after the first round";
    // The refused call latched the trigger as well, so it needs its own release before the next
    // attempt.
    held->CeaseFire();
    // Together with the frame above this makes exactly 3000000 us since the first round, so a shot
    // must be allowed when the elapsed time equals the interval.
    held->AdvanceClock(3000000 - kFrame);
    EXPECT_TRUE(held->Shoot(Vector3(0, 1, 10), 0, 0, false)) << "an interval after it";
    m_pShots->ClearAll();
  }
}

TEST_F(Firing, TriggerRules) {
  struct Case {
    const char* name;
    int32_t weaponType, trigger;
    bool ceaseBetween;
    bool results[4];  // four calls, the clock ready before each
  };
  // On TT_HOLD bullets and melee repeat, while beams, sprays and explosions latch after one shot
  // just as a click does. CeaseFire clears the latch, which is why the released rows fire on all
  // four calls.
  const Case cases[] = {
      {"hold", WT_BULLET, TT_HOLD, false, {true, true, true, true}},
      {"click without release", WT_BULLET, TT_CLICK, false, {true, false, false, false}},
      {"click with release", WT_BULLET, TT_CLICK, true, {true, true, true, true}},
      {"continuous beam", WT_BEAM, TT_CONTINUOS, false, {true, false, false, false}},
      {"held beam, latched", WT_BEAM, TT_HOLD, false, {true, false, false, false}},
      {"held spray, latched", WT_SPRAY, TT_HOLD, false, {true, false, false, false}},
      {"held explosion, latched", WT_EXPLOSION, TT_HOLD, false, {true, false, false, false}},
      {"held beam, released", WT_BEAM, TT_HOLD, true, {true, true, true, true}},
      {"held melee", WT_MELEE, TT_HOLD, false, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    Weapon* weapon = Kind(c.name, c.weaponType, c.trigger, 600.0f);
    WeaponInstance* held = Hold(weapon, MakeHolder(Vector3(0, 0, 0)));
    AmmoStock stock;
    // The clip of 10 outlasts four calls, so a refusal here cannot come from running dry.
    stock.Init(100, 10, weapon->GetSerial(), 100);
    held->SetAmmoStock(&stock);
    int32_t fired = 0;
    for (int i = 0; i < 4; ++i) {
      const bool shot = held->Shoot(Vector3(0, 1, 10), 0, 0, false);
      EXPECT_EQ(shot, c.results[i]) << c.name << ", call " << i;
      fired += shot;
      // A full second against an interval of 0.1 s, which leaves the latch as the one thing that
      // can refuse the next call.
      held->AdvanceClock(1000000);
      if (c.ceaseBetween) held->CeaseFire();
    }
    EXPECT_EQ(stock.GetTotal(), 100 - fired) << c.name << ": a refused shot takes no round";
    EXPECT_EQ(held->GetShotCounter(), fired) << c.name;
    // The stock is a local of this pass and the instance was given its address, so it is detached
    // before the stock goes out of scope.
    held->SetAmmoStock(nullptr);
    m_pShots->ClearAll();
  }
}

TEST_F(Firing, AClickBeforeTheIntervalLatchesTheTrigger) {
  Weapon* weapon = Kind("pistol", WT_BULLET, TT_CLICK, 60.0f);
  WeaponInstance* held = Hold(weapon, MakeHolder(Vector3(0, 0, 0)));
  EXPECT_TRUE(held->Shoot(Vector3(0, 1, 10), 0, 0, false));
  held->CeaseFire();
  held->AdvanceClock(500000);
  // The last argument asks for charging. The call is refused at 0.5 s of a 1 s interval, yet it
  // still sets both the latch and the charging flag.
  EXPECT_FALSE(held->Shoot(Vector3(0, 1, 10), 0, 0, true)) << "half the interval";
  EXPECT_TRUE(held->IsLatched());
  EXPECT_TRUE(held->IsCharging());
  // Now 1.1 s since the shot: the interval is over, so the refusal that follows is the latch's
  // alone.
  held->AdvanceClock(600000);
  EXPECT_FALSE(held->Shoot(Vector3(0, 1, 10), 0, 0, false)) << "ready, but not released";
  held->CeaseFire();
  EXPECT_TRUE(held->Shoot(Vector3(0, 1, 10), 0, 0, false));
}

TEST_F(Firing, AContinuousBeamStaysUntilCeaseFireThenFadesOverItsBlendTime) {
  Weapon* weapon = Kind("laser", WT_BEAM, TT_CONTINUOS, 600.0f);
  // Far longer than the test runs, so the beam can end through CeaseFire but not by its own age.
  Set(weapon, "BeamDuration", Variant(100.0f));
  Set(weapon, "BeamBlendTimes", Variant(Vector2(0.1f, 0.3f)));
  WeaponInstance* held = Hold(weapon, MakeHolder(Vector3(0, 0, 0)));
  EXPECT_TRUE(held->Shoot(Vector3(0, 1, 10), 0, 0, false));
  EXPECT_EQ(held->GetBeamCount(), 1u);
  EXPECT_EQ(m_pShots->CountLive().uBeams, 1u);
  held->CeaseFire();
  // The instance drops the beam at once, while the shot manager keeps it alive for the second
  // blend time, 0.3 s.
  EXPECT_EQ(held->GetBeamCount(), 0u);
  EXPECT_FLOAT_EQ(m_pShots->GetBeam(1).fTimeLeft, 0.3f);
  // Two updates of 0.2 s bracket the fade: 0.3 goes to 0.1 and the beam is still live, then the
  // second update uses up the rest and it is gone.
  m_pShots->SetFrameTimeOverride(0.2f);
  m_pShots->Update();
  EXPECT_EQ(m_pShots->CountLive().uBeams, 1u);
  m_pShots->Update();
  EXPECT_EQ(m_pShots->CountLive().uBeams, 0u);
}

TEST_F(Firing, OpenFireForms) {
  Weapon* weapon = Kind("scripted", WT_BULLET, TT_HOLD, 600.0f);
  Holder* holder = MakeHolder(Vector3(2, 0, 3));
  WeaponInstance* held = Hold(weapon, holder);
  const Vector3 p(5, 1, 9);
  const Vector3 fallback(2, 0, 23);  // the holder plus 20 along its forward axis
  struct Case {
    std::vector<Variant> args;
    Vector3 target;
    bool charging;
  };
  // The point, the integer and the flag may each be left out, and the flag is read right after
  // whichever came before it. Without a point the target is the fallback; without a flag charging
  // is true. Four arguments match no form, so the point and the false are ignored and both
  // defaults return.
  const Case cases[] = {
      {{}, fallback, true},
      {{Variant(p)}, p, true},
      {{Variant(int32_t(2))}, fallback, true},
      {{Variant(p), Variant(int32_t(2))}, p, true},
      {{Variant(p), Variant(false)}, p, false},
      {{Variant(int32_t(2)), Variant(false)}, fallback, false},
      {{Variant(p), Variant(int32_t(2)), Variant(false)}, p, false},
      {{Variant(p), Variant(int32_t(2)), Variant(false), Variant(true)}, fallback, true},
  };
  for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
    const Case& c = cases[i];
    std::vector<Variant> args = c.args;
    Variant result;
    const int32_t before = held->GetShotCounter();
    held->OpenFireFN(&result, static_cast<uint32_t>(args.size()), args.data());
    EXPECT_EQ(held->GetShotCounter(), before + 1) << "form " << i;
    EXPECT_NEAR(held->GetAimPoint().x, c.target.x, 1e-5f) << "form " << i;
    EXPECT_NEAR(held->GetAimPoint().z, c.target.z, 1e-5f) << "form " << i;
    EXPECT_EQ(held->IsCharging(), c.charging) << "form " << i;
    // Longer than the 0.1 s interval, so the next form is never refused by the clock.
    held->AdvanceClock(1000000);
  }
  Corvane::Test::ScopedLogCapture log;
  // One NaN coordinate spoils the whole target. The clock was made ready by the last pass above,
  // so an unchanged counter means the target was refused.
  std::vector<Variant> bad = {Variant(Vector3(std::numeric_limits<float>::quiet_NaN(), 0, 0))};
  Variant result;
  const int32_t before = held->GetShotCounter();
  held->OpenFireFN(&result, 1, bad.data());
  EXPECT_EQ(held->GetShotCounter(), before) << "a target that is no point fires nothing";
  EXPECT_TRUE(log.Contains("WeaponInstance::Shoot", LOG_ERROR));
}

TEST_F(Firing, BossesAimAtMostThirtyDegreesOffTheirFacing) {
  const float left50 = 50.0f * 0.017453292f;
  // A point 10 units away, 50 degrees to the left (-x) of a holder facing +z, at height 1.5: about
  // (-7.66, 1.5, 6.43).
  const Vector3 target(std::sin(-left50) * 10.0f, 1.5f, std::cos(left50) * 10.0f);
  // The first five types are limited; 5 and 29 are there to show that other creatures aim the full
  // 50 degrees.
  for (uint8_t type : {28, 30, 33, 34, 35, 5, 29}) {
    Weapon* weapon = Kind("boss gun", WT_BULLET, TT_HOLD, 600.0f);
    WeaponInstance* held = Hold(weapon, MakeHolder(Vector3(0, 0, 0), type));
    held->Aim(target);
    const Vector3& aim = held->GetAimPoint();
    const bool limited = type != 5 && type != 29;
    const float expected = (limited ? 30.0f : 50.0f) * 0.017453292f;
    // Negating x makes an angle to the left positive. The limit turns the aim point about the
    // holder and keeps its horizontal distance and height, so a limited type ends near (-5, 1.5,
    // 8.66).
    EXPECT_NEAR(std::atan2(-aim.x, aim.z), expected, 1e-4f) << "creature type " << int(type);
    EXPECT_NEAR(std::sqrt(aim.x * aim.x + aim.z * aim.z), 10.0f, 1e-4f);
    EXPECT_FLOAT_EQ(aim.y, 1.5f);
  }
}

TEST_F(Firing, AFanOfFiveBulletsTenDegreesApartWithOneShell) {
  Weapon* weapon = Kind("shotgun", WT_BULLET, TT_HOLD, 60.0f);
  Set(weapon, "BulletCount", Variant(int32_t(5)));
  Set(weapon, "BulletSpread", Variant(int32_t(10)));
  Holder* holder = MakeHolder(Vector3(0, 0, 0));
  holder->SetNetworkID(77);
  WeaponInstance* held = Hold(weapon, holder);
  ASSERT_TRUE(held->Shoot(Vector3(0, 0, 10), 0, 0, false));
  ShootManager::LiveCounts live = m_pShots->CountLive();
  EXPECT_EQ(live.uBullets, 5u);
  EXPECT_EQ(live.uShells, 1u);
  for (uint32_t i = 0; i < 5; ++i) {
    const BulletRecord& bullet = m_pShots->GetBullet(1 + i);
    // Measured from +x, so straight ahead (+z) is 90 degrees. The fan is centred on the aim:
    // bullet i flies at 90 + (i - 2) * 10, from 70 to 110. The bullets take slots 1 to 5 in that
    // order.
    const float heading = std::atan2(bullet.vDirection.z, bullet.vDirection.x) / 0.017453292f;
    EXPECT_NEAR(heading, 70.0f + 10.0f * static_cast<float>(i), 1e-3f) << "bullet " << i;
    EXPECT_EQ(bullet.iOwnerId, 77);
  }
}

TEST_F(Firing, AShotTakesARoundAndAnEmptyClipWaitsForAReloadFromAFiniteReserve) {
  Weapon* weapon = Kind("rifle", WT_BULLET, TT_HOLD, 600.0f);
  WeaponInstance* held = Hold(weapon, MakeHolder(Vector3(0, 0, 0)));
  AmmoStock finite;
  finite.Init(5, 3, weapon->GetSerial(), 100);
  held->SetAmmoStock(&finite);
  // Four shots, the reload, two more.
  const int32_t clips[] = {2, 1, 0, 0, 1, 0};
  // Init(5, 3) splits five rounds into a clip of 3 and a reserve of 2. Three shots empty the clip,
  // and the fourth call is refused with the reserve untouched. The reload moves both remaining
  // rounds, so the clip goes from 2 to 1 and then 0.
  const int32_t reserves[] = {2, 2, 2, 2, 0, 0};
  for (int i = 0; i < 6; ++i) {
    if (i == 4) finite.Reload();
    held->Shoot(Vector3(0, 1, 10), 0, 0, false);
    held->AdvanceClock(1000000);
    EXPECT_EQ(finite.iClip, clips[i]) << "shot " << i;
    EXPECT_EQ(finite.iReserve, reserves[i]) << "shot " << i;
  }
  AmmoStock unlimited;
  // A first argument of -1 makes the reserve unlimited. It still does not refill the clip by
  // itself: the fourth call below finds it at 0 and leaves it there.
  unlimited.Init(-1, 3, weapon->GetSerial(), -1);
  held->SetAmmoStock(&unlimited);
  for (int expected : {2, 1, 0, 0}) {
    held->Shoot(Vector3(0, 1, 10), 0, 0, false);
    held->AdvanceClock(1000000);
    EXPECT_EQ(unlimited.iClip, expected) << "an unlimited reserve waits for a reload";
  }
  unlimited.Reload();
  EXPECT_EQ(unlimited.iClip, 3);
  // Both stocks are locals of this test, so the instance must let go of them before the fixture is
  // torn down.
  held->SetAmmoStock(nullptr);
}

}  // namespace
