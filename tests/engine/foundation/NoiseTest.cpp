/*
 * Checks the noise functions and the unit-sphere intersection against values computed here
 * independently, and against properties such as range, period and smoothness. The noise tables
 * depend on the state of the platform's random generator at the first noise call in a process. One
 * test therefore predicts them from a seed and compares them in a fresh child process. The other
 * noise tests take the tables as they find them and check what does not depend on exact entries.
 */
#include "engine/foundation/Noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "platform/os/Os.h"

using namespace Corvane;

namespace {

constexpr double NOISE1_LIMIT = 0.5;
constexpr double NOISE2_LIMIT = 0.70710679;
constexpr double NOISE3_LIMIT = 0.86602541;

// The tables a process seeded with seed must build: the gradients drawn entry
// by entry (g1, then two g2, then three g3 components), then the shuffle.
struct ExpectedTables {
  int p[256];
  double g1[256];
  double g2[256][2];
  double g3[256][3];
};

// Takes exactly one number from the shared generator, which the draw order below relies on. A
// remainder of 0 gives -1.0, 256 gives 0.0 and 511 gives 255/256.
double Draw() { return static_cast<double>(Platform::Rand() % 512 - 256) / 256.0; }

void Normalise(double* v, int n) {
  double l = 0.0;
  for (int i = 0; i < n; ++i) l += v[i] * v[i];
  // Every component can be drawn as 0; dividing by that length would put NaN into the table.
  if (l == 0.0) return;
  l = std::sqrt(l);
  for (int i = 0; i < n; ++i) v[i] /= l;
}

// Reseeds and uses up the process-wide generator, so a caller must seed again before the noise
// code draws. An entry takes six draws; reordering them would hand the same numbers to other
// components.
ExpectedTables MakeExpectedTables(uint32_t seed) {
  ExpectedTables t;
  Platform::SRand(seed);
  for (int i = 0; i < 256; ++i) {
    t.p[i] = i;
    t.g1[i] = Draw();
    t.g2[i][0] = Draw();
    t.g2[i][1] = Draw();
    Normalise(t.g2[i], 2);
    t.g3[i][0] = Draw();
    t.g3[i][1] = Draw();
    t.g3[i][2] = Draw();
    Normalise(t.g3[i], 3);
  }
  // The partner comes from all 256 entries, not from the first i + 1. Another range or an extra
  // draw would give a different permutation for the same seed.
  for (int i = 255; i > 0; --i) std::swap(t.p[i], t.p[Platform::Rand() % 256]);
  return t;
}

// Blends the ramps of the two lattice points around x. Adding 4096, a multiple of 256, keeps the
// table index but makes s positive for x above -4096, so the cast rounds down. For x = -3.6, s is
// 4092.4, b0 252, b1 253, r0 0.4 and sx 0.352.
double ExpectedNoise1(const ExpectedTables& t, double x) {
  const double s = x + 4096.0;
  const int b0 = static_cast<int>(s) & 255;
  const int b1 = (b0 + 1) & 255;
  const double r0 = s - static_cast<int>(s);
  const double r1 = r0 - 1.0;
  const double sx = r0 * r0 * (3.0 - 2.0 * r0);
  const double u = r0 * t.g1[t.p[b0]];
  const double v = r1 * t.g1[t.p[b1]];
  return u + sx * (v - u);
}

const double kSamples1[] = {0.3, 1.7, 12.25, 100.9, 254.5, 255.5, 300.1, -3.6, -700.2};

struct Lattice3 {
  int i, j, k;
};
// Corners at 0 and 255 exercise the wrap of the index: x - h for x = 0 already lies in cell 255.
const Lattice3 kLattice[] = {{0, 0, 0}, {3, 7, 11}, {100, 200, 50}, {255, 255, 255}, {17, 1, 254}};

// Runs in a fresh process (the tables are built once per process): seeds the
// generator, lets 8 threads make the first noise calls at the same moment and
// compares everything with the tables the seed must give. Exit code 0 = match.
[[noreturn]] void CheckSeededProcess(uint32_t seed) {
  // Building the expected tables consumes random numbers, so the seed is set again afterwards. A
  // noise call before the second SRand would build the real tables from the wrong state.
  const ExpectedTables expected = MakeExpectedTables(seed);
  Platform::SRand(seed);
  int failures = 0;

  constexpr int THREADS = 8;
  std::atomic<bool> go{false};
  // Sized before the threads start, so each one appends to its own inner vector without a lock.
  // The results are read after the joins.
  std::vector<std::vector<double>> results(THREADS);
  std::vector<std::thread> threads;
  for (int n = 0; n < THREADS; ++n)
    threads.emplace_back([&, n] {
      while (!go.load()) std::this_thread::yield();
      for (double x : kSamples1) results[n].push_back(noise1(x));
    });
  go = true;
  for (std::thread& th : threads) th.join();
  for (int n = 0; n < THREADS; ++n)
    for (size_t s = 0; s < std::size(kSamples1); ++s) {
      const double want = ExpectedNoise1(expected, kSamples1[s]);
      if (std::fabs(results[n][s] - want) > 1e-12) {
        std::fprintf(stderr, "thread %d noise1(%g) = %.17g, want %.17g\n", n, kSamples1[s], results[n][s], want);
        ++failures;
      }
    }

  // At a lattice point the noise's slope is the corner's gradient (the
  // difference quotient is off by about 3h).
  const double h = 1e-7;
  for (const Lattice3& c : kLattice) {
    const double x = c.i, y = c.j, z = c.k;
    // The gradient index for noise2 takes two lookups, one with i and one with j added; noise3
    // adds k without another lookup. For (3, 7, 11), b2 is p[(p[3] + 7) & 255] and b3 is (b2 + 11)
    // & 255.
    const int b2 = expected.p[(expected.p[c.i] + c.j) & 255];
    const double d2[2] = {(noise2(x + h, y) - noise2(x - h, y)) / (2 * h),
                          (noise2(x, y + h) - noise2(x, y - h)) / (2 * h)};
    // Rounding sets this tolerance rather than the 3h error: doubles just above 4096 are about
    // 9.1e-13 apart, which divided by 2h is about 4.5e-6.
    for (int a = 0; a < 2; ++a)
      if (std::fabs(d2[a] - expected.g2[b2][a]) > 1e-5) {
        std::fprintf(stderr, "noise2 slope %d at (%d,%d) = %g, want %g\n", a, c.i, c.j, d2[a], expected.g2[b2][a]);
        ++failures;
      }
    const int b3 = (b2 + c.k) & 255;
    const double d3[3] = {(noise3(x + h, y, z) - noise3(x - h, y, z)) / (2 * h),
                          (noise3(x, y + h, z) - noise3(x, y - h, z)) / (2 * h),
                          (noise3(x, y, z + h) - noise3(x, y, z - h)) / (2 * h)};
    for (int a = 0; a < 3; ++a)
      if (std::fabs(d3[a] - expected.g3[b3][a]) > 1e-5) {
        std::fprintf(stderr, "noise3 slope %d at (%d,%d,%d) = %g, want %g\n", a, c.i, c.j, c.k, d3[a],
                     expected.g3[b3][a]);
        ++failures;
      }
  }
  std::fflush(stderr);
  std::_Exit(failures == 0 ? 0 : 1);
}

TEST(NoiseTables, AProcessSeededTheSameWayBuildsTheSameTables) {
  // Two seeds that give different tables, so that matching each is a real check.
  const ExpectedTables a = MakeExpectedTables(12345);
  const ExpectedTables b = MakeExpectedTables(777);
  EXPECT_FALSE(std::equal(std::begin(a.g1), std::end(a.g1), std::begin(b.g1)));
  EXPECT_FALSE(std::equal(std::begin(a.p), std::end(a.p), std::begin(b.p)));

  // This style runs the test binary again for the child instead of continuing from a plain fork,
  // which would inherit tables that an earlier test had already built in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (uint32_t seed : {12345u, 777u}) {
    SCOPED_TRACE(seed);
    EXPECT_EXIT(CheckSeededProcess(seed), ::testing::ExitedWithCode(0), "");
  }
}

