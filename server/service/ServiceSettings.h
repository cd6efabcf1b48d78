// The service's settings from its configuration file and command line.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/services/ServiceProtocol.h"

namespace Service {

// Quiet connections are pinged a little later than the games ping the
// service; a longer interval (--ping-interval-ms) finds a game gone silent later.
constexpr uint32_t DEFAULT_PING_INTERVAL_MS = Platform::Services::SERVICE_PING_INTERVAL_MS;

// The pause between two passes over the socket while datagrams keep coming.
// ENet walks every connection on each pass, which costs more than the
// datagrams of a tick once thousands are connected: the tick grows with the
// connections, BUSY_TICK_PER_CONNECTION each, from BUSY_TICK_MIN to
// BUSY_TICK_MAX, and the socket's receive buffer (RECEIVE_BUFFER_BYTES asked
// for) holds what comes meanwhile.
constexpr std::chrono::milliseconds BUSY_TICK_MIN{10}, BUSY_TICK_MAX{50};
constexpr std::chrono::microseconds BUSY_TICK_PER_CONNECTION{40};
constexpr uint32_t RECEIVE_BUFFER_BYTES = 4u << 20;
std::chrono::microseconds BusyTick(size_t connections);

struct Settings {
  std::string bind;
  uint16_t port = 60034;
  uint32_t appId = 480;
  std::string database;
  uint32_t maxConnections = 256;
  // A connection that sends nothing for pingIntervalMs is pinged, and taken
  // for lost when it acknowledges nothing for lostMinMs (at most lostMaxMs).
  uint32_t lostMinMs = 10000;
  uint32_t lostMaxMs = 30000;
  uint32_t pingIntervalMs = DEFAULT_PING_INTERVAL_MS;
  bool verbose = false;
};

extern const char* const USAGE;

// One "key = value" setting (file keys); false with why for an unknown key or a bad value.
bool ApplySetting(const std::string& key, const std::string& value, Settings* settings, std::string* why);
// "key = value" lines; "#" starts a comment.
bool ReadSettingsFile(const std::string& path, Settings* settings, std::string* why);
bool ParseArguments(int argc, char** argv, Settings* settings, std::string* why);
// $XDG_DATA_HOME/corvane/service.db (else ~/.local/share/...); the folder is made owner-only.
bool DefaultDatabasePath(std::string* path);

}  // namespace Service
