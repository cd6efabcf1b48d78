#include "engine/foundation/Noise.h"

#include <cmath>
#include <mutex>

#include "platform/os/Os.h"

namespace Corvane {

namespace {

// Perlin's reference layout: B lattice entries, repeated so that p[i + j]
// needs no wrap, and the offset N that keeps moderate negative inputs positive.
constexpr int B = 256;
constexpr int BM = 255;
constexpr double N = 4096.0;
constexpr int TABLE_SIZE = B + B + 2;

struct NoiseTables {
  int p[TABLE_SIZE];
  double g1[TABLE_SIZE];
  double g2[TABLE_SIZE][2];
  double g3[TABLE_SIZE][3];
};

NoiseTables s_Tables;
std::once_flag s_TablesBuilt;

double RandomGradientComponent() { return static_cast<double>(Platform::Rand() % (B + B) - B) / B; }

// A zero vector (all draws 256) stays zero instead of becoming NaN.
void NormalizeGradient(double* v, int count) {
  double lengthSq = 0.0;
  for (int i = 0; i < count; ++i) lengthSq += v[i] * v[i];
  if (lengthSq <= 0.0) return;
  const double length = std::sqrt(lengthSq);
  for (int i = 0; i < count; ++i) v[i] /= length;
}

void BuildTables() {
  NoiseTables& t = s_Tables;
  for (int i = 0; i < B; ++i) {
    t.p[i] = i;
    t.g1[i] = RandomGradientComponent();
    for (int j = 0; j < 2; ++j) t.g2[i][j] = RandomGradientComponent();
    NormalizeGradient(t.g2[i], 2);
    for (int j = 0; j < 3; ++j) t.g3[i][j] = RandomGradientComponent();
    NormalizeGradient(t.g3[i], 3);
  }
  for (int i = B - 1; i > 0; --i) {
    const int j = Platform::Rand() % B;
    const int k = t.p[i];
    t.p[i] = t.p[j];
    t.p[j] = k;
  }
  for (int i = 0; i < B + 2; ++i) {
    t.p[B + i] = t.p[i];
    t.g1[B + i] = t.g1[i];
    for (int j = 0; j < 2; ++j) t.g2[B + i][j] = t.g2[i][j];
    for (int j = 0; j < 3; ++j) t.g3[B + i][j] = t.g3[i][j];
  }
}

const NoiseTables& Tables() {
  std::call_once(s_TablesBuilt, BuildTables);
  return s_Tables;
}

// One axis of a lookup: the two lattice indices around v and the offsets from them.
struct Axis {
  int b0, b1;
  double r0, r1;
};

// The lattice cell below t. Perlin's code truncates t to int, which equals the
// floor for t >= 0 (inputs down to -N) but leaves r0 negative below that and
// overflows for huge t; the floor and a remainder taken as doubles avoid both.
Axis SetupAxis(double v) {
  const double t = v + N;
  const double whole = std::floor(t);
  Axis a;
  a.b0 = static_cast<int>(std::fmod(whole, static_cast<double>(B))) & BM;
  a.b1 = (a.b0 + 1) & BM;
  a.r0 = t - whole;
  a.r1 = a.r0 - 1.0;
  return a;
}

inline double SCurve(double t) { return t * t * (3.0 - 2.0 * t); }
inline double Lerp(double t, double a, double b) { return a + t * (b - a); }

}  // namespace

double noise1(double x) {
  if (!std::isfinite(x)) return 0.0;
  const NoiseTables& t = Tables();
  const Axis ax = SetupAxis(x);
  const double sx = SCurve(ax.r0);
  const double u = ax.r0 * t.g1[t.p[ax.b0]];
  const double v = ax.r1 * t.g1[t.p[ax.b1]];
  return Lerp(sx, u, v);
}

double noise2(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return 0.0;
  const NoiseTables& t = Tables();
  const Axis ax = SetupAxis(x);
  const Axis ay = SetupAxis(y);
  const int i = t.p[ax.b0];
  const int j = t.p[ax.b1];
  const int b00 = t.p[i + ay.b0];
  const int b10 = t.p[j + ay.b0];
  const int b01 = t.p[i + ay.b1];
  const int b11 = t.p[j + ay.b1];
  const double sx = SCurve(ax.r0);
  const double sy = SCurve(ay.r0);
  auto at = [&](int b, double rx, double ry) { return rx * t.g2[b][0] + ry * t.g2[b][1]; };
  const double a = Lerp(sx, at(b00, ax.r0, ay.r0), at(b10, ax.r1, ay.r0));
  const double b = Lerp(sx, at(b01, ax.r0, ay.r1), at(b11, ax.r1, ay.r1));
  return Lerp(sy, a, b);
}

double noise3(double x, double y, double z) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return 0.0;
  const NoiseTables& t = Tables();
  const Axis ax = SetupAxis(x);
  const Axis ay = SetupAxis(y);
  const Axis az = SetupAxis(z);
  const int i = t.p[ax.b0];
  const int j = t.p[ax.b1];
  const int b00 = t.p[i + ay.b0];
  const int b10 = t.p[j + ay.b0];
  const int b01 = t.p[i + ay.b1];
  const int b11 = t.p[j + ay.b1];
  const double sx = SCurve(ax.r0);
  const double sy = SCurve(ay.r0);
  const double sz = SCurve(az.r0);
  auto at = [&](int b, double rx, double ry, double rz) {
    return rx * t.g3[b][0] + ry * t.g3[b][1] + rz * t.g3[b][2];
  };
  double a = Lerp(sx, at(b00 + az.b0, ax.r0, ay.r0, az.r0), at(b10 + az.b0, ax.r1, ay.r0, az.r0));
  double b = Lerp(sx, at(b01 + az.b0, ax.r0, ay.r1, az.r0), at(b11 + az.b0, ax.r1, ay.r1, az.r0));
  const double c = Lerp(sy, a, b);
  a = Lerp(sx, at(b00 + az.b1, ax.r0, ay.r0, az.r1), at(b10 + az.b1, ax.r1, ay.r0, az.r1));
  b = Lerp(sx, at(b01 + az.b1, ax.r0, ay.r1, az.r1), at(b11 + az.b1, ax.r1, ay.r1, az.r1));
  const double d = Lerp(sy, a, b);
  return Lerp(sz, c, d);
}

