/*
 * Simulates and draws particle systems on the CPU. FiredParticle holds the settings shared by a
 * system, and each FiredParticleInstance holds one emitter's slots. On each Update the instance
 * measures how far the emitter moved, then Simulate ages, moves and colours the live slots and
 * lets Emit fill free ones. Render turns the used slots into camera-dependent quads, unless the
 * system carries a mesh effect, in which case each particle moves an EffectEntity instead. Slot
 * arrays are made in the instance's onLoad, so simulation and drawing need a finished load.
 * Records keep most values as half floats, with SSE2 paths beside scalar ones.
 */
#include "game/effects/FiredParticle.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/MathInline.h"
#include "engine/foundation/Noise.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/models/Particle.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Map.h"
#include "engine/resources/Path.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/effects/EffectEntity.h"
#include "platform/os/Os.h"

using namespace Corvane;

namespace {

// 0.00 to 0.99 in steps of 0.01.
float R100() { return static_cast<float>(Platform::Rand() % 100) * 0.01f; }


// A half's value; zeros, which most records hold in some fields, without the long way.
inline float HalfValue(Half h) {
  // Masking off the sign bit catches both zeros, and the sign is then put back, so a stored -0
  // still reads as -0.
  if ((h.bits & 0x7FFFu) == 0) return (h.bits & 0x8000u) ? -0.0f : 0.0f;
  return Inline::HalfToFloat(h);
}

inline Vector3 LoadHalf3(const Half h[3]) { return {HalfValue(h[0]), HalfValue(h[1]), HalfValue(h[2])}; }
inline void StoreHalf3(Half h[3], const Vector3& v) {
  h[0] = Inline::FloatToHalf(v.x);
  h[1] = Inline::FloatToHalf(v.y);
  h[2] = Inline::FloatToHalf(v.z);
}

#if defined(__SSE2__)
// Four halves (the low 64 bits of h) as floats, as HalfValue gives them; false
// when a lane in mask is a denormal, an infinity or a NaN (its long way).
inline bool HalvesToFloats(__m128i h, int mask, __m128& out) {
  // Interleaving with zeros widens each 16-bit half into its own 32-bit lane, leaving room to
  // shift the fields into float positions.
  const __m128i halves = _mm_unpacklo_epi16(h, _mm_setzero_si128());
  const __m128i magnitude = _mm_and_si128(halves, _mm_set1_epi32(0x7FFF));
  const __m128i exponent = _mm_and_si128(magnitude, _mm_set1_epi32(0x7C00));
  const __m128i zero = _mm_cmpeq_epi32(magnitude, _mm_setzero_si128());
  // An exponent of 0 marks zeros and denormals, and 0x7C00 marks infinities and NaNs. Zeros are
  // taken out again in the next test, since the final step can produce them without the long way.
  const __m128i special = _mm_or_si128(_mm_cmpeq_epi32(exponent, _mm_setzero_si128()),
                                       _mm_cmpeq_epi32(exponent, _mm_set1_epi32(0x7C00)));
  if (_mm_movemask_ps(_mm_castsi128_ps(_mm_andnot_si128(zero, special))) & mask) return false;
  // The xor leaves just bit 15, the sign, which moves up 16 places to bit 31. Worked through for
  // 1.0: the half 0x3C00 shifted by 13 is 0x07800000, and adding 112 << 23 (0x38000000) gives
  // 0x3F800000, the float 1.0.
  const __m128i sign = _mm_slli_epi32(_mm_xor_si128(halves, magnitude), 16);
  // Normal halves: the exponent rebased by 127 - 15, the mantissa moved up; zeros stay zeros.
  const __m128i bits = _mm_add_epi32(_mm_slli_epi32(magnitude, 13), _mm_set1_epi32(112 << 23));
  out = _mm_castsi128_ps(_mm_or_si128(sign, _mm_andnot_si128(zero, bits)));
  return true;
}
#endif

#if defined(__SSE2__)
// FloatToHalf of four floats, in 32-bit lanes; false when a lane in mask needs
// its long way (neither a zero nor in the normal halves' range).
inline bool FloatsToHalves(__m128 f, int mask, __m128i& out) {
  const __m128i b = _mm_castps_si128(f);
  const __m128i zero = _mm_cmpeq_epi32(_mm_and_si128(b, _mm_set1_epi32(0x7FFFFFFF)), _mm_setzero_si128());
  // Rebases the exponent from the float's bias of 127 to the half's 15. For 1.0 it is 127 - 112 =
  // 15, and 15 << 10 is 0x3C00, the half 1.0.
  const __m128i e = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(b, 23), _mm_set1_epi32(0xFF)), _mm_set1_epi32(112));
  // Accepts rebased exponents 1 to 29. Exponent 30 is still a finite half, but rounding there
  // could carry into 31, which means infinity, so values from 32768 upwards take the long way. A
  // carry out of 29 lands on 30 and stays finite.
  const __m128i normal = _mm_and_si128(_mm_cmpgt_epi32(e, _mm_setzero_si128()), _mm_cmplt_epi32(e, _mm_set1_epi32(30)));
  if (~_mm_movemask_ps(_mm_castsi128_ps(_mm_or_si128(zero, normal))) & mask) return false;
  const __m128i entry = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(b, 16), _mm_set1_epi32(0x8000)), _mm_slli_epi32(e, 10));
  // Round half up; a carry out of the mantissa moves into the exponent.
  const __m128i mantissa =
      _mm_srli_epi32(_mm_add_epi32(_mm_and_si128(b, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x1000)), 13);
  // Entry and mantissa are added rather than or-ed so that a rounding carry reaches the exponent.
  // Lanes that held a zero of either sign come out as plain +0.
  out = _mm_andnot_si128(zero, _mm_add_epi32(entry, mantissa));
  return true;
}
#endif

// Stores three components through the SSE2 conversion when all of them allow it. A single
// component outside its range sends the whole vector through StoreHalf3, so the two ways are never
// mixed within one vector.
inline void StoreVelocity(Half h[3], const Vector3& v) {
#if defined(__SSE2__)
  __m128i halves;
  if (FloatsToHalves(_mm_setr_ps(v.x, v.y, v.z, 0.0f), 0x7, halves)) {
    alignas(16) uint32_t out[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(out), halves);
    // Each result sits in the low 16 bits of its 32-bit lane. The fourth lane is padding and is
    // not written, so whatever follows the three halves in the record stays untouched.
    for (int c = 0; c < 3; ++c) h[c].bits = static_cast<uint16_t>(out[c]);
    return;
  }
#endif
  StoreHalf3(h, v);
}

// The velocity after dt of the record's acceleration.
inline Vector3 Accelerated(const FiredParticleRecord& r, float dt) {
#if defined(__SSE2__)
  __m128 velocity, acceleration;
  // Each load reads 8 bytes though the three halves take 6, so the field must be followed by at
  // least two more readable bytes of the record. Mask 0x7 keeps that fourth lane from affecting
  // the choice of path.
  if (HalvesToFloats(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.velocity)), 0x7, velocity) &&
      HalvesToFloats(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.acceleration)), 0x7, acceleration)) {
    alignas(16) float out[4];
    _mm_store_ps(out, _mm_add_ps(velocity, _mm_mul_ps(acceleration, _mm_set1_ps(dt))));
    return {out[0], out[1], out[2]};
  }
#endif
  return LoadHalf3(r.velocity) + LoadHalf3(r.acceleration) * dt;
}

// A byte of 254, not 255, stands for full strength, matching the packing side. A byte of 255
// therefore unpacks to slightly more than 1.
inline Vector4 Unpack(uint32_t packed) {
  constexpr float k = 0.003937008f;  // 1 / 254
  return {float(packed & 0xFF) * k, float((packed >> 8) & 0xFF) * k, float((packed >> 16) & 0xFF) * k,
          float(packed >> 24) * k};
}

// Copies the packed word as it lies in memory. On a little-endian machine the low byte, the first
// channel, becomes color[0], which is the order WriteVertices reads when it shifts channels into
// place.
inline void StoreColor(uint8_t color[4], uint32_t packed) { std::memcpy(color, &packed, 4); }

// The colour packed, unpacked, plus the packed offset, its alpha times
// alphaFactor, packed again.
#if defined(__SSE2__)
// ColorToRGBA32's bytes of four channels.
inline uint32_t PackColour4(__m128 c) {
  // max gives its second operand for a NaN, min its second for a NaN: as ColourByte.
  const __m128 v = _mm_min_ps(_mm_mul_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(254.0f)), _mm_set1_ps(254.0f));
  // The conversion truncates: 1.0 gives 254 and 0.5 gives 127. The two saturating packs then
  // narrow the four values to bytes, with the first channel lowest.
  const __m128i words = _mm_packs_epi32(_mm_cvttps_epi32(v), _mm_setzero_si128());
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, _mm_setzero_si128())));
}

inline __m128 UnpackColour4(uint32_t packed) {
  const __m128i bytes = _mm_cvtsi32_si128(static_cast<int32_t>(packed));
  const __m128i words = _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
  return _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, _mm_setzero_si128())), _mm_set1_ps(0.003937008f));
}

inline uint32_t OffsetColour(const Vector4& colour, uint32_t offset, float alphaFactor) {
  // The colour is reduced to bytes before the offset is added, so the sum works on the same
  // quantised values as the scalar version. A sum above 1 is held to 254 when it is packed.
  const __m128 u = UnpackColour4(PackColour4(_mm_loadu_ps(&colour.x)));
  const __m128 sum = _mm_add_ps(u, UnpackColour4(offset));
  return PackColour4(_mm_mul_ps(sum, _mm_setr_ps(1.0f, 1.0f, 1.0f, alphaFactor)));
}
#else
inline uint32_t OffsetColour(const Vector4& colour, uint32_t offset, float alphaFactor) {
  const Vector4 u = Unpack(Inline::ColorToRGBA32(colour));
  const Vector4 o = Unpack(offset);
  return Inline::ColorToRGBA32(Vector4(u.x + o.x, u.y + o.y, u.z + o.z, alphaFactor * (u.w + o.w)));
}
#endif

