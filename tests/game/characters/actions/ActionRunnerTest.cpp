#include <cmath>
#include <cstring>

#include "ActionsFixture.h"
#include "game/characters/actions/ActionHandlerTable.h"

using namespace Actions;
using ActionsTest::ActionTree;

namespace {

constexpr float FRAME = 1.0f / 60.0f;

// Packs two angles in whole degrees into one request parameter, target in the low half and heading
// in the high half. The casts through uint16_t keep a negative target from sign-extending over the
// heading: -170 with heading 0 becomes 0x0000FF56.
uint32_t TurnWord(int32_t target, int32_t heading) {
  return static_cast<uint16_t>(target) | static_cast<uint32_t>(static_cast<uint16_t>(heading)) << 16;
}

}  // namespace

TEST_F(ActionTree, NoActionRunsBeforeInitializeOrWithoutASkinnedModel) {
  Define(2, 1);
  // Sorting alone is not enough: until SetReady is called, a request must come to nothing.
  m_pManager->SortActions();
  runner.RequestAction(2);
  Frames(1);
  EXPECT_FALSE(runner.IsRunning(2)) << "before Initialize";
  m_pManager->SetReady(true);
  owner.skinned = false;
  runner.RequestAction(2);
  Frames(1);
  EXPECT_FALSE(runner.IsRunning(2)) << "without a skinned model";
  owner.skinned = true;
  runner.RequestAction(2);
  Frames(1);
  EXPECT_TRUE(runner.IsRunning(2));
}

TEST_F(ActionTree, OnlyCoupledActionsRunTogetherAndQueueableOnesWait) {
  for (bool queueable : {false, true}) {
    SCOPED_TRACE(queueable ? "queueable" : "plain");
    runner.StopAllActions();
    // 3 leads with the highest priority. Its couples hold only bit 2, so 2 may start beside it
    // while 4 has to wait or be dropped.
    Define(3, 5, Bit(2));
    Define(2, 4);
    ActionData* waiting = Define(4, 3);
    waiting->Queueable = queueable;
    Ready();
    runner.RequestAction(3);
    runner.RequestAction(2);
    runner.RequestAction(4);
    Frames(1);
    EXPECT_TRUE(runner.IsRunning(3));
    EXPECT_TRUE(runner.IsRunning(2)) << "2 is in 3's couples";
    EXPECT_FALSE(runner.IsRunning(4)) << "4 is not";
    EXPECT_EQ(runner.IsRequested(4), queueable);
    bool started = false;
    // No request is repeated here. 3 ends by itself, so a queued 4 must start within these 60
    // frames, one second, while the plain 4 has already lost its request.
    for (int32_t i = 0; i < 60 && !started; ++i) {
      Frames(1);
      started = runner.IsRunning(4);
      if (started) { EXPECT_FALSE(runner.IsRunning(3)); }
    }
    EXPECT_EQ(started, queueable);
  }
}

TEST_F(ActionTree, ARunningActionThatIsNoLongerAvailableStops) {
  Define(2, 1);
  Define(3, 5);
  Ready();
  runner.RequestAction(2);
  // Passing true makes the runner tick in each frame; at the creature rate the later request for 3
  // could wait several frames while 2 runs.
  Frames(1, FRAME, true);
  ASSERT_TRUE(runner.IsRunning(2));
  runner.RequestAction(3);
  Frames(1, FRAME, true);
  EXPECT_TRUE(runner.IsRunning(3));
  EXPECT_FALSE(runner.IsRunning(2));
  // Its stopping step (the defaults) ended it; the entry is gone.
  EXPECT_EQ(runner.FindRunningAction(2), nullptr);
}

