// The shoot manager's drawing on the null device, in the demo mission: 4096
// bullets with their 4096 trails and 512 beams (and the player's laser sight)
// drawn by ShootManager::Render, against the same number of vertices (the
// same layout, positions from the records) emitted in one immediate batch per
// material after the material's Apply. The null device does no drawing, so
// the time is ours; both sides draw once per batch ("manager_draws" and
// "plain_draws").
//
// "render_vs_batches": our time over the plain batches' (goal <= 1.5).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Math.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "game/app/Game.h"
#include "game/app/RendererTalvor.h"
#include "game/characters/Character.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/Weapon.h"
#include "host/EngineHost.h"

namespace {

using namespace Corvane;
using CorvaneBench::ThreadCpuMs;
using CorvaneBench::LoadLimit;

struct Batch {
  Material* material = nullptr;
  int32_t primitive = 3;  // the immediate renderer's triangle list; 4 a strip
  std::vector<Vector3> positions;
};

Material* MasterOf(ResourceInstance* slot) { return slot ? dynamic_cast<Material*>(slot->GetMaster()) : nullptr; }

std::vector<Batch> g_aBatches;

bool Fill() {
  ShootManager* shots = ShootManager::Get();
  WeaponManager* weapons = WeaponManager::Get();
  Weapon* gun = weapons ? weapons->FindWeapon("Desert_Eagle") : nullptr;
  Weapon* beamGun = weapons ? weapons->FindWeapon("Demo/BeamGun") : nullptr;
  if (!shots || !gun || !beamGun) return false;
  SetProperty(Variant::Enum(0), gun, "Shell");
  SetProperty(Variant(1000.0f), gun, "Range");
  SetProperty(Variant(1.0e6f), gun, "BulletTrailLifeTime");
  shots->ClearAll();
  for (uint32_t i = 0; i < ShootManager::BULLET_COUNT; ++i) {
    const float a = float(i % 16u) * 0.39269908f;
    const Vector3 from(float((i * 37u) % 80u) - 40.0f, 1.0f, float((i * 53u) % 40u) - 20.0f);
    shots->AddBullet(gun, from, from + Vector3(std::cos(a), 0.0f, std::sin(a)), 1.0f, nullptr);
  }
  for (uint32_t i = 0; i < ShootManager::BEAM_COUNT; ++i) {
    const Vector3 from(float(i % 32u) * 2.0f - 32.0f, 1.0f, float(i / 32u) * 2.0f - 16.0f);
    shots->AddBeam(beamGun, from, from + Vector3(0.0f, 0.0f, 10.0f), 1.0e6f);
  }
  // The reference: every vertex the manager emits, in one batch per material.
  Batch bullets{MasterOf(gun->GetBulletMaterial()), 3, {}};
  Batch trails{MasterOf(gun->GetBulletTrailMaterial()), 3, {}};
  Batch beams{MasterOf(beamGun->GetBeamMaterial()), 4, {}};
  for (uint32_t i = 0; i < ShootManager::BULLET_COUNT; ++i) {
    const BulletRecord& bullet = shots->GetBullet(i);
    for (int k = 0; k < 3; ++k) bullets.positions.push_back(bullet.vPosition);
  }
  for (uint32_t i = 0; i < ShootManager::TRAIL_COUNT; ++i) {
    if (!shots->IsTrailLive(i)) continue;
    const TrailRecord& trail = shots->GetTrail(i);
    for (int k = 0; k < 3; ++k) trails.positions.push_back(trail.vTail), trails.positions.push_back(trail.vHead);
  }
  const float steps = float(std::max(beamGun->GetBeamSteps(), 1));
  for (uint32_t i = 0; i < ShootManager::BEAM_COUNT; ++i) {
    const BeamRecord& beam = shots->GetBeam(i);
    const float length = Vector3Length(beam.vEnd - beam.vOrigin);
    const float step = std::max(length / steps, 0.1f);
    for (float s = 0.0f; s <= length + 0.1f; s += step)
      beams.positions.push_back(beam.vOrigin), beams.positions.push_back(beam.vEnd);
    beams.positions.push_back(beam.vEnd), beams.positions.push_back(beam.vEnd);
  }
  // The players' laser sights, a quad each at the weapon's muzzle.
  Batch sights{dynamic_cast<Material*>(MaterialManager::Get()->Find("FX/Weapons/Laser")), 3, {}};
  for (int32_t s = 0; s < Game::SLOT_COUNT; ++s) {
    auto* character = dynamic_cast<Character*>(Game::Get()->GetSlot(s).GetCharacter());
    if (ShootManager::LaserSightScale(character) <= 0.0f) continue;
    for (int k = 0; k < 6; ++k) sights.positions.push_back(character->GetPos());
  }
  g_aBatches = {bullets, trails, beams};
  if (sights.material && !sights.positions.empty()) g_aBatches.push_back(sights);
  for (const Batch& batch : g_aBatches)
    if (!batch.material) return false;
  return true;
}

void PlainBatches() {
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  for (const Batch& batch : g_aBatches) {
    Resource::Touch(batch.material);
    if (!batch.material->Apply(nullptr)) continue;
    immediate->Begin(batch.primitive);
    immediate->SetColor(1.0f, 1.0f, 1.0f, 1.0f);
    float v = 0.0f;
    for (const Vector3& p : batch.positions) {
      immediate->SetTexCoord(0.5f, v);
      immediate->AddVertex(p);
      v += 0.001f;
    }
    immediate->End();
  }
}

void BM_ShootManagerRenderVsPlainBatches(benchmark::State& state) {
  RendererTalvor* renderer = RendererTalvor::Get();
  Platform::D3D9::IDirect3DDevice9* device = renderer->GetDevice();
  ShootManager* shots = ShootManager::Get();
  double managerMs = 0.0, plainMs = 0.0;
  uint64_t managerDraws = 0, plainDraws = 0;
  size_t vertices = 0;
  for (const Batch& batch : g_aBatches) vertices += batch.positions.size();
  for (auto _ : state) {
    renderer->ResetStates(false);
    device->BeginScene();
    const uint64_t draws = device->GetCallCount(Platform::D3D9::D3D9Call::DrawPrimitive);
    double start = ThreadCpuMs();
    shots->Render();
    managerMs += ThreadCpuMs() - start;
    const uint64_t between = device->GetCallCount(Platform::D3D9::D3D9Call::DrawPrimitive);
    start = ThreadCpuMs();
    PlainBatches();
    plainMs += ThreadCpuMs() - start;
    managerDraws = between - draws;
    plainDraws = device->GetCallCount(Platform::D3D9::D3D9Call::DrawPrimitive) - between;
    device->EndScene();
  }
  const ShootManager::LiveCounts live = shots->CountLive();
  CorvaneBench::ForScale(state, "bullets", double(live.uBullets));
  CorvaneBench::ForScale(state, "trails", double(live.uTrails));
  CorvaneBench::ForScale(state, "beams", double(live.uBeams));
  CorvaneBench::ForScale(state, "vertices", double(vertices));
  // Both draw once per batch; equal counts show the same batches.
  CorvaneBench::ForScale(state, "manager_draws", double(managerDraws));
  CorvaneBench::ForScale(state, "plain_draws", double(plainDraws));
  CorvaneBench::AtMost(state, "render_vs_batches", managerMs / plainMs, 1.5);
}
BENCHMARK(BM_ShootManagerRenderVsPlainBatches)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  CorvaneTest::HostOptions options = CorvaneTest::ProgramOnNullDevice(SHOT_BENCH_DATA_DIR, 20000);
  bool ran = false;
  const LoadLimit load;
  options.onFrame = [&](uint64_t frame) {
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !game->IsMapReady()) return load.Waiting();
    if (!Fill()) return false;
    // The materials load over the frames after their first use; the records
    // are filled again once they have, and stay as they are while measured.
    bool ready = true;
    for (const Batch& batch : g_aBatches) {
      Resource::Touch(batch.material);
      if (auto* basic = dynamic_cast<BasicMaterial*>(batch.material)) ready = ready && basic->isReady();
    }
    if (!ready) return load.Waiting();
    if (!Fill()) return false;
    benchmark::RunSpecifiedBenchmarks();
    ran = true;
    return false;
  };
  CorvaneTest::RunHost(options);
  benchmark::Shutdown();
  if (!ran) {
    std::fprintf(stderr, "the demo mission never started, or its weapons or materials are missing\n");
    return 1;
  }
  return 0;
}
