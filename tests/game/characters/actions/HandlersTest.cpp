// The spawn, pose, evade, dash, interact, reaction and status handlers, one
// entry stepped at a time on a character stand-in, with the effect calls
// recorded by a script host stand-in.
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ActionsFixture.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/Variant.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionEffects.h"
#include "game/characters/actions/ActionHandlerTable.h"
#include "game/characters/actions/CameraEvents.h"

namespace ActionsTest {
namespace HandlersTests {
namespace {

using Actions::ActionData;
using Actions::RunningAction;

// Entry and request parameters are raw 32-bit words, so a float travels as its bit pattern. memcpy
// keeps the bits without breaking the aliasing rules; a numeric cast would turn 0.5 into 0.
uint32_t Word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof(w));
  return w;
}
// The inverse of Word, for reading a float back out of a request's parameters.
float Float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, sizeof(f));
  return f;
}

// Records the effect functions the handlers call, with their arguments.
class RecordingHost : public Corvane::IScriptHost {
 public:
  void RunScriptByName(const char*, Corvane::PluginNode*, float) override {}
  // The three vectors grow together, so the same index in each describes one run of a script text.
  void RunString(const char* text, Corvane::PluginNode* context, int32_t yieldable, float) override {
    texts.push_back(text);
    contexts.push_back(context);
    yieldables.push_back(yieldable);
  }
  bool Evaluate(Corvane::Variant&, const char*, Corvane::PluginNode*) override { return false; }
  // Writes each call as text, Name(arg,arg), with strings in single quotes, floats through %g and
  // everything else as an integer. The strings the tests expect depend on this form: 10.0f reads
  // as 10, the same as an integer 10.
  bool CallFunction(const char* name, Corvane::PluginNode*, const Corvane::Variant* args, uint32_t argc,
                    Corvane::Variant* result) override {
    // A script that makes a call of its own before it reads its arguments.
    if (onCall) {
      // The callback is taken out and cleared before it runs, because it comes back into
      // CallFunction; left in place it would call itself without end. It runs before the arguments
      // are read, so a nested call that overwrote the outer call's arguments would show in the
      // record.
      std::function<void()> nested = std::move(onCall);
      onCall = nullptr;
      nested();
    }
    std::string call = std::string(name) + "(";
    for (uint32_t i = 0; i < argc; ++i) {
      if (i) call += ",";
      char number[32];
      if (args[i].GetType() == Corvane::PT_STRING)
        call += "'" + args[i].ToStdString() + "'";
      else if (args[i].GetType() == Corvane::PT_FLOAT)
        std::snprintf(number, sizeof(number), "%g", args[i].ToFloat()), call += number;
      else
        call += std::to_string(args[i].ToInt());
    }
    // Recorded after the nested call has returned, so an inner call stands before its outer one in
    // the list.
    calls.push_back(call + ")");
    // The same answer goes to every function that asks for a result, whatever its name; a caller
    // may pass null when it wants none.
    if (result) *result = Corvane::Variant(hasEffect);
    return true;
  }
  // Matches the whole text anywhere in the record, however old the call is. A test that must tell
  // new calls from earlier ones clears the list first.
  bool Called(const std::string& call) const {
    for (const std::string& c : calls)
      if (c == call) return true;
    return false;
  }
  std::vector<std::string> calls;
  std::vector<std::string> texts;
  std::vector<Corvane::PluginNode*> contexts;
  std::vector<int32_t> yieldables;
  bool hasEffect = false;
  // Runs within the next recorded call and then is gone; set it again for another nested call.
  std::function<void()> onCall;
};

// The stand-in with what the handlers of these groups ask of a character.
struct RichOwner : Owner {
  Corvane::Vector3 GetActionPosition() const override { return position; }
  float GetActionRadius() const override { return radius; }
  // Keeps the forward vector in step with the yaw. Headings turn from +z toward +x, with the
  // Vector2 holding x and z: 0 degrees gives (0, 1) and 90 degrees gives (1, 0). The factor is pi
  // / 180.
  void SetActionYaw(float degrees) override {
    yaw = degrees;
    const float r = degrees * 0.017453292f;
    forward = Corvane::Vector2(std::sin(r), std::cos(r));
  }
  void ClearActionPush() override { ++pushCleared; }
  // Refills the heat as well as counting, so a test can check either the call or its result.
  void RestoreActionBodyHeat() override {
    ++heatRestored;
    heat = maxHeat;
  }
  // Cone and range are ignored: hasTarget alone decides, and the output is left untouched when
  // there is no target.
  bool FindActionInteractTarget(float cone, float range, Corvane::Vector3* at) override {
    if (!hasTarget) return false;
    *at = target;
    return true;
  }
  void RunActionScript(const char* text) override { scripts.push_back(text); }
  void RunActionScriptWith(const char* text, const char* names, const Corvane::Variant* values,
                           uint32_t count) override {
    scripts.push_back(text);
    scriptNames = names;
    // Copied, so that a test can look at the values after the handler has returned and its own
    // array is gone.
    scriptValues.assign(values, values + count);
  }
  // Hands out a path only when it is longer than the least time asked for, and leaves duration
  // alone otherwise. With pathSeconds at its default of 0 a minimum of zero or more gets null.
  void* CreateActionCameraPath(int32_t stage, float minSeconds, float* duration) override {
    if (pathSeconds <= minSeconds) return nullptr;
    cameraStage = stage;
    *duration = pathSeconds;
    ++pathsMade;
    // The address serves as an opaque non-null handle; the integer behind it is never read.
    return &pathToken;
  }
  // An assignment on purpose: the camera is taken exactly when acceptCamera allows it, and the
  // same value is the answer.
  bool PlayActionCameraPath(void* instance) override { return gameCamera = acceptCamera; }
  void UpdateActionCameraPath(void*) override { ++pathUpdates; }
  void EndActionCameraPath(void* instance) override {
    ++pathsEnded;
    gameCamera = false;
  }
  bool IsPlayerCharacter() const override { return player; }
  void SetActionInputEnabled(bool on) override { inputOn = on; }
  float GetActionBodyHeat() const override { return heat; }
  void SetActionBodyHeat(float h) override { heat = h; }
  float GetActionMaxBodyHeat() const override { return maxHeat; }
  float GetActionBodyHeatRecovery() const override { return recovery; }
  float GetActionHealth() const override { return health; }
  void ApplyActionDamage(float amount, int32_t attacker) override {
    // One element for each hit, so the size of the list is the number of damage ticks.
    damage.push_back(amount);
    lastAttacker = attacker;
  }
  void SetActionAnimationSpeed(float s) override { animationSpeed = s; }
  // Null takes the material off and is stored as an empty string, which is what the tests compare
  // with.
  void SetActionBlendMaterial(const char* name) override { blend = name ? name : ""; }
  void SetActionBlendFactor(float f) override { blendFactor = f; }
  void IncrementActionStat(const char* name) override { stats.push_back(name); }
  // The reference added here belongs to the caller, which has to release it. Tests find a leaked
  // or doubly released effect by comparing the entity's reference count before and after.
  Corvane::Entity* AttachActionEffect(const char* templateName, const char*, const char* bone) override {
    if (!effect) return nullptr;
    effectTemplate = templateName;
    effect->AddRef();
    return effect;
  }
  void RequestActionNearPlayers(float r, int32_t id, const uint32_t* params) override {
    auraRadius = r;
    auraRequests.push_back(id);
    // Only the first parameter word is kept, read back as a float.
    auraParam = Float(params[0]);
  }

