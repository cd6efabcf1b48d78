// Target searches, side tests, aim points, body heat and the ultra shot's
// fan, on characters made from the master the program registers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CharacterWorld.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/MapRegistry.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Damage.h"
#include "game/weapons/Weapon.h"

using namespace Corvane;
using CorvaneTest::RunOnce;
using CorvaneTest::TestCharacter;

namespace {

// Far from anything the program placed.
const Vector2 kOrigin(1000.0f, 1000.0f);

// Characters standing in the game's list for one test body.
class Crowd {
 public:
  // Takes each character out of the game's list before deleting it, so the list never holds a dead
  // pointer. A Crowd is declared inside the RunOnce body, so this also runs when a failed ASSERT
  // leaves that body early.
  ~Crowd() {
    for (TestCharacter* c : m_aCharacters) {
      if (Game* game = Game::Get()) game->UnregisterCharacter(c);
      c->Delete();
    }
  }
  // The second coordinate is the world's z: ground points are Vector2 values whose y becomes z,
  // which is why callers pass kOrigin.y here. The returned pointer stays owned by the Crowd and
  // must not be deleted by the test.
  TestCharacter* Add(float x, float z, int32_t team = 1, int32_t type = 5) {
    auto* c = new TestCharacter();
    c->Init();
    SetProperty(Variant(type), c, "CreatureType");
    SetProperty(Variant(team), c, "TeamID");
    c->UseHealth(100.0f, 100.0f);
    c->SetPos(Vector3(x, 0.0f, z));
    if (Game* game = Game::Get()) game->RegisterCharacter(c);
    m_aCharacters.push_back(c);
    return c;
  }

 private:
  std::vector<TestCharacter*> m_aCharacters;
};

// Records what the ultra shot fires.
class RecordingWeapons : public ICharacterWeapons {
 public:
  WeaponShape shape;
  std::vector<Vector3> targets;
  // Starts at a value no test expects, so a later match with -1 proves that FireBullet ran and
  // wrote it.
  int32_t owner = 99;
  bool DescribeWeapon(Scriptable* weapon, WeaponShape* out) override {
    // A null weapon is refused and the output left untouched; for anything else the test's preset
    // shape is copied out, whatever object was passed.
    if (!weapon) return false;
    *out = shape;
    return true;
  }
  bool GetShotOrigin(Scriptable*, Vector3*) override { return false; }
  void FireBullet(Scriptable*, const Vector3&, const Vector3& end, int32_t ownerId) override {
    targets.push_back(end);
    owner = ownerId;
  }
  void FireMeshBullet(Scriptable*, const Vector3&, const Vector3& end, Character*) override { targets.push_back(end); }
  void Detonate(Scriptable*, const Vector3&, int32_t) override {}
  void PlayShootSound(Scriptable*, const Vector3&) override {}
};

}  // namespace

// The characters are added in the order 5, 3, 7, 1, so a sorted result can't come from the list's
// order. With capacity 3 the one at 7 must be pushed out by the later one at 1; a search that
// stopped once full would give 3, 5, 7 instead.
TEST(TargetSearch, ConesKeepTheNearestSortedWithinFortyFiveDegrees) {
  RunOnce([&] {
    Crowd crowd;
    // In the cone ahead (+z) at distances 5, 3, 7 and 1.
    Character* at5 = crowd.Add(kOrigin.x, kOrigin.y + 5.0f);
    Character* at3 = crowd.Add(kOrigin.x, kOrigin.y + 3.0f);
    Character* at7 = crowd.Add(kOrigin.x, kOrigin.y + 7.0f);
    Character* at1 = crowd.Add(kOrigin.x, kOrigin.y + 1.0f);
    struct Case {
      int32_t capacity;
      std::vector<Character*> expected;
    };
    const Case cases[] = {{3, {at1, at3, at5}}, {4, {at1, at3, at5, at7}}, {1, {at1}}};
    for (const Case& c : cases) {
      // Four entries match the largest capacity asked for, and a fresh array for each case keeps
      // an earlier result from passing as a new one.
      Character* found[4] = {};
      const int32_t n = Character::GetCharactersInCone(nullptr, found, c.capacity, 1, kOrigin, Vector2(0.0f, 1.0f), 20.0f);
      // Has to be an ASSERT: the loop below indexes expected up to n, so a count that is too large
      // would read past its end.
      ASSERT_EQ(n, static_cast<int32_t>(c.expected.size())) << "capacity " << c.capacity;
      for (int32_t i = 0; i < n; ++i) EXPECT_EQ(found[i], c.expected[i]) << "capacity " << c.capacity << " entry " << i;
    }
    Character* found[4] = {};
    // A range of 6 keeps the ones at 1, 3 and 5 and drops the one at 7.
    EXPECT_EQ(Character::GetCharactersInCone(nullptr, found, 4, 1, kOrigin, Vector2(0.0f, 1.0f), 6.0f), 3)
        << "beyond the range";
    EXPECT_EQ(Character::GetCharactersInCone(nullptr, found, 4, 2, kOrigin, Vector2(0.0f, 1.0f), 20.0f), 0)
        << "another team";
  });
}

