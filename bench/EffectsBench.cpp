// Effects benchmarks, each a ratio against a reference in the same run.
//
// Particles: a game particle system of 2,048 particles advances one 60 Hz
// update and builds its quads; "update_vs_plain" is the median of that time
// over the median of a plain struct-of-arrays loop with the same integrator,
// curve lookup and quad corners, the two timed in turn in every frame;
// "allocations_per_frame" the allocations of an update.
//
// Curve: "sampled_speedup" is the time of a full Bezier GetColor over that of
// GetSampledColor through the curve's sample table.
//
// All sides are timed by the thread's CPU clock.
//
// Ribbon: a trail of 512 points builds its three ribbons; "ribbon_vs_plain" is
// that time over a plain loop writing the same vertices into an array.
//
// Draws: in the demo mission on the null device, 20 effects each carrying the
// demo's flames are drawn by their systems' Render calls; "draw_calls" is the
// device's count of draws for them (goal: one per system).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "AllocationCount.h"
#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/Particle.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/ParticleMaterial.h"
#include "engine/render/Renderer.h"
#include "engine/resources/UserData.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/effects/ColorsCurve.h"
#include "game/effects/EffectEntity.h"
#include "game/effects/FiredParticle.h"
#include "game/effects/FiredTrails.h"
#include "host/EngineHost.h"
#include "support/QuietCreatures.h"

using namespace Corvane;

namespace {

using CorvaneBench::ThreadCpuMs;
constexpr float kStep = 1.0f / 60.0f;
const char* const kCurve = "{0, (1,0.9,0.5,1), 2} {0.3, (1,0.45,0.1,0.9), 2} {1, (0.3,0.05,0,0), 2}";

struct EffectsWorld {
  Plugins* root = nullptr;
  FiredParticle* system = nullptr;
  FiredParticleInstance* instance = nullptr;
  FiredTrails* trails = nullptr;
  FiredTrailsInstance* ribbon = nullptr;

