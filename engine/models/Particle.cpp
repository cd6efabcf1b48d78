/*
 * Simulates particles on the CPU and draws them as quads. The manager owns buffers shared by the
 * instances: fixed quad indices, a dynamic vertex buffer handed out piece by piece, and a static
 * cloud of quads. Each instance keeps an array of records with a parallel array of alive flags;
 * Update runs Step, which ages, moves, retires and emits records and leaves in m_uCount one above
 * the highest live one. Render then takes vertices from the manager, fills them with WriteQuads,
 * unmaps them and lets the material draw, which comes back through DrawSubset with the first
 * vertex stored by Render.
 */
#include "engine/models/Particle.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/MathInline.h"
#include "engine/foundation/Noise.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/models/ShaderParticle.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "platform/os/Os.h"

namespace Corvane {

using ParticleVertex = ImmediateRenderer::Vertex;  // format 4: position, colour, uv 0, uv 1

namespace {

// v normalised; fallback when it has no usable length.
Vector3 NormalisedOr(const Vector3& v, const Vector3& fallback) {
  // Written as a negated test so that NaN takes the fallback too; an infinite length passes it and
  // is caught by isfinite. The limit is on the square, so lengths up to about 1e-6 count as none.
  const float lengthSq = Vector3LengthSq(v);
  if (!(lengthSq > 1e-12f) || !std::isfinite(lengthSq)) return fallback;
  return v / std::sqrt(lengthSq);
}

// Gives exactly b at t = 1 for finite values. Lerp4 does the same operations in the same order,
// which the equality of the two step paths rests on.
float Lerp(float a, float b, float t) { return a * (1.0f - t) + b * t; }

// The system's values a step reads for every particle, copied out once: the
// records' byte stores could otherwise be the system's memory to the compiler,
// which would then read them again for each particle.
struct StepRamps {
  // fLife is the upper LifeTime, against which each record's age is measured; fDt is the already
  // limited step in seconds.
  float fLife, fDt;
  float fSizeStart, fSizeEnd;
  float aStart[4], aEnd[4];
  float fAlphaStart, fAlphaEnd;
};

// 2 / 254 x byte - 1 per byte value, as UnpackParticleDirection gives it.
struct DirectionTable {
  // Byte 127 gives 0 and byte 254 gives 1, so a resting direction of three 127s decodes to the
  // zero vector.
  float aValues[256];
  DirectionTable() {
    for (int b = 0; b < 256; ++b) aValues[b] = UnpackParticleDirection(std::array<uint8_t, 4>{uint8_t(b), 0, 0, 0}.data()).x;
  }
};
// Filled during static initialisation, so no particle may be stepped from another file's static
// constructor.
const DirectionTable s_Directions;

inline Vector3 Direction(const uint8_t packed[4]) {
  return {s_Directions.aValues[packed[0]], s_Directions.aValues[packed[1]], s_Directions.aValues[packed[2]]};
}

// The angle after a step: a particle that does not spin keeps its angle (a
// zero as +0, as the conversion gives it) without the two conversions.
inline Half TurnedAngle(Half angle, Half spin, float dt) {
  // The sign bit is masked off, so a spin of -0 is still. The exponent test wraps 0 round to a
  // huge number and so accepts 1 to 30: subnormals, infinities and NaN take the conversion below.
  const bool still = (spin.bits & 0x7FFFu) == 0, normal = ((angle.bits >> 10) & 0x1Fu) - 1u < 0x1Eu;
  if (still && (angle.bits & 0x7FFFu) == 0) return Half{0};
  if (still && normal) return angle;
  // Zeros are made here with their sign; other values go through HalfToFloat.
  auto value = [](Half h) {
    if ((h.bits & 0x7FFFu) == 0) return (h.bits & 0x8000u) ? -0.0f : 0.0f;
    return Inline::HalfToFloat(h);
  };
  return Inline::FloatToHalf(value(angle) + value(spin) * dt);
}

// One live particle's step (its age is below the life).
inline void AdvanceParticle(ParticleRecord& r, const StepRamps& k) {
  const float dt = k.fDt;
  r.angle = TurnedAngle(r.angle, r.spin, dt);
  // The speed changes first and the position then moves with the new velocity, not the old one.
  const Vector3 velocity = Direction(r.velocityDir) * r.speed + Direction(r.accelerationDir) * (r.acceleration * dt);
  // Packed as PackParticleDirection packs it; the new direction is read back
  // from the bytes held here, not from the record just written.
  const float lengthSq = velocity.x * velocity.x + velocity.y * velocity.y + velocity.z * velocity.z;
  // A squared length that is too large or NaN fails the comparison and gives length 0, which stops
  // the particle instead of spreading infinities into its position.
  float length = lengthSq < 3.0e38f ? std::sqrt(lengthSq) : 0.0f;
  uint32_t x = 127, y = 127, z = 127;
  if (length > 0.0f) {
    // Scales each component from -length..length to 0..1 before packing. A velocity of (3, 0, 4)
    // has length 5 and half 0.1, giving 0.8, 0.5 and 0.9, stored as 203, 127 and 228.
    const float half = 0.5f / length;
    x = PackParticleUnit(velocity.x * half + 0.5f);
    y = PackParticleUnit(velocity.y * half + 0.5f);
    z = PackParticleUnit(velocity.z * half + 0.5f);
  } else {
    length = 0.0f;
  }
  const uint8_t direction[4] = {uint8_t(x), uint8_t(y), uint8_t(z), 0};
  std::memcpy(r.velocityDir, direction, sizeof(direction));
  r.speed = length;
  // The move uses the direction as decoded from its bytes, so the position follows what the next
  // step will read: for the 203 above, 0.598 rather than 0.6.
  const float step = length * dt;
  r.position.x += s_Directions.aValues[x] * step;
  r.position.y += s_Directions.aValues[y] * step;
  r.position.z += s_Directions.aValues[z] * step;
  r.age += dt;
  // The age was below the life before this step but may now pass it: age 1.9 with a step of 0.2
  // and life 2 gives t = 1.05. The size then runs slightly past its end value, while the colours
  // are clamped by the packing.
  const float t = r.age / k.fLife;
  r.size = Inline::FloatToHalf(Lerp(k.fSizeStart, k.fSizeEnd, t));
  // Gathered in a register and stored once (bytes stored one by one and read
  // back whole would stall).
  uint32_t colour = 0;
  for (int c = 0; c < 3; ++c)
    colour |= uint32_t(PackParticleUnit(Lerp(k.aStart[c], k.aEnd[c], t) + UnpackParticleUnit(r.colorOffset[c])))
              << (8 * c);
  // Alpha is a product: the Alpha ramp times the colour's own fourth component with its offset.
  // With the ramp at 0.5, the component at 1 and no offset, 127 is stored.
  colour |= uint32_t(PackParticleUnit(Lerp(k.fAlphaStart, k.fAlphaEnd, t) *
                                      (Lerp(k.aStart[3], k.aEnd[3], t) + UnpackParticleUnit(r.colorOffset[3]))))
            << 24;
  // Taken out low byte first, so red lands in color[0] whatever the machine's byte order.
  const uint8_t bytes[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), uint8_t(colour >> 24)};
  std::memcpy(r.color, bytes, sizeof(bytes));
}

#if defined(__SSE2__)
// A record is 12 words, so record n starts at word 12 n. The asserted fields sit at words 6, 8 and
// 11, where the rows of AdvanceFour expect them; a moved field must be moved there as well.
static_assert(sizeof(ParticleRecord) == 48 && offsetof(ParticleRecord, velocityDir) == 24 &&
                  offsetof(ParticleRecord, accelerationDir) == 32 && offsetof(ParticleRecord, colorOffset) == 44,
              "four records load as three rows of four words each");

// The byte at bit Shift of each lane as a float from 0 to 255. The shift is a template argument
// because the instruction takes it as a constant.
template <int Shift>
inline __m128 ByteAt(__m128i words) {
  return _mm_cvtepi32_ps(_mm_and_si128(_mm_srli_epi32(words, Shift), _mm_set1_epi32(0xFF)));
}
// Per lane, PackParticleUnit before its narrowing (a NaN gives 0: maxps keeps its second operand).
inline __m128i UnitBytes(__m128 value) {
  const __m128 clamped = _mm_min_ps(_mm_max_ps(value, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  // Truncates towards zero, as a C++ cast from float to integer does.
  return _mm_cvttps_epi32(_mm_mul_ps(clamped, _mm_set1_ps(254.0f)));
}
inline __m128 Lerp4(float a, float b, __m128 t) {
  return _mm_add_ps(_mm_mul_ps(_mm_set1_ps(a), _mm_sub_ps(_mm_set1_ps(1.0f), t)), _mm_mul_ps(_mm_set1_ps(b), t));
}

// Four records in a row stepped together, each to the bit as AdvanceParticle
// steps it; false, with nothing changed, unless all four are alive and
// younger than the life. The records are read as rows of four words and
// turned into one register per field (and back).
bool AdvanceFour(ParticleRecord* records, const uint8_t* alive, const StepRamps& k) {
  // The four flags are compared as one word; each must be 1, and the pattern reads the same in
  // either byte order.
  uint32_t flags;
  std::memcpy(&flags, alive, sizeof(flags));
  if (flags != 0x01010101u) return false;
  float* const words = reinterpret_cast<float*>(records);
  // Row 0: age, size | spin, angle | reserved, position x.
  __m128 age = _mm_loadu_ps(words), halves = _mm_loadu_ps(words + 12), turn = _mm_loadu_ps(words + 24),
         px = _mm_loadu_ps(words + 36);
  // Before this each register holds one record's row; afterwards it holds the field it is named
  // for, one record per lane.
  _MM_TRANSPOSE4_PS(age, halves, turn, px);
  const __m128 life = _mm_set1_ps(k.fLife);
  // One lane that has reached its life, or has a NaN age, sends all four back to the one-by-one
  // walk. Nothing has been stored yet, so the records are untouched.
  if (_mm_movemask_ps(_mm_cmplt_ps(age, life)) != 0xF) return false;
  // Row 1: position y, position z, velocity direction, speed.
  __m128 py = _mm_loadu_ps(words + 4), pz = _mm_loadu_ps(words + 16), vdir = _mm_loadu_ps(words + 28),
         speed = _mm_loadu_ps(words + 40);
  _MM_TRANSPOSE4_PS(py, pz, vdir, speed);
  // Row 2: acceleration direction, acceleration, colour, colour offset.
  __m128 adir = _mm_loadu_ps(words + 8), accel = _mm_loadu_ps(words + 20), colour = _mm_loadu_ps(words + 32),
         offset = _mm_loadu_ps(words + 44);
  _MM_TRANSPOSE4_PS(adir, accel, colour, offset);

  const __m128 one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(2.0f / 254.0f), dt = _mm_set1_ps(k.fDt);
  auto direction = [&](__m128 unit) { return _mm_sub_ps(_mm_mul_ps(unit, scale), one); };
  const __m128i v = _mm_castps_si128(vdir), a = _mm_castps_si128(adir);
  // Acceleration times dt is formed first, as in AdvanceParticle; another grouping could round
  // differently.
  const __m128 pull = _mm_mul_ps(accel, dt);
  const __m128 vx = _mm_add_ps(_mm_mul_ps(direction(ByteAt<0>(v)), speed), _mm_mul_ps(direction(ByteAt<0>(a)), pull));
  const __m128 vy = _mm_add_ps(_mm_mul_ps(direction(ByteAt<8>(v)), speed), _mm_mul_ps(direction(ByteAt<8>(a)), pull));
  const __m128 vz =
      _mm_add_ps(_mm_mul_ps(direction(ByteAt<16>(v)), speed), _mm_mul_ps(direction(ByteAt<16>(a)), pull));
  const __m128 lengthSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(vx, vx), _mm_mul_ps(vy, vy)), _mm_mul_ps(vz, vz));
  // The comparison mask clears lanes whose squared length is too large or NaN, which matches the
  // scalar choice of 0.
  const __m128 length = _mm_and_ps(_mm_cmplt_ps(lengthSq, _mm_set1_ps(3.0e38f)), _mm_sqrt_ps(lengthSq));
  const __m128i moving = _mm_castps_si128(_mm_cmpgt_ps(length, _mm_setzero_ps()));
  // Lanes at rest divide by zero here; packed() discards their result and puts 127 in its place
  // through the moving mask.
  const __m128 half = _mm_div_ps(_mm_set1_ps(0.5f), length);
  const __m128 centre = _mm_set1_ps(0.5f);
  auto packed = [&](__m128 c) {
    const __m128i byte = UnitBytes(_mm_add_ps(_mm_mul_ps(c, half), centre));
    return _mm_or_si128(_mm_and_si128(moving, byte), _mm_andnot_si128(moving, _mm_set1_epi32(127)));
  };
  const __m128i x = packed(vx), y = packed(vy), z = packed(vz);
  // The top byte stays 0, like the fourth byte that AdvanceParticle writes.
  vdir = _mm_castsi128_ps(_mm_or_si128(x, _mm_or_si128(_mm_slli_epi32(y, 8), _mm_slli_epi32(z, 16))));
  speed = length;
  const __m128 step = _mm_mul_ps(length, dt);
  px = _mm_add_ps(px, _mm_mul_ps(direction(_mm_cvtepi32_ps(x)), step));
  py = _mm_add_ps(py, _mm_mul_ps(direction(_mm_cvtepi32_ps(y)), step));
  pz = _mm_add_ps(pz, _mm_mul_ps(direction(_mm_cvtepi32_ps(z)), step));
  age = _mm_add_ps(age, dt);
  const __m128 t = _mm_div_ps(age, life);

  const __m128i o = _mm_castps_si128(offset);
  const __m128 unit = _mm_set1_ps(1.0f / 254.0f);
  const __m128i red = UnitBytes(_mm_add_ps(Lerp4(k.aStart[0], k.aEnd[0], t), _mm_mul_ps(ByteAt<0>(o), unit)));
  const __m128i green = UnitBytes(_mm_add_ps(Lerp4(k.aStart[1], k.aEnd[1], t), _mm_mul_ps(ByteAt<8>(o), unit)));
  const __m128i blue = UnitBytes(_mm_add_ps(Lerp4(k.aStart[2], k.aEnd[2], t), _mm_mul_ps(ByteAt<16>(o), unit)));
  const __m128i alpha = UnitBytes(_mm_mul_ps(Lerp4(k.fAlphaStart, k.fAlphaEnd, t),
                                             _mm_add_ps(Lerp4(k.aStart[3], k.aEnd[3], t), _mm_mul_ps(ByteAt<24>(o), unit))));
  colour = _mm_castsi128_ps(_mm_or_si128(_mm_or_si128(red, _mm_slli_epi32(green, 8)),
                                         _mm_or_si128(_mm_slli_epi32(blue, 16), _mm_slli_epi32(alpha, 24))));

  // The halves lane by lane: size and spin, angle and the spare half.
  alignas(16) float size[4];
  alignas(16) uint32_t pairs[2][4];
  _mm_store_ps(size, Lerp4(k.fSizeStart, k.fSizeEnd, t));
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs[0]), _mm_castps_si128(halves));
  _mm_store_si128(reinterpret_cast<__m128i*>(pairs[1]), _mm_castps_si128(turn));
  for (int lane = 0; lane < 4; ++lane) {
    // In the first word of a pair the size is the low half and the spin the high; in the second
    // the angle is low and the spare half high. The masks below keep both high halves as they
    // were.
    const Half spin{uint16_t(pairs[0][lane] >> 16)}, angle{uint16_t(pairs[1][lane])};
    pairs[0][lane] = Inline::FloatToHalf(size[lane]).bits | (pairs[0][lane] & 0xFFFF0000u);
    pairs[1][lane] = TurnedAngle(angle, spin, k.fDt).bits | (pairs[1][lane] & 0xFFFF0000u);
  }
  halves = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs[0])));
  turn = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(pairs[1])));

  // Transposing again undoes the first transposition, so each register is once more one record's
  // row and can be stored where it was loaded.
  _MM_TRANSPOSE4_PS(age, halves, turn, px);
  _mm_storeu_ps(words, age), _mm_storeu_ps(words + 12, halves), _mm_storeu_ps(words + 24, turn),
      _mm_storeu_ps(words + 36, px);
  _MM_TRANSPOSE4_PS(py, pz, vdir, speed);
  _mm_storeu_ps(words + 4, py), _mm_storeu_ps(words + 16, pz), _mm_storeu_ps(words + 28, vdir),
      _mm_storeu_ps(words + 40, speed);
  _MM_TRANSPOSE4_PS(adir, accel, colour, offset);
  _mm_storeu_ps(words + 8, adir), _mm_storeu_ps(words + 20, accel), _mm_storeu_ps(words + 32, colour),
      _mm_storeu_ps(words + 44, offset);
  return true;
}
#endif

