// The log: levels, the global threshold, the per-thread message formatter,
// the out-of-line log call and the path normaliser that shares its storage.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

enum LogLevel : int32_t {
  LOG_DEBUG = 0,
  LOG_INFO = 10,
  LOG_WARNING = 50,
  LOG_ERROR = 100,
  LOG_FATAL_ERROR = 200,
};

// Colours are 4-bit masks: 1 red, 2 green, 4 blue, 8 bright.
int32_t LogLevelColour(int32_t level);

// The threshold starts at 100 (or at CORVANE_LOG_LEVEL when that is a number).
int32_t GetLogThreshold();
void SetLogThreshold(int32_t threshold);
bool LogPasses(int32_t level);

// Formats into the next of 8 per-thread buffers of 4096 bytes; the text stays
// valid until the same thread has made 8 more calls. Longer texts are cut.
const char* FormatTemp(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* VFormatTemp(const char* format, va_list args);

// Hands the text to the log sink when level passes the threshold. On the
// output (not a test's capture) a warning or error whose whole text was
// written before is only counted; "<text> (repeated N times)" follows after
// 10, 100, 1000... repeats and from FlushLogRepeats.
void Log(int32_t level, const char* text, int32_t colour);
// Writes the summaries of the repeats not yet reported and forgets every text.
void FlushLogRepeats();

// Where log lines go, the first there is: the sink set by SetLogSink (a test's
// capture), the output sink (the console installs itself there), else stderr
// (ANSI colours when stderr is a terminal).
class ILogSink {
 public:
  virtual ~ILogSink() = default;
  virtual void Write(int32_t level, const char* text, int32_t colour) = 0;
};
inline void SetLogSink(ILogSink* sink) { ServiceSlot<ILogSink>::Set(sink); }
inline ILogSink* GetLogSink() { return ServiceSlot<ILogSink>::Get(); }
struct LogOutputTag;
using LogOutputSlot = ServiceSlot<ILogSink, LogOutputTag>;

// Writes one line to stderr in the colour's ANSI form when stderr is a terminal.
void WriteColouredLine(const char* text, int32_t colour);

// Normalised copy of a path in the calling thread's 1024-byte buffer, valid
// until the thread's next call: backslashes become slashes, doubled slashes and
// "dir/../" pairs collapse, "./" goes. Null gives the empty text.
const char* NormalizePath(const char* path);

}  // namespace Corvane

// A log site: the site format carries class, method and line, e.g.
//   CV_LOG(Corvane::LOG_ERROR, "Corvane::Scene::Load(120)->ERROR: %s", "No file %s", name);
// Nothing is formatted when the level does not pass the threshold.
#define CV_LOG(level, site, ...)                                                                  \
  do {                                                                                            \
    if (::Corvane::LogPasses(level))                                                              \
      ::Corvane::Log((level), ::Corvane::FormatTemp((site), ::Corvane::FormatTemp(__VA_ARGS__)),  \
                     ::Corvane::LogLevelColour(level));                                           \
  } while (0)
