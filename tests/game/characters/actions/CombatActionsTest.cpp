// The shooting, melee and charge handlers on a stand-in character that
// records its shots and blows, with a stand-in weapon service.
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/foundation/Math.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/CombatOwner.h"

using namespace Actions;
using Corvane::Vector2;
using Corvane::Vector3;

namespace {

void AddAnim(ActionData* d, int32_t id) {
  if (d->AnimationCount < ActionData::MAX_ANIMATIONS) d->Animations[d->AnimationCount++] = id;
}

uint32_t Word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof(w));
  return w;
}

// The main weapon and a second one: every shot leaves once its weapon's
// interval has passed on the test clock and counts in its clip counter.
struct FakeWeapons : IActionWeapons {
  struct Shot {
    float time;
    Vector3 target;
    int32_t id;
    Corvane::PluginNode* weapon;
    bool flag;
  };
  struct Charge {
    Corvane::PluginNode* weapon;
    float seconds;
    Vector3 point;
  };
  bool Known(Corvane::PluginNode* node) const { return node && (node == weapon || node == second); }
  bool Describe(Corvane::PluginNode* node, WeaponValues* out) override {
    if (!Known(node)) return false;
    *out = values;
    out->iShotCounter = counter[node];
    // The instance at an address: a test may put a new one there.
    out->iSerial = serials.count(node) ? serials[node] : (node == weapon ? 1 : 2);
    return true;
  }
  bool Shoot(Corvane::PluginNode* node, const Vector3& target, int32_t id, bool flag) override {
    if (!Known(node)) return false;
    float& previous = node == weapon ? last : lastSecond;
    if (now - previous < values.fShotInterval - 1e-5f) return false;
    previous = now;
    counter[node] += 1;
    shots.push_back({now, target, id, node, flag});
    return true;
  }
  void CeaseFire(Corvane::PluginNode*) override { ++ceased; }
  void Reload(Corvane::PluginNode*) override { ++reloads; }
  void PlayReloadSound(Corvane::PluginNode*, bool play) override { reloadSounds += play ? 1 : 0; }
  void DetonateAt(Corvane::PluginNode*, const Vector3&) override { detonations.push_back(now); }
  void StartCharging(Corvane::PluginNode* node, float seconds, const Vector3& point) override {
    charges.push_back({node, seconds, point});
  }
  void ResetShotCounter(Corvane::PluginNode* node) override { counter[node] = 0; }
  bool TakeGrenade(Corvane::PluginNode*, Corvane::PluginNode*) override { return false; }
  bool RevengeExplosion(Corvane::GameActor*, const Vector3&, int32_t) override { return false; }
  int32_t reloads = 0, reloadSounds = 0;
  std::vector<float> detonations;
  Corvane::PluginNode* weapon = reinterpret_cast<Corvane::PluginNode*>(0x1000);
  Corvane::PluginNode* second = reinterpret_cast<Corvane::PluginNode*>(0x2000);
  WeaponValues values;
  float now = 0.0f, last = -100.0f, lastSecond = -100.0f;
  std::vector<Shot> shots;
  std::vector<Charge> charges;
  std::map<Corvane::PluginNode*, int32_t> counter;
  std::map<Corvane::PluginNode*, int32_t> serials;
  int32_t ceased = 0;
};

struct Fighter : ActionsTest::Owner, ICombatOwner {
  Corvane::GameActor* GetCombatActor() override { return self; }
  bool IsPlayerCharacter() const override { return player; }
  void PlayActionAnimation(int32_t, int32_t id, float, bool loop, float) override {
    played.push_back(id);
    loops.push_back(loop);
  }
  Vector3 GetCombatPosition() const override { return position; }
  float GetCombatRadius() const override { return radius; }
  float CombatMeleeRange() const override { return meleeRange; }
  float CombatMeleeDamage() const override { return meleeDamage; }
  int32_t GetCombatTeam() const override { return team; }
  int32_t GetCombatNetworkId() const override { return 1; }
  void SetCombatYaw(float degrees) override {
    heading = degrees;
    const float r = degrees * Corvane::DEGREES_TO_RADIANS;
    forward = Vector2(std::sin(r), std::cos(r));
  }
  Corvane::PluginNode* GetCombatWeapon(int32_t slot) const override {
    if (slot == secondSlot) return secondWeapon;
    return slot == 0 || slot == areaSlot ? weapon : nullptr;
  }
  float CombatTerrainHeight(float, float, float fallback) override { return onMap ? terrain : fallback; }
  Corvane::GameActor* CombatFindActor(int32_t id) override {
    for (auto& t : targets)
      if (t.second.iNetworkId == id) return t.first;
    return nullptr;
  }
  Actions::ActionRunner* CombatRunnerOf(Corvane::GameActor* actor) override {
    return actor && actor == hostage ? hostageRunner : nullptr;
  }
  const char* CombatTypeName() const override { return "Player_1"; }
  void CombatSetInteractuable(bool) override {}
  void CombatHideCarried() override {}
  void CombatFollow(Corvane::GameActor*) override {}
  void CombatSetDownBy(Corvane::GameActor* carrier) override { setDownBy.push_back(carrier); }
  int32_t CombatGameMode() const override { return gameMode; }
  bool CombatPutDownTurret(int32_t type) override {
    turretsPut.push_back(type);
    return true;
  }
  int32_t CombatStage() const override { return stage; }
  void CombatSetStage(int32_t s) override { stage = s; }
  void RunActionScript(const char* text) override { scripts.push_back(text); }
  void PlayActionVoice(const char* cue) override { voices.push_back(cue); }
  Corvane::Entity* CombatMuzzleBlocker() override { return blocker; }
  Vector3 CombatAimPoint(Corvane::GameActor* target, const Vector3& reference) override {
    if (target) return targets[target].vPosition;
    return reference + Vector3(forward.x, 0.0f, forward.y) * 100.0f;
  }
  Corvane::GameActor* CombatTargetInCone(float, float) override { return nullptr; }
  Corvane::GameActor* CombatTargetAlong(float, float) override { return nullptr; }
  Vector3 CombatShotTarget() override { return Vector3(0.0f, 1.0f, 100.0f); }
  Corvane::GameActor* CombatAITarget() override { return aiTarget; }
  bool HasCombatAuthority() const override { return authority; }
  Vector2 CombatGroundVelocity() const override { return velocity; }
  void CombatRayAll2D(const Vector2& from, const Vector2& to, std::vector<Corvane::GameActor*>* out) override {
    rays.push_back({from, to});
    for (Corvane::GameActor* a : alongRays) out->push_back(a);
  }
  bool CombatRayClosest2D(const Vector2&, const Vector2& to, Vector2* point, Vector2* normal) override {
    if (!rayHits) return false;
    *point = to;
    *normal = Vector2(0.0f, -1.0f);
    return true;
  }
  bool DescribeCombatTarget(Corvane::GameActor* target, TargetInfo* out) override {
    auto it = targets.find(target);
    if (it == targets.end()) return false;
    *out = it->second;
    return true;
  }
  float CombatDamage(Corvane::GameActor* target, int32_t type, float amount, float angle) override {
    blows.push_back({target, type, amount, angle});
    return amount;
  }
  void CombatBlood(Corvane::GameActor*, const Vector3&) override { ++blood; }
  void CombatHitMapActor(Corvane::GameActor* target, const Corvane::Quaternion&, const Vector3&, float amount) override {
    mapHits.push_back(target);
  }
  bool CombatInReach(Corvane::GameActor* target, float range) override {
    const Vector3 p = targets[target].vPosition;
    const float dx = p.x - position.x, dz = p.z - position.z;
    return dx * dx + dz * dz < (range + 0.5f) * (range + 0.5f);
  }
  bool CombatTakeGrenade() override {
    if (grenades <= 0) return false;
    --grenades;
    return true;
  }
  void CombatPlaySound(const char* file) override { sounds.push_back(file); }
  void CombatRevengeExplosion() override { ++revenges; }
  void CombatDropLoot() override { drops.push_back(dropClock); }
  void CombatLeaveAI() override { ++leftAI; }
  void SetActionFade(float alpha) override { fades.push_back(alpha); }
  void ActionDie() override { ++died; }
  void SetActionAnimationSpeed(float speed) override { modelSpeed = speed; }
  void CombatFloatingText(const char* text, float, float) override { texts.push_back(text); }
  void CombatFarPlane(float) override {}
  void CombatSetTargetPos(const Vector3&) override {}
  void CombatShowWeaponModel() override {}
  void CombatEndUltra() override {}
  bool CombatWarpTo(float, float) override { return true; }
  Vector3 GetActionPosition() const override { return position; }
  void IncrementActionStat(const char* name) override { stats.push_back(name); }
  void CombatStrikeTargets(const StrikeCone& cone, float range, std::vector<Corvane::GameActor*>* out) override {
    out->clear();
    for (auto& t : targets)
      if (cone.Holds(t.first->GetPos().x, t.first->GetPos().z) && CombatInReach(t.first, range))
        out->push_back(t.first);
  }

