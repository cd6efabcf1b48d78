/*
 * Tests the log from its starting threshold to its output, together with the temporary text
 * buffers, path normalising, the console and the counting of repeated lines. What depends on
 * process start, namely the threshold from the environment and the choice of coloured output, is
 * tested by running this same binary again as a child, which reports through a marker file and its
 * stderr. Tests inside the process pin the threshold and the sink with scoped helpers that restore
 * them. A sink, when set, receives a line instead of the output slot, where the console registers
 * itself, so tests of the output must run without a capture.
 */
#include "engine/foundation/Log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/Console.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/foundation/TestTree.h"

// POSIX leaves it to the program to declare this variable. The child's environment is built from
// it.
extern char** environ;

namespace {

using Corvane::Test::ScopedDebugOutputCapture;
using Corvane::Test::ScopedLogCapture;
using Corvane::Test::ScopedLogThreshold;
using Corvane::Test::ScopedStderrCapture;

// ---------------------------------------------------------------- child processes

// Path of a fresh file in the temporary directory, removed when it goes.
class TempPath {
 public:
  // mkstemp creates the file and replaces the X characters in place, hence the writable array.
  // Only the name is needed, so the descriptor is closed. The file stays empty until a child
  // writes to it, and empty text matches none of the expected thresholds.
  TempPath() {
    char name[] = "/tmp/corvane_log_test_XXXXXX";
    int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    m_sPath = name;
  }
  ~TempPath() { std::remove(m_sPath.c_str()); }
  const std::string& Path() const { return m_sPath; }
  std::string Read() const {
    std::ifstream in(m_sPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::string m_sPath;
};

// readlink does not terminate the text, so the string is built from the returned length. The
// result is empty when the link cannot be read.
std::string SelfPath() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Runs this test binary's Log.DISABLED_ChildReport with CORVANE_LOG_LEVEL set
// to logLevel (unset when empty optional) and the child's stderr on stderrFd.
// Returns the child's pid, or -1.
pid_t SpawnChild(const std::optional<std::string>& logLevel, const std::string& marker, int stderrFd) {
  std::vector<std::string> env;
  // Inherited values of both variables are dropped, so a level set in the developer's shell cannot
  // reach the child. The lengths 18 and 20 include the equals sign, so a longer variable name with
  // the same beginning is kept.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "CORVANE_LOG_LEVEL=", 18) == 0) continue;
    if (std::strncmp(*e, "CORVANE_TEST_MARKER=", 20) == 0) continue;
    env.emplace_back(*e);
  }
  if (logLevel) env.push_back("CORVANE_LOG_LEVEL=" + *logLevel);
  env.push_back("CORVANE_TEST_MARKER=" + marker);
  // The pointers are collected only once env is complete, because a growing vector moves its
  // strings. The list must end with a null pointer.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string self = SelfPath();
  std::string filter = "--gtest_filter=Log.DISABLED_ChildReport";
  // The report is a disabled test so that an ordinary run skips it; the child needs both the
  // filter and this switch to run it.
  std::string disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};