// Follows one entry at a phase per frame: running after the first, stopping after the second, gone
// after the third. With a cooldown the second frame already shows PHASE_COOLDOWN, and the entry
// stays to block its id.
TEST_F(ActionTree, PhasesWithoutAndWithCooldown) {
  // An id whose handler leaves every phase to the defaults.
  Define(47, 1);
  Ready();
  runner.RequestAction(47);
  Frames(1);
  RunningAction* entry = runner.FindRunningAction(47);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Phase, PHASE_RUNNING);
  EXPECT_FLOAT_EQ(entry->Duration, 1.0f);
  Frames(1);
  EXPECT_EQ(entry->Phase, PHASE_STOPPING);
  EXPECT_TRUE(runner.IsRunning(47)) << "still running in the frame its running phase ends";
  Frames(1);
  EXPECT_FALSE(runner.IsRunning(47));
  EXPECT_EQ(runner.FindRunningAction(47), nullptr);

  runner.StopAllActions();
  Define(47, 1, 0, 2.0f);
  Ready();
  runner.RequestAction(47);
  Frames(2);
  entry = runner.FindRunningAction(47);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Phase, PHASE_COOLDOWN);
  EXPECT_TRUE(runner.IsBlocked(47));
  EXPECT_FALSE(runner.IsRunning(47));
  float blocked = 0.0f;
  // The 5 s bound ends the loop if the block does not lift. The action may start in the very frame
  // the block ends, which is why the check inside asks IsBlocked again.
  while (runner.IsBlocked(47) && blocked < 5.0f) {
    runner.RequestAction(47);
    Frames(1);
    blocked += FRAME;
    if (runner.IsBlocked(47)) { EXPECT_FALSE(runner.IsRunning(47)) << "requests are refused while cooling down"; }
  }
  // 2 s are 120 frames; up to three more, 0.05 s, are allowed.
  EXPECT_GT(blocked, 2.0f);
  EXPECT_LT(blocked, 2.0f + 3 * FRAME);
}

TEST_F(ActionTree, AShotSuppressesMeleeAndChargeUntilItStops) {
  owner.creatureType = 0;
  // The couples include 5, so coupling alone would let the melee run beside the shot; the
  // suppression has to win over it.
  ActionData* shoot = Define(7, 5, Bit(5) | Bit(6));
  shoot->Continuous = true;
  Define(5, 4);
  Ready();
  runner.RequestAction(7);
  Frames(1, FRAME, true);
  ASSERT_TRUE(runner.IsRunning(7));
  bool meleeWhileShooting = false, meleeLater = false;
  for (int32_t i = 0; i < 10; ++i) {
    // Read before the update, so a melee that starts in this frame is judged by the phase the shot
    // had when the frame began. The comparison relies on the phases being ordered.
    const bool shooting = runner.FindRunningAction(7) && runner.FindRunningAction(7)->Phase < PHASE_STOPPING;
    if (i < 4) runner.RequestAction(7);
    runner.RequestAction(5);
    Frames(1, FRAME, true);
    if (runner.IsRunning(5)) (shooting ? meleeWhileShooting : meleeLater) = true;
  }
  EXPECT_FALSE(meleeWhileShooting);
  EXPECT_TRUE(meleeLater);
}

TEST_F(ActionTree, ACreatureTicksEveryEighthFrameWhileRunningAPlayerEveryFrame) {
  Define(31, 1);
  owner.turnRate = 0.1f;  // a slow turn that outlasts the counted frames
  Ready();
  for (bool player : {false, true}) {
    SCOPED_TRACE(player ? "player" : "creature");
    runner.StopAllActions();
    runner.TickTimer = 0.0f;
    const uint32_t params[2] = {TurnWord(90, 0), 0};
    runner.RequestAction(31, params);
    runner.Update(FRAME, player);
    ASSERT_TRUE(runner.IsRunning(31));
    std::vector<int32_t> ticks;
    for (int32_t frame = 1; frame <= 24; ++frame) {
      runner.RequestAction(9);  // consumed by the tick only
      runner.Update(FRAME, player);
      // A request that has vanished shows that this update ticked.
      if (!runner.IsRequested(9)) ticks.push_back(frame);
    }
    if (player) {
      EXPECT_EQ(ticks.size(), 24u);
    } else {
      EXPECT_EQ(ticks, (std::vector<int32_t>{8, 16, 24}));
    }
  }
  // With nothing running, the next frame ticks at once.
  runner.StopAllActions();
  // A nonzero timer must not delay a runner with no running action.
  runner.TickTimer = 0.1f;
  runner.RequestAction(9);
  runner.Update(FRAME, false);
  EXPECT_FALSE(runner.IsRequested(9));
}

