// Physics resources attached to actors: bodies that follow or drive their
// entities, characters as circles of the 2D world, ghost objects as ray targets.
#include <gtest/gtest.h>

#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <btBulletDynamicsCommon.h>
#include <box2d/box2d.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "PhysicsFixture.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/physics/PhysicBodyInstance.h"
#include "engine/physics/PhysicCharacterInstance.h"
#include "engine/physics/PhysicGhostObjectInstance.h"
#include "engine/physics/PhysicResources.h"
#include "engine/resources/Actor.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Scene.h"
#include "engine/resources/ScenePhysicsHost.h"

using namespace Corvane;

namespace {

// Checks how physics resources placed on actors show up in the Bullet and Box2D worlds. Master
// makes a shared resource, Place puts it into the slots of an actor that is already in a scene,
// and Slot fetches the instance the actor made from it. Run then steps actors and manager
// together, so the tests can compare entity poses, bodies and log lines. The fixture keeps the
// placed actors in m_aActors, which Run walks and TearDown empties before the base fixture ends. A
// derived fixture adds mesh resources, which have to be released before their manager is shut
// down.
class PhysicInstanceTest : public CorvaneTest::PhysicsTest {
 protected:
  void SetUp() override {
    PhysicsTest::SetUp();
    Corvane::RegisterPlugin<Actor>(m_pRoot);
    // The hook runs before BuildTypeMatrix, so types registered by a derived fixture are in the
    // matrix too. It is called from SetUp and not from a constructor, so the override is reached.
    RegisterMore();
    Corvane::BuildTypeMatrix();
  }
  virtual void RegisterMore() {}
  void TearDown() override {
    // Each actor leaves the scene, then has its slots emptied by an empty Variant, and is deleted
    // last. This happens ahead of the base TearDown, while the base fixture's physics is still up
    // to take the bodies back.
    for (Actor* actor : m_aActors) {
      actor->onRemoveFromScene();
      for (uint32_t i = 0; i < Actor::RESOURCE_SLOTS; ++i) SetProperty(Variant(), actor, "Resource", i);
      actor->Delete();
    }
    m_aActors.clear();
    PhysicsTest::TearDown();
  }

  // Gives null when the object filed under the name is not a T. The state is set to loaded
  // directly, with no load run, so the resource has its default values until a test sets others.
  // Asking again for the same name within a test can return the resource as it was last changed.
  template <class T>
  T* Master(const char* type, const char* name) {
    T* master = dynamic_cast<T*>(m_pManager->GetOrCreate(name, type));
    if (master) master->ExchangeState(LS_LOADED);
    return master;
  }
  // An active actor in a scene at pos; the masters go into its slots in order.
  Actor* Place(const Vector3& pos, std::initializer_list<Scriptable*> masters) {
    Actor* actor = Corvane::GetPlugin<Actor>();
    EXPECT_NE(actor, nullptr);
    actor->SetPos(pos);
    // The actor is positioned, in the scene and active before its first resource arrives, so the
    // instances are attached to a live entity. Tests that need a different scale or an attach from
    // another thread pass no masters and fill the slot themselves.
    actor->onAddToScene();
    actor->SetActive(true);
    uint32_t slot = 0;
    for (Scriptable* master : masters) SetProperty(Variant(master), actor, "Resource", slot++);
    m_aActors.push_back(actor);
    return actor;
  }
  // One frame updates all placed actors first and the manager after them. Tests that must see the
  // manager's part alone call its Update directly.
  void Run(int frames) {
    for (int i = 0; i < frames; ++i) {
      for (Actor* actor : m_aActors) actor->Update();
      m_pManager->Update();
    }
  }
  template <class T>
  static T* Slot(Actor* actor, uint32_t slot = 0) {
    // Null when the slot is empty or holds an instance of another class, so tests assert the
    // result before they use it.
    return dynamic_cast<T*>(actor->GetResource(slot));
  }