  struct Blow {
    Corvane::GameActor* target;
    int32_t type;
    float amount, angle;
  };
  Corvane::GameActor* self = nullptr;
  Vector3 position{0.0f, 0.0f, 0.0f};
  float radius = 0.8f, meleeRange = 2.0f, meleeDamage = 10.0f;
  int32_t team = 1;
  Corvane::PluginNode* weapon = nullptr;
  Corvane::Entity* blocker = nullptr;
  Corvane::GameActor* aiTarget = nullptr;
  bool authority = true;
  Vector2 velocity{0.0f, 0.0f};
  std::map<Corvane::GameActor*, TargetInfo> targets;
  std::vector<Corvane::GameActor*> alongRays;
  std::vector<std::pair<Vector2, Vector2>> rays;
  std::vector<Blow> blows;
  std::vector<Corvane::GameActor*> mapHits;
  int32_t blood = 0;
  bool player = false;
  std::vector<bool> loops;
  int32_t grenades = 0, revenges = 0, leftAI = 0;
  float dropClock = 0.0f, modelSpeed = 1.0f;
  std::vector<std::string> sounds;
  std::vector<float> drops, fades;
  std::vector<std::string> texts, stats, scripts, voices;
  int32_t areaSlot = -1, stage = 0;
  int32_t secondSlot = -1;
  Corvane::PluginNode* secondWeapon = nullptr;
  bool onMap = true;
  float terrain = 0.25f;
  Corvane::GameActor* hostage = nullptr;
  Actions::ActionRunner* hostageRunner = nullptr;
  std::vector<int32_t> turretsPut;
  std::vector<Corvane::GameActor*> setDownBy;
  int32_t gameMode = 0;
  bool rayHits = true;
};

class CombatActions : public ActionsTest::ActionTree {
 protected:
  void SetUp() override {
    ActionTree::SetUp();
    fighter.self = m_pActor;
    fighter.weapon = weapons.weapon;
    runner.SetOwner(m_pActor, &fighter);
    Corvane::ServiceSlot<IActionWeapons>::Set(&weapons);
  }
  void TearDown() override {
    Corvane::ServiceSlot<IActionWeapons>::Clear(&weapons);
    for (Corvane::GameActor* a : made) a->Delete();
    ActionTree::TearDown();
  }
  ActionData* DefineFor(int32_t id) {
    ActionData* d = m_pManager->RegisterAction(id, fighter.creatureType);
    d->Priority = 1;
    return d;
  }
  // A fresh melee swing (id 5) of a hit mode over the animations, 25 a blow,
  // with nothing running, no blows and no targets.
  void DefineSwing(float mode, std::initializer_list<int32_t> animations) {
    runner.StopAllActions();
    fighter.blows.clear();
    fighter.targets.clear();
    ActionData* melee = DefineFor(5);
    melee->AnimationCount = 0;
    for (int32_t animation : animations) AddAnim(melee, animation);
    melee->Params[1] = 1.0f;
    melee->Params[2] = mode;
    melee->Params[3] = 25.0f;
    Ready();
  }
  // A character of another team at (x, z).
  Corvane::GameActor* Enemy(float x, float z, int32_t team = 2, int32_t id = 0) {
    auto* a = new Corvane::GameActor();
    made.push_back(a);
    TargetInfo info;
    info.bCharacter = true;
    info.iTeam = team;
    info.iNetworkId = id ? id : 100 + static_cast<int32_t>(made.size());
    info.vPosition = Vector3(x, 0.0f, z);
    a->SetPos(info.vPosition);
    fighter.targets[a] = info;
    return a;
  }
  // Steps frames of dt until done() or max seconds; the weapon clock follows.
  template <class Done>
  float RunUntil(Done done, float dt, float max) {
    float t = 0.0f;
    while (t < max && !done()) {
      t += dt;
      weapons.now = t;
      runner.Update(dt, true);
    }
    return t;
  }
  static float HeadingOf(const Vector2& v) { return std::atan2(v.x, v.y) * Corvane::RADIANS_TO_DEGREES; }

  Fighter fighter;
  FakeWeapons weapons;
  std::vector<Corvane::GameActor*> made;
};

}  // namespace

TEST(CombatRules, TheSweepOffsetAndTheTrackingCone) {
  struct Sweep {
    float w, offset;
  } sweeps[] = {{0.0f, 0.0f}, {0.125f, 15.0f}, {0.25f, 30.0f}, {0.5f, 0.0f}, {0.75f, -30.0f}, {1.0f, 0.0f}};
  for (const Sweep& s : sweeps) EXPECT_NEAR(SweepOffset(30.0f, s.w), s.offset, 1e-3f) << "w " << s.w;
  struct Track {
    float degrees;
    bool fires;
  } tracks[] = {{0.0f, true}, {26.0f, true}, {-26.0f, true}, {27.0f, false}, {90.0f, false}, {180.0f, false}};
  for (const Track& t : tracks) {
    const float r = t.degrees * Corvane::DEGREES_TO_RADIANS;
    EXPECT_EQ(WithinTracking(Vector2(0.0f, 1.0f), Vector2(std::sin(r), std::cos(r)), -0.5f), t.fires)
        << t.degrees << " degrees";
  }
}

TEST_F(CombatActions, ACreatureShotSweepsItsAimAndNumbersItsShots) {
  ActionData* shoot = DefineFor(7);
  AddAnim(shoot, 3);
  shoot->Params[0] = 4.0f;  // firing lasts 4 s
  shoot->Params[1] = 30.0f;
  Ready();
  weapons.values.fShotInterval = 0.5f;
  weapons.values.bResource = true;
  fighter.animationLength = 1.0f;
  const uint32_t params[2] = {Word(0.0f), 50u};
  runner.RequestAction(7, params);
  std::vector<std::pair<float, float>> aims;  // firing time, aim heading
  RunUntil(
      [&] {
        RunningAction* e = runner.FindRunningAction(7);
        if (e && e->Phase == 21) aims.push_back({e->Time, HeadingOf(runner.AimDirection)});
        return !runner.IsRunning(7) && !aims.empty();
      },
      1.0f / 120.0f, 10.0f);
  ASSERT_FALSE(aims.empty());
  auto aimAt = [&](float t) {
    float best = 1e9f, heading = 0.0f;
    for (auto& a : aims)
      if (std::fabs(a.first - t) < best) best = std::fabs(a.first - t), heading = a.second;
    return heading;
  };
  EXPECT_NEAR(aimAt(1.0f), 30.0f, 1.0f) << "+30 at a quarter";
  EXPECT_NEAR(aimAt(3.0f), -30.0f, 1.0f) << "-30 at three quarters";
  EXPECT_NEAR(aimAt(4.0f), 0.0f, 1.5f) << "back at the end";
  ASSERT_GE(weapons.shots.size(), 7u);
  for (size_t i = 0; i < weapons.shots.size(); ++i) EXPECT_EQ(weapons.shots[i].id, 50 + int32_t(i));
  EXPECT_GE(weapons.ceased, 1);
}

TEST_F(CombatActions, ATrackingShotFiresOnlyWhileItsTargetIsWithinTheCone) {
  ActionData* shoot = DefineFor(7);
  AddAnim(shoot, 3);
  shoot->Params[0] = 1.0f;
  shoot->Params[1] = -0.5f;
  Ready();
  weapons.values.fShotInterval = 0.1f;
  for (float degrees : {20.0f, 40.0f}) {
    SCOPED_TRACE(degrees);
    weapons.shots.clear();
    const float r = degrees * Corvane::DEGREES_TO_RADIANS;
    fighter.aiTarget = Enemy(10.0f * std::sin(r), 10.0f * std::cos(r));
    runner.RequestAction(7);
    RunUntil([&] { return false; }, 1.0f / 60.0f, 2.5f);
    EXPECT_EQ(!weapons.shots.empty(), degrees < 26.6f);
    EXPECT_NEAR(HeadingOf(runner.AimDirection), degrees, 0.5f) << "it aims at the target either way";
  }
}

