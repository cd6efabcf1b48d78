// Program runs one after another in the test's process: each starts its
// resource managers as a program start does, so the frame counter that paces
// their updates counts the run's frames from 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/foundation/Engine.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/ResourceManager.h"
#include "wyx/ProgramRun.h"

using namespace Corvane;

namespace {

struct Counts {
  std::vector<uint32_t> frameCounter;
  int32_t particleIndex = 0;
};

bool Record(uint64_t frame, void* user) {
  auto* counts = static_cast<Counts*>(user);
  counts->frameCounter.push_back(ResourceManager::GetFrameCounter());
  if (auto* particles = dynamic_cast<ResourceManager*>(GetPluginNodeByName("ParticleManager")))
    counts->particleIndex = particles->GetManagerIndex();
  return frame < 10;
}

TEST(ProgramRuns, EachRunCountsItsFramesFromOneForItsManagers) {
  Counts first, second;
  ASSERT_EQ(CorvaneTest::RunProgram(&Record, &first), EXIT_CLEAN);
  ASSERT_EQ(CorvaneTest::RunProgram(&Record, &second), EXIT_CLEAN);
  for (const Counts* run : {&first, &second}) {
    ASSERT_EQ(run->frameCounter.size(), 10u);
    EXPECT_EQ(run->frameCounter.front(), 2u) << "one frame's update counted";
    EXPECT_EQ(run->frameCounter.back() - run->frameCounter.front(), 9u) << "one a frame";
  }
  EXPECT_GT(second.particleIndex, 0);
  EXPECT_EQ(second.particleIndex, first.particleIndex) << "the same place in the same tree";
}

}  // namespace
