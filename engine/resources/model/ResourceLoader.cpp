#include "engine/resources/ResourceLoader.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>

#include "engine/foundation/Log.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/resources/ResourceClock.h"
#include "platform/os/Os.h"
#include "platform/os/Thread.h"

namespace Corvane {


// ---------------------------------------------------------------- LoadableList

void LoadableList::Append(ILoadable* loadable) {
  m_aItems.push_back(loadable);
  m_mWhere[loadable] = Where{std::prev(m_aItems.end()), false};
}

bool LoadableList::Remove(ILoadable* loadable) {
  auto found = m_mWhere.find(loadable);
  if (found == m_mWhere.end()) return false;
  (found->second.bInPass ? m_aPass : m_aItems).erase(found->second.it);
  m_mWhere.erase(found);
  return true;
}

void LoadableList::BeginPass() {
  for (ILoadable* item : m_aItems) m_mWhere[item].bInPass = true;
  m_aPass.splice(m_aPass.end(), m_aItems);
}

ILoadable* LoadableList::TakeNext() {
  if (m_aPass.empty()) return nullptr;
  ILoadable* item = m_aPass.front();
  m_aPass.pop_front();
  m_mWhere.erase(item);
  return item;
}

std::vector<ILoadable*> LoadableList::Snapshot() const {
  std::vector<ILoadable*> all(m_aPass.begin(), m_aPass.end());
  all.insert(all.end(), m_aItems.begin(), m_aItems.end());
  return all;
}

// ---------------------------------------------------------------- ResourceLoader

ResourceLoader* ResourceLoader::Get() { return ServiceSlot<ResourceLoader>::Get(); }

ResourceLoader::ResourceLoader() {
  for (int32_t i = 0; i < MAX_THREADS; ++i) {
    m_aRecords[i].iIndex = i;
    m_aRecords[i].pLoader = this;
  }
  ServiceSlot<ResourceLoader>::Set(this);
}

ResourceLoader::~ResourceLoader() {
  StopThreads();
  m_aRequests.clear();
  m_aNotifications.clear();
  ServiceSlot<ResourceLoader>::Clear(this);
}

void ResourceLoader::RegisterProperties(const char* typeName) {
  PluginNode::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_INT, "NumThreads", CV_OFFSET(m_iNumThreads), 1,
                                          MakeSetter(&ResourceLoader::SetNumThreadsCB)));
}

void ResourceLoader::onCreate() { SetPriority(PRIORITY); }

bool ResourceLoader::IsMainThread() const {
  return m_uMainThread != 0 && m_uMainThread == Platform::GetCurrentThreadId();
}

int32_t ResourceLoader::GetThreadState(int32_t index) const {
  return index >= 0 && index < MAX_THREADS ? m_aRecords[index].iState.load() : THREAD_STOPPED;
}

void ResourceLoader::Init() {
  if (m_bStarted) return;
  m_bStarted = true;
  PluginNode::Init();
  m_uMainThread = Platform::GetCurrentThreadId();
  // Every record holds its run or paused state before its thread starts.
  for (int32_t i = 0; i < MAX_THREADS; ++i)
    m_aRecords[i].iState.store(i < m_iNumThreads ? THREAD_RUN : THREAD_PAUSED);
  m_bFinal.store(false);
  m_bUninitialising.store(false);
  SetNumThreads(m_iNumThreads);
}

void ResourceLoader::SetNumThreads(int32_t count) {
  if (count < 0) count = 0;
  if (count > MAX_THREADS) count = MAX_THREADS;
  m_iNumThreads = count;
  bool changed = false;
  for (int32_t i = 0; i < MAX_THREADS; ++i) {
    // Threads asked to stop stay stopping.
    int32_t state = m_aRecords[i].iState.load();
    const int32_t wanted = i < count ? THREAD_RUN : THREAD_PAUSED;
    while ((state == THREAD_RUN || state == THREAD_PAUSED) && state != wanted &&
           !m_aRecords[i].iState.compare_exchange_weak(state, wanted)) {
    }
    if ((state == THREAD_RUN || state == THREAD_PAUSED) && state != wanted) changed = true;
  }
  // Set every frame by some callers: the threads hear of real changes only.
  if (changed) ThreadStatesChanged();
}

