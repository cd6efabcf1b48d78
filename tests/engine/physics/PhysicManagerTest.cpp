/*
 * Checks how the physics manager cuts frame time into 2D steps, filters collisions by group bits
 * and keeps its registry of bodies. The step plan and the group rules are static calls, tested
 * without a fixture; the other tests feed the fixture's m_pManager with bodies from MakeBody and
 * drive it through Update. Group names are shared by the whole process, so their test clears them
 * at both ends. A body added on another thread joins only in a later Update, and a pause waits for
 * the manager lock.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PhysicsFixture.h"
#include <btBulletDynamicsCommon.h>
#include <atomic>
#include <thread>
#include "engine/foundation/LogCapture.h"

using namespace Corvane;
using CorvaneTest::PhysicsTest;

namespace {

struct CarryCase {
  float fFrame;
  float fCarryIn;
  int32_t iMaxSteps;
  std::vector<float> aSteps;
  float fCarryOut;
};

constexpr float STEP = 1.0f / 30.0f;

TEST(PhysicStep2D, CarryTable) {
  // A total below one step is run whole and leaves no carry; 0.05 gives one full step and keeps
  // about 0.0167. Long totals are first cut to 1 second: 2.0 with three steps leaves 1.0 - 0.1 =
  // 0.9, not 1.9. NaN becomes one step of zero length, so it can't get into the carry.
  const CarryCase cases[] = {
      {0.02f, 0.0f, 3, {0.02f}, 0.0f},
      {0.05f, 0.0f, 3, {STEP}, 0.05f - STEP},
      {2.0f, 0.0f, 3, {STEP, STEP, STEP}, 0.9f},
      {0.0f, 0.9f, 3, {STEP, STEP, STEP}, 0.8f},
      {2.0f, 0.0f, 10, std::vector<float>(10, STEP), 1.0f - 10 * STEP},
      {NAN, 0.0f, 3, {0.0f}, 0.0f},
  };
  for (const CarryCase& c : cases) {
    std::vector<float> steps;
    const float carry = PhysicManagerBullet::PlanSteps2D(c.fFrame + c.fCarryIn, c.iMaxSteps, &steps);
    ASSERT_EQ(steps.size(), c.aSteps.size()) << "frame " << c.fFrame;
    for (size_t i = 0; i < steps.size(); ++i) EXPECT_NEAR(steps[i], c.aSteps[i], 1e-6f);
    EXPECT_NEAR(carry, c.fCarryOut, 1e-5f) << "frame " << c.fFrame;
  }
}

TEST_F(PhysicsTest, MainThreadCarryFollowsFrames) {
  m_pManager->SetFrameTimeOverride(2.0f);
  m_pManager->Update();
  EXPECT_NEAR(m_pManager->GetMainCarry(), 0.9f, 1e-5f);
  EXPECT_NEAR(m_pManager->GetLastSimulated2D(), 3 * STEP, 1e-5f);
  // A frame of zero length still works off the carry: three steps take another 0.1 from the 0.9.
  m_pManager->SetFrameTimeOverride(0.0f);
  m_pManager->Update();
  EXPECT_NEAR(m_pManager->GetMainCarry(), 0.8f, 1e-5f);
  const Variant on(true);
  m_pManager->SetPausedCB(&on, 0);
  // The override is still 0, so a running manager would take the carry down to 0.7 here.
  m_pManager->Update();
  EXPECT_NEAR(m_pManager->GetMainCarry(), 0.8f, 1e-5f);
}

TEST(PhysicGroups, NamesAndFilter) {
  PhysicManager::ClearGroupNames();
  for (const char* name : {"Static", "Dynamic", "Kinematic", "Player", "Enemies", "Bullets", "BodyParts", "Ground",
                           "Blood", "Shield"})
    EXPECT_TRUE(PhysicManager::RegisterGroupName(name));
  EXPECT_EQ(PhysicManager::GetGroupNameCount(), 10u);
  // Bits follow the order of registration: the fourth name gets 1 << 3 = 8, the eighth 1 << 7 =
  // 128.
  EXPECT_EQ(PhysicManager::GetGroupBit("Player"), 8u);
  EXPECT_EQ(PhysicManager::GetGroupBit("Ground"), 128u);
  EXPECT_EQ(PhysicManager::GetGroupName(10), nullptr);
  {
    Corvane::Test::ScopedLogCapture log;
    // Ten names plus 21 reach the limit of 31. A repeated name is accepted and uses up a slot each
    // time.
    for (int i = 10; i < 31; ++i) EXPECT_TRUE(PhysicManager::RegisterGroupName("Extra"));
    EXPECT_FALSE(PhysicManager::RegisterGroupName("TooMany"));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].sText.find("TooMany"), std::string::npos);
  }
  EXPECT_EQ(PhysicManager::GetGroupNameCount(), 31u);
  PhysicManager::ClearGroupNames();

  struct FilterCase {
    uint32_t gA, mA, gB, mB;
    bool bMeet;
  };
  const FilterCase cases[] = {
      {8, 63, 129, 122, true},      // player against terrain
      {32, 0xFFFF, 129, 122, true},  // weapon ray against terrain
      {4, 128, 129, 122, false},     // one-way: the terrain's mask lacks 4
      {129, 122, 4, 128, false},     // the same the other way round
      {0x10000, 0xFFFF, 1, 0xFFFF, false},  // only the low 16 bits take part
      {1, 1, 1, 1, true},
  };
  // Both directions must pass: 8 & 122 = 8 and 129 & 63 = 1 let the first pair meet, while 4 & 122
  // = 0 stops the third although 129 & 128 is set.
  for (const FilterCase& c : cases)
    EXPECT_EQ(PhysicManager::FilterPasses(c.gA, c.mA, c.gB, c.mB), c.bMeet) << c.gA << "/" << c.mA;
}

TEST_F(PhysicsTest, RegistryAddRemoveEnable) {
  PhysicRigidBodyBullet* box = MakeBody(PHYSIC_SHAPE_BOX, 1.0f, Vector3(1, 1, 1), Vector3(0, 5, 0), 1, 1);
  m_pManager->AddObject(box);
  m_pManager->AddObject(box);
  EXPECT_EQ(m_pManager->GetObjectCount(), 1u);
  EXPECT_TRUE(box->IsEnabled());
  EXPECT_NE(box->GetRigidBody(), nullptr);
  // Disabling the manager disables its bodies but keeps them registered, so enabling it brings the
  // box back without a second AddObject.
  m_pManager->SetEnabled(false);
  EXPECT_FALSE(box->IsEnabled());
  EXPECT_EQ(m_pManager->GetObjectCount(), 1u);
  m_pManager->SetEnabled(true);
  EXPECT_TRUE(box->IsEnabled());
  m_pManager->SetRegistrationSuspended(true);
  PhysicRigidBodyBullet* other = MakeBody(PHYSIC_SHAPE_BOX, 1.0f, Vector3(1, 1, 1), Vector3(0, 5, 0), 1, 1);
  m_pManager->AddObject(other);
  EXPECT_FALSE(m_pManager->IsRegistered(other));
  m_pManager->SetRegistrationSuspended(false);
  m_pManager->RemoveObject(box);
  EXPECT_FALSE(box->IsEnabled());
  EXPECT_EQ(m_pManager->GetObjectCount(), 0u);
}

TEST_F(PhysicsTest, BodyRegisteredOffMainThreadJoinsOnUpdate) {
  PhysicRigidBodyBullet* box = MakeBody(PHYSIC_SHAPE_BOX, 1.0f, Vector3(1, 1, 1), Vector3(0, 5, 0), 1, 1);
  std::thread loader([&] { m_pManager->AddObject(box); });
  loader.join();
  EXPECT_TRUE(m_pManager->IsRegistered(box));
  EXPECT_FALSE(box->IsEnabled());
  m_pManager->Update();
  EXPECT_TRUE(box->IsEnabled());
}

// The game pauses physics (through the manager it knows, the base class)
// while the physics task may be stepping: the flag changes under the
// manager lock, after a step that holds it.
TEST_F(PhysicsTest, PausingWaitsForAStepThatHoldsTheLock) {
  PhysicManager* physics = m_pManager;
  Corvane::ScopedLock step(*m_pManager);
  std::atomic<bool> paused{false};
  std::thread game([&] {
    physics->SetPaused(true);
    paused.store(true);
  });
  // The pause either waits at the lock (a second exclusive claim) or went past it.
  while (!paused.load() && m_pManager->GetExclusiveCount() < 2) std::this_thread::yield();
  EXPECT_FALSE(paused.load()) << "the flag was written while the step held the lock";
  // The release must come before the join: the game thread waits for this lock, so joining first
  // would never return.
  step.Release();
  game.join();
  EXPECT_TRUE(m_pManager->IsPaused());
  physics->SetPaused(false);
  EXPECT_FALSE(m_pManager->IsPaused());
}

TEST_F(PhysicsTest, NonFiniteValuesAreRefused) {
  PhysicRigidBodyBullet* box = MakeBody(PHYSIC_SHAPE_BOX, 1.0f, Vector3(1, 1, 1), Vector3(0, 5, 0), 1, 1);
  m_pManager->AddObject(box);
  Corvane::Test::ScopedLogCapture log;
  EXPECT_FALSE(box->SetPosition(Vector3(NAN, 0, 0)));
  EXPECT_FALSE(box->SetRotation(Quaternion(0, INFINITY, 0, 1)));
  EXPECT_FALSE(box->ApplyForce(Vector3(0, -INFINITY, 0)));
  EXPECT_FALSE(box->ApplyTorque(Vector3(NAN, NAN, NAN)));
  EXPECT_EQ(log.Lines().size(), 4u);
  const Vector3 p = box->GetPosition();
  EXPECT_FLOAT_EQ(p.y, 5.0f);
  const btVector3 f = box->GetRigidBody()->getTotalForce();
  EXPECT_TRUE(std::isfinite(f.y()));
}

}  // namespace
