// The background half of a scene load: a loadable that the resource loader
// runs on a loading thread. It reads its scene file into the scene that
// started the load, whatever scene is current meanwhile, and hands itself back
// to that scene when it is done or when its request ends without a load.
//
// A cancelled load (its request cancelled, ResourceLoader::CancelLoad or
// Unload) stops before the next object; the objects it had read leave the
// scene at the scene's next Update.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/resources/Loadable.h"

namespace Corvane {

class Entity;
class Scene;

class SceneLoader : public ILoadable {
  CV_CLASS(SceneLoader, ILoadable)

 public:
  SceneLoader(Scene* target, const char* name);
  ~SceneLoader() override;

  const char* GetTypeName() const override { return "SceneLoader"; }
  bool onLoad() override;
  void CancelLoadRequest() override;

  const std::string& GetFileName() const { return m_sFileName; }
  Scene* GetTarget() const { return m_pTarget; }

  // Whether the load has been asked to stop (any thread).
  bool IsCancelled() const;
  // Set once the loader gave up because of a cancellation; read by the scene
  // after the loader was handed back.
  bool WasCancelled() const { return m_bCancelled.load(); }
  // The objects the load queued, with their serial numbers (a pointer alone
  // could name a later object at the same address).
  void NoteObject(Entity* object);
  const std::vector<std::pair<Entity*, int32_t>>& GetObjects() const { return m_aObjects; }

 private:
  // Gives the loader to its scene exactly once.
  void HandBack();

  std::string m_sFileName;
  Scene* m_pTarget = nullptr;
  std::atomic<bool> m_bCancelled{false};
  std::atomic<bool> m_bHandedBack{false};
  std::vector<std::pair<Entity*, int32_t>> m_aObjects;
};

}  // namespace Corvane
