// Saves through a fixed temporary file: what a killed save left is cleared
// by the next one, and a failed save leaves the old file and no temporary.
#include "engine/foundation/FileReplace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace Corvane;

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FileReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/wyx-replace-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    m_sFolder = folder;
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(m_sFolder, error);
  }
  // How many entries the folder holds.
  size_t Entries() const {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_sFolder)) ++n;
    return n;
  }
  std::string m_sFolder;
};

}  // namespace

TEST_F(FileReplace, AKilledSavesTemporaryIsClearedByTheNextSave) {
  const std::string path = m_sFolder + "/config.xml";
  std::ofstream(path) << "old";
  // What a save killed after its first write leaves behind.
  std::ofstream(GetReplaceTempPath(path)) << "half of a new fi";
  ASSERT_TRUE(ReplaceFile(path, "new", 3));
  EXPECT_EQ(Slurp(path), "new");
  EXPECT_FALSE(std::filesystem::exists(GetReplaceTempPath(path)));
  EXPECT_EQ(Entries(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the player's files are readable by the owner only";
}

TEST_F(FileReplace, ALinkInTheTemporarysPlaceIsNotFollowed) {
  const std::string path = m_sFolder + "/shadercache.bin";
  const std::string victim = m_sFolder + "/victim";
  std::ofstream(victim) << "keep";
  std::filesystem::create_symlink(victim, GetReplaceTempPath(path));
  ASSERT_TRUE(ReplaceFile(path, "cache", 5));
  EXPECT_EQ(Slurp(victim), "keep");
  EXPECT_EQ(Slurp(path), "cache");
  EXPECT_FALSE(std::filesystem::is_symlink(GetReplaceTempPath(path)));
}

TEST_F(FileReplace, AFailedSaveKeepsWhatWasThereAndLeavesNoTemporary) {
  const struct {
    const char* label;
    std::string path;
    int error;
  } cases[] = {
      {"a folder in the file's place", m_sFolder + "/folder", EISDIR},
      {"a missing folder", m_sFolder + "/missing/file", ENOENT},
      {"no name", "", EINVAL},
  };
  std::filesystem::create_directory(m_sFolder + "/folder");
  std::ofstream(m_sFolder + "/folder/kept") << "kept";
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_FALSE(ReplaceFile(c.path, "data", 4)) << c.label;
    EXPECT_EQ(errno, c.error) << c.label;
  }
  EXPECT_EQ(Slurp(m_sFolder + "/folder/kept"), "kept");
  EXPECT_FALSE(std::filesystem::exists(GetReplaceTempPath(m_sFolder + "/folder")));
  EXPECT_EQ(Entries(), 1u);
  // An empty save writes an empty file.
  ASSERT_TRUE(ReplaceFile(m_sFolder + "/empty", nullptr, 0));
  EXPECT_TRUE(std::filesystem::is_regular_file(m_sFolder + "/empty"));
  EXPECT_EQ(std::filesystem::file_size(m_sFolder + "/empty"), 0u);
}

// Two processes saving one file side by side (two games closing, two tests
// sharing a cache): a reader sees one save or the other, whole, every time.
TEST_F(FileReplace, SavesFromTwoProcessesNeverMixAndAReaderSeesOneWhole) {
  const std::string path = m_sFolder + "/shadercache.bin";
  constexpr size_t kSize = 256 * 1024;
  constexpr int kSaves = 60;
  ASSERT_TRUE(ReplaceFile(path, std::string(kSize, 'A').data(), kSize));
  pid_t children[2] = {};
  for (int i = 0; i < 2; ++i) {
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      const std::string bytes(kSize, i == 0 ? 'A' : 'B');
      int failed = 0;
      for (int n = 0; n < kSaves; ++n) failed += ReplaceFile(path, bytes.data(), bytes.size()) ? 0 : 1;
      ::_exit(failed == 0 ? 0 : 1);
    }
  }
  size_t reads = 0, torn = 0;
  std::string seen;
  int status[2] = {-1, -1};
  for (bool running = true; running && reads < 100000; ++reads) {
    const std::string bytes = Slurp(path);
    const bool whole = bytes.size() == kSize && bytes.find_first_not_of(bytes[0]) == std::string::npos;
    if (!whole && torn++ == 0) seen = std::to_string(bytes.size()) + " bytes";
    running = false;
    for (int i = 0; i < 2; ++i)
      if (status[i] == -1 && ::waitpid(children[i], &status[i], WNOHANG) == 0) {
        status[i] = -1;
        running = true;
      }
  }
  for (int i = 0; i < 2; ++i) {
    if (status[i] == -1) { ASSERT_EQ(::waitpid(children[i], &status[i], 0), children[i]); }
    EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0) << "a save failed in process " << i;
  }
  EXPECT_EQ(torn, 0u) << "of " << reads << " reads; the first: " << seen;
  const std::string last = Slurp(path);
  EXPECT_EQ(last.size(), kSize);
  EXPECT_FALSE(std::filesystem::exists(GetReplaceTempPath(path)));
}
