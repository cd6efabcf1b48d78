// Fills the shader cache the program tests share (in the build tree's test
// user folder): plays the demo mission on the null device until it is in play
// and no shader compile is under way, then ends and saves the cache. The
// tests read it with "-readonlyshadercache", so each run skips the compiles
// this one made. Run by CTest before them (a fixture); a run that does not
// get there only leaves the tests compiling for themselves.
// "warm_shader_cache opengl" does the same on the OpenGL device for the host's
// OpenGL game runs (a cache of its own: entries are kept per device), and
// fills Mesa's shader cache on the way.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "game/app/Game.h"
#include "host/EngineHost.h"
#include "host/SharedShaderCache.h"
#include "wyx/ProgramRun.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Warming {
  Clock::time_point deadline;
  uint64_t playFrames = 0;
  uint64_t quietFrames = 0;
  bool outOfTime = false;
};

bool OnFrame(uint64_t, void* user) {
  Warming& warming = *static_cast<Warming*>(user);
  if (Clock::now() > warming.deadline) {
    warming.outOfTime = true;
    return false;
  }
  Game* game = Game::Get();
  if (game && game->GetState() == GS_GAME) ++warming.playFrames;
  warming.quietFrames = CorvaneTest::ShadersCompiling() ? 0 : warming.quietFrames + 1;
  return warming.playFrames < 60 || warming.quietFrames < 10;
}

// The demo mission on the OpenGL device, reading and writing the OpenGL runs' shared cache.
int32_t RunOnOpenGL(Warming& warming) {
  CorvaneTest::SharedShaderCacheFolder shared(CorvaneTest::kOpenGLProgramCache);
  CorvaneTest::HostOptions options;
  options.dataDir = WYX_DATA_DIR "/base";
  options.commandLine = "+map demo";
  options.shaderCache = true;
  options.frames = CorvaneTest::kUntilTheTestEnds;
  options.onFrame = [&warming](uint64_t frame) { return OnFrame(frame, &warming); };
  return CorvaneTest::RunHost(options).exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  const bool openGL = argc > 1 && std::strcmp(argv[1], "opengl") == 0;
  if (openGL && !CorvaneTest::OpenGLAvailable()) {
    std::printf("warm_shader_cache: no EGL display for an OpenGL device; nothing to warm\n");
    return 0;
  }
  Warming warming;
  warming.deadline = Clock::now() + std::chrono::seconds(240);
  const int32_t status = openGL ? RunOnOpenGL(warming)
                                : CorvaneTest::RunProgram(&OnFrame, &warming, "+map demo", nullptr, nullptr, true);
  if (warming.outOfTime)
    std::printf("warm_shader_cache: out of time after %llu frames in play; the cache holds what was compiled\n",
                static_cast<unsigned long long>(warming.playFrames));
  else
    std::printf("warm_shader_cache: the demo mission's shaders are cached\n");
  // Every program test waits for both caches: a failed OpenGL run leaves its
  // failure to the OpenGL tests instead of keeping the null device's from running.
  if (openGL && status != 0) {
    std::printf("warm_shader_cache: the OpenGL run ended with status %d\n", status);
    return 0;
  }
  return status == 0 ? 0 : 1;
}
