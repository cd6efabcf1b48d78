// A plug-in tree with the Bullet physics manager, its worlds made and physics
// enabled; helpers make stand-alone bodies and entities.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/foundation/Registration.h"
#include "engine/foundation/TestTree.h"
#include "engine/foundation/Variant.h"
#include "engine/physics/PhysicManagerBullet.h"
#include "engine/physics/PhysicRigidBody.h"
#include "engine/physics/PhysicShapes.h"
#include "engine/resources/Entity.h"

namespace CorvaneTest {

// Starts a physics manager inside a plug-in tree before each test and takes both down afterwards.
// Bodies from MakeBody and entities from MakeEntity go into two lists that the fixture owns, so a
// test must not delete them itself. MakeFlatGround builds on MakeBody, and Frames steps the
// manager that SetUp registered. On the way down the bodies go while the manager still runs, the
// entities only after it has shut down.
class PhysicsTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    using namespace Corvane;
    m_pManager = RegisterPlugin<PhysicManagerBullet>(m_pRoot);
    ASSERT_NE(m_pManager, nullptr);
    m_pManager->Init();
    m_pManager->onAllPluginsInit();
    const Variant on(true);
    m_pManager->SetEnabledCB(&on, 0);
    m_pManager->SetFrameTimeOverride(1.0f / 30.0f);
  }

  void TearDown() override {
    for (Corvane::PhysicRigidBodyBullet* body : m_aBodies) {
      // The manager lets go of a body before the memory is freed, so it is not left with a
      // dangling pointer.
      m_pManager->RemoveObject(body);
      delete body;
    }
    m_aBodies.clear();
    m_pManager->onPreUninit();
    m_pManager->Uninit();
    for (Corvane::Entity* entity : m_aEntities) entity->Delete();
    m_aEntities.clear();
    TreeTest::TearDown();
  }

  // Fills in the body without passing it to m_pManager; a test that wants it simulated must do
  // that itself.
  Corvane::PhysicRigidBodyBullet* MakeBody(int32_t kind, float mass, const Corvane::Vector3& size,
                                           const Corvane::Vector3& pos, uint32_t group, uint32_t mask,
                                           Corvane::PluginNode* owner = nullptr) {
    auto* body = new Corvane::PhysicRigidBodyBullet();
    body->m_iKind = kind;
    body->m_fMass = mass;
    body->m_vSize = size;
    body->SetPosition(pos);
    body->SetColGroup(group);
    body->SetColMask(mask);
    body->SetOwner(owner);
    m_aBodies.push_back(body);
    return body;
  }

  // A flat height field of the given height over a square grid of n x n points.
  Corvane::PhysicRigidBodyBullet* MakeFlatGround(int32_t n, float height, uint32_t group, uint32_t mask) {
    Corvane::PhysicRigidBodyBullet* body = MakeBody(Corvane::PHYSIC_SHAPE_HEIGHTFIELD, 0.0f,
                                                    Corvane::Vector3(1, 1, 1), Corvane::Vector3(0, 0, 0), group, mask);
    Corvane::HeightfieldData data;
    data.iColumns = n;
    data.iRows = n;
    // The range is fixed and not derived from the samples, so the height passed in should lie
    // between -32 and 32.
    data.fMinHeight = -32.0f;
    data.fMaxHeight = 32.0f;
    // The cast widens n before the multiplication, so the product is not computed in 32 bits; n =
    // 3 gives nine equal samples.
    data.aHeights = std::make_shared<std::vector<float>>(static_cast<size_t>(n) * n, height);
    body->SetHeightfield(&data);
    return body;
  }

  void Frames(int32_t n) {
    for (int32_t i = 0; i < n; ++i) m_pManager->Update();
  }

  Corvane::Entity* MakeEntity() {
    auto* entity = new Corvane::Entity();
    entity->Init();
    m_aEntities.push_back(entity);
    return entity;
  }

  Corvane::PhysicManagerBullet* m_pManager = nullptr;
  std::vector<Corvane::PhysicRigidBodyBullet*> m_aBodies;
  std::vector<Corvane::Entity*> m_aEntities;
};

}  // namespace CorvaneTest
