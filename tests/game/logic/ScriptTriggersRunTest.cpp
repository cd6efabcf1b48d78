// Condition and timer triggers in the program as wyx wires it, on the demo
// mission: polls at their frequency, once per enabling, condition and script
// kept apart; timers by their thresholds on the deciding peer only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TriggersRun.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/resources/NetworkSession.h"
#include "game/logic/ConditionTrigger.h"
#include "game/logic/TimerTrigger.h"
#include "game/mapobjects/RestoreLifetimes.h"
#include "support/QuietCreatures.h"

using namespace Corvane;
using CorvaneTest::LuaNumber;

namespace {

// A peer that joined someone else's game.
class ClientSession final : public INetworkSession {
 public:
  // The real session is borrowed, not owned, and may be null.
  explicit ClientSession(INetworkSession* real) : m_pReal(real) {}
  bool IsHost() const override { return false; }
  bool IsConnectedClient() const override { return true; }
  int32_t GetNextNetworkID() const override { return m_pReal ? m_pReal->GetNextNetworkID() : 1; }
  void SetNextNetworkID(int32_t id) override {
    if (m_pReal) m_pReal->SetNextNetworkID(id);
  }

 private:
  INetworkSession* m_pReal;
};

struct PollCase {
  const char* name;
  float frequency;
  const char* condition;
  const char* script;
  std::vector<float> steps;  // frame seconds
  // Expected increases of the trigger's poll and fire counters during the case, not their totals.
  uint32_t polls, fires;
};

// Fired counts its runs in the Lua global Fired.
const PollCase kPolls[] = {
    {"frequency 0 polls once time passes", 0.0f, "true", "Fired = (Fired or 0) + 1", {0.0f, 0.0f, 0.02f}, 1, 1},
    {"frequency 1 waits for more than a second", 1.0f, "true", "Fired = (Fired or 0) + 1",
     {0.25f, 0.25f, 0.25f, 0.25f}, 0, 0},
    {"frequency 1, past a second", 1.0f, "true", "Fired = (Fired or 0) + 1", {0.25f, 0.25f, 0.25f, 0.25f, 0.25f}, 1,
     1},
    {"a false condition polls on", 0.0f, "1 > 2", "Fired = (Fired or 0) + 1", {0.1f, 0.1f, 0.1f}, 3, 0},
    {"nil fails", 0.0f, "Missing", "Fired = (Fired or 0) + 1", {0.1f}, 1, 0},
    {"0 holds, as in Lua", 0.0f, "0", "Fired = (Fired or 0) + 1", {0.1f}, 1, 1},
    {"the trigger's names", 0.0f, "Frequency == 0 and Camera ~= nil", "Fired = (Fired or 0) + 1", {0.1f}, 1, 1},
    {"no condition runs nothing", 0.0f, "", "Fired = (Fired or 0) + 1", {0.1f, 0.1f}, 0, 0},
    {"no script runs nothing", 0.0f, "true", "", {0.1f, 0.1f}, 0, 0},
    // The condition cannot close itself and run statements of its own.
    {"statements in the condition do not compile", 0.0f, "false) then end Hacked = 1 if (true",
     "Fired = (Fired or 0) + 1", {0.1f}, 1, 0},
};

// Runs in three phases: make the triggers, wait until all four are in the scene, then check. Two
// of them are stepped by hand with exact times; the other two are left to the scene's updates.
TEST(ScriptTriggersRun, ConditionAndTimerTriggers) {
  RestoreLifetimes restore;
  // Captures the log from the start, for the two errors expected at the end.
  Corvane::Test::ScopedLogCapture log;
  Application::SetFixedFrameStep(1000000 / 45);
  std::vector<std::string> failures;
  auto fail = [&](const std::string& what) { failures.push_back(what); };
  ConditionTrigger* condition = nullptr;
  ConditionTrigger* wired = nullptr;
  TimerTrigger* timer = nullptr;
  TimerTrigger* ticking = nullptr;
  int32_t phase = 0, waited = 0;
  const int32_t status = CorvaneTest::RunGameFor([&](uint64_t) {
    Game* game = CorvaneTest::GameInPlay();
    if (!game) return true;
    CorvaneTest::HoldCreatures(game);
    if (phase == 0) {
      condition = CorvaneTest::MakeInScene<ConditionTrigger>("ConditionTrigger", "testCondition", Vector3());
      timer = CorvaneTest::MakeInScene<TimerTrigger>("TimerTrigger", "testTimer", Vector3());
      // Scene-driven ones: their own updates run them.
      wired = CorvaneTest::MakeInScene<ConditionTrigger>("ConditionTrigger", "testWiredCondition", Vector3());
      ticking = CorvaneTest::MakeInScene<TimerTrigger>("TimerTrigger", "testTicking", Vector3());
      if (!condition || !timer || !wired || !ticking) return false;
      SetProperty(Variant(2.0f), timer, "InitialTimerThreshold");
      SetProperty(Variant(5.0f), timer, "TimerThreshold");
      SetProperty(Variant("Timed = (Timed or 0) + 1"), timer, "Script");
      // InitialState instead of Enabled, because joining the scene restarts the trigger and copies
      // this value over Enabled.
      SetProperty(Variant(true), wired, "InitialState");
      SetProperty(Variant(0.0f), wired, "Frequency");
      // WiredArmed is nil at first, and nil == 1 is false in Lua, so the trigger keeps polling
      // without firing until phase 1 sets the global.
      SetProperty(Variant("WiredArmed == 1"), wired, "Condition");
      SetProperty(Variant("WiredFired = (WiredFired or 0) + 1"), wired, "Script");
      SetProperty(Variant(true), ticking, "Enabled");
      SetProperty(Variant(0.05f), ticking, "InitialTimerThreshold");
      SetProperty(Variant("Ticks = (Ticks or 0) + 1"), ticking, "Script");
      phase = 1;
      return true;
    }
    if (phase == 1) {
      if (!condition->IsInScene() || !timer->IsInScene() || !wired->IsInScene() || !ticking->IsInScene())
        return ++waited < 45 * 10;
      if (!wired->IsEnabled()) fail("joining the scene restarts: Enabled = InitialState");
      // LuaNumber gives -1 for a global that is not set, which here means the script has not run.
      if (LuaNumber("WiredFired") != -1.0f) fail("the wired trigger fired before its condition held");
      CorvaneTest::RunLine("WiredArmed = 1");
      phase = 2;
      return true;
    }
    if (phase == 2) {
      // The scene's updates poll the wired trigger and tick the timer.
      if ((LuaNumber("WiredFired") < 1.0f || LuaNumber("Ticks") < 2.0f) && ++waited < 45 * 20) return true;
      if (LuaNumber("WiredFired") != 1.0f) fail("the scene's condition trigger fired " + std::to_string(LuaNumber("WiredFired")));
      if (wired->IsEnabled()) fail("fired: the trigger is spent");
      if (LuaNumber("Ticks") < 2.0f) fail("the scene's timer trigger did not run");

      // Polls by frequency, once per enabling.
      for (const PollCase& c : kPolls) {
        // Both globals are cleared, so that a result of the previous case cannot pass for this
        // one.
        CorvaneTest::RunLine("Fired = nil; Hacked = nil");
        SetProperty(Variant(c.frequency), condition, "Frequency");
        SetProperty(Variant(c.condition), condition, "Condition");
        SetProperty(Variant(c.script), condition, "Script");
        condition->SetEnabled(true);
        // The same trigger serves all the cases and its counters keep growing, hence the starting
        // values.
        const uint32_t polls = condition->GetPollCount(), fires = condition->GetFireCount();
        // A poll needs more time than the frequency: four steps of 0.25 make 1.0 and give none,
        // the fifth makes 1.25 and gives one. Stepping stops once the trigger has fired, because
        // firing disables it.
        for (float s : c.steps)
          if (condition->IsEnabled()) condition->Step(s);
        const uint32_t p = condition->GetPollCount() - polls, f = condition->GetFireCount() - fires;
        if (p != c.polls || f != c.fires)
          fail(std::string(c.name) + ": polls " + std::to_string(p) + ", fires " + std::to_string(f));
        if (LuaNumber("Fired") != (c.fires ? float(c.fires) : -1.0f)) fail(std::string(c.name) + ": script runs");
        // Enabled and fired have to differ: a trigger that fired is spent, one that did not is
        // still on.
        if (condition->IsEnabled() == (c.fires > 0)) fail(std::string(c.name) + ": enabled after");
        if (LuaNumber("Hacked") != -1.0f) fail(std::string(c.name) + ": the condition ran a statement");
        // Each case from a fresh poll timer.
        SetProperty(Variant(0.0f), condition, "Frequency");
        // With frequency 0 this short step polls a trigger that is still enabled, which uses up
        // time left over by a case such as the four steps of 0.25.
        condition->Step(0.01f);
        condition->SetEnabled(false);
      }
      // Enabling again polls anew without resetting the poll timer.
      SetProperty(Variant(1.0f), condition, "Frequency");
      SetProperty(Variant("true"), condition, "Condition");
      SetProperty(Variant("Fired = (Fired or 0) + 1"), condition, "Script");
      CorvaneTest::RunLine("Fired = nil");
      condition->SetEnabled(true);
      condition->Step(0.0f);  // rebuilds
      condition->Step(0.8f);
      condition->SetEnabled(false);
      condition->SetEnabled(true);
      // 0.8 before and 0.3 after make 1.1, past the frequency of 1; 0.3 alone would not poll.
      condition->Step(0.3f);
      if (LuaNumber("Fired") != 1.0f) fail("the poll timer keeps its time across an enabling");

      // Timer: the initial threshold from scene entry, the script's change later.
      SetProperty(Variant(true), timer, "Enabled");
      // 60 steps of 0.1 s are 6 s: runs at 2, 4 and 6. The 5 set as TimerThreshold before scene
      // entry would have given a single run.
      for (int i = 0; i < 60; ++i) timer->Step(100000);
      if (timer->GetRunCount() != 3) fail("threshold 2 over 6 s: " + std::to_string(timer->GetRunCount()));
      if (LuaNumber("Timed") != 3.0f) fail("the timer's script runs");
      CorvaneTest::RunLine("gSceneManager.testTimer.TimerThreshold = 1");
      // 3 s more at the new threshold of 1 add three runs to the earlier three.
      for (int i = 0; i < 30; ++i) timer->Step(100000);
      if (timer->GetRunCount() != 6) fail("threshold 1 over 3 s more: " + std::to_string(timer->GetRunCount()));
      SetProperty(Variant(-1.0f), timer, "TimerThreshold");
      // The 1 second set by the script stays in force, in microseconds.
      if (timer->GetThresholdMicroseconds() != 1000000) fail("a negative threshold is refused");
      CorvaneTest::RunLine("gSceneManager.testTimer.Restart()");
      if (timer->IsEnabled() || timer->GetTimerThreshold() != 2.0f || timer->GetElapsedMicroseconds() != 0)
        fail("Restart: InitialState, the initial threshold, from 0");

      // On a network client the timer never runs; the condition trigger does.
      INetworkSession* real = GetNetworkSession();
      ClientSession client(real);
      ServiceSlot<INetworkSession>::Set(&client);
      const uint32_t ticks = ticking->GetRunCount();
      const uint64_t elapsed = ticking->GetElapsedMicroseconds();
      for (int i = 0; i < 20; ++i) ticking->Update();
      // Replaces the WiredArmed condition and enables the spent trigger again; its second firing
      // brings WiredFired to 2.
      SetProperty(Variant("true"), wired, "Condition");
      wired->SetEnabled(true);
      wired->Update();
      ServiceSlot<INetworkSession>::Set(real);
      if (ticking->GetRunCount() != ticks || ticking->GetElapsedMicroseconds() != elapsed) fail("a client's timer ran");
      if (wired->IsEnabled() || LuaNumber("WiredFired") != 2.0f) fail("a client's condition trigger did not run");
      // The same 20 updates as before with only the session changed back, which shows that the
      // standstill came from the client's role.
      for (int i = 0; i < 20; ++i) ticking->Update();
      if (ticking->GetRunCount() <= ticks) fail("back on the host the timer runs");
      return false;
    }
    return false;
  });
  Application::SetFixedFrameStep(0);
  EXPECT_EQ(status, EXIT_CLEAN);
  EXPECT_EQ(phase, 2);
  // Comes from the case whose condition closes the bracket itself: compiled as an expression, it
  // ends in an error at that bracket.
  EXPECT_TRUE(log.Contains("expression:1: '<eof>' expected near ')'", LOG_ERROR));
  EXPECT_TRUE(log.Contains("TimerTrigger::SetTimerThresholdCB->ERROR: The threshold is not a time in seconds",
                           LOG_ERROR));
  EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

}  // namespace