// With row vectors the translation is the fourth row.
Vector3 WorldPosition(const Matrix& m) { return {m.m[3][0], m.m[3][1], m.m[3][2]}; }

// v through the rotation and scale of m (row vectors).
Vector3 ApplyFrame(const Vector3& v, const Matrix& m) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

// Limits the step at both ends: a long pause, even an infinite one, advances particles by
// MAX_STEP_SECONDS at most.
float SafeSeconds(float seconds) {
  if (!(seconds > 0.0f)) return 0.0f;  // negative, zero and NaN
  return std::min(seconds, ParticleInstance::MAX_STEP_SECONDS);
}

}  // namespace

// ---------------------------------------------------------------------------
// ParticleManager

ParticleManager::ParticleManager() { ServiceSlot<ParticleManager>::Set(this); }

ParticleManager::~ParticleManager() {
  // Harmless after onPreUninit has run, because DeleteBuffers leaves null pointers behind.
  DeleteBuffers();
  ServiceSlot<ParticleManager>::Clear(this);
}

ParticleManager* ParticleManager::Get() { return ServiceSlot<ParticleManager>::Get(); }

void ParticleManager::onCreate() {
  RegisterPlugin<Particle>(this);
  RegisterPlugin<ShaderParticle>(this);
  RegisterPlugin<ParticleInstance>(this);
  RegisterPlugin<ShaderParticleInstance>(this);
}

