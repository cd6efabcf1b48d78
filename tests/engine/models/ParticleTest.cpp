// CPU particle systems: emission for rates and frame steps, life and colour
// over time, clamping of counts, quad orientation and the shared vertex ring.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/Particle.h"
#include "engine/models/ShaderParticle.h"
#include "engine/models/ShaderParticleDX.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"

namespace CorvaneTest {
namespace {

using Corvane::Particle;
using Corvane::ParticleInstance;
using Corvane::ParticleManager;
using Corvane::Variant;
using Corvane::Vector2;
using Corvane::Vector3;
using Corvane::Vector4;

constexpr float kForever = 1000.0f;  // a life no test reaches

// Fixture that builds a fresh plugin tree for each test. A test gets a loaded master from System()
// and a loaded instance of it from Instance(), then drives time itself through Step(), so no
// result depends on a real clock. Objects made by the two helpers are freed in TearDown; what a
// test takes from GetPlugin directly it must delete itself or add to the lists.
class ParticleTree : public ::testing::Test {
 protected:
  // The order matters: the registry is emptied before anything is registered, the type matrix is
  // built once the classes are in, and the tree is initialised before the manager is asked for
  // buffers.
  void SetUp() override {
    Corvane::ResetTypeRegistry();
    m_pRoot = new Corvane::Plugins();
    m_pRenderer = Corvane::RegisterPlugin<Corvane::Renderer>(m_pRoot);
    m_pManager = Corvane::RegisterPlugin<ParticleManager>(m_pRoot);
    ASSERT_NE(m_pManager, nullptr);
    // The GPU particle test asks GetPlugin for the base classes ShaderParticle and
    // ShaderParticleInstance and expects this DX instance class back, so both must be registered
    // before the type matrix is built.
    Corvane::RegisterPlugin<Corvane::DX9::ShaderParticleDX>(m_pManager);
    Corvane::RegisterPlugin<Corvane::DX9::ShaderParticleInstanceDX>(m_pManager);
    Corvane::BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    // Made directly here instead of by the first Update(), so the tests can use the buffers
    // without running a manager frame.
    ASSERT_TRUE(m_pManager->CreateBuffers());
  }
  // Takes things down from the leaves up: instances go before the masters they were bound to by
  // InitInstance, and both go before the root that holds their manager. Each is unloaded before it
  // is deleted.
  void TearDown() override {
    for (ParticleInstance* i : m_aInstances) {
      i->onUnload();
      i->Delete();
    }
    for (Particle* m : m_aMasters) {
      m->onUnload();
      m->Delete();
    }
    // The manager gives up its buffers in this step, so it has to run while the renderer is still
    // initialised, ahead of Uninit.
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    m_pRoot->Delete();
  }

  // A loaded system; settings go through the reflected properties first.
  Particle* System(int32_t maxParticles, float emitRate, Vector2 lifeTime = Vector2(kForever, kForever)) {
    auto* p = Corvane::GetPlugin<Particle>();
    m_aMasters.push_back(p);
    // An out-of-range count is corrected by the time System() returns: 10000 is stored as 8192 and
    // -5 as 0. A test that writes m_iMaxParticles itself changes the master after that point.
    Corvane::SetProperty(Variant(maxParticles), p, "MaxParticles");
    Corvane::SetProperty(Variant(emitRate), p, "EmitRate");
    // Tests set colours, speeds and sizes on the returned master after this onLoad, so those
    // fields have to take effect when an instance loads or steps, not when the master loads.
    p->m_vLifeTime = lifeTime;
    p->onLoad();
    return p;
  }
  // A loaded instance with its accumulator at 0.
  ParticleInstance* Instance(Particle* master) {
    auto* i = Corvane::GetPlugin<ParticleInstance>();
    // Listed before loading, so TearDown frees the instance even if a later check in the test
    // fails.
    m_aInstances.push_back(i);
    // The master must be bound and loaded first: an instance's onLoad makes its records only from
    // a loaded master.
    master->InitInstance(i);
    i->Init();
    i->onLoad();
    // From 0 the births depend on the rate and the steps alone: with rate 0.5 and steps of 0.25
    // the first birth falls in the second frame.
    i->SetAccumulator(0.0f);
    return i;
  }

