// The quit signals' clock: from the first SIGTERM or SIGINT until the request
// is cleared, the seconds since that first signal (a second one does not
// restart it).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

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
