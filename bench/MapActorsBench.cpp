// Map actors and ground meshes in the demo mission on the null device,
// through the program's managers.
//
// Read, all in the same run:
//  - "map_actors_vs_actors": one Update of 500 map actors over one Update of
//    500 plain actors holding the same meshes (goal <= 2). 100 of the map
//    actors are destroyable (a barrel mesh each, every other one explodable)
//    and 20 burn: the demo shed's box, burned material and a mesh with a
//    fired material, and a burn path of 8 points, the 5 under the box alight
//    (lit, and the ground under the box heated through, before the timing)
//    and 3 far off, so the shed keeps burning without burning out: every
//    frame walks its hot cells, warms the cells around, looks for points to
//    light, checks its fires and eases its look. Fires are not lit in the
//    timed frames (lighting one spawns an effect);
//  - "allocs_per_frame": allocations the map actors' frame made on the
//    calling thread (0 expected);
//  - "ground_meshes_vs_batches": a frame of 256 still rectangles (2 x 2 units,
//    their grids cached) on 4 materials, queued, drawn by
//    GroundMesh::RenderGroundMeshes and cleared, over the same vertices
//    emitted in one immediate batch per material after the material's Apply
//    (goal <= 1.5); "render_vs_batches" the drawing alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Path.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/MapActor.h"
#include "game/mapobjects/MapActorBurning.h"
#include "host/EngineHost.h"

#include "AllocationCount.h"