void ResourceLoader::SetNumThreadsCB(const Variant* value, uint32_t element) {
  SetNumThreads(value ? value->ToInt() : DEFAULT_THREADS);
}

void ResourceLoader::PauseThreads() {
  for (ThreadRecord& record : m_aRecords) {
    int32_t expected = THREAD_RUN;
    record.iState.compare_exchange_strong(expected, THREAD_PAUSED);
  }
  WakeAllThreads();
  Platform::Sleep(10);
}

void ResourceLoader::ResumeThreads() {
  for (ThreadRecord& record : m_aRecords) {
    int32_t expected = THREAD_PAUSED;
    record.iState.compare_exchange_strong(expected, THREAD_RUN);
  }
  ThreadStatesChanged();
}

void ResourceLoader::ThreadStatesChanged() {
  WakeAllThreads();
  // Requests queued while every thread was paused get their threads now.
  if (m_iRequestCount.load() == 0) return;
  ScopedLock loadHold(m_lockLoad);
  StartThreadsForQueue();
}

void ResourceLoader::StartThreadsForQueue() {
  // Queued requests beyond the threads that wait for work, or are starting.
  int32_t needed = m_iRequestCount.load() - m_iIdleThreads.load() - m_iStartingThreads.load();
  for (int32_t i = 0; i < MAX_THREADS && needed > 0; ++i) {
    ThreadRecord& record = m_aRecords[i];
    if (record.bLive || record.iState.load() != THREAD_RUN) continue;
    // Its earlier thread has ended (Retire) or is about to.
    if (m_aThreads[i].joinable()) m_aThreads[i].join();
    record.bLive = true;
    m_iLiveThreads.fetch_add(1);
    m_iStartingThreads.fetch_add(1);
    try {
      m_aThreads[i] = Platform::StartThread("loader", &ResourceLoader::ThreadMain, this, &record);
    } catch (const std::system_error& error) {
      record.bLive = false;
      m_iLiveThreads.fetch_sub(1);
      m_iStartingThreads.fetch_sub(1);
      CV_LOG(LOG_ERROR, "Corvane::ResourceLoader::StartThreadsForQueue->ERROR: %s", "Cannot start a loading thread: %s",
             error.what());
      return;
    }
    --needed;
  }
}

bool ResourceLoader::Retire(ThreadRecord* record) {
  ScopedLock loadHold(m_lockLoad);
  const int32_t state = record->iState.load();
  if (state == THREAD_STOP || (state == THREAD_RUN && m_iRequestCount.load() > 0)) return false;
  record->bLive = false;
  m_iLiveThreads.fetch_sub(1);
  // Past this lock the thread touches nothing of the loader: it ends detached,
  // so an exit at any moment finds no ended thread left unjoined.
  std::thread& thread = m_aThreads[record->iIndex];
  if (thread.joinable()) thread.detach();
  return true;
}

void ResourceLoader::SetLoadDelay(uint32_t ms) {
  if (m_uLoadDelay.exchange(ms) != ms) WakeAllThreads();
}

void ResourceLoader::SetIdleWait(uint32_t ms) {
  if (m_uIdleWaitMs.exchange(ms) != ms) WakeAllThreads();
}

void ResourceLoader::WakeAllThreads() {
  // Taken and left, so that no thread is between its look and its wait.
  { std::lock_guard<std::mutex> hold(m_WakeLock); }
  m_WorkArrived.notify_all();
  m_StateChanged.notify_all();
}