  Corvane::Vector3 position{0.0f, 0.0f, 0.0f};
  float radius = 0.5f;
  float yaw = 0.0f;
  int32_t pushCleared = 0, heatRestored = 0;
  bool hasTarget = false;
  Corvane::Vector3 target;
  std::vector<std::string> scripts;
  std::string scriptNames;
  std::vector<Corvane::Variant> scriptValues;
  int32_t pathToken = 0;
  float pathSeconds = 0.0f;
  bool acceptCamera = true, gameCamera = false;
  // A stage of -1 means that no path has been made yet.
  int32_t cameraStage = -1, pathsMade = 0, pathUpdates = 0, pathsEnded = 0;
  bool player = false, inputOn = true;
  float heat = 100.0f, maxHeat = 100.0f, recovery = 0.0f, health = 100.0f;
  std::vector<float> damage;
  int32_t lastAttacker = 0;
  float animationSpeed = 1.0f, blendFactor = 0.0f;
  std::string blend;
  std::vector<std::string> stats;
  float auraRadius = 0.0f, auraParam = 0.0f;
  std::vector<int32_t> auraRequests;
  Corvane::Entity* effect = nullptr;
  std::string effectTemplate;
};

// Puts a RichOwner behind the runner and a RecordingHost behind the global script host. Most tests
// then build an entry by hand and step it directly, so phase changes and end callbacks that the
// runner would normally cause are made by the test itself.
class Handlers : public ActionTree {
 protected:
  void SetUp() override {
    ActionTree::SetUp();
    runner.SetOwner(m_pActor, &rich);
    Corvane::SetScriptHost(&host);
  }
  void TearDown() override {
    // The global pointer must be cleared here, because the host is a member of the fixture and is
    // destroyed soon after.
    Corvane::SetScriptHost(nullptr);
    ActionTree::TearDown();
  }
  // An entry of id with the given animations (lengths go to the stand-in).
  RunningAction Entry(int32_t id, std::initializer_list<int32_t> animations = {}, uint32_t p0 = 0, uint32_t p1 = 0) {
    // The data is registered under the creature type the owner has at this moment, so a test that
    // needs another type sets it before calling Entry.
    ActionData* d = m_pManager->RegisterAction(id, rich.creatureType);
    // Appends to whatever the data already lists instead of replacing it. A test that needs no
    // animations at all therefore sets AnimationCount to zero itself.
    for (int32_t a : animations) d->Animations[d->AnimationCount++] = a;
    RunningAction e;
    e.Data = d;
    e.Param0 = p0;
    e.Param1 = p1;
    return e;
  }
  // Steps until the phase reaches at least `until` or the time runs out; answers the seconds stepped.
  float StepUntil(RunningAction& e, int32_t until, float dt = 0.01f, float limit = 20.0f) {
    // Depends on the phase values being ordered, as a later phase also ends the loop. The time
    // returned is a whole number of steps and so can lie up to one step past the real change; the
    // limit keeps a handler that never gets there from hanging the test.
    float t = 0.0f;
    while (e.Phase < until && t < limit) {
      runner.RunActionStep(e, dt);
      t += dt;
    }
    return t;
  }
  RichOwner rich;
  RecordingHost host;
};

// ---------------------------------------------------------------- evade, dash, interact

TEST_F(Handlers, EvadeSideStepsDiagonallyWhileAimingAtTheHeading) {
  // The move is 1.5 parts sideways to 1 part forward, normalised: 1.5 / sqrt(3.25) = 0.832 and 1 /
  // sqrt(3.25) = 0.555. Side 0 goes toward growing headings and plays the first animation, side 1
  // mirrors it with the second. At heading 90 forward is +x, so side 0 points to -z.
  struct Case {
    float heading;
    uint32_t side;
    Corvane::Vector2 aim, move;
    int32_t animation;
  } cases[] = {
      {0.0f, 0, {0.0f, 1.0f}, {0.832f, 0.555f}, 20},
      {0.0f, 1, {0.0f, 1.0f}, {-0.832f, 0.555f}, 21},
      {90.0f, 0, {1.0f, 0.0f}, {0.555f, -0.832f}, 20},
  };
  for (const Case& c : cases) {
    rich.played.clear();
    RunningAction e = Entry(2, {20, 21}, Word(c.heading), c.side);
    rich.animationLength = 0.5f;
    // A step of zero seconds starts the entry without using up any of its time; the tests below
    // begin the same way.
    runner.RunActionStep(e, 0.0f);
    ASSERT_EQ(rich.played.size(), 1u);
    EXPECT_EQ(rich.played[0], c.animation);
    runner.RunActionStep(e, 0.1f);
    EXPECT_NEAR(runner.AimDirection.x, c.aim.x, 1e-3f) << c.heading << " side " << c.side;
    EXPECT_NEAR(runner.AimDirection.y, c.aim.y, 1e-3f);
    EXPECT_NEAR(runner.MoveDirection.x, c.move.x, 1e-3f);
    EXPECT_NEAR(runner.MoveDirection.y, c.move.y, 1e-3f);
    EXPECT_EQ(e.Phase, Actions::PHASE_RUNNING);
    // 0.1 s of the 0.5 s have already been stepped, which leaves about 0.4 s; the bound allows for
    // rounding.
    EXPECT_GE(StepUntil(e, Actions::PHASE_STOPPING), 0.39f) << "runs its animation's length";
  }
}

