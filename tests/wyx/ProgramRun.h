// The program's lists and life cycle on the demo data, in the test's process.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "engine/foundation/Engine.h"
#include "engine/foundation/Plugins.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/script/ScriptManager.h"
#include "game/app/RendererTalvor.h"
#include "host/SharedShaderCache.h"
#include "host/Waits.h"
#include "support/GraphicsEnvironment.h"
#include "wyx/Registration.h"

namespace CorvaneTest {

// The renderer on the null device, onFrame after every frame until it answers
// false. "-nogame" leaves out the game's match flow; "" runs the whole game
// from its menus, "+map demo" opens the demo mission at once.
// The data folder is the demo's unless dataRoot names another; registerPlugins
// replaces the program's registration list when given. The tests share one
// shader cache in their user folder, filled once by warm_shader_cache (a CTest
// fixture): a run reads it and leaves it as it is, unless its command line
// names the cache itself or writesShaderCache is set.
inline int32_t RunProgram(bool (*onFrame)(uint64_t, void*), void* user, const char* commandLine = "-nogame",
                          const char* dataRoot = nullptr, void (*registerPlugins)(Corvane::Plugins*) = nullptr,
                          bool writesShaderCache = false) {
  using namespace Corvane;
  Corvane::Test::UseOffscreenVideo();
  DX9::RendererDX::SetBackendChoice(DX9::RendererDX::BACKEND_NULL);
  FileSystem::SetRootOverride(dataRoot ? dataRoot : WYX_DATA_DIR "/base");
  // As at a program start: manager indices and the frame counter from 1. After
  // an earlier run in the process no manager would have index 1 to count
  // frames, and those that update every n-th frame would update never or always.
  ResourceManager::ResetGlobalCounters();
  EngineOptions options;
  options.createSingletons = &CreateSingletons;
  options.registerGamePlugins = registerPlugins ? registerPlugins : &RegisterGamePlugins;
  options.onFrame = onFrame;
  options.pUser = user;
  // The shut-down's watchdog ends the test's whole process: a busy machine gets
  // the time it needs, as the waits do.
  options.fWatchdogSeconds *= LoadStretch();
  const bool namesCache = std::strstr(commandLine, "shadercache") != nullptr;
  const std::string line = std::string(commandLine) + (namesCache || writesShaderCache ? "" : " -readonlyshadercache");
  int32_t status = 0;
  {
    const SharedShaderCacheFolder shared;
    status = RunEngine(line.c_str(), options);
  }
  // The shut-down left reference counting off; the process goes on. Liveness
  // checks stay on, so references the test still holds to the ended tree's
  // objects are ignored when it releases them.
  SetLifetimeOperations(true);
  FileSystem::SetRootOverride(nullptr);
  DX9::RendererDX::SetBackendChoice(DX9::RendererDX::BACKEND_AUTO);
  return status;
}

// The whole game, step after every frame until it answers false. Step waits
// for a state: a run the seconds end instead fails the test as out of time.
inline int32_t RunGameFor(const std::function<bool(uint64_t)>& step, int32_t seconds = 90,
                          const char* commandLine = "+map demo") {
  struct Run {
    const std::function<bool(uint64_t)>* step;
    WaitLimit limit;
  } run{&step, WaitLimit(std::chrono::seconds(seconds))};
  return RunProgram(
      [](uint64_t frame, void* user) -> bool {
        Run* r = static_cast<Run*>(user);
        return (*r->step)(frame) && r->limit.Waiting("the state the run's step waits for");
      },
      &run, commandLine);
}

// Whether the game renderer's frames draw the scene. The shadow maps they
// wait for load on the loader's threads, so this takes time, not a frame count.
inline bool SceneFramesDraw() {
  RendererTalvor* renderer = RendererTalvor::Get();
  return !renderer || !renderer->ShadowMapsPending();
}

// As a script or the console does it.
inline void RunLine(const char* line) {
  if (Corvane::ScriptManager* scripts = Corvane::ScriptManager::Get()) scripts->RunString(line, nullptr, 0, 0.0f);
}

}  // namespace CorvaneTest