TEST(TargetSearch, TheConeEdgeTheBackAndTheSideFilter) {
  RunOnce([&] {
    Crowd crowd;
    // Places a character 4 units from the origin, with the angle measured from +z: 0 degrees is
    // straight ahead, and positive angles turn towards +x. At 44 degrees that is about 2.78 aside
    // and 2.88 ahead, just inside; at 46 the two swap and it falls outside.
    auto atAngle = [&](float degrees, int32_t team, int32_t type) {
      const float a = degrees * 0.017453292f;
      return crowd.Add(kOrigin.x + std::sin(a) * 4.0f, kOrigin.y + std::cos(a) * 4.0f, team, type);
    };
    Character* in44 = atAngle(44.0f, 1, 5);
    atAngle(46.0f, 1, 5);
    atAngle(180.0f, 1, 5);
    atAngle(-90.0f, 1, 5);
    Character* found[4] = {};
    ASSERT_EQ(Character::GetCharactersInCone(nullptr, found, 4, 1, kOrigin, Vector2(0.0f, 1.0f), 10.0f), 1);
    EXPECT_EQ(found[0], in44);
    // Exactly 45 degrees, on the ground axes: outside.
    crowd.Add(kOrigin.x + 3.0f, kOrigin.y + 3.0f, 3, 5);
    // The character on the edge has team 3 to itself, so the expected 0 speaks for it alone. Its
    // offsets are the plain numbers 3 and 3 rather than a sine and cosine, so rounding can't tip
    // it to either side of the edge.
    EXPECT_EQ(Character::GetCharactersInCone(nullptr, found, 4, 3, kOrigin, Vector2(0.0f, 1.0f), 10.0f), 0);

    // From a player of team 0: -1 finds the enemies, -2 the team mates.
    Character* searcher = crowd.Add(kOrigin.x, kOrigin.y, 0, 1);
    Character* mate = crowd.Add(kOrigin.x, kOrigin.y + 2.0f, 0, 2);
    Character* foe = crowd.Add(kOrigin.x - 0.5f, kOrigin.y + 2.5f, 1, 5);
    // The searcher is on team 0 too and stands on the search origin at distance 0. With room for
    // one result, it would take the mate's place if the search didn't leave it out.
    ASSERT_EQ(Character::GetCharactersInCone(searcher, found, 1, -2, kOrigin, Vector2(0.0f, 1.0f), 10.0f), 1);
    EXPECT_EQ(found[0], mate);
    // The mate at 2 is nearer than the foe at about 2.55, so the side has to be tested before a
    // character may claim the single place.
    ASSERT_EQ(Character::GetCharactersInCone(searcher, found, 1, -1, kOrigin, Vector2(0.0f, 1.0f), 10.0f), 1);
    EXPECT_EQ(found[0], foe);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Comparisons with NaN are false, so a search that merely rejects what is too far would let
    // everybody through. A NaN origin has to find nobody.
    EXPECT_EQ(Character::GetCharactersInCone(searcher, found, 4, -1, Vector2(nan, 0.0f), Vector2(0.0f, 1.0f), 10.0f), 0);
  });
}

