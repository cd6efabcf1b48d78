#include "engine/foundation/Registration.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/Plugins.h"

namespace Corvane {

ICriticalSection& GetPluginLock() {
  static ICriticalSection* s_pLock = new ICriticalSection();
  return *s_pLock;
}

TypeId FileRegisteredNode(PluginNode* node, const char* typeName, PluginNode* parent) {
  Plugins* root = Plugins::Get();
  if (!parent) parent = root;
  ScopedLock hold(GetPluginLock());
  if (root) root->ForgetPublished();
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

namespace {

// A lookup not answered yet: the tree walked under the plug-in lock, the
// answer published. Kept out of line so that the answered path stays short.
[[gnu::noinline]] PluginNode* FindAndPublish(Plugins* root, const std::string& typeName) {
  ScopedLock hold(GetPluginLock());
  PluginNode* found = root->FindPluginByName(typeName);
  if (found) root->Publish(typeName, found);
  return found;
}

}  // namespace

PluginNode* GetPluginNodeByName(const std::string& typeName) {
  Plugins* root = Plugins::Get();
  if (!root) return nullptr;
  // An answered lookup is read without the lock; the tree changes only while
  // plug-ins are filed and at shut-down, and each change forgets the answers.
  if (PluginNode* published = root->FindPublished(typeName)) return published;
  return FindAndPublish(root, typeName);
}

PluginNode* GetPluginNodeByName(const std::string& typeName, PluginNodeKeeper& keeper) {
  // Read before the lookup: a change while it runs leaves the answer unkept.
  const uint64_t epoch = Plugins::GetAnswersEpoch();
  if (keeper.uEpoch == epoch) return keeper.pNode;
  PluginNode* node = GetPluginNodeByName(typeName);
  keeper.uEpoch = epoch;
  keeper.pNode = node;
  return node;
}

PluginNode* GetPluginByName(const std::string& typeName) {
  PluginNode* found = GetPluginNodeByName(typeName);
  // Made outside the lock: a constructor may take other locks (the renderer's
  // listeners, say) that are held elsewhere while a texture asks for a plug-in.
  return found ? found->CreateInstance() : nullptr;
}

void RegisterAllTypeMembers() {
  // Byte-wise name order, as the script export walks them.
  std::vector<std::string> names;
  const int32_t count = GetTypeCount();
  for (TypeId id = 0; id < count; ++id) names.push_back(GetTypeNameById(id));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    PluginNode* node = FindRegisteredNode(name);
    if (!node) continue;
    node->RegisterProperties(name.c_str());
    IndexTypeMembers(name);
  }
}

void BuildTypeMatrix() {
  if (TypeRegistrationHook hook = GetTypeRegistrationHook())
    hook();
  else
    RegisterAllTypeMembers();
  CloseRegistration();

  const size_t n = static_cast<size_t>(GetTypeCount());
  std::vector<uint8_t> matrix(n * n, 0);
  std::vector<PluginNode*> nodes(n);
  for (size_t i = 0; i < n; ++i) nodes[i] = FindRegisteredNode(GetTypeNameById(static_cast<TypeId>(i)));
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < n; ++b) {
      PluginNode* na = nodes[a];
      PluginNode* nb = nodes[b];
      if (!na || !nb) continue;
      if (na == nb || nb->IsInstance(na)) matrix[b + n * a] = 255;
    }
  }
  SetTypeMatrix(std::move(matrix));
}

}  // namespace Corvane
