/*
 * Drives the plug-ins through their life cycle from one process-wide list of entries. Collection
 * walks the tree, takes a reference on each plug-in it lists and sorts by priority; start-up and
 * updates walk the list forwards, shut-down walks it backwards, and Delete gives the references
 * back. The root also publishes answered name lookups as maps that are never changed once readers
 * can see them, and moves an epoch so that kept answers can be told to be stale.
 */
#include "engine/foundation/Plugins.h"

#include <algorithm>
#include <exception>

#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "platform/os/Os.h"
#include "platform/os/QuitDeadline.h"

namespace Corvane {

namespace {
std::vector<PluginNode::PluginEntry*>& List() {
  static auto* s_pList = new std::vector<PluginNode::PluginEntry*>();
  return *s_pList;
}
bool Listed(PluginNode* node) {
  for (PluginNode::PluginEntry* e : List())
    if (e->pNode == node) return true;
  return false;
}
}  // namespace

Plugins::Plugins() {
  ServiceSlot<Plugins>::Set(this);
  ServiceSlot<IObjectTypes>::Set(this);
  // A fresh tree starts with lifetime operations on (tests build several).
  SetLifetimeOperations(true);
  SetLivenessChecks(false);
  // The list belongs to the process and not to one root, so entries of an earlier tree must go
  // before this one collects.
  List().clear();
  s_uAnswersEpoch.fetch_add(1, std::memory_order_acq_rel);
}

Plugins::~Plugins() {
  ServiceSlot<IObjectTypes>::Clear(this);
  ServiceSlot<Plugins>::Clear(this);
  s_uAnswersEpoch.fetch_add(1, std::memory_order_acq_rel);
}


void Plugins::Publish(const std::string& typeName, PluginNode* node) {
  // Writers hold the plug-in lock, so a relaxed load is enough here. The change goes into a copy,
  // because readers may be searching the current map without a lock.
  const PublishedNodes* current = m_pPublished.load(std::memory_order_relaxed);
  auto next = current ? std::make_unique<PublishedNodes>(*current) : std::make_unique<PublishedNodes>();
  (*next)[typeName] = node;
  m_pPublished.store(next.get(), std::memory_order_release);
  m_aPublished.push_back(std::move(next));
  s_uAnswersEpoch.fetch_add(1, std::memory_order_acq_rel);
}

void Plugins::ForgetPublished() {
  if (m_pPublished.load(std::memory_order_relaxed)) m_pPublished.store(nullptr, std::memory_order_release);
  s_uAnswersEpoch.fetch_add(1, std::memory_order_acq_rel);
}

const std::vector<PluginNode::PluginEntry*>& Plugins::GetPluginList() { return List(); }

void Plugins::CollectFrom(PluginNode* node) {
  if (node->GetNodeKind() == NODE_PLUGIN) {
    for (auto& [key, child] : node->m_Children) {
      // Skipping listed nodes keeps a plug-in reachable by two paths from being referenced and
      // called twice, and ends the recursion on a cycle.
      if (!child || child->GetNodeKind() != NODE_PLUGIN || Listed(child)) continue;
      child->AddRef();
      List().push_back(child->GetPluginEntry());
      CollectFrom(child);
    }
  }
  for (auto& [key, child] : node->m_Children)
    if (child && child->GetNodeKind() == NODE_GROUP) child->CollectPlugins();
}

void Plugins::CollectPlugins() {
  PluginNode::CollectPlugins();
  // Lower priorities come first and equal ones keep their collection order, parent before child:
  // 5, 1, 5 becomes 1, first 5, second 5.
  std::stable_sort(List().begin(), List().end(),
                   [](const PluginEntry* a, const PluginEntry* b) { return a->iPriority < b->iPriority; });
  const size_t n = List().size();
  // Indexed, because a call may append to the list and move its storage; n is fixed, so entries
  // added meanwhile are not visited in this pass.
  for (size_t i = 0; i < n; ++i) List()[i]->pNode->CollectPlugins();
}

void Plugins::Init() {
  PluginNode::Init();
  const size_t n = List().size();
  for (size_t i = 0; i < n; ++i) List()[i]->pNode->Init();
}

void Plugins::onAllPluginsInit() {
  for (size_t i = 0; i < List().size(); ++i) List()[i]->pNode->onAllPluginsInit();
}

void Plugins::Update() {
  const size_t n = List().size();
  for (size_t i = 0; i < n; ++i) {
    PluginNode* node = List()[i]->pNode;
    Platform::SetQuitStage("Update", node->GetClassName());
    node->Update();
  }
}

void Plugins::onPreUninit() {
  // Backwards, so what started last stops first. With three entries i runs 2, 1, 0; with none the
  // body is skipped.
  for (size_t i = List().size(); i-- > 0;) {
    PluginNode* node = List()[i]->pNode;
    Platform::SetQuitStage("onPreUninit", node->GetClassName());
    node->onPreUninit();
  }
}

void Plugins::Uninit() {
  if (!m_bInitialised) return;
  for (size_t i = List().size(); i-- > 0;) {
    PluginNode* node = List()[i]->pNode;
    if (node->GetNodeKind() != NODE_PLUGIN) continue;
    Platform::SetQuitStage("Uninit", node->GetClassName());
    node->Uninit();
  }
  m_bInitialised = false;
}

void Plugins::onAllPluginsUninit() {
  for (size_t i = List().size(); i-- > 0;) {
    PluginNode* node = List()[i]->pNode;
    Platform::SetQuitStage("onAllPluginsUninit", node->GetClassName());
    node->onAllPluginsUninit();
  }
}

bool Plugins::RemoveChild(const std::string& key) {
  auto it = m_NameCache.find(key);
  if (it == m_NameCache.end()) return false;
  // The answers go before the node does, so that new lock-free lookups no longer find it.
  ForgetPublished();
  PluginNode* cached = it->second;
  m_NameCache.erase(it);
  cached->Delete();
  return true;
}

void Plugins::Delete() {
  // 1. Liveness checks on; the matrix goes.
  SetLivenessChecks(true);
  ReleaseTypeMatrix();
  // 2. Every node of the tree is marked deleted and released, children first.
  AddRef();
  BaseDelete();
  // 3. Sort the remaining objects (not plug-ins) into deleted and never deleted.
  std::vector<PluginNode*> deleted;
  std::vector<PluginNode*> undeleted;
  for (PluginNode* node : SnapshotLiveObjects()) {
    if (node == this || node->GetNodeKind() == NODE_PLUGIN) continue;
    (node->IsDeleted() ? deleted : undeleted).push_back(node);
  }
  // 4. Report objects that were never deleted; they are left alone.
  if (!undeleted.empty()) {
    Platform::DebugOutput("Objects still has references: \n");
    for (PluginNode* node : undeleted)
      Platform::DebugOutput(FormatTemp("%s (%s) has %i references\n", node->GetName().c_str(),
                                       node->GetTypeNameString().c_str(), node->GetRefCount()));
  }
  // 5. Release deleted objects until a pass releases nothing.
  for (bool released = true; released;) {
    released = false;
    for (PluginNode*& node : deleted) {
      // Releasing one node may have destroyed another, so liveness is tested before each use. The
      // loop variable is a reference, so the null stays for later passes.
      if (!node || !IsAlive(node)) {
        node = nullptr;
        continue;
      }
      if (node->GetRefCount() <= 0 || node->GetNodeKind() == NODE_PLUGIN) continue;
      try {
        node->Release();
        // Reached only when Release returned, so a node that keeps throwing cannot keep the loop
        // going. A pass drops one reference per node, so a count of 3 needs three passes.
        released = true;
      } catch (...) {
      }
    }
  }
  // 6. The references taken by collection, then 7. the root itself.
  std::vector<PluginEntry*> entries = List();
  List().clear();
  for (PluginEntry* e : entries)
    if (IsAlive(e->pNode)) e->pNode->Release();
  m_NameCache.clear();
  ForgetPublished();
  // Gives back the reference taken before BaseDelete. The root may be destroyed here, so no member
  // is touched afterwards.
  if (IsAlive(this)) Release();
  // 8. Lifetime operations off.
  SetLifetimeOperations(false);
}

}  // namespace Corvane
