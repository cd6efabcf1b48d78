/*
 * Feeds an ActionRunner the masks, parameter words and movement vectors that a remote peer would
 * supply, and checks which it takes. The ActionTree fixture provides the runner; ids are defined
 * first, then Ready is called, then data is received. Refused state or refresh data must leave the
 * earlier received values as they were.
 */
#include <cmath>
#include <cstring>
#include <limits>

#include "ActionsFixture.h"

namespace ReceivedActionsTests {

using namespace Actions;
using ActionsTest::ActionTree;

namespace {

// Copies the float's bits unchanged, because parameters are passed as raw 32-bit words.
uint32_t Word(float f) {
  uint32_t w;
  std::memcpy(&w, &f, sizeof(w));
  return w;
}

}  // namespace

TEST_F(ActionTree, ReceivedActionsTakeOnlyTheTypesIdsAndFiniteParameters) {
  // 51 is defined too, so its refusal below differs from that of 2, which is left out here.
  for (int32_t id : {1, 7, 31, 50, 51}) Define(id, 1);
  Ready();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    uint64_t mask;
    // Two words per set bit, lowest id first: for ids 1 and 31, words 0-1 belong to 1 and words
    // 2-3 to 31.
    std::vector<uint32_t> words;
    bool taken;
  } cases[] = {
      {"registered ids with finite floats", Bit(1) | Bit(31), {Word(1.0f), Word(2.0f), Word(90.0f), 0}, true},
      {"a shot's packed words are not floats", Bit(7), {Word(nan), Word(inf)}, true},
      {"an id the type lacks", Bit(2), {0, 0}, false},
      {"an id above 50", Bit(51), {0, 0}, false},
      {"bit 63", Bit(63), {0, 0}, false},
      {"NaN", Bit(1), {Word(nan), 0}, false},
      {"infinity", Bit(31), {0, Word(-inf)}, false},
      {"too few pairs", Bit(1) | Bit(31), {0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner.StopAllActions();
    runner.ReceivedRequestMask = 0;
    log.lines.clear();
    // The count is in pairs, so two words with two bits set give 1, one pair short.
    const bool taken = runner.ReceiveActions(c.mask, c.words.data(), uint32_t(c.words.size() / 2));
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(runner.ReceivedRequestMask, c.taken ? c.mask : 0u);
    EXPECT_EQ(runner.RequestedMask(), c.taken ? c.mask : 0u);
    EXPECT_EQ(log.Has("dropped"), !c.taken);
  }
  // Each id is requested with its own pair.
  uint32_t p0 = 0, p1 = 0;
  ActionRunner fresh;
  fresh.SetOwner(m_pActor, &owner);
  // 7 read as float bits is a tiny finite number, so it passes the finite check.
  const uint32_t words[] = {Word(1.0f), Word(2.0f), Word(90.0f), 7};
  ASSERT_TRUE(fresh.ReceiveActions(Bit(1) | Bit(31), words, 2));
  ASSERT_TRUE(fresh.GetRequestParams(31, &p0, &p1));
  EXPECT_EQ(p0, Word(90.0f));
  EXPECT_EQ(p1, 7u);
}

TEST_F(ActionTree, ReceivedStateAndRefreshAreChecked) {
  Define(1, 1);
  Ready();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_TRUE(runner.ReceiveState(Corvane::Vector2(1, 0), Corvane::Vector2(0, 1), true));
  EXPECT_TRUE(runner.RemoteMoving);
  // Each call passes false for moving, so the later RemoteMoving check shows that a refusal
  // changes nothing.
  for (auto bad : {Corvane::Vector2(nan, 0), Corvane::Vector2(0, inf)}) {
    EXPECT_FALSE(runner.ReceiveState(bad, Corvane::Vector2(0, 1), false));
    EXPECT_FALSE(runner.ReceiveState(Corvane::Vector2(0, 1), bad, false));
  }
  EXPECT_FLOAT_EQ(runner.ReceivedMove.x, 1.0f);
  EXPECT_TRUE(runner.RemoteMoving);
  EXPECT_TRUE(runner.ReceiveRefresh(1u << 1));
  EXPECT_EQ(runner.ReceivedRefreshMask, 2u);
  EXPECT_FALSE(runner.ReceiveRefresh(1u << 5));
  EXPECT_EQ(runner.ReceivedRefreshMask, 2u);
}

TEST_F(ActionTree, ARemotePlayersSpawnIsAppliedOnce) {
  owner.creatureType = 0;
  Define(12, 50);
  Ready();
  runner.IsRemote = runner.RemoteSteering = true;
  const uint32_t words[] = {0, 0};
  ASSERT_TRUE(runner.ReceiveActions(Bit(12), words, 1));
  // One update both starts the action and clears the mask.
  runner.Update(1.0f / 60.0f, true);
  EXPECT_TRUE(runner.IsRunning(12));
  EXPECT_EQ(runner.ReceivedRequestMask, 0u) << "cleared after it was taken";
}

}  // namespace ReceivedActionsTests