void ParticleManager::onAllPluginsInit() {
  Application* application = Application::Get();
  // Notes that buffers are wanted; the first Update that finds them not held creates them. A
  // missing application counts as an ordinary memory profile.
  m_bBuffersDue = !application || !application->IsLowMemoryProfile();
  EntityResourceManager::onAllPluginsInit();
}

void ParticleManager::onPreUninit() {
  // Withdraws a request still waiting, so that a later Update does not create the buffers again.
  m_bBuffersDue = false;
  DeleteBuffers();
  EntityResourceManager::onPreUninit();
}

void ParticleManager::Update() {
  if (m_bBuffersDue && !m_bBuffersHeld) {
    // Lowered whatever CreateBuffers returns, so Update makes one attempt per request.
    m_bBuffersDue = false;
    CreateBuffers();
  }
  EntityResourceManager::Update();
  // Back at 0, the next allocation maps with discard and starts the buffer afresh.
  m_uFrameVertices = 0;
}

// Each buffer is created when it is missing, so a repeated call fills in what failed before and
// leaves the others alone. True means that all three exist.
bool ParticleManager::CreateBuffers() {
  Renderer* renderer = Renderer::Get();
  if (!renderer) return false;
  if (!m_pQuadIndices) {
    std::vector<uint32_t> indices(size_t(INDEXED_QUADS) * 6);
    for (uint32_t q = 0; q < INDEXED_QUADS; ++q) {
      // Quad q uses vertices 4q to 4q + 3 as two triangles sharing the edge from corner 1 to
      // corner 2. Quad 2 gives 9, 8, 10 and 9, 10, 11.
      const uint32_t b = 4 * q;
      uint32_t* i = &indices[size_t(q) * 6];
      i[0] = b + 1, i[1] = b, i[2] = b + 2, i[3] = b + 1, i[4] = b + 2, i[5] = b + 3;
    }
    m_pQuadIndices = renderer->CreateIndexBuffer(static_cast<uint32_t>(indices.size()), RenderBuffer::CF_INDEX32,
                                                 indices.data());
  }
  if (!m_pCPUVertices) m_pCPUVertices = renderer->CreateVertexBuffer(CPU_VERTICES, 4, RenderBuffer::CF_DYNAMIC, nullptr);
  if (!m_pGPUVertices) {
    // Format 11: colour, uv 0. The four corners of a quad share one random value as their colour.
    struct CloudVertex {
      uint32_t color;
      float u, v;
    };
    static_assert(sizeof(CloudVertex) == 12, "format 11 vertices are 12 bytes");
    std::vector<CloudVertex> vertices(GPU_VERTICES);
    for (uint32_t q = 0; q < GPU_QUADS; ++q) {
      const uint32_t value = static_cast<uint32_t>(Platform::Rand());
      CloudVertex* v = &vertices[size_t(q) * 4];
      // The corner order is the one WriteQuads uses, so the same index buffer fits both vertex
      // buffers.
      v[0] = {value, 0.0f, 0.0f};
      v[1] = {value, 1.0f, 0.0f};
      v[2] = {value, 0.0f, 1.0f};
      v[3] = {value, 1.0f, 1.0f};
    }
    m_pGPUVertices = renderer->CreateVertexBuffer(GPU_VERTICES, 11, 0, vertices.data());
  }
  return m_pQuadIndices && m_pCPUVertices && m_pGPUVertices;
}

