// The service's log: lines to stderr, info lines only when verbose.
#pragma once

namespace Service {

enum LogLevel { LOG_INFO = 10, LOG_WARNING = 50, LOG_ERROR = 100 };

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void SetVerbose(bool on);
// Where the lines go instead of stderr (tests and the fuzz target); null restores it.
using LogSink = void (*)(int level, const char* text);
void SetLogSink(LogSink sink);

}  // namespace Service
