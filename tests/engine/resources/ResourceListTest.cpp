// Resource lists: reading "resources/%s.xml" in Init, binding instances and
// applying links once every manager has read its list, and writing objects
// back in the same format.
#include <gtest/gtest.h>

#include <string>

#include "engine/resources/ResourceModelFixture.h"

using namespace Corvane;
using namespace CorvaneTest;

namespace {

// Three of these objects become masters of TestManager: Textures/Grass, Material and Broken. Tex
// has an unregistered type, one object has no name, Ghost names a class that is no resource, and
// Group names the grouping node's class. Missing is an instance at the top level whose master is
// in no list. The tests below count on exactly three masters and three warnings from this text, so
// an object added here changes those numbers.
const char* const kTestList = R"(<Object>
  <Att Name="Name" Val="Textures/Grass"/>
  <Att Name="TypeName" Val="TestResource"/>
  <Att Name="Value" Val="7"/>
  <Att Name="FileName" Val="data/grass.bin"/>
  <Att Name="Unknown" Val="ignored"/>
  <Att Name="Links" Val="a heading"/>
  <UserXML Note="hello"/>
</Object>
<Object>
  <Att Name="Name" Val="Tex"/>
  <Att Name="TypeName" Val="Texture"/>
  <UserXML Note="never read"/>
</Object>
<Object>
  <Att Name="TypeName" Val="TestResource"/>
  <Att Name="Value" Val="1"/>
</Object>
<Object>
  <Att Name="Name" Val="Ghost"/>
  <Att Name="TypeName" Val="TestOwner"/>
</Object>
<Object>
  <Att Name="Name" Val="Group"/>
  <Att Name="TypeName" Val="ResourceInstance"/>
</Object>
<Object>
  <Att Name="Name" Val="Material"/>
  <Att Name="TypeName" Val="TestResource"/>
  <Att Name="Child">
    <Att Name="Name" Val="Textures/Grass"/>
    <Att Name="TypeName" Val="TestResourceInstance"/>
    <Att Name="InstanceManager" Val="TestManager"/>
    <Att Name="Tag" Val="5"/>
  </Att>
  <Att Name="Slots" Index="1">
    <Att Name="Name" Val="Rock"/>
    <Att Name="TypeName" Val="OtherResourceInstance"/>
    <Att Name="InstanceManager" Val="OtherManager"/>
  </Att>
</Object>
<Object>
  <Att Name="Name" Val="Broken"/>
  <Att Name="TypeName" Val="TestResource"/>
  <Att Name="Child">
    <Att Name="Name" Val="Textures/Grass"/>
    <Att Name="TypeName" Val="TestResourceInstance"/>
    <Att Name="InstanceManager" Val="NoSuchManager"/>
  </Att>
</Object>
<Object>
  <Att Name="Name" Val="Missing"/>
  <Att Name="TypeName" Val="TestResourceInstance"/>
  <Att Name="InstanceManager" Val="TestManager"/>
</Object>
)";

// The element is called Rock where the other list says Object, and its master is still expected,
// so the tag does not decide what is read.
const char* const kOtherList = R"(<Rock>
  <Att Name="Name" Val="Rock"/>
  <Att Name="TypeName" Val="OtherResource"/>
</Rock>
)";

class ResourceListTest : public ResourceModelTest {
 protected:
  // An empty string leaves that file unwritten, but both list names are set all the same. Call it
  // before Start, because the managers read their lists in Init. The names are capitalised and the
  // files lower case: "Test" is read from resources/test.xml.
  void WriteLists(const std::string& test, const std::string& other) {
    MakeDir("resources");
    if (!test.empty()) Put("resources/test.xml", test);
    if (!other.empty()) Put("resources/other.xml", other);
    TestManager::m_sListName = "Test";
    OtherManager::m_sListName = "Other";
  }
  // Null means either that no master has this name or that it is of another class, so callers
  // assert the result before using it.
  TestResource* Master(const char* name) { return dynamic_cast<TestResource*>(m_pManager->Find(name)); }
  // Counts the instance it is given as 1 and follows m_pChild down to null; a null start gives 0.
  int32_t ChainLength(TestResourceInstance* at) {
    int32_t n = 0;
    for (; at; at = at->m_pChild) ++n;
    return n;
  }
};