void ParticleManager::DeleteBuffers() {
  // Walks over the addresses of the members, so that the members themselves become null and not
  // copies of them.
  for (RenderBuffer** buffer : {&m_pQuadIndices, &m_pCPUVertices, &m_pGPUVertices}) {
    if (*buffer) (*buffer)->Delete();
    *buffer = nullptr;
  }
  m_uFrameVertices = 0;
}

// Hands out a mapped run of count vertices and its first index. A caller that gets a pointer must
// call UnmapVertices before drawing; on null nothing is mapped and first is unchanged.
void* ParticleManager::AllocateVertices(uint32_t count, uint32_t& first) {
  if (!m_pCPUVertices || count == 0 || count > m_pCPUVertices->GetCount()) return nullptr;
  uint32_t flags = RenderBuffer::MF_WRITE | RenderBuffer::MF_NO_OVERWRITE;
  // Starts over when the rest is too short: with 1000 vertices and 900 used, a request for 200
  // goes to 0. Discard is needed there, as draws already issued may still read the old contents;
  // otherwise no-overwrite promises to leave the used part alone. Comparing the remainder avoids a
  // sum that could overflow.
  if (m_uFrameVertices == 0 || m_pCPUVertices->GetCount() - m_uFrameVertices < count) {
    m_uFrameVertices = 0;
    flags = RenderBuffer::MF_WRITE | RenderBuffer::MF_DISCARD;
  }
  void* data = m_pCPUVertices->Map(m_uFrameVertices, m_uFrameVertices + count, flags);
  if (!data) return nullptr;
  // The position advances after a successful map, so a failed one uses up no room.
  first = m_uFrameVertices;
  m_uFrameVertices += count;
  return data;
}