  posix_spawn_file_actions_t actions;
  // The child's own test report goes to /dev/null, so that only its log lines arrive through
  // stderrFd and nothing mixes with the parent's output.
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno, so 0 means success.
  int rc = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Retries when a signal interrupts the wait. A child that was killed by a signal gives -1, so a
// crash cannot pass for exit code 0.
int WaitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Run as a child only: reports the starting threshold and logs one line per level.
TEST(Log, DISABLED_ChildReport) {
  const char* marker = std::getenv("CORVANE_TEST_MARKER");
  ASSERT_NE(marker, nullptr);
  // Written before anything is logged, so the parent learns the threshold the process started
  // with.
  if (std::FILE* f = std::fopen(marker, "w")) {
    std::fprintf(f, "%d", Corvane::GetLogThreshold());
    std::fclose(f);
  }
  // The first format is the site text, whose %s receives the message built from the second format
  // and its arguments. The finished lines must match kChildLines.
  CV_LOG(Corvane::LOG_DEBUG, "Child::Emit(1)->Debug: %s", "level %d", 0);
  CV_LOG(Corvane::LOG_INFO, "Child::Emit(2)->Info: %s", "level %d", 10);
  CV_LOG(Corvane::LOG_WARNING, "Child::Emit(3)->Warning: %s", "level %d", 50);
  CV_LOG(Corvane::LOG_ERROR, "Child::Emit(4)->ERROR: %s", "level %d", 100);
  CV_LOG(Corvane::LOG_FATAL_ERROR, "Child::Emit(5)->FATAL ERROR: %s", "level %d", 200);
}

// The codes belong to the palette numbers checked in LevelValuesAndColours: below 8 the code is 30
// plus the number, from 8 on it is 90 plus the number less 8. So 5 gives 35, 2 gives 32, 11 gives
// 93 and 9 gives 91.
const struct {
  int32_t level;
  const char* line;
  const char* colour;  // ANSI colour code of the level
} kChildLines[] = {
    {0, "Child::Emit(1)->Debug: level 0", "\x1b[35m"},
    {10, "Child::Emit(2)->Info: level 10", "\x1b[32m"},
    {50, "Child::Emit(3)->Warning: level 50", "\x1b[93m"},
    {100, "Child::Emit(4)->ERROR: level 100", "\x1b[91m"},
    {200, "Child::Emit(5)->FATAL ERROR: level 200", "\x1b[91m"},
};

TEST(Log, StartingThresholdAndStderrLinesFollowTheEnvironment) {
  struct Case {
    std::optional<std::string> env;
    int32_t threshold;
  };
  // Text that is not a number as a whole falls back to 100, just as an unset variable does: "12x"
  // is not read as 12. Negative numbers are accepted.
  const Case cases[] = {
      {std::nullopt, 100}, {"10", 10}, {"0", 0},     {"200", 200}, {"-5", -5},
      {"abc", 100},        {"", 100},  {"12x", 100}, {"50", 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env ? "CORVANE_LOG_LEVEL=\"" + *c.env + "\"" : std::string("CORVANE_LOG_LEVEL unset"));
    TempPath marker, err;
    int fd = ::open(err.Path().c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    pid_t pid = SpawnChild(c.env, marker.Path(), fd);
    ::close(fd);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WaitChild(pid), 0);
    ASSERT_EQ(marker.Read(), std::to_string(c.threshold)) << "the child did not report";

    // Stderr is a file here: plain lines, no colour escapes.
    const std::string text = err.Read();
    EXPECT_EQ(text.find("\x1b["), std::string::npos);
    for (const auto& line : kChildLines) {
      // The newline is part of the search so that nothing, such as a colour reset, can follow the
      // text on its line.
      const bool shown = text.find(std::string(line.line) + "\n") != std::string::npos;
      // A level equal to the threshold is shown. With 50, Warning, ERROR and FATAL ERROR appear;
      // with 200 only the last one does; with -5 all five do.
      EXPECT_EQ(shown, c.threshold <= line.level) << line.line;
    }
  }
}

TEST(Log, TerminalLinesAreColouredPerLevel) {
  // A pseudo-terminal makes the child see a terminal on stderr. O_NOCTTY keeps it from becoming
  // the controlling terminal of the test process.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // The slave side can be opened only after the master has been granted and unlocked.
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  TempPath marker;
  // The parent closes its slave descriptor straight after the spawn. While it stayed open, the
  // read loop would not see the terminal end when the child exits.
  pid_t pid = SpawnChild(std::string("0"), marker.Path(), slave);
  ::close(slave);
  ASSERT_GT(pid, 0);
  std::string text;
  // The output is drained before the child is waited for, because a child blocked on a full
  // terminal buffer would never exit. The poll limit of ten seconds keeps a silent child from
  // hanging the test here.
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(master, buffer, sizeof(buffer));
    if (n <= 0) break;  // EIO once the child has gone
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(master);
  ASSERT_EQ(WaitChild(pid), 0);
  // No newline is searched for after the reset code, since a terminal normally turns it into a
  // carriage return and a newline.
  for (const auto& line : kChildLines)
    EXPECT_NE(text.find(std::string(line.colour) + line.line + "\x1b[0m"), std::string::npos) << line.line;
}

// ---------------------------------------------------------------- levels, threshold, formatter

TEST(Log, LevelValuesAndColours) {
  struct Case {
    int32_t level;
    int32_t value;
    int32_t colour;
  } cases[] = {{Corvane::LOG_DEBUG, 0, 5},
               {Corvane::LOG_INFO, 10, 2},
               {Corvane::LOG_WARNING, 50, 11},
               {Corvane::LOG_ERROR, 100, 9},
               {Corvane::LOG_FATAL_ERROR, 200, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.level, c.value);
    EXPECT_EQ(Corvane::LogLevelColour(c.level), c.colour) << "level " << c.level;
  }
}

// Counts how often a log argument was evaluated, which shows whether CV_LOG did the formatting
// work at all.
int g_iFormatted = 0;
int Bump() { return ++g_iFormatted; }

TEST(Log, LinesBelowTheThresholdAreNotFormatted) {
  const int32_t levels[] = {Corvane::LOG_DEBUG, Corvane::LOG_INFO, Corvane::LOG_WARNING, Corvane::LOG_ERROR,
                            Corvane::LOG_FATAL_ERROR};
  // The values lie on a level or right beside one. Info, for example, passes at threshold 10 and
  // is dropped at 11.
  const int32_t thresholds[] = {-1, 0, 10, 11, 50, 100, 101, 200, 201};
  for (int32_t threshold : thresholds) {
    for (int32_t level : levels) {
      SCOPED_TRACE("threshold " + std::to_string(threshold) + ", level " + std::to_string(level));
      ScopedLogThreshold pin(threshold);
      ScopedLogCapture capture;
      g_iFormatted = 0;
      // For a dropped line Bump must not be called at all, so the macro has to test the level
      // before it evaluates its arguments.
      CV_LOG(level, "Probe::Run(12)->X: %s", "count %d", Bump());
      const bool passes = threshold <= level;
      EXPECT_EQ(Corvane::LogPasses(level), passes);
      EXPECT_EQ(g_iFormatted, passes ? 1 : 0);
      ASSERT_EQ(capture.Count(), passes ? 1u : 0u);
      if (passes) {
        const auto line = capture.Lines()[0];
        EXPECT_EQ(line.sText, "Probe::Run(12)->X: count 1");
        EXPECT_EQ(line.iLevel, level);
        EXPECT_EQ(line.iColour, Corvane::LogLevelColour(level));
      }
    }
  }
}

TEST(Log, DefaultThresholdDropsInfoAndWarning) {
  ScopedLogThreshold pin(100);
  ScopedLogCapture capture;
  g_iFormatted = 0;
  CV_LOG(Corvane::LOG_INFO, "Info: %s", "%d", Bump());
  CV_LOG(Corvane::LOG_WARNING, "Warning: %s", "%d", Bump());
  EXPECT_EQ(g_iFormatted, 0);
  CV_LOG(Corvane::LOG_ERROR, "ERROR: %s", "%d", Bump());
  CV_LOG(Corvane::LOG_FATAL_ERROR, "Corvane::Engine::Run(7)->FATAL ERROR: %s", "%d", Bump());
  EXPECT_EQ(g_iFormatted, 2);
  // The numbers 1 and 2 confirm that the two dropped lines did not advance the counter.
  EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"ERROR: 1", "Corvane::Engine::Run(7)->FATAL ERROR: 2"}));
}