TEST_F(Handlers, DashRampsItsSpeedFromParameterZeroToNormalThenAsksForTheSlowdown) {
  RunningAction e = Entry(3, {30}, Word(45.0f));
  // Parameter 0 is the starting speed factor; parameters 1 and 2 are handed on to the slowdown
  // request checked at the end.
  e.Data->Params[0] = 2.0f;
  e.Data->Params[1] = 0.5f;
  e.Data->Params[2] = 0.25f;
  rich.animationLength = 1.0f;
  runner.RunActionStep(e, 0.0f);
  EXPECT_FLOAT_EQ(rich.yaw, 45.0f);
  EXPECT_FLOAT_EQ(runner.RotationFactor, 0.0f);
  // The factor falls with the square of the time fraction: 2 - (2 - 1) * t * t over a length of 1
  // s. At 0.25 that is 2 - 0.0625 = 1.9375, at 0.5 it is 1.75, and at 0.99 it is 2 - 0.9801 =
  // 1.0199.
  struct Point {
    float time, factor;
  } points[] = {{0.0f, 2.0f}, {0.25f, 1.9375f}, {0.5f, 1.75f}, {0.99f, 1.0199f}};
  float at = 0.0f;
  for (const Point& p : points) {
    // Put back to 1 before each step, so that the reading comes from this step alone and does not
    // build on the one before.
    runner.TranslationFactor = 1.0f;
    // Points are absolute times while the handler takes differences, so the steps are 0, 0.25,
    // 0.25 and 0.49 s.
    runner.RunActionStep(e, p.time - at);
    at = p.time;
    EXPECT_NEAR(runner.TranslationFactor, p.factor, 1e-3f) << "at " << p.time;
    EXPECT_NEAR(runner.MoveDirection.x, std::sqrt(0.5f), 1e-4f);
  }
  EXPECT_FALSE(runner.IsRequested(30));
  // Goes from 0.99 to 1.01 s, just past the animation's length. The slowdown, action 30, is asked
  // for only now, which the check before this step pins down.
  runner.RunActionStep(e, 0.02f);
  EXPECT_EQ(e.Phase, Actions::PHASE_STOPPING);
  EXPECT_EQ(rich.heatRestored, 1);
  ASSERT_TRUE(runner.IsRequested(30));
  uint32_t p0 = 0, p1 = 0;
  ASSERT_TRUE(runner.GetRequestParams(30, &p0, &p1));
  // The words carry the dash's parameters 1 and 2 as float bits, unchanged.
  EXPECT_FLOAT_EQ(Float(p0), 0.5f);
  EXPECT_FLOAT_EQ(Float(p1), 0.25f);
}

TEST_F(Handlers, ADashOrKnockBackWithoutAnAnimationLengthEndsInsteadOfDividing) {
  for (int32_t id : {3, 14}) {
    RunningAction e = Entry(id, {1});
    // The speed ramps take the time as a fraction of the animation's length. With a length of zero
    // that fraction is not finite, and it would spread into the translation factor; the handlers
    // have to end instead.
    rich.animationLength = 0.0f;
    runner.RunActionStep(e, 0.0f);
    runner.TranslationFactor = 1.0f;
    runner.RunActionStep(e, 0.016f);
    EXPECT_TRUE(std::isfinite(runner.TranslationFactor)) << id;
    EXPECT_EQ(e.Phase, Actions::PHASE_STOPPING) << id;
  }
}

TEST_F(Handlers, InteractEndsWithoutATargetAndKeepsItsTimeWithOne) {
  RunningAction lone = Entry(4, {40});
  lone.Data->Params[0] = 1.0f;
  lone.Data->Params[1] = 3.0f;
  lone.Data->Params[2] = 45.0f;
  runner.RunActionStep(lone, 0.0f);
  runner.RunActionStep(lone, 0.1f);
  EXPECT_EQ(lone.Phase, Actions::PHASE_STOPPING) << "no target: ends after its first running step";

  rich.hasTarget = true;
  // The owner stands at the origin, so this target lies along +x, which gives the aim of (1, 0)
  // checked at the end.
  rich.target = Corvane::Vector3(2.0f, 0.0f, 0.0f);
  RunningAction e = Entry(4, {40});
  e.Data->Params[0] = 1.0f;
  e.Data->Params[1] = 3.0f;
  e.Data->Params[2] = 45.0f;
  runner.RunActionStep(e, 0.0f);
  float t = 0.0f;
  // Requested again every step: it resumes and keeps facing the target.
  while (e.Phase != Actions::PHASE_END && t < 3.0f) {
    // Stands in for a repeated request: an entry about to stop is sent back to resume. Its time
    // has to carry on across the resumes, or the action would never reach its end.
    if (e.Phase == Actions::PHASE_STOPPING) e.Phase = Actions::PHASE_RESUME;
    runner.RunActionStep(e, 0.05f);
    t += 0.05f;
  }
  EXPECT_EQ(e.Phase, Actions::PHASE_END);
  // Parameter 0 sets the whole time to 1 s; the tolerance is one step of 0.05 s and a little
  // rounding.
  EXPECT_NEAR(t, 1.0f, 0.06f);
  EXPECT_NEAR(runner.AimDirection.x, 1.0f, 1e-5f);
}

// ---------------------------------------------------------------- reactions

