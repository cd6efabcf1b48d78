// File system benchmarks: reading files whole from disk and from an archive
// through the file system, against a reference in the same run (plain fread
// of the same file; a bare libzip read of the same entry on a handle of the
// reader's own). The two sides alternate in short phases, which side goes
// first alternating too, so that other load on the machine falls on both
// alike; in a phase every reader thread makes the same number of reads of
// that side. Read "fs_vs_reference", the median over the iterations of the
// file system's phase time over the reference's (above 1: slower). The 16-
// and 17-thread archive cases show readers waiting for one of the file
// system's 16 archive handles.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BenchData.h"
#include "BenchGoals.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/filesystem/FileSystem.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFiles = 32;
constexpr size_t kFileSize = 64 * 1024;
constexpr int kReadsPerPhase = 8;  // per thread

CorvaneBench::BenchData g_Data;
std::string g_sRoot;
Corvane::Plugins* g_pRoot = nullptr;
Corvane::FileSystem* g_pFs = nullptr;

bool Setup() {
  if (!g_Data.Create("corvane-bench", kFiles, kFileSize)) return false;
  g_sRoot = g_Data.Root();
  Corvane::ResetTypeRegistry();
  g_pRoot = new Corvane::Plugins();
  Corvane::FileSystem::SetRootOverride(g_sRoot.c_str());
  g_pFs = Corvane::RegisterPlugin<Corvane::FileSystem>(g_pRoot);
  Corvane::BuildTypeMatrix();
  g_pFs->Init();
  return true;
}

void Teardown() {
  if (g_pFs) g_pFs->Uninit();
  if (g_pRoot) g_pRoot->Delete();
  g_Data.Remove();
}

// ---------------------------------------------------------------------------
// One read of each side

enum Side : int { REFERENCE = 0, FILE_SYSTEM = 1 };

void ReadDiskReference(int i) {
  FILE* f = std::fopen((g_sRoot + CorvaneBench::DiskName(i % kFiles)).c_str(), "rb");
  if (!f) return;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  void* data = std::malloc(static_cast<size_t>(size));
  benchmark::DoNotOptimize(std::fread(data, 1, static_cast<size_t>(size), f));
  std::fclose(f);
  std::free(data);
}

void ReadArchiveReference(zip_t* za, int i) {
  const zip_int64_t index = zip_name_locate(za, CorvaneBench::PakName(i % kFiles).c_str(), ZIP_FL_NOCASE);
  zip_stat_t st;
  if (index < 0 || zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st) != 0) return;
  void* data = std::malloc(st.size);
  zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
  benchmark::DoNotOptimize(zip_fread(zf, data, st.size));
  zip_fclose(zf);
  std::free(data);
}

void ReadThroughFileSystem(const std::string& name) {
  Corvane::File* f = g_pFs->Open(name.c_str(), 0);
  if (!f) return;
  benchmark::DoNotOptimize(f->GetData());
  f->Delete();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// ---------------------------------------------------------------------------
// Alternating phases: reader threads live for the whole benchmark and wait at
// a barrier; the benchmark thread names the side of the next phase, releases
// them and times the phase until they all arrive again.

void RunAlternating(benchmark::State& state, bool archive) {
  const int threads = static_cast<int>(state.range(0));
  std::barrier sync(threads + 1);
  std::atomic<int> side{REFERENCE};
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < threads; ++t) {
    readers.emplace_back([&, t] {
      int error = 0;
      zip_t* za = archive ? zip_open((g_sRoot + "bench.pak").c_str(), ZIP_RDONLY, &error) : nullptr;
      int i = t;
      for (;;) {
        sync.arrive_and_wait();
        if (stop.load()) break;
        const bool reference = side.load() == REFERENCE;
        for (int k = 0; k < kReadsPerPhase; ++k, ++i) {
          if (reference && archive) ReadArchiveReference(za, i);
          else if (reference) ReadDiskReference(i);
          else ReadThroughFileSystem(archive ? CorvaneBench::PakName(i % kFiles) : CorvaneBench::DiskName(i % kFiles));
        }
        sync.arrive_and_wait();
      }
      if (za) zip_discard(za);
    });
  }
  double total[2] = {0.0, 0.0};
  std::vector<double> ratios;
  int64_t iteration = 0;
  for (auto _ : state) {
    double phase[2] = {0.0, 0.0};
    for (int step = 0; step < 2; ++step) {
      const int s = static_cast<int>((iteration + step) % 2);
      side = s;
      const auto start = Clock::now();
      sync.arrive_and_wait();  // the readers start
      sync.arrive_and_wait();  // and are all done
      phase[s] = std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.SetIterationTime(phase[REFERENCE] + phase[FILE_SYSTEM]);
    total[REFERENCE] += phase[REFERENCE];
    total[FILE_SYSTEM] += phase[FILE_SYSTEM];
    ratios.push_back(phase[FILE_SYSTEM] / phase[REFERENCE]);
    ++iteration;
  }
  stop = true;
  sync.arrive_and_wait();
  for (std::thread& reader : readers) reader.join();

  const double reads = static_cast<double>(iteration) * threads * kReadsPerPhase;
  const std::string group = std::string(archive ? "archive " : "disk ") + std::to_string(threads);
  CorvaneBench::ForScale(state, "reference_MBps", reads * kFileSize / total[REFERENCE] / 1e6, " MB/s", group.c_str());
  CorvaneBench::ForScale(state, "fs_MBps", reads * kFileSize / total[FILE_SYSTEM] / 1e6, " MB/s", group.c_str());
  // The file system's lookup, locks and handle pool add at most a quarter to a
  // bare read of the same bytes.
  CorvaneBench::AtMost(state, "fs_vs_reference", Median(ratios), 1.25, "", group.c_str());
  state.SetLabel(archive ? "archive: libzip vs file system" : "disk: fread vs file system");
}

void BM_Disk_Alternating(benchmark::State& state) { RunAlternating(state, false); }
void BM_Archive_Alternating(benchmark::State& state) { RunAlternating(state, true); }

BENCHMARK(BM_Disk_Alternating)->ArgName("threads")->Arg(1)->MinTime(0.5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Archive_Alternating)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(8)
    ->Arg(16)
    ->Arg(17)
    ->MinTime(1.0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!Setup()) {
    std::fprintf(stderr, "bench_filesystem: cannot set up the data folder\n");
    Teardown();
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  Teardown();
  return 0;
}
