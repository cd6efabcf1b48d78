// Beams, sprays, delayed shots, detonations and sub-weapons against a
// scripted physics world: what the rays report decides who is struck, in
// which order, and where the impacts and sub-weapon shots go.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <algorithm>
#include <map>

#include "ScriptedPhysics.h"
#include "WeaponsFixture.h"
#include "engine/foundation/Math.h"
#include "engine/resources/MapRegistry.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/characters/Damage.h"
#include "game/weapons/WeaponServices.h"

using namespace Corvane;
using namespace WeaponsTest;

namespace {

// Runs shots through the shoot manager's update while a scripted physics world answers the rays. A
// test scripts a wall for a ray mask or a list of ids for the rays that report several objects,
// adds shots, and advances time with Step. Actors write each hit into one log shared by the
// fixture, so the tests can check who was struck, how often and in which order. Where an actor
// stands does not make a ray hit it; the script does.
class ShotKinds : public WeaponTree {
 protected:
  void SetUp() override {
    WeaponTree::SetUp();
    m_pPhysics = new ScriptedPhysics();
    m_pScenes = new SceneManager();
    m_pScene = new Scene();
    m_pScenes->SetCurrentScene(m_pScene);
  }
  void TearDown() override {
    // Shots go first, while the actors, the scene and the physics world they may refer to still
    // exist.
    m_pShots->ClearAll();
    // Taken off the registry before the scene goes, so that no entry is left for an actor of a
    // deleted scene.
    for (Holder* actor : m_aListed) MapRegistry::UnregisterGameActor(actor);
    // The scene is withdrawn as the current one before it is deleted.
    m_pScenes->SetCurrentScene(nullptr);
    m_pScene->onPreUninit();
    m_pScene->Delete();
    m_pScenes->Delete();
    m_pPhysics->Delete();
    WeaponTree::TearDown();
  }
  // A holder in the scene at position; listed in the actor registry when asked.
  Holder* Actor(const Vector3& position, bool listed = false) {
    auto* actor = dynamic_cast<Holder*>(GetPluginByName("WeaponsTestHolder"));
    actor->SetPos(position);
    // The actors share one log, which keeps the order of hits between different actors.
    actor->m_pLog = &m_aHits;
    m_pScene->AddObject(actor);
    if (listed) {
      // A listed actor starts active; a test that wants an inactive one must switch it off
      // afterwards.
      actor->SetActive(true);
      MapRegistry::RegisterGameActor(actor);
      m_aListed.push_back(actor);
    }
    return actor;
  }
  // Any object for an effect slot: the impact counts need a template, not its look.
  void GiveImpactFX(Weapon* weapon) { Set(weapon, "ImpactFX", Variant(static_cast<Scriptable*>(MakeWeapon("fx")))); }
  // Runs one update with exactly this frame time, so ticks and expiries fall where the tests
  // calculate them and do not depend on the real clock.
  void Step(float seconds) {
    m_pShots->SetFrameTimeOverride(seconds);
    m_pShots->Update();
  }
  // Keeps the log's order and its repeats: an actor struck twice appears twice.
  std::vector<Holder*> HitOrder(int32_t kind) const {
    std::vector<Holder*> order;
    for (const Holder::Hit& hit : m_aHits)
      if (hit.iKind == kind) order.push_back(hit.pActor);
    return order;
  }

