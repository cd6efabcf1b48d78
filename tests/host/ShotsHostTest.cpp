// Shots drawn in the demo mission on the OpenGL device: a beam of the demo
// beam gun held across the game camera's view shows its material's colour
// along its line and nowhere else on screen. On the null device: the decal
// index ring's locks of the device's index buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/render/BasicMaterial.h"
#include "game/app/RendererTalvor.h"
#include "platform/d3d9/D3D9.h"

#include "engine/foundation/Math.h"
#include "engine/render/Material.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/Game.h"
#include "game/weapons/ShootManager.h"
#include "game/weapons/Weapon.h"
#include "host/EngineHost.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

// Demo/Beam's diffuse is magenta (1, 0, 1).
bool IsMagenta(uint32_t pixel) {
  const uint32_t r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return r > 235 && b > 235 && g < 20;
}

struct ScreenPoint {
  float x = 0, y = 0;
};

ScreenPoint Project(const Vector3& world, const Matrix& viewProjection, uint32_t width, uint32_t height) {
  const Vector3 p = Vector3TransformCoord(world, viewProjection);
  return {(p.x + 1.0f) * 0.5f * float(width), (1.0f - p.y) * 0.5f * float(height)};
}

TEST(ShotsHost, ABeamShowsItsColourWhereItFliesAndNowhereElse) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.frames = kUntilTheTestEnds;
  options.pngPath = (std::filesystem::temp_directory_path() / "corvane-host-beam.png").string();
  WaitLimit limit(std::chrono::seconds(90));

  BeamRecord* beam = nullptr;
  Vector3 start, end, up;
  Matrix viewProjection;
  uint64_t placedFrames = 0;
  BusyWatch busy;
  options.onFrame = [&](uint64_t frame) {
    if (!limit.Waiting("the mission in play and the beam's material loaded")) return false;
    Game* game = Game::Get();
    ShootManager* shots = ShootManager::Get();
    WeaponManager* weapons = WeaponManager::Get();
    if (!game || !shots || !weapons || game->GetState() != GS_GAME || !game->IsMapReady()) return true;
    Scene* scene = SceneManager::Get() ? SceneManager::Get()->GetCurrentScene() : nullptr;
    auto* camera = scene ? dynamic_cast<Camera*>(scene->GetActiveCamera()) : nullptr;
    auto* gun = dynamic_cast<Weapon*>(weapons->Find("Demo/BeamGun"));
    auto* material = MaterialManager::Get() ? MaterialManager::Get()->Find("Demo/Beam") : nullptr;
    if (!camera || !gun || !material) return true;
    // Across the view, 8 m ahead of the camera, level with the ground.
    const Matrix eye = MatrixInverse(camera->GetViewMatrix());
    const Vector3 right(eye.m[0][0], 0.0f, eye.m[0][2]);
    const Vector3 forward(eye.m[2][0], eye.m[2][1], eye.m[2][2]);
    const Vector3 position(eye.m[3][0], eye.m[3][1], eye.m[3][2]);
    up = Vector3(eye.m[1][0], eye.m[1][1], eye.m[1][2]);
    const Vector3 centre = position + forward * 8.0f;
    const Vector3 across = Vector3Normalized(right) * 2.0f;
    start = centre - across;
    end = centre + across;
    viewProjection = camera->GetViewProjectionMatrix();
    if (!beam) beam = shots->AddBeam(gun, start, end, 1.0f);
    if (!beam) return false;
    // Held where it is, at full strength.
    beam->vOrigin = start;
    beam->vEnd = end;
    beam->fTimeLeft = 50.0f;
    // Thirty frames in place once its material has loaded, and the shaders' compiles done.
    const bool quiet = busy.QuietFor(frame, 5);
    if (!material->IsLoaded()) return true;
    return ++placedFrames < 30 || !quiet;
  };
  const HostResult result = RunHost(options);
  ASSERT_TRUE(result.error.empty()) << result.error;
  ASSERT_NE(beam, nullptr) << "the mission never started";
  ASSERT_GT(result.width, 0u);
  ASSERT_GE(placedFrames, 30u);

  const ScreenPoint a = Project(start, viewProjection, result.width, result.height);
  const ScreenPoint b = Project(end, viewProjection, result.width, result.height);
  const ScreenPoint mid = Project((start + end) * 0.5f, viewProjection, result.width, result.height);
  // Along the beam: its colour at the middle (a pixel or two either way).
  bool seen = false;
  for (int dy = -2; dy <= 2 && !seen; ++dy)
    for (int dx = -2; dx <= 2 && !seen; ++dx)
      seen = IsMagenta(result.Pixel(uint32_t(std::clamp(int(mid.x) + dx, 0, int(result.width) - 1)),
                                    uint32_t(std::clamp(int(mid.y) + dy, 0, int(result.height) - 1))));
  EXPECT_TRUE(seen) << std::hex << "middle of the beam: " << result.Pixel(uint32_t(mid.x), uint32_t(mid.y));

  // Nowhere else: every pixel of the beam's colour lies near the segment a-b.
  const ScreenPoint above = Project((start + end) * 0.5f + up * 1.0f, viewProjection, result.width, result.height);
  const float margin = std::max(6.0f, std::hypot(above.x - mid.x, above.y - mid.y) * 0.6f);
  uint32_t near = 0, far = 0, farX = 0, farY = 0;
  const float abx = b.x - a.x, aby = b.y - a.y, ab2 = std::max(abx * abx + aby * aby, 1.0f);
  for (uint32_t y = 0; y < result.height; ++y)
    for (uint32_t x = 0; x < result.width; ++x) {
      if (!IsMagenta(result.Pixel(x, y))) continue;
      const float t = std::clamp(((float(x) - a.x) * abx + (float(y) - a.y) * aby) / ab2, 0.0f, 1.0f);
      const float dist = std::hypot(float(x) - (a.x + abx * t), float(y) - (a.y + aby * t));
      if (dist > margin) farX = x, farY = y;
      (dist <= margin ? near : far) += 1;
    }
  EXPECT_GT(near, uint32_t(std::hypot(abx, aby))) << "the beam is drawn along its whole length";
  EXPECT_EQ(far, 0u) << "the beam's colour away from it, the last at " << farX << ", " << farY;
}

