// Host runs shared by the picture tests: run until the demo data's named
// resources are loaded and the shader compiles have settled.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/models/MeshResource.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/Material.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "host/EngineHost.h"

namespace CorvaneTest {

// The game renderer's depth pre-passes, as its step observer sees them
// (RendererTalvor::SetStepObserver(&DepthPrepasses::Observe, &prepasses)).
struct DepthPrepasses {
  uint64_t count = 0;
  bool lastFrame = false;  // the last frame begun drew one
  static void Observe(const char* step, void* user) {
    auto* prepasses = static_cast<DepthPrepasses*>(user);
    const std::string name(step);
    if (name == "start") prepasses->lastFrame = false;
    if (name == "depth") ++prepasses->count, prepasses->lastFrame = true;
  }
};

// Runs the host on the demo data with script until the current scene's camera
// is active, every named mesh and material is loaded and the shader compiles
// have settled for a few frames.
inline HostResult RunUntilDrawn(HostOptions& options, const std::string& script, std::vector<const char*> meshNames,
                         std::vector<const char*> materialNames, const char* png,
                         std::vector<const char*> textureNames = {},
                         std::function<bool()> onReady = nullptr) {
  options.dataDir = HOST_DATA_DIR;
  auto ready = [=]() {
    Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
    Corvane::Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
    Corvane::MeshResourceManager* meshes = Corvane::MeshResourceManager::Get();
    Corvane::MaterialManager* materials = Corvane::MaterialManager::Get();
    bool loaded = scene && scene->GetActiveCamera() && meshes && materials;
    for (const char* name : meshNames) {
      Corvane::Resource* mesh = meshes ? meshes->Find(name) : nullptr;
      loaded = loaded && mesh && mesh->IsLoaded();
    }
    for (const char* name : materialNames) {
      Corvane::Resource* material = materials ? materials->Find(name) : nullptr;
      loaded = loaded && material && material->IsLoaded();
    }
    for (const char* name : textureNames) {
      Corvane::TextureManager* textures = Corvane::TextureManager::Get();
      auto* texture = dynamic_cast<Corvane::BaseTexture*>(textures ? textures->Find(name) : nullptr);
      loaded = loaded && texture && texture->IsCreated();
    }
    // onReady runs each frame once all is loaded until it answers true.
    return loaded && (!onReady || onReady());
  };
  return RunUntilSettled(options, script, ready, png);
}

// The scene manager's current scene, or null.
inline Corvane::Scene* CurrentScene() {
  Corvane::SceneManager* scenes = Corvane::SceneManager::Get();
  return scenes ? scenes->GetCurrentScene() : nullptr;
}

// The first resource instance of kind T attached to the current scene's
// entity of that name, or null.
template <class T>
T* AttachedTo(const char* entityName) {
  Corvane::Scene* scene = CurrentScene();
  Corvane::Entity* entity = scene ? scene->Find(entityName) : nullptr;
  if (!entity) return nullptr;
  for (Corvane::EntityResourceInstance* attached : entity->CopyAttached())
    if (auto* typed = dynamic_cast<T*>(attached)) return typed;
  return nullptr;
}

}  // namespace CorvaneTest
