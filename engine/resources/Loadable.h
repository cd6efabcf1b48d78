// Everything loaded in the background derives from ILoadable: a loading state
// that the resource loader drives, and dependents (resource instances held in
// the object's object-valued attributes) that follow the object's state.
//
// References: an owner holds one on each dependent, a master's pool one on each
// pooled instance, the loader one per request and per list entry. An object's
// own first reference is dropped when the loader finally deletes it.
//
// Locks: m_lock guards the dependents (and a master's instances and pool).
// Lists are copied under it and walked outside whenever the walk calls out to
// Load, Unload or Delete; nothing calls into the loader while holding it,
// except the per-frame Update of the dependents on the main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"

namespace Corvane {

class ResourceInstance;
struct LoadRequest;

// Bits of the node flags word of loadable nodes.
enum NodeFlags : uint32_t {
  NODE_FLAG_LOADABLE = 0x1,
  NODE_FLAG_MASTER = 0x2,
  NODE_FLAG_INSTANCE = 0x4,
  NODE_FLAG_ENTITY = 0x8,
  NODE_FLAG_ENTITY_RESOURCE = 0x10,
};

// The flags word of a node; 0 for nodes that are not loadable.
uint32_t GetNodeFlags(const Scriptable* node);

enum LoadingState : int32_t {
  LS_NONE = 0,       // not loaded, no request
  LS_QUEUED = 1,     // a request waits in the loader's queue
  LS_LOADING = 2,    // a loading thread runs onLoad
  LS_LOADED = 3,     // loaded
  LS_UNLOADING = 4,  // on the loader's unload list, waiting for the main thread
};

class ILoadable : public PluginNode {
  CV_CLASS(ILoadable, PluginNode)

 public:
  static constexpr int32_t MAX_DEPENDENT_DEPTH = 32;
  // UpdateInstances asks the owner's loaded state to reload an unloaded
  // object after this many frames.
  static constexpr uint32_t RELOAD_WAIT_FRAMES = 100;

  ILoadable();
  ~ILoadable() override;

  // Asks the loader to load this object; dependents not in use are marked in use and loaded.
  // Nothing after a failed load (see AbandonLoad) until RetryLoad or Reload.
  virtual void Load();
  // Forgets a failed load and loads again: an explicit request, or what the object reads changed.
  void RetryLoad();
  // Dependents in use are released and unloaded; the loader is asked to unload this object.
  virtual void Unload();
  // Unloads a loaded object and has the loader load it again afterwards; a
  // failed one is tried again; one loading now loads again once that load ends.
  virtual void Reload();
  // Runs on a loading thread. Kinds do their work and end with the base body,
  // which makes the object LS_LOADED and answers true. Answering false queues
  // the request again (see AbandonLoad).
  virtual bool onLoad();
  // Runs on the main thread; kinds free their data and end with the base body (LS_NONE).
  virtual void onUnload();
  // Runs on the main thread right before the loader deletes the object.
  virtual bool onDelete();
  // Runs on a loading thread when a request ends without a load.
  virtual void CancelLoadRequest();
  virtual bool CanUnload();
  virtual bool CanDelete();
  // Lets the dependents go; then leaves the owner, or goes to the loader's delete list.
  void Delete() override;

  // Puts a copy made for owner (a new instance of a master, or a copy of an
  // instance bound to the same master) into the attribute slot at slot, an
  // object-pointer member of owner reflected as the property with the given uid.
  // A null object only clears the slot.
  static void SetInstance(ILoadable* owner, void* slot, uint32_t propertyUid, int32_t index, Scriptable* object);
  // Takes the dependent out of the owner's attribute (through the property's setter).
  static void UnsetInstance(ILoadable* owner, ILoadable* dependent);
  // Removes the dependent held in slot from owner; the slot ends null.
  static void RemoveDependent(ILoadable* owner, void* slot);
  // Lets every dependent go without writing the owner's slots.
  static void ReleaseDependents(ILoadable* owner);
  // Marks the dependents changed on loadable and every owner above it.
  static void MarkChanged(ILoadable* loadable);
  // The per-frame step of every loadable kind's Update.
  static void UpdateInstances(ILoadable* loadable);
  // Whether some dependent, at any depth, wants per-frame updates.
  static bool NeedsUpdate(ILoadable* loadable, bool force);
  // True when no dependent, to depth 32, is pending in the loader.
  static bool DependentsIdle(ILoadable* loadable, int32_t depth);

