// Physics benchmarks.
//
// Frame: 200 character circles walking in the 2D world, 500 boxes falling onto
// a 256 x 256 height field, and 2 ms of other main-thread work per frame (the
// frame's drawing). "Main" steps the worlds on the main thread before that
// work; "Threaded" steps them on the renderer task's thread while it runs.
// Read "frame_ms" of both; Threaded reports "main_vs_threaded", the main-thread
// frame time over the threaded one measured in the same run (above 1: the
// threaded step hides the physics behind the frame's work).
//
// Rays: closest-hit rays through the manager against the library's own call
// on the same world (Bullet's rayTest with its closest-hit callback, Box2D's
// RayCast with a closest-hit callback). "layer_vs_library" is our time over the
// library's: the overhead of the layer (lock, filter, conversions), the median
// of the iterations' ratios of CPU times.
#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>
#include <box2d/box2d.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/physics/PhysicShapes.h"
#include "engine/render/Renderer.h"

using namespace Corvane;

namespace {

using Clock = std::chrono::steady_clock;
using CorvaneBench::ThreadCpuMs;

struct PhysicsScene {
  Plugins* pRoot = nullptr;
  PhysicManagerBullet* pManager = nullptr;
  Renderer* pRenderer = nullptr;
  std::vector<std::unique_ptr<PhysicRigidBodyBullet>> aBodies;
  std::vector<b2Body*> aCircles;

  PhysicsScene() {
    ResetTypeRegistry();
    pRoot = new Plugins();
    pManager = RegisterPlugin<PhysicManagerBullet>(pRoot);
    pRenderer = RegisterPlugin<Renderer>(pRoot);
    pRenderer->Init();
    pManager->Init();
    pManager->onAllPluginsInit();
    const Variant on(true);
    pManager->SetEnabledCB(&on, 0);
    pManager->SetFrameTimeOverride(1.0f / 60.0f);

    auto ground = std::make_unique<PhysicRigidBodyBullet>();
    ground->m_iKind = PHYSIC_SHAPE_HEIGHTFIELD;
    HeightfieldData data;
    data.iColumns = data.iRows = 256;
    data.fMinHeight = -32.0f;
    data.fMaxHeight = 32.0f;
    auto heights = std::make_shared<std::vector<float>>(256 * 256);
    for (int z = 0; z < 256; ++z)
      for (int x = 0; x < 256; ++x) (*heights)[z * 256 + x] = 0.5f * std::sin(x * 0.1f) * std::cos(z * 0.1f);
    data.aHeights = heights;
    ground->SetHeightfield(&data);
    ground->SetColGroup(129);
    ground->SetColMask(122);
    pManager->AddObject(ground.get());
    aBodies.push_back(std::move(ground));
    for (int i = 0; i < 500; ++i) {
      auto box = std::make_unique<PhysicRigidBodyBullet>();
      box->m_iKind = PHYSIC_SHAPE_BOX;
      box->m_fMass = 1.0f;
      box->SetPosition(Vector3(float(i % 25) * 4.0f - 50.0f, 2.0f + float(i / 25) * 1.5f, float(i % 7) * 6.0f - 20.0f));
      box->SetColGroup(2);
      box->SetColMask(0xFF);
      pManager->AddObject(box.get());
      aBodies.push_back(std::move(box));
    }
    // Static obstacles for the rays and the circles.
    for (int i = 0; i < 100; ++i) {
      auto post = std::make_unique<PhysicRigidBodyBullet>();
      post->m_iKind = PHYSIC_SHAPE_BOX;
      post->m_vSize = Vector3(1.0f, 3.0f, 1.0f);
      post->SetPosition(Vector3(float(i % 10) * 10.0f - 45.0f, 1.0f, float(i / 10) * 10.0f - 45.0f));
      post->SetColGroup(1);
      post->SetColMask(0xFF);
      pManager->AddObject(post.get());
      aBodies.push_back(std::move(post));
    }
    // Character circles as the character instances make them.
    for (int i = 0; i < 200; ++i) {
      b2BodyDef def;
      def.type = b2_dynamicBody;
      def.position = b2Vec2(float(i % 20) * 4.0f - 40.0f, float(i / 20) * 4.0f - 40.0f + 2.0f);
      b2Body* body = pManager->GetWorld2D()->CreateBody(&def);
      b2CircleShape circle;
      circle.m_radius = 0.25f;
      b2FixtureDef fixture;
      fixture.shape = &circle;
      body->CreateFixture(&fixture);
      b2MassData mass{1.0f, b2Vec2(0.0f, 0.0f), 0.0f};
      body->SetMassData(&mass);
      aCircles.push_back(body);
    }
  }

  ~PhysicsScene() {
    pManager->SetMultiThreadedCB(nullptr, 0);
    for (auto& body : aBodies) pManager->RemoveObject(body.get());
    aBodies.clear();
    pManager->Uninit();
    pRoot->Delete();
  }