void ParticleManager::UnmapVertices() {
  if (m_pCPUVertices) m_pCPUVertices->Unmap();
}

// ---------------------------------------------------------------------------
// Particle

const char* const Particle::s_aOrientationNames[] = {"Billboard", "Speed", "Speed-Billboard", "Fixed Orientation",
                                                     nullptr};

void Particle::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  auto add = [&](int32_t type, const char* name, uint32_t offset, PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, 1, setter));
  };
  add(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), MakeSetter(&Particle::SetMaterialCB));
  add(PT_INT, "MaxParticles", CV_OFFSET(m_iMaxParticles), MakeSetter(&Particle::SetMaxParticlesCB));
  // Properties without a setter are read from the system again at each step, birth or draw, so a
  // change reaches running instances without a reload.
  add(PT_FLOAT, "EmitRate", CV_OFFSET(m_fEmitRate));
  add(PT_ENUM, "Orientation", CV_OFFSET(m_iOrientation), MakeSetter(&Particle::SetOrientationCB));
  RegisterProperty(typeName, PropertyInfo::Group("Initial Properties"));
  add(PT_VECTOR3, "Speed", CV_OFFSET(m_vSpeed));
  add(PT_VECTOR3, "Acceleration", CV_OFFSET(m_vAcceleration));
  add(PT_VECTOR2, "LifeTime", CV_OFFSET(m_vLifeTime));
  add(PT_VECTOR2, "Size", CV_OFFSET(m_vSize));
  add(PT_FLOAT, "RotSpeed", CV_OFFSET(m_fRotSpeed));
  add(PT_VECTOR3, "OrientationVector", CV_OFFSET(m_vOrientationVector));
  RegisterProperty(typeName, PropertyInfo::Group("Colors"));
  add(PT_VECTOR4, "StartColor", CV_OFFSET(m_vStartColor));
  add(PT_VECTOR4, "EndColor", CV_OFFSET(m_vEndColor));
  add(PT_VECTOR2, "Alpha", CV_OFFSET(m_vAlpha));
  RegisterProperty(typeName, PropertyInfo::Group("Randomizers"));
  add(PT_FLOAT, "CreationRadius", CV_OFFSET(m_fCreationRadius));
  add(PT_VECTOR3, "SpeedRandom", CV_OFFSET(m_vSpeedRandom));
  add(PT_VECTOR3, "AccelerationRandom", CV_OFFSET(m_vAccelerationRandom));
  add(PT_VECTOR4, "ColorRandom", CV_OFFSET(m_vColorRandom));
  add(PT_FLOAT, "RotSpeedRand", CV_OFFSET(m_fRotSpeedRand));
  RegisterProperty(typeName, PropertyInfo::Group("Render"));
  add(PT_INT, "LightMask", CV_OFFSET(m_iLightMask));
  add(PT_INT, "RenderMask", CV_OFFSET(m_iRenderMask));
}

void Particle::SetMaterialCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Material", &m_pMaterial, element, value);
}

void Particle::SetMaxParticlesCB(const Variant* value, uint32_t) {
  // No value counts as 0, and the clamp keeps the count within 0 to MAX_PARTICLES. Instances size
  // their arrays when they load, hence the reload of a loaded system; until then Step works with
  // the smaller of the two sizes.
  const int32_t wanted = value ? value->ToInt() : 0;
  m_iMaxParticles = std::clamp<int32_t>(wanted, 0, int32_t(ParticleManager::MAX_PARTICLES));
  if (IsLoaded()) Reload();
}

void Particle::SetOrientationCB(const Variant* value, uint32_t) {
  if (!value) return;
  const int32_t orientation = value->ToEnum(s_aOrientationNames);
  // A name outside the list leaves the orientation as it was.
  if (orientation >= BILLBOARD && orientation <= FIXED) m_iOrientation = orientation;
}

bool Particle::onLoad() {
  SetIdleTime(0.0f);
  return EntityResource::onLoad();
}

void Particle::onUnload() {
  SetIdleTime(0.0f);
  EntityResource::onUnload();
}

// Tests a unit sphere round the instance's position, whatever the spread of its particles. A
// negative or NaN result is a miss, and t may be null.
bool Particle::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end, float* t) {
  if (!instance) return false;
  const float hit = IntersectUnitSphere(WorldPosition(instance->GetWorldMatrix()), end, start);
  if (!(hit >= 0.0f)) return false;
  if (t) *t = hit;
  return true;
}

// ---------------------------------------------------------------------------
// ParticleInstance

ParticleInstance::ParticleInstance() : m_uRandomState(static_cast<uint32_t>(Platform::Rand())) {}

ParticleInstance::~ParticleInstance() {
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
}

void ParticleInstance::RegisterProperties(const char* typeName) {
  RenderableEntityResourceInstance::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1));
}

Particle* ParticleInstance::GetParticle() const { return dynamic_cast<Particle*>(GetMaster()); }

// One of the hundred values 0, 0.01 up to 0.99; 1 does not occur. The state belongs to the
// instance, so its sequence is independent of other instances.
float ParticleInstance::NextUnit() { return float(Platform::NextRand(m_uRandomState) % 100) * 0.01f; }