// OffsetColour of a colour that packs to packed, with no offset and a factor
// of 1: each byte through the table of what the unpack, add and pack give it.
struct RepackTable {
  uint8_t bytes[256];
  RepackTable() {
    // Multiplying by 0x01010101 puts the same byte in all four channels, for example 0x7F becomes
    // 0x7F7F7F7F. With no offset and a factor of 1 every channel is treated alike, so reading the
    // lowest one is enough.
    for (uint32_t b = 0; b < 256; ++b) {
#if defined(__SSE2__)
      const __m128 sum = _mm_add_ps(UnpackColour4(b * 0x01010101u), UnpackColour4(0));
      const uint32_t packed = PackColour4(_mm_mul_ps(sum, _mm_set1_ps(1.0f)));
#else
      const Vector4 u = Unpack(b * 0x01010101u), o = Unpack(0);
      const uint32_t packed = Inline::ColorToRGBA32(Vector4(u.x + o.x, u.y + o.y, u.z + o.z, 1.0f * (u.w + o.w)));
#endif
      bytes[b] = uint8_t(packed & 0xFFu);
    }
  }
};
// Filled during static initialisation and zero until then, so PlainColour must not run from
// another static initialiser that might come earlier.
const RepackTable g_Repack;

inline uint32_t PlainColour(const Vector4& colour, uint32_t offset, float alphaFactor) {
  // The table holds for exactly no offset and an alpha factor of exactly 1. Anything else goes
  // through the full calculation, so a change to OffsetColour has to be matched in RepackTable or
  // the two branches will disagree.
  if (offset != 0 || alphaFactor != 1.0f) return OffsetColour(colour, offset, alphaFactor);
#if defined(__SSE2__)
  const uint32_t packed = PackColour4(_mm_loadu_ps(&colour.x));
#else
  const uint32_t packed = Inline::ColorToRGBA32(colour);
#endif
  const uint8_t* t = g_Repack.bytes;
  return uint32_t(t[packed & 0xFFu]) | uint32_t(t[(packed >> 8) & 0xFFu]) << 8 |
         uint32_t(t[(packed >> 16) & 0xFFu]) << 16 | uint32_t(t[packed >> 24]) << 24;
}

// Row vector times the 3x3 rotation.
Vector3 Rotate(const Vector3& v, const Matrix3& m) {
  return {v.x * m.m[0][0] + v.y * m.m[1][0] + v.z * m.m[2][0], v.x * m.m[0][1] + v.y * m.m[1][1] + v.z * m.m[2][1],
          v.x * m.m[0][2] + v.y * m.m[1][2] + v.z * m.m[2][2]};
}

inline Vector3 NormalisedOr(const Vector3& v, const Vector3& fallback) {
  const float lengthSq = Vector3LengthSq(v);
  // Written as a negated comparison so that a NaN also takes the fallback. The limit is on the
  // squared length, so it corresponds to a length of 1e-6. A squared length that overflows to
  // infinity falls back too.
  if (!(lengthSq > 1e-12f) || !std::isfinite(lengthSq)) return fallback;
  // One division for the three components.
  return v * (1.0f / std::sqrt(lengthSq));
}

// Two straight blends meeting at half of the life. At a = 0.25 the colour is half start and half
// mid, at 0.5 it is exactly mid, and at 0.75 it is half mid and half end. The age is not clamped
// here.
inline Vector4 Gradient(const FiredParticle& p, float a) {
  if (a < 0.5f) return p.m_vStartColor * (1.0f - 2.0f * a) + p.m_vMidColor * (2.0f * a);
  const float b = (a - 0.5f) * 2.0f;
  return p.m_vMidColor * (1.0f - b) + p.m_vEndColor * b;
}

}  // namespace

// ---------------------------------------------------------------- FiredParticle

FiredParticle::FiredParticle() = default;

FiredParticle::~FiredParticle() = default;

// Registers the editable properties and also resets the colour curve. The property names are what
// setters and stored data refer to, and properties with a setter need its extra work, such as
// range checks, parsing or a reload.
void FiredParticle::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  auto add = [typeName](int32_t type, const char* name, uint32_t offset, uint32_t count = 1,
                        PropertySetter setter = nullptr) {
    RegisterProperty(typeName, PropertyInfo(type, name, offset, count, setter));
  };
  auto group = [typeName](const char* name) { RegisterProperty(typeName, PropertyInfo::Group(name)); };
  group("Visual");
  add(PT_INT, "MaxParticles", CV_OFFSET(m_iMaxParticles), 1, MakeSetter(&FiredParticle::SetMaxParticlesCB));
  add(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1, MakeSetter(&FiredParticle::SetMaterialCB));
  add(PT_FLOAT, "AnimSpeed", CV_OFFSET(m_fAnimSpeed));
  add(PT_OBJECT, "MeshEffect", CV_OFFSET(m_pMeshEffect), 1, MakeSetter(&FiredParticle::SetMeshEffectCB));
  group("Paths");
  add(PT_FLOAT, "PathFactor", CV_OFFSET(m_fPathFactor));
  // Registered as four elements, so SetPathCB receives an index from 0 to 3. Simulate follows the
  // first element.
  add(PT_OBJECT, "Path", CV_OFFSET(m_apPath), 4, MakeSetter(&FiredParticle::SetPathCB));
  group("Emitter");
  add(PT_BOOL, "RelativePos", CV_OFFSET(m_bRelativePos));
  add(PT_ENUM, "EmitterType", CV_OFFSET(m_iEmitterType));
  add(PT_VECTOR3, "EmitterSize", CV_OFFSET(m_vEmitterSize));
  add(PT_FLOAT, "EmitRate", CV_OFFSET(m_fEmitRate));
  add(PT_VECTOR2, "LifeTime", CV_OFFSET(m_vLifeTime));
  add(PT_ENUM, "Orientation", CV_OFFSET(m_iOrientation));
  add(PT_VECTOR3, "OrientationVector", CV_OFFSET(m_vOrientationVector));
  group("Initial Properties");
  add(PT_VECTOR3, "InitialSpeed", CV_OFFSET(m_vInitialSpeed));
  add(PT_VECTOR3, "InitialAcceleration", CV_OFFSET(m_vInitialAcceleration));
  add(PT_VECTOR2, "Size", CV_OFFSET(m_vSize));
  add(PT_FLOAT, "InitialRotSpeed", CV_OFFSET(m_fInitialRotSpeed));
  group("Colors");
  add(PT_VECTOR4, "StartColor", CV_OFFSET(m_vStartColor));
  add(PT_VECTOR4, "MidColor", CV_OFFSET(m_vMidColor));
  add(PT_VECTOR4, "EndColor", CV_OFFSET(m_vEndColor));
  add(PT_VECTOR4, "Colors", CV_OFFSET(m_vColors), 1, MakeSetter(&FiredParticle::SetIgnoredCB));
  add(PT_STRING, "ColorsCurve", CV_OFFSET(m_sColorsCurve), 1, MakeSetter(&FiredParticle::SetColorsCurveCB));
  add(PT_INT, "ColorSamples", CV_OFFSET(m_iColorSamples), 1, MakeSetter(&FiredParticle::SetColorSamplesCB));
  add(PT_VECTOR2, "Alpha", CV_OFFSET(m_vAlpha));
  group("Randomizers");
  add(PT_VECTOR3, "SpeedRandom", CV_OFFSET(m_vSpeedRandom));
  add(PT_VECTOR3, "AccelerationRandom", CV_OFFSET(m_vAccelerationRandom));
  add(PT_VECTOR2, "SizeRandom", CV_OFFSET(m_vSizeRandom));
  add(PT_FLOAT, "RotSpeedRandom", CV_OFFSET(m_fRotSpeedRandom));
  add(PT_VECTOR4, "ColorRandom", CV_OFFSET(m_vColorRandom));
  group("Noise");
  add(PT_BOOL, "SpeedNoise", CV_OFFSET(m_bSpeedNoise));
  add(PT_VECTOR4, "NoiseScale", CV_OFFSET(m_vNoiseScale));
  add(PT_VECTOR4, "NoiseFreq", CV_OFFSET(m_vNoiseFreq));
  group("Dynamics");
  add(PT_BOOL, "SpeedInherit", CV_OFFSET(m_bSpeedInherit));
  add(PT_VECTOR3, "EmitterAttraction", CV_OFFSET(m_vEmitterAttraction));
  add(PT_VECTOR3, "VelocityDamp", CV_OFFSET(m_vVelocityDamp));
  group("Trails");
  add(PT_BOOL, "EnableTrails", CV_OFFSET(m_bEnableTrails), 1, MakeSetter(&FiredParticle::SetEnableTrailsCB));
  add(PT_FLOAT, "TrailLife", CV_OFFSET(m_fTrailLife));
  add(PT_VECTOR3, "TrailAcceleration", CV_OFFSET(m_vTrailAcceleration));
  add(PT_VECTOR2, "TrailSize", CV_OFFSET(m_vTrailSize));
  add(PT_VECTOR4, "TrailStartColor", CV_OFFSET(m_vTrailStartColor));
  add(PT_VECTOR4, "TrailEndColor", CV_OFFSET(m_vTrailEndColor));
  group("Render");
  add(PT_INT, "LightMask", CV_OFFSET(m_iLightMask));
  add(PT_INT, "RenderMask", CV_OFFSET(m_iRenderMask));
  group("Collisions");
  add(PT_BOOL, "Collision", CV_OFFSET(m_bCollision));
  add(PT_INT, "ColGroup", CV_OFFSET(m_iColGroup));
  add(PT_INT, "ColMask", CV_OFFSET(m_iColMask));

  // Leaves the curve with two white keys. onLoad takes two keys or fewer as no curve at all, so a
  // system whose curve is never set is coloured by Start, Mid and EndColor.
  m_Curve.Clear();
  m_Curve.AddKey(0.0f, Vector4(1.0f, 1.0f, 1.0f, 1.0f));
  m_Curve.AddKey(1.0f, Vector4(1.0f, 1.0f, 1.0f, 1.0f));
  m_sColorsCurve = "";
}

