// The input as the program files it: SDL key events replayed into the main
// window reach the Input through the application's hook, a key bound from Lua
// runs its text through the script manager, and pads from a fake back end
// steer the editor camera.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/resources/EditorCamera.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/ui/Input.h"
#include "wyx/ProgramRun.h"

namespace InputRunTests {

using namespace Corvane;
using CorvaneTest::RunLine;

namespace {

// Each test hands RunProgram a frame callback and a record on its own stack; the callback plays a
// script by frame number, writes what it saw into the record and ends the run by returning false.
// The assertions follow once the program has ended. Keys go through SDL's event queue, so their
// effect is looked for in later frames, while the pads are read from this back end.
class FakePads : public Platform::IGamePadBackend {
 public:
  bool GetState(uint32_t index, uint32_t* packet, Platform::PadData* out) override {
    // Pad 1 is present from the start and pad 0 only once bPadZero is set; higher indices are
    // absent.
    if (index > 1 || (index == 0 && !bPadZero)) return false;
    *packet = 7;
    *out = data;
    return true;
  }
  // Shared by both pads: the stick pushed for pad 1 in frame 5 is already forward when pad 0
  // appears.
  Platform::PadData data;
  bool bPadZero = false;
};

struct InputRun {
  FakePads pads;
  EditorCamera* camera = nullptr;
  bool missing = false;
  int pressFrames = 0, downFrames = 0, releaseFrames = 0;
  // Stays -1 if the run ends before frame 10, which differs from a binding that ran 0 times.
  int32_t bindingRuns = -1;
  bool padConnected = false;
  float cameraZ = 0.0f;     // with pad 1 only
  float cameraMoved = 0.0f;  // after pad 0 came too
};

// Queues a key event addressed to the main window by its SDL id. The window must exist, which
// OnFrame checks before its first call.
void PushKey(bool down, SDL_Scancode sc, bool repeat) {
  Application* app = Application::Get();
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.windowID = SDL_GetWindowID(Platform::GetSDLWindow(app->GetWindow()));
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
  SDL_PushEvent(&e);
}

bool OnFrame(uint64_t frame, void* user) {
  InputRun& run = *static_cast<InputRun*>(user);
  Input* input = Input::Get();
  SceneManager* scenes = SceneManager::Get();
  if (!input || !scenes || !Application::Get() || !Application::Get()->GetWindow()) {
    run.missing = true;
    return false;
  }
  const uint8_t k = input->GetKeyStates()['K'];
  // These count frames in which the state bit is set, not events, so a pressed state lasting two
  // frames would give 2.
  run.pressFrames += (k & Input::STATE_PRESSED) ? 1 : 0;
  run.downFrames += (k & Input::STATE_DOWN) ? 1 : 0;
  run.releaseFrames += (k & Input::STATE_RELEASED) ? 1 : 0;
  switch (frame) {
    case 1:
      // The global is nil until the first run, hence the "or 0"; frame 10 reads it back.
      RunLine("gInput.BindKey(gInput.k, 'gKeyRuns = (gKeyRuns or 0) + 1')");
      PushKey(true, SDL_SCANCODE_K, false);
      // The Input gets a pointer to the record's pads, so the record has to outlive their use; the
      // test keeps it on its stack around RunProgram.
      input->SetPadBackend(&run.pads);
      run.camera = scenes->Create<EditorCamera>("fly");
      return true;
    case 3:
    case 4:
      PushKey(true, SDL_SCANCODE_K, true);  // auto-repeat
      RunLine("gSceneManager.Camera = gSceneManager.fly");
      return true;
    case 5:
      PushKey(false, SDL_SCANCODE_K, false);
      // Both sticks forward; the camera flies with pad 0, which is absent yet.
      run.pads.data.iThumbLY = 32767;
      // Updated by hand, so that the connection states read next already reflect the new back end.
      input->UpdatePads(1.0f);
      run.padConnected = input->IsPadConnected(1) && !input->IsPadConnected(0);
      return true;
    case 7:
      // Taken before pad 0 is plugged in: pad 1's stick has been forward since frame 5, so a
      // camera that followed it would have left 0.
      if (run.camera) run.cameraZ = run.camera->GetPos().z;
      run.pads.bPadZero = true;  // plugged in: the next probe finds it
      input->UpdatePads(1.0f);
      return true;
    case 10: {
      Variant runs;
      if (ScriptManager* s = ScriptManager::Get()) s->Evaluate(runs, "gKeyRuns", nullptr);
      run.bindingRuns = runs.ToInt();
      // Only the way flown since frame 7 counts, the frames in which pad 0 could steer.
      if (run.camera) run.cameraMoved = run.camera->GetPos().z - run.cameraZ;
      return false;
    }
    default:
      return true;
  }
}

}  // namespace

TEST(WyxInput, KeysFromTheWindowRunTheirLuaBindingOnceAndPadsReachTheInput) {
  InputRun run;
  Corvane::Test::ScopedLogCapture log;
  EXPECT_EQ(CorvaneTest::RunProgram(&OnFrame, &run), EXIT_CLEAN);
  ASSERT_FALSE(run.missing) << "the program's input, scene manager or window is missing";
  EXPECT_EQ(run.bindingRuns, 1) << "the binding runs on the first down only, not on the repeats";
  EXPECT_EQ(run.pressFrames, 1);
  // The key goes down in frame 1 and up in frame 5, which leaves about four frames to see it held;
  // three are enough.
  EXPECT_GE(run.downFrames, 3);
  EXPECT_EQ(run.releaseFrames, 1);
  EXPECT_TRUE(run.padConnected) << "an absent pad 0 hides pad 1";
  EXPECT_EQ(run.cameraZ, 0.0f) << "pad 1 does not steer the editor camera";
  EXPECT_GT(run.cameraMoved, 0.0f) << "pad 0's left stick forward flies the editor camera along +z";
  EXPECT_EQ(log.CountContaining("Corvane::Input", LOG_ERROR), 0u);
}

// The demo's key script: V runs "view", which activates the lit scene's camera.
namespace {

struct KeysRun {
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  uint64_t activeFrame = 0;
  uint64_t pressFrame = 0;
  bool timedOut = false;
};

// Waits for the script's binding, taps V for one frame and ends when the camera named "eye" is
// active or the time is up.
bool OnKeysFrame(uint64_t frame, void* user) {
  KeysRun& run = *static_cast<KeysRun*>(user);
  if (frame == 1) RunLine("gScriptManager.Run('keys')");
  // The script runs once its resource has loaded.
  Input* input = Input::Get();
  // A pressFrame of 0 means not pressed yet, so V is pushed once. Pushed before the binding
  // exists, the key would find nothing to run.
  if (!run.pressFrame && input && !input->GetKeyBinding('V').empty()) {
    run.pressFrame = frame;
    PushKey(true, SDL_SCANCODE_V, false);
  } else if (run.pressFrame && frame == run.pressFrame + 1) {
    PushKey(false, SDL_SCANCODE_V, false);
  }
  SceneManager* manager = SceneManager::Get();
  Scene* scene = manager ? manager->GetCurrentScene() : nullptr;
  Entity* camera = scene ? scene->GetActiveCamera() : nullptr;
  if (camera && std::strcmp(camera->GetName().c_str(), "eye") == 0) {
    run.activeFrame = frame;
    return false;
  }
  // Checked after the camera, so a view reached in the last frame still counts as success.
  if (std::chrono::steady_clock::now() - run.start > std::chrono::seconds(20)) {
    run.timedOut = true;
    return false;
  }
  return true;
}

}  // namespace

TEST(WyxInput, TheDemoKeyScriptBindsVToTheViewScript) {
  KeysRun run;
  EXPECT_EQ(CorvaneTest::RunProgram(&OnKeysFrame, &run), EXIT_CLEAN);
  EXPECT_FALSE(run.timedOut) << "V did not run the view script";
  EXPECT_GT(run.pressFrame, 0u) << "the key script bound nothing to V";
  // Strictly later: a camera already active in the frame that queued V cannot be the key's doing.
  EXPECT_GT(run.activeFrame, run.pressFrame);
}

}  // namespace InputRunTests
