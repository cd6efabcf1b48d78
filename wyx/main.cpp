// wyx: the game executable. Runs from the folder that holds "base".
#include <cstdlib>
#include <string>

#include "engine/foundation/Engine.h"
#include "platform/crash/Crash.h"
#include "platform/os/Os.h"
#include "platform/os/QuitDeadline.h"
#include "platform/os/RasterizerThreads.h"
#include "platform/os/UserFolders.h"
#include "wyx/Registration.h"

namespace {
// The switches the program answers, besides the engine's "-lowmem".
const Corvane::CommandSwitch kSwitches[] = {
    {"-nogame"},  {"-noshadercache"}, {"-readonlyshadercache"}, {"-console"},
    {"-windowed"}, {"+map", true},    {"+connect_lobby", true},
};
}  // namespace

int main(int argc, char** argv) {
  // While the process has one thread: the GL window would choose it later,
  // beside threads that may be reading the environment.
  Platform::ChooseRasterizerThreads();
  std::string commandLine;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) commandLine += ' ';
    commandLine += argv[i];
  }
  // Dumps go to the user's state folder, never into the data folder (often read-only).
  const std::string dumps = Platform::GetUserFolder(Platform::USER_FOLDER_STATE);
  if (!dumps.empty()) Platform::InstallCrashHandler(dumps.c_str());
  // Until the main loop runs nothing looks at the quit request, and a start on a busy
  // machine can outlast the deadline: a signal then ends the game at once.
  Platform::SetQuitSignalsEndAtOnce(true);
  Platform::InstallQuitSignals();
  // SIGINT and SIGTERM start a clean shut-down; whatever holds it up, the game is gone 2 s
  // (or CORVANE_QUIT_DEADLINE's seconds) after the signal.
  Platform::InstallQuitDeadline(Platform::QuitDeadlineSetting(std::getenv("CORVANE_QUIT_DEADLINE"), 2.0f));
  Corvane::EngineOptions options;
  options.createSingletons = &CreateSingletons;
  options.registerGamePlugins = &RegisterGamePlugins;
  options.pSwitches = kSwitches;
  options.uSwitchCount = sizeof(kSwitches) / sizeof(kSwitches[0]);
  const int status = Corvane::RunEngine(commandLine.c_str(), options);
  std::exit(status);
}