  EffectsWorld() {
    ResetTypeRegistry();
    root = new Plugins();
    RegisterPlugin<Renderer>(root);
    ParticleManager* manager = RegisterPlugin<ParticleManager>(root);
    RegisterPlugin<FiredParticle>(manager);
    RegisterPlugin<FiredParticleInstance>(manager);
    RegisterPlugin<FiredTrails>(manager);
    RegisterPlugin<FiredTrailsInstance>(manager);
    BuildTypeMatrix();
    root->CollectPlugins();
    root->Init();
    if (ImmediateRenderer* immediate = ImmediateRenderer::Get()) immediate->onAllPluginsInit();
    system = GetPlugin<FiredParticle>();
    SetProperty(Variant(int32_t(FiredParticle::MAX_PARTICLES)), system, "MaxParticles");
    SetProperty(Variant(kCurve), system, "ColorsCurve");
    SetProperty(Variant(int32_t(64)), system, "ColorSamples");
    system->m_fEmitRate = 0.0f;
    system->m_vLifeTime = Vector2(1e4f, 1e4f);
    system->m_vInitialSpeed = Vector3(0.0f, 1.0f, 0.0f);
    system->m_vSpeedRandom = Vector3(0.5f, 0.5f, 0.5f);
    system->m_vInitialAcceleration = Vector3(0.0f, -0.2f, 0.0f);
    system->m_vSize = Vector2(1.0f, 2.0f);
    system->onLoad();
    instance = GetPlugin<FiredParticleInstance>();
    system->InitInstance(instance);
    instance->Init();
    instance->onLoad();
    instance->Simulate(0.0f, Vector3(0, 0, 0), Vector3(0, 0, 0), Matrix3());  // the burst fills every slot
    trails = GetPlugin<FiredTrails>();
    SetProperty(Variant(int32_t(FiredTrails::MAX_POINTS)), trails, "MaxPoints");
    SetProperty(Variant(kCurve), trails, "ColorsCurve");
    trails->m_fLifeTime = 1e4f;
    trails->onLoad();
    ribbon = GetPlugin<FiredTrailsInstance>();
    trails->InitInstance(ribbon);
    ribbon->Init();
    ribbon->onLoad();
    for (int p = 0; p < FiredTrails::MAX_POINTS; ++p)
      ribbon->Advance(kStep, Vector3(float(p), std::sin(float(p) * 0.1f), 0.0f), Quaternion(0.0f, 0.0f, 0.0f, 1.0f));
  }
  ~EffectsWorld() {
    for (ResourceInstance* i : {static_cast<ResourceInstance*>(instance), static_cast<ResourceInstance*>(ribbon)}) {
      i->onUnload();
      i->Delete();
    }
    for (Resource* m : {static_cast<Resource*>(system), static_cast<Resource*>(trails)}) {
      m->onUnload();
      m->Delete();
    }
    root->onPreUninit();
    root->Uninit();
    root->Delete();
  }
};

Vector3 Unit(const Vector3& v) { return v / std::sqrt(Vector3LengthSq(v)); }

// The same integrator, curve lookup and camera-facing corners on plain arrays of floats.
struct PlainParticles {
  std::vector<float> px, py, pz, vx, vy, vz, ax, ay, az, life, span, size;
  std::vector<uint32_t> colour;
  explicit PlainParticles(size_t n)
      : px(n), py(n), pz(n), vx(n), vy(n, 1.0f), vz(n), ax(n), ay(n, -0.2f), az(n), life(n, 1e4f), span(n, 1e4f),
        size(n, 1.0f), colour(n) {}
  void Step(ColorsCurve& curve, float dt, const Vector3& camera, std::vector<FiredParticleInstance::Vertex>& out) {
    for (size_t i = 0; i < px.size(); ++i) {
      vx[i] += ax[i] * dt, vy[i] += ay[i] * dt, vz[i] += az[i] * dt;
      px[i] += vx[i] * dt, py[i] += vy[i] * dt, pz[i] += vz[i] * dt;
      life[i] -= dt;
      const float a = 1.0f - life[i] / span[i];
      size[i] = 1.0f * (1.0f - a) + 2.0f * a;
      Vector4 c;
      curve.GetSampledColor(a, c);
      colour[i] = ColorToRGBA32(c);
      // The quad faces the camera: its axes from the view direction and the world's up.
      const Vector3 position(px[i], py[i], pz[i]);
      const Vector3 axis = Unit(position - camera);
      const Vector3 right = Unit(Vector3Cross(Vector3(0.0f, 1.0f, 0.0f), axis));
      const Vector3 up = Unit(Vector3Cross(right, axis));
      const float h = size[i] * 0.5f;
      const Vector3 corners[4] = {position - (right + up) * h, position + (right - up) * h,
                                  position + (up - right) * h, position + (right + up) * h};
      FiredParticleInstance::Vertex* v = &out[i * 4];
      for (int k = 0; k < 4; ++k) {
        v[k].x = corners[k].x, v[k].y = corners[k].y, v[k].z = corners[k].z;
        v[k].color = colour[i];
        v[k].u0 = float(k & 1), v[k].v0 = float(k >> 1), v[k].u1 = a, v[k].v1 = 1.0f;
      }
    }
  }
};

void BM_FiredParticleUpdate(benchmark::State& state) {
  EffectsWorld world;
  const size_t n = size_t(FiredParticle::MAX_PARTICLES);
  std::vector<FiredParticleInstance::Vertex> vertices(n * 4), plainVertices(n * 4);
  PlainParticles plain(n);
  ColorsCurve curve;
  curve.SetSampleCount(64);
  curve.Parse(kCurve);
  // Each frame times both sides; which goes first alternates, so neither
  // always finds the caches as the other left them. The medians leave out the
  // frames another process took the core from.
  std::vector<double> ours, reference;
  uint64_t allocations = 0, frames = 0;
  const Vector3 camera(0.0f, 2.0f, -10.0f);
  const auto runOurs = [&] {
    const uint64_t before = g_uThreadNewCount;
    const double start = ThreadCpuMs();
    world.instance->Simulate(kStep, Vector3(0, 0, 0), Vector3(0, 0, 0), Matrix3());
    world.instance->WriteVertices(camera, vertices.data());
    const double seconds = (ThreadCpuMs() - start) * 1e-3;
    allocations += g_uThreadNewCount - before;
    benchmark::DoNotOptimize(vertices.data());
    ours.push_back(seconds);
  };
  const auto runPlain = [&] {
    const double start = ThreadCpuMs();
    plain.Step(curve, kStep, camera, plainVertices);
    const double seconds = (ThreadCpuMs() - start) * 1e-3;
    benchmark::DoNotOptimize(plainVertices.data());
    reference.push_back(seconds);
  };
  for (auto _ : state) {
    if (frames % 2 == 0) {
      runOurs();
      runPlain();
    } else {
      runPlain();
      runOurs();
    }
    ++frames;
  }
  const double oursMedian = CorvaneBench::Median(ours), plainMedian = CorvaneBench::Median(reference);
  CorvaneBench::ForScale(state, "particles", double(world.instance->GetLiveCount()));
  CorvaneBench::ForScale(state, "update_us", oursMedian * 1e6, " us");
  CorvaneBench::ForScale(state, "plain_us", plainMedian * 1e6, " us");
  // The system's slots, emitters and curves cost at most twice the plain arrays.
  CorvaneBench::AtMost(state, "update_vs_plain", plainMedian > 0.0 ? oursMedian / plainMedian : 0.0, 2.0);
  // An update allocates nothing.
  CorvaneBench::AtMost(state, "allocations_per_frame", frames ? double(allocations) / double(frames) : 0.0, 0.0);
}
BENCHMARK(BM_FiredParticleUpdate)->Unit(benchmark::kMicrosecond);

void BM_CurveSampledAgainstExact(benchmark::State& state) {
  ColorsCurve curve;
  curve.SetSampleCount(256);
  curve.Parse(kCurve);
  // Ages as a system's particles have them: spread over the life in no order,
  // so the exact lookup finds its segment afresh as a particle's would.
  std::vector<float> ages(4096);
  for (size_t i = 0; i < ages.size(); ++i) ages[i] = float((i * 2654435761u) % 4096u) / 4096.0f;
  double exact = 0.0, sampled = 0.0;
  // Each colour is written out, as a particle system writes its particles'
  // colours into their vertices: a sum would chain the lookups behind its
  // additions, and a barrier after every lookup would time the barrier.
  std::vector<Vector4> colours(ages.size());
  for (auto _ : state) {
    double start = ThreadCpuMs();
    for (size_t i = 0; i < ages.size(); ++i) curve.GetColor(ages[i], colours[i]);
    benchmark::DoNotOptimize(colours.data());
    benchmark::ClobberMemory();
    exact += (ThreadCpuMs() - start) * 1e-3;
    start = ThreadCpuMs();
    for (size_t i = 0; i < ages.size(); ++i) curve.GetSampledColor(ages[i], colours[i]);
    benchmark::DoNotOptimize(colours.data());
    benchmark::ClobberMemory();
    sampled += (ThreadCpuMs() - start) * 1e-3;
  }
  // The sample table is at least twice as fast as evaluating the curve.
  CorvaneBench::AtLeast(state, "sampled_speedup", sampled > 0.0 ? exact / sampled : 0.0, 2.0);
}
BENCHMARK(BM_CurveSampledAgainstExact)->Unit(benchmark::kMicrosecond);

void BM_RibbonBuild(benchmark::State& state) {
  EffectsWorld world;
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  const int32_t n = world.ribbon->GetRingSize();
  std::vector<ImmediateRenderer::Vertex> plain(size_t(n) * 18);
  double ours = 0.0, reference = 0.0;
  uint32_t emitted = 0;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    immediate->Begin(3);
    emitted = world.ribbon->EmitRibbons();
    ours += (ThreadCpuMs() - start) * 1e-3;
    start = ThreadCpuMs();
    // The same segments and colours written straight into an array.
    size_t w = 0;
    for (int axis = 0; axis < 3; ++axis) {
      float v = 0.0f;
      for (int32_t i = 1; i < n; ++i) {
        const FiredTrailPoint& a = world.ribbon->GetPoint(i - 1);
        const FiredTrailPoint& b = world.ribbon->GetPoint(i);
        if (a.life <= 0.0f || b.life <= 0.0f) continue;
        const Vector3& da = axis == 0 ? a.axisZ : axis == 1 ? a.axisX : a.axisY;
        const Vector3& db = axis == 0 ? b.axisZ : axis == 1 ? b.axisX : b.axisY;
        const float next = v + Vector3Length(a.position - b.position);
        const uint32_t ca = ColorToRGBA32(world.trails->ColorForLife(a.life));
        const uint32_t cb = ColorToRGBA32(world.trails->ColorForLife(b.life));
        const Vector3 corners[6] = {a.position - da, a.position + da, b.position - db,
                                    b.position - db, b.position + db, a.position + da};
        const uint32_t colours[6] = {ca, ca, cb, cb, cb, ca};
        const float us[6] = {0, 1, 0, 0, 1, 1}, vs[6] = {v, v, next, next, next, v};
        for (int k = 0; k < 6; ++k, ++w) {
          plain[w].x = corners[k].x, plain[w].y = corners[k].y, plain[w].z = corners[k].z;
          plain[w].color = colours[k], plain[w].u0 = us[k], plain[w].v0 = vs[k];
        }
        v = next;
      }
    }
    reference += (ThreadCpuMs() - start) * 1e-3;
    benchmark::DoNotOptimize(plain.data());
  }
  CorvaneBench::ForScale(state, "vertices", double(emitted));
  // Through the immediate renderer at most twice the plain array's writes.
  CorvaneBench::AtMost(state, "ribbon_vs_plain", reference > 0.0 ? ours / reference : 0.0, 2.0);
}
BENCHMARK(BM_RibbonBuild)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------- in the program

