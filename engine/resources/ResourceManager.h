// Resource managers: own the masters of one family, file them by name and by
// serial number, make them by type name, read them at start-up from the
// resource list "resources/%s.xml", run the per-frame Update of the masters on
// their update list and delete masters through a removal queue.
//
// A concrete manager derives from ResourceManager (or EntityResourceManager),
// reports node kind 1 (CV_SINGLETON), registers its resource classes under
// itself in onCreate, answers GetListName and HasResourceList, and runs the
// base Init from its own. Every master it makes gets m_pManager = the manager.
//
// The manager lock (the ICriticalSection base) guards every list. Lookups take
// it shared; AddToUpdate, RemoveFromUpdate and Update only try it once and
// never wait, so neither the main thread nor a loading thread blocks on it.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/foundation/JobManager.h"
#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"

namespace Corvane {

class IXML;
class ITiXMLDoc;
class ITiXMLElement;
class Resource;
class ResourceInstance;

// Writes object's saved properties as "Att" children of parent, sorted by
// name; object properties nest. saveableOnly skips targets not saveable.
void SaveObjectAttributes(IXML* xml, ITiXMLElement* parent, Scriptable* object, bool saveableOnly);

class ResourceManager : public PluginNode, public ICriticalSection {
  CV_CLASS(ResourceManager, PluginNode)
  CV_TYPE_NAME("ResourceManager")
  CV_GROUP()

 public:
  static constexpr int32_t MAX_LIST_DEPTH = 8;

  struct PendingLink {
    PluginNode* pOwner;
    std::string sProperty;
    int32_t iIndex;
    PluginNode* pValue;
  };

  ResourceManager();
  ~ResourceManager() override;

  const char* GetClassName() const override { return "ResourceManagerBase"; }
  void RegisterProperties(const char* typeName) override;
  bool HasDynamicProperties() const override { return true; }
  PropertyInfo GetDynamicProperty(uint32_t id) override;
  PropertyInfo FindDynamicProperty(const char* name) override;
  Variant GetDynamicValue(uint32_t id, uint32_t element) override;
  void SetDynamicValue(uint32_t id, uint32_t element, const Variant& value) override {}
  // Binds the instances read from the list to their masters and applies the links.
  void onAllPluginsInit() override;
  // Deletes every pending instance and every master.
  void onPreUninit() override;
  // Takes the manager index, runs the plug-in Init and reads the resource list.
  void Init() override;
  void Update() override;
  void Uninit() override;

  // One object element of a resource list (or scene file); null when skipped.
  virtual PluginNode* LoadObject(ITiXMLElement* element, int32_t depth);
  // Writes every reflected property of object as "Att" children of parent.
  virtual void SaveObject(IXML* xml, ITiXMLElement* parent, Scriptable* object);
  virtual bool IsEmpty();
  virtual const char* GetListName() const { return ""; }
  virtual bool HasResourceList() const { return false; }
  // Unloads every master on the update list that no keep-loaded flag protects.
  virtual void UnloadUnused();
  virtual void LoadResourceList();
  // The masters listed in an open list document (LoadResourceList reads its file through it).
  void LoadListedMasters(ITiXMLDoc* doc);
  virtual void Reserved(void* unused) {}

  // The master of that name; "*part" finds the first whose name contains part.
  Resource* Find(const char* name);
  Resource* FindById(int32_t serial);
  // The master of that name and type (an empty type: the first master class
  // under the manager), made when there is none.
  Resource* GetOrCreate(const char* name, const char* typeName);
  // Queues the master for deletion at the next Update; Find no longer sees it.
  void Remove(int32_t serial);
  void AddToUpdate(Resource* master);
  void RemoveFromUpdate(Resource* master);
  void ReloadAll();

  uint32_t GetInstancePoolSize() const { return m_uInstancePoolSize; }
  void SetInstancePoolSize(uint32_t size) { m_uInstancePoolSize = size; }
  // Main-thread time an Update gives to filling its masters' pools (see
  // Resource::PoolFillBudget), and the fills it has put off so far.
  int64_t GetPoolFillBudget() const { return m_iPoolFillBudgetUs; }
  void SetPoolFillBudget(int64_t us) { m_iPoolFillBudgetUs = us; }
  uint64_t GetDeferredPoolFills() const { return m_uDeferredPoolFills; }
  float GetUnloadDelay() const { return m_fUnloadDelay; }
  void SetUnloadDelay(float seconds) { m_fUnloadDelay = seconds; }
  int32_t GetManagerIndex() const { return m_iManagerIndex; }
  size_t GetCount();
  Resource* GetResourceAt(size_t position);
  std::vector<Resource*> CopyResources();
  std::vector<Resource*> CopyUpdateList();
  bool IsOnUpdateList(Resource* master);
  size_t GetRemovalQueueSize();
  size_t GetPendingInstanceCount();
  size_t GetPendingLinkCount();

  // The process-wide frame counter and the next manager index.
  static uint32_t GetFrameCounter();
  // Tests start each tree from index 1 and frame 1.
  static void ResetGlobalCounters();

  // Script methods.
  Variant* FindFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ListFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetCountFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetResourceFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  // Callers hold the lock (either hold).
  Resource* FindByIdLocked(int32_t serial) const;
  void EraseFromUpdateListLocked(Resource* master);
  // Takes the lock at once, or hands the change to the job makeJob builds and
  // returns false (busy lock, job manager running); true holds the lock.
  bool EnterOrDefer(const std::function<IThreadJob*()>& makeJob);

  std::vector<PendingLink> m_aPendingLinks;
  std::deque<int32_t> m_aRemovalQueue;
  std::map<std::string, int32_t> m_mNameToId;
  std::vector<ResourceInstance*> m_aPendingInstances;
  std::vector<Resource*> m_aResources;
  std::vector<Resource*> m_aUpdateList;
  uint32_t m_uInstancePoolSize = 4;
  int64_t m_iPoolFillBudgetUs = 200;
  uint64_t m_uDeferredPoolFills = 0;
  float m_fUnloadDelay = 5.0f;
  int32_t m_iManagerIndex = 0;
  // Lookup aids over m_aResources and m_aUpdateList.
  std::unordered_map<int32_t, Resource*> m_mIdToResource;
  std::unordered_set<Resource*> m_UpdateSet;
};

class EntityResourceManager : public ResourceManager {
  CV_CLASS(EntityResourceManager, ResourceManager)
  CV_TYPE_NAME("EntityResourceManager")
  CV_GROUP()

 public:
  const char* GetClassName() const override { return "EntityResourceManagerBase"; }
};

namespace ResourceManagerTasks {

// Deferred AddToUpdate of a master whose manager was busy; gives way to any
// later request for the same master (its update sequence moved on).
class AddToUpdateJob : public IThreadJob {
 public:
  AddToUpdateJob(Resource* master, int32_t sequence);
  ~AddToUpdateJob() override;
  void Run() override;

 private:
  Resource* m_pMaster;
  int32_t m_iSequence;
};

class RemoveFromUpdateJob : public IThreadJob {
 public:
  RemoveFromUpdateJob(Resource* master, int32_t sequence);
  ~RemoveFromUpdateJob() override;
  void Run() override;

 private:
  Resource* m_pMaster;
  int32_t m_iSequence;
};

}  // namespace ResourceManagerTasks

}  // namespace Corvane
