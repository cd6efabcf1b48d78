// A master's box read on this thread while another thread loads the master
// again and again, as the loader threads do while the game draws.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "engine/resources/EntityResource.h"
#include "host/Waits.h"

namespace CorvaneTest {

inline bool SameBox(const Corvane::BoundingBox& a, const Corvane::BoundingBox& b) {
  return a.vMin.x == b.vMin.x && a.vMin.y == b.vMin.y && a.vMin.z == b.vMin.z && a.vMax.x == b.vMax.x &&
         a.vMax.y == b.vMax.y && a.vMax.z == b.vMax.z;
}

// Runs load `loads` times on a thread of its own while the box is read here:
// every read is the empty box or the loaded one, never parts of both.
inline void ExpectWholeBoxesWhileLoading(Corvane::EntityResource* resource, const std::function<void()>& load,
                                         int loads, const Corvane::BoundingBox& loaded) {
  std::atomic<int> done{0};
  std::thread loader([&] {
    for (int i = 0; i < loads; ++i, ++done) load();
  });
  const Corvane::BoundingBox empty{};
  int reads = 0, torn = 0;
  WaitLimit wait;
  while (done.load() < loads && wait.Waiting("the loads on the other thread")) {
    const Corvane::BoundingBox box = resource->GetBoundingBox();
    if (!SameBox(box, empty) && !SameBox(box, loaded)) ++torn;
    ++reads;
    std::this_thread::yield();
  }
  loader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0) << "of " << reads << " reads";
  EXPECT_TRUE(SameBox(resource->GetBoundingBox(), loaded));
}

}  // namespace CorvaneTest
