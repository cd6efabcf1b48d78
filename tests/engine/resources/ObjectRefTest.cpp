// Object handles: counted references that find their object again by name
// (scene objects in the current scene, resources in their manager).
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ObjectRef.h"
#include "engine/resources/ResourceModelFixture.h"
#include "engine/resources/SceneFixture.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

// Helpers for tests that compare reference counts. They wait until the loader has let go of an
// object, because a reference held for a moment elsewhere would shift the counts.
class ObjectRefTest : public SceneTest {
 protected:
  // Adds an actor and lets it join the scene.
  template <class T = Actor>
  T* Joined(const char* name) {
    T* object = Add<T>(name);
    Frame();
    // The loader holds a reference until its request ends, after the load.
    ResourceLoader* loader = ResourceLoader::Get();
    // Without a loader, being loaded is enough. With one, its requests and running loads must be
    // down to 0, or a base count read after this call could still include the loader's reference.
    EXPECT_TRUE(PumpUntil([&] {
      return object->IsLoaded() && (!loader || (loader->GetRequestCount() == 0 && loader->GetLoadsRunning() == 0));
    }));
    return object;
  }
  // Removes a held object from the scene and runs frames until the scene and
  // the loader have deleted it.
  bool Remove(Entity* object) {
    // The caller must keep a handle on the object: the loop reads IsDeleted from its memory after
    // the scene and the loader have let it go.
    m_pScene->RemoveObject(object);
    return PumpUntil([&] { return object->IsDeleted(); });
  }
};

TEST_F(ObjectRefTest, HoldsOneReferenceWhileAliveAndDropsItAtDestruction) {
  Actor* guard = Joined("Guard");
  // Counts are compared with this base and not with fixed numbers, since the scene holds
  // references of its own.
  const int32_t base = guard->GetRefCount();
  {
    ObjectRef<Entity> ref(guard);
    EXPECT_EQ(guard->GetRefCount(), base + 1);
    EXPECT_EQ(ref.GetName(), "Guard");
    EXPECT_TRUE(ref.Resolve());
    EXPECT_EQ(ref.Get(), guard);
    EXPECT_EQ(ref.Get(), guard);
    EXPECT_EQ(guard->GetRefCount(), base + 1) << "Resolve and Get of a live object add nothing";
  }
  EXPECT_EQ(guard->GetRefCount(), base);
}

TEST_F(ObjectRefTest, ADeletedTargetIsDroppedAndTheNewObjectOfTheNameIsFound) {
  Actor* old = Joined("Guard");
  ObjectRef<Entity> ref(old);
  ASSERT_TRUE(Remove(old));
  ASSERT_TRUE(PluginNode::IsAlive(old)) << "the handle keeps the memory";
  EXPECT_EQ(old->GetRefCount(), 1);
  // GetHeld returns the stored pointer as it is and does not search, so the deleted object is
  // still seen. Resolve and Get are the calls that replace it.
  EXPECT_EQ(ref.GetHeld(), old);

  CountingActor* fresh = Joined<CountingActor>("Guard");
  const int32_t base = fresh->GetRefCount();
  // Get finds the held object deleted, looks up "Guard" in the current scene, takes a reference to
  // the new object and drops the old one, whose memory goes with it.
  EXPECT_EQ(ref.Get(), fresh);
  EXPECT_EQ(fresh->GetRefCount(), base + 1);
  EXPECT_FALSE(PluginNode::IsAlive(old)) << "the handle held the last reference";
  EXPECT_EQ(ref.GetName(), "Guard");
}

TEST_F(ObjectRefTest, FindsAnObjectStillWaitingToJoinTheScene) {
  Actor* old = Joined("Guard");
  ObjectRef<Entity> ref(old);
  ASSERT_TRUE(Remove(old));
  // No frame is run, so the new Guard is still queued when the handle searches; the search has to
  // cover the waiting objects too.
  Actor* queued = Add<Actor>("Guard");
  EXPECT_EQ(ref.Get(), queued);
}