constexpr int kSystems = 20;
constexpr int kDrawRounds = 50;

struct DrawResults {
  int systems = 0;
  std::vector<double> draws;  // device draws of one round of the 20 systems
} g_Draws;

std::vector<EffectEntity*> g_aFlames;

FiredParticleInstance* FlamesOf(EffectEntity* effect) {
  return dynamic_cast<FiredParticleInstance*>(effect->GetResource(0));
}

// Effects of a template holding only the demo's flames, in a row before the camera.
bool SpawnFlames(Entity* near) {
  UserDataManager* userData = UserDataManager::Get();
  ParticleManager* particles = ParticleManager::Get();
  Resource* flames = particles ? particles->Find("FX/Particles/Flames") : nullptr;
  Resource* holder = userData ? userData->GetOrCreate("Bench/FlamesFX", "EffectEntityTemplate") : nullptr;
  if (!flames || !holder) return false;
  SetProperty(Variant(static_cast<Scriptable*>(flames)), holder, "Resource", 0);
  for (int i = 0; i < kSystems; ++i) {
    EffectEntity* effect = EffectEntity::CreateFromTemplate(holder, "Bench/Flames");
    if (!effect) return false;
    effect->AddRef();
    effect->SetKeepAfterEnd(true);
    effect->SetPos(near->GetPos() + Vector3(float(i % 5) - 2.0f, 0.0f, float(i / 5)));
    g_aFlames.push_back(effect);
  }
  return true;
}

