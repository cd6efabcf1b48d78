// Constant buffers, shared byte blocks, the byte buffer and the
// fixed-function helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/render/DataBlock.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/ShaderFixedFunction.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

TEST(ShaderConstantBuffer, RoundsToRegistersAndWritesAtMostItsSize) {
  ShaderConstantBuffer* buffer = new ShaderConstantBuffer();
  // Registers are 16 bytes: 36 bytes need two and a quarter, so three are allocated, 48 bytes.
  buffer->Allocate(36);
  EXPECT_EQ(48u, buffer->GetBufferSize());
  std::vector<uint8_t> source(100);
  // The bytes run from 1 to 100 and none is 0, so a byte that was not copied stands out against
  // the zeroed buffer.
  for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i + 1);
  // A length of 0 means the whole buffer and 100 is cut to its size, so both must copy exactly 48
  // bytes. Zeroing before each pass keeps the bytes of the first length from passing for those of
  // the second.
  for (uint32_t length : {0u, 100u}) {
    std::vector<uint8_t> zero(48, 0);
    buffer->Write(zero.data(), 48);
    buffer->Write(source.data(), length);
    EXPECT_EQ(0, std::memcmp(buffer->GetBytes(), source.data(), 48)) << length;
  }
  // source[50] is 51 and lands at offset 0; offset 4 lies behind the four written bytes and keeps
  // the 5 of the full write.
  buffer->Write(source.data() + 50, 4);  // a shorter write leaves the rest
  EXPECT_EQ(51, buffer->GetBytes()[0]);
  EXPECT_EQ(5, buffer->GetBytes()[4]);
  EXPECT_TRUE(buffer->IsReady());
  buffer->Release();
}

TEST(DataBlock, SharesCountsAndFreesOwnedBytesWithTheLastHandle) {
  DataBlock empty;
  EXPECT_EQ(1, empty.GetShareCount());
  EXPECT_EQ(0u, empty.GetSize());
  EXPECT_TRUE(empty.IsOwned());

  DataBlock a;
  const char text[] = "code";
  // sizeof counts the terminator, five bytes in all, which lets the block be compared as a C
  // string at the end.
  a.Assign(sizeof(text), text);
  DataBlock b = a;
  EXPECT_EQ(2, a.GetShareCount());
  EXPECT_EQ(a.GetData(), b.GetData());
  b = a;  // the same bytes: no count changes
  EXPECT_EQ(2, a.GetShareCount());
  // Self-assignment must not let go of the bytes on the way to taking them again; the count stays
  // at 2.
  a = a;
  EXPECT_EQ(2, a.GetShareCount());
  // A handle that was released answers 0, while a newly made one answers 1. The bytes live on in
  // the other handle.
  b.Release();
  EXPECT_EQ(1, a.GetShareCount());
  EXPECT_EQ(0, b.GetShareCount());
  EXPECT_STREQ("code", reinterpret_cast<const char*>(a.GetData()));
}

TEST(DataBlock, BorrowedBytesAreNeverFreed) {
  static char borrowed[8] = "static";
  {
    DataBlock block;
    // The false marks the bytes as borrowed, and the copy inherits that. Both handles end with
    // this scope, and the array is static, not from the heap, so neither may free it.
    block.Adopt(borrowed, sizeof(borrowed), false);
    DataBlock copy = block;
    EXPECT_FALSE(copy.IsOwned());
  }
  EXPECT_STREQ("static", borrowed);  // still there (a free would have crashed under the sanitizer)
}

TEST(ByteBuffer, GrowsToPowersOfTwoAndKeepsItsBytes) {
  ByteBuffer buffer;
  EXPECT_EQ(0u, buffer.GetCapacity());
  // 32 is the smallest capacity; beyond it the next power of two is taken, so 33 bytes give 64.
  buffer.Resize(5);
  EXPECT_EQ(32u, buffer.GetCapacity());
  EXPECT_EQ(5u, buffer.GetSize());
  std::memcpy(buffer.GetData(), "abcde", 5);
  buffer.Resize(33);
  EXPECT_EQ(64u, buffer.GetCapacity());
  EXPECT_EQ(0, std::memcmp(buffer.GetData(), "abcde", 5));
  // Offset 40 lies in the newly gained part, which has to read as zero.
  EXPECT_EQ(0, buffer.GetData()[40]);
  const uint8_t* before = buffer.GetData();
  // 64 bytes fit the capacity exactly, so nothing is reallocated and pointers taken earlier stay
  // valid.
  buffer.Resize(64);
  EXPECT_EQ(64u, buffer.GetCapacity());
  EXPECT_EQ(64u, buffer.GetSize());
  EXPECT_EQ(before, buffer.GetData());
  // A smaller request changes nothing at all: the size stays 64 too, not just the capacity.
  buffer.Resize(10);  // never shrinks
  EXPECT_EQ(64u, buffer.GetSize());
  buffer.Resize(64 + 64);
  EXPECT_EQ(128u, buffer.GetCapacity());
}

