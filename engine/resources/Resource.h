// Masters: the shared data of one named resource, filed by a resource manager.
// Every user holds a ResourceInstance of its own bound to the master. A master
// counts its bound instances and those in use, is loaded while it has users
// and unloaded after its manager's delay without them, and keeps a small pool
// of loaded, unowned instances for new users.
//
// A resource kind derives from Resource and overrides onLoad (a loading
// thread; ends with Resource::onLoad), onUnload (the main thread; ends with
// Resource::onUnload), GetInstanceTypeName and CreateInstance (CV_MASTER). Its
// Update must call Resource::Update. It is registered under its manager.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/resources/Loadable.h"

namespace Corvane {

class ResourceManager;
class ResourceInstance;

class Resource : public ILoadable {
  CV_CLASS(Resource, ILoadable)
  CV_TYPE_NAME("Resource")
  CV_GROUP()

 public:
  // Defaults of a master without a manager.
  static constexpr uint32_t DEFAULT_POOL_SIZE = 4;
  static constexpr float DEFAULT_UNLOAD_DELAY = 5.0f;
  // A master waiting this long in an unfinished state leaves its manager's update list.
  static constexpr float STUCK_SECONDS = 10.0f;

  Resource();
  ~Resource() override;

  const char* GetClassName() const override { return "ResourceBase"; }
  void RegisterProperties(const char* typeName) override;
  // While the manager lists the master this asks the manager to remove it
  // (its next Update deletes it); then the instances go and the master follows.
  void Delete() override;
  void Update() override;
  void CopyAttributes(PluginNode* other) override;
  void Load() override;
  void Unload() override;
  bool onLoad() override;
  void onUnload() override;
  bool CanDelete() override;

  // Binds an instance to this master (name, manager name, instance list, count).
  virtual void InitInstance(ResourceInstance* instance);
  // The registered type name of the kind's instance class.
  virtual const char* GetInstanceTypeName() const { return ""; }
  // Moves the pool one instance towards the manager's pool size.
  virtual void FillInstancePool();

  // Rations the pool fills of a manager's Update on the thread that makes it:
  // once budgetUs of the resource clock have passed, the masters updated after
  // fill their pools in a later Update. The first fill always runs, so every
  // pool fills in the end, in the order of the update list.
  class PoolFillBudget {
   public:
    explicit PoolFillBudget(int64_t budgetUs);
    ~PoolFillBudget();
    PoolFillBudget(const PoolFillBudget&) = delete;
    PoolFillBudget& operator=(const PoolFillBudget&) = delete;
    // The budget in force on this thread, or null.
    static PoolFillBudget* Current();
    // Whether a fill may run now; a refused one is counted as deferred.
    bool TakeFill();
    uint32_t GetDeferred() const { return m_uDeferred; }

   private:
    PoolFillBudget* m_pOuter;
    int64_t m_iStartUs;
    int64_t m_iBudgetUs;
    bool m_bFilled = false;
    uint32_t m_uDeferred = 0;
  };

  // An instance for a new owner: a pooled one, else a new one; bound to this master.
  ResourceInstance* AcquireInstance();
  // An instance that left its owner returns to the pool or is destroyed.
  void ReleaseInstance(ResourceInstance* instance);

  // Sleeps in steps of ms while the object is neither LS_NONE nor LS_LOADED.
  // On the main thread it stops waiting for an object that is LS_UNLOADING,
  // since only the main thread can finish that unload.
  static void WaitForLoad(ILoadable* loadable, uint32_t ms);
  // Loads an unloaded master and restarts its idle time.
  static void Touch(Resource* resource);

  int32_t GetInstanceCount() const { return m_iInstanceCount.load(); }
  int32_t GetUsers() const { return m_iUsers.load(); }
  void AddUser() { m_iUsers.fetch_add(1); }
  void RemoveUser() { m_iUsers.fetch_sub(1); }
  void AddBoundInstance() { m_iInstanceCount.fetch_add(1); }
  void RemoveBoundInstance() { m_iInstanceCount.fetch_sub(1); }
  int32_t GetUpdateSequence() const { return m_iUpdateSequence.load(); }
  int32_t NextUpdateSequence() { return m_iUpdateSequence.fetch_add(1) + 1; }
  bool IsKeepLoaded() const { return m_bKeepLoaded.load(); }
  void SetKeepLoaded(bool keep) { m_bKeepLoaded.store(keep); }
  float GetIdleTime() const { return m_fIdleTime.load(); }
  void SetIdleTime(float seconds) { m_fIdleTime = seconds; }
  ResourceManager* GetManager() const { return m_pManager; }
  void SetManager(ResourceManager* manager) { m_pManager = manager; }
  size_t GetPoolCount();
  std::vector<ResourceInstance*> CopyInstances();
  // The pool size P and unload delay D of the manager (the defaults without one).
  uint32_t GetPoolSize() const;
  float GetUnloadDelay() const;

  // Script methods.
  Variant* LoadFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ReloadFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetIDFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  // Takes every pooled instance out and destroys it.
  void EmptyPool();
  // Gives an unowned instance the pool's reference, loads it, then appends it.
  void PutInPool(ResourceInstance* instance);

  std::atomic<int32_t> m_iInstanceCount{0};
  std::atomic<int32_t> m_iUsers{0};
  std::atomic<int32_t> m_iUpdateSequence{0};
  std::atomic<bool> m_bKeepLoaded{false};
  std::atomic<float> m_fIdleTime{0.0f};
  ResourceManager* m_pManager = nullptr;
  std::deque<ResourceInstance*> m_aPool;
  std::vector<ResourceInstance*> m_aInstances;
};

}  // namespace Corvane
