/*
 * Runs archive handles through their whole life: create or open, write, commit, read back by entry
 * name. The fixture starts the file system first and then asks for a fresh handle, which is closed
 * until Create, Open or OpenFromMemory succeeds. Archives lie under the file system's root, and
 * names that lead out of it are refused. Failures come back as false, zero or an empty name, in
 * several cases with an error in the log that the tests look for.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/resources/filesystem/FilePak.h"
#include "tests/engine/resources/ResourcesFixture.h"

using namespace Corvane;
using CorvaneTest::FileSystemFixture;
using CorvaneTest::PathExists;
using Test::ScopedLogCapture;

namespace {

class FilePakTest : public FileSystemFixture {
 protected:
  void SetUp() override {
    FileSystemFixture::SetUp();
    Start();
    m_pPak = GetPlugin<FilePak>();
    ASSERT_NE(m_pPak, nullptr);
    // The master stays filed under the file system. The test deletes its own handle in TearDown,
    // which would take the master away if both were the same object.
    ASSERT_NE(m_pPak, m_pFs->GetChild("FilePak")) << "the master makes a new handle";
  }
  void TearDown() override {
    // The handle goes before the file system it came from. It can be null here, because TearDown
    // also runs after a failed assertion in SetUp.
    if (m_pPak) m_pPak->Delete();
    FileSystemFixture::TearDown();
  }
  std::string ReadEntry(FilePak* pak, const char* name) {
    const uint32_t size = pak->GetFileSize(name);
    std::string out(size, '\0');
    // A size of 0 stands for a missing entry as well as an empty one, so both come back as
    // "<failed>".
    if (size == 0 || !pak->ReadFile(name, out.data(), out.size())) return "<failed>";
    return out;
  }
  FilePak* m_pPak = nullptr;
};

TEST_F(FilePakTest, WritesCommitsAndReadsBack) {
  ASSERT_TRUE(m_pPak->Create("made.pak", nullptr));
  EXPECT_TRUE(m_pPak->WriteFile("Scenes/One.scene", "<one/>", 6));
  EXPECT_TRUE(m_pPak->AddDirectory("maps"));
  EXPECT_TRUE(m_pPak->AddDirectory("maps")) << "an existing directory is fine";
  ASSERT_TRUE(m_pPak->Commit());
  EXPECT_TRUE(PathExists(Root("made.pak")));
  // One file and one directory. The second AddDirectory succeeded without adding another entry.
  EXPECT_EQ(m_pPak->GetNumEntries(), 2u);
  EXPECT_EQ(m_pPak->GetName(0), "Scenes/One.scene");
  // An index past the end gives an empty name.
  EXPECT_EQ(m_pPak->GetName(7), "");
  EXPECT_TRUE(m_pPak->FileExists("scenes/one.SCENE")) << "located without regard to case";
  EXPECT_TRUE(m_pPak->DirectoryExists("maps"));
  EXPECT_EQ(m_pPak->GetFileSize("scenes/one.scene"), 6u);
  EXPECT_EQ(ReadEntry(m_pPak, "scenes/one.scene"), "<one/>");
  // Replacing an entry, then deleting one.
  EXPECT_TRUE(m_pPak->WriteFile("scenes/one.scene", "<two/>", 6));
  EXPECT_TRUE(m_pPak->DeleteDirectory("maps"));
  ASSERT_TRUE(m_pPak->Commit());
  // The write under the lower-case name replaced "Scenes/One.scene" instead of adding a second
  // file, and the directory is gone: 2 - 1 = 1.
  EXPECT_EQ(m_pPak->GetNumEntries(), 1u);
  EXPECT_EQ(ReadEntry(m_pPak, "scenes/one.scene"), "<two/>");
  EXPECT_FALSE(m_pPak->DeleteFile("missing.txt"));
  EXPECT_TRUE(m_pPak->DeleteFile("scenes/one.scene"));
  // The deletion shows at once, before any Commit.
  EXPECT_FALSE(m_pPak->FileExists("scenes/one.scene"));
}

// The caller may reuse or free its buffer as soon as WriteFile returns. The buffer is overwritten
// with 'b' and given up before Commit, so a writer that kept only the pointer would not store
// "aaaaa".
TEST_F(FilePakTest, TheWriterCopiesTheCallersData) {
  ASSERT_TRUE(m_pPak->Create("copy.pak", nullptr));
  std::vector<char> data(5, 'a');
  ASSERT_TRUE(m_pPak->WriteFile("a.txt", data.data(), static_cast<uint32_t>(data.size())));
  std::memset(data.data(), 'b', data.size());
  data.clear();
  data.shrink_to_fit();
  ASSERT_TRUE(m_pPak->Commit());
  EXPECT_EQ(ReadEntry(m_pPak, "a.txt"), "aaaaa");
}

TEST_F(FilePakTest, ReadsCheckTheBufferAndTheEntry) {
  ASSERT_TRUE(CorvaneTest::MakeZip(Root("r.pak"), {{"data.bin", "0123456789"}, {"zero.bin", ""}}));
  ASSERT_TRUE(m_pPak->Open("r.pak", nullptr));
  ScopedLogCapture log;
  char small[4] = {'x', 'x', 'x', 'x'};
  // Ten bytes do not fit into four. The read is refused as a whole, not cut short, and the buffer
  // keeps its 'x'.
  EXPECT_FALSE(m_pPak->ReadFile("data.bin", small, sizeof(small)));
  EXPECT_TRUE(log.Contains("exceeds the buffer", LOG_ERROR));
  EXPECT_EQ(small[0], 'x');
  char big[16];
  EXPECT_FALSE(m_pPak->ReadFile("missing.bin", big, sizeof(big)));
  EXPECT_TRUE(log.Contains("No entry 'missing.bin' in archive 'r.pak'", LOG_ERROR));
  // An empty entry cannot be read, and its size equals that of a missing one, so neither call
  // tells the two apart.
  EXPECT_FALSE(m_pPak->ReadFile("zero.bin", big, sizeof(big)));
  EXPECT_EQ(m_pPak->GetFileSize("zero.bin"), 0u);
  EXPECT_EQ(m_pPak->GetFileSize("missing.bin"), 0u);
}

// No archive was opened, so the calls have to answer from the closed state alone. A null archive
// name is refused as well.
TEST_F(FilePakTest, AClosedHandleAnswersNothing) {
  char buffer[4];
  EXPECT_FALSE(m_pPak->IsOpen());
  EXPECT_EQ(m_pPak->GetNumEntries(), 0u);
  EXPECT_EQ(m_pPak->GetName(0), "");
  EXPECT_FALSE(m_pPak->FileExists("a"));
  EXPECT_FALSE(m_pPak->DirectoryExists("a"));
  EXPECT_EQ(m_pPak->GetFileSize("a"), 0u);
  EXPECT_FALSE(m_pPak->ReadFile("a", buffer, sizeof(buffer)));
  EXPECT_FALSE(m_pPak->WriteFile("a", "x", 1));
  EXPECT_FALSE(m_pPak->AddDirectory("a"));
  EXPECT_FALSE(m_pPak->DeleteFile("a"));
  EXPECT_FALSE(m_pPak->Commit());
  EXPECT_FALSE(m_pPak->Open(nullptr, nullptr));
}

TEST_F(FilePakTest, ArchiveNamesStayInsideTheRoot) {
  const std::string outside = m_Temp.Path() + "/outside.pak";
  ScopedLogCapture log;
  EXPECT_FALSE(m_pPak->Create("../outside.pak", nullptr));
  EXPECT_FALSE(m_pPak->Create(outside.c_str(), nullptr));
  // One refusal for the climbing name and one for the absolute path.
  EXPECT_EQ(log.CountContaining("Refused file name", LOG_ERROR), 2u);
  EXPECT_FALSE(PathExists(outside));
  // This name is allowed but nothing is there, so it fails later and with a different message.
  EXPECT_FALSE(m_pPak->Open("missing.pak", nullptr));
  EXPECT_TRUE(log.Contains("Cannot open archive 'missing.pak'", LOG_ERROR));
}

TEST_F(FilePakTest, ArchivesOpenFromMemory) {
  ASSERT_TRUE(CorvaneTest::MakeZip(Root("m.pak"), {{"inside.txt", "from memory"}}));
  const std::string bytes = CorvaneTest::ReadBytes(Root("m.pak"));
  ASSERT_TRUE(m_pPak->OpenFromMemory(bytes.data(), bytes.size(), nullptr));
  EXPECT_EQ(ReadEntry(m_pPak, "inside.txt"), "from memory");
  ScopedLogCapture log;
  // 16 is the full length of the text, so the refusal is about the content and not about a wrong
  // size.
  EXPECT_FALSE(m_pPak->OpenFromMemory("not a zip at all", 16, nullptr));
  EXPECT_TRUE(log.Contains("Cannot open archive from memory", LOG_ERROR));
  EXPECT_FALSE(m_pPak->OpenFromMemory(nullptr, 0, nullptr));
}

}  // namespace
