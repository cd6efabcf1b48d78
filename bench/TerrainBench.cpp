// Terrain benchmarks.
//
// Culling: the terrain's block culling of a 1024 x 1024 cell terrain in 8-cell
// blocks (16,384 blocks) against testing every block's eight corners against
// the six planes. "plain_vs_terrain" is the plain test's time over the
// terrain's, both measured in the same run (above 1: the terrain is faster).
// Both benchmarks time their sides by the thread's CPU clock, iteration by
// iteration, and report the median of the iterations' ratios.
//
// Height queries: the terrain's GetHeight (the published grid, range checks,
// bilinear blend) against a plain bilinear lookup in the same grid.
// "terrain_vs_plain" is the terrain's time per query over the plain lookup's.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/models/FiredHeightmap.h"
#include "engine/resources/Camera.h"

using namespace Corvane;

namespace {

using CorvaneBench::Median;
using CorvaneBench::ThreadCpuMs;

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
  CorvaneBench::SideBySide sides;
  for (auto _ : state) {
    const double a = ThreadCpuMs();
    FiredHeightmap::CullBlockGrid(planes, bounds, BLOCKS, BLOCKS, BLOCK, CELLS, CELLS, terrain, grass);
    const double b = ThreadCpuMs();
    benchmark::DoNotOptimize(CullPlain(planes, bounds, plain));
    const double c = ThreadCpuMs();
    sides.Add(c - b, b - a);
    benchmark::DoNotOptimize(terrain.data());
  }
  if (terrain != plain) state.SkipWithError("the two tests disagree");
  CorvaneBench::ForScale(state, "terrain_us", Median(sides.second) * 1e3, " us");
  CorvaneBench::ForScale(state, "plain_us", Median(sides.first) * 1e3, " us");
  // The block grid's culling is at least as fast as testing every block's corners.
  CorvaneBench::AtLeast(state, "plain_vs_terrain", sides.Ratio(), 1.0);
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
  CorvaneBench::SideBySide sides;
  float sum = 0.0f;
  for (auto _ : state) {
    const double a = ThreadCpuMs();
    for (const Vector2& p : points) sum += terrain->GetHeight(p.x, p.y);
    const double b = ThreadCpuMs();
    for (const Vector2& p : points) sum -= PlainBilinear(heights->data(), p.x, p.y);
    const double c = ThreadCpuMs();
    sides.Add(b - a, c - b);
  }
  benchmark::DoNotOptimize(sum);
  terrain->Delete();
  const double perSecond = double(points.size()) * 1e3;
  const double terrainMs = Median(sides.first), plainMs = Median(sides.second);
  CorvaneBench::ForScale(state, "terrain_queries_per_s", terrainMs > 0.0 ? perSecond / terrainMs : 0.0);
  CorvaneBench::ForScale(state, "plain_queries_per_s", plainMs > 0.0 ? perSecond / plainMs : 0.0);
  // The published grid and its range checks add at most half the plain lookup's time.
  CorvaneBench::AtMost(state, "terrain_vs_plain", sides.Ratio(), 1.5);
}
BENCHMARK(BM_TerrainHeightQueries)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
