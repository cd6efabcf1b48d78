// The slot that hands message 118 from the path task's thread to the main
// thread: whole values only, the newest wins, each taken once. Also built
// under ThreadSanitizer (test_game_net_tsan).
#include "game/net/LockedSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST(LockedSlot, AWorkerThreadsValuesArriveWholeAndOnce) {
  LockedSlot<std::vector<uint8_t>> slot;
  std::atomic<bool> done{false};
  constexpr int32_t PUTS = 5000;
  std::thread worker([&] {
    for (int32_t i = 1; i <= PUTS; ++i) {
      // Every byte of a value is the same: a torn value would mix two.
      slot.Put(std::vector<uint8_t>(1 + i % 64, static_cast<uint8_t>(i)));
    }
    done = true;
  });
  int32_t taken = 0, last = 0;
  bool torn = false;
  auto takeOne = [&] {
    std::vector<uint8_t> value;
    if (!slot.Take(&value)) return;
    ++taken;
    for (uint8_t b : value) torn = torn || b != value[0];
    last = value[0];
    std::vector<uint8_t> peeked = slot.Peek();
    for (uint8_t b : peeked) torn = torn || b != peeked[0];
  };
  while (!done) takeOne();
  worker.join();
  takeOne();
  EXPECT_FALSE(torn);
  EXPECT_GT(taken, 0);
  EXPECT_LE(taken, PUTS);
  EXPECT_EQ(last, static_cast<uint8_t>(PUTS)) << "the newest value is the one left";
  EXPECT_EQ(slot.GetPuts(), static_cast<uint32_t>(PUTS));
  std::vector<uint8_t> none{9};
  EXPECT_FALSE(slot.Take(&none)) << "a value is taken once";
  EXPECT_EQ(none, std::vector<uint8_t>{9});
}
