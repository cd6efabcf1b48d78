// The settings graphics tests and benchmarks run under, read by SDL and Mesa
// when they start: SDL's offscreen video driver, a kept Mesa shader cache (the
// JIT costs about 0.4 s per new program on a cold cache) and few rasteriser
// threads. Values the caller set already are kept.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace Corvane::Test {

inline void UseOffscreenVideo() { ::setenv("SDL_VIDEODRIVER", "offscreen", 0); }

// One cache folder per user and purpose in the temporary directory, shared by
// the processes (Mesa's cache is safe across processes).
inline void UseMesaTestSettings(const char* folder = "corvane-test-mesa-cache") {
  if (!std::getenv("MESA_SHADER_CACHE_DIR")) {
    std::error_code error;
    const std::filesystem::path cache =
        std::filesystem::temp_directory_path(error) / (std::string(folder) + "-" + std::to_string(::getuid()));
    std::filesystem::create_directories(cache, error);
    ::setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 0);
  }
  ::setenv("LP_NUM_THREADS", "2", 0);
}

}  // namespace Corvane::Test