  std::vector<Actor*> m_aActors;
};

TEST_F(PhysicInstanceTest, ResourceDefaultsAndShapeValues) {
  PhysicBody* body = Master<PhysicBody>("PhysicBody", "plain");
  ASSERT_NE(body, nullptr);
  EXPECT_NE(dynamic_cast<PhysicBodyBullet*>(body), nullptr) << "the Bullet class is filed under the type name";
  EXPECT_EQ(body->GetShape(), PHYSIC_SHAPE_BOX);
  EXPECT_FLOAT_EQ(body->GetMass(), 1.0f);
  EXPECT_TRUE(body->IsCompound());
  EXPECT_EQ(body->GetColGroup(), 1);
  EXPECT_EQ(body->GetColMask(), 255);
  EXPECT_FLOAT_EQ(body->GetInitSize().y, 1.0f);
  // The rows run in order on one body, by name or by number. The value 9 comes right after
  // "Sphere" and expects the same 1, so moving that row would change what it shows.
  const struct {
    Variant value;
    int32_t iExpected;
  } cases[] = {{Variant("Capsule"), 3}, {Variant(2), 2}, {Variant("Sphere"), 1}, {Variant(9), 1}, {Variant("Mesh"), 4}};
  for (const auto& c : cases) {
    SetProperty(c.value, body, "Shape");
    EXPECT_EQ(body->GetShape(), c.iExpected);
  }
}

TEST_F(PhysicInstanceTest, DynamicBoxFallsOntoStaticBodyAndDrivesItsEntity) {
  PhysicBody* ground = Master<PhysicBody>("PhysicBody", "ground");
  SetProperty(Variant(0.0f), ground, "Mass");
  SetProperty(Variant(Vector3(20, 1, 20)), ground, "InitSize");
  PhysicBody* box = Master<PhysicBody>("PhysicBody", "box");
  SetProperty(Variant(Vector3(1, 2, 1)), box, "InitSize");
  // The slab is 1 high and centred at y = -0.5, which puts its top at y = 0. The crate is 2 high,
  // so it comes to rest with its centre at y = 1.
  Actor* floor = Place(Vector3(0, -0.5f, 0), {ground});
  Actor* crate = Place(Vector3(1, 5, 1), {box});
  auto* floorBody = Slot<PhysicBodyBulletInstance>(floor);
  auto* crateBody = Slot<PhysicBodyBulletInstance>(crate);
  ASSERT_NE(floorBody, nullptr);
  ASSERT_NE(crateBody, nullptr);
  EXPECT_NE(floorBody->GetBody2D(), nullptr) << "a body of mass 0 is a 2D obstacle";
  EXPECT_EQ(floorBody->GetFixtureCount(), 1u);
  EXPECT_EQ(crateBody->GetBody2D(), nullptr);
  EXPECT_FLOAT_EQ(crateBody->GetRigidBody()->getMass(), 1.0f);
  Run(150);
  EXPECT_NEAR(crate->GetPos().y, 1.0f, 0.05f) << "half of the box's height above the ground";
  EXPECT_NEAR(crate->GetPos().x, 1.0f, 0.05f);

  // Moved by code: the body follows after the next step.
  crate->SetPos(Vector3(-3, 4, 0));
  Run(1);
  // Just x is compared here, because the crate is in free fall again and its y changes with the
  // step.
  EXPECT_NEAR(crateBody->GetRigidBody()->getWorldTransform().getOrigin().x(), -3.0f, 0.01f);
  Run(150);
  EXPECT_NEAR(crate->GetPos().y, 1.0f, 0.05f);
  EXPECT_NEAR(crate->GetPos().x, -3.0f, 0.05f);

  // A force applied once reaches the body after a step; non-finite ones are refused.
  Corvane::Test::ScopedLogCapture log;
  // The capture starts right before this call, so the single line counted below is the refusal of
  // the NaN force and nothing from the earlier steps.
  EXPECT_FALSE(crateBody->ApplyForce(Vector3(NAN, 0, 0)));
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(crateBody->ApplyForce(Vector3(0, 3000, 0)));
  Run(3);
  // The limit of 1.2 lies well outside the resting height of 1.0 with its tolerance of 0.05, so
  // settling jitter can't pass for the push.
  EXPECT_GT(crate->GetPos().y, 1.2f);
}

TEST_F(PhysicInstanceTest, StaticAndDynamicBodiesDoNotMix) {
  PhysicBody* fixed = Master<PhysicBody>("PhysicBody", "fixed");
  SetProperty(Variant(0.0f), fixed, "Mass");
  PhysicBody* loose = Master<PhysicBody>("PhysicBody", "loose");
  const Corvane::Test::ScopedLogThreshold warnings(LOG_WARNING);
  Corvane::Test::ScopedLogCapture log;
  // The capture has to be open before the actor is placed, since the warning is logged while the
  // second body is attached. Slot order decides which body loses: the static one in slot 0 is
  // registered first and stays, the dynamic one in slot 1 is turned away.
  Actor* actor = Place(Vector3(0, 0, 0), {fixed, loose});
  EXPECT_TRUE(log.Contains("You cannot mix static with dynamic shapes", LOG_WARNING));
  EXPECT_TRUE(m_pManager->IsRegistered(Slot<PhysicBodyBulletInstance>(actor, 0)));
  EXPECT_FALSE(m_pManager->IsRegistered(Slot<PhysicBodyBulletInstance>(actor, 1)));
}

TEST_F(PhysicInstanceTest, CharactersStopAtTheSumOfTheirRadiiAndSlideAlongABox) {
  PhysicCharacter* player = Master<PhysicCharacter>("PhysicCharacter", "Player");
  // InitSize holds full widths, so 0.5 gives a circle of radius 0.25. The sliding part below
  // relies on this default, while the head-on cases set their own sizes.
  SetProperty(Variant(Vector3(0.5f, 1.8f, 0.5f)), player, "InitSize");
  PhysicBody* wall = Master<PhysicBody>("PhysicBody", "wall");
  SetProperty(Variant(0.0f), wall, "Mass");
  SetProperty(Variant(Vector3(4, 2, 4)), wall, "InitSize");

  struct Case {
    float fRadiusA, fRadiusB;
  };
  const Case cases[] = {{0.25f, 0.25f}, {0.5f, 0.25f}, {1.0f, 0.75f}};
  // Actors of earlier cases stay in the world until TearDown. Each pair therefore gets its own
  // lane, 10 further along z, and the first lane at 20 is well away from the wall placed at the
  // origin later.
  float z = 20.0f;
  for (const Case& c : cases) {
    Actor* a = Place(Vector3(-3, 0, z), {player});
    Actor* b = Place(Vector3(3, 0, z), {player});
    auto* ca = Slot<PhysicCharacterBulletInstance>(a);
    auto* cb = Slot<PhysicCharacterBulletInstance>(b);
    ASSERT_NE(ca, nullptr);
    // Both actors share the one player resource, so the radius is set on the instance. A width of
    // twice the radius must come out as the radius of the Box2D circle, which is checked below.
    ca->SetSize(Vector3(c.fRadiusA * 2, 1.8f, c.fRadiusA * 2));
    cb->SetSize(Vector3(c.fRadiusB * 2, 1.8f, c.fRadiusB * 2));
    ASSERT_NE(ca->GetBody2D(), nullptr);
    EXPECT_NEAR(ca->GetBody2D()->GetFixtureList()->GetShape()->m_radius, c.fRadiusA, 1e-6f);
    ca->SetVelocity2D(Vector2(2, 0));
    cb->SetVelocity2D(Vector2(-2, 0));
    // The pair starts 6 apart. With radii of 0.25 each character has 3 - 0.25 = 2.75 to go before
    // they touch, the longest way of the three cases, so fewer frames could end the run before
    // contact.
    Run(90);
    const float gap = ca->GetPosition2D()->x - cb->GetPosition2D()->x;
    EXPECT_NEAR(std::fabs(gap), c.fRadiusA + c.fRadiusB, 0.02f);
    EXPECT_NEAR(ca->GetPosition2D()->x + cb->GetPosition2D()->x, 0.0f, 0.02f) << "equal pushes meet halfway";
    z += 10.0f;
  }

  // Sliding: driven diagonally against the face x = -2 of a static box.
  Place(Vector3(0, 0, 0), {wall});
  // The wall covers -2 to 2 on both ground axes, and the walker starts beside its face x = -2. The
  // y of a 2D vector is the world's z. The walker's x stops at -2 - 0.25 = -2.25, while its z
  // still runs from -1 to about 0 because the wall takes away just the part of the motion that
  // points into it.
  Actor* walker = Place(Vector3(-3, 0, -1), {player});
  auto* circle = Slot<PhysicCharacterBulletInstance>(walker);
  circle->SetVelocity2D(Vector2(2, 1));
  Run(30);
  EXPECT_NEAR(circle->GetPosition2D()->x, -2.25f, 0.02f) << "stopped by the box";
  EXPECT_NEAR(circle->GetPosition2D()->y, 0.0f, 0.1f) << "slid along it";

  // A non-finite velocity is refused and the last one kept.
  Corvane::Test::ScopedLogCapture log;
  EXPECT_FALSE(circle->SetVelocity2D(Vector2(INFINITY, 0)));
  EXPECT_FLOAT_EQ(circle->GetWantedVelocity().x, 2.0f);
  EXPECT_EQ(log.Lines().size(), 1u);
}

// A character's body writing back the pose its owner already holds (a body
// at rest) leaves the owner's transform unmarked, so nothing composes it
// again; a pose that differs in any bit (-0 for 0 included) is set and
// marked as before, and so is every pose when held poses are not kept.
TEST_F(PhysicInstanceTest, APoseTheOwnerHoldsIsNotWrittenAgain) {
  PhysicCharacter* player = Master<PhysicCharacter>("PhysicCharacter", "Player");
  const Vector3 at(1.0f, 0.0f, 2.0f);
  const struct {
    const char* name;
    bool kept;
    Vector3 written;
    // The transform bits expected right after the write, before an actor update has consumed them.
    uint8_t bits;
  } cases[] = {
      {"held pose", true, at, 0},
      {"moved", true, Vector3(1.5f, 0.0f, 2.0f), TRANSFORM_POS | TRANSFORM_ROT},
      {"negative zero", true, Vector3(1.0f, -0.0f, 2.0f), TRANSFORM_POS | TRANSFORM_ROT},
      {"held pose set again", false, at, TRANSFORM_POS | TRANSFORM_ROT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Actor* actor = Place(at, {player});
    auto* body = Slot<PhysicCharacterBulletInstance>(actor);
    ASSERT_NE(body, nullptr);
    // Placing the actor marks its transform. Two frames use those marks up, and the assertion
    // below makes sure that bits seen later come from the write under test.
    Run(2);
    ASSERT_EQ(actor->GetTransformBits(), 0);
    const Matrix world = actor->GetWorldMatrix();
    // The switch is static and so applies to all instances. It is put back to true straight after
    // the one write, before any check, so that the next row and later tests start from the same
    // setting.
    PhysicEntityInstance::SetHeldPoseKept(c.kept);
    body->WriteOwnerPosition(c.written);
    PhysicEntityInstance::SetHeldPoseKept(true);
    EXPECT_EQ(actor->GetTransformBits(), c.bits);
    // Compared as bytes because == treats -0 and 0 as equal and would miss the negative zero row.
    EXPECT_EQ(std::memcmp(&actor->GetPos(), &c.written, sizeof(Vector3)), 0) << "the pose written is held";
    Run(1);
    const Matrix after = actor->GetWorldMatrix();
    EXPECT_FLOAT_EQ(after.m[3][0], c.written.x);
    // With no bits set the matrix must be unchanged to the last bit, since nothing should have
    // composed it again. The other rows are checked through their x translation.
    if (c.bits == 0) { EXPECT_EQ(std::memcmp(&after, &world, sizeof(Matrix)), 0); }
  }
}

TEST_F(PhysicInstanceTest, GhostObjectIsARayTargetOnly) {
  PhysicGhostObject* target = Master<PhysicGhostObject>("PhysicGhostObject", "target");
  SetProperty(Variant(Vector3(1, 2, 1)), target, "InitSize");
  SetProperty(Variant(16), target, "ColGroup");
  SetProperty(Variant(32), target, "ColMask");
  Actor* actor = Place(Vector3(0, 1, 0), {target});
  // The scale changes after the ghost was attached, so its shape has to be rebuilt during the next
  // frames. The size (1, 2, 1) doubled is (2, 4, 2): half the height is 2, and the face towards
  // the ray lies at z = -1.
  actor->SetScale(Vector3(2, 2, 2));
  Run(2);
  auto* ghost = Slot<PhysicGhostObjectBulletInstance>(actor);
  ASSERT_NE(ghost, nullptr);
  ASSERT_NE(ghost->GetShape(), nullptr);
  const btVector3 half = static_cast<btBoxShape*>(ghost->GetShape())->getHalfExtentsWithMargin();
  EXPECT_NEAR(half.y(), 2.0f, 1e-4f) << "rebuilt with the entity's scale";
  PhysicManager::RaycastResult result;
  // The filter must match both ways. The ray's group 32 is in the target's mask 32, and the
  // target's group 16 is in the ray's mask 16. With group 8 further down, 8 & 32 is 0 and the
  // target is passed by.
  EXPECT_EQ(m_pManager->RaycastClosest(Vector3(0, 1, -10), Vector3(0, 1, 10), 32, 16, &result, nullptr), actor);
  EXPECT_NEAR(result.point.z, -1.0f, 1e-3f);
  // Its mask lacks the caster's group: not seen.
  EXPECT_EQ(m_pManager->RaycastClosest(Vector3(0, 1, -10), Vector3(0, 1, 10), 8, 16, &result, nullptr), nullptr);
  // Moved by code: follows after the next step.
  actor->SetPos(Vector3(5, 1, 0));
  Run(1);
  // No result is asked for here. The returned actor alone tells that the ray target moved along.
  EXPECT_EQ(m_pManager->RaycastClosest(Vector3(5, 1, -10), Vector3(5, 1, 10), 32, 16, nullptr, nullptr), actor);
}

}  // namespace

namespace {

TEST_F(PhysicInstanceTest, ClearingASceneTakesEveryObjectOutOfTheWorlds) {
  EXPECT_EQ(GetScenePhysicsHost(), static_cast<IScenePhysicsHost*>(m_pManager)) << "the manager made last";
  PhysicBody* box = Master<PhysicBody>("PhysicBody", "box");
  Actor* crate = Place(Vector3(0, 5, 0), {box});
  // The second object is added to the manager directly and belongs to no actor, so the clearing
  // below has to reach objects of both kinds.
  PhysicRigidBodyBullet* ground = MakeFlatGround(8, 0.0f, 1, 0xFFFF);
  m_pManager->AddObject(ground);
  Run(1);
  auto* crateBody = Slot<PhysicBodyBulletInstance>(crate);
  ASSERT_NE(crateBody, nullptr);
  ASSERT_NE(crateBody->GetRigidBody(), nullptr);
  ASSERT_EQ(m_pManager->GetObjectCount(), 2u);

  // This scene is new and was given neither object. Clear gets at them through the physics host
  // checked at the start of the test, and not through a list of its own entities.
  Scene scene;
  scene.Clear();
  EXPECT_EQ(m_pManager->GetObjectCount(), 0u);
  // The instance is still in the actor's slot and can be asked. What it has lost is its rigid
  // body.
  EXPECT_EQ(crateBody->GetRigidBody(), nullptr) << "out of the 3D world";
  EXPECT_FALSE(ground->IsEnabled());
  EXPECT_EQ(m_pManager->GetWorld3D()->getNumCollisionObjects(), 0);
}

// A body attached on a loader thread to an entity that is already in a scene
// is registered there but enters the worlds on the main thread's next Update.
TEST_F(PhysicInstanceTest, ABodyAttachedOffTheMainThreadEntersTheWorldsOnTheMainThread) {
  PhysicBody* box = Master<PhysicBody>("PhysicBody", "box");
  PhysicBody* ground = Master<PhysicBody>("PhysicBody", "ground");
  SetProperty(Variant(0.0f), ground, "Mass");
  for (PhysicBody* resource : {box, ground}) {
    SCOPED_TRACE(resource->GetName().c_str());
    // The actor is placed without a resource, so that the attach itself, and not the entry into
    // the scene, happens on the loader thread.
    Actor* actor = Place(Vector3(0, 5, 0), {});
    ASSERT_TRUE(actor->IsInScene());
    std::thread loader([&] { SetProperty(Variant(static_cast<Scriptable*>(resource)), actor, "Resource", 0); });
    // Joining first makes the loader's writes visible here and rules out a race with the checks.
    // What they see is the state between the attach and the manager's next Update.
    loader.join();
    auto* body = Slot<PhysicBodyBulletInstance>(actor);
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(m_pManager->IsRegistered(body));
    EXPECT_FALSE(body->IsEnabled()) << "in the worlds from the loader thread";
    EXPECT_EQ(body->GetRigidBody(), nullptr);
    EXPECT_EQ(body->GetBody2D(), nullptr);
    // The manager is updated without the actors, which shows that its own Update on this thread
    // brings the body into the worlds.
    m_pManager->Update();
    EXPECT_TRUE(body->IsEnabled());
    EXPECT_NE(body->GetRigidBody(), nullptr);
  }
}

// The 2D shapes of a static body are validated against the entity's other
// bodies like its 3D shape: the first conflict is logged at the 2D builder's
// own site and gives no shape.
TEST_F(PhysicInstanceTest, The2DShapesOfConflictingBodiesAreRefusedWithAWarning) {
  // The warnings are compared as whole texts, the number in brackets included. If the place that
  // logs one of them gets another number, its row has to change with it.
  const struct {
    const char* second;  // what the entity's second body is
    const char* warning;  // null: no conflict
  } cases[] = {
      {"kinematic",
       "Corvane::PhysicBodyBulletInstance::_CreateShape2D(500)->Warning: You cannot mix kinematic with non kinematic "
       "shapes"},
      {"mesh", "Corvane::PhysicBodyBulletInstance::_CreateShape2D(508)->Warning: Trimesh shapes cannot be compound"},
      {"dynamic", "Corvane::PhysicBodyBulletInstance::_CreateShape2D(515)->Warning: You cannot mix static with dynamic shapes"},
      {"sphere", nullptr},
  };
  const Corvane::Test::ScopedLogThreshold warnings(LOG_WARNING);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second);
    // Resources are found by name, so each row uses names of its own. With shared names, the
    // Kinematic flag or Mesh shape set by one row would still be there in the next.
    const std::string mine = std::string("first-") + c.second, theirs = std::string("second-") + c.second;
    PhysicBody* first = Master<PhysicBody>("PhysicBody", mine.c_str());
    PhysicBody* second = Master<PhysicBody>("PhysicBody", theirs.c_str());
    SetProperty(Variant(0.0f), first, "Mass");
    SetProperty(Variant(0.0f), second, "Mass");
    const std::string kind = c.second;
    if (kind == "kinematic") SetProperty(Variant(true), second, "Kinematic");
    // The static check passes for this row, as both bodies keep mass 0. Both get the Mesh shape
    // but no mesh, and the shape value alone is enough for the conflict.
    if (kind == "mesh") SetProperty(Variant("Mesh"), first, "Shape"), SetProperty(Variant("Mesh"), second, "Shape");
    if (kind == "dynamic") SetProperty(Variant(1.0f), second, "Mass");
    if (kind == "sphere") SetProperty(Variant("Sphere"), second, "Shape");
    Actor* actor = Place(Vector3(2, 0, 3), {first, second});
    auto* body = Slot<PhysicBodyBulletInstance>(actor);
    ASSERT_NE(body, nullptr);
    // Opened after Place, because attaching the conflicting bodies can log warnings too. The exact
    // comparison below is meant for the lines of the direct CreateShape2D call.
    Corvane::Test::ScopedLogCapture log;
    const std::vector<PhysicShape2D> shapes = body->CreateShape2D();
    if (c.warning) {
      EXPECT_TRUE(shapes.empty());
      EXPECT_EQ(log.Texts(), std::vector<std::string>({c.warning}));
    } else {
      // The compound body of two static bodies: a box and a circle with their own filters.
      ASSERT_EQ(shapes.size(), 2u);
      // The shapes come in slot order, the box of the first body and then the circle of the
      // second. The size is asserted beforehand, so indexing stays within the vector.
      EXPECT_EQ(shapes[0].pShape->GetType(), b2Shape::e_polygon);
      EXPECT_EQ(shapes[1].pShape->GetType(), b2Shape::e_circle);
      EXPECT_EQ(shapes[1].uGroup, 1u);
      EXPECT_EQ(shapes[1].uMask, 255u);
      EXPECT_TRUE(log.Texts().empty());
      // Attached while physics runs, the second body made the compound of both when it entered.
      EXPECT_EQ(Slot<PhysicBodyBulletInstance>(actor, 1)->GetFixtureCount(), 2u);
    }
  }
}

}  // namespace

