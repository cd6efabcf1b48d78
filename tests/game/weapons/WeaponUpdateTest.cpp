// A held weapon's frame: continuous fire paid per interval, the rate-of-fire
// power-up, the lobbed projectile's predicted landing, the averaged shot
// origin, charging and the beams and sprays of a weapon that changed kind.
#include <gtest/gtest.h>

#include <cmath>

#include "ScriptedPhysics.h"
#include "WeaponsFixture.h"
#include "engine/foundation/Math.h"
#include "game/characters/PowerUp.h"

using namespace Corvane;
using namespace WeaponsTest;

namespace {

// A holder with power-ups, as players are.
class PoweredHolder : public Holder, public PowerUp::Powerapeable {
  CV_CLASS(PoweredHolder, Holder)
  CV_TYPE_NAME("WeaponsTestPoweredHolder")
  CV_MASTER(PoweredHolder)

 public:
  void OnPowerUpStart(int32_t) override {}
  void OnPowerUpEnd(int32_t) override {}
};

class WeaponFrames : public WeaponTree {
 protected:
  void SetUp() override {
    WeaponTree::SetUp();
    PowerUp::ResetTable();
  }
  void TearDown() override {
    WeaponInstance::SetFrameTimeOverride(0.0f);
    PowerUp::ResetTable();
    WeaponTree::TearDown();
  }
  static void Frames(WeaponInstance* held, int32_t count, float seconds = 1.0f / 45.0f) {
    WeaponInstance::SetFrameTimeOverride(seconds);
    for (int32_t i = 0; i < count; ++i) held->Update();
  }
};

TEST_F(WeaponFrames, AHeldFlamePaysOneCartridgePerIntervalElevenInASecond) {
  Weapon* flame = Kind("flame", WT_SPRAY, TT_CONTINUOS, 600.0f);
  WeaponInstance* held = Hold(flame, MakeHolder(Vector3(0, 0, 0)));
  AmmoStock stock;
  stock.Init(100, 50, flame->GetSerial(), 200);
  held->SetAmmoStock(&stock);
  ASSERT_TRUE(held->Shoot(Vector3(0, 1, 10), 0, 0, false));
  EXPECT_EQ(stock.GetTotal(), 99);
  EXPECT_EQ(m_pShots->CountLive().uSprays, 1u);
  // A second and a frame: the 45 frames of 1/45 s fall a few microseconds short.
  Frames(held, 46);
  EXPECT_EQ(held->GetShotCounter(), 11);
  EXPECT_EQ(stock.GetTotal(), 89);
  held->CeaseFire();
  Frames(held, 45);
  EXPECT_EQ(held->GetShotCounter(), 11) << "nothing is paid once let go";
}

TEST_F(WeaponFrames, RateOfFireAndAccuracyPowerUpsOfTheHolderByTheirEffectCodes) {
  struct Case {
    const char* label;
    int32_t type;  // the power-up made active, -1 none
    bool player;   // the holder carries a power-up part
    float interval, accuracy;
  };
  // Row 0 (rate of fire) has effect code 1 and factor 2, row 1 (accuracy) code 2
  // and factor 4; row 2 reads code 0, which no reader asks for.
  const Case cases[] = {
      {"no power-up", -1, true, 0.2f, 1.0f},
      {"rate of fire 2 halves the interval", PowerUp::RATE_OF_FIRE_UP, true, 0.1f, 1.0f},
      {"accuracy 4", PowerUp::ACCURACY_UP, true, 0.2f, 4.0f},
      {"a row of code 0 changes nothing", PowerUp::WEAPON_DAMAGE_UP, true, 0.2f, 1.0f},
      {"a creature holder", -1, false, 0.2f, 1.0f},
  };
  auto row = [](int32_t code, float factor) {
    Struct r;
    r.SetField("2", Variant(code));
    r.SetField("3", Variant(factor));
    r.SetField("4", Variant(30.0f));
    return r;
  };
  Struct table;
  table.SetField("1", Variant(row(PowerUp::EFFECT_RATE_OF_FIRE, 2.0f)));
  table.SetField("2", Variant(row(PowerUp::EFFECT_ACCURACY, 4.0f)));
  table.SetField("3", Variant(row(PowerUp::EFFECT_NONE, 8.0f)));
  PowerUp::LoadPowerUps(table);
  Weapon* rifle = Kind("rifle", WT_BULLET, TT_HOLD, 300.0f);
  for (const Case& c : cases) {
    Holder* holder = nullptr;
    if (c.player) {
      auto* player = new PoweredHolder();
      player->Init();
      m_aMade.push_back(player);
      if (c.type >= 0) { ASSERT_TRUE(player->AddPowerUp(c.type)) << c.label; }
      holder = player;
    } else {
      holder = MakeHolder(Vector3(5, 0, 0));
    }
    WeaponInstance* held = Hold(rifle, holder);
    Frames(held, 1);
    EXPECT_FLOAT_EQ(held->GetShotInterval(), c.interval) << c.label;
    EXPECT_FLOAT_EQ(held->GetAccuracy(), c.accuracy) << c.label;
  }
}

// A slower rate set on a weapon's kind (as a script or the data does) leaves a
// weapon that stood ready still ready; one whose interval is running waits the
// new interval from its last shot.
TEST_F(WeaponFrames, ASlowerRateKeepsAReadyWeaponReadyAndARunningIntervalRunning) {
  struct Case {
    const char* label;
    bool firedFirst;   // a round fired at the fast rate just before the change
    int32_t frames;    // frames of 1/45 s after the change
    bool ready;
  };
  const Case cases[] = {
      {"held, never fired, a frame later", false, 1, true},
      {"fired, a frame later", true, 1, false},
      {"fired, a second later", true, 45, false},
      {"fired, three seconds later", true, 136, true},
  };
  for (const Case& c : cases) {
    Weapon* pistol = Kind(c.label, WT_BULLET, TT_CLICK, 300.0f);  // every 0.2 s
    WeaponInstance* held = Hold(pistol, MakeHolder(Vector3(0, 0, 0)));
    Frames(held, 3);
    if (c.firedFirst) {
      ASSERT_TRUE(held->Shoot(Vector3(0, 1, 10), 0, 0, false)) << c.label;
      held->CeaseFire();
    }
    Set(pistol, "RateOfFire", Variant(20.0f));  // every 3 s
    Frames(held, c.frames);
    EXPECT_FLOAT_EQ(held->GetShotInterval(), 3.0f) << c.label;
    EXPECT_EQ(held->IsReadyToFire(), c.ready) << c.label;
    EXPECT_EQ(held->Shoot(Vector3(0, 1, 10), 0, 0, false), c.ready) << c.label;
    m_pShots->ClearAll();
  }
}

TEST_F(WeaponFrames, ALobbedShotIsPredictedAlongItsArcWithAtMostTenRays) {
  Weapon* grenade = Kind("grenade", WT_MESH, TT_CLICK, 60.0f);
  Set(grenade, "MeshSpeed", Variant(Vector3(0, 5, 5)));
  Set(grenade, "MeshAccel", Variant(Vector3(0, -9.8f, 0)));
  WeaponInstance* held = Hold(grenade, MakeHolder(Vector3(0, 0, 0)));
  // The averaged shot origin the arc starts from settles first (it moves a
  // little with every update's sample until then).
  Frames(held, 60);
  auto* physics = new ScriptedPhysics();
  // Flat ground at height 0 answers every segment that crosses it.
  physics->m_Ground = [](const Vector3& from, const Vector3& to, PhysicManager::RaycastResult* result) {
    if (!(from.y > 0.0f && to.y <= 0.0f)) return false;
    const float t = from.y / (from.y - to.y);
    *result = {true, from + (to - from) * t, Vector3(0, 1, 0)};
    return true;
  };
  Frames(held, 1);
  // v = sqrt(98) = 9.9, T = 2.02 s, 2.47 units a second forward: from the
  // shot origin at height 1 the arc comes down a little past 5 units ahead.
  const Vector3 origin = held->GetShotOrigin();
  const float v = std::sqrt(2.0f * 9.8f * 5.0f), T = 2.0f * v / 9.8f, s = 5.0f / T;
  const float t = (v + std::sqrt(v * v + 2.0f * 9.8f * origin.y)) / 9.8f;
  EXPECT_NEAR(held->GetPredictedImpact().y, 0.0f, 1e-3f);
  EXPECT_NEAR(held->GetPredictedImpact().z, origin.z + s * t, 1e-2f);
  EXPECT_LE(physics->m_aClosest3D.size(), 10u);
  EXPECT_EQ(physics->m_aClosest3D[0].group, 0x20u);

  physics->m_aClosest3D.clear();
  physics->m_Ground = nullptr;
  Frames(held, 1);
  const Vector3 next = held->GetShotOrigin();
  EXPECT_EQ(physics->m_aClosest3D.size(), 10u) << "without ground the search ends after 3 s";
  EXPECT_NEAR(held->GetPredictedImpact().z, next.z + s * 3.0f, 1e-2f);
  physics->Delete();
}

TEST_F(WeaponFrames, TheShotOriginIsTheAveragedMuzzleTurnedWithTheHolder) {
  Weapon* rifle = Kind("rifle", WT_BULLET, TT_HOLD, 300.0f);
  Holder* holder = MakeHolder(Vector3(2, 0, 3));
  WeaponInstance* held = Hold(rifle, holder);
  EXPECT_FLOAT_EQ(held->GetShotOrigin().z, 3.0f) << "no sample yet: the holder's position";
  Frames(held, 40);
  const Vector3 origin = held->GetShotOrigin();
  // The muzzle sits 1 up and half a unit ahead (+z) of the holder; the
  // half unit the sums start with fades from the average.
  EXPECT_NEAR(origin.x, 2.0f, 1e-4f);
  EXPECT_NEAR(origin.y, 1.0f, 0.05f);
  EXPECT_NEAR(origin.z, 3.5f, 0.01f);
  // Turned a quarter, the average stays put in the holder's frame.
  holder->SetRot(QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f));
  Frames(held, 1);
  const Matrix3 r = QuaternionToMatrix3(holder->GetRot());
  ASSERT_GT(std::fabs(r.m[2][0]), 0.99f);
  EXPECT_NEAR(held->GetShotOrigin().x, 2.0f + 0.5f * r.m[2][0], 0.01f);
  EXPECT_NEAR(held->GetShotOrigin().z, 3.0f, 0.01f);
}

