/*
 * Writes small zip files into the fixture's root, mounts them by starting the file system, and
 * checks what opening a name gives back and what is logged. The archives go in place before
 * Start(), because the list of mounted archives is built there. That list and its pool of read
 * handles are reached through static ZFile calls, so tests can look at them beside the file system
 * or take handles away from it. Tests that shut the file system down themselves also clear
 * m_bStarted, which the fixture shares.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/resources/filesystem/FilePak.h"
#include "tests/engine/resources/ResourcesFixture.h"

using namespace Corvane;
using CorvaneTest::FileSystemFixture;
using CorvaneTest::MakeZip;
using CorvaneTest::NoisyText;
using CorvaneTest::ReadBytes;
using CorvaneTest::WriteBytes;
using Test::ScopedLogCapture;

namespace {

class ArchiveTest : public FileSystemFixture {
 protected:
  // Live FilePak objects other than the master.
  int LiveHandles() const {
    // The handles are also counted after DestroyTree(), so m_pFs is followed only while there is a
    // root.
    const PluginNode* master = m_pRoot ? m_pFs->GetChild("FilePak") : nullptr;
    int n = 0;
    // The snapshot may still hold nodes already marked deleted; IsDeleted() keeps them out of the
    // count.
    for (PluginNode* node : SnapshotLiveObjects())
      if (dynamic_cast<FilePak*>(node) && node != master && !node->IsDeleted()) ++n;
    return n;
  }
};

TEST_F(ArchiveTest, OnlyVisibleZipAndPakFilesAreMountedInNameOrder) {
  const std::vector<CorvaneTest::ZipEntrySpec> one = {{"x.txt", "x"}};
  // Only b.pak and a.zip qualify. data.ZIP and c.Pak fail on the case of their endings, .zip and
  // .hidden.zip start with a dot, x.zip.bak ends differently, and zip has no dot at all.
  for (const char* name : {"b.pak", "a.zip", "data.ZIP", "x.zip.bak", ".zip", ".hidden.zip", "c.Pak", "zip"})
    ASSERT_TRUE(MakeZip(Root(name), one)) << name;
  // A directory with a fitting name must not be taken for an archive.
  MakeDir("folder.zip");
  Start();
  ASSERT_EQ(ZFile::GetArchiveCount(), 2u);
  // b.pak was written first, so index 0 for a.zip comes from sorting by name and not from the
  // order of creation.
  EXPECT_EQ(ZFile::GetArchiveName(0), "a.zip");
  EXPECT_EQ(ZFile::GetArchiveName(1), "b.pak");
  EXPECT_EQ(LiveHandles(), 2 * ZFileArchive::HANDLES);
}

TEST_F(ArchiveTest, AnEmptyRootMountsNothing) {
  Start();
  EXPECT_EQ(ZFile::GetArchiveCount(), 0u);
  ScopedLogCapture log;
  EXPECT_EQ(m_pFs->Open("anything.txt", 0), nullptr);
  EXPECT_TRUE(log.Contains("Info: File not found: anything.txt"));
}

TEST_F(ArchiveTest, DiskShadowsArchivesAndTheLastArchiveWins) {
  ASSERT_TRUE(MakeZip(Root("a.pak"), {{"shared.txt", "from a"}, {"only_a.txt", "only a"}, {"disk.txt", "archived"},
                                      {"hollow.txt", "archive fills the empty disk file"}}));
  ASSERT_TRUE(MakeZip(Root("b.pak"), {{"shared.txt", "from b"}}));
  Put("disk.txt", "on disk");
  Put("hollow.txt", "");
  Start();
  // Both archives hold this name. b.pak has the higher index, 1, and a later archive overrides an
  // earlier one.
  EXPECT_EQ(Content("shared.txt"), "from b");
  EXPECT_EQ(Content("only_a.txt"), "only a");
  EXPECT_EQ(Content("disk.txt"), "on disk");
  // An empty file on disk counts as not found there, so the search goes on into the archives.
  EXPECT_EQ(Content("hollow.txt"), "archive fills the empty disk file");
  EXPECT_EQ(ZFile::FindEntry("shared.txt"), 1);
  EXPECT_FALSE(m_pFs->Exists("only_a.txt")) << "Exists asks the disk only";
  // The stream flag is asked for on purpose: the returned file must have dropped it and kept the
  // other bit, which leaves flags of 1.
  File* f = m_pFs->Open("only_a.txt", File::FLAG_STREAM | 1);
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->GetTypeName(), "ZFile");
  EXPECT_EQ(f->GetFlags(), 1u) << "archive entries are always in memory";
  EXPECT_FALSE(f->IsStream());
  f->Delete();
}

TEST_F(ArchiveTest, EntryNamesMatchWhateverTheirCaseAndSeparators) {
  ASSERT_TRUE(MakeZip(Root("t.pak"), {{"Textures\\Wall.DDS", "wall"}, {"Models/Hero.MDL", "hero"}}));
  Start();
  // The last form piles up a leading "./", a doubled slash, mixed case and a trailing line end, as
  // a name read from a text file might.
  for (const char* name : {"textures/wall.dds", "TEXTURES/WALL.DDS", "textures\\wall.dds", "./Textures//Wall.dds\r\n"})
    EXPECT_EQ(Content(name), "wall") << name;
  EXPECT_EQ(Content("models/hero.mdl"), "hero");
}

TEST_F(ArchiveTest, DirectoryAndEmptyEntriesAreNotFound) {
  CorvaneTest::ZipEntrySpec dir{"maps", ""};
  dir.bDirectory = true;
  ASSERT_TRUE(MakeZip(Root("m.pak"), {dir, {"maps/one.txt", "one"}, {"zero.txt", ""}}));
  Start();
  EXPECT_EQ(Content("maps/one.txt"), "one");
  ScopedLogCapture log;
  EXPECT_EQ(Content("maps"), "<null>");
  EXPECT_EQ(Content("maps/"), "<null>");
  EXPECT_EQ(Content("zero.txt"), "<null>");
  // One line each for maps, maps/ and zero.txt. An entry without content is treated as absent, not
  // as damaged, hence no error.
  EXPECT_EQ(log.CountContaining("Info: File not found: "), 3u);
  EXPECT_EQ(log.CountContaining("ERROR"), 0u);
}

// Puts one archive in place with an AES entry, an entry in the traditional zip scheme and a plain
// one. Start() is left to the tests, since each chooses its own pass phrase.
class EncryptedArchiveTest : public ArchiveTest {
 protected:
  void SetUp() override {
    ArchiveTest::SetUp();
    CorvaneTest::ZipEntrySpec secret{"secret.txt", "hidden words"};
    secret.uEncryption = ZIP_EM_AES_256;
    secret.sPassword = "CorrectHorseBattery";
    CorvaneTest::ZipEntrySpec legacy{"legacy.txt", "old scheme"};
    legacy.uEncryption = ZIP_EM_TRAD_PKWARE;
    legacy.sPassword = "CorrectHorseBattery";
    ASSERT_TRUE(MakeZip(Root("enc.pak"), {secret, legacy, {"plain.txt", "plain"}}));
  }
};

TEST_F(EncryptedArchiveTest, TheRightPassPhraseOpensEncryptedAndPlainEntries) {
  Start("CorrectHorseBattery");
  EXPECT_EQ(Content("secret.txt"), "hidden words");
  EXPECT_EQ(Content("legacy.txt"), "old scheme");
  EXPECT_EQ(Content("plain.txt"), "plain");
}

TEST_F(EncryptedArchiveTest, WithoutOrWithAWrongPassPhraseTheEntryFailsVisibly) {
  for (const char* password : {"", "WrongPhrase"}) {
    ScopedLogCapture log;
    if (!m_bStarted)
      Start(password);
    else {
      // The phrase is changed before the restart, so that the archives are mounted again with it.
      m_pFs->SetPassword(password);
      Restart();
    }
    EXPECT_EQ(Content("secret.txt"), "<null>") << password;
    EXPECT_TRUE(log.Contains("Cannot open entry 'secret.txt' of archive 'enc.pak'", LOG_ERROR)) << password;
    EXPECT_TRUE(log.Contains("Info: File not found: secret.txt")) << password;
    EXPECT_EQ(Content("plain.txt"), "plain") << password;
    for (const std::string& line : log.Texts()) {
      EXPECT_EQ(line.find("CorrectHorseBattery"), std::string::npos) << line;
      // find("") returns 0 on every line, so the check would fail for the empty phrase and is
      // skipped.
      if (*password) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
      }
    }
  }
}

TEST_F(ArchiveTest, BrokenArchivesAreSkippedWithAnError) {
  ASSERT_TRUE(MakeZip(Root("good.pak"), {{"good.txt", "good"}}));
  WriteBytes(Root("garbage.pak"), NoisyText(3000, 5));
  const std::string whole = ReadBytes(Root("good.pak"));
  // A zip file keeps its central directory at the end, so the first half alone has no list of
  // entries.
  WriteBytes(Root("half.pak"), whole.substr(0, whole.size() / 2));
  WriteBytes(Root("empty.zip"), "");
  // The errors are logged while mounting, so the capture has to exist before Start().
  ScopedLogCapture log;
  Start();
  ASSERT_EQ(ZFile::GetArchiveCount(), 1u);
  EXPECT_EQ(ZFile::GetArchiveName(0), "good.pak");
  for (const char* name : {"garbage.pak", "half.pak", "empty.zip"})
    EXPECT_TRUE(log.Contains(std::string("Cannot open archive '") + name + "'", LOG_ERROR)) << name;
  EXPECT_EQ(Content("good.txt"), "good");
  EXPECT_EQ(LiveHandles(), ZFileArchive::HANDLES) << "handles of skipped archives are deleted";
}

TEST_F(ArchiveTest, ADamagedEntryFailsAndTheArchiveFileIsUntouched) {
  const std::string payload = NoisyText(4000, 11);
  CorvaneTest::ZipEntrySpec stored{"stored.bin", payload};
  // Stored without compression, the payload stands in the archive byte for byte and can be found
  // and altered there.
  stored.bStore = true;
  ASSERT_TRUE(MakeZip(Root("d.pak"), {stored, {"fine.txt", "fine"}}));
  std::string bytes = ReadBytes(Root("d.pak"));
  const size_t at = bytes.find(payload.substr(0, 64));
  ASSERT_NE(at, std::string::npos);
  // One flipped bit well inside the payload leaves the zip structure whole: the archive still
  // mounts, and only the check of the entry's contents can notice.
  bytes[at + 1000] ^= 0x01;
  WriteBytes(Root("d.pak"), bytes);
  Start();
  ScopedLogCapture log;
  EXPECT_EQ(Content("stored.bin"), "<null>");
  EXPECT_TRUE(log.Contains("Entry 'stored.bin' of archive 'd.pak' is damaged", LOG_ERROR));
  EXPECT_EQ(Content("fine.txt"), "fine");
  // Closing is the moment a zip library would write changes, so the handles are closed before the
  // file is compared.
  m_pFs->Uninit();
  m_bStarted = false;
  EXPECT_EQ(ReadBytes(Root("d.pak")), bytes) << "read-only handles write nothing back";
}

TEST_F(ArchiveTest, ManyThreadsReadTheSameEntriesAtOnce) {
  std::vector<CorvaneTest::ZipEntrySpec> entries;
  // Sizes run from 2000 to 4100 and each entry has its own seed, so data handed to the wrong
  // reader would not compare equal.
  for (int i = 0; i < 8; ++i) entries.push_back({"e" + std::to_string(i) + ".bin", NoisyText(2000 + 300 * i, i)});
  ASSERT_TRUE(MakeZip(Root("many.pak"), entries));
  Start();
  constexpr int kThreads = 40;  // more readers than the 16 handles
  constexpr int kReads = 60;
  ScopedLogCapture log;
  std::atomic<int> good{0}, bad{0};
  // Holds the threads back until all exist, so that they compete for handles from the first read.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int r = 0; r < kReads; ++r) {
        // Thread 3 at read 6 takes entry 9 % 8 = 1. Each thread walks through all eight entries,
        // and five threads share the same one at equal steps.
        const CorvaneTest::ZipEntrySpec& e = entries[(t + r) % entries.size()];
        File* f = m_pFs->Open(e.sName.c_str(), 0);
        (f && f->GetText() == e.sData ? good : bad).fetch_add(1);
        if (f) f->Delete();
      }
    });
  }
  go.store(true);
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(good.load(), kThreads * kReads);
  // Waiting readers are told nothing is missing.
  EXPECT_EQ(log.CountContaining("", LOG_ERROR), 0u);
  EXPECT_FALSE(log.Contains("File not found"));
}

TEST_F(ArchiveTest, AReaderWaitsForAHandleAndGetsOneWhenItFrees) {
  ASSERT_TRUE(MakeZip(Root("w.pak"), {{"w.txt", "waited"}}));
  Start();
  std::vector<int32_t> held;
  // Takes every handle of archive 0, leaving the reader none to open the entry with.
  for (int i = 0; i < ZFileArchive::HANDLES; ++i) held.push_back(ZFile::AcquireHandle(0));
  ASSERT_EQ(std::count(held.begin(), held.end(), -1), 0);
  ScopedLogCapture log;
  std::string got;
  std::thread reader([&] { got = Content("w.txt"); });
  // A handle may be freed only after the reader has logged its wait; freed earlier, the reader
  // might never have to wait.
  while (log.CountContaining("Corvane::ZFile::Open(166)->Info: ") < 1)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ZFile::ReleaseHandle(0, held.back());
  reader.join();
  EXPECT_EQ(got, "waited");
  EXPECT_EQ(log.CountContaining("Corvane::ZFile::Open(166)->Info: "), 1u) << "one line per wait";
  // Stops one short, because the last handle was already given back above.
  for (size_t i = 0; i + 1 < held.size(); ++i) ZFile::ReleaseHandle(0, held[i]);
}

TEST_F(ArchiveTest, AReaderWaitsAsLongAsEveryHandleIsBusyAndNeverReportsTheEntryMissing) {
  ASSERT_TRUE(MakeZip(Root("w.pak"), {{"w.txt", "waited"}}));
  Start();
  std::vector<int32_t> held;
  for (int i = 0; i < ZFileArchive::HANDLES; ++i) held.push_back(ZFile::AcquireHandle(0));
  ScopedLogCapture log;
  // Atomic because it is read while the reader still runs; got is read only after the join.
  std::atomic<bool> done{false};
  std::string got;
  std::thread reader([&] {
    got = Content("w.txt");
    done.store(true);
  });
  // Far longer than a hundred waits of 1 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_FALSE(done.load()) << "the reader gave up";
  for (int32_t slot : held) ZFile::ReleaseHandle(0, slot);
  reader.join();
  EXPECT_EQ(got, "waited");
  EXPECT_EQ(log.CountContaining("", LOG_ERROR), 0u) << testing::PrintToString(log.Texts());
  EXPECT_FALSE(log.Contains("File not found"));
}

TEST_F(ArchiveTest, UninitClosesEveryHandleAndForgetsTheEntries) {
  ASSERT_TRUE(MakeZip(Root("u.pak"), {{"u.txt", "u"}}));
  Start();
  EXPECT_EQ(LiveHandles(), ZFileArchive::HANDLES);
  m_pFs->Uninit();
  m_bStarted = false;
  EXPECT_EQ(ZFile::GetArchiveCount(), 0u);
  EXPECT_EQ(ZFile::FindEntry("u.txt"), -1);
  EXPECT_EQ(LiveHandles(), 0);
}

TEST_F(ArchiveTest, TheArchivesAreClosedEvenWhenTheTreeGoesWithoutUninit) {
  ASSERT_TRUE(MakeZip(Root("u.pak"), {{"u.txt", "u"}}));
  Start();
  // Cleared first, so that the fixture does not try to shut down a file system that went with the
  // tree.
  m_bStarted = false;
  DestroyTree();
  EXPECT_EQ(ZFile::GetArchiveCount(), 0u);
  EXPECT_EQ(LiveHandles(), 0);
}

}  // namespace
