/*
 * Mounts the real demo data folder and reads a few files through it, to show that demo.pak is
 * found and that its entries are reachable next to files on the disk.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/TestTree.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/filesystem/ZFile.h"

using namespace Corvane;

namespace {

class DemoDataTest : public CorvaneTest::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    // Set before the file system is registered and initialised, and reset in TearDown because the
    // override is static and would outlive this test.
    FileSystem::SetRootOverride(CORVANE_DATA_DIR "/base");
    m_pFs = RegisterPlugin<FileSystem>(m_pRoot);
    ASSERT_NE(m_pFs, nullptr);
    BuildTypeMatrix();
    m_pFs->Init();
  }
  void TearDown() override {
    m_pFs->Uninit();
    TreeTest::TearDown();
    FileSystem::SetRootOverride(nullptr);
  }
  std::string Content(const char* name) {
    File* f = m_pFs->Open(name, 0);
    // A marker text makes a missing file show up as a failed comparison instead of a null access.
    if (!f) return "<null>";
    std::string s(f->GetText());
    f->Delete();
    return s;
  }
  Corvane::Test::ScopedLogCapture m_Log;
  FileSystem* m_pFs = nullptr;
};

TEST_F(DemoDataTest, TheDemoArchiveIsMountedBehindTheDisk) {
  bool mounted = false;
  for (size_t i = 0; i < ZFile::GetArchiveCount(); ++i) mounted |= ZFile::GetArchiveName(i) == "demo.pak";
  EXPECT_TRUE(mounted);
  EXPECT_EQ(Content("Demo/Archive_Only.txt"), "This entry exists only inside demo.pak.\n");
  EXPECT_EQ(Content("demo/shadowed.txt"), "from the disk\n");
  EXPECT_NE(Content("demo/readme.txt").find("Corvane demo archive."), std::string::npos);
}

}  // namespace
