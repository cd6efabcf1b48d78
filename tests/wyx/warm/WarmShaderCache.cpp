// Fills the shader cache the program tests share (in the build tree's test
// user folder): plays the demo mission on the null device until it is in play
// and no shader compile is under way, then ends and saves the cache. The
// tests read it with "-readonlyshadercache", so each run skips the compiles
// this one made. Run by CTest before them (a fixture); a run that does not
// get there only leaves the tests compiling for themselves.
#include <chrono>
#include <cstdio>

#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "game/app/Game.h"
#include "wyx/ProgramRun.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Warming {
  Clock::time_point deadline;
  uint64_t playFrames = 0;
  uint64_t quietFrames = 0;
  bool outOfTime = false;
};

bool ShadersCompiling() {
  Corvane::ShaderManager* shaders = Corvane::ShaderManager::Get();
  if (!shaders) return false;
  for (Corvane::Resource* resource : shaders->CopyResources())
    if (auto* shader = dynamic_cast<Corvane::Shader*>(resource); shader && shader->GetPendingCompiles() > 0)
      return true;
  return false;
}

bool OnFrame(uint64_t, void* user) {
  Warming& warming = *static_cast<Warming*>(user);
  if (Clock::now() > warming.deadline) {
    warming.outOfTime = true;
    return false;
  }
  Game* game = Game::Get();
  if (game && game->GetState() == GS_GAME) ++warming.playFrames;
  warming.quietFrames = ShadersCompiling() ? 0 : warming.quietFrames + 1;
  return warming.playFrames < 60 || warming.quietFrames < 10;
}

}  // namespace

int main() {
  Warming warming;
  warming.deadline = Clock::now() + std::chrono::seconds(240);
  const int32_t status = CorvaneTest::RunProgram(&OnFrame, &warming, "+map demo", nullptr, nullptr, true);
  if (warming.outOfTime)
    std::printf("warm_shader_cache: out of time after %llu frames in play; the cache holds what was compiled\n",
                static_cast<unsigned long long>(warming.playFrames));
  else
    std::printf("warm_shader_cache: the demo mission's shaders are cached\n");
  return status == 0 ? 0 : 1;
}
