// Scene-grid culling of 5,000 entities on a 256 x 256 terrain against the
// plain frustum test of every entity, for the gameplay camera's view from 15
// up and 15 back. The grid's side includes marking the visible blocks (the
// terrain's block culling), the per-frame reset and rebuild, re-assigning the
// entities that moved (one in twenty) and the box tests of the entities in
// visible blocks. The ratio is the median of the same-run pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "engine/foundation/Math.h"
#include "platform/os/Os.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Entity.h"
#include "engine/resources/SceneTree.h"

using namespace Corvane;

namespace {

constexpr int kEntities = 5000;
constexpr uint32_t kSide = 256;
constexpr uint32_t kBlock = 16;
constexpr uint32_t kBlocksPerRow = kSide / kBlock;

// The terrain's side: a box per block, marked when the camera sees it.
class BenchTerrain : public ISceneGridTerrain {
 public:
  bool GetBlockLayout(uint32_t* width, uint32_t* height, uint32_t* blocksPerRow, uint32_t* blockRows) override {
    *width = *height = kSide;
    *blocksPerRow = *blockRows = kBlocksPerRow;
    return true;
  }
  uint32_t GetBlockVisibilityCount() override { return static_cast<uint32_t>(m_aVisible.size()); }
  bool IsBlockVisible(uint32_t block) override { return m_aVisible[block] != 0; }
  void Cull(const Camera* camera) {
    m_aVisible.resize(kBlocksPerRow * kBlocksPerRow);
    for (uint32_t row = 0; row < kBlocksPerRow; ++row)
      for (uint32_t column = 0; column < kBlocksPerRow; ++column) {
        const float x0 = float(column * kBlock) - kSide / 2.0f, z0 = float(row * kBlock) - kSide / 2.0f;
        Vector3 corners[8];
        GetBoxCorners(Vector3(x0, -2.0f, z0), Vector3(x0 + kBlock, 4.0f, z0 + kBlock), corners);
        m_aVisible[row * kBlocksPerRow + column] = Camera::IsBoxInFrustum(camera, corners) ? 1 : 0;
      }
  }
  std::vector<uint8_t> m_aVisible;
};

struct World {
  Plugins* pRoot = nullptr;
  Camera* pCamera = nullptr;
  FiredSceneGrid* pGrid = nullptr;
  std::vector<Entity*> aEntities;
  BenchTerrain terrain;

  World() {
    ResetTypeRegistry();
    pRoot = new Plugins();
    RegisterPlugin<Entity>(pRoot);
    RegisterPlugin<Camera>(pRoot);
    RegisterPlugin<FiredSceneGrid>(pRoot);
    BuildTypeMatrix();
    FiredSceneGrid::BlockSize = kBlock;
    SetSceneGridTerrain(&terrain);
    pCamera = dynamic_cast<Camera*>(GetPluginByName("Camera"));
    pCamera->SetFov(45.0f);
    pCamera->SetAspect(16.0f / 9.0f);
    pCamera->SetZNear(0.5f);
    pCamera->SetZFar(400.0f);
    pCamera->SetPos(Vector3(10.0f, 15.0f, -5.0f));
    pCamera->SetRot(QuaternionFromEulerDegrees(45.0f, 0.0f, 0.0f));
    pCamera->Update();
    pGrid = dynamic_cast<FiredSceneGrid*>(GetPluginByName("SceneTree"));
    pGrid->Enable();
    Platform::SRand(7);
    for (int i = 0; i < kEntities; ++i) {
      Entity* entity = dynamic_cast<Entity*>(GetPluginByName("Entity"));
      entity->SetPos(Vector3(Platform::Rand() % 2540 / 10.0f - 127.0f, 0.0f, Platform::Rand() % 2540 / 10.0f - 127.0f));
      entity->SetBoundingBox(BoundingBox{Vector3(-0.5f, 0.0f, -0.5f), Vector3(0.5f, 2.0f, 0.5f)});
      entity->UpdateBoundingBox();
      aEntities.push_back(entity);
    }
  }
  ~World() {
    for (Entity* entity : aEntities) entity->Delete();
    pGrid->Delete();
    pCamera->Delete();
    SetSceneGridTerrain(nullptr);
    pRoot->Delete();
  }

  int Plain() {
    int visible = 0;
    for (Entity* entity : aEntities) visible += Camera::IsBoxInFrustum(pCamera, entity->GetWorldCorners()) ? 1 : 0;
    return visible;
  }

  // The entities' own frame, the same with or without the grid: one in
  // twenty moves, every one refreshes its box (and its transform bits).
  void Move(int frame) {
    for (size_t i = frame % 20; i < aEntities.size(); i += 20) {
      Entity* entity = aEntities[i];
      Vector3 pos = entity->GetPos();
      pos.x = pos.x > 120.0f ? -120.0f : pos.x + 0.5f;
      entity->SetPos(pos);
    }
    for (Entity* entity : aEntities) entity->Update();
  }

  int Grid() {
    terrain.Cull(pCamera);
    pGrid->ResetCells();
    pGrid->Rebuild(pCamera);
    pGrid->AssignEntities(aEntities);
    int visible = 0;
    for (Entity* entity : aEntities)
      if (pGrid->IsCellVisible(entity->GetGridCell()) && Camera::IsBoxInFrustum(pCamera, entity->GetWorldCorners()))
        ++visible;
    pGrid->ClearDirty();
    return visible;
  }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

template <class F>
double Seconds(F&& work, int repeat) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) work(i);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SceneGrid_CullVersusPlainFrustumTest(benchmark::State& state) {
  World world;
  world.Grid();  // the first frame assigns everyone
  int frame = 1;
  std::vector<double> ratios;
  int seenGrid = 0, seenPlain = 0;
  for (auto _ : state) {
    state.PauseTiming();
    world.Move(frame++);
    const double plain = Seconds([&](int) { seenPlain = world.Plain(); }, 1);
    const auto start = std::chrono::steady_clock::now();
    state.ResumeTiming();
    seenGrid = world.Grid();
    state.PauseTiming();
    const double grid = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ratios.push_back(plain / grid);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
  state.counters["vs_plain_test"] = Median(ratios);
  state.counters["visible"] = seenGrid;
  state.counters["visible_plain"] = seenPlain;
}

void BM_Reference_PlainFrustumTest(benchmark::State& state) {
  World world;
  int seen = 0;
  for (auto _ : state) benchmark::DoNotOptimize(seen = world.Plain());
  state.SetItemsProcessed(state.iterations() * kEntities);
  state.counters["visible"] = seen;
}

BENCHMARK(BM_SceneGrid_CullVersusPlainFrustumTest)->Iterations(400)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reference_PlainFrustumTest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