bool ResourceLoader::WaitForWork(ThreadRecord* record, const std::function<void()>& waiting) {
  // One wait, looked at under the lock first; the caller looks again after it.
  std::unique_lock<std::mutex> hold(m_WakeLock);
  const auto wait = std::chrono::milliseconds(m_uIdleWaitMs.load());
  const int32_t state = record->iState.load();
  if (state == THREAD_PAUSED) return m_StateChanged.wait_for(hold, wait) == std::cv_status::timeout;
  if (state != THREAD_RUN || m_iRequestCount.load() != 0) return false;
  m_iIdleThreads.fetch_add(1);
  waiting();
  const bool whole = m_WorkArrived.wait_for(hold, wait) == std::cv_status::timeout;
  m_iIdleThreads.fetch_sub(1);
  return whole;
}

void ResourceLoader::EndLoads(int32_t count) {
  if (count <= 0) return;
  m_iLoadsRunning.fetch_sub(count);
  {
    std::lock_guard<std::mutex> hold(m_WakeLock);
    m_uLoadsEnded.fetch_add(uint64_t(count));
  }
  m_LoadEnded.notify_all();
}

void ResourceLoader::WaitForLoadEnd(uint64_t seen, uint32_t ms) {
  std::unique_lock<std::mutex> hold(m_WakeLock);
  m_LoadEnded.wait_for(hold, std::chrono::milliseconds(ms), [&] { return m_uLoadsEnded.load() != seen; });
}

void ResourceLoader::PauseBetweenRequests(ThreadRecord* record) {
  const auto since = std::chrono::steady_clock::now();
  std::unique_lock<std::mutex> hold(m_WakeLock);
  for (;;) {
    const auto until = since + std::chrono::milliseconds(m_uLoadDelay.load());
    if (record->iState.load() != THREAD_RUN || std::chrono::steady_clock::now() >= until) return;
    m_StateChanged.wait_until(hold, until);
  }
}

void ResourceLoader::Enqueue(std::unique_ptr<LoadRequest> request) {
  ILoadable* loadable = request->m_pLoadable;
  loadable->SetLoadableWork(request.get());
  loadable->ExchangeState(LS_QUEUED);
  m_aRequests.push_back(std::move(request));
  m_iRequestCount.fetch_add(1);
  // One idle thread takes it now; without one, a thread is started for it.
  { std::lock_guard<std::mutex> hold(m_WakeLock); }
  m_WorkArrived.notify_one();
  StartThreadsForQueue();
}

void ResourceLoader::Load(ILoadable* loadable, INotify* notify, int32_t param) {
  // A notify nobody takes over is deleted on the way out, after the lock.
  std::unique_ptr<INotify> spare(notify);
  if (!loadable || loadable->GetLoadingState() == LS_LOADED) return;
  ScopedLock loadHold(m_lockLoad);
  if (m_aUnloading.Contains(loadable)) {
    // Its onUnload runs right now, outside the lock: the load follows it.
    PendingLoad& pending = m_mLoadsAfterUnload[loadable];
    if (spare || !pending.pNotify) {
      pending.pNotify = std::move(spare);
      pending.iParam = param;
    }
    return;
  }
  const int32_t state = loadable->GetLoadingState();
  if (state == LS_LOADED || state == LS_QUEUED || state == LS_LOADING) {
    if (LoadRequest* request = loadable->GetLoadableWork()) {
      if (request->m_bCancelled.load()) {
        request->m_bCancelled.store(false);
        if (spare) {
          request->m_pNotify = std::move(spare);
          request->m_iParam = param;
        }
      } else {
        request->m_pNotify = std::move(spare);
        request->m_iParam = param;
      }
    } else if (state != LS_LOADED) {
      CV_LOG(LOG_ERROR, "Corvane::ResourceLoader::Load(441)->ERROR: %s", "%s", "res->m_loadableWork == NULL");
      loadable->ExchangeState(LS_NONE);
    }
    return;
  }
  // Unloaded for a reload: the load after the unload serves this one too.
  if (loadable->IsReloadRequested() && (m_aUnloadList.Contains(loadable) || m_aCancelledLoads.Contains(loadable))) {
    PendingLoad& pending = m_mLoadsAfterUnload[loadable];
    if (spare || !pending.pNotify) {
      pending.pNotify = std::move(spare);
      pending.iParam = param;
    }
    return;
  }
  // Waiting for the main thread to unload it: the unload is withdrawn.
  if (m_aUnloadList.Remove(loadable) || m_aCancelledLoads.Remove(loadable)) {
    loadable->SwapPreviousState();
    if (spare && loadable->GetLoadingState() == LS_LOADED) {
      // Loaded again at once: the caller still learns of it.
      ScopedLock notifyHold(m_lockNotify);
      m_aNotifications.push_back({std::move(spare), param});
    }
    loadHold.Release();
    loadable->Release();
    return;
  }
  // A load given up while the caller looked is not queued again: the failure
  // is set under this lock before LS_NONE, and only an explicit retry clears it.
  if (loadable->HasLoadFailed()) return;
  if (m_DeleteList.Contains(loadable) || m_aDeleting.Contains(loadable)) {
    CV_LOG(LOG_ERROR, "Corvane::ResourceLoader::Load(468)->ERROR: %s", "%s", "Trying to load a deleted resource");
    return;
  }
  if (loadable->GetLoadingState() != LS_LOADED) {
    loadable->AddRef();
    auto request = std::make_unique<LoadRequest>();
    request->m_pLoadable = loadable;
    request->m_pNotify = std::move(spare);
    request->m_iParam = param;
    Enqueue(std::move(request));
  }
}

