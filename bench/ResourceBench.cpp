// Resource loader benchmarks.
//
// Throughput: batches of 2,048 masters whose load reads one data file (256
// files, each read by 8 masters), loaded through the loader with 1, 4 and 8
// loading threads, from disk and from an archive. A batch this large keeps the
// threads busy for far longer than an idle thread's wake-up (up to 16 ms), so
// the scaling shows. The reference in the same run reads the same files one
// after another on the calling thread through the file access, after every
// batch; "vs_reference" is the median over the batches of the reference's
// time over the loader's (the speed-up). The loader's pacing
// (4 ms per request) is set to 0 here, except in the Paced case, which shows
// the default.
//
// Main-thread stall: a burst of 1,000 loads, each with a notification, while
// the 1,000 masters of the previous burst are deleted through their manager
// (each one's unload costs about 40 microseconds of main-thread work, then the
// delete pass destroys it). max_frame_us is the longest loader Update of the
// burst; it should stay near the 8,000-microsecond budget, however much work
// is waiting: budget_ratio is the longest Update by the main thread's CPU
// clock over the budget.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "BenchData.h"
#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"

namespace {

constexpr int kFiles = 256;
constexpr size_t kFileSize = 16 * 1024;
constexpr int kBatch = 2048;
constexpr int kBurst = 1000;

std::atomic<int32_t> g_iLoaded{0};
// Told when a whole batch has loaded: the waiting main thread sleeps until then.
std::mutex g_BatchLock;
std::condition_variable g_BatchLoaded;
std::atomic<int32_t> g_iDeleted{0};
std::atomic<int64_t> g_iUnloadSpinNs{0};
int32_t g_iNotified = 0;  // main thread only

class BenchInstance : public Corvane::ResourceInstance {
  CV_CLASS(BenchInstance, Corvane::ResourceInstance)
  CV_TYPE_NAME("BenchInstance")
  CV_MASTER(BenchInstance)
};

class BenchResource : public Corvane::Resource {
  CV_CLASS(BenchResource, Corvane::Resource)
  CV_TYPE_NAME("BenchResource")
  CV_MASTER(BenchResource)

 public:
  const char* GetInstanceTypeName() const override { return "BenchInstance"; }
  bool onLoad() override {
    if (!m_sFile.empty()) {
      std::string data;
      if (Corvane::IFileAccess* access = Corvane::GetFileAccess()) access->ReadWholeFile(m_sFile.c_str(), data);
      benchmark::DoNotOptimize(data.data());
    }
    if (g_iLoaded.fetch_add(1) + 1 == kBatch) {
      { std::lock_guard<std::mutex> hold(g_BatchLock); }
      g_BatchLoaded.notify_all();
    }
    return Resource::onLoad();
  }
  void onUnload() override {
    const int64_t spin = g_iUnloadSpinNs.load();
    if (spin > 0) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spin);
      while (std::chrono::steady_clock::now() < end) {
      }
    }
    Resource::onUnload();
  }
  bool onDelete() override {
    g_iDeleted.fetch_add(1);
    return Resource::onDelete();
  }
  std::string m_sFile;
};

// Counts the notifications the loader's Update delivers.
class BurstNotify : public Corvane::INotify {
 public:
  void Notify(int32_t) override { ++g_iNotified; }
};

class BenchManager : public Corvane::ResourceManager {
  CV_CLASS(BenchManager, Corvane::ResourceManager)
  CV_TYPE_NAME("BenchManager")
  CV_SINGLETON()

 public:
  void onCreate() override {
    Corvane::RegisterPlugin<BenchResource>(this);
    Corvane::RegisterPlugin<BenchInstance>(this);
  }
};

CorvaneBench::BenchData g_Data;
std::string g_sRoot;
Corvane::Plugins* g_pRoot = nullptr;
Corvane::FileSystem* g_pFs = nullptr;
Corvane::ResourceLoader* g_pLoader = nullptr;
BenchManager* g_pManager = nullptr;
std::vector<BenchResource*> g_aDisk;
std::vector<BenchResource*> g_aPak;

BenchResource* MakeMaster(const std::string& name, const std::string& file) {
  auto* master = dynamic_cast<BenchResource*>(g_pManager->GetOrCreate(name.c_str(), "BenchResource"));
  if (master) master->m_sFile = file;
  return master;
}

