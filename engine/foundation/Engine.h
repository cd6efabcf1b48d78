// The program's entry algorithm: builds the plug-in tree, runs the life cycle
// and the main loop, and shuts down under a watchdog.
#pragma once
#include <cstdint>

namespace Corvane {

class Plugins;

struct EngineOptions {
  // The creator lists, run in this order while registration is open.
  void (*createSingletons)(Plugins* root) = nullptr;
  void (*registerGamePlugins)(Plugins* root) = nullptr;
  // Shut-down longer than this ends the process with EXIT_WATCHDOG.
  double fWatchdogSeconds = 20.0;
  // Runs after each frame (tests); returning false asks the application to quit.
  bool (*onFrame)(uint64_t frame, void* user) = nullptr;
  void* pUser = nullptr;
};

enum ExitStatus : int32_t {
  EXIT_CLEAN = 0,
  EXIT_SHUTDOWN_FAILED = 1,
  EXIT_WATCHDOG = 3,
  EXIT_NO_APPLICATION = 4,
  // The X server went away under the window (Platform::DISPLAY_LOST_EXIT_STATUS).
  EXIT_DISPLAY_LOST = 5,
};

// The command line without the program name, as the entry point received it.
const char* GetCommandLine();

// Runs the whole program and returns its exit status.
int32_t RunEngine(const char* commandLine, const EngineOptions& options);

}  // namespace Corvane
