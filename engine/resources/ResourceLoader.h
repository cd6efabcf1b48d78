// The resource loader: the one plug-in that moves loadables between their
// loading states. Up to 8 loading threads take requests first in, first out
// and run onLoad (a caller that waits for one may run it itself); unloading, deletion and load notifications run on the main
// thread in Update, rationed to 8000 microseconds per frame.
//
// Threads: up to 8 std::threads, "NumThreads" of them may run (0 to 8,
// default 4). A thread is started when a request is queued and no waiting
// thread is there to take it; it waits for work without looking (a new
// request wakes one at once), and one that has waited a whole idle wait (1 s)
// with nothing to do ends, so an idle loader holds no threads. They keep the
// default scheduling priority (raising it needs privileges on Linux). A
// thread that goes on from one request to the next pauses the load delay
// between the two; without a delay it takes the next in the same hold of
// m_lockLoad that finishes the one before.
//
// Locks: m_lockLoad guards the queue, the requests, the unload list and the
// delete list; m_lockNotify the notification queue, always taken after
// m_lockLoad. No onLoad, onUnload, onDelete, deletion or Notify runs under
// either lock. m_WakeLock only guards the threads' waits; it is taken last.
// Threads are started, and their records marked live or ended, under m_lockLoad.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Notify.h"

namespace Corvane {

struct LoadRequest {
  ILoadable* m_pLoadable = nullptr;  // holds a reference
  std::atomic<bool> m_bCancelled{false};
  // A setting changed while onLoad ran: the object is loaded again after it.
  std::atomic<bool> m_bReloadAfter{false};
  std::unique_ptr<INotify> m_pNotify;
  int32_t m_iParam = 0;
};

// An ordered list of loadables with constant-time membership and removal. A
// per-frame pass takes the entries out one by one; entries not yet taken
// still count as members, so the list never holds an object twice.
class LoadableList {
 public:
  bool Contains(const ILoadable* loadable) const { return m_mWhere.count(loadable) != 0; }
  void Append(ILoadable* loadable);
  bool Remove(ILoadable* loadable);
  size_t Size() const { return m_mWhere.size(); }
  bool Empty() const { return m_mWhere.empty(); }
  // Moves every entry into the pass; TakeNext hands them out in order.
  void BeginPass();
  ILoadable* TakeNext();
  std::vector<ILoadable*> Snapshot() const;

 private:
  struct Where {
    std::list<ILoadable*>::iterator it;
    bool bInPass;
  };
  std::list<ILoadable*> m_aItems;
  std::list<ILoadable*> m_aPass;
  std::unordered_map<const ILoadable*, Where> m_mWhere;
};

class ResourceLoader : public PluginNode {
  CV_CLASS(ResourceLoader, PluginNode)
  CV_TYPE_NAME("ResourceLoader")
  CV_SINGLETON()

 public:
  static constexpr int32_t MAX_THREADS = 8;
  static constexpr int32_t DEFAULT_THREADS = 4;
  static constexpr int32_t PRIORITY = -50;
  static constexpr int64_t FRAME_BUDGET_US = 8000;
  static constexpr uint32_t IDLE_WAIT_MS = 1000;
  static constexpr int32_t SHUTDOWN_UPDATES = 100;

  enum ThreadState : int32_t { THREAD_RUN = 0, THREAD_PAUSED = 1, THREAD_STOP = 2, THREAD_STOPPED = 3 };

  ResourceLoader();
  ~ResourceLoader() override;

  // The process-wide loader (set by the constructor).
  static ResourceLoader* Get();