// The effect calls reuse their arguments from call to call: each call still
// passes its own bone, also when a script's call comes in between.
TEST_F(Handlers, EffectCallsPassTheirOwnArgumentsInTurnAndFromWithinACall) {
  // The C++ call takes the slot before the bone, while the script function receives the bone
  // first. A null bone arrives as an empty string. The first case comes back at the end of the
  // table, to show that nothing from the cases in between sticks.
  RunningAction e = Entry(9);
  struct Case {
    const char* bone;
    int32_t slot;
    const char* expected;
  } cases[] = {{"Bip01 Spine1", -1, "LaunchActionFX(9,'Bip01 Spine1',-1,10)"},
               {"Bip01 Spine1", 2, "LaunchActionFX(9,'Bip01 Spine1',2,10)"},
               {"", 0, "LaunchActionFX(9,'',0,10)"},
               {nullptr, 1, "LaunchActionFX(9,'',1,10)"},
               {"grip_r", -1, "LaunchActionFX(9,'grip_r',-1,10)"},
               {"Bip01 Spine1", -1, "LaunchActionFX(9,'Bip01 Spine1',-1,10)"}};
  for (const Case& c : cases) {
    host.calls.clear();
    Actions::LaunchActionFX(runner, e, c.slot, c.bone, 10.0f);
    ASSERT_EQ(host.calls.size(), 1u);
    EXPECT_EQ(host.calls[0], c.expected);
  }
  host.calls.clear();
  RunningAction other = Entry(11);
  // The inner call uses another entry, bone, slot and time, so any value leaking into the outer
  // call would be visible in its text.
  host.onCall = [&] { Actions::LaunchActionFX(runner, other, 3, "grip_r", 2.0f); };
  Actions::LaunchActionFX(runner, e, -1, "Bip01 Spine1", 10.0f);
  EXPECT_EQ(host.calls, std::vector<std::string>({"LaunchActionFX(11,'grip_r',3,2)",
                                                  "LaunchActionFX(9,'Bip01 Spine1',-1,10)"}));
  host.calls.clear();
  host.onCall = [&] { Actions::LaunchActionFX(runner, other, 3, "grip_r", 2.0f); };
  // The nested launch happens inside this query. Both the query's own text and the launch after it
  // have to be unaffected, whichever of the calls last filled the arguments.
  Actions::HasActionFX(runner, e);
  Actions::LaunchActionFX(runner, e, 1, "grip_r", 10.0f);
  EXPECT_EQ(host.calls, std::vector<std::string>({"LaunchActionFX(11,'grip_r',3,2)",
                                                  "HasActionFX(9,'Bip01 Spine1',-1,10)",
                                                  "LaunchActionFX(9,'grip_r',1,10)"}));
}

TEST_F(Handlers, TimedEffectShowsItsEffectForItsTimeOrUntilStopped) {
  RunningAction e = Entry(9);
  e.Data->Params[0] = 2.0f;
  e.Data->Params[1] = 0.5f;
  runner.RunActionStep(e, 0.0f);
  EXPECT_TRUE(host.Called("LaunchActionFX(9,'Bip01 Spine1',-1,10)"));
  // The effect's time is parameter 0, 2 s; parameter 1 reappears as the last argument of the stop
  // call.
  EXPECT_GT(StepUntil(e, Actions::PHASE_STOPPING, 0.05f), 1.99f);
  EXPECT_TRUE(host.Called("StopActionFX(9,-1,0.5)"));
  host.calls.clear();

  RunningAction stopped = Entry(9);
  stopped.Data->Params[0] = 2.0f;
  stopped.Data->Params[1] = 0.5f;
  runner.RunActionStep(stopped, 0.0f);
  runner.RunActionStep(stopped, 0.5f);
  // Stopped a quarter of the way through: the stopping step has to make the same stop call as
  // running out does.
  stopped.Phase = Actions::PHASE_STOPPING;
  runner.RunActionStep(stopped, 0.0f);
  EXPECT_EQ(stopped.Phase, Actions::PHASE_END);
  EXPECT_TRUE(host.Called("StopActionFX(9,-1,0.5)"));
  host.calls.clear();
  runner.RunActionStep(stopped, 0.0f);
  EXPECT_TRUE(host.calls.empty()) << "the effect ends once";
}

TEST_F(Handlers, HitReactionPlacesItsScriptHalfTheRadiusBackAlongTheHit) {
  rich.radius = 0.8f;
  rich.position = Corvane::Vector3(3.0f, 1.0f, 5.0f);
  // The two words are the hit's direction, here (1, 0), so along +x.
  RunningAction e = Entry(11, {50}, Word(1.0f), Word(0.0f));
  e.Data->Script = "Blood(_pos, _rot)";
  runner.RunActionStep(e, 0.0f);
  ASSERT_EQ(rich.scripts.size(), 1u);
  // The script runs as it stands; the place comes as values.
  EXPECT_EQ(rich.scripts[0], "Blood(_pos, _rot)");
  EXPECT_EQ(rich.scriptNames, "_pos,_rot");
  ASSERT_EQ(rich.scriptValues.size(), 2u);
  ASSERT_EQ(rich.scriptValues[0].GetType(), Corvane::PT_VECTOR3);
  ASSERT_EQ(rich.scriptValues[1].GetType(), Corvane::PT_QUATERNION);
  const Corvane::Vector3 at = rich.scriptValues[0].ToVector3();
  const Corvane::Quaternion turn = rich.scriptValues[1].ToQuaternion();
  // Half the radius of 0.8 is 0.4, taken off against the hit's direction: 3.0 - 0.4 = 2.6. Height
  // and z stay as they were.
  EXPECT_NEAR(at.x, 2.6f, 1e-5f);
  EXPECT_NEAR(at.y, 1.0f, 1e-5f);
  EXPECT_NEAR(at.z, 5.0f, 1e-5f);
  // A turn of 90 degrees about y, the heading of +x: sin 45 and cos 45 are both 0.7071.
  EXPECT_NEAR(turn.y, 0.707107f, 1e-5f);
  EXPECT_NEAR(turn.w, 0.707107f, 1e-5f);
  EXPECT_TRUE(host.Called("LaunchActionFX(11,'Bip01 Spine1',-1,10)"));
  EXPECT_EQ(e.Phase, Actions::PHASE_RUNNING);

  // Without animations: the effect, then the end.
  RunningAction bare = Entry(11, {}, Word(0.0f), Word(1.0f));
  // Entry only appends, so the count is cleared here to be sure that no animation is left from the
  // entry above.
  bare.Data->AnimationCount = 0;
  runner.RunActionStep(bare, 0.0f);
  EXPECT_EQ(bare.Phase, Actions::PHASE_END);
}