TEST(Log, LogCallHandsTextAndColourOn) {
  ScopedLogThreshold pin(50);
  ScopedLogCapture capture;
  Corvane::Log(Corvane::LOG_WARNING, "warned", 4);
  Corvane::Log(Corvane::LOG_INFO, "dropped", 2);
  // Three calls leave one line: Info is below the threshold of 50, and a null text is dropped
  // although its level passes.
  Corvane::Log(Corvane::LOG_ERROR, nullptr, 9);
  auto lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].sText, "warned");
  EXPECT_EQ(lines[0].iLevel, Corvane::LOG_WARNING);
  EXPECT_EQ(lines[0].iColour, 4);  // the caller's colour, as given
}

TEST(Log, CapturesNestAndRestoreTheSink) {
  ScopedLogThreshold pin(0);
  ScopedLogCapture outer;
  {
    ScopedLogCapture inner;
    EXPECT_EQ(Corvane::GetLogSink(), &inner);
    // Only the inner capture receives this. Installing a sink replaces the previous one, and the
    // final check finds just "to outer" in the outer capture.
    Corvane::Log(Corvane::LOG_ERROR, "to inner", 9);
    EXPECT_EQ(inner.Count(), 1u);
    EXPECT_TRUE(inner.Contains("inner", Corvane::LOG_ERROR));
    EXPECT_FALSE(inner.Contains("inner", Corvane::LOG_INFO));
  }
  EXPECT_EQ(Corvane::GetLogSink(), &outer);
  Corvane::Log(Corvane::LOG_ERROR, "to outer", 9);
  EXPECT_EQ(outer.Texts(), std::vector<std::string>{"to outer"});
}

TEST(Log, DebugOutputCanBeCaptured) {
  ScopedDebugOutputCapture capture;
  Platform::DebugOutput("Forcing exit\n");
  // The hook would record an empty text for null, so a single entry shows that a null text never
  // reaches it.
  Platform::DebugOutput(nullptr);
  EXPECT_EQ(capture.Texts(), std::vector<std::string>{"Forcing exit\n"});
  EXPECT_TRUE(capture.Contains("Forcing"));
}

