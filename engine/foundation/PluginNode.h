// The plug-in node: the base of every engine class, with its children,
// reference count and life cycle.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>

#include "engine/foundation/Reflection.h"
#include "engine/foundation/Scriptable.h"
#include "engine/foundation/String.h"
#include "engine/foundation/Variant.h"

namespace Corvane {

class ITiXMLElement;
class PluginNode;

enum NodeKind : int32_t {
  NODE_PLAIN = 0,   // masters, resources, scene objects
  NODE_PLUGIN = 1,  // singletons driven through the life cycle
  NODE_GROUP = 2,   // abstract base classes filed only to name a type
};


// Standard block of a reflected class: its own static type id (set by its
// creator), the run-time type test and its size.
#define CV_CLASS(Class, Base)                                                          \
 public:                                                                               \
  using Super = Base;                                                                  \
  [[maybe_unused]] static inline ::Corvane::TypeId s_iClassTypeId = -1;                \
  bool IsInstance(const ::Corvane::Scriptable* o) const override {                     \
    return dynamic_cast<const Class*>(o) != nullptr;                                   \
  }                                                                                    \
  uint32_t GetSize() const override { return sizeof(Class); }                          \
                                                                                       \
 private:

// The type name a class owns; replacing classes keep their base's.
#define CV_TYPE_NAME(Name)                                              \
 public:                                                                \
  static constexpr const char* TYPE_NAME = Name;                        \
  const char* GetTypeName() const override { return TYPE_NAME; }        \
                                                                        \
 private:

#define CV_SINGLETON()                                                                       \
 public:                                                                                     \
  int32_t GetNodeKind() const override { return ::Corvane::NODE_PLUGIN; }                    \
                                                                                             \
 private:

#define CV_MASTER(Class)                                                                     \
 public:                                                                                     \
  ::Corvane::PluginNode* CreateInstance() override {                                         \
    Class* object = new Class();                                                             \
    object->Init();                                                                          \
    return object;                                                                           \
  }                                                                                          \
  int32_t GetNodeKind() const override { return ::Corvane::NODE_PLAIN; }                     \
                                                                                             \
 private:

#define CV_GROUP()                                                                           \
 public:                                                                                     \
  int32_t GetNodeKind() const override { return ::Corvane::NODE_GROUP; }                     \
                                                                                             \
 private:

// Byte offset of a member from the object's reflection base; used inside
// RegisterProperties, which always runs on a live object.
#define CV_OFFSET(member)                                                             \
  static_cast<uint32_t>(reinterpret_cast<const char*>(&(member)) -                    \
                        reinterpret_cast<const char*>(static_cast<const ::Corvane::Scriptable*>(this)))

class PluginNode : public Scriptable {
 public:
  struct PluginEntry {
    PluginNode* pNode;
    int32_t iPriority;
  };

  static constexpr const char* TYPE_NAME = "PluginNode";
  static inline TypeId s_iClassTypeId = -1;

  PluginNode();
  ~PluginNode() override;

  bool IsInstance(const Scriptable* o) const override { return dynamic_cast<const PluginNode*>(o) != nullptr; }
  void RegisterProperties(const char* typeName) override;

  virtual uint32_t GetSize() const { return sizeof(PluginNode); }
  // A singleton hands out itself; a master a new, initialised object.
  virtual PluginNode* CreateInstance() { return this; }
  virtual void Delete();
  virtual void onCreate() {}
  virtual void onAllPluginsInit() {}
  virtual void onPreUninit() {}
  virtual void onAllPluginsUninit() {}
  virtual void CollectPlugins();
  virtual void Init();
  virtual void Update() {}
  virtual void Uninit();
  virtual const char* GetTypeName() const { return TYPE_NAME; }
  virtual const char* GetClassName() const { return ""; }
  virtual int32_t GetNodeKind() const { return NODE_PLAIN; }
  virtual void CopyAttributes(PluginNode* other);
  virtual bool RemoveChild(const std::string& key) { return false; }
  // Called after the name changed through SetName or the "Name" setter.
  virtual void OnRenamed(const String& previous) {}