float FractalNoise1D(float x, float alpha) {
  double sum = 0.0;
  double scale = 1.0;
  double px = x;
  for (int octave = 0; octave < 2; ++octave) {
    sum += noise1(px) / scale;
    scale *= alpha;
    px *= 2.0;
  }
  return static_cast<float>(sum);
}

float FractalNoise2D(float x, float y, float alpha) {
  double sum = 0.0;
  double scale = 1.0;
  double px = x, py = y;
  for (int octave = 0; octave < 2; ++octave) {
    sum += noise2(px, py) / scale;
    scale *= alpha;
    px *= 2.0;
    py *= 2.0;
  }
  return static_cast<float>(sum);
}

float FractalNoise3D(float x, float y, float z) {
  double sum = 0.0;
  double px = x, py = y, pz = z;
  for (int octave = 0; octave < 4; ++octave) {
    sum += noise3(px, py, pz);
    px *= 2.0;
    py *= 2.0;
    pz *= 2.0;
  }
  return static_cast<float>(sum);
}

float IntersectUnitSphere(const Vector3& centre, const Vector3& end, const Vector3& start) {
  const double dx = static_cast<double>(end.x) - start.x;
  const double dy = static_cast<double>(end.y) - start.y;
  const double dz = static_cast<double>(end.z) - start.z;
  const double ox = static_cast<double>(start.x) - centre.x;
  const double oy = static_cast<double>(start.y) - centre.y;
  const double oz = static_cast<double>(start.z) - centre.z;
  const double a = dx * dx + dy * dy + dz * dz;
  // A point is no line: without this the roots below would be 0 / 0.
  if (!(a > 0.0)) return -1.0f;
  const double b = 2.0 * (ox * dx + oy * dy + oz * dz);
  const double c = ox * ox + oy * oy + oz * oz - 1.0;
  const double discriminant = b * b - 4.0 * a * c;
  if (discriminant < 0.0) return -1.0f;
  if (discriminant == 0.0) return static_cast<float>(-b / (2.0 * a));
  const double root = std::sqrt(discriminant);
  const double t0 = (-b - root) / (2.0 * a);
  const double t1 = (-b + root) / (2.0 * a);
  return static_cast<float>(t0 < t1 ? t0 : t1);
}

}  // namespace Corvane