TEST(Log, FormatTempRingHoldsEightTexts) {
  const char* first = Corvane::FormatTemp("first %d", 1);
  std::vector<const char*> later;
  // These seven calls and the first one fill the ring, so later[i] must hold "text" followed by i
  // + 2.
  for (int i = 2; i <= 8; ++i) later.push_back(Corvane::FormatTemp("text %d", i));
  // Eight live texts, all distinct buffers, all intact.
  EXPECT_STREQ(first, "first 1");
  for (int i = 0; i < 7; ++i) {
    EXPECT_NE(later[i], first);
    EXPECT_STREQ(later[i], ("text " + std::to_string(i + 2)).c_str());
  }
  // The ninth call reuses the first buffer.
  const char* ninth = Corvane::FormatTemp("ninth");
  EXPECT_EQ(ninth, first);
  EXPECT_STREQ(first, "ninth");
  // The ninth call took only the oldest buffer; the second oldest is still intact.
  EXPECT_STREQ(later[0], "text 2");
}

TEST(Log, NestedFormatTempCalls) {
  // Each argument is formatted before the call that uses it.
  const char* text = Corvane::FormatTemp(
      "%s|%s|%s|%s|%s|%s|%s", Corvane::FormatTemp("a"), Corvane::FormatTemp("b"), Corvane::FormatTemp("c"),
      Corvane::FormatTemp("d"), Corvane::FormatTemp("e"), Corvane::FormatTemp("f"), Corvane::FormatTemp("g"));
  // Seven inner texts and the outer result use exactly the eight buffers. With one more argument
  // the outer call would land on the buffer of its first one. Sorting puts the letters before the
  // bars, whatever their order was.
  std::string sorted(text);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, "abcdefg||||||");  // argument order is up to the compiler
}