TEST_F(ObjectRefTest, WithoutAnObjectOfTheNameItStaysEmptyAndFindsOneAddedLater) {
  Actor* old = Joined("Guard");
  ObjectRef<Entity> ref(old);
  // Leaves an object in the scene that does not match, so the search has to compare names and not
  // take what it finds.
  Joined("Other");
  ASSERT_TRUE(Remove(old));
  // The failed search has a lasting effect: it releases the deleted object, which is why the old
  // memory is gone below. The name is kept, and with it the chance to find a later Guard.
  EXPECT_FALSE(ref.Resolve());
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_EQ(ref.GetHeld(), nullptr);
  EXPECT_FALSE(PluginNode::IsAlive(old));
  EXPECT_EQ(ref.GetName(), "Guard") << "the name outlives the object";

  Actor* later = Joined("Guard");
  EXPECT_EQ(ref.Get(), later);
}

TEST_F(ObjectRefTest, EmptyHandlesResolveToNothing) {
  ObjectRef<Entity> none;
  // A handle built from null must behave like one built from nothing.
  ObjectRef<Entity> null(nullptr);
  Joined("");  // an object with an empty name is not found by an empty handle
  for (ObjectRef<Entity>* ref : {&none, &null}) {
    EXPECT_FALSE(ref->Resolve());
    EXPECT_EQ(ref->Get(), nullptr);
    EXPECT_TRUE(ref->GetName().empty());
  }
}

TEST_F(ObjectRefTest, ALeadingStarFindsTheFirstObjectWhoseNameContainsTheRest) {
  // The handle takes its name from this object, star included. While the object lives the star has
  // no effect; it becomes a pattern when the handle has to search.
  Actor* old = Joined("*Tower");
  ObjectRef<Entity> ref(old);
  ASSERT_TRUE(Remove(old));
  Joined("Gate");
  // Joins before SouthTower, so of the two names that contain "Tower" this one comes first. "Gate"
  // is passed over.
  Actor* north = Joined("NorthTower");
  Joined("SouthTower");
  EXPECT_EQ(ref.Get(), north);
}

TEST_F(ObjectRefTest, LooksInTheCurrentScene) {
  Actor* old = Joined("Guard");
  ObjectRef<Entity> ref(old);
  ASSERT_TRUE(Remove(old));
  // The scene of the fixture does hold a matching Guard, so the null below is due to the change of
  // scene alone.
  Joined("Guard");
  Scene* other = GetPlugin<Scene>();
  ASSERT_NE(other, nullptr);
  m_pManager->SetCurrentScene(other);
  EXPECT_EQ(ref.Get(), nullptr) << "the other scene holds no Guard";
  m_pManager->SetCurrentScene(m_pScene);
  // The miss in the other scene did not clear the name, so the same handle succeeds once its scene
  // is current again.
  EXPECT_NE(ref.Get(), nullptr);
  // This scene was made here, so the test also shuts it down and deletes it, after the other one
  // has been made current.
  other->onPreUninit();
  other->Delete();
}

TEST_F(ObjectRefTest, ObjectsNotOfTheClassAreNotKept) {
  NestNode* plain = dynamic_cast<NestNode*>(GetPluginByName("NestNode"));
  ASSERT_NE(plain, nullptr);
  // Has the same name as the actor below, so a handle cannot accept it on the strength of its
  // name.
  plain->SetName("Guard");
  Actor* actor = Joined("Guard");
  CountingActor* counting = Joined<CountingActor>("Counter");
  const int32_t plainBase = plain->GetRefCount();
  const int32_t actorBase = actor->GetRefCount();

  struct Case {
    const char* what;
    PluginNode* object;
    bool asEntity, asCounting;
  };
  // Both handles get the same object. A plain actor fits Entity but not CountingActor, while the
  // derived actor fits both. A refused object leaves neither pointer nor name.
  const Case cases[] = {
      {"a plain node", plain, false, false},
      {"the scene", m_pScene, false, false},
      {"a resource manager", m_pBoxes, false, false},
      {"an actor", actor, true, false},
      {"a derived actor", counting, true, true},
  };
  for (const Case& c : cases) {
    ObjectRef<Entity> entity(c.object);
    ObjectRef<CountingActor> derived(c.object);
    EXPECT_EQ(entity.GetHeld() != nullptr, c.asEntity) << c.what;
    EXPECT_EQ(entity.GetName().empty(), !c.asEntity) << c.what;
    EXPECT_EQ(derived.GetHeld() != nullptr, c.asCounting) << c.what;
    EXPECT_EQ(derived.GetName().empty(), !c.asCounting) << c.what;
  }
  // The handles of the loop are gone, so a count above the base would mean that a refused object
  // had been referenced without being released.
  EXPECT_EQ(plain->GetRefCount(), plainBase);
  EXPECT_EQ(actor->GetRefCount(), actorBase);

  // A scene object found by name must be of the class as well.
  ObjectRef<CountingActor> ref(counting);
  ASSERT_TRUE(Remove(counting));
  // An Actor would do for an Entity handle, but this handle wants a CountingActor, so the match by
  // name is rejected.
  Joined("Counter");
  EXPECT_EQ(ref.Get(), nullptr) << "the new Counter is a plain actor";
  plain->Delete();
}