TEST_F(CombatActions, ATurretFiresItsClipThenWaitsItsReloadTime) {
  fighter.creatureType = 22;
  ActionData* shoot = DefineFor(7);
  AddAnim(shoot, 3);
  Ready();
  weapons.values.bResource = true;
  weapons.values.iClipAmmo = 10;
  weapons.values.fShotInterval = 0.1f;
  weapons.values.fReloadTime = 2.0f;
  runner.RequestAction(7);
  float reloadStart = -1.0f;
  const float end = RunUntil(
      [&] {
        RunningAction* e = runner.FindRunningAction(7);
        if (e && e->Phase == 21 && reloadStart < 0.0f) reloadStart = weapons.now;
        return reloadStart >= 0.0f && !runner.IsRunning(7);
      },
      1.0f / 100.0f, 10.0f);
  ASSERT_GE(reloadStart, 0.0f);
  ASSERT_FALSE(weapons.shots.empty());
  const float first = weapons.shots.front().time;
  EXPECT_NEAR(reloadStart - first, 1.1f, 0.03f) << "the clip lasts ClipAmmo x interval + 0.1";
  EXPECT_NEAR(weapons.shots.back().time - first, 1.1f, 0.06f);
  EXPECT_NEAR(end - reloadStart, 2.0f, 0.05f) << "then the reload time";
}

TEST_F(CombatActions, AMeleeSwingHitsEachTargetOnceAndHitModeOneEndsTheSwing) {
  struct Case {
    float mode;
    bool endsOnHit;
    int32_t damageType;
  } cases[] = {{1.0f, true, 7}, {2.0f, false, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DefineSwing(c.mode, {4, 5});
    fighter.animationLength = 1.0f;
    fighter.alongRays = {Enemy(0.0f, 0.6f)};
    runner.RequestAction(5);
    float recoveryAt = -1.0f;
    RunUntil(
        [&] {
          RunningAction* e = runner.FindRunningAction(5);
          if (e && e->Phase == 21 && recoveryAt < 0.0f) recoveryAt = weapons.now;
          return recoveryAt >= 0.0f && !runner.IsRunning(5);
        },
        1.0f / 60.0f, 5.0f);
    ASSERT_EQ(fighter.blows.size(), 1u) << "one hit per target per swing";
    EXPECT_EQ(fighter.blows[0].type, c.damageType);
    EXPECT_FLOAT_EQ(fighter.blows[0].amount, 25.0f);
    if (c.endsOnHit)
      EXPECT_LT(recoveryAt, 0.3f) << "the hit ends the swing at once";
    else
      EXPECT_GT(recoveryAt, 0.9f) << "the swing plays to its end";
  }
}

TEST_F(CombatActions, TheRayFanWidensWithTheRadiusAndOnlyTheAuthorityHits) {
  struct Case {
    float radius;
    bool authority;
    size_t rays;
    size_t blows;
  } cases[] = {{0.8f, true, 1, 1}, {1.5f, true, 3, 1}, {1.5f, false, 3, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.radius);
    runner.StopAllActions();
    fighter.blows.clear();
    fighter.radius = c.radius;
    fighter.authority = c.authority;
    ActionData* melee = DefineFor(5);
    AddAnim(melee, 4);
    melee->Params[1] = 1.0f;
    melee->Params[2] = 2.0f;
    melee->Params[3] = 5.0f;
    Ready();
    fighter.alongRays = {Enemy(0.0f, 0.6f)};
    runner.RequestAction(5);
    RunUntil([&] { return runner.IsRunning(5); }, 1.0f / 60.0f, 1.0f);
    fighter.rays.clear();
    runner.Update(1.0f / 60.0f, true);
    EXPECT_EQ(fighter.rays.size(), c.rays);
    RunUntil([&] { return !runner.IsRunning(5); }, 1.0f / 60.0f, 3.0f);
    EXPECT_EQ(fighter.blows.size(), c.blows);
  }
}

TEST_F(CombatActions, AChargeCoversTheSameGroundAtAnyFrameRate) {
  std::vector<float> covered;
  for (float dt : {1.0f / 30.0f, 1.0f / 120.0f}) {
    runner.StopAllActions();
    ActionData* charge = DefineFor(6);
    AddAnim(charge, 6);
    charge->Params[0] = 20.0f;  // strike late: the budget decides
    charge->Params[1] = 10.0f;  // distance budget
    Ready();
    fighter.animationLength = 20.0f;
    fighter.position = Vector3(0.0f, 0.0f, 0.0f);
    fighter.velocity = Vector2(0.0f, 0.0f);
    const uint32_t params[2] = {Word(90.0f), 0u};
    runner.RequestAction(6, params);
    RunUntil(
        [&] {
          // The character moves by what the runner asked this frame.
          const float speed = 5.0f * runner.TranslationFactor;
          const Vector2 m = runner.MoveDirection;
          RunningAction* e = runner.FindRunningAction(6);
          const bool moving = e && (m.x != 0.0f || m.y != 0.0f);
          fighter.velocity = moving ? m * speed : Vector2(0.0f, 0.0f);
          fighter.position = fighter.position + Vector3(fighter.velocity.x, 0.0f, fighter.velocity.y) * dt;
          runner.MoveDirection = Vector2(0.0f, 0.0f);
          return e && e->Phase >= 21 && e->Param1 == 0u;
        },
        dt, 10.0f);
    covered.push_back(fighter.position.x);
  }
  ASSERT_EQ(covered.size(), 2u);
  EXPECT_NEAR(covered[0], 10.0f, 0.4f);
  EXPECT_NEAR(covered[1], 10.0f, 0.4f);
}

// The strike's cone from its start along a heading of 40 degrees, 30 degrees
// each side: points by their angle off the heading and distance.
TEST(StrikeCone, HoldsThePointsWithinItsHalfAngleAhead) {
  struct Case {
    float offDegrees, distance;
    bool held;
  } cases[] = {
      {0.0f, 5.0f, true},     {29.8f, 5.0f, true},   {-29.8f, 5.0f, true},  {30.2f, 5.0f, false},
      {-30.2f, 5.0f, false},  {29.8f, 1e-3f, true},  {29.8f, 1e4f, true},   {30.2f, 1e4f, false},
      {90.0f, 5.0f, false},   {150.0f, 5.0f, false}, {180.0f, 0.5f, false},
  };
  StrikeCone cone;
  cone.Start = Vector2(3.0f, -2.0f);
  const float heading = 40.0f * Corvane::DEGREES_TO_RADIANS;
  cone.Dir = Vector2(std::sin(heading), std::cos(heading));
  cone.Cone = true;
  cone.Tan = std::tan(30.0f * Corvane::DEGREES_TO_RADIANS);
  for (const Case& c : cases) {
    const float a = heading + c.offDegrees * Corvane::DEGREES_TO_RADIANS;
    EXPECT_EQ(cone.Holds(cone.Start.x + std::sin(a) * c.distance, cone.Start.y + std::cos(a) * c.distance), c.held)
        << c.offDegrees << " degrees off, " << c.distance << " away";
  }
  EXPECT_FALSE(cone.Holds(cone.Start.x, cone.Start.y)) << "the start itself is not ahead";
  EXPECT_FALSE(cone.Holds(std::nanf(""), 0.0f));
  cone.Cone = false;
  EXPECT_TRUE(cone.Holds(cone.Start.x - 5.0f, cone.Start.y - 5.0f)) << "without a cone, behind too";
}

TEST_F(CombatActions, AChargeStrikesEnemiesInItsConeOnce) {
  ActionData* charge = DefineFor(6);
  AddAnim(charge, 6);
  charge->Params[0] = 0.2f;  // strike after 0.2 s
  charge->Params[1] = -0.2f;
  charge->Params[2] = 30.0f;  // cone half-angle
  Ready();
  fighter.animationLength = 1.0f;
  Corvane::GameActor* ahead = Enemy(0.3f, 1.5f);
  Corvane::GameActor* aside = Enemy(1.5f, 0.3f);
  Corvane::GameActor* mate = Enemy(-0.2f, 1.5f, fighter.team);
  Corvane::GameActor* far = Enemy(0.0f, 6.0f);
  const uint32_t params[2] = {Word(0.0f), Word(-0.2f)};
  runner.RequestAction(6, params);
  RunUntil([&] { return false; }, 1.0f / 60.0f, 2.0f);
  ASSERT_EQ(fighter.blows.size(), 1u);
  EXPECT_EQ(fighter.blows[0].target, ahead);
  EXPECT_EQ(fighter.blows[0].type, 7);
  EXPECT_FLOAT_EQ(fighter.blows[0].amount, fighter.meleeDamage);
  (void)aside;
  (void)mate;
  (void)far;
}

TEST_F(CombatActions, ThePlayerShotAnimatesByTriggerStopsWhenEmptyAndBashesABox) {
  struct Case {
    const char* label;
    int32_t trigger;
    int32_t ammo;
    bool box;
    size_t shots;
    size_t plays;     // shot animations started
    bool looped;      // started looped
    bool bash;
  } cases[] = {
      {"trigger 1: once per shot", 1, 30, false, 1, 1, false, false},
      {"trigger 2: looped", 2, 30, false, 1, 1, true, false},
      {"empty stock", 1, 0, false, 0, 0, false, false},
      {"box at the muzzle: the bash plays instead", 1, 30, true, 0, 1, false, true},
  };
  fighter.creatureType = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    runner.StopAllActions();
    weapons.shots.clear();
    weapons.last = -100.0f;
    fighter.played.clear();
    fighter.loops.clear();
    DefineFor(45);
    ActionData* shoot = DefineFor(7);
    shoot->AnimationCount = 0;
    for (int32_t i = 0; i < 3; ++i) AddAnim(shoot, 10 + i);
    Ready();
    weapons.values.iTriggerType = c.trigger;
    weapons.values.fRateOfFire = 300.0f;
    weapons.values.fShotInterval = 0.2f;
    weapons.values.iAmmo = c.ammo;
    fighter.animationLength = 0.5f;
    Corvane::GameActor* box = nullptr;
    if (c.box) {
      box = Enemy(0.0f, 0.5f);
      fighter.targets[box].bCharacter = false;
      fighter.targets[box].bPickupsBox = true;
    }
    fighter.blocker = box;
    fighter.player = true;
    runner.RequestAction(7);
    bool bashed = false;
    const auto noteBash = [&] { return (bashed = bashed || runner.IsRunning(45)), false; };
    RunUntil([&] { return noteBash() || runner.IsRunning(7); }, 1.0f / 60.0f, 0.5f);
    RunUntil([&] { return noteBash() || !runner.IsRunning(7); }, 1.0f / 60.0f, 0.5f);
    RunUntil(noteBash, 1.0f / 60.0f, 0.1f);
    fighter.blocker = nullptr;
    EXPECT_EQ(weapons.shots.size(), c.shots);
    EXPECT_EQ(bashed, c.bash);
    EXPECT_EQ(fighter.played.size(), c.plays);
    if (!fighter.loops.empty()) { EXPECT_EQ(fighter.loops[0], c.looped); }
  }
}