TEST_F(ResourceListTest, ReadsMastersAndTheirPropertiesAndSkipsBadEntriesQuietly) {
  // Added before Start, so that its list is read and its instance class is known when Material's
  // slot is parsed.
  OtherManager* other = AddManager<OtherManager>();
  WriteLists(kTestList, kOtherList);
  Start(1);
  EXPECT_EQ(m_pManager->GetCount(), 3u) << "Textures/Grass, Material, Broken";
  TestResource* grass = Master("Textures/Grass");
  ASSERT_NE(grass, nullptr);
  EXPECT_EQ(grass->m_iValue, 7);
  EXPECT_STREQ(grass->m_FileName.c_str(), "data/grass.bin");
  EXPECT_EQ(grass->m_sUserXML, "hello");
  EXPECT_EQ(grass->GetManager(), m_pManager);
  // Tex fails on its type alone. Ghost's type is registered, yet a list only hands out resources,
  // so it is dropped too.
  EXPECT_EQ(m_pManager->Find("Tex"), nullptr);
  EXPECT_EQ(m_pManager->Find("Ghost"), nullptr);
  EXPECT_EQ(m_pManager->Find("Group"), nullptr);
  EXPECT_STRNE(m_pRoot->GetChild("ResourceInstance")->GetName().c_str(), "Group")
      << "a grouping node is never renamed or handed out by a list";
  EXPECT_NE(other->Find("Rock"), nullptr);
  // Skipped entries leave no message: the only warnings are those of the
  // three broken instances and links.
  EXPECT_EQ(m_Log.CountContaining("", LOG_WARNING), 3u);
  EXPECT_EQ(m_Log.CountContaining("", LOG_ERROR), 0u);
  // Both pending lists are emptied even though some entries failed: what cannot be bound is
  // reported once and not kept for another try.
  EXPECT_EQ(m_pManager->GetPendingInstanceCount(), 0u);
  EXPECT_EQ(m_pManager->GetPendingLinkCount(), 0u);
}

// Material's two links cover both directions: Child points to a master of its own manager, Slots
// to one of the other manager. Neither could be bound while the lists were still being read, as
// the other list may come later.
TEST_F(ResourceListTest, BindsInstancesAndAppliesLinksAcrossManagers) {
  OtherManager* other = AddManager<OtherManager>();
  WriteLists(kTestList, kOtherList);
  Start(1);
  TestResource* material = Master("Material");
  TestResource* grass = Master("Textures/Grass");
  ASSERT_NE(material, nullptr);
  ASSERT_NE(material->m_pChild, nullptr);
  EXPECT_EQ(material->m_pChild->GetMaster(), grass);
  // The nested Tag belongs to the instance; the master it points to is shared and keeps its own
  // values.
  EXPECT_EQ(material->m_pChild->m_iTag, 5);
  EXPECT_EQ(material->m_pChild->GetOwner(), material);
  // Index="1" in the list selects the second element of the array, and the first stays null.
  EXPECT_EQ(material->m_apSlots[0], nullptr);
  ASSERT_NE(material->m_apSlots[1], nullptr);
  EXPECT_EQ(material->m_apSlots[1]->GetMaster(), other->Find("Rock"));
  EXPECT_EQ(material->m_apSlots[1]->GetAttributeIndex(), 1);
  // One dependent for Child and one for Slots[1]; the empty slot does not count.
  EXPECT_EQ(material->GetDependentCount(), 2);
}

