// Entities and actors: properties and their setters, transform bits and the
// world matrix, activation, automatic boxes, the attach routine, ray tests,
// scene hooks, deletion, cloning and the per-frame "OnUpdate" text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "engine/resources/EntityFixture.h"

namespace EntityActorTests {

// Names other sources of a batch build also declare.
using CorvaneTest::ExpectVec;

using namespace Corvane;
using namespace CorvaneTest;

namespace {

class EntityActorTest : public EntityTest {};

// Pins the reflected interface of entities and actors: flags, names, property order, array sizes
// and default values.
TEST_F(EntityActorTest, PropertiesAreRegisteredInOrderWithTheirDefaults) {
  Entity* entity = Own(Make<Entity>("Entity"));
  EXPECT_EQ(GetNodeFlags(entity), NODE_FLAG_LOADABLE | NODE_FLAG_ENTITY);
  EXPECT_STREQ(entity->GetTypeName(), "Entity");
  EXPECT_STREQ(entity->GetClassName(), "Entity");
  EXPECT_EQ(entity->GetNodeKind(), NODE_PLAIN);
  std::vector<std::string> names;
  for (const PropertyInfo& info : GetPropertyList(entity->GetTypeIndex())) names.push_back(info.name);
  const std::vector<std::string> expected = {"TypeName",   "Name",         "Locals",          "Entity",
                                             "Active",     "Visible",      "ActivationType",  "UnloadTime",
                                             "BoundingBoxType", "CalculateBoundingBox", "Transform", "Pos",
                                             "Rot",        "Scale",        "BoundingBox",     "Events",
                                             "OnUpdate"};
  // The whole list is compared, so adding, renaming or moving a property breaks this line, even if
  // lookups by name still work.
  EXPECT_EQ(names, expected);
  // Two elements: the minimum corner and the maximum corner.
  EXPECT_EQ(entity->FindProperty("BoundingBox")->count, 2u);
  EXPECT_EQ(entity->FindProperty("ActivationType")->type, PT_ENUM);
  EXPECT_FALSE(GetProperty(entity, "Active").ToBool());
  EXPECT_EQ(GetProperty(entity, "ActivationType").ToInt(), 0);
  ExpectVec(GetProperty(entity, "Scale").ToVector3(), Vector3(1, 1, 1));
  EXPECT_EQ(GetProperty(entity, "Rot").ToQuaternion().w, 1.0f);
  EXPECT_EQ(GetProperty(entity, "OnUpdate").ToStdString(), "");
  // Every bit of the byte is set in both the current and the previous set, so a new entity counts
  // as changed in position, rotation and scale until it is updated.
  EXPECT_EQ(entity->GetTransformBits(), 255);
  EXPECT_EQ(entity->GetPreviousTransformBits(), 255);
  EXPECT_FALSE(entity->IsInScene());

  Actor* actor = Own(Make<Actor>("Actor"));
  EXPECT_STREQ(actor->GetClassName(), "Actor");
  const PropertyInfo* resource = actor->FindProperty("Resource");
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->count, 4u);
  EXPECT_EQ(resource->type, PT_OBJECT);
  const auto& list = GetPropertyList(actor->GetTypeIndex());
  EXPECT_EQ(list[list.size() - 2].name, "Resources");

