/*
 * Keeps the list of registered scenes, with one main and one current scene, and lets scripts and
 * entities create, find and remove objects in them. onAllPluginsInit makes the main scene current,
 * and later life cycle calls are passed on to the main scene alone. Lookups by serial can walk the
 * whole list under a shared lock, while a name is resolved in a single scene, main or current
 * depending on the call. The dynamic property methods present objects of the current scene as
 * properties whose id is the object's serial.
 */
#include "engine/resources/SceneManager.h"

#include <algorithm>
#include <string>

#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"

namespace Corvane {

namespace {

// Describes one scene object as a single PT_OBJECT property. The uid carries the entity's serial,
// which the dynamic property methods later compare to get back to the object.
PropertyInfo ObjectRecord(uint32_t uid, const std::string& name) {
  PropertyInfo info;
  info.uid = uid;
  info.name = name;
  info.count = 1;
  info.type = PT_OBJECT;
  info.size = GetPropertyTypeSize(PT_OBJECT);
  return info;
}

bool IsNumber(const Variant& v) { return v.GetType() == PT_INT || v.GetType() == PT_FLOAT; }
}  // namespace

SceneManager::SceneManager() {
  ServiceSlot<SceneManager>::Set(this);
  SetEntitySceneHost(this);
}

SceneManager::~SceneManager() {
  // The entity host is reset only if Clear succeeds and the host is still this manager, so a host
  // set by someone else in the meantime stays in place.
  if (ServiceSlot<SceneManager>::Clear(this))
    if (GetEntitySceneHost() == this) SetEntitySceneHost(nullptr);
}

SceneManager* SceneManager::Get() { return ServiceSlot<SceneManager>::Get(); }

void SceneManager::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "NodeSize", CV_OFFSET(m_fNodeSize), 1));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "List", "VOID", 1, MakeHandler(&SceneManager::List_f)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "Load", "VOID", 1, MakeHandler(&SceneManager::Load_f)));
  RegisterFunction(typeName, FunctionInfo("()", "GetName", "STRING", 0, MakeHandler(&SceneManager::GetName_f)));
  RegisterFunction(typeName,
                   FunctionInfo("(STRING, STRING)", "Create", "OBJECT", 2, MakeHandler(&SceneManager::Create_f)));
  RegisterFunction(typeName, FunctionInfo("(STRING, STRING)", "CreateVolatile", "OBJECT", 2,
                                          MakeHandler(&SceneManager::CreateVolatile_f)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "Delete", "VOID", 1, MakeHandler(&SceneManager::Delete_f)));
  RegisterFunction(typeName, FunctionInfo("(STRING)", "Find", "OBJECT", 1, MakeHandler(&SceneManager::Find_f)));
  m_fNodeSize = 4.0f;
}

// ---------------------------------------------------------------- life cycle

void SceneManager::onAllPluginsInit() {
  // The manager keeps this scene until Uninit, which deletes it.
  m_pMainScene = GetPlugin<Scene>();
  if (m_pMainScene) m_pMainScene->onAllPluginsInit();
  m_pCurrentScene = m_pMainScene;
}

void SceneManager::Update() {
  if (m_pMainScene) m_pMainScene->Update();
}

void SceneManager::onPreUninit() {
  if (m_pMainScene) m_pMainScene->onPreUninit();
}

void SceneManager::Uninit() {
  if (Scene* scene = m_pMainScene) {
    // Both pointers are dropped before the teardown, so code that calls back into the manager
    // during Uninit or Delete no longer gets this scene as main or current. A different current
    // scene is left as it is.
    if (m_pCurrentScene == scene) m_pCurrentScene = nullptr;
    m_pMainScene = nullptr;
    scene->Uninit();
    scene->Delete();
  }
  m_bInitialised = false;
}

// ---------------------------------------------------------------- scenes

void SceneManager::RegisterScene(Scene* scene) {
  ScopedLock hold(*this);
  m_aScenes.push_back(scene);
}

void SceneManager::UnregisterScene(Scene* scene) {
  ScopedLock hold(*this);
  auto it = std::find(m_aScenes.begin(), m_aScenes.end(), scene);
  if (it != m_aScenes.end()) m_aScenes.erase(it);
  // The lock covers the list, not the current scene pointer, so it is released first. If the
  // departing scene was current, the main scene takes over, or null when the departing scene is
  // the main one.
  hold.Release();
  if (m_pCurrentScene == scene) m_pCurrentScene = m_pMainScene != scene ? m_pMainScene : nullptr;
}

std::vector<Scene*> SceneManager::GetScenes() {
  // The caller gets a copy of the list and can iterate it without holding the lock. Only the
  // pointers are copied, so this does not keep the scenes alive.
  ScopedSharedLock hold(*this);
  return m_aScenes;
}

// Asks the scenes in registration order and stops at the first one that knows the serial.
// outObject is written only on a hit, so callers set it to null beforehand.
Scene* SceneManager::FindById(int32_t serial, Entity** outObject) {
  Scene* holder = nullptr;
  ScopedSharedLock hold(*this);
  for (Scene* scene : m_aScenes) {
    if (Entity* object = scene->FindById(serial)) {
      if (outObject) *outObject = object;
      holder = scene;
      break;
    }
  }
  return holder;
}

