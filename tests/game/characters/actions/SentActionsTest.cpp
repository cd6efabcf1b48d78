// What a deciding peer's runner sends: its running set when it changes (with
// shot ids for starting shots), a local player's state every 0.1 s and the
// refreshed ids; a runner outside a network game or of a remote character
// sends nothing.
#include <cstring>
#include <vector>

#include "ActionsFixture.h"
#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionNetwork.h"

namespace ActionsTest {
namespace {

using Actions::ActionRunner;

struct RecordingSender : Actions::IActionSender {
  struct Sent {
    int32_t id;
    uint64_t mask;
    std::vector<uint32_t> words;
  };
  void SendCharacterActions(int32_t networkId, ActionRunner& runner, uint64_t mask) override {
    Sent sent{networkId, mask, {}};
    for (int32_t id = 0; id < 64; ++id)
      if (mask >> id & 1u) {
        const Actions::RunningAction* e = runner.FindRunningAction(id);
        sent.words.push_back(e ? e->Param0 : 0);
        sent.words.push_back(e ? e->Param1 : 0);
      }
    actions.push_back(sent);
  }
  void SendCharacterState(int32_t, const ActionRunner&) override { ++states; }
  void SendGameEvent(int32_t event, int32_t first, int32_t second) override {
    events.push_back({event, first, second});
  }
  void IncrementStat(const char*) override {}
  std::vector<Sent> actions;
  int32_t states = 0;
  std::vector<std::vector<int32_t>> events;
};

// Shot ids as the game hands them out: weapon 9, counters advancing by 64.
struct ShootingOwner : Owner {
  void AssignActionShotId(Actions::RunningAction& entry, bool localPlayer) override {
    float heading;
    std::memcpy(&heading, &entry.Param0, sizeof(heading));
    entry.Param0 = (static_cast<uint32_t>(static_cast<int32_t>(heading)) & 0xFFFFu) | 9u << 16;
    counter += 64;
    entry.Param1 = (localPlayer ? 0u : 0x40000000u) | counter;
  }
  uint32_t counter = 0;
};

class SentActions : public ActionTree {
 protected:
  void SetUp() override {
    ActionTree::SetUp();
    runner.SetOwner(m_pActor, &shooter);
    Corvane::ServiceSlot<Actions::IActionSender>::Set(&sender);
  }
  void TearDown() override {
    Corvane::ServiceSlot<Actions::IActionSender>::Set(nullptr);
    ActionTree::TearDown();
  }
  ShootingOwner shooter;
  RecordingSender sender;
};

TEST_F(SentActions, TheHostSendsItsRunningSetWithPackedShotIds) {
  shooter.creatureType = owner.creatureType;
  Define(0, 0);
  Actions::ActionData* shoot = Define(7, 5, Bit(0));
  shoot->Cooldown = 0.0f;
  Ready();
  runner.SetNetworkRoles(true, false, false, true);
  ASSERT_FALSE(runner.IsRemote);
  float heading = 123.7f;
  uint32_t params[2];
  std::memcpy(&params[0], &heading, sizeof(heading));
  params[1] = 0;
  runner.RequestAction(7, params);
  Frames(1, 1.0f / 60.0f, true);
  ASSERT_EQ(sender.actions.size(), 1u);
  EXPECT_EQ(sender.actions[0].mask, Bit(0) | Bit(7));
  ASSERT_EQ(sender.actions[0].words.size(), 4u);
  EXPECT_EQ(sender.actions[0].words[2], 123u | 9u << 16) << "heading low, weapon id high";
  EXPECT_EQ(sender.actions[0].words[3], 0x40000000u | 64u);
  // Nothing changed: nothing more is sent; a creature sends no state.
  Frames(1, 1.0f / 60.0f, true);
  EXPECT_EQ(sender.actions.size(), 1u);
  EXPECT_EQ(sender.states, 0);
}

TEST_F(SentActions, ALocalPlayerSendsItsStateEveryTenthOfASecond) {
  Define(0, 0);
  Ready();
  runner.SetNetworkRoles(true, true, true, false);
  EXPECT_FALSE(runner.IsRemote) << "a client decides its own player";
  Frames(60, 1.0f / 60.0f, true);
  // One second: a send once more than 0.1 s has gathered, so every seventh frame.
  EXPECT_GE(sender.states, 8);
  EXPECT_LE(sender.states, 9);
}

TEST_F(SentActions, ARefreshIsSentAsGameEventFifteenAndLeftOutOfTheActions) {
  // Idle leads; the refreshable action runs beside it.
  Define(0, 10, Bit(25));
  Actions::ActionData* aura = Define(25, 5, Bit(0));
  aura->Refreshable = true;
  aura->Params[0] = 1.0f;  // runs 1 s
  Ready();
  runner.SetNetworkRoles(true, false, false, true);
  runner.RequestAction(25);
  Frames(1, 0.1f, true);
  ASSERT_TRUE(runner.IsRunning(25));
  // Past half its duration, a new request refreshes it.
  Frames(6, 0.1f, true);
  sender.actions.clear();
  runner.RequestAction(25);
  Frames(1, 0.1f, true);
  ASSERT_EQ(sender.events.size(), 1u);
  EXPECT_EQ(sender.events[0], std::vector<int32_t>({15, m_pActor->GetNetworkID(), int32_t(Bit(25))}));
}

TEST_F(SentActions, NoSendsOutsideANetworkGameOrForARemoteCharacter) {
  Define(0, 0);
  Define(2, 5, Bit(0));
  Ready();
  runner.RequestAction(2);
  Frames(2, 1.0f / 60.0f, true);
  EXPECT_EQ(runner.SentRunningMask(), runner.RunningMask()) << "outside a network game it follows the running set";
  runner.SetNetworkRoles(true, false, false, false);
  EXPECT_TRUE(runner.IsRemote) << "a client's creature";
  runner.ReceiveActions(Bit(2), std::vector<uint32_t>(2, 0).data(), 1);
  Frames(20, 1.0f / 60.0f, true);
  EXPECT_TRUE(sender.actions.empty());
  EXPECT_TRUE(sender.events.empty());
  EXPECT_EQ(sender.states, 0);
}

TEST_F(SentActions, NetworkRolesTable) {
  struct Case {
    bool network, local, player, host;
    bool remote, steering;
  } cases[] = {
      {false, false, false, false, false, false}, {true, true, true, false, false, false},
      {true, false, true, true, true, true},      {true, false, false, true, false, false},
      {true, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    runner.SetNetworkRoles(c.network, c.local, c.player, c.host);
    EXPECT_EQ(runner.IsRemote, c.remote) << c.network << c.local << c.player << c.host;
    EXPECT_EQ(runner.RemoteSteering, c.steering) << c.network << c.local << c.player << c.host;
  }
}

}  // namespace
}  // namespace ActionsTest
