// User data and string resources: documents opened while loaded and written
// back by Save, documents that cannot be opened, the reflected values, the
// manager with its list, and the demo data's lists read by the real managers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/resources/Path.h"
#include "engine/resources/ResourceModelFixture.h"
#include "engine/resources/StringResource.h"
#include "engine/resources/UserData.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

const char* const kWater = R"(<WaterParts>
  <Part Name="Splash" Count="12"/>
</WaterParts>
)";

// The list gives four resources, the count the first test expects. The class comes from TypeName
// and not from the element, as the Text element with TypeName StringResource shows. Values leaves
// out Num, iArray and FromFile, so it shows what those read as when the list says nothing, and it
// has no FileName, which the test without a document needs.
const char* const kList = R"xml(<UserData>
  <Att Name="Name" Val="FX/Water"/>
  <Att Name="TypeName" Val="UserData"/>
  <Att Name="FileName" Val="resources/userdata/water.xml"/>
  <Att Name="Num" Val="3"/>
  <Att Name="iArray" Index="15" Val="2.5"/>
  <Att Name="FromFile" Val="true"/>
</UserData>
<UserData>
  <Att Name="Name" Val="FX/Missing"/>
  <Att Name="TypeName" Val="UserData"/>
  <Att Name="FileName" Val="resources/userdata/missing.xml"/>
</UserData>
<UserData>
  <Att Name="Name" Val="Values"/>
  <Att Name="TypeName" Val="UserData"/>
  <Att Name="Pos" Val="(1,2,3)"/>
</UserData>
<Text>
  <Att Name="Name" Val="Text/Hello"/>
  <Att Name="TypeName" Val="StringResource"/>
  <Att Name="Value" Val="Hello, world"/>
</Text>
)xml";

// The list file is read when Start runs, so a test that needs it must Put it first. The managers
// are in place by then because SetUp adds them. Documents are opened later, by Load, and the tests
// look at them after the matching wait.
class UserDataTest : public ResourceModelTest {
 protected:
  void SetUp() override {
    ResourceModelTest::SetUp();
    m_pUserData = AddManager<UserDataManager>();
    // As the game's registration list files it.
    RegisterPlugin<StringResource>(m_pUserData);
    MakeDir("resources");
    MakeDir("resources/userdata");
  }
  // Gives null when the resource found is not a UserData, so callers assert the result before they
  // use it.
  UserData* Find(const char* name) { return dynamic_cast<UserData*>(m_pUserData->Find(name)); }
  // The Count attribute of the first Part of a loaded document.
  static int32_t Count(UserData* data) {
    // Gives -1 when there is no document, no root, no Part or no Count, so a load that went wrong
    // shows up as a plain mismatch (-1 against 12) instead of a crash in the helper.
    ITiXMLDoc* doc = data->GetDocument();
    ITiXMLElement* root = doc ? doc->FirstChildElement() : nullptr;
    ITiXMLElement* part = root ? root->FirstChildElement("Part") : nullptr;
    return part ? part->GetAttributeInt("Count", -1) : -1;
  }
  // Changes the document in memory; the file stays as it was until Save. The resource must be
  // loaded and its document must have a root, because just the Part is checked here. The assertion
  // leaves this helper alone, not the test that called it.
  static void SetCount(UserData* data, int32_t count) {
    ITiXMLElement* part = data->GetDocument()->FirstChildElement()->FirstChildElement("Part");
    ASSERT_NE(part, nullptr);
    part->SetAttributeInt("Count", count);
  }
  // A failed load ends the wait as well, so coming back from here does not mean the resource is
  // loaded: callers check Loaded or HasLoadFailed themselves. The assertion fails when neither
  // state is reached while pumping.
  void LoadAndWait(Resource* r) {
    r->Load();
    ASSERT_TRUE(PumpUntil([&] { return r->GetLoadingState() == LS_LOADED || r->HasLoadFailed(); }));
  }
  // Unload may not be finished when it returns, so the frames are pumped until it is. Looking at
  // the document or calling Load before that would test a resource still on its way out.
  void UnloadAndWait(Resource* r) {
    r->Unload();
    ASSERT_TRUE(PumpUntil([&] { return Unloaded(r); }));
  }

