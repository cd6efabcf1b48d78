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

}  // namespace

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

bool ParseScore(std::string_view text, int32_t* score) {
  if (text.size() > MAX_FILE_SIZE) return false;
  size_t begin = 0;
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
        if (n > int64_t(std::numeric_limits<int32_t>::max()) + 1) return false;
        ++i;
      }
      if (i == digitsFrom) return false;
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
  std::string text(MAX_FILE_SIZE + 1, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  if (!ParseScore(text, total)) {
    CV_LOG(LOG_ERROR, "ERROR: %s", "Bad userdata in %s: the total score is kept", path.c_str());
    return false;
  }
  return true;
}

bool Write(const std::string& path, std::string_view name, int32_t total) {
  if (path.empty()) return false;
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
