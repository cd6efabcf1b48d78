// The messages' bit stream: values of any width go out most significant bit
// first and come back in order, multi-byte values in network byte order; a
// read past the end fails and reads nothing; quantised floats keep their
// range ends exact and clamp what lies outside.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/foundation/BitStream.h"

namespace {

TEST(BitStream, ValuesOfAnyWidthComeBackInOrder) {
  BitStream stream;
  stream.WriteBits(0x5, 3);
  stream.WriteU16(0xBEEF);
  stream.WriteBits(1, 1);
  stream.WriteU32(0x01020304);
  stream.WriteU8(0x86);
  EXPECT_EQ(stream.GetNumberOfBitsUsed(), 3u + 16u + 1u + 32u + 8u);
  EXPECT_EQ(stream.GetNumberOfBytesUsed(), 8u);
  uint32_t three = 0, one = 0, word = 0;
  uint16_t half = 0;
  uint8_t byte = 0;
  ASSERT_TRUE(stream.ReadBits(3, &three));
  ASSERT_TRUE(stream.ReadU16(&half));
  ASSERT_TRUE(stream.ReadBits(1, &one));
  ASSERT_TRUE(stream.ReadU32(&word));
  ASSERT_TRUE(stream.ReadU8(&byte));
  EXPECT_EQ(three, 0x5u);
  EXPECT_EQ(half, 0xBEEF);
  EXPECT_EQ(one, 1u);
  EXPECT_EQ(word, 0x01020304u);
  EXPECT_EQ(byte, 0x86);
  EXPECT_EQ(stream.GetNumberOfUnreadBits(), 0u);
}

TEST(BitStream, WholeBytesGoOutInNetworkOrder) {
  BitStream stream;
  stream.WriteU8(134);
  stream.WriteU32(5401);
  stream.WriteU16(0x1234);
  const std::vector<uint8_t> expected{134, 0x00, 0x00, 0x15, 0x19, 0x12, 0x34};
  EXPECT_EQ(stream.GetData(), expected);
  // Read from received bytes.
  BitStream received(expected.data(), expected.size());
  uint8_t id = 0;
  uint32_t box = 0;
  ASSERT_TRUE(received.ReadU8(&id));
  ASSERT_TRUE(received.ReadU32(&box));
  EXPECT_EQ(id, 134);
  EXPECT_EQ(box, 5401u);
}

TEST(BitStream, AReadPastTheEndFailsAndReadsNothing) {
  const uint8_t bytes[] = {0xAB, 0xCD, 0xEF};
  BitStream stream(bytes, sizeof bytes);
  uint32_t word = 7;
  EXPECT_FALSE(stream.ReadU32(&word));
  EXPECT_EQ(word, 7u);
  EXPECT_EQ(stream.GetReadOffset(), 0u) << "a failed read leaves the position";
  uint16_t half = 0;
  ASSERT_TRUE(stream.ReadU16(&half));
  EXPECT_EQ(half, 0xABCD);
  EXPECT_FALSE(stream.IgnoreBits(9));
  EXPECT_TRUE(stream.IgnoreBits(8));
  uint8_t byte = 0;
  EXPECT_FALSE(stream.ReadU8(&byte));
  EXPECT_FALSE(stream.ReadBits(0, nullptr)) << "no zero-width reads";
  EXPECT_FALSE(stream.ReadBits(33, nullptr));
}

struct QuantCase {
  float value;
  uint32_t sent;
  float read;
};

TEST(QuantizedFloat, EightBitsOverPlusMinusFour) {
  const QuantCase cases[] = {
      {1.0f, 159, 0.9882f}, {0.0f, 128, 0.0157f}, {4.0f, 255, 4.0f},   {-4.0f, 0, -4.0f},
      {9.0f, 255, 4.0f},    {-9.0f, 0, -4.0f},    {std::numeric_limits<float>::quiet_NaN(), 0, -4.0f},
  };
  for (const QuantCase& c : cases) {
    BitStream stream;
    WriteQuantizedFloat(c.value, -4.0f, 4.0f, 8, stream);
    ASSERT_EQ(stream.GetNumberOfBitsUsed(), 8u);
    EXPECT_EQ(stream.GetData()[0], c.sent) << c.value;
    const float read = ReadQuantizedFloat(-4.0f, 4.0f, 8, stream);
    EXPECT_NEAR(read, c.read, 0.00005f) << c.value;
  }
  // Right-aligned narrower widths.
  BitStream stream;
  WriteQuantizedFloat(0.5f, 0.0f, 1.0f, 3, stream);
  uint32_t q = 0;
  ASSERT_TRUE(stream.ReadBits(3, &q));
  EXPECT_EQ(q, 4u) << "0.5 x 7 + 0.5 truncates to 4";
}

TEST(QuantizedFloat, AFailedReadGivesTheRangeStart) {
  BitStream empty;
  float value = 99.0f;
  EXPECT_FALSE(ReadQuantizedFloat(-4.0f, 4.0f, 8, empty, &value));
  EXPECT_FLOAT_EQ(value, -4.0f);
  EXPECT_FLOAT_EQ(ReadQuantizedFloat(-4.0f, 4.0f, 8, empty), -4.0f);
}

}  // namespace