  UserDataManager* m_pUserData = nullptr;
};

// The class tree is checked before Start, because it comes from registration and needs no list.
// What the list gives is checked after Start.
TEST_F(UserDataTest, TheManagerFilesItsClassesAndReadsTheList) {
  EXPECT_EQ(UserDataManager::Get(), m_pUserData);
  EXPECT_EQ(m_pUserData->GetNodeKind(), NODE_PLUGIN);
  EXPECT_STREQ(m_pUserData->GetClassName(), "UserDataManagerBase");
  EXPECT_STREQ(m_pUserData->GetListName(), "UserData");
  EXPECT_NE(dynamic_cast<EntityResourceManager*>(m_pUserData), nullptr);
  ASSERT_NE(m_pUserData->GetChild("UserData"), nullptr);
  ASSERT_NE(m_pUserData->GetChild("UserDataInstance"), nullptr);
  PluginNode* strings = m_pUserData->GetChild("StringResource");
  ASSERT_NE(strings, nullptr);
  EXPECT_NE(strings->GetChild("StringResourceInstance"), nullptr);

  Put("resources/userdata.xml", kList);
  Start();
  EXPECT_EQ(m_pUserData->GetCount(), 4u);
  UserData* water = Find("FX/Water");
  ASSERT_NE(water, nullptr);
  EXPECT_STREQ(water->GetClassName(), "UserDataBase");
  EXPECT_STREQ(water->GetFileName().c_str(), "resources/userdata/water.xml");
  EXPECT_EQ(water->GetNum(), 3);
  // The list sets Index 15, the last of the sixteen values, and no other, so element 0 must still
  // read 0.
  EXPECT_FLOAT_EQ(water->GetArray()[15], 2.5f);
  EXPECT_FLOAT_EQ(water->GetArray()[0], 0.0f);
  EXPECT_TRUE(water->GetFromFile());
  EXPECT_EQ(water->GetDocument(), nullptr);  // only while loaded
  UserData* values = Find("Values");
  ASSERT_NE(values, nullptr);
  // The list gives no Num for Values, so this 1 is the default. The property test reads the same 1
  // from a resource made without a list.
  EXPECT_EQ(values->GetNum(), 1);
  EXPECT_FLOAT_EQ(values->GetPos().y, 2.0f);
  EXPECT_FALSE(values->GetFromFile());
}

TEST_F(UserDataTest, ThePropertiesFollowTheResourcesWithAHeadingBeforeNum) {
  Start();
  UserData* data = dynamic_cast<UserData*>(m_pUserData->GetOrCreate("Props", "UserData"));
  ASSERT_NE(data, nullptr);
  const std::vector<PropertyInfo>& list = GetPropertyList(data->GetTypeIndex());
  // This must hold before the subtraction below: size_t is unsigned, so 5 - 7 would wrap to a huge
  // index instead of going negative.
  ASSERT_GE(list.size(), 7u);
  const struct {
    const char* name;
    int32_t type;
    uint32_t count;
  } expected[] = {{"FileName", PT_STRING, 1}, {"Pos", PT_VECTOR3, 1}, {"Other", PT_OBJECT, 1},
                  {"Other data", PT_NONE, 0}, {"Num", PT_INT, 1},     {"iArray", PT_FLOAT, 16},
                  {"FromFile", PT_BOOL, 1}};
  // The last seven entries are compared, so properties listed earlier may grow in number without
  // breaking the test. With 10 entries, first is 3 and the heading is entry 6.
  const size_t first = list.size() - 7;
  for (size_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(list[first + i].name, expected[i].name);
    EXPECT_EQ(list[first + i].type, expected[i].type);
    EXPECT_EQ(list[first + i].count, expected[i].count);
  }
  // The heading is an entry of its own with type PT_NONE and count 0. It takes a place in the
  // list, so code that walks the list has to expect entries without a value.
  EXPECT_TRUE(list[first + 3].IsGroup());
  EXPECT_EQ(Variant(GetProperty(data, "Num")).ToInt(), 1);
}

