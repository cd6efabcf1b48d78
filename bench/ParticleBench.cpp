// Particle benchmarks.
//
// Update: 32,768 particles (four emitters of 8,192) advance one 60 Hz step:
// move, age, recolour, packed as the records keep them. "ns_per_particle" is
// the CPU time of one particle's update; "update_vs_plain" is the median over
// the iterations of that time over a plain loop that takes the same step on
// unpacked floats (see PlainStep), the two timed in turn.
//
// Frame: the program's lists on the null device run the demo field of 50
// emitters (fire, smoke, sparks); "ms_per_frame" is the engine's median frame
// time and "field_vs_one" that time over the same program drawing one emitter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <utility>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/Particle.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "host/EngineHost.h"

using namespace Corvane;

namespace {

using CorvaneBench::Median;
using CorvaneBench::ThreadCpuMs;
constexpr int EMITTERS = 4;
constexpr float STEP = 1.0f / 60.0f;

struct ParticleWorld {
  Plugins* root = nullptr;
  Particle* system = nullptr;
  std::vector<ParticleInstance*> instances;

  ParticleWorld() {
    ResetTypeRegistry();
    root = new Plugins();
    RegisterPlugin<Renderer>(root);
    RegisterPlugin<ParticleManager>(root);
    BuildTypeMatrix();
    root->CollectPlugins();
    root->Init();
    system = GetPlugin<Particle>();
    SetProperty(Variant(int32_t(ParticleManager::MAX_PARTICLES)), system, "MaxParticles");
    system->m_fEmitRate = 0.0f;
    system->m_vLifeTime = Vector2(1e6f, 1e6f);  // all stay alive
    system->m_vSpeed = Vector3(0.0f, 1.0f, 0.0f);
    system->m_vSpeedRandom = Vector3(0.5f, 0.5f, 0.5f);
    system->m_vAcceleration = Vector3(0.0f, -0.2f, 0.0f);
    system->m_vStartColor = Vector4(1.0f, 0.5f, 0.2f, 1.0f);
    system->m_vEndColor = Vector4(0.2f, 0.2f, 0.2f, 0.0f);
    system->m_vSize = Vector2(1.0f, 2.0f);
    system->onLoad();
    for (int i = 0; i < EMITTERS; ++i) {
      auto* instance = GetPlugin<ParticleInstance>();
      system->InitInstance(instance);
      instance->Init();
      instance->onLoad();
      instance->Step(0.0f);  // the burst fills every record
      instances.push_back(instance);
    }
  }
  ~ParticleWorld() {
    for (ParticleInstance* i : instances) {
      i->onUnload();
      i->Delete();
    }
    system->onUnload();
    system->Delete();
    root->onPreUninit();
    root->Uninit();
    root->Delete();
  }
};

// The same step on plain floats: a live particle whose age is below the life
// turns by its spin, keeps its velocity as a direction and a speed (the sum of
// velocity and acceleration measured again each step, as the records keep it),
// moves along the new direction, ages, and takes the size and colour ramps;
// one that reached its life dies. Only the storage differs from the records:
// floats instead of half floats and bytes.
struct PlainParticle {
  float age, size, spin, angle;
  float position[3], direction[3], speed, accelerationDir[3], acceleration;
  float color[4], offset[4];
};

void PlainStep(std::vector<PlainParticle>& particles, std::vector<uint8_t>& alive, const Particle& p, float dt) {
  const float life = p.m_vLifeTime.y;
  for (size_t i = 0; i < particles.size(); ++i) {
    if (!alive[i]) continue;
    PlainParticle& q = particles[i];
    if (!(q.age < life)) {
      alive[i] = 0;
      q.size = 0.0f;
      q.color[0] = q.color[1] = q.color[2] = q.color[3] = 0.0f;
      continue;
    }
    q.angle += q.spin * dt;
    float v[3];
    for (int k = 0; k < 3; ++k) v[k] = q.direction[k] * q.speed + q.accelerationDir[k] * (q.acceleration * dt);
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const float inverse = length > 0.0f ? 1.0f / length : 0.0f;
    q.speed = length;
    for (int k = 0; k < 3; ++k) {
      q.direction[k] = v[k] * inverse;
      q.position[k] += q.direction[k] * (q.speed * dt);
    }
    q.age += dt;
    const float t = q.age / life;
    q.size = p.m_vSize.x * (1.0f - t) + p.m_vSize.y * t;
    q.color[0] = p.m_vStartColor.x * (1.0f - t) + p.m_vEndColor.x * t + q.offset[0];
    q.color[1] = p.m_vStartColor.y * (1.0f - t) + p.m_vEndColor.y * t + q.offset[1];
    q.color[2] = p.m_vStartColor.z * (1.0f - t) + p.m_vEndColor.z * t + q.offset[2];
    q.color[3] = (p.m_vAlpha.x * (1.0f - t) + p.m_vAlpha.y * t) *
                 (p.m_vStartColor.w * (1.0f - t) + p.m_vEndColor.w * t + q.offset[3]);
  }
}

void BM_ParticleUpdate(benchmark::State& state) {
  ParticleWorld world;
  // The plain side starts from the records' own values, unpacked.
  std::vector<PlainParticle> plain;
  std::vector<uint8_t> alive;
  for (ParticleInstance* instance : world.instances)
    for (uint32_t i = 0; i < instance->GetCapacity(); ++i) {
      const ParticleRecord& r = instance->GetRecord(i);
      PlainParticle q{};
      q.age = r.age;
      q.size = HalfToFloat(r.size);
      q.spin = HalfToFloat(r.spin);
      q.angle = HalfToFloat(r.angle);
      const Vector3 direction = UnpackParticleDirection(r.velocityDir), accelerationDir = UnpackParticleDirection(r.accelerationDir);
      for (int k = 0; k < 3; ++k) {
        q.position[k] = (&r.position.x)[k];
        q.direction[k] = (&direction.x)[k];
        q.accelerationDir[k] = (&accelerationDir.x)[k];
        q.color[k] = UnpackParticleUnit(r.color[k]);
        q.offset[k] = UnpackParticleUnit(r.colorOffset[k]);
      }
      q.color[3] = UnpackParticleUnit(r.color[3]);
      q.offset[3] = UnpackParticleUnit(r.colorOffset[3]);
      q.speed = r.speed;
      q.acceleration = r.acceleration;
      plain.push_back(q);
      alive.push_back(instance->IsAlive(i) ? 1 : 0);
    }
  CorvaneBench::SideBySide sides;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    for (ParticleInstance* instance : world.instances) instance->Step(STEP);
    const double ours = ThreadCpuMs() - start;
    start = ThreadCpuMs();
    PlainStep(plain, alive, *world.system, STEP);
    benchmark::DoNotOptimize(plain.data());
    sides.Add(ours, ThreadCpuMs() - start);
  }
  CorvaneBench::ForScale(state, "particles", double(plain.size()));
  // 32,768 particles' step within an eighth of a 60 Hz frame.
  CorvaneBench::AtMost(state, "ns_per_particle", Median(sides.first) * 1e6 / double(plain.size()), 64.0, " ns");
  // Packed records cost at most half again the plain floats' arithmetic.
  CorvaneBench::AtMost(state, "update_vs_plain", sides.Ratio(), 1.5);
}
BENCHMARK(BM_ParticleUpdate)->Unit(benchmark::kMillisecond);

