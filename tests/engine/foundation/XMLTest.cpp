/*
 * Exercises the XML plug-in through its public interface: documents are opened from or created
 * over an in-memory file store, walked as element wrappers, changed, saved and closed. The fixture
 * registers the plug-in in a fresh tree, installs the store as the file access and captures the
 * log, so a test can check both a returned result and the error line that goes with it. Ownership
 * runs through the whole suite: a created element is free-standing until it is appended, a
 * document frees its wrappers when closed, and the plug-in frees what is left. A live-wrapper
 * counter, compared with its value at the start of the test, shows whether that held.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/TestTree.h"
#include "engine/foundation/XML.h"
#include "support/MemoryFileAccess.h"

using namespace Corvane;
using Corvane::Test::ScopedLogCapture;
using CorvaneTest::TreeTest;

namespace {

// The data folder as a map of names to contents.
class XML : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // The counter is static and shared by the whole process, so the baseline is taken before the
    // plug-in exists and later checks use the difference.
    m_iLiveAtStart = ITiXMLElement::GetLiveCount();
    m_pXML = RegisterPlugin<IXML>(m_pRoot);
    ASSERT_NE(m_pXML, nullptr);
    SetFileAccess(&m_Files);
  }
  void TearDown() override {
    // The file access is global while m_Files dies with the fixture, so the pointer is cleared
    // before the fixture goes away.
    SetFileAccess(nullptr);
    TreeTest::TearDown();
    // Checked after the tree is torn down, because tests may leave documents and loose elements
    // for the plug-in to free. Checking earlier would count those as leaks.
    EXPECT_EQ(ITiXMLElement::GetLiveCount(), m_iLiveAtStart) << "wrappers outlived the plug-in";
  }
  // Wrappers alive now that this test made.
  int64_t Live() const { return ITiXMLElement::GetLiveCount() - m_iLiveAtStart; }
  // Stores the text under the name, replacing what was there, then opens it. Returns null when the
  // text is refused, so tests of bad input use it as well.
  ITiXMLDoc* OpenText(const std::string& name, const std::string& text) {
    m_Files.Put(name, text);
    return m_pXML->OpenDocument(name.c_str());
  }

  IXML* m_pXML = nullptr;
  Corvane::Test::MemoryFileAccess m_Files;
  ScopedLogCapture m_Log;
  int64_t m_iLiveAtStart = 0;
};

// Collects the tags of an element and the siblings after it; a null start gives an empty list.
// Walking also brings the wrappers into being, and some tests count on that side effect.
std::vector<std::string> Tags(ITiXMLElement* first) {
  std::vector<std::string> tags;
  for (ITiXMLElement* e = first; e; e = e->NextSiblingElement()) tags.push_back(e->GetTag());
  return tags;
}

}  // namespace

TEST_F(XML, IsTheSingletonWithTypeIndexZeroWhenRegisteredFirst) {
  EXPECT_EQ(IXML::s_iClassTypeId, 0);
  EXPECT_EQ(IXML::Get(), m_pXML);
  EXPECT_EQ(GetPlugin<IXML>(), m_pXML);
  EXPECT_STREQ(m_pXML->GetTypeName(), "IXML");
  EXPECT_STREQ(m_pXML->GetClassName(), "XML Interface");
  EXPECT_EQ(m_pXML->GetNodeKind(), NODE_PLUGIN);
  // Asking the singleton for a new instance hands back the same object, not a second plug-in.
  EXPECT_EQ(m_pXML->CreateInstance(), m_pXML);
  DestroyTree();
  // Destroying the tree must also clear the static pointer, or Get would return a dead plug-in.
  EXPECT_EQ(IXML::Get(), nullptr);
}

TEST_F(XML, WalksTopLevelElementsAndFreesThemOnClose) {
  ITiXMLDoc* doc = OpenText("scenes/three.scene", "<A n='1'/>\n<!-- note -->\n<B n='2'><Inner/></B><C/>");
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetFileName(), "scenes/three.scene");
  EXPECT_EQ(Tags(doc->FirstChildElement()), (std::vector<std::string>{"A", "B", "C"}));
  // Inner adds nothing to the count, since wrappers are made when an element is reached and nobody
  // walked below B.
  EXPECT_EQ(Live(), 4);  // the document and three element wrappers
  EXPECT_EQ(m_pXML->GetOpenDocumentCount(), 1u);
  EXPECT_TRUE(m_pXML->CloseDocument(doc));
  EXPECT_EQ(Live(), 0);
  EXPECT_EQ(m_pXML->GetOpenDocumentCount(), 0u);
  EXPECT_EQ(m_Log.Count(), 0u);
}

TEST_F(XML, FirstChildElementMatchesElementTagsByteForByte) {
  ITiXMLDoc* doc = OpenText("t.xml", "<Root><!--Att-->Att<Other/><att/><Att x='2'/><Att x='3'/><UserXML u='1'/></Root>"
                                     "<Empty><!--Only-->Only</Empty>");
  ASSERT_NE(doc, nullptr);
  ITiXMLElement* root = doc->FirstChildElement("Root");
  ASSERT_NE(root, nullptr);
  // The search has to pass a comment and a text that both read Att, then Other and the lower-case
  // att. It stops at the first of the two real matches, hence x is 2 and not 3.
  ITiXMLElement* att = root->FirstChildElement("Att");
  ASSERT_NE(att, nullptr);
  EXPECT_EQ(att->GetAttributeInt("x", 0), 2);
  EXPECT_EQ(root->FirstChildElement()->GetTag(), "Other");
  EXPECT_EQ(root->FirstChildElement("UserXML")->GetAttributeInt("u", 0), 1);
  EXPECT_EQ(root->FirstChildElement("ATT"), nullptr);
  EXPECT_EQ(doc->FirstChildElement("Missing"), nullptr);
  ITiXMLElement* empty = root->NextSiblingElement();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->FirstChildElement("Only"), nullptr);  // only a comment and a text are named so
  EXPECT_EQ(empty->FirstChildElement(), nullptr);
  EXPECT_EQ(empty->NextSiblingElement(), nullptr);
}

TEST_F(XML, ReadsAttributesWithDefaults) {
  ITiXMLDoc* doc = OpenText("a.xml",
                            "<E i7='7' i12='12abc' iabc='abc' ineg=' -3' f='0.25' fexp='1.5e2x' fbad='x1' "
                            "s='text' sempty=''/>");
  ASSERT_NE(doc, nullptr);
  ITiXMLElement* e = doc->FirstChildElement();
  ASSERT_NE(e, nullptr);
  struct IntCase {
    const char* name;
    int32_t expected;
  } ints[] = {{"i7", 7}, {"i12", 12}, {"iabc", -99}, {"ineg", -3}, {"missing", -99}};
  // A number is read from the front of the text: "12abc" gives 12 and " -3" gives -3 after its
  // blank. With no leading digits, as in "abc", the default comes back; -99 appears in no
  // attribute, so a fallback can't be mistaken for a parsed value.
  for (const IntCase& c : ints) EXPECT_EQ(e->GetAttributeInt(c.name, -99), c.expected) << c.name;
  struct FloatCase {
    const char* name;
    float expected;
  } floats[] = {{"f", 0.25f}, {"fexp", 150.0f}, {"fbad", -1.5f}, {"missing", -1.5f}};
  // The same prefix rule holds for floats: "1.5e2x" is read up to the x and gives 150, while "x1"
  // starts with no number and gives the default.
  for (const FloatCase& c : floats) EXPECT_FLOAT_EQ(e->GetAttributeFloat(c.name, -1.5f), c.expected) << c.name;
  EXPECT_EQ(e->GetAttributeString("s", "def"), "text");
  // An attribute that is present but empty counts as set, so the default is not used.
  EXPECT_EQ(e->GetAttributeString("sempty", "def"), "");
  EXPECT_EQ(e->GetAttributeString("missing", "def"), "def");
  // A null default is allowed and comes back as an empty string.
  EXPECT_EQ(e->GetAttributeString("missing", nullptr), "");
  EXPECT_EQ(e->GetAttributeInt(nullptr, 5), 5);
  // A document is no element: its attributes are the defaults.
  EXPECT_EQ(doc->GetAttributeInt("i7", 5), 5);
}

TEST_F(XML, WritesAttributesInTheirTextForms) {
  ITiXMLElement* e = m_pXML->CreateElement("E");
  ASSERT_NE(e, nullptr);
  const float half = 0.5f, big = 1234.5678f;
  const int32_t negative = -42;
  e->SetAttributeFloat("half", half);
  e->SetAttributeFloat("big", big);
  e->SetAttributeInt("n", negative);
  e->SetAttributeString("s", "first");
  e->SetAttributeString("s", "second");  // replaces
  EXPECT_EQ(e->GetAttributeString("half", ""), "0.5");
  // Floats are written with six significant digits, so 1234.5678 is rounded to 1234.57 and the
  // rest is lost on a round trip.
  EXPECT_EQ(e->GetAttributeString("big", ""), "1234.57");
  EXPECT_EQ(e->GetAttributeString("n", ""), "-42");
  EXPECT_EQ(e->GetAttributeString("s", ""), "second");
  // The element was never appended, so the test still has to hand it back to the plug-in.
  EXPECT_TRUE(m_pXML->DestroyElement(e));
}

TEST_F(XML, SavedDocumentReadsBackTheSame) {
  ITiXMLDoc* doc = m_pXML->CreateDocument("resources/light.xml");
  ASSERT_NE(doc, nullptr);
  std::string unused;
  // The name is merely remembered at creation; the file comes into being with SaveFile.
  EXPECT_FALSE(m_Files.Get("resources/light.xml", unused)) << "creating touches no file";
  for (int i = 0; i < 3; ++i) {
    ITiXMLElement* object = m_pXML->CreateElement("Light");
    object->SetAttributeString("Name", ("light" + std::to_string(i)).c_str());
    object->SetAttributeInt("Index", i);
    const float range = 2.5f * static_cast<float>(i);
    object->SetAttributeFloat("Range", range);
    ITiXMLElement* att = m_pXML->CreateElement("Att");
    // The value holds a less-than sign, an ampersand and both kinds of quote, which must be
    // escaped on saving and restored on reading.
    att->SetAttributeString("Val", "a<b & \"c\" 'd'");
    ASSERT_TRUE(object->AppendChild(att));
    ASSERT_TRUE(doc->AppendChild(object));
  }
  // Appending passes ownership: each Att went to its Light and each Light to the document, so none
  // of the six elements is left free-standing.
  EXPECT_EQ(m_pXML->GetFreeElementCount(), 0u);
  ASSERT_TRUE(doc->SaveFile());
  EXPECT_TRUE(m_pXML->CloseDocument(doc));
  EXPECT_EQ(Live(), 0);

  ITiXMLDoc* again = m_pXML->OpenDocument("resources/light.xml");
  ASSERT_NE(again, nullptr);
  int i = 0;
  for (ITiXMLElement* object = again->FirstChildElement(); object; object = object->NextSiblingElement(), ++i) {
    EXPECT_EQ(object->GetTag(), "Light");
    EXPECT_EQ(object->GetAttributeString("Name", ""), "light" + std::to_string(i));
    EXPECT_EQ(object->GetAttributeInt("Index", -1), i);
    EXPECT_FLOAT_EQ(object->GetAttributeFloat("Range", -1.0f), 2.5f * static_cast<float>(i));
    ITiXMLElement* att = object->FirstChildElement("Att");
    ASSERT_NE(att, nullptr);
    EXPECT_EQ(att->GetAttributeString("Val", ""), "a<b & \"c\" 'd'");
  }
  // Without this count the loop above would also pass on a file that came back with no elements at
  // all.
  EXPECT_EQ(i, 3);
  EXPECT_EQ(m_Log.Count(), 0u);
}

TEST_F(XML, AnEmptyDocumentSavesToAReadableFile) {
  ITiXMLDoc* doc = m_pXML->CreateDocument("scenes/empty.scene");
  ASSERT_TRUE(doc->SaveFile());
  m_pXML->CloseDocument(doc);
  ITiXMLDoc* again = m_pXML->OpenDocument("scenes/empty.scene");
  // A file of zero bytes is refused on opening, so saving a document without elements must still
  // write something the reader accepts.
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->FirstChildElement(), nullptr);
  EXPECT_EQ(m_Log.Count(), 0u);
}

TEST_F(XML, MalformedDocumentsFailWithALoggedError) {
  // The length is passed because the bytes contain NULs; built from the bare literal, the string
  // would end at the first one. The case "<A/>", NUL, "<B/>" needs its 9 for the same reason: 4 +
  // 1 + 4.
  const std::string garbage("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18);
  struct Case {
    const char* label;
    std::string text;
    const char* logged;
  } cases[] = {
      {"truncated", "<A><B x='1'></B>", "bad.xml"},
      {"truncated inside a tag", "<A><B x='1", "bad.xml"},
      {"mismatched tags", "<A><B></A></B>", "bad.xml"},
      {"empty file", "", "XML document bad.xml is empty"},
      {"blanks only", " \n\t ", "bad.xml"},
      {"binary with NUL", garbage, "NUL byte"},
      {"binary without NUL", "\xff\xfe\x01\x02\x03\x80\x90", "bad.xml"},
      {"text after the last element", "<A/>trailing words", "text that is not XML"},
      {"unknown markup only", "<@@@>", "holds no element"},
      {"valid then NUL then more", std::string("<A/>\0<B/>", 9), "NUL byte"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a line logged for an earlier text can't satisfy a later one.
    m_Log.Clear();
    EXPECT_EQ(OpenText("bad.xml", c.text), nullptr) << c.label;
    EXPECT_TRUE(m_Log.Contains(c.logged, LOG_ERROR)) << c.label;
    EXPECT_TRUE(m_Log.Contains("Corvane::ITiXMLDoc::LoadFile(", LOG_ERROR)) << c.label;
  }
  // A refused text must leave neither an entry in the open list nor a wrapper behind.
  EXPECT_EQ(m_pXML->GetOpenDocumentCount(), 0u);
  EXPECT_EQ(Live(), 0);
}

TEST_F(XML, AParseErrorNamesItsPlace) {
  // The mismatched closing tag starts the third line, so the place is row 3, column 1, with both
  // counted from 1.
  EXPECT_EQ(OpenText("scenes/broken.scene", "<A>\n<B>\n</C>\n</A>"), nullptr);
  const std::vector<std::string> lines = m_Log.Texts();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("scenes/broken.scene"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("row 3, column 1"), std::string::npos) << lines[0];
}

// Damages a valid document in 600 pseudo-random ways and accepts either outcome: it opens and can
// be walked and closed, or it is refused with exactly one error line naming the file.
TEST_F(XML, DamagedDocumentsNeverCrashAndNeverOpenSilently) {
  const std::string valid = "<?xml version=\"1.0\" ?>\n<Light Name=\"a&amp;b\" Range=\"2.5\">"
                            "<Att Name=\"Colour\" Val=\"(1,0.5,0)\"/><!-- c --><UserXML><![CDATA[x]]></UserXML>"
                            "</Light>\n<Path Name=\"p\"/>\n";
  const char alphabet[] = "<>/=\"' !?-[]aZ_\n\x80\xff&;";
  // The fixed seed gives the same run of numbers each time, so a failing text can be produced
  // again.
  std::mt19937 random(12345);
  int opened = 0, refused = 0;
  for (int n = 0; n < 600; ++n) {
    std::string text = valid;
    // Every third round cuts the text to between 0 and size - 1 bytes. A cut to 0 is why the loop
    // below tests for an empty text, as the remainder by its size would divide by zero.
    if (n % 3 == 0) text.resize(random() % valid.size());  // truncated
    // Between 0 and 3 bytes are overwritten. The replacement index stops short of the array's
    // terminator, so this step never puts a NUL into the text.
    const int flips = static_cast<int>(random() % 4);
    for (int f = 0; f < flips && !text.empty(); ++f)
      text[random() % text.size()] = alphabet[random() % (sizeof(alphabet) - 1)];
    m_Log.Clear();
    ITiXMLDoc* doc = OpenText("fuzz.xml", text);
    if (doc) {
      ++opened;
      for (ITiXMLElement* e = doc->FirstChildElement(); e; e = e->NextSiblingElement())
        e->FirstChildElement("Att");
      EXPECT_TRUE(m_pXML->CloseDocument(doc));
    } else {
      ++refused;
      EXPECT_EQ(m_Log.CountContaining("fuzz.xml", LOG_ERROR), 1u) << text;
    }
  }
  // Both counts must be above zero, or the rounds would have tried just one of the two paths.
  EXPECT_GT(opened, 0);
  EXPECT_GT(refused, 0);
  EXPECT_EQ(Live(), 0);
}

TEST_F(XML, AMissingFileIsALoggedFailure) {
  EXPECT_EQ(m_pXML->OpenDocument("resources/none.xml"), nullptr);
  EXPECT_TRUE(m_Log.Contains("Could not read XML document resources/none.xml", LOG_ERROR));
  m_Log.Clear();
  EXPECT_EQ(m_pXML->OpenDocument(""), nullptr);
  EXPECT_EQ(m_pXML->OpenDocument(nullptr), nullptr);
  // The empty and the null name are each refused with a line of their own, which makes two.
  EXPECT_EQ(m_Log.CountContaining("Empty document name", LOG_ERROR), 2u);
  EXPECT_EQ(m_pXML->GetOpenDocumentCount(), 0u);
}

TEST_F(XML, WithoutAFileSystemNothingReadsOrWrites) {
  m_Files.Put("a.xml", "<A/>");
  // The file still exists in m_Files, so the failure below comes from the missing file access and
  // not from a missing file.
  SetFileAccess(nullptr);
  EXPECT_EQ(m_pXML->OpenDocument("a.xml"), nullptr);
  EXPECT_TRUE(m_Log.Contains("No file system to read a.xml", LOG_ERROR));
  ITiXMLDoc* doc = m_pXML->CreateDocument("b.xml");
  EXPECT_FALSE(doc->SaveFile());
  EXPECT_TRUE(m_Log.Contains("No file system to write b.xml", LOG_ERROR));
}

TEST_F(XML, ARefusedWriteIsReported) {
  m_Files.RefuseWrites();
  ITiXMLDoc* doc = m_pXML->CreateDocument("../escape.xml");
  EXPECT_FALSE(doc->SaveFile());
  // The one counted write shows that the request reached the file access and was turned down
  // there, and that the document did not try again.
  EXPECT_EQ(m_Files.Writes(), 1);
  EXPECT_TRUE(m_Log.Contains("Could not write XML document ../escape.xml", LOG_ERROR));
}

TEST_F(XML, AFailedReloadKeepsTheContentAndASuccessfulOneDetachesOldWrappers) {
  ITiXMLDoc* doc = OpenText("r.xml", "<Old v='1'><Kid/></Old>");
  ASSERT_NE(doc, nullptr);
  ITiXMLElement* old = doc->FirstChildElement();
  // The missing closing tag makes this reload fail. The old tree has to survive it, so the wrapper
  // taken before still reads v as 1.
  m_Files.Put("r.xml", "<New v='2'>");
  EXPECT_FALSE(doc->LoadFile());
  EXPECT_TRUE(m_Log.Contains("r.xml", LOG_ERROR));
  EXPECT_EQ(old->GetAttributeInt("v", 0), 1);
  EXPECT_EQ(doc->FirstChildElement()->GetTag(), "Old");

  m_Files.Put("r.xml", "<New v='2'/>");
  EXPECT_TRUE(doc->LoadFile());
  // After a successful reload the old wrapper is still a valid object but has no element behind
  // it: reads give defaults, walks give null and appending is refused.
  EXPECT_EQ(old->GetAttributeInt("v", 0), 0);
  EXPECT_EQ(old->FirstChildElement(), nullptr);
  EXPECT_EQ(old->NextSiblingElement(), nullptr);
  EXPECT_FALSE(old->AppendChild(m_pXML->CreateElement("X")));
  EXPECT_EQ(doc->FirstChildElement()->GetAttributeInt("v", 0), 2);
  // The element that failed to append is still free-standing, freed by Uninit.
  EXPECT_EQ(m_pXML->GetFreeElementCount(), 1u);
}

TEST_F(XML, ClosingTwiceOrClosingAStrangerIsRefused) {
  ITiXMLDoc* doc = m_pXML->CreateDocument("c.xml");
  EXPECT_TRUE(m_pXML->CloseDocument(doc));
  // The first close already destroyed the document, so this pointer is stale. CloseDocument has to
  // look the address up among the open documents and must not read through it.
  EXPECT_FALSE(m_pXML->CloseDocument(doc));
  EXPECT_FALSE(m_pXML->CloseDocument(nullptr));
  EXPECT_EQ(m_Log.CountContaining("Not an open document", LOG_ERROR), 2u);
}

TEST_F(XML, UninitDestroysOpenDocumentsAndFreeStandingElements) {
  ITiXMLDoc* doc = OpenText("u.xml", "<A/><B/>");
  ASSERT_NE(doc, nullptr);
  Tags(doc->FirstChildElement());
  m_pXML->CreateDocument("v.xml");
  ITiXMLElement* loose = m_pXML->CreateElement("Loose");
  loose->AppendChild(m_pXML->CreateElement("Child"));
  // Two elements were created but one counts, because Child belongs to Loose and is freed with it.
  EXPECT_EQ(m_pXML->GetFreeElementCount(), 1u);
  EXPECT_GT(Live(), 0);
  m_pXML->Init();
  m_pXML->Uninit();
  EXPECT_FALSE(m_pXML->IsInitialised());
  EXPECT_EQ(m_pXML->GetOpenDocumentCount(), 0u);
  EXPECT_EQ(m_pXML->GetFreeElementCount(), 0u);
  EXPECT_EQ(Live(), 0);
  // Owners that close their documents later in shut-down find them gone, quietly.
  EXPECT_FALSE(m_pXML->CloseDocument(doc));
  // On a running plug-in the same call logs an error; after Uninit it just returns false.
  EXPECT_EQ(m_Log.CountContaining("Not an open document", LOG_ERROR), 0u);
}

TEST_F(XML, AnElementNeverLinkedCanBeFreed) {
  ITiXMLElement* loose = m_pXML->CreateElement("Loose");
  ITiXMLElement* child = m_pXML->CreateElement("Child");
  ASSERT_TRUE(loose->AppendChild(child));
  EXPECT_TRUE(loose->IsFreeStanding());
  EXPECT_FALSE(child->IsFreeStanding());
  EXPECT_EQ(Live(), 2);
  // Freeing a child directly would leave its parent holding a dead element, so the parent's owner
  // has to free the whole branch.
  EXPECT_FALSE(m_pXML->DestroyElement(child));  // owned by loose
  EXPECT_TRUE(m_pXML->DestroyElement(loose));
  EXPECT_EQ(Live(), 0);
  EXPECT_FALSE(m_pXML->DestroyElement(loose));
  // The two lines are the refused child and the second attempt on loose, whose pointer was stale
  // by then.
  EXPECT_EQ(m_Log.CountContaining("Not a free-standing element", LOG_ERROR), 2u);
  EXPECT_EQ(m_pXML->CreateElement(""), nullptr);
}

TEST_F(XML, AppendChildTakesOnlyFreeStandingElementsAndNoCycles) {
  ITiXMLDoc* doc = OpenText("p.xml", "<A><B/></A>");
  ASSERT_NE(doc, nullptr);
  ITiXMLElement* a = doc->FirstChildElement();
  ITiXMLElement* b = a->FirstChildElement();
  // The text is kept to prove that the refused appends below leave the document unchanged.
  const std::string before = doc->ToText();

  EXPECT_FALSE(doc->AppendChild(b));  // walked: already in the tree
  EXPECT_FALSE(a->AppendChild(nullptr));
  ITiXMLElement* x = m_pXML->CreateElement("X");
  ITiXMLElement* y = m_pXML->CreateElement("Y");
  EXPECT_FALSE(x->AppendChild(x));
  ASSERT_TRUE(x->AppendChild(y));
  EXPECT_FALSE(y->AppendChild(x));  // x would hang below its own child
  // Reaches Y by walking instead of through the pointer from CreateElement; the check against
  // cycles must hold for this way in too.
  ITiXMLElement* yAgain = x->FirstChildElement("Y");
  ASSERT_NE(yAgain, nullptr);
  EXPECT_FALSE(yAgain->AppendChild(x));
  EXPECT_FALSE(doc->AppendChild(y));  // y belongs to x now
  EXPECT_EQ(doc->ToText(), before);
  // One line for each refusal so far: b into the document, null, x into itself, x into y, x into
  // yAgain, and y into the document.
  EXPECT_EQ(m_Log.CountContaining("Corvane::ITiXMLElement::AppendChild(", LOG_ERROR), 6u);

  // Moves the branch as a whole: Y stays below X, and the free-standing count drops to zero.
  ASSERT_TRUE(b->AppendChild(x));
  EXPECT_FALSE(a->AppendChild(x));  // appended once only
  EXPECT_EQ(Tags(b->FirstChildElement()), std::vector<std::string>{"X"});
  EXPECT_EQ(b->FirstChildElement()->FirstChildElement()->GetTag(), "Y");
  EXPECT_EQ(m_pXML->GetFreeElementCount(), 0u);
}

TEST_F(XML, DocumentsOutsideTheDataFolderAreWrittenWhole) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char pattern[] = "/tmp/corvane_xml_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path folder(pattern);
  const std::string path = (folder / "config.xml").string();
  {
    std::ofstream old(path);
    old << std::string(4096, 'x');  // a longer old file must not leave a tail
  }
  ITiXMLDoc* doc = m_pXML->CreateDocumentOutsideRoot(path.c_str());
  ASSERT_NE(doc, nullptr);
  EXPECT_TRUE(doc->IsOutsideDataRoot());
  ITiXMLElement* config = m_pXML->CreateElement("Config");
  config->SetAttributeString("Resolution", "800x600");
  doc->AppendChild(config);
  ASSERT_TRUE(doc->SaveFile());
  m_pXML->CloseDocument(doc);
  EXPECT_EQ(m_Files.Writes(), 0) << "fixed outside paths do not go through the data folder";

  size_t entries = 0;
  for (auto& entry : std::filesystem::directory_iterator(folder)) ++entries, (void)entry;
  // Just config.xml may remain, so anything the save wrote beside it has to be gone by now.
  EXPECT_EQ(entries, 1u) << "no temporary file is left behind";

  ITiXMLDoc* again = m_pXML->OpenDocumentOutsideRoot(path.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->FirstChildElement("Config")->GetAttributeString("Resolution", ""), "800x600");

  // The parent folder does not exist and saving must not create it: the save fails, logs, and
  // leaves no file.
  const std::string nowhere = (folder / "missing-dir" / "config.xml").string();
  ITiXMLDoc* lost = m_pXML->CreateDocumentOutsideRoot(nowhere.c_str());
  EXPECT_FALSE(lost->SaveFile());
  EXPECT_TRUE(m_Log.Contains("Corvane::ITiXMLDoc::SaveFile(", LOG_ERROR));
  EXPECT_EQ(m_pXML->OpenDocumentOutsideRoot(nowhere.c_str()), nullptr);
  EXPECT_FALSE(std::filesystem::exists(nowhere));
  std::filesystem::remove_all(folder);
}

// Eight threads open, create and close documents on one plug-in. The shared state is the plug-in's
// document list and free-standing elements; each document is used by the thread that got it,
// though several may carry the same name.
TEST_F(XML, TheOpenDocumentListServesSeveralThreadsAtOnce) {
  for (int f = 0; f < 4; ++f)
    m_Files.Put("resources/list" + std::to_string(f) + ".xml", "<A v='1'/><B v='2'><C/></B><D v='3'/>");
  constexpr int THREADS = 8, ROUNDS = 1500;
  std::atomic<int> sum{0};
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      // Each thread reports in and then waits for the rest, so that they start their rounds
      // together instead of one finishing before the next begins.
      ready.fetch_add(1);
      while (ready.load() < THREADS) std::this_thread::yield();
      std::vector<ITiXMLDoc*> held;
      for (int r = 0; r < ROUNDS; ++r) {
        // Mostly bare documents, so the list itself is what the threads contend for.
        const std::string name = "resources/list" + std::to_string((t + r) % 4) + ".xml";
        // Rounds 0, 10, 20 and so on read a real file; the other nine in ten create an empty
        // document.
        ITiXMLDoc* doc = (r % 10) ? m_pXML->CreateDocument(name.c_str()) : m_pXML->OpenDocument(name.c_str());
        if (!doc) {
          ++failures;
          continue;
        }
        if (r % 10 == 0)
          for (ITiXMLElement* e = doc->FirstChildElement(); e; e = e->NextSiblingElement())
            sum += e->GetAttributeInt("v", 0);
        ITiXMLElement* made = m_pXML->CreateElement("Made");
        // Odd rounds give the element to the document and even rounds destroy it, so no
        // free-standing element may be left at the end.
        if (r % 2) doc->AppendChild(made);
        else m_pXML->DestroyElement(made);
        held.push_back(doc);
        // The fourth document pushes out the oldest, so up to three stay open between rounds and
        // are closed after the loop.
        if (held.size() > 3) {  // keep a few open so closes interleave with opens
          if (!m_pXML->CloseDocument(held.front())) ++failures;
          held.erase(held.begin());
        }
      }
      for (ITiXMLDoc* doc : held)
        if (!m_pXML->CloseDocument(doc)) ++failures;
    });
  }
  // The threads use this function's locals by reference, so they must finish before the totals are
  // read and the locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Each thread opens 1500 / 10 = 150 files, and the top-level v values of each add up to 1 + 2 +
  // 3 = 6, so eight threads reach 8 * 150 * 6 = 7200.
  EXPECT_EQ(sum.load(), THREADS * (ROUNDS / 10) * 6);
  EXPECT_EQ(m_pXML->GetOpenDocumentCount(), 0u);
  EXPECT_EQ(m_pXML->GetFreeElementCount(), 0u);
  EXPECT_EQ(Live(), 0);
  EXPECT_EQ(m_Log.Count(), 0u);
}