TEST_F(ActionTree, TurnDurationAndLimit) {
  ActionData* turn = Define(31, 1);
  turn->Params[0] = 90.0f;
  turn->RotationFactor = 0.5f;
  Ready();
  // The target is first limited to 90 degrees either way, from Params[0], and the duration follows
  // from the limited angle: 170 becomes 90, and 90 / (4 rad/s * 57.29578 * 0.5) is about 0.785 s.
  struct Case {
    int32_t target;
    float turnRate;
    int16_t storedTarget;
    float duration;
  } cases[] = {
      {45, 4.0f, 45, 45.0f / (4.0f * 57.29578f * 0.5f)},
      {170, 4.0f, 90, 90.0f / (4.0f * 57.29578f * 0.5f)},
      {-170, 4.0f, -90, 90.0f / (4.0f * 57.29578f * 0.5f)},
      {45, 0.0f, 45, 0.0f},  // no turn rate: the turn ends, no division by zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    runner.StopAllActions();
    owner.turnRate = c.turnRate;
    const uint32_t params[2] = {TurnWord(c.target, 0), 0};
    runner.RequestAction(31, params);
    Frames(2);  // the start, then the first running step sets the directions
    RunningAction* entry = runner.FindRunningAction(31);
    ASSERT_NE(entry, nullptr);
    // The limited angle is written back into the low half of the request word. The cast to int16_t
    // restores its sign, so 0xFFA6 reads as -90.
    EXPECT_EQ(static_cast<int16_t>(entry->Param0 & 0xFFFF), c.storedTarget);
    EXPECT_NEAR(entry->Duration, c.duration, 1e-4f);
    EXPECT_TRUE(std::isfinite(entry->Duration));
    // Headings turn from +y towards +x: 0 degrees is (0, 1), 90 is (1, 0) and -90 is (-1, 0).
    const float r = c.storedTarget / 57.29578f;
    EXPECT_NEAR(runner.AimDirection.x, std::sin(r), 1e-4f);
    EXPECT_NEAR(runner.AimDirection.y, std::cos(r), 1e-4f);
  }
}

TEST_F(ActionTree, ACreatureIdleTurnsItsAnimationOrRequestsATurn) {
  ActionData* idle = Define(0, 0);
  idle->Params[0] = 30.0f;
  idle->Params[1] = 2.0f;
  idle->Animations[0] = 10;
  idle->Animations[1] = 11;
  idle->Animations[2] = 12;
  idle->AnimationCount = 3;
  Define(31, 1);
  Ready();
  // Aim at heading 45 while facing heading 0 (0, 1): a positive angle.
  const float a = 45.0f / 57.29578f;
  runner.AimDirection = Corvane::Vector2(std::sin(a), std::cos(a));
  Frames(1);  // starts the idle
  // Set again so that the idle's running step sees this angle, whatever the starting frame did to
  // the aim.
  runner.AimDirection = Corvane::Vector2(std::sin(a), std::cos(a));
  Frames(1);
  ASSERT_FALSE(owner.played.empty());
  EXPECT_EQ(owner.played.back(), 11);
  EXPECT_FLOAT_EQ(owner.timeFactor, owner.turnRate / 2.0f);

  // With a single idle animation the idle asks for a turn.
  runner.StopAllActions();
  idle->AnimationCount = 1;
  // The owner's forward stays at (0, 1), so the aim is still 45 degrees off it. The requested
  // target is that angle added to this heading, 10 + 45 = 55.
  owner.heading = 10.0f;
  runner.AimDirection = Corvane::Vector2(std::sin(a), std::cos(a));
  Frames(1);
  runner.AimDirection = Corvane::Vector2(std::sin(a), std::cos(a));
  Frames(1);
  uint32_t p0 = 0, p1 = 0;
  ASSERT_TRUE(runner.IsRequested(31));
  ASSERT_TRUE(runner.GetRequestParams(31, &p0, &p1));
  EXPECT_EQ(static_cast<int16_t>(p0 & 0xFFFF), 55);
  EXPECT_EQ(static_cast<int16_t>(p0 >> 16), 10);
}

TEST_F(ActionTree, AMoveWithOneAnimationWalksForwardAtItsSpeed) {
  ActionData* move = Define(1, 10);
  // The owner's speed is divided by this value to time the animation: 2 / 4 = 0.5.
  move->Params[0] = 4.0f;
  move->Continuous = true;
  move->Animations[0] = 1;
  move->AnimationCount = 1;
  Ready();
  owner.forward = Corvane::Vector2(1.0f, 0.0f);
  owner.speed = 2.0f;
  for (int32_t i = 0; i < 20; ++i) {
    // Asked in each frame, so that a request is waiting whichever frame ticks.
    runner.RequestAction(1);
    Frames(1);
    EXPECT_TRUE(runner.IsRunning(1)) << i;
  }
  EXPECT_FLOAT_EQ(runner.MoveDirection.x, 1.0f);
  EXPECT_FLOAT_EQ(runner.MoveDirection.y, 0.0f);
  EXPECT_FLOAT_EQ(owner.timeFactor, 0.5f);
  // No longer asked: it stops at the next tick.
  Frames(16);
  EXPECT_FALSE(runner.IsRunning(1));
}