TEST_F(ObjectRefTest, SetToAnotherObjectOrToANonEntityLetsTheOldOneGo) {
  Actor* first = Joined("First");
  Actor* second = Joined("Second");
  NestNode* plain = dynamic_cast<NestNode*>(GetPluginByName("NestNode"));
  ASSERT_NE(plain, nullptr);
  const int32_t firstBase = first->GetRefCount();
  const int32_t secondBase = second->GetRefCount();
  ObjectRef<Entity> ref(first);
  ref.Set(second);
  EXPECT_EQ(first->GetRefCount(), firstBase);
  EXPECT_EQ(second->GetRefCount(), secondBase + 1);
  EXPECT_EQ(ref.GetName(), "Second");

  // A refused object still ends the old hold: Second loses the reference and the handle becomes
  // empty. Unlike after a deletion, the name is cleared as well, so Resolve has nothing to search
  // for.
  ref.Set(plain);
  EXPECT_EQ(second->GetRefCount(), secondBase);
  EXPECT_EQ(ref.GetHeld(), nullptr);
  EXPECT_TRUE(ref.GetName().empty()) << "the name goes with the object";
  EXPECT_FALSE(ref.Resolve());
  plain->Delete();
}

TEST_F(ObjectRefTest, SetToTheHeldDeletedObjectKeepsItAlive) {
  Actor* old = Joined("Guard");
  ObjectRef<Entity> ref(old);
  ASSERT_TRUE(Remove(old));
  ASSERT_EQ(old->GetRefCount(), 1);
  // The handle owns the last reference. If Set released the old object before taking the new one,
  // the count would reach 0 and free the very object being set.
  ref.Set(ref.GetHeld());
  ASSERT_TRUE(PluginNode::IsAlive(old));
  EXPECT_EQ(ref.GetHeld(), old);
  EXPECT_EQ(old->GetRefCount(), 1);
  // There is no other Guard, so the search fails and the handle gives up the last reference.
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_FALSE(PluginNode::IsAlive(old));
}

TEST_F(ObjectRefTest, CopiesAndAssignmentsKeepTheCountsBalanced) {
  Actor* a = Joined("A");
  Actor* b = Joined("B");
  const int32_t aBase = a->GetRefCount();
  const int32_t bBase = b->GetRefCount();
  {
    ObjectRef<Entity> first(a);
    ObjectRef<Entity> second(first);
    EXPECT_EQ(second.GetHeld(), a);
    EXPECT_EQ(second.GetName(), "A");
    // One reference for each of the two handles; a copy takes its own.
    EXPECT_EQ(a->GetRefCount(), aBase + 2);

    ObjectRef<Entity> third;
    third = first;
    EXPECT_EQ(a->GetRefCount(), aBase + 3);
    // Third already holds a through first. Releasing and taking must cancel out here, and likewise
    // in the self-assignment below, so the count stays at base + 3.
    third = second;  // the same object
    ObjectRef<Entity>& alias = third;
    third = alias;
    EXPECT_EQ(a->GetRefCount(), aBase + 3);

    // A move hands over the reference: first ends up empty, moved holds a, and the count does not
    // change.
    ObjectRef<Entity> moved(std::move(first));
    EXPECT_EQ(first.GetHeld(), nullptr);
    EXPECT_TRUE(first.GetName().empty());
    EXPECT_EQ(a->GetRefCount(), aBase + 3);

    ObjectRef<Entity> other(b);
    // Third changes from a to b. That leaves a with second and moved, and b with other and third.
    third = other;
    EXPECT_EQ(a->GetRefCount(), aBase + 2);
    EXPECT_EQ(b->GetRefCount(), bBase + 2);
    EXPECT_EQ(third.GetName(), "B");
    // Other gives up b and takes over the reference that moved had. Now b is held by third alone,
    // and a by second and other.
    other = std::move(moved);
    EXPECT_EQ(a->GetRefCount(), aBase + 2);
    EXPECT_EQ(b->GetRefCount(), bBase + 1);
    // Assigning an empty handle releases a, which leaves other as its one holder inside the block.
    second = ObjectRef<Entity>();
    EXPECT_EQ(a->GetRefCount(), aBase + 1);
  }
  EXPECT_EQ(a->GetRefCount(), aBase);
  EXPECT_EQ(b->GetRefCount(), bBase);
}

