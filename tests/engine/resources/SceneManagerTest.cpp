// The scene manager: the main scene's life cycle, the script methods and the
// objects of the current scene as dynamic properties.
#include <gtest/gtest.h>

#include "engine/resources/SceneFixture.h"

using namespace Corvane;

namespace CorvaneTest {

// Calls the manager's script methods straight through member pointers, with the argument list a
// script call would hand over, so these tests need no script text.
class SceneManagerTest : public SceneTest {
 protected:
  using Handler = Variant* (SceneManager::*)(Variant*, uint32_t, Variant*);
  // The arguments are taken by value because a handler wants a pointer to mutable Variants. An
  // empty list becomes a null pointer with count 0, and a handler that writes nothing leaves the
  // default result.
  Variant Call(Handler handler, std::vector<Variant> args = {}) {
    Variant result;
    (m_pManager->*handler)(&result, static_cast<uint32_t>(args.size()), args.empty() ? nullptr : args.data());
    return result;
  }
  static Variant Text(const char* s) { return Variant(s); }
};

TEST_F(SceneManagerTest, IsPublishedAndHostsEntities) {
  EXPECT_EQ(SceneManager::Get(), m_pManager);
  EXPECT_EQ(GetEntitySceneHost(), m_pManager);
  EXPECT_EQ(m_pManager->GetCurrentScene(), m_pScene);
  EXPECT_FLOAT_EQ(GetProperty(m_pManager, "NodeSize").ToFloat(), 4.0f);
  // Every scene made after registration is listed; the master is not.
  const std::vector<Scene*> scenes = m_pManager->GetScenes();
  EXPECT_EQ(scenes, (std::vector<Scene*>{m_pScene}));
}

TEST_F(SceneManagerTest, CreateMakesActorByDefaultAndRefusesOthers) {
  // With one argument there is no class name, and the method falls back on Actor.
  Variant made = Call(&SceneManager::Create_f, {Text("Box1")});
  Actor* actor = dynamic_cast<Actor*>(made.ToObject());
  ASSERT_NE(actor, nullptr);
  EXPECT_STREQ(actor->GetTypeName(), "Actor");
  EXPECT_EQ(actor->GetName().ToStdString(), "Box1");
  EXPECT_EQ(m_pScene->Find("Box1"), actor);  // queued
  Frame();
  EXPECT_TRUE(actor->IsInScene());

  // One name is not registered at all and the others belong to classes that are no entities. Each
  // gives the integer 0, not a null object, and a log line with the class name.
  for (const char* cls : {"Nope", "FileSystem", "SceneManager", "NestNode"}) {
    Variant r = Call(&SceneManager::Create_f, {Text("X"), Text(cls)});
    EXPECT_EQ(r.GetType(), PT_INT) << cls;
    EXPECT_EQ(r.ToInt(), 0) << cls;
    EXPECT_TRUE(m_Log.Contains(std::string("Corvane::SceneManager::Create_f(274)->ERROR: Type ") + cls +
                               " not found"))
        << cls;
  }
  // Asking for FileSystem must not hand back the running singleton and rename it to the requested
  // "X".
  EXPECT_NE(m_pFs->GetName().ToStdString(), "X");
  EXPECT_EQ(Call(&SceneManager::Create_f).ToInt(), 0);
}

TEST_F(SceneManagerTest, CreateVolatileQueuesZTempObject) {
  // The method puts "ZTemp/" in front of the name and marks the object volatile, so "Spark" joins
  // the volatile list as "ZTemp/Spark" and the regular list stays empty.
  Variant made = Call(&SceneManager::CreateVolatile_f, {Text("Spark"), Text("CountingActor")});
  CountingActor* spark = dynamic_cast<CountingActor*>(made.ToObject());
  ASSERT_NE(spark, nullptr);
  EXPECT_EQ(spark->GetName().ToStdString(), "ZTemp/Spark");
  EXPECT_TRUE(spark->IsVolatile());
  Frame();
  EXPECT_EQ(m_pScene->GetVolatileObjects(), (std::vector<Entity*>{spark}));
  EXPECT_TRUE(m_pScene->GetObjects().empty());
  EXPECT_EQ(Call(&SceneManager::CreateVolatile_f, {Text("S"), Text("Nope")}).ToInt(), 0);
  EXPECT_TRUE(m_Log.Contains("Corvane::SceneManager::CreateVolatile_f(296)->ERROR: Type Nope not found"));
}

TEST_F(SceneManagerTest, DeleteByNameUsesMainSceneAndFindUsesCurrent) {
  Actor* inMain = Add<Actor>("Door1");
  Frame();
  Scene* preview = GetPlugin<Scene>();
  Actor* inPreview = dynamic_cast<Actor*>(GetPluginByName("Actor"));
  // Both scenes hold a "Door1", so each result below shows which scene was searched.
  inPreview->SetName("Door1");
  preview->AddObject(inPreview);
  preview->Update();
  m_pManager->SetCurrentScene(preview);

  EXPECT_EQ(Call(&SceneManager::Find_f, {Text("Door1")}).ToObject(), inPreview);
  EXPECT_EQ(Call(&SceneManager::Find_f, {Variant(inPreview->GetSerial())}).ToObject(), inPreview);
  // A serial is looked up in the current scene too, so the main scene's door is not found while
  // the preview is current. A bool is neither name nor number and finds nothing.
  EXPECT_EQ(Call(&SceneManager::Find_f, {Variant(inMain->GetSerial())}).ToObject(), nullptr);
  EXPECT_EQ(Call(&SceneManager::Find_f, {Variant(true)}).ToObject(), nullptr);

  // The preview is still current, yet the door of the main scene goes and the preview keeps its
  // one object.
  Call(&SceneManager::Delete_f, {Text("Door1")});
  Frame();
  preview->Update();
  EXPECT_TRUE(m_pScene->GetObjects().empty());
  EXPECT_EQ(preview->GetObjects().size(), 1u);

  // By object: found in whichever scene holds it.
  Call(&SceneManager::Delete_f, {Variant(static_cast<Scriptable*>(inPreview))});
  preview->Update();
  EXPECT_TRUE(preview->GetObjects().empty());
  // The manager goes back to the main scene before the preview is deleted, so that it is not left
  // with a dead current scene.
  m_pManager->SetCurrentScene(m_pScene);
  preview->onPreUninit();
  preview->Delete();
}

TEST_F(SceneManagerTest, DeleteByNumberAndGetName) {
  Put("scenes/lvl.scene", Object("Actor", "A"));
  m_pScene->Load("lvl.scene", true);
  Frame();
  EXPECT_STREQ(Call(&SceneManager::GetName_f).ToStdString().c_str(), "lvl");
  Entity* a = m_pScene->Find("A");
  ASSERT_NE(a, nullptr);
  // The serial arrives as a float and has to be turned back into an integer. A float holds whole
  // numbers exactly up to 16777216.
  Call(&SceneManager::Delete_f, {Variant(static_cast<float>(a->GetSerial()))});
  Frame();
  EXPECT_TRUE(m_pScene->GetObjects().empty());
}

TEST_F(SceneManagerTest, ScriptLoadRunsInBackground) {
  Put("scenes/bg.scene", Object("Actor", "Bg"));
  Call(&SceneManager::Load_f, {Text("bg.scene")});
  // The call has returned with the load still running. PumpUntil lets it finish, and the Frame
  // after it lets objects still queued join.
  EXPECT_TRUE(m_pScene->IsLoading());
  ASSERT_TRUE(PumpUntil([&] { return !m_pScene->IsLoading(); }));
  Frame();
  EXPECT_NE(m_pScene->Find("Bg"), nullptr);
}

TEST_F(SceneManagerTest, ObjectsAreFieldsByName) {
  Actor* door = Add<Actor>("Door1");
  PropertyInfo info = m_pManager->FindDynamicProperty("Door1");
  // The object's serial serves as the property's uid, so a name is resolved once and the value is
  // then read by number.
  EXPECT_EQ(info.uid, static_cast<uint32_t>(door->GetSerial()));
  EXPECT_EQ(info.type, PT_OBJECT);
  // Still queued: found by name, but its value is 0 until it joins.
  Variant before = m_pManager->GetDynamicValue(info.uid, 0);
  EXPECT_EQ(before.GetType(), PT_INT);
  Frame();
  EXPECT_EQ(m_pManager->GetDynamicValue(info.uid, 0).ToObject(), door);
  EXPECT_EQ(m_pManager->GetDynamicProperty(info.uid).name, "Door1");
  // An unknown name gives a default PropertyInfo, so the test compares with a fresh one and does
  // not name a type.
  EXPECT_EQ(m_pManager->FindDynamicProperty("Nobody").type, PropertyInfo().type);
  EXPECT_EQ(m_pManager->FindDynamicProperty("Nobody").name, "");
}

TEST_F(SceneManagerTest, CameraFieldSwitchesTheView) {
  // Without an active camera the field's uid is -1, which is 4294967295 as unsigned. Once a camera
  // is set, the uid is that camera's serial, so the uid has to be looked up again after a switch.
  EXPECT_EQ(m_pManager->FindDynamicProperty("Camera").uid, static_cast<uint32_t>(-1));
  PlaneCamera* camera = Add<PlaneCamera>("Cam");
  CountingActor* a = Add<CountingActor>("A");
  Frame();
  m_pManager->SetDynamicValue(static_cast<uint32_t>(-1), 0, Variant(static_cast<Scriptable*>(camera)));
  EXPECT_EQ(m_pScene->GetActiveCamera(), camera);
  EXPECT_TRUE(camera->m_bActiveView);
  PropertyInfo info = m_pManager->FindDynamicProperty("Camera");
  EXPECT_EQ(info.uid, static_cast<uint32_t>(camera->GetSerial()));
  EXPECT_EQ(m_pManager->GetDynamicValue(info.uid, 0).ToObject(), camera);
  Frame();
  // The first Frame ran without a camera and gave no update, the second gave one. After the camera
  // is taken away the third adds none, so the count stays 1.
  EXPECT_EQ(a->m_iUpdates, 1);
  // Another uid is ignored; a value that is no object leaves no camera.
  m_pManager->SetDynamicValue(static_cast<uint32_t>(a->GetSerial()), 0, Variant(int32_t(0)));
  EXPECT_EQ(m_pScene->GetActiveCamera(), camera);
  m_pManager->SetDynamicValue(info.uid, 0, Variant(int32_t(0)));
  EXPECT_EQ(m_pScene->GetActiveCamera(), nullptr);
  EXPECT_FALSE(camera->m_bActiveView);
  Frame();
  EXPECT_EQ(a->m_iUpdates, 1);
}

TEST_F(SceneManagerTest, EntityDeletedInSceneIsRemovedAtNextUpdate) {
  CountingActor* a = Add<CountingActor>("A");
  Frame();
  // Deleting an entity that is still in the scene logs the error and leaves the real end to the
  // next update. The count of one uninit shows that it is not ended twice.
  a->Delete();
  EXPECT_TRUE(m_Log.Contains("Trying to delete an entity before removing it from the scene - A"));
  Frame();
  EXPECT_TRUE(m_pScene->GetObjects().empty());
  EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), "uninit A"), 1);
}

