// Handles that keep a counted reference to an object together with its name.
// When the object turns out to be deleted, the handle lets it go and finds the
// object that now bears the name: ObjectRef<T> in the scene manager's current
// scene, NamedResourceRef<T> in the resource manager that owned the resource.
// A handle belongs to one owner and is used on the main thread.
#pragma once
#include <string>
#include <type_traits>
#include <utility>

#include "engine/foundation/PluginNode.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"

namespace Corvane {

// A scene object (entity, character, actor) held by reference and name.
template <class T>
class ObjectRef {
  static_assert(std::is_base_of_v<PluginNode, T>, "ObjectRef needs a plug-in node class");

 public:
  ObjectRef() = default;
  // Keeps the object when it is a kind of T (a reference added, its name
  // copied); otherwise the handle is empty.
  explicit ObjectRef(Scriptable* object) { Take(object); }
  ObjectRef(const ObjectRef& other) : m_pObject(other.m_pObject), m_sName(other.m_sName) {
    if (m_pObject) m_pObject->AddRef();
  }
  ObjectRef(ObjectRef&& other) noexcept
      : m_pObject(std::exchange(other.m_pObject, nullptr)), m_sName(std::move(other.m_sName)) {
    other.m_sName.clear();
  }
  ObjectRef& operator=(const ObjectRef& other) {
    ObjectRef copy(other);
    Swap(copy);
    return *this;
  }
  ObjectRef& operator=(ObjectRef&& other) noexcept {
    ObjectRef moved(std::move(other));
    Swap(moved);
    return *this;
  }
  ~ObjectRef() { Drop(); }

  // Lets the held object go, forgets the name, then keeps object as the
  // constructor does. The new reference is taken before the old one goes.
  void Set(Scriptable* object) {
    ObjectRef fresh(object);
    Swap(fresh);
  }

  // True when a live object is held after dropping a deleted one and looking
  // the name up in the current scene.
  bool Resolve() {
    if (m_pObject) {
      if (!m_pObject->IsDeleted()) return true;
      Drop();
    }
    if (m_sName.empty()) return false;
    SceneManager* manager = SceneManager::Get();
    Scene* scene = manager ? manager->GetCurrentScene() : nullptr;
    if (!scene) return false;
    T* found = ptr_cast<T>(scene->Find(m_sName.c_str()));
    // A queued object deleted before it joined the scene is no live target.
    if (found && !found->IsDeleted()) {
      found->AddRef();
      m_pObject = found;
    }
    return m_pObject != nullptr;
  }

  // The live object, found again by name when the held one was deleted; or null.
  T* Get() { return Resolve() ? m_pObject : nullptr; }

  // What is held, deleted or not, without a look-up.
  T* GetHeld() const { return m_pObject; }
  const std::string& GetName() const { return m_sName; }

 private:
  void Take(Scriptable* object) {
    T* kept = ptr_cast<T>(object);
    if (!kept) return;
    kept->AddRef();
    m_pObject = kept;
    m_sName = kept->GetName().ToStdString();
  }
  void Drop() {
    T* held = std::exchange(m_pObject, nullptr);
    if (held) held->Release();
  }
  void Swap(ObjectRef& other) noexcept {
    std::swap(m_pObject, other.m_pObject);
    m_sName.swap(other.m_sName);
  }

  T* m_pObject = nullptr;
  std::string m_sName;
};

// A resource held by reference, name and owning manager (no reference to the
// manager).
template <class T>
class NamedResourceRef {
  static_assert(std::is_base_of_v<Resource, T>, "NamedResourceRef needs a resource class");

 public:
  NamedResourceRef() = default;
  // Keeps the resource when it is a kind of T (a reference added, its name and
  // manager copied); otherwise the handle is empty.
  explicit NamedResourceRef(Scriptable* resource) { Take(resource); }
  NamedResourceRef(const NamedResourceRef& other)
      : m_pObject(other.m_pObject), m_sName(other.m_sName), m_pManager(other.m_pManager) {
    if (m_pObject) m_pObject->AddRef();
  }
  NamedResourceRef(NamedResourceRef&& other) noexcept
      : m_pObject(std::exchange(other.m_pObject, nullptr)),
        m_sName(std::move(other.m_sName)),
        m_pManager(std::exchange(other.m_pManager, nullptr)) {
    other.m_sName.clear();
  }
  NamedResourceRef& operator=(const NamedResourceRef& other) {
    NamedResourceRef copy(other);
    Swap(copy);
    return *this;
  }
  NamedResourceRef& operator=(NamedResourceRef&& other) noexcept {
    NamedResourceRef moved(std::move(other));
    Swap(moved);
    return *this;
  }
  ~NamedResourceRef() { Drop(); }

  // Lets the held resource go, forgets name and manager, then keeps resource
  // as the constructor does.
  void Set(Scriptable* resource) {
    NamedResourceRef fresh(resource);
    Swap(fresh);
  }

  // True when a live resource is held after dropping a deleted one and
  // looking the name up in the owning manager.
  bool Resolve() {
    if (m_pObject) {
      if (!m_pObject->IsDeleted()) return true;
      Drop();
    }
    if (!m_pManager || m_sName.empty()) return false;
    T* found = ptr_cast<T>(m_pManager->Find(m_sName.c_str()));
    if (found && !found->IsDeleted()) {
      found->AddRef();
      m_pObject = found;
    }
    return m_pObject != nullptr;
  }

  // The live resource, found again by name when the held one was deleted; or null.
  T* Get() { return Resolve() ? m_pObject : nullptr; }

  T* GetHeld() const { return m_pObject; }
  const std::string& GetName() const { return m_sName; }
  ResourceManager* GetManager() const { return m_pManager; }

 private:
  void Take(Scriptable* resource) {
    T* kept = ptr_cast<T>(resource);
    if (!kept) return;
    kept->AddRef();
    m_pObject = kept;
    m_sName = kept->GetName().ToStdString();
    m_pManager = kept->GetManager();
  }
  void Drop() {
    T* held = std::exchange(m_pObject, nullptr);
    if (held) held->Release();
  }
  void Swap(NamedResourceRef& other) noexcept {
    std::swap(m_pObject, other.m_pObject);
    m_sName.swap(other.m_sName);
    std::swap(m_pManager, other.m_pManager);
  }

  T* m_pObject = nullptr;
  std::string m_sName;
  ResourceManager* m_pManager = nullptr;
};

}  // namespace Corvane
