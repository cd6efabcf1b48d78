// The scene's visibility step for 5,000 entities on a 256 x 256 terrain, with
// the scene grid against the plain frustum test of every entity, for the
// gameplay camera's view from 15 up looking down at 45 degrees. Both sides
// run Scene::DecideVisibility, the step the scene runs each frame after its
// entities' updates, and so set each entity's Visible and Active where they
// change: the plain side without a tree, the grid side with the grid.
//
// Both sides get their own copy of the same entities (same seed, same boxes,
// same moves) and share the camera. Each frame one entity in twenty moves
// (the entities' own frame, right before each side's turn). The grid side's
// frame is the scene's: the terrain marks the visible blocks (its block
// culling), the grid resets and rebuilds its cells, the entities move, then
// the visibility step places those that moved and decides everyone. Every
// frame both sides must leave every entity with the same Visible and Active,
// and some but not all visible; anything else stops the run. For comparison
// the frame also times the view's test of every entity alone (bare_us,
// vs_bare_tests), without the scene's rule and the flags.
//
// A moving entity tells the grid within its own update (a flag and a queue
// entry). That share of the grid's upkeep is the gridded copy's move time
// less that of a third copy moved the same way right beside it (in turns
// before and after it), with the same flags but no grid, so that both moves
// find their entities as cold (medians over the run); it is added to every
// grid frame of the ratio.
//
// The terrain marks a block when its box, grown by the entities' largest
// reach outside their block, meets the view, so the grid drops no entity the
// plain test sees. The ratio is the median of the same-frame pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "BenchGoals.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneTree.h"
#include "platform/os/Os.h"

using namespace Corvane;

namespace {

constexpr int kEntities = 5000;
constexpr int kMoveEvery = 20;
constexpr uint32_t kSide = 256;
constexpr uint32_t kBlock = 16;
constexpr uint32_t kBlocksPerRow = kSide / kBlock;
// An entity's box reaches 0.5 beyond its centre's block and stands 0..2 high.
constexpr float kReach = 1.0f;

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
  BenchTerrain() {
    m_aCorners.resize(kBlocksPerRow * kBlocksPerRow);
    for (uint32_t row = 0; row < kBlocksPerRow; ++row)
      for (uint32_t column = 0; column < kBlocksPerRow; ++column) {
        const float x0 = float(column * kBlock) - kSide / 2.0f, z0 = float(row * kBlock) - kSide / 2.0f;
        GetBoxCorners(Vector3(x0 - kReach, -2.0f, z0 - kReach), Vector3(x0 + kBlock + kReach, 4.0f, z0 + kBlock + kReach),
                      m_aCorners[row * kBlocksPerRow + column].a);
      }
  }
  void Cull(const Camera* camera) {
    m_aVisible.resize(m_aCorners.size());
    for (size_t block = 0; block < m_aCorners.size(); ++block)
      m_aVisible[block] = Camera::IsBoxInFrustum(camera, m_aCorners[block].a) ? 1 : 0;
  }
  struct Corners {
    Vector3 a[8];
  };
  std::vector<Corners> m_aCorners;
  std::vector<uint8_t> m_aVisible;
};