// The holding scene is found through the entity's serial. Null, a serial that no scene knows and a
// volatile entity all give false, and only the last is logged.
bool SceneManager::Remove(Entity* entity) {
  if (!entity) return false;
  Scene* scene = FindById(entity->GetSerial());
  if (!scene) return false;
  if (entity->IsVolatile()) {
    CV_LOG(LOG_ERROR, "Corvane::SceneManager::Remove(111)->ERROR: %s", "Cannot remove a volatile object");
    return false;
  }
  scene->RemoveObject(entity);
  return true;
}

// Null means no serial was given; a serial of 0 is looked up like any other.
bool SceneManager::Remove(const int32_t* serial) {
  if (!serial) return false;
  Entity* entity = nullptr;
  Scene* scene = FindById(*serial, &entity);
  if (!scene || !entity) return false;
  if (entity->IsVolatile()) {
    CV_LOG(LOG_ERROR, "Corvane::SceneManager::Remove(133)->ERROR: %s", "Cannot remove a volatile object");
    return false;
  }
  scene->RemoveObject(entity);
  return true;
}

void SceneManager::QueueIntoMainScene(Entity* object, const char* name, const char* init) {
  // Name and init script are applied before AddObject, so the main scene receives an object that
  // is already set up.
  object->SetName(String(name));
  if (init && *init)
    if (IScriptHost* host = GetScriptHost()) host->RunString(init, object, 0, 0.0f);
  if (m_pMainScene) m_pMainScene->AddObject(object);
}

// ---------------------------------------------------------------- entity host

bool SceneManager::IsCurrentSceneLoading() { return m_pCurrentScene && m_pCurrentScene->IsLoading(); }

bool SceneManager::IsOutsideMainScene() { return m_pCurrentScene != m_pMainScene; }

bool SceneManager::RequestRemove(Entity* entity) { return Remove(entity); }

bool SceneManager::AddToCurrentScene(Entity* entity) {
  if (!entity || !m_pCurrentScene) return false;
  m_pCurrentScene->AddObject(entity);
  return true;
}

// ---------------------------------------------------------------- script methods

Entity* SceneManager::CreateByTypeName(const char* typeName, const char* name, const char* init) {
  Entity* object = MakeObject(typeName ? typeName : "", "Corvane::SceneManager::Create->ERROR: %s");
  // Objects made here go to the main scene, whereas Create_f adds to the current one.
  if (object) QueueIntoMainScene(object, name ? name : "", init);
  return object;
}

Entity* SceneManager::MakeObject(const std::string& className, const char* site) {
  // Scene objects only: a singleton or manager would hand out itself.
  PluginNode* node = GetPluginNodeByName(className);
  // The node's kind is checked before an object is requested, so a type that is not NODE_PLAIN
  // leaves made null.
  PluginNode* made = node && node->GetNodeKind() == NODE_PLAIN ? GetPluginByName(className) : nullptr;
  // Getting the node itself back counts as failure, as does an object that is not an Entity.
  Entity* object = made && made != node ? dynamic_cast<Entity*>(made) : nullptr;
  if (!object) {
    // Only a separate object of the wrong type is deleted; the registered node must survive.
    if (made && made != node) made->Delete();
    CV_LOG(LOG_ERROR, site, "Type %s not found", className.c_str());
  }
  return object;
}

Variant* SceneManager::List_f(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  return result;
}

Variant* SceneManager::Load_f(Variant* result, uint32_t argc, Variant* argv) {
  if (argc > 0 && m_pCurrentScene) m_pCurrentScene->Load(argv[0].ToStdString().c_str(), false);
  *result = Variant(int32_t(0));
  return result;
}

Variant* SceneManager::GetName_f(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(m_pCurrentScene ? m_pCurrentScene->GetSceneName().c_str() : "");
  return result;
}

Variant* SceneManager::Create_f(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc == 0) return result;
  const std::string name = argv[0].ToStdString();
  // With one argument the class falls back to Actor: Create("Lamp") makes an Actor named Lamp. The
  // script gets 0 if the type cannot be made.
  const std::string className = argc > 1 ? argv[1].ToStdString() : std::string("Actor");
  Entity* object = MakeObject(className, "Corvane::SceneManager::Create_f(274)->ERROR: %s");
  if (!object) return result;
  object->SetName(String(name));
  if (m_pCurrentScene) m_pCurrentScene->AddObject(object);
  *result = Variant(static_cast<Scriptable*>(object));
  return result;
}

Variant* SceneManager::CreateVolatile_f(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc == 0) return result;
  // The prefix becomes part of the object's name, so CreateVolatile("Spark") names it ZTemp/Spark.
  const std::string name = "ZTemp/" + argv[0].ToStdString();
  const std::string className = argc > 1 ? argv[1].ToStdString() : std::string("Actor");
  Entity* object = MakeObject(className, "Corvane::SceneManager::CreateVolatile_f(296)->ERROR: %s");
  if (!object) return result;
  object->SetName(String(name));
  if (m_pCurrentScene) m_pCurrentScene->AddVolatileObject(object);
  *result = Variant(static_cast<Scriptable*>(object));
  return result;
}

