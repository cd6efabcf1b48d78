/*
 * Stores a name and a score as two lines of text, and reads back the score alone. Read moves a
 * file whose score can't be parsed to a free name beside it, so that the next Write starts a new
 * file. When that move fails, the path goes into s_sKeptPath and Write refuses it until a later
 * Read of the same path succeeds.
 */
#include "game/app/UserData.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "engine/foundation/FileReplace.h"
#include "engine/foundation/Log.h"

using namespace Corvane;

namespace UserData {

namespace {

constexpr std::string_view kScoreKey = "Score=";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A damaged file the game could not set aside: it is never written over.
std::string s_sKeptPath;

// A free name beside path for a damaged copy: "<path>.damaged", then
// "<path>.damaged-2" and so on; empty when none is free.
std::string FreeDamagedName(const std::string& path) {
  for (int n = 1; n <= 99; ++n) {
    const std::string name = path + ".damaged" + (n == 1 ? std::string() : "-" + std::to_string(n));
    std::error_code error;
    // exists also returns false when the check itself fails, so a name counts as free only when
    // error is clear too.
    if (!std::filesystem::exists(name, error) && !error) return name;
  }
  return std::string();
}

}  // namespace

// An unset and an empty variable count the same. With neither variable usable the result is empty,
// which Read and Write both answer with false.
std::string GetPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data && *data) {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::string();
    base = std::string(home) + "/.local/share";
  }
  return base + "/wyx/userdata.txt";
}

// The first line that starts with the key decides, and other lines are skipped. On false, *score
// keeps its old value; score may be null to check the text only.
bool ParseScore(std::string_view text, int32_t* score) {
  if (text.size() > MAX_FILE_SIZE) return false;
  size_t begin = 0;
  // The last line needs no newline: its end is the text's size, so begin then moves one past it
  // and the loop stops.
  while (begin <= text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(begin, end - begin);
    if (line.substr(0, kScoreKey.size()) == kScoreKey) {
      std::string_view value = line.substr(kScoreKey.size());
      size_t i = 0;
      const bool negative = i < value.size() && value[i] == '-';
      if (negative) ++i;
      const size_t digitsFrom = i;
      int64_t n = 0;
      while (i < value.size() && value[i] >= '0' && value[i] <= '9') {
        n = n * 10 + (value[i] - '0');
        // The limit is one above the largest int32_t because the sign is applied later:
        // "-2147483648" passes, while "2147483648" gets through here and fails the range check
        // below. Stopping this early also keeps a long run of digits from overflowing n.
        if (n > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
        ++i;
      }
      // "Score=" and "Score=-" have no digits and are refused.
      if (i == digitsFrom) return false;
      // Blanks may follow the number, such as the '\r' of a Windows line end, but "12a" or "1 2"
      // is refused.
      for (; i < value.size(); ++i)
        if (!IsBlank(value[i])) return false;
      if (negative) n = -n;
      if (n > std::numeric_limits<int32_t>::max() || n < std::numeric_limits<int32_t>::min()) return false;
      if (score) *score = int32_t(n);
      return true;
    }
    begin = end + 1;
  }
  return false;
}

// Line breaks are dropped from the name so that it can't add a score line ahead of the real one:
// "A\nScore=9" is written as "Name=AScore=9".
std::string Format(std::string_view name, int32_t score) {
  std::string text = "Name=";
  for (char c : name)
    if (c != '\r' && c != '\n') text += c;
  text += "\nScore=" + std::to_string(score);
  return text;
}

bool Read(const std::string& path, int32_t* total) {
  if (path.empty()) return false;
  std::error_code missing;
  // Before the first write there is nothing to read: not an error.
  if (!std::filesystem::exists(path, missing)) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    CV_LOG(LOG_ERROR, "ERROR: %s", "%s", "Cannot read userdata");
    return false;
  }
  // Asking for one byte more than the limit makes an oversized file fail ParseScore's size check,
  // instead of being cut short and parsed as if whole.
  std::string text(MAX_FILE_SIZE + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  // Closed before the rename below, since some systems refuse to rename an open file.
  in.close();
  if (!ParseScore(text, total)) {
    // What was there is kept under another name before a new score is written.
    const std::string aside = FreeDamagedName(path);
    std::error_code error;
    if (!aside.empty()) std::filesystem::rename(path, aside, error);
    if (aside.empty() || error) {
      s_sKeptPath = path;
      CV_LOG(LOG_ERROR, "ERROR: %s", "Bad userdata in %s: it cannot be set aside (%s), so it is left as it is and "
             "the score is not saved", path.c_str(), aside.empty() ? "no free name" : error.message().c_str());
    } else {
      CV_LOG(LOG_ERROR, "ERROR: %s", "Bad userdata in %s: set aside as %s; the score starts anew", path.c_str(),
             aside.c_str());
    }
    return false;
  }
  // A file that parses again lifts the ban on writing to it.
  if (path == s_sKeptPath) s_sKeptPath.clear();
  return true;
}

bool Write(const std::string& path, std::string_view name, int32_t total) {
  if (path.empty()) return false;
  if (path == s_sKeptPath) return false;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  // Several games on one machine (a match on loopback) save the same file.
  const std::string text = Format(name, total);
  if (!ReplaceFile(path, text.data(), text.size())) {
    CV_LOG(LOG_ERROR, "ERROR: %s", "Cannot write userdata (%s)", std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace UserData
