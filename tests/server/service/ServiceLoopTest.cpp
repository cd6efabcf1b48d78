// The service's loop over its socket on a simulated clock: datagrams that
// arrive at set times, passes that take a set time.
#include "server/service/ServiceLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

struct SimulatedSocket {
  using Clock = std::chrono::steady_clock;
  Clock::time_point now{};
  Clock::time_point end;
  std::vector<Clock::time_point> arrivals;  // in order
  size_t taken = 0;
  microseconds tick{44000};
  microseconds passCost{300};
  int passes = 0;
  std::vector<microseconds> latencies;  // per datagram, from its arrival to the pass that took it

  bool Waiting() const { return taken < arrivals.size() && arrivals[taken] <= now; }
  void Pass() {
    ++passes;
    for (; Waiting(); ++taken) latencies.push_back(std::chrono::duration_cast<microseconds>(now - arrivals[taken]));
    now += passCost;
  }
  bool Wait(uint32_t ms) {
    if (Waiting()) return true;
    const Clock::time_point limit = now + milliseconds(ms);
    if (taken < arrivals.size() && arrivals[taken] <= limit) {
      now = arrivals[taken];
      return true;
    }
    now = limit;
    return false;
  }
  microseconds Tick() const { return tick; }
  Clock::time_point Now() const { return now; }
  void SleepUntil(Clock::time_point until) { now = std::max(now, until); }
  bool Running() const { return now < end; }
};

}  // namespace

// Datagrams every `every` over 2 s: while they come closer than a tick, at
// most one pass a tick, each datagram taken within a tick of its arrival;
// further apart, each wakes the loop and is taken at once.
TEST(ServiceLoop, OnePassATickHoweverTheDatagramsAreSpread) {
  const struct {
    microseconds every;
    bool taken_at_once;
  } cases[] = {
      {microseconds(500), false},    // a stream
      {microseconds(10000), false},  // a trickle, several a tick
      {microseconds(40000), false},  // about one a tick
      {microseconds(150000), true},  // quiet between them
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.every.count());
    SimulatedSocket socket;
    const auto length = std::chrono::seconds(2);
    socket.end = socket.now + length;
    // From a quiet start, and none in the last quarter second: every one is taken.
    for (auto at = socket.now + milliseconds(300); at < socket.end - milliseconds(250); at += c.every)
      socket.arrivals.push_back(at);
    Service::RunPasses(socket);
    EXPECT_EQ(socket.taken, socket.arrivals.size());
    const microseconds longest = *std::max_element(socket.latencies.begin(), socket.latencies.end());
    if (c.taken_at_once) {
      EXPECT_EQ(longest, microseconds(0)) << "a datagram after a quiet spell waited for its pass";
    } else {
      EXPECT_LE(longest, socket.tick + socket.passCost);
      // The passes the ticks allow, and the first.
      EXPECT_LE(socket.passes, length / socket.tick + 2) << "more than one pass a tick";
    }
  }
}

// Nothing comes: the loop wakes for ENet's timers at the longest wait.
TEST(ServiceLoop, AQuietSocketGetsAPassEveryLongestWait) {
  SimulatedSocket socket;
  socket.end = socket.now + std::chrono::seconds(1);
  Service::RunPasses(socket);
  const int expected = 1000 / static_cast<int>(Service::LONGEST_WAIT_MS);
  EXPECT_GE(socket.passes, expected - 1);
  EXPECT_LE(socket.passes, expected + 2);
}
