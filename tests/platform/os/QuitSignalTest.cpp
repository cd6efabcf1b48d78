// The quit signals' clock: from the first SIGTERM or SIGINT until the request
// is cleared, the seconds since that first signal (a second one does not
// restart it).
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "host/Waits.h"
#include "platform/os/Os.h"
#include "platform/os/QuitDeadline.h"

TEST(QuitSignal, TheClockRunsFromTheFirstSignalUntilTheRequestIsCleared) {
  Platform::InstallQuitSignals();
  Platform::ClearQuitRequest();
  EXPECT_FALSE(Platform::QuitRequested());
  EXPECT_EQ(Platform::SecondsSinceQuitSignal(), -1.0f);
  ::raise(SIGTERM);
  EXPECT_TRUE(Platform::QuitRequested());
  const float first = Platform::SecondsSinceQuitSignal();
  EXPECT_GE(first, 0.0f);
  EXPECT_LT(first, 1.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ::raise(SIGINT);
  EXPECT_GE(Platform::SecondsSinceQuitSignal(), first + 0.05f) << "the second signal keeps the first one's time";
  Platform::ClearQuitRequest();
  EXPECT_FALSE(Platform::QuitRequested());
  EXPECT_EQ(Platform::SecondsSinceQuitSignal(), -1.0f);
}

// A signal handled on another thread (a loader, the audio thread) is seen by
// the thread that polls for it.
TEST(QuitSignal, ASignalHandledOnAnotherThreadIsSeenByThePollingOne) {
  Platform::InstallQuitSignals();
  Platform::ClearQuitRequest();
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_EQ(::pthread_kill(other.native_handle(), SIGTERM), 0);
  CorvaneTest::WaitLimit wait;
  while (!Platform::QuitRequested() && wait.Waiting("the quit request"))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(Platform::QuitRequested());
  stop.store(true);
  other.join();
  Platform::ClearQuitRequest();
}

// The deadline's setting: seconds above 0 only; anything else keeps the default.
TEST(QuitDeadline, TheSettingTakesOnlySecondsAboveZero) {
  struct Case {
    const char* text;
    float expected;
  } cases[] = {
      {nullptr, 2.0f}, {"30", 30.0f}, {"0.5", 0.5f}, {"0", 2.0f},  {"-1", 2.0f},
      {"nan", 2.0f},   {"inf", 2.0f}, {"", 2.0f},    {"3s", 2.0f}, {"abc", 2.0f},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Platform::QuitDeadlineSetting(c.text, 2.0f), c.expected) << (c.text ? c.text : "(none)");
}

// A signal that lands between the handlers' install and the deadline's still
// starts the deadline's clock: the program ends at it, naming what it was still in.
TEST(QuitDeadline, ASignalBeforeTheDeadlineIsInstalledStillEndsTheProgramNamingWhatItWaitedFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Platform::InstallQuitSignals();
        ::raise(SIGTERM);
        Platform::SetQuitStage("Uninit", "HungPlugin");
        Platform::InstallQuitDeadline(0.2f);
        for (int i = 0; i < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(128 + SIGTERM),
      "not ended 0.2 s after the signal, still in Uninit of HungPlugin; ending now");
}

// Set to end at once (a start, which cannot look at the request), a signal
// ends the process in its handler, long before any deadline; set off again, a
// signal is only the request.
TEST(QuitSignal, SetToEndAtOnceASignalEndsTheProcessInItsHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Platform::SetQuitSignalsEndAtOnce(true);
        Platform::InstallQuitSignals();
        Platform::InstallQuitDeadline(30.0f);
        ::raise(SIGTERM);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "");
  Platform::SetQuitSignalsEndAtOnce(true);
  Platform::SetQuitSignalsEndAtOnce(false);
  Platform::InstallQuitSignals();
  Platform::ClearQuitRequest();
  ::raise(SIGTERM);
  EXPECT_TRUE(Platform::QuitRequested());
  Platform::ClearQuitRequest();
}