  Corvane::Plugins* m_pRoot = nullptr;
  Corvane::Renderer* m_pRenderer = nullptr;
  ParticleManager* m_pManager = nullptr;
  // Both lists hold raw pointers that this fixture owns until TearDown.
  std::vector<Particle*> m_aMasters;
  std::vector<ParticleInstance*> m_aInstances;
};

// The shared buffers come with the first step after start-up that is not
// held, so a program can keep their upload off its first picture.
TEST(ParticleBuffers, AreMadeByTheFirstUnheldStep) {
  struct Case {
    bool held;
    bool madeAfterAStep;
  };
  // The two cases differ only in the first Update(): unheld it makes the buffers, held it leaves
  // them null. After that they follow the same path to the end.
  for (const Case& c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.held ? "held" : "not held");
    Corvane::ResetTypeRegistry();
    auto* root = new Corvane::Plugins();
    Corvane::RegisterPlugin<Corvane::Renderer>(root);
    auto* manager = Corvane::RegisterPlugin<ParticleManager>(root);
    ASSERT_NE(manager, nullptr);
    Corvane::BuildTypeMatrix();
    root->CollectPlugins();
    root->Init();
    // Set before the start-up call, so that neither start-up nor the first Update() can make
    // buffers in the held case.
    manager->HoldBuffers(c.held);
    root->onAllPluginsInit();
    EXPECT_EQ(manager->GetGPUVertexBuffer(), nullptr) << "made at start-up";
    EXPECT_TRUE(manager->BuffersDue());
    manager->Update();
    EXPECT_EQ(manager->GetGPUVertexBuffer() != nullptr, c.madeAfterAStep);
    EXPECT_EQ(manager->GetQuadIndexBuffer() != nullptr, c.madeAfterAStep);
    // Lifting the hold does not make the buffers by itself; the next Update() does. In the case
    // that was never held, this second Update() finds them made already.
    manager->HoldBuffers(false);
    manager->Update();
    EXPECT_NE(manager->GetGPUVertexBuffer(), nullptr);
    EXPECT_NE(manager->GetCPUVertexBuffer(), nullptr);
    EXPECT_FALSE(manager->BuffersDue());
    root->onPreUninit();
    EXPECT_EQ(manager->GetGPUVertexBuffer(), nullptr);
    root->Uninit();
    root->Delete();
  }
}

// Births of each frame, as digits.
std::string BirthsPerFrame(ParticleInstance* instance, float step, int frames) {
  // A frame's births are taken as the rise in the live count, which is right only if nothing dies
  // in that step without being replaced; the unsigned difference would wrap if the count fell. A
  // frame with ten or more births adds more than one digit, as in "40".
  std::string births;
  for (int f = 0; f < frames; ++f) {
    const uint32_t before = instance->GetLiveCount();
    instance->Step(step);
    births += std::to_string(instance->GetLiveCount() - before);
  }
  return births;
}

// The rate is the time between births in seconds, so a smaller value emits faster. With 0.4 and
// steps of 0.25 the accumulator reads 0.25, 0.5 (birth, 0.1 left), 0.35, 0.6 (birth, 0.2 left),
// 0.45 (birth, 0.05 left), 0.3, 0.55 (birth): "0101101".
TEST_F(ParticleTree, BirthsPerFrameFollowTheRateInSeconds) {
  struct Case {
    float rate;
    float step;
    int frames;
    const char* births;
  } cases[] = {
      {0.5f, 0.25f, 8, "01010101"},  // one particle every second frame
      {1.0f, 0.25f, 8, "00010001"},  // one every fourth frame
      {0.25f, 0.25f, 4, "1111"},
      {0.4f, 0.25f, 7, "0101101"},   // 1.75 s make four, not one a frame after the first
      {0.5f, 0.0f, 6, "000000"},     // a frame step of 0 emits nothing
      {0.5f, -5.0f, 4, "0000"},      // a clock that steps back emits nothing
      {0.5f, std::numeric_limits<float>::quiet_NaN(), 3, "000"},
  };
  for (const Case& c : cases) {
    // Room for 100 particles is far more than any case emits, so a full array never hides a birth
    // that is due.
    ParticleInstance* instance = Instance(System(100, c.rate));
    EXPECT_EQ(BirthsPerFrame(instance, c.step, c.frames), c.births) << "rate " << c.rate << " step " << c.step;
    // These bounds also fail on NaN, so they show that a NaN or negative step has not spoilt the
    // accumulator for later frames.
    EXPECT_GE(instance->GetAccumulator(), 0.0f);
    EXPECT_LT(instance->GetAccumulator(), c.rate + 1e-4f);
  }
}

// At rate 0.5 a step of 1e6 s makes two million births due for 64 records. The surplus has to be
// dropped, not saved up, and an infinite step must not leave an infinite or NaN remainder.
TEST_F(ParticleTree, AHugeStepEmitsOneFullArrayAndKeepsLessThanOnePeriod) {
  for (float step : {1e6f, 1e30f, std::numeric_limits<float>::infinity()}) {
    ParticleInstance* instance = Instance(System(64, 0.5f));
    instance->Step(step);
    EXPECT_EQ(instance->GetLiveCount(), 64u) << step;
    EXPECT_TRUE(std::isfinite(instance->GetAccumulator()));
    // Less than one period left means the next short step cannot release a second flood. The lives
    // are 1000 s, shorter than each of these steps, so 64 still alive afterwards shows that the
    // newborn were not aged by the whole step.
    EXPECT_LT(instance->GetAccumulator(), 0.5f);
    instance->Step(0.1f);  // the array is full: nothing more, and nothing breaks
    EXPECT_EQ(instance->GetLiveCount(), 64u);
    EXPECT_EQ(instance->GetParticleCount(), 64u);
  }
}

// A rate of 0 fills every free record in one step and then clears the enabled flag, which is what
// stops a second burst once the first has died.
TEST_F(ParticleTree, RateZeroIsOneBurstThenEnabledTurnsOff) {
  ParticleInstance* instance = Instance(System(50, 0.0f, Vector2(0.5f, 0.5f)));
  ASSERT_TRUE(instance->IsEnabled());
  instance->Step(0.1f);
  EXPECT_EQ(instance->GetLiveCount(), 50u);
  EXPECT_FALSE(instance->IsEnabled());
  // Ten steps of 0.1 make 1 s, twice the life of 0.5 s, so the records are free again well before
  // the end and would show any rebirth.
  for (int f = 0; f < 10; ++f) instance->Step(0.1f);
  EXPECT_EQ(instance->GetLiveCount(), 0u) << "the burst died and nothing was born again";
  EXPECT_EQ(instance->GetParticleCount(), 0u);
}

// An instance's load ends only with its records. A master that is not loaded
// when the instance looks keeps the load waiting, and so does one that has
// finished loading (on another thread) by the time the wait is decided: the
// request is asked again, not given up, and the next look makes the records.
TEST_F(ParticleTree, AnInstanceLoadsOnlyWithTheRecordsOfALoadedMaster) {
  for (int32_t state : {Corvane::LS_NONE, Corvane::LS_QUEUED, Corvane::LS_LOADING, Corvane::LS_UNLOADING}) {
    Particle* master = System(20, 0.0f);
    // System() returns a loaded master, so its state is overwritten to act as one that is still
    // waiting, loading or unloading.
    master->ExchangeState(state);
    auto* instance = Corvane::GetPlugin<ParticleInstance>();
    m_aInstances.push_back(instance);
    master->InitInstance(instance);
    instance->Init();
    // The instance is set up by hand instead of with Instance(), because the result of each onLoad
    // call is what is checked here and the state must be LS_LOADING when it is made.
    instance->ExchangeState(Corvane::LS_LOADING);
    EXPECT_FALSE(instance->onLoad()) << "master state " << state;
    EXPECT_EQ(instance->GetCapacity(), 0u) << "master state " << state;
    // Replays the race on one thread: the master becomes loaded after the instance's onLoad saw it
    // unready, but before WaitForMaster decides. The answer must be neither a wait nor an
    // abandoned load, so that a second onLoad can succeed.
    master->ExchangeState(Corvane::LS_LOADED);
    EXPECT_FALSE(instance->WaitForMaster()) << "master state " << state;
    EXPECT_FALSE(instance->TakeAbandonedLoad()) << "master state " << state;
    EXPECT_FALSE(instance->IsLoaded()) << "master state " << state;
    EXPECT_TRUE(instance->onLoad()) << "master state " << state;
    EXPECT_TRUE(instance->IsLoaded()) << "master state " << state;
    EXPECT_EQ(instance->GetCapacity(), 20u) << "master state " << state;
  }
}

// A loading thread makes the records between LS_QUEUED and LS_LOADED: they
// count as live only once the load has ended.
TEST_F(ParticleTree, RecordsCountAsLiveOnlyWhenLoaded) {
  struct Case {
    int32_t state;
    uint32_t live;
  } cases[] = {{Corvane::LS_QUEUED, 0}, {Corvane::LS_LOADING, 0}, {Corvane::LS_LOADED, 20}, {Corvane::LS_UNLOADING, 0}};
  for (const Case& c : cases) {
    ParticleInstance* instance = Instance(System(20, 0.0f));
    // The burst fills all 20 records while the instance is loaded, so a count of 0 afterwards
    // comes from the state alone and not from empty records.
    instance->Step(0.1f);
    instance->ExchangeState(c.state);
    EXPECT_EQ(instance->GetLiveCount(), c.live) << "state " << c.state;
    EXPECT_EQ(instance->IsAlive(0), c.live > 0) << "state " << c.state;
    // Put back so that TearDown unloads an instance in its ordinary loaded state.
    instance->ExchangeState(Corvane::LS_LOADED);
  }
}

TEST_F(ParticleTree, ANegativeRateMakesEveryFreeRecordDueEachFrame) {
  // The life of 0.15 lies between one and two steps of 0.1, so the particles survive one step
  // after birth and die in the next.
  ParticleInstance* instance = Instance(System(40, -1.0f, Vector2(0.15f, 0.15f)));
  EXPECT_EQ(BirthsPerFrame(instance, 0.1f, 1), "40");
  instance->Step(0.1f);  // alive at 0.1
  instance->Step(0.1f);  // 0.2: all die and are born again in the same walk
  EXPECT_EQ(instance->GetLiveCount(), 40u);
  // Unlike rate 0, a negative rate does not switch the emitter off after its first burst.
  EXPECT_TRUE(instance->IsEnabled());
}

TEST_F(ParticleTree, DisabledEmitsNothing) {
  // With a rate of 0.1 each step of 0.25 would have at least two births due, so zeros can only
  // come from the disabled flag.
  ParticleInstance* instance = Instance(System(10, 0.1f));
  instance->SetEnabled(false);
  EXPECT_EQ(BirthsPerFrame(instance, 0.25f, 4), "0000");
}

// Hours of play in frame steps: a stopped emitter does not hoard seconds, so
// once on again it emits as one that was stopped for a moment.
TEST_F(ParticleTree, AStoppedEmittersClockStaysBounded) {
  // The three ways to leave seconds unused: switched off by hand, switched off by its own burst at
  // rate 0, and a negative rate that has no period to spend them on.
  struct Case {
    float rate;
    bool enabled;
  } cases[] = {{0.5f, false}, {0.0f, true}, {-1.0f, true}};
  for (const Case& c : cases) {
    ParticleInstance* instance = Instance(System(8, c.rate, Vector2(0.5f, 0.5f)));
    instance->SetEnabled(c.enabled);
    for (int f = 0; f < 216000; ++f) instance->Step(1.0f / 60.0f);  // an hour
    // The limit is the time needed to fill the array: 0.5 x 8 = 4 s for the first case, and 0 for
    // the zero and negative rates.
    EXPECT_LE(instance->GetAccumulator(), std::max(c.rate, 0.0f) * 8.0f) << "rate " << c.rate;
  }
  ParticleInstance* instance = Instance(System(8, 0.5f, Vector2(0.5f, 0.5f)));
  instance->SetEnabled(false);
  for (int f = 0; f < 216000; ++f) instance->Step(1.0f / 60.0f);
  instance->SetEnabled(true);
  // At most 4 s were kept; eight births use 0.5 s each, so even with this step's 0.25 s less than
  // one period remains.
  EXPECT_EQ(BirthsPerFrame(instance, 0.25f, 1), "8") << "a full array, as after any long stop";
  EXPECT_LT(instance->GetAccumulator(), 0.5f);
}

// The GPU particles' running time over a day of play: it stays within one
// life (LifeTime.x + 0.001), where the shader reads it, and matches the exact
// time modulo that life.
TEST_F(ParticleTree, TheGpuParticleTimeStaysWithinOneLifeAndKeepsItsPrecision) {
  auto* master = dynamic_cast<Corvane::ShaderParticle*>(Corvane::GetPlugin<Corvane::ShaderParticle>());
  ASSERT_NE(master, nullptr);
  // Equal ends give every particle the same life, so the period is 2.0 + 0.001 = 2.001 s.
  master->m_vLifeTime = Vector2(2.0f, 2.0f);
  master->onLoad();
  auto* instance = dynamic_cast<Corvane::DX9::ShaderParticleInstanceDX*>(Corvane::GetPlugin<Corvane::ShaderParticleInstance>());
  ASSERT_NE(instance, nullptr);
  master->InitInstance(instance);
  const double step = 1.0 / 60.0, period = 2.001;
  // The reference sums the same steps in double and is reduced only once at the end, while the
  // instance must stay within its period along the way.
  double exact = 0.0;
  for (int f = 0; f < 60 * 60 * 24; ++f) {
    instance->Advance(step);
    exact += step;
  }
  // None of these may move the time: the checks below still compare with the sum of the good
  // steps, so an accepted -1 would be off by a whole second and a NaN would fail every bound.
  for (double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
    instance->Advance(bad);
  EXPECT_GE(instance->GetTime(), 0.0f);
  EXPECT_LT(instance->GetTime(), float(period));
  EXPECT_NEAR(instance->GetTime(), std::fmod(exact, period), 1e-3);
  // Neither object is in the fixture's lists, so the test frees them itself, instance first.
  instance->Delete();
  master->onUnload();
  master->Delete();
}

// A particle dies at age LifeTime.y, and shorter lives come from being born older. With (1, 3) a
// birth age of 1.98 leaves 1.02 s and a birth age of 0 leaves the full 3 s. When y is not above x,
// as in (3, 1), all start at 0.
TEST_F(ParticleTree, LifeAndAgeAtBirth) {
  struct Case {
    Vector2 life;
    float maxStartAge;
  } cases[] = {{Vector2(2.0f, 2.0f), 0.0f}, {Vector2(1.0f, 3.0f), 1.98f}, {Vector2(3.0f, 1.0f), 0.0f}};
  for (const Case& c : cases) {
    ParticleInstance* instance = Instance(System(200, 0.0f, c.life));
    instance->Step(0.0f);  // the burst, not aged
    ASSERT_EQ(instance->GetLiveCount(), 200u);
    // Start values outside the possible range, so the first record replaces both.
    float youngest = 1e9f, oldest = -1.0f;
    for (uint32_t i = 0; i < 200; ++i) {
      youngest = std::min(youngest, instance->GetRecord(i).age);
      oldest = std::max(oldest, instance->GetRecord(i).age);
    }
    EXPECT_GE(youngest, 0.0f);
    EXPECT_LE(oldest, c.maxStartAge + 1e-5f) << c.life.x << "," << c.life.y;
    if (c.maxStartAge > 0.0f) {
      EXPECT_GT(oldest, 1.5f) << "ages spread over the range";
    }
    // Every particle dies once its age reaches LifeTime.y, and not before.
    float t = 0.0f;
    // The time limit ends the loop if particles never die, so a failure shows in the check below
    // instead of hanging the test.
    while (instance->GetLiveCount() > 0 && t < 10.0f) {
      instance->Step(0.01f);
      t += 0.01f;
      for (uint32_t i = 0; i < 200; ++i)
        if (instance->IsAlive(i)) {
          // A live particle may be seen up to one step of 0.01 past its life, with a little more
          // allowed for rounding.
          EXPECT_LT(instance->GetRecord(i).age, std::max(c.life.y, 0.0f) + 0.011f);
        }
    }
    // The last death belongs to the particle that was youngest at birth. Birth ages are random, so
    // it may have started above 0, and the tolerance grows by the largest start age.
    EXPECT_NEAR(t, c.life.y, 0.02f + c.maxStartAge) << "the youngest lives LifeTime.y";
  }
}

// Everything is interpolated by age over life. At 0.5 s of 2 s the fraction is 0.25: red 0.75 x
// 254 = 190, blue 0.25 x 254 = 63, size 1 + 0.25 x 2 = 1.5, and alpha 0.75 (colour) x 0.875 (alpha
// ramp) x 254 = 166.
TEST_F(ParticleTree, ColourAndSizeFollowTheRampOverLife) {
  Particle* system = System(1, 0.0f, Vector2(2.0f, 2.0f));
  system->m_vStartColor = Vector4(1.0f, 0.0f, 0.0f, 1.0f);
  system->m_vEndColor = Vector4(0.0f, 0.0f, 1.0f, 0.0f);
  system->m_vAlpha = Vector2(1.0f, 0.5f);
  system->m_vSize = Vector2(1.0f, 3.0f);
  ParticleInstance* instance = Instance(system);
  instance->Step(0.0f);
  // The reference is kept across the later steps, so it relies on the record array staying where
  // it is while the instance is loaded.
  const Corvane::ParticleRecord& r = instance->GetRecord(0);
  EXPECT_EQ(r.color[0], 254);
  EXPECT_EQ(r.color[3], 254);
  struct Point {
    float at;
    int red, blue, alpha;
    float size;
  } points[] = {{0.5f, 190, 63, 166, 1.5f}, {1.0f, 127, 127, 95, 2.0f}, {1.5f, 63, 190, 39, 2.5f}};
  float t = 0.0f;
  for (const Point& p : points) {
    // The points are absolute ages, so each step covers only the difference from the previous one.
    instance->Step(p.at - t);
    t = p.at;
    EXPECT_NEAR(r.color[0], p.red, 1) << p.at;
    EXPECT_NEAR(r.color[2], p.blue, 1) << p.at;
    EXPECT_NEAR(r.color[3], p.alpha, 1) << "alpha ramp times the colour's alpha at " << p.at;
    EXPECT_NEAR(Corvane::HalfToFloat(r.size), p.size, 0.01f);
  }
}

TEST_F(ParticleTree, ColourRandomAddsARedOffsetToAboutHalf) {
  Particle* system = System(1000, 0.0f);
  // Black at both ends of the ramp means that any red found later comes from the random offset;
  // green and blue have no random part and must stay at 0.
  system->m_vStartColor = Vector4(0.0f, 0.0f, 0.0f, 1.0f);
  system->m_vEndColor = Vector4(0.0f, 0.0f, 0.0f, 1.0f);
  system->m_vColorRandom = Vector4(0.4f, 0.0f, 0.0f, 0.0f);
  ParticleInstance* instance = Instance(system);
  instance->Step(0.0f);
  instance->Step(0.01f);
  int tinted = 0, highest = 0;
  for (uint32_t i = 0; i < 1000; ++i) {
    const Corvane::ParticleRecord& r = instance->GetRecord(i);
    tinted += r.color[0] > 0;
    highest = std::max<int>(highest, r.color[0]);
    EXPECT_EQ(r.color[1], 0);
    EXPECT_EQ(r.color[2], 0);
  }
  // Around 500 of 1000 are expected. For an even chance the spread is about 16, so limits 150 away
  // do not fail by bad luck.
  EXPECT_GT(tinted, 350);
  EXPECT_LT(tinted, 650);
  EXPECT_LE(highest, int(0.196f * 254.0f) + 1);
}

TEST_F(ParticleTree, MovementFollowsSpeedAndAcceleration) {
  Particle* system = System(1, 0.0f);
  system->m_vSpeed = Vector3(0.0f, 2.0f, 0.0f);
  system->m_vAcceleration = Vector3(0.0f, -1.0f, 0.0f);
  ParticleInstance* instance = Instance(system);
  instance->Step(0.0f);
  for (int f = 0; f < 100; ++f) instance->Step(0.01f);
  // Explicit steps: y = sum of (2 - 0.01 k) x 0.01 for k = 1..100 = 2 - 0.505.
  EXPECT_NEAR(instance->GetRecord(0).position.y, 1.495f, 0.02f);
  // The record keeps the length of the velocity apart from its direction: after 1 s it is 2 - 1 x
  // 1 = 1.
  EXPECT_NEAR(instance->GetRecord(0).speed, 1.0f, 0.02f);
}

// The stored count and the number of records differ at the bottom end: a count of 0 still gets an
// array of one record, yet nothing is ever born into it.
TEST_F(ParticleTree, CountsAreClampedToWhatTheBuffersHold) {
  struct Case {
    int32_t asked;
    int32_t stored;
    uint32_t records;
  } cases[] = {{10000, 8192, 8192}, {8192, 8192, 8192}, {-5, 0, 1}, {0, 0, 1}, {100, 100, 100}};
  for (const Case& c : cases) {
    Particle* system = System(c.asked, 0.0f);
    EXPECT_EQ(system->m_iMaxParticles, c.stored) << c.asked;
    ParticleInstance* instance = Instance(system);
    EXPECT_EQ(instance->GetCapacity(), c.records);
    instance->Step(0.1f);
    EXPECT_EQ(instance->GetLiveCount(), uint32_t(c.stored));
    // Each particle needs four vertices, so the largest system takes 4 x 8192 = 32768 and must fit
    // into the shared ring in one piece.
    EXPECT_LE(4 * instance->GetParticleCount(), ParticleManager::CPU_VERTICES);
  }
  auto* cloud = Corvane::GetPlugin<Corvane::DX9::ShaderParticleDX>();
  for (auto [asked, stored] : {std::pair{200000, 131072}, std::pair{-1, 0}, std::pair{5000, 5000}}) {
    Corvane::SetProperty(Variant(int32_t(asked)), cloud, "NumParticles");
    EXPECT_EQ(cloud->m_iNumParticles, stored);
  }
  // A draw covers no more quads than the index and vertex buffers hold.
  Corvane::SetProperty(Variant(int32_t(131072)), cloud, "NumParticles");
  ASSERT_NE(m_pManager->GetQuadIndexBuffer(), nullptr);
  EXPECT_EQ(cloud->GetDrawnQuads(), 131072u);
  // A quad is two triangles, hence six indices for each one drawn.
  EXPECT_GE(m_pManager->GetQuadIndexBuffer()->GetCount(), 6u * cloud->GetDrawnQuads());
  // The cloud was never loaded and is not in the fixture's lists, so deleting it here is enough.
  cloud->Delete();
}

TEST_F(ParticleTree, AShrunkenMaximumNeverWalksPastTheArray) {
  Particle* system = System(20, 0.0f);
  ParticleInstance* instance = Instance(system);
  // The array was sized for 20 when the instance loaded. Written past the property, the larger
  // maximum must not widen the walk, which has to be bounded by the instance's own capacity.
  system->m_iMaxParticles = 5000;  // changed under a loaded instance
  instance->Step(0.1f);
  EXPECT_EQ(instance->GetLiveCount(), 20u);
}

// The quads of one particle for an orientation, with the camera behind the origin.
std::vector<Corvane::ImmediateRenderer::Vertex> Quad(ParticleInstance* instance) {
  // The buffer is sized from the current particle count, so the instance must have been stepped
  // before this is called and not again before the quads are written.
  std::vector<Corvane::ImmediateRenderer::Vertex> vertices(4 * instance->GetParticleCount());
  EXPECT_TRUE(instance->WriteQuads(Vector3(0.0f, 0.0f, -10.0f), vertices.data()));
  return vertices;
}

TEST_F(ParticleTree, QuadsStayFiniteForEveryOrientationAndStandingParticles) {
  // Runs through the orientations by number, so a new one is covered only if its value lies
  // between BILLBOARD and FIXED.
  for (int32_t orientation = Particle::BILLBOARD; orientation <= Particle::FIXED; ++orientation) {
    // Three speeds that stress the axes: standing still gives no direction at all, z runs along
    // the line from the camera to the particle, and x lies across it. The first two can leave a
    // cross product of length zero, which would turn into NaN when normalised.
    for (const Vector3& speed : {Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 3.0f), Vector3(1.0f, 0.0f, 0.0f)}) {
      Particle* system = System(1, 0.0f);
      system->m_iOrientation = orientation;
      system->m_vSpeed = speed;
      system->m_vOrientationVector = Vector3(0.0f, 0.0f, 0.0f);  // no direction either
      ParticleInstance* instance = Instance(system);
      instance->Step(0.0f);
      const auto quad = Quad(instance);
      ASSERT_EQ(quad.size(), 4u);
      for (const auto& v : quad) {
        EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z))
            << "orientation " << orientation << " speed " << speed.x << "," << speed.y << "," << speed.z;
      }
      // The quad keeps its size: its first and last corners are a diagonal apart.
      const float dx = quad[3].x - quad[0].x, dy = quad[3].y - quad[0].y, dz = quad[3].z - quad[0].z;
      // Finite corners alone would also pass for a quad collapsed to a point. A unit quad has a
      // diagonal of sqrt(2), which rules that out.
      EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), std::sqrt(2.0f), 1e-3f) << orientation;
    }
  }
}

