// Reads arbitrary bytes as a scene file through the scene manager's main
// scene, with the demo data's resource and template lists loaded and every
// class the program files for scene files: the objects join, update under a
// camera when the file made one, are saved and leave again. One engine runs
// for the whole process; each input is a few of its frames.
#include <cstdint>

#include "FuzzEngine.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"

namespace {

void Frame(uint64_t frame) {
  Corvane::SceneManager* manager = Corvane::SceneManager::Get();
  Corvane::Scene* scene = manager ? manager->GetMainScene() : nullptr;
  if (!scene) return;
  if (frame == 1) {
    scene->Load("fuzz.scene", true);
  } else if (frame == 2) {
    // A camera from the file lets the objects update.
    for (Corvane::Entity* object : scene->GetObjects())
      if (dynamic_cast<Corvane::Camera*>(object)) {
        scene->SetActiveCamera(object);
        break;
      }
  } else if (frame == 4) {
    scene->Save("fuzz_saved.scene");
    scene->Clear();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzEngine::Prepare();
  FuzzEngine::WriteDataFile("scenes/fuzz.scene", data, size);
  FuzzEngine::RunInWorld(6, &Frame);
  return 0;
}
