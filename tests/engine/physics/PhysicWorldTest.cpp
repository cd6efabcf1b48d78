// Bodies in the worlds: resting on a height field, rays, area queries and the
// shared mesh-shape cache.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <algorithm>
#include <chrono>
#include <btBulletDynamicsCommon.h>

#include "PhysicsFixture.h"
#include "engine/models/TerrainPhysics.h"
#include "engine/physics/PhysicBreakingPieces.h"
#include "host/Waits.h"

using namespace Corvane;
using CorvaneTest::PhysicsTest;

namespace {

// 129 is 128 + 1, and 122 is 64 + 32 + 16 + 8 + 2. To meet the ground, a caller's mask must hold
// bit 1 or 128 and its group must have a bit in 122, so a caller in group 1, 4 or 128 alone passes
// through.
constexpr uint32_t TERRAIN_GROUP = 129;
constexpr uint32_t TERRAIN_MASK = 122;

TEST_F(PhysicsTest, BoxRestsOnHeightfieldAtHalfHeight) {
  struct Case {
    float fGround;
    Vector3 vSize;
  };
  // The box starts with its centre 3 above the ground and should end half its height above it: for
  // ground 3 and height 4 that is 3 + 2 = 5.
  const Case cases[] = {{0.0f, Vector3(1, 1, 1)}, {3.0f, Vector3(2, 4, 2)}, {-5.0f, Vector3(1, 0.5f, 1)}};
  for (const Case& c : cases) {
    PhysicRigidBodyBullet* ground = MakeFlatGround(16, c.fGround, TERRAIN_GROUP, TERRAIN_MASK);
    PhysicRigidBodyBullet* box =
        MakeBody(PHYSIC_SHAPE_BOX, 1.0f, c.vSize, Vector3(0.3f, c.fGround + 3.0f, -0.2f), 2, 0xFF);
    m_pManager->AddObject(ground);
    m_pManager->AddObject(box);
    Frames(120);
    EXPECT_NEAR(box->GetPosition().y, c.fGround + c.vSize.y * 0.5f, 0.05f) << "ground " << c.fGround;
    // The manager lives through the whole loop, so each case takes its bodies out again; otherwise
    // the next box would share the worlds with old grounds and boxes.
    m_pManager->RemoveObject(box);
    m_pManager->RemoveObject(ground);
  }
}

// A body left at rest falls asleep; moving it by hand or pushing it wakes it.
TEST_F(PhysicsTest, ASleepingBoxWakesWhenMovedOrPushed) {
  m_pManager->AddObject(MakeFlatGround(16, 0.0f, TERRAIN_GROUP, TERRAIN_MASK));
  PhysicRigidBodyBullet* box = MakeBody(PHYSIC_SHAPE_BOX, 1.0f, Vector3(1, 1, 1), Vector3(0, 2, 0), 2, 0xFF);
  m_pManager->AddObject(box);
  // The run has to cover the fall from 2 as well as the time at rest that Bullet asks for before
  // it deactivates a body.
  Frames(400);
  ASSERT_NEAR(box->GetPosition().y, 0.5f, 0.05f);
  ASSERT_FALSE(box->GetRigidBody()->isActive()) << "the box rests long enough to sleep";

  // Bullet doesn't move a sleeping body, so if this call failed to wake the box it would hang in
  // the air at 2. The limit of 1.9 tells a real fall from that.
  box->SetPosition(Vector3(0, 2, 0));
  Frames(10);
  EXPECT_LT(box->GetPosition().y, 1.9f) << "moved by hand, it falls";
  Frames(400);
  ASSERT_FALSE(box->GetRigidBody()->isActive());

  // The box is asleep again here, as the check above makes sure, so a force that didn't wake it
  // would leave it at 0.5.
  box->ApplyForce(Vector3(0, 2000, 0));
  Frames(1);
  EXPECT_GT(box->GetPosition().y, 0.55f) << "pushed, it rises";
}

// The terrain (in the models library, below physics) makes its ground through
// the interface the manager installs: a static height field the world's rays
// meet, gone again once removed.
TEST_F(PhysicsTest, TheTerrainsBodyThroughItsInterfaceIsGroundUntilRemoved) {
  ITerrainPhysics* terrain = GetTerrainPhysics();
  ASSERT_EQ(terrain, static_cast<ITerrainPhysics*>(m_pManager));
  TerrainHeightField field;
  field.iColumns = field.iRows = 32;
  field.fMinHeight = -32.0f;
  field.fMaxHeight = 32.0f;
  field.aHeights = std::make_shared<std::vector<float>>(32 * 32, 2.5f);
  field.uColGroup = TERRAIN_GROUP;
  field.uColMask = TERRAIN_MASK;
  PluginNode* body = terrain->AddTerrainBody(field);
  ASSERT_NE(body, nullptr);
  // The body may need some frames to get into the world, so the loop keeps running them. It also
  // ends when Waiting returns false, and the assert below then fails.
  for (CorvaneTest::WaitLimit wait; !terrain->IsTerrainBodyInWorld(body) && wait.Waiting("the body in the world");)
    Frames(1);
  ASSERT_TRUE(terrain->IsTerrainBodyInWorld(body));
  // Group 8 is in the ground's mask 122 and mask 128 is in its group 129, so this ray passes the
  // filter both ways. Its two uses differ only in whether the body is in the world.
  auto rayDown = [&](PhysicManager::RaycastResult* result) {
    return m_pManager->RaycastClosest(Vector3(1.0f, 1000.0f, 2.0f), Vector3(1.0f, -1000.0f, 2.0f), 8, 128, result,
                                      nullptr);
  };
  PhysicManager::RaycastResult result;
  rayDown(&result);
  ASSERT_TRUE(result.hit);
  EXPECT_NEAR(result.point.y, 2.5f, 1e-3f);
  // A caller whose group the ground's mask leaves out passes through it.
  result = PhysicManager::RaycastResult();
  m_pManager->RaycastClosest(Vector3(1, 1000, 2), Vector3(1, -1000, 2), 4, 128, &result, nullptr);
  EXPECT_FALSE(result.hit);

  terrain->RemoveTerrainBody(body);
  for (CorvaneTest::WaitLimit wait; terrain->IsTerrainBodyInWorld(body) && wait.Waiting("the body out of the world");)
    Frames(1);
  EXPECT_FALSE(terrain->IsTerrainBodyInWorld(body));
  result = PhysicManager::RaycastResult();
  rayDown(&result);
  EXPECT_FALSE(result.hit);
  // Deleting the node is left to the caller and comes last, after the world has let go of the
  // body.
  body->Delete();
}

TEST_F(PhysicsTest, RayDownOntoHeightfieldHitsWithNullEntity) {
  PhysicRigidBodyBullet* ground = MakeFlatGround(32, 2.5f, TERRAIN_GROUP, TERRAIN_MASK);
  m_pManager->AddObject(ground);
  struct Case {
    uint32_t uGroup, uMask;
    bool bHit;
  };
  // {8, 128} passes because 8 & 122 and 129 & 128 are both non-zero. {4, 128} fails on the first
  // test, as 4 & 122 = 0, and {8, 2} on the second, as 129 & 2 = 0.
  const Case cases[] = {{0xFFFF, 128, true}, {8, 128, true}, {4, 128, false}, {8, 2, false}};
  for (const Case& c : cases) {
    PhysicManager::RaycastResult result;
    // Set to the opposite of the expected answer, so a cast that leaves the result untouched
    // fails. The returned entity can't tell a hit from a miss here: the ground has no owner, so
    // both give null.
    result.hit = !c.bHit;
    Entity* entity = m_pManager->RaycastClosest(Vector3(1.0f, 1000.0f, 2.0f), Vector3(1.0f, -1000.0f, 2.0f), c.uGroup,
                                                c.uMask, &result, nullptr);
    EXPECT_EQ(entity, nullptr);
    EXPECT_EQ(result.hit, c.bHit) << c.uGroup << "/" << c.uMask;
    if (c.bHit) {
      EXPECT_NEAR(result.point.y, 2.5f, 1e-3f);
      EXPECT_NEAR(result.normal.y, 1.0f, 1e-4f);
    }
  }
  // Disabled physics answers nothing.
  m_pManager->SetEnabled(false);
  PhysicManager::RaycastResult result;
  result.hit = true;
  EXPECT_EQ(m_pManager->RaycastClosest(Vector3(1, 1000, 2), Vector3(1, -1000, 2), 0xFFFF, 128, &result, nullptr),
            nullptr);
  EXPECT_FALSE(result.hit);
}

TEST_F(PhysicsTest, RaysReportOwnersAndSkipTheIgnored) {
  Entity* near = MakeEntity();
  Entity* far = MakeEntity();
  m_pManager->AddObject(MakeBody(PHYSIC_SHAPE_BOX, 0.0f, Vector3(1, 1, 1), Vector3(0, 0, 5), 1, 0xFF, near));
  m_pManager->AddObject(MakeBody(PHYSIC_SHAPE_SPHERE, 0.0f, Vector3(1, 1, 1), Vector3(0, 0, 10), 1, 0xFF, far));

  PhysicManager::RaycastResult result;
  EXPECT_EQ(m_pManager->RaycastClosest(Vector3(0, 0, 0), Vector3(0, 0, 20), 1, 1, &result, nullptr), near);
  EXPECT_NEAR(result.point.z, 4.5f, 1e-3f);
  EXPECT_EQ(m_pManager->RaycastClosest(Vector3(0, 0, 0), Vector3(0, 0, 20), 1, 1, nullptr, near), far);
  EXPECT_EQ(m_pManager->RaycastMulti(Vector3(0, 0, 0), Vector3(0, 0, 20), 1, 1, nullptr).size(), 2u);

  // The same bodies are static obstacles of the 2D world (X, Z).
  EXPECT_EQ(m_pManager->RaycastClosest2D(Vector2(0, 0), Vector2(0, 20), 1, 1, &result, nullptr), near);
  EXPECT_TRUE(result.hit);
  // In a 2D result y holds the world's z. The box is 1 deep around z = 5, so its near face is at
  // 4.5 as in the 3D cast, and the normal of -1 points back to the ray's start.
  EXPECT_NEAR(result.point.y, 4.5f, 1e-3f);
  EXPECT_NEAR(result.normal.y, -1.0f, 1e-4f);
  EXPECT_EQ(m_pManager->RaycastClosest2D(Vector2(0, 0), Vector2(0, 20), 1, 1, nullptr, near), far);
  const std::vector<ID> ids = m_pManager->RaycastMulti2D(Vector2(0, 0), Vector2(0, 20), 1, 1, nullptr);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(m_pManager->RaycastMulti2D(Vector2(0, 0), Vector2(0, 20), 1, 1, far).size(), 1u);
  // One-way filter mismatch (the bodies' mask lacks the ray's group): no hit.
  EXPECT_EQ(m_pManager->RaycastClosest2D(Vector2(0, 0), Vector2(0, 20), 0x100, 1, &result, nullptr), nullptr);
  EXPECT_FALSE(result.hit);
  EXPECT_EQ(m_pManager->RaycastClosest(Vector3(0, 0, 0), Vector3(0, 0, 20), 0x100, 1, &result, nullptr), nullptr);
  EXPECT_FALSE(result.hit);
}

// A batch answers every ray as a single cast does and keeps the manager lock
// from its first ray until it is released.
TEST_F(PhysicsTest, RayBatchAnswersAsSingleRaysUnderOneHold) {
  Entity* near = MakeEntity();
  Entity* far = MakeEntity();
  m_pManager->AddObject(MakeBody(PHYSIC_SHAPE_BOX, 0.0f, Vector3(1, 1, 1), Vector3(0, 0, 5), 1, 0xFF, near));
  m_pManager->AddObject(MakeBody(PHYSIC_SHAPE_SPHERE, 0.0f, Vector3(1, 1, 1), Vector3(0, 0, 10), 1, 0xFF, far));
  struct Case {
    Vector2 from, to;
    uint32_t group;
    Entity* ignore;
  };
  // In order: a hit on the box, the sphere with the box ignored, a group the bodies' masks lack, a
  // ray 3 units to the side, the reverse ray that meets the sphere first, then zero length and
  // NaN.
  const Case cases[] = {{Vector2(0, 0), Vector2(0, 20), 1, nullptr}, {Vector2(0, 0), Vector2(0, 20), 1, near},
                        {Vector2(0, 0), Vector2(0, 20), 0x100, nullptr}, {Vector2(3, 0), Vector2(3, 20), 1, nullptr},
                        {Vector2(0, 20), Vector2(0, 0), 1, nullptr}, {Vector2(1, 1), Vector2(1, 1), 1, nullptr},
                        {Vector2(NAN, 0), Vector2(0, 20), 1, nullptr}};
  // The try runs on its own thread because the question is whether threads other than the holder
  // are shut out. A lock it does get is given back at once, and the join comes before the flag is
  // read.
  auto otherThreadCanLock = [this] {
    bool taken = false;
    std::thread([&] {
      taken = m_pManager->TryEnter(0);
      if (taken) m_pManager->Leave();
    }).join();
    return taken;
  };
  {
    PhysicManager::RayBatch2D batch(m_pManager);
    EXPECT_FALSE(batch.IsHeld()) << "nothing is held before the first ray";
    for (const Case& c : cases) {
      PhysicManager::RaycastResult single, batched;
      batched.hit = true;
      Entity* expected = m_pManager->RaycastClosest2D(c.from, c.to, c.group, 1, &single, c.ignore);
      EXPECT_EQ(batch.Closest(c.from, c.to, c.group, 1, &batched, c.ignore), expected);
      EXPECT_EQ(batched.hit, single.hit);
      EXPECT_NEAR(batched.point.y, single.point.y, 1e-6f);
      EXPECT_NEAR(batched.normal.y, single.normal.y, 1e-6f);
    }
    EXPECT_TRUE(batch.IsHeld());
    EXPECT_FALSE(otherThreadCanLock()) << "the batch holds the lock between rays";
    batch.Release();
    EXPECT_TRUE(otherThreadCanLock());
    EXPECT_EQ(batch.Closest(Vector2(0, 0), Vector2(0, 20), 1, 1, nullptr), near) << "the next ray takes it again";
    EXPECT_FALSE(otherThreadCanLock());
  }
  EXPECT_TRUE(otherThreadCanLock()) << "the end of the batch gives it back";

  m_pManager->SetEnabled(false);
  PhysicManager::RayBatch2D batch(m_pManager);
  PhysicManager::RaycastResult result;
  result.hit = true;
  EXPECT_EQ(batch.Closest(Vector2(0, 0), Vector2(0, 20), 1, 1, &result), nullptr);
  EXPECT_FALSE(result.hit);
  PhysicManager::RayBatch2D none(nullptr);
  EXPECT_EQ(none.Closest(Vector2(0, 0), Vector2(0, 20), 1, 1, &result), nullptr);
}

TEST_F(PhysicsTest, ZeroLengthAndNonFinite2DRaysAnswerNoHit) {
  // The box covers -2 to 2 on both axes, so (0, 0) and (1, 1) lie inside it. A ray of zero length
  // there must still be a miss, not a hit at distance zero.
  m_pManager->AddObject(MakeBody(PHYSIC_SHAPE_BOX, 0.0f, Vector3(4, 1, 4), Vector3(0, 0, 0), 1, 0xFFFF, MakeEntity()));
  const Vector2 cases[][2] = {{Vector2(0, 0), Vector2(0, 0)}, {Vector2(1, 1), Vector2(1, 1)},
                              {Vector2(NAN, 0), Vector2(1, 1)}, {Vector2(0, 0), Vector2(INFINITY, 0)}};
  for (const auto& c : cases) {
    PhysicManager::RaycastResult result;
    result.hit = true;
    EXPECT_EQ(m_pManager->RaycastClosest2D(c[0], c[1], 1, 1, &result, nullptr), nullptr);
    EXPECT_FALSE(result.hit);
    EXPECT_TRUE(m_pManager->RaycastMulti2D(c[0], c[1], 1, 1, nullptr).empty());
  }
}

TEST_F(PhysicsTest, AreaQueryTable) {
  Entity* a = MakeEntity();
  Entity* b = MakeEntity();
  m_pManager->AddObject(MakeBody(PHYSIC_SHAPE_BOX, 0.0f, Vector3(2, 1, 2), Vector3(0, 0, 0), 1, 0xFFFF, a));
  m_pManager->AddObject(MakeBody(PHYSIC_SHAPE_SPHERE, 0.0f, Vector3(2, 2, 2), Vector3(10, 0, 10), 16, 0xFFFF, b));
  m_pManager->AddObject(MakeBody(PHYSIC_SHAPE_BOX, 5.0f, Vector3(2, 1, 2), Vector3(20, 0, 20), 1, 0xFFFF, MakeEntity()));
  struct Case {
    Vector2 vLower, vUpper;
    uint32_t uMask;
    std::vector<Entity*> aExpected;
  };
  // The box covers -1 to 1 and the sphere sits around (10, 10), so the area from 3 to 7 lies
  // between them. Mask 16 picks out the sphere's group.
  const Case cases[] = {
      {Vector2(-1, -1), Vector2(1, 1), 0xFFFF, {a}},
      {Vector2(-5, -5), Vector2(15, 15), 0xFFFF, {a, b}},
      {Vector2(-5, -5), Vector2(15, 15), 16, {b}},
      {Vector2(3, 3), Vector2(7, 7), 0xFFFF, {}},
      {Vector2(19, 19), Vector2(21, 21), 0xFFFF, {}},  // a dynamic box has no 2D body
  };
  // Query2D answers even with ray casts disabled.
  m_pManager->SetDisableRaycasts(true);
  for (const Case& c : cases) {
    std::vector<Entity*> found = m_pManager->Query2D(c.vLower, c.vUpper, 1, c.uMask);
    std::sort(found.begin(), found.end());
    std::vector<Entity*> expected = c.aExpected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
  }
}

TEST_F(PhysicsTest, MeshCacheBuildsOnceFromEightThreads) {
  // Two triangles with 16-bit indices; the key stands for the mesh resource.
  static const float vertices[] = {-5, 0, -5, 5, 0, -5, 5, 0, 5, -5, 0, 5};
  static const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
  static int key;
  std::atomic<int> fills{0};
  auto fill = [&](PhysicMeshData& data) {
    fills.fetch_add(1);
    // The delay keeps the first build going while the other threads ask for the same key, so a
    // cache that let each of them build would show more than one fill.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    data.pVertices = vertices;
    data.uVertexCount = 4;
    data.pIndices = indices;
    data.uIndexCount = 6;
    data.b16BitIndices = true;
    return true;
  };
  std::vector<std::thread> threads;
  std::vector<btBvhTriangleMeshShape*> shapes(8, nullptr);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { shapes[i] = m_pManager->AcquireMeshShape(&key, fill); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(fills.load(), 1);
  EXPECT_EQ(m_pManager->GetMeshBuildCount(), 1u);
  ASSERT_NE(shapes[0], nullptr);
  for (btBvhTriangleMeshShape* s : shapes) EXPECT_EQ(s, shapes[0]);
  EXPECT_EQ(m_pManager->GetMeshShapeCount(&key), 8);

  // The 16-bit indices are read as such: a ray hits the quad at y = 0.
  auto* body = new btRigidBody(0.0f, nullptr, shapes[0]);
  // The body goes straight into the Bullet world, past the manager's registry, so the test takes
  // it out and deletes it itself. That happens before the shape is released, because a btRigidBody
  // only points to its shape.
  m_pManager->GetWorld3D()->addRigidBody(body, 1, 0xFFFF);
  PhysicManager::RaycastResult result;
  m_pManager->RaycastClosest(Vector3(4, 10, 0.5f), Vector3(4, -10, 0.5f), 1, 1, &result, nullptr);
  EXPECT_TRUE(result.hit);
  EXPECT_NEAR(result.point.y, 0.0f, 1e-4f);
  m_pManager->GetWorld3D()->removeRigidBody(body);
  delete body;

  // Eight acquires need eight releases; after the last one the count reads -1, not 0.
  for (int i = 0; i < 8; ++i) m_pManager->ReleaseMeshShape(&key);
  EXPECT_EQ(m_pManager->GetMeshShapeCount(&key), -1);

  // A mesh without data completes without a shape: waiters do not hang.
  static int empty;
  EXPECT_EQ(m_pManager->AcquireMeshShape(&empty, [](PhysicMeshData&) { return false; }), nullptr);
  EXPECT_EQ(m_pManager->AcquireMeshShape(&empty, [](PhysicMeshData&) { return false; }), nullptr);
  // Both calls count although neither got a shape, so a null answer still takes a reference on the
  // key.
  EXPECT_EQ(m_pManager->GetMeshShapeCount(&empty), 2);
}

TEST_F(PhysicsTest, TriangleMeshBodyUsesItsOwnBounds) {
  // Far beyond ±1000: the tree must still find the triangles.
  PhysicRigidBodyBullet* body =
      MakeBody(PHYSIC_SHAPE_TRIMESH, 0.0f, Vector3(1, 1, 1), Vector3(0, 0, 0), 1, 0xFFFF, nullptr);
  TriangleMeshData data;
  data.uVertexCount = 3;
  data.uIndexCount = 3;
  data.aVertices = std::make_shared<std::vector<float>>(std::vector<float>{3000, 0, 3000, 3010, 0, 3000, 3000, 0, 3010});
  data.aIndices = std::make_shared<std::vector<uint32_t>>(std::vector<uint32_t>{0, 1, 2});
  body->SetTriangleMesh(&data);
  m_pManager->AddObject(body);
  PhysicManager::RaycastResult result;
  // The point is 2 along both legs of the triangle, and 2 + 2 < 10 puts it inside the slanted
  // edge.
  m_pManager->RaycastClosest(Vector3(3002, 10, 3002), Vector3(3002, -10, 3002), 1, 1, &result, nullptr);
  EXPECT_TRUE(result.hit);
  EXPECT_NEAR(result.point.y, 0.0f, 1e-3f);
}

}  // namespace

namespace {

TEST_F(PhysicsTest, BreakingPiecesMadeOnAJobThreadJoinOnTheMainThread) {
  Corvane::RegisterPlugin<PhysicRigidBodyBullet>(m_pRoot);
  m_pManager->AddObject(MakeFlatGround(32, 0.0f, 129, 122));
  Entity* owner = MakeEntity();
  std::vector<PhysicPiece> pieces;
  // The pieces stand in a row at x = -1.5, -0.5, 0.5 and 1.5. The centre set below has the same
  // height, so the push runs along x alone: the first piece goes left, the last one right.
  for (int i = 0; i < 4; ++i) pieces.push_back({Vector3(float(i) - 1.5f, 0.5f, 0.0f), Quaternion(), Vector3(1, 1, 1)});
  PhysicBreakSettings settings;
  settings.vCentre = Vector3(0, 0.5f, 0);
  settings.fPush = 20.0f;
  settings.uMask = 0xFF;
  settings.uBaseMask = 0xF0F;
  settings.iStayingPiece = 1;
  settings.pOwner = owner;
  std::vector<PhysicRigidBody*> made;
  std::thread job([&] { made = MakeBreakingPieces(pieces, settings); });
  // The join comes before made is read, so the list needs no lock. The pieces exist by then but
  // stay disabled until the first frame below.
  job.join();
  ASSERT_EQ(made.size(), 4u);
  for (PhysicRigidBody* piece : made) {
    ASSERT_NE(piece, nullptr);
    EXPECT_FALSE(piece->IsEnabled()) << "not in the worlds before the main thread's Update";
  }
  Frames(1);
  for (PhysicRigidBody* piece : made) EXPECT_TRUE(piece->IsEnabled());
  Frames(10);
  // The outer pieces start at -1.5 and 1.5, so the limits of 2 ask for at least half a unit of
  // travel.
  EXPECT_LT(made[0]->GetPosition().x, -2.0f) << "pushed away from the centre";
  EXPECT_GT(made[3]->GetPosition().x, 2.0f);
  EXPECT_FLOAT_EQ(made[1]->GetPosition().x, -0.5f) << "the staying piece stays";
  EXPECT_EQ(made[1]->GetColGroup(), 4u);
  EXPECT_EQ(made[0]->GetColGroup(), 2u);
  EXPECT_EQ(made[1]->GetColMask(), 0xF0Fu) << "the staying piece takes the base mask";
  EXPECT_EQ(made[0]->GetColMask(), 0xFFu);
  // The push is a speed: 20 m/s straight away from the centre, whatever the mass.
  EXPECT_FLOAT_EQ(made[3]->GetAddedLinearVelocity().x, 20.0f);
  EXPECT_FLOAT_EQ(made[1]->GetAddedLinearVelocity().x, 0.0f);
  const Vector3 spin = made[0]->GetAddedAngularVelocity();
  EXPECT_EQ(spin.x, spin.y);
  EXPECT_EQ(spin.y, spin.z);
  EXPECT_GE(spin.x, 5.0f);
  EXPECT_LE(spin.x, 9.0f);
  // A ray that hits the staying piece reports its owner.
  EXPECT_EQ(m_pManager->RaycastClosest(Vector3(-0.5f, 5, 0), Vector3(-0.5f, -5, 0), 1, 4, nullptr, nullptr), owner);
  for (PhysicRigidBody* piece : made) {
    // Out of the manager first, then deleted, so that it never holds a piece that is gone.
    m_pManager->RemoveObject(piece);
    piece->Delete();
  }
}

}  // namespace
