// The scene: queues, lookups, per-frame updates with a camera, scene files
// read at once and in the background, and saving.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "engine/resources/SceneFixture.h"

using namespace Corvane;

namespace CorvaneTest {

// The expected name concerns the last object added; the earlier ones are there to occupy names.
struct UniqueNameCase {
  std::vector<std::string> aNames;  // added in this order in one frame
  std::string sExpectedLast;
};

class SceneUniqueNames : public SceneTest, public ::testing::WithParamInterface<UniqueNameCase> {};

// Names are made unique as objects join, not as they are queued, so the name is read after the
// Frame. The object count shows that a duplicate is renamed and not dropped.
TEST_P(SceneUniqueNames, DuplicateGetsFirstFreeSuffix) {
  const UniqueNameCase& c = GetParam();
  Actor* last = nullptr;
  for (const std::string& name : c.aNames) last = Add<Actor>(name.c_str());
  Frame();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->GetName().ToStdString(), c.sExpectedLast);
  EXPECT_EQ(m_pScene->GetObjects().size(), c.aNames.size());
}

// A taken name loses a trailing number and gets the lowest free one. "Crate_7" twice has the base
// "Crate", where 0 is free, so the result is "Crate_0" and neither "Crate_8" nor "Crate_7_0". In
// "Big_Box" the part after the underscore is no number, so it stays and gives "Big_Box_0". With
// "Crate" and "Crate_0" both taken, the third becomes "Crate_1".
INSTANTIATE_TEST_SUITE_P(Cases, SceneUniqueNames,
                         ::testing::Values(UniqueNameCase{{"Crate", "Crate"}, "Crate_0"},
                                           UniqueNameCase{{"Crate", "Crate_0", "Crate"}, "Crate_1"},
                                           UniqueNameCase{{"Crate_7", "Crate_7"}, "Crate_0"},
                                           UniqueNameCase{{"Big_Box", "Big_Box"}, "Big_Box_0"},
                                           UniqueNameCase{{"Door", "Window"}, "Window"}));

// Many objects under one name, names freed by removal and by renaming, and
// renames that the lookups must follow.
TEST_F(SceneTest, NamesFreedAndTakenAgainGiveTheFirstFreeNumber) {
  std::vector<Actor*> blood;
  // The first object keeps the bare name and object i gets the number i - 1, so the thousand
  // objects use the numbers 0 to 998.
  for (int i = 0; i < 1000; ++i) blood.push_back(Add<Actor>("FX/Blood"));
  Frame();
  EXPECT_EQ(blood[0]->GetName().ToStdString(), "FX/Blood");
  for (int i = 1; i < 1000; ++i) {
    const std::string name = "FX/Blood_" + std::to_string(i - 1);
    ASSERT_EQ(blood[i]->GetName().ToStdString(), name);
    ASSERT_EQ(m_pScene->Find(name.c_str()), blood[i]);
  }
  // Removed names are free again, lowest first; then the count goes on.
  m_pScene->RemoveObject(blood[6]);  // "FX/Blood_5"
  // The higher number is freed first on purpose: reuse in the order of removal would give 5 before
  // 2, while the test wants 2 first.
  m_pScene->RemoveObject(blood[3]);  // "FX/Blood_2"
  Frame();
  EXPECT_EQ(m_pScene->Find("FX/Blood_5"), nullptr);
  Actor* a = Add<Actor>("FX/Blood");
  Actor* b = Add<Actor>("FX/Blood_41");  // a derived name is derived from its base
  Actor* c = Add<Actor>("FX/Blood");
  Frame();
  // The three join in the order they were queued. The first takes the freed 2. The second asks for
  // "FX/Blood_41", which is taken, so it falls back on the base and gets 5. For the third 0 to 998
  // are all in use, so it gets 999.
  EXPECT_EQ(a->GetName().ToStdString(), "FX/Blood_2");
  EXPECT_EQ(b->GetName().ToStdString(), "FX/Blood_5");
  EXPECT_EQ(c->GetName().ToStdString(), "FX/Blood_999");
  // A rename frees the old name and is found under the new one.
  blood[8]->SetName("Puddle");  // was "FX/Blood_7"
  EXPECT_EQ(m_pScene->Find("Puddle"), blood[8]);
  EXPECT_EQ(m_pScene->Find("FX/Blood_7"), nullptr);
  // The rename above freed number 7 without a removal, so the next "FX/Blood" must get it, while
  // "Puddle" now counts as taken.
  Actor* d = Add<Actor>("FX/Blood");
  Actor* e = Add<Actor>("Puddle");
  Frame();
  EXPECT_EQ(d->GetName().ToStdString(), "FX/Blood_7");
  EXPECT_EQ(e->GetName().ToStdString(), "Puddle_0");
  // Renamed onto a taken name, the first in list order is found.
  e->SetName("Puddle");
  EXPECT_EQ(m_pScene->Find("Puddle"), blood[8]);
  m_pScene->RemoveObject(blood[8]);
  Frame();
  // Two objects shared the name. When the first goes, the lookup must pass to the second and not
  // lose the name.
  EXPECT_EQ(m_pScene->Find("Puddle"), e);
  EXPECT_EQ(m_pScene->GetObjects().size(), 1000u - 3u + 5u);  // three removed, five added
  // After a clear nothing old is found and numbering starts again.
  m_pScene->Clear();
  Frame();
  EXPECT_EQ(m_pScene->Find("FX/Blood_0"), nullptr);
  Actor* f = Add<Actor>("FX/Blood");
  Actor* g = Add<Actor>("FX/Blood");
  Frame();
  EXPECT_EQ(f->GetName().ToStdString(), "FX/Blood");
  EXPECT_EQ(g->GetName().ToStdString(), "FX/Blood_0");
}