TEST_F(UserDataTest, LoadOpensTheDocumentAndSaveWritesItBack) {
  Put("resources/userdata/water.xml", kWater);
  Put("resources/userdata.xml", kList);
  Start();
  UserData* water = Find("FX/Water");
  ASSERT_NE(water, nullptr);
  EXPECT_FALSE(water->Save());  // nothing loaded yet
  LoadAndWait(water);
  ASSERT_TRUE(Loaded(water));
  ASSERT_NE(water->GetDocument(), nullptr);
  EXPECT_EQ(Count(water), 12);

  SetCount(water, 99);
  EXPECT_TRUE(water->Save());
  // Looks at the bytes on disk, because the document in memory would show 99 even if Save had
  // written nothing.
  EXPECT_NE(ReadBytes(m_sRoot + "resources/userdata/water.xml").find("Count=\"99\""), std::string::npos);

  // Unloading closes the document; loading again reads what was saved.
  UnloadAndWait(water);
  EXPECT_EQ(water->GetDocument(), nullptr);
  EXPECT_FALSE(water->Save());
  LoadAndWait(water);
  ASSERT_TRUE(Loaded(water));
  EXPECT_EQ(Count(water), 99);
}

TEST_F(UserDataTest, ReloadingDropsUnsavedChanges) {
  Put("resources/userdata/water.xml", kWater);
  Put("resources/userdata.xml", kList);
  Start();
  UserData* water = Find("FX/Water");
  ASSERT_NE(water, nullptr);
  LoadAndWait(water);
  ASSERT_TRUE(Loaded(water));
  SetCount(water, 5);
  EXPECT_EQ(Count(water), 5);
  UnloadAndWait(water);
  LoadAndWait(water);
  ASSERT_TRUE(Loaded(water));
  EXPECT_EQ(Count(water), 12);
  // The whole file is compared, which shows that neither the change in memory nor the unloading
  // wrote anything. The 12 above therefore comes from a fresh read of the file.
  EXPECT_EQ(ReadBytes(m_sRoot + "resources/userdata/water.xml"), kWater);
}

// A document that does not exist yet loads empty, silently, and Save creates
// it; one that cannot be read loads empty with a warning naming it, and the
// first Save keeps the old file beside it before writing the new one.
TEST_F(UserDataTest, ADocumentThatCannotBeReadLoadsEmpty) {
  struct Case {
    const char* file;
    const char* content;  // null: no file
  };
  // The path serves as the resource's name too, which is why the expected warning holds it twice:
  // once for the document and once for the resource. A null content means that no file is put
  // there, and that is what decides whether a warning and a kept copy are expected.
  const Case cases[] = {{"resources/userdata/missing.xml", nullptr},
                        {"resources/userdata/empty.xml", ""},
                        {"resources/userdata/broken.xml", "<Open><Unclosed></Open>"}};
  for (const Case& c : cases)
    if (c.content) Put(c.file, c.content);
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The log is emptied for each case, so that a warning from the case before is not counted in
    // this one.
    m_Log.Clear();
    UserData* data = dynamic_cast<UserData*>(m_pUserData->GetOrCreate(c.file, "UserData"));
    ASSERT_NE(data, nullptr);
    SetProperty(Variant(c.file), data, "FileName");
    LoadAndWait(data);
    // The messages are counted once the loader has nothing left to do and a frame has run. A
    // message that arrived after the count would go unnoticed, and the silent case would pass
    // wrongly.
    ASSERT_TRUE(WaitForLoaderIdle());
    Frame();
    EXPECT_TRUE(Loaded(data));
    EXPECT_FALSE(data->HasLoadFailed());
    ASSERT_NE(data->GetDocument(), nullptr);
    EXPECT_EQ(data->GetDocument()->FirstChildElement(), nullptr);
    const std::string warning = std::string("The document ") + c.file + " of " + c.file + " cannot be read";
    EXPECT_EQ(m_Log.CountContaining(warning, LOG_WARNING), c.content ? 1u : 0u) << testing::PrintToString(m_Log.Texts());
    if (!c.content) {
      EXPECT_EQ(m_Log.CountContaining("", LOG_WARNING) + m_Log.CountContaining("", LOG_ERROR), 0u)
          << testing::PrintToString(m_Log.Texts());
    }
    // Saved: the new document is the file, and what the old file held is kept beside it.
    ITiXMLElement* root = m_pXml->CreateElement("Root");
    ASSERT_NE(root, nullptr);
    // The document loaded empty and has no root, so one is added to give Save something that can
    // be recognised in the file.
    ASSERT_TRUE(data->GetDocument()->AppendChild(root));
    ASSERT_TRUE(data->Save());
    EXPECT_NE(ReadBytes(m_sRoot + c.file).find("<Root"), std::string::npos);
    const std::string kept = m_sRoot + c.file + UserData::DAMAGED_SUFFIX;
    // A copy is expected exactly when there was an old file. For the missing document there was
    // nothing to keep, and an extra file there would be an error.
    EXPECT_EQ(PathExists(kept), c.content != nullptr);
    if (c.content) { EXPECT_EQ(ReadBytes(kept), c.content); }
    // Read again, the saved document is whole.
    UnloadAndWait(data);
    // Drops the warning of the first load; otherwise the count of 0 after this second load could
    // not hold for the damaged files.
    m_Log.Clear();
    LoadAndWait(data);
    ASSERT_TRUE(Loaded(data));
    ASSERT_NE(data->GetDocument()->FirstChildElement(), nullptr);
    EXPECT_EQ(m_Log.CountContaining("cannot be read"), 0u);
  }
}