bool ParticleInstance::onLoad() {
  Particle* system = GetParticle();
  if (!system) {
    CV_LOG(LOG_ERROR, "Corvane::ParticleInstance::onLoad(225)->ERROR: %s", "Invalid Master");
    return RenderableEntityResourceInstance::onLoad();
  }
  // One look at the master: the base would look again, and a master that
  // finished loading on another thread in between would end the load without records.
  if (!system->IsLoaded()) return WaitForMaster();
  // Records that already exist are kept, so running onLoad again does not reset live particles.
  if (m_aParticles.empty()) {
    // The array is allocated here (any thread); only the main thread reads it.
    const size_t records = std::max<int32_t>(system->m_iMaxParticles, 1);
    // A MaxParticles of 0 still gets one record, because an empty array means not yet allocated
    // here and makes Step return; Step's own limit then is 0 and nothing is emitted.
    m_aParticles.assign(records, ParticleRecord{});
    m_aAlive.assign(records, 0);
    m_uCount = 0;
    // A random phase within one emission period, so that instances do not emit in step.
    m_fAccumulator = system->m_fEmitRate > 0.0f ? NextUnit() * system->m_fEmitRate : 0.0f;
    m_uTransformDirty = TRANSFORM_ALL;
  }
  return RenderableEntityResourceInstance::onLoad();
}

void ParticleInstance::onUnload() {
  m_aParticles.clear();
  // clear() alone would keep the memory; the empty array also makes the next onLoad allocate to
  // the current MaxParticles.
  m_aParticles.shrink_to_fit();
  m_aAlive.clear();
  m_aAlive.shrink_to_fit();
  m_uCount = 0;
  RenderableEntityResourceInstance::onUnload();
}

void ParticleInstance::SetActive(bool active) {
  // Leaves early when nothing changes, so the render scene is not joined or left twice in a row.
  if (active == IsActive()) return;
  RenderableEntityResourceInstance::SetActive(active);
  JoinRenderScene(this, active, GetMaster());
}

void ParticleInstance::onAttach(Entity* entity) {
  if (entity && entity->IsInScene()) SetActive(true);
  m_uTransformDirty = TRANSFORM_ALL;
  RenderableEntityResourceInstance::onAttach(entity);
}

void ParticleInstance::onDetach(Entity*) {
  SetActive(false);
  // A load still under way on a loader thread sets the count itself.
  if (IsLoaded()) m_uCount = 0;
}

// The box comes from the owning entity and not from the particles; without an owner a default box
// is placed by the given matrix.
void ParticleBoxCorners(const Entity* owner, const Matrix& world, Vector3 outCorners[8]) {
  if (owner)
    TransformBoxCorners(owner->GetBoundingBox(), owner->GetWorldMatrix(), outCorners);
  else
    TransformBoxCorners(BoundingBox(), world, outCorners);
}

void ParticleInstance::UpdateBoundingBox() { ParticleBoxCorners(GetOwnerEntity(), m_mWorld, m_aCorners); }

uint32_t ParticleInstance::GetLiveCount() const {
  if (!IsLoaded()) return 0;
  // Counts the flags because m_uCount also spans dead records that lie below the highest live one.
  return static_cast<uint32_t>(std::count(m_aAlive.begin(), m_aAlive.end(), uint8_t(1)));
}

void ParticleInstance::Update() {
  RenderableEntityResourceInstance::Update();
  if (!IsLoaded() || m_aParticles.empty()) return;
  Particle* system = GetParticle();
  if (!system) {
    CV_LOG(LOG_ERROR, "Corvane::ParticleInstance::Update(291)->ERROR: %s", "Invalid Master");
    return;
  }
  // Copied at each Update, so that a change of the system's masks reaches its instances.
  m_uRenderMask = static_cast<uint32_t>(system->m_iRenderMask);
  m_uLightMask = static_cast<uint32_t>(system->m_iLightMask);
  Application* application = Application::Get();
  // The application's time is taken as the length of this step and converted in double before
  // narrowing. Without an application the step is 0 and particles do not age.
  Step(application ? float(double(application->GetTimeMicroseconds()) * 1e-6) : 0.0f);
}

void ParticleInstance::Step(float seconds) {
  Particle* system = GetParticle();
  if (!system || m_aParticles.empty()) return;
  const Particle& p = *system;
  const float dt = SafeSeconds(seconds);
  // Never more records than the array holds, whatever MaxParticles says now.
  const uint32_t capacity =
      std::min<uint32_t>(static_cast<uint32_t>(std::max(p.m_iMaxParticles, 0)), GetCapacity());

  // The accumulator keeps seconds: each emitted particle takes EmitRate of them.
  if (!std::isfinite(m_fAccumulator) || m_fAccumulator < 0.0f) m_fAccumulator = 0.0f;
  m_fAccumulator += dt;
  uint32_t due = 0;
  if (m_bEnabled) {
    if (p.m_fEmitRate > 0.0f) {
      // With EmitRate 0.1 and 0.35 seconds gathered the quotient is 3.5: three particles are due
      // and 0.05 seconds remain.
      const double quotient = double(m_fAccumulator) / double(p.m_fEmitRate);
      // Compared as double before the cast, since a quotient beyond the range of uint32_t must not
      // be converted.
      due = quotient >= double(capacity) ? capacity : static_cast<uint32_t>(quotient);
      // What does not fit is dropped: a long step gives one full array, not a backlog.
      if (quotient >= 1.0) m_fAccumulator = std::fmod(m_fAccumulator, p.m_fEmitRate);
    } else {
      // Without a positive rate every free record is filled in this one step.
      due = capacity;
    }
  }
  // Seconds no emission will use are not kept: a stopped emitter's clock stays bounded.
  if (p.m_fEmitRate > 0.0f)
    m_fAccumulator = std::min(m_fAccumulator, p.m_fEmitRate * static_cast<float>(std::max<uint32_t>(capacity, 1)));
  else
    m_fAccumulator = 0.0f;

  // All particles share the longer LifeTime; shorter lives come from the age given at birth.
  const float life = p.m_vLifeTime.y;
  const StepRamps ramps{life,
                        dt,
                        p.m_vSize.x,
                        p.m_vSize.y,
                        {p.m_vStartColor.x, p.m_vStartColor.y, p.m_vStartColor.z, p.m_vStartColor.w},
                        {p.m_vEndColor.x, p.m_vEndColor.y, p.m_vEndColor.z, p.m_vEndColor.w},
                        p.m_vAlpha.x,
                        p.m_vAlpha.y};
  ParticleRecord* const records = m_aParticles.data();
  uint8_t* const alive = m_aAlive.data();
  // No record at or above this index counted as live after the last step, so the walk goes further
  // only while births are due.
  const uint32_t previous = m_uCount;
  uint32_t count = 0;
  for (uint32_t i = 0; (i < previous || due > 0) && i < capacity; ++i) {
#if defined(__SSE2__)
    // Four live records at once where the walk would step all four.
    if (i + 4 <= capacity && (i + 4 <= previous || due > 0) && AdvanceFour(records + i, alive + i, ramps)) {
      // Four live records offer no free place, so due is unchanged. i moves on by three here and
      // by one in the loop header.
      count = i + 4;
      i += 3;
      continue;
    }
#endif
    ParticleRecord& r = records[i];
    if (alive[i]) {
      if (r.age < life) {
        AdvanceParticle(r, ramps);
        count = i + 1;
        continue;
      }
      // The place is free at once: when a birth is due, the code below reuses it in the same pass.
      alive[i] = 0;
      r.size = Half{};
      std::memset(r.color, 0, sizeof(r.color));
    }
    if (due > 0) {
      // A new particle is not stepped in this pass, so it is first drawn where it was born.
      Birth(r, p, m_mWorld);
      alive[i] = 1;
      --due;
      count = i + 1;
    }
  }
  // One above the highest live record; 0 when none lives.
  m_uCount = count;
  // Births that found no free record are dropped with the local due. Setting Enabled again starts
  // another burst.
  if (p.m_fEmitRate == 0.0f) m_bEnabled = false;  // a burst emits once
}

