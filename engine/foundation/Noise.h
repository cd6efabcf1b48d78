// Perlin's gradient noise in one, two and three dimensions, its fractal sums,
// and the intersection of a segment with a unit sphere.
//
// The gradient and permutation tables are built once per process, on the first
// noise call, from Platform::Rand: their values follow the seed the program set
// before that call. Building is thread-safe; afterwards the tables are read only.
#pragma once

#include <cstdint>

#include "engine/foundation/MathTypes.h"

namespace Corvane {

// Gradient noise; 0 at every lattice point (integer coordinates). The values lie
// within +-0.5 (1-D), +-sqrt(2)/2 (2-D) and +-sqrt(3)/2 (3-D). Non-finite
// coordinates give 0.
double noise1(double x);
double noise2(double x, double y);
double noise3(double x, double y, double z);

// One axis of a lattice lookup: the cells below and above, the offsets from
// them and the s-curve weight.
struct NoiseAxis {
  int b0 = 0, b1 = 0;
  double r0 = 0.0, r1 = 0.0, s = 0.0;
};

// noise1(x) + noise1(2x) / alpha.
float FractalNoise1D(float x, float alpha);
// noise2(x, y) + noise2(2x, 2y) / alpha.
float FractalNoise2D(float x, float y, float alpha);

// FractalNoise2D at one y for many x: the y side of both octaves is set up
// once. Its values are FractalNoise2D's, bit for bit.
class FractalNoise2DRow {
 public:
  FractalNoise2DRow(float y, float alpha);
  float operator()(float x) const;
  // out[i] = (*this)(x[i]) for count samples in one call.
  void Sample(const float* x, float* out, uint32_t count) const;

 private:
  float At(float x) const;

  NoiseAxis m_aRows[2];
  double m_dAlpha;
  bool m_bFinite;
};
// Four octaves of noise3 at frequencies 1, 2, 4 and 8, each with weight 1.
float FractalNoise3D(float x, float y, float z);

// The parameter t of the first point where the line start + t (end - start)
// meets the sphere of radius 1 around centre (0 at start, 1 at end; may be
// negative when start lies inside or beyond the sphere); -1 when the line
// misses it or start and end coincide.
float IntersectUnitSphere(const Vector3& centre, const Vector3& end, const Vector3& start);

}  // namespace Corvane
