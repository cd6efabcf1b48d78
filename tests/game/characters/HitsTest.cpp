// Hits on characters by kind: who the attacker is, the reach of explosions,
// the hit radius, refusals, the hit score, the blood decal, a hit that
// another peer decides, and the extension that passes its hits on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "CharacterWorld.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/render/Material.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "game/characters/Damage.h"
#include "game/characters/GameActorExtension.h"

namespace HitsTests {

using namespace Corvane;
using CorvaneTest::RunOnce;
using CorvaneTest::TestCharacter;

namespace {

// OnHit returns an int32_t that carries the bits of a float. Copying the bytes reads them back
// without breaking the aliasing rules; a cast would convert the number instead. All bits zero is
// 0.0, so a refused hit can also be compared with plain 0.
float FromBits(int32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

// Hands the struck character the hit it was given.
class FixedHits : public IWeaponHits {
 public:
  WeaponHit hit;
  // Answers true whatever it is asked about, so a hit that does nothing was refused by the
  // character and not for want of a record. Tests change the hit member between calls.
  bool DescribeHit(int32_t, void*, WeaponHit* out) override {
    *out = hit;
    return true;
  }
  Entity* SpawnDamageFX(PluginNode*, const Vector3&, const Quaternion&) override { return nullptr; }
  void AddBeamHitEffect(void*, GameActor*, Entity*) override {}
};

// Notes each decal's name and target at the same index of two lists and creates nothing, so no
// entity has to be cleaned up.
class RecordingBlood : public IBloodEffects {
 public:
  std::vector<std::string> decals;
  std::vector<Entity*> targets;
  Entity* CreateDecal(const char* name, Scriptable*, float, const Vector3&, Entity* target, float, float) override {
    decals.push_back(name);
    targets.push_back(target);
    return nullptr;
  }
  Entity* CreateBloodParticle(const Vector3&, const Quaternion&, Entity*) override { return nullptr; }
};

// Passes for a player where the code asks IsPlayer, while keeping the test character's direct
// setters. It is not a Player object, so it must not be cast to one.
class PlayerStandIn : public TestCharacter {
 public:
  bool IsPlayer() const override { return true; }
};

// Makes a character of the wanted class, with full health and a hit factor of 1, standing at the
// given place. The type goes through the property setter, so only 0 to 35 are of use here. The
// caller deletes the result.
template <class C = TestCharacter>
C* Make(int32_t type, int32_t team, const Vector3& at) {
  auto* c = new C();
  c->Init();
  SetProperty(Variant(type), c, "CreatureType");
  SetProperty(Variant(team), c, "TeamID");
  c->UseHealth(100.0f, 100.0f);
  c->GetRunner().HitFactor = 1.0f;
  c->SetPos(at);
  return c;
}

// A shot along +z that strikes one unit in front of the origin, with a range of 10 and no repel.
// An attacker of -1 stands for nobody. The side rule is left to the tests, which set it on the
// returned record.
WeaponHit Shot(float damage, int32_t attacker) {
  WeaponHit hit;
  hit.weapon.fDamage = damage;
  hit.weapon.fRepelForce = 0.0f;
  hit.weapon.fRange = 10.0f;
  hit.vPoint = Vector3(0.0f, 1.0f, -1.0f);
  hit.vDirection = Vector3(0.0f, 0.0f, 1.0f);
  hit.iAttackerId = attacker;
  return hit;
}

// Runs body with the fixed hits and the recording blood in their slots.
template <class Body>
void WithDoubles(FixedHits& hits, RecordingBlood& blood, Body body) {
  // Exchange hands back the service that was in the slot, and it is put back after body returns.
  // The doubles live on the caller's stack, so they must not stay in the slots any longer. A
  // failed ASSERT inside body leaves only body, so the services are restored then too.
  IWeaponHits* oldHits = ServiceSlot<IWeaponHits>::Exchange(&hits);
  IBloodEffects* oldBlood = ServiceSlot<IBloodEffects>::Exchange(&blood);
  body();
  ServiceSlot<IWeaponHits>::Set(oldHits);
  ServiceSlot<IBloodEffects>::Set(oldBlood);
}

}  // namespace

TEST(CharacterHits, ExplosionsReachAndRefusals) {
  struct Case {
    const char* label;
    int32_t kind;
    float distance;  // from the point of the hit, in units of Range
    bool invulnerable;
    float hitFactor;
    float expected;
  };
  // An explosion reaches a little past the weapon's range: with a range of 10 it still hurts at
  // 10.5 and no longer at 11.5, so the limit lies between the two. Inside it the damage does not
  // fall off; the full 20 arrive even at 10.5. The last two rows would hit but for the target's
  // own state.
  const Case cases[] = {
      {"explosion at 1.05 x Range", HIT_DETONATION, 1.05f, false, 1.0f, 20.0f},
      {"explosion at 1.15 x Range", HIT_DETONATION, 1.15f, false, 1.0f, 0.0f},
      {"shot", HIT_SHOT, 0.1f, false, 1.0f, 20.0f},
      {"area shot", HIT_AREA_SHOT, 0.5f, false, 1.0f, 20.0f},
      {"invulnerable", HIT_SHOT, 0.1f, true, 1.0f, 0.0f},
      {"hit factor 0", HIT_SHOT, 0.1f, false, 0.0f, 0.0f},
  };
  std::vector<std::string> failures;
  RunOnce([&] {
    FixedHits hits;
    RecordingBlood blood;
    WithDoubles(hits, blood, [&] {
      for (const Case& c : cases) {
        TestCharacter* target = Make(5, 1, Vector3(0.0f, 0.0f, 0.0f));
        SetProperty(Variant(c.invulnerable), target, "Invulnerable");
        // Overwrites the 1 from Make, so it must follow it.
        target->GetRunner().HitFactor = c.hitFactor;
        // Nobody's shot: a creature counts as on its side, hurt by FriendlyFireFactor.
        hits.hit = Shot(20.0f, -1);
        // Configuration 1 lets a hit on the own side through, and the factor of 1 keeps it at the
        // full 20. Under configuration 0 a shot from nobody would do nothing to a type 5, and each
        // row would read 0.
        hits.hit.weapon.iFireConfiguration = 1;
        hits.hit.weapon.fFriendlyFireFactor = 1.0f;
        // The target stands at the origin, so moving the point back along z by share x range sets
        // the distance: 1.05 x 10 puts it at z = -10.5.
        hits.hit.vPoint = Vector3(0.0f, 0.0f, -c.distance * hits.hit.weapon.fRange);
        const float damage = FromBits(target->OnHit(c.kind, &hits, 0));
        if (std::fabs(damage - c.expected) > 1e-4f)
          failures.push_back(std::string(c.label) + ": " + std::to_string(damage));
        if (std::fabs(target->GetHealth() - (100.0f - c.expected)) > 1e-4f)
          failures.push_back(std::string(c.label) + ": health " + std::to_string(target->GetHealth()));
        target->Delete();
      }
    });
  });
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST(CharacterHits, TheRadiusQueryAndBadRecords) {
  RunOnce([&] {
    TestCharacter* target = Make(5, 1, Vector3());
    SetProperty(Variant(Vector2(0.5f, 1.8f)), target, "CharSize");
    // The radius query needs no hit record, hence the null. The answer is half the width in
    // CharSize, 0.5 / 2 = 0.25, and comes back as float bits like a damage.
    EXPECT_FLOAT_EQ(FromBits(target->OnHit(HIT_RADIUS_QUERY, nullptr, 0)), 0.25f);
    FixedHits hits;
    RecordingBlood blood;
    WithDoubles(hits, blood, [&] {
      hits.hit = Shot(20.0f, -1);
      // One NaN in the direction spoils the whole record: the hit returns 0 and the health stays
      // as it was.
      hits.hit.vDirection.x = std::nanf("");
      EXPECT_EQ(target->OnHit(HIT_SHOT, &hits, 0), 0);
      EXPECT_EQ(target->OnHit(9, &hits, 0), 0) << "no such kind";
    });
    EXPECT_FLOAT_EQ(target->GetHealth(), 100.0f);
    target->Delete();
  });
}

TEST(CharacterHits, APlayersShotScoresAndLeavesADecal) {
  struct Table {
    const char* script;
    int32_t factor;  // points per unit of damage for creature type 5
  };
  // A plain table is read as it stands; one that answers through __index still scores.
  const Table tables[] = {{"EnemyScoreTable = {0, 0, 0, 0, 0, 2}", 2},
                          {"EnemyScoreTable = setmetatable({}, "
                           "{__index = function(t, i) return i == 6 and 3 or 0 end})",
                           3}};
  // Chosen so that the points come out uneven and the rounding shows. The score is cut and not
  // rounded: 9.375 x 2 = 18.75 gives 18, and 12.5 x 3 = 37.5 gives 37.
  const float damages[] = {12.5f, 9.375f};
  RunOnce([&] {
    Game* game = Game::Get();
    ASSERT_NE(game, nullptr);
    PlayerStandIn* shooter = Make<PlayerStandIn>(0, 0, Vector3(0.0f, 0.0f, -5.0f));
    // The shooter carries the local player's id and is put into slot 0, so that the points land in
    // that slot's score.
    SetProperty(Variant(game->GetLocalPlayerId()), shooter, "NetworkID");
    PlayerSlot& slot = game->GetSlot(0);
    PluginNode* previous = slot.pCharacter;
    slot.pCharacter = shooter;
    Material* splat = new Material();
    FixedHits hits;
    RecordingBlood blood;
    WithDoubles(hits, blood, [&] {
      for (const Table& table : tables) {
        ScriptManager::Get()->ExecuteString(table.script, nullptr);
        for (const float damage : damages) {
          // The score adds up over hits, so each one starts from 0.
          slot.iScore = 0;
          // A zombie of creature type 5 scores EnemyScoreTable[6] per unit of damage.
          TestCharacter* zombie = Make(5, 1, Vector3());
          SetProperty(Variant(static_cast<Scriptable*>(splat)), zombie, "SplatMaterial");
          // Twice the expected damage goes in, because the friendly factor halves it again: 25
          // fired, 12.5 taken.
          hits.hit = Shot(damage * 2.0f, game->GetLocalPlayerId());
          hits.hit.weapon.fFriendlyFireFactor = 0.5f;
          hits.hit.weapon.iFireConfiguration = 1;
          // Make put the zombie on team 1; moving it to the shooter's team 0 is what brings the
          // friendly factor into play.
          SetProperty(Variant(0), zombie, "TeamID");
          // Same team: FriendlyFireFactor 0.5 halves the weapon's damage.
          EXPECT_FLOAT_EQ(FromBits(zombie->OnHit(HIT_SHOT, &hits, 0)), damage);
          EXPECT_EQ(slot.iScore, static_cast<int32_t>(damage * static_cast<float>(table.factor)))
              << table.script << ": " << damage;
          // The splat material is shared by all the zombies and deleted once at the end, so each
          // one lets go of it first.
          SetProperty(Variant(static_cast<Scriptable*>(nullptr)), zombie, "SplatMaterial");
          zombie->Delete();
        }
      }
    });
    // Two tables with two damages each make four hits, and each must leave exactly one decal.
    ASSERT_EQ(blood.decals.size(), 4u);
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // of the decal's name.
    EXPECT_EQ(blood.decals[0].rfind("ZTemp/_decal/", 0), 0u) << blood.decals[0];
    // The slot gives up the shooter before it is deleted.
    slot.pCharacter = previous;
    slot.iScore = 0;
    shooter->Delete();
    splat->Delete();
  });
}

TEST(CharacterHits, AClientTakesNoHitFromAnotherPeersPlayer) {
  RunOnce([&] {
    Game* game = Game::Get();
    ASSERT_NE(game, nullptr);
    PlayerStandIn* remote = Make<PlayerStandIn>(1, 0, Vector3(0.0f, 0.0f, -5.0f));
    // Any id other than the local one marks the shooter as another peer's player; the refusal
    // below rests on that difference.
    SetProperty(Variant(game->GetLocalPlayerId() + 77), remote, "NetworkID");
    remote->SetName(String("RemotePlayer"));
    TestCharacter* target = Make(5, 1, Vector3());
    DamageWeapon gun;
    gun.fDamage = 30.0f;
    // Turns the running game into a client. The game object outlives this test, so the value is
    // set back below.
    SetProperty(Variant(1), game, "GameType");
    // Found through the slots: the remote player stands in slot 1.
    PlayerSlot& slot = game->GetSlot(1);
    PluginNode* previous = slot.pCharacter;
    slot.pCharacter = remote;
    // Both ways in must refuse, the weapon path and the plain damage call after it; a check in
    // only one of them would let the other change the health here before the deciding peer has
    // spoken.
    EXPECT_EQ(target->ApplyWeaponDamage(1.0f, &gun, Vector3(0.0f, 0.0f, 1.0f), remote->GetNetworkID()), 0.0f);
    EXPECT_EQ(target->ApplyDamage(DT_NORMAL, 30.0f, 0.0f, &gun, remote->GetNetworkID(), false, false, true, 0.0f),
              0.0f);
    EXPECT_FLOAT_EQ(target->GetHealth(), 100.0f);
    // What the deciding peer sends is applied, within [0, maximum].
    target->ApplyDamage(DT_NORMAL, 30.0f, 0.0f, &gun, remote->GetNetworkID(), false, true, false, 250.0f);
    // The received health replaces the old one and the 30 points are not taken off again. The 250
    // that was sent is cut to the maximum of 100.
    EXPECT_FLOAT_EQ(target->GetHealth(), 100.0f);
    SetProperty(Variant(0), game, "GameType");
    slot.pCharacter = previous;
    target->Delete();
    remote->Delete();
  });
}

TEST(GameActorExtensionTest, OwnerOnlyActorsAndNoHitOutsideAScene) {
  RunOnce([&] {
    TestCharacter* owner = Make(5, 1, Vector3());
    auto* extension = new GameActorExtension();
    extension->Init();
    SetProperty(Variant(static_cast<Scriptable*>(owner)), extension, "Owner");
    EXPECT_EQ(extension->GetOwner(), owner);
    // A Material is a Scriptable, so the property accepts the value, but it is no game actor and
    // cannot take a hit.
    Material* notAnActor = new Material();
    SetProperty(Variant(static_cast<Scriptable*>(notAnActor)), extension, "Owner");
    EXPECT_EQ(extension->GetOwner(), owner) << "a non-actor leaves the owner in place";
    SetProperty(Variant("Bip01 Spine1"), extension, "Bone");
    // A bone that cannot be found gives -1, and setting its name is not an error.
    EXPECT_EQ(extension->GetBoneIndex(), -1) << "the owner has no skinned model";
    FixedHits hits;
    RecordingBlood blood;
    WithDoubles(hits, blood, [&] {
      hits.hit = Shot(20.0f, -1);
      // Configuration 1 keeps the side rule from refusing the hit outright, so that the zero below
      // points to the missing scene.
      hits.hit.weapon.iFireConfiguration = 1;
      EXPECT_EQ(extension->OnHit(HIT_SHOT, &hits, 0), 0);
    });
    EXPECT_FLOAT_EQ(owner->GetHealth(), 100.0f) << "outside a scene nothing is passed on";
    // The extension goes before the owner it refers to.
    extension->Delete();
    notAnActor->Delete();
    owner->Delete();
  });
}

// Owners that would lead a hit back round to the extension are refused and
// logged: itself, an extension riding on it, a longer circle, and a chain
// longer than the walk follows; a chain of extensions ends at its character.
TEST(GameActorExtensionTest, AnOwnerThatClosesACircleOrRunsTooLongIsRefused) {
  RunOnce([&] {
    TestCharacter* owner = Make(5, 1, Vector3());
    std::vector<GameActorExtension*> chain;
    // The first extension sits on the character and each later one on the one before, so the owner
    // of chain[i] is chain[i - 1]. This builds the longest chain that is still accepted.
    for (int32_t i = 0; i < GameActorExtension::MAX_CHAIN; ++i) {
      auto* extension = new GameActorExtension();
      extension->Init();
      GameActor* below = chain.empty() ? static_cast<GameActor*>(owner) : chain.back();
      SetProperty(Variant(static_cast<Scriptable*>(below)), extension, "Owner");
      chain.push_back(extension);
    }
    EXPECT_EQ(chain.back()->GetOwner(), chain[chain.size() - 2]) << "a chain the walk still follows";
    struct Case {
      const char* label;
      size_t extension, owner;  // indexes into the chain
      const char* message;
    };
    // Each row sets a new owner that already leads back to the extension. In the last, 7 rides on
    // 6, 5, 4 and then 3, so giving 3 the owner 7 would close a circle of five.
    const Case cases[] = {
        {"itself", 0, 0, "leads back to the extension"},
        {"the one riding on it", 0, 1, "leads back to the extension"},
        {"a circle of five", 3, 7, "leads back to the extension"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      GameActor* before = chain[c.extension]->GetOwner();
      Corvane::Test::ScopedLogCapture log;
      SetProperty(Variant(static_cast<Scriptable*>(chain[c.owner])), chain[c.extension], "Owner");
      // A refusal keeps the former owner and does not clear it, so the chain is still whole for
      // the next row.
      EXPECT_EQ(chain[c.extension]->GetOwner(), before);
      EXPECT_TRUE(log.Contains(c.message));
    }
    auto* extra = new GameActorExtension();
    extra->Init();
    {
      Corvane::Test::ScopedLogCapture log;
      SetProperty(Variant(static_cast<Scriptable*>(chain.back())), extra, "Owner");
      // This one never had an owner, so keeping the old value means null here. The chain below it
      // is already at the limit, and one more link is too many.
      EXPECT_EQ(extra->GetOwner(), nullptr) << "one more than the walk follows";
      EXPECT_TRUE(log.Contains("the owner's chain of owners is too long"));
    }
    // A plain actor receives its own hits, while an extension is followed down to its owner only
    // when it is in a scene.
    EXPECT_EQ(GameActorExtension::HitReceiver(owner), owner);
    EXPECT_EQ(GameActorExtension::HitReceiver(chain[0]), nullptr) << "an extension outside a scene passes nothing";
    extra->Delete();
    // Deleted from the top down, so that no extension is left with an owner that is already gone.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) (*it)->Delete();
    owner->Delete();
  });
}

namespace {

// Writes each message as one line of text, so that a test can compare content and order in a
// single step. The client flag drives both role questions, which therefore answer opposite to each
// other. Amounts are cut to whole numbers in the text.
class RecordingNetwork : public ICharacterNetwork {
 public:
  bool client = false;
  std::vector<std::string> sent;
  float healed = 0.0f;
  bool IsNetworkAuthority() override { return !client; }
  bool IsNetworkClient() override { return client; }
  void SendCharacterDamage(int32_t, int32_t type, int16_t, int32_t, float damage, float health) override {
    sent.push_back("120 " + std::to_string(type) + " " + std::to_string(int(damage)) + " " + std::to_string(int(health)));
  }
  void SendCharacterHit(int32_t, float, float, int32_t, float damage, float) override {
    sent.push_back("121 " + std::to_string(int(damage)));
  }
  void SendBodyHeat(int32_t, float heat) override { sent.push_back("heat " + std::to_string(int(heat))); }
  void AddKill(int32_t type, int32_t kind, bool burned) override {
    sent.push_back("kill " + std::to_string(type) + " " + std::to_string(kind) + (burned ? " burned" : ""));
  }
  void AddHpHealed(float amount) override { healed += amount; }
};

}  // namespace

TEST(CharacterHits, TheNetworkHooksHearDamageHealsKillsAndBodyHeat) {
  RunOnce([&] {
    RecordingNetwork network;
    // The recorder lives on this stack frame, so the former service has to be back in the slot
    // before the lambda ends.
    ICharacterNetwork* previous = ServiceSlot<ICharacterNetwork>::Exchange(&network);
    Game* game = Game::Get();
    ASSERT_NE(game, nullptr);
    TestCharacter* target = Make(5, 1, Vector3());
    target->UseHealth(50.0f, 100.0f);
    // 120 of 100 is the heat at which a death counts as burned, and the kill message below depends
    // on it.
    target->UseBodyHeat(120.0f, 100.0f);
    // A heal counts what it gave back, not more than the maximum allows to show.
    target->ApplyDamage(DT_NORMAL, -20.0f, 0.0f, nullptr, game->GetLocalPlayerId(), false, false, true, 0.0f);
    // From 50 to 70 the heal fits whole, so the amount counted equals the amount given.
    EXPECT_FLOAT_EQ(network.healed, 20.0f);
    // The local player's final blow on a creature burning at 120 %.
    target->ApplyDamage(DT_FIRE, 200.0f, 0.0f, nullptr, game->GetLocalPlayerId(), false, false, true, 0.0f);
    // The heal shows as damage -20 with 70 left. The fire blow takes 200 off 70 and sends -130
    // uncut, and only then is the kill of a type 5 reported, marked as burned.
    const std::vector<std::string> expected = {"120 0 -20 70", "120 1 200 -130", "kill 5 1 burned"};
    EXPECT_EQ(network.sent, expected);
    // Emptied so that the count below covers the heat message alone.
    network.sent.clear();
    // On a client the host decides a creature's body heat: lasting changes are dropped.
    network.client = true;
    target->ChangeBodyHeat(10.0f, false);
    // The change is dropped at once on a client and not kept for later, so nothing is waiting to
    // be applied.
    EXPECT_FLOAT_EQ(target->GetPendingBodyHeat(), 0.0f);
    network.client = false;
    target->ChangeBodyHeat(10.0f, false);
    // On the deciding side a lasting change waits until it is applied, and applying it sends one
    // message.
    target->ApplyPendingBodyHeat();
    ASSERT_EQ(network.sent.size(), 1u);
    EXPECT_EQ(network.sent[0].rfind("heat ", 0), 0u);
    ServiceSlot<ICharacterNetwork>::Set(previous);
    target->Delete();
  });
}

}  // namespace HitsTests
