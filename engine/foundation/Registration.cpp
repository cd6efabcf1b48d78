#include "engine/foundation/Registration.h"

#include "engine/foundation/Plugins.h"

namespace Corvane {

ICriticalSection& GetPluginLock() {
  static ICriticalSection* s_pLock = new ICriticalSection();
  return *s_pLock;
}

TypeId FileRegisteredNode(PluginNode* node, const char* typeName, PluginNode* parent) {
  Plugins* root = Plugins::Get();
  if (!parent) parent = root;
  const std::string key = typeName;
  PluginNode* holder = root ? root->FindParentOf(key) : nullptr;
  if (holder) {
    PluginNode* old = holder->GetChild(key);
    // The new node adopts the old node's children.
    node->ChildrenMap() = old->ChildrenMap();
    old->ChildrenMap().clear();
    bool removed = parent->RemoveChild(key);
    if (parent != root && root) root->NameCache().erase(key);
    if (!removed) old->BaseDelete();
    holder->ChildrenMap()[key] = node;
  } else {
    parent->ChildrenMap()[key] = node;
  }
  const TypeId id = RegisterType(key);
  node->SetTypeIndex(id);
  return id;
}

PluginNode* FindRegisteredNode(const std::string& typeName) {
  Plugins* root = Plugins::Get();
  return root ? root->FindPluginByName(typeName) : nullptr;
}

PluginNode* GetPluginByName(const std::string& typeName) {
  ScopedLock hold(GetPluginLock());
  PluginNode* found = FindRegisteredNode(typeName);
  return found ? found->CreateInstance() : nullptr;
}

PluginNode* GetPluginNodeByName(const std::string& typeName) {
  ScopedLock hold(GetPluginLock());
  return FindRegisteredNode(typeName);
}

}  // namespace Corvane
