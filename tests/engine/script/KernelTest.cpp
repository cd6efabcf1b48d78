// The kernel's global functions, called from Lua as every script calls them.
#include "engine/foundation/Console.h"
#include "engine/script/ScriptFixture.h"

namespace CorvaneTest {
namespace {

using Corvane::Test::ScopedLogCapture;
using Corvane::Test::ScopedLogThreshold;
using Corvane::Test::ScopedStderrCapture;

// States run from 1 to 65535, so a state less 1, times this unit, spans about 0 to 1: 65534 *
// 32769 = 2147483646, just under the divisor 2147483648.
constexpr float RAND_UNIT = 32769.0f / 2147483648.0f;

// Adds nothing to ScriptTest; a type of its own gives these tests their own suite name.
class KernelTest : public ScriptTest {};

TEST_F(KernelTest, RandWalksItsSixteenBitStatesFromTheDefault) {
  EXPECT_EQ(m_pKernel->GetRandSeed(), 1);
  // The draw steps the state first and then scales it: state 1 becomes 46080, and the next draw
  // halves that to 23040.
  EXPECT_NEAR(EvalFloat("Rand()"), (46080 - 1) * RAND_UNIT, 1e-6f);
  EXPECT_NEAR(EvalFloat("Rand()"), (23040 - 1) * RAND_UNIT, 1e-6f);
  EXPECT_EQ(EvalFloat("RandSeed"), 23040.0f);
  // The sequence repeats after 65535 draws, not before.
  m_pKernel->SetRandSeed(1);
  // Steps before it compares, because the state already is 1 at the start. The cap of 70000 ends
  // the loop if the state never comes back to 1.
  int32_t period = 0;
  do {
    m_pKernel->NextRandState();
    ++period;
  } while (m_pKernel->GetRandSeed() != 1 && period < 70000);
  EXPECT_EQ(period, 65535);
  // Writing 0 reseeds at the next draw.
  Run("RandSeed = 0; Rand()");
  // An exact value can be expected only because the reseed is deterministic and does not depend on
  // the clock.
  EXPECT_EQ(m_pKernel->GetRandSeed(), 23964995);
}

TEST_F(KernelTest, RandBoundsAreInclusiveInEitherOrderAndNeverDivideByZero) {
  struct Case {
    const char* call;
    float lo;
    float hi;
  };
  // One bound n means the range between 1 and n, so Rand(0) is the reversed range 1 to 0 and gives
  // both 0 and 1, while Rand(1) can only give 1.
  const Case cases[] = {
      {"Rand(10)", 1, 10},  {"Rand(1, 6)", 1, 6}, {"Rand(6, 1)", 1, 6}, {"Rand(-3, 3)", -3, 3},
      {"Rand(5, 5)", 5, 5}, {"Rand(0)", 0, 1},    {"Rand(1)", 1, 1},
  };
  for (const Case& c : cases) {
    // The globals outlive each Run, so lo, hi and whole are set again for each case. 3000 draws
    // are plenty to reach both ends of ranges at most ten values wide, which lets the checks ask
    // for equality with the bounds.
    Run(std::string("lo, hi, whole = 1e9, -1e9, true "
                    "for i = 1, 3000 do local v = ") +
        c.call + " if v < lo then lo = v end if v > hi then hi = v end if v % 1 ~= 0 then whole = false end end");
    EXPECT_EQ(EvalFloat("lo"), c.lo) << c.call;
    EXPECT_EQ(EvalFloat("hi"), c.hi) << c.call;
    EXPECT_TRUE(Eval("whole").ToBool()) << c.call;
  }
  EXPECT_GE(EvalFloat("Rand()"), 0.0f);
}

TEST_F(KernelTest, RandWithSeedIsRepeatableAndBounded) {
  EXPECT_EQ(EvalFloat("RandWithSeed(7, 1, 6)"), EvalFloat("RandWithSeed(7, 1, 6)"));
  EXPECT_EQ(EvalFloat("RandWithSeed(9)"), EvalFloat("RandWithSeed(9)"));
  EXPECT_EQ(EvalFloat("RandWithSeed(5, 3, 3)"), 3.0f);
  // Seed 0 is the exception to repeatability: if each call gave the same value, lo and hi could
  // not end up at 2 and 8. The bounds are given in reverse here as well.
  Run("lo, hi, top = 1e9, -1e9, 0 "
      "for i = 1, 2000 do local v = RandWithSeed(0, 8, 2) if v < lo then lo = v end if v > hi then hi = v end "
      "local f = RandWithSeed(0) if f > top then top = f end end");
  EXPECT_EQ(EvalFloat("lo"), 2.0f);
  EXPECT_EQ(EvalFloat("hi"), 8.0f);
  // Without bounds: a fraction of 0..1 that is not almost always 0.
  EXPECT_GT(EvalFloat("top"), 0.5f);
  EXPECT_LE(EvalFloat("top"), 1.0f);
  // A single bound counts from 1, as with Rand: 4 means 1 to 4.
  Run("lo, hi = 1e9, -1e9 for i = 1, 500 do local v = RandWithSeed(0, 4) "
      "if v < lo then lo = v end if v > hi then hi = v end end");
  EXPECT_EQ(EvalFloat("lo"), 1.0f);
  EXPECT_EQ(EvalFloat("hi"), 4.0f);
}

TEST_F(KernelTest, ValueConstructorsFollowTheirArgumentCounts) {
  struct Case {
    const char* expression;
    // A std::string makes the comparison go by characters, not by pointer.
    std::string text;
  };
  // A single number fills every component; with two or more, missing ones become 0 and extra ones
  // are dropped. A vector argument is cut or padded with 0 in the same way. Quaternion() is all
  // zeros, not the identity rotation.
  const Case cases[] = {
      {"Vector2()", "(0,0)"},
      {"Vector2(3)", "(3,3)"},
      {"Vector2(Vector4(1, 2, 3, 4))", "(1,2)"},
      {"Vector2(1, 2, 3)", "(1,2)"},
      {"Vector3(2)", "(2,2,2)"},
      {"Vector3(Vector4(1, 2, 3, 4))", "(1,2,3)"},
      {"Vector3(Vector2(5, 6))", "(5,6,0)"},
      {"Vector3(1, 2)", "(1,2,0)"},
      {"Vector3(1, 2, 3, 4)", "(1,2,3)"},
      {"Vector4()", "(0,0,0,0)"},
      {"Vector4(1, 2)", "(1,2,0,0)"},
      {"Vector4(1, 2, 3)", "(1,2,3,0)"},
      {"Vector4(7)", "(7,7,7,7)"},
      {"Quaternion()", "(0,0,0,0)"},
      {"Quaternion(1, 2)", "(1,2,0,0)"},
      {"Quaternion(1, 2, 3, 4)", "(1,2,3,4)"},
  };
  for (const Case& c : cases) EXPECT_EQ(EvalText(c.expression), c.text) << c.expression;
}

TEST_F(KernelTest, AnglesAreYawPitchRollInDegrees) {
  // The C++ helper takes pitch, yaw, roll, while the script's Angle takes yaw, pitch, roll, so the
  // 90 moves from second to first place.
  const Quaternion yaw90 = QuaternionFromEulerDegrees(0.0f, 90.0f, 0.0f);
  const Vector4 angle = Eval("Angle(90, 0, 0)").ToVector4();
  EXPECT_NEAR(angle.x, yaw90.x, 1e-6f);
  EXPECT_NEAR(angle.y, yaw90.y, 1e-6f);
  EXPECT_NEAR(angle.z, yaw90.z, 1e-6f);
  EXPECT_NEAR(angle.w, yaw90.w, 1e-6f);
  // Three numbers given to Quaternion are angles, not components; two or four are components.
  EXPECT_TRUE(Eval("Quaternion(10, 20, 30) == Angle(10, 20, 30)").ToBool());
  const Quaternion pitch20 = QuaternionFromEulerDegrees(20.0f, 0.0f, 0.0f);
  EXPECT_NEAR(Eval("Angle(0, 20, 0)").ToVector4().x, pitch20.x, 1e-6f);

  EXPECT_NEAR(EvalFloat("GetYaw(Angle(30, 0, 0))"), 30.0f, 1e-3f);
  float pitch = 0, yaw = 0, roll = 0;
  // The expected pitch comes from the engine's own conversion there and back, so the script
  // function is held to that result and not to a literal 20.
  QuaternionToEuler(QuaternionFromEulerDegrees(20.0f, 0.0f, 0.0f), &pitch, &yaw, &roll);
  EXPECT_NEAR(EvalFloat("GetPitch(Angle(0, 20, 0))"), pitch, 1e-4f);
  QuaternionToEuler(QuaternionFromEulerDegrees(0.0f, 0.0f, 25.0f), &pitch, &yaw, &roll);
  EXPECT_NEAR(EvalFloat("GetRoll(Angle(0, 0, 25))"), roll, 1e-4f);
}

TEST_F(KernelTest, TooFewArgumentsGiveTheUsageTexts) {
  // Usage texts are logged at info level, so the threshold is lowered for the length of this test.
  ScopedLogThreshold threshold(LOG_DEBUG);
  ScopedLogCapture log;
  struct Case {
    const char* call;
    const char* usage;
  };
  const Case cases[] = {
      {"Angle(1, 2)", "Info: ScriptKernel::Angle usage Angle(yaw, pitch, roll)"},
      {"GetYaw()", "Info: ScriptKernel::GetYaw usage GetYaw(Quaternion)"},
      {"GetPitch()", "Info: ScriptKernel::GetPitch usage GetPitch(Quaternion)"},
      {"GetRoll()", "Info: ScriptKernel::GetRoll usage GetRoll(Quaternion)"},
      {"Lerp(1, 2)", "Info: ScriptKernel::Lerp usage Lerp(source, dest, factor)"},
      {"LerpN(1)", "Info: ScriptKernel::Lerp usage Lerp(source, dest, factor)"},
  };
  for (const Case& c : cases) {
    // Lerp and LerpN share one usage text; without clearing, the message left by the Lerp case
    // would satisfy the LerpN case.
    log.Clear();
    EXPECT_EQ(EvalFloat(c.call), 0.0f) << c.call;
    EXPECT_TRUE(log.Contains(c.usage, LOG_INFO)) << c.call;
  }
}

TEST_F(KernelTest, LerpInterpolatesByTheSourceKind) {
  struct Case {
    const char* expression;
    std::string text;
  };
  // LerpN clamps the factor to 0..1 and Lerp does not: at 1.5, Lerp goes on to 10 + 10 * 1.5 = 25
  // where LerpN stops at 20. A plain number as destination of a vector applies to each component.
  const Case cases[] = {
      {"Lerp(10, 20, 0.25)", "12.5"},
      {"LerpN(10, 20, 1.5)", "20"},
      {"Lerp(10, 20, 1.5)", "25"},
      {"LerpN(10, 20, -1)", "10"},
      {"Lerp(Vector3(0, 0, 0), Vector3(2, 4, 6), 0.5)", "(1,2,3)"},
      {"Lerp(Vector2(0, 0), 4, 0.5)", "(2,2)"},
      {"Lerp(Vector4(0, 0, 0, 0), Vector4(4, 4, 4, 4), 0.25)", "(1,1,1,1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(EvalText(c.expression), c.text) << c.expression;

  ScopedLogCapture log;
  EXPECT_EQ(EvalFloat("Lerp('a', 'b', 0.5)"), 0.0f);
  EXPECT_TRUE(log.Contains("Corvane::ScriptKernel::Lerp_f(267)->ERROR: Unsupported data type", LOG_ERROR));
  EXPECT_EQ(EvalFloat("LerpN(true, false, 0.5)"), 0.0f);
  EXPECT_TRUE(log.Contains("Corvane::ScriptKernel::LerpN_f(298)->ERROR: Unsupported data type", LOG_ERROR));
}

TEST_F(KernelTest, LerpOfQuaternionsNegatesAcrossHemispheres) {
  // Arguments are in script order: source, destination, factor. The blend is per component and is
  // not normalised, so halfway between the two unit quaternions is (0.5,0.5,0,0).
  Variant args[3] = {Variant(Quaternion(1, 0, 0, 0)), Variant(Quaternion(0, 1, 0, 0)), Variant(0.5f)};
  Variant result;
  m_pKernel->LerpFN(&result, 3, args);
  EXPECT_EQ(result.GetType(), PT_QUATERNION);
  EXPECT_EQ(result.ToStdString(), "(0.5,0.5,0,0)");
  args[1] = Variant(Quaternion(-1, 0, 0, 0));
  args[2] = Variant(0.25f);
  m_pKernel->LerpFN(&result, 3, args);
  // The dot product is -1 here, so the blended sum is negated: 0.75 * 1 + 0.25 * -1 = 0.5 becomes
  // -0.5, and the zeros turn into -0.
  EXPECT_EQ(result.ToStdString(), "(-0.5,-0,-0,-0)");
}

TEST_F(KernelTest, HelpOfAnUnknownClassIsAnError) {
  ScopedLogCapture log;
  EXPECT_EQ(EvalFloat("Help('NoSuchClass')"), 0.0f);
  EXPECT_TRUE(log.Contains("Corvane::ScriptKernel::Help_f(321)->ERROR: Class NoSuchClass not found", LOG_ERROR));
  log.Clear();
  EXPECT_EQ(EvalFloat("Help('TestService')"), 0.0f);
  EXPECT_EQ(log.Count(), 0u);
}

TEST_F(KernelTest, QuietFunctionsDoNothing) {
  ScopedLogCapture log;
  // Read before the calls, to show that SetLogLevel(0) leaves the threshold as it was.
  const int32_t threshold = GetLogThreshold();
  EXPECT_EQ(EvalFloat("Print('hello')"), 0.0f);
  EXPECT_EQ(EvalFloat("SetLogLevel(0)"), 0.0f);
  EXPECT_EQ(EvalFloat("DebugMemory()"), 0.0f);
  EXPECT_EQ(GetLogThreshold(), threshold);
  EXPECT_EQ(log.Count(), 0u);
  Run("s = Struct(); s.a = 1; s.b = 'two'");
  EXPECT_EQ(EvalFloat("s.a"), 1.0f);
  EXPECT_EQ(EvalText("s.b"), "two");
}

TEST_F(KernelTest, DoRunsLaterWithTheGivenOrCurrentContext) {
  TestActor* a = NewActor("given");
  TestActor* b = NewActor("current");
  // With one argument Do keeps the running script's context; a second argument that is not an
  // object, such as 5, leaves `this` nil.
  m_pManager->RunString("Do('fromCurrent = this.Name'); Do('noContext = (this == nil)', 5)", b, 1, 0.0f);
  // Do only queues its text, so nothing is set until the next frame; a frame of zero length is
  // enough.
  EXPECT_TRUE(Eval("fromCurrent").IsVoid());
  Frame(0.0f);
  EXPECT_EQ(EvalText("fromCurrent"), "current");
  EXPECT_TRUE(Eval("noContext").ToBool());
  // An OBJECT second argument is the context.
  Run("Do('fromGiven = this.Name', this)", a);
  Frame(0.0f);
  EXPECT_EQ(EvalText("fromGiven"), "given");
}

TEST_F(KernelTest, DoFileReadsFromTheScriptsFolderAndMaySleep) {
  // The file sleeps although the run that calls DoFile cannot, so it has to run as a coroutine of
  // its own.
  m_Files.m_Files["scripts/intro.lua"] = "intro = 1; Sleep(0.5); intro = 2";
  Run("r = DoFile('intro.lua'); r0 = DoFile()");
  EXPECT_EQ(EvalFloat("r"), 1.0f);
  EXPECT_EQ(EvalFloat("r0"), 0.0f);
  Frame(0.0f);
  EXPECT_EQ(EvalFloat("intro"), 1.0f);
  Frame(0.5f);
  EXPECT_EQ(EvalFloat("intro"), 2.0f);
  // front() on an empty list is undefined, so the test stops here if no file was asked for.
  ASSERT_FALSE(m_Files.m_aAsked.empty());
  EXPECT_EQ(m_Files.m_aAsked.front(), "scripts/intro.lua");
}

TEST_F(KernelTest, ListingsGoToTheConsole) {
  Console* console = new Console();
  console->SetWidth(200);
  {
    // The capture lives in an inner scope so that it ends before the console is deleted.
    ScopedStderrCapture err;
    Run("ListSingletons(); ListPlugins()");
    const std::string text = err.Text();
    EXPECT_NE(text.find("-gTestService --> TestServiceClass"), std::string::npos) << text;
    EXPECT_NE(text.find("-gScriptManager --> ScriptManagerLUA"), std::string::npos) << text;
    EXPECT_NE(text.find("Plugins: ()"), std::string::npos) << text;
    // Indentation shows the nesting: Script stands four spaces deeper than ScriptManager, as its
    // child.
    EXPECT_NE(text.find("    -ScriptManager (ScriptManagerLUA)"), std::string::npos) << text;
    EXPECT_NE(text.find("        -Script (ScriptLUA)"), std::string::npos) << text;
  }
  console->Delete();
}

}  // namespace
}  // namespace CorvaneTest
