// Vertex format ids, masks and sizes, and the table of registered masks.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/render/VertexFormats.h"

namespace CorvaneTest {
namespace {

using Corvane::VertexFormats;

// The table of registered masks is shared by the whole process. Clearing it before and after each
// test makes ids start at 0x81 whichever tests ran earlier, and leaves nothing registered behind.
class VertexFormatTable : public ::testing::Test {
 protected:
  void SetUp() override { VertexFormats::ResetForTest(); }
  void TearDown() override { VertexFormats::ResetForTest(); }
};

// The low byte of a key is the format id, the next one the secondary kind. Kind k adds the bit
// 0x400 << (k - 1), so 5 | 2 << 8 gives 0x23 | 0x800 and 32 + 16 = 48 bytes. A size is the sum
// over the mask's bits: 0x2B is 12 + 12 + 4 + 8 = 36. Unknown ids give zero for both.
TEST(VertexFormatSizes, BuiltInFormatsAndSecondaryKinds) {
  struct Case {
    uint32_t key;
    uint32_t mask;
    uint32_t size;
  } cases[] = {
      {1, 0x1, 12},   {2, 0x9, 16},    {3, 0x39, 28},   {4, 0x69, 32},   {5, 0x23, 32},  {6, 0x2B, 36},
      {7, 0x223, 64}, {8, 0x27, 48},   {9, 0x227, 80},  {10, 0x2F, 52},  {11, 0x28, 12}, {0, 0x0, 0},
      {12, 0x0, 0},   {0x70, 0x0, 0},
      {5 | 2 << 8, 0x23 | 0x800, 48},  // one four-float vector in stream 1
      {3 << 8, 0x1000, 32},            // a secondary buffer of kind 3: two vectors
      {1 << 8, 0x400, 4},
      {5 << 8, 0x4000, 64},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.mask, VertexFormats::GetElementMask(c.key)) << std::hex << c.key;
    EXPECT_EQ(c.size, VertexFormats::GetVertexSize(c.key)) << std::hex << c.key;
  }
}

TEST(VertexFormatSizes, ElementNamesBelongToSingleBits) {
  EXPECT_STREQ("SECONDARY_1XFLOAT1", VertexFormats::GetElementName(0x400));
  EXPECT_STREQ("POSITION", VertexFormats::GetElementName(0x1));
  EXPECT_STREQ("SKIN", VertexFormats::GetElementName(0x200));
  // Two bits together, no bit and a bit without a name all give null, so callers must check before
  // printing.
  EXPECT_EQ(nullptr, VertexFormats::GetElementName(0x3));
  EXPECT_EQ(nullptr, VertexFormats::GetElementName(0));
  EXPECT_EQ(nullptr, VertexFormats::GetElementName(0x8000));
}

TEST_F(VertexFormatTable, RegistrationHandsOutIdsFrom0x81) {
  EXPECT_EQ(0u, VertexFormats::GetElementMask(0x81)) << "nothing registered yet";
  EXPECT_EQ(0x81u, VertexFormats::RegisterFormat(0x67));
  EXPECT_EQ(0x81u, VertexFormats::RegisterFormat(0x67)) << "a known mask keeps its id";
  // 0x69 is also the mask of built-in format 4, yet it gets an id of its own; the mask and size
  // read back are the same under both ids.
  EXPECT_EQ(0x82u, VertexFormats::RegisterFormat(0x69)) << "built-in masks are not reused";
  EXPECT_EQ(0x69u, VertexFormats::GetElementMask(0x82));
  EXPECT_EQ(32u, VertexFormats::GetVertexSize(0x82));
  EXPECT_EQ(0x69u | 0x800u, VertexFormats::GetElementMask(0x82 | 2 << 8));
}

TEST_F(VertexFormatTable, AFullTableRefusesNewMasks) {
  Corvane::Test::ScopedLogCapture log;
  uint32_t last = 0;
  // 64 different masks take the ids 0x81 to 0xC0 and fill the table. The next new mask gets 0,
  // which is never a registered id, and an error in the log.
  for (uint32_t mask = 1; mask <= 64; ++mask) last = VertexFormats::RegisterFormat(mask);
  EXPECT_EQ(0xC0u, last) << "ids run up to 0xC0, as far as the declaration tables reach";
  EXPECT_EQ(0u, VertexFormats::RegisterFormat(0x7FF));
  EXPECT_TRUE(log.Contains("Too many vertex formats", Corvane::LOG_ERROR));
  EXPECT_EQ(0xC0u, VertexFormats::RegisterFormat(64)) << "known masks still resolve";
}

TEST_F(VertexFormatTable, ThreadsRegisteringTogetherGetValidIds) {
  std::vector<std::thread> threads;
  std::vector<uint32_t> ids(8 * 6);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, &ids] {
      // Each thread writes only its own six places in ids, so the vector needs no lock; it is read
      // after all threads have joined.
      for (int i = 0; i < 6; ++i) ids[t * 6 + i] = VertexFormats::RegisterFormat(0x100 + uint32_t(i));
    });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t)
    for (int i = 0; i < 6; ++i) {
      // Which mask gets which id depends on the order of arrival, so the test checks that an id
      // leads back to its mask and expects no fixed number.
      const uint32_t id = ids[t * 6 + i];
      ASSERT_GE(id, 0x81u);
      EXPECT_EQ(0x100u + uint32_t(i), VertexFormats::GetElementMask(id));
    }
}

TEST_F(VertexFormatTable, OneMaskFromEightThreadsIsRegisteredOnce) {
  // Many rounds so the threads meet between the shared and the exclusive hold.
  for (int round = 0; round < 200; ++round) {
    // Without a fresh table the mask would be known from the second round on, and the threads
    // would no longer compete to add it.
    VertexFormats::ResetForTest();
    std::atomic<int> waiting{8};
    std::vector<uint32_t> ids(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([t, &ids, &waiting] {
        // Each thread counts itself in and waits until all eight have, so the registrations start
        // as close together as possible.
        waiting.fetch_sub(1);
        while (waiting.load() > 0) std::this_thread::yield();
        ids[t] = VertexFormats::RegisterFormat(0x167);
      });
    for (std::thread& thread : threads) thread.join();
    // The count reads 2 with a single mask registered; a second entry for the same mask would
    // raise it, even if all the ids agreed.
    ASSERT_EQ(2u, VertexFormats::GetRegisteredCount()) << "round " << round;
    for (uint32_t id : ids) ASSERT_EQ(0x81u, id) << "round " << round;
  }
}

}  // namespace
}  // namespace CorvaneTest