TEST_F(ParticleTree, AFixedUpwardOrientationLiesFlat) {
  Particle* system = System(1, 0.0f);
  system->m_iOrientation = Particle::FIXED;
  // The quad's facing direction is parallel to the usual up vector here, so their cross product is
  // zero and another up is needed to span the quad.
  system->m_vOrientationVector = Vector3(0.0f, 1.0f, 0.0f);
  ParticleInstance* instance = Instance(system);
  instance->Step(0.0f);
  for (const auto& v : Quad(instance)) EXPECT_NEAR(v.y, 0.0f, 1e-5f) << "up replaced by (0, 0, 1): the quad lies in x-z";
}

TEST_F(ParticleTree, TheRingDiscardsAtTheFrameStartAndWhenFull) {
  ASSERT_NE(m_pManager->GetCPUVertexBuffer(), nullptr);
  // A value the ring would not return here, so the check for 0 proves that it was written.
  uint32_t first = 99;
  EXPECT_NE(m_pManager->AllocateVertices(4000, first), nullptr);
  m_pManager->UnmapVertices();
  EXPECT_EQ(first, 0u);
  // 4000 + 28000 = 32000 vertices still fit, so this block follows the first one. Every successful
  // allocation is unmapped before the next is made.
  EXPECT_NE(m_pManager->AllocateVertices(28000, first), nullptr);
  m_pManager->UnmapVertices();
  EXPECT_EQ(first, 4000u);
  EXPECT_NE(m_pManager->AllocateVertices(1000, first), nullptr);  // 33,000 do not fit: from 0 again
  m_pManager->UnmapVertices();
  EXPECT_EQ(first, 0u);
  // Requests that can never be met, larger than the whole ring or empty, return null; nothing was
  // mapped, so no unmap follows.
  EXPECT_EQ(m_pManager->AllocateVertices(ParticleManager::CPU_VERTICES + 1, first), nullptr);
  EXPECT_EQ(m_pManager->AllocateVertices(0, first), nullptr);
  // A manager update begins a new frame, which sets the count of used vertices back to 0.
  m_pManager->Update();
  EXPECT_EQ(m_pManager->GetFrameVertices(), 0u);
}