// A missing value counts as 0. The warning appears when the request was out of range, and a loaded
// system is reloaded because the slot arrays are sized from this number at load time.
void FiredParticle::SetMaxParticlesCB(const Variant* value, uint32_t) {
  const int32_t wanted = value ? value->ToInt() : 0;
  m_iMaxParticles = std::clamp(wanted, 0, MAX_PARTICLES);
  if (m_iMaxParticles != wanted)
    CV_LOG(LOG_WARNING, "FiredParticle::SetMaxParticles->Warning: %s", "%s: MaxParticles %d held to %d",
           GetName().c_str(), wanted, m_iMaxParticles);
  if (IsLoaded()) Reload();
}

void FiredParticle::SetMaterialCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("Material", &m_pMaterial, element, value);
}

void FiredParticle::SetMeshEffectCB(const Variant* value, uint32_t element) {
  SetInstanceProperty("MeshEffect", &m_pMeshEffect, element, value);
}

void FiredParticle::SetPathCB(const Variant* value, uint32_t element) {
  // The element indexes a four-entry array directly below, so a larger index has to be dropped
  // here.
  if (element >= 4) return;
  SetInstanceProperty("Path", &m_apPath[element], element, value);
}

// Keeps the text and parses it at once, so the string and the curve's keys stay in step. A missing
// value parses as an empty text.
void FiredParticle::SetColorsCurveCB(const Variant* value, uint32_t) {
  m_sColorsCurve = value ? value->ToStdString().c_str() : "";
  m_Curve.Parse(m_sColorsCurve.ToStdString(), GetName().c_str());
}

// The count is held to the curve's own limit before it is handed over, so the property and the
// curve agree on the number in use.
void FiredParticle::SetColorSamplesCB(const Variant* value, uint32_t) {
  m_iColorSamples = std::clamp(value ? value->ToInt() : 0, 0, ColorsCurve::kMaxSamples);
  m_Curve.SetSampleCount(m_iColorSamples);
}

void FiredParticle::SetEnableTrailsCB(const Variant* value, uint32_t) {
  m_bEnableTrails = value && value->ToBool();
  if (IsLoaded()) Reload();
}

// Replaces NaN and infinite settings with 0 before anything simulates with them. One bad value
// would otherwise spread through positions, sizes and colours, since each update builds on the
// stored result of the last.
void FiredParticle::ClampBadValues() {
  const char* name = GetName().c_str();
  auto fix = [name](float& v, const char* property) {
    if (std::isfinite(v)) return;
    CV_LOG(LOG_WARNING, "FiredParticle::onLoad->Warning: %s", "%s: %s is not a finite number; 0 used", name, property);
    v = 0.0f;
  };
  // Each entry points at a vector's first component and gives the number of floats to check, which
  // relies on the components lying next to each other in memory. A new float setting needs its own
  // entry to be covered.
  struct Field {
    float* values;
    int count;
    const char* property;
  } fields[] = {{&m_fAnimSpeed, 1, "AnimSpeed"},
                {&m_fPathFactor, 1, "PathFactor"},
                {&m_vEmitterSize.x, 3, "EmitterSize"},
                {&m_fEmitRate, 1, "EmitRate"},
                {&m_vLifeTime.x, 2, "LifeTime"},
                {&m_vOrientationVector.x, 3, "OrientationVector"},
                {&m_vInitialSpeed.x, 3, "InitialSpeed"},
                {&m_vInitialAcceleration.x, 3, "InitialAcceleration"},
                {&m_vSize.x, 2, "Size"},
                {&m_fInitialRotSpeed, 1, "InitialRotSpeed"},
                {&m_vStartColor.x, 4, "StartColor"},
                {&m_vMidColor.x, 4, "MidColor"},
                {&m_vEndColor.x, 4, "EndColor"},
                {&m_vAlpha.x, 2, "Alpha"},
                {&m_vSpeedRandom.x, 3, "SpeedRandom"},
                {&m_vAccelerationRandom.x, 3, "AccelerationRandom"},
                {&m_vSizeRandom.x, 2, "SizeRandom"},
                {&m_fRotSpeedRandom, 1, "RotSpeedRandom"},
                {&m_vColorRandom.x, 4, "ColorRandom"},
                {&m_vNoiseScale.x, 4, "NoiseScale"},
                {&m_vNoiseFreq.x, 4, "NoiseFreq"},
                {&m_vEmitterAttraction.x, 3, "EmitterAttraction"},
                {&m_vVelocityDamp.x, 3, "VelocityDamp"}};
  for (Field& field : fields)
    for (int i = 0; i < field.count; ++i) fix(field.values[i], field.property);
  // Comes after the finite check because a NaN would pass both comparisons. A lifetime held to 0
  // gives particles that are freed on the next update they are visited in.
  if (m_vLifeTime.x < 0.0f || m_vLifeTime.y < 0.0f) {
    CV_LOG(LOG_WARNING, "FiredParticle::onLoad->Warning: %s", "%s: a negative LifeTime is held to 0", name);
    m_vLifeTime.x = std::max(m_vLifeTime.x, 0.0f);
    m_vLifeTime.y = std::max(m_vLifeTime.y, 0.0f);
  }
}

bool FiredParticle::onLoad() {
  // Particles that carry effects wait for what their template holds, so that
  // the first effects have it (a bounded wait: a cycle of templates or a stuck
  // load lets the particles go on, and they take their effects later).
  if (m_pMeshEffect && !EffectEntityTemplate::IsReadyToSpawn(m_pMeshEffect, this)) {
    const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    // Zero means that no wait is running. The first attempt notes its time and later attempts
    // measure against it, so the limit covers the whole wait and not a single call.
    if (m_iMeshEffectWaitStart == 0) m_iMeshEffectWaitStart = now;
    if (now - m_iMeshEffectWaitStart < MESH_EFFECT_WAIT_US) return false;
    CV_LOG(LOG_WARNING, "FiredParticle::onLoad->Warning: %s", "%s: the MeshEffect template %s is not loaded yet",
           GetName().c_str(), m_pMeshEffect->GetName().c_str());
  }
  // Cleared whether the template became ready or the wait ran out, so a later load starts with a
  // full wait of its own.
  m_iMeshEffectWaitStart = 0;
  ClampBadValues();
  // Two keys or fewer: the gradient colours the particles.
  if (m_Curve.GetKeyCount() <= 2) m_Curve.Clear();
  SetIdleTime(0.0f);
  return EntityResource::onLoad();
}

void FiredParticle::onUnload() {
  SetIdleTime(0.0f);
  EntityResource::onUnload();
}

// Estimates the reach from the longest LifeTime and the largest randomised speed and acceleration,
// then makes a cube around the origin from the biggest axis. With speed 2, acceleration 1, life 3
// and emitter size 1 on one axis, the reach is 6 + 9 + 1 = 16, so the box runs from -16 to 16.
BoundingBox FiredParticle::GetBoundingBox() {
  const float T = m_vLifeTime.y;
  const Vector3 speed = m_vInitialSpeed + m_vSpeedRandom;
  const Vector3 acceleration = m_vInitialAcceleration + m_vAccelerationRandom;
  const Vector3 e = speed * T + acceleration * (T * T) + m_vEmitterSize;
  float b = std::max({std::fabs(e.x), std::fabs(e.y), std::fabs(e.z)});
  // Large settings can overflow even when each is finite. The box then shrinks to a point instead
  // of passing on an infinite size.
  if (!std::isfinite(b)) b = 0.0f;
  BoundingBox box;
  box.vMin = Vector3(-b, -b, -b);
  box.vMax = Vector3(b, b, b);
  return box;
}

// The base test runs first and rejects most misses without visiting the particles. After that each
// live particle is tested as a sphere with its current size as the radius, and the nearest hit
// wins.
bool FiredParticle::IntersectRay(EntityResourceInstance* instance, const Vector3& start, const Vector3& end,
                                 float* t) {
  if (!EntityResource::IntersectRay(instance, start, end, nullptr)) return false;
  auto* particles = dynamic_cast<FiredParticleInstance*>(instance);
  if (!particles) return false;
  // Doubles as the mark for no hit, so a result at or beyond this value does not count. A negative
  // result from the sphere test is a miss, and t is written only when something was hit.
  float best = 100000.0f;
  for (int32_t i = 0; i < particles->GetSlotCount(); ++i) {
    if (!particles->IsAlive(i)) continue;
    const FiredParticleRecord& r = particles->GetRecord(i);
    const float hit = SegmentSphereIntersect(start, end, r.position, HalfValue(r.size));
    if (hit >= 0.0f && hit < best) best = hit;
  }
  if (!(best < 100000.0f)) return false;
  if (t) *t = best;
  return true;
}

// ---------------------------------------------------------------- FiredParticleInstance

FiredParticleInstance::FiredParticleInstance() : m_fClock(static_cast<float>(Platform::Rand() % 100) * 0.1f) {}