  const char* GetClassName() const override { return "ResourceLoaderBase"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void onPreUninit() override;
  void onAllPluginsUninit() override;
  // Applies NumThreads; threads start as requests need them.
  void Init() override;
  // Main thread: notifications, then the unload and delete passes.
  void Update() override;

  // Queues a load. notify (may be null) learns of its success on the main
  // thread; the loader owns it from here on and deletes it after Notify has
  // run, when a later Load replaces it, or when the request ends without a load.
  virtual void Load(ILoadable* loadable, INotify* notify, int32_t param);
  // Caller holds m_lockLoad.
  virtual void Enqueue(std::unique_ptr<LoadRequest> request);
  virtual void Unload(ILoadable* loadable);
  // The object's Unload, then the delete list; the main thread deletes it.
  virtual void Delete(ILoadable* loadable);
  virtual void CancelLoad(ILoadable* loadable);
  // While a loading thread runs the object's onLoad: marks the load to be
  // followed by a reload once it ends, and answers true. False in any other state.
  bool ReloadAfterLoad(ILoadable* loadable);
  virtual void PauseThreads();
  virtual void ResumeThreads();
  virtual bool IsPending(ILoadable* loadable);
  // For a caller that waits for the load anyway: the object's queued request,
  // when no loading thread has taken it yet, runs on the calling thread as a
  // loading thread would run it. True when the object is then loaded.
  bool LoadHere(ILoadable* loadable);

  // "NumThreads": clamped to 0..8; threads below it run, the others pause.
  void SetNumThreads(int32_t count);
  int32_t GetNumThreads() const { return m_iNumThreads; }
  void SetNumThreadsCB(const Variant* value, uint32_t element);

  // Loading is under way while either is above 0.
  int32_t GetRequestCount() const { return m_iRequestCount.load(); }
  int32_t GetLoadsRunning() const { return m_iLoadsRunning.load(); }
  // Requests a thread has finished with (loaded, failed, dropped or queued
  // again), and a wait of at most ms until that count is no longer seen.
  uint64_t GetLoadsEnded() const { return m_uLoadsEnded.load(); }
  void WaitForLoadEnd(uint64_t seen, uint32_t ms);
  // The pause of a thread between two requests it serves back to back.
  uint32_t GetLoadDelay() const { return m_uLoadDelay.load(); }
  void SetLoadDelay(uint32_t ms);
  // How long a thread with nothing to do waits before it ends (1 s).
  void SetIdleWait(uint32_t ms);
  // Threads now waiting for a request (running ones with nothing to take).
  int32_t GetIdleThreadCount() const { return m_iIdleThreads.load(); }
  // Threads started and not yet ended.
  int32_t GetLiveThreadCount() const { return m_iLiveThreads.load(); }
  int32_t GetThreadState(int32_t index) const;
  size_t GetUnloadListSize();
  size_t GetDeleteListSize();
  bool IsOnUnloadList(ILoadable* loadable);
  bool IsOnDeleteList(ILoadable* loadable);
  bool IsUninitialising() const { return m_bUninitialising.load(); }
  // The thread that runs Init and Update.
  bool IsMainThread() const;
  // A pause of onPreUninit after asking the threads to stop (none: the threads
  // are woken and joined, and a fixed pause only delays the shut-down).
  void SetStopPause(uint32_t ms) { m_uStopPauseMs = ms; }
  // Main-thread time of the last Update, in microseconds.
  int64_t GetLastUpdateMicroseconds() const { return m_iLastUpdateUs; }

 private:
  struct ThreadRecord {
    int32_t iIndex = 0;
    std::atomic<int32_t> iState{THREAD_PAUSED};
    // A thread runs for this record (under m_lockLoad).
    bool bLive = false;
    ResourceLoader* pLoader = nullptr;
  };
  struct Notification {
    std::unique_ptr<INotify> pNotify;
    int32_t iParam;
  };
  struct PendingLoad {
    std::unique_ptr<INotify> pNotify;
    int32_t iParam = 0;
  };

  void ThreadMain(ThreadRecord* record);
  // Runs a request taken out of the queue under takeHold (released here): onLoad, then its outcome.
  // A loading thread's record lets it take its next request in the hold that finishes one.
  void ServeRequest(std::unique_ptr<LoadRequest> request, ScopedLock& takeHold, ThreadRecord* record);
  // Caller holds m_lockLoad: the front request, for a running thread without a load delay.
  std::unique_ptr<LoadRequest> TakeChained(ThreadRecord* record);
  // A running thread waits for a request, a paused one for its state to
  // change; either for at most the idle wait. True when the whole wait passed.
  // waiting runs once the thread counts as idle, before it sleeps.
  bool WaitForWork(ThreadRecord* record, const std::function<void()>& waiting);
  // After a whole idle wait: the thread ends unless work came meanwhile.
  bool Retire(ThreadRecord* record);
  // Caller holds m_lockLoad: a thread for requests no waiting thread will take.
  void StartThreadsForQueue();
  // A thread is done with count requests: no longer running, waiters told.
  void EndLoads(int32_t count);
  // The load delay, ended early when the thread's state or the delay changes.
  void PauseBetweenRequests(ThreadRecord* record);
  // After a change of thread states or of the delay: every waiting thread looks again.
  void WakeAllThreads();
  // Ends a request that will not load: LS_NONE, CancelLoadRequest.
  void DropRequest(LoadRequest* request);
  // Takes every queued request out and deletes its loadable (shut-down).
  void DeleteQueuedRequests();
  void UnloadPass(int64_t start);
  void DeletePass(int64_t start);
  void DeleteNow(ILoadable* loadable);
  bool BudgetAllows(int64_t start) const;
  // After changes of thread states: waiting threads look again, and queued
  // requests get threads that may now run.
  void ThreadStatesChanged();
  void AskThreadsToStop();
  bool AllThreadsStopped();
  // Waits for every started thread to end; every record is then stopped.
  void JoinThreads();
  void StopThreads();
  void UnloadCancelledLoads();
  // Cancels every queued request and lets every thread run, so the queue drains.
  void CancelQueuedRequests();

  ICriticalSection m_lockLoad;
  ICriticalSection m_lockNotify;
  std::deque<std::unique_ptr<LoadRequest>> m_aRequests;
  std::deque<Notification> m_aNotifications;
  LoadableList m_aUnloadList;
  LoadableList m_DeleteList;
  // Loads that finished after their request was cancelled (LS_UNLOADING):
  // Update runs their Unload on the main thread; a Load withdraws it.
  LoadableList m_aCancelledLoads;
  // Entries whose onUnload or deletion runs now, outside m_lockLoad, and the
  // loads asked for while they unload (run once the unload is done).
  LoadableList m_aUnloading;
  LoadableList m_aDeleting;
  std::unordered_map<ILoadable*, PendingLoad> m_mLoadsAfterUnload;
  std::atomic<uint32_t> m_uLoadDelay{4};
  std::atomic<uint32_t> m_uIdleWaitMs{IDLE_WAIT_MS};
  std::atomic<int32_t> m_iIdleThreads{0};
  std::atomic<int32_t> m_iLiveThreads{0};
  std::atomic<int32_t> m_iStartingThreads{0};
  std::mutex m_WakeLock;
  // Requests arriving (one waiter each), and thread states or the delay changing (all).
  std::condition_variable m_WorkArrived;
  std::condition_variable m_StateChanged;
  // A thread finishing with a request (all waiters).
  std::condition_variable m_LoadEnded;
  std::atomic<uint64_t> m_uLoadsEnded{0};
  std::atomic<int32_t> m_iLoadsRunning{0};
  std::atomic<int32_t> m_iRequestCount{0};
  std::thread m_aThreads[MAX_THREADS];
  ThreadRecord m_aRecords[MAX_THREADS];
  std::atomic<bool> m_bFinal{false};
  std::atomic<bool> m_bUninitialising{false};
  int32_t m_iNumThreads = DEFAULT_THREADS;
  bool m_bStarted = false;
  uint32_t m_uMainThread = 0;
  uint32_t m_uStopPauseMs = 0;
  int64_t m_iLastUpdateUs = 0;
};

}  // namespace Corvane