// Accepts a serial, a name or an object. A name is searched in the main scene only, while a number
// or an object is reduced to a serial and searched in all registered scenes. Other argument types
// do nothing, and the result is 0 in every case.
Variant* SceneManager::Delete_f(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant(int32_t(0));
  if (argc == 0) return result;
  const Variant& arg = argv[0];
  int32_t serial = 0;
  if (IsNumber(arg)) {
    serial = arg.ToInt();
  } else if (arg.GetType() == PT_STRING) {
    if (!m_pMainScene) return result;
    if (Entity* object = m_pMainScene->Find(arg.ToStdString().c_str())) m_pMainScene->RemoveObject(object);
    return result;
  } else if (arg.GetType() == PT_OBJECT && arg.ToObject()) {
    serial = arg.ToObject()->GetSerial();
  } else {
    return result;
  }
  Entity* object = nullptr;
  if (Scene* scene = FindById(serial, &object))
    if (object) scene->RemoveObject(object);
  return result;
}

Variant* SceneManager::Find_f(Variant* result, uint32_t argc, Variant* argv) {
  Entity* found = nullptr;
  // Both forms search the current scene only, unlike a serial given to Delete_f. Any other
  // argument type leaves found null.
  if (argc > 0 && m_pCurrentScene) {
    if (IsNumber(argv[0]))
      found = m_pCurrentScene->FindById(argv[0].ToInt());
    else if (argv[0].GetType() == PT_STRING)
      found = m_pCurrentScene->Find(argv[0].ToStdString().c_str());
  }
  *result = Variant(static_cast<Scriptable*>(found));
  return result;
}

// ---------------------------------------------------------------- dynamic properties

PropertyInfo SceneManager::FindDynamicProperty(const char* name) {
  Scene* scene = m_pCurrentScene;
  if (!scene || !name) return PropertyInfo();
  // Camera is a reserved name that refers to the active camera, so it takes precedence over an
  // object of that name.
  if (std::string(name) == "Camera") {
    Entity* camera = scene->GetActiveCamera();
    // The record exists even without an active camera, so the property can still be assigned. Its
    // uid is then -1 cast to unsigned, 4294967295, which SetDynamicValue accepts; with a camera of
    // serial 12 it is 12.
    return ObjectRecord(camera ? static_cast<uint32_t>(camera->GetSerial()) : static_cast<uint32_t>(-1), "Camera");
  }
  Entity* object = scene->Find(name);
  if (!object) return PropertyInfo();
  return ObjectRecord(static_cast<uint32_t>(object->GetSerial()), name);
}

PropertyInfo SceneManager::GetDynamicProperty(uint32_t id) {
  Scene* scene = m_pCurrentScene;
  if (!scene) return PropertyInfo();
  Entity* camera = scene->GetActiveCamera();
  // The active camera is tested before the object list, so it is found even if the list does not
  // contain it. The record carries the camera's own name here, not the reserved one.
  if (camera && static_cast<uint32_t>(camera->GetSerial()) == id)
    return ObjectRecord(id, camera->GetName().ToStdString());
  for (Entity* object : scene->GetObjects())
    if (static_cast<uint32_t>(object->GetSerial()) == id) return ObjectRecord(id, object->GetName().ToStdString());
  return PropertyInfo();
}

// Resolves the id in the same order as GetDynamicProperty. element plays no part, and an id that
// matches nothing gives integer 0.
Variant SceneManager::GetDynamicValue(uint32_t id, uint32_t element) {
  Scene* scene = m_pCurrentScene;
  if (scene) {
    Entity* camera = scene->GetActiveCamera();
    if (camera && static_cast<uint32_t>(camera->GetSerial()) == id) return Variant(static_cast<Scriptable*>(camera));
    for (Entity* object : scene->GetObjects())
      if (static_cast<uint32_t>(object->GetSerial()) == id) return Variant(static_cast<Scriptable*>(object));
  }
  return Variant(int32_t(0));
}

void SceneManager::SetDynamicValue(uint32_t id, uint32_t element, const Variant& value) {
  Scene* scene = m_pCurrentScene;
  if (!scene) return;
  Entity* camera = scene->GetActiveCamera();
  // Only the camera can be assigned. With an active camera of serial 12, ids 12 and 4294967295
  // pass and 30 is ignored. Once another camera is active, 12 no longer matches, so the id has to
  // be looked up again.
  const bool isCamera = id == static_cast<uint32_t>(-1) || (camera && static_cast<uint32_t>(camera->GetSerial()) == id);
  if (!isCamera) return;
  // A value that is not an object, or an object that is not an Entity, passes null to
  // SetActiveCamera.
  Entity* next = value.GetType() == PT_OBJECT ? dynamic_cast<Entity*>(value.ToObject()) : nullptr;
  scene->SetActiveCamera(next);
}

}  // namespace Corvane
