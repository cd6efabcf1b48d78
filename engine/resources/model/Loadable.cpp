/*
 * Keeps the loading state of loadables and the tree of instances that depend on them: an owner's
 * attribute slot holds an instance, m_aDependents lists it, and its m_pOwner points back. Load and
 * Unload pass requests to the ResourceLoader and down to the dependents, and FinishLoad and
 * FinishUnload set the final state. They also raise m_bPropagate and m_bDependentsChanged, which
 * UpdateInstances later acts on. The dependent list and its count change only under the owner's
 * m_lock; code that walks down the tree takes the owner's lock before the dependent's.
 */
#include "engine/resources/Loadable.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/ResourceLoader.h"

namespace Corvane {

namespace {

// Attribute slots hold object pointers as reflection writes them: the address
// of the object's reflection base, which every loadable kind shares.
Scriptable* ReadSlot(const void* slot) {
  Scriptable* object = nullptr;
  // Copied as bytes, so the slot needs no particular declared pointer type.
  std::memcpy(&object, slot, sizeof(object));
  return object;
}

void WriteSlot(void* slot, Scriptable* object) { std::memcpy(slot, &object, sizeof(object)); }

// References on every element of a copied list, for walks that call out.
void AddRefAll(const std::vector<ResourceInstance*>& list) {
  for (ResourceInstance* item : list) item->AddRef();
}
void ReleaseAll(const std::vector<ResourceInstance*>& list) {
  for (ResourceInstance* item : list) item->Release();
}

}  // namespace

// Null and objects that are not loadable give 0, which matches neither the master nor the instance
// flag, so SetInstance rejects such an object.
uint32_t GetNodeFlags(const Scriptable* node) {
  const ILoadable* loadable = dynamic_cast<const ILoadable*>(node);
  return loadable ? loadable->GetNodeFlagsWord() : 0;
}

ILoadable::ILoadable() = default;

ILoadable::~ILoadable() {
  if (m_loadingState.load() != LS_NONE) {
    CV_LOG(LOG_WARNING, "Corvane::ILoadable::~ILoadable(11)->Warning: %s", "%s", "m_loadingState != LS_NONE");
    FinishUnload();
  }
  // Does nothing more to the dependents when Delete has already run, since the list is then empty.
  ReleaseDependents(this);
}

// The old state is also kept for SwapPreviousState: after LS_LOADED becomes LS_UNLOADING, a swap
// brings back LS_LOADED and keeps LS_UNLOADING as the previous state.
int32_t ILoadable::ExchangeState(int32_t state) {
  const int32_t old = m_loadingState.exchange(state);
  m_iPreviousState.store(old);
  return old;
}

void ILoadable::SwapPreviousState() {
  const int32_t current = m_loadingState.load();
  const int32_t previous = m_iPreviousState.exchange(current);
  m_loadingState.store(previous);
}

// Adds no references, so the caller must know that the items stay alive while it uses the copy.
std::vector<ResourceInstance*> ILoadable::CopyDependents() {
  m_lock.Lock();
  std::vector<ResourceInstance*> copy = m_aDependents;
  m_lock.Unlock();
  return copy;
}

void ILoadable::Load() {
  if (GetLoadingState() == LS_LOADED) return;
  // A failed load was reported once; it is tried again only when asked for
  // explicitly (RetryLoad, Reload) or after what it reads has changed.
  if (m_bLoadFailed.load()) return;
  // Remembered to tell a real load from a withdrawn unload once the loader has been asked.
  const int32_t before = GetLoadingState();
  if (ResourceLoader* loader = ResourceLoader::Get()) loader->Load(this, nullptr, 0);
  m_lock.Lock();
  std::vector<ResourceInstance*> dependents = m_aDependents;
  // Referenced while still locked: RemoveDependent takes an item off the list under this lock and
  // releases it afterwards, so the items can't end before the walk below. The walk itself runs
  // unlocked.
  AddRefAll(dependents);
  m_lock.Unlock();
  // A loading thread may already have finished the load asked for here; an
  // unload withdrawn (LS_UNLOADING back to LS_LOADED) loads nothing.
  const int32_t state = GetLoadingState();
  if (state == LS_QUEUED || state == LS_LOADING || (state == LS_LOADED && before != LS_UNLOADING)) {
    for (ResourceInstance* dependent : dependents)
      if (dependent->MarkInUse()) dependent->Load();
  }
  ReleaseAll(dependents);
}

// Passes the request to the dependents before the object itself, so they are asked to let go
// first. A queued or loading object is handed to the loader as well.
void ILoadable::Unload() {
  const int32_t state = GetLoadingState();
  if (state == LS_NONE || state == LS_UNLOADING) return;
  m_lock.Lock();
  std::vector<ResourceInstance*> dependents = m_aDependents;
  AddRefAll(dependents);
  m_lock.Unlock();
  for (ResourceInstance* dependent : dependents)
    if (dependent->ClearInUse()) dependent->Unload();
  ReleaseAll(dependents);
  if (ResourceLoader* loader = ResourceLoader::Get()) loader->Unload(this);
}

void ILoadable::RetryLoad() {
  m_bLoadFailed.store(false);
  Load();
}

// Marks a loaded object and unloads it; the new load is not started here. During LS_UNLOADING only
// the mark is set, and a queued load is left to run as it is. Until FinishLoad clears the mark,
// further calls return early, except that one during LS_LOADING is first offered to the loader.
void ILoadable::Reload() {
  int32_t state = GetLoadingState();
  if (state == LS_LOADING) {
    // onLoad may have read the old settings already: another load follows it.
    ResourceLoader* loader = ResourceLoader::Get();
    if (loader && loader->ReloadAfterLoad(this)) return;
    // The load may have ended before the loader declined, so the earlier state can't be relied on.
    state = GetLoadingState();
  }
  if (m_bReloadRequested.load()) return;
  if (state == LS_NONE && m_bLoadFailed.load()) {
    RetryLoad();
    return;
  }
  if (state == LS_NONE || state == LS_QUEUED || state == LS_LOADING) return;
  m_bReloadRequested.store(true);
  if (state == LS_LOADED) Unload();
}

void ILoadable::FinishLoad() {
  m_uWaitFrames = 0;
  m_bPropagate.store(true);
  m_bDependentsChanged.store(true);
  ILoadable* owner = m_pOwner.load();
  MarkChanged(owner);
  // Cleared before LS_LOADED becomes visible; in the other order, a Reload that sees LS_LOADED
  // could set its mark and have it wiped here.
  m_bReloadRequested.store(false);
  ExchangeState(LS_LOADED);
  // Makes the owner's next UpdateInstances pass its own state to its dependents again.
  if (owner) owner->m_bPropagate.store(true);
}

// Work still attached is logged but doesn't stop the change to LS_NONE. The reload mark is left
// alone, so a reload stays marked after its unload half. Zeroing m_uWaitFrames starts the wait in
// UpdateInstances afresh.
void ILoadable::FinishUnload() {
  if (m_loadableWork.load())
    CV_LOG(LOG_ERROR, "Corvane::ILoadable::onUnload(387)->ERROR: %s", "m_loadableWork is valid, loading state is %i (%s)",
           m_loadingState.load(), m_Name.c_str());
  m_uWaitFrames = 0;
  m_bPropagate.store(true);
  m_bDependentsChanged.store(true);
  ILoadable* owner = m_pOwner.load();
  MarkChanged(owner);
  ExchangeState(LS_NONE);
  if (owner) owner->m_bPropagate.store(true);
}

bool ILoadable::onLoad() {
  FinishLoad();
  return true;
}

void ILoadable::onUnload() { FinishUnload(); }

// Reports leftover work but agrees to the deletion anyway; CanDelete is the check that refuses.
bool ILoadable::onDelete() {
  if (m_loadableWork.load())
    CV_LOG(LOG_ERROR, "Corvane::ILoadable::onDelete(396)->ERROR: %s", "m_loadableWork is valid, loading state is %i (%s)",
           m_loadingState.load(), m_Name.c_str());
  return true;
}

void ILoadable::CancelLoadRequest() {}

bool ILoadable::CanUnload() { return m_loadableWork.load() == nullptr; }

// Refuses while work is attached or dependents remain. The relaxed count is enough because it is
// read under the lock that its writers hold.
bool ILoadable::CanDelete() {
  if (m_loadableWork.load()) return false;
  m_lock.Lock();
  const bool none = m_iDependentCount.load(std::memory_order_relaxed) == 0;
  m_lock.Unlock();
  return none;
}

// An owned object passes through here twice. The first call takes the owner out of m_pOwner and
// clears the slot through UnsetInstance; when that reaches RemoveDependent, Delete is called
// again, now finds no owner and goes on to the loader. Without the exchange the two would call
// each other endlessly.
void ILoadable::Delete() {
  ReleaseDependents(this);
  if (ILoadable* owner = m_pOwner.exchange(nullptr)) {
    UnsetInstance(owner, this);
    return;
  }
  if (ResourceLoader* loader = ResourceLoader::Get()) {
    loader->Delete(this);
    return;
  }
  // No loader (tools, tests): the object ends at once.
  if (GetLoadingState() != LS_NONE) onUnload();
  onDelete();
  BaseDelete();
}

// Puts an instance made for this owner into the slot, not the object passed in: a master supplies
// one through AcquireInstance, and an instance is copied. A null object only clears the slot. If
// no instance can be made, the slot ends empty, because its old content has gone by then.
void ILoadable::SetInstance(ILoadable* owner, void* slot, uint32_t propertyUid, int32_t index, Scriptable* object) {
  if (!owner || !slot) return;
  Scriptable* current = ReadSlot(slot);
  ResourceInstance* copy = nullptr;
  // The very instance the slot holds: clearing the slot lets it go, so a copy
  // takes its place (and already is the object made for this owner).
  if (object && object == current && (GetNodeFlags(object) & NODE_FLAG_INSTANCE)) {
    ResourceInstance* held = dynamic_cast<ResourceInstance*>(object);
    PluginNode* made = held ? held->CreateInstance() : nullptr;
    // Getting the source itself back counts as no copy, and an object of another kind is deleted.
    // For a slot holding A that is given A, the copy must exist before A is removed below, as A
    // may end there.
    copy = made != held ? dynamic_cast<ResourceInstance*>(made) : nullptr;
    if (copy)
      copy->CopyAttributes(held);
    else if (made && made != held)
      made->Delete();
    object = copy;
  }
  if (!object || current) RemoveDependent(owner, slot);
  if (!object) return;

  ResourceInstance* instance = copy;
  if (!instance) {
    const uint32_t flags = GetNodeFlags(object);
    if (flags & NODE_FLAG_MASTER) {
      Resource* master = dynamic_cast<Resource*>(object);
      instance = master ? master->AcquireInstance() : nullptr;
    } else if (flags & NODE_FLAG_INSTANCE) {
      ResourceInstance* source = dynamic_cast<ResourceInstance*>(object);
      PluginNode* made = source ? source->CreateInstance() : nullptr;
      instance = made != source ? dynamic_cast<ResourceInstance*>(made) : nullptr;
      if (instance)
        instance->CopyAttributes(source);
      else if (made && made != source)
        made->Delete();
    } else {
      CV_LOG(LOG_ERROR, "Corvane::ILoadable::SetInstance(147)->ERROR: %s", "%s", "INVALID OBJECT");
      return;
    }
  }
  if (!instance) return;

  owner->m_lock.Lock();
  WriteSlot(slot, instance);
  // The owner, property id and index together are how UnsetInstance finds this slot again.
  instance->m_pOwner = owner;
  instance->m_iAttributeId = static_cast<int32_t>(propertyUid);
  instance->m_iAttributeIndex = index;
  // This reference belongs to the list; RemoveDependent and ReleaseDependents give it back.
  instance->AddRef();
  owner->m_aDependents.push_back(instance);
  owner->m_iDependentCount.fetch_add(1, std::memory_order_relaxed);
  owner->m_bPropagate.store(true);
  owner->m_lock.Unlock();
  // An owner already past its first update must update its new dependent too.
  MarkChanged(owner);
  const int32_t state = owner->GetLoadingState();
  // An owner that is loaded or loading won't pass on a Load by itself, so the dependent is started
  // here. In other states it waits for the owner's Load or for the propagation set above.
  if ((state == LS_LOADED || state == LS_LOADING) && instance->MarkInUse()) instance->Load();
}

// An unknown property name links the instance with uid 0, which UnsetInstance treats as having no
// property to write.
void ILoadable::SetInstanceProperty(const char* propertyName, void* slot, uint32_t index, const Variant* value) {
  const PropertyInfo* info = FindProperty(propertyName ? propertyName : "");
  SetInstance(this, slot, info ? info->uid : 0, static_cast<int32_t>(index), value ? value->ToObject() : nullptr);
}

void ILoadable::UnsetInstance(ILoadable* owner, ILoadable* dependent) {
  if (!owner || !dependent) return;
  const PropertyInfo* info =
      dependent->m_iAttributeId != 0 ? GetPropertyById(static_cast<uint32_t>(dependent->m_iAttributeId)) : nullptr;
  const uint32_t index = static_cast<uint32_t>(dependent->m_iAttributeIndex);
  if (!info || index >= info->count) {
    Scriptable* local = dependent;
    // With no property to write, the local variable serves as the slot: the dependent is found in
    // the list by its pointer, and only the local is set to null.
    RemoveDependent(owner, &local);
    return;
  }
  if (!info->setter) {
    // A raw write would drop the pointer without letting the dependent go.
    char* base = reinterpret_cast<char*>(static_cast<Scriptable*>(owner));
    // Array elements lie one after another: with offset 64 and size 8, index 2 is at byte 80 of
    // the owner.
    RemoveDependent(owner, base + info->offset + static_cast<size_t>(index) * info->size);
    return;
  }
  // Fetched before the write, which may end the dependent.
  const char* typeName = dependent->GetTypeName();
  WriteProperty(Variant(static_cast<Scriptable*>(nullptr)), *info, owner, index);
  if (ReadProperty(*info, owner, index).ToObject())
    CV_LOG(LOG_ERROR, "Corvane::ILoadable::UnsetInstance(220)->ERROR: %s", "Error clearing attribute %s (%s)",
           info->name.c_str(), typeName);
}

// The slot is set to null even when its object isn't in the owner's list, but then nothing is
// deleted or released. The list is changed under the lock, and the dependent is called only after
// it is unlocked.
void ILoadable::RemoveDependent(ILoadable* owner, void* slot) {
  if (!owner || !slot) return;
  Scriptable* current = ReadSlot(slot);
  ResourceInstance* dependent = nullptr;
  if (current) {
    owner->m_lock.Lock();
    auto it = std::find_if(owner->m_aDependents.begin(), owner->m_aDependents.end(),
                           [current](ResourceInstance* d) { return static_cast<Scriptable*>(d) == current; });
    if (it != owner->m_aDependents.end()) {
      dependent = *it;
      owner->m_iDependentCount.fetch_sub(1, std::memory_order_relaxed);
      owner->m_aDependents.erase(it);
      owner->m_bPropagate.store(true);
      owner->m_bDependentsChanged.store(true);
      MarkChanged(owner);
    }
    owner->m_lock.Unlock();
  }
  WriteSlot(slot, nullptr);
  if (!dependent) return;
  dependent->onRemoveFromOwner();
  // The link must be gone before Delete, which would otherwise turn back to UnsetInstance. Release
  // comes last, so the list's reference keeps the object alive through the calls above it.
  dependent->ClearOwnerLink();
  dependent->Delete();
  dependent->Release();
}

// Lets all dependents go at once. The list is swapped out under the lock, so the calls below run
// unlocked on a private copy. The attribute slots are not written, which suits its callers here,
// Delete and the destructor, where the owner itself is ending.
void ILoadable::ReleaseDependents(ILoadable* owner) {
  if (!owner) return;
  owner->m_lock.Lock();
  std::vector<ResourceInstance*> dependents;
  dependents.swap(owner->m_aDependents);
  owner->m_iDependentCount.store(0, std::memory_order_relaxed);
  owner->m_bPropagate.store(true);
  owner->m_bDependentsChanged.store(true);
  MarkChanged(owner);
  owner->m_lock.Unlock();
  for (ResourceInstance* dependent : dependents) {
    dependent->onRemoveFromOwner();
    dependent->ClearOwnerLink();
    dependent->Delete();
    dependent->Release();
  }
}

// Flags the object and every owner above it, so a change in a grandchild also makes the root look
// again. It uses atomics only and takes no lock, so it can be called with an m_lock held.
void ILoadable::MarkChanged(ILoadable* loadable) {
  for (ILoadable* at = loadable; at; at = at->m_pOwner.load()) at->m_bDependentsChanged.store(true);
}

// Answers from the stored result unless something changed or force is set. A scan forces the
// levels below too and stops at the first hit: if the third of five dependents needs an update,
// the last two aren't visited and keep their changed flags.
bool ILoadable::NeedsUpdate(ILoadable* loadable, bool force) {
  if (!loadable) return false;
  if (!loadable->m_bDependentsChanged.load() && !force) return loadable->m_bDependentsNeedUpdate.load();
  bool needs = false;
  loadable->m_lock.Lock();
  for (ResourceInstance* dependent : loadable->m_aDependents) {
    if (dependent->m_bNeedsUpdate || NeedsUpdate(dependent, true)) {
      needs = true;
      break;
    }
  }
  loadable->m_bDependentsChanged.store(false);
  loadable->m_bDependentsNeedUpdate.store(needs);
  loadable->m_lock.Unlock();
  return needs;
}

// Does one frame's work for the dependents: retries an object that has stayed unloaded, updates
// the dependents, then passes on a changed state. It returns without locking when there is nothing
// to walk.
void ILoadable::UpdateInstances(ILoadable* loadable) {
  if (!loadable) return;
  if (loadable->GetLoadingState() == LS_NONE) {
    // The value before the increment is compared, so with a limit of 2 the fourth call sees 3 and
    // acts. The count restarts even if the owner isn't loaded, which begins a new wait.
    const uint32_t before = loadable->m_uWaitFrames++;
    if (before > RELOAD_WAIT_FRAMES) {
      loadable->m_uWaitFrames = 0;
      ILoadable* owner = loadable->m_pOwner;
      if (owner && owner->GetLoadingState() == LS_LOADED) {
        CV_LOG(LOG_DEBUG, "Debug: %s", "Loadable unloaded, loading again: (%s)", loadable->m_Name.c_str());
        loadable->Load();
      }
    }
  }
  const bool none = loadable->m_iDependentCount.load(std::memory_order_relaxed) == 0;
  if (!loadable->m_bPropagate.load()) {
    // Refreshes the stored answer that the next line reads.
    if (loadable->m_bDependentsChanged.load()) NeedsUpdate(loadable, true);
    if (!loadable->m_bDependentsNeedUpdate.load() || none) return;
  } else if (none) {
    // Nothing to walk: the propagation waits for a dependent, as it would
    // under the lock.
    return;
  }

  loadable->m_lock.Lock();
  // The count above was read without the lock, so the list may have emptied since.
  if (loadable->m_aDependents.empty()) {
    loadable->m_lock.Unlock();
    return;
  }
  // The copy goes into a buffer of this nesting depth that keeps its room
  // from frame to frame: the per-frame walk allocates nothing.
  thread_local std::vector<std::vector<ResourceInstance*>> t_aBuffers;
  thread_local size_t t_uDepth = 0;
  if (t_uDepth >= t_aBuffers.size()) t_aBuffers.resize(t_uDepth + 1);
  std::vector<ResourceInstance*> dependents;
  // The buffer is moved into a local, so a nested walk can enlarge t_aBuffers without disturbing
  // this list. This walk uses buffer 0 at the top, and one started by a dependent's Update uses
  // buffer 1.
  dependents.swap(t_aBuffers[t_uDepth]);
  dependents.assign(loadable->m_aDependents.begin(), loadable->m_aDependents.end());
  struct Depth {
    std::vector<ResourceInstance*>& list;
    Depth(std::vector<ResourceInstance*>& l) : list(l) { ++t_uDepth; }
    ~Depth() {
      --t_uDepth;
      list.clear();
      // Returned empty but with its capacity, on every way out of the function.
      if (t_uDepth < t_aBuffers.size()) t_aBuffers[t_uDepth].swap(list);
    }
  } depth(dependents);
  // Update runs with the lock held, but the Load and Unload calls below do not; the references
  // keep the items alive for that second pass.
  AddRefAll(dependents);
  for (ResourceInstance* dependent : dependents) dependent->Update();
  loadable->m_lock.Unlock();

  // Read after the updates, so a state change that ended during them is passed on in this same
  // frame.
  if (loadable->m_bPropagate.load()) {
    const int32_t state = loadable->GetLoadingState();
    if (state == LS_NONE) {
      for (ResourceInstance* dependent : dependents)
        if (dependent->ClearInUse()) dependent->Unload();
    } else if (state == LS_LOADED || state == LS_LOADING) {
      for (ResourceInstance* dependent : dependents)
        if (dependent->MarkInUse()) dependent->Load();
    }
    // Cleared in every state. Nothing is passed down in LS_QUEUED or LS_UNLOADING, but FinishLoad
    // or FinishUnload raises the flag again.
    loadable->m_bPropagate.store(false);
  }
  ReleaseAll(dependents);
}

// True when no object below this one is pending in the loader; the object itself isn't asked
// about. A tree that is too deep counts as busy: starting at depth 0 with a limit of 2, a
// dependent three levels down gives false.
bool ILoadable::DependentsIdle(ILoadable* loadable, int32_t depth) {
  if (!loadable) return true;
  ResourceLoader* loader = ResourceLoader::Get();
  bool idle = true;
  loadable->m_lock.Lock();
  for (ResourceInstance* dependent : loadable->m_aDependents) {
    if ((loader && loader->IsPending(dependent)) || depth + 1 > MAX_DEPENDENT_DEPTH ||
        !DependentsIdle(dependent, depth + 1)) {
      idle = false;
      break;
    }
  }
  loadable->m_lock.Unlock();
  return idle;
}

}  // namespace Corvane