// A resource without a FileName still reaches the loaded state, so being loaded does not promise a
// document. Code that uses GetDocument has to check for null even then.
TEST_F(UserDataTest, WithoutAFileNameItLoadsWithoutADocument) {
  Put("resources/userdata.xml", kList);
  Start();
  UserData* values = Find("Values");
  ASSERT_NE(values, nullptr);
  LoadAndWait(values);
  EXPECT_TRUE(Loaded(values));
  EXPECT_EQ(values->GetDocument(), nullptr);
  EXPECT_FALSE(values->Save());
  EXPECT_EQ(m_Log.CountContaining("Corvane::UserData::"), 0u);
}

TEST_F(UserDataTest, OtherHoldsAnInstanceOfItsOwnThatGoesWithIt) {
  Put("resources/userdata.xml", kList);
  Start();
  UserData* values = Find("Values");
  StringResource* hello = dynamic_cast<StringResource*>(m_pUserData->Find("Text/Hello"));
  ASSERT_NE(values, nullptr);
  ASSERT_NE(hello, nullptr);
  // The property is given the resource but does not hold it as such: it holds an instance made
  // from it, whose master is the resource and whose owner is the user data. The instance count
  // follows, from 0 to 1.
  SetProperty(Variant(static_cast<Scriptable*>(hello)), values, "Other");
  StringResourceInstance* other = dynamic_cast<StringResourceInstance*>(values->GetOther());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->GetMaster(), hello);
  EXPECT_EQ(other->GetOwner(), values);
  EXPECT_EQ(hello->GetInstanceCount(), 1);
  // The cast gives the null a type, so that the Variant holds an object that is null. Writing it
  // lets the instance go, and the count falls back to 0.
  SetProperty(Variant(static_cast<Scriptable*>(nullptr)), values, "Other");
  EXPECT_EQ(values->GetOther(), nullptr);
  EXPECT_EQ(hello->GetInstanceCount(), 0);
  SetProperty(Variant(static_cast<Scriptable*>(hello)), values, "Other");
  ASSERT_NE(values->GetOther(), nullptr);
  // Left in place: the shut-down must let it go with its owner (the fixture
  // checks that no object keeps references).
}