TEST(CombatRules, TheDeathAnimationByCauseFallAndCount) {
  struct Case {
    const char* label;
    int32_t cause, fall, type, count, random, animation;
  } cases[] = {
      {"no cause", 0, 0, 5, 8, 5, 0},
      {"burned with 8: 6 or 7", 2, 0, 5, 8, 4, 6},
      {"burned with 8, odd", 2, 0, 5, 8, 5, 7},
      {"electrified with 3: any of three", 4, 0, 5, 3, 5, 2},
      {"burned with 1", 2, 0, 5, 1, 5, 0},
      {"frozen: none", 3, 0, 5, 8, 1, -1},
      {"other cause, turret", 5, 0, 22, 8, 1, 1},
      {"other cause", 5, 0, 5, 8, 1, 0},
      {"script: none", 13, 0, 5, 0, 1, -1},
      {"fall forward with 8", 1, 4, 5, 8, 1, 4},
      {"fall sideways 2 with 8", 1, 2, 5, 8, 1, 5},
      {"fall sideways 6 with 8", 1, 6, 5, 8, 1, 3},
      {"fall forward with 3", 1, 4, 5, 3, 1, 0},
      {"fall backward with 8: one of three", 1, 0, 5, 8, 7, 1},
      {"fall backward with 2", 1, 0, 5, 2, 7, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DeathAnimation(c.cause, c.fall, c.type, c.count, c.random), c.animation) << c.label;
}

TEST_F(CombatActions, ADeathFallsDropsItsLootLiesFadesAndEndsOnce) {
  ActionData* die = DefineFor(13);
  AddAnim(die, 20);
  die->Params[0] = 3.0f;  // lies 3 s, fades 3 s
  die->Params[1] = 0.5f;  // loot after half a second
  Ready();
  fighter.animationLength = 1.0f;
  const uint32_t params[2] = {1u, 0u};
  runner.RequestAction(13, params);
  float diedAt = -1.0f, fadeAt4 = -1.0f;
  RunUntil(
      [&] {
        fighter.dropClock = weapons.now;
        if (fighter.died && diedAt < 0.0f) diedAt = weapons.now;
        if (fadeAt4 < 0.0f && weapons.now >= 5.5f && !fighter.fades.empty()) fadeAt4 = fighter.fades.back();
        return fighter.died > 0;
      },
      1.0f / 60.0f, 12.0f);
  ASSERT_EQ(fighter.drops.size(), 1u);
  EXPECT_NEAR(fighter.drops[0], 0.5f, 0.05f);
  EXPECT_EQ(fighter.leftAI, 1);
  EXPECT_FLOAT_EQ(fighter.modelSpeed, 0.0f) << "the body keeps its last pose";
  EXPECT_NEAR(diedAt, 7.0f, 0.1f) << "1 s of fall, 3 lying, 3 fading";
  EXPECT_NEAR(fadeAt4, 0.5f, 0.05f) << "half faded half way";
  EXPECT_EQ(fighter.died, 1);
}

TEST_F(CombatActions, ADeathByScriptPlaysNothingAndFadesOverASecond) {
  ActionData* die = DefineFor(13);
  AddAnim(die, 20);
  Ready();
  const uint32_t params[2] = {13u, 0u};
  runner.RequestAction(13, params);
  RunUntil([&] { return fighter.died > 0; }, 1.0f / 60.0f, 5.0f);
  EXPECT_TRUE(fighter.played.empty());
  EXPECT_EQ(fighter.died, 1);
  ASSERT_FALSE(fighter.fades.empty());
  EXPECT_NEAR(fighter.fades.front(), 1.0f, 0.05f);
  EXPECT_NEAR(weapons.now, 1.0f, 0.2f);
}

TEST_F(CombatActions, AGrenadeIsThrownWhileThereAreAnyElseItClicks) {
  fighter.creatureType = 1;
  fighter.player = true;
  ActionData* grenade = DefineFor(8);
  AddAnim(grenade, 30);
  Ready();
  fighter.animationLength = 0.5f;
  fighter.grenades = 1;
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    fighter.heading = 0.0f;
    fighter.played.clear();
    const uint32_t params[2] = {Word(90.0f), 0u};
    runner.RequestAction(8, params);
    RunUntil([&] { return false; }, 1.0f / 60.0f, 1.0f);
    const bool threw = attempt == 0;
    EXPECT_EQ(fighter.played.size(), threw ? 1u : 0u);
    EXPECT_FLOAT_EQ(fighter.heading, threw ? 90.0f : 0.0f) << "only a throw turns";
    EXPECT_EQ(fighter.sounds.size(), threw ? 0u : 1u);
  }
  EXPECT_EQ(fighter.grenades, 0);
  ASSERT_EQ(fighter.sounds.size(), 1u);
  EXPECT_EQ(fighter.sounds[0], "audio/weapons/players/grenades/empty.ogg");
}

TEST_F(CombatActions, APullMovesTowardItsPointAtOneUnitPerSecond) {
  DefineFor(21);
  Ready();
  struct Case {
    float speed, factor;
  } cases[] = {{2.0f, 0.5f}, {0.05f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speed);
    runner.StopAllActions();
    fighter.speed = c.speed;
    // (50, -20) tenths: toward (5.0, -2.0), for 1 s.
    const uint32_t params[2] = {uint32_t(uint16_t(int16_t(50))) | uint32_t(uint16_t(int16_t(-20))) << 16, 100u};
    runner.RequestAction(21, params);
    RunUntil([&] { return runner.IsRunning(21); }, 1.0f / 60.0f, 1.0f);
    runner.Update(1.0f / 60.0f, true);
    const Vector2 expected = Corvane::Vector2Normalized(Vector2(5.0f, -2.0f));
    EXPECT_NEAR(runner.MoveDirection.x, expected.x, 1e-4f);
    EXPECT_NEAR(runner.MoveDirection.y, expected.y, 1e-4f);
    EXPECT_NEAR(runner.AimDirection.x, -expected.x, 1e-4f) << "it faces away from the point";
    EXPECT_NEAR(runner.TranslationFactor, c.factor, 1e-4f);
  }
}