TEST_F(SceneManagerTest, RemoveRefusesVolatileObjects) {
  Actor* a = Add<Actor>("A");
  Frame();
  a->SetVolatile(true);
  // Both overloads, by object and by pointer to a serial, must refuse with their own log line.
  // Once the flag is cleared, the same serial is accepted.
  EXPECT_FALSE(m_pManager->Remove(a));
  EXPECT_TRUE(m_Log.Contains("Corvane::SceneManager::Remove(111)->ERROR: Cannot remove a volatile object"));
  const int32_t serial = a->GetSerial();
  EXPECT_FALSE(m_pManager->Remove(&serial));
  EXPECT_TRUE(m_Log.Contains("Corvane::SceneManager::Remove(133)->ERROR: Cannot remove a volatile object"));
  a->SetVolatile(false);
  EXPECT_TRUE(m_pManager->Remove(&serial));
  Frame();
  EXPECT_TRUE(m_pScene->GetObjects().empty());
}

TEST_F(SceneManagerTest, CreateTemplateQueuesIntoMainSceneAfterInitText) {
  FakeScriptHost script;
  SetScriptHost(&script);
  Scene* preview = GetPlugin<Scene>();
  m_pManager->SetCurrentScene(preview);
  // The preview is current here, but Create queues into the main scene. The text runs once, with
  // the new object as its target, before any Frame has let the object join.
  Actor* made = m_pManager->Create<Actor>("ZTemp/turret_1", "Pos = Vector3(1,2,3);");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetName().ToStdString(), "ZTemp/turret_1");
  ASSERT_EQ(script.m_aCalls.size(), 1u);
  EXPECT_EQ(script.m_aCalls[0].sText, "Pos = Vector3(1,2,3);");
  EXPECT_EQ(script.m_aCalls[0].pObject, made);
  EXPECT_EQ(m_pScene->Find("ZTemp/turret_1"), made);
  EXPECT_EQ(preview->Find("ZTemp/turret_1"), nullptr);
  m_pManager->Create<Actor>("Plain");
  EXPECT_EQ(script.m_aCalls.size(), 1u);  // an empty text runs nothing
  m_pManager->SetCurrentScene(m_pScene);
  // The script host is a local of this test, so the global pointer is cleared before it goes out
  // of scope.
  SetScriptHost(nullptr);
  preview->onPreUninit();
  preview->Delete();
}

TEST_F(SceneManagerTest, UninitDeletesTheMainScene) {
  Add<CountingActor>("A");
  Frame();
  // The manager itself is still there after Shutdown and can be asked: its main scene is null, its
  // list is empty, and the object left the scene exactly once.
  Shutdown();
  EXPECT_EQ(m_pManager->GetMainScene(), nullptr);
  EXPECT_TRUE(m_pManager->GetScenes().empty());
  EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), "remove A"), 1);
}

}  // namespace CorvaneTest
