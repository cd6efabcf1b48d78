// The game's particle systems and ribbon trails on a small tree: emission by
// rate and in bursts, the slot limit, frame-rate independence, the gradient,
// attraction, bad values, the vertex build; the trail's ring sizes, recording,
// its box, gaps in the ribbon and its colours.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/Particle.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Renderer.h"
#include "game/effects/FiredParticle.h"
#include "game/effects/FiredTrails.h"

using namespace Corvane;

namespace {

const Matrix3 kIdentity;

// Gives each test its own plugin tree with the renderer, the particle manager and the two effect
// types with their instances. The helpers create objects in that tree and note them in two lists,
// from which TearDown releases them, so a test neither unloads nor deletes anything itself.
class FiredTree : public ::testing::Test {
 protected:
  // The order matters: the type registry is emptied before anything registers, the effect types go
  // under the manager and so need it first, and the type matrix is built once all types are known.
  // Only then are the plugins collected and initialised.
  void SetUp() override {
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    RegisterPlugin<Renderer>(m_pRoot);
    m_pManager = RegisterPlugin<ParticleManager>(m_pRoot);
    ASSERT_NE(m_pManager, nullptr);
    RegisterPlugin<FiredParticle>(m_pManager);
    RegisterPlugin<FiredParticleInstance>(m_pManager);
    RegisterPlugin<FiredTrails>(m_pManager);
    RegisterPlugin<FiredTrailsInstance>(m_pManager);
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
  }
  // Works backwards from SetUp. Instances go before the masters they were initialised from, and
  // both go before the root whose tree they were created in.
  void TearDown() override {
    for (ResourceInstance* i : m_aInstances) {
      i->onUnload();
      i->Delete();
    }
    for (Resource* m : m_aMasters) {
      m->onUnload();
      m->Delete();
    }
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    m_pRoot->Delete();
  }

  // A system from property settings (name, text value), loaded.
  FiredParticle* System(const std::vector<std::pair<const char*, const char*>>& settings) {
    // The settings are applied as text by property name before onLoad, because the load is what
    // checks them: it clamps MaxParticles, clears a two-key curve and replaces values that are not
    // finite. A setting made afterwards needs another onLoad to be checked.
    auto* p = GetPlugin<FiredParticle>();
    m_aMasters.push_back(p);
    p->SetName("Test/Particles");
    for (const auto& [name, value] : settings) SetProperty(Variant(value), p, name);
    p->onLoad();
    return p;
  }
  // Expects a master that is already loaded, since onLoad makes the slots from it and returns
  // false while it is still loading. InitInstance has to come first because it ties the instance
  // to its master.
  FiredParticleInstance* Instance(FiredParticle* master) {
    auto* i = GetPlugin<FiredParticleInstance>();
    m_aInstances.push_back(i);
    master->InitInstance(i);
    i->Init();
    i->onLoad();
    return i;
  }
  // The trail counterpart of System, with the same order: settings first, then the load that turns
  // MaxPoints and LifeTime into usable values.
  FiredTrails* Trails(const std::vector<std::pair<const char*, const char*>>& settings) {
    auto* t = GetPlugin<FiredTrails>();
    m_aMasters.push_back(t);
    t->SetName("Test/Trails");
    for (const auto& [name, value] : settings) SetProperty(Variant(value), t, name);
    t->onLoad();
    return t;
  }
  FiredTrailsInstance* TrailInstance(FiredTrails* master) {
    auto* i = GetPlugin<FiredTrailsInstance>();
    m_aInstances.push_back(i);
    master->InitInstance(i);
    i->Init();
    i->onLoad();
    return i;
  }