TEST_F(WeaponFrames, ABeamWeaponTurnedIntoAnotherKindLetsItsHeldBeamsGo) {
  Weapon* laser = Kind("laser", WT_BEAM, TT_CONTINUOS, 600.0f);
  WeaponInstance* held = Hold(laser, MakeHolder(Vector3(0, 0, 0)));
  ASSERT_TRUE(held->Shoot(Vector3(0, 1, 10), 0, 0, false));
  EXPECT_EQ(held->GetBeamCount(), 1u);
  Frames(held, 1);
  EXPECT_EQ(held->GetBeamCount(), 1u);
  Set(laser, "WeaponType", Variant::Enum(WT_BULLET));
  Frames(held, 1);
  EXPECT_EQ(held->GetBeamCount(), 0u);
  EXPECT_EQ(m_pShots->CountLive().uBeams, 0u);
}

TEST_F(WeaponFrames, ChargingSetsTheAimAndTheNextShotEndsIt) {
  Weapon* cannon = Kind("cannon", WT_BULLET, TT_HOLD, 60.0f);
  WeaponInstance* held = Hold(cannon, MakeHolder(Vector3(0, 0, 0)));
  held->StartCharging(1.5f, Vector3(3, 1, 9));
  EXPECT_TRUE(held->IsCharging());
  EXPECT_FLOAT_EQ(held->GetAimPoint().x, 3.0f);
  EXPECT_FLOAT_EQ(held->GetAimPoint().z, 9.0f);
  EXPECT_FLOAT_EQ(held->GetAimWeight(), 1.0f);
  ASSERT_TRUE(held->Shoot(Vector3(3, 1, 9), 0, 0, false));
  EXPECT_FALSE(held->IsCharging());
}

}  // namespace