FiredParticleInstance::~FiredParticleInstance() {
  // The effects hold references taken in SpawnEffect, which have to be given back while the slot
  // array still exists. The render scene is then told to drop its pointer to this object.
  StopEffects();
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
}

void FiredParticleInstance::RegisterProperties(const char* typeName) {
  FiredEffectInstance::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "Priority", CV_OFFSET(m_iPriority), 1));
  // Comes after the base class's registration, so that an entry made there under this name does
  // not remain.
  UnregisterProperty(typeName, "Scale");
  m_bEnabled = true;
  m_iPriority = 0;
}

// Gives null when there is no master or it is of another type. Callers check for this, and
// WriteFacingGroup relies on its caller having done so.
FiredParticle* FiredParticleInstance::GetSystem() const { return dynamic_cast<FiredParticle*>(GetMaster()); }

uint32_t FiredParticleInstance::GetLiveCount() const {
  if (!IsLoaded()) return 0;
  // Counts entries equal to 1, while Simulate takes any non-zero entry as alive. Flags must
  // therefore be exactly 0 or 1 for the two to agree.
  return static_cast<uint32_t>(std::count(m_aAlive.begin(), m_aAlive.end(), uint8_t(1)));
}

bool FiredParticleInstance::onLoad() {
  Resource* master = GetMaster();
  // One look at the master: one that loads meanwhile must not end the load without what is made here.
  if (master && !master->IsLoaded()) return WaitForMaster();
  FiredParticle* system = GetSystem();
  if (!system) {
    CV_LOG(LOG_ERROR, "FiredParticleInstance::onLoad(332)->ERROR: %s", "Invalid Master");
    return false;
  }
  // An earlier load may have left effects in the slots, and their references have to be released
  // before the array is cleared.
  StopEffects();
  // At least one slot even when MaxParticles is 0, because an empty array is what Update and
  // Simulate take as not ready. Simulate's own limit is still 0 in that case, so nothing is
  // emitted.
  m_iSlotCount = std::max(system->m_iMaxParticles, 1);
  m_aParticles.assign(size_t(m_iSlotCount), FiredParticleRecord{});
  m_aAlive.assign(size_t(m_iSlotCount), 0);
  m_aEffects.clear();
  m_iUsedSlots = 0;
  m_bEffectsOwed = false;
  m_uTransformDirty = TRANSFORM_ALL;
  return FiredEffectInstance::onLoad();
}

// Effects go first, since StopEffect finds them through the array cleared below. The counters
// return to 0 with the arrays, so no later call walks slots that are gone.
void FiredParticleInstance::onUnload() {
  StopEffects();
  m_aParticles.clear();
  m_aParticles.shrink_to_fit();
  m_aAlive.clear();
  m_aAlive.shrink_to_fit();
  m_aEffects.clear();
  m_iSlotCount = 0;
  m_iUsedSlots = 0;
  m_bEffectsOwed = false;
  FiredEffectInstance::onUnload();
}

void FiredEffectInstance::SetActive(bool active) {
  // Leaves early when nothing changes, so the render scene is joined or left once per real change.
  if (active == IsActive()) return;
  RenderableEntityResourceInstance::SetActive(active);
  JoinRenderScene(this, active, GetMaster());
}

// Takes a direct route on the main thread when the master is loaded and no load is pending,
// running or failed, so the instance can be ready within this call. If onLoad refuses, the state
// is put back to none before the ordinary Load, which then starts as if nothing had been tried.
void FiredEffectInstance::Load() {
  Resource* master = GetMaster();
  if (IsMainThread() && GetLoadingState() == LS_NONE && !GetLoadableWork() && !HasLoadFailed() && master &&
      master->IsLoaded()) {
    ExchangeState(LS_LOADING);
    if (onLoad()) return;
    TakeAbandonedLoad();
    ExchangeState(LS_NONE);
  }
  RenderableEntityResourceInstance::Load();
}

// Tells whether the slot arrays are in a finished state. onDetach asks this before it clears them,
// so a load still in progress keeps its arrays to itself.
bool FiredEffectInstance::IsLoadSettled() const {
  const int32_t state = GetLoadingState();
  return state == LS_LOADED || state == LS_UNLOADING;
}

// An entity outside a scene does not activate the instance. The transform is marked fully dirty
// because values worked out for a previous owner no longer apply.
void FiredEffectInstance::onAttach(Entity* entity) {
  if (entity && entity->IsInScene()) SetActive(true);
  m_uTransformDirty = TRANSFORM_ALL;
  RenderableEntityResourceInstance::onAttach(entity);
}

void FiredParticleInstance::onAttach(Entity* entity) {
  FiredEffectInstance::onAttach(entity);
  // A new owner starts without owed particles or leftover step time, so time spent under the last
  // one cannot cause a burst.
  m_fEmitDebt = 0.0f;
  m_iUsedSlots = 0;
  m_fStepClock = 0.0f;
}

// Deactivates first, then empties the slots but keeps their memory, so attaching again needs no
// new load. The effects are stopped here because no Update will move or end them while there is no
// owner.
void FiredParticleInstance::onDetach(Entity*) {
  SetActive(false);
  if (IsLoadSettled() && !m_aParticles.empty()) {
    if (!GetSystem()) {
      CV_LOG(LOG_ERROR, "FiredParticleInstance::onDetach(86)->ERROR: %s", "Invalid Master");
      return;
    }
    StopEffects();
    std::fill(m_aParticles.begin(), m_aParticles.end(), FiredParticleRecord{});
    std::fill(m_aAlive.begin(), m_aAlive.end(), uint8_t(0));
  }
  m_fEmitDebt = 0.0f;
  m_iUsedSlots = 0;
  m_bEffectsOwed = false;
  m_fStepClock = 0.0f;
}

void FiredParticleInstance::StopEffect(int32_t slot) {
  // The cast turns a negative slot into a huge index, so one comparison rejects both ends. The
  // array also stays empty until the first effect is spawned, which this test covers.
  if (size_t(slot) >= m_aEffects.size() || !m_aEffects[size_t(slot)]) return;
  EffectEntity* effect = m_aEffects[size_t(slot)];
  // The slot is emptied before the effect is called, so it never refers to an effect whose
  // reference has been released. The Release below balances the AddRef in SpawnEffect.
  m_aEffects[size_t(slot)] = nullptr;
  effect->StopEffect(0.0f);
  effect->Release();
}

void FiredParticleInstance::StopEffects() {
  for (int32_t i = 0; i < static_cast<int32_t>(m_aEffects.size()); ++i) StopEffect(i);
}

void FiredParticleInstance::UpdateBoundingBox() { ParticleBoxCorners(GetOwnerEntity(), m_mWorld, m_aCorners); }

void FiredParticleInstance::Update() {
  // Without a finished load, an owner or slots there is nothing to simulate, but the base class
  // still gets its update.
  if (!IsLoaded() || !GetOwnerEntity() || m_aParticles.empty()) {
    FiredEffectInstance::Update();
    return;
  }
  UpdateBoundingBox();
  FiredParticle* system = GetSystem();
  if (system) {
    m_uRenderMask = static_cast<uint32_t>(system->m_iRenderMask);
    m_uLightMask = static_cast<uint32_t>(system->m_iLightMask);
    // Priority fills the high 32 bits and the system's serial the low ones, so priority decides
    // first and instances of one system share a key. Priority 2 with serial 7 gives
    // 0x0000000200000007.
    m_uSortKey = (uint64_t(uint32_t(m_iPriority)) << 32) | uint32_t(system->GetSerial());
  }
  // Read before the base Update and again after it, so p0 and p1 span the emitter's move in this
  // frame. Reading both after the call would make them equal, and new particles would lose their
  // spread along the path.
  const Vector3 p0(m_mWorld.m[3][0], m_mWorld.m[3][1], m_mWorld.m[3][2]);
  FiredEffectInstance::Update();
  const Vector3 p1(m_mWorld.m[3][0], m_mWorld.m[3][1], m_mWorld.m[3][2]);
  if (!system) {
    CV_LOG(LOG_ERROR, "FiredParticleInstance::Update(407)->ERROR: %s", "Invalid Master");
    return;
  }
  Simulate(EffectEntity::FrameSeconds(), p0, p1, Matrix3FromMatrix(m_mWorld));
}

