// The root of the plug-in tree: collects the singletons, drives their life
// cycle in priority order and destroys the tree at shut-down.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class Plugins : public PluginNode, public IObjectTypes {
 public:
  Plugins();
  ~Plugins() override;

  // A node is filed under the name somewhere in the tree.
  bool IsObjectType(const char* typeName) override { return typeName && FindPluginByName(typeName) != nullptr; }

  uint32_t GetSize() const override { return sizeof(Plugins); }
  int32_t GetNodeKind() const override { return NODE_PLUGIN; }
  void Delete() override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  void onAllPluginsUninit() override;
  void CollectPlugins() override;
  void Init() override;
  void Update() override;
  void Uninit() override;
  bool RemoveChild(const std::string& key) override;

  // The process-wide root (set by the constructor, cleared by destruction).
  static Plugins* Get() { return ServiceSlot<Plugins>::Get(); }

  // Scenes still loading keep the main loop running after a quit.
  void AddSceneLoading() { m_iScenesLoading.fetch_add(1); }
  void RemoveSceneLoading() { m_iScenesLoading.fetch_sub(1); }
  int32_t GetScenesLoading() const { return m_iScenesLoading.load(); }

  // The lookup cache of nodes found below the first level (guarded by the plug-in lock).
  std::unordered_map<std::string, PluginNode*>& NameCache() { return m_NameCache; }

  // Lookups already answered, readable from any thread without a lock: the
  // node published under typeName, or null (then look it up under the
  // plug-in lock and publish it).
  PluginNode* FindPublished(const std::string& typeName) const {
    const PublishedNodes* nodes = m_pPublished.load(std::memory_order_acquire);
    if (!nodes) return nullptr;
    auto it = nodes->find(typeName);
    return it == nodes->end() ? nullptr : it->second;
  }
  // Under the plug-in lock: adds an answered lookup.
  void Publish(const std::string& typeName, PluginNode* node);
  // Under the plug-in lock: forgets every answer (the tree changed).
  void ForgetPublished();
  // Moves on with every answer published or forgotten and with every root
  // made or gone: an answer kept under one value holds while it stays.
  static uint64_t GetAnswersEpoch() { return s_uAnswersEpoch.load(std::memory_order_acquire); }

  // The collected plug-ins, sorted by priority.
  static const std::vector<PluginEntry*>& GetPluginList();
  // The base collection step: lists node's plug-in children depth first and
  // visits its grouping children.
  static void CollectFrom(PluginNode* node);

 private:
  std::unordered_map<std::string, PluginNode*> m_NameCache;
  // Each change publishes a new map and keeps the old ones: a reader may
  // still hold one, and the tree changes only a few hundred times.
  using PublishedNodes = std::unordered_map<std::string, PluginNode*>;
  std::atomic<const PublishedNodes*> m_pPublished{nullptr};
  std::vector<std::unique_ptr<const PublishedNodes>> m_aPublished;
  std::atomic<int32_t> m_iScenesLoading{0};
  static inline std::atomic<uint64_t> s_uAnswersEpoch{0};
};

// Lifetime switches used by tree destruction (and reset by tests).
void SetLifetimeOperations(bool on);
void SetLivenessChecks(bool on);

}  // namespace Corvane
