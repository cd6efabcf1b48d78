// The service's settings from its configuration file and command line.
#pragma once
#include <cstdint>
#include <string>

#include "platform/services/ServiceProtocol.h"

namespace Service {

// Quiet connections are pinged as the games ping the service; a longer
// interval (--ping-interval-ms) costs fewer datagrams with thousands connected
// but finds a game gone silent later.
constexpr uint32_t DEFAULT_PING_INTERVAL_MS = Platform::Services::PING_INTERVAL_MS;

struct Settings {
  std::string bind;
  uint16_t port = 60034;
  uint32_t appId = 480;
  std::string database;
  uint32_t maxConnections = 256;
  // A connection that acknowledges nothing for lostMinMs (at most lostMaxMs)
  // is taken for lost; quiet connections are pinged after pingIntervalMs.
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
