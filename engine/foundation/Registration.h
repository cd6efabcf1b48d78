// Filing classes in the plug-in tree (RegisterPlugin<T>) and finding them
// again by type name under the global plug-in lock.
#pragma once
#include <cstdint>
#include <string>

#include "engine/foundation/Locks.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/PluginNode.h"

namespace Corvane {

class Plugins;

// The global plug-in lock: serialises lookups and guards the root's name cache.
ICriticalSection& GetPluginLock();

// Steps of RegisterPlugin<T> after construction: files node under typeName
// (replacing and adopting an existing node of that name wherever it is filed,
// else under parent) and gives it the type index. Returns the index.
TypeId FileRegisteredNode(PluginNode* node, const char* typeName, PluginNode* parent);

// The per-class creator: makes a T and files it under T's type name; runs its
// onCreate. Null when registration is closed.
template <class T>
T* RegisterPlugin(PluginNode* parent) {
  if (!IsRegistrationOpen()) return nullptr;
  T* node = new T();
  T::s_iClassTypeId = FileRegisteredNode(node, T::TYPE_NAME, parent);
  RememberClassTypeId(&T::s_iClassTypeId);
  node->onCreate();
  return node;
}

// Unlocked search from the root for the node registered under typeName.
PluginNode* FindRegisteredNode(const std::string& typeName);

// Runs every registered type's RegisterProperties and IndexTypeMembers on its
// node (or the registration hook, when the script manager set one), closes
// registration and builds the type matrix.
void BuildTypeMatrix();
// The part of BuildTypeMatrix that the script manager performs first.
void RegisterAllTypeMembers();

// The registered node's CreateInstance (the singleton, or a new object of a
// master), or null; the node is found under the plug-in lock and the object
// made after it is released.
PluginNode* GetPluginByName(const std::string& typeName);
// Under the plug-in lock: the registered node itself.
PluginNode* GetPluginNodeByName(const std::string& typeName);
// The same answer, kept by the caller (one keeper per name and thread) while
// the tree's answers stand.
struct PluginNodeKeeper {
  uint64_t uEpoch = ~uint64_t(0);
  PluginNode* pNode = nullptr;
};
PluginNode* GetPluginNodeByName(const std::string& typeName, PluginNodeKeeper& keeper);

template <class T>
T* GetPlugin() {
  PluginNode* object = GetPluginByName(T::TYPE_NAME);
  T* typed = dynamic_cast<T*>(object);
  if (object && !typed && object->GetNodeKind() == NODE_PLAIN) object->Delete();
  return typed;
}

template <class T>
T* GetPluginNode() {
  return dynamic_cast<T*>(GetPluginNodeByName(T::TYPE_NAME));
}

}  // namespace Corvane
