/*
 * Runs one engine on a detached thread and lends it to the calling thread a job at a time. Prepare
 * comes first: WriteDataFile builds its paths on the root set there, and the override should stand
 * before RunInWorld starts the engine, which registers its classes through Lists. RunInWorld posts
 * a job in the shared World and sleeps; WorldFrame, called by the engine for its frames, runs the
 * callback, clears the job when its frames are done and then holds the engine until the next one.
 */
#include "FuzzEngine.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "FuzzTemp.h"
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
#include "engine/models/Heightmap.h"
#include "engine/models/MeshResource.h"
#include "engine/models/Model.h"
#include "engine/models/Particle.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/BlinnMaterial.h"
#include "engine/render/ColorTexture.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/Material.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/ShaderMaterial.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/GameActor.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "engine/ui/FontManager.h"
#include "game/characters/GameActorExtension.h"
#include "game/weapons/Weapon.h"
#include "platform/os/Os.h"
#include "wyx/Registration.h"

namespace FuzzEngine {

namespace {

// The program's application without its window: the readers need none.
class FuzzApplication : public Corvane::Application {
  CV_CLASS(FuzzApplication, Corvane::Application)
  CV_TYPE_NAME("Application")
  CV_SINGLETON()

 public:
  // Left empty so that the inherited version does not run.
  void onAllPluginsInit() override {}
};

// Empty until Prepare has run, which is also its run-once test. It ends in a slash because data
// names are appended directly.
std::string s_sRoot;

// The resource and scene part of the program's creator lists, in their order
// (every manager with a resource list; no device, so no renderer).
void Lists(Corvane::Plugins* root) {
  using namespace Corvane;
  RegisterPlugin<IXML>(root);
  RegisterPlugin<FileSystem>(root);
  RegisterPlugin<ScriptManager>(root);
  RegisterPlugin<ScriptKernel>(root);
  RegisterPlugin<ScriptManagerLUA>(root);
  Application::SetEditorCameraCreator([](PluginNode* parent) -> PluginNode* {
    return EditorCamera::CreatePlugin(parent);
  });
  RegisterPlugin<FuzzApplication>(root);
  RegisterPlugin<ResourceManager>(root);
  RegisterPlugin<Resource>(root);
  RegisterPlugin<ResourceInstance>(root);
  RegisterPlugin<EntityResource>(root);
  RegisterPlugin<EntityResourceInstance>(root);
  RegisterPlugin<ShaderManager>(root);
  RegisterTextureAndMaterialClasses(root);
  RegisterPlugin<LightManager>(root);
  RegisterPlugin<PathManager>(root);
  RegisterPlugin<FontManager>(root);
  RegisterPlugin<SceneManager>(root);
  // The classes scene files name, from the program's own lists.
  if (Scene* scenes = RegisterPlugin<Scene>(root)) RegisterSceneClasses(scenes);
  // The actor classes are filed under the template manager, not the root, and are skipped if its
  // registration answers null.
  if (EntityTemplateManager* templates = RegisterPlugin<EntityTemplateManager>(root)) {
    RegisterPlugin<ActorTemplate>(templates);
    RegisterPlugin<ActorTemplateInstance>(templates);
  }
  RegisterPlugin<EntityResourceManager>(root);
  RegisterPlugin<SkinModelManager>(root);
  RegisterPlugin<UserDataManager>(root);
  RegisterPlugin<MeshResourceManager>(root);
  RegisterPlugin<ModelManager>(root);
  // Looks up the manager registered just above, so this block has to stay after it.
  if (SkinModelManager* skins = GetPluginNode<SkinModelManager>()) {
    RegisterPlugin<SkinModelCal>(skins);
    RegisterPlugin<SkinModelInstanceCal>(skins);
  }
  RegisterPlugin<HeightmapManager>(root);
  RegisterPlugin<ParticleManager>(root);
  // Weapon kinds and the sounds they name.
  RegisterPlugin<SoundManager>(root);
  RegisterPlugin<PhysicManager>(root);
  RegisterPlugin<WeaponManager>(root);
  // Characters and the creature types' resources (the "Characters" list).
  RegisterPlugin<CharacterManager>(root);
  if (SceneManager* scenes = GetPlugin<SceneManager>()) RegisterCharacterClasses(scenes);
  RegisterPlugin<GameActor>(root);
  RegisterPlugin<GameActorExtension>(root);
  if (SceneManager* scenes = GetPlugin<SceneManager>()) RegisterLevelClasses(scenes);
  if (UserDataManager* userData = GetPlugin<UserDataManager>()) RegisterUserDataClasses(userData);
}

void Quiet(const char*, void*) {}

}  // namespace

void Prepare() {
  if (!s_sRoot.empty()) return;
  // One above the fatal level, so even fatal errors are not logged.
  Corvane::SetLogThreshold(Corvane::LOG_FATAL_ERROR + 1);
  Platform::SetDebugOutputHook(&Quiet, nullptr);
  s_sRoot = FuzzTemp::MakeFolder("corvane-fuzz") + "/base/";
  // Targets overwrite files in this copy, which leaves the source data unchanged. Without an
  // error_code argument a failed copy throws.
  std::filesystem::copy(CORVANE_DATA_DIR "/base", s_sRoot, std::filesystem::copy_options::recursive);
  Corvane::FileSystem::SetRootOverride(s_sRoot.c_str());
}

// Truncation keeps the tail of a longer earlier input out of the file. The folder named in the
// path must already exist, as the stream creates none.
void WriteDataFile(const std::string& name, const uint8_t* data, size_t size) {
  std::ofstream out(s_sRoot + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

namespace {

// The engine of RunInWorld and the job it runs: frames left, the callback and
// the frame the job began after.
struct World {
  std::mutex mutex;
  std::condition_variable changed;
  // The length of the job; it is compared with the step and not counted down.
  int frames = 0;
  // Doubles as the busy flag: null means that no job is running.
  void (*onFrame)(uint64_t) = nullptr;
  // Subtracted from the engine's frame number to give the job's own. With base 10, frames 11, 12
  // and 13 become steps 1, 2 and 3.
  uint64_t base = 0;
};
World* s_pWorld = nullptr;

bool WorldFrame(uint64_t frame, void*) {
  World& world = *s_pWorld;
  std::unique_lock<std::mutex> lock(world.mutex);
  if (world.onFrame) {
    const uint64_t step = frame - world.base;
    void (*onFrame)(uint64_t) = world.onFrame;
    // The callback runs on the engine thread without the mutex, while the thread that posted the
    // job is still blocked in RunInWorld.
    lock.unlock();
    onFrame(step);
    lock.lock();
    // Tested after the callback, so a job of 0 frames still runs one.
    if (step >= static_cast<uint64_t>(world.frames)) {
      world.onFrame = nullptr;
      world.changed.notify_all();
    }
  }
  // Between jobs the engine waits here; the next one starts with the next frame.
  bool waited = false;
  // The mutex stays held from clearing the job to this wait, so no new job can slip in between and
  // miss its new base. The loop also absorbs wake-ups that bring no job.
  for (; !world.onFrame; waited = true) world.changed.wait(lock);
  if (waited) world.base = frame;
  return true;
}

}  // namespace

// There is room for a single job, so calls must not overlap, and a callback must not call this
// itself. A null onFrame returns without running a job.
void RunInWorld(int frames, void (*onFrame)(uint64_t frame)) {
  if (!s_pWorld) {
    // Made before the thread starts, because WorldFrame reads the pointer unchecked, and never
    // freed, because the detached thread goes on using it.
    s_pWorld = new World();
    std::thread([] {
      Corvane::EngineOptions options;
      options.createSingletons = &Lists;
      options.onFrame = &WorldFrame;
      Corvane::RunEngine("", options);
      std::abort();  // the world never ends
    }).detach();
  }
  World& world = *s_pWorld;
  std::unique_lock<std::mutex> lock(world.mutex);
  world.frames = frames;
  // Counts only if the job is posted before the engine's first WorldFrame call; an engine already
  // waiting replaces it with its current frame on waking.
  world.base = 0;
  world.onFrame = onFrame;
  world.changed.notify_all();
  while (world.onFrame) world.changed.wait(lock);
}

}  // namespace FuzzEngine
