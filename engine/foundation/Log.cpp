#include "engine/foundation/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unistd.h>
#include <unordered_map>

namespace Corvane {

namespace {

int32_t InitialThreshold() {
  const char* env = std::getenv("CORVANE_LOG_LEVEL");
  if (env && *env) {
    char* end = nullptr;
    long value = std::strtol(env, &end, 10);
    if (end && *end == '\0') return static_cast<int32_t>(value);
  }
  return LOG_ERROR;
}

std::atomic<int32_t> s_iThreshold{InitialThreshold()};
std::mutex s_StderrLock;

constexpr int FORMAT_BUFFERS = 8;
constexpr int FORMAT_SIZE = 4096;
constexpr int PATH_SIZE = 1024;

struct ThreadBuffers {
  int32_t iIndex = 0;
  char aFormat[FORMAT_BUFFERS][FORMAT_SIZE];
  char aPath[PATH_SIZE];
};
thread_local ThreadBuffers t_Buffers;

}  // namespace

int32_t LogLevelColour(int32_t level) {
  if (level >= LOG_ERROR) return 9;
  if (level >= LOG_WARNING) return 11;
  if (level >= LOG_INFO) return 2;
  return 5;
}

int32_t GetLogThreshold() { return s_iThreshold.load(std::memory_order_relaxed); }
void SetLogThreshold(int32_t threshold) { s_iThreshold.store(threshold, std::memory_order_relaxed); }
bool LogPasses(int32_t level) { return GetLogThreshold() <= level; }

const char* VFormatTemp(const char* format, va_list args) {
  ThreadBuffers& b = t_Buffers;
  b.iIndex = (b.iIndex + 1) % FORMAT_BUFFERS;
  char* out = b.aFormat[b.iIndex];
  if (!format) {
    out[0] = '\0';
    return out;
  }
  int n = std::vsnprintf(out, FORMAT_SIZE, format, args);
  if (n < 0) out[0] = '\0';
  return out;
}

const char* FormatTemp(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* text = VFormatTemp(format, args);
  va_end(args);
  return text;
}

void WriteColouredLine(const char* text, int32_t colour) {
  static const bool s_bTerminal = ::isatty(STDERR_FILENO) == 1;
  std::lock_guard<std::mutex> lock(s_StderrLock);
  if (s_bTerminal) {
    int code = ((colour & 8) ? 90 : 30) + (colour & 7);
    std::fprintf(stderr, "\x1b[%dm%s\x1b[0m\n", code, text);
  } else {
    std::fprintf(stderr, "%s\n", text);
  }
  std::fflush(stderr);
}

namespace {

// Warnings and errors already written, by their whole text (site, object and
// message), with how often each came and how many of those were reported.
struct RepeatEntry {
  int32_t iLevel = 0;
  int32_t iColour = 0;
  uint64_t uCount = 0;
  uint64_t uReported = 0;
};
std::mutex s_RepeatLock;
std::unordered_map<std::string, RepeatEntry> s_mRepeats;
constexpr size_t MAX_REPEAT_ENTRIES = 4096;

void WriteOutput(int32_t level, const char* text, int32_t colour) {
  if (ILogSink* output = LogOutputSlot::Get()) {
    output->Write(level, text, colour);
    return;
  }
  WriteColouredLine(text, colour);
}

bool IsPowerOfTen(uint64_t n) {
  while (n >= 10 && n % 10 == 0) n /= 10;
  return n == 1;
}

const char* RepeatLine(const std::string& text, uint64_t repeats) {
  return FormatTemp("%s (repeated %llu times)", text.c_str(), static_cast<unsigned long long>(repeats));
}

// Summaries of every entry with unreported repeats; the caller holds s_RepeatLock.
void WriteRepeatSummaries() {
  for (auto& [text, entry] : s_mRepeats) {
    if (entry.uCount <= entry.uReported) continue;
    entry.uReported = entry.uCount;
    WriteOutput(entry.iLevel, RepeatLine(text, entry.uCount - 1), entry.iColour);
  }
}

}  // namespace

void Log(int32_t level, const char* text, int32_t colour) {
  if (!LogPasses(level) || !text) return;
  if (ILogSink* sink = GetLogSink()) {
    sink->Write(level, text, colour);
    return;
  }
  if (level < LOG_WARNING) {
    WriteOutput(level, text, colour);
    return;
  }
  // The same warning or error is written once; its repeats are counted, and
  // summed up after 10, 100, 1000... of them and by FlushLogRepeats.
  std::lock_guard<std::mutex> lock(s_RepeatLock);
  auto found = s_mRepeats.find(text);
  if (found == s_mRepeats.end()) {
    if (s_mRepeats.size() >= MAX_REPEAT_ENTRIES) {
      WriteRepeatSummaries();
      s_mRepeats.clear();
    }
    s_mRepeats.emplace(text, RepeatEntry{level, colour, 1, 1});
    WriteOutput(level, text, colour);
    return;
  }
  RepeatEntry& entry = found->second;
  const uint64_t repeats = entry.uCount++;
  if (repeats < 10 || !IsPowerOfTen(repeats)) return;
  entry.uReported = entry.uCount;
  WriteOutput(level, RepeatLine(found->first, repeats), colour);
}

void FlushLogRepeats() {
  std::lock_guard<std::mutex> lock(s_RepeatLock);
  WriteRepeatSummaries();
  s_mRepeats.clear();
}

namespace {
// Removes count characters at pos, moving the rest (terminator included) left.
void RemoveAt(char* s, size_t pos, size_t count) { std::memmove(s + pos, s + pos + count, std::strlen(s + pos + count) + 1); }
}  // namespace

const char* NormalizePath(const char* path) {
  char* buf = t_Buffers.aPath;
  if (!path) {
    buf[0] = '\0';
    return buf;
  }
  // 1. Copy up to NUL, line feed or carriage return (cut at the buffer's size).
  size_t n = 0;
  while (path[n] && path[n] != '\n' && path[n] != '\r' && n < PATH_SIZE - 1) {
    buf[n] = path[n];
    ++n;
  }
  buf[n] = '\0';
  // 2. Backslashes become slashes.
  for (char* p = buf; *p; ++p)
    if (*p == '\\') *p = '/';
  // 3. Collapse "//" and "..." one character at a time.
  for (;;) {
    char* p = std::strstr(buf, "//");
    if (p) {
      RemoveAt(buf, p - buf, 1);
      continue;
    }
    p = std::strstr(buf, "...");
    if (p) {
      RemoveAt(buf, p - buf, 1);
      continue;
    }
    break;
  }
  // 4. Remove "segment/.." pairs; a leading slash goes in a pass that found one.
  for (;;) {
    char* p = std::strstr(buf, "/../");
    if (!p) break;
    bool removed = false;
    size_t at = static_cast<size_t>(p - buf);
    if (at > 0) {
      size_t start = at;
      while (start > 0 && buf[start - 1] != '/') --start;
      if (start > 0) --start;  // from the slash that starts the segment
      // up to, not including, the slash after ".."
      RemoveAt(buf, start, (at + 3) - start);
      removed = true;
    }
    if (buf[0] == '/') {
      RemoveAt(buf, 0, 1);
      continue;
    }
    if (!removed) break;
  }
  // 5. Remove every "./" that is not the end of a "../".
  size_t from = 0;
  for (;;) {
    char* p = std::strstr(buf + from, "./");
    if (!p) break;
    size_t at = static_cast<size_t>(p - buf);
    if (at > 0 && buf[at - 1] == '.') {
      from = at + 2;
      continue;
    }
    RemoveAt(buf, at, 2);
    from = at > 0 ? at - 1 : 0;
  }
  return buf;
}

}  // namespace Corvane