TEST_F(Handlers, KnockBackSlowsToItsEndSpeedThenStandsUpInPlace) {
  RunningAction e = Entry(14, {60, 61}, Word(90.0f));
  e.Data->Params[0] = 0.0f;
  rich.animationLength = 1.0f;
  runner.RunActionStep(e, 0.0f);
  EXPECT_FLOAT_EQ(rich.yaw, 90.0f);
  // From 1 down to the end speed in parameter 0 with the square of the time: 1 - 0.5 * 0.5 = 0.75
  // and 1 - 0.9 * 0.9 = 0.19.
  struct Point {
    float time, factor;
  } points[] = {{0.0f, 1.0f}, {0.5f, 0.75f}, {0.9f, 0.19f}};
  float at = 0.0f;
  for (const Point& p : points) {
    runner.TranslationFactor = runner.RotationFactor = 1.0f;
    runner.RunActionStep(e, p.time - at);
    at = p.time;
    EXPECT_NEAR(runner.TranslationFactor, p.factor, 1e-4f) << p.time;
    EXPECT_EQ(runner.RotationFactor, 0.0f);
    // The character faces heading 90, which is +x, and moves to -x: it keeps its face to the push.
    EXPECT_NEAR(runner.MoveDirection.x, -1.0f, 1e-5f) << "pushed backward";
  }
  // Reaches 1.1 s, past the first animation's 1 s, which starts the second animation and the phase
  // after running.
  runner.RunActionStep(e, 0.2f);
  EXPECT_EQ(e.Phase, Actions::PHASE_RUNNING + 1);
  EXPECT_EQ(rich.played.back(), 61);
  runner.TranslationFactor = runner.RotationFactor = 1.0f;
  runner.RunActionStep(e, 0.5f);
  EXPECT_EQ(runner.TranslationFactor, 0.0f);
  EXPECT_EQ(runner.RotationFactor, 0.0f);
  // 0.5 + 0.6 = 1.1 s into the second animation, again past its length of 1 s.
  runner.RunActionStep(e, 0.6f);
  EXPECT_EQ(e.Phase, Actions::PHASE_STOPPING);
  // The push is cleared in the stopping step, and once over the whole course of the action.
  runner.RunActionStep(e, 0.0f);
  EXPECT_EQ(rich.pushCleared, 1);
}

// ---------------------------------------------------------------- spawn and pose

TEST_F(Handlers, SpawnRunsTheLongerOfItsParameterAndItsAnimation) {
  // Parameter 0 is 3 s in both cases. A 2 s animation is shorter, so 3 s stands; a 5 s one wins,
  // but counts for slightly less than its full length, 4.75 s.
  struct Case {
    float length, expected;
  } cases[] = {{2.0f, 3.0f}, {5.0f, 4.75f}};
  for (const Case& c : cases) {
    RunningAction e = Entry(12, {70});
    e.Data->Params[0] = 3.0f;
    rich.animationLength = c.length;
    runner.RunActionStep(e, 0.0f);
    EXPECT_FLOAT_EQ(e.Duration, c.expected);
    EXPECT_TRUE(host.Called("LaunchActionFX(12,'Bip01 Spine1',1,10)"));
    EXPECT_EQ(rich.pathsMade, 0) << "no camera without parameter 1";
  }
}

TEST_F(Handlers, ASpawnCameraPathIsTakenByBossesAndTheLocalPlayerOnly) {
  struct Case {
    int32_t type;
    bool local;
    float seconds;
    bool camera;
  } cases[] = {{28, false, 4.0f, true}, {5, false, 4.0f, false}, {0, true, 4.0f, true}, {30, false, 0.5f, false}};
  for (const Case& c : cases) {
    // Set before Entry, which registers the data under this type.
    rich.creatureType = c.type;
    rich.pathSeconds = c.seconds;
    rich.pathsMade = rich.pathsEnded = 0;
    runner.IsLocalPlayer = c.local;
    RunningAction e = Entry(12, {70});
    e.Data->Params[0] = 1.0f;
    e.Data->Params[1] = 1.0f;
    rich.animationLength = 1.0f;
    runner.RunActionStep(e, 0.0f);
    EXPECT_EQ(rich.gameCamera, c.camera) << c.type;
    if (!c.camera) continue;
    // Parameter and animation both say 1 s here, so 4 s can only come from the path.
    EXPECT_FLOAT_EQ(e.Duration, c.seconds) << "the path's length";
    StepUntil(e, Actions::PHASE_STOPPING, 0.1f);
    EXPECT_GT(rich.pathUpdates, 0);
    EXPECT_EQ(rich.pathsEnded, 1);
    EXPECT_FALSE(rich.gameCamera) << "the camera blends back";
    // The handle is emptied when the path ends, so that nothing later ends the same path again.
    EXPECT_EQ(e.Handle1, nullptr);
  }
}

TEST_F(Handlers, AStoppedSpawnEndsItsCameraPathOnce) {
  rich.creatureType = 28;
  rich.pathSeconds = 5.0f;
  RunningAction e = Entry(12, {70});
  e.Data->Params[1] = 1.0f;
  runner.RunActionStep(e, 0.0f);
  ASSERT_NE(e.Handle1, nullptr);
  e.Phase = Actions::PHASE_STOPPING;
  // Both this stopping step and the end callback after it are given the chance to end the path;
  // together they may do so once.
  runner.RunActionStep(e, 0.0f);
  runner.RunEndCallback(e);
  EXPECT_EQ(rich.pathsEnded, 1);
}

TEST_F(Handlers, CinematicPoseFacesThePackedHeading) {
  // The heading is packed as 127 steps to a full turn: 32 * 360 / 127 = 90.7087 degrees. Negative
  // values turn the other way.
  struct Case {
    int16_t packed;
    float degrees;
  } cases[] = {{127, 360.0f}, {32, 90.7087f}, {-32, -90.7087f}, {0, 0.0f}};
  for (const Case& c : cases) {
    // The cast to 16 bits keeps a negative heading in the lower half of the word. Widened
    // directly, -32 would also fill the upper half, which carries the animation's index.
    RunningAction e = Entry(15, {80}, static_cast<uint16_t>(c.packed), 0);
    runner.RunActionStep(e, 0.0f);
    EXPECT_NEAR(rich.yaw, c.degrees, 1e-3f) << c.packed;
    EXPECT_NEAR(runner.AimDirection.x, std::sin(c.degrees * 0.017453292f), 1e-4f);
    // The handler uses the packed heading up and leaves the word at zero.
    EXPECT_EQ(e.Param0, 0u);
  }
}

TEST_F(Handlers, APoseWithoutAnimationsHoldsTheIdleLoopAndGivesThePlayerItsInputBack) {
  // The pose itself has no animations, so it falls back on the first one of action 0, here number
  // 7.
  ActionData* idle = m_pManager->RegisterAction(0, rich.creatureType);
  idle->Animations[idle->AnimationCount++] = 7;
  // 3 s from the explicit 30 tenths.
  RunningAction e = Entry(15, {}, 0, uint32_t(30) << 16);
  rich.player = true;
  runner.RunActionStep(e, 0.0f);
  EXPECT_FLOAT_EQ(e.Duration, 3.0f);
  EXPECT_FALSE(rich.inputOn);
  EXPECT_EQ(rich.played.back(), 7);
  // 35 steps of 0.1 s are enough for the 3 s with some to spare; the loop leaves as soon as the
  // phase changes.
  for (int32_t i = 0; i < 35 && e.Phase == Actions::PHASE_RUNNING; ++i) {
    runner.RotationFactor = 1.0f;
    runner.RunActionStep(e, 0.1f);
    EXPECT_EQ(runner.RotationFactor, 0.0f);
  }
  EXPECT_EQ(e.Phase, Actions::PHASE_STOPPING);
  EXPECT_TRUE(rich.inputOn);
}

