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

// The shared part of both handles: the held object and its name. Where the
// name is looked up again is the Lookup's business (a small value type with
// Remember(T*), called when an object is taken, and Find(name)).
template <class T, class Lookup>
class NamedHandle {
 public:
  NamedHandle() = default;
  // Keeps the object when it is a kind of T (a reference added, its name
  // copied); otherwise the handle is empty.
  explicit NamedHandle(Scriptable* object) { Take(object); }
  NamedHandle(const NamedHandle& other)
      : m_pObject(other.m_pObject), m_sName(other.m_sName), m_Lookup(other.m_Lookup) {
    if (m_pObject) m_pObject->AddRef();
  }
  NamedHandle(NamedHandle&& other) noexcept
      : m_pObject(std::exchange(other.m_pObject, nullptr)),
        m_sName(std::move(other.m_sName)),
        m_Lookup(std::exchange(other.m_Lookup, Lookup{})) {
    other.m_sName.clear();
  }
  NamedHandle& operator=(const NamedHandle& other) {
    NamedHandle copy(other);
    Swap(copy);
    return *this;
  }
  NamedHandle& operator=(NamedHandle&& other) noexcept {
    NamedHandle moved(std::move(other));
    Swap(moved);
    return *this;
  }
  ~NamedHandle() { Drop(); }

  // Lets the held object go, forgets what it knew, then keeps object as the
  // constructor does. The new reference is taken before the old one goes.
  void Set(Scriptable* object) {
    NamedHandle fresh(object);
    Swap(fresh);
  }

  // True when a live object is held after dropping a deleted one and looking
  // its name up again.
  bool Resolve() {
    if (m_pObject) {
      if (!m_pObject->IsDeleted()) return true;
      Drop();
    }
    if (m_sName.empty()) return false;
    T* found = ptr_cast<T>(m_Lookup.Find(m_sName));
    // An object found but already deleted (still queued) is no live target.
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

 protected:
  const Lookup& GetLookup() const { return m_Lookup; }

 private:
  void Take(Scriptable* object) {
    T* kept = ptr_cast<T>(object);
    if (!kept) return;
    kept->AddRef();
    m_pObject = kept;
    m_sName = kept->GetName().ToStdString();
    m_Lookup.Remember(kept);
  }
  void Drop() {
    T* held = std::exchange(m_pObject, nullptr);
    if (held) held->Release();
  }
  void Swap(NamedHandle& other) noexcept {
    std::swap(m_pObject, other.m_pObject);
    m_sName.swap(other.m_sName);
    std::swap(m_Lookup, other.m_Lookup);
  }

  T* m_pObject = nullptr;
  std::string m_sName;
  Lookup m_Lookup;
};

// Looks names up in the scene manager's current scene.
struct CurrentSceneLookup {
  void Remember(PluginNode*) {}
  Scriptable* Find(const std::string& name) const {
    SceneManager* manager = SceneManager::Get();
    Scene* scene = manager ? manager->GetCurrentScene() : nullptr;
    return scene ? scene->Find(name.c_str()) : nullptr;
  }
};

// Looks names up in the manager that owned the resource (no reference held).
struct OwningManagerLookup {
  void Remember(Resource* resource) { pManager = resource->GetManager(); }
  Scriptable* Find(const std::string& name) const { return pManager ? pManager->Find(name.c_str()) : nullptr; }
  ResourceManager* pManager = nullptr;
};

// A scene object (entity, character, actor) held by reference and name.
template <class T>
class ObjectRef : public NamedHandle<T, CurrentSceneLookup> {
  static_assert(std::is_base_of_v<PluginNode, T>, "ObjectRef needs a plug-in node class");

 public:
  using NamedHandle<T, CurrentSceneLookup>::NamedHandle;
};

// A resource held by reference, name and owning manager.
template <class T>
class NamedResourceRef : public NamedHandle<T, OwningManagerLookup> {
  static_assert(std::is_base_of_v<Resource, T>, "NamedResourceRef needs a resource class");

 public:
  using NamedHandle<T, OwningManagerLookup>::NamedHandle;
  ResourceManager* GetManager() const { return this->GetLookup().pManager; }
};

// The live resource held by ref; when none is, the one of that name in
// manager, which ref then holds. Null when it cannot be found.
template <class T>
T* ResolveNamedResource(NamedResourceRef<T>& ref, ResourceManager* manager, const std::string& name) {
  if (T* held = ref.Get()) return held;
  if (name.empty() || !manager) return nullptr;
  T* found = ptr_cast<T>(manager->Find(name.c_str()));
  if (!found || found->IsDeleted()) return nullptr;
  ref.Set(found);
  return ref.Get();
}

}  // namespace Corvane
