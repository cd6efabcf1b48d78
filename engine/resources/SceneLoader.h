// The background half of a scene load: a loadable that the resource loader
// runs on a loading thread. It reads its scene file into the scene that
// started the load, whatever scene is current meanwhile, and hands itself back
// to that scene when it is done or when its request ends without a load.
#pragma once
#include <atomic>
#include <string>

#include "engine/resources/Loadable.h"

namespace Corvane {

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

 private:
  // Gives the loader to its scene exactly once.
  void HandBack();

  std::string m_sFileName;
  Scene* m_pTarget = nullptr;
  std::atomic<bool> m_bCancelled{false};
  std::atomic<bool> m_bHandedBack{false};
};

}  // namespace Corvane