  void Walk(int frame) {
    pManager->Enter();
    for (size_t i = 0; i < aCircles.size(); ++i)
      aCircles[i]->SetLinearVelocity(b2Vec2(std::sin(float(frame + i) * 0.05f) * 3.0f, std::cos(float(i)) * 3.0f));
    pManager->Leave();
  }
};

void OtherWork() {
  const auto end = Clock::now() + std::chrono::milliseconds(2);
  while (Clock::now() < end) {
  }
}

// Median frame time in milliseconds over frames frames.
double RunFrames(PhysicsScene& scene, bool threaded, int frames) {
  const Variant value(threaded);
  scene.pManager->SetMultiThreadedCB(&value, 0);
  std::vector<double> times;
  for (int f = 0; f < frames; ++f) {
    const auto start = Clock::now();
    scene.Walk(f);
    scene.pRenderer->SignalRenderTasks();
    scene.pManager->Update();
    OtherWork();
    scene.pRenderer->WaitRenderTasks();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_PhysicsFrameMain(benchmark::State& state) {
  PhysicsScene scene;
  double ms = 0.0;
  for (auto _ : state) ms = RunFrames(scene, false, 30);
  CorvaneBench::ForScale(state, "frame_ms", ms, " ms", "main");
}
BENCHMARK(BM_PhysicsFrameMain)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PhysicsFrameThreaded(benchmark::State& state) {
  PhysicsScene scene;
  double threaded = 0.0, main = 0.0;
  for (auto _ : state) {
    threaded = RunFrames(scene, true, 30);
    main = RunFrames(scene, false, 30);
  }
  CorvaneBench::ForScale(state, "frame_ms", threaded, " ms", "threaded");
  // The threaded step hides at least part of the physics behind the frame's work.
  CorvaneBench::AtLeast(state, "main_vs_threaded", main / threaded, 1.0);
}
BENCHMARK(BM_PhysicsFrameThreaded)->Unit(benchmark::kMillisecond)->Iterations(3);

class Closest2D : public b2RayCastCallback {
 public:
  float ReportFixture(b2Fixture*, const b2Vec2& point, const b2Vec2&, float fraction) override {
    m_Point = point;
    return fraction;
  }
  b2Vec2 m_Point{0.0f, 0.0f};
};

constexpr int kRays = 2000;

Vector3 RayStart(int i) { return Vector3(float(i % 97) - 48.0f, 1.0f, -60.0f); }
Vector3 RayEnd(int i) { return Vector3(float(i % 89) - 44.0f, 1.0f, 60.0f); }

void BM_Rays3D(benchmark::State& state) {
  PhysicsScene scene;
  CorvaneBench::SideBySide sides;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    for (int i = 0; i < kRays; ++i) {
      PhysicManager::RaycastResult result;
      benchmark::DoNotOptimize(scene.pManager->RaycastClosest(RayStart(i), RayEnd(i), 0xFFFF, 0xFF, &result, nullptr));
    }
    const double layer = ThreadCpuMs() - start;
    start = ThreadCpuMs();
    for (int i = 0; i < kRays; ++i) {
      const Vector3 a = RayStart(i), b = RayEnd(i);
      btCollisionWorld::ClosestRayResultCallback callback(btVector3(a.x, a.y, a.z), btVector3(b.x, b.y, b.z));
      callback.m_collisionFilterGroup = 0xFFFF;
      callback.m_collisionFilterMask = 0xFF;
      scene.pManager->GetWorld3D()->rayTest(callback.m_rayFromWorld, callback.m_rayToWorld, callback);
      benchmark::DoNotOptimize(callback.m_closestHitFraction);
    }
    sides.Add(layer, ThreadCpuMs() - start);
  }
  const double layerMs = CorvaneBench::Median(sides.first);
  CorvaneBench::ForScale(state, "rays_per_s", layerMs > 0.0 ? double(kRays) * 1e3 / layerMs : 0.0, "", "3D");
  // The layer's lock, filter and conversions add at most half to the library's call.
  CorvaneBench::AtMost(state, "layer_vs_library", sides.Ratio(), 1.5, "", "3D");
}
BENCHMARK(BM_Rays3D)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Rays2D(benchmark::State& state) {
  PhysicsScene scene;
  CorvaneBench::SideBySide sides;
  for (auto _ : state) {
    double start = ThreadCpuMs();
    for (int i = 0; i < kRays; ++i) {
      const Vector3 a = RayStart(i), b = RayEnd(i);
      PhysicManager::RaycastResult result;
      benchmark::DoNotOptimize(
          scene.pManager->RaycastClosest2D(Vector2(a.x, a.z), Vector2(b.x, b.z), 0xFFFF, 0xFF, &result, nullptr));
    }
    const double layer = ThreadCpuMs() - start;
    start = ThreadCpuMs();
    for (int i = 0; i < kRays; ++i) {
      const Vector3 a = RayStart(i), b = RayEnd(i);
      Closest2D callback;
      scene.pManager->GetWorld2D()->RayCast(&callback, b2Vec2(a.x, a.z), b2Vec2(b.x, b.z));
      benchmark::DoNotOptimize(callback.m_Point);
    }
    sides.Add(layer, ThreadCpuMs() - start);
  }
  const double layerMs = CorvaneBench::Median(sides.first);
  CorvaneBench::ForScale(state, "rays_per_s", layerMs > 0.0 ? double(kRays) * 1e3 / layerMs : 0.0, "", "2D");
  // The layer's lock, filter and conversions add at most half to the library's call.
  CorvaneBench::AtMost(state, "layer_vs_library", sides.Ratio(), 1.5, "", "2D");
}
BENCHMARK(BM_Rays2D)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