  // "GetID": the serial number as an ENUM.
  const FunctionInfo* getId = FindFunctionInfo(entity->GetTypeIndex(), "GetID");
  ASSERT_NE(getId, nullptr);
  Variant result;
  (entity->*(getId->handler))(&result, 0, nullptr);
  EXPECT_EQ(result.GetType(), PT_ENUM);
  EXPECT_EQ(result.ToInt(), entity->GetSerial());
}

// One row: a value written to a property by name, then the property read back and the value
// expected there.
struct SetterCase {
  const char* property;
  Variant value;
  uint32_t element;
  const char* check;  // the property read back
  Variant expected;
};

// Covers the conversions a setter performs. An enumeration takes its label, a number or a number
// as text, and an unknown label such as "Sometimes" ends as 0. A single number as the scale
// applies to each axis, so 3 gives (3, 3, 3).
TEST_F(EntityActorTest, SettersByNameConvertAndStore) {
  const SetterCase cases[] = {
      {"ActivationType", Variant("Manual"), 0, "ActivationType", Variant::Enum(1)},
      {"ActivationType", Variant("1"), 0, "ActivationType", Variant::Enum(1)},
      {"ActivationType", Variant("Sometimes"), 0, "ActivationType", Variant::Enum(0)},
      {"BoundingBoxType", Variant("Manual"), 0, "BoundingBoxType", Variant::Enum(1)},
      {"BoundingBoxType", Variant(int32_t(1)), 0, "BoundingBoxType", Variant::Enum(1)},
      {"Pos", Variant("(1, 2, 3)"), 0, "Pos", Variant(Vector3(1, 2, 3))},
      {"Scale", Variant(int32_t(3)), 0, "Scale", Variant(Vector3(3, 3, 3))},
      {"Visible", Variant("true"), 0, "Visible", Variant(true)},
      {"UnloadTime", Variant("2.5"), 0, "UnloadTime", Variant(2.5f)},
      {"OnUpdate", Variant("x = 1"), 0, "OnUpdate", Variant("x = 1")},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(std::string(c.property) + " <- " + c.value.ToStdString());
    // A new entity for each row keeps one setter's side effects out of the next.
    RecordingEntity* entity = MakeEntity();
    SetProperty(c.value, entity, c.property, c.element);
    // Both sides are compared as text, which lets one table hold values of different kinds.
    EXPECT_EQ(GetProperty(entity, c.check).ToStdString(), c.expected.ToStdString());
  }
}

TEST_F(EntityActorTest, RotTakesAFloatAsAYawInDegrees) {
  RecordingEntity* entity = MakeEntity();
  // Clears the bits a new entity starts with, so that the check further down sees nothing but the
  // rotation bit.
  entity->Update();
  SetProperty(Variant(90.0f), entity, "Rot");
  const Quaternion q = entity->GetRot();
  EXPECT_NEAR(q.x, 0.0f, 1e-6f);
  // A yaw of 90 degrees uses half the angle: the sine and cosine of 45 degrees are both the square
  // root of 0.5, about 0.7071.
  EXPECT_NEAR(q.y, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(q.z, 0.0f, 1e-6f);
  EXPECT_NEAR(q.w, std::sqrt(0.5f), 1e-5f);
  EXPECT_EQ(entity->GetTransformBits(), TRANSFORM_ROT);
  // Other kinds are converted to a quaternion.
  SetProperty(Variant("(0, 0, 1, 0)"), entity, "Rot");
  // The text lists x, y, z and w in that order, so the third number ends up in z.
  EXPECT_EQ(entity->GetRot().z, 1.0f);
  entity->SetRot(Quaternion(0, 0, 0, 1));
  EXPECT_EQ(entity->GetRot().z, 0.0f);
}

struct WorldCase {
  const char* name;
  Vector3 pos;
  float yaw;
  Vector3 scale;
};

// Compares the matrix an update builds with ComposeTransform for the same parts, and then checks
// the corners and the inverse derived from it.
TEST_F(EntityActorTest, UpdateComposesTheWorldMatrixAndTheEightCorners) {
  const WorldCase cases[] = {
      {"identity", Vector3(), 0.0f, Vector3(1, 1, 1)},
      {"moved", Vector3(3, -2, 7), 0.0f, Vector3(1, 1, 1)},
      {"turned and scaled", Vector3(1, 2, 3), 90.0f, Vector3(2, 3, 4)},
  };
  for (const WorldCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEntity* entity = MakeEntity();
    entity->SetPos(c.pos);
    entity->SetRot(Yaw(c.yaw));
    entity->SetScale(c.scale);
    entity->SetBoundingBox(BoundingBox{Vector3(-1, 0, -2), Vector3(1, 2, 2)});
    entity->Update();
    const Matrix world = entity->GetWorldMatrix();
    ExpectMatrix(world, ComposeTransform(Yaw(c.yaw), c.scale, c.pos));
    // The translation sits in the last row and is copied without arithmetic, so exact equality is
    // expected.
    EXPECT_EQ(world.m[3][0], c.pos.x);
    EXPECT_EQ(world.m[3][2], c.pos.z);
    // Corner i: x from the maximum when bit 0 is set, y by bit 1, z by bit 2.
    for (int i = 0; i < 8; ++i) {
      // Corner 5 has bits 0 and 2 set, which gives (1, 0, 2): maximum x, minimum y, maximum z.
      const Vector3 local((i & 1) ? 1.0f : -1.0f, (i & 2) ? 2.0f : 0.0f, (i & 4) ? 2.0f : -2.0f);
      ExpectVec(entity->GetWorldCorners()[i], entity->LocalToWorld(local));
    }
    // Going to world space and back must return the point, also with the turned and unevenly
    // scaled third case.
    ExpectVec(entity->WorldToLocal(entity->LocalToWorld(Vector3(0.5f, 1, -1))), Vector3(0.5f, 1, -1));
  }
}

// A box's world corners are Vector3TransformCoord of GetBoxCorners' corners to
// the bit, a projective matrix's too, and nothing past the eighth is written.
TEST(BoxCorners, AreTheCornersTransformedOneByOneToTheBit) {
  Matrix projective = ComposeTransform(Yaw(30.0f), Vector3(1, 2, 3), Vector3(4, 5, 6));
  // Entries in the last column make w differ from 1, so the division by w matters. For the box
  // used below, w is 1 + 0.25x - 0.5z and runs from 0.625 to 1.875, so it never reaches zero.
  projective.m[0][3] = 0.25f;
  projective.m[2][3] = -0.5f;
  const struct {
    const char* name;
    Matrix m;
    BoundingBox box;
  } cases[] = {
      {"identity", ComposeTransform(QuaternionIdentity, Vector3(1, 1, 1), Vector3()),
       BoundingBox{Vector3(-1, 0, -2), Vector3(1, 2, 2)}},
      {"turned, scaled and moved", ComposeTransform(Yaw(37.0f), Vector3(0.3f, 2.0f, 1.7f), Vector3(-3.1f, 0.2f, 9.9f)),
       BoundingBox{Vector3(-0.7f, 0.1f, -1.3f), Vector3(0.9f, 1.9f, 0.4f)}},
      {"projective", projective, BoundingBox{Vector3(-0.7f, 0.1f, -1.3f), Vector3(0.9f, 1.9f, 0.4f)}},
      {"an empty box far away", ComposeTransform(Yaw(-120.0f), Vector3(1, 1, 1), Vector3(1e6f, -3e5f, 7e4f)),
       BoundingBox{Vector3(0.1f, 0.2f, 0.3f), Vector3(0.1f, 0.2f, 0.3f)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Vector3 corners[9];
    // A marker behind the eight results that must survive, as a ninth write would go past the
    // arrays of callers with room for eight.
    corners[8] = Vector3(-7.0f, -7.0f, -7.0f);
    TransformBoxCorners(c.box, c.m, corners);
    Vector3 local[8];
    GetBoxCorners(c.box.vMin, c.box.vMax, local);
    for (int i = 0; i < 8; ++i) {
      const Vector3 expected = Vector3TransformCoord(local[i], c.m);
      // A comparison of bytes is stricter than ==, which treats 0 and -0 as equal. A faster
      // routine has to keep the results identical to the bit.
      EXPECT_EQ(std::memcmp(&corners[i], &expected, sizeof(Vector3)), 0)
          << "corner " << i << ": " << corners[i].x << " " << corners[i].y << " " << corners[i].z << " against "
          << expected.x << " " << expected.y << " " << expected.z;
    }
    ExpectVec(corners[8], Vector3(-7.0f, -7.0f, -7.0f));
  }
}

// An update moves the current bits into the previous set and clears the current ones: 255 and 255
// become 0 and 255, and after another update 0 and 0. Whoever looks after an update can therefore
// still see what it processed.
TEST_F(EntityActorTest, TransformBitsAreKeptForOneMoreUpdateAndAPosChangeTouchesOnlyTheTranslation) {
  RecordingEntity* entity = MakeEntity();
  entity->SetActive(true);
  entity->SetRot(Yaw(45.0f));
  entity->SetScale(Vector3(2, 2, 2));
  entity->Update();
  EXPECT_EQ(entity->GetTransformBits(), 0);
  EXPECT_EQ(entity->GetPreviousTransformBits(), 255);
  entity->Update();
  EXPECT_EQ(entity->GetPreviousTransformBits(), 0);
  const Matrix before = entity->GetWorldMatrix();

  entity->PokeRot(Yaw(0.0f));  // behind the setter's back: only a full rebuild would see it
  entity->SetPos(Vector3(4, 5, 6));
  EXPECT_EQ(entity->GetTransformBits(), TRANSFORM_POS);
  entity->Update();
  EXPECT_EQ(entity->GetPreviousTransformBits(), TRANSFORM_POS);
  const Matrix after = entity->GetWorldMatrix();
  // The first twelve values are the three upper rows, which hold rotation and scale. They stay as
  // they were despite the poked rotation, because a position bit alone rewrites just the last row.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(after.Data()[i], before.Data()[i]) << i;
  EXPECT_EQ(after.m[3][0], 4.0f);
  EXPECT_EQ(after.m[3][1], 5.0f);
  EXPECT_EQ(after.m[3][2], 6.0f);
  // Setters alone change no matrix.
  entity->SetPos(Vector3(9, 9, 9));
  EXPECT_EQ(entity->GetWorldMatrix().m[3][0], 4.0f);
}

TEST_F(EntityActorTest, BoundingBoxElementsAreMinimumAndMaximumAndOthersAreIgnored) {
  RecordingEntity* entity = MakeEntity();
  entity->SetPos(Vector3(10, 0, 0));
  entity->Update();
  // Elements are set one by one, 0 being the minimum and 1 the maximum. With the entity at x = 10,
  // the local x range from -1 to 1 becomes 9 to 11.
  SetProperty(Variant(Vector3(-1, -1, -1)), entity, "BoundingBox", 0);
  SetProperty(Variant(Vector3(1, 1, 1)), entity, "BoundingBox", 1);
  // Corners follow at once, with the current world matrix.
  ExpectVec(entity->GetWorldCorners()[0], Vector3(9, -1, -1));
  ExpectVec(entity->GetWorldCorners()[7], Vector3(11, 1, 1));
  // Element 2 lies past the end of the pair. It must be ignored, like the null value passed below.
  SetProperty(Variant(Vector3(5, 5, 5)), entity, "BoundingBox", 2);
  entity->SetCalculateBoundingBox(false);
  entity->SetBoundingBoxCB(nullptr, 0);
  const Variant wrong(Vector3(7, 7, 7));
  entity->SetBoundingBoxCB(&wrong, 2);
  ExpectVec(entity->GetBoundingBox().vMin, Vector3(-1, -1, -1));
  ExpectVec(entity->GetBoundingBox().vMax, Vector3(1, 1, 1));
  ExpectVec(GetProperty(entity, "BoundingBox", 1).ToVector3(), Vector3(1, 1, 1));
}

// A property write and the state expected right after it. Rows with fewer than five steps leave
// the rest value-initialised, which supplies the null property that ends them.
struct ActivationStep {
  const char* property;  // nullptr ends the row
  Variant value;
  bool active;  // Active after the step
};

// A sequence of steps on one entity, together with the total number of times each activation hook
// should have run by its end.
struct ActivationCase {
  const char* name;
  ActivationStep steps[5];
  size_t activations;
  size_t deactivations;
};

// In the "always active" row, going back to type 0 does not switch the entity off by itself. That
// happens when Visible is written again, although its value is false already, so the Visible
// setter must act on every write and not just on changes.
TEST_F(EntityActorTest, ActivationTypesDecideWhoDrivesActive) {
  const ActivationCase cases[] = {
      {"the same value twice runs nothing",
       {{"Active", Variant(false), false}, {"Active", Variant(true), true}, {"Active", Variant(true), true}},
       1,
       0},
      {"visibility copies Visible",
       {{"Visible", Variant(true), true}, {"Visible", Variant(false), false}, {"Visible", Variant(true), true}},
       2,
       1},
      {"manual ignores Visible",
       {{"ActivationType", Variant("Manual"), false},
        {"Visible", Variant(true), false},
        {"Active", Variant(true), true},
        {"Visible", Variant(false), true}},
       1,
       0},
      {"always active switches on once",
       {{"ActivationType", Variant("Always Active"), true},
        {"Visible", Variant(false), true},
        {"ActivationType", Variant(int32_t(0)), true},
        {"Visible", Variant(false), false}},
       1,
       1},
      {"a number as the type", {{"ActivationType", Variant(int32_t(2)), true}}, 1, 0},
  };
  for (const ActivationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The event list is global, so it is emptied for each row before the counts are taken.
    g_EntityEvents.clear();
    RecordingEntity* entity = MakeEntity();
    for (const ActivationStep& step : c.steps) {
      if (!step.property) break;
      SCOPED_TRACE(step.property);
      SetProperty(step.value, entity, step.property);
      EXPECT_EQ(entity->IsActive(), step.active);
    }
    EXPECT_EQ(Count("onActivate"), c.activations);
    EXPECT_EQ(Count("onDeactivate"), c.deactivations);
  }
}

TEST_F(EntityActorTest, ActivationReachesTheInstancesAndResetsTheTransformBits) {
  RecordingEntity* entity = MakeEntity();
  SetSlot(entity, MakeBox(Vector3(-1, -1, -1), Vector3(1, 1, 1)));
  // The first update moves the initial bits into the previous set and the second one drops them.
  // HasTransformChanged needs both sets to be empty.
  entity->Update();
  entity->Update();
  ASSERT_FALSE(entity->HasTransformChanged());
  g_EntityEvents.clear();
  entity->SetActive(true);
  // The attached instance is switched before the entity's own hook runs, so the hook already finds
  // its instances in the new state.
  EXPECT_EQ(g_EntityEvents, (std::vector<std::string>{"SetActive 1", "onActivate"}));
  // Activation marks everything as changed in both sets, which forces a full rebuild. Deactivation
  // clears both sets.
  EXPECT_EQ(entity->GetTransformBits(), 255);
  EXPECT_EQ(entity->GetPreviousTransformBits(), 255);
  g_EntityEvents.clear();
  entity->SetActive(false);
  EXPECT_EQ(g_EntityEvents, (std::vector<std::string>{"SetActive 0", "onDeactivate"}));
  EXPECT_EQ(entity->GetTransformBits(), 0);
  EXPECT_EQ(entity->GetPreviousTransformBits(), 0);
  // Typed setter of other code.
  Entity::SetActiveValue(entity, true);
  EXPECT_TRUE(entity->IsActive());
}

// Switching off clears the transform bits, and with them the only sign that a SetPos is still
// waiting. The move must nevertheless reach the matrix, or the entity would stay at its old place.
TEST_F(EntityActorTest, AMovePendingWhenTheEntityIsSwitchedOffIsNotLost) {
  RecordingEntity* entity = MakeEntity();
  entity->SetActive(true);
  entity->Update();
  entity->Update();
  entity->SetPos(Vector3(3, 0, 0));
  entity->SetActive(false);
  entity->Update();
  EXPECT_EQ(entity->GetWorldMatrix().m[3][0], 3.0f);
}

TEST_F(EntityActorTest, AnInactiveEntityThatMovesGetsItsNewMatrixInTheNextUpdate) {
  RecordingEntity* entity = MakeEntity();
  entity->Update();
  entity->SetPos(Vector3(0, 8, 0));
  entity->Update();
  EXPECT_EQ(entity->GetWorldMatrix().m[3][1], 8.0f);
  EXPECT_EQ(entity->GetTransformBits(), 0);
  // An active entity would keep the position bit here for one more update. An inactive one ends
  // with both sets empty, and its logic does not run.
  EXPECT_EQ(entity->GetPreviousTransformBits(), 0);
  EXPECT_EQ(Count("UpdateLogic"), 0u);
}

// The order is part of the contract: UpdateLogic first, then the text of "OnUpdate" with the
// entity as its object, and neither of them while the entity is inactive.
TEST_F(EntityActorTest, UpdateRunsTheLogicThenTheOnUpdateTextWhileActive) {
  RecordingEntity* entity = MakeEntity();
  SetProperty(Variant("self.x = self.x + 1"), entity, "OnUpdate");
  entity->Update();
  EXPECT_TRUE(m_Script.m_aCalls.empty());
  entity->SetActive(true);
  g_EntityEvents.clear();
  entity->Update();
  EXPECT_EQ(g_EntityEvents, (std::vector<std::string>{"UpdateLogic", "RunString self.x = self.x + 1"}));
  ASSERT_EQ(m_Script.m_aCalls.size(), 1u);
  EXPECT_EQ(m_Script.m_aCalls[0].pObject, entity);
  EXPECT_EQ(m_Script.m_aCalls[0].iCoroutine, 0);
  EXPECT_EQ(m_Script.m_aCalls[0].fDelay, 0.0f);

  // While the current scene loads, neither runs.
  m_Scenes.m_bLoading = true;
  g_EntityEvents.clear();
  entity->Update();
  EXPECT_TRUE(g_EntityEvents.empty());
  m_Scenes.m_bLoading = false;

  // No text, no script call.
  SetProperty(Variant(""), entity, "OnUpdate");
  entity->Update();
  // Still the single call from before, whereas UpdateLogic has run once since the events were
  // cleared. An empty text skips the script alone.
  EXPECT_EQ(m_Script.m_aCalls.size(), 1u);
  EXPECT_EQ(Count("UpdateLogic"), 1u);
}

// The box of slot 1 runs from (0, 0, 0) to (1, 2, 1). Scaled by 2 along x and moved by 5, it spans
// (5, 0, 0) to (7, 2, 1), and merging it with slot 0 gives (-1, -1, -1) to (7, 2, 1). The
// follower's much larger box must leave no trace.
TEST_F(EntityActorTest, TheAutomaticBoxMergesTheInstancesWithAnOwnTransform) {
  RecordingEntity* actor = MakeEntity();
  SetSlot(actor, MakeBox(Vector3(-1, -1, -1), Vector3(1, 1, 1), "a"), 0);
  SetSlot(actor, MakeBox(Vector3(0, 0, 0), Vector3(1, 2, 1), "b"), 1);
  BoxResource* follow = MakeBox(Vector3(-50, -50, -50), Vector3(50, 50, 50), "follow");
  follow->m_sInstanceType = "FollowerInstance";
  SetSlot(actor, follow, 2);
  Slot<BoxInstance>(actor, 1)->SetPos(Vector3(5, 0, 0));
  Slot<BoxInstance>(actor, 1)->SetScale(Vector3(2, 1, 1));
  actor->Update();
  EXPECT_FALSE(actor->_CheckBoundingBox());
  ExpectVec(actor->GetBoundingBox().vMin, Vector3(-1, -1, -1));
  ExpectVec(actor->GetBoundingBox().vMax, Vector3(7, 2, 1));
  // Both contributing masters are loaded, so the result is final and the request to compute it is
  // dropped.
  EXPECT_FALSE(actor->GetCalculateBoundingBox());
}

TEST_F(EntityActorTest, InstancesWithoutAnOwnTransformGiveTheZeroBox) {
  RecordingEntity* actor = MakeEntity();
  // Set beforehand to show that the automatic box replaces an earlier one even when no instance
  // contributes to it.
  actor->SetBoundingBox(BoundingBox{Vector3(-3, -3, -3), Vector3(3, 3, 3)});
  BoxResource* follow = MakeBox(Vector3(-5, -5, -5), Vector3(5, 5, 5));
  follow->m_sInstanceType = "FollowerInstance";
  SetSlot(actor, follow);
  ExpectVec(actor->GetBoundingBox().vMin, Vector3());
  ExpectVec(actor->GetBoundingBox().vMax, Vector3());
  ExpectVec(actor->GetWorldCorners()[7], Vector3());
}

// Follows a master through its load states. The flag asking for a new box has to stay set until
// the master is loaded, since its bounds can still change until then.
TEST_F(EntityActorTest, TheAutomaticBoxIsRecomputedUntilTheMastersHaveLoaded) {
  RecordingEntity* actor = MakeEntity();
  BoxResource* master = MakeBox(Vector3(-1, -1, -1), Vector3(1, 1, 1), "late", false);
  SetSlot(actor, master);
  EXPECT_TRUE(actor->GetCalculateBoundingBox());
  actor->SetActive(true);
  master->m_Box = BoundingBox{Vector3(-2, -2, -2), Vector3(2, 2, 2)};
  actor->Update();
  EXPECT_TRUE(actor->GetCalculateBoundingBox());
  // In its initial state, before it is queued, the master's bounds may be read: the box follows
  // them at once but stays provisional.
  ExpectVec(actor->GetBoundingBox().vMax, Vector3(2, 2, 2));
  // Queued or loading: a loading thread may be writing the bounds, so they are not read.
  for (const int32_t state : {int32_t(LS_QUEUED), int32_t(LS_LOADING)}) {
    master->ExchangeState(state);
    master->m_Box = BoundingBox{Vector3(-3, -3, -3), Vector3(3, 3, 3)};
    actor->Update();
    EXPECT_TRUE(actor->GetCalculateBoundingBox()) << state;
    // The bounds are skipped in these states, and with no other instance in the actor the result
    // is the zero box, not the box of the previous update.
    ExpectVec(actor->GetBoundingBox().vMax, Vector3());
  }
  master->ExchangeState(LS_LOADED);
  master->m_Box = BoundingBox{Vector3(-4, -4, -4), Vector3(4, 4, 4)};
  actor->Update();
  EXPECT_FALSE(actor->GetCalculateBoundingBox());
  ExpectVec(actor->GetBoundingBox().vMax, Vector3(4, 4, 4));
  // Loaded: no more recomputing.
  master->m_Box = BoundingBox{Vector3(-9, -9, -9), Vector3(9, 9, 9)};
  actor->Update();
  ExpectVec(actor->GetBoundingBox().vMax, Vector3(4, 4, 4));
}

// Filling a slot does not touch a manual box. The flag stays true because the computation that
// would clear it never takes place.
TEST_F(EntityActorTest, AManualBoxIsNeverComputed) {
  RecordingEntity* actor = MakeEntity();
  actor->SetBoundingBoxType(Entity::BOUNDING_BOX_MANUAL);
  actor->SetBoundingBox(BoundingBox{Vector3(-3, -3, -3), Vector3(3, 3, 3)});
  SetSlot(actor, MakeBox(Vector3(-1, -1, -1), Vector3(1, 1, 1)));
  EXPECT_TRUE(actor->GetCalculateBoundingBox());
  ExpectVec(actor->GetBoundingBox().vMax, Vector3(3, 3, 3));
}

TEST_F(EntityActorTest, AnInstanceWithoutAMasterIsReportedAndPassedBy) {
  RecordingEntity* actor = MakeEntity();
  SetSlot(actor, MakeBox(Vector3(0, 0, 0), Vector3(1, 1, 1)), 0);
  // Made directly instead of through a resource, so it has no master to supply bounds.
  BoxInstance* loose = Own(Make<BoxInstance>("BoxInstance"));
  loose->SetName("loose");
  SetSlot(actor, loose, 1);
  ASSERT_NE(Slot<BoxInstance>(actor, 1), nullptr);
  EXPECT_TRUE(m_Log.Contains("Corvane::Entity::_CheckBoundingBox(206)->ERROR: loose->Resource[1] has an invalid Master",
                             LOG_ERROR))
      << ::testing::PrintToString(m_Log.Texts());
  // The loose instance is left out and the loop continues, so the box still comes from slot 0.
  ExpectVec(actor->GetBoundingBox().vMax, Vector3(1, 1, 1));
}

// Follows one slot through being filled with a resource, refilled with its own instance and
// emptied. After each step the slot, the attached list and the dependent count have to agree.
TEST_F(EntityActorTest, TheAttachRoutineFillsEmptiesAndRefillsSlots) {
  RecordingEntity* actor = MakeEntity();
  actor->SetPos(Vector3(1, 2, 3));
  // Not loaded: instances that are let go are destroyed, not pooled.
  BoxResource* master = MakeBox(Vector3(-1, -1, -1), Vector3(1, 1, 1), "box", false);
  SetSlot(actor, master);
  BoxInstance* first = Slot<BoxInstance>(actor);
  ASSERT_NE(first, nullptr);
  // A resource put into a slot is not stored itself. The slot receives an instance that has the
  // resource as its master and the actor as its owner.
  EXPECT_EQ(first->GetMaster(), master);
  EXPECT_EQ(first->GetOwner(), actor);
  EXPECT_EQ(actor->CopyAttached(), (std::vector<EntityResourceInstance*>{first}));
  EXPECT_EQ(actor->GetDependentCount(), 1);
  // The attach routine brought matrices and the automatic box up to date.
  EXPECT_EQ(actor->GetWorldMatrix().m[3][1], 2.0f);
  ExpectVec(Vector3TransformCoord(Vector3(), first->GetWorldMatrix()), Vector3(1, 2, 3));
  ExpectVec(actor->GetBoundingBox().vMax, Vector3(1, 1, 1));

  // The very instance again: a fresh copy takes its place, attached; nothing is left over.
  const int32_t alive = g_iBoxInstancesAlive.load();
  first->SetPos(Vector3(0, 4, 0));
  // Read before the slot is set again, because the old instance is destroyed by that and must not
  // be touched afterwards.
  const int32_t firstSerial = first->GetSerial();
  SetSlot(actor, first);
  BoxInstance* second = Slot<BoxInstance>(actor);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second->GetSerial(), firstSerial);
  EXPECT_EQ(second->GetMaster(), master);
  // The copy takes over the position given to the old instance, so refilling a slot with its own
  // content loses no settings.
  ExpectVec(second->GetPos(), Vector3(0, 4, 0));
  EXPECT_EQ(actor->CopyAttached(), (std::vector<EntityResourceInstance*>{second}));
  EXPECT_EQ(actor->GetDependentCount(), 1);
  // One instance was created and one destroyed, so the number alive is unchanged.
  EXPECT_EQ(g_iBoxInstancesAlive.load(), alive);

  // A value that is not an object empties the slot.
  SetSlot(actor, nullptr);
  // A number is no object and counts as an empty value, so it is neither stored nor treated as an
  // error.
  SetProperty(Variant(int32_t(5)), actor, "Resource", 0);
  EXPECT_EQ(actor->GetResource(0), nullptr);
  EXPECT_TRUE(actor->CopyAttached().empty());
  EXPECT_EQ(actor->GetDependentCount(), 0);
}

// Two updates leave the actor with no transform bits. An instance attached afterwards must still
// be updated each frame, even though its owner does not count as changed.
TEST_F(EntityActorTest, AnEntityUpdatedBeforeItsSlotWasFilledUpdatesTheInstanceEveryFrame) {
  RecordingEntity* actor = MakeEntity();
  actor->Update();
  actor->Update();
  SetSlot(actor, MakeBox(Vector3(-1, -1, -1), Vector3(1, 1, 1)));
  BoxInstance* instance = Slot<BoxInstance>(actor);
  actor->Update();
  actor->Update();
  actor->Update();
  // A change made by the instance's own user reaches its world matrix in the next frame.
  instance->SetPos(Vector3(0, 0, 6));
  actor->Update();
  ExpectVec(Vector3TransformCoord(Vector3(), instance->GetWorldMatrix()), Vector3(0, 0, 6));
}

// An object that is no resource is refused with an error and the slot keeps what it held. That
// differs from a null value, which empties the slot.
TEST_F(EntityActorTest, SlotsRefuseObjectsThatAreNotResources) {
  RecordingEntity* actor = MakeEntity();
  actor->SetName("Hero");
  SetSlot(actor, MakeBox(Vector3(), Vector3()));
  BoxInstance* held = Slot<BoxInstance>(actor);
  Entity* other = Own(Make<Entity>("Entity"));
  SetSlot(actor, other);
  EXPECT_TRUE(m_Log.Contains("Corvane::Actor::SetResourceCB(20)->ERROR: Trying to set a non EntityResource to an Entity (Hero)",
                             LOG_ERROR))
      << ::testing::PrintToString(m_Log.Texts());
  EXPECT_EQ(Slot<BoxInstance>(actor), held);
  // Out-of-range slots are left alone.
  SetProperty(Variant(static_cast<Scriptable*>(nullptr)), actor, "Resource", 4);
  EXPECT_EQ(Slot<BoxInstance>(actor), held);
}

TEST_F(EntityActorTest, InstancesThatAreNotAttachableOrRefuseStayInTheirSlotsOnly) {
  RecordingEntity* actor = MakeEntity();
  PlainInstance* plain = Own(Make<PlainInstance>("PlainInstance"));
  SetSlot(actor, plain, 0);
  EXPECT_NE(actor->GetResource(0), nullptr);
  // A static switch that affects each BoxInstance, so it is reset right after use to keep later
  // tests from inheriting it.
  BoxInstance::s_bRefuse = true;
  SetSlot(actor, MakeBox(Vector3(), Vector3(1, 1, 1)), 1);
  BoxInstance::s_bRefuse = false;
  EXPECT_NE(Slot<BoxInstance>(actor, 1), nullptr);
  EXPECT_TRUE(actor->CopyAttached().empty());
  // Being held in a slot and being attached are separate: both instances are dependents of the
  // actor, yet neither is in the attached list.
  EXPECT_EQ(actor->GetDependentCount(), 2);
  Actor::SetResourceValue(actor, nullptr);
  // The typed setter takes no slot index and works on slot 0.
  EXPECT_EQ(actor->GetResource(0), nullptr);
}

TEST_F(EntityActorTest, RayTestsAskTheInstancesInAttachmentOrderElseTheLocalBox) {
  RecordingEntity* actor = MakeEntity();
  actor->SetBoundingBoxType(Entity::BOUNDING_BOX_MANUAL);
  actor->SetBoundingBox(BoundingBox{Vector3(-1, -1, -1), Vector3(1, 1, 1)});
  actor->SetPos(Vector3(10, 0, 0));
  actor->Update();
  float t = -1.0f;
  EXPECT_TRUE(actor->IntersectRay(Vector3(0, 0, 0), Vector3(20, 0, 0), &t));
  // The box is entered at x = 9 on a segment of length 20, which gives 9 / 20 = 0.45. The result
  // is a fraction of the segment, not a distance. The second ray passes at y = 3, above the box.
  EXPECT_NEAR(t, 0.45f, 1e-4f);
  EXPECT_FALSE(actor->IntersectRay(Vector3(0, 3, 0), Vector3(20, 3, 0), &t));

  // Two instances both on the ray: the far one attached first wins.
  SetSlot(actor, MakeBox(Vector3(4, -1, -1), Vector3(6, 1, 1), "far"), 0);
  SetSlot(actor, MakeBox(Vector3(-6, -1, -1), Vector3(-4, 1, 1), "near"), 1);
  actor->Update();
  EXPECT_TRUE(actor->IntersectRay(Vector3(0, 0, 0), Vector3(20, 0, 0), &t));
  // With the actor at x = 10, the far box begins at 14 and the near one at 4, so t is 14 / 20 =
  // 0.7 instead of 0.2. The first hit in attachment order is returned, not the closest.
  EXPECT_NEAR(t, 0.7f, 1e-4f);
  // With instances attached the entity's own box is not asked.
  EXPECT_FALSE(actor->IntersectRay(Vector3(10, 0, 0), Vector3(10.5f, 0, 0), &t));
}

TEST_F(EntityActorTest, SceneHooksSetTheFlagsAndDetachTheInstances) {
  RecordingEntity* actor = MakeEntity();
  SetSlot(actor, MakeBox(Vector3(), Vector3(1, 1, 1)));
  BoxInstance* instance = Slot<BoxInstance>(actor);
  actor->SetPos(Vector3(2, 0, 0));
  actor->SetActive(true);
  m_Scenes.m_bOutside = true;
  actor->onAddToScene();
  EXPECT_TRUE(actor->IsInScene());
  EXPECT_TRUE(actor->IsOutsideMainScene());
  // Entering a scene brings the matrix up to date without a call to Update. The transform bits
  // stay set, so the next update still sees the change.
  EXPECT_EQ(actor->GetWorldMatrix().m[3][0], 2.0f);
  EXPECT_NE(actor->GetTransformBits(), 0);  // left as they were
  EXPECT_TRUE(instance->IsActive());

  actor->onRemoveFromScene();
  EXPECT_FALSE(actor->IsInScene());
  EXPECT_TRUE(actor->IsRemoved());
  // Leaving the scene detaches and deactivates the instance while its slot keeps it.
  EXPECT_TRUE(actor->CopyAttached().empty());
  EXPECT_FALSE(instance->IsActive());
  EXPECT_EQ(instance->m_iDetaches, 1);
  // Still a dependent in its slot.
  EXPECT_EQ(Slot<BoxInstance>(actor), instance);
  EXPECT_EQ(actor->GetDependentCount(), 1);
}

// Delete must not free an entity the scene still refers to. It logs an error, hands the scene a
// removal request and leaves the entity alive.
TEST_F(EntityActorTest, DeletingAnEntityStillInASceneRequestsItsRemovalInstead) {
  RecordingEntity* entity = MakeEntity();
  entity->SetName("Crate");
  entity->onAddToScene();
  entity->Delete();
  EXPECT_TRUE(m_Log.Contains(
      "Corvane::Entity::Delete(77)->ERROR: Trying to delete an entity before removing it from the scene - Crate",
      LOG_ERROR));
  EXPECT_FALSE(entity->IsDeleted());
  EXPECT_EQ(m_Scenes.m_aRemoveRequests, (std::vector<Entity*>{entity}));
  // As the scene does: remove, then uninit and delete (TearDown).
  entity->onRemoveFromScene();
  entity->Uninit();
  EXPECT_EQ(Count("onUninit"), 1u);
}

TEST_F(EntityActorTest, OnUninitRunsOnceAndInstancesLeaveBeforeTheyAreReleased) {
  // Not passed to Own, because the test deletes the entity itself.
  RecordingEntity* entity = Make<RecordingEntity>("RecordingEntity");
  SetSlot(entity, MakeBox(Vector3(), Vector3(1, 1, 1)));
  BoxInstance* instance = Slot<BoxInstance>(entity);
  // An extra reference keeps the instance alive past the entity's deletion, so its counters can be
  // read. The Release below gives it back.
  instance->AddRef();
  entity->Delete();
  // The derived hook, although Uninit never ran.
  EXPECT_EQ(Count("onUninit"), 1u);
  EXPECT_EQ(instance->m_iDetaches, 1);
  // The order matters: the instance is detached while its owner is still set, so its detach hook
  // can reach the entity, and the owner is cleared afterwards.
  EXPECT_TRUE(instance->m_bOwnedAtDetach);
  EXPECT_EQ(instance->GetOwner(), nullptr);
  instance->Release();

  RecordingEntity* second = Make<RecordingEntity>("RecordingEntity");
  second->Uninit();
  second->Delete();
  // Two in total, one for each entity: an explicit Uninit followed by Delete must not run the hook
  // a second time.
  EXPECT_EQ(Count("onUninit"), 2u);
}

// A clone copies the entity's properties and gives it its own instances with their settings. It is
// handed to the scene manager, not returned; the caller receives its serial number.
TEST_F(EntityActorTest, CloneQueuesACopyIntoTheCurrentScene) {
  RecordingEntity* actor = MakeEntity();
  actor->SetPos(Vector3(1, 2, 3));
  SetSlot(actor, MakeBox(Vector3(), Vector3(1, 1, 1), "box", false));
  Slot<BoxInstance>(actor)->SetPos(Vector3(0, 0, 5));
  int32_t id = -1;
  ASSERT_TRUE(actor->Clone(&id));
  ASSERT_EQ(m_Scenes.m_aAdded.size(), 1u);
  RecordingEntity* copy = Own(dynamic_cast<RecordingEntity*>(m_Scenes.m_aAdded[0]));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(id, copy->GetSerial());
  ExpectVec(copy->GetPos(), Vector3(1, 2, 3));
  BoxInstance* copied = Slot<BoxInstance>(copy);
  ASSERT_NE(copied, nullptr);
  // Distinct instances, so moving one entity's instance later cannot affect the other.
  EXPECT_NE(copied, Slot<BoxInstance>(actor));
  ExpectVec(copied->GetPos(), Vector3(0, 0, 5));
  EXPECT_EQ(copy->CopyAttached().size(), 1u);

  // No current scene: no copy is left behind.
  m_Scenes.m_bAccept = false;
  const int32_t alive = g_iBoxInstancesAlive.load();
  // A scene that refuses the copy makes Clone fail and set the id to 0. The unchanged number of
  // live instances shows that the copy and its instance were destroyed.
  EXPECT_FALSE(actor->Clone(&id));
  EXPECT_EQ(id, 0);
  EXPECT_EQ(g_iBoxInstancesAlive.load(), alive);
}

TEST_F(EntityActorTest, WorldToLocalRotationRemovesTheEntityRotation) {
  RecordingEntity* entity = MakeEntity();
  entity->SetRot(Yaw(90.0f));
  const Quaternion local = entity->WorldToLocalRotation(Yaw(90.0f));
  // Just the size of w is tested, because a quaternion and its negative describe the same
  // rotation.
  EXPECT_NEAR(std::fabs(local.w), 1.0f, 1e-5f);
  // An entity turned by 90 degrees sees a world yaw of 120 degrees as 30 degrees.
  const Quaternion turned = entity->WorldToLocalRotation(Yaw(120.0f));
  const Quaternion want = Yaw(30.0f);
  // The same rotation, possibly with all signs flipped.
  const float dot = turned.x * want.x + turned.y * want.y + turned.z * want.z + turned.w * want.w;
  // For unit quaternions the dot product is 1 or -1 exactly when both describe the same rotation.
  EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f);
}

}  // namespace

}  // namespace EntityActorTests