// One walk over the slots does everything: live particles are stepped, finished ones are freed,
// and free slots are filled while particles are owed. A slot freed in this walk is skipped for the
// rest of it and can be reused from the next update on.
void FiredParticleInstance::Simulate(float dt, const Vector3& worldP0, const Vector3& worldP1,
                                     const Matrix3& worldRotation) {
  FiredParticle* system = GetSystem();
  if (!system || m_aParticles.empty()) return;
  const FiredParticle& p = *system;
  // The negated test catches a NaN as well as a negative time. The update then runs with no time
  // passing instead of spoiling the clocks for good.
  if (!(dt >= 0.0f) || !std::isfinite(dt)) dt = 0.0f;
  m_fClock += dt;
  m_fStepClock += dt;
  const Vector3 inherit = p.m_bSpeedInherit ? worldP1 - worldP0 : Vector3(0.0f, 0.0f, 0.0f);
  // With a rate, whole particles build up over several updates. At EmitRate 30 and dt 0.016 the
  // debt grows by 0.48, so it stands at 0.48, 0.96 and 1.44; the third update emits one and keeps
  // 0.44. Without a positive rate a full system is owed at once.
  const float owed = p.m_fEmitRate > 0.0f ? p.m_fEmitRate * dt : static_cast<float>(p.m_iMaxParticles);
  m_fEmitDebt += owed;
  // A long stall owes no more than one full system.
  m_fEmitDebt = std::min(m_fEmitDebt, static_cast<float>(m_iSlotCount) + 1.0f);
  int32_t toEmit = m_bEnabled ? static_cast<int32_t>(std::floor(m_fEmitDebt)) : 0;
  // The whole part is paid off before it is known whether enough slots are free. Particles that
  // find no slot in this walk are dropped, not carried over.
  if (toEmit != 0) m_fEmitDebt -= static_cast<float>(toEmit);
  const int32_t total = toEmit;
  Vector3 p0 = worldP0, p1 = worldP1;
  Matrix3 rotation = worldRotation;
  // Relative particles live in the emitter's own space, so the emitter sits at the origin and adds
  // no turn of its own. WriteVertices applies the owner's transform when the quads are built.
  if (p.m_bRelativePos) {
    p0 = p1 = Vector3(0.0f, 0.0f, 0.0f);
    rotation = Matrix3();
  }
  const bool meshEffect = p.m_pMeshEffect != nullptr;
  // A template still loading gives its effects to the particles once it has loaded.
  const bool effectReady = meshEffect && EffectEntityTemplate::IsReadyToSpawn(p.m_pMeshEffect, system);
  const bool curve = system->UsesCurve();
  const bool attraction = Vector3LengthSq(p.m_vEmitterAttraction) > 0.0f;
  const bool noise = p.m_vNoiseScale.w > 0.0f;
  Path* path = nullptr;
  // The cast gives null when the master is not a Path, and particles then move without one.
  if (p.m_fPathFactor > 0.0f && p.m_apPath[0]) path = dynamic_cast<Path*>(p.m_apPath[0]->GetMaster());
  // The fixed steps this update owes: the same for every particle. Without
  // attraction or damping a step leaves the velocity as it is.
  int32_t fixedSteps = 0;
  // Counts whole steps by repeated subtraction. A clock of 2.5 steps yields 2 and leaves half a
  // step. The loop at the end of this method takes off the same amount with the same strict
  // comparison, so the two must change together.
  for (float t = m_fStepClock; t > FiredParticle::STEP; t -= FiredParticle::STEP) ++fixedSteps;
  if (!attraction && p.m_vVelocityDamp.x == 0.0f && p.m_vVelocityDamp.y == 0.0f && p.m_vVelocityDamp.z == 0.0f)
    fixedSteps = 0;
  ColorsCurve& colours = system->GetCurve();
  // Slots beyond this count held nothing when the walk began and are visited only while particles
  // are still owed.
  const int32_t usedAtStart = m_iUsedSlots;
  // Kept in locals: the colour bytes written below may alias the members.
  int32_t used = usedAtStart;
  uint8_t* const alive = m_aAlive.data();
  FiredParticleRecord* const records = m_aParticles.data();
  const Vector2 sizes = p.m_vSize, alphas = p.m_vAlpha;
  // MaxParticles can differ from the number of slots made at load time, so the smaller of the two
  // bounds the walk and keeps it inside the arrays.
  const int32_t limit = std::min(p.m_iMaxParticles, m_iSlotCount);
  int32_t live = 0;
  for (int32_t i = 0; (i < usedAtStart || toEmit > 0) && i < limit; ++i) {
    FiredParticleRecord& r = records[i];
    if (alive[i]) {
      // Above zero: positive, not a zero, not a NaN.
      const uint16_t left = r.lifeLeft.bits;
      // Works on the raw bits to spare a conversion. A set sign, a zero or anything above 0x7C00
      // ends the particle, while 0x7C00 itself, infinity, lives on.
      if ((left & 0x8000u) || (left & 0x7FFFu) == 0 || (left & 0x7FFFu) > 0x7C00u) {
        alive[i] = 0;
        r.size = Half{};
        // Counts the freed slot once more, so it is still covered when the vertices are written.
        // On a later walk a slot that stays free no longer raises the count.
        used = i + 1;
        if (meshEffect) StopEffect(i);
        continue;
      }
      ++live;
      // A particle that does not turn keeps its angle as it is.
      if (r.rotSpeed.bits & 0x7FFFu) r.rotation = Inline::FloatToHalf(HalfValue(r.rotation) + HalfValue(r.rotSpeed) * dt);
      // The stored velocity already contains the earlier updates' changes, so this adds just the
      // acceleration of this one.
      Vector3 velocity = Accelerated(r, dt);
      // Attraction and damping act in steps of fixed length, so their strength does not depend on
      // the frame rate. The position stays put during the loop, which means every step of one
      // update pulls along the same line.
      for (int32_t step = 0; step < fixedSteps; ++step) {
        if (attraction) {
          const Vector3 d = p1 - r.position;
          const float length = Vector3Length(d);
          if (length > 0.0f) {
            // Dividing the offset by the root of its length makes the pull grow with the square
            // root of the distance. At 4 units along x the factor is 1 / 2, so each step adds 4 *
            // 0.5 = 2 times the attraction. A length of 0 is skipped to avoid the division.
            const float pull = 1.0f / std::sqrt(length);
            velocity.x += p.m_vEmitterAttraction.x * d.x * pull;
            velocity.y += p.m_vEmitterAttraction.y * d.y * pull;
            velocity.z += p.m_vEmitterAttraction.z * d.z * pull;
          }
        }
        // Damping is the share lost per step: 0.1 leaves 0.9 of the velocity after one step and
        // 0.81 after two.
        velocity.x *= 1.0f - p.m_vVelocityDamp.x;
        velocity.y *= 1.0f - p.m_vVelocityDamp.y;
        velocity.z *= 1.0f - p.m_vVelocityDamp.z;
      }
      const float span = HalfValue(r.lifeSpan);
      if (path) {
        // Uses the age before this update's time is taken off. A span of 0 counts as fully aged,
        // which avoids the division.
        const float age = span > 0.0f ? 1.0f - HalfValue(r.lifeLeft) / span : 1.0f;
        const Vector3 q = path->GetPointAt(age);
        // Closes a share of the gap to the path point, which is taken relative to the emitter. A
        // PathFactor of 1 puts the particle on the path, and 0.5 halves the distance with each
        // update.
        r.position += (q + p1 - r.position) * p.m_fPathFactor;
      }
      r.position += velocity * dt;
      r.lifeLeft = Inline::FloatToHalf(HalfValue(r.lifeLeft) - dt);
      if (noise) {
        Vector3 n = LoadHalf3(r.noise);
        const Vector3 target = LoadHalf3(r.noiseTarget);
        // With SpeedNoise the offset goes into the stored velocity and builds up, taking effect
        // from the next move. Otherwise it shifts just the position, and the velocity stays free
        // of it.
        if (p.m_bSpeedNoise)
          velocity += n;
        else
          r.position += n * dt;
        // The noise covers a fixed share of the way to its target per update, and a new target is
        // drawn once the squared distance is below 0.1. With a share of 0.5 and a target 1 away,
        // 0.25 remains after the first update and 0.0625 after the second, which triggers the new
        // draw.
        n = n + (target - n) * p.m_vNoiseScale.w;
        StoreHalf3(r.noise, n);
        if (Vector3LengthSq(target - n) < 0.1f) {
          const Vector3 d = r.position - p1;
          StoreHalf3(r.noiseTarget, Vector3(FractalNoise1D(d.x * p.m_vNoiseFreq.x, p.m_vNoiseFreq.w) * p.m_vNoiseScale.x,
                                            FractalNoise1D(d.y * p.m_vNoiseFreq.y, p.m_vNoiseFreq.w) * p.m_vNoiseScale.y,
                                            FractalNoise1D(d.z * p.m_vNoiseFreq.z, p.m_vNoiseFreq.w) * p.m_vNoiseScale.z));
        }
      }
      // Stored after the noise, so that speed noise is kept for the next update.
      StoreVelocity(r.velocity, velocity);
      // Worked out again because lifeLeft has just dropped. On a particle's last update it can
      // pass 1 a little: a span of 1 with -0.01 left gives 1.01, and size and colour follow that
      // value.
      const float a = span > 0.0f ? 1.0f - HalfValue(r.lifeLeft) / span : 1.0f;
      // The random offset fades out with age while the size moves to its end value. With start 1,
      // end 3 and offset 0.2, half way through life gives 1.2 * 0.5 + 3 * 0.5 = 2.1.
      const float size = (HalfValue(r.sizeOffset) + sizes.x) * (1.0f - a) + sizes.y * a;
      r.size = Inline::FloatToHalf(size);
      if (!meshEffect) {
        Vector4 c = p.m_vStartColor;
        if (curve)
          colours.GetSampledColor(a, c);
        else
          c = Gradient(p, a);
        // The colour's alpha is scaled by a factor running from Alpha.x at birth to Alpha.y at the
        // end, and the particle's own random colour offset is added in the same call.
        StoreColor(r.color, PlainColour(c, r.colorOffset, alphas.x * (1.0f - a) + alphas.y * a));
      } else if (EffectEntity* effect = GetParticleEffect(i)) {
        effect->SetPos(r.position);
        effect->SetScale(Vector3(size, size, size));
      } else if (effectReady && m_bEffectsOwed) {
        // Gives an effect to particles that were born while the template was still loading. The
        // branch is reached when the slot has no effect yet, so none is overwritten.
        SpawnEffect(i, p, r.position, size);
      }
      used = i + 1;
      continue;
    }
    if (toEmit > 0 && live < p.m_iMaxParticles) {
      // The fraction falls from 1 for the first particle to 1 / total for the last. Four particles
      // get 1, 0.75, 0.5 and 0.25, which spaces them along the emitter's move instead of bunching
      // them at its end.
      Emit(i, p, static_cast<float>(toEmit) / static_cast<float>(total), p0, p1, rotation, inherit, effectReady);
      --toEmit;
      if (alive[i]) {
        ++live;
        used = i + 1;
      }
    }
  }
  // Ends as one past the last slot that was live, just freed or just filled. When the walk meets
  // none of these, the former count stays.
  m_iUsedSlots = used;
  // The walk above has offered an effect to every live particle, so the debt can be dropped. Emit
  // raises it again if the template is not ready.
  if (effectReady) m_bEffectsOwed = false;
  // A rate of exactly 0 means a single burst: after one update the instance switches itself off,
  // and setting Enabled again releases the next one.
  if (p.m_fEmitRate == 0.0f) m_bEnabled = false;
  while (m_fStepClock > FiredParticle::STEP) m_fStepClock -= FiredParticle::STEP;
}

