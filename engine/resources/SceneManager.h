// The singleton that owns the scenes: it makes the main scene at the
// all-plug-ins-initialised step and passes its life cycle on to it, knows
// every scene object, keeps the current scene (the main scene unless game
// code points it elsewhere for a while) and is the scripts' door to the
// scene: its methods and the objects of the current scene as fields by name.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/EntitySceneHost.h"

namespace Corvane {

class Entity;
class Scene;

class SceneManager : public PluginNode, public ICriticalSection, public IEntitySceneHost {
  CV_CLASS(SceneManager, PluginNode)
  CV_TYPE_NAME("SceneManager")
  CV_SINGLETON()

 public:
  SceneManager();
  ~SceneManager() override;

  // The published scene manager, from construction on.
  static SceneManager* Get();

  const char* GetClassName() const override { return "SceneManager"; }
  void RegisterProperties(const char* typeName) override;
  bool HasDynamicProperties() const override { return true; }
  PropertyInfo GetDynamicProperty(uint32_t id) override;
  PropertyInfo FindDynamicProperty(const char* name) override;
  Variant GetDynamicValue(uint32_t id, uint32_t element) override;
  void SetDynamicValue(uint32_t id, uint32_t element, const Variant& value) override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  void Init() override {}
  void Update() override;
  void Uninit() override;

  // Makes a scene object of class T named name, runs the initialisation text
  // with it as "this" and queues it into the main scene. Null when T is not
  // registered.
  template <class T>
  T* Create(const char* name, const char* init = "");
  // The same for a class known only by its registered type name (a class of
  // a library above the caller); null, logged, when no scene class has it.
  Entity* CreateByTypeName(const char* typeName, const char* name, const char* init = "");

  // The scene of the list that holds the object (list or add queue); the
  // object to outObject.
  Scene* FindById(int32_t serial, Entity** outObject = nullptr);
  bool Remove(Entity* entity);
  bool Remove(const int32_t* serial);
  void RegisterScene(Scene* scene);
  void UnregisterScene(Scene* scene);

  Scene* GetMainScene() const { return m_pMainScene; }
  Scene* GetCurrentScene() const { return m_pCurrentScene; }
  void SetCurrentScene(Scene* scene) { m_pCurrentScene = scene; }
  float GetNodeSize() const { return m_fNodeSize; }
  std::vector<Scene*> GetScenes();

  // IEntitySceneHost.
  bool IsCurrentSceneLoading() override;
  bool IsOutsideMainScene() override;
  bool RequestRemove(Entity* entity) override;
  bool AddToCurrentScene(Entity* entity) override;

  // Script methods.
  Variant* List_f(Variant* result, uint32_t argc, Variant* argv);
  Variant* Load_f(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetName_f(Variant* result, uint32_t argc, Variant* argv);
  Variant* Create_f(Variant* result, uint32_t argc, Variant* argv);
  Variant* CreateVolatile_f(Variant* result, uint32_t argc, Variant* argv);
  Variant* Delete_f(Variant* result, uint32_t argc, Variant* argv);
  Variant* Find_f(Variant* result, uint32_t argc, Variant* argv);

 private:
  // A new scene object of a class made by name; null (logged at site) when
  // the class is no scene object class.
  Entity* MakeObject(const std::string& className, const char* site);
  // Queues the new object into the main scene (see Create).
  void QueueIntoMainScene(Entity* object, const char* name, const char* init);

  Scene* m_pMainScene = nullptr;
  Scene* m_pCurrentScene = nullptr;
  std::vector<Scene*> m_aScenes;
  float m_fNodeSize = 4.0f;
};

template <class T>
T* SceneManager::Create(const char* name, const char* init) {
  PluginNode* made = GetPluginByName(T::TYPE_NAME);
  // Only objects made on demand: a singleton would hand out itself.
  T* object = made && made->GetNodeKind() == NODE_PLAIN ? dynamic_cast<T*>(made) : nullptr;
  if (!object) {
    if (made && made->GetNodeKind() == NODE_PLAIN) made->Delete();
    return nullptr;
  }
  QueueIntoMainScene(object, name, init);
  return object;
}

}  // namespace Corvane