TEST_F(CombatActions, AReloadFillsTheClipAfterItsTimeUnlessThereIsNothingToReload) {
  ActionData* reload = DefineFor(22);
  AddAnim(reload, 40);
  Ready();
  struct Case {
    const char* label;
    int32_t reserve, clip, pose;
    bool reloads;
    size_t stats;
    size_t voices;  // the "reload" cue, not for the pistol's pose
  } cases[] = {
      {"half a clip", 20, 5, 0, true, 1, 1},
      {"a full clip ends at once", 20, 10, 0, false, 0, 0},
      {"an empty reserve ends at once", 0, 5, 0, false, 0, 0},
      {"unlimited reserve", -1, 10, 0, true, 1, 1},
      {"the pistol counts no reload", 20, 5, 1, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    runner.StopAllActions();
    weapons.reloads = weapons.reloadSounds = 0;
    fighter.texts.clear();
    fighter.stats.clear();
    fighter.voices.clear();
    weapons.values.bStock = true;
    weapons.values.iReserve = c.reserve;
    weapons.values.iClip = c.clip;
    weapons.values.iClipSize = 10;
    weapons.values.iPose = c.pose;
    weapons.values.fReloadTime = 1.5f;
    runner.RequestAction(22);
    float start = -1.0f;
    const float end = RunUntil(
        [&] {
          if (start < 0.0f && runner.IsRunning(22)) start = weapons.now;
          return start >= 0.0f && !runner.IsRunning(22);
        },
        1.0f / 60.0f, 4.0f);
    EXPECT_EQ(weapons.reloads, c.reloads ? 1 : 0);
    EXPECT_EQ(weapons.reloadSounds, c.reloads ? 1 : 0);
    EXPECT_EQ(fighter.texts.size(), c.reloads ? 1u : 0u);
    EXPECT_EQ(fighter.stats.size(), c.stats);
    ASSERT_EQ(fighter.voices.size(), c.voices);
    if (c.voices) { EXPECT_EQ(fighter.voices[0], "reload"); }
    if (c.reloads) { EXPECT_NEAR(end - start, 1.5f, 0.05f); }
  }
}

TEST_F(CombatActions, ABossSequencePlaysItsAnimationsInTurnAndFiresItsAreaWeaponOnTheAuthority) {
  fighter.creatureType = 28;
  fighter.areaSlot = 4;
  ActionData* sequence = DefineFor(48);
  for (int32_t a : {50, 51, 52}) AddAnim(sequence, a);
  sequence->Params[3] = 0.5f;
  sequence->Params[4] = 1.0f;  // stands still
  sequence->Script = "Sequence()";
  Ready();
  fighter.animationLength = 2.0f;
  for (bool authority : {true, false}) {
    SCOPED_TRACE(authority ? "host" : "client");
    runner.StopAllActions();
    fighter.authority = authority;
    fighter.scripts.clear();
    weapons.detonations.clear();
    std::vector<int32_t> phases;
    RunUntil(
        [&] {
          RunningAction* e = runner.FindRunningAction(48);
          if (e && (phases.empty() || phases.back() != e->Phase)) phases.push_back(e->Phase);
          return false;
        },
        1.0f / 60.0f, 0.0f);
    runner.RequestAction(48);
    RunUntil(
        [&] {
          RunningAction* e = runner.FindRunningAction(48);
          if (e && (phases.empty() || phases.back() != e->Phase)) phases.push_back(e->Phase);
          return !phases.empty() && !runner.IsRunning(48);
        },
        1.0f / 60.0f, 10.0f);
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases[0], 20);
    EXPECT_EQ(phases[1], 21);
    EXPECT_EQ(phases[2], 22);
    // One at the start, then every half second of the 2 s sub-phase 21, on the host only.
    EXPECT_EQ(weapons.detonations.size(), authority ? 4u : 0u);
    ASSERT_EQ(fighter.scripts.size(), 4u);
    EXPECT_EQ(fighter.scripts[0], "local state = 0;Sequence()");
    EXPECT_EQ(fighter.scripts[1], "local state = 21;Sequence()");
    EXPECT_EQ(fighter.scripts[2], "local state = 22;Sequence()");
    EXPECT_EQ(fighter.scripts[3], "local state = 22;Sequence()");
  }
}

TEST_F(CombatActions, ABossStageChangePlaysTheStagesAnimationAndRunsItsScriptAfterItsDelay) {
  fighter.creatureType = 28;
  struct Case {
    int32_t animations;
    bool plays;
    float duration;
  } cases[] = {{2, false, 0.5f}, {3, true, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.animations);
    runner.StopAllActions();
    fighter.played.clear();
    fighter.scripts.clear();
    ActionData* change = DefineFor(49);
    change->AnimationCount = 0;
    for (int32_t i = 0; i < c.animations; ++i) AddAnim(change, 60 + i);
    change->Params[3] = 0.25f;  // stage 2's script delay
    change->Script = "Stage()";
    Ready();
    fighter.animationLength = 2.0f;
    const uint32_t params[2] = {0u, 2u};
    runner.RequestAction(49, params);
    float start = -1.0f, scriptAt = -1.0f;
    const float end = RunUntil(
        [&] {
          if (start < 0.0f && runner.IsRunning(49)) start = weapons.now;
          if (scriptAt < 0.0f && !fighter.scripts.empty()) scriptAt = weapons.now;
          return start >= 0.0f && !runner.IsRunning(49);
        },
        1.0f / 60.0f, 5.0f);
    EXPECT_EQ(fighter.stage, 2);
    EXPECT_EQ(!fighter.played.empty(), c.plays);
    if (c.plays) { EXPECT_EQ(fighter.played[0], 62); }
    EXPECT_NEAR(end - start, c.duration, 0.05f);
    if (c.duration > 0.3f) { EXPECT_NEAR(scriptAt - start, 0.25f, 0.05f); }
  }
}

TEST_F(CombatActions, ACarryEndsWhenItsHostageGoesAndATurretIsSetDownWhenItEnds) {
  fighter.creatureType = 1;
  fighter.player = true;
  ActionData* carry = DefineFor(19);
  for (int32_t i = 0; i < 5; ++i) AddAnim(carry, 70 + i);
  Ready();
  const int32_t threshold = Corvane::GetLogThreshold();
  Corvane::SetLogThreshold(Corvane::LOG_INFO);
  // A carry of a hostage that is not there ends at the start.
  {
    const uint32_t params[2] = {4u, 777u};
    runner.RequestAction(19, params);
    RunUntil([&] { return false; }, 1.0f / 60.0f, 0.3f);
    EXPECT_TRUE(log.Has("Missing carried hostage?"));
    EXPECT_FALSE(runner.IsRunning(19));
  }
  // A hostage that leaves the map after the first second stops the carry.
  {
    Corvane::GameActor* hostage = Enemy(0.0f, 1.0f, 0, 555);
    fighter.targets[hostage].iCreatureType = 4;
    const uint32_t params[2] = {4u, 555u};
    runner.RequestAction(19, params);
    RunUntil([&] { return runner.IsRunning(19); }, 1.0f / 60.0f, 0.5f);
    fighter.targets.erase(hostage);
    RunUntil([&] { return !runner.IsRunning(19); }, 1.0f / 60.0f, 3.0f);
    EXPECT_TRUE(log.Has("Missing hostage?"));
    EXPECT_FALSE(runner.IsRunning(19));
  }
  // A carried turret is set down when the carry is stopped.
  {
    const uint32_t params[2] = {22u, 2u};
    runner.RequestAction(19, params);
    RunUntil([&] { return runner.IsRunning(19); }, 1.0f / 60.0f, 0.5f);
    EXPECT_TRUE(fighter.turretsPut.empty());
    runner.StopAction(19);
    RunUntil([&] { return !runner.IsRunning(19); }, 1.0f / 60.0f, 1.0f);
    ASSERT_EQ(fighter.turretsPut.size(), 1u);
    EXPECT_EQ(fighter.turretsPut[0], 2) << "of the carried turret type";
  }
  Corvane::SetLogThreshold(threshold);
}

// The hostage's effect slot: one of five by its id in a co-operative game,
// its team's (1 odd, 2 even) in any other mode.
TEST_F(CombatActions, ACarriedHostagesEffectSlotFollowsTheGameMode) {
  fighter.creatureType = 1;
  fighter.player = true;
  ActionData* carry = DefineFor(19);
  AddAnim(carry, 70);
  Ready();
  struct Case {
    int32_t gameMode, team, id;
    uint32_t slot;
  };
  const Case cases[] = {
      {0, 1, 555, 1}, {0, 2, 557, 3}, {0, 1, 559, 5}, {1, 1, 555, 1}, {1, 2, 555, 2}, {3, 3, 557, 1}, {3, 4, 556, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("mode " + std::to_string(k.gameMode) + ", team " + std::to_string(k.team) + ", id " +
                 std::to_string(k.id));
    runner.StopAllActions();
    fighter.targets.clear();
    fighter.gameMode = k.gameMode;
    Corvane::GameActor* hostage = Enemy(0.0f, 1.0f, k.team, k.id);
    fighter.targets[hostage].iCreatureType = 4;
    const uint32_t params[2] = {4u, uint32_t(k.id)};
    runner.RequestAction(19, params);
    RunUntil([&] { return runner.IsRunning(19); }, 1.0f / 60.0f, 0.5f);
    const RunningAction* entry = runner.FindRunningAction(19);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->Scratch0, k.slot);
  }
  runner.StopAllActions();
}

