/*
 * Formats a message into one line, cut at 511 characters, and gives it to the sink if set, else to
 * stderr; without a sink, levels below LOG_WARNING need verbose.
 */
#include "server/service/ServiceLog.h"

#include <cstdarg>
#include <cstdio>

namespace Service {

namespace {
bool g_bVerbose = false;
LogSink g_pSink = nullptr;
}  // namespace

void SetVerbose(bool on) { g_bVerbose = on; }
void SetLogSink(LogSink sink) { g_pSink = sink; }

void Log(int level, const char* format, ...) {
  if (level < LOG_WARNING && !g_bVerbose && !g_pSink) return;
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (g_pSink) return g_pSink(level, text);
  std::fprintf(stderr, "service: %s%s\n", level >= LOG_ERROR ? "ERROR: " : "", text);
}

}  // namespace Service