  ScriptedPhysics* m_pPhysics = nullptr;
  SceneManager* m_pScenes = nullptr;
  Scene* m_pScene = nullptr;
  std::vector<Holder::Hit> m_aHits;
  // Only the actors put in the registry, so TearDown knows which to take off again.
  std::vector<Holder*> m_aListed;
};

float Distance(const Vector3& a, const Vector3& b) { return Vector3Length(a - b); }

// A frame's bullet rays share one hold of the physics lock; a struck actor
// is told with the lock let go, and the next ray takes it again.
TEST_F(ShotKinds, BulletRaysShareOneHoldOfThePhysicsLockThatHitsRunWithout) {
  Weapon* gun = MakeWeapon("gun");
  Set(gun, "BulletSpeed", Variant(10.0f));
  Set(gun, "Range", Variant(100.0f));
  for (int32_t i = 0; i < 50; ++i)
    m_pShots->AddBullet(gun, Vector3(float(i), 1, 0), Vector3(float(i), 1, 1), 1.0f, nullptr);
  // At speed 10 each round moves 0.1 in this frame, so one ray per round is cast.
  Step(0.01f);
  EXPECT_EQ(m_pPhysics->m_aClosest.size(), 50u);
  EXPECT_EQ(m_pPhysics->m_iHolds, 1) << "one hold for the frame's rays";
  EXPECT_FALSE(m_pPhysics->m_bHeld) << "let go when the update ends";
  for (bool held : m_pPhysics->m_aClosestHeld) EXPECT_TRUE(held);

  m_pShots->ClearAll();
  m_pPhysics->m_aClosest.clear();
  m_pPhysics->m_aClosestHeld.clear();
  // The counters of the first half are cleared so that the numbers below belong to the three
  // rounds alone.
  m_pPhysics->m_iHolds = 0;
  Holder* target = Actor(Vector3(0, 1, 0.5f));
  std::vector<bool> heldOnHit;
  // Notes whether the lock is held at the very moment the actor is told of its hit.
  target->m_OnHit = [&] { heldOnHit.push_back(m_pPhysics->m_bHeld); };
  // The scripted point at 0.05 lies within the 0.1 a round moves in the frame. The same answer
  // serves each of the three rays.
  m_pPhysics->m_Walls[ShootManager::BULLET_MASK] = {Vector2(0.0f, 0.05f), target};
  for (int32_t i = 0; i < 3; ++i) m_pShots->AddBullet(gun, Vector3(0, 1, 0), Vector3(0, 1, 1), 1.0f, nullptr);
  Step(0.01f);
  EXPECT_EQ(heldOnHit, std::vector<bool>({false, false, false}));
  // The first ray takes the lock and its hit lets it go, and so on for the second and third: 3
  // holds in place of the 1 that rays without hits shared.
  EXPECT_EQ(m_pPhysics->m_iHolds, 3) << "each ray after a hit takes the lock again";
  for (bool held : m_pPhysics->m_aClosestHeld) EXPECT_TRUE(held);
  EXPECT_EQ(HitOrder(HIT_SHOT).size(), 3u);
}

// A round that strikes something in a frame longer than its life by more than
// a second still ends at its next step: its slot and weapon are not held for good.
TEST_F(ShotKinds, ARoundThatStrikesInAFrameFarLongerThanItsLifeEndsAtTheNextStep) {
  Weapon* gun = MakeWeapon("gun");
  Set(gun, "BulletSpeed", Variant(40.0f));
  Set(gun, "Range", Variant(20.0f));  // half a second
  // A live round holds a reference to its weapon, so the count from before the first round is what
  // must be reached again at the end.
  const int32_t references = gun->GetRefCount();
  Holder* target = Actor(Vector3(0, 1, 0.5f));
  m_pPhysics->m_Walls[ShootManager::BULLET_MASK] = {Vector2(0.0f, 0.5f), target};
  // With a life of 0.5 s, the frames end before it is over, 1 s after and 3.5 s after.
  for (float frame : {0.25f, 1.5f, 4.0f}) {
    SCOPED_TRACE(testing::Message() << "a frame of " << frame << " s");
    m_aHits.clear();
    BulletRecord* round = m_pShots->AddBullet(gun, Vector3(0, 1, 0), Vector3(0, 1, 1), 1.0f, nullptr);
    ASSERT_NE(round, nullptr);
    // Taken while the round is live, since the check below asks about the slot after the round has
    // ended.
    const uint32_t slot = m_pShots->IndexOf(round);
    Step(frame);
    EXPECT_EQ(HitOrder(HIT_SHOT).size(), 1u);
    // The round has struck once and only has to expire here; a short step is enough.
    Step(0.02f);
    EXPECT_FALSE(m_pShots->IsBulletLive(slot));
    EXPECT_EQ(m_pShots->CountLive().uBullets, 0u);
  }
  EXPECT_EQ(gun->GetRefCount(), references) << "every round let its weapon go";
}

TEST_F(ShotKinds, ABeamIsCutToRangeThenJitteredOnEachAxisByDispersion) {
  struct Case {
    float dispersion, accuracy;
    int32_t trigger;
    float life;
  };
  // The jitter limit is dispersion over accuracy: 0, then 2 / 1 = 2, then 2 / 4 = 0.5. A held beam
  // gets a life of 100000 s instead of its BeamDuration.
  const Case cases[] = {{0.0f, 1.0f, TT_HOLD, 0.5f}, {2.0f, 1.0f, TT_HOLD, 0.5f}, {2.0f, 4.0f, TT_CONTINUOS, 100000.0f}};
  for (const Case& c : cases) {
    Weapon* weapon = Kind("beam", WT_BEAM, c.trigger);
    Set(weapon, "Range", Variant(10.0f));
    Set(weapon, "Dispersion", Variant(c.dispersion));
    // The jitter differs from beam to beam, so the limit is tried on twenty of them.
    for (int i = 0; i < 20; ++i) {
      BeamRecord* beam = m_pShots->AddBeam(weapon, Vector3(0, 1, 0), Vector3(0, 1, 30), c.accuracy);
      ASSERT_NE(beam, nullptr);
      const float k = c.dispersion / c.accuracy;
      EXPECT_LE(std::fabs(beam->vEnd.x - 0.0f), k + 1e-5f);
      EXPECT_LE(std::fabs(beam->vEnd.y - 1.0f), k + 1e-5f);
      // The aim point is 30 away, but the end is first cut to the Range of 10, and the jitter is
      // measured from there.
      EXPECT_LE(std::fabs(beam->vEnd.z - 10.0f), k + 1e-5f);
      if (k == 0.0f) { EXPECT_FLOAT_EQ(Distance(beam->vEnd, Vector3(0, 1, 0)), 10.0f); }
      EXPECT_FLOAT_EQ(beam->fTimeLeft, c.life);
    }
  }
}

TEST_F(ShotKinds, AShortBeamHitsOnceAndAHeldBeamEveryQuarterSecond) {
  Holder* target = Actor(Vector3(0, 0, 5));
  m_pPhysics->m_Multi = [&](size_t, const Vector2&, const Vector2&) { return std::vector<ID>{target->GetSerial()}; };
  struct Case {
    int32_t trigger;
    size_t hits;
  };
  // One second in frames of 0.05 s: the short beam (BeamDuration 2) once, the held one at 0.25, 0.5, 0.75 and 1.0 s.
  for (const Case c : {Case{TT_HOLD, 1u}, Case{TT_CONTINUOS, 4u}}) {
    m_aHits.clear();
    m_pShots->ClearAll();
    Weapon* weapon = Kind(c.trigger == TT_HOLD ? "short" : "held", WT_BEAM, c.trigger);
    // Longer than the second that is stepped below, so the short beam's single hit is not due to
    // the beam running out.
    Set(weapon, "BeamDuration", Variant(2.0f));
    m_pShots->AddBeam(weapon, Vector3(0, 1, 0), Vector3(0, 1, 9), 1.0f);
    Step(0.0f);  // the tick clock starts over with this beam
    // Counting starts here, so the hits expected below must fall within the twenty steps that
    // follow.
    m_aHits.clear();
    for (int i = 0; i < 20; ++i) Step(0.05f);
    EXPECT_EQ(HitOrder(HIT_BEAM).size(), c.hits) << "trigger " << c.trigger;
  }
}

TEST_F(ShotKinds, AHeldBeamStopsATenthShortOfAWallButNotOfACharacter) {
  Weapon* weapon = Kind("held", WT_BEAM, TT_CONTINUOS);
  Set(weapon, "Range", Variant(20.0f));
  Holder* crate = Actor(Vector3(0, 0, 10));
  // The wall answers rays with mask 1 and lies 10 units along the beam, well inside its Range of
  // 20.
  m_pPhysics->m_Walls[1] = {Vector2(0.0f, 10.0f), crate};
  BeamRecord* beam = m_pShots->AddBeam(weapon, Vector3(0, 1, 0), Vector3(0, 1, 20), 1.0f);
  Step(0.01f);
  // The beam is pulled back by a tenth of the distance to the wall, not by a tenth of a unit: 10 -
  // 1 = 9.
  EXPECT_NEAR(beam->vEnd.z, 9.0f, 1e-4f);
  EXPECT_NEAR(beam->vEnd.y, 1.0f, 1e-4f);
  ASSERT_FALSE(m_pPhysics->m_aClosest.empty());
  EXPECT_EQ(m_pPhysics->m_aClosest[0].group, 32u);
}

// A short beam aimed past its Range looks for walls only as far as it reaches.
TEST_F(ShotKinds, AShortBeamsWallTestRunsToItsEndCutToRange) {
  Weapon* weapon = Kind("short", WT_BEAM, TT_HOLD, 200.0f, 5.0f);
  // Fired through a weapon instance, because the wall test checked here belongs to the shot itself
  // and starts at the holder's muzzle. No update is stepped.
  WeaponInstance* held = Hold(weapon, MakeHolder(Vector3(0, 0, 0)));
  ASSERT_TRUE(held->Shoot(Vector3(0, 1, 20), 0, 0, false));
  ASSERT_EQ(m_pPhysics->m_aClosest.size(), 1u);
  const ScriptedPhysics::Ray& ray = m_pPhysics->m_aClosest[0];
  EXPECT_EQ(ray.mask, 1u) << "static walls";
  // Range is measured in 3D: the aim rises 1 unit over 20.
  const Vector2 from(held->GetMuzzle().x, held->GetMuzzle().z);
  // The ray runs in the ground plane, so it covers only the level part of the reach: 5 x 20 /
  // 20.025 = 4.994.
  const float reach = 5.0f * 20.0f / std::sqrt(401.0f);
  EXPECT_NEAR(std::sqrt(Vector2Dot(ray.to - from, ray.to - from)), reach, 1e-3f) << "not to the aim point 20 units off";
}

TEST_F(ShotKinds, ThreeActorsOnTheThreeRaysAreStruckOnceInIdOrderWithAnImpactEach) {
  Weapon* weapon = Kind("beam", WT_BEAM, TT_HOLD);
  GiveImpactFX(weapon);
  Set(weapon, "BeamWidth", Variant(Vector2(2.0f, 2.0f)));
  // Created in the order a, b, c, which is the order of ids the hits are expected in.
  Holder* a = Actor(Vector3(-1, 0, 5));
  Holder* b = Actor(Vector3(0, 0, 5));
  Holder* c = Actor(Vector3(1, 0, 5));
  // Each ray reports some of them, in no particular order, one twice.
  m_pPhysics->m_Multi = [&](size_t ray, const Vector2&, const Vector2&) {
    if (ray == 0) return std::vector<ID>{c->GetSerial(), a->GetSerial()};
    if (ray == 1) return std::vector<ID>{b->GetSerial(), a->GetSerial()};
    return std::vector<ID>{c->GetSerial()};
  };
  // This actor is still struck, but the weapon's own impact is left out for it: 3 hits and 2
  // impacts.
  b->m_bAbsorb = true;
  m_pShots->AddBeam(weapon, Vector3(0, 1, 0), Vector3(0, 1, 9), 1.0f);
  Step(0.01f);
  // The rays name c first and a twice; the result is sorted by id and has each actor once.
  EXPECT_EQ(HitOrder(HIT_BEAM), (std::vector<Holder*>{a, b, c}));
  EXPECT_EQ(weapon->GetEffectCounts().uImpact, 2u) << "the absorbing actor shows its own impact";
  ASSERT_EQ(m_pPhysics->m_aMulti.size(), 3u);
  // The side rays run one half BeamWidth to each side of the middle one.
  EXPECT_NEAR(std::fabs(m_pPhysics->m_aMulti[1].from.x - m_pPhysics->m_aMulti[2].from.x), 2.0f, 1e-5f);
  // A beam with this trigger makes a single pass, so a further step must add no hits.
  Step(0.01f);
  EXPECT_EQ(HitOrder(HIT_BEAM).size(), 3u) << "no second pass";
}

TEST_F(ShotKinds, AnActorThatLeavesTheBeamLosesItsDamageEffect) {
  Weapon* weapon = Kind("held", WT_BEAM, TT_CONTINUOS);
  Holder* a = Actor(Vector3(0, 0, 5));
  Holder* b = Actor(Vector3(0, 0, 6));
  // Read by the ray script at each call, so changing it later makes the second actor leave the
  // beam.
  bool bStays = true;
  m_pPhysics->m_Multi = [&](size_t, const Vector2&, const Vector2&) {
    return bStays ? std::vector<ID>{a->GetSerial(), b->GetSerial()} : std::vector<ID>{a->GetSerial()};
  };
  BeamRecord* beam = m_pShots->AddBeam(weapon, Vector3(0, 1, 0), Vector3(0, 1, 9), 1.0f);
  auto* effectA = GetPlugin<Entity>();
  auto* effectB = GetPlugin<Entity>();
  // As a struck character hands the beam its damage effects.
  WeaponServices::Install();
  ASSERT_NE(GetWeaponHits(), nullptr);
  GetWeaponHits()->AddBeamHitEffect(beam, a, effectA);
  GetWeaponHits()->AddBeamHitEffect(beam, b, effectB);
  WeaponServices::Uninstall();
  // Taken while the beam holds the effect, so letting it go shows as one reference less.
  const int32_t references = effectB->GetRefCount();
  // Longer than the 0.25 s between two passes of a held beam, so a pass runs while both actors are
  // still reported.
  Step(0.3f);
  EXPECT_EQ(beam->aHitEffects.size(), 2u);
  bStays = false;
  // Now 0.6 s in all, past the tick at 0.5 s: the pass no longer finds the second actor and drops
  // its effect.
  Step(0.3f);
  ASSERT_EQ(beam->aHitEffects.size(), 1u);
  EXPECT_EQ(beam->aHitEffects[0].first, a);
  EXPECT_EQ(effectB->GetRefCount(), references - 1);
  m_pShots->ClearAll();
  // The record is a slot in the manager's storage, so it can still be read after the beam has
  // ended.
  EXPECT_TRUE(beam->aHitEffects.empty());
  // The test made both effects, and deletes them only once the beam no longer lists them.
  effectA->Delete();
  effectB->Delete();
}

TEST_F(ShotKinds, ASprayShieldedByACrateHurtsTheCrateOnlyAndShowsNoImpactBehindIt) {
  Weapon* weapon = Kind("flame", WT_SPRAY, TT_HOLD);
  GiveImpactFX(weapon);
  Set(weapon, "Dispersion", Variant(30.0f));
  Holder* crate = Actor(Vector3(0, 0, 4));
  Holder* creature = Actor(Vector3(0, 0, 7));
  m_pPhysics->m_Multi = [&](size_t, const Vector2&, const Vector2&) {
    return std::vector<ID>{creature->GetSerial(), crate->GetSerial()};
  };
  // The closest hit for the spray is the crate at 3.5, in front of the creature at 7, though the
  // rays that report several objects name both.
  m_pPhysics->m_Walls[5] = {Vector2(0.0f, 3.5f), crate};
  SprayRecord* spray = m_pShots->AddSpray(weapon, Vector3(0, 1, 0), Vector3(0, 1, 10));
  ASSERT_NE(spray, nullptr);
  EXPECT_FLOAT_EQ(spray->fTimeLeft, 0.5f) << "a spray lives BeamDuration";
  Step(0.01f);
  // The creature is reported first and still goes unharmed, since the crate stands between it and
  // the spray.
  EXPECT_EQ(HitOrder(HIT_AREA_SHOT), (std::vector<Holder*>{crate}));
  EXPECT_EQ(weapon->GetEffectCounts().uImpact, 1u);
  // The cone's side rays end (1 - cos 30) x 10 to each side of the target.
  ASSERT_EQ(m_pPhysics->m_aMulti.size(), 3u);
  // (1 - 0.866) x 10 = 1.34 to each side.
  const float w = (1.0f - std::cos(30.0f * 0.017453292f)) * 10.0f;
  EXPECT_NEAR(std::fabs(m_pPhysics->m_aMulti[1].to.x), w, 1e-4f);
  EXPECT_NEAR(std::fabs(m_pPhysics->m_aMulti[2].to.x), w, 1e-4f);
}

TEST_F(ShotKinds, AShortSprayPassesOnItsFirstStepThenOnTicksOnly) {
  Weapon* weapon = Kind("flame", WT_SPRAY, TT_HOLD);
  Set(weapon, "BeamDuration", Variant(1.0f));
  // With a BeamDuration of 1 s, passes stop once the spray is older than 0.6 s. The tick at 0.75 s
  // finds 0.25 s of life left and strikes nobody.
  Set(weapon, "SprayDuration", Variant(0.4f));
  Holder* target = Actor(Vector3(0, 0, 5));
  m_pPhysics->m_Multi = [&](size_t, const Vector2&, const Vector2&) { return std::vector<ID>{target->GetSerial()}; };
  Step(0.0f);
  m_pShots->AddSpray(weapon, Vector3(0, 1, 0), Vector3(0, 1, 10));
  // Passes while 0.4 s of life is left: at 0 s, then the ticks at 0.25 and 0.5 s.
  for (int i = 0; i < 30; ++i) Step(0.05f);
  EXPECT_EQ(HitOrder(HIT_AREA_SHOT).size(), 3u);
  EXPECT_EQ(m_pShots->CountLive().uSprays, 0u);
}

TEST_F(ShotKinds, NoPassRunsWhileThePhysicsWorldIsOffAndTheShotWaits) {
  Weapon* weapon = Kind("beam", WT_BEAM, TT_HOLD);
  Set(weapon, "BeamDuration", Variant(0.1f));
  Holder* target = Actor(Vector3(0, 0, 5));
  m_pPhysics->m_Multi = [&](size_t, const Vector2&, const Vector2&) { return std::vector<ID>{target->GetSerial()}; };
  // The script would report the target, so a pass that ran in spite of this would leave a hit in
  // the log.
  m_pPhysics->m_bOn = false;
  m_pShots->AddBeam(weapon, Vector3(0, 1, 0), Vector3(0, 1, 9), 1.0f);
  // Twice the beam's life: with physics on, the beam would have had its pass and expired.
  Step(0.2f);
  EXPECT_TRUE(m_aHits.empty());
  EXPECT_EQ(m_pShots->CountLive().uBeams, 1u) << "its expiry waits with its pass";
}

TEST_F(ShotKinds, ADetonationTellsEveryActiveListedActorOnce) {
  Weapon* bomb = Kind("bomb", WT_EXPLOSION, TT_HOLD);
  Holder* near = Actor(Vector3(1, 0, 0), true);
  Holder* far = Actor(Vector3(50, 0, 0), true);
  Holder* idle = Actor(Vector3(2, 0, 0), true);
  // Still in the registry but inactive, which is what must keep it from being told.
  idle->SetActive(false);
  bomb->Detonate(Vector3(0, 0, 0), 7);
  std::vector<Holder*> told = HitOrder(HIT_DETONATION);
  // Sorted by address on both sides, so the order in which actors are told is not part of the
  // check, while a second call to one of them would still fail it.
  std::sort(told.begin(), told.end());
  std::vector<Holder*> expected{near, far};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(told, expected) << "distance is the actor's to judge";
  // Each actor gets the weapon and the owner id passed to Detonate.
  for (const Holder::Hit& hit : m_aHits) {
    EXPECT_EQ(hit.explosion.pWeapon, bomb);
    EXPECT_EQ(hit.explosion.iOwnerId, 7);
  }
}

TEST_F(ShotKinds, AnExplosionThatIsItsOwnSubWeaponNestsSixDeepThenStops) {
  Weapon* bomb = Kind("chain", WT_EXPLOSION, TT_HOLD);
  // Each detonation fires the sub-weapon, which is the same weapon again, so only the nesting
  // limit ends the chain.
  Set(bomb, "SubWeapon", Variant(static_cast<Scriptable*>(bomb)));
  ASSERT_EQ(bomb->GetSubWeaponMaster(), bomb);
  bomb->Detonate(Vector3(0, 0, 0), -1);
  EXPECT_EQ(bomb->GetEffectCounts().uDetonate, 7u) << "the first and six nested";
  // The slot is emptied so the weapon no longer refers to itself when the tree is torn down.
  Set(bomb, "SubWeapon", Variant());
}

TEST_F(ShotKinds, RadialSubWeaponShotsGoRoundThePointFromPlusZ) {
  Weapon* bullets = Kind("pellet", WT_BULLET, TT_HOLD);
  Set(bullets, "Range", Variant(10.0f));
  Weapon* grenade = Kind("grenade", WT_EXPLOSION, TT_HOLD);
  Set(grenade, "SubWeapon", Variant(static_cast<Scriptable*>(bullets)));
  // The aiming mode that spreads the shots evenly round the point.
  Set(grenade, "SubWeaponAiming", Variant(2));
  Set(grenade, "SubWeaponShots", Variant(4));
  grenade->FireSubWeapon(Vector3(3, 0, 4), Quaternion(0, 0, 0, 1), 9, 0);
  ASSERT_EQ(m_pShots->CountLive().uBullets, 4u);
  // Four shots are 360 / 4 = 90 degrees apart: +z, +x, -z, -x.
  const Vector3 expected[] = {{0, 0, 1}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}};
  for (uint32_t i = 0; i < 4; ++i) {
    // Bullet slots count from 1, and the shots fill them in the order they are fired.
    const BulletRecord& bullet = m_pShots->GetBullet(1 + i);
    EXPECT_NEAR(bullet.vDirection.x, expected[i].x, 1e-5f) << i;
    EXPECT_NEAR(bullet.vDirection.z, expected[i].z, 1e-5f) << i;
    EXPECT_FLOAT_EQ(bullet.vPosition.y, 1.0f) << "shots start 1 unit over the point";
    EXPECT_EQ(bullet.iOwnerId, 9);
  }
  Set(grenade, "SubWeapon", Variant());
}

