// The threaded step: the worlds step on the renderer task's thread while the
// main thread does the post-step work and a worker casts rays all along.
// Also built with ThreadSanitizer (test_physics_tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "PhysicsFixture.h"
#include "engine/render/Renderer.h"

using namespace Corvane;

namespace {

class PhysicThreadTest : public CorvaneTest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    m_pRenderer = Corvane::RegisterPlugin<Renderer>(m_pRoot);
    ASSERT_NE(m_pRenderer, nullptr);
    m_pRenderer->Init();
    ASSERT_EQ(Renderer::Get(), m_pRenderer);
  }
  void TearDown() override {
    m_pManager->SetMultiThreadedCB(nullptr, 0);
    PhysicsTest::TearDown();
  }
  // One rendered frame: the task steps between the signal and the wait.
  void Frame() {
    m_pRenderer->SignalRenderTasks();
    m_pManager->Update();
    m_pRenderer->WaitRenderTasks();
  }
  Renderer* m_pRenderer = nullptr;
};

// The renderer wakes the task only in frames whose step does something: not
// for empty worlds, nor while the manager is paused or disabled.
TEST_F(PhysicThreadTest, TheTaskIsWokenOnlyWhenTheWorldsStep) {
  const Variant on(true), off(false);
  m_pManager->SetMultiThreadedCB(&on, 0);
  ASSERT_TRUE(m_pManager->IsMultiThreaded());
  PhysicRigidBodyBullet* box = nullptr;
  struct Case {
    const char* name;
    std::function<void()> change;
    uint64_t wakes;  // of 5 frames
  };
  const Case cases[] = {
      {"empty worlds", [] {}, 0},
      {"a falling box",
       [&] {
         m_pManager->AddObject(MakeFlatGround(32, 0.0f, 129, 122));
         box = MakeBody(PHYSIC_SHAPE_BOX, 1.0f, Vector3(1, 1, 1), Vector3(0, 4, 0), 2, 0xFF);
         m_pManager->AddObject(box);
       },
       5},
      {"paused", [&] { m_pManager->SetPaused(true); }, 0},
      {"going on", [&] { m_pManager->SetPaused(false); }, 5},
      {"disabled", [&] { m_pManager->SetEnabledCB(&off, 0); }, 0},
      {"enabled again", [&] { m_pManager->SetEnabledCB(&on, 0); }, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    const uint64_t before = m_pManager->GetTaskWakes();
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_EQ(m_pManager->GetTaskWakes() - before, c.wakes);
  }
  ASSERT_NE(box, nullptr);
  EXPECT_LT(box->GetPosition().y, 4.0f) << "the woken task stepped the box";
}

TEST_F(PhysicThreadTest, WorldsStepOnTheTaskThreadWhileAWorkerCastsRays) {
  m_pManager->AddObject(MakeFlatGround(32, 0.0f, 129, 122));
  PhysicRigidBodyBullet* box = MakeBody(PHYSIC_SHAPE_BOX, 1.0f, Vector3(1, 1, 1), Vector3(0, 4, 0), 2, 0xFF);
  m_pManager->AddObject(box);
  m_pManager->AddObject(MakeBody(PHYSIC_SHAPE_BOX, 0.0f, Vector3(2, 2, 2), Vector3(6, 0, 0), 1, 0xFF, MakeEntity()));
  m_pManager->SetFrameTimeOverride(0.05f);

  const Variant on(true);
  m_pManager->SetMultiThreadedCB(&on, 0);
  ASSERT_TRUE(m_pManager->IsMultiThreaded());
  EXPECT_EQ(m_pRenderer->GetRenderTaskCount(), 1u);

  std::atomic<bool> stop{false};
  std::atomic<int> groundHits{0}, hits2D{0}, casts{0};
  std::thread worker([&] {
    while (!stop.load()) {
      PhysicManager::RaycastResult result;
      m_pManager->RaycastClosest(Vector3(-5, 100, -5), Vector3(-5, -100, -5), 0xFFFF, 128, &result, nullptr);
      if (result.hit) groundHits.fetch_add(1);
      if (m_pManager->RaycastClosest2D(Vector2(0, 0), Vector2(10, 0), 1, 1, nullptr, nullptr)) hits2D.fetch_add(1);
      m_pManager->Query2D(Vector2(-10, -10), Vector2(10, 10), 1, 0xFF);
      casts.fetch_add(1);
    }
  });
  for (int i = 0; i < 90 || casts.load() < 20; ++i) Frame();
  stop.store(true);
  worker.join();

  EXPECT_GT(casts.load(), 0);
  EXPECT_EQ(groundHits.load(), casts.load()) << "every ground ray hits";
  EXPECT_EQ(hits2D.load(), casts.load());
  EXPECT_NEAR(box->GetPosition().y, 0.5f, 0.05f) << "the task stepped the 3D world";
  EXPECT_GE(m_pManager->GetThreadedCarry(), 0.0f);
  EXPECT_LT(m_pManager->GetThreadedCarry(), PhysicManagerBullet::FIXED_STEP) << "the task keeps its own carry";
  EXPECT_FLOAT_EQ(m_pManager->GetMainCarry(), 0.0f) << "the main thread did not step";

  m_pManager->SetMultiThreadedCB(nullptr, 0);
  EXPECT_EQ(m_pRenderer->GetRenderTaskCount(), 0u);
  const float before = box->GetPosition().y;
  box->SetPosition(Vector3(0, 3, 0));
  for (int i = 0; i < 5; ++i) Frame();
  EXPECT_LT(box->GetPosition().y, 3.0f) << "the main thread steps again";
  (void)before;
}

// The task stopped as soon as a frame's wait returns, or between the frame's
// signal and its wait: its thread ends only once the stop is done with the
// task, so the task is not deleted under the stop (a race the
// ThreadSanitizer build reports).
TEST_F(PhysicThreadTest, ATaskStoppedAroundItsFrameIsDeletedOnlyAfterTheStop) {
  m_pManager->AddObject(MakeFlatGround(32, 0.0f, 129, 122));
  m_pManager->AddObject(MakeBody(PHYSIC_SHAPE_BOX, 1.0f, Vector3(1, 1, 1), Vector3(0, 4, 0), 2, 0xFF));
  const Variant on(true);
  for (int i = 0; i < 200; ++i) {
    m_pManager->SetMultiThreadedCB(&on, 0);
    ASSERT_TRUE(m_pManager->IsMultiThreaded());
    const uint64_t before = m_pManager->GetTaskWakes();
    m_pRenderer->SignalRenderTasks();
    ASSERT_EQ(m_pManager->GetTaskWakes() - before, 1u);
    if (i % 2 == 0) {
      m_pManager->Update();
      m_pRenderer->WaitRenderTasks();
      m_pManager->SetMultiThreadedCB(nullptr, 0);
    } else {
      m_pManager->SetMultiThreadedCB(nullptr, 0);
      m_pRenderer->WaitRenderTasks();
    }
    ASSERT_EQ(m_pRenderer->GetRenderTaskCount(), 0u);
  }
}

}  // namespace