// The charge strike's choice from the map's actor list: in the cone from where
// the rush began and within reach (the target's size counts), in the list's
// order, the attacker, unlisted characters and other actors left out; it
// agrees with IsInReach and the cone one by one.
TEST(TargetSearch, TheStrikeChoosesListedActorsInTheConeAndInReach) {
  RunOnce([&] {
    Crowd crowd;
    struct Placed {
      const char* label;
      // Offsets from the attacker, while the cone starts one unit behind it. For "ahead" that
      // makes 2.5 forward and 0.3 aside, where 30 degrees allow about 1.44. For "aside" it is 1.3
      // forward and 2.0 aside, where about 0.75 is allowed.
      float dx, dz, size;
      int32_t team;
      // The expected choice with the cone switched on and off. Reach and listing count in both, so
      // noCone differs from inCone just for those that are in reach but outside the cone.
      bool listed, inCone, noCone;
    } table[] = {
        {"ahead", 0.3f, 1.5f, 0.5f, 2, true, true, true},
        {"a team mate ahead (the team is the strike's test)", -0.2f, 1.5f, 0.5f, 1, true, true, true},
        {"aside: in reach, out of the cone", 2.0f, 0.3f, 0.5f, 2, true, false, true},
        {"ahead beyond reach", 0.0f, 3.0f, 0.5f, 2, true, false, false},
        {"behind the rush's start, in reach", 0.0f, -1.5f, 0.5f, 2, true, false, true},
        {"a big one whose size brings it in reach", 0.0f, 3.5f, 4.0f, 2, true, true, true},
        {"ahead but not listed", 0.1f, 1.0f, 0.5f, 2, false, false, false},
    };
    TestCharacter* attacker = crowd.Add(kOrigin.x, kOrigin.y, 1);
    SetProperty(Variant(Vector2(0.5f, 1.8f)), attacker, "CharSize");
    SetProperty(Variant(2.0f), attacker, "MeleeRange");
    // The attacker is listed as well and stands inside its own cone, one unit from the start, so
    // its absence from the result shows that it is left out on purpose.
    MapRegistry::RegisterGameActor(attacker);
    std::vector<TestCharacter*> placed;
    for (const Placed& p : table) {
      TestCharacter* c = crowd.Add(kOrigin.x + p.dx, kOrigin.y + p.dz, p.team);
      SetProperty(Variant(Vector2(p.size, 1.8f)), c, "CharSize");
      // An unlisted character is still in the game's character list through Add, which shows that
      // the strike reads the map's list and not that one.
      if (p.listed) MapRegistry::RegisterGameActor(c);
      placed.push_back(c);
    }
    auto* plain = new GameActor();  // neither a character nor a map actor
    plain->SetPos(Vector3(kOrigin.x, 0.0f, kOrigin.y + 1.0f));
    // It stands one unit ahead, inside the cone, so its position gives no reason to leave it out.
    MapRegistry::RegisterGameActor(plain);

    // The rush began one unit behind, heading +z, 30 degrees each side.
    Actions::StrikeCone cone;
    cone.Start = Vector2(kOrigin.x, kOrigin.y - 1.0f);
    cone.Dir = Vector2(0.0f, 1.0f);
    cone.Cone = true;
    cone.Tan = std::tan(30.0f * 0.017453292f);
    for (bool withCone : {true, false}) {
      cone.Cone = withCone;
      // The vector goes in already holding an actor that must not be chosen, so the comparison
      // below also checks that the call drops old contents instead of adding to them.
      std::vector<GameActor*> chosen = {plain};
      attacker->CombatStrikeTargets(cone, 2.0f, &chosen);
      std::vector<GameActor*> expected;
      for (size_t i = 0; i < placed.size(); ++i) {
        const bool in = withCone ? table[i].inCone : table[i].noCone;
        // Expected entries are gathered in the order of placing, which is also the order of
        // registration, so the comparison checks order as well as membership.
        if (in) expected.push_back(placed[i]);
        // The unlisted character is expected out because of the list, not its position, so
        // comparing it with the cone and reach tests would mean nothing.
        if (!table[i].listed) continue;
        const Vector3& at = placed[i]->GetPos();
        EXPECT_EQ(in, cone.Holds(at.x, at.z) && attacker->IsInReach(placed[i], 2.0f))
            << table[i].label << (withCone ? "" : " (no cone)");
      }
      EXPECT_EQ(chosen, expected) << (withCone ? "with the cone" : "without a cone");
    }
    // The map's list must let go of an actor before it is deleted. The Crowd's destructor leaves
    // just the game's list, so the characters are taken out of the map's list here, while they
    // still exist.
    MapRegistry::UnregisterGameActor(plain);
    plain->Delete();
    for (TestCharacter* c : placed) MapRegistry::UnregisterGameActor(c);
    MapRegistry::UnregisterGameActor(attacker);
  });
}

