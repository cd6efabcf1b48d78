/*
 * Fills a Settings from a file of "key = value" lines and from the command line, both of which go
 * through ApplySetting, so names, ranges and error texts are the same for each. Failures return
 * false with the reason in why, and settings applied before the failure stay applied. It also
 * works out the busy tick for a number of connections and the default place of the database.
 */
#include "server/service/ServiceSettings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>

namespace Service {

const char* const USAGE =
    "usage: service [--config FILE] [--bind ADDRESS] [--port PORT] [--app-id N] [--database PATH] "
    "[--max-connections N] [--lost-min-ms N] [--lost-max-ms N] [--ping-interval-ms N] [--verbose]\n";

namespace {

// strtoull would take a minus sign and wrap the value round, so a leading sign is refused. It
// reports overflow only through errno, which must be zeroed first; text after the digits, as in
// "80x", leaves end short of the terminator.
bool Number(const std::string& text, unsigned long long max, unsigned long long* out) {
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (*end || errno || value > max) return false;
  *out = value;
  return true;
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  // For "  port " first is 2 and the last kept character is at 5, so the length is 5 - 2 + 1 = 4.
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Makes one level only, as mkdir does not create parents. A path that exists already counts as
// success and keeps its mode.
bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  return false;
}

}  // namespace

// 100 connections give 4 ms, raised to 10; 500 give 20 ms; from 1250 on it stays at 50. Capping
// the count first keeps the product far from overflow.
std::chrono::microseconds BusyTick(size_t connections) {
  const auto grown = BUSY_TICK_PER_CONNECTION * static_cast<int64_t>(std::min<size_t>(connections, 1000000));
  return std::clamp<std::chrono::microseconds>(grown, BUSY_TICK_MIN, BUSY_TICK_MAX);
}

bool ApplySetting(const std::string& key, const std::string& value, Settings* settings, std::string* why) {
  unsigned long long n = 0;
  if (key == "bind") {
    settings->bind = value;
  } else if (key == "port") {
    // The comma stores the reason and then returns false; the other checks do the same.
    if (!Number(value, 65535, &n)) return *why = "the port is no number from 0 to 65535", false;
    settings->port = static_cast<uint16_t>(n);
  } else if (key == "app_id") {
    if (!Number(value, 0xFFFFFFFFull, &n) || n == 0) return *why = "the app id is no number from 1 to 4294967295", false;
    settings->appId = static_cast<uint32_t>(n);
  } else if (key == "database") {
    if (value.empty()) return *why = "the database path is empty", false;
    settings->database = value;
  } else if (key == "max_connections") {
    if (!Number(value, 4000, &n) || n == 0) return *why = "the connection count is no number from 1 to 4000", false;
    settings->maxConnections = static_cast<uint32_t>(n);
  } else if (key == "lost_min_ms" || key == "lost_max_ms" || key == "ping_interval_ms") {
    if (!Number(value, 600000, &n) || n == 0) return *why = key + " is no number from 1 to 600000", false;
    (key == "lost_min_ms" ? settings->lostMinMs : key == "lost_max_ms" ? settings->lostMaxMs : settings->pingIntervalMs) =
        static_cast<uint32_t>(n);
  } else if (key == "verbose") {
    // Any other value turns verbose off without an error.
    settings->verbose = value == "1" || value == "true" || value == "yes";
  } else {
    return *why = "unknown setting " + key, false;
  }
  return true;
}

// A "#" cuts the line wherever it stands, even inside a value. The split is at the first "=", so a
// value may contain more of them. Blank and comment lines count towards the line number in the
// error.
bool ReadSettingsFile(const std::string& path, Settings* settings, std::string* why) {
  std::ifstream file(path);
  if (!file) return *why = "cannot read " + path, false;
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    ++number;
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    line = Trim(line);
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    std::string error;
    if (equals == std::string::npos ||
        !ApplySetting(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), settings, &error))
      return *why = path + ":" + std::to_string(number) + ": " + (error.empty() ? "no \"key = value\"" : error), false;
  }
  return true;
}

// Goes through the arguments twice: first for the files named by --config, then for the settings
// themselves, wherever --config stands.
bool ParseArguments(int argc, char** argv, Settings* settings, std::string* why) {
  // The file first, so that the command line wins.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--config" && !ReadSettingsFile(argv[i + 1], settings, why)) return false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--verbose") {
      settings->verbose = true;
      continue;
    }
    // An option without a value after it, --config included, is refused here as well.
    if (arg.rfind("--", 0) != 0 || i + 1 >= argc) return *why = "unknown argument " + arg, false;
    std::string key = arg.substr(2);
    // Turns the option into its file key: "--app-id" becomes "app_id".
    for (char& ch : key)
      if (ch == '-') ch = '_';
    ++i;
    // Its file was read in the first pass, and the step above has already skipped the path.
    if (key == "config") continue;
    if (!ApplySetting(key, argv[i], settings, why)) return false;
  }
  return true;
}

// A relative XDG_DATA_HOME is ignored in favour of HOME. path is set only on success.
bool DefaultDatabasePath(std::string* path) {
  std::string base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local";
    // The result can be ignored: without this folder, making "share" inside it fails below.
    MakeFolder(base);
    base += "/share";
  } else {
    return false;
  }
  if (!MakeFolder(base)) return false;
  const std::string folder = base + "/corvane";
  if (!MakeFolder(folder)) return false;
  ::chmod(folder.c_str(), 0700);
  *path = folder + "/service.db";
  return true;
}

}  // namespace Service