bool Setup() {
  if (!g_Data.Create("corvane-resbench", kFiles, kFileSize)) return false;
  g_sRoot = g_Data.Root();
  Corvane::ResetTypeRegistry();
  g_pRoot = new Corvane::Plugins();
  Corvane::FileSystem::SetRootOverride(g_sRoot.c_str());
  g_pFs = Corvane::RegisterPlugin<Corvane::FileSystem>(g_pRoot);
  g_pLoader = Corvane::RegisterPlugin<Corvane::ResourceLoader>(g_pRoot);
  Corvane::RegisterPlugin<Corvane::ResourceManager>(g_pRoot);
  Corvane::RegisterPlugin<Corvane::Resource>(g_pRoot);
  Corvane::RegisterPlugin<Corvane::ResourceInstance>(g_pRoot);
  g_pManager = Corvane::RegisterPlugin<BenchManager>(g_pRoot);
  if (!g_pFs || !g_pLoader || !g_pManager) return false;
  g_pManager->SetInstancePoolSize(0);
  g_pLoader->SetStopPause(0);
  Corvane::BuildTypeMatrix();
  g_pFs->Init();
  g_pLoader->Init();
  g_pManager->Init();
  for (int i = 0; i < kBatch; ++i) {
    g_aDisk.push_back(MakeMaster("disk/" + std::to_string(i), CorvaneBench::DiskName(i % kFiles)));
    g_aPak.push_back(MakeMaster("pak/" + std::to_string(i), CorvaneBench::PakName(i % kFiles)));
  }
  return true;
}

void Teardown() {
  if (g_pManager) g_pManager->onPreUninit();
  if (g_pLoader) {
    g_pLoader->onPreUninit();
    g_pLoader->onAllPluginsUninit();
  }
  if (g_pFs) g_pFs->Uninit();
  if (g_pRoot) g_pRoot->Delete();
  Corvane::FileSystem::SetRootOverride(nullptr);
  g_Data.Remove();
}

// Unloads every master of the set on the main thread (outside the timing).
void UnloadAll(const std::vector<BenchResource*>& masters) {
  for (BenchResource* m : masters) g_pLoader->Unload(m);
  while (g_pLoader->GetUnloadListSize() > 0) g_pLoader->Update();
}

// ---------------------------------------------------------------------------
// The reference: the same files read one after another on this thread.