namespace {

using namespace Corvane;
using CorvaneBench::Clock;
using CorvaneBench::LoadLimit;
using CorvaneBench::Ms;

constexpr int kActors = 500;
// Updates of the burning ones before the timing: the ground under them is hot through.
constexpr int kHeatFrames = 200;

std::vector<MapActor*> g_aMapActors;
std::vector<MapActor*> g_aBurning;
std::vector<Actor*> g_aActors;

bool IsDestroyable(int i) { return i % 5 == 0; }
bool IsBurning(int i) { return i % 25 == 2; }

Resource* Find(ResourceManager* manager, const char* name) { return manager ? manager->Find(name) : nullptr; }

void Set(Scriptable* object, const char* property, Scriptable* value) {
  SetProperty(Variant(value), object, property);
}

// Five points under the shed's box, three far off that its fires never reach.
Resource* MakeBurnPath() {
  PathManager* paths = PathManager::Get();
  auto* path = paths ? dynamic_cast<Path*>(paths->GetOrCreate("Bench/BurningShed", "Path")) : nullptr;
  if (path)
    path->SetPoints({{-2.0f, 0.5f, -1.5f}, {2.0f, 0.5f, -1.5f}, {0.0f, 1.5f, 0.0f}, {-2.0f, 0.5f, 1.5f},
                     {2.0f, 0.5f, 1.5f}, {40.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 40.0f}, {-40.0f, 0.0f, 0.0f}});
  return path;
}
constexpr int kPointsUnderBox = 5;

bool MakeActors() {
  SceneManager* scenes = SceneManager::Get();
  Resource* barrel = Find(MeshResourceManager::Get(), "Demo/Barrel");
  Resource* parts = Find(MeshResourceManager::Get(), "Demo/CrateParts");
  Resource* path = MakeBurnPath();
  Resource* grey = Find(MaterialManager::Get(), "Demo/Grey");
  Resource* fired = Find(MaterialManager::Get(), "Demo/Fired");
  if (!scenes || !barrel || !parts || !path || !grey || !fired) return false;
  char name[64];
  for (int i = 0; i < kActors; ++i) {
    const Vector3 pos(float(i % 25) * 6.0f - 72.0f, 0.0f, float(i / 25) * 6.0f - 60.0f);
    std::snprintf(name, sizeof(name), "benchMapActor%d", i);
    auto* actor = dynamic_cast<MapActor*>(scenes->CreateByTypeName("MapActor", name, ""));
    std::snprintf(name, sizeof(name), "benchActor%d", i);
    auto* plain = dynamic_cast<Actor*>(scenes->CreateByTypeName("Actor", name, ""));
    if (!actor || !plain) return false;
    actor->SetPos(pos);
    plain->SetPos(pos);
    actor->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
    plain->SetActivationType(Entity::ACTIVATION_ALWAYS_ACTIVE);
    if (IsDestroyable(i)) {
      SetProperty(Variant(true), actor, "Destroyable");
      if (i % 10 == 0) SetProperty(Variant(true), actor, "Explodable");
      Set(actor, "DestroyableMesh", barrel);
      Set(plain, "Resource", barrel);
    } else if (IsBurning(i)) {
      const BoundingBox box{Vector3(-2.5f, 0.0f, -2.0f), Vector3(2.5f, 3.0f, 2.0f)};
      actor->SetBoundingBoxType(Entity::BOUNDING_BOX_MANUAL);
      actor->SetBoundingBox(box);
      Set(actor, "BurnPath", path);
      Set(actor, "BurnedMaterial", grey);
      Set(actor, "Resource", parts);
      Set(actor->GetResource(0), "Material", fired);
      plain->SetBoundingBoxType(Entity::BOUNDING_BOX_MANUAL);
      plain->SetBoundingBox(box);
      Set(plain, "Resource", parts);
      Set(plain->GetResource(0), "Material", fired);
      g_aBurning.push_back(actor);
    }
    actor->AddRef();
    plain->AddRef();
    g_aMapActors.push_back(actor);
    g_aActors.push_back(plain);
  }
  return true;
}

bool ActorsReady() {
  for (MapActor* actor : g_aMapActors)
    if (!actor->IsInPlay()) return false;
  for (Actor* actor : g_aActors)
    if (!actor->IsInScene()) return false;
  return true;
}

// The burning ones alight under their boxes, the ground under them hot.
void LightBurning() {
  BurnHeatGrid::Clear();
  for (MapActor* actor : g_aBurning) {
    actor->Restart();
    for (int32_t i = 0; i < kPointsUnderBox; ++i) actor->IgniteBurnPoint(i);
  }
  for (int frame = 0; frame < kHeatFrames; ++frame)
    for (MapActor* actor : g_aBurning) actor->Update();
  if (JobManager* jobs = JobManager::Get()) jobs->WaitForGroup(0);
}

void BM_MapActorFrame(benchmark::State& state) {
  double ours = 0.0, plain = 0.0;
  uint64_t allocations = 0, frames = 0;
  LightBurning();
  for (auto _ : state) {
    const uint64_t before = g_uThreadNewCount;
    double start = CorvaneBench::ThreadCpuMs();
    for (MapActor* actor : g_aMapActors) actor->Update();
    ours += CorvaneBench::ThreadCpuMs() - start;
    allocations += g_uThreadNewCount - before;
    start = CorvaneBench::ThreadCpuMs();
    for (Actor* actor : g_aActors) actor->Update();
    plain += CorvaneBench::ThreadCpuMs() - start;
    ++frames;
  }
  // Each burning actor: its points under the box alight, not burned out.
  int32_t burning = 0, points = 0;
  for (MapActor* actor : g_aBurning) {
    bool all = !actor->IsBurnedOut();
    for (int32_t i = 0; i < kPointsUnderBox; ++i) all = all && actor->IsBurnPointBurning(i) && actor->GetBurnFire(i);
    burning += all ? 1 : 0;
    for (int32_t i = 0; i < 8; ++i) points += actor->IsBurnPointBurning(i) ? 1 : 0;
  }
  CorvaneBench::ForScale(state, "burning", double(burning));
  CorvaneBench::ForScale(state, "points_alight", double(points));
  CorvaneBench::AtMost(state, "allocs_per_frame", frames ? double(allocations) / double(frames) : 0.0, 0.0);
  CorvaneBench::ForScale(state, "map_actors_us", frames ? ours * 1000.0 / double(frames) : 0.0, " us");
  CorvaneBench::ForScale(state, "actors_us", frames ? plain * 1000.0 / double(frames) : 0.0, " us");
  CorvaneBench::AtMost(state, "map_actors_vs_actors", ours / plain, 2.0);
}
BENCHMARK(BM_MapActorFrame)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

// ---------------------------------------------------------------------------
// Ground meshes

constexpr int kRectangles = 256;
const char* const kMaterials[] = {"Demo/Red", "Demo/Beam", "Demo/Grey", "Demo/Blood"};
constexpr int kMaterialCount = 4;

struct Rectangle {
  Vector2 min, max;
  int32_t material = 0;
  Vector4 colour;
  GroundMeshCache* cache = nullptr;
};

struct Batch {
  Material* material = nullptr;
  std::vector<Vector3> positions;
  std::vector<Vector2> uvs;
  std::vector<Vector4> colours;
};

std::vector<Rectangle> g_aRectangles;
Batch g_aBatches[kMaterialCount];
constexpr float kFade = 0.25f;
constexpr float kAngle = 30.0f;

bool MaterialsReady() {
  MaterialManager* materials = MaterialManager::Get();
  bool ready = materials != nullptr;
  for (const char* name : kMaterials) {
    auto* material = materials ? dynamic_cast<BasicMaterial*>(materials->Find(name)) : nullptr;
    if (!material) return false;
    Resource::Touch(material);
    ready = ready && material->isReady();
  }
  return ready;
}

void QueueRectangles() {
  for (Rectangle& r : g_aRectangles)
    GroundMesh::QueueGroundMesh(r.max, r.min, r.material, kAngle, kFade, nullptr, &r.cache, r.colour.x, r.colour.y,
                                r.colour.z, r.colour.w);
}

// The rectangles' grids built once (the first drawing caches them), then the
// reference batches made of the same vertices.
bool MakeRectangles() {
  MaterialManager* materials = MaterialManager::Get();
  for (Rectangle& r : g_aRectangles) delete r.cache;
  g_aRectangles.clear();
  for (int i = 0; i < kRectangles; ++i) {
    Material* material = dynamic_cast<Material*>(materials->Find(kMaterials[i % kMaterialCount]));
    if (!material) return false;
    const float x = float(i % 16) * 5.0f - 40.5f, z = float(i / 16) * 5.0f - 40.5f;
    Rectangle r;
    r.min = Vector2(x, z);
    r.max = Vector2(x + 2.0f, z + 2.0f);
    r.material = material->GetSerial();
    r.colour = Vector4(1.0f, 0.8f, 0.6f, 0.9f);
    g_aRectangles.push_back(r);
    g_aBatches[i % kMaterialCount].material = material;
  }
  RendererTalvor* renderer = RendererTalvor::Get();
  renderer->ResetStates(false);
  renderer->GetDevice()->BeginScene();
  GroundMesh::ClearGroundMeshes();
  QueueRectangles();
  GroundMesh::RenderGroundMeshes();
  GroundMesh::ClearGroundMeshes();
  renderer->GetDevice()->EndScene();
  for (int m = 0; m < kMaterialCount; ++m) {
    Batch& batch = g_aBatches[m];
    batch.positions.clear(), batch.uvs.clear(), batch.colours.clear();
    for (int i = m; i < kRectangles; i += kMaterialCount) {
      const Rectangle& r = g_aRectangles[size_t(i)];
      if (!r.cache) return false;
      for (int32_t v = 0; v < r.cache->iVertexCount; ++v) {
        const float* f = &r.cache->aVertices[size_t(v) * GroundMeshCache::FLOATS];
        batch.positions.emplace_back(f[0], f[1], f[2]);
        batch.uvs.emplace_back(f[3], f[4]);
        batch.colours.emplace_back(f[5] * r.colour.x, f[6] * r.colour.y, f[7] * r.colour.z, f[8] * r.colour.w);
      }
    }
  }
  return true;
}

void PlainBatches() {
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  const float fade[2] = {kFade, 0.0f};
  for (const Batch& batch : g_aBatches) {
    if (!batch.material->Apply(nullptr)) continue;
    immediate->Begin(3);
    for (size_t i = 0; i < batch.positions.size(); ++i) {
      immediate->SetColorFromVector(batch.colours[i]);
      immediate->SetTexCoord(batch.uvs[i].x, batch.uvs[i].y);
      immediate->SetTexCoordN(1, fade);
      immediate->AddVertex(batch.positions[i]);
    }
    immediate->End();
  }
}

void BM_GroundMeshes(benchmark::State& state) {
  RendererTalvor* renderer = RendererTalvor::Get();
  Platform::D3D9::IDirect3DDevice9* device = renderer->GetDevice();
  double ours = 0.0, drawing = 0.0, plain = 0.0;
  uint64_t ourDraws = 0, plainDraws = 0;
  const uint64_t verticesBefore = GroundMesh::GetDrawnVertexCount();
  uint64_t frames = 0;
  size_t vertices = 0;
  for (const Batch& batch : g_aBatches) vertices += batch.positions.size();
  for (auto _ : state) {
    renderer->ResetStates(false);
    device->BeginScene();
    const uint64_t draws = device->GetCallCount(Platform::D3D9::D3D9Call::DrawPrimitive);
    double start = CorvaneBench::ThreadCpuMs();
    QueueRectangles();
    const double queued = CorvaneBench::ThreadCpuMs();
    GroundMesh::RenderGroundMeshes();
    drawing += CorvaneBench::ThreadCpuMs() - queued;
    GroundMesh::ClearGroundMeshes();
    ours += CorvaneBench::ThreadCpuMs() - start;
    const uint64_t between = device->GetCallCount(Platform::D3D9::D3D9Call::DrawPrimitive);
    start = CorvaneBench::ThreadCpuMs();
    PlainBatches();
    plain += CorvaneBench::ThreadCpuMs() - start;
    ourDraws = between - draws;
    plainDraws = device->GetCallCount(Platform::D3D9::D3D9Call::DrawPrimitive) - between;
    device->EndScene();
    ++frames;
  }
  CorvaneBench::ForScale(state, "vertices", double(vertices));
  CorvaneBench::ForScale(state, "drawn_per_frame", frames ? double(GroundMesh::GetDrawnVertexCount() - verticesBefore) / double(frames) : 0.0);
  // Both draw once per batch and material pass; equal counts show the same work.
  CorvaneBench::ForScale(state, "ground_draws", double(ourDraws));
  CorvaneBench::ForScale(state, "plain_draws", double(plainDraws));
  CorvaneBench::AtMost(state, "ground_meshes_vs_batches", ours / plain, 1.5);
  CorvaneBench::ForScale(state, "render_vs_batches", drawing / plain);
}
BENCHMARK(BM_GroundMeshes)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(MAP_ACTORS_BENCH_DATA_DIR, 20000);
  bool made = false, ran = false;
  uint64_t readyFrame = 0;
  const LoadLimit load;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return load.Waiting();
    if (!made) {
      made = true;
      if (MakeActors()) return true;
      std::fprintf(stderr, "the demo's meshes, materials or the path manager are missing\n");
      return false;
    }
    if (!ActorsReady() || !MaterialsReady()) return load.Waiting();
    if (!readyFrame) readyFrame = frame;
    if (frame < readyFrame + 30) return true;
    // The ground grids are kept once the terrain is in.
    if (!MakeRectangles()) return load.Waiting();
    benchmark::RunSpecifiedBenchmarks();
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  for (MapActor* actor : g_aMapActors) actor->Release();
  for (Actor* actor : g_aActors) actor->Release();
  for (Rectangle& r : g_aRectangles) delete r.cache;
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "the demo mission never had its map actors, materials or ground grids ready\n");
    return 1;
  }
  return 0;
}