TEST(TargetSearch, SidesAndHostileTypes) {
  struct Case {
    int32_t a, b;
    bool hostile;
  };
  // Types 0 and 3 are each hostile to 5, checked once in either order, while 4 is hostile to
  // neither 0 nor 5.
  const Case cases[] = {{0, 5, true}, {5, 3, true}, {0, 1, false}, {5, 6, false}, {4, 5, false}, {0, 4, false}};
  for (const Case& c : cases) EXPECT_EQ(Character::AreHostileTypes(c.a, c.b), c.hostile) << c.a << " " << c.b;
  RunOnce([&] {
    Crowd crowd;
    Character* player = crowd.Add(0.0f, 0.0f, 0, 0);
    Character* creature = crowd.Add(0.0f, 0.0f, 0, 5);
    // Types 0 and 5 are hostile by the table above, yet a shared team puts them on one side: the
    // team outweighs the type.
    EXPECT_TRUE(Character::IsSameSide(creature, player)) << "same team";
    EXPECT_TRUE(Character::IsSameSide(creature, nullptr)) << "without a searcher creatures are one side";
    EXPECT_FALSE(Character::IsSameSide(player, nullptr));
  });
  WeaponShape beam;
  beam.iWeaponType = 2;
  EXPECT_EQ(GetShotSpeed(&beam), 999999.0f);
  WeaponShape mesh;
  mesh.iWeaponType = 3;
  mesh.fMeshSpeedZ = 10.0f;
  EXPECT_EQ(GetShotSpeed(&mesh), 10.0f);
}

TEST(TargetSearch, EnemiesByTeam) {
  struct Case {
    int32_t a, b;
    bool enemies;
  };
  // Team -1 has no enemies, from either side of the question, so differing numbers alone don't
  // make two characters enemies.
  const Case cases[] = {{0, 1, true}, {1, 0, true}, {2, 2, false}, {-1, 0, false}, {0, -1, false}, {-1, -1, false}};
  RunOnce([&] {
    Crowd crowd;
    for (const Case& c : cases) {
      // The creature types are left alike: only the teams decide.
      Character* a = crowd.Add(0.0f, 0.0f, c.a, 5);
      Character* b = crowd.Add(0.0f, 0.0f, c.b, 5);
      EXPECT_EQ(Character::AreEnemies(a, b), c.enemies) << c.a << " " << c.b;
    }
    Character* one = crowd.Add(0.0f, 0.0f, 1, 0);
    EXPECT_FALSE(Character::AreEnemies(one, nullptr));
    EXPECT_FALSE(Character::AreEnemies(nullptr, one));
  });
}

