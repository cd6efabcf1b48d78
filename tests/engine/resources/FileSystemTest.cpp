/*
 * Exercises the file system from start-up to teardown: how names are normalised and confined to
 * the root, how mounts are ordered, how files are read in stream and memory mode, and how they are
 * written through a temporary. Most tests place files under a temporary root, call Start, then
 * open or write by name and compare with the bytes on disk. The log is part of the contract: a
 * missing file gives one info line, a refused name an error. The start-up test forks, because
 * starting changes the working directory of the process.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/FileAccess.h"
#include "engine/resources/filesystem/FilePak.h"
#include "tests/engine/resources/ResourcesFixture.h"

using namespace Corvane;
using CorvaneTest::FileSystemFixture;
using CorvaneTest::PathExists;
using CorvaneTest::ReadBytes;
using CorvaneTest::WriteBytes;
using Test::ScopedLogCapture;

namespace {

class FileSystemTest : public FileSystemFixture {};

TEST_F(FileSystemTest, PublishesItselfAndFilesItsThreeMasters) {
  EXPECT_EQ(FileSystem::Get(), m_pFs);
  EXPECT_EQ(GetFileAccess(), static_cast<IFileAccess*>(m_pFs));
  EXPECT_EQ(m_pFs->GetPriority(), -50);
  EXPECT_EQ(m_pFs->GetNodeKind(), NODE_PLUGIN);
  // Asking for an instance returns the same object: there is one file system, not one per request.
  EXPECT_EQ(m_pFs->CreateInstance(), m_pFs);
  EXPECT_NE(dynamic_cast<File*>(m_pFs->GetChild("File")), nullptr);
  EXPECT_NE(dynamic_cast<ZFile*>(m_pFs->GetChild("ZFile")), nullptr);
  EXPECT_NE(dynamic_cast<FilePak*>(m_pFs->GetChild("FilePak")), nullptr);
  EXPECT_EQ(m_pFs->GetRoot(), m_sRoot);
  EXPECT_TRUE(PathExists(m_sRoot)) << "the root is created";
  DestroyTree();
  // Both global pointers have to be cleared on teardown, or later callers would reach a deleted
  // object.
  EXPECT_EQ(FileSystem::Get(), nullptr);
  EXPECT_EQ(GetFileAccess(), nullptr);
}

// Mounts are sorted by priority with the lower number first, so plain files at 0 come before
// compressed ones at 10.
TEST_F(FileSystemTest, InitOrdersTheMountsDiskFirst) {
  Start();
  const std::vector<File*>& mounts = m_pFs->GetMounts();
  ASSERT_EQ(mounts.size(), 2u) << "FilePak is not a mount";
  EXPECT_STREQ(mounts[0]->GetTypeName(), "File");
  EXPECT_STREQ(mounts[1]->GetTypeName(), "ZFile");
  EXPECT_EQ(mounts[0]->GetPriority(), 0);
  EXPECT_EQ(mounts[1]->GetPriority(), 10);
}

TEST_F(FileSystemTest, NamesAreLowerCasedAndLoseTheirLineEnds) {
  MakeDir("textures");
  Put("textures/grass.png", "grass");
  Start();
  EXPECT_EQ(Content("Textures/Grass.PNG"), "grass");
  EXPECT_EQ(Content("textures\\grass.png\r\n"), "grass");
  // The folder x does not exist, so "x/.." is resolved on the text of the name and not by walking
  // the disk.
  EXPECT_EQ(Content("./textures//x/../grass.png"), "grass");
  EXPECT_TRUE(m_pFs->Exists("TEXTURES/GRASS.PNG"));
}

// An empty file and a folder are treated like a missing file: Open gives null and one info line
// that quotes the name.
TEST_F(FileSystemTest, MissingEmptyAndFolderNamesAreNotFound) {
  Put("empty.txt", "");
  MakeDir("scenes");
  Start();
  ScopedLogCapture log;
  for (const char* name : {"missing.txt", "empty.txt", "scenes"}) {
    log.Clear();
    EXPECT_EQ(m_pFs->Open(name, 0), nullptr) << name;
    ASSERT_EQ(log.Count(), 1u) << name;
    EXPECT_EQ(log.Lines()[0].sText, std::string("Info: File not found: ") + name);
    EXPECT_EQ(log.Lines()[0].iLevel, LOG_INFO);
  }
  log.Clear();
  EXPECT_FALSE(m_pFs->Exists("missing.txt"));
  EXPECT_FALSE(m_pFs->Exists("scenes"));
  EXPECT_EQ(log.Count(), 0u) << "Exists logs nothing for a missing file";
}

TEST_F(FileSystemTest, NamesOutsideTheRootAreRefusedAndNothingLeaks) {
  // Real files lie just above the root, so a name that got through would open something and fail
  // the test instead of merely not being found.
  WriteBytes(m_Temp.Path() + "/secret.txt", "secret");
  WriteBytes(m_Temp.Path() + "/config.xml", "<config/>");
  Start();
  const std::string absolute = m_Temp.Path() + "/secret.txt";
  const std::string drive = "c:" + absolute;
  // The length of 15 is given because a plain literal would end at the NUL: 10 characters, the NUL
  // and 4 more.
  const std::string withNul("secret.txt\0../x", 15);
  const char* names[] = {"../secret.txt", "..\\secret.txt", "a/../../secret.txt", absolute.c_str(), drive.c_str(),
                         "../config.xml"};
  for (const char* name : names) {
    ScopedLogCapture log;
    File* f = m_pFs->Open(name, 0);
    EXPECT_EQ(f, nullptr) << name;
    if (f) f->Delete();
    EXPECT_TRUE(log.Contains("Refused file name", LOG_ERROR)) << name;
    EXPECT_FALSE(m_pFs->Exists(name)) << name;
  }
  std::string out;
  ScopedLogCapture log;
  // Through c_str only "secret.txt" arrives. That name is allowed, but the file lies above the
  // root, so nothing is found inside it.
  EXPECT_FALSE(m_pFs->ReadWholeFile(withNul.c_str(), out)) << "the C string stops at the NUL";
  EXPECT_FALSE(m_pFs->ReadWholeFile(absolute.c_str(), out));
  EXPECT_TRUE(out.empty());
}

TEST_F(FileSystemTest, StreamModeReadsPieceByPiece) {
  Put("big.bin", "0123456789");
  Start();
  File* f = m_pFs->Open("big.bin", File::FLAG_STREAM);
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(f->IsStream());
  // In stream mode the content is not held in memory, so there is no data pointer, though the size
  // is known.
  EXPECT_EQ(f->GetData(), nullptr);
  EXPECT_EQ(f->GetDataSize(), 10u);
  EXPECT_EQ(f->GetFlags(), File::FLAG_STREAM);
  char buf[8] = {};
  EXPECT_EQ(f->Read(4, buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(f->Tell(), 4);
  // Seek returns 0 for success, not the new position. Two back from the end of 10 is position 8,
  // so asking for 8 bytes gives the last two and leaves the position at 10.
  EXPECT_EQ(f->Seek(-2, File::SEEK_FROM_END), 0);
  EXPECT_EQ(f->Read(8, buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "89");
  EXPECT_EQ(f->Tell(), 10);
  f->Delete();
}

TEST_F(FileSystemTest, MemoryModeNeverReadsOutsideTheContent) {
  Put("m.bin", "abcdef");
  Start();
  File* f = m_pFs->Open("m.bin", 1);
  ASSERT_NE(f, nullptr);
  EXPECT_FALSE(f->IsStream());
  EXPECT_EQ(f->GetFlags(), 1u);
  char buf[16] = {};
  EXPECT_EQ(f->Seek(0, File::SEEK_FROM_END), 0);
  EXPECT_EQ(f->Tell(), 6);
  // The end itself is a valid position, but nothing is left to read there.
  EXPECT_EQ(f->Read(4, buf), 0u);
  EXPECT_EQ(f->Seek(4, File::SEEK_FROM_START), 0);
  EXPECT_EQ(f->Read(16, buf), 2u) << "only what is left";
  EXPECT_EQ(std::string(buf, 2), "ef");
  EXPECT_EQ(f->Seek(-1, File::SEEK_FROM_START), -1);
  // The content is 6 bytes long: position 6 is allowed, 7 is not.
  EXPECT_EQ(f->Seek(7, File::SEEK_FROM_START), -1);
  // The position is 6 here, so adding INT_MAX would overflow an int. The seek must be refused
  // rather than wrap to a position before the content.
  EXPECT_EQ(f->Seek(INT_MAX, File::SEEK_FROM_CURRENT), -1);
  EXPECT_EQ(f->Tell(), 6) << "a refused seek leaves the position";
  EXPECT_EQ(f->Seek(-6, File::SEEK_FROM_CURRENT), 0);
  EXPECT_EQ(f->Read(3, buf), 3u);
  EXPECT_EQ(std::string(buf, 3), "abc");
  EXPECT_EQ(f->Read(3, nullptr), 0u);
  f->Delete();
}

TEST_F(FileSystemTest, WholeFileAccessReadsAndWritesInsideTheRoot) {
  MakeDir("scenes");
  Start();
  ScopedLogCapture log;
  EXPECT_TRUE(GetFileAccess()->WriteWholeFile("Scenes/Level.scene", "<a/>"));
  // The mixed-case name is lowered on writing too, so the file is found on disk under the
  // lower-case path.
  EXPECT_EQ(ReadBytes(Root("scenes/level.scene")), "<a/>");
  EXPECT_TRUE(GetFileAccess()->WriteWholeFile("scenes/level.scene", "<b/>")) << "replaces";
  std::string out;
  EXPECT_TRUE(GetFileAccess()->ReadWholeFile("scenes/level.scene", out));
  EXPECT_EQ(out, "<b/>");
  EXPECT_EQ(log.Count(), 0u);
  // Nothing is left behind by the temporary file.
  EXPECT_FALSE(PathExists(Root("scenes/level.scene.tmp")));
  // Counts the entries whose names do not start with a dot. The expected 1 is the scene itself, so
  // a temporary under some other name would show as well. If the folder cannot be opened the count
  // stays 0 and the check fails.
  int entries = 0;
  if (DIR* d = ::opendir(Root("scenes").c_str())) {
    while (const dirent* e = ::readdir(d)) entries += e->d_name[0] != '.';
    ::closedir(d);
  }
  EXPECT_EQ(entries, 1);
}

TEST_F(FileSystemTest, AWriteClearsTheTemporaryAKilledWriteLeft) {
  Start();
  // The shader cache, a texture cache and a compressed file all save this way.
  WriteBytes(Root("shadercache.bin.tmp"), "half a cache from a killed run");
  WriteBytes(Root("level.pcmp.tmp"), "half");
  ScopedLogCapture log;
  // A leftover with the very name of the new temporary must neither stop the write nor survive it.
  ASSERT_TRUE(m_pFs->WriteFile("shadercache.bin", "cache", 5));
  ASSERT_TRUE(m_pFs->WriteCompressed("data", 4, "level.pcmp", 9));
  EXPECT_EQ(ReadBytes(Root("shadercache.bin")), "cache");
  EXPECT_FALSE(PathExists(Root("shadercache.bin.tmp")));
  EXPECT_FALSE(PathExists(Root("level.pcmp.tmp")));
  EXPECT_EQ(log.Count(), 0u);
}

TEST_F(FileSystemTest, WritersRefuseNamesOutsideTheRoot) {
  Start();
  const std::string victim = m_Temp.Path() + "/victim.txt";
  WriteBytes(victim, "keep");
  const std::string absolute = victim;
  for (const char* name : {"../victim.txt", absolute.c_str(), "a/../../victim.txt", "c:/victim.txt"}) {
    ScopedLogCapture log;
    EXPECT_FALSE(m_pFs->WriteWholeFile(name, "evil")) << name;
    EXPECT_FALSE(m_pFs->WriteFile(name, "evil", 4)) << name;
    EXPECT_FALSE(m_pFs->WriteCompressed("evil", 4, name, 9)) << name;
    EXPECT_TRUE(log.Contains("Refused file name", LOG_ERROR)) << name;
  }
  // The loop sees only return values and the log. Reading the file again shows that no refused
  // write changed it first.
  EXPECT_EQ(ReadBytes(victim), "keep");
}

TEST_F(FileSystemTest, AFailedWriteReportsAndLeavesNothing) {
  Start();
  ScopedLogCapture log;
  EXPECT_FALSE(m_pFs->WriteWholeFile("nofolder/x.xml", "<x/>"));
  EXPECT_TRUE(log.Contains("Cannot write", LOG_ERROR));
  // A write does not create missing folders, so the failed one leaves no "nofolder" behind.
  EXPECT_FALSE(PathExists(Root("nofolder")));
}

// "../config.xml" is accepted by the whole-file calls and by OpenFixedOutside, while plain Open
// refuses it as leading out of the root. The exception does not extend to another name in that
// folder or to the same name one level higher.
TEST_F(FileSystemTest, TheConfigurationFileAboveTheRootGoesThroughTheFixedPath) {
  Start();
  const std::string config = m_Temp.Path() + "/config.xml";
  EXPECT_TRUE(GetFileAccess()->WriteWholeFile("../config.xml", "<cfg/>"));
  EXPECT_EQ(ReadBytes(config), "<cfg/>");
  std::string out;
  EXPECT_TRUE(GetFileAccess()->ReadWholeFile("../CONFIG.XML", out));
  EXPECT_EQ(out, "<cfg/>");
  File* f = m_pFs->OpenFixedOutside("../config.xml", 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->GetText(), "<cfg/>");
  f->Delete();
  ScopedLogCapture log;
  EXPECT_EQ(m_pFs->OpenFixedOutside("../other.xml", 0), nullptr);
  EXPECT_FALSE(m_pFs->WriteFixedOutside("../../config.xml", "x", 1));
  // One refusal from the open and one from the write.
  EXPECT_EQ(log.CountContaining("Refused file name", LOG_ERROR), 2u);
  EXPECT_FALSE(PathExists(m_Temp.Path() + "/other.xml"));
}

TEST_F(FileSystemTest, ThePassPhraseComesFromTheSettingAndIsNeverLogged) {
  ::setenv("CORVANE_ARCHIVE_PASSWORD", "PhraseFromSetting", 1);
  // The setting is read when the file system is registered, so the tree built by the fixture is
  // taken down and a new one registered while the variable is set.
  DestroyTree();
  ResetTypeRegistry();
  m_pRoot = new Plugins();
  m_pFs = RegisterPlugin<FileSystem>(m_pRoot);
  ::unsetenv("CORVANE_ARCHIVE_PASSWORD");
  ASSERT_NE(m_pFs, nullptr);
  EXPECT_EQ(m_pFs->GetPassword(), "PhraseFromSetting");
  // Null clears the phrase to an empty string.
  m_pFs->SetPassword(nullptr);
  EXPECT_EQ(m_pFs->GetPassword(), "");
  m_pFs->SetPassword("Other");
  EXPECT_EQ(m_pFs->GetPassword(), "Other");
}

// The child does the start-up and reports through its exit code, with a separate number for each
// step from 10 to 14. It leaves with _exit, which skips the exit handlers and buffers inherited
// from the test process.
TEST(FileSystemStartUp, MakesBaseTheWorkingDirectoryCreatingIt) {
  CorvaneTest::TempDir temp;
  const std::string dir = temp.Path();
  // In a child process, so the test process keeps its working directory.
  for (bool existing : {false, true}) {
    // The first pass has already made the folder, so the result of mkdir is not needed.
    if (existing) ::mkdir((dir + "/base").c_str(), 0755);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) ::_exit(10);
      ResetTypeRegistry();
      Plugins* root = new Plugins();
      FileSystem* fs = RegisterPlugin<FileSystem>(root);
      char cwd[4096];
      if (!fs || !::getcwd(cwd, sizeof(cwd))) ::_exit(11);
      if (std::string(cwd) != dir + "/base") ::_exit(12);
      // The root is the working directory with a slash added at the end.
      if (fs->GetRoot() != dir + "/base/") ::_exit(13);
      if (!fs->WriteFile("here.txt", "x", 1)) ::_exit(14);
      root->Delete();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Tells a normal exit from death by a signal; the exit code is only meaningful in the first
    // case.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (existing ? "existing base" : "new base");
    // The parent reads by full path, which shows that the child's relative write landed in base.
    EXPECT_EQ(ReadBytes(dir + "/base/here.txt"), "x");
  }
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  // Position 0 would mean that the current directory begins with the temporary path.
  EXPECT_NE(std::string(cwd).find(dir), 0u) << "the test process did not move";
}

}  // namespace