TEST_F(ObjectRefTest, ACopyOfAStaleHandleFindsTheNewObjectOnItsOwn) {
  Actor* old = Joined("Guard");
  ObjectRef<Entity> ref(old);
  ASSERT_TRUE(Remove(old));
  // Copying does not search: the copy takes a reference to the deleted object, which now has two.
  ObjectRef<Entity> copy(ref);
  EXPECT_EQ(old->GetRefCount(), 2);
  Actor* fresh = Joined("Guard");
  const int32_t base = fresh->GetRefCount();
  EXPECT_EQ(ref.Get(), fresh);
  EXPECT_TRUE(PluginNode::IsAlive(old)) << "the copy still holds it";
  // The first handle's search did not update the copy. The copy searches for itself, and with that
  // the last reference to the old object goes.
  EXPECT_EQ(copy.Get(), fresh);
  EXPECT_FALSE(PluginNode::IsAlive(old));
  EXPECT_EQ(fresh->GetRefCount(), base + 2);
}

// The same checks for resources. Here m_pManager is the manager that the resources were made by,
// and a handle remembers it to search there and not in the scene.
class NamedResourceRefTest : public ResourceModelTest {
 protected:
  // Deletes the master and runs frames until the loader has deleted it.
  bool DeleteAndWait(TestResource* master) {
    // As with Remove above, a handle must hold the resource, because IsDeleted is read until the
    // loader has finished with it.
    master->Delete();
    return PumpUntil([&] { return master->IsDeleted(); });
  }
};

TEST_F(NamedResourceRefTest, HoldsTheResourceItsNameAndItsManager) {
  Start(1);
  TestResource* grass = Make("Textures/Grass");
  ASSERT_NE(grass, nullptr);
  const int32_t base = grass->GetRefCount();
  {
    NamedResourceRef<TestResource> ref(grass);
    EXPECT_EQ(grass->GetRefCount(), base + 1);
    EXPECT_EQ(ref.GetName(), "Textures/Grass");
    EXPECT_EQ(ref.GetManager(), m_pManager);
    EXPECT_TRUE(ref.Resolve());
    EXPECT_EQ(ref.Get(), grass);
    EXPECT_EQ(grass->GetRefCount(), base + 1);
  }
  EXPECT_EQ(grass->GetRefCount(), base);
}

TEST_F(NamedResourceRefTest, AResourceReplacedUnderItsNameIsFoundThroughItsManager) {
  Start(1);
  TestResource* old = Make("Textures/Grass");
  NamedResourceRef<TestResource> ref(old);
  ASSERT_TRUE(DeleteAndWait(old));
  ASSERT_TRUE(PluginNode::IsAlive(old)) << "the handle keeps the memory";
  EXPECT_EQ(ref.GetHeld(), old);

  TestResource* fresh = Make("Textures/Grass");
  // The manager must make a new resource under the name and not hand back the deleted one, whose
  // memory the handle still keeps.
  ASSERT_NE(fresh, old);
  const int32_t base = fresh->GetRefCount();
  // The search goes through the remembered manager, swaps the reference to the new resource and
  // frees the old one.
  EXPECT_EQ(ref.Get(), fresh);
  EXPECT_EQ(fresh->GetRefCount(), base + 1);
  EXPECT_FALSE(PluginNode::IsAlive(old));
  EXPECT_EQ(ref.GetManager(), m_pManager);
}