// Every system loaded, burning and its material's shaders in.
bool FlamesReady() {
  for (EffectEntity* effect : g_aFlames) {
    FiredParticleInstance* system = FlamesOf(effect);
    if (!effect->IsInScene() || !system || !system->IsLoaded() || system->GetUsedSlots() == 0) return false;
    FiredParticle* master = system->GetSystem();
    auto* material = master && master->m_pMaterial ? dynamic_cast<ParticleMaterial*>(master->m_pMaterial->GetMaster())
                                                   : nullptr;
    if (!material) return false;
    Resource::Touch(material);
    if (!material->isReady()) return false;
  }
  return true;
}

// One round: each system's Render, as the render scene calls it, counted on the device.
double DrawRound(Platform::D3D9::IDirect3DDevice9* device) {
  RendererTalvor* renderer = RendererTalvor::Get();
  renderer->ResetStates(false);
  // The systems' colour pass, as the renderer sets it for them.
  const int32_t mask = renderer->GetPassMask();
  renderer->SetPassMask(FlamesOf(g_aFlames.front())->GetSystem()->m_iRenderMask);
  device->BeginScene();
  const uint64_t before = device->GetDrawCallCount();
  for (EffectEntity* effect : g_aFlames) FlamesOf(effect)->Render();
  const uint64_t draws = device->GetDrawCallCount() - before;
  device->EndScene();
  renderer->SetPassMask(mask);
  return double(draws);
}

void BM_SystemsDrawCalls(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(g_Draws.systems);
  CorvaneBench::ForScale(state, "systems", double(g_Draws.systems));
  // One draw per system (a round draws no fewer: it waits for every system's first).
  CorvaneBench::AtMost(state, "draw_calls", CorvaneBench::Median(g_Draws.draws), double(kSystems));
}
BENCHMARK(BM_SystemsDrawCalls)->Iterations(1);

// The demo mission on the null device until the 20 systems have drawn their rounds.
bool RunDrawCount() {
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(EFFECTS_BENCH_DATA_DIR, 100000000);
  const CorvaneBench::LoadLimit load;
  enum Phase { LOADING, WARMING, DONE } phase = LOADING;
  options.onFrame = [&](uint64_t) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return phase == LOADING && load.Waiting();
    CorvaneTest::HoldCreatures(game);
    if (phase == LOADING) {
      Entity* player = dynamic_cast<Entity*>(game->GetSlot(game->GetLocalSlotIndex()).GetCharacter());
      if (!player) return load.Waiting();
      if (!SpawnFlames(player)) return false;
      phase = WARMING;
      return true;
    }
    if (phase == WARMING) {
      if (!FlamesReady()) return load.Waiting();
      Platform::D3D9::IDirect3DDevice9* device = RendererTalvor::Get()->GetDevice();
      // The shaders' permutations compile on the job workers at their first draws.
      if (DrawRound(device) < double(kSystems)) return load.Waiting();
      for (int i = 0; i < kDrawRounds; ++i) g_Draws.draws.push_back(DrawRound(device));
      g_Draws.systems = int(g_aFlames.size());
      phase = DONE;
    }
    return false;
  };
  CorvaneTest::RunHost(options);
  for (EffectEntity* effect : g_aFlames) effect->Release();
  g_aFlames.clear();
  return phase == DONE;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!RunDrawCount()) {
    std::fprintf(stderr, "the demo mission never drew its flames\n");
    benchmark::Shutdown();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
