/*
 * Checks how many software rasterizer threads are picked for a processor count and how that pick
 * reaches the process environment. One test feeds counts straight to the rule; the fixture's tests
 * compare LP_NUM_THREADS, the return value and the debug lines caught by the hook. Environment and
 * affinity mask outlive a test, so what a test changes there is put back.
 */
#include "platform/os/RasterizerThreads.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/Os.h"

namespace {

TEST(RasterizerThreads, ThreadsForCoresFollowTheRule) {
  struct Case {
    uint32_t cores;
    uint32_t threads;
  };
  // From two cores up the count is cores + 2, held at 32: 30 gives 32, and 31 would give 33 but
  // stays at 32. Zero and one core both give a single thread.
  const Case cases[] = {{0, 1}, {1, 1}, {2, 4}, {3, 5}, {4, 6}, {8, 10}, {16, 18}, {30, 32}, {31, 32}, {64, 32}, {4096, 32}};
  for (const Case& c : cases) EXPECT_EQ(c.threads, Platform::RasterizerThreadsForCores(c.cores)) << c.cores << " cores";
}

// Keeps LP_NUM_THREADS and the debug output as they were.
class RasterizerThreadsChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied at once, as a later setenv may invalidate the pointer. An empty optional means the
    // variable was unset, which TearDown must tell from set but empty.
    if (const char* value = std::getenv("LP_NUM_THREADS")) m_Saved = value;
    Platform::SetDebugOutputHook(&Capture, &m_aLines);
  }
  void TearDown() override {
    Platform::SetDebugOutputHook(nullptr, nullptr);
    if (m_Saved)
      ::setenv("LP_NUM_THREADS", m_Saved->c_str(), 1);
    else
      ::unsetenv("LP_NUM_THREADS");
  }
  static void Capture(const char* text, void* user) { static_cast<std::vector<std::string>*>(user)->push_back(text); }

  std::optional<std::string> m_Saved;
  std::vector<std::string> m_aLines;
};

TEST_F(RasterizerThreadsChoice, AnUnsetCountIsSetByTheRuleOnceWithOneLine) {
  // An empty value counts as no choice, just like a missing variable.
  for (const char* before : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(before ? "set empty" : "unset");
    m_aLines.clear();
    if (before)
      ::setenv("LP_NUM_THREADS", before, 1);
    else
      ::unsetenv("LP_NUM_THREADS");
    const uint32_t cores = Platform::GetProcessorCount();
    const uint32_t threads = Platform::RasterizerThreadsForCores(cores);
    EXPECT_EQ(threads, Platform::ChooseRasterizerThreads());
    const char* value = std::getenv("LP_NUM_THREADS");
    ASSERT_NE(nullptr, value);
    EXPECT_EQ(std::to_string(threads), value);
    ASSERT_EQ(1u, m_aLines.size());
    EXPECT_EQ("Platform::ChooseRasterizerThreads->INFO: " + std::to_string(threads) +
                  " software rasterizer threads for " + std::to_string(cores) + " processors (LP_NUM_THREADS)\n",
              m_aLines[0]);
    // Once set, later contexts leave it alone.
    EXPECT_EQ(0u, Platform::ChooseRasterizerThreads());
    EXPECT_EQ(1u, m_aLines.size());
  }
}

TEST_F(RasterizerThreadsChoice, ASetCountIsLeftAlone) {
  for (const char* value : {"1", "3", "0", "64"}) {
    SCOPED_TRACE(std::string("LP_NUM_THREADS=") + value);
    ::setenv("LP_NUM_THREADS", value, 1);
    EXPECT_EQ(0u, Platform::ChooseRasterizerThreads());
    ASSERT_NE(nullptr, std::getenv("LP_NUM_THREADS"));
    EXPECT_STREQ(value, std::getenv("LP_NUM_THREADS"));
  }
  EXPECT_TRUE(m_aLines.empty());
}

// The processors counted are those the process may run on, not the machine's.
TEST_F(RasterizerThreadsChoice, TheCountFollowsTheAffinityMask) {
  cpu_set_t before;
  ASSERT_EQ(0, ::sched_getaffinity(0, sizeof(before), &before));
  if (CPU_COUNT(&before) < 3) GTEST_SKIP() << "needs three processors to narrow the mask to two";
  cpu_set_t two;
  CPU_ZERO(&two);
  // Picks only from processors already in the mask, since others may be refused: a mask of 1, 4
  // and 6 narrows to 1 and 4.
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu)
    if (CPU_ISSET(cpu, &before)) CPU_SET(cpu, &two), ++kept;
  ASSERT_EQ(0, ::sched_setaffinity(0, sizeof(two), &two));
  ::unsetenv("LP_NUM_THREADS");
  // The result is only stored here and the old mask goes back before any check, because a failed
  // ASSERT returns at once and would leave the thread narrowed for later tests.
  const uint32_t threads = Platform::ChooseRasterizerThreads();
  ::sched_setaffinity(0, sizeof(before), &before);
  // Two processors give 4 threads, while counting the three or more of the old mask would give at
  // least 5.
  EXPECT_EQ(Platform::RasterizerThreadsForCores(2), threads);
  ASSERT_NE(nullptr, std::getenv("LP_NUM_THREADS"));
  EXPECT_EQ(std::to_string(Platform::RasterizerThreadsForCores(2)), std::getenv("LP_NUM_THREADS"));
}

}  // namespace