// One broken entry can warn twice. Broken's child first fails to find its manager while instances
// are bound, and its link is then refused because the instance has no master. Missing has no owner
// to link to, so it gives only the first kind of warning.
TEST_F(ResourceListTest, WarnsAboutMissingManagersMastersAndUnboundLinks) {
  AddManager<OtherManager>();
  WriteLists(kTestList, kOtherList);
  Start(1);
  EXPECT_TRUE(m_Log.Contains(
      "Corvane::ResourceManager::onAllPluginsInit(93)->Warning: ResourceManager not found: NoSuchManager", LOG_WARNING));
  EXPECT_TRUE(
      m_Log.Contains("Corvane::ResourceManager::onAllPluginsInit(93)->Warning: Resource not found: Missing", LOG_WARNING));
  EXPECT_TRUE(m_Log.Contains(
      "Corvane::ResourceManager::onAllPluginsInit(123)->Warning: Instance master is NULL: Child (in Broken)",
      LOG_WARNING));
  // Only the link is lost: the master that holds it stays in the manager, with a null child and no
  // dependent.
  TestResource* broken = Master("Broken");
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->m_pChild, nullptr);
  EXPECT_EQ(broken->GetDependentCount(), 0);
}

TEST_F(ResourceListTest, ALinkToAnUnregisteredInstanceClassIsDroppedQuietly) {
  // Without OtherManager its instance class is unknown: the nested object is
  // skipped like any unknown type, and so is the link.
  WriteLists(kTestList, "");
  Start(1);
  EXPECT_FALSE(m_Log.Contains("OtherManager"));
  EXPECT_FALSE(m_Log.Contains("Slots"));
  TestResource* material = Master("Material");
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->m_apSlots[1], nullptr);
  ASSERT_NE(material->m_pChild, nullptr) << "the other link still applies";
  EXPECT_EQ(material->GetDependentCount(), 1);
}

TEST_F(ResourceListTest, AMissingEmptyOrMalformedListGivesNoMasters) {
  // A manager without a list never opens a document.
  Start(1);
  EXPECT_EQ(m_Log.CountContaining("resources/"), 0u);
  MakeDir("resources");
  TestManager::m_sListName = "Test";
  // The first content gives an empty file, the second a document cut off inside a tag. "missing"
  // is only a marker for the pass that writes no file.
  for (const char* content : {"", "<Object><Att Name=\"Name\" Val=\"x\"", "missing"}) {
    SCOPED_TRACE(content);
    // Put is called directly because WriteLists would leave out a file for the empty string.
    if (std::string(content) != "missing") Put("resources/test.xml", content);
    // Start has already run Init, so each pass asks for the list again by hand. The file is
    // removed after the pass, or the last one would find the malformed list.
    m_pManager->LoadResourceList();
    EXPECT_EQ(m_pManager->GetCount(), 0u);
    EXPECT_EQ(m_pManager->GetPendingInstanceCount(), 0u);
    EXPECT_FALSE(m_Log.Contains("ResourceManager"));
    ::remove((m_sRoot + "resources/test.xml").c_str());
  }
}

TEST_F(ResourceListTest, ObjectsNestedDeeperThanEightLevelsAreDropped) {
  std::string list = "<Object><Att Name=\"Name\" Val=\"Deep\"/><Att Name=\"TypeName\" Val=\"TestResource\"/>";
  std::string close = "</Object>";
  // Ten instances are nested inside the master, each opened within the one before. The closing
  // tags are put in front of the existing ones, so that </Object> stays last. Every instance names
  // the same master, Deep, so only the depth can stop one from being read.
  for (int i = 0; i < 10; ++i) {
    list += "<Att Name=\"Child\"><Att Name=\"Name\" Val=\"Deep\"/><Att Name=\"TypeName\" Val=\"TestResourceInstance\"/>"
            "<Att Name=\"InstanceManager\" Val=\"TestManager\"/>";
    close = "</Att>" + close;
  }
  WriteLists(list + close, "");
  Start(1);
  TestResource* deep = Master("Deep");
  ASSERT_NE(deep, nullptr);
  EXPECT_EQ(ChainLength(deep->m_pChild), 8) << "levels 1 to 8 are read, the ninth is not";
}