void ResourceLoader::Unload(ILoadable* loadable) {
  if (!loadable) return;
  ScopedLock loadHold(m_lockLoad);
  const int32_t state = loadable->GetLoadingState();
  if (state == LS_QUEUED || state == LS_LOADING) {
    if (LoadRequest* request = loadable->GetLoadableWork()) request->m_bCancelled.store(true);
  } else if (m_aUnloadList.Contains(loadable) || m_aCancelledLoads.Contains(loadable) ||
             m_aUnloading.Contains(loadable)) {
    // Already waiting for the main thread.
  } else if (m_DeleteList.Contains(loadable) || m_aDeleting.Contains(loadable)) {
    CV_LOG(LOG_INFO, "Corvane::ResourceLoader::Unload(501)->Info: %s", "Resource %s (%s) already in DeleteList",
           loadable->GetName().c_str(), loadable->GetTypeName());
  } else {
    loadable->AddRef();
    loadable->ExchangeState(LS_UNLOADING);
    m_aUnloadList.Append(loadable);
  }
}

void ResourceLoader::Delete(ILoadable* loadable) {
  if (!loadable) return;
  // The object's own Unload calls out (dependents, pool), so it runs before
  // the lock is taken; under the lock a request still queued is cancelled.
  loadable->Unload();
  ScopedLock loadHold(m_lockLoad);
  if (loadable->GetLoadingState() == LS_QUEUED)
    if (LoadRequest* request = loadable->GetLoadableWork()) request->m_bCancelled.store(true);
  if (!m_DeleteList.Contains(loadable) && !m_aDeleting.Contains(loadable)) {
    loadable->AddRef();
    m_DeleteList.Append(loadable);
  }
}

void ResourceLoader::CancelLoad(ILoadable* loadable) {
  if (!loadable) return;
  ScopedLock loadHold(m_lockLoad);
  const int32_t state = loadable->GetLoadingState();
  if (state == LS_QUEUED || state == LS_LOADING)
    if (LoadRequest* request = loadable->GetLoadableWork()) request->m_bCancelled.store(true);
}

bool ResourceLoader::ReloadAfterLoad(ILoadable* loadable) {
  if (!loadable) return false;
  ScopedLock loadHold(m_lockLoad);
  if (loadable->GetLoadingState() != LS_LOADING) return false;
  LoadRequest* request = loadable->GetLoadableWork();
  if (!request) return false;
  request->m_bReloadAfter.store(true);
  return true;
}

