// The resource lists of the demo data: well-formed, every object named and
// typed, and readable by a manager's list reader.
#include <gtest/gtest.h>

#include <string>

#include "engine/resources/ResourceModelFixture.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

// Stand-ins with the demo lists' list and type names.
class DemoUserData : public Resource {
  CV_CLASS(DemoUserData, Resource)
  CV_TYPE_NAME("UserData")
  CV_MASTER(DemoUserData)

 public:
  // The base class registers its own properties first. The names must match those used in the list
  // file, since the reader finds a field by its property name.
  void RegisterProperties(const char* typeName) override {
    Resource::RegisterProperties(typeName);
    RegisterProperty(typeName, PropertyInfo(PT_STRING, "FileName", CV_OFFSET(m_FileName), 1));
    RegisterProperty(typeName, PropertyInfo(PT_VECTOR3, "Pos", CV_OFFSET(m_vPos), 1));
    RegisterProperty(typeName, PropertyInfo(PT_INT, "Num", CV_OFFSET(m_iNum), 1));
  }
  String m_FileName;
  Vector3 m_vPos{0.0f, 0.0f, 0.0f};
  int32_t m_iNum = 1;
};

// The smallest manager that can read the list: it registers the one type it creates as its own
// plugin, and names a list that corresponds to "resources/UserData.xml".
class DemoUserDataManager : public EntityResourceManager {
  CV_CLASS(DemoUserDataManager, EntityResourceManager)
  CV_TYPE_NAME("UserDataManager")
  CV_SINGLETON()

 public:
  void onCreate() override { RegisterPlugin<DemoUserData>(this); }
  const char* GetListName() const override { return "UserData"; }
  bool HasResourceList() const override { return true; }
};

class DemoListsTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    FileSystem::SetRootOverride(CORVANE_DATA_DIR "/base");
    m_pXml = RegisterPlugin<IXML>(m_pRoot);
    m_pFs = RegisterPlugin<FileSystem>(m_pRoot);
  }
  void TearDown() override {
    m_pXml->Uninit();
    m_pFs->Uninit();
    TreeTest::TearDown();
    FileSystem::SetRootOverride(nullptr);
  }
  // Kept apart from SetUp so that a test can register its own types first; they have to be known
  // before the type matrix is built.
  void Start() {
    BuildTypeMatrix();
    m_pFs->Init();
    m_pXml->Init();
  }
  Corvane::Test::ScopedLogCapture m_Log;
  IXML* m_pXml = nullptr;
  FileSystem* m_pFs = nullptr;
};

// Walks the raw XML without a manager. An object is an element directly below the document, and
// its properties are child elements carrying a "Name" and a "Val" attribute.
TEST_F(DemoListsTest, EveryObjectOfTheDemoListsIsNamedAndTyped) {
  Start();
  for (const char* list : {"resources/UserData.xml", "resources/Path.xml"}) {
    SCOPED_TRACE(list);
    ITiXMLDoc* doc = m_pXml->OpenDocument(list);
    ASSERT_NE(doc, nullptr);
    int objects = 0;
    for (ITiXMLElement* object = doc->FirstChildElement(); object; object = object->NextSiblingElement()) {
      ++objects;
      std::string name;
      std::string type;
      for (ITiXMLElement* att = object->FirstChildElement(); att; att = att->NextSiblingElement()) {
        // An object without the property leaves the string empty and so fails the checks below. If
        // a property occurs twice, the last one counts.
        if (att->GetAttributeString("Name", "") == "Name") name = att->GetAttributeString("Val", "");
        if (att->GetAttributeString("Name", "") == "TypeName") type = att->GetAttributeString("Val", "");
      }
      EXPECT_FALSE(name.empty());
      EXPECT_FALSE(type.empty());
    }
    // A list without objects would pass the loop without checking anything.
    EXPECT_GT(objects, 0);
    m_pXml->CloseDocument(doc);
  }
}

// Reads the same list through a manager, then opens the document named by each entry, so a stale
// file name in the demo data is noticed.
TEST_F(DemoListsTest, TheUserDataListReadsThroughAManagerAndNamesExistingDocuments) {
  ResourceLoader* loader = RegisterPlugin<ResourceLoader>(m_pRoot);
  RegisterPlugin<ResourceManager>(m_pRoot);
  DemoUserDataManager* manager = RegisterPlugin<DemoUserDataManager>(m_pRoot);
  Start();
  manager->Init();
  manager->onAllPluginsInit();
  EXPECT_EQ(manager->GetCount(), 2u);
  DemoUserData* water = dynamic_cast<DemoUserData*>(manager->Find("FX/WaterParts"));
  DemoUserData* settings = dynamic_cast<DemoUserData*>(manager->Find("Demo/Settings"));
  ASSERT_NE(water, nullptr);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(water->m_iNum, 3);
  EXPECT_FLOAT_EQ(settings->m_vPos.z, 3.0f);
  for (DemoUserData* data : {water, settings}) {
    ITiXMLDoc* doc = m_pXml->OpenDocument(data->m_FileName.c_str());
    EXPECT_NE(doc, nullptr) << data->m_FileName.c_str();
    // A missing document is reported above and the loop goes on to the next entry, so only an
    // opened one is closed.
    if (doc) m_pXml->CloseDocument(doc);
  }
  EXPECT_EQ(m_Log.CountContaining("", LOG_WARNING) + m_Log.CountContaining("", LOG_ERROR), 0u);
  // The manager shuts down while the loader still exists.
  manager->onPreUninit();
  loader->onAllPluginsUninit();
}

}  // namespace