// The median frame time (wall clock: the frame waits for its render tasks)
// of the program on the null device once scene is loaded, with camera active
// and every listed system loaded, over frames frames.
double FrameMs(const char* scene, const char* camera, int frames) {
  CorvaneTest::HostOptions options;
  options.dataDir = BENCH_DATA_DIR;
  options.openGL = false;
  options.frames = 20000;
  options.script = std::string("gSceneManager.Load('") + scene + "')";
  CorvaneBench::Clock::time_point last;
  std::vector<double> samples;
  int measured = -1;
  uint64_t readyFrame = 0, busyFrame = 0;
  options.onFrame = [&](uint64_t frame) {
    SceneManager* scenes = SceneManager::Get();
    Scene* current = scenes ? scenes->GetCurrentScene() : nullptr;
    if (current && !current->GetActiveCamera())
      if (Entity* eye = current->Find(camera)) current->SetActiveCamera(eye);
    if (!readyFrame && current && current->GetActiveCamera()) readyFrame = frame;
    if (CorvaneTest::EngineBusy()) busyFrame = frame;
    // Measured once loading and compiles have settled, and emitters run full.
    if (measured < 0 && readyFrame && frame > busyFrame + 120 && frame > readyFrame + 240) {
      measured = 0;
      last = CorvaneBench::Clock::now();
      return true;
    }
    if (measured >= 0) {
      samples.push_back(CorvaneBench::Ms(last));
      last = CorvaneBench::Clock::now();
      if (++measured >= frames) return false;
    }
    return true;
  };
  CorvaneTest::RunHost(options);
  return Median(std::move(samples));
}

void BM_EngineFrameWith50Emitters(benchmark::State& state) {
  std::vector<double> fields, ratios;
  for (auto _ : state) {
    const double field = FrameMs("demo_emitters.scene", "fieldcam", 300);
    const double one = FrameMs("particle_glow.scene", "glowcam", 300);
    fields.push_back(field);
    if (one > 0.0) ratios.push_back(field / one);
  }
  // The field's frame fits a 60 Hz frame, and grows no faster than its
  // emitters: fifty of them cost at most fifty times one.
  CorvaneBench::AtMost(state, "ms_per_frame", Median(fields), 16.7, " ms");
  CorvaneBench::AtMost(state, "field_vs_one", Median(ratios), 50.0);
}
BENCHMARK(BM_EngineFrameWith50Emitters)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
