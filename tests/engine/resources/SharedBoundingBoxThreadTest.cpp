// The shared bounding box read while other threads write it: every read is
// the whole of one box written, never a mix of two. (Also built under
// ThreadSanitizer, which reports any access the sequence does not order.)
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/resources/EntityTransform.h"

using namespace Corvane;

namespace {

// Box k: all six values k (negative for the second writer).
void SetBox(SharedBoundingBox& shared, float k) { shared.Set(Vector3(k, k, k), Vector3(k, k, k)); }

bool Whole(const BoundingBox& box) {
  const float k = box.vMin.x;
  return box.vMin.y == k && box.vMin.z == k && box.vMax.x == k && box.vMax.y == k && box.vMax.z == k;
}

}  // namespace

TEST(SharedBoundingBox, ReadsGiveWholeBoxesWhileTwoThreadsWrite) {
  SharedBoundingBox shared;
  SetBox(shared, 0.0f);
  constexpr int kWrites = 20000;
  std::atomic<int> writersLeft{2};
  std::atomic<int> torn{0}, reads{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w)
    threads.emplace_back([&, w] {
      const float sign = w == 0 ? 1.0f : -1.0f;
      for (int k = 1; k <= kWrites; ++k) SetBox(shared, sign * float(k));
      writersLeft.fetch_sub(1);
    });
  for (int r = 0; r < 2; ++r)
    threads.emplace_back([&] {
      // Each writer's boxes only grow in size: a read never goes back on one.
      float lastUp = 0.0f, lastDown = 0.0f;
      do {
        const BoundingBox box = shared.Get();
        reads.fetch_add(1, std::memory_order_relaxed);
        if (!Whole(box)) {
          torn.fetch_add(1);
          continue;
        }
        const float k = box.vMin.x;
        if (k > 0.0f) {
          if (k < lastUp) torn.fetch_add(1);
          lastUp = k;
        } else if (k < 0.0f) {
          if (k > lastDown) torn.fetch_add(1);
          lastDown = k;
        }
      } while (writersLeft.load() > 0);
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_GT(reads.load(), 0);
  const BoundingBox last = shared.Get();
  EXPECT_TRUE(Whole(last));
  EXPECT_EQ(std::abs(last.vMin.x), float(kWrites));
}