TEST_F(UserDataTest, AStringResourceHoldsItsValueAndMakesStringInstances) {
  Put("resources/userdata.xml", kList);
  Start();
  StringResource* hello = dynamic_cast<StringResource*>(m_pUserData->Find("Text/Hello"));
  ASSERT_NE(hello, nullptr);
  EXPECT_STREQ(hello->GetValue().c_str(), "Hello, world");
  EXPECT_STREQ(hello->GetClassName(), "StringResource");
  SetProperty(Variant("Goodbye"), hello, "Value");
  EXPECT_STREQ(hello->GetValue().c_str(), "Goodbye");
  LoadAndWait(hello);
  EXPECT_TRUE(Loaded(hello));
  ResourceInstance* instance = hello->AcquireInstance();
  ASSERT_NE(instance, nullptr);
  EXPECT_STREQ(instance->GetTypeName(), "StringResourceInstance");
  EXPECT_STREQ(instance->GetClassName(), "StringResourceInstance");
  EXPECT_STREQ(instance->GetName().c_str(), "Text/Hello");
  // The acquired instance is given back before the resource is unloaded, because an instance left
  // out would still hold a reference at the end of the test.
  hello->ReleaseInstance(instance);
  UnloadAndWait(hello);
  EXPECT_STREQ(hello->GetValue().c_str(), "Goodbye");  // the text is not file data
}

// The real managers over the demo data (copied into the data root).
class DemoDataManagersTest : public ResourceModelTest {
 protected:
  void SetUp() override {
    ResourceModelTest::SetUp();
    MakeDir("resources");
    MakeDir("resources/userdata");
    MakeDir("resources/paths");
    // Each file is checked as it is copied, with its name in the message. A fatal failure in SetUp
    // keeps the test body from running, so a file that is absent from the demo data is reported
    // here and not as a puzzling load error later.
    for (const char* name : {"resources/userdata.xml", "resources/userdata/waterparts.xml",
                             "resources/userdata/settings.xml", "resources/path.xml", "resources/paths/demo.path",
                             "resources/paths/shed.path"}) {
      const std::string data = ReadBytes(std::string(CORVANE_DATA_DIR "/base/") + name);
      ASSERT_FALSE(data.empty()) << name;
      Put(name, data);
    }
    m_pUserData = AddManager<UserDataManager>();
    RegisterPlugin<StringResource>(m_pUserData);
    m_pPaths = AddManager<PathManager>();
  }
  UserDataManager* m_pUserData = nullptr;
  PathManager* m_pPaths = nullptr;
};

TEST_F(DemoDataManagersTest, TheDemoListsLoadTheirDocumentsAndThePath) {
  Start();
  // Checked straight after Start, so it covers the reading of both lists before any document is
  // loaded.
  EXPECT_EQ(m_Log.CountContaining("", LOG_ERROR) + m_Log.CountContaining("", LOG_WARNING), 0u)
      << testing::PrintToString(m_Log.Texts());
  ASSERT_EQ(m_pUserData->GetCount(), 2u);
  for (const char* name : {"FX/WaterParts", "Demo/Settings"}) {
    SCOPED_TRACE(name);
    UserData* data = dynamic_cast<UserData*>(m_pUserData->Find(name));
    ASSERT_NE(data, nullptr);
    data->Load();
    ASSERT_TRUE(PumpUntil([&] { return Loaded(data) || data->HasLoadFailed(); }));
    ASSERT_TRUE(Loaded(data));
    ASSERT_NE(data->GetDocument(), nullptr);
    EXPECT_NE(data->GetDocument()->FirstChildElement(), nullptr);
  }
  // The path's points are there after Start; unlike the user data above, it gets no Load call
  // here.
  Path* demo = dynamic_cast<Path*>(m_pPaths->Find("demo"));
  ASSERT_NE(demo, nullptr);
  EXPECT_EQ(demo->GetNumPoints(), 5);
  // The numbers fit a square of side 10 whose fifth point closes it: four sides make 40. Half of
  // that, 20, is two sides along, which is the corner at x 10, z 10 checked below.
  EXPECT_FLOAT_EQ(demo->GetTotalLength(), 40.0f);
  const Vector3 start = demo->GetPointAt(0.0f);
  const Vector3 end = demo->GetPointAt(1.0f);
  const Vector3 half = demo->GetPointAt(0.5f);  // the far corner of the loop
  EXPECT_NEAR(start.x, 0.0f, 1e-4f);
  EXPECT_NEAR(end.z, 0.0f, 1e-4f);
  EXPECT_NEAR(half.x, 10.0f, 1e-3f);
  EXPECT_NEAR(half.z, 10.0f, 1e-3f);
}

}  // namespace