  Plugins* m_pRoot = nullptr;
  ParticleManager* m_pManager = nullptr;
  // Masters and instances are kept apart so that TearDown can release every instance before any
  // master. A test that fetches an instance with GetPlugin directly must add it to m_aInstances
  // itself.
  std::vector<Resource*> m_aMasters;
  std::vector<ResourceInstance*> m_aInstances;
};

const Vector3 kOrigin(0.0f, 0.0f, 0.0f);

// An update adds rate times step to a debt and emits the whole particles in it. At 8 per second a
// step of 0.1 s adds 0.8: the first update owes 0.8 and emits none, the second reaches 1.6, emits
// one and keeps 0.6. Lives of 100 s keep deaths out of the count.
TEST_F(FiredTree, RateEightOwesAParticleAfterTwoTenthsAndHoldsEightAfterASecond) {
  FiredParticleInstance* i = Instance(System({{"EmitRate", "8"}, {"LifeTime", "(100,100)"}}));
  i->Simulate(0.1f, kOrigin, kOrigin, kIdentity);
  EXPECT_EQ(0u, i->GetLiveCount()) << "0.8 owed";
  EXPECT_NEAR(0.8f, i->GetEmitDebt(), 1e-5f);
  i->Simulate(0.1f, kOrigin, kOrigin, kIdentity);
  EXPECT_EQ(1u, i->GetLiveCount()) << "the first one in the second update";
  EXPECT_NEAR(0.6f, i->GetEmitDebt(), 1e-5f) << "the fraction stays owed";
  // Eight more steps complete the second, 10 * 0.1 * 8 = 8 particles in all. The tolerance of one
  // allows for a summed debt that ends just short of a whole particle.
  for (int f = 2; f < 10; ++f) i->Simulate(0.1f, kOrigin, kOrigin, kIdentity);
  EXPECT_NEAR(8.0, double(i->GetLiveCount()), 1.0);
}

TEST_F(FiredTree, ABurstFillsEverySlotOnceAndSwitchesTheEmitterOff) {
  // An EmitRate of 0 asks for a burst, which fills all slots in a single update. 5000 is held at
  // the limit of 2048 and -3 at 0, and these two rows must also log a warning that names
  // MaxParticles.
  struct Case {
    const char* maxParticles;
    uint32_t live;
  } cases[] = {{"10", 10}, {"2048", 2048}, {"5000", 2048}, {"-3", 0}};
  for (const Case& c : cases) {
    // Threshold and capture live inside the loop, so each case starts with an empty log and a
    // warning from one row cannot satisfy the next. They must exist before System, because the
    // clamping is logged during the load.
    Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
    Corvane::Test::ScopedLogCapture capture;
    FiredParticle* p = System({{"MaxParticles", c.maxParticles}, {"EmitRate", "0"}, {"LifeTime", "(10,10)"}});
    FiredParticleInstance* i = Instance(p);
    i->Simulate(0.016f, kOrigin, kOrigin, kIdentity);
    EXPECT_EQ(c.live, i->GetLiveCount()) << c.maxParticles;
    EXPECT_FALSE(i->IsEnabled()) << "a burst switches the emitter off";
    // The life of 10 s far outlasts both updates, so the count can change here only through a new
    // emission.
    i->Simulate(0.016f, kOrigin, kOrigin, kIdentity);
    EXPECT_EQ(c.live, i->GetLiveCount()) << "no second burst, no 2049th particle";
    EXPECT_LE(i->GetSlotCount(), FiredParticle::MAX_PARTICLES);
    const bool clamped = std::string(c.maxParticles) == "5000" || std::string(c.maxParticles) == "-3";
    EXPECT_EQ(clamped, (capture.CountContaining("MaxParticles") > 0)) << c.maxParticles;
  }
}

// Straight flight, no randomness: after one second the particles stand where
// their speed took them, whatever the frame rate.
TEST_F(FiredTree, PositionsAfterASecondAreTheSameAtThirtyAndAHundredTwentyFrames) {
  std::vector<Vector3> at[2];
  const int rates[2] = {30, 120};
  for (int k = 0; k < 2; ++k) {
    FiredParticleInstance* i = Instance(System({{"MaxParticles", "4"},
                                                {"EmitRate", "0"},
                                                {"LifeTime", "(10,10)"},
                                                {"InitialSpeed", "(1,2,-0.5)"},
                                                {"VelocityDamp", "(0,0,0)"}}));
    const float dt = 1.0f / float(rates[k]);
    // Born in an update of no time, then one second.
    i->Simulate(0.0f, kOrigin, kOrigin, kIdentity);
    // Thirty steps of 1/30 s and 120 steps of 1/120 s both cover one second, so with no damping
    // the speed of 2 along y must bring every particle close to y = 2 in both runs.
    for (int f = 0; f < rates[k]; ++f) i->Simulate(dt, kOrigin, kOrigin, kIdentity);
    for (int s = 0; s < 4; ++s) at[k].push_back(i->GetRecord(s).position);
  }
  for (int s = 0; s < 4; ++s) {
    EXPECT_NEAR(at[0][s].x, at[1][s].x, 0.005f) << s;
    EXPECT_NEAR(at[0][s].y, at[1][s].y, 0.005f) << s;
    EXPECT_NEAR(at[0][s].z, at[1][s].z, 0.005f) << s;
    EXPECT_NEAR(2.0f, at[1][s].y, 0.01f) << s;
  }
}

TEST_F(FiredTree, ParticlesOfOneFrameSpreadAlongTheEmittersPath) {
  // Simulate takes the start and the end of the emitter's path during the update. With four
  // particles to emit, the number still to emit gives 4/4, 3/4, 2/4 and 1/4 of the way from x = 0
  // to x = 4, so slot 0 is at 4 and slot 3 at 1. The step of zero keeps them from moving
  // afterwards.
  FiredParticleInstance* i = Instance(System({{"MaxParticles", "4"}, {"EmitRate", "0"}, {"LifeTime", "(10,10)"}}));
  i->Simulate(0.0f, Vector3(0, 0, 0), Vector3(4, 0, 0), kIdentity);
  // k = toEmit / total: the first at P1, then 3/4, 1/2 and 1/4 of the way.
  const float expected[4] = {4.0f, 3.0f, 2.0f, 1.0f};
  for (int s = 0; s < 4; ++s) EXPECT_NEAR(expected[s], i->GetRecord(s).position.x, 1e-4f) << s;
}

TEST_F(FiredTree, TwoKeysGiveTheGradientWithMidColorAtHalfLife) {
  // The curve's two keys are white on purpose: if the curve were still in use, red and blue would
  // read full at half life. Once it is cleared, the colour comes from StartColor, MidColor and
  // EndColor, and only green remains at age 0.5.
  FiredParticle* p = System({{"MaxParticles", "1"},
                             {"EmitRate", "0"},
                             {"LifeTime", "(1,1)"},
                             {"StartColor", "(1,0,0,1)"},
                             {"MidColor", "(0,1,0,1)"},
                             {"EndColor", "(0,0,1,1)"},
                             {"ColorsCurve", "{0, (1,1,1,1), 1} {1, (1,1,1,1), 1}"}});
  EXPECT_EQ(0, p->GetCurve().GetKeyCount()) << "a two-key curve is cleared at load";
  FiredParticleInstance* i = Instance(p);
  i->Simulate(0.0f, kOrigin, kOrigin, kIdentity);
  // Half of the one-second life, so the age is exactly where MidColor applies. The birth is a
  // separate update of no time, which keeps it from using up part of this step.
  i->Simulate(0.5f, kOrigin, kOrigin, kIdentity);
  const FiredParticleRecord& r = i->GetRecord(0);
  EXPECT_LE(r.color[0], 2) << "no start colour left at half life";
  EXPECT_GE(r.color[1], 250) << "MidColor at half life";
  EXPECT_LE(r.color[2], 2);
}

TEST_F(FiredTree, ACurveOfThreeKeysColoursByAge) {
  // Three keys are enough for the curve to survive the load, so it takes the place of the
  // gradient. Age 0.75 lies midway between the blue key at 0.5 and the green key at 1, where both
  // channels must show.
  FiredParticle* p = System({{"MaxParticles", "1"},
                             {"EmitRate", "0"},
                             {"LifeTime", "(1,1)"},
                             {"ColorsCurve", "{0, (1,0,0,1), 1} {0.5, (0,0,1,1), 1} {1, (0,1,0,1), 1}"}});
  ASSERT_EQ(3, p->GetCurve().GetKeyCount());
  FiredParticleInstance* i = Instance(p);
  i->Simulate(0.0f, kOrigin, kOrigin, kIdentity);
  EXPECT_GE(i->GetRecord(0).color[0], 250) << "born with the curve's colour at 0";
  i->Simulate(0.75f, kOrigin, kOrigin, kIdentity);
  // The record holds the curve's colour at the particle's age, packed.
  Vector4 expected;
  p->GetCurve().GetSampledColor(0.75f, expected);
  uint8_t packed[4];
  const uint32_t word = ColorToRGBA32(expected);
  // Copying the word into bytes gives the same memory order as the record's colour bytes, so the
  // channels can be compared one by one.
  std::memcpy(packed, &word, 4);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(int(packed[c]), int(i->GetRecord(0).color[c]), 1) << c;
  EXPECT_GT(i->GetRecord(0).color[2], 20) << "blue on its way to green";
  EXPECT_GT(i->GetRecord(0).color[1], 20);
}

// Each particle's colour: the curve's at its age, packed and read back in
// 254ths, plus its random offset, the alpha times the Alpha ramp, packed
// again; also with no offset and a ramp of 1, where the bytes are repacked by table.
TEST_F(FiredTree, AColourIsTheCurvesPlusItsOffsetWithTheAlphaRamp) {
  // The rows cover offsets with a falling alpha ramp, neither of the two, and a ramp without
  // offsets. The last field says whether random offsets are expected at all.
  const struct {
    const char* alpha;
    const char* colorRandom;
    Vector2 ramp;
    bool offsets;
  } cases[] = {{"(0.8,0.3)", "(0.6,0.4,1,0.5)", Vector2(0.8f, 0.3f), true},
               {"(1,1)", "(0,0,0,0)", Vector2(1.0f, 1.0f), false},
               {"(1,0.5)", "(0,0,0,0)", Vector2(1.0f, 0.5f), false}};
  for (const auto& c : cases) {
    FiredParticle* p = System({{"MaxParticles", "64"},
                               {"EmitRate", "0"},
                               {"LifeTime", "(1,4)"},
                               {"Alpha", c.alpha},
                               {"ColorRandom", c.colorRandom},
                               {"ColorsCurve", "{0, (1,0.2,0,1), 1} {0.5, (0,0,1,0.6), 1} {1, (0.3,1,0,0.2), 1}"}});
    FiredParticleInstance* i = Instance(p);
    i->Simulate(0.0f, kOrigin, kOrigin, kIdentity);
    i->Simulate(0.7f, kOrigin, kOrigin, kIdentity);
    // Channel c sits in bits 8c to 8c + 7. The factor is 1/254, so a byte of 127 reads back as 0.5
    // and 255 as slightly more than 1; dividing by 255 here would make some of the exact
    // comparisons below miss by one.
    auto unpack = [](uint32_t packed, int c) { return float((packed >> (8 * c)) & 0xFF) * 0.003937008f; };
    int offsets = 0;
    for (int s = 0; s < 64; ++s) {
      const FiredParticleRecord& r = i->GetRecord(s);
      // The age is worked out from the record's own half-precision lives, because the stored
      // colour must match to the bit. After 0.7 s, lives of 1 to 4 s give ages from about 0.7 down
      // to 0.175, so nobody has died and the ages differ from slot to slot.
      const float a = 1.0f - HalfToFloat(r.lifeLeft) / HalfToFloat(r.lifeSpan);
      Vector4 curve;
      p->GetCurve().GetSampledColor(a, curve);
      const uint32_t u = ColorToRGBA32(curve);
      // The ramp runs linearly from the first Alpha value at birth to the second at death: (0.8,
      // 0.3) at age 0.5 gives 0.4 + 0.15 = 0.55. It scales the alpha after the offset has been
      // added.
      const float ramp = c.ramp.x * (1.0f - a) + c.ramp.y * a;
      const uint32_t expected = ColorToRGBA32(
          Vector4(unpack(u, 0) + unpack(r.colorOffset, 0), unpack(u, 1) + unpack(r.colorOffset, 1),
                  unpack(u, 2) + unpack(r.colorOffset, 2), ramp * (unpack(u, 3) + unpack(r.colorOffset, 3))));
      uint32_t stored;
      std::memcpy(&stored, r.color, 4);
      EXPECT_EQ(expected, stored) << c.alpha << " slot " << s << " at age " << a;
      offsets += r.colorOffset != 0;
    }
    if (c.offsets)
      EXPECT_GT(offsets, 16) << "most particles carry an offset";
    else
      EXPECT_EQ(offsets, 0);
  }
}

// Each update adds its acceleration times the step to the stored velocity, in
// halves: speeds and accelerations of both signs, zeros among them.
TEST_F(FiredTree, AnUpdateAddsTheAccelerationTimesTheStepToTheVelocity) {
  FiredParticleInstance* i = Instance(System({{"MaxParticles", "64"},
                                              {"EmitRate", "0"},
                                              {"LifeTime", "(10,10)"},
                                              {"InitialSpeed", "(0,3,0)"},
                                              {"SpeedRandom", "(2,0,5)"},
                                              {"AccelerationRandom", "(4,0,0.001)"}}));
  i->Simulate(0.0f, kOrigin, kOrigin, kIdentity);
  // The records are copied before the step, as the same slots are overwritten by it. Lives of 10 s
  // ensure that each slot still holds the same particle afterwards.
  std::vector<FiredParticleRecord> before(64);
  for (int s = 0; s < 64; ++s) before[size_t(s)] = i->GetRecord(s);
  const float dt = 1.0f / 60.0f;
  i->Simulate(dt, kOrigin, kOrigin, kIdentity);
  int zeros = 0;
  for (int s = 0; s < 64; ++s)
    for (int c = 0; c < 3; ++c) {
      const Half a = before[size_t(s)].acceleration[c];
      // The mask drops the sign bit, so a negative zero counts as zero too. The y axis alone
      // supplies 64 of them, one per slot.
      zeros += (a.bits & 0x7FFF) == 0;
      // The sum is formed in float from the two stored halves and rounded to a half once.
      // Comparing the bits demands exactly this rounding, which a tolerance would hide.
      const Half expected = FloatToHalf(HalfToFloat(before[size_t(s)].velocity[c]) + HalfToFloat(a) * dt);
      EXPECT_EQ(expected.bits, i->GetRecord(s).velocity[c].bits) << "slot " << s << ", axis " << c;
    }
  EXPECT_GT(zeros, 60) << "the y axis has no acceleration";
}

TEST_F(FiredTree, AttractionPullsWithTheSquareRootOfTheDistance) {
  FiredParticleInstance* i = Instance(System({{"MaxParticles", "1"},
                                              {"EmitRate", "0"},
                                              {"LifeTime", "(10,10)"},
                                              {"EmitterAttraction", "(1,1,1)"}}));
  // Born at x = -4, the emitter then stands at 0: one step of 1/60 s.
  i->Simulate(0.0f, Vector3(-4, 0, 0), Vector3(-4, 0, 0), kIdentity);
  // An update of 0.02 s has room for one step of 1/60 s (about 0.0167 s) but not for two. The
  // emitter is 4 away in +x, so that step adds 4 / sqrt(4) = 2 to the x velocity; the pull is not
  // multiplied by the step's length.
  i->Simulate(0.02f, Vector3(0, 0, 0), Vector3(0, 0, 0), kIdentity);
  EXPECT_NEAR(2.0f, HalfToFloat(i->GetRecord(0).velocity[0]), 0.01f) << "4 / sqrt(4)";
}

TEST_F(FiredTree, NegativeColourOffsetsNeverDarken) {
  FiredParticle* p = System({{"MaxParticles", "64"},
                             {"EmitRate", "0"},
                             {"LifeTime", "(10,10)"},
                             {"StartColor", "(0.5,0.5,0.5,1)"},
                             {"MidColor", "(0.5,0.5,0.5,1)"},
                             {"ColorRandom", "(1,1,1,0)"}});
  FiredParticleInstance* i = Instance(p);
  i->Simulate(0.0f, kOrigin, kOrigin, kIdentity);
  i->Simulate(0.1f, kOrigin, kOrigin, kIdentity);
  // Start and mid colours are equal, so without an offset the red byte stays at about 0.5 * 255 =
  // 127. A negative offset taken into account would push some of the 64 slots below that; 126
  // leaves one for rounding.
  for (int s = 0; s < 64; ++s) EXPECT_GE(i->GetRecord(s).color[0], 126) << s;
}

TEST_F(FiredTree, ValuesThatAreNotFiniteAndNegativeLivesAreHeldWithAWarning) {
  Corvane::Test::ScopedLogThreshold threshold(LOG_WARNING);
    Corvane::Test::ScopedLogCapture capture;
  FiredParticle* p = System({{"EmitRate", "8"}});
  // These fields are written directly, past the text settings, and the second onLoad below has to
  // catch them. The system was loaded once with good values, so loading again must repeat the
  // checks.
  p->m_vInitialSpeed.y = std::numeric_limits<float>::quiet_NaN();
  p->m_vLifeTime = Vector2(-1.0f, 2.0f);
  p->m_fEmitRate = std::numeric_limits<float>::infinity();
  p->onLoad();
  EXPECT_EQ(0.0f, p->m_vInitialSpeed.y);
  EXPECT_EQ(0.0f, p->m_vLifeTime.x);
  // Only the bad component is replaced: the -1 becomes 0 while the valid 2 beside it stays.
  EXPECT_EQ(2.0f, p->m_vLifeTime.y);
  EXPECT_EQ(0.0f, p->m_fEmitRate);
  EXPECT_TRUE((capture.CountContaining("InitialSpeed") > 0)) << "logged with the resource's name";
  EXPECT_TRUE((capture.CountContaining("Test/Particles") > 0));
  EXPECT_TRUE((capture.CountContaining("negative LifeTime") > 0));
  // The box must come out finite as well, since a NaN or infinity left in the speed or lives could
  // spread into it.
  const BoundingBox box = p->GetBoundingBox();
  EXPECT_TRUE(std::isfinite(box.vMax.x));
}

// A loading thread builds the slots between LS_QUEUED and LS_LOADED; the main
// thread runs the unload. The slots are read only when loaded, and a detach
// resets them only while no loading thread may be building them.
TEST_F(FiredTree, SlotsAreReadWhenLoadedAndADetachLeavesALoadUnderWayAlone) {
  // read tells whether the slots may be looked at in that state, reset whether a detach clears
  // them. Unloading is the row where the two differ: the slots are no longer readable, yet no
  // loading thread is building them, so the detach may clear them.
  struct Case {
    int32_t state;
    bool read, reset;
  } cases[] = {{LS_QUEUED, false, false}, {LS_LOADING, false, false}, {LS_LOADED, true, true}, {LS_UNLOADING, false, true}};
  for (const Case& c : cases) {
    FiredParticle* p = System({{"MaxParticles", "4"},
                               {"EmitRate", "0"},
                               {"LifeTime", "(10,10)"},
                               {"EmitterSize", "(1,1,1)"},
                               {"Size", "(10,10)"}});
    FiredParticleInstance* i = Instance(p);
    i->Simulate(0.016f, kOrigin, kOrigin, kIdentity);
    ASSERT_EQ(4u, i->GetLiveCount());
    // Only the state is changed; the four live particles stay in place beneath it. The readers
    // must therefore go by the state and report zero slots, even though there is something to
    // find.
    i->ExchangeState(c.state);
    EXPECT_EQ(c.read ? 4 : 0, i->GetSlotCount()) << "state " << c.state;
    EXPECT_EQ(c.read ? 4u : 0u, i->GetLiveCount()) << "state " << c.state;
    EXPECT_EQ(c.read, i->IsAlive(0)) << "state " << c.state;
    float t = -1.0f;
    // The segment runs along x through the emitter at the origin, and particles of size 10 within
    // a small emitter lie across it. A miss therefore means that the slots were not consulted.
    EXPECT_EQ(c.read, p->IntersectRay(i, Vector3(-50.0f, 0.0f, 0.0f), Vector3(50.0f, 0.0f, 0.0f), &t))
        << "state " << c.state;
    i->onDetach(nullptr);
    // The live count reads 0 in any other state, so the state must be loaded again before it can
    // show whether the detach cleared the slots.
    i->ExchangeState(LS_LOADED);
    EXPECT_EQ(c.reset ? 0u : 4u, i->GetLiveCount()) << "after a detach in state " << c.state;
  }
}

TEST_F(FiredTree, VerticesAreBuiltForTheUsedSlotsOnly) {
  FiredParticleInstance* i = Instance(System({{"MaxParticles", "8"},
                                              {"EmitRate", "0"},
                                              {"LifeTime", "(0.5,0.5)"},
                                              {"Size", "(2,2)"}}));
  i->Simulate(0.0f, Vector3(0, 0, 5), Vector3(0, 0, 5), kIdentity);
  ASSERT_EQ(8, i->GetUsedSlots());
  // Four vertices for each of the eight used slots. WriteVertices receives a bare pointer, so the
  // caller has to provide this room.
  std::vector<FiredParticleInstance::Vertex> vertices(32);
  i->WriteVertices(kOrigin, vertices.data());
  for (int q = 0; q < 8; ++q) {
    // A camera-facing quad of side 2 round (0, 0, 5).
    const auto& a = vertices[size_t(q) * 4];
    const auto& d = vertices[size_t(q) * 4 + 3];
    EXPECT_NEAR(5.0f, a.z, 1e-3f);
    // Vertices 0 and 3 are opposite corners, so their distance is the diagonal of a square of side
    // 2, about 2.83.
    EXPECT_NEAR(2.0f * std::sqrt(2.0f), std::hypot(d.x - a.x, d.y - a.y), 0.02f) << q;
  }
  // Past the life: every particle dies and its slot keeps its place.
  i->Simulate(0.6f, Vector3(0, 0, 5), Vector3(0, 0, 5), kIdentity);
  // The first update takes the particles past their life of 0.5 s; their slots are given up only
  // in the following one, so both are needed before the count is 0.
  i->Simulate(0.1f, Vector3(0, 0, 5), Vector3(0, 0, 5), kIdentity);
  EXPECT_EQ(0u, i->GetLiveCount());
}

// Quads built four at a time are the ones built each on its own, bit for bit:
// dead slots among live ones, turned particles, a camera far away, one inside
// a particle (no axis to the camera) and one straight above another (the view
// along the world's up).
TEST_F(FiredTree, QuadsBuiltFourAtATimeAreTheQuadsBuiltOneByOne) {
  // The rows pick different paths through the quad building: a far camera, a camera at a
  // particle's own position, one 30 units above a particle, and particles that turn.
  struct Case {
    const char* rotSpeedRandom;
    int cameraAt;  // -1: a fixed far camera, else near the slot the camera sits in (or above)
    float above;
  } cases[] = {{"0", -1, 0.0f}, {"0", 5, 0.0f}, {"0", 9, 30.0f}, {"90", -1, 0.0f}};
  for (const Case& c : cases) {
    FiredParticleInstance* i = Instance(System({{"MaxParticles", "64"},
                                                {"EmitRate", "0"},
                                                {"LifeTime", "(0.2,3)"},
                                                {"EmitterSize", "(4,2,4)"},
                                                {"SpeedRandom", "(1,1,1)"},
                                                {"SizeRandom", "(0,1)"},
                                                {"RotSpeedRandom", c.rotSpeedRandom},
                                                {"Size", "(1,2)"}}));
    i->Simulate(0.0f, Vector3(0, 0, 5), Vector3(0, 0, 5), kIdentity);
    i->Simulate(0.5f, Vector3(0, 0, 5), Vector3(0, 0, 5), kIdentity);
    // Those whose life has run out leave their slots in the next update.
    i->Simulate(0.0f, Vector3(0, 0, 5), Vector3(0, 0, 5), kIdentity);
    const int32_t used = i->GetUsedSlots();
    // More than eight used slots guarantee at least two full groups of four; with fewer, the
    // grouped path would hardly be exercised.
    ASSERT_GT(used, 8);
    EXPECT_LT(i->GetLiveCount(), uint32_t(used)) << "some slots among the used ones have died";
    Vector3 camera(3.0f, 4.0f, -20.0f);
    if (c.cameraAt >= 0) {
      // The first live slot from there (lives are drawn at random).
      int32_t slot = c.cameraAt;
      while (slot < used && !i->IsAlive(slot)) ++slot;
      ASSERT_LT(slot, used);
      // With above = 0 the camera coincides with the particle and the direction between them has
      // no length. With 30 it points straight along y, where a cross product with the up axis
      // vanishes.
      camera = i->GetRecord(slot).position + Vector3(0.0f, c.above, 0.0f);
    }
    std::vector<FiredParticleInstance::Vertex> grouped(size_t(used) * 4), single(size_t(used) * 4);
    // The switch is static and so applies to every instance. It is set back to grouped before the
    // comparison, because a failing ASSERT leaves the test at once and later tests would otherwise
    // run with the single path.
    FiredParticleInstance::SetGroupedVertices(true);
    i->WriteVertices(camera, grouped.data());
    FiredParticleInstance::SetGroupedVertices(false);
    i->WriteVertices(camera, single.data());
    FiredParticleInstance::SetGroupedVertices(true);
    for (size_t k = 0; k < single.size(); ++k)
      ASSERT_EQ(0, std::memcmp(&grouped[k], &single[k], sizeof(single[k])))
          << "vertex " << k << " with camera at " << c.cameraAt << ", turning " << c.rotSpeedRandom << ": "
          << grouped[k].x << ", " << grouped[k].y << ", " << grouped[k].z << " against " << single[k].x << ", "
          << single[k].y << ", " << single[k].z;
  }
}

// ---------------------------------------------------------------- trails

// Each kind's load ends only with what it makes from a loaded master (the
// slots, the ring). A master that is not loaded when the instance looks keeps
// the load waiting, and so does one that has finished loading by the time the
// wait is decided: the request is asked again, and the next look makes them.
TEST_F(FiredTree, AnInstanceLoadsOnlyWithWhatItMakesFromALoadedMaster) {
  // made reads what the load is to produce, the slot count or the ring size, so that one loop can
  // check both kinds despite their different getters.
  struct Kind {
    const char* name;
    Resource* master;
    ResourceInstance* instance;
    std::function<int32_t()> made;
    int32_t expected;
  };
  auto* particles = System({{"MaxParticles", "6"}});
  auto* trails = Trails({{"MaxPoints", "16"}, {"LifeTime", "1"}});
  // Fetched directly and not through the helpers, which would finish the load at once; the loop
  // needs to stop between InitInstance and a successful onLoad.
  auto* particleInstance = GetPlugin<FiredParticleInstance>();
  auto* trailInstance = GetPlugin<FiredTrailsInstance>();
  const Kind kinds[] = {
      {"particles", particles, particleInstance, [particleInstance]() { return particleInstance->GetSlotCount(); }, 6},
      {"trails", trails, trailInstance, [trailInstance]() { return trailInstance->GetRingSize(); }, 16}};
  for (const Kind& kind : kinds) {
    m_aInstances.push_back(kind.instance);
    // The master was fully loaded by its helper, so its settings are already checked; setting the
    // state back only makes it look as if its load were still running.
    kind.master->ExchangeState(LS_LOADING);
    kind.master->InitInstance(kind.instance);
    kind.instance->Init();
    kind.instance->ExchangeState(LS_LOADING);
    EXPECT_FALSE(kind.instance->onLoad()) << kind.name;
    // The master finishes between the failed look and the decision to wait. WaitForMaster must
    // then answer false, as no later event would wake the instance, and the load must be neither
    // abandoned nor counted as done.
    kind.master->ExchangeState(LS_LOADED);
    EXPECT_FALSE(kind.instance->WaitForMaster()) << kind.name;
    EXPECT_FALSE(kind.instance->TakeAbandonedLoad()) << kind.name;
    EXPECT_FALSE(kind.instance->IsLoaded()) << kind.name;
    // The repeated request finds the master loaded, and only now do the slots or the ring exist.
    EXPECT_TRUE(kind.instance->onLoad()) << kind.name;
    EXPECT_EQ(kind.expected, kind.made()) << kind.name;
  }
}

TEST_F(FiredTree, TheRingSizeComesFromMaxPointsOrTheLifeTime) {
  // stored is MaxPoints after the load, ring the size in use. With 0 or a negative value, held as
  // -1, the size follows the life: the rows fit 60 points per whole second and at least one, so
  // 2.4 s gives 120 and 0.4 s gives 1. A positive value is used directly, up to 512.
  struct Case {
    const char* maxPoints;
    const char* life;
    int32_t stored, ring;
  } cases[] = {{"0", "2.4", 0, 120}, {"0", "0.4", 0, 1}, {"1000", "1", 512, 512}, {"-7", "1", -1, 60}, {"64", "9", 64, 64}};
  for (const Case& c : cases) {
    FiredTrails* t = Trails({{"LifeTime", c.life}, {"MaxPoints", c.maxPoints}});
    EXPECT_EQ(c.stored, t->m_iMaxPoints) << c.maxPoints;
    EXPECT_EQ(c.ring, TrailInstance(t)->GetRingSize()) << c.maxPoints << " " << c.life;
  }
}

TEST_F(FiredTree, AStandingEntityRecordsNoPointAndItsPointsFadeAway) {
  FiredTrailsInstance* i = TrailInstance(Trails({{"MaxPoints", "16"}, {"LifeTime", "1"}}));
  const Quaternion q;
  i->Advance(0.1f, Vector3(0, 0, 0), q);
  i->Advance(0.1f, Vector3(1, 0, 0), q);
  const uint32_t newest = i->GetNewest();
  // A move of 0.1 is too short for a new point, so the newest index stays; the newest point is
  // moved along instead, which keeps the ribbon attached to the entity. It is the last one, 15 in
  // a ring of 16.
  i->Advance(0.1f, Vector3(1.1f, 0, 0), q);
  EXPECT_EQ(newest, i->GetNewest()) << "0.01 squared is not far enough";
  EXPECT_NEAR(1.1f, i->GetPoint(15).position.x, 1e-6f) << "the newest point follows the entity";
  // Twelve updates of 0.1 s make 1.2 s, longer than the life of 1 s. The newest point must age out
  // too, although it is still following the entity.
  for (int f = 0; f < 12; ++f) i->Advance(0.1f, Vector3(1.1f, 0, 0), q);
  int live = 0;
  for (int p = 0; p < i->GetRingSize(); ++p) live += i->GetPoint(p).life > 0.0f;
  EXPECT_EQ(0, live) << "every point has aged out";
}

TEST_F(FiredTree, ATrailDetachedWhileALoadingThreadBuildsItsRingLeavesTheRingAlone) {
  struct Case {
    int32_t state;
    bool reset;
  } cases[] = {{LS_QUEUED, false}, {LS_LOADING, false}, {LS_LOADED, true}, {LS_UNLOADING, true}};
  const Quaternion q;
  for (const Case& c : cases) {
    FiredTrailsInstance* i = TrailInstance(Trails({{"MaxPoints", "8"}, {"LifeTime", "5"}}));
    for (int f = 0; f < 4; ++f) i->Advance(0.1f, Vector3(float(f), 0.0f, 0.0f), q);
    auto live = [i] {
      int n = 0;
      for (int p = 0; p < i->GetRingSize(); ++p) n += i->GetPoint(p).life > 0.0f;
      return n;
    };
    const int before = live();
    // Without live points beforehand, a detach that clears and one that does not would look alike.
    ASSERT_GT(before, 0);
    i->ExchangeState(c.state);
    i->onDetach(nullptr);
    i->ExchangeState(LS_LOADED);
    EXPECT_EQ(c.reset ? 0 : before, live()) << "after a detach in state " << c.state;
  }
}

TEST_F(FiredTree, TheTrailBoxHoldsOnlyThePointsInUse) {
  FiredTrailsInstance* i = TrailInstance(Trails({{"MaxPoints", "32"}, {"LifeTime", "5"}}));
  const Quaternion q;
  // Four points at x = 10 to 13 and y = 3 leave 28 of the 32 unused. If those counted, the
  // smallest corner would drop to 0 on both axes.
  for (int f = 0; f < 4; ++f) i->Advance(0.1f, Vector3(10.0f + f, 3.0f, 0.0f), q);
  const Vector3* corners = i->GetCorners();
  float minX = 1e9f, minY = 1e9f;
  for (int c = 0; c < 8; ++c) minX = std::min(minX, corners[c].x), minY = std::min(minY, corners[c].y);
  EXPECT_NEAR(10.0f, minX, 1e-5f) << "unused points at the origin stay out of the box";
  EXPECT_NEAR(3.0f, minY, 1e-5f);
  // The radius is measured from the entity's latest position, x = 13, to the oldest point at x =
  // 10.
  EXPECT_NEAR(3.0f, i->GetRadius(), 1e-4f) << "the farthest live point";
}

TEST_F(FiredTree, AGapBreaksTheRibbon) {
  FiredTrails* t = Trails({{"MaxPoints", "8"}, {"LifeTime", "1"}});
  FiredTrailsInstance* i = TrailInstance(t);
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  ASSERT_NE(immediate, nullptr);
  const Quaternion q;
  // Each move of 1 is long enough to record a point, and 0.04 s in all leaves every point alive.
  // They take the last places of the ring, 4 to 7, so point 5 below has a live neighbour on both
  // sides.
  for (int f = 0; f < 4; ++f) i->Advance(0.01f, Vector3(float(f), 0, 0), q);
  // Counted as they are emitted; the batch is not drawn here.
  immediate->Begin(3);
  // Four live points: three segments, six vertices each, on three ribbons.
  EXPECT_EQ(3u * 3u * 6u, i->EmitRibbons());
  // A point that dies between live ones splits the ribbon: one segment fewer on each side of it.
  const_cast<FiredTrailPoint&>(i->GetPoint(5)).life = -1.0f;
  // Of the segments 4-5, 5-6 and 6-7 only the last still has two live ends, which leaves 18 of the
  // 54 vertices.
  EXPECT_EQ(3u * 1u * 6u, i->EmitRibbons());
}

TEST_F(FiredTree, TrailColoursRunFromBirthToDeath) {
  FiredTrails* blend = Trails({{"LifeTime", "2"}, {"StartColor", "(1,0,0,1)"}, {"EndColor", "(0,0,1,1)"}});
  // The argument is the life left, not the age: 2 is a point just born with a LifeTime of 2, and 0
  // one about to die.
  Vector4 c = blend->ColorForLife(2.0f);
  EXPECT_NEAR(1.0f, c.x, 1e-5f) << "a new point has the start colour";
  c = blend->ColorForLife(0.0f);
  EXPECT_NEAR(1.0f, c.z, 1e-5f) << "a dying point the end colour";
  // The curve is read at the life left divided by LifeTime, so it runs backwards in time: its end
  // is the birth, here red, and its start the death, here blue. The position is held between 0.01
  // and 0.99, which also covers a life that has dropped below zero.
  FiredTrails* curve = Trails({{"LifeTime", "2"}, {"ColorsCurve", "{0, (0,0,1,1), 1} {0.5, (0,1,0,1), 1} {1, (1,0,0,1), 1}"}});
  Vector4 at99, at01;
  curve->GetCurve().GetColor(0.99f, at99);
  curve->GetCurve().GetColor(0.01f, at01);
  EXPECT_FLOAT_EQ(at99.x, curve->ColorForLife(2.0f).x) << "a new point takes the colour at 0.99";
  EXPECT_FLOAT_EQ(at01.z, curve->ColorForLife(0.0f).z) << "a dying one the colour at 0.01";
  EXPECT_FLOAT_EQ(at01.z, curve->ColorForLife(-3.0f).z) << "held at 0.01";
  EXPECT_GT(at99.x, 0.9f);
  EXPECT_GT(at01.z, 0.9f);
}

}  // namespace