TEST(TargetSearch, TheUltraShotFansItsBulletsAroundTheAim) {
  // Declared outside the RunOnce body so that the recorded shots outlive it and can be checked
  // afterwards.
  RecordingWeapons weapons;
  weapons.shape.iWeaponType = 0;
  weapons.shape.iBulletCount = 5;
  // Five bullets 10 degrees apart, centred on the aim, give -20, -10, 0, 10 and 20 degrees.
  weapons.shape.iBulletSpread = 10;
  RunOnce([&] {
    // The program installed the weapons' service at start-up.
    ICharacterWeapons* previous = ServiceSlot<ICharacterWeapons>::Exchange(&weapons);
    Crowd crowd;
    TestCharacter* shooter = crowd.Add(0.0f, 0.0f, 1, 5);
    shooter->UseForward(Vector2(0.0f, 1.0f));
    Variant args[1] = {Variant(static_cast<Scriptable*>(shooter))};
    Variant result;
    shooter->ShootUltraFN(&result, 1, args);
    EXPECT_EQ(result.ToInt(), 0);
    // The slot holds a pointer to a local of this test, so the earlier service must be back before
    // that local goes away.
    ServiceSlot<ICharacterWeapons>::Set(previous);
  });
  ASSERT_EQ(weapons.targets.size(), 5u);
  EXPECT_EQ(weapons.owner, -1) << "a creature fires as nobody's";
  const float expected[] = {-20.0f, -10.0f, 0.0f, 10.0f, 20.0f};
  for (size_t i = 0; i < 5; ++i) {
    const Vector3& t = weapons.targets[i];
    const float off = std::atan2(t.x, t.z) * 57.29578f;
    // Compares sizes without signs, so the fan may run from left to right or the other way. The
    // check after the loop then makes sure that the two ends lie on opposite sides.
    EXPECT_NEAR(std::fabs(off), std::fabs(expected[i]), 0.01f) << i;
    EXPECT_NEAR(std::sqrt(t.x * t.x + t.z * t.z), 10.0f, 1e-3f) << i;
  }
  EXPECT_NEAR(std::atan2(weapons.targets[0].x, weapons.targets[0].z) * 57.29578f,
              -std::atan2(weapons.targets[4].x, weapons.targets[4].z) * 57.29578f, 0.01f)
      << "symmetric";
}

// Offsets that are not finite numbers fire nothing and say so; finite ones
// move the shot.
TEST(TargetSearch, TheUltraShotRefusesOffsetsThatAreNotNumbers) {
  const float nan = std::nanf(""), inf = INFINITY;
  struct Case {
    const char* label;
    Vector3 start, end;
    bool fires;
  } cases[] = {
      {"finite", Vector3(1.0f, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 5.0f), true},
      {"a NaN start", Vector3(nan, 0.0f, 0.0f), Vector3(1.0f, 0.0f, 5.0f), false},
      {"a NaN end", Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, nan, 5.0f), false},
      {"an infinite end", Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, inf), false},
  };
  RunOnce([&] {
    ICharacterWeapons* previous = ServiceSlot<ICharacterWeapons>::Get();
    Crowd crowd;
    TestCharacter* shooter = crowd.Add(0.0f, 0.0f, 1, 5);
    shooter->UseForward(Vector2(0.0f, 1.0f));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      // A new recorder for each case starts with no targets, so the count below belongs to this
      // case alone.
      RecordingWeapons weapons;
      weapons.shape.iWeaponType = 0;
      weapons.shape.iBulletCount = 1;
      ServiceSlot<ICharacterWeapons>::Set(&weapons);
      Variant args[3] = {Variant(static_cast<Scriptable*>(shooter)), Variant(c.start), Variant(c.end)};
      Variant result;
      // Lives for one case, so an error logged by a refused shot can't be mistaken for one from
      // the next.
      Corvane::Test::ScopedLogCapture log;
      shooter->ShootUltraFN(&result, 3, args);
      EXPECT_EQ(weapons.targets.size(), c.fires ? 1u : 0u);
      EXPECT_EQ(log.Contains("Character::ShootUltra->ERROR: the shot's offsets are not finite numbers"), !c.fires);
      if (c.fires && !weapons.targets.empty()) {
        // The aim point lies 10 units ahead and the end offset adds 5, which makes 15.
        EXPECT_NEAR(weapons.targets[0].z, 15.0f, 1e-4f);
      }
    }
    // Comes after the loop because the last case's recorder, to which the slot still points, is
    // already gone.
    ServiceSlot<ICharacterWeapons>::Set(previous);
  });
}

