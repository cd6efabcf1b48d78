// Attachable instances: flags and defaults, local and world matrices from
// Pos, Rot and Scale, dirty bits and lazy rebuilds, owners that are
// instances, boxes, corners and ray tests.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/resources/EntityFixture.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

// Attached gives most tests their start: an actor with one box instance in slot 0, returned with
// the actor so that either side can be moved. Tests that need a bare instance, without owner or
// master, use Make directly and hand the object to Own.
class EntityResourceInstanceTest : public EntityTest {
 protected:
  // An actor holding an instance of a unit box in slot 0, updated once.
  BoxInstance* Attached(RecordingEntity** outActor, const Vector3& entityPos = Vector3()) {
    RecordingEntity* actor = MakeEntity();
    // The position is set before the box goes into the slot, so whatever attaching computes
    // already starts from entityPos.
    actor->SetPos(entityPos);
    SetSlot(actor, MakeBox(Vector3(-1, -1, -1), Vector3(1, 1, 1)));
    *outActor = actor;
    return Slot<BoxInstance>(actor);
  }
};

TEST_F(EntityResourceInstanceTest, InstancesCarryTheEntityResourceFlagAndStartInactiveAtIdentity) {
  BoxInstance* instance = Own(Make<BoxInstance>("BoxInstance"));
  EXPECT_EQ(GetNodeFlags(instance), NODE_FLAG_LOADABLE | NODE_FLAG_INSTANCE | NODE_FLAG_ENTITY_RESOURCE);
  EXPECT_TRUE(instance->GetNeedsUpdateFlag());
  EXPECT_FALSE(instance->IsActive());
  EXPECT_TRUE(instance->HasOwnTransform());
  // 255 sets the whole byte, not just the position, rotation and scale bits: a fresh instance
  // counts as fully stale. Its matrices still read as identity, so asking before the first Update
  // is defined.
  EXPECT_EQ(instance->GetTransformDirty(), 255);
  ExpectMatrix(instance->GetWorldMatrix(), Matrix());
  ExpectMatrix(instance->GetLocalMatrix(), Matrix());
  // The object was made as "BoxInstance", yet the class name is that of the base. Code that needs
  // the concrete type cannot go by GetClassName here.
  EXPECT_STREQ(instance->GetClassName(), "ResourceInstanceBase");
  ExpectVec(GetProperty(instance, "Pos").ToVector3(), Vector3(0, 0, 0));
  ExpectVec(GetProperty(instance, "Scale").ToVector3(), Vector3(1, 1, 1));
  const Quaternion rot = GetProperty(instance, "Rot").ToQuaternion();
  EXPECT_EQ(rot.w, 1.0f);
  EXPECT_EQ(rot.x, 0.0f);

  FollowerInstance* follower = Own(Make<FollowerInstance>("FollowerInstance"));
  EXPECT_FALSE(follower->HasOwnTransform());
  // An instance without a transform of its own still answers identity for the local matrix, so
  // callers need not check HasOwnTransform first.
  ExpectMatrix(follower->GetLocalMatrix(), Matrix());
  BoxResource* master = MakeBox(Vector3(), Vector3());
  EXPECT_EQ(GetNodeFlags(master), NODE_FLAG_LOADABLE | NODE_FLAG_MASTER | NODE_FLAG_ENTITY_RESOURCE);
  EXPECT_STREQ(master->GetClassName(), "ResourceBase");
}

// One row of the composition table. Take "scale before rotation": (1, 0, 0) scaled by (2, 1, 1) is
// (2, 0, 0), yaw 90 makes it (0, 0, -2), and the translation gives (10, 0, -2). Rotating first
// would give (0, 0, -1), which the x scale leaves alone, and so (10, 0, -1).
struct LocalCase {
  const char* name;
  Vector3 pos;
  float yaw;
  Vector3 scale;
  Vector3 point;     // a local point of the instance
  Vector3 expected;  // where it lands in the entity's space
};

// Row vectors: scale first, then rotation, then the translation in row 3.
const LocalCase kLocalCases[] = {
    {"translation", Vector3(1, 2, 3), 0.0f, Vector3(1, 1, 1), Vector3(0, 0, 0), Vector3(1, 2, 3)},
    {"yaw 90 turns +x to -z", Vector3(0, 0, 0), 90.0f, Vector3(1, 1, 1), Vector3(1, 0, 0), Vector3(0, 0, -1)},
    {"scale before rotation", Vector3(10, 0, 0), 90.0f, Vector3(2, 1, 1), Vector3(1, 0, 0), Vector3(10, 0, -2)},
    {"scale on z after yaw", Vector3(0, 0, 0), 90.0f, Vector3(1, 1, 3), Vector3(0, 0, 1), Vector3(3, 0, 0)},
    {"all three", Vector3(0, 5, 0), 180.0f, Vector3(2, 2, 2), Vector3(1, 1, 0), Vector3(-2, 7, 0)},
};