void ParticleInstance::Birth(ParticleRecord& r, const Particle& p, const Matrix& world) {
  // Runs from -1 to 0.98 in steps of 0.02.
  auto signedUnit = [this]() { return 2.0f * NextUnit() - 1.0f; };
  // Becomes the starting age: with LifeTime (2, 5) and f = 0.5 the particle starts at 1.5 and has
  // 3.5 seconds left. The max() below keeps the age from going negative when x is above y.
  const float f = NextUnit();
  Vector3 offset;
  // Spreads births over a cube along the world axes, not a sphere. Each draw has its own
  // statement, which fixes the order in which the random sequence is used.
  offset.x = signedUnit() * p.m_fCreationRadius;
  offset.y = signedUnit() * p.m_fCreationRadius;
  offset.z = signedUnit() * p.m_fCreationRadius;
  Vector3 speed = p.m_vSpeed;
  speed.x += signedUnit() * p.m_vSpeedRandom.x;
  speed.y += signedUnit() * p.m_vSpeedRandom.y;
  speed.z += signedUnit() * p.m_vSpeedRandom.z;
  Vector3 acceleration = p.m_vAcceleration;
  acceleration.x += signedUnit() * p.m_vAccelerationRandom.x;
  acceleration.y += signedUnit() * p.m_vAccelerationRandom.y;
  acceleration.z += signedUnit() * p.m_vAccelerationRandom.z;
  float colourOffset[4];
  colourOffset[0] = (NextUnit() - 0.5f) * p.m_vColorRandom.x;
  colourOffset[1] = (NextUnit() - 0.5f) * p.m_vColorRandom.y;
  colourOffset[2] = (NextUnit() - 0.5f) * p.m_vColorRandom.z;
  colourOffset[3] = (NextUnit() - 0.5f) * p.m_vColorRandom.w;
  // One draw sets both the starting angle and the change of spin, so the two are linked.
  const float s = (NextUnit() - 0.5f) * p.m_fRotSpeedRand;

  r.position = WorldPosition(world) + offset;
  r.size = FloatToHalf(p.m_vSize.x);
  r.angle = FloatToHalf(s * 3.1415927f);
  // The speed turns and scales with the emitter, while the acceleration below stays in world axes,
  // as gravity would.
  PackParticleDirection(ApplyFrame(speed, world), r.velocityDir, r.speed);
  PackParticleDirection(acceleration, r.accelerationDir, r.acceleration);
  // Pre-aged so that the particle lives between LifeTime.x and LifeTime.y seconds.
  r.age = f * std::max(p.m_vLifeTime.y - p.m_vLifeTime.x, 0.0f);
  for (int c = 0; c < 4; ++c) r.colorOffset[c] = PackParticleUnit(colourOffset[c]);
  r.spin = FloatToHalf((p.m_fRotSpeed + s) * 0.017f);
  // The starting colour is stored without the random offset, which the first step adds.
  r.color[0] = PackParticleUnit(p.m_vStartColor.x);
  r.color[1] = PackParticleUnit(p.m_vStartColor.y);
  r.color[2] = PackParticleUnit(p.m_vStartColor.z);
  r.color[3] = PackParticleUnit(p.m_vStartColor.w * p.m_vAlpha.x);
}