TEST_F(ActionTree, APausedRunnerStepsNothingAndResumes) {
  Define(2, 1);
  Ready();
  // 0.5 s is 30 frames, so the first 10 end inside the pause and the further 40 at most reach past
  // it.
  runner.PauseTimer = 0.5f;
  runner.RequestAction(2);
  Frames(10);
  EXPECT_FALSE(runner.IsRunning(2));
  EXPECT_EQ(runner.HitFactor, 0.0f);
  EXPECT_EQ(runner.TranslationFactor, 0.0f);
  EXPECT_EQ(runner.RotationFactor, 0.0f);
  for (int32_t i = 0; i < 40 && !owner.resumed; ++i) Frames(1);
  EXPECT_EQ(owner.resumed, 1);
  EXPECT_TRUE(runner.IsRunning(2)) << "the held request runs once the pause ends";
  EXPECT_EQ(runner.HitFactor, 1.0f);
}

// Parameters have six slots, filled in order of request. Ids 10 to 15 take them, so 16 is still
// requested but has no parameters to return. No update runs, so nothing consumes the requests
// before they are checked.
TEST_F(ActionTree, RequestParametersFirstWinsAndASeventhIsDropped) {
  for (int32_t id = 10; id < 17; ++id) {
    const uint32_t params[2] = {uint32_t(id), uint32_t(id * 2)};
    runner.RequestAction(id, params);
  }
  const uint32_t again[2] = {99, 99};
  // The repeat must keep the first parameters, 10 and 20, and the ids outside 0..63 must leave the
  // stored ones alone.
  runner.RequestAction(10, again);
  runner.RequestAction(64, again);
  runner.RequestAction(-1, again);
  uint32_t p0 = 0, p1 = 0;
  EXPECT_TRUE(runner.GetRequestParams(10, &p0, &p1));
  EXPECT_EQ(p0, 10u);
  EXPECT_EQ(p1, 20u);
  EXPECT_TRUE(runner.GetRequestParams(15, &p0, &p1));
  EXPECT_FALSE(runner.GetRequestParams(16, &p0, &p1));
  EXPECT_TRUE(runner.IsRequested(16));
}

TEST_F(ActionTree, IdsWithoutAHandlerKeepTheDefaults) {
  // Columns 46 to 50 of the ordinary row step through a handler returning false.
  for (int32_t id : {46, 47, 50})
    EXPECT_EQ(ActionHandlerTable[0][id], &NoAction) << id;
  EXPECT_EQ(ActionHandlerTable[1][0], &BossIdleAction);
  Define(48, 1);
  Ready();
  runner.RequestAction(48);
  Frames(1);
  ASSERT_NE(runner.FindRunningAction(48), nullptr);
  EXPECT_EQ(runner.FindRunningAction(48)->Phase, PHASE_RUNNING);
}

TEST_F(ActionTree, EveryColumnHasAHandlerInItsPlace) {
  for (int32_t row = 0; row < 2; ++row)
    for (int32_t id = 0; id < HANDLER_COLUMNS; ++id) EXPECT_NE(ActionHandlerTable[row][id], nullptr) << row << " " << id;
  struct Column {
    int32_t id;
    ActionHandler handler;
  } columns[] = {{0, &IdleAction}, {1, &MoveAction}, {16, &FadeOutAction}, {27, &PlayAnimationAction},
                 {30, &TurnSlowdownAction}, {31, &TurnAction}, {32, &MoveAction}, {34, &MoveAction}};
  for (const Column& c : columns) {
    EXPECT_EQ(ActionHandlerTable[0][c.id], c.handler) << c.id;
    // Column 0 is skipped because the second row has BossIdleAction there.
    if (c.id) { EXPECT_EQ(ActionHandlerTable[1][c.id], c.handler) << c.id; }
  }
}