TEST_F(Handlers, AnInterruptedPoseGivesThePlayerItsInputBack) {
  RunningAction e = Entry(15, {80}, 0, uint32_t(30) << 16);
  rich.player = true;
  runner.RunActionStep(e, 0.0f);
  EXPECT_FALSE(rich.inputOn);
  e.Phase = Actions::PHASE_STOPPING;
  runner.RunActionStep(e, 0.0f);
  EXPECT_TRUE(rich.inputOn);
}

TEST_F(Handlers, APoseWithTheCameraFlagPlaysThePlayersSecondStagePathForAnimationTwo) {
  rich.creatureType = 1;
  rich.pathSeconds = 6.0f;
  // The upper half of the first word picks animation 2, and bit 0 of the second word asks for the
  // camera. Stages count from zero, so the second stage is 1.
  RunningAction e = Entry(15, {80, 81, 82}, uint32_t(2) << 16, 1);
  runner.RunActionStep(e, 0.0f);
  EXPECT_EQ(rich.cameraStage, 1);
  // The second word gives no time of its own, so the path's 6 s decide.
  EXPECT_FLOAT_EQ(e.Duration, 6.0f);
  e.Phase = Actions::PHASE_STOPPING;
  runner.RunActionStep(e, 0.0f);
  EXPECT_EQ(rich.pathsEnded, 1);
  EXPECT_EQ(e.Phase, Actions::PHASE_END);
}

// ---------------------------------------------------------------- status effects

TEST_F(Handlers, TemperatureTable) {
  // The factor is the distance from the maximum heat of 100 as a share of it: 150 and 50 both give
  // 0.5. Heat is held to 200 at most. Phase 23 is above the maximum, 21 below and 24 at it. Only
  // cold slows the character, to heat / maximum. In the last row 90 + 1000 * 0.1 would be 190, but
  // recovery stops at 100.
  struct Case {
    const char* what;
    float heat, recovery;
    int32_t phase;
    float heatAfter, factor, speed;
  } cases[] = {
      {"normal", 100.0f, 0.0f, 24, 100.0f, 0.0f, 1.0f},
      {"too hot is clamped", 250.0f, 0.0f, 23, 200.0f, 1.0f, 1.0f},
      {"warm", 150.0f, 0.0f, 23, 150.0f, 0.5f, 1.0f},
      {"cool", 50.0f, 0.0f, 21, 50.0f, 0.5f, 0.5f},
      {"recovers without overshooting", 90.0f, 1000.0f, 24, 100.0f, 0.0f, 1.0f},
  };
  for (const Case& c : cases) {
    rich.heat = c.heat;
    rich.recovery = c.recovery;
    RunningAction e = Entry(18);
    runner.RunActionStep(e, 0.0f);
    runner.TranslationFactor = 1.0f;
    runner.RunActionStep(e, 0.1f);
    EXPECT_EQ(e.Phase, c.phase) << c.what;
    EXPECT_FLOAT_EQ(rich.heat, c.heatAfter) << c.what;
    EXPECT_FLOAT_EQ(rich.blendFactor, c.factor) << c.what;
    EXPECT_FLOAT_EQ(rich.animationSpeed, c.speed) << c.what;
    // Movement is slowed together with the animation, so that the feet match the ground covered;
    // heat leaves it at 1.
    EXPECT_FLOAT_EQ(runner.TranslationFactor, c.speed < 1.0f ? c.speed : 1.0f) << c.what;
  }
}

TEST_F(Handlers, BurningDealsFireDamageEveryQuarterSecondOnTheDecidingPeer) {
  rich.heat = 250.0f;
  RunningAction e = Entry(18, {}, Word(3.0f), 42);
  runner.RunActionStep(e, 0.0f);
  runner.RunActionStep(e, 0.05f);
  ASSERT_EQ(e.Phase, 23);
  EXPECT_EQ(rich.blend, "FX/Character_fx/Onfire");
  EXPECT_TRUE(host.Called("LaunchActionFX(18,'Bip01 Spine1',2,10)"));
  for (int32_t i = 0; i < 20; ++i) runner.RunActionStep(e, 0.05f);
  // Three hits for a second of stepping, the same count as in the damage over time and irradiated
  // tests.
  EXPECT_EQ(rich.damage.size(), 3u) << "one second of burning";
  EXPECT_EQ(rich.lastAttacker, 42);
  // On a client a creature takes no damage from it.
  rich.damage.clear();
  // The entry goes on burning, but the peer that does not decide must not deal the damage as well,
  // or it would count twice.
  runner.InNetworkGame = runner.IsRemote = true;
  for (int32_t i = 0; i < 20; ++i) runner.RunActionStep(e, 0.05f);
  EXPECT_TRUE(rich.damage.empty());
}

TEST_F(Handlers, AFrozenCharacterPassesOnlyDieTemperatureAuraAndWarp) {
  rich.heat = -50.0f;
  RunningAction e = Entry(18);
  // Heat below zero does not freeze at once: the first running step enters the cold phase 21, and
  // the next one goes on to 22.
  runner.RunActionStep(e, 0.0f);
  runner.RunActionStep(e, 0.05f);
  EXPECT_EQ(e.Phase, 21);
  runner.RunActionStep(e, 0.05f);
  EXPECT_EQ(e.Phase, 22);
  // Cleared so that the mask shows what the frozen step alone suppresses.
  runner.SuppressedMask = 0;
  runner.TranslationFactor = runner.RotationFactor = 1.0f;
  runner.RunActionStep(e, 0.05f);
  EXPECT_EQ(runner.TranslationFactor, 0.0f);
  EXPECT_EQ(runner.RotationFactor, 0.0f);
  EXPECT_EQ(rich.animationSpeed, 0.0f);
  for (int32_t id = 0; id < 64; ++id) {
    const bool passes = id == 13 || id == 18 || id == 24 || id == 26;
    // The shift binds tighter than the bitwise and, so this tests the one bit of id; ids up to 63
    // need a 64-bit mask.
    EXPECT_EQ((runner.SuppressedMask >> id & 1u) == 0, passes) << id;
  }
}

