// The nesting check that runs before TinyXML: it must find at least the depth
// the parser reaches, whatever the parser skips (comments, CDATA, quoted
// values, entities, UTF-8 sequences), and refuse deep documents by name.
#include "engine/foundation/XMLDepth.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/FileAccess.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/TestTree.h"
#include "engine/foundation/XML.h"
#include "support/MemoryFileAccess.h"

using namespace Corvane;

namespace {

std::string Repeat(const std::string& part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

std::string Nested(int depth) { return Repeat("<a>", depth) + Repeat("</a>", depth); }

// Elements below element, itself counted.
uint32_t DepthOf(IXMLElement* element) {
  uint32_t deepest = 0;
  for (IXMLElement* child = element->FirstChildElement(); child; child = child->NextSiblingElement())
    deepest = std::max(deepest, DepthOf(child));
  return deepest + 1;
}

class XMLDepth : public CorvaneTest::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    m_pXML = RegisterPlugin<IXML>(m_pRoot);
    SetFileAccess(&m_Files);
  }
  void TearDown() override {
    SetFileAccess(nullptr);
    TreeTest::TearDown();
  }
  // The depth TinyXML builds for text; 0 when the text does not open.
  uint32_t ParsedDepth(const std::string& text) {
    m_Files.Put("case.xml", text);
    ITiXMLDoc* doc = m_pXML->OpenDocument("case.xml");
    if (!doc) return 0;
    uint32_t deepest = 0;
    for (ITiXMLElement* top = doc->FirstChildElement(); top; top = top->NextSiblingElement())
      deepest = std::max(deepest, DepthOf(top));
    m_pXML->CloseDocument(doc);
    return deepest;
  }

  IXML* m_pXML = nullptr;
  Corvane::Test::MemoryFileAccess m_Files;
};

}  // namespace