// Records only the calls of the thread that turned it on: the render thread
// may draw the last frame meanwhile.
struct LockTrace {
  std::atomic<bool> recording{false};
  std::thread::id thread;
  std::vector<uint32_t> flags;
  uint32_t draws = 0;
};

void OnLock(Platform::D3D9::D3D9Call call, uint32_t detail, void* user) {
  auto* trace = static_cast<LockTrace*>(user);
  if (!trace->recording || std::this_thread::get_id() != trace->thread) return;
  if (call == Platform::D3D9::D3D9Call::LockBuffer) trace->flags.push_back(detail);
  if (call == Platform::D3D9::D3D9Call::DrawPrimitive) ++trace->draws;
}

// Runs the demo mission on the null device with the trace on; step runs
// each frame once the game is in play and answers whether to go on. False
// when the mission never started or the program did not end cleanly.
bool RunTraced(LockTrace& trace, const std::function<bool()>& step) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.commandLine = "+map demo";
  options.openGL = false;
  options.frames = kUntilTheTestEnds;
  WaitLimit limit(std::chrono::seconds(90));
  bool stepped = false;
  options.onFrame = [&](uint64_t) {
    if (!limit.Waiting(stepped ? "the traced steps" : "the demo mission in play")) return false;
    Game* game = Game::Get();
    if (!game || game->GetState() != GS_GAME || !ShootManager::Get()) return true;
    stepped = true;
    trace.thread = std::this_thread::get_id();
    return step();
  };
  Platform::D3D9::SetCallTrace(&OnLock, &trace);
  const HostResult result = RunHost(options);
  Platform::D3D9::SetCallTrace(nullptr, nullptr);
  return stepped && result.exitStatus == 0;
}