TEST_F(Handlers, TemperatureWithoutAMaximumBodyHeatEndsItsPhase) {
  // Heat is judged as a share of the maximum, so a maximum of zero has to end the action before
  // that division.
  rich.maxHeat = 0.0f;
  RunningAction e = Entry(18);
  runner.RunActionStep(e, 0.0f);
  runner.RunActionStep(e, 0.05f);
  EXPECT_EQ(e.Phase, Actions::PHASE_STOPPING);
  EXPECT_TRUE(std::isfinite(runner.TranslationFactor));
}

TEST_F(Handlers, BurningThatEndsDuringADashCountsARollOnFire) {
  RunningAction e = Entry(18);
  // Marks action 3, the dash, as running without giving it an entry, which is all that the handler
  // needs to see.
  runner.MarkRunning(3, true);
  runner.RunActionStep(e, 0.0f);
  e.Phase = Actions::PHASE_STOPPING;
  runner.RunActionStep(e, 0.0f);
  ASSERT_EQ(rich.stats.size(), 1u);
  EXPECT_EQ(rich.stats[0], "Stat/RollOnFire");
  EXPECT_EQ(rich.blend, "") << "the end callback took the blend material off";
  // The callback is cleared after it has run, so a later stop cannot run it a second time.
  EXPECT_EQ(e.OnStop, nullptr);
}

TEST_F(Handlers, DamageOverTimeHurtsEveryQuarterSecondUntilItsTime) {
  // The first word is the damage of each hit and the second the attacker; the handler keeps the
  // attacker in Scratch0 from its first step on.
  RunningAction e = Entry(17, {}, Word(2.0f), 9);
  e.Data->Params[0] = 1.0f;
  runner.RunActionStep(e, 0.0f);
  EXPECT_EQ(e.Scratch0, 9u);
  StepUntil(e, Actions::PHASE_END, 0.05f);
  EXPECT_EQ(rich.damage.size(), 3u);
  EXPECT_FLOAT_EQ(rich.damage[0], 2.0f);
  EXPECT_EQ(rich.lastAttacker, 9);
}

TEST_F(Handlers, DamageAuraAsksThePlayersNearbyForIrradiationEachSecond) {
  RunningAction e = Entry(24);
  e.Data->Params[0] = 6.0f;
  e.Data->Params[1] = 4.0f;
  runner.RunActionStep(e, 0.0f);
  EXPECT_TRUE(host.Called("LaunchActionFX(24,'',0,-1)"));
  // 2.5 s in all, so the requests of the first and the second second are made and a third is not
  // yet due.
  for (int32_t i = 0; i < 25; ++i) runner.RunActionStep(e, 0.1f);
  EXPECT_EQ(rich.auraRequests, std::vector<int32_t>({25, 25}));
  EXPECT_FLOAT_EQ(rich.auraRadius, 6.0f);
  // Parameter 1 is passed on as the request's first word in float bits, the form in which
  // Irradiated takes its damage.
  EXPECT_FLOAT_EQ(rich.auraParam, 4.0f);
}

TEST_F(Handlers, IrradiatedDoesNotLaunchAnEffectThatRunsAndRestartsOnRefresh) {
  // Makes HasActionFX answer yes, so that the handler asks and then leaves the running effect
  // alone.
  host.hasEffect = true;
  RunningAction e = Entry(25, {}, Word(1.5f));
  e.Data->Params[0] = 2.0f;
  runner.RunActionStep(e, 0.0f);
  EXPECT_TRUE(host.Called("HasActionFX(25,'Bip01 Spine1',-1,10)"));
  EXPECT_FALSE(host.Called("LaunchActionFX(25,'Bip01 Spine1',-1,10)"));
  for (int32_t i = 0; i < 10; ++i) runner.RunActionStep(e, 0.1f);
  EXPECT_EQ(rich.damage.size(), 3u);
  EXPECT_FLOAT_EQ(rich.damage[0], 1.5f);
  // What a renewed request does to a running entry: the time starts again from zero, without a
  // second entry.
  e.Phase = Actions::PHASE_REFRESH;
  runner.RunActionStep(e, 0.0f);
  EXPECT_EQ(e.Phase, Actions::PHASE_RUNNING);
  EXPECT_EQ(e.Time, 0.0f);
}

// Its effect ends once however the action ends: run out (the last step),
// stopped alone (the stop, then the last step) or with all the others (the
// stop only: the entries go without a last step).
TEST_F(Handlers, StatusEffectsStopTheirEffectOnceHoweverTheyEnd) {
  struct Case {
    int32_t action;
    const char* how;
  } cases[] = {{25, "run out"}, {25, "stopped"}, {25, "all stopped"},
               {17, "run out"}, {17, "stopped"}, {17, "all stopped"}};
  for (const Case& c : cases) {
    host.calls.clear();
    RunningAction e = Entry(c.action, {}, Word(0.0f));
    e.Data->Params[0] = 0.5f;
    runner.RunActionStep(e, 0.0f);
    const std::string how = c.how;
    if (how == "run out") {
      StepUntil(e, Actions::PHASE_END, 0.1f);
      // One more step after the end, which must not stop the effect again.
      runner.RunActionStep(e, 0.1f);
    } else {
      // What the runner does to an entry it stops.
      e.Phase = Actions::PHASE_STOPPING;
      runner.RunActionStep(e, 0.0f);
      runner.RunEndCallback(e);
      if (how == "stopped") runner.RunActionStep(e, 0.1f);
    }
    const std::string stop = "StopActionFX(" + std::to_string(c.action) + ",-1,0)";
    int32_t stops = 0;
    // Counts the matches instead of asking Called, because a second stop is just as wrong as a
    // missing one.
    for (const std::string& call : host.calls) stops += call == stop ? 1 : 0;
    EXPECT_EQ(stops, 1) << c.action << " " << c.how;
  }
}

TEST_F(Handlers, ElectrifiedCountsItsCooldownFromItsStart) {
  RunningAction e = Entry(20);
  e.Data->Params[0] = 1.0f;
  e.Data->Cooldown = 3.0f;
  runner.RunActionStep(e, 0.0f);
  // In steps of 0.1 s the phase changes at 1.0 or 1.1 s, depending on rounding; the centre and
  // tolerance accept both.
  EXPECT_NEAR(StepUntil(e, Actions::PHASE_COOLDOWN, 0.1f), 1.05f, 0.06f);
  // The cooldown of 3 s includes the 1 s the action ran, so 2 s remain.
  EXPECT_NEAR(StepUntil(e, Actions::PHASE_END, 0.1f), 2.0f, 0.11f) << "three seconds in all, not four";
}

