// The user's score file: where it lives, the strict reading of its score,
// the write through a temporary file that keeps the old one on a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "engine/foundation/LogCapture.h"
#include "game/app/UserData.h"

namespace {

namespace fs = std::filesystem;

// XDG_DATA_HOME and HOME set (or unset, for null) for the test's time.
class ScopedDataHome {
 public:
  // Both old values are saved before either variable is changed, so the destructor can put back
  // the state the test found.
  ScopedDataHome(const char* data, const char* home) {
    Save("XDG_DATA_HOME", m_sData, m_bHadData);
    Save("HOME", m_sHome, m_bHadHome);
    Set("XDG_DATA_HOME", data);
    Set("HOME", home);
  }
  // A variable that was unset is removed again rather than left as an empty text.
  ~ScopedDataHome() {
    Set("XDG_DATA_HOME", m_bHadData ? m_sData.c_str() : nullptr);
    Set("HOME", m_bHadHome ? m_sHome.c_str() : nullptr);
  }

 private:
  // The value is copied because a later setenv or unsetenv may invalidate the pointer that getenv
  // returned.
  static void Save(const char* name, std::string& value, bool& had) {
    const char* v = std::getenv(name);
    had = v != nullptr;
    value = v ? v : "";
  }
  // Null removes the variable, while an empty text sets it to empty; the path test needs both
  // states.
  static void Set(const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  std::string m_sData, m_sHome;
  // Unset and empty both leave an empty saved text, so these flags tell them apart.
  bool m_bHadData = false, m_bHadHome = false;
};

// The process id keeps test runs at the same time apart. Leftovers are removed first, so each test
// starts with an empty folder. The tests clean up through its parent, the folder of this process.
fs::path TempFolder(const char* name) {
  const fs::path folder = fs::temp_directory_path() / ("wyx-userdata-" + std::to_string(::getpid())) / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Binary mode keeps line ends as written, so texts compare byte for byte. A file that cannot be
// opened reads as an empty text.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(UserData, ThePathFollowsTheDataHomeThenHomeAndIsEmptyWithoutEither) {
  {
    ScopedDataHome env("/tmp/data", "/home/u");
    EXPECT_EQ(UserData::GetPath(), "/tmp/data/wyx/userdata.txt");
  }
  {
    ScopedDataHome env(nullptr, "/home/u");
    EXPECT_EQ(UserData::GetPath(), "/home/u/.local/share/wyx/userdata.txt");
  }
  {
    // An empty data home counts as unset and falls back to HOME.
    ScopedDataHome env("", "/home/u");
    EXPECT_EQ(UserData::GetPath(), "/home/u/.local/share/wyx/userdata.txt");
  }
  {
    ScopedDataHome env(nullptr, nullptr);
    EXPECT_EQ(UserData::GetPath(), "");
  }
}

TEST(UserData, OnlyAWholeDecimalScoreIsRead) {
  struct Case {
    const char* text;
    bool ok;
    // Refused texts expect 7, the value set before each call: a failed parse must leave the
    // caller's score alone. The lowest score is written as a subtraction because 2147483648 does
    // not fit an int before the minus is applied.
    int32_t score;
  } cases[] = {
      {"Name=\nScore=1500", true, 1500},
      {"Name=x\r\nScore=-20\r\n", true, -20},
      {"Name=\nScore=2147483647", true, 2147483647},
      {"Name=\nScore=-2147483648", true, -2147483647 - 1},
      {"Name=\nScore=2147483648", false, 7},
      {"Name=\nScore=99999999999999999999", false, 7},
      {"Name=\nScore=12abc", false, 7},
      {"Name=\nScore=", false, 7},
      {"Name=\nScore=-", false, 7},
      {"Name=\n", false, 7},
      {"", false, 7},
      {"Name=\nscore=5", false, 7},
  };
  for (const Case& c : cases) {
    int32_t score = 7;
    EXPECT_EQ(UserData::ParseScore(c.text, &score), c.ok) << c.text;
    EXPECT_EQ(score, c.score) << c.text;
  }
  int32_t score = 7;
  // The score itself is well formed; the text is over the limit by its 13 leading characters.
  const std::string huge = "Name=\nScore=1" + std::string(UserData::MAX_FILE_SIZE, ' ');
  EXPECT_FALSE(UserData::ParseScore(huge, &score)) << "a file above the size limit is refused";
  // A line end kept in the name could start a line of its own, even a second "Score=".
  EXPECT_EQ(UserData::Format("a\r\nb", 3), "Name=ab\nScore=3") << "line ends are taken out of the name";
}

TEST(UserData, AWrittenScoreReadsBackAndBadOrFailedFilesKeepTheTotal) {
  const fs::path folder = TempFolder("rw");
  ScopedDataHome env(folder.c_str(), nullptr);
  // The path depends on the environment at the time of the call, so the scoped variables must be
  // set first.
  const std::string path = UserData::GetPath();
  ASSERT_TRUE(UserData::Write(path, "Player\n", 1500)) << "the wyx folder is made";
  EXPECT_EQ(ReadFile(path), "Name=Player\nScore=1500");
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  int32_t total = 0;
  ASSERT_TRUE(UserData::Read(path, &total));
  EXPECT_EQ(total, 1500);

  Corvane::Test::ScopedLogCapture log;
  // A bad file is set aside whole under a free name before a new score is written.
  const struct {
    const char* text;
    const char* aside;
  } bad[] = {{"Name=\nScore=lots", ".damaged"}, {"garbage", ".damaged-2"}, {"Name=\nScore=1 2", ".damaged-3"}};
  for (const auto& c : bad) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Read opens it.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
    total = 1500;
    EXPECT_FALSE(UserData::Read(path, &total)) << c.text;
    EXPECT_EQ(total, 1500) << c.text;
    EXPECT_FALSE(fs::exists(path)) << c.text;
    // The earlier copies stay in place, so each round needs the next free name: ".damaged", then
    // "-2", then "-3".
    EXPECT_EQ(ReadFile(path + c.aside), c.text);
    EXPECT_EQ(log.CountContaining("Bad userdata in " + path + ": set aside as " + path + c.aside +
                                  "; the score starts anew"),
              1u);
  }
  EXPECT_EQ(log.CountContaining("the total score is kept"), 0u);
  ASSERT_TRUE(UserData::Write(path, "", 10));
  EXPECT_EQ(ReadFile(path + ".damaged"), "Name=\nScore=lots") << "a new save leaves the damaged copy";