TEST(Noise, IsZeroAtEveryLatticePoint) {
  for (int i = -10; i <= 300; i += 7) {
    EXPECT_EQ(noise1(i), 0.0) << i;
    for (int j = -3; j <= 260; j += 37) {
      EXPECT_EQ(noise2(i, j), 0.0) << i << "," << j;
      EXPECT_EQ(noise3(i, j, i - j), 0.0) << i << "," << j;
    }
  }
}

struct Spread {
  double dMaxAbs = 0.0;
  double dDeviation = 0.0;
};

// Calls f with 0 to count - 1. Rounding can push the variance of nearly constant samples just
// below zero, so it is clamped before the root.
template <typename F>
Spread Measure(F f, int count) {
  double sum = 0.0, sumSq = 0.0, maxAbs = 0.0;
  for (int n = 0; n < count; ++n) {
    const double v = f(n);
    sum += v;
    sumSq += v * v;
    maxAbs = std::max(maxAbs, std::fabs(v));
  }
  const double mean = sum / count;
  return {maxAbs, std::sqrt(std::max(0.0, sumSq / count - mean * mean))};
}

TEST(Noise, StaysWithinItsRangeAndVaries) {
  // Irrational steps so that the samples do not fall on lattice points.
  const Spread s1 = Measure([](int n) { return noise1(n * 0.1373); }, 20000);
  const Spread s2 = Measure([](int n) { return noise2(n * 0.1373, n * 0.0917 + 3.3); }, 20000);
  const Spread s3 = Measure([](int n) { return noise3(n * 0.1373, n * 0.0917 + 3.3, n * 0.0611 - 7.1); }, 20000);
  EXPECT_LE(s1.dMaxAbs, NOISE1_LIMIT);
  EXPECT_LE(s2.dMaxAbs, NOISE2_LIMIT);
  EXPECT_LE(s3.dMaxAbs, NOISE3_LIMIT);
  // The lower bounds catch a function that returns a constant, which would pass the limits above.
  for (const Spread& s : {s1, s2, s3}) {
    EXPECT_GT(s.dMaxAbs, 0.1);
    EXPECT_GT(s.dDeviation, 0.03);
  }
}