TEST_F(Handlers, ACameraPathsEventsRunAsScriptOnTheCharacterItHolds) {
  const int32_t before = m_pActor->GetRefCount();
  {
    // The inner scope is there for the listener's destructor, which has to give back the reference
    // taken here.
    Actions::CameraEventListener listener(m_pActor);
    EXPECT_EQ(m_pActor->GetRefCount(), before + 1);
    listener.OnEvent("Shake(1)");
    ASSERT_EQ(host.texts.size(), 1u);
    EXPECT_EQ(host.texts[0], "Shake(1)");
    EXPECT_EQ(host.contexts[0], m_pActor);
    EXPECT_EQ(host.yieldables[0], 1);
  }
  EXPECT_EQ(m_pActor->GetRefCount(), before);
}

TEST_F(Handlers, ElectrifiedReleasesItsEffectWhenItEndsOrIsStopped) {
  // The actor doubles as the effect entity, since its reference count can be watched from outside.
  rich.effect = m_pActor;
  const int32_t before = m_pActor->GetRefCount();
  for (bool stopped : {false, true}) {
    RunningAction e = Entry(20);
    e.Data->Params[0] = 0.5f;
    runner.RunActionStep(e, 0.0f);
    EXPECT_EQ(rich.effectTemplate, "FX/Character_fx/Electrified_fx");
    EXPECT_EQ(rich.blend, "FX/Character_fx/Electrified");
    EXPECT_FLOAT_EQ(rich.blendFactor, 1.0f);
    EXPECT_EQ(m_pActor->GetRefCount(), before + 1);
    if (stopped) {
      e.Phase = Actions::PHASE_STOPPING;
      runner.RunActionStep(e, 0.0f);
    } else {
      // Waits for the cooldown only, not for the end: the effect and the blend material have to be
      // gone as soon as the action stops running.
      StepUntil(e, Actions::PHASE_COOLDOWN, 0.1f);
    }
    EXPECT_EQ(m_pActor->GetRefCount(), before) << (stopped ? "stopped" : "ended");
    EXPECT_EQ(rich.blend, "");
    // An empty handle keeps a later stop from releasing the same effect twice.
    EXPECT_EQ(e.Handle0, nullptr);
  }
}

TEST_F(Handlers, TheTableHoldsTheseHandlersInBothRows) {
  struct Column {
    int32_t id;
    Actions::ActionHandler handler;
  } columns[] = {{2, Actions::EvadeAction},         {3, Actions::DashAction},
                 {4, Actions::InteractAction},      {9, Actions::TimedEffectAction},
                 {10, Actions::ChangeWeaponAction}, {11, Actions::HitReactionAction},
                 {12, Actions::SpawnAction},        {14, Actions::KnockBackAction},
                 {15, Actions::CinematicPoseAction}, {17, Actions::DamageOverTimeAction},
                 {18, Actions::TemperatureAction},  {20, Actions::ElectrifiedAction},
                 {24, Actions::DamageAuraAction},   {25, Actions::IrradiatedAction}};
  for (const Column& c : columns)
    for (int32_t row = 0; row < 2; ++row) EXPECT_EQ(Actions::ActionHandlerTable[row][c.id], c.handler) << c.id;
}

}  // namespace
// A fade out that ends the character does so from inside the runner's step,
// where the character's leaving stops every action: that stop waits for the
// step to return, and then the actions beside the fade let go of what they
// hold (Electrified's effect, Temperature's end). A request made after the
// stop (a Die) stays for the next tick.
TEST_F(Handlers, ActionsBesideAFadeOutLetGoWhenItEndsTheCharacter) {
  struct Leaving : RichOwner {
    Actions::ActionRunner* runner = nullptr;
    bool requestAfter = false;
    // Called from within the runner's step. The order matters: the request comes after the stop,
    // so it belongs to what follows and must survive it.
    void ActionDie() override {
      ++died;
      runner->StopAllActions();
      if (requestAfter) runner->RequestAction(13);
    }
  } leaving;
  leaving.runner = &runner;
  leaving.heat = 150.0f;  // burning
  leaving.effect = m_pActor;
  runner.SetOwner(m_pActor, &leaving);
  const int32_t before = m_pActor->GetRefCount();
  for (bool requestAfter : {false, true}) {
    SCOPED_TRACE(requestAfter ? "a Die asked for after the stop" : "nothing asked for after it");
    leaving.requestAfter = requestAfter;
    leaving.died = 0;
    host.calls.clear();
    const uint64_t all = Bit(13) | Bit(16) | Bit(18) | Bit(20);
    Define(13, 20, all);
    Define(16, 10, all)->Params[0] = 0.2f;
    Define(18, 5, all);
    // 30 s is far longer than the 70 frames stepped here at most, a little over a second, so
    // Electrified cannot run out by itself and only the stop can release its effect.
    Define(20, 4, all)->Params[0] = 30.0f;
    Ready();
    runner.RequestAction(18);
    runner.RequestAction(20);
    Frames(10, 1.0f / 60.0f, true);
    ASSERT_TRUE(runner.IsRunning(18) && runner.IsRunning(20));
    ASSERT_EQ(leaving.blend, "FX/Character_fx/Onfire");
    ASSERT_EQ(m_pActor->GetRefCount(), before + 1) << "the effect is held";
    runner.RequestAction(16);
    // Leaves on the very frame in which the character dies, so the checks below show what that
    // frame did without the help of a later one. The fade of 0.2 s takes about 12 frames, well
    // within the 60.
    for (int32_t i = 0; i < 60 && !leaving.died; ++i) Frames(1, 1.0f / 60.0f, true);
    ASSERT_EQ(leaving.died, 1);
    EXPECT_EQ(m_pActor->GetRefCount(), before) << "Electrified let its effect go";
    // Slot 2 is the one in which burning launches its effect.
    EXPECT_TRUE(host.Called("StopActionFX(18,2,0)")) << "Temperature's end ran";
    EXPECT_EQ(leaving.blend, "");
    EXPECT_EQ(runner.EntryCount(), 0);
    EXPECT_EQ(runner.RunningMask(), 0u);
    EXPECT_EQ(runner.IsRequested(13), requestAfter);
    // Made outside a step this time, unlike the stop in ActionDie.
    runner.StopAllActions();
  }
  // The local owner is about to go out of scope, so the runner gets the fixture's own owner back
  // before the tear-down.
  runner.SetOwner(m_pActor, &rich);
}

}  // namespace HandlersTests
}  // namespace ActionsTest