TEST_F(ResourceListTest, SavedObjectsReadBackThroughTheListReader) {
  Start(1);
  MakeDir("resources");
  TestResource* target = Make("Target");
  TestResource* saved = Make("Saved");
  saved->m_iValue = 3;
  saved->m_FileName = "x.bin";
  // Binds a new instance of target into saved's child slot; the tag set next is stored on that
  // instance.
  SetChild(saved, target);
  saved->m_pChild->m_iTag = 9;

  ITiXMLDoc* doc = m_pXml->CreateDocument("resources/saved.xml");
  ITiXMLElement* element = m_pXml->CreateElement("Object");
  ASSERT_TRUE(doc->AppendChild(element));
  // The element is already part of the document, so whatever SaveObject adds to it shows up in
  // ToText and in the saved file.
  m_pManager->SaveObject(m_pXml, element, saved);
  const std::string text = doc->ToText();
  // Sorted by property name, objects nested, empty object slots and headings left out.
  const size_t child = text.find("Name=\"Child\"");
  const size_t file = text.find("Name=\"FileName\" Val=\"x.bin\"");
  const size_t value = text.find("Name=\"Value\" Val=\"3\"");
  ASSERT_NE(child, std::string::npos) << text;
  ASSERT_NE(file, std::string::npos) << text;
  ASSERT_NE(value, std::string::npos) << text;
  EXPECT_LT(child, file);
  EXPECT_LT(file, value);
  EXPECT_NE(text.find("Name=\"Tag\" Val=\"9\""), std::string::npos) << text;
  EXPECT_NE(text.find("Name=\"TypeName\" Val=\"TestResourceInstance\""), std::string::npos) << text;
  // Both slots of saved are null, and an object property without an object is not written.
  EXPECT_EQ(text.find("Name=\"Slots\""), std::string::npos) << text;
  EXPECT_EQ(text.find("Name=\"Links\""), std::string::npos) << text;
  ASSERT_TRUE(doc->SaveFile());
  m_pXml->CloseDocument(doc);

  // Read back as a new master.
  m_pManager->Remove(saved->GetSerial());
  m_pManager->Update();
  ITiXMLDoc* back = m_pXml->OpenDocument("resources/saved.xml");
  ASSERT_NE(back, nullptr);
  // LoadObject creates the object and its plain values, but leaves the child's master and the link
  // pending.
  TestResource* copy = dynamic_cast<TestResource*>(m_pManager->LoadObject(back->FirstChildElement(), 0));
  m_pXml->CloseDocument(back);
  ASSERT_NE(copy, nullptr);
  // Run again by hand to bind the pending instance and apply its link; Start's own run came before
  // this object existed.
  m_pManager->onAllPluginsInit();
  EXPECT_STREQ(copy->GetName().c_str(), "Saved");
  EXPECT_EQ(copy->m_iValue, 3);
  EXPECT_STREQ(copy->m_FileName.c_str(), "x.bin");
  ASSERT_NE(copy->m_pChild, nullptr);
  EXPECT_EQ(copy->m_pChild->GetMaster(), target);
  EXPECT_EQ(copy->m_pChild->m_iTag, 9);
}

TEST_F(ResourceListTest, ListedMastersLoadFromTheDataFolder) {
  WriteLists(kTestList, "");
  MakeDir("data");
  // This is the path that the list gives as FileName for Textures/Grass.
  Put("data/grass.bin", std::string(1234, 'g'));
  Start(2);
  TestResource* grass = Master("Textures/Grass");
  ASSERT_NE(grass, nullptr);
  grass->Load();
  // The load runs on another thread, so the size can be read only once the master reports that it
  // is loaded.
  ASSERT_TRUE(PumpUntil([&] { return Loaded(grass); }));
  // The size equals the number of bytes written above, which shows that the listed path led to
  // this file.
  EXPECT_EQ(grass->m_iSize.load(), 1234);
}

}  // namespace