TEST(FixedFunctionHelpers, ALightWrittenTwiceRaisesItsFlagOnce) {
  RendererFixedFunction ff;
  // Lowered by hand so that the 1 seen below can only come from the call.
  ff.m_aLightChanged[2] = 0;
  SetFixedLight(2, 1, ff, Vector3(0, -1, 0), Vector3(1, 2, 3), Vector3(1, 1, 1), 10.0f, 0.0f);
  EXPECT_EQ(1, ff.m_aLightSet[2]);
  EXPECT_EQ(1, ff.m_aLightChanged[2]);  // newly set
  ff.m_aLightChanged[2] = 0;            // the back end applied it
  SetFixedLight(2, 1, ff, Vector3(0, -1, 0), Vector3(1, 2, 3), Vector3(1, 1, 1), 10.0f, 0.0f);
  EXPECT_EQ(0, ff.m_aLightChanged[2]);
  // Only the range differs, 11 instead of 10, and one changed value is enough to raise the flag.
  SetFixedLight(2, 1, ff, Vector3(0, -1, 0), Vector3(1, 2, 3), Vector3(1, 1, 1), 11.0f, 0.0f);
  EXPECT_EQ(1, ff.m_aLightChanged[2]);
  EXPECT_EQ(11.0f, ff.m_aLights[2].fRange);
  SetFixedLight(8, 1, ff, Vector3(), Vector3(), Vector3(), 1.0f, 0.0f);  // no slot 8: nothing happens
}

TEST(FixedFunctionHelpers, MaterialAndFogFlags) {
  RendererFixedFunction ff;
  ff.m_bMaterialChanged = 0;
  // These values equal those of a new state, so nothing has changed and the flag stays down.
  SetFixedMaterial(ff, Vector3(0, 0, 0), Vector4(0, 0, 0, 0), Vector4(0, 0, 0, 0));
  EXPECT_EQ(0, ff.m_bMaterialChanged);
  // The second component of the first Vector4 arrives as diffuse green, 0.5, and the last of the
  // second Vector4 as the power, 8.
  SetFixedMaterial(ff, Vector3(0, 0, 0), Vector4(1, 0.5f, 0, 1), Vector4(1, 1, 1, 8));
  EXPECT_EQ(1, ff.m_bMaterialChanged);
  EXPECT_EQ(0.5f, ff.m_aDiffuse[1]);
  EXPECT_EQ(8.0f, ff.m_fPower);
  // -0 and +0 differ as bits.
  EXPECT_TRUE(Vector4Differs(Vector4(0, 0, 0, 0), Vector4(-0.0f, 0, 0, 0)));
  EXPECT_FALSE(Vector4Differs(Vector4(1, 2, 3, 4), Vector4(1, 2, 3, 4)));

  // Raised beforehand to show that the call overwrites the flag with the result of its own
  // comparison: black on black gives 0.
  ff.m_bFogColorChanged = 1;
  SetFixedFogColor(ff, Vector3(0, 0, 0));
  EXPECT_EQ(0, ff.m_bFogColorChanged);  // an earlier raised flag is not kept
  SetFixedFogColor(ff, Vector3(0.5f, 0, 0));
  EXPECT_EQ(1, ff.m_bFogColorChanged);
}

TEST(FixedFunctionHelpers, LookupsWithoutTheirProvidersAnswerNull) {
  // This test sets up no plugin tree, so the lookups find nobody to ask and have to return null
  // rather than fail.
  EXPECT_EQ(nullptr, GetLight(0));
  EXPECT_EQ(nullptr, GetShadowmapCamera(false));
  EXPECT_EQ(nullptr, GetShadowmapCamera(true));
}

}  // namespace
}  // namespace CorvaneTest
