// Ignition jobs on the four workers hand their burn points to an actor's
// tables while the main thread, as its burning update does, grows the tables,
// reads the flags, takes what was handed over and lights it, and takes and
// lets go of references on the actor: every point arrives once and every
// job's reference is let go. Built with ThreadSanitizer this runs without a
// report.
#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/foundation/JobManager.h"
#include "engine/foundation/PluginNode.h"
#include "game/mapobjects/MapActorBurning.h"

namespace {

TEST(BurnIgnition, JobsHandTheirPointsToTheMainThread) {
  Corvane::JobManager jobs;
  Corvane::PluginNode actor;
  BurnTables tables;
  constexpr int32_t kPoints = 64;
  constexpr int32_t kRounds = 20;
  std::vector<int32_t> arrived(kPoints, 0);
  auto mainThreadUpdate = [&]() {
    std::lock_guard<std::mutex> hold(tables.Lock());
    tables.GrowTo(kPoints);
    int32_t burning = 0;
    for (uint8_t flag : tables.Flags()) burning += flag ? 1 : 0;
    EXPECT_LE(burning, kPoints);
    for (int32_t index : tables.TakeHandedOver()) {
      ++arrived[index];
      tables.SetBurning(static_cast<size_t>(index));
    }
  };
  for (int32_t round = 0; round < kRounds; ++round) {
    for (int32_t i = 0; i < kPoints; ++i) jobs.AddJob(new BurnIgnitionJob(&actor, &tables, i));
    while (jobs.GetPending(0) > 0) {
      actor.AddRef();
      mainThreadUpdate();
      actor.Release();
    }
    jobs.WaitForGroup(0);
    mainThreadUpdate();
    {
      std::lock_guard<std::mutex> hold(tables.Lock());
      tables.Clear();
    }
  }
  for (int32_t i = 0; i < kPoints; ++i) EXPECT_EQ(arrived[i], kRounds) << i;
  EXPECT_EQ(actor.GetRefCount(), 1) << "each job let its reference go";
  jobs.Shutdown();
}

}  // namespace
