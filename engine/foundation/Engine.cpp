#include "engine/foundation/Engine.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>
#include <unistd.h>

#include "engine/foundation/Application.h"
#include "engine/foundation/JobManager.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/String.h"
#include "engine/foundation/Timer.h"
#include "platform/os/Os.h"
#include "platform/os/QuitDeadline.h"
#include "platform/os/Thread.h"

namespace Corvane {

namespace {

std::atomic<const char*> s_pCommandLine{""};

// Ends the process when shut-down takes longer than the limit; stops watching
// once shut-down is over.
void ShutdownWatchdog(double limitSeconds, std::shared_ptr<std::atomic<bool>> done) {
  Timer timer;
  const double start = Timer::NowSeconds();
  for (;;) {
    if (done->load()) return;
    const double elapsed = static_cast<double>(static_cast<int64_t>((Timer::NowSeconds() - start) * 1e6)) * 1e-6;
    if (elapsed >= limitSeconds) break;
    Platform::Sleep(100);
  }
  if (done->load()) return;
  // Only the line: flushing every stream could wait on a lock a stuck thread holds.
  Platform::DebugOutput("Forcing exit\n");
  ::_exit(EXIT_WATCHDOG);
}

// A word for a log line: at most 64 characters, a longer one with its length.
std::string ShortWord(const std::string& text) {
  const std::string word = text.substr(0, text.find(' '));
  if (word.size() <= 64) return word;
  return word.substr(0, 64) + "... (" + std::to_string(word.size()) + " characters)";
}

}  // namespace

size_t CommandLineKeptLength(const std::string& line) {
  if (line.size() <= String::MAX_LENGTH) return line.size();
  // Whole words only: a switch cut in the middle would read as another one.
  size_t end = line.rfind(' ', String::MAX_LENGTH);
  if (end == std::string::npos) return 0;
  while (end > 0 && line[end - 1] == ' ') --end;
  return end;
}

const char* GetCommandLine() { return s_pCommandLine.load(); }

std::vector<std::string> FindUnknownSwitches(const char* commandLine, const CommandSwitch* switches, size_t count) {
  static const CommandSwitch kEngineSwitches[] = {{"-lowmem"}};
  std::vector<std::string> words, unknown;
  const std::string line = commandLine ? commandLine : "";
  for (size_t at = line.find_first_not_of(' '); at != std::string::npos; at = line.find_first_not_of(' ', at)) {
    const size_t end = line.find(' ', at);
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  auto find = [&](const std::string& word) -> const CommandSwitch* {
    for (const CommandSwitch& s : kEngineSwitches)
      if (word.find(s.name) != std::string::npos) return &s;
    for (size_t i = 0; i < count; ++i)
      if (word.find(switches[i].name) != std::string::npos) return &switches[i];
    return nullptr;
  };
  for (size_t i = 0; i < words.size(); ++i) {
    const CommandSwitch* known = find(words[i]);
    if (!known) {
      unknown.push_back(words[i]);
    } else if (known->takesValue && words[i] == known->name && i + 1 < words.size() && words[i + 1][0] != '-' &&
               words[i + 1][0] != '+') {
      ++i;
    }
  }
  return unknown;
}

int32_t RunEngine(const char* commandLine, const EngineOptions& options) {
  // One tree per run: a fresh registry (it is empty in a new process).
  ResetTypeRegistry();
  // 1-2. Keep and publish the command line.
  const std::string whole = commandLine ? commandLine : "";
  const size_t kept = CommandLineKeptLength(whole);
  String* line = new String();
  *line = whole.substr(0, kept).c_str();
  s_pCommandLine.store(line->c_str());
  if (const size_t cut = whole.find_first_not_of(' ', kept); cut != std::string::npos)
    CV_LOG(LOG_ERROR, "Corvane::RunEngine->ERROR: %s",
           "The command line has %zu characters, more than the %u it may hold; it ends before \"%s\"", whole.size(),
           String::MAX_LENGTH, ShortWord(whole.substr(cut)).c_str());

  // Every word is checked, also those past the end the program keeps.
  if (options.pSwitches)
    for (const std::string& word : FindUnknownSwitches(whole.c_str(), options.pSwitches, options.uSwitchCount))
      CV_LOG(LOG_ERROR, "Corvane::RunEngine->ERROR: %s", "Unknown switch \"%s\"; it is ignored",
             ShortWord(word).c_str());

  // 3. One heap for every thread, so that the memory a mission frees comes back whole.
  Platform::UseOneHeap();

  // 4. The root.
  Plugins* root = new Plugins();

  // 5. The creator lists.
  if (options.createSingletons) options.createSingletons(root);
  if (options.registerGamePlugins) options.registerGamePlugins(root);

  // 6. The application: the direct child "Application" of the root.
  PluginNode* appNode = root->GetChild(Application::TYPE_NAME);
  Application* app = appNode ? dynamic_cast<Application*>(appNode->CreateInstance()) : nullptr;
  if (!app) {
    CV_LOG(LOG_FATAL_ERROR, "Corvane::RunEngine(58)->FATAL ERROR: %s", "%s", "No application registered");
    root->Delete();
    s_pCommandLine.store("");
    delete line;
    return EXIT_NO_APPLICATION;
  }

  // 7. Register every type's members, close registration, build the matrix.
  BuildTypeMatrix();

  // 8. Collect and sort the plug-ins, then Init.
  root->CollectPlugins();
  root->Init();

  // 9. After Init, which resets it.
  if (std::strstr(line->c_str(), "-lowmem")) app->SetLowMemoryProfile(true);

  // 10.
  root->onAllPluginsInit();

  // 11. The main loop: while not quitting, or while scenes are still loading.
  // From here a quit signal is a request the loop answers.
  Platform::SetQuitSignalsEndAtOnce(false);
  uint64_t frame = 0;
  bool frameHookDone = !options.onFrame;
  while (!app->IsQuitting() || root->GetScenesLoading() > 0) {
    if (app->IsQuitting()) Platform::SetQuitStage("the frames that finish the scene loads");
    root->Update();
    ++frame;
    // Tests and tools wait for this line before they signal the program.
    if (frame == 1) CV_LOG(LOG_DEBUG, "Debug: %s", "%s", "Main loop running");
    if (!frameHookDone && !options.onFrame(frame, options.pUser)) {
      frameHookDone = true;
      app->Quit();
    }
  }

  // 12.
  Platform::SetQuitStage("the shut-down");
  root->onPreUninit();

  int32_t status = EXIT_CLEAN;
  auto done = std::make_shared<std::atomic<bool>>(false);
  bool treeDeleteBegun = false;
  try {
    // 13. The watchdog.
    Platform::StartThread("watchdog", ShutdownWatchdog, options.fWatchdogSeconds, done).detach();
    // 14-16.
    CV_LOG(LOG_DEBUG, "Debug: %s", "%s", "Uninitializing Plugins...");
    root->Uninit();
    root->onAllPluginsUninit();
    CV_LOG(LOG_DEBUG, "Debug: %s", "%s", "All Plugins Uninitialized");
    Platform::SetQuitStage("the shut-down's end");
    FlushLogRepeats();
    // 17. The job manager, found under the lock, shut down outside it.
    Platform::SetQuitStage("the job manager's last jobs");
    if (JobManager* jobs = GetPlugin<JobManager>()) jobs->Shutdown();
    Platform::SetQuitStage("the plug-in tree's destruction");
    // 18. Tree destruction.
    treeDeleteBegun = true;
    root->Delete();
  } catch (...) {
    status = EXIT_SHUTDOWN_FAILED;
  }
  // A throw before the tree's destruction still ends the tree (once: a
  // destruction that threw itself is not run again).
  if (!treeDeleteBegun) {
    try {
      root->Delete();
    } catch (...) {
    }
  }
  // 19. The command line goes whatever happened above.
  s_pCommandLine.store("");
  delete line;
  done->store(true);
  return status;
}

}  // namespace Corvane