bool ResourceLoader::IsPending(ILoadable* loadable) {
  if (!loadable) return false;
  const int32_t state = loadable->GetLoadingState();
  if (state == LS_QUEUED || state == LS_LOADING) return true;
  ScopedSharedLock loadHold(m_lockLoad);
  return m_aUnloadList.Contains(loadable) || m_DeleteList.Contains(loadable) ||
         m_aCancelledLoads.Contains(loadable) || m_aUnloading.Contains(loadable) || m_aDeleting.Contains(loadable);
}

size_t ResourceLoader::GetUnloadListSize() {
  ScopedSharedLock loadHold(m_lockLoad);
  return m_aUnloadList.Size();
}

size_t ResourceLoader::GetDeleteListSize() {
  ScopedSharedLock loadHold(m_lockLoad);
  return m_DeleteList.Size() + m_aDeleting.Size();
}

bool ResourceLoader::IsOnUnloadList(ILoadable* loadable) {
  ScopedSharedLock loadHold(m_lockLoad);
  return m_aUnloadList.Contains(loadable) || m_aUnloading.Contains(loadable);
}

bool ResourceLoader::IsOnDeleteList(ILoadable* loadable) {
  ScopedSharedLock loadHold(m_lockLoad);
  return m_DeleteList.Contains(loadable) || m_aDeleting.Contains(loadable);
}

void ResourceLoader::DropRequest(LoadRequest* request) {
  ILoadable* loadable = request->m_pLoadable;
  loadable->ExchangeState(LS_NONE);
  loadable->CancelLoadRequest();
}

void ResourceLoader::ThreadMain(ThreadRecord* record) {
  // Counted as starting until it first waits for work or takes a request, so
  // that requests queued meanwhile do not start a thread each.
  bool starting = true;
  const auto started = [&] {
    if (starting) m_iStartingThreads.fetch_sub(1);
    starting = false;
  };
  // Whether this thread served a request since it last waited for work.
  bool served = false;
  while (record->iState.load() != THREAD_STOP) {
    if (record->iState.load() == THREAD_PAUSED || m_iRequestCount.load() == 0) {
      const bool whole = WaitForWork(record, started);
      started();
      if (whole && Retire(record)) return;
      served = false;
      continue;
    }
    // Paced between requests served back to back; the first after a wait goes at once.
    if (served && m_uLoadDelay.load()) {
      PauseBetweenRequests(record);
      if (record->iState.load() != THREAD_RUN) continue;
    }
    ScopedLock takeHold(m_lockLoad);
    if (m_aRequests.empty()) continue;
    std::unique_ptr<LoadRequest> request = std::move(m_aRequests.front());
    m_aRequests.pop_front();
    started();
    served = true;
    ServeRequest(std::move(request), takeHold, record);
  }
  started();
  record->iState.store(THREAD_STOPPED);
}

std::unique_ptr<LoadRequest> ResourceLoader::TakeChained(ThreadRecord* record) {
  // Only a running, unpaced loading thread goes on without a pause.
  if (!record || record->iState.load() != THREAD_RUN || m_uLoadDelay.load() || m_aRequests.empty()) return nullptr;
  std::unique_ptr<LoadRequest> next = std::move(m_aRequests.front());
  m_aRequests.pop_front();
  return next;
}