// Fills one slot with a new particle; k places it between the emitter's old and new position. The
// random draws come first, then the record is written, and velocity and acceleration are stored
// last because the collision step may change both.
void FiredParticleInstance::Emit(int32_t slot, const FiredParticle& p, float k, const Vector3& p0, const Vector3& p1,
                                 const Matrix3& rotation, const Vector3& inherit, bool effectReady) {
  FiredParticleRecord& r = m_aParticles[size_t(slot)];
  // One draw is shared by the life span and the size offset, which ties them together. With 0.25,
  // LifeTime (1, 3) gives 1.5 seconds and SizeRandom (0, 0.4) gives 0.1, so longer-lived particles
  // lean towards SizeRandom.y.
  const float rl = R100();
  Vector3 off(0.0f, 0.0f, 0.0f);
  // Each factor runs from -1 to 0.98. The draws stand in separate statements, which fixes their
  // order; as arguments of one call they could be evaluated in any order.
  off.x = (R100() * 2.0f - 1.0f) * p.m_vEmitterSize.x;
  off.y = (R100() * 2.0f - 1.0f) * p.m_vEmitterSize.y;
  off.z = (R100() * 2.0f - 1.0f) * p.m_vEmitterSize.z;
  const float sx = RandomSigned(), sy = RandomSigned(), sz = RandomSigned();
  // The direction is brought to length 1 before the per-axis scaling, so SpeedRandom describes an
  // ellipsoid's surface and not a filled box. If all three draws are 0, no random speed is added.
  const Vector3 dir = NormalisedOr(Vector3(sx, sy, sz), Vector3(0.0f, 0.0f, 0.0f));
  const Vector3 spd(dir.x * p.m_vSpeedRandom.x, dir.y * p.m_vSpeedRandom.y, dir.z * p.m_vSpeedRandom.z);
  Vector3 acc;
  acc.x = (R100() * 2.0f - 1.0f) * p.m_vAccelerationRandom.x;
  acc.y = (R100() * 2.0f - 1.0f) * p.m_vAccelerationRandom.y;
  acc.z = (R100() * 2.0f - 1.0f) * p.m_vAccelerationRandom.z;
  Vector4 co;
  co.x = (R100() - 0.5f) * p.m_vColorRandom.x;
  co.y = (R100() - 0.5f) * p.m_vColorRandom.y;
  co.z = (R100() - 0.5f) * p.m_vColorRandom.z;
  co.w = (R100() - 0.5f) * p.m_vColorRandom.w;
  const float rr = (R100() - 0.5f) * p.m_fRotSpeedRandom;
  (void)Platform::Rand();

  m_aAlive[size_t(slot)] = 1;
  // Blends from LifeTime.x at 0 to LifeTime.y, which is not quite reached because the draw stops
  // at 0.99.
  const float span = p.m_vLifeTime.y * rl + p.m_vLifeTime.x * (1.0f - rl);
  r.lifeSpan = Inline::FloatToHalf(span);
  r.lifeLeft = r.lifeSpan;
  r.position = p0 * (1.0f - k) + p1 * k + off;
  // Terrain and water emitters replace the height after the random offset was applied, so
  // EmitterSize.y has no effect where a height is found. Without a map or terrain the height stays
  // as computed.
  if (Map* map = Map::GetCurrent()) {
    if (p.m_iEmitterType == FiredParticle::EMIT_TERRAIN) {
      if (IMapTerrain* terrain = map->GetTerrain()) r.position.y = terrain->GetHeight(r.position.x, r.position.z);
    } else if (p.m_iEmitterType == FiredParticle::EMIT_WATER) {
      r.position.y = map->GetWaterLevel();
    }
  }
  // The initial speed turns with the emitter, while the inherited motion is added afterwards
  // because it is already in world directions. The acceleration below is not turned.
  Vector3 velocity = Rotate(p.m_vInitialSpeed + spd, rotation) + inherit;
  Vector3 acceleration = p.m_vInitialAcceleration + acc;
  const bool meshEffect = p.m_pMeshEffect != nullptr;
  if (!meshEffect) {
    Vector4 c(p.m_vStartColor.x, p.m_vStartColor.y, p.m_vStartColor.z, p.m_vAlpha.x * p.m_vStartColor.w);
    // The casts are needed because the curve's accessors are not const.
    if (const_cast<FiredParticle&>(p).UsesCurve()) const_cast<FiredParticle&>(p).GetCurve().GetSampledColor(0.0f, c);
    StoreColor(r.color, Inline::ColorToRGBA32(c));
    // The offset stays in the record for the particle's whole life, and Simulate adds it to the
    // blended colour on each update.
    r.colorOffset = Inline::ColorToRGBA32(co);
  }
  Vector3 n(0.0f, 0.0f, 0.0f);
  if (p.m_vNoiseScale.w > 0.0f) {
    // The target is read from the record before anything new is drawn. In a cleared slot it is
    // zero, so the distance test passes at once and a first target is chosen; in a reused slot the
    // noise heads for the one left by the previous particle.
    const Vector3 target = LoadHalf3(r.noiseTarget);
    n = n + (target - n) * p.m_vNoiseScale.w;
    if (Vector3LengthSq(target - n) < 0.1f) {
      const Vector3 d = r.position - p1;
      StoreHalf3(r.noiseTarget, Vector3(FractalNoise1D(d.x * p.m_vNoiseFreq.x, p.m_vNoiseFreq.w) * p.m_vNoiseScale.x,
                                        FractalNoise1D(d.y * p.m_vNoiseFreq.y, p.m_vNoiseFreq.w) * p.m_vNoiseScale.y,
                                        FractalNoise1D(d.z * p.m_vNoiseFreq.z, p.m_vNoiseFreq.w) * p.m_vNoiseScale.z));
    }
  }
  StoreHalf3(r.noise, n);
  r.size = Inline::FloatToHalf(p.m_vSize.x);
  r.sizeOffset = Inline::FloatToHalf(p.m_vSizeRandom.y * rl + p.m_vSizeRandom.x * (1.0f - rl));
  // The same draw sets the starting angle and part of the turning speed, so the two vary together.
  // With RotSpeedRandom 1 the angle lies within about a quarter turn either way.
  r.rotation = Inline::FloatToHalf(rr * 3.1415927f);
  r.rotSpeed = Inline::FloatToHalf((p.m_fInitialRotSpeed + rr) * 0.017f);

  if (p.m_bCollision) {
    PhysicManager* physics = PhysicManager::Get();
    PhysicManager::RaycastResult hit;
    // The ray covers the straight way the particle would go in its whole life, leaving out its
    // acceleration. This query is made at birth, and Simulate makes no further ones.
    const Vector3 end = r.position + velocity * span;
    if (physics && physics->RaycastClosest(r.position, end, uint32_t(p.m_iColGroup), uint32_t(p.m_iColMask), &hit,
                                           nullptr) &&
        hit.hit) {
      const Vector3 d = hit.point - r.position;
      const float speedSq = Vector3LengthSq(velocity);
      // Flight time to the hit, with both lengths under a single root. A hit 6 units away at speed
      // 3 gives sqrt(36 / 9) = 2 seconds. A particle without speed gets 0 and skips the division
      // by t below.
      const float t = speedSq > 0.0f ? std::sqrt(Vector3LengthSq(d) / speedSq) : 0.0f;
      if (t > 0.0f) {
        const Vector3 dn = NormalisedOr(d, Vector3(0.0f, 0.0f, 0.0f));
        const Vector3& N = hit.normal;
        // Mirrors the flight direction at the surface. Falling straight down, (0, -1, 0), onto a
        // floor with normal (0, 1, 0) has a dot product of -1, and the result is (0, 1, 0).
        const Vector3 m = NormalisedOr(dn - N * (2.0f * Vector3Dot(dn, N)), Vector3(0.0f, 0.0f, 0.0f));
        const float speed = std::sqrt(speedSq);
        const Vector3 w = m * (0.5f * speed / t);
        const float wl = Vector3Length(w);
        if (wl > 0.0f) {
          const float f = speed / wl;
          velocity = velocity * f;
          acceleration += w * (f * f);
        }
        r.lifeLeft = Inline::FloatToHalf(t + 0.2f + (span - p.m_vLifeTime.x));
      }
    }
  }
  StoreHalf3(r.velocity, velocity);
  StoreHalf3(r.acceleration, acceleration);

  if (meshEffect) {
    // Releases an effect still held by this slot before another one takes its place, since
    // SpawnEffect overwrites the entry without looking.
    StopEffect(slot);
    if (effectReady)
      SpawnEffect(slot, p, r.position, p.m_vSize.x);
    else
      m_bEffectsOwed = true;
  }
}

// Creates the effect for one slot and returns null if that fails, in which case the particle goes
// on without it. The slot must be empty on entry, or the reference held there would be lost.
EffectEntity* FiredParticleInstance::SpawnEffect(int32_t slot, const FiredParticle& p, const Vector3& position,
                                                 float size) {
  // The array is sized for all slots on the first effect, so systems without a mesh effect never
  // allocate it.
  if (m_aEffects.size() < size_t(m_iSlotCount)) m_aEffects.resize(size_t(m_iSlotCount), nullptr);
  if (size_t(slot) >= m_aEffects.size()) return nullptr;
  EffectEntity* effect = EffectEntity::CreateFromTemplate(p.m_pMeshEffect, nullptr);
  if (!effect) return nullptr;
  // This reference belongs to the slot and keeps the effect alive until StopEffect releases it.
  effect->AddRef();
  effect->SetPos(position);
  effect->SetScale(Vector3(size, size, size));
  m_aEffects[size_t(slot)] = effect;
  return effect;
}