TEST_F(ShotKinds, ADelayedSubWeaponFiresOnTheFirstUpdateAfterItsDelayAndClearAllDropsIt) {
  Weapon* blast = Kind("blast", WT_EXPLOSION, TT_HOLD);
  Weapon* mine = Kind("mine", WT_EXPLOSION, TT_HOLD);
  Set(mine, "SubWeapon", Variant(static_cast<Scriptable*>(blast)));
  Set(mine, "SubWeaponDelay", Variant(0.5f));
  // With a delay set, the call only queues the shot; nothing detonates until an update has passed
  // the 0.5 s.
  mine->FireSubWeapon(Vector3(0, 0, 0), Quaternion(0, 0, 0, 1), -1, 0);
  EXPECT_EQ(m_pShots->GetDelayedShotCount(), 1u);
  Step(0.2f);
  // 0.4 s so far, still short of the delay. The third step reaches 0.6 s and fires.
  Step(0.2f);
  EXPECT_EQ(blast->GetEffectCounts().uDetonate, 0u);
  Step(0.2f);
  EXPECT_EQ(blast->GetEffectCounts().uDetonate, 1u);
  EXPECT_EQ(m_pShots->GetDelayedShotCount(), 0u);

  const int32_t references = mine->GetRefCount();
  mine->FireSubWeapon(Vector3(0, 0, 0), Quaternion(0, 0, 0, 1), -1, 0);
  // The queued shot holds a reference to the weapon it came from, so that weapon stays alive
  // through the delay.
  EXPECT_EQ(mine->GetRefCount(), references + 1);
  m_pShots->ClearAll();
  EXPECT_EQ(m_pShots->GetDelayedShotCount(), 0u);
  // Dropping the queue gives the reference back, as firing would.
  EXPECT_EQ(mine->GetRefCount(), references);
  // Twice the delay, so a shot left in the queue would fire here and raise the count to 2.
  Step(1.0f);
  EXPECT_EQ(blast->GetEffectCounts().uDetonate, 1u) << "a dropped shot never fires";
  Set(mine, "SubWeapon", Variant());
}

}  // namespace
