// Entity and actor templates: values written into the entity at attachment,
// resource copies into actor slots, the slot holding the template itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/resources/SceneKindsFixture.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

// Builds the templates and boxes that the tests put into actor slots. A template's name matters
// where a log line is expected to quote it; elsewhere the default will do.
class EntityTemplateTest : public SceneKindsTest {
 protected:
  ActorTemplate* MakeActorTemplate(const char* name = "tpl") {
    return MakeMaster<ActorTemplate>("ActorTemplate", name);
  }
  // Eight box masters named box0..box7.
  std::vector<BoxResource*> MakeBoxes(size_t n) {
    std::vector<BoxResource*> boxes;
    for (size_t i = 0; i < n; ++i) {
      const std::string name = "box" + std::to_string(i);
      boxes.push_back(MakeBox(Vector3(-1, -1, -1), Vector3(1, 1, 1), name.c_str()));
    }
    return boxes;
  }
};

TEST_F(EntityTemplateTest, ManagerFilesTheTemplateClassesAndNamesItsList) {
  EXPECT_EQ(EntityTemplateManager::Get(), m_pTemplates);
  EXPECT_STREQ(m_pTemplates->GetListName(), "EntityTemplate");
  EXPECT_TRUE(m_pTemplates->HasResourceList());
  EXPECT_EQ(m_pTemplates->GetNodeKind(), NODE_PLUGIN);
  for (const char* type : {"EntityTemplate", "EntityTemplateInstance", "ActorTemplate", "ActorTemplateInstance"})
    EXPECT_NE(m_pTemplates->GetChild(type), nullptr) << type;
  ActorTemplate* tpl = MakeActorTemplate();
  EXPECT_STREQ(tpl->GetInstanceTypeName(), "ActorTemplateInstance");
  // The default unload time, which the next test relies on: it gives the actor another value first
  // and expects this one after attaching.
  EXPECT_FLOAT_EQ(tpl->GetUnloadTime(), 2.0f);
  ExpectVec(GetProperty(tpl, "BoundingBox", 1).ToVector3(), Vector3(1, 1, 1));
  // The template offers eight resource places, though only the first four are copied into an
  // actor.
  EXPECT_EQ(tpl->FindProperty("Resource")->count, 8u);
}

// Attaching a template writes its values into the entity. Each checked value differs from what the
// actor had or from the template's default, so a value that was not carried over shows.
TEST_F(EntityTemplateTest, ActorTemplateInSlotZeroGivesItsValuesAndActivatesAtOnce) {
  ActorTemplate* tpl = MakeActorTemplate();
  // Given as text and converted by the property, so the actor is expected to report the number 2.
  SetProperty(Variant("2"), tpl, "ActivationType");
  // Index 0 of the property is the minimum corner and index 1 the maximum, as the checks on vMin
  // and vMax show.
  SetProperty(Variant(Vector3(-2, -3, -4)), tpl, "BoundingBox", 0);
  SetProperty(Variant(Vector3(5, 6, 7)), tpl, "BoundingBox", 1);
  RecordingEntity* actor = MakeEntity();
  SetProperty(Variant(9.0f), actor, "UnloadTime");
  // An automatic box would be recomputed from the attached instances.
  actor->SetBoundingBoxType(Entity::BOUNDING_BOX_MANUAL);
  ASSERT_FALSE(actor->IsActive());

  SetSlot(actor, tpl, 0);

  ActorTemplateInstance* held = Slot<ActorTemplateInstance>(actor, 0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->GetMaster(), tpl);
  EXPECT_EQ(actor->GetActivationType(), 2);
  EXPECT_FLOAT_EQ(actor->GetUnloadTime(), 2.0f);
  // The actor goes active although the test puts it in no scene; attaching the template is enough.
  EXPECT_TRUE(actor->IsActive());
  ExpectVec(actor->GetBoundingBox().vMin, Vector3(-2, -3, -4));
  ExpectVec(actor->GetBoundingBox().vMax, Vector3(5, 6, 7));
  EXPECT_FALSE(held->HasOwnTransform());
}