namespace {

// Shared by all instances. Turning it off through SetGroupedVertices sends every quad through the
// one-particle path.
bool s_bGroupedVertices = true;

// A unit vector's components in four lanes, or false when a lane's length is
// not above 1e-12 or not finite (NormalisedOr's fallback).
#if defined(__SSE2__)
inline bool Normalise4(__m128& x, __m128& y, __m128& z) {
  // All four lanes must pass, and on failure the inputs are left unchanged. A NaN fails the first
  // comparison and an overflow to infinity the second.
  const __m128 lengthSq = _mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z));
  const __m128 ok = _mm_and_ps(_mm_cmpgt_ps(lengthSq, _mm_set1_ps(1e-12f)),
                               _mm_cmplt_ps(lengthSq, _mm_set1_ps(std::numeric_limits<float>::infinity())));
  if (_mm_movemask_ps(ok) != 0xF) return false;
  const __m128 inverse = _mm_div_ps(_mm_set1_ps(1.0f), _mm_sqrt_ps(lengthSq));
  x = _mm_mul_ps(x, inverse), y = _mm_mul_ps(y, inverse), z = _mm_mul_ps(z, inverse);
  return true;
}

// a x b in four lanes, as Vector3Cross computes it.
inline void Cross4(const __m128 ax, const __m128 ay, const __m128 az, const __m128 bx, const __m128 by,
                   const __m128 bz, __m128& x, __m128& y, __m128& z) {
  x = _mm_sub_ps(_mm_mul_ps(ay, bz), _mm_mul_ps(az, by));
  y = _mm_sub_ps(_mm_mul_ps(az, bx), _mm_mul_ps(ax, bz));
  z = _mm_sub_ps(_mm_mul_ps(ax, by), _mm_mul_ps(ay, bx));
}
#endif

}  // namespace

void FiredParticleInstance::SetGroupedVertices(bool grouped) { s_bGroupedVertices = grouped; }

// Writes sixteen vertices for four neighbouring slots, or returns false before it has written any,
// so the caller can go on with single quads. The caller must have checked the system, the slot
// range and that the quads are unrelated to an owner's transform.
bool FiredParticleInstance::WriteFacingGroup(int32_t first, const Corvane::Vector3& camera, const uint32_t shifts[4],
                                             Vertex* v) const {
#if defined(__SSE2__)
  const FiredParticle& p = *GetSystem();
  const FiredParticleRecord* r = &m_aParticles[size_t(first)];
  for (int lane = 0; lane < 4; ++lane)
    if (!m_aAlive[size_t(first + lane)] || (r[lane].rotation.bits & 0x7FFFu) != 0) return false;
  // The camera-facing axes of the four, in the order the one-particle path
  // takes them; a lane that needs one of its fallbacks sends the group there.
  const __m128 px = _mm_setr_ps(r[0].position.x, r[1].position.x, r[2].position.x, r[3].position.x);
  const __m128 py = _mm_setr_ps(r[0].position.y, r[1].position.y, r[2].position.y, r[3].position.y);
  const __m128 pz = _mm_setr_ps(r[0].position.z, r[1].position.z, r[2].position.z, r[3].position.z);
  __m128 ax = _mm_sub_ps(px, _mm_set1_ps(camera.x)), ay = _mm_sub_ps(py, _mm_set1_ps(camera.y)),
         az = _mm_sub_ps(pz, _mm_set1_ps(camera.z));
  if (!Normalise4(ax, ay, az)) return false;
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  // The world's up (0, 1, 0), or (0, 0, 1) in the lanes that look along it.
  const __m128 dot = _mm_add_ps(_mm_add_ps(_mm_mul_ps(zero, ax), _mm_mul_ps(one, ay)), _mm_mul_ps(zero, az));
  // Clearing the sign bit gives the absolute value, so looking straight up and straight down both
  // count. The 0.99 limit matches the single path; with different limits neighbouring quads could
  // be oriented differently.
  const __m128 along = _mm_cmpgt_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), dot), _mm_set1_ps(0.99f));
  // Selects per lane with masks instead of branches: y is 1 where the view is not along the
  // world's up, and z is 1 where it is.
  __m128 ux = zero, uy = _mm_andnot_ps(along, one), uz = _mm_and_ps(along, one);
  __m128 rx, ry, rz;
  // Right is up x axis, and up is then rebuilt from right x axis, so that the two are
  // perpendicular to each other and to the view. The order of the factors decides which way the
  // quad faces.
  Cross4(ux, uy, uz, ax, ay, az, rx, ry, rz);
  if (!Normalise4(rx, ry, rz)) return false;
  Cross4(rx, ry, rz, ax, ay, az, ux, uy, uz);
  if (!Normalise4(ux, uy, uz)) return false;
  // Per lane its life span, life left and size (read together), and its size offset.
  alignas(16) float life[4][4];
  alignas(16) float h[4];
  for (int lane = 0; lane < 4; ++lane) {
    const FiredParticleRecord& q = r[lane];
    __m128 fields;
    // One load takes lifeSpan, lifeLeft and size together, so the record must keep these three
    // side by side in this order. The fourth half read is whatever follows and is left out by the
    // mask.
    if (HalvesToFloats(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&q.lifeSpan)), 0x7, fields)) {
      _mm_store_ps(life[lane], fields);
    } else {
      life[lane][0] = HalfValue(q.lifeSpan), life[lane][1] = HalfValue(q.lifeLeft), life[lane][2] = HalfValue(q.size);
    }
    h[lane] = (life[lane][2] + HalfValue(q.sizeOffset)) * 0.5f;
  }
  const __m128 hv = _mm_load_ps(h);
  // position - (right + up) h, position + (right - up) h, position + (up - right) h, position + (right + up) h.
  const __m128 sx = _mm_mul_ps(_mm_add_ps(rx, ux), hv), sy = _mm_mul_ps(_mm_add_ps(ry, uy), hv),
               sz = _mm_mul_ps(_mm_add_ps(rz, uz), hv);
  const __m128 dx = _mm_mul_ps(_mm_sub_ps(rx, ux), hv), dy = _mm_mul_ps(_mm_sub_ps(ry, uy), hv),
               dz = _mm_mul_ps(_mm_sub_ps(rz, uz), hv);
  const __m128 ex = _mm_mul_ps(_mm_sub_ps(ux, rx), hv), ey = _mm_mul_ps(_mm_sub_ps(uy, ry), hv),
               ez = _mm_mul_ps(_mm_sub_ps(uz, rz), hv);
  const __m128 corners[4][3] = {{_mm_sub_ps(px, sx), _mm_sub_ps(py, sy), _mm_sub_ps(pz, sz)},
                                 {_mm_add_ps(px, dx), _mm_add_ps(py, dy), _mm_add_ps(pz, dz)},
                                 {_mm_add_ps(px, ex), _mm_add_ps(py, ey), _mm_add_ps(pz, ez)},
                                 {_mm_add_ps(px, sx), _mm_add_ps(py, sy), _mm_add_ps(pz, sz)}};
  // Turns the lane-wise results into memory indexed by corner, axis and lane, so the loop below
  // can pick out one particle at a time.
  alignas(16) float corner[4][3][4];
  for (int k = 0; k < 4; ++k)
    for (int axis = 0; axis < 3; ++axis) _mm_store_ps(corner[k][axis], corners[k][axis]);
  // The second texture coordinate: the animation clock, or each lane's age in one division.
  alignas(16) float seconds[4];
  if (p.m_fAnimSpeed != 0.0f) {
    _mm_store_ps(seconds, _mm_set1_ps(p.m_fAnimSpeed * m_fClock));
  } else {
    const __m128 spans = _mm_setr_ps(life[0][0], life[1][0], life[2][0], life[3][0]);
    const __m128 lefts = _mm_setr_ps(life[0][1], life[1][1], life[2][1], life[3][1]);
    // A span of 0 makes the division below infinite or a NaN. The mask discards such a lane's
    // result and puts 1 there, as the single path does.
    const __m128 living = _mm_cmpgt_ps(spans, zero);
    const __m128 ages = _mm_sub_ps(one, _mm_div_ps(lefts, spans));
    _mm_store_ps(seconds, _mm_or_ps(_mm_and_ps(living, ages), _mm_andnot_ps(living, one)));
  }
  for (int lane = 0; lane < 4; ++lane, v += 4) {
    const FiredParticleRecord& q = r[lane];
    const uint32_t colour = uint32_t(q.color[0]) << shifts[0] | uint32_t(q.color[1]) << shifts[1] |
                            uint32_t(q.color[2]) << shifts[2] | uint32_t(q.color[3]) << shifts[3];
    const float second = seconds[lane];
    for (int k = 0; k < 4; ++k) {
      v[k].x = corner[k][0][lane], v[k].y = corner[k][1][lane], v[k].z = corner[k][2][lane];
      v[k].color = colour;
      // The two bits of k give the texture corner: 0 is (0, 0), 1 is (1, 0), 2 is (0, 1) and 3 is
      // (1, 1), the same order as the table in WriteVertices.
      v[k].u0 = float(k & 1), v[k].v0 = float(k >> 1);
      v[k].u1 = second, v[k].v1 = 1.0f;
    }
  }
  return true;
#else
  return false;
#endif
}

