/*
 * Runs a master resource: it loads on demand, unloads after standing unused, and hands out
 * instances that share it. Instances in use sit in m_aInstances and spare ones, already asked to
 * load, in m_aPool; m_lock guards both lists. AcquireInstance takes from the pool or makes a new
 * instance, and ReleaseInstance returns it to the pool or destroys it. Update, called over and
 * over, drives loading, the idle countdown and the pool's size. Work on the instances is done
 * after the lock is let go, on copies or on entries already taken out.
 */
#include "engine/resources/Resource.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/ResourceClock.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "platform/os/Os.h"

namespace Corvane {

namespace {

// A new instance of the registered instance class typeName; only classes
// whose objects are made on demand qualify.
ResourceInstance* MakeInstanceByType(const char* typeName) {
  if (!typeName || !*typeName) return nullptr;
  PluginNode* node = GetPluginNodeByName(typeName);
  if (!node || node->GetNodeKind() != NODE_PLAIN) return nullptr;
  PluginNode* made = GetPluginByName(typeName);
  // When the lookup hands back the registered node itself, nothing new was made, and that node
  // must be neither given out nor deleted.
  if (!made || made == node) return nullptr;
  ResourceInstance* instance = dynamic_cast<ResourceInstance*>(made);
  if (!instance) made->Delete();
  return instance;
}

// Destroys an instance for good.
void DestroyInstance(ResourceInstance* instance) {
  // Without this flag Delete would pass the instance back to its master's ReleaseInstance, which
  // may pool it again or call this function once more without end.
  instance->SetFinalDelete(true);
  instance->Delete();
}

}  // namespace

Resource::Resource() { m_uNodeFlags |= NODE_FLAG_MASTER; }

Resource::~Resource() { EmptyPool(); }

void Resource::RegisterProperties(const char* typeName) {
  ILoadable::RegisterProperties(typeName);
  RegisterFunction(typeName, FunctionInfo("()", "Load", "VOID", 0, MakeHandler(&Resource::LoadFN)));
  RegisterFunction(typeName, FunctionInfo("()", "Reload", "VOID", 0, MakeHandler(&Resource::ReloadFN)));
  RegisterFunction(typeName, FunctionInfo("()", "GetID", "INT", 0, MakeHandler(&Resource::GetIDFN)));
}

uint32_t Resource::GetPoolSize() const { return m_pManager ? m_pManager->GetInstancePoolSize() : DEFAULT_POOL_SIZE; }

float Resource::GetUnloadDelay() const { return m_pManager ? m_pManager->GetUnloadDelay() : DEFAULT_UNLOAD_DELAY; }

size_t Resource::GetPoolCount() {
  m_lock.Lock();
  const size_t n = m_aPool.size();
  m_lock.Unlock();
  return n;
}

// Callers walk the copy without the lock, since what they call on an instance can come back into
// ReleaseInstance, which takes the lock and edits the list.
std::vector<ResourceInstance*> Resource::CopyInstances() {
  m_lock.Lock();
  std::vector<ResourceInstance*> copy = m_aInstances;
  m_lock.Unlock();
  return copy;
}

void Resource::EmptyPool() {
  m_lock.Lock();
  std::deque<ResourceInstance*> pool;
  // Taken whole under the lock, so another thread in AcquireInstance finds an empty pool and not
  // an instance about to be destroyed.
  pool.swap(m_aPool);
  m_lock.Unlock();
  for (ResourceInstance* instance : pool) {
    instance->SetPooled(false);
    // Gives back the reference PutInPool took.
    instance->Release();
    DestroyInstance(instance);
  }
}

void Resource::Delete() {
  // While the manager still lists this master under its serial, the removal is left to the
  // manager.
  if (m_pManager && m_pManager->FindById(GetSerial()) == this) {
    m_pManager->Remove(GetSerial());
    return;
  }
  std::vector<ResourceInstance*> instances = CopyInstances();
  // All are referenced before the first is deleted and released only after the last, so the
  // pointers in the copy stay valid if one deletion reaches another instance.
  for (ResourceInstance* instance : instances) instance->AddRef();
  for (ResourceInstance* instance : instances) instance->Delete();
  for (ResourceInstance* instance : instances) instance->Release();
  ILoadable::Delete();
}

void Resource::Update() {
  UpdateInstances(this);
  const uint32_t pool = GetPoolSize();
  const float frame = GetResourceClock()->GetFrameSeconds();
  if (m_bKeepLoaded.load()) {
    if (GetLoadingState() == LS_NONE) Load();
    m_fIdleTime = 0.0f;
    const size_t pooled = GetPoolCount();
    // Between the two limits there is nothing to add or trim, so the call is spared: with a pool
    // size of 4, counts of 5 to 7 skip it.
    if (pooled <= pool || pooled >= 2 * static_cast<size_t>(pool)) FillInstancePool();
    return;
  }
  switch (GetLoadingState()) {
    case LS_NONE:
      // A master whose load was given up waits for a new demand, not for the next frame.
      if (m_iUsers.load() > 0 && !HasLoadFailed()) Load();
      break;
    case LS_LOADED:
      if (m_iUsers.load() <= 0) {
        // Tested before the frame is added. With a delay of 1 s and frames of 0.25 s, counting
        // from 0, the sixth unused update sees 1.25 and unloads.
        if (m_fIdleTime > GetUnloadDelay()) Unload();
        m_fIdleTime += frame;
      } else {
        m_fIdleTime = 0.0f;
      }
      FillInstancePool();
      break;
    default:
      m_fIdleTime += frame;
      if (m_fIdleTime > STUCK_SECONDS) {
        // A master stuck between states leaves the update list; onLoad, or an instance marked in
        // use, puts it back.
        if (m_pManager) m_pManager->RemoveFromUpdate(this);
        m_fIdleTime = 0.0f;
      }
      break;
  }
}

void Resource::CopyAttributes(PluginNode* other) {
  ILoadable::CopyAttributes(other);
  if (GetNodeFlags(other) & NODE_FLAG_MASTER)
    if (Resource* source = dynamic_cast<Resource*>(other)) m_pManager = source->m_pManager;
}

void Resource::Load() {
  m_fIdleTime = 0.0f;
  // A failed load is not repeated here; LoadFN clears the failure first when a script asks again.
  if (GetLoadingState() == LS_LOADED || HasLoadFailed()) return;
  std::vector<ResourceInstance*> instances = CopyInstances();
  for (ResourceInstance* instance : instances) instance->AddRef();
  for (ResourceInstance* instance : instances) {
    // Instances may be asked ahead of the master: their onLoad does not finish until the master is
    // loaded.
    instance->Load();
    instance->Release();
  }
  ILoadable::Load();
}

void Resource::Unload() {
  m_fIdleTime = 0.0f;
  // The spare instances go first, then those in use, and the master they depend on last.
  EmptyPool();
  if (GetPoolCount() != 0)
    CV_LOG(LOG_ERROR, "Corvane::Resource::Unload(231)->ERROR: %s",
           "There was an error unloading an instance from the cache (%s)", m_Name.c_str());
  std::vector<ResourceInstance*> instances = CopyInstances();
  for (ResourceInstance* instance : instances) instance->AddRef();
  for (ResourceInstance* instance : instances) {
    instance->Unload();
    instance->Release();
  }
  ILoadable::Unload();
}

bool Resource::onLoad() {
  m_fIdleTime = 0.0f;
  if (m_pManager) m_pManager->AddToUpdate(this);
  FillInstancePool();
  FinishLoad();
  return true;
}

void Resource::onUnload() {
  m_fIdleTime = 0.0f;
  FinishUnload();
}

bool Resource::CanDelete() {
  if (m_iInstanceCount.load() != 0) return false;
  return ILoadable::CanDelete();
}

void Resource::InitInstance(ResourceInstance* instance) {
  if (!instance) return;
  Resource* previous = instance->GetMaster();
  if (previous && previous != this) {
    // Rebinding: the old master lets the instance go first.
    previous->m_lock.Lock();
    auto& list = previous->m_aInstances;
    list.erase(std::remove(list.begin(), list.end(), instance), list.end());
    previous->m_lock.Unlock();
    instance->Unbind();
  }
  // Unbind above counted on the old master and Bind below counts on the new one, so the pointer
  // has to change between the two.
  instance->SetMaster(this);
  instance->SetName(m_Name);
  instance->SetInstanceManager(m_pManager ? m_pManager->GetTypeName() : "");
  m_lock.Lock();
  if (std::find(m_aInstances.begin(), m_aInstances.end(), instance) == m_aInstances.end())
    m_aInstances.push_back(instance);
  m_lock.Unlock();
  instance->Bind();
}

// Trims at most one instance or adds at most one in a call. With a pool size of 4 it adds below 4
// and trims above 8, so a pool of 4 to 8 is left alone and does not swing back and forth.
void Resource::FillInstancePool() {
  // If another thread holds the lock, this turn is skipped; a later Update tries again.
  if (!m_lock.TryLock(0)) return;
  const size_t pool = GetPoolSize();
  ResourceInstance* trimmed = nullptr;
  if (m_aPool.size() > 2 * pool && m_iInstanceCount.load() > 0) {
    trimmed = m_aPool.front();
    m_aPool.pop_front();
  }
  const bool add = GetLoadingState() == LS_LOADED && m_aPool.size() < pool;
  m_lock.Unlock();

  if (trimmed) {
    trimmed->SetPooled(false);
    trimmed->Release();
    DestroyInstance(trimmed);
  }
  if (!add) return;
  if (PoolFillBudget* budget = PoolFillBudget::Current())
    if (!budget->TakeFill()) return;
  ResourceInstance* instance = MakeInstanceByType(GetInstanceTypeName());
  if (!instance) return;
  // The master is set before PutInPool, whose Load would otherwise be given up for want of one.
  instance->SetMaster(this);
  instance->SetName(m_Name);
  PutInPool(instance);
}

void Resource::PutInPool(ResourceInstance* instance) {
  // This reference belongs to the pool; whoever takes the instance out has to release it.
  instance->AddRef();
  instance->Unbind();
  instance->ClearInUse();
  // With an owner still set, a later Delete would go through that owner.
  instance->ClearOwnerLink();
  instance->SetPooled(true);
  // Loaded before it is published: another thread may take it at once.
  instance->Load();
  m_lock.Lock();
  m_aPool.push_back(instance);
  m_lock.Unlock();
}

namespace {
// One for each thread, so a budget limits only the fills made on the thread that opened it.
thread_local Resource::PoolFillBudget* t_pFillBudget = nullptr;
}

// Budgets nest: the new one remembers the one in force and the destructor puts it back, so they
// must end in reverse order on the same thread.
Resource::PoolFillBudget::PoolFillBudget(int64_t budgetUs)
    : m_pOuter(t_pFillBudget), m_iStartUs(GetResourceClock()->GetMicroseconds()), m_iBudgetUs(budgetUs) {
  t_pFillBudget = this;
}

Resource::PoolFillBudget::~PoolFillBudget() { t_pFillBudget = m_pOuter; }

Resource::PoolFillBudget* Resource::PoolFillBudget::Current() { return t_pFillBudget; }

bool Resource::PoolFillBudget::TakeFill() {
  // The first fill passes even when time is up, so each budget lets at least one through. With 500
  // us, requests at 100 and 300 pass and one at 520 is deferred.
  if (m_bFilled && GetResourceClock()->GetMicroseconds() - m_iStartUs >= m_iBudgetUs) {
    ++m_uDeferred;
    return false;
  }
  m_bFilled = true;
  return true;
}

ResourceInstance* Resource::AcquireInstance() {
  m_lock.Lock();
  ResourceInstance* instance = nullptr;
  if (!m_aPool.empty()) {
    instance = m_aPool.front();
    m_aPool.pop_front();
  }
  m_lock.Unlock();
  if (instance) {
    instance->SetPooled(false);
    instance->Init();
    instance->SetMaster(this);
    // The pool's reference ends here, and m_aInstances takes none of its own.
    instance->Release();
  } else {
    instance = MakeInstanceByType(GetInstanceTypeName());
    if (!instance) return nullptr;
    instance->SetMaster(this);
  }
  m_lock.Lock();
  m_aInstances.push_back(instance);
  m_lock.Unlock();
  // Only after SetMaster, because Bind counts the instance on whatever master it has.
  instance->Bind();
  instance->SetName(m_Name);
  instance->SetInstanceManager(m_pManager ? m_pManager->GetTypeName() : "");
  return instance;
}

void Resource::ReleaseInstance(ResourceInstance* instance) {
  if (!instance) return;
  m_lock.Lock();
  m_aInstances.erase(std::remove(m_aInstances.begin(), m_aInstances.end(), instance), m_aInstances.end());
  // Room is left up to twice the pool size, so a burst of releases can be reused. With a size of
  // 4, a pool of 7 takes one more and a pool of 8 does not.
  const bool pool = m_aPool.size() < 2 * static_cast<size_t>(GetPoolSize()) && GetLoadingState() == LS_LOADED;
  m_lock.Unlock();
  if (!pool) {
    DestroyInstance(instance);
    return;
  }
  PutInPool(instance);
}

// ms limits a single wait, not the whole call, which goes on until the state settles. It also
// returns when the load was given up, so a caller that needs the data has to look at the state.
void Resource::WaitForLoad(ILoadable* loadable, uint32_t ms) {
  if (!loadable) return;
  ResourceLoader* loader = ResourceLoader::Get();
  const bool mainThread = Corvane::IsMainThread() || (loader && loader->IsMainThread());
  for (;;) {
    // Taken before the look, so that a load ending after it is not missed.
    const uint64_t ended = loader ? loader->GetLoadsEnded() : 0;
    const int32_t state = loadable->GetLoadingState();
    if (state == LS_NONE || state == LS_LOADED) return;
    if (state == LS_UNLOADING && mainThread) return;
    // Woken as a loader thread ends a load; ms at most, for states set elsewhere.
    if (loader)
      loader->WaitForLoadEnd(ended, ms);
    else
      Platform::Sleep(ms);
  }
}

void Resource::Touch(Resource* resource) {
  if (!resource) return;
  if (resource->GetLoadingState() == LS_NONE) resource->Load();
  // Touched many times a frame (a material under every decal): a store that
  // changes nothing is left out.
  const float idle = resource->m_fIdleTime.load(std::memory_order_relaxed);
  // Negative zero compares equal to zero, so the sign is tested too; only a plain 0 skips the
  // store.
  if (idle != 0.0f || std::signbit(idle)) resource->m_fIdleTime = 0.0f;
}

Variant* Resource::LoadFN(Variant* result, uint32_t argc, Variant* argv) {
  if (GetLoadingState() == LS_NONE) {
    // Asked for by name: a failed load is tried again.
    SetLoadFailed(false);
    Load();
    if (GetLoadingState() == LS_NONE) Load();
  }
  m_fIdleTime = 0.0f;
  *result = Variant(int32_t(0));
  return result;
}

Variant* Resource::ReloadFN(Variant* result, uint32_t argc, Variant* argv) {
  Reload();
  *result = Variant(int32_t(0));
  return result;
}

Variant* Resource::GetIDFN(Variant* result, uint32_t argc, Variant* argv) {
  *result = Variant::Enum(GetSerial());
  return result;
}

}  // namespace Corvane