TEST_F(SceneTest, QueuedObjectJoinsAtNextUpdateOnly) {
  // Adding an object puts it in a queue; the list and the in-scene flag change when the scene
  // updates.
  Actor* a = Add<Actor>("A");
  EXPECT_TRUE(m_pScene->GetObjects().empty());
  EXPECT_FALSE(a->IsInScene());
  Frame();
  ASSERT_EQ(m_pScene->GetObjects().size(), 1u);
  EXPECT_TRUE(a->IsInScene());
}

TEST_F(SceneTest, ObjectDeletedWhileQueuedNeverJoins) {
  Actor* a = Add<Actor>("Gone");
  a->Delete();
  // The queue must drain although its object was deleted. The entry is dropped, so neither the
  // list nor a lookup by name shows it.
  ASSERT_TRUE(PumpUntil([&] { return m_pScene->GetAddQueueSize() == 0; }));
  EXPECT_TRUE(m_pScene->GetObjects().empty());
  EXPECT_EQ(m_pScene->Find("Gone"), nullptr);
}

TEST_F(SceneTest, FindByPatternSkipsAddQueueButExactNameDoesNot) {
  Actor* door = Add<Actor>("FrontDoor");
  Actor* gate = Add<Actor>("BackDoor");
  Frame();
  Actor* queued = Add<Actor>("SideDoorQueued");
  // A leading star asks for a match anywhere in the name: "*ckDo" finds the middle of "BackDoor".
  // Without the star the whole name has to match, so "Front" finds nothing. "*Door" fits two
  // objects and the earlier one wins.
  EXPECT_EQ(m_pScene->Find("*Door"), door);  // first in list order
  EXPECT_EQ(m_pScene->Find("*ckDo"), gate);
  EXPECT_EQ(m_pScene->Find("*Queued"), nullptr);
  EXPECT_EQ(m_pScene->Find("SideDoorQueued"), queued);
  EXPECT_EQ(m_pScene->Find("Front"), nullptr);
  // A lookup by serial covers the add queue as well, as the one by exact name does.
  EXPECT_EQ(m_pScene->FindById(queued->GetSerial()), queued);
  EXPECT_EQ(m_pScene->FindById(door->GetSerial()), door);
  EXPECT_EQ(m_pScene->FindById(-12345), nullptr);
}

TEST_F(SceneTest, WithoutActiveCameraNothingUpdatesButQueuesRun) {
  CountingActor* a = Add<CountingActor>("A");
  Frame();
  Frame();
  EXPECT_EQ(a->m_iUpdates, 0);
  EXPECT_TRUE(a->IsInScene());
  m_pScene->RemoveObject(a);
  Frame();
  EXPECT_TRUE(m_pScene->GetObjects().empty());
  // The exact list also fixes the order: an object leaves the scene before it is uninitialised.
  EXPECT_EQ(g_SceneEvents, (std::vector<std::string>{"add A", "remove A", "uninit A"}));
}

TEST_F(SceneTest, CameraDecidesVisibilityAndActivation) {
  PlaneCamera* camera = AddCamera();
  EXPECT_TRUE(camera->m_bActiveView);
  CountingActor* near = Add<CountingActor>("Near");
  CountingActor* far = Add<CountingActor>("Far");
  CountingActor* manual = Add<CountingActor>("Manual");
  // Near keeps its default position inside the view, while x = 200 and x = 300 lie outside it.
  // Manual is out of view too, so its visibility below can't come from the camera.
  SetProperty(Variant(Vector3(200, 0, 0)), far, "Pos");
  SetProperty(Variant(Vector3(300, 0, 0)), manual, "Pos");
  manual->SetActivationType(Entity::ACTIVATION_MANUAL);
  Frame();
  Frame();
  // An object updates in the frame it joins, so two frames give two updates. Far gets both as
  // well: being out of view costs it visibility and activation, not its updates.
  EXPECT_EQ(near->m_iUpdates, 2);
  EXPECT_EQ(far->m_iUpdates, 2);
  EXPECT_TRUE(near->IsVisible());
  EXPECT_TRUE(near->IsActive());
  EXPECT_FALSE(far->IsVisible());
  EXPECT_FALSE(far->IsActive());
  EXPECT_TRUE(manual->IsVisible());  // not activated by visibility: no camera test
  EXPECT_FALSE(manual->IsActive());  // manual activation is left alone
  // Moving into view activates it.
  SetProperty(Variant(Vector3(0, 0, 0)), far, "Pos");
  Frame();
  Frame();
  EXPECT_TRUE(far->IsVisible());
  EXPECT_TRUE(far->IsActive());
  // Without the camera nothing updates any more.
  m_pScene->SetActiveCamera(nullptr);
  EXPECT_FALSE(camera->m_bActiveView);
  const int32_t before = near->m_iUpdates;
  Frame();
  EXPECT_EQ(near->m_iUpdates, before);
}