namespace {

// Bodies of shape Mesh built from the mesh manager's resources.
class PhysicMeshBodyTest : public PhysicInstanceTest {
 protected:
  // Runs inside the base SetUp ahead of the type matrix, so the mesh types can be created and cast
  // by the time a test starts.
  void RegisterMore() override { m_pMeshes = Corvane::RegisterPlugin<MeshResourceManager>(m_pRoot); }
  void TearDown() override {
    // The bodies let go of their mesh instances before the meshes go.
    for (PhysicBody* body : m_aMeshBodies) SetProperty(Variant(), body, "Mesh");
    // The actors and their body instances still exist at this point and go in the base TearDown
    // below. That order works because the bodies' Mesh properties have just been emptied, so
    // nothing there reaches for a mesh that is gone.
    m_pMeshes->onPreUninit();
    m_pMeshes->Uninit();
    PhysicInstanceTest::TearDown();
  }
  // A loaded generated box mesh of the given size.
  MeshResource* BoxMesh(const char* name, const Vector3& size) {
    // Size has to be set before onLoad, which generates the box from it. Unlike Master, this runs
    // a real load, because the physics shape needs the triangles.
    auto* mesh = dynamic_cast<MeshPrimitive*>(m_pMeshes->GetOrCreate(name, "MeshPrimitive"));
    if (!mesh) return nullptr;
    SetProperty(Variant(size), mesh, "Size");
    mesh->onLoad();
    mesh->ExchangeState(LS_LOADED);
    return mesh;
  }
  // Assigning the mesh also switches the body's shape to Mesh, so Shape is not set here. The body
  // is remembered so that TearDown can take the mesh away from it again.
  PhysicBody* MeshBody(const char* name, MeshResource* mesh, float mass) {
    PhysicBody* body = Master<PhysicBody>("PhysicBody", name);
    SetProperty(Variant(mass), body, "Mass");
    SetProperty(Variant(static_cast<Scriptable*>(mesh)), body, "Mesh");
    m_aMeshBodies.push_back(body);
    return body;
  }
  MeshResourceManager* m_pMeshes = nullptr;
  std::vector<PhysicBody*> m_aMeshBodies;
};

TEST_F(PhysicMeshBodyTest, ABoxRestsOnAStaticMeshScaledByItsEntity) {
  MeshResource* slab = BoxMesh("slab", Vector3(20, 1, 20));
  ASSERT_NE(slab, nullptr);
  PhysicBody* floorBody = MeshBody("floor", slab, 0.0f);
  EXPECT_EQ(floorBody->GetShape(), PHYSIC_SHAPE_MESH) << "a mesh makes the shape Mesh";
  PhysicBody* box = Master<PhysicBody>("PhysicBody", "box");
  SetProperty(Variant(Vector3(1, 1, 1)), box, "InitSize");  // a cube rests at its half size on any face

  // The resting height is half the scaled slab plus half the cube. At scale 3 the slab's top is at
  // 1.5 and the cube's centre at 1.5 + 0.5 = 2.
  struct Case {
    float floorScaleY, restY;
  } cases[] = {{1.0f, 0.5f + 0.5f}, {3.0f, 1.5f + 0.5f}};
  for (const Case& c : cases) {
    Actor* floor = Place(Vector3(0, 0, 0), {});
    // The scale is set before the body is attached, so the shape is made with it at once and no
    // rebuild is needed before the checks.
    floor->SetScale(Vector3(1, c.floorScaleY, 1));
    SetProperty(Variant(static_cast<Scriptable*>(floorBody)), floor, "Resource", 0);
    Actor* crate = Place(Vector3(2, 6, -1), {box});
    auto* floorInstance = Slot<PhysicBodyBulletInstance>(floor);
    ASSERT_NE(floorInstance, nullptr);
    ASSERT_NE(floorInstance->GetRigidBody(), nullptr) << "the mesh gave a shape";
    EXPECT_EQ(floorInstance->GetBody2D(), nullptr) << "a mesh has no 2D shape";
    // Bullet's scaled shape wraps a triangle shape and adds a scale of its own. The entity's scale
    // can thus differ from body to body while the triangles are shared.
    auto* scaled = dynamic_cast<btScaledBvhTriangleMeshShape*>(floorInstance->GetRigidBody()->getCollisionShape());
    ASSERT_NE(scaled, nullptr);
    EXPECT_EQ(scaled->getUserPointer(), slab);
    EXPECT_EQ(scaled->getLocalScaling().y(), c.floorScaleY);
    Run(150);
    EXPECT_NEAR(crate->GetPos().y, c.restY, 0.06f) << "scale " << c.floorScaleY;
    // Both bodies leave before the next case, whose floor is placed at the same spot. It also
    // leaves the slab without users, which the count after the loop depends on.
    for (Actor* actor : {floor, crate}) SetProperty(Variant(), actor, "Resource", 0);
  }
  EXPECT_EQ(m_pManager->GetMeshShapeCount(slab), -1) << "the shape went with the last body";
}

TEST_F(PhysicMeshBodyTest, BodiesOfOneMeshShareOneCacheEntry) {
  MeshResource* rock = BoxMesh("rock", Vector3(2, 2, 2));
  PhysicBody* body = MeshBody("rock", rock, 0.0f);
  // The counter runs on for the whole life of the manager, so the test compares with its value
  // before the first attach. Two bodies may add just one build.
  const uint32_t builds = m_pManager->GetMeshBuildCount();
  Actor* a = Place(Vector3(0, 0, 0), {body});
  Actor* b = Place(Vector3(10, 0, 0), {body});
  EXPECT_EQ(m_pManager->GetMeshShapeCount(rock), 2);
  EXPECT_EQ(m_pManager->GetMeshBuildCount(), builds + 1);
  const auto* shapeA = static_cast<btScaledBvhTriangleMeshShape*>(Slot<PhysicBodyBulletInstance>(a)->GetRigidBody()->getCollisionShape());
  const auto* shapeB = static_cast<btScaledBvhTriangleMeshShape*>(Slot<PhysicBodyBulletInstance>(b)->GetRigidBody()->getCollisionShape());
  // Each body has its own scaled wrapper, so the wrappers differ. The triangle shape inside must
  // be the same pointer.
  EXPECT_EQ(shapeA->getChildShape(), shapeB->getChildShape()) << "one triangle shape";
  // A ray down onto the second rock hits its top.
  PhysicManager::RaycastResult hit;
  // The rocks share their triangles, yet the hit must name the actor at x = 10. The box is 2 high
  // and centred at y = 0, so its top is at 1.
  EXPECT_EQ(m_pManager->RaycastClosest(Vector3(10, 5, 0.3f), Vector3(10, -5, 0.3f), 0xFFFF, 0xFFFF, &hit, nullptr), b);
  EXPECT_NEAR(hit.point.y, 1.0f, 1e-3f);

  SetProperty(Variant(), a, "Resource", 0);
  // The count goes from 2 to 1 and then to -1. The value -1 means that the cache has no entry for
  // the mesh, so the entry is dropped with its last user and not kept at 0.
  EXPECT_EQ(m_pManager->GetMeshShapeCount(rock), 1);
  SetProperty(Variant(), b, "Resource", 0);
  EXPECT_EQ(m_pManager->GetMeshShapeCount(rock), -1);
}

TEST_F(PhysicMeshBodyTest, ACompoundOfMeshBodiesGivesEveryReferenceBack) {
  MeshResource* rock = BoxMesh("rock", Vector3(1, 1, 1));
  PhysicBody* body = MeshBody("rock", rock, 0.0f);
  // The same resource twice on one entity, attached while physics is off (as a
  // level loads): one compound body with a mesh child each.
  const Variant off(false), on(true);
  m_pManager->SetEnabledCB(&off, 0);
  Actor* actor = Place(Vector3(0, 0, 0), {body, body});
  // Both bodies are already on the entity when physics is switched on, so they enter together. The
  // first becomes the owner of the compound. In the 2D shapes test above, bodies attached while
  // physics runs leave the compound with the second one instead.
  m_pManager->SetEnabledCB(&on, 0);
  auto* owner = Slot<PhysicBodyBulletInstance>(actor, 0);
  ASSERT_NE(owner->GetRigidBody(), nullptr);
  auto* compound = dynamic_cast<btCompoundShape*>(owner->GetRigidBody()->getCollisionShape());
  ASSERT_NE(compound, nullptr);
  ASSERT_EQ(compound->getNumChildShapes(), 2);
  EXPECT_EQ(compound->getChildShape(1)->getUserPointer(), rock);
  EXPECT_EQ(Slot<PhysicBodyBulletInstance>(actor, 1)->GetRigidBody(), nullptr) << "merged into the first";
  // References are counted per mesh child and not per rigid body, so this single compound holds
  // two.
  EXPECT_EQ(m_pManager->GetMeshShapeCount(rock), 2);
  // The merged body goes first and the owner of the compound last. Both child references must be
  // back by then, as one left over would keep the entry at 1.
  for (uint32_t slot : {1u, 0u}) SetProperty(Variant(), actor, "Resource", slot);
  EXPECT_EQ(m_pManager->GetMeshShapeCount(rock), -1);
}

TEST_F(PhysicMeshBodyTest, AMeshWithoutTrianglesMakesNoBody) {
  // A file mesh whose file is missing stays without geometry.
  auto* empty = dynamic_cast<MeshResource*>(m_pMeshes->GetOrCreate("empty", "MeshResource"));
  ASSERT_NE(empty, nullptr);
  // The state is forced to loaded although there is no geometry. The body then finds a finished
  // mesh without triangles, and not one that is still on its way.
  empty->ExchangeState(LS_LOADED);
  PhysicBody* body = MeshBody("nothing", empty, 0.0f);
  Actor* actor = Place(Vector3(0, 0, 0), {body});
  EXPECT_EQ(Slot<PhysicBodyBulletInstance>(actor)->GetRigidBody(), nullptr);
  EXPECT_EQ(m_pManager->GetMeshShapeCount(empty), -1) << "no entry left waiting";
  // Without a mesh at all, a body of shape Mesh makes nothing either.
  PhysicBody* bare = Master<PhysicBody>("PhysicBody", "bare");
  SetProperty(Variant("Mesh"), bare, "Shape");
  Actor* other = Place(Vector3(5, 0, 0), {bare});
  EXPECT_EQ(Slot<PhysicBodyBulletInstance>(other)->GetRigidBody(), nullptr);
}

}  // namespace
