/*
 * Checks how data names are turned into one canonical spelling, and which names are refused
 * because they would leave the data folder. Table rows feed a name to CanonicalDataName and
 * compare either the resulting path or the logged reason. FixedOutsideName is tested beside it as
 * the narrow exception for a name above the root, and JoinPath as the step that combines a root
 * with such a name. A log capture around the calls shows that accepted names stay silent and
 * refused ones are reported.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/LogCapture.h"
#include "engine/resources/filesystem/DataPath.h"

using Corvane::CanonicalDataName;
using Corvane::Test::ScopedLogCapture;

namespace {

struct Accepted {
  std::string sIn;
  std::string sOut;
};

TEST(DataPath, CanonicalFormOfAcceptedNames) {
  const Accepted cases[] = {
      {"Textures/Grass.PNG", "textures/grass.png"},
      {"textures\\grass.png", "textures/grass.png"},
      {"scenes/demo.scene\r\n", "scenes/demo.scene"},
      {"scenes/demo.scene\nrest", "scenes/demo.scene"},
      {"./a//b/./c.txt", "a/b/c.txt"},
      {"a/../b.txt", "b.txt"},
      {"a/b/../../c.txt", "c.txt"},
      {"a/b/", "a/b"},
      {"a...b.txt", "a...b.txt"},
      {"..x/y", "..x/y"},
      {"MiXeD\\Dir/../File.Txt", "mixed/file.txt"},
  };
  // One capture spans the whole table, so a single line logged for an accepted name fails the
  // test.
  ScopedLogCapture log;
  for (const Accepted& c : cases) {
    std::string out;
    EXPECT_TRUE(CanonicalDataName(c.sIn, out)) << c.sIn;
    EXPECT_EQ(out, c.sOut) << c.sIn;
  }
  EXPECT_EQ(log.Count(), 0u);
}

struct Refused {
  std::string sIn;
  const char* szReason;
};

TEST(DataPath, NamesThatLeaveTheRootAreRefusedWithAnError) {
  // The names holding a NUL are built with explicit lengths, 17 and 6, because construction from a
  // plain literal would stop at the NUL. The 512 characters of the last row are one more than the
  // longest accepted name.
  const Refused cases[] = {
      {"", "it is empty"},
      {"\r\n", "it is empty"},
      {"/etc/passwd", "it is an absolute path"},
      {"\\etc\\passwd", "it is an absolute path"},
      {"//server/share/x", "it is an absolute path"},
      {"c:/data/x.txt", "it names a drive"},
      {"D:\\x.txt", "it names a drive"},
      {"d:x.txt", "it names a drive"},
      {"data/c:/x.txt", "it names a drive"},
      {"../config.xml", "it leaves the data folder"},
      {"..\\..\\etc\\passwd", "it leaves the data folder"},
      {"a/../../x", "it leaves the data folder"},
      {"scenes/../../../x.scene", "it leaves the data folder"},
      {"..", "it leaves the data folder"},
      {".", "it names the data folder itself"},
      {"a/..", "it names the data folder itself"},
      {std::string("scenes/a\0/../../x", 17), "it holds a NUL byte"},
      {std::string("a.txt\0", 6), "it holds a NUL byte"},
      {std::string(512, 'a'), "it is too long"},
  };
  for (const Refused& c : cases) {
    ScopedLogCapture log;
    // Filled beforehand, so an empty string afterwards proves that a refusal clears the output.
    std::string out = "stale";
    EXPECT_FALSE(CanonicalDataName(c.sIn, out)) << c.sIn;
    EXPECT_TRUE(out.empty()) << c.sIn;
    ASSERT_EQ(log.Count(), 1u) << c.sIn;
    EXPECT_EQ(log.Lines()[0].iLevel, Corvane::LOG_ERROR);
    EXPECT_NE(log.Lines()[0].sText.find("Corvane::FileSystem::CheckName("), std::string::npos);
    EXPECT_NE(log.Lines()[0].sText.find(c.szReason), std::string::npos) << log.Lines()[0].sText;
  }
}

TEST(DataPath, TheLongestAcceptedNameHas511Characters) {
  std::string out;
  EXPECT_TRUE(CanonicalDataName(std::string(511, 'a'), out));
  EXPECT_EQ(out.size(), 511u);
}

// The bytes 0x01 and 0x1b each become a question mark, so a terminal escape sequence in a name
// reaches the log as harmless text.
TEST(DataPath, RefusedNamesAreLoggedPrintably) {
  ScopedLogCapture log;
  std::string out;
  EXPECT_FALSE(CanonicalDataName("/x\x01\x1b[31m", out));
  ASSERT_EQ(log.Count(), 1u);
  EXPECT_NE(log.Lines()[0].sText.find("'/x??[31m'"), std::string::npos) << log.Lines()[0].sText;
}

// Accepted spellings differ in slashes, letter case, a leading "./" and a trailing line end, yet
// the result is the same fixed string.
TEST(DataPath, OnlyTheFixedOutsideNamesPass) {
  const char* allowed[] = {"../config.xml", "..\\CONFIG.XML", "./../config.xml", "..//config.xml\r\n"};
  for (const char* name : allowed) {
    std::string rel;
    EXPECT_TRUE(Corvane::FixedOutsideName(name, rel)) << name;
    EXPECT_EQ(rel, "../config.xml");
  }
  const char* refused[] = {"config.xml", "../other.xml", "../../config.xml", "/config.xml",
                           "c:/config.xml", "../config.xml/x", "a/../../config.xml.bak"};
  for (const char* name : refused) {
    std::string rel;
    EXPECT_FALSE(Corvane::FixedOutsideName(name, rel)) << name;
  }
  std::string rel;
  // Fifteen bytes: the accepted name of 13, a NUL and an x. A comparison that stopped at the NUL
  // would wrongly let it pass.
  EXPECT_FALSE(Corvane::FixedOutsideName(std::string("../config.xml\0x", 15), rel));
}

TEST(DataPath, JoinPathResolvesClimbsLexically) {
  // The ".." removes "base" from the text of the path, so neither folder has to exist.
  EXPECT_EQ(Corvane::JoinPath("/tmp/Game/base/", "../config.xml"), "/tmp/Game/config.xml");
  EXPECT_EQ(Corvane::JoinPath("/tmp/Game/base/", "scenes/a.scene"), "/tmp/Game/base/scenes/a.scene");
}

}  // namespace