// Every object updates before the frame's visibility is decided: an update
// reads the visibility of the frame before, its own and that of objects on
// either side of it in the list.
TEST_F(SceneTest, UpdatesReadTheVisibilityOfTheFrameBefore) {
  PlaneCamera* camera = AddCamera();
  CountingActor* first = Add<CountingActor>("First");
  CountingActor* second = Add<CountingActor>("Second");
  // Each object watches the other, so one reads a neighbour that stands later in the list and the
  // other reads one that stands earlier. Deciding visibility object by object during the updates
  // would fail for one of them.
  first->m_pWatched = second;
  second->m_pWatched = first;
  Frame();
  Frame();
  ASSERT_TRUE(first->IsVisible());
  ASSERT_TRUE(second->IsVisible());
  // In the next frame both updates still record true and the view test then hides both objects.
  // The frame after that is the first in which the updates record false.
  camera->m_fLimit = -10.0f;  // neither is seen any more
  Frame();
  EXPECT_FALSE(first->IsVisible());
  EXPECT_FALSE(second->IsVisible());
  EXPECT_TRUE(first->m_aWatchedVisible.back());
  EXPECT_TRUE(second->m_aWatchedVisible.back()) << "the later update saw the earlier one's old visibility";
  Frame();
  EXPECT_FALSE(first->m_aWatchedVisible.back());
  EXPECT_FALSE(second->m_aWatchedVisible.back());
}

// The view's test uses the camera as its own update of the frame left it,
// wherever the camera stands in the list.
TEST_F(SceneTest, VisibilityFollowsTheCameraMovedInTheSameFrame) {
  CountingActor* ahead = Add<CountingActor>("Ahead");
  SetProperty(Variant(Vector3(0, 0, 5)), ahead, "Pos");
  Camera* camera = Add<Camera>("Eye");  // after Ahead in the list
  ASSERT_NE(camera, nullptr);
  // The camera at z = 30 has Ahead at z = 5 some 25 units behind it. Moved to z = -10, it has
  // Ahead 15 units in front.
  SetProperty(Variant(Vector3(0, 0, 30)), camera, "Pos");  // looking along +z, past Ahead
  m_pScene->SetActiveCamera(camera);
  Frame();
  Frame();
  EXPECT_FALSE(ahead->IsVisible());
  EXPECT_FALSE(ahead->IsActive());
  SetProperty(Variant(Vector3(0, 0, -10)), camera, "Pos");
  // One Frame has to be enough. If Ahead were tested at its own place in the list, before the
  // camera's update, it would still be judged from z = 30.
  Frame();
  EXPECT_TRUE(ahead->IsVisible());
  EXPECT_TRUE(ahead->IsActive());
  m_pScene->SetActiveCamera(nullptr);
}

TEST_F(SceneTest, RemovalRequestedWhileRemovingIsServedInSameUpdate) {
  CountingActor* a = Add<CountingActor>("A");
  CountingActor* b = Add<CountingActor>("B");
  Frame();
  // Removing the first object requests the removal of the second while the queue is being worked
  // through. One Frame must serve both, so the queue has to be read until it is empty and not up
  // to the length it had at the start.
  a->m_pAlsoRemove = b;
  m_pScene->RemoveObject(a);
  Frame();
  EXPECT_TRUE(m_pScene->GetObjects().empty());
  EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), "uninit B"), 1);
}

TEST_F(SceneTest, ObjectRemovedTwiceEndsOnce) {
  CountingActor* a = Add<CountingActor>("A");
  Frame();
  m_pScene->RemoveObject(a);
  // Both requests are accepted before the update. The second must find the object already dealt
  // with, or it would be ended twice.
  m_pScene->RemoveObject(a);
  Frame();
  EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), "uninit A"), 1);
  EXPECT_TRUE(m_pScene->GetObjects().empty());
}

TEST_F(SceneTest, VolatileObjectsLiveApartAndRemoveThemselves) {
  AddCamera();
  CountingActor* spark = dynamic_cast<CountingActor*>(GetPluginByName("CountingActor"));
  spark->SetName("Spark");
  // The scene sets the volatile flag itself. The object still updates with the camera, but lookups
  // by name and by serial pass over it and Save leaves it out.
  m_pScene->AddVolatileObject(spark);
  EXPECT_TRUE(spark->IsVolatile());
  Frame();
  ASSERT_EQ(m_pScene->GetVolatileObjects().size(), 1u);
  EXPECT_EQ(spark->m_iUpdates, 1);
  EXPECT_EQ(m_pScene->Find("Spark"), nullptr);
  EXPECT_EQ(m_pScene->FindById(spark->GetSerial()), nullptr);
  ASSERT_TRUE(m_pScene->Save("vol.scene"));
  EXPECT_EQ(Get("scenes/vol.scene").find("Spark"), std::string::npos);
  m_pScene->RemoveVolatileObject(spark);
  Frame();
  EXPECT_TRUE(m_pScene->GetVolatileObjects().empty());
  EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), "uninit Spark"), 1);
}

TEST_F(SceneTest, RemoveVolatileOnRegularObjectIsRefused) {
  Actor* a = Add<Actor>("Regular");
  Frame();
  m_pScene->RemoveVolatileObject(a);
  EXPECT_TRUE(m_Log.Contains("Corvane::Scene::RemoveVolatileObject(578)->ERROR: Trying to remove a non volatile object"));
  // The Frame gives a wrongly queued removal the chance to act; the object still being there shows
  // that the refusal queued nothing.
  Frame();
  EXPECT_EQ(m_pScene->GetObjects().size(), 1u);
  EXPECT_TRUE(a->IsInScene());
}

