// Crashes on purpose on one of the engine's own threads, which set up nothing
// for crashes themselves: the thread start-up must have done it.
//   engine_crash_child <job|loader|render-task> <overflow|null-write> <dump directory>
#include "engine/foundation/JobManager.h"
#include "engine/render/Renderer.h"
#include "engine/render/RendererTask.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/ResourceLoader.h"
#include "platform/crash/Crash.h"
#include "platform/os/Os.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>

// Noinline and noclone keep each crashing function a frame of its own, used keeps it emitted, and
// extern "C" leaves its name unmangled.
#define CRASH_FN extern "C" __attribute__((noinline, noclone, used))

namespace {
// The pointer itself is volatile, so the compiler has to load it at the write and cannot reason
// from its being null.
int* volatile g_pNull = nullptr;
volatile int g_iSink = 0;
// Read again in each call, so the compiler cannot prove that the recursion has no end.
volatile bool g_bRecurse = true;
bool g_bOverflow = false;
}  // namespace

// Each level holds at least 512 bytes of stack. Adding frame[0] after the inner call returns keeps
// this from being a tail call, which could become a loop that uses no stack.
CRASH_FN int EngineCrashRecurse(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  int result = (g_bRecurse ? EngineCrashRecurse(depth + 1) : 0) + frame[0];
  g_iSink = result;
  return result;
}

CRASH_FN void EngineCrashNullWrite() {
  *g_pNull = 1;
  g_iSink = 1;
}

namespace {

void Crash() {
  if (g_bOverflow)
    g_iSink = EngineCrashRecurse(0);
  else
    EngineCrashNullWrite();
}

class CrashingJob : public Corvane::IThreadJob {
 public:
  void Run() override { Crash(); }
};

class CrashingLoadable : public Corvane::ILoadable {
 public:
  const char* GetTypeName() const override { return "CrashingLoadable"; }
  bool onLoad() override {
    Crash();
    return true;
  }
};

class CrashingTask : public Corvane::IRendererTask {
 public:
  void Run() override { Crash(); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: engine_crash_child <thread> <crash> <dump directory>\n");
    return 2;
  }
  // A core limit of zero keeps the deliberate crash from leaving a core file.
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  // Installed before any engine object exists, so threads started below start with the handler in
  // place.
  if (!Platform::InstallCrashHandler(argv[3])) return 4;

  const std::string thread = argv[1];
  const std::string crash = argv[2];
  if (crash != "overflow" && crash != "null-write") return 2;
  // Set before work is handed over, since Crash reads it on another thread.
  g_bOverflow = crash == "overflow";

  if (thread == "job") {
    auto* jobs = new Corvane::JobManager();
    jobs->AddJob(new CrashingJob());
  } else if (thread == "loader") {
    auto* loader = new Corvane::ResourceLoader();
    loader->Init();
    loader->Load(new CrashingLoadable(), nullptr, 0);
  } else if (thread == "render-task") {
    auto* renderer = new Corvane::Renderer();
    if (!renderer->StartRenderTask(new CrashingTask())) return 3;
    renderer->SignalRenderTasks();
  } else {
    std::fprintf(stderr, "engine_crash_child: unknown thread %s\n", argv[1]);
    return 2;
  }
  // The crash ends the process; give up after a while.
  Platform::Sleep(20000);
  // Reached only when no crash ended the process; 2, 3 and 4 report failures before that.
  return 1;
}