TEST_F(EntityResourceInstanceTest, LocalMatrixComposesScaleRotationAndTranslation) {
  for (const LocalCase& c : kLocalCases) {
    SCOPED_TRACE(c.name);
    RecordingEntity* actor = nullptr;
    BoxInstance* instance = Attached(&actor);
    ASSERT_NE(instance, nullptr);
    instance->SetPos(c.pos);
    instance->SetRot(Yaw(c.yaw));
    instance->SetScale(c.scale);
    instance->Update();
    const Matrix local = instance->GetLocalMatrix();
    // Exact comparison, without a tolerance: the stored position has to arrive in row 3 unchanged,
    // whatever the rotation and scale are.
    EXPECT_EQ(local.m[3][0], c.pos.x);
    EXPECT_EQ(local.m[3][1], c.pos.y);
    EXPECT_EQ(local.m[3][2], c.pos.z);
    ExpectVec(Vector3TransformCoord(c.point, local), c.expected);
    // The entity is at the origin: the world matrix is the local one.
    ExpectMatrix(instance->GetWorldMatrix(), local);
    EXPECT_EQ(instance->GetTransformDirty(), 0);
  }
}

// Pairs a property name and a value with the one dirty bit that writing it may raise. The second
// "Pos" row passes text, so the conversion from a string is covered by the same checks.
struct DirtyCase {
  const char* property;
  Variant value;
  uint8_t bit;
};

TEST_F(EntityResourceInstanceTest, SettersByNameStoreTheValueAndMarkTheirBit) {
  const DirtyCase cases[] = {
      {"Pos", Variant(Vector3(1, 2, 3)), TRANSFORM_POS},
      {"Rot", Variant(Yaw(30.0f)), TRANSFORM_ROT},
      {"Scale", Variant(Vector3(2, 2, 2)), TRANSFORM_SCALE},
      {"Pos", Variant("(4, 5, 6)"), TRANSFORM_POS},
  };
  for (const DirtyCase& c : cases) {
    SCOPED_TRACE(c.property);
    RecordingEntity* actor = nullptr;
    BoxInstance* instance = Attached(&actor);
    // Attaching may leave bits set. Update clears them, so the exact comparison after SetProperty
    // shows that the property raised its own bit and no other.
    instance->Update();
    ASSERT_EQ(instance->GetTransformDirty(), 0);
    SetProperty(c.value, instance, c.property);
    EXPECT_EQ(instance->GetTransformDirty(), c.bit);
    const Variant stored = GetProperty(instance, c.property);
    // The rotation is a turn about y, so the y component carries the angle: the sine of half of 30
    // degrees, about 0.259.
    if (c.value.GetType() == PT_QUATERNION) {
      EXPECT_FLOAT_EQ(stored.ToQuaternion().y, c.value.ToQuaternion().y);
    } else {
      Vector3 want;
      // This conversion takes both a Vector3 and text, so the "(4, 5, 6)" row is compared as
      // numbers like the others.
      c.value.ToVector3(want);
      ExpectVec(stored.ToVector3(), want);
    }
  }
}

// A single float is spread over the four components. Four times 0.5 squared is 1, so the result is
// already of unit length and the expected values hold whether or not the conversion normalises.
TEST_F(EntityResourceInstanceTest, RotFromANonQuaternionIsConvertedAndMarksBit2) {
  BoxInstance* instance = Own(Make<BoxInstance>("BoxInstance"));
  SetProperty(Variant(0.5f), instance, "Rot");
  const Quaternion q = instance->GetRot();
  EXPECT_EQ(q.x, 0.5f);
  EXPECT_EQ(q.y, 0.5f);
  EXPECT_EQ(q.z, 0.5f);
  EXPECT_EQ(q.w, 0.5f);
  EXPECT_TRUE(instance->GetTransformDirty() & TRANSFORM_ROT);
}