TEST_F(SceneTest, ClearEndsEveryObjectAtNextUpdate) {
  Add<CountingActor>("A");
  Frame();
  Add<CountingActor>("Queued");
  CountingActor* v = dynamic_cast<CountingActor*>(GetPluginByName("CountingActor"));
  v->SetName("V");
  m_pScene->AddVolatileObject(v);
  Frame();
  // Both regular objects and the volatile one have joined by now. Clear empties the regular list
  // at once, but the objects get their uninit in the next update, so they must not be taken for
  // gone right after the call.
  m_pScene->Clear();
  EXPECT_TRUE(m_pScene->GetObjects().empty());
  Frame();
  EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), "uninit A"), 1);
  EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), "uninit Queued"), 1);
  EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), "uninit V"), 1);
  EXPECT_TRUE(m_pScene->GetVolatileObjects().empty());
}

// ---------------------------------------------------------------- scene files

TEST_F(SceneTest, ImmediateLoadQueuesObjectsWithProperties) {
  Put("scenes/a.scene", Object("Actor", "Crate01", "<Att Name=\"Pos\" Val=\"(10,0,5)\"/>") +
                            Object("Whatever", "Door", "<Att Name=\"ActivationType\" Val=\"2\"/>"));
  // The element name is ignored; the TypeName property decides.
  Put("scenes/b.scene", "<Foo><Att Name=\"TypeName\" Val=\"Actor\"/><Att Name=\"Name\" Val=\"X\"/></Foo>");
  // "Whatever" is no registered class, so its object is passed over without a log line and the one
  // after or before it is not affected. The scene name is the file name without its extension.
  m_pScene->Load("a.scene", true);
  EXPECT_EQ(m_pScene->GetSceneName(), "a");
  Frame();
  ASSERT_EQ(Names(), (std::vector<std::string>{"Crate01"}));
  Entity* crate = m_pScene->Find("Crate01");
  EXPECT_FLOAT_EQ(crate->GetPos().x, 10.0f);
  EXPECT_FLOAT_EQ(crate->GetPos().z, 5.0f);
  m_pScene->Load("b.scene", true);
  Frame();
  // A load replaces what the scene held: the crate of the first file is gone and not joined by the
  // new object.
  EXPECT_EQ(Names(), (std::vector<std::string>{"X"}));
  EXPECT_EQ(m_Log.Count(), 0u);
}

TEST_F(SceneTest, MissingFileLeavesImmediateSceneAsItWas) {
  Add<Actor>("Keep");
  Frame();
  // An immediate load that can't open its file changes nothing. The background load of a missing
  // file behaves otherwise and empties the scene.
  m_pScene->Load("missing.scene", true);
  Frame();
  EXPECT_EQ(Names(), (std::vector<std::string>{"Keep"}));
}

struct ReaderCase {
  const char* sLabel;
  std::string sFile;
  std::vector<std::string> aNames;  // objects that joined
  const char* sError;               // a log line fragment, or null for none
};

class SceneReader : public SceneTest, public ::testing::WithParamInterface<ReaderCase> {};

TEST_P(SceneReader, ReadsOrRefuses) {
  const ReaderCase& c = GetParam();
  Put("scenes/r.scene", c.sFile);
  m_pScene->Load("r.scene", true);
  Frame();
  EXPECT_EQ(Names(), c.aNames) << c.sLabel;
  // A null error means that the log must be empty, so an unexpected line fails the case too.
  if (c.sError)
    EXPECT_TRUE(m_Log.Contains(c.sError)) << c.sLabel;
  else
    EXPECT_EQ(m_Log.Count(), 0u) << c.sLabel;
}

// A holder with a chain of n nested objects.
inline std::string Chain(int n) {
  // Builds from the inside out: the loop counts down and wraps what it has so far, so n1 ends up
  // as the outermost child. Chain(2) gives H holding n1 holding n2.
  std::string inner;
  for (int i = n; i >= 1; --i)
    inner = "<Att Name=\"Child\"><Att Name=\"TypeName\" Val=\"NestNode\"/><Att Name=\"Name\" Val=\"n" +
            std::to_string(i) + "\"/>" + inner + "</Att>";
  return SceneTest::Object("HolderActor", "H", inner);
}