  // A bad file that cannot be set aside (its folder is read-only) is never written over.
  if (::geteuid() != 0) {
    // Root is left out because folder permissions would not stop it from renaming the file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "garbage";
    fs::permissions(fs::path(path).parent_path(), fs::perms::owner_write, fs::perm_options::remove);
    EXPECT_FALSE(UserData::Read(path, &total));
    EXPECT_FALSE(UserData::Write(path, "", 11));
    // Write permission has to come back before the later saves and the final removal, which change
    // the folder again.
    fs::permissions(fs::path(path).parent_path(), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(ReadFile(path), "garbage");
    EXPECT_EQ(log.CountContaining("so it is left as it is and the score is not saved"), 1u);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "Name=\nScore=5";
    EXPECT_TRUE(UserData::Read(path, &total)) << "a mended file is read";
    EXPECT_TRUE(UserData::Write(path, "", 12)) << "and written again";
  }

  // A write that cannot make its temporary file leaves the old file as it was.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "Name=\nScore=42";
  // A folder under the temporary file's name blocks its creation, for root as well.
  fs::create_directory(path + ".tmp");
  EXPECT_FALSE(UserData::Write(path, "", 9000));
  EXPECT_EQ(ReadFile(path), "Name=\nScore=42");
  EXPECT_GE(log.CountContaining("Cannot write userdata"), 1u);
  fs::remove_all(folder.parent_path());
}

// Games sharing a machine (a match on loopback) save the same file at once:
// every save lands and the file is always one whole save.
TEST(UserData, SavesOfOneFileAtOnceAllLand) {
  const fs::path folder = TempFolder("together");
  ScopedDataHome env(folder.c_str(), nullptr);
  const std::string path = UserData::GetPath();
  constexpr int kWriters = 4, kSaves = 40;
  // A second process saving the same file meanwhile (forked before the threads start).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit, so it runs neither the destructors nor the rest of the test
  // program. Its exit status carries the result, since a failed check in the child would not reach
  // the parent.
  if (child == 0) {
    int bad = 0;
    for (int n = 0; n < kSaves; ++n) bad += UserData::Write(path, "Child", 9000 + n) ? 0 : 1;
    ::_exit(bad == 0 ? 0 : 1);
  }
  // Each thread counts in its own element, so no lock is needed; the counts are read after the
  // joins.
  std::vector<int> failed(kWriters, 0);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w)
    writers.emplace_back([&, w] {
      // The score names its writer and save: writer 2 ends with 2039.
      for (int n = 0; n < kSaves; ++n)
        if (!UserData::Write(path, "P" + std::to_string(w), w * 1000 + n)) ++failed[size_t(w)];
    });
  for (std::thread& t : writers) t.join();
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process's saves failed";
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failed[size_t(w)], 0) << "writer " << w;
  int32_t total = -1;
  EXPECT_TRUE(UserData::Read(path, &total));
  // Whichever save lands last overall is also its writer's last, so the total must be 39, 1039,
  // 2039, 3039 or the child's 9039. All leave 39 when divided by 1000.
  EXPECT_TRUE(total % 1000 == kSaves - 1) << total << " is not some writer's last save";
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  fs::remove_all(folder.parent_path());
}

}  // namespace