TEST(Log, FormatTempBuffersArePerThread) {
  const char* mine = Corvane::FormatTemp("main %d", 42);
  std::vector<const char*> theirs;
  bool intact = true;
  std::thread other([&] {
    // Twenty calls go round a ring of eight more than twice, so if the threads shared one, the
    // text in mine would have been overwritten.
    for (int i = 0; i < 20; ++i) theirs.push_back(Corvane::FormatTemp("other %d", i));
    intact = std::strcmp(theirs.back(), "other 19") == 0;
  });
  other.join();
  EXPECT_TRUE(intact);
  EXPECT_STREQ(mine, "main 42");
  for (const char* p : theirs) EXPECT_NE(p, mine);

  // Two threads formatting at once never see each other's text.
  std::atomic<int> mismatches{0};
  auto worker = [&](int id) {
    for (int i = 0; i < 2000; ++i) {
      // The text is compared right after it is made, so the ring's reuse within this thread plays
      // no part and a mismatch can only come from the other thread.
      const char* t = Corvane::FormatTemp("%d:%d", id, i);
      char expected[32];
      std::snprintf(expected, sizeof(expected), "%d:%d", id, i);
      if (std::strcmp(t, expected) != 0) ++mismatches;
    }
  };
  std::thread a(worker, 1), b(worker, 2);
  a.join();
  b.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(Log, LongTextsAreCutAt4095) {
  const std::string big(5000, 'x');
  const char* cut = Corvane::FormatTemp("%s", big.c_str());
  EXPECT_EQ(std::strlen(cut), 4095u);
  EXPECT_EQ(std::string(cut), big.substr(0, 4095));

  // 4095 characters just fit. Adding "!" makes 4096, so the last character is cut off and the
  // length stays the same.
  const std::string exact(4095, 'y');
  EXPECT_EQ(std::strlen(Corvane::FormatTemp("%s", exact.c_str())), 4095u);
  EXPECT_EQ(std::strlen(Corvane::FormatTemp("%s!", exact.c_str())), 4095u);

  // A log line with a long message: the whole line is cut, the site text kept.
  ScopedLogThreshold pin(0);
  ScopedLogCapture capture;
  CV_LOG(Corvane::LOG_ERROR, "Big::Line(1)->ERROR: %s", "%s", big.c_str());
  ASSERT_EQ(capture.Count(), 1u);
  const std::string line = capture.Texts()[0];
  EXPECT_EQ(line.size(), 4095u);
  // Searching backwards from position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(line.rfind("Big::Line(1)->ERROR: xxx", 0), 0u);

  EXPECT_STREQ(Corvane::FormatTemp("%s", ""), "");
}

// ---------------------------------------------------------------- NormalizePath

TEST(NormalizePath, Examples) {
  // The table fixes the less obvious results too. "a/b/c/../../d" loses c and then b, giving
  // "a/d", while a ".." with nothing left to remove stays, as in "../y". "/a/../b" loses its
  // leading slash together with a, "a/.../b" becomes "b", and a carriage return or newline ends
  // the path.
  struct Case {
    const char* path;
    const char* normalised;
  } cases[] = {
      {"a\\b\\\\c//d", "a/b/c/d"},
      {"Data\\\\Textures\\Wall.dds", "Data/Textures/Wall.dds"},
      {"a////b", "a/b"},
      {"a/b/../c", "a/c"},
      {"ab/../c", "c"},
      {"b/../c", "c"},
      {"/a/../b", "b"},
      {"/a/b", "/a/b"},
      {"a/./b", "a/b"},
      {"./a", "a"},
      {"a/b/./c/./d", "a/b/c/d"},
      {"a/.../b", "b"},
      {"a/b/c/../../d", "a/d"},
      {"a\\..\\b", "b"},
      {"x/../../y", "../y"},
      {"../x", "../x"},
      {"../x/./y", "../x/y"},
      {"/../a", "../a"},
      {"a/b\rc", "a/b"},
      {"a/b\nc", "a/b"},
      {"Meshes/Level01/Crate.X", "Meshes/Level01/Crate.X"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(Corvane::NormalizePath(c.path), c.normalised) << '"' << c.path << '"';
}

TEST(NormalizePath, NullGivesEmptyText) { EXPECT_STREQ(Corvane::NormalizePath(nullptr), ""); }

TEST(NormalizePath, LongPathsAreCutAt1023) {
  const std::string longPath(2000, 'p');
  const char* out = Corvane::NormalizePath(longPath.c_str());
  EXPECT_EQ(std::strlen(out), 1023u);
}

TEST(NormalizePath, BufferIsPerThreadAndReused) {
  const char* first = Corvane::NormalizePath("one/two");
  EXPECT_STREQ(first, "one/two");
  const char* second = Corvane::NormalizePath("three");
  // The same buffer again, so the text that first pointed to has been replaced by "three".
  EXPECT_EQ(first, second);  // valid until the thread's next call
  const char* theirs = nullptr;
  std::thread other([&] { theirs = Corvane::NormalizePath("x\\y"); });
  other.join();
  EXPECT_NE(theirs, second);
  EXPECT_STREQ(second, "three");
  // The formatter ring does not touch the path buffer.
  for (int i = 0; i < 9; ++i) Corvane::FormatTemp("%d", i);
  EXPECT_STREQ(second, "three");
}

// ---------------------------------------------------------------- Console

struct ScriptRun {
  // The arguments of one RunString call, kept so that a test can check what the console handed to
  // the script host.
  std::string sText;
  Corvane::PluginNode* pObject;
  int32_t iCoroutine;
  float fDelay;
};

// Records the RunString calls and ignores the rest, so an empty m_aRuns means that the console ran
// no text.
class FakeScriptHost : public Corvane::IScriptHost {
 public:
  void RunScriptByName(const char*, Corvane::PluginNode*, float) override {}
  void RunString(const char* text, Corvane::PluginNode* object, int32_t coroutine, float delay) override {
    m_aRuns.push_back({text ? text : "", object, coroutine, delay});
  }
  bool Evaluate(Corvane::Variant&, const char*, Corvane::PluginNode*) override { return false; }
  std::vector<ScriptRun> m_aRuns;
};

// Points standard input at /dev/null so an opened console's input thread ends at once.
class ScopedStdinFromDevNull {
 public:
  ScopedStdinFromDevNull() : m_iSaved(::dup(STDIN_FILENO)) {
    int fd = ::open("/dev/null", O_RDONLY);
    if (fd >= 0) {
      ::dup2(fd, STDIN_FILENO);
      ::close(fd);
    }
  }
  ~ScopedStdinFromDevNull() {
    // A saved descriptor of -1 means that dup failed; standard input is then left as it is.
    if (m_iSaved >= 0) {
      ::dup2(m_iSaved, STDIN_FILENO);
      ::close(m_iSaved);
    }
  }

 private:
  int m_iSaved;
};

// The fixture installs the fake script host before it creates the console, and deletes the console
// before it puts the previous host back. Input stays disabled until a test calls EnableInput, so
// tests of printing run without it.
class Console : public CorvaneTest::TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    m_pPreviousHost = Corvane::GetScriptHost();
    Corvane::SetScriptHost(&m_Host);
    m_pConsole = new Corvane::Console();
    // A width of 10 makes the expected number of wrapped rows easy to work out.
    m_pConsole->SetWidth(10);
  }
  void TearDown() override {
    // A test that deletes the console itself must set the pointer to null, or it would be deleted
    // a second time here.
    if (m_pConsole) m_pConsole->Delete();
    Corvane::SetScriptHost(m_pPreviousHost);
    TreeTest::TearDown();
  }
  void EnableInput() {
    // AllowInput only grants permission; the next Update takes it up. The order matters, because
    // an Update before the grant enables nothing.
    Corvane::Console::AllowInput();
    m_pConsole->Update();
    ASSERT_TRUE(m_pConsole->IsInputEnabled());
  }

  FakeScriptHost m_Host;
  Corvane::IScriptHost* m_pPreviousHost = nullptr;
  Corvane::Console* m_pConsole = nullptr;
  // As a member it is set up before SetUp and goes after TearDown, so whatever the console writes
  // during either is captured as well.
  ScopedStderrCapture m_Stderr;  // console output stays out of the test report
};

TEST_F(Console, PublishesItselfAndStartsClosed) {
  EXPECT_EQ(Corvane::Console::Get(), m_pConsole);
  EXPECT_FALSE(m_pConsole->IsOpen());
  EXPECT_FALSE(m_pConsole->IsInputEnabled());
  EXPECT_EQ(m_pConsole->GetLineCounter(), 0);
  EXPECT_STREQ(m_pConsole->GetTypeName(), "Console");
  EXPECT_STREQ(m_pConsole->GetClassName(), "ConsoleBase");
  EXPECT_EQ(m_pConsole->GetNodeKind(), Corvane::NODE_PLUGIN);
  // Called by hand here, because the priority is checked as it stands after onCreate.
  m_pConsole->onCreate();
  EXPECT_EQ(m_pConsole->GetPriority(), -10);
}

TEST_F(Console, GoneConsoleIsNoLongerPublished) {
  m_pConsole->Delete();
  m_pConsole = nullptr;
  EXPECT_EQ(Corvane::Console::Get(), nullptr);
}

TEST_F(Console, InputIsEnabledOnceByUpdate) {
  m_pConsole->Execute("print(1)");
  EXPECT_TRUE(m_Host.m_aRuns.empty());  // no input yet: nothing runs
  EnableInput();
  m_pConsole->Update();
  EXPECT_TRUE(m_pConsole->IsInputEnabled());
  EXPECT_FALSE(m_pConsole->IsOpen());  // no Left-Alt+C
  m_pConsole->Execute("print(2)");
  ASSERT_EQ(m_Host.m_aRuns.size(), 1u);
  EXPECT_EQ(m_Host.m_aRuns[0].sText, "print(2)");
  // The allowance is one-shot: a later console's Update does not enable input.
  m_pConsole->Delete();
  m_pConsole = new Corvane::Console();
  // The first console's Update has already used up the permission, so this one finds none.
  m_pConsole->Update();
  EXPECT_FALSE(m_pConsole->IsInputEnabled());
}

TEST_F(Console, PrintAdvancesByWrappedLines) {
  struct Case {
    size_t length;
    // The expected rows are length / 10 + 1: 9 characters take 1 row, 10 take 2, 25 take 3 and 100
    // take 11. An empty text still takes a row, whereas the null text below takes none.
    int32_t lines;
  } cases[] = {{0, 1}, {1, 1}, {9, 1}, {10, 2}, {19, 2}, {20, 3}, {25, 3}, {100, 11}};
  int32_t expected = 0;
  for (const auto& c : cases) {
    m_pConsole->Print(std::string(c.length, 'w').c_str(), 7);
    expected += c.lines;
    EXPECT_EQ(m_pConsole->GetLineCounter(), expected) << "length " << c.length;
  }
  m_pConsole->Print(nullptr, 7);
  EXPECT_EQ(m_pConsole->GetLineCounter(), expected);

  m_pConsole->SetWidth(0);  // unknown width: 80 columns
  m_pConsole->Print(std::string(100, 'v').c_str(), 7);
  // At 80 columns, 100 / 80 + 1 gives 2 more rows.
  EXPECT_EQ(m_pConsole->GetLineCounter(), expected + 2);
}

TEST_F(Console, PrintWritesTheLineToStderr) {
  m_pConsole->Print("console says hello", 2);
  EXPECT_NE(m_Stderr.Text().find("console says hello"), std::string::npos);
}

TEST_F(Console, LogLinesGoToTheConsoleWhenNoSinkIsSet) {
  Corvane::ILogSink* previous = Corvane::GetLogSink();
  // Without a sink the line goes on to the output slot, where the console is registered. The
  // previous sink is put back afterwards for the tests that follow.
  Corvane::SetLogSink(nullptr);
  {
    ScopedLogThreshold pin(50);
    CV_LOG(Corvane::LOG_WARNING, "Probe::Warn(3)->Warning: %s", "%s", "through the console");
    CV_LOG(Corvane::LOG_INFO, "Probe::Info(4)->Info: %s", "%s", "below the threshold");
  }
  Corvane::SetLogSink(previous);
  const std::string line = "Probe::Warn(3)->Warning: through the console";
  // The line has 44 characters, so at width 10 it advances the counter by 44 / 10 + 1 = 5. The
  // Info line adds nothing.
  EXPECT_EQ(m_pConsole->GetLineCounter(), static_cast<int32_t>(line.size() / 10 + 1));
  const std::string text = m_Stderr.Text();
  EXPECT_NE(text.find("Probe::Warn(3)->Warning: through the console"), std::string::npos);
  EXPECT_EQ(text.find("below the threshold"), std::string::npos);
}

TEST_F(Console, IsTheLogOutputUnderACaptureAndUntilItGoes) {
  EXPECT_EQ(Corvane::LogOutputSlot::Get(), static_cast<Corvane::ILogSink*>(m_pConsole));
  {
    ScopedLogCapture capture;  // a capture comes first
    CV_LOG(Corvane::LOG_ERROR, "Probe::Err(5)->ERROR: %s", "%s", "captured");
    EXPECT_EQ(capture.CountContaining("captured"), 1u);
  }
  // Still 0, so the captured line did not also go to the console.
  EXPECT_EQ(m_pConsole->GetLineCounter(), 0);
  m_pConsole->Delete();
  m_pConsole = nullptr;
  EXPECT_EQ(Corvane::LogOutputSlot::Get(), nullptr);
}

TEST_F(Console, CloseInAnyCase) {
  EnableInput();
  // Must be in place before Open, because opening starts a thread that reads standard input.
  ScopedStdinFromDevNull stdinNull;
  for (const char* command : {"close", "CLOSE", "Close", "cLoSe"}) {
    m_pConsole->Open();
    ASSERT_TRUE(m_pConsole->IsOpen());
    m_pConsole->Execute(command);
    EXPECT_FALSE(m_pConsole->IsOpen()) << command;
  }
  // The command was handled by the console itself and not passed on as script.
  EXPECT_TRUE(m_Host.m_aRuns.empty());
}

TEST_F(Console, ClearInAnyCase) {
  EnableInput();
  for (const char* command : {"clr", "CLR", "Clr"}) {
    m_pConsole->Print("one", 7);
    m_pConsole->Print("two", 7);
    ASSERT_GT(m_pConsole->GetLineCounter(), 0);
    m_pConsole->Execute(command);
    EXPECT_EQ(m_pConsole->GetLineCounter(), 0) << command;
  }
  // This escape sequence erases the terminal's display, so the command clears the screen as well
  // as the counter.
  EXPECT_NE(m_Stderr.Text().find("\x1b[2J"), std::string::npos);
  EXPECT_TRUE(m_Host.m_aRuns.empty());
}

TEST_F(Console, OtherTextRunsAsScript) {
  EnableInput();
  ScopedStdinFromDevNull stdinNull;
  m_pConsole->Open();
  // A command must match the whole text. A space before or after it, or a further letter, turns it
  // into script.
  const char* texts[] = {"close ", " close", "clr ", "closed", "print('hi')"};
  for (const char* t : texts) m_pConsole->Execute(t);
  EXPECT_TRUE(m_pConsole->IsOpen());  // "close " is not the command
  ASSERT_EQ(m_Host.m_aRuns.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    // Texts arrive unchanged, spaces included, and in the order they were executed.
    EXPECT_EQ(m_Host.m_aRuns[i].sText, texts[i]);
    EXPECT_EQ(m_Host.m_aRuns[i].pObject, nullptr);
    EXPECT_EQ(m_Host.m_aRuns[i].iCoroutine, 1);
    EXPECT_EQ(m_Host.m_aRuns[i].fDelay, 0.0f);
  }
  m_pConsole->Close();
  EXPECT_FALSE(m_pConsole->IsOpen());
}

TEST_F(Console, ScriptTextWithoutHostDoesNothing) {
  EnableInput();
  // Input stays enabled, so it is the missing host alone that keeps the text from running. The
  // null command must be harmless as well.
  Corvane::SetScriptHost(nullptr);
  m_pConsole->Execute("print(1)");
  m_pConsole->Execute(nullptr);
  EXPECT_TRUE(m_Host.m_aRuns.empty());
}

}  // namespace