TEST_F(ActionTree, FadeOutFadesOverItsDurationThenEndsTheCharacter) {
  // The first frame starts the action and the later ones fade it. With 1 s, 31 frames give 30
  // steps, so 1 - 30 / 60 = 0.5. With 0.5 s the fade is complete after 30 steps, and the rest of
  // the 40 frames must not call ActionDie again.
  struct Case {
    float duration;
    int32_t frames;
    float fade;
    int32_t died;
  } cases[] = {
      {0.0f, 2, 0.0f, 1},    // no duration: gone at its first running step, no division by zero
      {1.0f, 31, 0.5f, 0},   // half way
      {0.5f, 40, 0.0f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.duration);
    runner.StopAllActions();
    owner.fade = 1.0f;
    owner.died = 0;
    ActionData* fade = Define(16, 1);
    fade->Params[0] = c.duration;
    Ready();
    runner.RequestAction(16);
    Frames(c.frames);
    EXPECT_NEAR(owner.fade, c.fade, 0.02f);
    EXPECT_EQ(owner.died, c.died);
  }
}

// A Refreshable action asked for again past half its time restarts in place,
// whether it leads the selection (nothing of higher priority is asked for) or
// runs beside the leader: it never winds down while the requests go on.
TEST_F(ActionTree, ARefreshableActionIsRefreshedWhetherItLeadsOrNot) {
  struct Case {
    const char* name;
    int32_t idlePriority;
  } cases[] = {{"leads", 0}, {"beside the idle", 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner.StopAllActions();
    // The two name each other in their couples, so both can run whichever leads. Idle priority 0
    // puts 25 first, 10 puts it second.
    Define(0, c.idlePriority, Bit(25));
    ActionData* irradiated = Define(25, 5, Bit(0));
    irradiated->Refreshable = true;
    irradiated->Params[0] = 1.0f;  // runs 1 s
    Ready();
    runner.RequestAction(25);
    Frames(1, 0.1f, true);
    ASSERT_TRUE(runner.IsRunning(25));
    const RunningAction* first = runner.FindRunningAction(25);
    int32_t woundDown = 0;
    // Asked for every 0.3 s over 3 s, three times its duration.
    for (int32_t frame = 1; frame <= 30; ++frame) {
      // The request at 0.3 s comes before half of the 1 s duration; the one at 0.6 s is past it
      // and restarts the action before it runs out.
      if (frame % 3 == 0) runner.RequestAction(25);
      Frames(1, 0.1f, true);
      const RunningAction* entry = runner.FindRunningAction(25);
      // A refresh keeps the same entry, so a different pointer counts as a restart even if 25 is
      // running.
      if (!runner.IsRunning(25) || entry != first || !entry || entry->Phase >= PHASE_STOPPING) ++woundDown;
    }
    EXPECT_EQ(woundDown, 0) << "frames in which the action had stopped or started again";
  }
}

// Beside the leader stay its couples and every action of higher priority,
// whether it leads alone (idling, walking) or with a coupled action beside it.
TEST_F(ActionTree, EveryActionAboveTheLeaderStaysAvailable) {
  // 46 and 47 above everything (a charge and a shot, say); 48 leads with the
  // walk (1) coupled; 49 is the walk's couple below it; 50 nobody's.
  Define(46, 50);
  Define(47, 45);
  Define(48, 20, Bit(1));
  Define(1, 10, Bit(49));
  Define(49, 5);
  Define(50, 3);
  Define(0, 0);
  Ready();
  const int32_t ids[] = {46, 47, 48, 1, 49, 50, 0};
  constexpr int32_t LEADS = -1;  // a leader's own answer depends on whether it still runs
  // In the last case 49 is refused because 48 leads and its couples hold only 1; being a couple of
  // the coupled walk does not help.
  struct Case {
    const char* name;
    std::vector<int32_t> requested;
    std::vector<int32_t> canRun;  // in the order of ids
  } const cases[] = {
      {"idle", {}, {1, 1, 1, 1, 1, 1, LEADS}},
      {"walking", {1}, {1, 1, 1, LEADS, 1, 0, 0}},
      {"walking beside a coupled leader", {48, 1}, {1, 1, LEADS, LEADS, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runner.StopAllActions();
    // The idle case posts no requests, as 0 starts by itself. The other cases repeat theirs so
    // that the actions are still selected when CanRun is asked.
    for (int32_t frame = 0; frame < 3; ++frame) {
      for (int32_t id : c.requested) runner.RequestAction(id);
      Frames(1, FRAME, true);
    }
    for (size_t i = 0; i < std::size(ids); ++i)
      if (c.canRun[i] != LEADS) { EXPECT_EQ(runner.CanRun(ids[i]), c.canRun[i] == 1) << ids[i]; }
  }
}