TEST(TargetSearch, TheAimLeadsAMovingTargetByTheFlightTime) {
  RunOnce([&] {
    Crowd crowd;
    TestCharacter* shooter = crowd.Add(0.0f, 0.0f, 1, 5);
    TestCharacter* target = crowd.Add(0.0f, 20.0f, 2, 5);
    SetProperty(Variant(3.0f), target, "Speed");
    // Has length 2 on purpose: the lead must come from the direction alone, with the pace taken
    // from Speed.
    target->GetRunner().MoveDirection = Vector2(2.0f, 0.0f);
    target->GetRunner().TranslationFactor = 1.0f;
    // Without a held weapon instance: the target's position.
    const Vector3 plain = shooter->GetAimPoint(target, Vector3(0.0f, 0.0f, 0.0f));
    EXPECT_FLOAT_EQ(plain.x, 0.0f);
    EXPECT_FLOAT_EQ(plain.z, 20.0f);
    // A pistol's bullets fly 40 units a second: half a second of the run ahead, at the middle of the body.
    WeaponManager* weapons = WeaponManager::Get();
    Weapon* pistol = weapons ? weapons->FindWeapon("Desert_Eagle") : nullptr;
    ASSERT_NE(pistol, nullptr);
    shooter->SetWeaponValue(pistol);
    const Vector3 led = shooter->GetAimPoint(target, Vector3(0.0f, 0.0f, 0.0f));
    // 20 units at 40 a second take 0.5 s, and at speed 3 the target runs 1.5 in that time. Using
    // the direction's length of 2 as well would give 3.
    EXPECT_NEAR(led.x, 1.5f, 1e-4f);
    EXPECT_NEAR(led.z, 20.0f, 1e-4f);
    EXPECT_NEAR(led.y, -target->GetModelOffset().y + 0.9f, 1e-4f);
    // A length of about 0.14 counts as no movement. Were it treated as a direction, the lead on x
    // would be about 1.06.
    target->GetRunner().MoveDirection = Vector2(0.1f, 0.1f);
    EXPECT_NEAR(shooter->GetAimPoint(target, Vector3(0.0f, 0.0f, 0.0f)).x, 0.0f, 1e-4f) << "standing still";
    shooter->SetWeaponValue(nullptr);
    // No target: 100 units ahead.
    shooter->UseForward(Vector2(0.0f, 1.0f));
    const Vector3 ahead = shooter->GetAimPoint(nullptr, Vector3(0.0f, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(ahead.z, 100.0f);
  });
}

TEST(BodyHeat, ClampsAndBatchesAQuarterSecondApart) {
  RunOnce([&] {
    Crowd crowd;
    TestCharacter* c = crowd.Add(0.0f, 0.0f);
    c->UseBodyHeat(100.0f, 100.0f);
    // With true the change takes effect at once: 100 + 500 stops at the upper bound of 200, and
    // 200 - 500 below stops at -100.
    c->ChangeBodyHeat(500.0f, true);
    EXPECT_FLOAT_EQ(c->GetBodyHeat(), 200.0f);
    c->ChangeBodyHeat(-500.0f, true);
    EXPECT_FLOAT_EQ(c->GetBodyHeat(), -100.0f);
    // Infinity is not clamped to 200 but ignored, so the heat keeps the -100 left by the change
    // before.
    c->ChangeBodyHeat(std::numeric_limits<float>::infinity(), true);
    EXPECT_FLOAT_EQ(c->GetBodyHeat(), -100.0f) << "refused";

    c->UseBodyHeat(100.0f, 100.0f);
    c->ChangeBodyHeat(10.0f, false);
    c->ChangeBodyHeat(5.0f, false);
    EXPECT_FLOAT_EQ(c->GetBodyHeat(), 100.0f) << "pending until applied";
    EXPECT_FLOAT_EQ(c->GetPendingBodyHeat(), 15.0f);
    // Called by hand, so the test doesn't have to wait for time to pass.
    c->ApplyPendingBodyHeat();
    EXPECT_FLOAT_EQ(c->GetBodyHeat(), 115.0f) << "two changes applied together";
    // The pending sum must be emptied once applied, or the same 15 would be added again next time.
    EXPECT_FLOAT_EQ(c->GetPendingBodyHeat(), 0.0f);
    // 115 + 1000 goes far over the bound, so a batched change needs the same clamp as an immediate
    // one.
    c->ChangeBodyHeat(1000.0f, false);
    c->ApplyPendingBodyHeat();
    EXPECT_FLOAT_EQ(c->GetBodyHeat(), 200.0f) << "clamped when applied";
    c->RestoreBodyHeat();
    EXPECT_FLOAT_EQ(c->GetBodyHeat(), 100.0f);
  });
}
