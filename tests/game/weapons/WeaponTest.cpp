// Weapon kinds: the setters that derive values (shot interval, dispersion
// cosine, the synced shoot-sound speed), bad numbers refused with an ERROR
// line, the instances re-bound when the sounds change, and lookups by network id.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "WeaponsFixture.h"
#include "engine/foundation/LogCapture.h"

using namespace Corvane;
using namespace WeaponsTest;

namespace {

class WeaponSetters : public WeaponTree {};

TEST_F(WeaponSetters, DefaultsAreWrittenWithoutRunningTheSetters) {
  Weapon* weapon = MakeWeapon("plain");
  ASSERT_NE(weapon, nullptr);
  EXPECT_FLOAT_EQ(weapon->GetRateOfFire(), 200.0f);
  // Through the setter 200 a minute would give 60 / 200 = 0.3 s. The 0.15 is the interval's own
  // starting value, and it lasts until RateOfFire is assigned.
  EXPECT_FLOAT_EQ(weapon->GetShotInterval(), 0.15f) << "RateOfFire 200 was declared, not assigned";
  // Also a starting value: an assigned dispersion of 0 would derive a cosine of 1.
  EXPECT_FLOAT_EQ(weapon->GetDispersionCosine(), 0.0f);
  EXPECT_EQ(weapon->GetNetworkID(), -1);
  EXPECT_EQ(weapon->GetShell(), 1);
  EXPECT_EQ(weapon->GetMaxAmmo(), 200);
  EXPECT_FLOAT_EQ(weapon->GetBulletSize().y, 0.04f);
  EXPECT_STREQ(weapon->GetInstanceTypeName(), "WeaponInstance");
  EXPECT_STREQ(m_pWeapons->GetListName(), "Weapons");
  EXPECT_NE(m_pWeapons->GetChild("WeaponInstance"), nullptr);
  // The name tables are indexed by the enum's value, so their order has to follow the enum.
  EXPECT_STREQ(WEAPON_TYPE_NAMES[WT_MELEE], "Melee");
  EXPECT_STREQ(TRIGGER_TYPE_NAMES[TT_CONTINUOS], "Continuos");
  EXPECT_STREQ(MESH_DIE_ON_COLLISION_NAMES[2], "Only Map");
}

TEST_F(WeaponSetters, DeriveTheirValues) {
  struct Case {
    const char* property;
    float value;
    // A plain function pointer, so the lambdas assigned to it must stay without captures.
    float (*read)(const Weapon*);
    float expected;
  };
  const auto interval = [](const Weapon* w) { return w->GetShotInterval(); };
  const auto cosine = [](const Weapon* w) { return w->GetDispersionCosine(); };
  const auto typeValue = [](const Weapon* w) { return w->GetDamageTypeValue(); };
  // The interval is 60 / rate, so 120 gives 0.5 s; a rate of zero or below gives 0 instead of a
  // division. Dispersion is in degrees, so 60 gives a cosine of 0.5. DamageTypeValue keeps the
  // magnitude and drops the sign.
  const Case cases[] = {
      {"RateOfFire", 120.0f, interval, 0.5f},
      {"RateOfFire", 600.0f, interval, 0.1f},
      {"RateOfFire", 0.0f, interval, 0.0f},
      {"RateOfFire", -30.0f, interval, 0.0f},
      {"Dispersion", 0.0f, cosine, 1.0f},
      {"Dispersion", 90.0f, cosine, 0.0f},
      {"Dispersion", 60.0f, cosine, 0.5f},
      {"DamageTypeValue", -3.0f, typeValue, 3.0f},
      {"DamageTypeValue", 2.5f, typeValue, 2.5f},
  };
  for (const Case& c : cases) {
    // A new weapon per row, so no result is left over from the one before. On a shared weapon the
    // row of -30 would pass on the 0 that the row above it had stored.
    Weapon* weapon = MakeWeapon("derived");
    Set(weapon, c.property, Variant(c.value));
    // Compared with a tolerance because the cosine of 90 degrees worked out in floats is not
    // exactly 0.
    EXPECT_NEAR(c.read(weapon), c.expected, 1e-6f) << c.property << " = " << c.value;
    m_pWeapons->Remove(weapon->GetSerial());
    m_pWeapons->Update();
  }
}

TEST_F(WeaponSetters, NumbersThatAreNotFiniteAreRefusedWithAnError) {
  Weapon* weapon = MakeWeapon("guarded");
  // Known values go in first, so that a refused write can be told from one that reset the
  // property.
  Set(weapon, "RateOfFire", Variant(120.0f));
  Set(weapon, "Dispersion", Variant(10.0f));
  Set(weapon, "Range", Variant(15.0f));
  Set(weapon, "BulletSpeed", Variant(40.0f));
  // An infinite rate would derive an interval of 60 / infinity = 0, a weapon with no wait at all,
  // and a NaN would carry over into the derived interval or cosine.
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  for (const char* property : {"RateOfFire", "Dispersion", "Range", "BulletSpeed"}) {
    for (float value : bad) {
      // Captured anew for each value, so every refusal has to log its own line and cannot pass on
      // an earlier one.
      Corvane::Test::ScopedLogCapture log;
      Set(weapon, property, Variant(value));
      EXPECT_TRUE(log.Contains("Weapon::Set", LOG_ERROR)) << property;
    }
  }
  EXPECT_FLOAT_EQ(weapon->GetRateOfFire(), 120.0f);
  // The derived values must survive together with their sources: 60 / 120 = 0.5 s here, and the
  // cosine of 10 degrees below.
  EXPECT_FLOAT_EQ(weapon->GetShotInterval(), 0.5f);
  EXPECT_FLOAT_EQ(weapon->GetDispersion(), 10.0f);
  EXPECT_NEAR(weapon->GetDispersionCosine(), std::cos(10.0f * 0.017453292f), 1e-6f);
  EXPECT_FLOAT_EQ(weapon->GetRange(), 15.0f);
  EXPECT_FLOAT_EQ(weapon->GetBulletSpeed(), 40.0f);
}

TEST_F(WeaponSetters, ALoopingSyncedShootSoundPlaysOneLoopPerShot) {
  RecordingSound* sound = MakeSound("loop", 1.2f);
  ASSERT_NE(sound, nullptr);
  Weapon* weapon = MakeWeapon("minigun");
  Set(weapon, "SoundIsLoopeable", Variant(true));
  Set(weapon, "ShootSound", Variant(static_cast<Scriptable*>(sound)));
  ASSERT_EQ(weapon->GetShootSoundResource(), sound);
  Set(weapon, "RateOfFire", Variant(600.0f));
  EXPECT_FLOAT_EQ(sound->GetSpeed(), 1.0f) << "not synced yet";
  Set(weapon, "SyncSound", Variant(true));
  // The speed is the sound's length over the shot interval: 1.2 s / 0.1 s = 12. At 300 a minute
  // the interval doubles to 0.2 s and the speed halves to 6.
  EXPECT_NEAR(sound->GetSpeed(), 12.0f, 1e-4f);
  // Taken before the rate changes, to show that the setter makes the sound apply the new speed and
  // does not merely store it.
  const uint32_t applied = sound->GetAppliedCount();
  Set(weapon, "RateOfFire", Variant(300.0f));
  EXPECT_NEAR(sound->GetSpeed(), 6.0f, 1e-4f);
  EXPECT_GT(sound->GetAppliedCount(), applied) << "the sound applies its settings";
  Set(weapon, "SyncSound", Variant(false));
  // Ending the sync puts the speed back to 1; the last synced value does not stay behind.
  EXPECT_FLOAT_EQ(sound->GetSpeed(), 1.0f);
}

TEST_F(WeaponSetters, NewSoundsReachTheHeldInstances) {
  Sound* first = MakeSound("first", 0.5f);
  Sound* second = MakeSound("second", 0.5f);
  Weapon* weapon = MakeWeapon("looped");
  Set(weapon, "SoundIsLoopeable", Variant(true));
  Set(weapon, "ShootSound", Variant(static_cast<Scriptable*>(first)));
  WeaponInstance* held = Hold(weapon, MakeHolder(Vector3(0, 0, 0)));
  ASSERT_NE(held, nullptr);
  ASSERT_NE(held->GetShootSoundInstance(), nullptr);
  EXPECT_EQ(held->GetShootSoundInstance()->GetSound(), first);
  // Started on purpose, so the swap happens while the old sound is playing. The instance bound to
  // the new sound must come up silent.
  held->PlayShootSound();
  SoundInstance* old = held->GetShootSoundInstance();
  EXPECT_TRUE(old->IsPlaying());
  Set(weapon, "ShootSound", Variant(static_cast<Scriptable*>(second)));
  // Fetched again after the swap, because the pointer taken before it may no longer be the one the
  // weapon holds.
  ASSERT_NE(held->GetShootSoundInstance(), nullptr);
  EXPECT_EQ(held->GetShootSoundInstance()->GetSound(), second);
  EXPECT_FALSE(held->GetShootSoundInstance()->IsPlaying());

  Set(weapon, "ReloadSound", Variant(static_cast<Scriptable*>(first)));
  ASSERT_NE(held->GetReloadSoundInstance(), nullptr);
  EXPECT_EQ(held->GetReloadSoundInstance()->GetSound(), first);
}

TEST_F(WeaponSetters, NetworkNumbersFindTheLastWeaponAndMinusOneFindsNone) {
  Weapon* a = MakeWeapon("a");
  Weapon* b = MakeWeapon("b");
  Weapon* c = MakeWeapon("c");
  Set(a, "NetworkID", Variant(int32_t(7)));
  Set(b, "NetworkID", Variant(int32_t(7)));
  EXPECT_EQ(c->GetNetworkID(), -1);
  // Two weapons share number 7, and the one made later wins.
  EXPECT_EQ(m_pWeapons->FindWeaponByNetworkID(7), b);
  EXPECT_EQ(m_pWeapons->FindWeaponByNetworkID(8), nullptr);
  // Weapon c still has -1, so a lookup that merely compared numbers would return it.
  EXPECT_EQ(m_pWeapons->FindWeaponByNetworkID(-1), nullptr) << "-1 is every weapon's \"no number\"";
  EXPECT_EQ(m_pWeapons->FindWeapon("c"), c);
}

TEST_F(WeaponSetters, AGameplayEffectMessageNamesItsWeaponByNumberOnly) {
  Weapon* flamer = MakeWeapon("flamer");
  Set(flamer, "NetworkID", Variant(int32_t(4)));
  Set(flamer, "Effect", Variant::Enum(1));
  // Left at -1 but given an effect, so a message for -1 that slipped through would show up in its
  // count.
  Weapon* numberless = MakeWeapon("numberless");
  Set(numberless, "Effect", Variant::Enum(2));
  EXPECT_TRUE(m_pWeapons->OnGameplayEffectMessage(4, 9, 0.5f, 1.0f, 2.0f, true));
  EXPECT_EQ(flamer->GetEffectCounts().uGameplay, 1u);
  struct Bad {
    int32_t id;
    float start, x, z;
    bool fromHost;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // The rows cover a missing and an unknown number, values that are not finite, the accepted
  // message sent by someone other than the host, and coordinates 200000 units out on either side.
  const Bad bad[] = {{-1, 0.0f, 0.0f, 0.0f, true},   {5, 0.0f, 0.0f, 0.0f, true},   {4, nan, 0.0f, 0.0f, true},
                     {4, 0.0f, inf, 0.0f, true},     {4, 0.0f, 0.0f, -inf, true},   {4, 0.5f, 1.0f, 2.0f, false},
                     {4, 0.5f, 2.0e5f, 2.0f, true},  {4, 0.5f, 1.0f, -2.0e5f, true}};
  for (const Bad& b : bad) {
    Corvane::Test::ScopedLogCapture log;
    EXPECT_FALSE(m_pWeapons->OnGameplayEffectMessage(b.id, 9, b.start, b.x, b.z, b.fromHost)) << b.id;
    EXPECT_TRUE(log.Contains("OnGameplayEffectMessage", LOG_ERROR));
  }
  // Still the single effect from the accepted message: a refused one must leave the count alone as
  // well as return false.
  EXPECT_EQ(flamer->GetEffectCounts().uGameplay, 1u);
  EXPECT_EQ(numberless->GetEffectCounts().uGameplay, 0u) << "-1 does not reach the weapon left without a number";
}

TEST_F(WeaponSetters, ThePickUpNameTablesAreRebuiltOnTheFirstAndEvery1200thCall) {
  const uint32_t built = m_pWeapons->GetNameTableBuilds();
  EXPECT_EQ(built, 1u) << "Init builds them once";
  // Stops one call short of the rebuild. The next Update is the 1200th, so the two checks pin the
  // count on both sides of the boundary.
  for (int i = 0; i < 1199; ++i) m_pWeapons->Update();
  EXPECT_EQ(m_pWeapons->GetNameTableBuilds(), 1u);
  m_pWeapons->Update();
  EXPECT_EQ(m_pWeapons->GetNameTableBuilds(), 2u);
}

}  // namespace
