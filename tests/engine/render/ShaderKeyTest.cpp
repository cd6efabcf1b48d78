// Shader keys: their order, the define lists they give and the expansion of
// permutation sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/render/Shader.h"
#include "engine/render/ShaderKey.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

ShaderKey Key(uint16_t elements, uint16_t pass, uint64_t defines, uint32_t reserved = 0) {
  ShaderKey key;
  key.vertexElements = elements;
  key.passFlags = pass;
  key.defines = defines;
  key.reserved = reserved;
  return key;
}

// BuildDefineList fills fixed-size slots and returns how many it used. Copying them into strings
// lets the tests compare both names and order. The name table is indexed by define bit and ends
// with a null pointer.
std::vector<std::string> Defines(const ShaderKey& key, const char* const* names) {
  char slots[SHADER_DEFINE_SLOTS][SHADER_DEFINE_SLOT_BYTES];
  const uint32_t count = Shader::BuildDefineList(key, slots, names);
  return std::vector<std::string>(slots, slots + count);
}

TEST(ShaderKey, OrdersByElementsThenPassThenDefinesIgnoringTheReservedWord) {
  // The larger define value must not outweigh the smaller element mask, since elements are
  // compared first.
  EXPECT_TRUE(Key(1, 0, 0xFFFF) < Key(2, 0, 0));
  EXPECT_FALSE(Key(2, 0, 0) < Key(1, 0, 0xFFFF));
  EXPECT_TRUE(Key(1, 2, 0) < Key(1, 4, 0));
  EXPECT_TRUE(Key(1, 2, 5) < Key(1, 2, 6));
  // Unsigned comparisons throughout.
  EXPECT_TRUE(Key(0x7FFF, 0, 0) < Key(0x8000, 0, 0));
  // Read as signed, the second value would be negative and sort before 1.
  EXPECT_TRUE(Key(1, 1, 1) < Key(1, 1, 0x8000000000000000ull));
  // The reserved word takes no part.
  EXPECT_FALSE(Key(1, 2, 3, 7) < Key(1, 2, 3, 0));
  EXPECT_FALSE(Key(1, 2, 3, 0) < Key(1, 2, 3, 7));
  // Equality has to ignore the reserved word as the order does; otherwise two keys could be
  // unequal while neither is less than the other.
  EXPECT_EQ(Key(1, 2, 3, 7), Key(1, 2, 3, 0));
}

TEST(ShaderKey, PixelShadersKeepOnlyTangentAndColor2) {
  // 0x14 is the mask that remains, bits 2 and 4. 0x21 has neither of them and therefore becomes 0.
  EXPECT_EQ(Key(0xFFFF, 2, 9).ForPixelShader(), Key(0x14, 2, 9));
  EXPECT_EQ(Key(0x0014, 2, 9).ForPixelShader(), Key(0xFFFF, 2, 9).ForPixelShader());
  EXPECT_EQ(0, Key(0x0021, 0, 0).ForPixelShader().vertexElements);
}

TEST(ShaderKey, KeyBitsSetAndClear) {
  ShaderKey key;
  SetShaderKeyBit(key, 0, true);
  SetShaderKeyBit(key, 63, true);
  EXPECT_EQ(0x8000000000000001ull, key.defines);
  EXPECT_TRUE(IsShaderKeyBitSet(key, 63));
  SetShaderKeyBit(key, 0, false);
  EXPECT_FALSE(IsShaderKeyBitSet(key, 0));
  // Valid bits are 0 to 63. Shifting a 64-bit value by 64 is undefined in C++, so the index has to
  // be checked before the shift; setting is ignored and asking answers false.
  SetShaderKeyBit(key, 64, true);  // no such bit
  EXPECT_EQ(0x8000000000000000ull, key.defines);
  EXPECT_FALSE(IsShaderKeyBitSet(key, 64));
}