// A full ring discards at the front; a call that would pass the end starts
// again at the front with a discard; the next appends without overwriting; a
// count above the ring is refused, logged, and locks nothing.
TEST(ShotsHost, TheDecalRingLocksTheDevicesIndexBufferDiscardingOnlyAtTheFront) {
  LockTrace trace;
  std::vector<int32_t> results;
  bool logged = false, done = false;
  int32_t positionAfter = -1;
  const bool ran = RunTraced(trace, [&] {
    ShootManager* shots = ShootManager::Get();
    if (!shots->GetDecalIndexBuffer()) return true;
    const std::vector<uint16_t> indices(ShootManager::DECAL_INDEX_COUNT + 1, 7);
    Corvane::Test::ScopedLogCapture log;
    trace.recording = true;
    results.push_back(shots->FillDecalIB(ShootManager::DECAL_INDEX_COUNT, indices.data()));
    results.push_back(shots->FillDecalIB(6, indices.data()));
    results.push_back(shots->FillDecalIB(6, indices.data()));
    results.push_back(shots->FillDecalIB(ShootManager::DECAL_INDEX_COUNT + 1, indices.data()));
    trace.recording = false;
    logged = log.Contains("ShootManager::FillDecalIB(110)->ERROR: count > Index buffer size");
    positionAfter = shots->GetDecalIndexPosition();
    done = true;
    return false;
  });
  EXPECT_TRUE(ran) << "the demo mission never started or did not end cleanly";
  ASSERT_TRUE(done);
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 6, -1}));
  using namespace Platform::D3D9;
  EXPECT_EQ(trace.flags, (std::vector<uint32_t>{uint32_t(D3DLOCK_DISCARD), uint32_t(D3DLOCK_DISCARD),
                                                uint32_t(D3DLOCK_NOOVERWRITE)}));
  EXPECT_TRUE(logged);
  EXPECT_EQ(positionAfter, 12) << "the refused call leaves the ring where it was";
}

// Bullets of materials A, B, A in three slots in a row reach the device as
// three draws: a batch ends at the first bullet of another material.
TEST(ShotsHost, BulletsOfMaterialsABAAreThreeDrawsOnTheDevice) {
  LockTrace trace;
  uint32_t withBullets = 0, without = 0;
  bool done = false;
  Weapon *a = nullptr, *b = nullptr;
  const bool ran = RunTraced(trace, [&] {
    ShootManager* shots = ShootManager::Get();
    RendererTalvor* renderer = RendererTalvor::Get();
    if (!renderer) return false;
    MaterialManager* materials = MaterialManager::Get();
    auto* tracer = dynamic_cast<BasicMaterial*>(materials->Find("Demo/Tracer"));
    auto* red = dynamic_cast<BasicMaterial*>(materials->Find("Demo/Red"));
    if (!tracer || !red) return false;
    if (!a) {
      a = dynamic_cast<Weapon*>(WeaponManager::Get()->GetOrCreate("Test/TracerBullets", "Weapon"));
      b = dynamic_cast<Weapon*>(WeaponManager::Get()->GetOrCreate("Test/RedBullets", "Weapon"));
      if (!a || !b) return false;
      SetProperty(Variant(static_cast<Scriptable*>(tracer)), a, "BulletMaterial");
      SetProperty(Variant(static_cast<Scriptable*>(red)), b, "BulletMaterial");
      for (Weapon* w : {a, b}) SetProperty(Variant::Enum(0), w, "Shell");
    }
    Resource::Touch(tracer);
    Resource::Touch(red);
    if (!tracer->isReady() || !red->isReady()) return true;
    Platform::D3D9::IDirect3DDevice9* device = renderer->GetDevice();
    auto drawsOfRender = [&] {
      renderer->ResetStates(false);
      device->BeginScene();
      trace.draws = 0;
      trace.recording = true;
      shots->Render();
      trace.recording = false;
      device->EndScene();
      return trace.draws;
    };
    shots->ClearAll();
    without = drawsOfRender();
    for (Weapon* w : {a, b, a}) shots->AddBullet(w, Vector3(0, 1, 0), Vector3(0, 1, 5), 1.0f, nullptr);
    withBullets = drawsOfRender();
    shots->ClearAll();
    // Nothing reached the device: its draws are not ready yet (the first
    // frames of play may come before the first frame drawn). Again later.
    if (withBullets == 0) return true;
    done = true;
    return false;
  });
  EXPECT_TRUE(ran) << "the demo mission never started or did not end cleanly";
  ASSERT_TRUE(done);
  EXPECT_EQ(withBullets - without, 3u) << "one draw per run of one material (the rest are laser sights)";
}

}  // namespace
}  // namespace CorvaneTest