struct World {
  Plugins* pRoot = nullptr;
  Camera* pCamera = nullptr;
  FiredSceneGrid* pGrid = nullptr;
  // The same entities three times: decided one by one, listed by the grid,
  // and only moved.
  std::vector<Entity*> aPlain, aGridded, aMovedOnly;
  // No volatile entities.
  const std::vector<Entity*> aNone;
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
      const float x = Platform::Rand() % 2540 / 10.0f - 127.0f;
      const float z = Platform::Rand() % 2540 / 10.0f - 127.0f;
      for (std::vector<Entity*>* side : {&aPlain, &aGridded, &aMovedOnly}) {
        Entity* entity = dynamic_cast<Entity*>(GetPluginByName("Entity"));
        entity->SetPos(Vector3(x, 0.0f, z));
        entity->SetBoundingBox(BoundingBox{Vector3(-0.5f, 0.0f, -0.5f), Vector3(0.5f, 2.0f, 0.5f)});
        entity->UpdateBoundingBox();
        side->push_back(entity);
      }
    }
    // The first frame lists and places everyone and shows those in view.
    Plain();
    GridBegin();
    GridDecide();
    for (int i = 0; i < kEntities; ++i) aMovedOnly[i]->ApplyVisibility(aGridded[i]->IsVisible());
  }
  ~World() {
    pGrid->Delete();
    for (Entity* entity : aPlain) entity->Delete();
    for (Entity* entity : aGridded) entity->Delete();
    for (Entity* entity : aMovedOnly) entity->Delete();
    pCamera->Delete();
    SetSceneGridTerrain(nullptr);
    pRoot->Delete();
  }

  // The entities' own frame, the same on all sides: one in twenty moves
  // (a step along x, wrapping at the far edge) and updates.
  static void Move(std::vector<Entity*>& entities, int frame) {
    for (size_t i = frame % kMoveEvery; i < entities.size(); i += kMoveEvery) {
      Entity* entity = entities[i];
      Vector3 pos = entity->GetPos();
      pos.x = pos.x > 120.0f ? -120.0f : pos.x + 0.5f;
      entity->SetPos(pos);
      entity->Update();
    }
  }
  // The entities about to move in the bare copy get the flags of the gridded
  // one, so that both updates take the same path.
  void MatchMovedOnly(int frame) {
    for (size_t i = frame % kMoveEvery; i < aMovedOnly.size(); i += kMoveEvery)
      aMovedOnly[i]->ApplyVisibility(aGridded[i]->IsVisible());
  }

  // The scene's step without a tree: the view's test of every entity.
  void Plain() { Scene::DecideVisibility(nullptr, pCamera, aNone, aPlain); }
  // The view's test of every entity and nothing else, for comparison.
  int BareTests() {
    ISceneView* view = pCamera;
    int seen = 0;
    for (Entity* entity : aPlain) seen += view->IsBoxInFrustum(entity->GetWorldCorners());
    return seen;
  }
  // The grid's frame before the entities' updates, and the step after them.
  void GridBegin() {
    terrain.Cull(pCamera);
    pGrid->ResetCells();
    pGrid->Rebuild(pCamera);
  }
  void GridDecide() { Scene::DecideVisibility(pGrid, pCamera, aNone, aGridded); }

  // How many the plain side shows, or -1 when the two sides disagree on any
  // entity's Visible or Active.
  int Compare() const {
    int shown = 0;
    for (int i = 0; i < kEntities; ++i) {
      if (aPlain[i]->IsVisible() != aGridded[i]->IsVisible() || aPlain[i]->IsActive() != aGridded[i]->IsActive())
        return -1;
      shown += aPlain[i]->IsVisible();
    }
    return shown;
  }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_SceneGrid_CullVersusPlainFrustumTest(benchmark::State& state) {
  World world;
  int frame = 1;
  std::vector<double> plainTimes, bareTimes, gridTimes, bareMoves, gridMoves;
  int visible = 0;
  for (auto _ : state) {
    state.PauseTiming();
    World::Move(world.aPlain, frame);
    auto start = std::chrono::steady_clock::now();
    world.Plain();
    const double plainTime = Since(start);
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(world.BareTests());
    const double bareTime = Since(start);
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    world.GridBegin();
    double gridTime = Since(start);
    state.PauseTiming();
    world.MatchMovedOnly(frame);
    double bareMove = 0.0, gridMove = 0.0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool gridded = (turn + frame) % 2 == 0;
      start = std::chrono::steady_clock::now();
      World::Move(gridded ? world.aGridded : world.aMovedOnly, frame);
      (gridded ? gridMove : bareMove) = Since(start);
    }
    state.ResumeTiming();
    start = std::chrono::steady_clock::now();
    world.GridDecide();
    gridTime += Since(start);
    state.PauseTiming();
    ++frame;
    const int shown = world.Compare();
    if (shown <= 0 || shown == kEntities) {
      char message[128];
      std::snprintf(message, sizeof message, "frame %d: %s", frame - 1,
                    shown < 0 ? "the two sides disagree" : "all or none visible");
      state.SkipWithError(message);
      break;
    }
    visible = shown;
    plainTimes.push_back(plainTime);
    bareTimes.push_back(bareTime);
    gridTimes.push_back(gridTime);
    bareMoves.push_back(bareMove);
    gridMoves.push_back(gridMove);
    state.ResumeTiming();
  }
  if (gridTimes.empty()) return;
  // The grid's share of the moves, from the frames' pairs; never negative.
  std::vector<double> extra;
  for (size_t i = 0; i < gridMoves.size(); ++i) extra.push_back(gridMoves[i] - bareMoves[i]);
  const double told = std::max(0.0, Median(extra));
  std::vector<double> ratios, bareRatios;
  for (size_t i = 0; i < gridTimes.size(); ++i) {
    ratios.push_back(plainTimes[i] / (gridTimes[i] + told));
    bareRatios.push_back(bareTimes[i] / (gridTimes[i] + told));
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
  // The grid exists to skip what the view cannot see: at least twice as fast
  // as testing every entity, and faster than the box tests alone.
  CorvaneBench::AtLeast(state, "vs_plain_test", Median(ratios), 2.0);
  CorvaneBench::ForScale(state, "plain_us", Median(plainTimes) * 1e6, " us");
  // The box tests alone, without the scene's rule and the flags.
  CorvaneBench::AtLeast(state, "vs_bare_tests", Median(bareRatios), 1.0);
  CorvaneBench::ForScale(state, "bare_us", Median(bareTimes) * 1e6, " us");
  CorvaneBench::ForScale(state, "grid_us", Median(gridTimes) * 1e6, " us");
  CorvaneBench::ForScale(state, "told_us", told * 1e6, " us");
  CorvaneBench::ForScale(state, "move_us", Median(bareMoves) * 1e6, " us");
  CorvaneBench::ForScale(state, "visible", static_cast<double>(visible));
  CorvaneBench::ForScale(state, "listed", static_cast<double>(world.pGrid->GetListedCount()));
}

void BM_Reference_PlainFrustumTest(benchmark::State& state) {
  World world;
  int frame = 1;
  for (auto _ : state) {
    state.PauseTiming();
    World::Move(world.aPlain, frame++);
    state.ResumeTiming();
    world.Plain();
  }
  state.SetItemsProcessed(state.iterations() * kEntities);
  int shown = 0;
  for (Entity* entity : world.aPlain) shown += entity->IsVisible();
  CorvaneBench::ForScale(state, "visible", static_cast<double>(shown), "", "plain alone");
}

BENCHMARK(BM_SceneGrid_CullVersusPlainFrustumTest)->Iterations(2000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Reference_PlainFrustumTest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
