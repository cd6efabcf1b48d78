// The service's loop over its socket. Busy, one pass a tick: ENet walks
// every connection on each pass, and each wake of the process costs more
// than a ping does, so a tick gathers what came, longer the more are
// connected. Quiet (nothing came over a tick), the loop sleeps on the socket
// until a datagram comes, at most until ENet's own timers (pings, resends,
// time-outs) want a pass. The datagram that ends a quiet wait gets a pass at
// once and what follows it waits for the tick after that pass: a trickle of
// datagrams costs no more passes than a stream.
#pragma once
#include <chrono>
#include <cstdint>

namespace Service {

// The longest quiet wait on the socket.
constexpr uint32_t LONGEST_WAIT_MS = 100;

// io: Pass() services the socket and handles what came; Wait(ms) waits until
// a datagram waits or ms pass (true: one waits); Tick() the busy tick;
// Now() and SleepUntil(time) on a steady clock; the loop runs while
// Running() holds.
template <class Io>
void RunPasses(Io& io) {
  auto next = io.Now();
  bool busy = true;
  while (io.Running()) {
    io.Pass();
    if (busy) {
      next += io.Tick();
      const auto now = io.Now();
      if (next > now)
        io.SleepUntil(next);
      else
        next = now;
    }
    busy = io.Wait(0);
    if (!busy && io.Running()) {
      busy = io.Wait(LONGEST_WAIT_MS);
      next = io.Now();
    }
  }
}

}  // namespace Service