TEST_F(XMLDepth, TheScanFindsTheDepthTheParserBuilds) {
  const struct {
    const char* label;
    std::string text;
    uint32_t depth;
    bool opens;  // TinyXML reads it without error
  } cases[] = {
      {"plain", "<a><b><c/></b></a>", 3, true},
      {"siblings", "<a/><b><c/><d><e/></d></b>", 3, true},
      {"tags in a comment", "<a><!-- <b><c><d> --></a>", 1, true},
      {"tags in CDATA", "<a><![CDATA[<b><c>]]></a>", 1, true},
      {"tags in quoted values", "<a t='<b><c>' u=\"</a><d>\"><e/></a>", 2, true},
      {"a declaration and unknown tags", "<?xml version=\"1.0\"?><!DOCTYPE a><a><!x><b/></a>", 2, true},
      // A '>' inside the declaration's quoted value does not end it.
      {"quoted '>' in the declaration", "<?xml version='1>'?><a><b/></a>", 2, true},
      // A numeric entity runs to the next ';', over end tags the parser never sees.
      {"entity over end tags", "<a>&#x</a>x;<b>&#x</b>x;<c/></b></a>", 3, true},
      {"decimal entity over end tags", "<a>&#</a>#5;<b/></a>", 2, true},
      // After a declaration the parser reads UTF-8: a lead byte takes the next bytes along.
      {"UTF-8 lead byte over an end tag", "<?xml version=\"1.0\"?><a>\xE0</a><b/></a>", 2, true},
      {"the same bytes in 8-bit text", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE0</a><b/>", 1, true},
      // Comments are read byte by byte, even in UTF-8.
      {"a UTF-8 lead byte in a comment", "<?xml version=\"1.0\"?><a><!-- <b>\xDF--><c/></a>", 2, true},
      {"a byte-order mark switches to UTF-8", "\xEF\xBB\xBF<a>\xE0</a><b/></a>", 2, true},
      {"an end tag with blanks", "<a><b></b ><c/></a >", 2, true},
      {"a mismatched end tag stops the parser", "<a><b></a>" + Nested(5) + "</b>", 2, false},
      {"a duplicate attribute stops the parser", "<a><b x='1' x='2'>" + Nested(5) + "</b></a>", 2, false},
      {"a cut comment", "<a><b><!-- <c><d>", 2, false},
      {"deep inside a comment", "<!--" + Repeat("<a>", 400) + "--><a/>", 1, true},
      {"deep inside a value", "<a v='" + Repeat("<a>", 400) + "'/>", 1, true},
      {"the limit", Nested(256), 256, true},
  };
  for (const auto& c : cases) {
    const XMLDepthScan scan = ScanXMLDepth(c.text);
    EXPECT_EQ(scan.uDepth, c.depth) << c.label;
    EXPECT_FALSE(scan.bTooDeep) << c.label;
    const uint32_t parsed = ParsedDepth(c.text);
    if (c.opens) {
      EXPECT_EQ(parsed, c.depth) << c.label << ": the parser's own tree";
    } else {
      EXPECT_EQ(parsed, 0u) << c.label << " opened";
    }
  }
}

TEST_F(XMLDepth, DeepNestingIsFoundWhereverItHides) {
  const struct {
    const char* label;
    std::string text;
  } cases[] = {
      {"plain", Nested(257)},
      {"fifty thousand", Nested(50000)},
      {"behind entities", Repeat("<a>&#x</a>x;", 300)},
      {"behind UTF-8 lead bytes", "<?xml version='1.0'?>" + Repeat("<a>\xE0</a>", 300)},
      {"unclosed", Repeat("<a x='1'>", 300)},
  };
  for (const auto& c : cases) {
    const XMLDepthScan scan = ScanXMLDepth(c.text);
    EXPECT_TRUE(scan.bTooDeep) << c.label;
    EXPECT_EQ(scan.uDepth, XML_MAX_DEPTH + 1) << c.label;
  }
  EXPECT_FALSE(ScanXMLDepth(Nested(20), 20).bTooDeep);
  EXPECT_TRUE(ScanXMLDepth(Nested(21), 20).bTooDeep);
  // The check's verdict around the limit, where the count of '<' alone decides
  // whether the walk runs.
  const struct {
    std::string text;
    bool accepted;
  } checks[] = {
      {Repeat("<a>", 256), true},   {Repeat("<a>", 257), false},    {Nested(256), true},
      {Nested(257), false},         {Repeat("<a/>", 300), true},    {"<a>" + Repeat("<!-- < -->", 300) + "</a>", true},
      {Repeat("<a x='<'>", 129), true},
  };
  for (const auto& c : checks) EXPECT_EQ(CheckXMLDepth("check.xml", c.text), c.accepted) << c.text.substr(0, 40);
}

TEST_F(XMLDepth, ADeepDocumentIsRefusedNamingItsFileAndLine) {
  Corvane::Test::ScopedLogCapture log;
  m_Files.Put("scenes/deep.scene", "<Top>\n" + Nested(50000) + "\n</Top>\n");
  EXPECT_EQ(m_pXML->OpenDocument("scenes/deep.scene"), nullptr);
  EXPECT_TRUE(log.Contains("XML document scenes/deep.scene nests elements deeper than 256 levels (line 2); refused",
                           LOG_ERROR));
  EXPECT_EQ(m_pXML->GetOpenDocumentCount(), 0u);
  // Just inside the limit it opens.
  m_Files.Put("scenes/ok.scene", Nested(256));
  ITiXMLDoc* doc = m_pXML->OpenDocument("scenes/ok.scene");
  ASSERT_NE(doc, nullptr);
  m_pXML->CloseDocument(doc);
}

TEST_F(XMLDepth, TextCutInsideAConstructStillParsesSafely) {
  // The parser steps past the end of these; the padding after the text stops it.
  for (const std::string& text : {std::string("<a><!-- cut"), std::string("<a><![CDATA[cut"),
                                  std::string("<a b='cut"), std::string("<?xml version='1.0'?><a>\xF0"),
                                  std::string("<a>&#x12")}) {
    EXPECT_EQ(ParsedDepth(text), 0u) << text;
    EXPECT_LE(ScanXMLDepth(text).uDepth, 1u) << text;
  }
}
