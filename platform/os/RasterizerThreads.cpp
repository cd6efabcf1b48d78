#include "platform/os/RasterizerThreads.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/os/Os.h"

namespace Platform {

namespace {

constexpr const char* kVariable = "LP_NUM_THREADS";
// Past this the rasterizer's own limit applies anyway.
constexpr uint32_t kMostThreads = 32;

}  // namespace

uint32_t RasterizerThreadsForCores(uint32_t cores) {
  if (cores <= 1) return 1;
  const uint32_t threads = cores + 2;
  return threads < kMostThreads ? threads : kMostThreads;
}

uint32_t ChooseRasterizerThreads() {
  static std::mutex s_Lock;
  std::lock_guard<std::mutex> lock(s_Lock);
  // An empty value says nothing: the rasterizer would take its own default.
  const char* set = std::getenv(kVariable);
  if (set && *set) return 0;
  const uint32_t cores = GetProcessorCount();
  const uint32_t threads = RasterizerThreadsForCores(cores);
  char value[16];
  std::snprintf(value, sizeof(value), "%u", threads);
  if (::setenv(kVariable, value, 1) != 0) return 0;
  char text[160];
  std::snprintf(text, sizeof(text),
                "Platform::ChooseRasterizerThreads->INFO: %u software rasterizer threads for %u processors (%s)\n",
                threads, cores, kVariable);
  DebugOutput(text);
  return threads;
}

}  // namespace Platform