// A carried hostage let go is set down by its carrier (when it is still a
// player on the map), runs its script with its state and logs its stop once.
TEST_F(CombatActions, ACarriedHostageLetGoIsSetDownByItsCarrierAndRunsItsScript) {
  fighter.creatureType = 4;
  ActionData* carried = DefineFor(28);
  carried->Script = "Carried(state)";
  Ready();
  const int32_t threshold = Corvane::GetLogThreshold();
  Corvane::SetLogThreshold(Corvane::LOG_INFO);
  struct Case {
    const char* label;
    bool carrierStays;  // still a player on the map when let go
  };
  for (const Case& k : {Case{"carrier present", true}, Case{"carrier gone", false}}) {
    SCOPED_TRACE(k.label);
    runner.StopAllActions();
    fighter.targets.clear();
    fighter.setDownBy.clear();
    fighter.scripts.clear();
    log.lines.clear();
    Corvane::GameActor* carrier = Enemy(0.0f, 2.0f, 1, 321);
    fighter.targets[carrier].bPlayer = true;
    const uint32_t params[2] = {321u, 0u};
    runner.RequestAction(28, params);
    RunUntil([&] { return runner.IsRunning(28); }, 1.0f / 60.0f, 0.5f);
    ASSERT_TRUE(runner.IsRunning(28));
    if (!k.carrierStays) fighter.targets.erase(carrier);
    fighter.scripts.clear();
    runner.StopAction(28);
    RunUntil([&] { return !runner.IsRunning(28); }, 1.0f / 60.0f, 1.0f);
    EXPECT_FALSE(runner.IsRunning(28));
    if (k.carrierStays) {
      ASSERT_EQ(fighter.setDownBy.size(), 1u);
      EXPECT_EQ(fighter.setDownBy[0], carrier);
    } else {
      EXPECT_TRUE(fighter.setDownBy.empty());
    }
    int32_t ran = 0;
    for (const std::string& text : fighter.scripts)
      ran += text.find("local state = ") == 0 && text.find("Carried(state)") != std::string::npos;
    EXPECT_EQ(ran, 1) << "the script with its state, once";
    int32_t logged = 0;
    for (const std::string& line : log.lines) logged += line.find("Stopping ACTION_CARRIED") != std::string::npos;
    EXPECT_EQ(logged, 1);
  }
  Corvane::SetLogThreshold(threshold);
}

