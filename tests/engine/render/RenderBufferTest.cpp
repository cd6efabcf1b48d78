// The back-end neutral render buffer: sizes, maps and writes on its CPU copy.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/foundation/LogCapture.h"
#include "engine/render/RenderBuffer.h"

namespace CorvaneTest {
namespace {

using Corvane::RenderBuffer;

// Builds render buffers without a renderer or a device, then reads sizes, writes or maps ranges
// and releases them, comparing the result with what GetData returns. The vertex constructor takes
// a count and a format, the index constructor takes data and a count. Ten vertices of 80 bytes
// give the 800 bytes expected here.
TEST(RenderBufferNeutral, SizesFollowTheFormatAndIndexWidth) {
  RenderBuffer vertices(0, 10, 9, nullptr);
  EXPECT_EQ(80u, vertices.GetElementSize());
  EXPECT_EQ(80u, vertices.GetStride());
  EXPECT_EQ(800u, vertices.GetByteSize());
  EXPECT_EQ(uint32_t(RenderBuffer::KIND_VERTEX), vertices.GetKind());
  EXPECT_TRUE(vertices.IsReady());
  RenderBuffer small(0, nullptr, 6);
  RenderBuffer wide(RenderBuffer::CF_INDEX32, nullptr, 6);
  EXPECT_EQ(2u, small.GetElementSize());
  EXPECT_EQ(4u, wide.GetElementSize());
  EXPECT_EQ(uint32_t(RenderBuffer::KIND_INDEX), wide.GetKind());
}

TEST(RenderBufferNeutral, WriteAndMapWorkOnTheCopy) {
  const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
  RenderBuffer buffer(0, indices, 6);
  ASSERT_NE(nullptr, buffer.GetData());
  EXPECT_EQ(0, std::memcmp(indices, buffer.GetData(), sizeof(indices)));
  const uint16_t patch[2] = {7, 8};
  // Offset and count are in elements: (2, 2) replaces indices 2 and 3, and index 4 keeps its old
  // value 1.
  EXPECT_TRUE(buffer.Write(2, 2, patch, RenderBuffer::MF_WRITE));
  const uint16_t* data = reinterpret_cast<const uint16_t*>(buffer.GetData());
  EXPECT_EQ(7, data[2]);
  EXPECT_EQ(8, data[3]);
  EXPECT_EQ(1, data[4]);
  // With MF_BYTES both numbers are bytes: 4 to 10 of the 12 bytes, which starts at index 2.
  uint8_t* bytes = static_cast<uint8_t*>(buffer.Map(4, 6, RenderBuffer::MF_WRITE | RenderBuffer::MF_BYTES));
  ASSERT_EQ(buffer.GetData() + 4, bytes);
  EXPECT_TRUE(buffer.IsMapped());
  EXPECT_TRUE(buffer.Unmap());
  EXPECT_FALSE(buffer.Unmap());
}

TEST(RenderBufferNeutral, MapsOutsideTheBufferAreRefused) {
  Corvane::Test::ScopedLogCapture log;
  RenderBuffer buffer(0, nullptr, 4);
  // Elements 2 to 7 do not fit in a buffer of 4.
  EXPECT_EQ(nullptr, buffer.Map(2, 5, RenderBuffer::MF_WRITE));
  // Four 2-byte indices are 8 bytes, so 9 is one too many.
  EXPECT_EQ(nullptr, buffer.Map(0, 9, RenderBuffer::MF_WRITE | RenderBuffer::MF_BYTES));
  const uint16_t values[3] = {1, 2, 3};
  EXPECT_FALSE(buffer.Write(3, 3, values, RenderBuffer::MF_WRITE));
  EXPECT_TRUE(log.Contains("Mapping outside buffer", Corvane::LOG_ERROR));
  EXPECT_NE(nullptr, buffer.Map(0, 0, RenderBuffer::MF_WRITE)) << "0 and 0: the whole buffer";
}

TEST(RenderBufferNeutral, ReleaseKeepsTheCopyOnlyWhenAFlagAsks) {
  const uint16_t indices[3] = {0, 1, 2};
  RenderBuffer plain(0, indices, 3);
  plain.Release();
  EXPECT_EQ(nullptr, plain.GetData());
  EXPECT_FALSE(plain.IsReady());
  // Each flag is tried alone, since any one of the three is enough to keep the copy.
  for (uint32_t flag : {RenderBuffer::CF_KEEP_ON_RELEASE, RenderBuffer::CF_KEEP_COPY, RenderBuffer::CF_DYNAMIC}) {
    RenderBuffer kept(flag, indices, 3);
    kept.Release();
    EXPECT_NE(nullptr, kept.GetData()) << flag;
  }
}

}  // namespace
}  // namespace CorvaneTest
