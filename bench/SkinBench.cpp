// Skinned-model benchmarks, on the demo rig.
//
// Update: 300 instances each advance a walk and an idle track, pose their
// Cal3D skeleton through our mixer and build their bone rows. "us_per_instance"
// is the median over the iterations of one instance's update (CPU time).
//
// Software skinning: Cal3D's CPU skinning of one instance against a plain loop
// that moves the same vertices by the same bone rows. "skin_vs_plain" is the
// median of our CPU time over the plain loop's, iteration by iteration.
#include <benchmark/benchmark.h>
#include <unistd.h>


#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/FileAccess.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/models/SkinModel.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/models/SkinModelManager.h"
#include "support/MemoryFileAccess.h"
#include "tools/makedemo/DemoRig.h"

using namespace Corvane;

namespace {

struct SkinWorld {
  Test::MemoryFileAccess files;
  Plugins* root = nullptr;
  SkinModelCal* master = nullptr;
  std::vector<SkinModelInstanceCal*> instances;

  explicit SkinWorld(size_t count) {
    SetFileAccess(&files);
    // The rig is written to a folder of its own, read into memory and the folder removed.
    char pattern[] = "/tmp/corvane-skinbench-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    const std::string dir = made ? made : "";
    if (!dir.empty()) WriteDemoRig(dir);
    for (const char* f : {"rig.csf", "rig.cmf", "idle.caf", "walk.caf", "rig.txt"}) {
      std::ifstream in(dir + "/models/rig/" + f, std::ios::binary);
      std::stringstream ss;
      ss << in.rdbuf();
      files.m_Files[std::string("models/rig/") + f] = ss.str();
    }
    std::error_code error;
    if (!dir.empty()) std::filesystem::remove_all(dir, error);
    ResetTypeRegistry();
    root = new Plugins();
    SkinModelManager* manager = RegisterPlugin<SkinModelManager>(root);
    RegisterPlugin<SkinModelCal>(manager);
    RegisterPlugin<SkinModelInstanceCal>(manager);
    BuildTypeMatrix();
    root->CollectPlugins();
    root->Init();
    master = new SkinModelCal();
    master->StoreFile(0, "models/rig/rig.txt");
    master->onLoad();
    for (size_t i = 0; i < count; ++i) {
      auto* inst = new SkinModelInstanceCal();
      master->InitInstance(inst);
      inst->Init();
      inst->onLoad();
      inst->BlendAnimation(1, 0.7f, 0.2f, true, 0.0f);
      inst->BlendAnimation(0, 0.3f, 0.2f, true, 0.0f);
      inst->StepTracks(0.01f * static_cast<float>(i % 50));
      instances.push_back(inst);
    }
  }
  ~SkinWorld() {
    for (SkinModelInstanceCal* i : instances) {
      i->onUnload();
      i->Delete();
    }
    master->onUnload();
    master->Delete();
    root->onPreUninit();
    root->Uninit();
    root->Delete();
    SetFileAccess(nullptr);
  }
};

void BM_SkinnedInstanceUpdate(benchmark::State& state) {
  SkinWorld world(300);
  std::vector<double> perInstance;
  for (auto _ : state) {
    const double start = CorvaneBench::ThreadCpuMs();
    for (SkinModelInstanceCal* inst : world.instances) {
      inst->PoseAndSkin(1.0f / 60.0f, inst->StepTracks(1.0f / 60.0f));
      inst->ComputeBoneMatrices(true);
    }
    perInstance.push_back((CorvaneBench::ThreadCpuMs() - start) * 1e3 / static_cast<double>(world.instances.size()));
  }
  // 300 instances' update within a fifth of a 60 Hz frame.
  CorvaneBench::AtMost(state, "us_per_instance", CorvaneBench::Median(perInstance), 11.0, " us");
}
BENCHMARK(BM_SkinnedInstanceUpdate)->Unit(benchmark::kMillisecond);

void BM_SoftwareSkinning(benchmark::State& state) {
  SkinWorld world(1);
  SkinModelInstanceCal* inst = world.instances[0];
  inst->PoseAndSkin(0.1f, inst->StepTracks(0.1f));
  inst->ComputeBoneMatrices(true);
  uint32_t count = 0;
  const Vector3* positions = world.master->GetVertexPositions(count, 0);
  std::vector<float> bind(static_cast<size_t>(count) * 3), plain(bind.size()), skinned;
  for (uint32_t v = 0; v < count; ++v) {
    bind[v * 3] = -positions[v].x;
    bind[v * 3 + 1] = positions[v].z;
    bind[v * 3 + 2] = -positions[v].y;
  }
  const std::vector<float>& rows = inst->GetBoneRows(0);
  CorvaneBench::SideBySide sides;
  size_t vertices = 0;
  for (auto _ : state) {
    double start = CorvaneBench::ThreadCpuMs();
    for (int k = 0; k < 100; ++k) vertices += inst->SkinSoftware(skinned);
    const double ours = CorvaneBench::ThreadCpuMs() - start;
    start = CorvaneBench::ThreadCpuMs();
    for (int k = 0; k < 100; ++k)
      for (uint32_t v = 0; v < count; ++v) {
        const float* r = &rows[(v % 3) * 12];
        const float* p = &bind[v * 3];
        for (int c = 0; c < 3; ++c) plain[v * 3 + c] = r[c * 4] * p[0] + r[c * 4 + 1] * p[1] + r[c * 4 + 2] * p[2] + r[c * 4 + 3];
      }
    benchmark::DoNotOptimize(plain.data());
    sides.Add(ours, CorvaneBench::ThreadCpuMs() - start);
  }
  double oursMs = 0.0;
  for (double ms : sides.first) oursMs += ms;
  CorvaneBench::ForScale(state, "vertices_per_s", oursMs > 0.0 ? static_cast<double>(vertices) / oursMs * 1e3 : 0.0);
  // Cal3D's skinning blends every influence of a vertex where the plain loop
  // applies one bone: at most three times its time.
  CorvaneBench::AtMost(state, "skin_vs_plain", sides.Ratio(), 3.0);
}
BENCHMARK(BM_SoftwareSkinning)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