// An unregistered class is passed over silently at the top level but logged when nested. In the
// nested cases the holder still joins; what is refused is the part inside it. The test names come
// from the index because the labels contain spaces, which gtest does not accept in a name.
INSTANTIATE_TEST_SUITE_P(
    Cases, SceneReader,
    ::testing::Values(
        ReaderCase{"unregistered top-level class", SceneTest::Object("Nope", "N") + SceneTest::Object("Actor", "A"),
                   {"A"}, nullptr},
        ReaderCase{"missing name", "<Actor><Att Name=\"TypeName\" Val=\"Actor\"/></Actor>", {}, nullptr},
        ReaderCase{"singleton class refused", SceneTest::Object("FileSystem", "Evil"), {}, nullptr},
        ReaderCase{"plain object at top level", SceneTest::Object("NestNode", "P"), {},
                   "Corvane::Scene::Load(960)->ERROR: Invalid object"},
        ReaderCase{"nested unregistered class",
                   SceneTest::Object("HolderActor", "H",
                                     "<Att Name=\"Child\"><Att Name=\"TypeName\" Val=\"Nope\"/>"
                                     "<Att Name=\"Name\" Val=\"x\"/></Att>"),
                   {"H"}, "Corvane::Scene::LoadObject(822)->ERROR: Invalid object"},
        ReaderCase{"nested eight deep", Chain(8), {"H"}, nullptr},
        ReaderCase{"nested nine deep", Chain(9), {"H"}, "Corvane::Scene::LoadObject(822)->ERROR: Invalid object"},
        ReaderCase{"unknown property ignored", SceneTest::Object("Actor", "A", "<Att Name=\"Bogus\" Val=\"1\"/>"),
                   {"A"}, nullptr},
        ReaderCase{"an index past the slots refused with a line",
                   SceneTest::Object("Actor", "A",
                                     "<Att Name=\"Resource\" Index=\"99\"><Att Name=\"InstanceManager\" "
                                     "Val=\"BoxManager\"/><Att Name=\"Name\" Val=\"nothing\"/>"
                                     "<Att Name=\"TypeName\" Val=\"BoxInstance\"/></Att>"),
                   {"A"}, "A: Resource[99] refused"},
        ReaderCase{"nested instance of unknown master",
                   SceneTest::Object("Actor", "A",
                                     "<Att Name=\"Resource\" Index=\"0\"><Att Name=\"InstanceManager\" "
                                     "Val=\"BoxManager\"/><Att Name=\"Name\" Val=\"nothing\"/>"
                                     "<Att Name=\"TypeName\" Val=\"BoxInstance\"/></Att>"),
                   {"A"},
                   "Corvane::Scene::LoadObject(865)->ERROR: Resource not found: nothing in BoxManager (scenes/r.scene)"}),
    [](const ::testing::TestParamInfo<ReaderCase>& info) { return "Case" + std::to_string(info.index); });

TEST_F(SceneTest, NestingDepthIsKept) {
  Put("scenes/n.scene", Chain(8));
  m_pScene->Load("n.scene", true);
  Frame();
  HolderActor* h = dynamic_cast<HolderActor*>(m_pScene->Find("H"));
  ASSERT_NE(h, nullptr);
  // Eight nested levels are the most the reader takes, not counting the holder itself. With nine,
  // the first eight stay and one log line is written for the ninth.
  EXPECT_EQ(h->Depth(), 8);
  Put("scenes/n9.scene", Chain(9));
  m_pScene->Load("n9.scene", true);
  Frame();
  h = dynamic_cast<HolderActor*>(m_pScene->Find("H"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Depth(), 8);  // the ninth level is passed by
  EXPECT_EQ(m_Log.CountContaining("Invalid object"), 1u);
}

TEST_F(SceneTest, SingletonNamedInSceneFileIsNotTouched) {
  // The names are kept beforehand because a reader that resolved the type to the running singleton
  // would set "Evil" on it, which an empty scene alone would not show.
  const std::string fsName = m_pFs->GetName().ToStdString();
  const std::string managerName = m_pManager->GetName().ToStdString();
  Put("scenes/s.scene", SceneTest::Object("FileSystem", "Evil") + SceneTest::Object("SceneManager", "Evil2"));
  m_pScene->Load("s.scene", true);
  Frame();
  EXPECT_EQ(m_pFs->GetName().ToStdString(), fsName);
  EXPECT_EQ(m_pManager->GetName().ToStdString(), managerName);
  EXPECT_TRUE(m_pScene->GetObjects().empty());
}

// The example object: an Actor Crate01 at (10, 0, 5) with an instance of the
// master "crate" in its first resource slot.
TEST_F(SceneTest, SavingTheExampleGivesItsElements) {
  BoxResource* crate = dynamic_cast<BoxResource*>(m_pBoxes->GetOrCreate("crate", "BoxResource"));
  ASSERT_NE(crate, nullptr);
  crate->m_Box = BoundingBox{Vector3(), Vector3()};  // a mesh not loaded yet
  Actor* actor = Add<Actor>("Crate01");
  actor->SetPos(Vector3(10, 0, 5));
  // The slot is given the master itself, yet what it ends up holding is an instance: the saved
  // element has the type "BoxInstance", and its name and manager are those of the master.
  SetProperty(Variant(static_cast<Scriptable*>(crate)), actor, "Resource", 0);
  Frame();
  ASSERT_TRUE(m_pScene->Save("example.scene"));
  EXPECT_EQ(m_pScene->GetSceneName(), "example");

  ITiXMLDoc* doc = m_pXml->OpenDocument("scenes/example.scene");
  ASSERT_NE(doc, nullptr);
  ITiXMLElement* object = doc->FirstChildElement();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(object->GetTag(), "Actor");
  EXPECT_EQ(object->NextSiblingElement(), nullptr);
  struct Row {
    std::string sName;
    int32_t iIndex;  // -1: no attribute
    const char* sVal;  // null: no attribute (nested object)
  };
  // The rows are compared by position, sorted by name and then by index. A property added to Actor
  // needs its row in the right place, or all rows after it fail.
  const std::vector<Row> rows = {
      {"ActivationType", -1, "0"}, {"Active", -1, "false"},       {"BoundingBox", 0, "(0,0,0)"},
      {"BoundingBox", 1, "(0,0,0)"}, {"BoundingBoxType", -1, "0"}, {"CalculateBoundingBox", -1, nullptr},
      {"Locals", -1, ""},       {"Name", -1, "Crate01"},      {"OnUpdate", -1, ""},
      {"Pos", -1, "(10,0,5)"},       {"Resource", 0, nullptr},     {"Rot", -1, "(0,0,0,1)"},
      {"Scale", -1, "(1,1,1)"},      {"TypeName", -1, "Actor"},    {"UnloadTime", -1, "0"},
      {"Visible", -1, "false"}};
  size_t at = 0;
  ITiXMLElement* resource = nullptr;
  for (ITiXMLElement* att = object->FirstChildElement(); att; att = att->NextSiblingElement(), ++at) {
    // Stops the test before rows is read past its end when the file has more elements than
    // expected. The count after the loop catches the opposite, elements missing at the end.
    ASSERT_LT(at, rows.size());
    const Row& row = rows[at];
    EXPECT_EQ(att->GetTag(), "Att");
    EXPECT_EQ(att->GetAttributeString("Name", ""), row.sName) << at;
    EXPECT_EQ(att->GetAttributeInt("Index", -1), row.iIndex) << row.sName;
    // A null value leaves Val uncompared. For Resource the block below checks that the attribute
    // is really absent; for CalculateBoundingBox just name and index are checked.
    if (row.sVal) {
      EXPECT_EQ(att->GetAttributeString("Val", "<none>"), row.sVal) << row.sName;
    }
    if (row.sName == "Resource") {
      resource = att;
      EXPECT_EQ(att->GetAttributeString("Val", "<none>"), "<none>");
    }
  }
  EXPECT_EQ(at, rows.size());
  ASSERT_NE(resource, nullptr);
  std::map<std::string, std::string> inside;
  // The map sorts its keys, so the order in the file has to be kept separately for the check that
  // it is sorted.
  std::vector<std::string> order;
  for (ITiXMLElement* att = resource->FirstChildElement(); att; att = att->NextSiblingElement()) {
    inside[att->GetAttributeString("Name", "")] = att->GetAttributeString("Val", "");
    order.push_back(att->GetAttributeString("Name", ""));
  }
  EXPECT_EQ(inside["InstanceManager"], "BoxManager");
  EXPECT_EQ(inside["Name"], "crate");
  EXPECT_EQ(inside["TypeName"], "BoxInstance");
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
  m_pXml->CloseDocument(doc);

  // Read back: the slot is bound to the same master.
  m_pScene->Load("example.scene", true);
  Frame();
  Actor* again = dynamic_cast<Actor*>(m_pScene->Find("Crate01"));
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->GetResource(0), nullptr);
  EXPECT_EQ(again->GetResource(0)->GetMaster(), crate);
  EXPECT_FLOAT_EQ(again->GetPos().x, 10.0f);
}