// Reads the batch's files on the calling thread; returns the seconds taken.
double ReadBatchOnCallingThread(bool pak) {
  Corvane::IFileAccess* access = Corvane::GetFileAccess();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; ++i) {
    std::string data;
    access->ReadWholeFile((pak ? CorvaneBench::PakName(i % kFiles) : CorvaneBench::DiskName(i % kFiles)).c_str(),
                          data);
    benchmark::DoNotOptimize(data.data());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

void BM_Reference_ReadOnCallingThread(benchmark::State& state) {
  const bool pak = state.range(0) != 0;
  for (auto _ : state) ReadBatchOnCallingThread(pak);
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel(pak ? "archive" : "disk");
}

// ---------------------------------------------------------------------------
// Masters loaded through the loader; the main thread runs the loader's Update.

void RunLoads(benchmark::State& state, uint32_t delayMs) {
  const int32_t threads = static_cast<int32_t>(state.range(0));
  const bool pak = state.range(1) != 0;
  const std::vector<BenchResource*>& masters = pak ? g_aPak : g_aDisk;
  g_pLoader->SetNumThreads(threads);
  g_pLoader->SetLoadDelay(delayMs);
  g_iUnloadSpinNs = 0;
  std::vector<double> speedUps;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    g_iLoaded = 0;
    for (BenchResource* m : masters) m->Load();
    // Loads need nothing of the main thread: it sleeps until the last one
    // has read its file (a thread that woke to look every few microseconds
    // would take turns on the loading threads' cores), then sees the loader
    // close its books.
    {
      std::unique_lock<std::mutex> hold(g_BatchLock);
      g_BatchLoaded.wait(hold, [] { return g_iLoaded.load() >= kBatch; });
    }
    while (g_pLoader->GetRequestCount() > 0 || g_pLoader->GetLoadsRunning() > 0) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    UnloadAll(masters);
    // The reference right after, so that both see the same machine.
    speedUps.push_back(ReadBatchOnCallingThread(pak) / seconds);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  const std::string group = std::string(delayMs ? "paced " : "") + (pak ? "archive " : "disk ") +
                            std::to_string(threads) + (threads > 1 ? " threads" : " thread");
  if (delayMs) {
    // The pacing sets the pace on purpose: shown for scale.
    CorvaneBench::ForScale(state, "vs_reference", Median(speedUps), "", group.c_str());
  } else {
    // One loading thread hands over at most a fifth of the reading; more
    // threads at least keep up with one reader on two cores.
    CorvaneBench::AtLeast(state, "vs_reference", Median(speedUps), threads > 1 ? 1.0 : 0.8, "", group.c_str());
  }
  state.SetLabel(pak ? "archive" : "disk");
}

void BM_Loader_Throughput(benchmark::State& state) { RunLoads(state, 0); }
void BM_Loader_Paced(benchmark::State& state) { RunLoads(state, 4); }

// ---------------------------------------------------------------------------
// The longest main-thread frame during a burst of loads and unloads.

// A set of masters with no data file, named after the burst that loads them.
std::vector<BenchResource*> MakeBurst(int64_t burst) {
  std::vector<BenchResource*> masters;
  for (int i = 0; i < kBurst; ++i)
    masters.push_back(MakeMaster("burst" + std::to_string(burst) + "/" + std::to_string(i), ""));
  return masters;
}

// Main-thread frames (the managers' and the loader's Update, then the rest of
// a short frame) until the loads, their notifications and the deletions are
// done; returns the longest loader Update and counts the frames. cpuWorst
// takes the longest Update by the main thread's CPU clock.
int64_t RunFrames(int32_t loads, int32_t deletes, int64_t& frames, double* cpuWorst = nullptr) {
  int64_t worst = 0;
  while (g_iLoaded.load() < loads || g_iNotified < loads || g_iDeleted.load() < deletes ||
         g_pLoader->GetUnloadListSize() > 0 || g_pLoader->GetDeleteListSize() > 0 ||
         g_pLoader->GetRequestCount() > 0 || g_pLoader->GetLoadsRunning() > 0) {
    g_pManager->Update();
    const double cpu = CorvaneBench::ThreadCpuMs();
    g_pLoader->Update();
    if (cpuWorst) *cpuWorst = std::max(*cpuWorst, (CorvaneBench::ThreadCpuMs() - cpu) * 1e3);
    worst = std::max(worst, g_pLoader->GetLastUpdateMicroseconds());
    ++frames;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return worst;
}

void StartBurst(const std::vector<BenchResource*>& load, const std::vector<BenchResource*>& remove) {
  g_iLoaded = 0;
  g_iNotified = 0;
  g_iDeleted = 0;
  // Removed from the manager now; its next Update hands them to the loader,
  // whose unload pass and delete pass end them.
  for (BenchResource* m : remove) m->Delete();
  for (int i = 0; i < static_cast<int>(load.size()); ++i) g_pLoader->Load(load[i], new BurstNotify(), i);
}

void BM_Loader_BurstMainThreadStall(benchmark::State& state) {
  g_pLoader->SetNumThreads(4);
  g_pLoader->SetLoadDelay(0);
  g_iUnloadSpinNs = 40000;
  int64_t worst = 0, frames = 0, setupFrames = 0, burst = 0, notified = 0, deleted = 0;
  double cpuWorst = 0.0;
  // The first set starts loaded.
  std::vector<BenchResource*> loaded = MakeBurst(burst++);
  StartBurst(loaded, {});
  RunFrames(kBurst, 0, setupFrames);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<BenchResource*> next = MakeBurst(burst++);
    state.ResumeTiming();
    StartBurst(next, loaded);
    worst = std::max(worst, RunFrames(kBurst, kBurst, frames, &cpuWorst));
    notified += g_iNotified;
    deleted += g_iDeleted.load();
    loaded.swap(next);
  }
  g_iUnloadSpinNs = 0;
  StartBurst({}, loaded);
  RunFrames(0, kBurst, setupFrames);
  const double budget = static_cast<double>(Corvane::ResourceLoader::FRAME_BUDGET_US);
  CorvaneBench::ForScale(state, "max_frame_us", static_cast<double>(worst), " us");
  CorvaneBench::ForScale(state, "budget_us", budget);
  // The longest Update's own work stays within a quarter over the budget
  // (by the CPU clock, so that the machine's other work decides nothing).
  CorvaneBench::AtMost(state, "budget_ratio", cpuWorst / budget, 1.25);
  const double bursts = static_cast<double>(state.iterations());
  CorvaneBench::ForScale(state, "frames_per_burst", static_cast<double>(frames) / bursts);
  CorvaneBench::ForScale(state, "notified_per_burst", static_cast<double>(notified) / bursts);
  CorvaneBench::ForScale(state, "deleted_per_burst", static_cast<double>(deleted) / bursts);
}

BENCHMARK(BM_Reference_ReadOnCallingThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Loader_Throughput)
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "archive"})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->UseRealTime();
BENCHMARK(BM_Loader_Paced)
    ->Args({4, 0})
    ->ArgNames({"threads", "archive"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_Loader_BurstMainThreadStall)->Iterations(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!Setup()) {
    std::fprintf(stderr, "bench_resources: cannot set up the data folder\n");
    Teardown();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Teardown();
  return 0;
}
