// The program as wyx wires it (null device, no match flow) with a test body
// run at its first frame, and characters made from the registered master and
// registered with the program's AI manager.
#pragma once
#include <functional>
#include <vector>

#include "engine/foundation/Engine.h"
#include "engine/foundation/Registration.h"
#include "game/ai/AIManager.h"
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
