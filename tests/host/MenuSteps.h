// Driving the front end through the program as wyx wires it: keys (and pad
// 0's buttons) the menus read for one frame each, and steps that each wait by
// the clock for a state of the menus, then act once.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/ui/Input.h"
#include "game/logic/Objective.h"
#include "game/logic/ObjectiveSystem.h"
#include "game/menus/GUIMainMenu.h"
#include "game/menus/GameGUI.h"
#include "game/menus/MenuInput.h"
#include "host/EngineHost.h"
#include "host/Waits.h"
#include "menuframework/FlashInstancer.h"
#include "menuframework/FlashItem.h"

namespace CorvaneTest {

inline Corvane::GUIMainMenu* Menu() {
  GameGUI* gui = GameGUI::Get();
  return gui ? gui->GetMainMenu() : nullptr;
}

// The state is active and asked for, and its screen's in-anim has played.
inline bool Settled(Corvane::GUIMainMenu* menu, Corvane::MainMenuState state, int32_t screen) {
  if (!menu || menu->GetActiveState() != state || menu->GetRequestedState() != state) return false;
  FennickFramework::FlashContainer* container = menu->GetScreen(screen);
  return container && container->GetAnimationIndex() == 1;
}

inline bool Focused(const char* name) {
  Corvane::GUIMainMenu* menu = Menu();
  return menu && menu->GetFocused() && menu->GetFocused()->m_sName == name;
}

// Completes the run's objectives: the mission is won and ends after its countdown.
inline bool WinTheMission() {
  ObjectiveSystem* system = ObjectiveSystem::Get();
  if (!system) return false;
  for (Objective* objective : std::vector<Objective*>(system->GetRunList()))
    if (!objective->IsCompleted()) objective->SetCompleted(true);
  return system->IsMissionWon();
}

// The menus read this instead of the input plug-in: a key is pressed for one frame.
struct KeyDriver {
  MenuInputState state;
  bool fresh = false;
  KeyDriver() { OverrideMenuInput(&state); }
  ~KeyDriver() { OverrideMenuInput(nullptr); }
  void Clear() {
    state = MenuInputState();
    state.mouseX = state.mouseY = -1000.0f;  // the mouse is out of the way
  }
  void Press(uint8_t key) {
    Clear();
    state.keys[key] = Corvane::Input::STATE_PRESSED | Corvane::Input::STATE_DOWN;
    fresh = true;
  }
  // Pad 0's buttons newly down (A 0x1000, B 0x2000, START 0x0010).
  void PadDown(uint32_t buttons) {
    Clear();
    state.padConnected = true;
    state.padNow = buttons;
    fresh = true;
  }
  // Once a frame: a press lasts the frame after it was made.
  void Frame() {
    if (fresh) {
      fresh = false;
      return;
    }
    Clear();
  }
};

// A step waits for its state, then acts once.
struct Step {
  const char* state;
  std::function<bool()> ready;
  std::function<void()> then;
};

// Runs the steps in order on the whole program, each waited for by the clock;
// options come from ProgramOnNullDevice and may be changed by adjust.
// keys: a key driver whose Frame() runs after each frame.
template <class Keys>
void RunSteps(const std::string& commandLine, std::vector<Step>& steps, Keys& keys, size_t& reached,
              const std::function<void(HostOptions&)>& adjust = nullptr, int seconds = 100) {
  // The clock bounds the run (limit below), not a count of frames: the null
  // device's frames are short, and a busy machine's loads pass a million of them.
  HostOptions options = ProgramOnNullDevice(HOST_DATA_DIR, kUntilTheTestEnds);
  options.commandLine = commandLine;
  if (adjust) adjust(options);
  WaitLimit limit{std::chrono::seconds(seconds)};
  reached = 0;
  options.onFrame = [&](uint64_t) {
    keys.Frame();
    if (reached >= steps.size()) return false;
    if (!limit.Waiting(steps[reached].state)) return false;
    if (!steps[reached].ready()) return true;
    if (steps[reached].then) steps[reached].then();
    ++reached;
    return true;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0) << result.error;
}

}  // namespace CorvaneTest