void ResourceLoader::ServeRequest(std::unique_ptr<LoadRequest> request, ScopedLock& takeHold, ThreadRecord* record) {
  ScopedLock* hold = &takeHold;
  std::optional<ScopedLock> finishHold;
  // Requests finished under the hold now held: told once it is left.
  int32_t ended = 0;
  while (request) {
    // Running first: a caller waiting for both counts to reach 0 never sees a gap.
    m_iLoadsRunning.fetch_add(1);
    m_iRequestCount.fetch_sub(1);
    ILoadable* loadable = request->m_pLoadable;

    if (request->m_bCancelled.load() || loadable->GetLoadingState() != LS_QUEUED) {
      DropRequest(request.get());
      // Released under the lock: the delete pass cannot take the object while
      // its request exists, so this is never the last reference.
      loadable->Release();
      loadable->SetLoadableWork(nullptr);
      request.reset();
      ++ended;
      request = TakeChained(record);
      continue;
    }

    loadable->ExchangeState(LS_LOADING);
    hold->Release();
    EndLoads(ended);
    ended = 0;
    const bool loaded = loadable->onLoad();
    const bool abandoned = loadable->TakeAbandonedLoad() && !loaded;
    finishHold.reset();
    finishHold.emplace(m_lockLoad);
    hold = &*finishHold;
    ++ended;
    // Taken under the lock: a reload asked from now on sees the load's end.
    const bool reloadAfter = request->m_bReloadAfter.exchange(false) && !request->m_bCancelled.load();

    // Not loaded, or given up with settings that have changed since: tried again.
    if (!loaded && !request->m_bCancelled.load() && (!abandoned || reloadAfter)) {
      Enqueue(std::move(request));
      request = TakeChained(record);
      continue;
    }
    if (!loaded) {
      // Failed before LS_NONE: whoever sees the state sees the failure too.
      if (abandoned) loadable->SetLoadFailed(true);
      DropRequest(request.get());
    } else if (!request->m_bCancelled.load()) {
      if (request->m_pNotify) {
        ScopedLock notifyHold(m_lockNotify);
        m_aNotifications.push_back({std::move(request->m_pNotify), request->m_iParam});
      }
      if (reloadAfter && !m_aCancelledLoads.Contains(loadable)) {
        // Loaded with settings changed since: the main thread unloads it and,
        // the reload asked, loads it again.
        loadable->SetReloadRequested(true);
        loadable->AddRef();
        loadable->ExchangeState(LS_UNLOADING);
        m_aCancelledLoads.Append(loadable);
      }
    } else if (!m_aCancelledLoads.Contains(loadable)) {
      // Loaded after an unload was asked for: it waits, LS_UNLOADING, for the
      // main thread to run its Unload (a loading thread never calls Unload).
      loadable->AddRef();
      loadable->ExchangeState(LS_UNLOADING);
      m_aCancelledLoads.Append(loadable);
    }
    loadable->Release();
    loadable->SetLoadableWork(nullptr);
    request.reset();
    // The next request is taken in the hold that finished this one.
    request = TakeChained(record);
  }
  hold->Release();
  EndLoads(ended);
}

bool ResourceLoader::LoadHere(ILoadable* loadable) {
  if (!loadable) return false;
  ScopedLock takeHold(m_lockLoad);
  LoadRequest* work = loadable->GetLoadableWork();
  if (!work || loadable->GetLoadingState() != LS_QUEUED || work->m_bCancelled.load()) return false;
  auto found = std::find_if(m_aRequests.begin(), m_aRequests.end(),
                            [work](const std::unique_ptr<LoadRequest>& request) { return request.get() == work; });
  if (found == m_aRequests.end()) return false;
  std::unique_ptr<LoadRequest> request = std::move(*found);
  m_aRequests.erase(found);
  ServeRequest(std::move(request), takeHold, nullptr);
  return loadable->GetLoadingState() == LS_LOADED;
}

bool ResourceLoader::BudgetAllows(int64_t start) const {
  if (m_bUninitialising.load() || m_bFinal.load()) return true;
  return GetResourceClock()->GetMicroseconds() - start < FRAME_BUDGET_US;
}

void ResourceLoader::UnloadCancelledLoads() {
  ScopedLock loadHold(m_lockLoad);
  std::vector<ILoadable*> cancelled;
  m_aCancelledLoads.BeginPass();
  while (ILoadable* loadable = m_aCancelledLoads.TakeNext()) {
    // Back to loaded, so that its own Unload runs in full.
    if (loadable->GetLoadingState() == LS_UNLOADING) loadable->SwapPreviousState();
    cancelled.push_back(loadable);
  }
  loadHold.Release();
  for (ILoadable* loadable : cancelled) {
    loadable->Unload();
    loadable->Release();
  }
}

