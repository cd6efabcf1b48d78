// Resource loader benchmarks.
//
// Throughput: masters whose load reads one data file, loaded through the
// loader with 1, 4 and 8 loading threads, from disk and from an archive. The
// reference in the same run reads the same files one after another on the
// calling thread through the file access; items_per_second over the
// reference's is the ratio to read. The loader's pacing (4 ms per request) is
// set to 0 here, except in the Paced case, which shows the default.
//
// Main-thread stall: a burst of 1,000 loads while the 1,000 masters of the
// previous burst unload (each unload costs about 40 microseconds of main-thread
// work). max_frame_us is the longest loader Update of the burst; it should stay
// near the 8,000-microsecond budget (budget_ratio near 1), however much work is
// waiting.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "BenchData.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/FileSystem.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceInstance.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"

namespace {

constexpr int kFiles = 256;
constexpr size_t kFileSize = 16 * 1024;
constexpr int kBurst = 1000;

std::atomic<int32_t> g_iLoaded{0};
std::atomic<int64_t> g_iUnloadSpinNs{0};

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
    g_iLoaded.fetch_add(1);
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
  std::string m_sFile;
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
std::vector<BenchResource*> g_aBurstA;
std::vector<BenchResource*> g_aBurstB;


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
  for (int i = 0; i < kFiles; ++i) {
    g_aDisk.push_back(MakeMaster("disk/" + std::to_string(i), CorvaneBench::DiskName(i)));
    g_aPak.push_back(MakeMaster("pak/" + std::to_string(i), CorvaneBench::PakName(i)));
  }
  for (int i = 0; i < kBurst; ++i) {
    g_aBurstA.push_back(MakeMaster("burstA/" + std::to_string(i), ""));
    g_aBurstB.push_back(MakeMaster("burstB/" + std::to_string(i), ""));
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

void BM_Reference_ReadOnCallingThread(benchmark::State& state) {
  const bool pak = state.range(0) != 0;
  Corvane::IFileAccess* access = Corvane::GetFileAccess();
  for (auto _ : state) {
    for (int i = 0; i < kFiles; ++i) {
      std::string data;
      access->ReadWholeFile((pak ? CorvaneBench::PakName(i) : CorvaneBench::DiskName(i)).c_str(), data);
      benchmark::DoNotOptimize(data.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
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
  for (auto _ : state) {
    g_iLoaded = 0;
    for (BenchResource* m : masters) m->Load();
    // Loads need nothing of the main thread: it only waits.
    while (g_iLoaded.load() < kFiles || g_pLoader->GetRequestCount() > 0 || g_pLoader->GetLoadsRunning() > 0)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    state.PauseTiming();
    UnloadAll(masters);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
  state.SetLabel(pak ? "archive" : "disk");
}

void BM_Loader_Throughput(benchmark::State& state) { RunLoads(state, 0); }
void BM_Loader_Paced(benchmark::State& state) { RunLoads(state, 4); }

// ---------------------------------------------------------------------------
// The longest main-thread frame during a burst of loads and unloads.

void BM_Loader_BurstMainThreadStall(benchmark::State& state) {
  g_pLoader->SetNumThreads(4);
  g_pLoader->SetLoadDelay(0);
  g_iUnloadSpinNs = 40000;
  int64_t worst = 0;
  int64_t frames = 0;
  bool flip = false;
  // The first set starts loaded.
  g_iLoaded = 0;
  for (BenchResource* m : g_aBurstA) m->Load();
  while (g_iLoaded.load() < kBurst) g_pLoader->Update();
  for (auto _ : state) {
    const std::vector<BenchResource*>& loaded = flip ? g_aBurstB : g_aBurstA;
    const std::vector<BenchResource*>& next = flip ? g_aBurstA : g_aBurstB;
    flip = !flip;
    g_iLoaded = 0;
    for (BenchResource* m : loaded) g_pLoader->Unload(m);
    for (BenchResource* m : next) m->Load();
    while (g_iLoaded.load() < kBurst || g_pLoader->GetUnloadListSize() > 0 || g_pLoader->GetRequestCount() > 0 ||
           g_pLoader->GetLoadsRunning() > 0) {
      g_pLoader->Update();
      worst = std::max(worst, g_pLoader->GetLastUpdateMicroseconds());
      ++frames;
      // The rest of a short frame.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const std::vector<BenchResource*>& last = flip ? g_aBurstB : g_aBurstA;
  g_iUnloadSpinNs = 0;
  UnloadAll(last);
  state.counters["max_frame_us"] = static_cast<double>(worst);
  state.counters["budget_us"] = static_cast<double>(Corvane::ResourceLoader::FRAME_BUDGET_US);
  state.counters["budget_ratio"] = static_cast<double>(worst) / Corvane::ResourceLoader::FRAME_BUDGET_US;
  state.counters["frames_per_burst"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_Reference_ReadOnCallingThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Loader_Throughput)
    ->ArgsProduct({{1, 4, 8}, {0, 1}})
    ->ArgNames({"threads", "archive"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Loader_Paced)
    ->Args({4, 0})
    ->ArgNames({"threads", "archive"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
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