TEST_F(SceneTest, LoadUpdateSaveIsByteIdentical) {
  Resource* crate = m_pBoxes->GetOrCreate("crate", "BoxResource");
  // The second "Lamp" becomes "Lamp_0" on joining, and the saved file holds more properties than
  // this hand-written one. The test therefore compares the first save with the second, not with
  // this text.
  Put("scenes/hand.scene",
      Object("Actor", "Crate01",
             "<Att Name=\"Pos\" Val=\"(10,0,5)\"/><Att Name=\"Resource\" Index=\"0\">"
             "<Att Name=\"InstanceManager\" Val=\"BoxManager\"/><Att Name=\"Name\" Val=\"crate\"/>"
             "<Att Name=\"TypeName\" Val=\"BoxInstance\"/></Att>") +
          Object("Actor", "Lamp", "<Att Name=\"Rot\" Val=\"(0,0.7071068,0,0.7071068)\"/>") +
          Object("Actor", "Lamp") + Object("HolderActor", "H", Chain(2).substr(0, 0)));
  m_pScene->Load("hand.scene", true);
  AddCamera();
  // The automatic box settles once the master has loaded.
  ASSERT_TRUE(PumpUntil([&] { return crate->IsLoaded(); }));
  Frame();
  Frame();
  ASSERT_TRUE(m_pScene->Save("first.scene"));
  const std::string first = Get("scenes/first.scene");
  EXPECT_NE(first.find("Lamp_0"), std::string::npos);

  m_pScene->Load("first.scene", true);
  // Loading made a new camera object from the file, so the view has to be set again or nothing
  // would update. Find can return it before a Frame because an exact name is also looked up in the
  // add queue.
  m_pScene->SetActiveCamera(m_pScene->Find("Cam"));
  ASSERT_NE(m_pScene->GetActiveCamera(), nullptr);
  Frame();
  Frame();
  ASSERT_TRUE(m_pScene->Save("second.scene"));
  EXPECT_EQ(Get("scenes/second.scene"), first);
  EXPECT_EQ(m_Log.Count(), 0u);
}

// ---------------------------------------------------------------- background loads