// A boss's idle (row 1): the idle of its stage (the last one past them), the
// turning animations of the first two stages past the threshold, and a turn
// asked for when the turning animations are missing.
TEST_F(CombatActions, ABossIdlesInItsStagesIdleAndTurnsByItsTurningAnimations) {
  fighter.creatureType = 28;
  ActionData* idle = DefineFor(0);
  idle->Params[0] = 2.0f;   // two stage idles
  idle->Params[1] = 30.0f;  // the turning threshold
  idle->Params[2] = 2.0f;   // the turning animation's turn time
  for (int32_t a : {10, 11, 12, 13}) AddAnim(idle, a);
  DefineFor(31);
  Ready();
  struct Case {
    int32_t stage;
    float aim;           // heading of the aim, degrees; the boss faces 0
    int32_t animations;  // of the four
    int32_t played;      // the last animation blended; -1 for a turn asked instead
  };
  const Case cases[] = {
      {0, 0.0f, 4, 10},  {1, 0.0f, 4, 11},   {5, 0.0f, 4, 11},  {0, 45.0f, 4, 12},
      {0, -45.0f, 4, 13}, {1, -45.0f, 4, 13}, {2, 45.0f, 4, 11}, {0, 45.0f, 3, -1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("stage " + std::to_string(k.stage) + ", aim " + std::to_string(k.aim) + ", " +
                 std::to_string(k.animations) + " animations");
    runner.StopAllActions();
    fighter.played.clear();
    fighter.stage = k.stage;
    idle->AnimationCount = k.animations;
    const float r = k.aim * Corvane::DEGREES_TO_RADIANS;
    runner.AimDirection = Vector2(std::sin(r), std::cos(r));
    RunUntil([&] { return runner.IsRunning(0); }, 1.0f / 60.0f, 0.2f);
    runner.AimDirection = Vector2(std::sin(r), std::cos(r));
    runner.Update(1.0f / 60.0f, true);
    ASSERT_TRUE(runner.IsRunning(0));
    if (k.played < 0) {
      EXPECT_TRUE(runner.IsRequested(31)) << "a turn";
      continue;
    }
    EXPECT_FALSE(runner.IsRequested(31));
    ASSERT_FALSE(fighter.played.empty());
    EXPECT_EQ(fighter.played.back(), k.played);
    if (k.played >= 12) { EXPECT_FLOAT_EQ(fighter.timeFactor, fighter.turnRate / 2.0f); }
  }
  runner.StopAllActions();
}

// A walking kamikaze zombie (type 13) dies once its AI target is within its
// melee range or something stands right ahead of it; other walkers do not.
TEST_F(CombatActions, AWalkingKamikazeDiesAtItsTargetOrAtWhatStandsAhead) {
  struct Case {
    const char* label;
    int32_t creatureType;
    float targetZ;  // the AI target straight ahead; 0 for none
    bool rayHits;
    bool dies;
  };
  const Case cases[] = {
      {"target within its melee range", 13, 1.5f, false, true},
      {"target beyond it, nothing ahead", 13, 5.0f, false, false},
      {"target beyond it, a wall ahead", 13, 5.0f, true, true},
      {"no target, a wall ahead", 13, 0.0f, true, true},
      {"no target, nothing ahead", 13, 0.0f, false, false},
      {"another walker at its target", 5, 1.5f, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    runner.StopAllActions();
    fighter.targets.clear();
    fighter.creatureType = k.creatureType;
    fighter.rayHits = k.rayHits;
    fighter.aiTarget = k.targetZ > 0.0f ? Enemy(0.0f, k.targetZ) : nullptr;
    ActionData* move = DefineFor(1);
    move->Params[0] = 4.0f;
    move->Continuous = true;
    move->AnimationCount = 0;
    AddAnim(move, 1);
    DefineFor(13);
    Ready();
    bool died = false;
    RunUntil(
        [&] {
          runner.RequestAction(1);
          died = died || runner.IsRequested(13) || runner.IsRunning(13);
          return died;
        },
        1.0f / 60.0f, 0.5f);
    EXPECT_EQ(died, k.dies);
  }
  fighter.rayHits = true;
  fighter.aiTarget = nullptr;
  runner.StopAllActions();
}

// ---- the boss attack (row 1, ids 7 and 35 to 44) ----

// A weapon changed during the reload, even for a new instance at the old
// one's address, ends the reload at its next step without reloading.
TEST_F(CombatActions, AReloadEndsWithoutReloadingWhenItsWeaponIsReplaced) {
  ActionData* reload = DefineFor(22);
  AddAnim(reload, 40);
  Ready();
  struct Case {
    const char* label;
    bool newAddress;
  } cases[] = {{"another weapon", true}, {"a new instance at the same address", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    runner.StopAllActions();
    weapons.reloads = 0;
    weapons.serials.clear();
    fighter.weapon = weapons.weapon;
    weapons.values.bStock = true;
    weapons.values.iReserve = 20;
    weapons.values.iClip = 0;
    weapons.values.iClipSize = 10;
    weapons.values.fReloadTime = 1.5f;
    runner.RequestAction(22);
    RunUntil([&] { return weapons.now > 0.5f; }, 1.0f / 60.0f, 1.0f);
    ASSERT_TRUE(runner.IsRunning(22));
    if (c.newAddress)
      fighter.weapon = weapons.second;
    else
      weapons.serials[weapons.weapon] = 77;
    RunUntil([&] { return !runner.IsRunning(22); }, 1.0f / 60.0f, 4.0f);
    EXPECT_EQ(weapons.reloads, 0);
  }
  fighter.weapon = weapons.weapon;
}

class BossAttack : public CombatActions {
 protected:
  void SetUp() override {
    CombatActions::SetUp();
    fighter.creatureType = 28;
    fighter.secondSlot = 1;
    fighter.secondWeapon = weapons.second;
    weapons.values.bResource = true;
    weapons.values.iTriggerType = 1;
  }
  ActionData* Attack(int32_t id, float mask, std::initializer_list<int32_t> animations) {
    ActionData* d = DefineFor(id);
    for (int32_t a : animations) AddAnim(d, a);
    d->Params[2] = mask;
    d->Params[4] = 1.0f;
    return d;
  }
  // Requests id with heading 0 and shot base 40; steps until it ends.
  float RunAttack(int32_t id, float max, const std::function<void()>& each = [] {}) {
    const uint32_t params[2] = {Word(0.0f), 40};
    runner.RequestAction(id, params);
    bool started = false;
    return RunUntil(
        [&] {
          each();
          started = started || runner.IsRunning(id);
          return started && !runner.IsRunning(id);
        },
        1.0f / 60.0f, max);
  }
};

TEST_F(BossAttack, TheMaskedWeaponsFireTogetherEveryLoopOfTheFiringAnimation) {
  // Mask 3: the main weapon and secondary weapon 0; five loops of a 2 s animation.
  ActionData* d = Attack(7, 3.0f, {70});
  d->Params[1] = 5.0f;
  Ready();
  fighter.animationLength = 2.0f;
  const float lasted = RunAttack(7, 12.0f);
  EXPECT_NEAR(lasted, 10.0f, 0.1f);
  ASSERT_EQ(weapons.shots.size(), 10u);
  for (size_t i = 0; i < weapons.shots.size(); ++i) {
    EXPECT_EQ(weapons.shots[i].id, 40 + int32_t(i));
    EXPECT_EQ(weapons.shots[i].weapon, i % 2 ? weapons.second : weapons.weapon);
    if (i % 2) { EXPECT_EQ(weapons.shots[i].time, weapons.shots[i - 1].time); }
    if (i >= 2) { EXPECT_NEAR(weapons.shots[i].time - weapons.shots[i - 2].time, 2.0f, 0.05f); }
  }
  ASSERT_FALSE(fighter.loops.empty());
  EXPECT_TRUE(fighter.loops.back());
  EXPECT_EQ(fighter.timeFactor, 1.0f);
}

// The set is the weapons the slots held when it was built: a slot whose
// weapon is replaced (a new instance, even at the old address) fires no more
// in this attack, while the others fire and cease as before.
TEST_F(BossAttack, AWeaponReplacedDuringTheAttackLeavesTheSet) {
  ActionData* d = Attack(7, 3.0f, {70});
  d->Params[1] = 5.0f;
  Ready();
  fighter.animationLength = 2.0f;
  bool replaced = false;
  size_t secondShotsBefore = 0;
  int32_t ceasedBefore = 0;
  RunAttack(7, 12.0f, [&] {
    if (replaced || weapons.now < 3.0f) return;
    replaced = true;
    for (const auto& shot : weapons.shots) secondShotsBefore += shot.weapon == weapons.second ? 1 : 0;
    weapons.serials[weapons.second] = 99;
    ceasedBefore = weapons.ceased;
  });
  ASSERT_TRUE(replaced);
  size_t secondShots = 0, mainShots = 0;
  for (const auto& shot : weapons.shots) (shot.weapon == weapons.second ? secondShots : mainShots) += 1;
  EXPECT_EQ(secondShotsBefore, 2u);
  EXPECT_EQ(secondShots, secondShotsBefore) << "the new instance is not the set's";
  EXPECT_EQ(mainShots, 5u) << "the main weapon fires on";
  EXPECT_GT(weapons.ceased, ceasedBefore);
}

TEST_F(BossAttack, AnotherTriggerFiresItsClipThenPausesForItsReload) {
  weapons.values.iTriggerType = 0;
  weapons.values.iClipAmmo = 6;
  weapons.values.fReloadTime = 1.5f;
  weapons.values.fShotInterval = 0.1f;
  ActionData* d = Attack(7, 1.0f, {70});
  d->Params[1] = 2.0f;
  Ready();
  fighter.animationLength = 2.0f;
  RunAttack(7, 5.0f);
  ASSERT_GE(weapons.shots.size(), 12u);
  for (size_t i = 1; i < 12; ++i) {
    const float gap = weapons.shots[i].time - weapons.shots[i - 1].time;
    if (i == 6)
      EXPECT_TRUE(gap > 1.5f && gap < 1.6f) << gap;
    else
      EXPECT_NEAR(gap, 0.1f, 0.02f) << i;
  }
}

TEST_F(BossAttack, WithoutWeaponsTheScriptRunsOnceWhenTheFirstShotIsDue) {
  ActionData* d = Attack(36, 0.0f, {});
  d->Params[0] = 0.5f;
  d->Params[1] = 3.0f;
  d->Params[4] = 2.0f;  // no shot before 0.5 x 2 s; the firing lasts 3 x 2 s
  d->Script = "Volley()";
  Ready();
  float ranAt = -1.0f;
  const float lasted = RunAttack(36, 8.0f, [&] {
    if (ranAt < 0.0f && fighter.scripts.size() == 2) ranAt = weapons.now;
  });
  EXPECT_NEAR(lasted, 6.0f, 0.1f);
  EXPECT_TRUE(weapons.shots.empty());
  ASSERT_EQ(fighter.scripts.size(), 2u);
  EXPECT_EQ(fighter.scripts[0], "local ActionParam={state=0,animation=-1,duration=6};Volley()");
  EXPECT_EQ(fighter.scripts[1], "Volley()");
  EXPECT_NEAR(ranAt, 1.0f, 0.05f);
}

TEST_F(BossAttack, WindUpFiringAndRecoveryTellTheScriptTheirStatesInOrder) {
  struct Case {
    float scale;
    const char* script;
    float factor;
    std::vector<std::string> states;
  } cases[] = {
      {0.5f, "S()", 2.0f,
       {"local ActionParam={state=0,animation=60,duration=0.5};S()",
        "local ActionParam={state=1,animation=61,duration=0.5};S()",
        "local ActionParam={state=2,animation=62,duration=0.5};S()", "local ActionParam={state=3};S()"}},
      // A time scale of 0 counts as 1 (nothing divides by it).
      {0.0f, "S()", 1.0f,
       {"local ActionParam={state=0,animation=60,duration=1};S()",
        "local ActionParam={state=1,animation=61,duration=1};S()",
        "local ActionParam={state=2,animation=62,duration=1};S()", "local ActionParam={state=3};S()"}},
      {1.0f, "", 1.0f, {}},
  };
  ActionData* d = Attack(38, 1.0f, {60, 61, 62});
  Ready();
  fighter.animationLength = 1.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scale);
    runner.StopAllActions();
    d->Params[4] = c.scale;
    d->Script = c.script;
    fighter.scripts.clear();
    fighter.played.clear();
    std::vector<int32_t> phases;
    RunAttack(38, 5.0f, [&] {
      RunningAction* e = runner.FindRunningAction(38);
      if (e && (phases.empty() || phases.back() != e->Phase)) phases.push_back(e->Phase);
    });
    EXPECT_EQ(fighter.scripts, c.states);
    EXPECT_EQ(fighter.played, (std::vector<int32_t>{60, 61, 62}));
    EXPECT_EQ(fighter.timeFactor, c.factor);
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(std::vector<int32_t>(phases.begin(), phases.begin() + 3), (std::vector<int32_t>{20, 21, 22}));
  }
}

TEST_F(BossAttack, TheAimSweepsAcrossTheFiringPhase) {
  struct Case {
    float mode;
    float quarter, threeQuarters;
  } cases[] = {{0.0f, -20.0f, 20.0f}, {1.0f, 10.0f, 30.0f}};
  ActionData* d = Attack(37, 0.0f, {});
  d->Params[1] = 4.0f;
  d->Params[5] = 40.0f;
  Ready();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    runner.StopAllActions();
    d->Params[3] = c.mode;
    float atQuarter = 1e9f, atThree = 1e9f, bestQ = 1e9f, bestT = 1e9f;
    RunAttack(37, 5.0f, [&] {
      RunningAction* e = runner.FindRunningAction(37);
      if (!e || e->Phase != 21) return;
      const float h = HeadingOf(runner.AimDirection);
      if (std::fabs(e->Time - 1.0f) < bestQ) bestQ = std::fabs(e->Time - 1.0f), atQuarter = h;
      if (std::fabs(e->Time - 3.0f) < bestT) bestT = std::fabs(e->Time - 3.0f), atThree = h;
    });
    EXPECT_NEAR(atQuarter, c.quarter, 0.5f);
    EXPECT_NEAR(atThree, c.threeQuarters, 0.5f);
  }
}

