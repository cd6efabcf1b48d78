#include "FuzzEngine.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/audio/Sound.h"
#include "engine/foundation/Application.h"
#include "engine/foundation/Engine.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/XML.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Camera.h"
#include "engine/resources/EditorCamera.h"
#include "engine/resources/EntityResource.h"
#include "engine/resources/EntityTemplate.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/Light.h"
#include "engine/resources/Path.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/characters/Character.h"
#include "game/characters/CharacterResource.h"
#include "engine/resources/UserData.h"
#include "game/weapons/Weapon.h"
#include "platform/os/Os.h"

namespace FuzzEngine {

namespace {

// The program's application without its window: the readers need none.
class FuzzApplication : public Corvane::Application {
  CV_CLASS(FuzzApplication, Corvane::Application)
  CV_TYPE_NAME("Application")
  CV_SINGLETON()

 public:
  void onAllPluginsInit() override {}
};

std::string s_sTemp, s_sRoot;
int s_iFrames = 0;
void (*s_pOnFrame)(uint64_t) = nullptr;

// The resource and scene part of the program's creator lists, in their order.
void Lists(Corvane::Plugins* root) {
  using namespace Corvane;
  RegisterPlugin<IXML>(root);
  RegisterPlugin<FileSystem>(root);
  Application::SetEditorCameraCreator([](PluginNode* parent) -> PluginNode* {
    return EditorCamera::CreatePlugin(parent);
  });
  RegisterPlugin<FuzzApplication>(root);
  RegisterPlugin<ResourceManager>(root);
  RegisterPlugin<Resource>(root);
  RegisterPlugin<ResourceInstance>(root);
  RegisterPlugin<EntityResource>(root);
  RegisterPlugin<EntityResourceInstance>(root);
  RegisterPlugin<LightManager>(root);
  RegisterPlugin<PathManager>(root);
  RegisterPlugin<SceneManager>(root);
  if (Scene* scenes = RegisterPlugin<Scene>(root)) {
    RegisterPlugin<Entity>(scenes);
    RegisterPlugin<Actor>(scenes);
    RegisterPlugin<Camera>(scenes);
  }
  if (EntityTemplateManager* templates = RegisterPlugin<EntityTemplateManager>(root)) {
    RegisterPlugin<ActorTemplate>(templates);
    RegisterPlugin<ActorTemplateInstance>(templates);
  }
  RegisterPlugin<EntityResourceManager>(root);
  RegisterPlugin<UserDataManager>(root);
  // Weapon kinds and the sounds they name.
  RegisterPlugin<SoundManager>(root);
  RegisterPlugin<WeaponManager>(root);
  // Characters and the creature types' resources (the "Characters" list).
  RegisterPlugin<CharacterManager>(root);
  if (SceneManager* scenes = GetPlugin<SceneManager>()) RegisterPlugin<Character>(scenes);
}

bool OnFrame(uint64_t frame, void*) {
  if (s_pOnFrame) s_pOnFrame(frame);
  return static_cast<int>(frame) < s_iFrames;
}

void Quiet(const char*, void*) {}

}  // namespace

void Prepare() {
  if (!s_sRoot.empty()) return;
  Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1);
  Platform::SetDebugOutputHook(&Quiet, nullptr);
  char pattern[] = "/tmp/corvane-fuzz-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (!made) std::abort();
  namespace fs = std::filesystem;
  s_sTemp = made;
  s_sRoot = s_sTemp + "/base/";
  // Left behind only when a run fails, with the input that failed.
  std::atexit([] {
    std::error_code error;
    std::filesystem::remove_all(s_sTemp, error);
  });
  fs::copy(CORVANE_DATA_DIR "/base", s_sRoot, fs::copy_options::recursive);
  Corvane::FileSystem::SetRootOverride(s_sRoot.c_str());
}

void WriteDataFile(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(s_sRoot + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void Run(int frames, void (*onFrame)(uint64_t frame)) {
  s_iFrames = frames;
  s_pOnFrame = onFrame;
  Corvane::EngineOptions options;
  options.createSingletons = &Lists;
  options.onFrame = &OnFrame;
  if (Corvane::RunEngine("", options) != Corvane::EXIT_CLEAN) std::abort();
}

}  // namespace FuzzEngine