// Covers the shortcut in the rebuild: when only the position bit is set, row 3 is overwritten and
// the other rows are kept. The test makes the stored rotation disagree with the matrix, so a full
// rebuild would show up as changed rotation rows.
TEST_F(EntityResourceInstanceTest, APosChangeAloneReplacesOnlyTheTranslationRow) {
  RecordingEntity* actor = nullptr;
  BoxInstance* instance = Attached(&actor);
  instance->SetRot(Yaw(90.0f));
  instance->SetScale(Vector3(2, 2, 2));
  instance->Update();
  const Matrix before = instance->GetLocalMatrix();
  // A rotation written behind the setters' back shows whether the matrix is rebuilt.
  instance->PokeRot(Yaw(0.0f));
  instance->SetPos(Vector3(7, 8, 9));
  EXPECT_EQ(instance->GetTransformDirty(), TRANSFORM_POS);
  instance->Update();
  const Matrix after = instance->GetLocalMatrix();
  // Elements 0 to 11 are rows 0 to 2, which hold rotation and scale. They must still be those of
  // yaw 90 and scale 2, although the stored rotation is now yaw 0.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(after.Data()[i], before.Data()[i]) << i;
  EXPECT_EQ(after.m[3][0], 7.0f);
  EXPECT_EQ(after.m[3][1], 8.0f);
  EXPECT_EQ(after.m[3][2], 9.0f);
  // Any other bit rebuilds everything from the stored values.
  instance->SetScale(Vector3(1, 1, 1));
  // The scale bit forces the full path, so the poked yaw of 0 finally takes effect together with
  // the position kept from before.
  instance->Update();
  ExpectMatrix(instance->GetLocalMatrix(), ComposeTransform(Yaw(0.0f), Vector3(1, 1, 1), Vector3(7, 8, 9)));
}

TEST_F(EntityResourceInstanceTest, WorldMatrixFollowsTheEntityAndIsRebuiltOnlyWhenSomethingMoved) {
  RecordingEntity* actor = nullptr;
  BoxInstance* instance = Attached(&actor, Vector3(5, 0, 0));
  instance->SetPos(Vector3(1, 0, 0));
  actor->Update();
  actor->Update();
  // The instance sits at x = 1 inside an entity at x = 5, so its origin lands at 6. The box
  // reaches one unit to each side, which puts the corners at 5 and 7.
  ExpectVec(Vector3TransformCoord(Vector3(), instance->GetWorldMatrix()), Vector3(6, 0, 0));
  // Corners of the unit box, in world space, in GetBoxCorners order.
  ExpectVec(instance->GetCorners()[0], Vector3(5, -1, -1));
  ExpectVec(instance->GetCorners()[7], Vector3(7, 1, 1));

  // Nothing moved for two updates: no more rebuilds.
  actor->Update();
  actor->Update();
  // The count is taken only after two quiet updates, so that work still due from the earlier move
  // is not mistaken for an idle rebuild.
  const int32_t settled = instance->m_iBoxUpdates;
  actor->Update();
  actor->Update();
  EXPECT_EQ(instance->m_iBoxUpdates, settled);

  // The entity turns and moves: the instance follows in the same update.
  actor->SetRot(Yaw(90.0f));
  actor->SetPos(Vector3(0, 0, 10));
  actor->Update();
  // Yaw 90 turns the instance's offset (1, 0, 0) into (0, 0, -1). Adding the entity's (0, 0, 10)
  // gives (0, 0, 9), so the offset turns with the entity.
  ExpectVec(Vector3TransformCoord(Vector3(), instance->GetWorldMatrix()), Vector3(0, 0, 9));
  EXPECT_GT(instance->m_iBoxUpdates, settled);
  // The local matrix stands on the left because points are row vectors: they pass through the
  // instance's transform first and the entity's after it.
  ExpectMatrix(instance->GetWorldMatrix(), MatrixMultiply(instance->GetLocalMatrix(), actor->GetWorldMatrix()));
}

TEST_F(EntityResourceInstanceTest, AnInstanceWithoutOwnTransformCopiesTheEntityMatrixOnlyWhileItChanges) {
  RecordingEntity* actor = MakeEntity();
  BoxResource* master = MakeBox(Vector3(-1, -1, -1), Vector3(1, 1, 1));
  // The type name has to be on the master before SetSlot, because filling the slot is what creates
  // the instance, and the cast below expects a FollowerInstance.
  master->m_sInstanceType = "FollowerInstance";
  SetSlot(actor, master);
  FollowerInstance* follower = dynamic_cast<FollowerInstance*>(actor->GetResource(0));
  ASSERT_NE(follower, nullptr);
  actor->SetPos(Vector3(3, 4, 5));
  actor->Update();
  ExpectMatrix(follower->GetWorldMatrix(), actor->GetWorldMatrix());
  // Two still updates let the move run its course. If the entity still counted as changed, the
  // next update would copy its matrix over the marker and the check for 99 would fail.
  actor->Update();
  actor->Update();
  // Still: the instance keeps what it has.
  Matrix marker;
  marker.m[3][0] = 99.0f;
  follower->PokeWorld(marker);
  actor->Update();
  EXPECT_EQ(follower->GetWorldMatrix().m[3][0], 99.0f);
  actor->SetPos(Vector3(1, 1, 1));
  actor->Update();
  ExpectMatrix(follower->GetWorldMatrix(), actor->GetWorldMatrix());
}