TEST_F(BossAttack, TheAimModesPickThePointAndChargeTheWeapons) {
  struct Case {
    const char* name;
    float mode;
    bool targetLeaves, onMap;
    Vector3 point;
    bool charges;
  } cases[] = {
      {"ahead", 0.0f, false, true, Vector3(0.0f, 0.25f, 100.0f), false},
      {"ahead without a map", 0.0f, false, false, Vector3(0.0f, 2.0f, 100.0f), false},
      {"at the target", 2.0f, false, true, Vector3(3.0f, 0.0f, 4.0f), true},
      {"target gone: the weapon's range", 2.0f, true, true, Vector3(0.0f, 0.25f, 30.0f), true},
      {"ahead at the target's distance", 4.0f, false, true, Vector3(0.0f, 0.25f, 5.0f), true},
      {"at the distance, not charging", 4.5f, false, true, Vector3(0.0f, 0.25f, 5.0f), false},
  };
  weapons.values.vShotOrigin = Vector3(0.0f, 1.0f, 0.0f);
  weapons.values.fRange = 30.0f;
  ActionData* d = Attack(39, 1.0f, {});
  d->Params[1] = 1.0f;
  Ready();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner.StopAllActions();
    weapons.shots.clear();
    weapons.charges.clear();
    weapons.last = -100.0f;
    fighter.targets.clear();
    fighter.aiTarget = Enemy(3.0f, 4.0f, 2, 77);
    fighter.onMap = c.onMap;
    fighter.position = Vector3(0.0f, 2.0f, 0.0f);
    d->Params[3] = c.mode;
    bool first = true;
    RunAttack(39, 2.0f, [&] {
      if (first && runner.IsRunning(39) && c.targetLeaves) fighter.targets.clear();
      first = first && !runner.IsRunning(39);
    });
    ASSERT_EQ(weapons.shots.size(), 1u);
    const Vector3 p = weapons.shots[0].target;
    EXPECT_NEAR(p.x, c.point.x, 1e-3f);
    EXPECT_NEAR(p.y, c.point.y, 1e-3f);
    EXPECT_NEAR(p.z, c.point.z, 1e-3f);
    EXPECT_EQ(weapons.shots[0].flag, c.charges);
    EXPECT_EQ(!weapons.charges.empty(), c.charges);
    if (!weapons.charges.empty()) {
      EXPECT_NEAR(weapons.charges[0].seconds, 1.0f, 0.02f);
      EXPECT_NEAR(weapons.charges[0].point.z, c.point.z, 1e-3f);
    }
  }
}

TEST_F(BossAttack, InANetworkGameTheBossTurnsToTheSentHeading) {
  ActionData* d = Attack(40, 0.0f, {});
  d->Params[1] = 1.0f;
  Ready();
  runner.SetNetworkRoles(true, false, false, true);
  const uint32_t params[2] = {uint32_t(uint16_t(int16_t(-90))), 0};
  runner.RequestAction(40, params);
  RunUntil([&] { return runner.IsRunning(40); }, 1.0f / 60.0f, 1.0f);
  EXPECT_NEAR(fighter.heading, -90.0f, 1e-3f);
  EXPECT_NEAR(runner.AimDirection.x, -1.0f, 1e-3f);
  EXPECT_NEAR(runner.AimDirection.y, 0.0f, 1e-3f);
}

TEST_F(BossAttack, AnInterruptedAttackCeasesFireAndOtherTypesKeepTheirShot) {
  ActionData* d = Attack(7, 1.0f, {70});
  d->Params[1] = 5.0f;
  Ready();
  fighter.animationLength = 2.0f;
  const uint32_t params[2] = {Word(0.0f), 0};
  runner.RequestAction(7, params);
  RunUntil([&] { return !weapons.shots.empty(); }, 1.0f / 60.0f, 1.0f);
  const int32_t before = weapons.ceased;
  runner.StopAllActions();
  EXPECT_GT(weapons.ceased, before);
  EXPECT_EQ(ActionHandlerTable[1][7], &BossAttackAction);
  for (int32_t id = 35; id <= 44; ++id) EXPECT_EQ(ActionHandlerTable[1][id], &BossAttackAction) << id;
  EXPECT_EQ(ActionHandlerTable[0][7], &ShootAction);
}

// A player stands in its weapon's pose (plain, pistol, minigun) or the
// obstructed one when anything is at the muzzle, runs with the pose's four
// runs, and raises its weapon on channel 2 while something other than a
// character blocks the muzzle, lowering it when the way clears.
TEST_F(CombatActions, APlayerStandsAndRunsInItsWeaponsPoseAndRaisesItBeforeAWall) {
  fighter.creatureType = 0;
  fighter.player = true;
  ActionData* idle = DefineFor(0);
  idle->AnimationCount = 0;
  for (int32_t i = 0; i < 4; ++i) AddAnim(idle, 100 * (i + 1));
  ActionData* move = DefineFor(1);
  move->AnimationCount = 0;
  move->Priority = 10;
  move->Continuous = true;
  for (int32_t i = 0; i < 4; ++i) AddAnim(move, 10 * (i + 1));
  Ready();
  Corvane::GameActor* wall = Enemy(0.0f, 0.5f);
  fighter.targets[wall].bCharacter = false;
  Corvane::GameActor* creature = Enemy(0.0f, 0.6f);
  struct Stand {
    int32_t pose;
    Corvane::GameActor* blocker;
    int32_t animation;
  } stands[] = {{0, nullptr, 100}, {1, nullptr, 200}, {2, nullptr, 300}, {1, wall, 400}, {2, creature, 400}};
  for (const Stand& s : stands) {
    SCOPED_TRACE(s.animation);
    runner.StopAllActions();
    fighter.played.clear();
    weapons.values.iPose = s.pose;
    fighter.blocker = s.blocker;
    runner.RequestAction(0);
    RunUntil([&] { return runner.IsRunning(0); }, 1.0f / 60.0f, 0.5f);
    ASSERT_FALSE(fighter.played.empty());
    EXPECT_EQ(fighter.played.back(), s.animation);
  }
  // Running forward with the pistol: its first run; a wall raises the weapon
  // once, a creature at the muzzle does not, and a clear way lowers it.
  runner.StopAllActions();
  fighter.played.clear();
  fighter.channelTwo.clear();
  weapons.values.iPose = 1;
  runner.MoveDirection = runner.AimDirection = Vector2(0.0f, 1.0f);
  const auto run = [&](Corvane::GameActor* blocker, int32_t frames) {
    fighter.blocker = blocker;
    for (int32_t i = 0; i < frames; ++i) {
      runner.RequestAction(1);
      runner.MoveDirection = runner.AimDirection = Vector2(0.0f, 1.0f);
      runner.Update(1.0f / 60.0f, true);
    }
  };
  run(nullptr, 5);
  ASSERT_FALSE(fighter.played.empty());
  EXPECT_EQ(fighter.played.back(), 20) << "the pistol's forward run";
  EXPECT_TRUE(fighter.channelTwo.empty());
  run(wall, 5);
  EXPECT_EQ(fighter.channelTwo, std::vector<int32_t>({40})) << "raised once";
  run(creature, 5);
  EXPECT_EQ(fighter.channelTwo, std::vector<int32_t>({40, -41})) << "a creature at the muzzle is a target";
  run(nullptr, 5);
  EXPECT_EQ(fighter.channelTwo, std::vector<int32_t>({40, -41}));
}

// A swing that has hit lets its hit set go however it is cut off: stopped
// alone, or with every action (whose entries go after their stopping step).
TEST_F(CombatActions, ACutOffSwingLetsItsHitSetGo) {
  for (bool all : {false, true}) {
    SCOPED_TRACE(all ? "all stopped" : "stopped alone");
    DefineSwing(2.0f, {4});  // hits do not end the swing
    fighter.animationLength = 1.0f;
    fighter.alongRays = {Enemy(0.0f, 0.6f)};
    runner.RequestAction(5);
    RunUntil([&] { return !fighter.blows.empty(); }, 1.0f / 60.0f, 1.0f);
    RunningAction* swing = runner.FindRunningAction(5);
    ASSERT_NE(swing, nullptr);
    ASSERT_EQ(swing->Phase, PHASE_RUNNING) << "cut off while it swings";
    ASSERT_NE(swing->Handle0, nullptr) << "the hit is in its set";
    if (all)
      runner.StopAllActions();
    else
      runner.StopAction(5);
    EXPECT_EQ(swing->Handle0, nullptr);
  }
}