// ---------------------------------------------------------------- repeats

namespace {

// Stands in for the console in the output slot. It takes no lock, because the test that uses it
// logs from a single thread.
class RecordingOutput : public Corvane::ILogSink {
 public:
  void Write(int32_t, const char* text, int32_t) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

}  // namespace

// On the output, a warning or error that comes again with the same text (the
// same site, object and message) is written once and then counted; other
// objects' lines and lines below Warning are written as they come. A test's
// capture still receives every line.
TEST(LogRepeats, TheSameWarningOrErrorIsWrittenOnceThenCounted) {
  // Ends any counting left over from earlier tests, so that their summaries do not end up in this
  // output.
  Corvane::FlushLogRepeats();
  RecordingOutput output;
  Corvane::LogOutputSlot::Set(&output);
  Corvane::Test::ScopedLogThreshold threshold(Corvane::LOG_DEBUG);
  // The first line is written, the next 999 are repeats. Totals are written at 10 and 100 repeats;
  // the next step, 1000, is missed by one.
  for (int i = 0; i < 1000; ++i) Corvane::Log(Corvane::LOG_ERROR, "A::Load(1)->ERROR: broken: a.obj", 9);
  Corvane::Log(Corvane::LOG_ERROR, "A::Load(1)->ERROR: broken: b.obj", 9);
  for (int i = 0; i < 3; ++i) Corvane::Log(Corvane::LOG_DEBUG, "Debug: Unloading a", 5);
  for (int i = 0; i < 5; ++i) Corvane::Log(Corvane::LOG_WARNING, "A::Find(2)->Warning: missing", 11);
  {
    Corvane::Test::ScopedLogCapture capture;
    // These go to the capture and are not counted as repeats, which is why the summary below says
    // 999 and not 1003.
    for (int i = 0; i < 4; ++i) Corvane::Log(Corvane::LOG_ERROR, "A::Load(1)->ERROR: broken: a.obj", 9);
    EXPECT_EQ(capture.Count(), 4u);
  }
  // Copied before the flush, because the flush appends its summaries to the same vector. The slot
  // is cleared only afterwards, or the summaries would not reach this output.
  const std::vector<std::string> before = output.lines;
  Corvane::FlushLogRepeats();
  Corvane::LogOutputSlot::Clear(&output);
  const std::vector<std::string> expected = {
      "A::Load(1)->ERROR: broken: a.obj",
      "A::Load(1)->ERROR: broken: a.obj (repeated 10 times)",
      "A::Load(1)->ERROR: broken: a.obj (repeated 100 times)",
      "A::Load(1)->ERROR: broken: b.obj",
      "Debug: Unloading a",
      "Debug: Unloading a",
      "Debug: Unloading a",
      "A::Find(2)->Warning: missing",
  };
  EXPECT_EQ(before, expected);
  // Only two texts get a summary: b.obj came just once, and Debug lines are not counted.
  ASSERT_EQ(output.lines.size(), expected.size() + 2);
  // The summaries at the end, in no fixed order.
  std::vector<std::string> summaries(output.lines.begin() + expected.size(), output.lines.end());
  std::sort(summaries.begin(), summaries.end());
  EXPECT_EQ(summaries[0], "A::Find(2)->Warning: missing (repeated 4 times)");
  EXPECT_EQ(summaries[1], "A::Load(1)->ERROR: broken: a.obj (repeated 999 times)");
  // After a flush the text is new again.
  output.lines.clear();
  Corvane::LogOutputSlot::Set(&output);
  Corvane::Log(Corvane::LOG_ERROR, "A::Load(1)->ERROR: broken: a.obj", 9);
  Corvane::LogOutputSlot::Clear(&output);
  EXPECT_EQ(output.lines, std::vector<std::string>{"A::Load(1)->ERROR: broken: a.obj"});
  // Drops the entry made by the last line, so that a later test does not see it as a repeat.
  Corvane::FlushLogRepeats();
}