TEST(ShaderKey, DefineListNamesElementsThenDefinesThenPassFlags) {
  static const char* const names[] = {"TEXTURE", "ALPHA_TEST", "FOG", nullptr};
  // Element bits 1, 8 and 32 give the first three names, define bits 0 and 2 pick entries 0 and 2
  // of the table, and pass flag 2 gives the last name.
  EXPECT_EQ((std::vector<std::string>{"POSITION", "COLOR", "UV0", "TEXTURE", "FOG", "COLOR_WRITE_DISABLED"}),
            Defines(Key(1 | 8 | 32, 2, 0b101), names));
  EXPECT_EQ((std::vector<std::string>{"SKIN", "SECONDARY_4XFLOAT4", "DEPTH_AS_RED", "VIEW_LENGTH_AS_RED"}),
            Defines(Key(512 | 16384, 4 | 8, 0), names));
  // No table: no define names, whatever the bits.
  EXPECT_EQ((std::vector<std::string>{"NORMAL"}), Defines(Key(2, 0, 0xFF), nullptr));
  EXPECT_TRUE(Defines(Key(0, 0, 0), names).empty());
  // Bits past the table's end are not looked up.
  EXPECT_EQ((std::vector<std::string>{"ALPHA_TEST"}), Defines(Key(0, 0, 0b10 | (1ull << 40)), names));
}

TEST(ShaderKey, LongDefineNamesAreCutToTheirSlot) {
  // A name of 100 characters is cut to 63, which leaves room for the terminator in its slot.
  const std::string longName(100, 'A');
  const char* const names[] = {longName.c_str(), nullptr};
  const std::vector<std::string> list = Defines(Key(0, 0, 1), names);
  ASSERT_EQ(1u, list.size());
  EXPECT_EQ(std::string(63, 'A'), list[0]);
}

// One row for AddShaderPermutations: the set before, the feature bits to add, the bits an existing
// key must share to be combined, the bits that forbid combining, and the set after.
struct ExpansionCase {
  ShaderPermutationSet start;
  uint64_t bits, combineWith, exclude;
  ShaderPermutationSet expected;
};

TEST(ShaderPermutations, SetExpansion) {
  // The bits are taken one after the other, and keys made by one bit take part in the next: {0}
  // with 0b111 grows to 2, 4 and then 8 keys. Key 0 combines even without a bit of combineWith:
  // {0, 8} with 0b1 and 0b100 gains 1 from key 0, while 8 shares nothing with 0b100 and gains no
  // 9. With exclude 0b10, key 2 gains no 3.
  const ExpansionCase cases[] = {
      {{0}, 0b11, ~0ull, 0, {0, 1, 2, 3}},
      {{0, 2}, 0b01, ~0ull, 0b10, {0, 1, 2}},
      {{0, 4}, 0, ~0ull, 0, {0, 4}},                 // no bits: unchanged
      {{}, 0b1, 0, 0, {}},                           // empty set, nothing combines
      {{0, 4}, 0b1, 0b100, 0, {0, 1, 4, 5}},         // the feature joins keys holding bit 2
      {{0, 8}, 0b1, 0b100, 0, {0, 1, 8}},            // ... and not others
      {{2}, 0b1, ~0ull, 0, {1, 2, 3}},               // the bare feature comes with B inside combineWith
      {{4}, 0b1, 0b100, 0, {4, 5}},                  // B outside combineWith: no bare feature
      {{0}, 0b11, ~0ull, 0b1, {0, 1, 2}},            // bit 1 never joins bit 0
      {{0}, 0b111, ~0ull, 0, {0, 1, 2, 3, 4, 5, 6, 7}},
  };
  for (const ExpansionCase& c : cases) {
    // The function changes the set in place, so it works on a copy and the row stays as written.
    ShaderPermutationSet set = c.start;
    AddShaderPermutations(set, c.bits, c.combineWith, c.exclude);
    EXPECT_EQ(c.expected, set) << "bits " << c.bits << " combine " << c.combineWith << " exclude " << c.exclude;
  }
}

TEST(ShaderPermutations, VariantSlotIndexAndPacking) {
  const ShaderVariantSlot slot{3, 2};
  EXPECT_EQ(11u, slot.TableIndex());
  // The first member goes into the low byte and the second into the high byte: 3 and 2 give
  // 0x0203.
  EXPECT_EQ(0x0203, slot.Packed());
  EXPECT_EQ(slot, ShaderVariantSlot::FromPacked(0x0203));
  // Unpacks to 4 and 3, which lies outside the valid slots; FromPacked itself does not refuse it,
  // the caller has to ask IsValid.
  EXPECT_FALSE(ShaderVariantSlot::FromPacked(0x0304).IsValid());
}

}  // namespace
}  // namespace CorvaneTest
