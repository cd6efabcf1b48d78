// The program as wyx wires it (null device, no match flow) with a test body
// run at its first frame, and characters made from the registered master and
// registered with the program's AI manager.
#pragma once
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Engine.h"
#include "engine/foundation/Registration.h"
#include "game/ai/AIManager.h"
#include "game/app/Game.h"
#include "game/characters/Character.h"
#include "wyx/ProgramRun.h"

namespace CorvaneTest {

inline int32_t RunAIOnce(const std::function<void(AIManager*)>& body) {
  struct Run {
    const std::function<void(AIManager*)>* body;
  } run{&body};
  return RunProgram(
      [](uint64_t, void* user) -> bool {
        (*static_cast<Run*>(user)->body)(AIManager::Get());
        return false;
      },
      &run, "-nogame");
}

// The program in play on the demo mission at fixed 1/60 s frames: body runs
// every frame from the first one in GAME with the map ready (frames counted
// from there) until it answers false, or 100 s of real time have passed.
inline int32_t RunInPlay(const std::function<bool(Game*, uint64_t)>& body) {
  struct Run {
    const std::function<bool(Game*, uint64_t)>* body;
    std::chrono::steady_clock::time_point end;
    uint64_t start = 0;
  } run{&body, std::chrono::steady_clock::now() + std::chrono::seconds(100)};
  Corvane::Application::SetFixedFrameStep(16667);
  const int32_t status = RunProgram(
      [](uint64_t frame, void* user) -> bool {
        Run* r = static_cast<Run*>(user);
        if (std::chrono::steady_clock::now() > r->end) return false;
        Game* game = Game::Get();
        if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
        if (!r->start) r->start = frame;
        return (*r->body)(game, frame - r->start);
      },
      &run, "+map demo");
  Corvane::Application::SetFixedFrameStep(0);
  return status;
}

inline float Distance(const Character* a, float x, float z) {
  return std::sqrt((a->GetPos().x - x) * (a->GetPos().x - x) + (a->GetPos().z - z) * (a->GetPos().z - z));
}

// Characters for one test: made, placed and registered; dropped at the end.
class AICast {
 public:
  explicit AICast(AIManager* manager) : m_pManager(manager) {}
  ~AICast() {
    for (Character* c : m_aCharacters) {
      if (m_pManager->FindController(c)) m_pManager->UnregisterCharacter(c);
      c->Delete();
    }
  }
  Character* Add(float x, float z, bool registered = true) {
    Character* c = dynamic_cast<Character*>(Corvane::GetPluginByName("Character"));
    if (!c) return nullptr;
    c->SetPos(Corvane::Vector3(x, 0.0f, z));
    c->SetYaw(0.0f);
    m_aCharacters.push_back(c);
    if (registered) m_pManager->RegisterCharacter(c);
    return c;
  }
  AIController* ControllerOf(Character* c) { return m_pManager->FindController(c); }

 private:
  AIManager* m_pManager;
  std::vector<Character*> m_aCharacters;
};

}  // namespace CorvaneTest