void ResourceLoader::Update() {
  IResourceClock* clock = GetResourceClock();
  const int64_t start = clock->GetMicroseconds();

  // 1. Notifications, outside every lock.
  ScopedLock notifyHold(m_lockNotify);
  std::deque<Notification> notifications;
  notifications.swap(m_aNotifications);
  notifyHold.Release();
  for (Notification& n : notifications) {
    n.pNotify->Notify(n.iParam);
    n.pNotify.reset();
  }

  UnloadCancelledLoads();
  UnloadPass(start);
  DeletePass(start);
  m_iLastUpdateUs = clock->GetMicroseconds() - start;
}

// Both passes decide under m_lockLoad and run the hooks (onUnload, onDelete,
// the deletion) outside it: hooks take managers' locks, and a manager's
// update asks for loads under its own. While its hook runs, an entry sits on
// m_aUnloading or m_aDeleting, which count as the unload and delete lists.
void ResourceLoader::UnloadPass(int64_t start) {
  ScopedLock beginHold(m_lockLoad);
  m_aUnloadList.BeginPass();
  beginHold.Release();
  for (;;) {
    ScopedLock takeHold(m_lockLoad);
    ILoadable* loadable = m_aUnloadList.TakeNext();
    if (!loadable) break;
    if (loadable->GetLoadingState() != LS_UNLOADING || !loadable->CanUnload() ||
        !ILoadable::DependentsIdle(loadable, 0) || !BudgetAllows(start)) {
      m_aUnloadList.Append(loadable);
      continue;
    }
    m_aUnloading.Append(loadable);
    takeHold.Release();
    CV_LOG(LOG_DEBUG, "Debug: %s", "Unloading %s", loadable->GetName().c_str());
    loadable->onUnload();

    ScopedLock doneHold(m_lockLoad);
    m_aUnloading.Remove(loadable);
    std::unique_ptr<INotify> notify;
    int32_t param = 0;
    bool load = loadable->IsReloadRequested() && !m_bUninitialising.load();
    auto pending = m_mLoadsAfterUnload.find(loadable);
    if (pending != m_mLoadsAfterUnload.end()) {
      notify = std::move(pending->second.pNotify);
      param = pending->second.iParam;
      m_mLoadsAfterUnload.erase(pending);
      load = true;
    }
    if (m_DeleteList.Contains(loadable) || m_aDeleting.Contains(loadable)) load = false;
    if (!load) loadable->SetReloadRequested(false);
    doneHold.Release();
    if (load) Load(loadable, notify.release(), param);
    loadable->Release();
  }
}

void ResourceLoader::DeletePass(int64_t start) {
  ScopedLock beginHold(m_lockLoad);
  m_DeleteList.BeginPass();
  beginHold.Release();
  for (;;) {
    ScopedLock takeHold(m_lockLoad);
    ILoadable* loadable = m_DeleteList.TakeNext();
    if (!loadable) break;
    bool remove = m_bFinal.load();
    if (!remove && !m_aUnloadList.Contains(loadable) && !m_aCancelledLoads.Contains(loadable) &&
        !m_aUnloading.Contains(loadable) && loadable->GetLoadingState() != LS_LOADING) {
      // Still in use (a request, dependents or bound instances): it waits,
      // whatever the budget, until it can be deleted.
      remove = loadable->CanDelete() && ILoadable::DependentsIdle(loadable, 0);
    }
    if (!remove) {
      m_DeleteList.Append(loadable);
      continue;
    }
    m_aDeleting.Append(loadable);
    takeHold.Release();
    DeleteNow(loadable);
    ScopedLock doneHold(m_lockLoad);
    m_aDeleting.Remove(loadable);
    doneHold.Release();
    // The list's reference goes last: until then the address stays taken.
    loadable->Release();
  }
}