  // For setters of resource slots: SetInstance with this object's property of that name.
  void SetInstanceProperty(const char* propertyName, void* slot, uint32_t index, const Variant* value);

  // A load that can never complete: onLoad calls this before it answers false,
  // and the loader ends the request (LS_NONE, CancelLoadRequest) instead of
  // queuing it again. The object then reports a failed load, and Load asks
  // nothing of the loader, until RetryLoad or Reload.
  void AbandonLoad() { m_bAbandonLoad.store(true); }
  bool TakeAbandonedLoad() { return m_bAbandonLoad.exchange(false); }
  bool HasLoadFailed() const { return m_bLoadFailed.load(); }
  void SetLoadFailed(bool failed) { m_bLoadFailed.store(failed); }

  uint32_t GetNodeFlagsWord() const { return m_uNodeFlags; }
  bool HasNodeFlag(uint32_t flag) const { return (m_uNodeFlags & flag) != 0; }

  int32_t GetLoadingState() const { return m_loadingState.load(); }
  int32_t GetPreviousState() const { return m_iPreviousState.load(); }
  bool IsLoaded() const { return m_loadingState.load() == LS_LOADED; }
  // Keeps the current state as the previous one and sets the new one; returns the old.
  int32_t ExchangeState(int32_t state);
  // Exchanges the state and the previous state (a withdrawn unload).
  void SwapPreviousState();

  LoadRequest* GetLoadableWork() const { return m_loadableWork.load(); }
  void SetLoadableWork(LoadRequest* request) { m_loadableWork.store(request); }

  ILoadable* GetOwner() const { return m_pOwner.load(); }
  int32_t GetAttributeId() const { return m_iAttributeId; }
  int32_t GetAttributeIndex() const { return m_iAttributeIndex; }
  int32_t GetDependentCount() const { return m_iDependentCount.load(std::memory_order_relaxed); }
  // A copy of the dependents taken under the lock.
  std::vector<ResourceInstance*> CopyDependents();
  SpinLock& GetLock() { return m_lock; }

  bool IsPropagatePending() const { return m_bPropagate.load(); }
  void SetPropagate() { m_bPropagate.store(true); }
  bool IsReloadRequested() const { return m_bReloadRequested.load(); }
  void SetReloadRequested(bool requested) { m_bReloadRequested.store(requested); }
  bool GetNeedsUpdateFlag() const { return m_bNeedsUpdate; }
  uint32_t GetWaitFrames() const { return m_uWaitFrames.load(); }

 protected:
  // The base bodies of onLoad and onUnload shared by the kinds.
  void FinishLoad();
  void FinishUnload();

  uint32_t m_uNodeFlags = NODE_FLAG_LOADABLE;
  std::atomic<bool> m_bPropagate{false};
  std::atomic<bool> m_bReloadRequested{false};
  std::atomic<bool> m_bDependentsNeedUpdate{false};
  std::atomic<bool> m_bDependentsChanged{true};
  bool m_bNeedsUpdate = false;
  SpinLock m_lock;
  // Changed under the lock; read without it where a stale count only picks
  // another moment of the same race.
  std::atomic<int32_t> m_iDependentCount{0};
  std::atomic<uint32_t> m_uWaitFrames{0};
  std::atomic<int32_t> m_loadingState{LS_NONE};
  std::atomic<int32_t> m_iPreviousState{LS_NONE};
  std::atomic<LoadRequest*> m_loadableWork{nullptr};
  std::atomic<ILoadable*> m_pOwner{nullptr};
  int32_t m_iAttributeId = 0;
  int32_t m_iAttributeIndex = 0;
  std::vector<ResourceInstance*> m_aDependents;
  std::atomic<bool> m_bAbandonLoad{false};
  std::atomic<bool> m_bLoadFailed{false};
};

}  // namespace Corvane
