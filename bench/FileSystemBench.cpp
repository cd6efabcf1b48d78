// File system benchmarks: reading files whole from disk and from an archive
// through the file system, each next to a reference measured in the same run
// (plain fread of the same file, a bare libzip read of the same entry), so the
// ratio is what to read. The 16- and 17-thread archive cases show readers
// waiting for one of the 16 handles.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchData.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/resources/FileSystem.h"

namespace {

constexpr int kFiles = 32;
constexpr size_t kFileSize = 64 * 1024;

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
// Whole files from disk

void BM_Disk_Fread(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    FILE* f = std::fopen((g_sRoot + CorvaneBench::DiskName(i++ % kFiles)).c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    void* data = std::malloc(static_cast<size_t>(size));
    benchmark::DoNotOptimize(std::fread(data, 1, static_cast<size_t>(size), f));
    std::fclose(f);
    std::free(data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_Disk_FileSystem(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    Corvane::File* f = g_pFs->Open(CorvaneBench::DiskName(i++ % kFiles).c_str(), 0);
    benchmark::DoNotOptimize(f->GetData());
    f->Delete();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// ---------------------------------------------------------------------------
// Whole entries from an archive: one libzip handle per thread against the
// file system's shared handles (which first look on disk).

void BM_Archive_Libzip(benchmark::State& state) {
  int error = 0;
  zip_t* za = zip_open((g_sRoot + "bench.pak").c_str(), ZIP_RDONLY, &error);
  int i = state.thread_index();
  for (auto _ : state) {
    const zip_int64_t index = zip_name_locate(za, CorvaneBench::PakName(i++ % kFiles).c_str(), ZIP_FL_NOCASE);
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(index), 0, &st);
    void* data = std::malloc(st.size);
    zip_file_t* zf = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
    benchmark::DoNotOptimize(zip_fread(zf, data, st.size));
    zip_fclose(zf);
    std::free(data);
  }
  zip_discard(za);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_Archive_FileSystem(benchmark::State& state) {
  int i = state.thread_index();
  for (auto _ : state) {
    Corvane::File* f = g_pFs->Open(CorvaneBench::PakName(i++ % kFiles).c_str(), 0);
    benchmark::DoNotOptimize(f->GetData());
    f->Delete();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(BM_Disk_Fread)->MinTime(0.1)->UseRealTime();
BENCHMARK(BM_Disk_FileSystem)->MinTime(0.1)->UseRealTime();
BENCHMARK(BM_Archive_Libzip)->Threads(1)->Threads(8)->Threads(16)->Threads(17)->MinTime(0.1)->UseRealTime();
BENCHMARK(BM_Archive_FileSystem)->Threads(1)->Threads(8)->Threads(16)->Threads(17)->MinTime(0.1)->UseRealTime();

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