TEST_F(NamedResourceRefTest, WithoutAResourceOfTheNameItStaysEmptyAndFindsOneMadeLater) {
  Start(1);
  TestResource* old = Make("Textures/Grass");
  NamedResourceRef<TestResource> ref(old);
  ASSERT_TRUE(DeleteAndWait(old));
  EXPECT_FALSE(ref.Resolve());
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_FALSE(PluginNode::IsAlive(old));
  EXPECT_EQ(ref.GetName(), "Textures/Grass");
  // Name and manager both outlast the resource. The search needs the two together, which is how
  // the one made below is found.
  EXPECT_EQ(ref.GetManager(), m_pManager);

  TestResource* later = Make("Textures/Grass");
  EXPECT_EQ(ref.Get(), later);
}

TEST_F(NamedResourceRefTest, ResourcesNotOfTheClassAreNotKept) {
  RegisterPlugin<OtherResource>(m_pManager);
  Start(1);
  TestResource* test = Make("a");
  TestOwner* owner = MakeOwner();
  ASSERT_NE(owner, nullptr);
  const int32_t base = test->GetRefCount();
  // Three ways to end up empty: a resource of another class, an object that is no resource, and
  // null.
  NamedResourceRef<OtherResource> wrongKind(test);
  NamedResourceRef<Resource> notAResource(owner);
  NamedResourceRef<Resource> empty(nullptr);
  // The handles are of different types and cannot share a list, so pointers to their names are
  // walked instead.
  for (auto* ref : {&wrongKind.GetName(), &notAResource.GetName(), &empty.GetName()}) EXPECT_TRUE(ref->empty());
  EXPECT_EQ(wrongKind.GetHeld(), nullptr);
  EXPECT_EQ(notAResource.GetHeld(), nullptr);
  EXPECT_EQ(notAResource.GetManager(), nullptr);
  EXPECT_FALSE(empty.Resolve());
  EXPECT_EQ(test->GetRefCount(), base);

  // Found by name, the resource must be of the class as well.
  NamedResourceRef<TestResource> ref(test);
  ASSERT_TRUE(DeleteAndWait(test));
  // Puts a resource of another class under the name "a" in the same manager. The search meets it,
  // but the handle wants a TestResource and stays empty.
  Resource* other = m_pManager->GetOrCreate("a", "OtherResource");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(ref.Get(), nullptr);
  owner->Delete();
}

TEST_F(NamedResourceRefTest, CopiesAndAssignmentsKeepTheCountsBalanced) {
  Start(1);
  TestResource* a = Make("a");
  TestResource* b = Make("b");
  const int32_t aBase = a->GetRefCount();
  const int32_t bBase = b->GetRefCount();
  {
    NamedResourceRef<TestResource> first(a);
    NamedResourceRef<TestResource> second(first);
    EXPECT_EQ(second.GetManager(), m_pManager);
    EXPECT_EQ(a->GetRefCount(), aBase + 2);
    NamedResourceRef<TestResource> third(b);
    // Third releases b and joins first and second on a, so b is back at its base.
    third = first;
    EXPECT_EQ(a->GetRefCount(), aBase + 3);
    EXPECT_EQ(b->GetRefCount(), bBase);
    // The move takes the manager along with the reference, so the emptied handle has none.
    NamedResourceRef<TestResource> moved(std::move(third));
    EXPECT_EQ(third.GetHeld(), nullptr);
    EXPECT_EQ(third.GetManager(), nullptr);
    EXPECT_EQ(a->GetRefCount(), aBase + 3);
    // First leaves a for b. On a that leaves second and moved, hence base + 2, and b gains one.
    first.Set(b);
    EXPECT_EQ(first.GetName(), "b");
    EXPECT_EQ(a->GetRefCount(), aBase + 2);
    EXPECT_EQ(b->GetRefCount(), bBase + 1);
  }
  EXPECT_EQ(a->GetRefCount(), aBase);
  EXPECT_EQ(b->GetRefCount(), bBase);
}

}  // namespace