  void AddRef();
  void Release();
  int32_t GetRefCount() const { return m_iRefCount.load(); }
  static bool IsAlive(const PluginNode* node);

  bool IsInitialised() const { return m_bInitialised; }
  bool IsDeleted() const { return m_bDeleted.load(); }
  int32_t GetPriority() const { return m_PluginEntry.iPriority; }
  void SetPriority(int32_t priority) { m_PluginEntry.iPriority = priority; }
  PluginEntry* GetPluginEntry() { return &m_PluginEntry; }

  const String& GetName() const { return m_Name; }
  std::string GetObjectName() const override { return m_Name.ToStdString(); }
  const String& GetTypeNameString() const { return m_TypeName; }
  // Through the "Name" setter: backslashes become forward slashes.
  void SetName(const String& name);
  void SetNameCB(const Variant* value, uint32_t element);
  Struct& GetLocals() { return m_Locals; }

  // Children, keyed by type name in byte-wise order. The map holds no references.
  const std::map<std::string, PluginNode*>& GetChildren() const { return m_Children; }
  std::map<std::string, PluginNode*>& ChildrenMap() { return m_Children; }
  PluginNode* GetChild(const std::string& key) const;
  // The node whose children map holds key: this one, else depth first in key order.
  PluginNode* FindParentOf(const std::string& key);

  // Unlocked searches of this node's subtree (the root also consults its cache).
  PluginNode* FindPluginByName(const std::string& typeName);
  template <class T>
  T* FindPlugin() {
    return dynamic_cast<T*>(FindPluginByName(T::TYPE_NAME));
  }
  template <class T>
  T* FindChildPlugin() {
    return dynamic_cast<T*>(GetChild(T::TYPE_NAME));
  }

  // Script methods every object carries.
  Variant* RunScriptFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* HelpFN(Variant* result, uint32_t argc, Variant* argv);

  // The base deletion, applied to children regardless of their overrides.
  void BaseDelete();

 protected:
  PluginNode* SearchSubtree(const std::string& typeName);

  // Read by Release on any thread that holds a reference. First, so they share
  // the cache line of the object's virtual table.
  std::atomic<bool> m_bDeleted{false};
  std::atomic<int32_t> m_iRefCount{1};
  std::map<std::string, PluginNode*> m_Children;
  PluginEntry m_PluginEntry;
  bool m_bInitialised = false;
  std::list<PluginNode*>::iterator m_RegistryPos;
  bool m_bInRegistry = false;
  String m_TypeName;
  String m_Name;
  Struct m_Locals;

  friend class Plugins;
};

// Process-wide flags of object lifetime (see Plugins::Delete).
bool LifetimeOperationsEnabled();
bool LivenessChecksEnabled();
// Every live node, in construction order; for the shut-down report and tests.
std::list<PluginNode*> SnapshotLiveObjects();

// No matrix yet, or a type the matrix does not know: the language's test.
// Out of line, so the matrix's look stays small enough to inline.
template <class T>
[[gnu::noinline]] T* ptr_cast_unmatched(Scriptable* object) {
  return dynamic_cast<T*>(object);
}

// Safe down-cast through the type-compatibility matrix.
template <class T>
inline T* ptr_cast(Scriptable* object) {
  if (!object) return nullptr;
  const int32_t kind = TypeMatrixKindOf(object->GetTypeIndex(), T::s_iClassTypeId);
  if (kind >= 0) return kind ? static_cast<T*>(object) : nullptr;
  return ptr_cast_unmatched<T>(object);
}
template <class T>
const T* ptr_cast(const Scriptable* object) {
  return ptr_cast<T>(const_cast<Scriptable*>(object));
}

}  // namespace Corvane