TEST(Noise, NeighbouringSamplesAreClose) {
  const double h = 1e-3;
  double worst1 = 0.0, worst2 = 0.0, worst3 = 0.0;
  for (int n = 0; n < 5000; ++n) {
    const double x = n * 0.0731 - 50.0, y = n * 0.0419 + 1.0, z = n * 0.0257 - 3.0;
    worst1 = std::max(worst1, std::fabs(noise1(x + h) - noise1(x)));
    worst2 = std::max(worst2, std::fabs(noise2(x + h, y - h) - noise2(x, y)));
    worst3 = std::max(worst3, std::fabs(noise3(x + h, y, z + h) - noise3(x, y, z)));
  }
  // The slope of one octave stays below a few units.
  EXPECT_LT(worst1, 5 * h);
  EXPECT_LT(worst2, 8 * h);
  EXPECT_LT(worst3, 10 * h);
  EXPECT_GT(worst1, 0.0);
}

TEST(Noise, RepeatsEvery256LatticeCells) {
  for (double x : kSamples1) {
    EXPECT_NEAR(noise1(x + 256.0), noise1(x), 1e-9) << x;
    EXPECT_NEAR(noise2(x + 256.0, x * 0.5), noise2(x, x * 0.5), 1e-9) << x;
    EXPECT_NEAR(noise3(x, 1.25, x + 512.0), noise3(x, 1.25, x), 1e-9) << x;
  }
}

TEST(Noise, OddInputsGiveBoundedValues) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(noise1(nan), 0.0);
  EXPECT_EQ(noise2(1.5, inf), 0.0);
  EXPECT_EQ(noise3(-inf, 0.5, 0.5), 0.0);
  // From 3e9 on, the inputs no longer fit a 32-bit int, so a plain cast could not find their cell.
  // Only the range is checked.
  for (double x : {-5000.3, -1e7 + 0.5, 3e9 + 0.25, 1e15 + 0.5, 1e300}) {
    EXPECT_LE(std::fabs(noise1(x)), NOISE1_LIMIT) << x;
    EXPECT_LE(std::fabs(noise2(x, 0.5)), NOISE2_LIMIT) << x;
    EXPECT_LE(std::fabs(noise3(0.5, x, x)), NOISE3_LIMIT) << x;
  }
}