TEST_F(SceneTest, BackgroundLoadCompletesWhileFramesRun) {
  std::string file;
  for (int i = 0; i < 50; ++i) file += Object("CountingActor", "obj" + std::to_string(i));
  Put("scenes/big.scene", file);
  Add<Actor>("Old");
  Frame();
  m_pScene->Load("big.scene", false);
  EXPECT_TRUE(m_pScene->IsLoading());
  // The count covers loads under way in the whole engine. It must go up as the load starts and be
  // back at 0 once it has ended.
  EXPECT_EQ(Plugins::Get()->GetScenesLoading(), 1);
  EXPECT_TRUE(m_pManager->IsCurrentSceneLoading());
  int frames = 0;
  ASSERT_TRUE(PumpUntil([&] {
    ++frames;
    return !m_pScene->IsLoading();
  }));
  // The last objects may still be queued when the load reports its end, so one more Frame lets
  // them join before they are counted.
  Frame();
  EXPECT_EQ(Plugins::Get()->GetScenesLoading(), 0);
  EXPECT_EQ(m_pScene->GetObjects().size(), 50u);
  EXPECT_EQ(m_pScene->Find("Old"), nullptr);
  EXPECT_EQ(m_pScene->GetSceneName(), "big");
  EXPECT_GE(frames, 1);
}

TEST_F(SceneTest, LoadDuringBackgroundLoadIsRefused) {
  Put("scenes/one.scene", Object("Actor", "One"));
  Put("scenes/two.scene", Object("Actor", "Two"));
  m_pScene->Load("one.scene", false);
  m_pScene->Load("two.scene", false);
  // An immediate load is refused like a background one while the first is running, which gives the
  // two log lines. Neither refused call may disturb the load under way.
  m_pScene->Load("two.scene", true);
  EXPECT_EQ(m_Log.CountContaining("Corvane::Scene::Load(923)->ERROR: Already loading a scene"), 2u);
  ASSERT_TRUE(PumpUntil([&] { return !m_pScene->IsLoading(); }));
  Frame();
  EXPECT_EQ(Names(), (std::vector<std::string>{"One"}));
}

TEST_F(SceneTest, BackgroundLoadOfMissingFileGivesEmptyScene) {
  Add<Actor>("Old");
  Frame();
  m_pScene->Load("missing.scene", false);
  ASSERT_TRUE(PumpUntil([&] { return !m_pScene->IsLoading(); }));
  Frame();
  // The old object is gone although there was no file, unlike after an immediate load. The load
  // must still end properly, with the count back at 0.
  EXPECT_TRUE(m_pScene->GetObjects().empty());
  EXPECT_EQ(Plugins::Get()->GetScenesLoading(), 0);
}

TEST_F(SceneTest, BackgroundLoadKeepsItsSceneWhenCurrentSceneChanges) {
  Put("scenes/lvl.scene", Object("Actor", "A") + Object("Actor", "B"));
  Scene* preview = GetPlugin<Scene>();
  ASSERT_NE(preview, nullptr);
  m_pScene->Load("lvl.scene", false);
  // The current scene changes while the load runs. The objects must go to the scene the load was
  // started on, not to the one that is current when they are read.
  m_pManager->SetCurrentScene(preview);
  ASSERT_TRUE(PumpUntil([&] {
    // The preview is updated as well, so objects queued into it by mistake would join and show up
    // in its list.
    preview->Update();
    return !m_pScene->IsLoading();
  }));
  Frame();
  preview->Update();
  m_pManager->SetCurrentScene(m_pScene);
  EXPECT_EQ(Names(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(preview->GetObjects().empty());
  EXPECT_FALSE(preview->IsLoading());
  EXPECT_EQ(Plugins::Get()->GetScenesLoading(), 0);
  preview->onPreUninit();
  preview->Delete();
}

TEST_F(SceneTest, ACancelledBackgroundLoadStopsAtTheNextObjectAndLeavesNothingBehind) {
  std::string file;
  // Four objects come before the gate and forty after it. The gate carries user XML, so reading it
  // runs the hook below and holds the loading thread at a known place.
  for (int i = 0; i < 4; ++i) file += Object("CountingActor", "a" + std::to_string(i));
  file += Object("CountingActor", "gate", "<UserXML><Gate/></UserXML>");
  for (int i = 0; i < 40; ++i) file += Object("CountingActor", "b" + std::to_string(i));
  Put("scenes/cancel.scene", file);
  Add<Actor>("Old");
  Frame();

  // The loading thread stops inside the gate object until the load is cancelled.
  std::mutex lock;
  std::condition_variable changed;
  bool reached = false, open = false;
  // The loading thread reports that it is here and then waits, which releases the lock so that the
  // test can take it. The hook refers to locals of this test, so it is cleared once the load has
  // ended and before they go.
  g_OnReadUserXML = [&] {
    std::unique_lock<std::mutex> hold(lock);
    reached = true;
    changed.notify_all();
    changed.wait(hold, [&] { return open; });
  };
  m_pScene->Load("cancel.scene", false);
  {
    std::unique_lock<std::mutex> hold(lock);
    // The time limit turns a gate that is not reached into a failed test and not an endless wait.
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return reached; }));
  }
  // What was read so far joins meanwhile.
  Frame();
  // The gate is still being read and is not queued yet, so just a0 to a3 have joined.
  EXPECT_EQ(m_pScene->GetObjects().size(), 4u);
  // The cancellation comes before the gate opens. In the other order the thread could go on to b0
  // before it learned of it.
  m_pScene->CancelLoad();
  {
    // The flag is set under the lock, so the change can't fall between the waiting thread's look
    // at it and its going to sleep, where the wake-up would be lost.
    std::lock_guard<std::mutex> hold(lock);
    open = true;
  }
  changed.notify_all();
  ASSERT_TRUE(PumpUntil([&] { return !m_pScene->IsLoading(); }));
  Frame();
  g_OnReadUserXML = nullptr;

  EXPECT_TRUE(m_pScene->GetObjects().empty()) << testing::PrintToString(Names());
  EXPECT_EQ(m_pScene->GetAddQueueSize(), 0u);
  // A cancelled load leaves no scene name behind, as if nothing had been loaded, and also drops
  // the objects that had already joined.
  EXPECT_EQ(m_pScene->GetSceneName(), "");
  EXPECT_EQ(Plugins::Get()->GetScenesLoading(), 0);
  EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), "add b0"), 0) << "read past the cancellation";
  // The first and the last of the objects that had joined stand for the four. Each must be ended
  // exactly once.
  for (const char* name : {"a0", "a3"}) {
    EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), std::string("uninit ") + name), 1) << name;
  }
  EXPECT_EQ(std::count(g_SceneEvents.begin(), g_SceneEvents.end(), "uninit gate"), 1)
      << "the object being read when the load was cancelled goes too";
  EXPECT_EQ(m_Log.Count(), 0u) << testing::PrintToString(m_Log.Texts());

  // The scene loads again afterwards.
  Put("scenes/after.scene", Object("Actor", "After"));
  // The cancellation must not stick to the scene: a later load has to run to its end.
  m_pScene->Load("after.scene", false);
  ASSERT_TRUE(PumpUntil([&] { return !m_pScene->IsLoading(); }));
  Frame();
  EXPECT_EQ(Names(), (std::vector<std::string>{"After"}));
}