// A unit value is scaled by 254, so 0.5 becomes 127, and values outside 0 to 1 are clamped. NaN
// has to give 0, since converting it to an integer is undefined.
TEST(ParticlePacking, UnitsAndDirectionsRoundTrip) {
  EXPECT_EQ(Corvane::PackParticleUnit(1.0f), 254);
  EXPECT_EQ(Corvane::PackParticleUnit(2.0f), 254);
  EXPECT_EQ(Corvane::PackParticleUnit(-0.3f), 0);
  EXPECT_EQ(Corvane::PackParticleUnit(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(Corvane::PackParticleUnit(0.5f), 127);
  for (const Vector3& v : {Vector3(3.0f, 0.0f, 0.0f), Vector3(0.0f, -2.0f, 0.0f), Vector3(1.0f, 1.0f, 1.0f)}) {
    uint8_t packed[4];
    float length = 0.0f;
    Corvane::PackParticleDirection(v, packed, length);
    EXPECT_NEAR(length, std::sqrt(Corvane::Vector3LengthSq(v)), 1e-5f);
    const Vector3 back = Corvane::UnpackParticleDirection(packed) * length;
    // Direction components are stored in bytes, so the error grows with the length and the
    // tolerance is scaled by it.
    EXPECT_NEAR(back.x, v.x, 0.03f * length);
    EXPECT_NEAR(back.y, v.y, 0.03f * length);
    EXPECT_NEAR(back.z, v.z, 0.03f * length);
  }
  uint8_t packed[4];
  // Starts at 1 so that the check for 0 fails if the function leaves the length unwritten for a
  // zero vector.
  float length = 1.0f;
  Corvane::PackParticleDirection(Vector3(0.0f, 0.0f, 0.0f), packed, length);
  EXPECT_EQ(length, 0.0f);
  // A zero vector has no direction to normalise; its packed form must unpack to nearly nothing,
  // and a NaN here would fail the check.
  const Vector3 none = Corvane::UnpackParticleDirection(packed);
  EXPECT_NEAR(Corvane::Vector3LengthSq(none), 0.0f, 1e-4f);
}

}  // namespace
}  // namespace CorvaneTest