// Ownership by an instance changes the rule: the parent's world matrix is taken as it is, even by
// a BoxInstance that has a transform of its own, and it is taken again when nothing moved. Both
// child types run through the same steps.
TEST_F(EntityResourceInstanceTest, AnInstanceOwnedByAnInstanceCopiesItsWorldMatrixEveryUpdate) {
  for (const char* childType : {"BoxInstance", "FollowerInstance"}) {
    SCOPED_TRACE(childType);
    RecordingEntity* actor = nullptr;
    BoxInstance* parent = Attached(&actor, Vector3(2, 0, 0));
    BoxResource* childMaster = MakeBox(Vector3(), Vector3(), "child");
    childMaster->m_sInstanceType = childType;
    // Writing a master into the "Child" property leaves an instance of it in m_pChild, of the type
    // named in m_sInstanceType just before.
    SetProperty(Variant(static_cast<Scriptable*>(childMaster)), parent, "Child");
    EntityResourceInstance* child = dynamic_cast<EntityResourceInstance*>(parent->m_pChild);
    ASSERT_NE(child, nullptr);
    // An offset that must not show. If it were applied, the child would land at x = 102, while its
    // parent is at (2, 3, 0).
    if (BoxInstance* box = dynamic_cast<BoxInstance*>(child)) box->SetPos(Vector3(100, 0, 0));
    parent->SetPos(Vector3(0, 3, 0));
    actor->Update();
    actor->Update();
    ExpectVec(Vector3TransformCoord(Vector3(), parent->GetWorldMatrix()), Vector3(2, 3, 0));
    // Every update, even without a change anywhere.
    Matrix marker;
    marker.m[3][2] = 42.0f;
    if (BoxInstance* box = dynamic_cast<BoxInstance*>(child)) box->PokeWorld(marker);
    if (FollowerInstance* f = dynamic_cast<FollowerInstance*>(child)) f->PokeWorld(marker);
    actor->Update();
    // The marker must be gone after one quiet update. In the previous test, where the entity is
    // the owner, a marker survives the same step.
    ExpectMatrix(child->GetWorldMatrix(), parent->GetWorldMatrix());
  }
}

TEST_F(EntityResourceInstanceTest, WithoutAMasterTheBoxIsEmptyAndRaysMiss) {
  BoxInstance* instance = Own(Make<BoxInstance>("BoxInstance"));
  const BoundingBox box = instance->GetBoundingBox();
  ExpectVec(box.vMin, Vector3());
  ExpectVec(box.vMax, Vector3());
  float t = -5.0f;
  EXPECT_FALSE(instance->IntersectRay(Vector3(-10, 0, 0), Vector3(10, 0, 0), &t));
  // A miss leaves the caller's t untouched, so it still holds the -5 it was given.
  EXPECT_EQ(t, -5.0f);
  // A master that is not an entity resource gives nothing either.
  PlainResource* plain = Own(Make<PlainResource>("PlainResource"));
  instance->SetMaster(plain);
  EXPECT_FALSE(instance->IntersectRay(Vector3(-10, 0, 0), Vector3(10, 0, 0), nullptr));
  instance->SetMaster(nullptr);
  // The base master answers the empty box.
  EntityResource base;
  ExpectVec(base.GetBoundingBox().vMax, Vector3());
}

// t is the fraction of the way from start to end. From 0 to 20 the box begins at x = 8, so t = 8 /
// 20 = 0.4; from 20 to 10 it begins at x = 12, so t = 8 / 10 = 0.8. A start inside the box gives
// 0. On a miss t is not compared.
struct RayCase {
  const char* name;
  Vector3 start;
  Vector3 end;
  bool hit;
  float t;
};