// The template's instance occupies one of the four slots its resources would go to, and it must
// stay there. With the template in slot 2, boxes 0, 1 and 3 reach the actor, box 2 is skipped, and
// boxes 4 to 7 have no slot to go to.
TEST_F(EntityTemplateTest, EightResourcesGiveCopiesOfTheFirstFourWithoutTouchingTheTemplatesOwnSlot) {
  // (slot that holds the template, slots that receive copies)
  struct Case {
    uint32_t uTemplateSlot;
  };
  for (const Case c : {Case{0}, Case{2}, Case{3}}) {
    SCOPED_TRACE(c.uTemplateSlot);
    // The three passes share one fixture, so a name for each slot keeps their templates apart.
    const std::string tplName = "tpl" + std::to_string(c.uTemplateSlot);
    ActorTemplate* tpl = MakeActorTemplate(tplName.c_str());
    std::vector<BoxResource*> boxes = MakeBoxes(8);
    // Assigning a master here gives the template an instance of its own. That instance is the 1 in
    // the counts below; a copy in the actor makes it 2.
    for (uint32_t i = 0; i < 8; ++i) SetProperty(Variant(static_cast<Scriptable*>(boxes[i])), tpl, "Resource", i);
    for (uint32_t i = 0; i < 8; ++i) ASSERT_NE(tpl->GetResource(i), nullptr);
    RecordingEntity* actor = MakeEntity();

    SetSlot(actor, tpl, c.uTemplateSlot);

    for (uint32_t i = 0; i < 4; ++i) {
      if (i == c.uTemplateSlot) {
        ActorTemplateInstance* held = Slot<ActorTemplateInstance>(actor, i);
        ASSERT_NE(held, nullptr) << "the template lost its own slot";
        EXPECT_EQ(held->GetMaster(), tpl);
        continue;
      }
      BoxInstance* box = Slot<BoxInstance>(actor, i);
      ASSERT_NE(box, nullptr) << i;
      EXPECT_EQ(box->GetMaster(), boxes[i]);
      EXPECT_NE(box, tpl->GetResource(i)) << "the actor shares the template's instance";
      EXPECT_EQ(box->GetOwner(), actor);
      // The template's and the actor's; a kept copy would be a third.
      EXPECT_EQ(boxes[i]->GetInstanceCount(), 2) << i;
    }
    // The box that shares its index with the template's slot was not copied, so only the
    // template's own instance of it exists.
    EXPECT_EQ(boxes[c.uTemplateSlot]->GetInstanceCount(), 1);
    for (uint32_t i = 4; i < 8; ++i) EXPECT_EQ(boxes[i]->GetInstanceCount(), 1) << i;
  }
}

// Templates can hold templates, so applying one may lead back to one still in progress. Here A
// goes into slot 0 and brings B into slot 1; B then offers A for slot 2, which is refused with an
// error, and the slot stays empty. Without that stop the nesting would have no end.
TEST_F(EntityTemplateTest, TemplatesThatHoldEachOtherOrThemselvesApplyOnceAndLogTheCycle) {
  m_Log.Clear();
  // A holds B in slot 1, B holds A in slot 2.
  ActorTemplate* a = MakeActorTemplate("A");
  ActorTemplate* b = MakeActorTemplate("B");
  SetProperty(Variant(static_cast<Scriptable*>(b)), a, "Resource", 1);
  SetProperty(Variant(static_cast<Scriptable*>(a)), b, "Resource", 2);
  ASSERT_NE(a->GetResource(1), nullptr);
  ASSERT_NE(b->GetResource(2), nullptr);
  RecordingEntity* actor = MakeEntity();
  SetSlot(actor, a, 0);
  ActorTemplateInstance* held = Slot<ActorTemplateInstance>(actor, 0);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->GetMaster(), a);
  ActorTemplateInstance* nested = Slot<ActorTemplateInstance>(actor, 1);
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->GetMaster(), b);
  // Only the link that closes the loop is dropped. B itself stays in slot 1.
  EXPECT_EQ(actor->GetResource(2), nullptr) << "the way back to A is not followed";
  EXPECT_EQ(m_Log.CountContaining("Template 'B' holds template 'A', which is being applied", LOG_ERROR), 1u)
      << testing::PrintToString(m_Log.Texts());

  // A template naming itself.
  ActorTemplate* self = MakeActorTemplate("Self");
  // The shortest cycle: the template is its own resource, so the refusal comes at the first level
  // and slot 3 stays empty.
  SetProperty(Variant(static_cast<Scriptable*>(self)), self, "Resource", 3);
  RecordingEntity* other = MakeEntity();
  SetSlot(other, self, 0);
  ASSERT_NE(Slot<ActorTemplateInstance>(other, 0), nullptr);
  EXPECT_EQ(other->GetResource(3), nullptr);
  EXPECT_EQ(m_Log.CountContaining("Template 'Self' holds template 'Self'", LOG_ERROR), 1u);

  // Applied again later (a new entity), the same templates apply as before.
  RecordingEntity* third = MakeEntity();
  SetSlot(third, a, 0);
  EXPECT_NE(Slot<ActorTemplateInstance>(third, 1), nullptr);
  // One error from A and B, one from Self and one from this second use of A. The third also shows
  // that a template no longer counts as being applied once its attachment is over.
  EXPECT_EQ(m_Log.CountContaining("holds template", LOG_ERROR), 3u);
}

