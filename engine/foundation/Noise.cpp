#include "engine/foundation/Noise.h"

#include <atomic>
#include <cmath>
#include <cstdint>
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
  // g2[p[m]]: the gradient of a 2-D corner in one lookup instead of two.
  double g2p[TABLE_SIZE][2];
};

NoiseTables s_Tables;
std::once_flag s_TablesBuilt;
std::atomic<bool> s_bTablesReady{false};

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
  for (int m = 0; m < TABLE_SIZE; ++m)
    for (int j = 0; j < 2; ++j) t.g2p[m][j] = t.g2[t.p[m]][j];
}

const NoiseTables& Tables() {
  if (!s_bTablesReady.load(std::memory_order_acquire)) {
    std::call_once(s_TablesBuilt, BuildTables);
    s_bTablesReady.store(true, std::memory_order_release);
  }
  return s_Tables;
}

inline double SCurve(double t) { return t * t * (3.0 - 2.0 * t); }
inline double Lerp(double t, double a, double b) { return a + t * (b - a); }

// The lattice cell below t. Perlin's code truncates t to int, which equals the
// floor for t >= 0 (inputs down to -N) but leaves r0 negative below that and
// overflows for huge t; a floor taken in 64 bits (doubles beyond that are
// whole already) avoids both without a library call on the common path.
inline NoiseAxis SetupAxis(double v) {
  const double t = v + N;
  NoiseAxis a;
  double whole;
  if (std::fabs(t) < 9.0e15) {
    int64_t cell = static_cast<int64_t>(t);
    if (static_cast<double>(cell) > t) --cell;
    whole = static_cast<double>(cell);
    a.b0 = static_cast<int>(cell & BM);
  } else {
    whole = std::floor(t);
    a.b0 = static_cast<int>(std::fmod(whole, static_cast<double>(B))) & BM;
  }
  a.b1 = (a.b0 + 1) & BM;
  a.r0 = t - whole;
  a.r1 = a.r0 - 1.0;
  a.s = SCurve(a.r0);
  return a;
}

inline double Noise2At(const NoiseTables& t, const NoiseAxis& ax, const NoiseAxis& ay) {
  const int i = t.p[ax.b0];
  const int j = t.p[ax.b1];
  // The corners' gradients g2[p[i + by]], read through g2p.
  auto at = [&](int m, double rx, double ry) { return rx * t.g2p[m][0] + ry * t.g2p[m][1]; };
  const double a = Lerp(ax.s, at(i + ay.b0, ax.r0, ay.r0), at(j + ay.b0, ax.r1, ay.r0));
  const double b = Lerp(ax.s, at(i + ay.b1, ax.r0, ay.r1), at(j + ay.b1, ax.r1, ay.r1));
  return Lerp(ay.s, a, b);
}

}  // namespace

double noise1(double x) {
  if (!std::isfinite(x)) return 0.0;
  const NoiseTables& t = Tables();
  const NoiseAxis ax = SetupAxis(x);
  const double u = ax.r0 * t.g1[t.p[ax.b0]];
  const double v = ax.r1 * t.g1[t.p[ax.b1]];
  return Lerp(ax.s, u, v);
}

double noise2(double x, double y) {
  if (!std::isfinite(x) || !std::isfinite(y)) return 0.0;
  return Noise2At(Tables(), SetupAxis(x), SetupAxis(y));
}

double noise3(double x, double y, double z) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return 0.0;
  const NoiseTables& t = Tables();
  const NoiseAxis ax = SetupAxis(x);
  const NoiseAxis ay = SetupAxis(y);
  const NoiseAxis az = SetupAxis(z);
  const int i = t.p[ax.b0];
  const int j = t.p[ax.b1];
  const int b00 = t.p[i + ay.b0];
  const int b10 = t.p[j + ay.b0];
  const int b01 = t.p[i + ay.b1];
  const int b11 = t.p[j + ay.b1];
  const double sx = ax.s, sy = ay.s, sz = az.s;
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

float FractalNoise2D(float x, float y, float alpha) { return FractalNoise2DRow(y, alpha)(x); }

FractalNoise2DRow::FractalNoise2DRow(float y, float alpha) : m_dAlpha(alpha), m_bFinite(std::isfinite(y)) {
  Tables();
  double py = y;
  for (NoiseAxis& row : m_aRows) {
    row = m_bFinite ? SetupAxis(py) : NoiseAxis{};
    py *= 2.0;
  }
}

// The octaves as FractalNoise2D sums them: noise2(x, y) / 1 + noise2(2x, 2y) / alpha.
inline float FractalNoise2DRow::At(float x) const {
  if (!m_bFinite || !std::isfinite(x)) return 0.0f;
  const NoiseTables& t = s_Tables;
  const double px = x;
  double sum = 0.0;
  sum += Noise2At(t, SetupAxis(px), m_aRows[0]) / 1.0;
  const double second = Noise2At(t, SetupAxis(px * 2.0), m_aRows[1]);
  sum += m_dAlpha == 1.0 ? second : second / m_dAlpha;  // the same value without a division
  return static_cast<float>(sum);
}

float FractalNoise2DRow::operator()(float x) const { return At(x); }

void FractalNoise2DRow::Sample(const float* x, float* out, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i) out[i] = At(x[i]);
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