TEST_F(EntityResourceInstanceTest, RayTestsRunInTheInstanceLocalSpace) {
  // Unit box, instance at x = 10 scaled by 2: it spans 8..12 on x and -2..2 on y and z.
  const RayCase cases[] = {
      {"enters at x = 8", Vector3(0, 0, 0), Vector3(20, 0, 0), true, 0.4f},
      {"starts inside", Vector3(10, 0, 0), Vector3(20, 0, 0), true, 0.0f},
      {"inside only through the scale", Vector3(0, 1.5f, 0), Vector3(20, 1.5f, 0), true, 0.4f},
      {"passes above", Vector3(0, 2.5f, 0), Vector3(20, 2.5f, 0), false, 0.0f},
      {"stops short", Vector3(0, 0, 0), Vector3(7, 0, 0), false, 0.0f},
      {"from the far side", Vector3(20, 0, 0), Vector3(10, 0, 0), true, 0.8f},
  };
  RecordingEntity* actor = nullptr;
  BoxInstance* instance = Attached(&actor);
  instance->SetPos(Vector3(10, 0, 0));
  instance->SetScale(Vector3(2, 2, 2));
  // Brings the world matrix up to the new position and scale. At y = 1.5 the local height is then
  // 0.75, inside the unit box, while y = 2.5 becomes 1.25 and passes above it.
  instance->Update();
  for (const RayCase& c : cases) {
    SCOPED_TRACE(c.name);
    float t = -1.0f;
    EXPECT_EQ(instance->IntersectRay(c.start, c.end, &t), c.hit);
    if (c.hit) {
      EXPECT_NEAR(t, c.t, 1e-4f);
    }
    // The distance is optional: a null pointer must give the same answer as the call with t.
    EXPECT_EQ(instance->IntersectRay(c.start, c.end, nullptr), c.hit);
  }
}

// A zero scale on x flattens the world matrix, so rays cannot be taken back into local space. Were
// identity used in place of the inverse, this segment would enter the box at x = -1 and report a
// hit at 0.4.
TEST_F(EntityResourceInstanceTest, ADegenerateWorldMatrixNeverReportsAHit) {
  RecordingEntity* actor = nullptr;
  BoxInstance* instance = Attached(&actor);
  instance->SetScale(Vector3(0, 1, 1));
  instance->Update();
  float t = -1.0f;
  // The inverse does not exist; the segment through the origin must not count as a hit.
  EXPECT_FALSE(instance->IntersectRay(Vector3(-5, 0, 0), Vector3(5, 0, 0), &t));
  EXPECT_EQ(t, -1.0f);
}

TEST_F(EntityResourceInstanceTest, AttachSwitchesOnOnlyInsideAScene) {
  RecordingEntity* actor = nullptr;
  BoxInstance* instance = Attached(&actor);
  EXPECT_FALSE(instance->IsActive());
  actor->SetActive(true);
  // Switching the entity switches its instance too, with no scene involved. Scene membership only
  // matters at the moment of attaching, as the second box shows below.
  EXPECT_TRUE(instance->IsActive());
  actor->SetActive(false);
  EXPECT_FALSE(instance->IsActive());

  // An inactive entity entering a scene leaves its instance off...
  actor->onAddToScene();
  EXPECT_FALSE(instance->IsActive());
  // ...but one attached while the entity is in the scene is switched on.
  SetSlot(actor, MakeBox(Vector3(), Vector3(), "second"), 1);
  BoxInstance* second = Slot<BoxInstance>(actor, 1);
  ASSERT_NE(second, nullptr);
  // The entity is in the scene but was switched off earlier, so attaching looks at scene
  // membership and not at the entity's active state.
  EXPECT_TRUE(second->IsActive());
  EXPECT_EQ(second->GetTransformDirty(), 0);  // rebuilt at once on attach
  actor->onRemoveFromScene();
  EXPECT_FALSE(second->IsActive());
  // Leaving the scene detaches the instance exactly once; a second detach would also fail here.
  EXPECT_EQ(second->m_iDetaches, 1);
}

TEST_F(EntityResourceInstanceTest, LoadingMarksTheLocalMatrixForARebuild) {
  RecordingEntity* actor = nullptr;
  BoxInstance* instance = Attached(&actor);
  instance->Update();
  ASSERT_EQ(instance->GetTransformDirty(), 0);
  EXPECT_TRUE(instance->onLoad());
  // Loading makes the instance as stale as a new one, although nothing was moved and the last
  // Update had cleared the bits.
  EXPECT_EQ(instance->GetTransformDirty(), 255);
  EXPECT_EQ(instance->GetLoadingState(), LS_LOADED);
  instance->onUnload();
}

}  // namespace