TEST(FractalNoise, SumsTheOctavesWithTheirWeights) {
  for (int n = 0; n < 200; ++n) {
    const float x = n * 0.377f - 20.0f, y = n * 0.213f + 4.0f, z = n * 0.119f - 9.0f;
    const double dx = x, dy = y, dz = z;
    EXPECT_NEAR(FractalNoise1D(x, 1.0f), noise1(dx) + noise1(2 * dx), 1e-6);
    EXPECT_NEAR(FractalNoise1D(x, 2.0f), noise1(dx) + noise1(2 * dx) / 2, 1e-6);
    EXPECT_NEAR(FractalNoise2D(x, y, 1.0f), noise2(dx, dy) + noise2(2 * dx, 2 * dy), 1e-6);
    EXPECT_NEAR(FractalNoise2D(x, y, 2.0f), noise2(dx, dy) + noise2(2 * dx, 2 * dy) / 2, 1e-6);
    EXPECT_NEAR(FractalNoise2D(x, y, 4.0f), noise2(dx, dy) + noise2(2 * dx, 2 * dy) / 4, 1e-6);
    EXPECT_NEAR(FractalNoise3D(x, y, z),
                noise3(dx, dy, dz) + noise3(2 * dx, 2 * dy, 2 * dz) + noise3(4 * dx, 4 * dy, 4 * dz) +
                    noise3(8 * dx, 8 * dy, 8 * dz),
                1e-6);
  }
}

// The single row evaluation, the batch and the plain function must agree exactly, so the expected
// sum is formed in double and rounded to float once, at the end.
TEST(FractalNoise, ARowGivesTheTwoDimensionalSumBitForBit) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Rows on and off the lattice, below the offset of 4096, large, and not finite.
  const float rows[] = {0.37f, -12.6f, 3.0f, -5000.25f, 123456.7f, 3.0e12f, -inf, nan};
  const float alphas[] = {1.0f, 2.0f, 0.5f, 3.0f};
  const float odd[] = {-9000.5f, 7.0f, 1.0e9f, -2.5e13f, inf, nan};
  for (float y : rows)
    for (float alpha : alphas) {
      SCOPED_TRACE(testing::Message() << "y " << y << ", alpha " << alpha);
      const FractalNoise2DRow row(y, alpha);
      std::vector<float> xs(std::begin(odd), std::end(odd));
      for (int n = 0; n < 300; ++n) xs.push_back(n * 0.0173f - 2.0f);
      std::vector<float> sampled(xs.size());
      row.Sample(xs.data(), sampled.data(), static_cast<uint32_t>(xs.size()));
      for (size_t i = 0; i < xs.size(); ++i) {
        const float x = xs[i];
        const double dx = x, dy = y;
        const double first = std::isfinite(dx) && std::isfinite(dy) ? noise2(dx, dy) : 0.0;
        const double second = std::isfinite(dx) && std::isfinite(dy) ? noise2(2 * dx, 2 * dy) : 0.0;
        const float want = static_cast<float>(first + second / alpha);
        EXPECT_EQ(row(x), want) << x;
        EXPECT_EQ(FractalNoise2D(x, y, alpha), want) << x;
        EXPECT_EQ(sampled[i], want) << x;
      }
    }
}

TEST(Noise, StaysSmoothAndPeriodicBelowTheLatticeOffset) {
  // Inputs below -4096 lie left of the offset lattice: their cells are found
  // by the floor, so crossing a cell border there is as smooth as anywhere.
  const double h = 1e-4;
  double worst1 = 0.0, worst2 = 0.0;
  for (int n = 0; n < 4000; ++n) {
    // Adding 4096 to these inputs still leaves them negative. Just right of x = -6000, at
    // -5999.9963, the sum is -1903.9963: the floor gives a fraction of 0.0037, whereas truncation
    // would give -0.9963.
    const double x = -6000.0 + n * 0.0037, y = -4500.0 - n * 0.0021;
    worst1 = std::max(worst1, std::fabs(noise1(x + h) - noise1(x)));
    worst2 = std::max(worst2, std::fabs(noise2(x + h, y) - noise2(x, y)));
    if (n % 97 == 0) {
      EXPECT_NEAR(noise1(x + 256.0), noise1(x), 1e-9) << x;
      EXPECT_NEAR(noise2(x, y - 512.0), noise2(x, y), 1e-9) << x;
    }
  }
  EXPECT_LT(worst1, 5 * h);
  EXPECT_LT(worst2, 8 * h);
  EXPECT_GT(worst2, 0.0);
}

