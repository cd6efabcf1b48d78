// Terrain benchmarks.
//
// Culling: the terrain's block culling of a 1024 x 1024 cell terrain in 8-cell
// blocks (16,384 blocks) against testing every block's eight corners against
// the six planes. "plain_vs_terrain" is the plain test's time over the
// terrain's, both measured in the same run (above 1: the terrain is faster).
//
// Height queries: the terrain's GetHeight (the published grid, range checks,
// bilinear blend) against a plain bilinear lookup in the same grid.
// "terrain_vs_plain" is the terrain's time per query over the plain lookup's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "engine/models/FiredHeightmap.h"
#include "engine/resources/Camera.h"

using namespace Corvane;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t CELLS = 1024;
constexpr uint32_t BLOCK = 8;
constexpr uint32_t BLOCKS = CELLS / BLOCK;

// A view from above one edge looking across the terrain, 30 degrees each side.
void ViewPlanes(Plane* planes) {
  const Vector3 eye(0.0f, 50.0f, -520.0f);
  const float c = std::cos(0.5236f), s = std::sin(0.5236f);
  const Vector3 normals[6] = {{0, 0, 1}, {0, 0, -1}, {c, 0, s}, {-c, 0, s}, {0, c, s}, {0, -c, s}};
  const float offsets[6] = {0.5f, -700.0f, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) {
    const Vector3& n = normals[i];
    planes[i] = {n.x, n.y, n.z, -(n.x * eye.x + n.y * eye.y + n.z * eye.z) - offsets[i]};
  }
}

std::vector<Vector2> Bounds() {
  std::vector<Vector2> bounds(BLOCKS * BLOCKS);
  for (size_t i = 0; i < bounds.size(); ++i) bounds[i] = Vector2(-4.0f + float(i % 7), 3.0f + float(i % 5));
  return bounds;
}

// Every block's eight corners against every plane.
uint32_t CullPlain(const Plane* planes, const std::vector<Vector2>& bounds, std::vector<uint8_t>& seen) {
  uint32_t count = 0;
  for (uint32_t bz = 0; bz < BLOCKS; ++bz)
    for (uint32_t bx = 0; bx < BLOCKS; ++bx) {
      const Vector2& range = bounds[bz * BLOCKS + bx];
      const float x0 = -0.5f * CELLS + float(bx * BLOCK), z0 = -0.5f * CELLS + float(bz * BLOCK);
      Vector3 corners[8];
      for (int i = 0; i < 8; ++i)
        corners[i] = Vector3(i & 1 ? x0 + BLOCK : x0, i & 2 ? range.y : range.x, i & 4 ? z0 + BLOCK : z0);
      bool inside = true;
      for (int p = 0; p < 6 && inside; ++p) {
        int outside = 0;
        for (const Vector3& corner : corners) outside += planes[p].Distance(corner) < 0.0f;
        inside = outside < 8;
      }
      seen[bz * BLOCKS + bx] = inside;
      count += inside;
    }
  return count;
}

void BM_TerrainCulling(benchmark::State& state) {
  Plane planes[6];
  ViewPlanes(planes);
  const std::vector<Vector2> bounds = Bounds();
  std::vector<uint8_t> terrain, grass, plain(bounds.size());
  double terrainSeconds = 0.0, plainSeconds = 0.0;
  for (auto _ : state) {
    const auto a = Clock::now();
    FiredHeightmap::CullBlockGrid(planes, bounds, BLOCKS, BLOCKS, BLOCK, CELLS, CELLS, terrain, grass);
    const auto b = Clock::now();
    benchmark::DoNotOptimize(CullPlain(planes, bounds, plain));
    const auto c = Clock::now();
    terrainSeconds += std::chrono::duration<double>(b - a).count();
    plainSeconds += std::chrono::duration<double>(c - b).count();
    benchmark::DoNotOptimize(terrain.data());
  }
  if (terrain != plain) state.SkipWithError("the two tests disagree");
  state.counters["terrain_us"] = terrainSeconds / double(state.iterations()) * 1e6;
  state.counters["plain_us"] = plainSeconds / double(state.iterations()) * 1e6;
  state.counters["plain_vs_terrain"] = terrainSeconds > 0.0 ? plainSeconds / terrainSeconds : 0.0;
}
BENCHMARK(BM_TerrainCulling)->Unit(benchmark::kMicrosecond);

class BenchTerrain : public FiredHeightmap {
 public:
  BenchTerrain() : FiredHeightmap(nullptr) {}
  void Publish(std::shared_ptr<const HeightGrid> grid) { PublishGrid(std::move(grid)); }
};

float PlainBilinear(const float* heights, float x, float z) {
  const float u = x + CELLS / 2, v = z + CELLS / 2;
  const int i = int(u), j = int(v);
  const float fx = u - float(i), fz = v - float(j);
  const float* row = heights + size_t(j) * (CELLS + 1) + i;
  const float* next = row + CELLS + 1;
  return (row[0] * (1 - fx) + row[1] * fx) * (1 - fz) + (next[0] * (1 - fx) + next[1] * fx) * fz;
}

void BM_TerrainHeightQueries(benchmark::State& state) {
  auto heights = std::make_shared<std::vector<float>>(size_t(CELLS + 1) * (CELLS + 1));
  for (size_t i = 0; i < heights->size(); ++i) (*heights)[i] = float(i % 61) * 0.25f - 7.0f;
  auto grid = std::make_shared<HeightGrid>();
  grid->uWidth = grid->uHeight = CELLS;
  grid->aHeights = heights;
  BenchTerrain* terrain = new BenchTerrain();
  terrain->Publish(grid);
  std::mt19937 random(7);
  std::uniform_real_distribution<float> along(-0.5f * CELLS, 0.5f * CELLS - 0.01f);
  std::vector<Vector2> points(4096);
  for (Vector2& p : points) p = Vector2(along(random), along(random));
  double terrainSeconds = 0.0, plainSeconds = 0.0;
  float sum = 0.0f;
  for (auto _ : state) {
    const auto a = Clock::now();
    for (const Vector2& p : points) sum += terrain->GetHeight(p.x, p.y);
    const auto b = Clock::now();
    for (const Vector2& p : points) sum -= PlainBilinear(heights->data(), p.x, p.y);
    const auto c = Clock::now();
    terrainSeconds += std::chrono::duration<double>(b - a).count();
    plainSeconds += std::chrono::duration<double>(c - b).count();
  }
  benchmark::DoNotOptimize(sum);
  terrain->Delete();
  const double queries = double(state.iterations()) * double(points.size());
  state.counters["terrain_queries_per_s"] = terrainSeconds > 0.0 ? queries / terrainSeconds : 0.0;
  state.counters["plain_queries_per_s"] = plainSeconds > 0.0 ? queries / plainSeconds : 0.0;
  state.counters["terrain_vs_plain"] = plainSeconds > 0.0 ? terrainSeconds / plainSeconds : 0.0;
}
BENCHMARK(BM_TerrainHeightQueries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