void ResourceLoader::DeleteNow(ILoadable* loadable) {
  if (loadable->GetLoadingState() != LS_NONE) loadable->onUnload();
  CV_LOG(LOG_DEBUG, "Debug: %s", "Deleting %s", loadable->GetName().c_str());
  loadable->onDelete();
  loadable->BaseDelete();
}

void ResourceLoader::CancelQueuedRequests() {
  ScopedLock loadHold(m_lockLoad);
  for (auto& request : m_aRequests) request->m_bCancelled.store(true);
  loadHold.Release();
  ResumeThreads();
}

void ResourceLoader::onPreUninit() {
  if (!m_bStarted) return;
  // Paused threads (NumThreads 0) would never empty the queue, and a request
  // that keeps answering false would never leave it: what still waits is
  // cancelled, and every thread runs to drop it.
  while (m_iRequestCount.load() > 0) {
    CancelQueuedRequests();
    Platform::Sleep(10);
  }
  AskThreadsToStop();
  // The pause lets a load under way end; it ends early when every thread has.
  for (uint32_t waited = 0; waited < m_uStopPauseMs && !AllThreadsStopped(); waited += 10) Platform::Sleep(10);
  CV_LOG(LOG_INFO, "Info: %s", "%s", "Waiting for loading threads");
  JoinThreads();
}

void ResourceLoader::DeleteQueuedRequests() {
  ScopedLock loadHold(m_lockLoad);
  std::deque<std::unique_ptr<LoadRequest>> requests;
  requests.swap(m_aRequests);
  m_iRequestCount.store(0);
  for (auto& request : requests) {
    request->m_pLoadable->SetLoadableWork(nullptr);
    request->m_pLoadable->ExchangeState(LS_NONE);
  }
  loadHold.Release();
  for (auto& request : requests) {
    ILoadable* loadable = request->m_pLoadable;
    loadable->Delete();
    loadable->Release();
    request.reset();
  }
}

void ResourceLoader::onAllPluginsUninit() {
  DeleteQueuedRequests();
  m_bUninitialising.store(true);
  for (int32_t i = 0; i < SHUTDOWN_UPDATES && GetDeleteListSize() > 0; ++i) {
    DeleteQueuedRequests();
    Update();
  }
  const size_t left = GetDeleteListSize();
  if (left > 0)
    CV_LOG(LOG_INFO, "Corvane::ResourceLoader::onAllPluginsUninit(364)->Info: %s", "Leaks detected: %i",
           static_cast<int32_t>(left));
  m_bFinal.store(true);
  DeleteQueuedRequests();
  Update();
}

void ResourceLoader::AskThreadsToStop() {
  {
    // Under the lock: no thread is started or ends on its own from here on.
    ScopedLock loadHold(m_lockLoad);
    for (ThreadRecord& record : m_aRecords)
      if (record.iState.load() != THREAD_STOPPED) record.iState.store(THREAD_STOP);
  }
  WakeAllThreads();
}

bool ResourceLoader::AllThreadsStopped() {
  ScopedLock loadHold(m_lockLoad);
  for (const ThreadRecord& record : m_aRecords)
    if (record.bLive && record.iState.load() != THREAD_STOPPED) return false;
  return true;
}

void ResourceLoader::JoinThreads() {
  // Taken under the lock (a retiring thread detaches its own), joined outside it.
  std::thread threads[MAX_THREADS];
  {
    ScopedLock loadHold(m_lockLoad);
    for (int32_t i = 0; i < MAX_THREADS; ++i) threads[i] = std::move(m_aThreads[i]);
  }
  for (std::thread& thread : threads)
    if (thread.joinable()) thread.join();
  ScopedLock loadHold(m_lockLoad);
  for (ThreadRecord& record : m_aRecords) {
    record.bLive = false;
    record.iState.store(THREAD_STOPPED);
  }
  m_iLiveThreads.store(0);
}

void ResourceLoader::StopThreads() {
  AskThreadsToStop();
  JoinThreads();
}

}  // namespace Corvane