TEST(FractalNoise, ThreeDimensionalSumSpreadsWiderThanOneOctave) {
  auto at = [](int n) { return std::array<double, 3>{n * 0.0713, n * 0.0519 + 2.2, n * 0.0311 - 5.4}; };
  const Spread one = Measure([&](int n) { auto p = at(n); return noise3(p[0], p[1], p[2]); }, 20000);
  const Spread sum = Measure(
      [&](int n) { auto p = at(n); return static_cast<double>(FractalNoise3D(p[0], p[1], p[2])); }, 20000);
  EXPECT_LE(sum.dMaxAbs, 4 * NOISE3_LIMIT);
  // Four unrelated octaves of equal weight would double the deviation, as sqrt(4) is 2; 1.5 leaves
  // room below that.
  EXPECT_GT(sum.dDeviation, 1.5 * one.dDeviation);
  // Lights map two octaves with falloff 2 from about [-1, 1] to 2n - 1.
  const Spread two = Measure([](int n) { return static_cast<double>(FractalNoise2D(n * 0.07f, 1.5f, 2.0f)); }, 5000);
  EXPECT_LE(two.dMaxAbs, 1.5 * NOISE2_LIMIT);
}

struct SphereCase {
  const char* sName;
  Vector3 vCentre, vEnd, vStart;
  float fExpected;
};

// The answer is t in start + t * (end - start), not clamped to the segment. From x = -2 to 2 the
// sphere is met at -1, so t is 1/4; from 3 to 4 the smaller crossing, also at -1, gives -4. A miss
// or a line without length gives -1.
TEST(IntersectUnitSphere, AnswersTheLineParameterOfTheFirstContact) {
  const SphereCase cases[] = {
      {"through the middle", {0, 0, 0}, {2, 0, 0}, {-2, 0, 0}, 0.25f},
      {"passing beside", {0, 0, 0}, {2, 2, 0}, {-2, 2, 0}, -1.0f},
      {"starting inside", {0, 0, 0}, {2, 0, 0}, {0, 0, 0}, -0.5f},
      {"touching", {0, 0, 0}, {2, 1, 0}, {-2, 1, 0}, 0.5f},
      {"moved centre", {5, 5, 5}, {5, 5, 8}, {5, 5, 2}, 1.0f / 3.0f},
      {"sphere beyond the end", {0, 0, 0}, {-3, 0, 0}, {-4, 0, 0}, 3.0f},
      {"sphere behind the start", {0, 0, 0}, {4, 0, 0}, {3, 0, 0}, -4.0f},
      {"no length", {0, 0, 0}, {0.5f, 0, 0}, {0.5f, 0, 0}, -1.0f},
  };
  for (const SphereCase& c : cases)
    EXPECT_FLOAT_EQ(IntersectUnitSphere(c.vCentre, c.vEnd, c.vStart), c.fExpected) << c.sName;
}

TEST(IntersectUnitSphere, TheHitPointLiesOnTheSphere) {
  const Vector3 centre{1.5f, -2.0f, 0.25f};
  for (int n = 0; n < 50; ++n) {
    const Vector3 start{-3.0f + n * 0.01f, -2.5f + n * 0.015f, 0.0f};
    const Vector3 end{4.0f, -1.8f - n * 0.01f, 0.5f};
    const float t = IntersectUnitSphere(centre, end, start);
    // Stops the test on a miss, since -1 would give a meaningless hit point.
    ASSERT_GE(t, 0.0f) << n;
    const Vector3 hit{start.x + t * (end.x - start.x), start.y + t * (end.y - start.y), start.z + t * (end.z - start.z)};
    const float dx = hit.x - centre.x, dy = hit.y - centre.y, dz = hit.z - centre.z;
    EXPECT_NEAR(std::sqrt(dx * dx + dy * dy + dz * dz), 1.0f, 1e-4f) << n;
  }
}

}  // namespace