TEST_F(SceneTest, QuitDuringBackgroundLoadCompletes) {
  std::string file;
  for (int i = 0; i < 200; ++i) file += Object("Actor", "obj" + std::to_string(i));
  Put("scenes/big.scene", file);
  m_pScene->Load("big.scene", false);
  // Shutdown follows at once, without waiting for the 200 objects. It must bring the load to an
  // end itself, or the count would stay at 1.
  Shutdown();
  EXPECT_EQ(Plugins::Get()->GetScenesLoading(), 0);
}

}  // namespace CorvaneTest

namespace CorvaneTest {

TEST_F(SceneTest, ActorsSceneLoadsItsActors) {
  const std::string demo = ReadBytes(std::string(CORVANE_DATA_DIR) + "/base/scenes/actors.scene");
  ASSERT_FALSE(demo.empty());
  // The scene from the data directory is copied into the test's own file tree, so the scene loads
  // it by its usual name.
  Put("scenes/actors.scene", demo);
  m_pScene->Load("actors.scene", true);
  Frame();
  std::vector<std::string> names = Names();
  // The test is about which actors are there, so the names are sorted first and their order in the
  // file does not matter.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"crate01", "crate02", "pillar"}));
  Entity* pillar = m_pScene->Find("pillar");
  ASSERT_NE(pillar, nullptr);
  EXPECT_EQ(pillar->GetActivationType(), Entity::ACTIVATION_ALWAYS_ACTIVE);
  EXPECT_FLOAT_EQ(pillar->GetScale().y, 4.0f);
  EXPECT_EQ(m_Log.Count(), 0u);
}

}  // namespace CorvaneTest

namespace CorvaneTest {

TEST_F(SceneTest, SceneNamesStayInsideTheDataRoot) {
  Add<Actor>("A");
  Frame();
  // The two steps up lead out of the scenes folder and then out of the data root. Save must report
  // failure, and the file must not turn up there either.
  EXPECT_FALSE(m_pScene->Save("../../escaped.scene"));
  EXPECT_FALSE(PathExists(m_Temp.Path() + "/escaped.scene"));
  // A real file is put outside the root, so that finding nothing means the path was refused and
  // not that the file was missing.
  WriteBytes(m_Temp.Path() + "/outside.scene", Object("Actor", "Outside"));
  m_pScene->Load("../../outside.scene", true);
  Frame();
  EXPECT_EQ(m_pScene->Find("Outside"), nullptr);
}

TEST_F(SceneTest, AnEngineCameraCullsByItsFrustum) {
  Camera* camera = Add<Camera>("Eye");
  ASSERT_NE(camera, nullptr);
  SetProperty(Variant(Vector3(0, 0, -10)), camera, "Pos");  // looking along +z
  m_pScene->SetActiveCamera(camera);
  // The camera learns that it is the active view when it is set, without a Frame, and loses this
  // in the same way at the end.
  EXPECT_TRUE(camera->IsActiveView());
  CountingActor* ahead = Add<CountingActor>("Ahead");
  CountingActor* behind = Add<CountingActor>("Behind");
  SetProperty(Variant(Vector3(0, 0, 5)), ahead, "Pos");
  // From z = -10 looking along +z, Ahead at z = 5 is 15 units in front and Behind at z = -40 is 30
  // units at the back, so the frustum takes the first and drops the second.
  SetProperty(Variant(Vector3(0, 0, -40)), behind, "Pos");
  Frame();
  Frame();
  EXPECT_TRUE(ahead->IsVisible());
  EXPECT_FALSE(behind->IsVisible());
  m_pScene->SetActiveCamera(nullptr);
  EXPECT_FALSE(camera->IsActiveView());
}

}  // namespace CorvaneTest