// Fills four vertices for every slot up to m_iUsedSlots, so v needs room for that many. Free slots
// are written too, because the draw call covers the range without gaps.
void FiredParticleInstance::WriteVertices(const Vector3& camera, Vertex* v) const {
  const FiredParticle* system = GetSystem();
  if (!system || !v) return;
  const FiredParticle& p = *system;
  // The device's channel order, as Renderer::PackColor packs.
  static constexpr uint8_t kDefaultShifts[4] = {16, 8, 0, 24};
  const Renderer* renderer = Renderer::Get();
  const uint8_t* shifts = renderer ? renderer->GetColorShifts() : kDefaultShifts;
  const uint32_t rs = shifts[Renderer::SHIFT_RED], gs = shifts[Renderer::SHIFT_GREEN],
                 bs = shifts[Renderer::SHIFT_BLUE], as = shifts[Renderer::SHIFT_ALPHA];
  const uint32_t channelShifts[4] = {rs, gs, bs, as};
  Matrix M;
  bool relative = false;
  if (p.m_bRelativePos)
    if (Entity* owner = GetOwnerEntity()) {
      // The instance's local transform comes first, then the owner's rotation and position. The
      // matrix is taken at drawing time, which is what makes relative particles follow the
      // emitter.
      M = MatrixMultiply(GetLocalMatrix(), MatrixFromRotationTranslation(owner->GetRot(), owner->GetPos()));
      relative = true;
    }
  // Camera-facing quads in world space go four at a time.
  const bool grouped = s_bGroupedVertices && !relative && p.m_iOrientation == FiredParticle::FACE_CAMERA;
  const Vector3 worldUp(0.0f, 1.0f, 0.0f);
  const float uv[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}};
  for (int32_t i = 0; i < m_iUsedSlots; ++i, v += 4) {
    // Groups start at multiples of four and need four used slots. If a group is refused, slot i
    // goes through the single path below, and the next three do as well, since their index no
    // longer fits the test.
    if (grouped && (i & 3) == 0 && i + 4 <= m_iUsedSlots && WriteFacingGroup(i, camera, channelShifts, v)) {
      // The loop's own step adds the last slot and four vertices, making four slots and sixteen
      // vertices in total.
      i += 3, v += 12;
      continue;
    }
    if (!m_aAlive[size_t(i)]) {
      // Four equal vertices make a quad without area, so a free slot draws nothing while the
      // vertex count stays regular.
      for (int k = 0; k < 4; ++k) v[k] = Vertex{};
      continue;
    }
    const FiredParticleRecord& r = m_aParticles[size_t(i)];
    Vector3 position = r.position;
    // Only the orientations along the velocity read it.
    const bool alongVelocity = p.m_iOrientation == FiredParticle::FACE_CAMERA_VELOCITY ||
                               p.m_iOrientation == FiredParticle::ALONG_VELOCITY;
    Vector3 velocity = alongVelocity ? LoadHalf3(r.velocity) : Vector3(0.0f, 0.0f, 0.0f);
    if (relative) {
      position = Vector3TransformCoord(position, M);
      if (alongVelocity)
        velocity = Vector3(velocity.x * M.m[0][0] + velocity.y * M.m[1][0] + velocity.z * M.m[2][0],
                           velocity.x * M.m[0][1] + velocity.y * M.m[1][1] + velocity.z * M.m[2][1],
                           velocity.x * M.m[0][2] + velocity.y * M.m[1][2] + velocity.z * M.m[2][2]);
    }
    const Vector3 toCam = position - camera;
    Vector3 up = worldUp, axis = toCam;
    switch (p.m_iOrientation) {
      case FiredParticle::FACE_CAMERA_VELOCITY:
        // This up is perpendicular to the view and the velocity, so the right vector computed from
        // it follows the velocity as seen by the camera. A velocity of 0 or one along the view
        // falls back to the world's up.
        up = NormalisedOr(Vector3Cross(toCam, velocity), worldUp);
        break;
      case FiredParticle::ALONG_VELOCITY:
        axis = velocity;
        break;
      case FiredParticle::FIXED:
        axis = p.m_vOrientationVector;
        break;
      default:
        break;
    }
    axis = NormalisedOr(axis, Vector3(0.0f, 0.0f, 1.0f));
    // When up and axis almost coincide their cross product is close to zero and gives no usable
    // direction, so another up is taken.
    if (std::fabs(Vector3Dot(up, axis)) > 0.99f) up = Vector3(0.0f, 0.0f, 1.0f);
    Vector3 right = NormalisedOr(Vector3Cross(up, axis), Vector3(1.0f, 0.0f, 0.0f));
    // Up comes out pointing down the quad. With axis (0, 0, 1) and world up, right is (1, 0, 0)
    // and up becomes (0, -1, 0), so the first corner, position - (right + up) * h, is an upper one
    // and gets texture coordinate (0, 0).
    up = NormalisedOr(Vector3Cross(right, axis), up);
    // An unturned particle keeps its axes (cos 0 = 1, sin 0 = 0).
    if ((p.m_iOrientation == FiredParticle::FACE_CAMERA || p.m_iOrientation == FiredParticle::FIXED) &&
        (r.rotation.bits & 0x7FFFu) != 0) {
      const float angle = HalfValue(r.rotation);
      const float c = std::cos(angle), s = std::sin(angle);
      // Kept apart because the next line still needs the old right vector.
      const Vector3 turnedRight = right * c + up * s;
      up = up * c - right * s;
      right = turnedRight;
    }
    const float h = (HalfValue(r.size) + HalfValue(r.sizeOffset)) * 0.5f;
    const Vector3 corners[4] = {position - (right + up) * h, position + (right - up) * h,
                                position + (up - right) * h, position + (right + up) * h};
    const uint32_t colour = uint32_t(r.color[0]) << rs | uint32_t(r.color[1]) << gs | uint32_t(r.color[2]) << bs |
                            uint32_t(r.color[3]) << as;
    const float span = HalfValue(r.lifeSpan);
    // With an AnimSpeed all particles share the instance's clock, which starts at a random value.
    // Without one each particle passes its own age, so a material can run through its frames once
    // per life.
    const float second = p.m_fAnimSpeed != 0.0f ? p.m_fAnimSpeed * m_fClock
                                                : (span > 0.0f ? 1.0f - HalfValue(r.lifeLeft) / span : 1.0f);
    for (int k = 0; k < 4; ++k) {
      v[k].x = corners[k].x, v[k].y = corners[k].y, v[k].z = corners[k].z;
      v[k].color = colour;
      v[k].u0 = uv[k][0], v[k].v0 = uv[k][1];
      v[k].u1 = second, v[k].v1 = 1.0f;
    }
  }
}

// Asks for the whole region when this instance is in the pass and its material reads the scene; no
// smaller area is worked out from the particles.
void FiredParticleInstance::AddSceneReads(uint32_t passMask, ScreenRegion& region) {
  const auto* system = GetSystem();
  if ((m_uRenderMask & passMask) && system && region.ReadBy(system->m_pMaterial)) region.SetWhole();
}

// Builds the quads afresh on each call because they depend on the camera. Systems with a mesh
// effect leave here early, since the effects stand in for the quads. Without an active camera the
// quads face the origin.
void FiredParticleInstance::Render() {
  if (!IsLoaded() || m_iUsedSlots <= 0) return;
  FiredParticle* system = GetSystem();
  if (!system) {
    CV_LOG(LOG_ERROR, "FiredParticleInstance::Render(139)->ERROR: %s", "Invalid Master");
    return;
  }
  if (system->m_pMeshEffect) return;
  Renderer* renderer = Renderer::Get();
  ParticleManager* manager = ParticleManager::Get();
  if (!renderer || !manager) return;
  Vector3 camera(0.0f, 0.0f, 0.0f);
  if (SceneManager* scenes = SceneManager::Get())
    if (Scene* scene = scenes->GetCurrentScene())
      if (Entity* eye = scene->GetActiveCamera()) {
        const Matrix world = eye->GetWorldMatrix();
        camera = Vector3(world.m[3][0], world.m[3][1], world.m[3][2]);
      }
  // Also sets m_uFirstVertex, the start of this block in the shared buffer. DrawSubset uses it as
  // the base vertex, so it must not be drawn before this has run.
  void* vertices = manager->AllocateVertices(4 * uint32_t(m_iUsedSlots), m_uFirstVertex);
  if (!vertices) return;
  WriteVertices(camera, static_cast<Vertex*>(vertices));
  // The buffer has to be unmapped before the draw below reads from it.
  manager->UnmapVertices();
  // WriteVertices has already put the positions in world space, so the world matrix must be the
  // identity or they would be moved twice.
  renderer->SetMatrix(Renderer::MATRIX_WORLD, Matrix());
  renderer->SetPrimitiveType(3);
  renderer->SetVertexBuffer(manager->GetCPUVertexBuffer(), 0);
  renderer->SetIndexBuffer(manager->GetQuadIndexBuffer());
  renderer->SetVertexFormat(4, 0, 0);
  if (system->m_pMaterial) {
    // The forced mode applies to this material's draw and is put back right after it, so later
    // draws keep their own culling.
    renderer->SetForceCullMode(0);
    system->m_pMaterial->Render(this, 0);
    renderer->SetForceCullMode(-1);
  }
}

// Each slot takes six indices for two triangles over four vertices: 10 slots draw 60 indices over
// 40 vertices. The shared quad indices are moved to this instance's block by the base vertex.
void FiredParticleInstance::DrawSubset(uint32_t) {
  Renderer* renderer = Renderer::Get();
  if (renderer && m_iUsedSlots > 0)
    renderer->DrawIndexed(6 * uint32_t(m_iUsedSlots), 0, static_cast<int32_t>(m_uFirstVertex), 0);
}