// OnUpdate holds an object in the template but text in the entity, so what is carried over is the
// object's name. A template without such an object must not wipe the text the entity already has.
TEST_F(EntityTemplateTest, OnUpdateObjectBecomesTheEntitysTextAndANullOneLeavesItAlone) {
  RecordingEntity* actor = MakeEntity();
  SetProperty(Variant("MyScript"), actor, "OnUpdate");
  EntityTemplate* plain = MakeMaster<EntityTemplate>("EntityTemplate", "plain");
  SetProperty(Variant("3.5"), plain, "UnloadTime");
  SetSlot(actor, plain, 1);
  EXPECT_STREQ(actor->GetOnUpdate().c_str(), "MyScript");
  // The other values are still written when OnUpdate is null, and they are written from slot 1 as
  // well as from slot 0.
  EXPECT_FLOAT_EQ(actor->GetUnloadTime(), 3.5f);

  BoxResource* tick = MakeBox(Vector3(0, 0, 0), Vector3(1, 1, 1), "OnTick");
  EntityTemplate* scripted = MakeMaster<EntityTemplate>("EntityTemplate", "scripted");
  SetProperty(Variant(static_cast<Scriptable*>(tick)), scripted, "OnUpdate");
  ASSERT_NE(scripted->GetOnUpdate(), nullptr);
  SetSlot(actor, scripted, 2);
  // The text is the name given to the box master above, replacing "MyScript".
  EXPECT_STREQ(actor->GetOnUpdate().c_str(), "OnTick");
  // Only the template's own instance stays bound: the copy was let go.
  EXPECT_EQ(tick->GetInstanceCount(), 1);
}

TEST_F(EntityTemplateTest, SwitchesOnOnlyWhenTheEntityIsInAScene) {
  for (const bool inScene : {false, true}) {
    SCOPED_TRACE(inScene);
    EntityTemplate* tpl = MakeMaster<EntityTemplate>("EntityTemplate", inScene ? "in" : "out");
    RecordingEntity* actor = MakeEntity();
    if (inScene) actor->onAddToScene();
    SetSlot(actor, tpl, 0);
    EntityTemplateInstance* held = Slot<EntityTemplateInstance>(actor, 0);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->IsActive(), inScene);
    // Takes the actor out of the scene again, so that the pass ends as it began and teardown meets
    // no entity still in a scene.
    if (inScene) actor->onRemoveFromScene();
  }
}

// Values are copied once, at attachment. The 7 set afterwards does not reach the actor, and
// emptying the slot neither restores the old unload time nor clears the 4.
TEST_F(EntityTemplateTest, DetachingKeepsTheValuesAndLaterChangesDoNotReachTheEntity) {
  ActorTemplate* tpl = MakeActorTemplate();
  SetProperty(Variant("1"), tpl, "ActivationType");
  SetProperty(Variant("4"), tpl, "UnloadTime");
  RecordingEntity* actor = MakeEntity();
  SetSlot(actor, tpl, 0);
  SetProperty(Variant("7"), tpl, "UnloadTime");
  EXPECT_FLOAT_EQ(actor->GetUnloadTime(), 4.0f);
  SetSlot(actor, nullptr, 0);
  EXPECT_EQ(actor->GetResource(0), nullptr);
  EXPECT_FLOAT_EQ(actor->GetUnloadTime(), 4.0f);
}

}  // namespace
