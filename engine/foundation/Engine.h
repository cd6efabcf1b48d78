// The program's entry algorithm: builds the plug-in tree, runs the life cycle
// and the main loop, and shuts down under a watchdog.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {

class Plugins;

// A switch the program knows. takesValue: the next word is its value ("+map demo").
struct CommandSwitch {
  const char* name;
  bool takesValue = false;
};

struct EngineOptions {
  // The creator lists, run in this order while registration is open.
  void (*createSingletons)(Plugins* root) = nullptr;
  void (*registerGamePlugins)(Plugins* root) = nullptr;
  // Shut-down longer than this ends the process with EXIT_WATCHDOG.
  double fWatchdogSeconds = 20.0;
  // Runs after each frame (tests); returning false asks the application to
  // quit, and it is not run again (the frames that still end a load belong to
  // the shut-down).
  bool (*onFrame)(uint64_t frame, void* user) = nullptr;
  void* pUser = nullptr;
  // The program's switches besides the engine's own ("-lowmem"). When given,
  // every other word of the command line is reported as unknown.
  const CommandSwitch* pSwitches = nullptr;
  size_t uSwitchCount = 0;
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
// How much of a command line the program keeps: all of it when the engine
// string holds it, else the whole words that fit.
size_t CommandLineKeptLength(const std::string& line);

// The words of commandLine that no switch accounts for: a word that holds a
// switch's name anywhere is that switch (as the switches are looked for), and
// the word after a switch that takes a value is its value.
std::vector<std::string> FindUnknownSwitches(const char* commandLine, const CommandSwitch* switches, size_t count);

// Runs the whole program and returns its exit status.
int32_t RunEngine(const char* commandLine, const EngineOptions& options);

}  // namespace Corvane
