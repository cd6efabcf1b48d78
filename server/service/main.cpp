// The online service: the punch-through facilitator (password-checked
// connections, message 200, punch brokering) and, on the same socket, the
// game-platform calls of its clients (identity, friends, lobbies,
// invitations, the voice relay, stats, achievements and leaderboards).
//
//   service [--config FILE] [--bind ADDRESS] [--port PORT] [--app-id N]
//           [--database PATH] [--max-connections N] [--lost-min-ms N]
//           [--lost-max-ms N] [--ping-interval-ms N] [--verbose]
//
// The configuration file holds "key = value" lines with the same keys
// (bind, port, app_id, database, max_connections, lost_min_ms, lost_max_ms,
// ping_interval_ms); the command line wins.
// The password comes from CORVANE_NET_PASSWORD (the game's default
// otherwise). The database defaults to $XDG_DATA_HOME/corvane/service.db.
// "listening on ADDRESS|PORT" goes to stdout once the socket is open.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/peer/Peer.h"
#include "server/service/ServiceCore.h"
#include "server/service/ServiceLog.h"
#include "server/service/ServiceLoop.h"
#include "server/service/ServiceSettings.h"

namespace {

volatile sig_atomic_t g_bStop = 0;

void OnSignal(int) { g_bStop = 1; }

void PeerLog(int level, const char* text) { Service::Log(level, "%s", text); }

}  // namespace

int main(int argc, char** argv) {
  Service::Settings settings;
  std::string error;
  if (!Service::ParseArguments(argc, argv, &settings, &error)) {
    std::fprintf(stderr, "service: %s\n%s", error.c_str(), Service::USAGE);
    return 2;
  }
  Service::SetVerbose(settings.verbose);
  if (settings.database.empty() && !Service::DefaultDatabasePath(&settings.database)) {
    std::fprintf(stderr, "service: no folder for the database (XDG_DATA_HOME and HOME unset)\n");
    return 1;
  }
  Service::Database database;
  if (!database.Open(settings.database)) return 1;
  Service::Core core(database, settings.appId);

  const char* password = std::getenv("CORVANE_NET_PASSWORD");
  Platform::Peer::SetLogCallback(&PeerLog);
  Platform::Peer::Peer peer;
  peer.SetFacilitator(true);
  // A game pumps its connection from its main loop, which a map load or a
  // shader precache holds for seconds: the service waits as long as the
  // game's own side does before it takes the game for lost.
  peer.SetLostTimeouts(settings.lostMinMs, std::max(settings.lostMinMs, settings.lostMaxMs));
  peer.SetPingInterval(settings.pingIntervalMs);
  // The games' own pings keep their connections heard: the service pings
  // only a game gone silent, which it then finds lost.
  peer.SetPingOnlySilent(true);
  const char* bind = settings.bind.empty() ? nullptr : settings.bind.c_str();
  if (!peer.Startup(settings.maxConnections, settings.port, bind)) {
    std::fprintf(stderr, "service: cannot listen on port %u\n", static_cast<unsigned>(settings.port));
    return 1;
  }
  const uint32_t buffer = peer.SetReceiveBuffer(Service::RECEIVE_BUFFER_BYTES);
  Service::Log(Service::LOG_INFO, "the socket holds %u bytes of datagrams between passes", buffer);
  peer.SetMaximumIncomingConnections(settings.maxConnections);
  peer.SetIncomingPassword(password ? password : "sorrel7@mist");
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  std::printf("listening on %s|%u\n", bind ? bind : "0.0.0.0", static_cast<unsigned>(peer.GetBoundPort()));
  std::fflush(stdout);

  // The loop's side of the socket: one pass services it, hands what came to
  // the core and puts the answers on the wire.
  struct Io {
    Platform::Peer::Peer& peer;
    Service::Core& core;
    std::map<uint64_t, Platform::Peer::Guid> guids;
    std::vector<Service::Core::Outgoing> out;

    void Pass() {
      Platform::Peer::Packet packet;
      peer.Pump();
      while (peer.Next(&packet)) {
        if (packet.data.empty()) continue;
        const uint8_t id = packet.data[0];
        const uint64_t connection = packet.guid.value;
        if (id == Platform::Peer::ID_NEW_INCOMING_CONNECTION) {
          guids[connection] = packet.guid;
          core.OnConnect(connection, packet.address.ToString());
        } else if (id == Platform::Peer::ID_DISCONNECTION_NOTIFICATION || id == Platform::Peer::ID_CONNECTION_LOST) {
          core.OnDisconnect(connection, out);
          guids.erase(connection);
        } else if (id == Platform::Services::KIND_REQUEST && guids.count(connection)) {
          core.OnRequest(connection, packet.data.data(), packet.data.size(), out);
        } else if (id >= 100) {
          Service::Log(Service::LOG_WARNING, "packet %u from %s dropped", static_cast<unsigned>(id),
                       packet.address.ToString().c_str());
        }
        for (Service::Core::Outgoing& o : out) {
          auto guid = guids.find(o.connection);
          if (guid != guids.end())
            peer.Send(o.bytes.data(), o.bytes.size(), Platform::Peer::RELIABLE_ORDERED, guid->second, false);
        }
        out.clear();
      }
      // The answers go out in this pass, not the next.
      peer.Flush();
    }
    bool Wait(uint32_t ms) { return peer.Wait(ms); }
    std::chrono::microseconds Tick() const { return Service::BusyTick(guids.size()); }
    std::chrono::steady_clock::time_point Now() const { return std::chrono::steady_clock::now(); }
    void SleepUntil(std::chrono::steady_clock::time_point until) { std::this_thread::sleep_until(until); }
    bool Running() const { return !g_bStop; }
  } io{peer, core, {}, {}};
  Service::RunPasses(io);
  peer.Shutdown();
  database.Close();
  return 0;
}
