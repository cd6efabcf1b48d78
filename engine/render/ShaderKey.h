// Shader permutations: the 16-byte key that names one compiled piece of code
// of a shader text, the target slot (shader model and quality) it is compiled
// for, and the sets of define masks materials enumerate ahead of drawing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>

namespace Corvane {

struct ShaderKey {
  uint16_t vertexElements = 0;  // vertex-format element bits
  uint16_t passFlags = 0;       // render-pass bits (colour-write mode)
  uint32_t reserved = 0;        // never compared
  uint64_t defines = 0;         // bit i: entry i of the caller's define-name table

  // Pixel shaders see only TANGENT and COLOR2 of the vertex elements.
  static constexpr uint16_t PIXEL_ELEMENT_MASK = 0x14;

  bool operator<(const ShaderKey& other) const {
    if (vertexElements != other.vertexElements) return vertexElements < other.vertexElements;
    if (passFlags != other.passFlags) return passFlags < other.passFlags;
    return defines < other.defines;
  }
  bool operator==(const ShaderKey& other) const {
    return vertexElements == other.vertexElements && passFlags == other.passFlags && defines == other.defines;
  }
  bool operator!=(const ShaderKey& other) const { return !(*this == other); }
  // The key a pixel shader uses.
  ShaderKey ForPixelShader() const {
    ShaderKey key = *this;
    key.vertexElements &= PIXEL_ELEMENT_MASK;
    return key;
  }
};
static_assert(sizeof(ShaderKey) == 16, "the key is stored as 16 bytes");

struct ShaderVariantSlot {
  uint8_t shaderModel = 0;  // 0 none, 2, 3
  uint8_t quality = 0;      // 0 low, 1 medium, 2 high

  static constexpr uint32_t TABLES = 12;
  uint32_t TableIndex() const { return uint32_t(shaderModel) * 3u + quality; }
  bool IsValid() const { return shaderModel <= 3 && quality <= 2; }
  // In files: the shader model in the low byte, the quality in the high byte.
  uint16_t Packed() const { return static_cast<uint16_t>(shaderModel | (quality << 8)); }
  static ShaderVariantSlot FromPacked(uint16_t packed) {
    return ShaderVariantSlot{static_cast<uint8_t>(packed & 0xFF), static_cast<uint8_t>(packed >> 8)};
  }
  bool operator==(const ShaderVariantSlot& other) const {
    return shaderModel == other.shaderModel && quality == other.quality;
  }
};

// Define masks in ascending order, without duplicates.
using ShaderPermutationSet = std::set<uint64_t>;

// Names of the vertex-element bits (bit value 1 << i) and of the pass flags; null where none.
constexpr uint32_t SHADER_ELEMENT_NAMES = 15;
constexpr uint32_t SHADER_PASS_FLAG_NAMES = 16;
const char* GetShaderElementName(uint32_t bit);
const char* GetShaderPassFlagName(uint32_t bit);

void SetShaderKeyBit(ShaderKey& key, uint32_t n, bool flag);
bool IsShaderKeyBitSet(const ShaderKey& key, uint32_t n);

// Adds feature bit b to the keys of the set it may join (see the .cpp).
void AddShaderPermutationBit(ShaderPermutationSet& set, uint32_t b, uint64_t combineWith, uint64_t exclude);
// AddShaderPermutationBit for every bit of bits, lowest first.
void AddShaderPermutations(ShaderPermutationSet& set, uint64_t bits, uint64_t combineWith, uint64_t exclude);

// The define names of a key, one per 64-byte slot of slots (at most maxSlots):
// vertex elements, then defineNames[i] for each define bit (only with a table),
// then the pass flags. Names longer than 63 characters are cut. Returns the count.
constexpr size_t SHADER_DEFINE_SLOT_BYTES = 64;
constexpr size_t SHADER_DEFINE_SLOTS = 256;
uint32_t BuildShaderDefineList(const ShaderKey& key, char (*slots)[SHADER_DEFINE_SLOT_BYTES], size_t maxSlots,
                               const char* const* defineNames);

}  // namespace Corvane
