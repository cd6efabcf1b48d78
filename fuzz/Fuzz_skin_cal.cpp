// Reads arbitrary bytes as one of the Cal3D files of a skinned model (the
// first byte chooses the skeleton, the mesh or an animation; the rest is that
// file) and loads the model through the engine's checked loading path, with
// the demo rig's files for the other two. Then poses it and unloads it.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "support/MemoryFileAccess.h"

namespace {

using namespace Corvane;

const char* const kFiles[3] = {"fuzz/rig.csf", "fuzz/rig.cmf", "fuzz/walk.caf"};

std::string ReadDemo(const char* name) {
  std::ifstream in(std::string(CORVANE_DATA_DIR "/base/models/rig/") + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Engine {
  Test::MemoryFileAccess files;
  std::string demo[3];

  Engine() {
    SetLogThreshold(1000);
    demo[0] = ReadDemo("rig.csf");
    demo[1] = ReadDemo("rig.cmf");
    demo[2] = ReadDemo("walk.caf");
    files.Put("fuzz/rig.txt", "skeleton=rig.csf\nmesh=rig.cmf:body\nanimation=walk.caf:walk\n");
    SetFileAccess(&files);
    Plugins* root = new Plugins();
    SkinModelManager* manager = RegisterPlugin<SkinModelManager>(root);
    RegisterPlugin<SkinModelCal>(manager);
    RegisterPlugin<SkinModelInstanceCal>(manager);
    BuildTypeMatrix();
    root->CollectPlugins();
    root->Init();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Engine engine;
  if (size < 1) return 0;
  const int fuzzed = data[0] % 3;
  for (int i = 0; i < 3; ++i)
    engine.files.Put(kFiles[i], i == fuzzed ? std::string(reinterpret_cast<const char*>(data + 1), size - 1)
                                            : engine.demo[i]);
  auto* model = GetPlugin<SkinModelCal>();
  if (!model) return 0;
  model->SetName("fuzz");
  model->SetKeepLoaded(true);
  model->StoreFile(0, "fuzz/rig.txt");
  model->onLoad();
  if (model->IsLoaded()) {
    if (auto* instance = GetPlugin<SkinModelInstanceCal>()) {
      model->InitInstance(instance);
      instance->Init();
      if (instance->onLoad()) {
        instance->PlayAnimation(instance->GetAnimationId("walk"), 0.0f, true, 0.0f);
        instance->UpdateAnimations(0.25f);
        instance->ComputeBoneMatrices(true);
      }
      instance->onUnload();
      instance->Delete();
    }
  }
  model->onUnload();
  model->Delete();
  return 0;
}