// Writes four vertices for each record below m_uCount, dead ones included, so out needs room for 4
// * m_uCount. That keeps vertex and index numbers in step and lets one draw cover the run.
bool ParticleInstance::WriteQuads(const Vector3& eye, void* out) const {
  Particle* system = GetParticle();
  Renderer* renderer = Renderer::Get();
  if (!system || !out) return false;
  const int32_t orientation = system->m_iOrientation;
  const Vector3 worldUp(0.0f, 1.0f, 0.0f);
  ParticleVertex* v = static_cast<ParticleVertex*>(out);
  for (uint32_t i = 0; i < m_uCount; ++i, v += 4) {
    if (!m_aAlive[i]) {
      // All four corners at one point make triangles without area, which draw nothing.
      for (int k = 0; k < 4; ++k) v[k].x = v[k].y = v[k].z = 0.0f;
      continue;
    }
    const ParticleRecord& r = m_aParticles[i];
    const Vector3& P = r.position;
    const Vector3 velocity = UnpackParticleDirection(r.velocityDir) * r.speed;
    Vector3 forward, up = worldUp;
    switch (orientation) {
      case Particle::SPEED:
        // Here up is square to both the view and the velocity, so R below becomes the velocity as
        // seen across the view, and the quad lies along the motion.
        forward = P - eye;
        // A particle that does not move has no velocity to turn to: it faces the camera upright.
        up = NormalisedOr(-Vector3Cross(velocity, NormalisedOr(forward, Vector3(0.0f, 0.0f, 1.0f))), worldUp);
        break;
      case Particle::SPEED_BILLBOARD:
        // The quad is turned by the velocity alone; the eye plays no part, and a resting particle
        // falls back to +Z.
        forward = velocity;
        break;
      case Particle::FIXED:
        forward = system->m_vOrientationVector;
        break;
      default:
        forward = P - eye;
        break;
    }
    const Vector3 F = NormalisedOr(forward, Vector3(0.0f, 0.0f, 1.0f));
    // Within about 26 degrees of up the cross product would be short and its direction unstable,
    // so Z takes over as up.
    if (std::fabs(Vector3Dot(up, F)) > 0.9f) up = Vector3(0.0f, 0.0f, 1.0f);
    const Vector3 R = NormalisedOr(Vector3Cross(up, F), Vector3(1.0f, 0.0f, 0.0f));
    const Vector3 W = NormalisedOr(Vector3Cross(up, R), F);
    // R is square to up, so V comes out along up: the quad stands on up and turns about it, even
    // when F is tilted.
    const Vector3 V = NormalisedOr(Vector3Cross(R, W), up);
    const float h = HalfToFloat(r.size) * 0.5f;
    Vector3 A = R, B = V;
    if (orientation == Particle::BILLBOARD) {
      // Turns the two axes within the quad's plane: at angle 0 they stay R and V, after a quarter
      // turn they are V and -R. The other orientations ignore the angle.
      const float angle = HalfToFloat(r.angle);
      const float c = std::cos(angle), s = std::sin(angle);
      A = R * c + V * s;
      B = -R * s + V * c;
    }
    const uint32_t colour = renderer ? renderer->PackColor(r.color[0], r.color[1], r.color[2], r.color[3])
                                     : (uint32_t(r.color[3]) << 24 | uint32_t(r.color[0]) << 16 |
                                        uint32_t(r.color[1]) << 8 | r.color[2]);
    // Corner k must match uv[k] and the index pattern: the order is -A-B, +A-B, -A+B, +A+B. With
    // size 2, h is 1 and each corner lies one unit from the centre along both axes.
    const Vector3 corners[4] = {P - (A + B) * h, P + (A - B) * h, P + (B - A) * h, P + (A + B) * h};
    const float uv[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}};
    for (int k = 0; k < 4; ++k) {
      v[k].x = corners[k].x, v[k].y = corners[k].y, v[k].z = corners[k].z;
      v[k].color = colour;
      v[k].u0 = uv[k][0], v[k].v0 = uv[k][1];
    }
  }
  return true;
}

void ParticleInstance::AddSceneReads(uint32_t passMask, ScreenRegion& region) {
  const auto* system = GetParticle();
  // Claims the whole screen, since the corners follow the owner's box and do not tell where the
  // particles are.
  if ((m_uRenderMask & passMask) && system && region.ReadBy(system->m_pMaterial)) region.SetWhole();
}

void ParticleInstance::Render() {
  // m_uCount is 0 after a detach or when no particle lives, and then no vertices are requested.
  if (!IsLoaded() || m_uCount == 0) return;
  Particle* system = GetParticle();
  if (!system) {
    CV_LOG(LOG_ERROR, "Corvane::ParticleInstance::Render(80)->ERROR: %s", "Invalid Master");
    return;
  }
  Renderer* renderer = Renderer::Get();
  ParticleManager* manager = ParticleManager::Get();
  if (!renderer || !manager || !system->m_pMaterial) return;
  // Stays at the origin when there is no scene or active camera.
  Vector3 eye(0.0f, 0.0f, 0.0f);
  if (SceneManager* scenes = SceneManager::Get())
    if (Scene* scene = scenes->GetCurrentScene())
      if (Entity* camera = scene->GetActiveCamera()) eye = WorldPosition(camera->GetWorldMatrix());
  // m_uFirstVertex must keep this value until the material has drawn, as DrawSubset reads it. When
  // no room is given the instance is skipped for this draw.
  void* vertices = manager->AllocateVertices(4 * m_uCount, m_uFirstVertex);
  if (!vertices) return;
  WriteQuads(eye, vertices);
  manager->UnmapVertices();
  // Birth already placed the particles in world space, so the instance's own matrix must not be
  // applied again.
  renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
  renderer->SetPrimitiveType(3);
  renderer->SetVertexBuffer(manager->GetCPUVertexBuffer(), 0);
  renderer->SetIndexBuffer(manager->GetQuadIndexBuffer());
  renderer->SetVertexFormat(4, 0, 0);
  renderer->SetCullMode(0);
  system->m_pMaterial->Render(this, 0);
}

void ParticleInstance::DrawSubset(uint32_t) {
  Renderer* renderer = Renderer::Get();
  // The shared indices start at 0, and the base vertex shifts them to this instance's run: three
  // records at first vertex 400 draw 18 indices, and index 1 reads vertex 401.
  if (renderer && m_uCount > 0) renderer->DrawIndexed(6 * m_uCount, 0, static_cast<int32_t>(m_uFirstVertex), 0);
}

}  // namespace Corvane
