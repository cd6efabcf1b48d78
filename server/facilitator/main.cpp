// The punch-through facilitator: takes password-checked connections, tells
// each peer its public address (message 200) and brokers punches between a
// client and a host connected to it.
//
//   facilitator [--bind ADDRESS] [--port PORT] [--max-connections N] [--verbose]
//
// The password comes from CORVANE_NET_PASSWORD (the game's default otherwise).
// "listening on ADDRESS|PORT" goes to stdout once the socket is open (port 0
// picks a free one). SIGTERM or SIGINT ends it.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/peer/Peer.h"

namespace {

volatile sig_atomic_t g_bStop = 0;
bool g_bVerbose = false;

void OnSignal(int) { g_bStop = 1; }

void LogLine(int level, const char* text) {
  if (level >= 50 || g_bVerbose) std::fprintf(stderr, "facilitator: %s\n", text);
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  if (*end || value > max) return false;
  *out = value;
  return true;
}

int Usage(const char* why) {
  std::fprintf(stderr, "facilitator: %s\nusage: facilitator [--bind ADDRESS] [--port PORT] [--max-connections N] "
                       "[--verbose]\n", why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* bind = nullptr;
  unsigned long port = 60034;
  unsigned long maxConnections = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--bind" && i + 1 < argc) {
      bind = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 65535, &port)) return Usage("the port is no number from 0 to 65535");
    } else if (arg == "--max-connections" && i + 1 < argc) {
      if (!ParseNumber(argv[++i], 4000, &maxConnections) || maxConnections == 0)
        return Usage("the connection count is no number from 1 to 4000");
    } else if (arg == "--verbose") {
      g_bVerbose = true;
    } else {
      return Usage(("unknown argument " + arg).c_str());
    }
  }
  const char* password = std::getenv("CORVANE_NET_PASSWORD");
  Platform::Peer::SetLogCallback(&LogLine);
  Platform::Peer::Peer peer;
  peer.SetFacilitator(true);
  if (!peer.Startup(static_cast<uint32_t>(maxConnections), static_cast<uint16_t>(port), bind)) {
    std::fprintf(stderr, "facilitator: cannot listen on port %lu\n", port);
    return 1;
  }
  peer.SetMaximumIncomingConnections(static_cast<uint32_t>(maxConnections));
  peer.SetIncomingPassword(password ? password : "sorrel7@mist");
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  std::printf("listening on %s|%u\n", bind ? bind : "0.0.0.0", static_cast<unsigned>(peer.GetBoundPort()));
  std::fflush(stdout);
  while (!g_bStop) {
    Platform::Peer::Packet packet;
    while (peer.Receive(&packet)) {
      if (g_bVerbose && !packet.data.empty())
        std::fprintf(stderr, "facilitator: message %u from %s\n", static_cast<unsigned>(packet.data[0]),
                     packet.address.ToString().c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  peer.Shutdown();
  return 0;
}
