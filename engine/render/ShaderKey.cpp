/*
 * Translates shader keys into define names and grows the sets of define masks that can be compiled
 * ahead of drawing. BuildShaderDefineList walks the three bit fields of a key and passes each name
 * to PutName, which guards the slot array. AddShaderPermutations applies one feature bit after
 * another to the same set, so later bits combine with keys that earlier bits produced.
 */
#include "engine/render/ShaderKey.h"

#include <cstring>
#include <vector>

namespace Corvane {

namespace {

const char* const kElementNames[SHADER_ELEMENT_NAMES] = {
    "POSITION", "NORMAL", "TANGENT", "COLOR", "COLOR2", "UV0", "UV1", "UV2", "UV3", "SKIN",
    "SECONDARY_1XFLOAT1", "SECONDARY_1XFLOAT4", "SECONDARY_2XFLOAT4", "SECONDARY_3XFLOAT4", "SECONDARY_4XFLOAT4"};

// Bit 0 has an empty name and is never set; bits 4 to 15 have none.
const char* const kPassFlagNames[SHADER_PASS_FLAG_NAMES] = {
    "", "COLOR_WRITE_DISABLED", "DEPTH_AS_RED", "VIEW_LENGTH_AS_RED", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Null and empty names take no slot, and names beyond maxSlots are dropped, so a full array
// shortens the list without any error.
bool PutName(char (*slots)[SHADER_DEFINE_SLOT_BYTES], size_t maxSlots, uint32_t& count, const char* name) {
  if (!name || !*name || count >= maxSlots) return false;
  std::strncpy(slots[count], name, SHADER_DEFINE_SLOT_BYTES - 1);
  // strncpy writes no terminator when the name fills the space it is given.
  slots[count][SHADER_DEFINE_SLOT_BYTES - 1] = '\0';
  ++count;
  return true;
}

}  // namespace

const char* GetShaderElementName(uint32_t bit) { return bit < SHADER_ELEMENT_NAMES ? kElementNames[bit] : nullptr; }
const char* GetShaderPassFlagName(uint32_t bit) {
  return bit < SHADER_PASS_FLAG_NAMES ? kPassFlagNames[bit] : nullptr;
}

void SetShaderKeyBit(ShaderKey& key, uint32_t n, bool flag) {
  // Shifting a 64-bit value by 64 or more is undefined.
  if (n > 63) return;
  const uint64_t bit = uint64_t(1) << n;
  key.defines = flag ? (key.defines | bit) : (key.defines & ~bit);
}

bool IsShaderKeyBitSet(const ShaderKey& key, uint32_t n) { return n < 64 && ((key.defines >> n) & 1u) != 0; }

// The zero key always yields the bare feature; other keys gain it only when
// they share a bit with combineWith and none with exclude.
void AddShaderPermutationBit(ShaderPermutationSet& set, uint32_t b, uint64_t combineWith, uint64_t exclude) {
  if (b > 63) return;
  const uint64_t bit = uint64_t(1) << b;
  // New keys are gathered apart from the set, because inserting during the loop would let it visit
  // keys it had just added.
  std::vector<uint64_t> added;
  // Adds the feature alone even when the set lacks the zero key, provided combineWith contains the
  // bit itself.
  if ((bit & combineWith) == bit && (bit & exclude) == 0) added.push_back(bit);
  for (uint64_t key : set) {
    if (key != 0 && (key & combineWith) == 0) continue;
    if ((key & exclude) != 0) continue;
    added.push_back(key | bit);
  }
  // Existing keys stay, and duplicates vanish in the set. From {0, 1} with b = 1, combineWith = 1
  // and exclude = 0, key 0 gives 2 and key 1 gives 3, so the result is {0, 1, 2, 3}.
  set.insert(added.begin(), added.end());
}

void AddShaderPermutations(ShaderPermutationSet& set, uint64_t bits, uint64_t combineWith, uint64_t exclude) {
  for (uint32_t b = 0; b < 64; ++b)
    if ((bits >> b) & 1u) AddShaderPermutationBit(set, b, combineWith, exclude);
}

// Slots fill in a fixed order without gaps: vertexElements 0x21 with passFlags 2 and no table
// gives POSITION, UV0, COLOR_WRITE_DISABLED and returns 3.
uint32_t BuildShaderDefineList(const ShaderKey& key, char (*slots)[SHADER_DEFINE_SLOT_BYTES], size_t maxSlots,
                               const char* const* defineNames) {
  uint32_t count = 0;
  if (!slots) return 0;
  for (uint32_t bit = 0; bit < SHADER_ELEMENT_NAMES; ++bit)
    if ((key.vertexElements >> bit) & 1u) PutName(slots, maxSlots, count, kElementNames[bit]);
  if (defineNames) {
    // The table ends with a null entry: bits past it have no name (and are not read).
    uint32_t names = 0;
    while (names < 64 && defineNames[names]) ++names;
    for (uint32_t bit = 0; bit < names; ++bit)
      if ((key.defines >> bit) & 1u) PutName(slots, maxSlots, count, defineNames[bit]);
  }
  for (uint32_t bit = 0; bit < SHADER_PASS_FLAG_NAMES; ++bit)
    if ((key.passFlags >> bit) & 1u) PutName(slots, maxSlots, count, kPassFlagNames[bit]);
  return count;
}

}  // namespace Corvane
