/*
 * Checks what a process leaves behind when it crashes: the signal that ended it, the dump file's
 * name, mode and text, and the log it printed. Most tests start a helper program in a fresh
 * temporary folder, wait for it to die, then read the folder back, because a real crash would take
 * the test runner down with it. The remaining tests call the Platform functions in this process,
 * and those that install the handler or an output hook remove it again so that later tests start
 * clean. Parameter tables supply the crash kinds, engine threads and time zones.
 */
#include "platform/crash/Crash.h"
#include "platform/os/Os.h"
#include "platform/os/Thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <latch>
#include <pthread.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

// Exported (the test links with -rdynamic) so the dump's backtrace can name it.
__attribute__((noinline)) bool CrashTestWriteDumpDirectly(const std::string& dir) {
  // 86400 * 365 is 31536000 seconds, the start of 1971 in UTC. A fixed time lets the caller work
  // out the dump name with NameFor instead of racing the clock.
  const std::time_t fixed = 86400 * 365;
  if (!Platform::InstallCrashHandler(dir.c_str(), &fixed)) return false;
  // Only the signal, code and thread are filled in. No context is supplied, which is why the
  // caller expects "(no context)" under the registers.
  Platform::CrashInfo info;
  info.iSignal = SIGABRT;
  info.iCode = SI_TKILL;
  info.uThreadId = Platform::GetCurrentThreadId();
  // The result is held in a variable so that the handler is removed whether or not the write
  // worked, and before the local `fixed` goes out of scope.
  const bool written = Platform::WriteCrashDump(info);
  Platform::RemoveCrashHandler();
  return written;
}

namespace {

// A fresh folder with a "base" data folder inside; children run in "base" and
// write their dumps to "..", as the engine does.
class CrashDumpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and
    // afterwards `pattern` holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "corvane_crashXXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_sRoot = pattern;
    fs::create_directory(m_sRoot + "/base");
  }
  // The error_code overload keeps a failed cleanup from throwing out of TearDown and hiding the
  // result of the test itself.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_sRoot, ignored);
  }

  // The defaults matter when the spawn fails: status 0 reads as a normal exit, so WIFSIGNALED is
  // false and the caller's assertion stops the test.
  struct Child {
    pid_t iPid = -1;
    int iStatus = 0;
  };

  // Starts the child without waiting and returns its process id, or -1 after recording a test
  // failure. A non-empty `tz` replaces the zone the child would inherit. The caller must pass the
  // id to Wait, as Run does, or the ended child stays a zombie.
  pid_t Spawn(const std::vector<std::string>& args, const std::string& tz = "") {
    std::vector<std::string> argStore;
    argStore.push_back(m_sChild);
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken after argStore has its final size. Adding another string later could
    // reallocate the vector and leave argv pointing at freed memory. The same holds for envStore
    // and envp below.
    for (std::string& arg : argStore) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** env = environ; *env; ++env) {
      // The inherited TZ is dropped before the new one is added, since with two TZ entries it
      // would be unclear which one the child uses.
      if (!tz.empty() && std::strncmp(*env, "TZ=", 3) == 0) continue;
      envStore.push_back(*env);
    }
    if (!tz.empty()) envStore.push_back("TZ=" + tz);
    std::vector<char*> envp;
    for (std::string& env : envStore) envp.push_back(env.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added, before the program is loaded. A relative child
    // path would therefore be looked up from "base", and the log path is built from m_sRoot so
    // that it does not depend on the folder change.
    posix_spawn_file_actions_addchdir_np(&actions, (m_sRoot + "/base").c_str());
    const std::string log = m_sRoot + "/child.log";
    // O_APPEND lets several children of one test, even concurrent ones, share the log without
    // overwriting each other's lines.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // This must follow the open above: it copies whatever stdout is at that moment, so in the
    // other order stderr would still go to the test runner's output.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    return rc == 0 ? pid : -1;
  }

  // Returns the raw wait status, to be read with WIFSIGNALED and WTERMSIG. A waitpid interrupted
  // by a signal is retried, otherwise the status would still be 0 and look like a clean exit.
  static int Wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return status;
  }

  Child Run(const std::vector<std::string>& args, const std::string& tz = "") {
    Child child;
    child.iPid = Spawn(args, tz);
    if (child.iPid > 0) child.iStatus = Wait(child.iPid);
    return child;
  }

  // Lists dump names directly inside `dir`, not in its subfolders, so a dump in "base" does not
  // show up in a listing of the root. The names are sorted because directory order is unspecified.
  // A missing folder makes the iterator throw, which fails the test.
  std::vector<std::string> Dumps(const std::string& dir) const {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("GAME_CRASH-", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string ChildLog() const { return ReadFile(m_sRoot + "/child.log"); }

  // A file that is missing or cannot be opened reads as an empty string, so a search in it finds
  // nothing and the caller's expectation reports the failure.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Returns 0 when the file cannot be examined, which no test expects, so a missing dump fails the
  // mode check. The mask keeps the set-id and sticky bits as well, so a stray one of those would
  // also break equality with 0600.
  static unsigned Mode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  // The text between two section headers of a dump.
  static std::string Section(const std::string& dump, const std::string& from, const std::string& to) {
    // The result begins with the `from` header itself and stops just before `to`. Without `from`
    // it is empty; without `to` it runs to the end of the dump, so a truncated dump can still be
    // searched and printed.
    size_t begin = dump.find(from);
    if (begin == std::string::npos) return "";
    size_t end = dump.find(to, begin);
    return dump.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
  }

  // Gives the expected dump name without suffix or extension, leaving callers to add "-1" or
  // ".dmp". It uses the test process's own zone, so it matches a child only when that child
  // inherited the same zone.
  static std::string NameFor(std::time_t t) {
    std::tm local;
    ::localtime_r(&t, &local);
    char name[64];
    std::strftime(name, sizeof(name), "GAME_CRASH-%Y%m%d-%H%M%S", &local);
    return name;
  }

  std::string m_sRoot;
  // The path comes from a build definition. A test may assign another program before it calls Run,
  // as the engine thread tests do.
  std::string m_sChild = CRASH_CHILD_PATH;
};

// One way of crashing: the mode given to the child, the signal expected to end it, the function
// the backtrace must show, and whether the fault happens on the main thread.
struct CrashCase {
  const char* szMode;
  int iSignal;
  const char* szSignalName;
  const char* szFunction;
  bool bMainThread;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// CrashCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.szMode; }

class CrashChildTest : public CrashDumpFixture, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashChildTest, LeavesOneOwnerOnlyDumpNamingTheCrash) {
  const CrashCase& c = GetParam();
  // The child uses the real clock here, so the times before and after the run bracket the second
  // it crashed in.
  const std::time_t before = std::time(nullptr);
  Child child = Run({c.szMode, ".."});
  const std::time_t after = std::time(nullptr);

  ASSERT_TRUE(WIFSIGNALED(child.iStatus)) << "status " << child.iStatus << "\n" << ChildLog();
  // The process must still die of the original signal after the dump is written, so that a parent
  // sees the true cause and not an ordinary exit code.
  EXPECT_EQ(WTERMSIG(child.iStatus), c.iSignal);

  // Exactly one dump, beside the data folder, named by the local time of the crash.
  EXPECT_TRUE(Dumps(m_sRoot + "/base").empty());
  std::vector<std::string> dumps = Dumps(m_sRoot);
  ASSERT_EQ(dumps.size(), 1u) << ChildLog();
  std::set<std::string> allowed;
  // Each second of the interval is a valid name. If the run began at 10 and ended at 12, the names
  // for 10, 11 and 12 are accepted. No "-1" form is allowed, because the fresh folder has nothing
  // to collide with.
  for (std::time_t t = before; t <= after; ++t) allowed.insert(NameFor(t) + ".dmp");
  EXPECT_TRUE(allowed.count(dumps[0])) << dumps[0];

  const std::string path = m_sRoot + "/" + dumps[0];
  EXPECT_EQ(Mode(path), 0600u);

  const std::string dump = ReadFile(path);
  EXPECT_NE(dump.find("signal: " + std::to_string(c.iSignal) + " " + c.szSignalName + "\n"), std::string::npos)
      << dump.substr(0, 400);
  // The trailing newline makes the number match whole: process 12 must not be satisfied by a line
  // for process 123.
  EXPECT_NE(dump.find("process: " + std::to_string(child.iPid) + "\n"), std::string::npos);
  // On Linux the main thread's id equals the process id, so finding that number after "thread: "
  // means the main thread was named. The space after it prevents a match on a longer id that
  // starts with the same digits.
  const bool threadIsProcess = dump.find("thread: " + std::to_string(child.iPid) + " ") != std::string::npos;
  EXPECT_EQ(threadIsProcess, c.bMainThread) << "the faulting thread must be named";
#if defined(__x86_64__)
  EXPECT_NE(Section(dump, "registers:", "backtrace:").find("rip    0x"), std::string::npos);
#endif
  // The search is limited to the backtrace section so that the function name must come from there
  // and not from elsewhere in the dump.
  EXPECT_NE(Section(dump, "backtrace:", "memory map:").find(c.szFunction), std::string::npos)
      << Section(dump, "backtrace:", "memory map:").substr(0, 2000);
  const std::string maps = Section(dump, "memory map:", "\nend\n");
  EXPECT_NE(maps.find("crash_child"), std::string::npos);
  EXPECT_NE(maps.find("[stack]"), std::string::npos);
  EXPECT_NE(dump.find("\nend\n"), std::string::npos) << "the dump must be complete";
  // The child was given "..", so the message has the path relative to its working folder, while
  // the test reaches the same file through m_sRoot.
  EXPECT_NE(ChildLog().find("Crash dump written to ../" + dumps[0]), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Crash, CrashChildTest,
    ::testing::Values(CrashCase{"null-write", SIGSEGV, "SIGSEGV", "CrashChildNullWrite", true},
                      CrashCase{"abort", SIGABRT, "SIGABRT", "CrashChildAbort", true},
                      CrashCase{"divide", SIGFPE, "SIGFPE", "CrashChildDivide", true},
                      CrashCase{"illegal", SIGILL, "SIGILL", "CrashChildIllegal", true},
                      CrashCase{"bus", SIGBUS, "SIGBUS", "CrashChildBusRead", true},
                      CrashCase{"overflow", SIGSEGV, "SIGSEGV", "CrashChildRecurse", true},
                      CrashCase{"worker", SIGSEGV, "SIGSEGV", "CrashChildWorkerWrite", false},
                      CrashCase{"worker-unprepared", SIGSEGV, "SIGSEGV", "CrashChildUnpreparedWrite", false},
                      CrashCase{"worker-overflow", SIGSEGV, "SIGSEGV", "CrashChildRecurse", false}),
    [](const ::testing::TestParamInfo<CrashCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "null-write"
      // becomes "null_write". The results must also stay unique within the suite.
      std::string name = info.param.szMode;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// The engine's own threads set up nothing for crashes themselves: their
// start-up gives them the alternate stack a stack overflow needs.
struct EngineThreadCase {
  // szThread and szCrash are passed to the child as its first two arguments. szFunction must
  // appear in the backtrace, and szThreadName is the quoted name expected on the dump's thread
  // line.
  const char* szThread;
  const char* szCrash;
  const char* szFunction;
  const char* szThreadName;
};

void PrintTo(const EngineThreadCase& c, std::ostream* os) { *os << c.szThread << " " << c.szCrash; }

class EngineThreadCrashTest : public CrashDumpFixture, public ::testing::WithParamInterface<EngineThreadCase> {};

TEST_P(EngineThreadCrashTest, LeavesExactlyOneDumpNamingTheThreadAndTheCrash) {
  const EngineThreadCase& c = GetParam();
  // This must come before Run, because Spawn reads m_sChild for both the program path and its
  // first argument.
  m_sChild = ENGINE_CRASH_CHILD_PATH;
  Child child = Run({c.szThread, c.szCrash, ".."});
  ASSERT_TRUE(WIFSIGNALED(child.iStatus)) << "status " << child.iStatus << "\n" << ChildLog();
  EXPECT_EQ(WTERMSIG(child.iStatus), SIGSEGV);
  std::vector<std::string> dumps = Dumps(m_sRoot);
  ASSERT_EQ(dumps.size(), 1u) << ChildLog();
  EXPECT_TRUE(Dumps(m_sRoot + "/base").empty());
  const std::string dump = ReadFile(m_sRoot + "/" + dumps[0]);
  EXPECT_NE(dump.find("signal: 11 SIGSEGV\n"), std::string::npos) << dump.substr(0, 400);
  // The search must fail here: these crashes happen on engine threads, whose ids differ from the
  // process id.
  EXPECT_EQ(dump.find("thread: " + std::to_string(child.iPid) + " "), std::string::npos) << "not the main thread";
  EXPECT_NE(dump.find(std::string(" \"") + c.szThreadName + "\"\n"), std::string::npos) << dump.substr(0, 400);
  EXPECT_NE(Section(dump, "backtrace:", "memory map:").find(c.szFunction), std::string::npos)
      << Section(dump, "backtrace:", "memory map:").substr(0, 2000);
  EXPECT_NE(dump.find("\nend\n"), std::string::npos) << "the dump must be complete";
}

INSTANTIATE_TEST_SUITE_P(
    Crash, EngineThreadCrashTest,
    ::testing::Values(EngineThreadCase{"job", "overflow", "EngineCrashRecurse", "job worker"},
                      EngineThreadCase{"job", "null-write", "EngineCrashNullWrite", "job worker"},
                      EngineThreadCase{"loader", "overflow", "EngineCrashRecurse", "loader"},
                      EngineThreadCase{"loader", "null-write", "EngineCrashNullWrite", "loader"},
                      EngineThreadCase{"render-task", "overflow", "EngineCrashRecurse", "render task"},
                      EngineThreadCase{"render-task", "null-write", "EngineCrashNullWrite", "render task"}),
    [](const ::testing::TestParamInfo<EngineThreadCase>& info) {
      std::string name = std::string(info.param.szThread) + "_" + info.param.szCrash;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST_F(CrashDumpFixture, AThreadsOwnHandlerRunsInsteadOfTheDefaultCallback) {
  const std::string marker = m_sRoot + "/marker";
  // The "-" fills the fixed time's place so that the marker path can follow as the fourth
  // argument; the child then takes the time from the clock.
  Child child = Run({"thread-handler", "..", "-", marker});
  ASSERT_TRUE(WIFSIGNALED(child.iStatus)) << ChildLog();
  EXPECT_EQ(WTERMSIG(child.iStatus), SIGSEGV);
  // The thread's newest handler wrote the marker and declined the dump; the
  // process-wide callback (which would write "default") never ran.
  EXPECT_EQ(ReadFile(marker), "signal 11 thread-okCN\n");
  EXPECT_TRUE(Dumps(m_sRoot).empty());
}

TEST_F(CrashDumpFixture, AThreadWithHandlingTurnedOffGetsNoCallbackAndNoDump) {
  const std::string marker = m_sRoot + "/marker";
  Child child = Run({"thread-disabled", "..", "-", marker});
  ASSERT_TRUE(WIFSIGNALED(child.iStatus)) << ChildLog();
  EXPECT_EQ(WTERMSIG(child.iStatus), SIGSEGV);
  // The child does register a callback that writes this file, so its absence shows that the
  // callback was skipped and not merely missing.
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(Dumps(m_sRoot).empty());
  EXPECT_EQ(ChildLog().find("Crash dump written"), std::string::npos);
}

TEST(CrashInstall, StartThreadGivesTheNewThreadItsAlternateStackAndNameBeforeItsBody) {
  stack_t inside[2];
  char names[2][16] = {};
  std::latch both(2);
  // The body records what it finds on entry and calls nothing to prepare itself, so a stack or a
  // name seen here must have been set by StartThread.
  auto body = [&](int i) {
    ::sigaltstack(nullptr, &inside[i]);
    ::pthread_getname_np(::pthread_self(), names[i], sizeof(names[i]));
    // Without this wait one thread could end before the other starts, and its freed stack address
    // could be reused, which would make the comparison of the two pointers meaningless.
    both.arrive_and_wait();  // both stacks exist at once
  };
  std::thread a = Platform::StartThread("job worker", body, 0);
  std::thread b = Platform::StartThread("a name longer than fifteen", body, 1);
  a.join();
  b.join();
  for (const stack_t& stack : inside) {
    EXPECT_FALSE(stack.ss_flags & SS_DISABLE);
    EXPECT_GT(stack.ss_size, 0u);
  }
  EXPECT_NE(inside[0].ss_sp, inside[1].ss_sp) << "each thread has its own";
  EXPECT_STREQ(names[0], "job worker");
  // Linux thread names hold 15 characters and a terminating zero, hence the 16-byte buffers. The
  // long name is cut after the "t" of "than".
  EXPECT_STREQ(names[1], "a name longer t");
}

TEST(CrashHandlers, ARecordBelongsToItsThreadAndEndsWithIt) {
  auto callback = [](const Platform::CrashInfo&, void*) { return true; };
  // A new thread is used so that the checks start from an untouched record, whatever the test
  // runner's own thread has done before.
  std::thread([&] {
    EXPECT_TRUE(Platform::IsThreadCrashHandlingEnabled());
    EXPECT_EQ(Platform::GetThreadCrashHandlerCount(), 0);
    // A null callback is refused. The loop below then fills all MAX_THREAD_CRASH_HANDLERS places,
    // which shows that the refused call took none of them.
    EXPECT_FALSE(Platform::PushCrashHandler(nullptr, nullptr));
    for (int i = 0; i < Platform::MAX_THREAD_CRASH_HANDLERS; ++i) EXPECT_TRUE(Platform::PushCrashHandler(callback, nullptr));
    EXPECT_FALSE(Platform::PushCrashHandler(callback, nullptr)) << "the stack is full";
    EXPECT_EQ(Platform::GetThreadCrashHandlerCount(), Platform::MAX_THREAD_CRASH_HANDLERS);
    EXPECT_TRUE(Platform::SetThreadCrashHandlingEnabled(false));
    EXPECT_FALSE(Platform::IsThreadCrashHandlingEnabled());
    // The outer thread is still alive here with a full stack and handling turned off, so the inner
    // thread's zero count and enabled state show that nothing is inherited.
    std::thread([] {
      EXPECT_EQ(Platform::GetThreadCrashHandlerCount(), 0) << "another thread has its own record";
      EXPECT_TRUE(Platform::IsThreadCrashHandlingEnabled());
    }).join();
  }).join();
  // Records of ended threads are given back: many short-lived threads never fill the table.
  for (int i = 0; i < 600; ++i) {
    bool pushed = false;
    // Each thread is joined before the next one starts, so one record at a time is in use. The
    // reference to `pushed` is safe to read once join has returned.
    std::thread([&] { pushed = Platform::PushCrashHandler(callback, nullptr); }).join();
    ASSERT_TRUE(pushed) << i;
  }
  EXPECT_EQ(Platform::GetThreadCrashHandlerCount(), 0);
}

TEST_F(CrashDumpFixture, CrashesInTheSameSecondKeepEveryDump) {
  // With one fixed time for all three runs the children compete for the same name, which the real
  // clock could not guarantee.
  const std::time_t fixed = 1700000000;
  const std::string stem = NameFor(fixed);
  std::vector<pid_t> pids;
  for (int i = 0; i < 3; ++i) {
    Child child = Run({"null-write", "..", std::to_string(fixed)});
    ASSERT_TRUE(WIFSIGNALED(child.iStatus));
    EXPECT_EQ(WTERMSIG(child.iStatus), SIGSEGV);
    pids.push_back(child.iPid);
  }
  // This is sorted order, not order of creation: '-' comes before '.' in ASCII, so "-1.dmp" and
  // "-2.dmp" sort ahead of ".dmp".
  std::vector<std::string> expected = {stem + "-1.dmp", stem + "-2.dmp", stem + ".dmp"};
  ASSERT_EQ(Dumps(m_sRoot), expected);
  // Each file still holds the crash that made it: nothing was overwritten.
  const std::string inOrder[] = {stem + ".dmp", stem + "-1.dmp", stem + "-2.dmp"};
  // The runs followed one another, so pids[0] belongs to the plain name, pids[1] to "-1" and
  // pids[2] to "-2".
  for (int i = 0; i < 3; ++i) {
    const std::string path = m_sRoot + "/" + inOrder[i];
    EXPECT_EQ(Mode(path), 0600u);
    EXPECT_NE(ReadFile(path).find("process: " + std::to_string(pids[i]) + "\n"), std::string::npos) << inOrder[i];
  }
}

TEST_F(CrashDumpFixture, ConcurrentCrashesInTheSameSecondBothWrite) {
  const std::string fixed = "1700000000";
  pid_t first = Spawn({"abort", "..", fixed});
  // The second child starts before the first is waited for, so both may look for a free name at
  // once. Either may win the plain name, so the test compares the set of names and not which
  // process wrote which file.
  pid_t second = Spawn({"abort", "..", fixed});
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  EXPECT_EQ(WTERMSIG(Wait(first)), SIGABRT);
  EXPECT_EQ(WTERMSIG(Wait(second)), SIGABRT);
  const std::string stem = NameFor(1700000000);
  std::vector<std::string> expected = {stem + "-1.dmp", stem + ".dmp"};
  EXPECT_EQ(Dumps(m_sRoot), expected);
}

// The expected name is written out in full because NameFor would use the test's zone and not the
// child's.
struct ZoneCase {
  const char* szZone;
  long long iTime;
  const char* szName;
};

void PrintTo(const ZoneCase& c, std::ostream* os) { *os << c.szZone << " " << c.iTime; }

class CrashZoneTest : public CrashDumpFixture, public ::testing::WithParamInterface<ZoneCase> {};

// The name uses the local time of the process's zone (POSIX zone strings need no zone files).
TEST_P(CrashZoneTest, NameUsesLocalDateAndTime) {
  const ZoneCase& c = GetParam();
  Child child = Run({"null-write", "..", std::to_string(c.iTime)}, c.szZone);
  ASSERT_TRUE(WIFSIGNALED(child.iStatus));
  std::vector<std::string> expected = {c.szName};
  EXPECT_EQ(Dumps(m_sRoot), expected);
}

// POSIX zone strings count hours west of Greenwich as positive, so "IST-05:30" is ahead of UTC and
// time 0 becomes 05:30:00. "EST+05" is behind: 86399 is 23:59:59 UTC, less five hours gives
// 18:59:59. The other rows cover the leap day of 2000 and the last second of 2009.
INSTANTIATE_TEST_SUITE_P(Crash, CrashZoneTest,
                         ::testing::Values(ZoneCase{"UTC0", 0, "GAME_CRASH-19700101-000000.dmp"},
                                           ZoneCase{"IST-05:30", 0, "GAME_CRASH-19700101-053000.dmp"},
                                           ZoneCase{"EST+05", 86399, "GAME_CRASH-19700101-185959.dmp"},
                                           ZoneCase{"UTC0", 951782400, "GAME_CRASH-20000229-000000.dmp"},
                                           ZoneCase{"UTC0", 1262304000 - 1, "GAME_CRASH-20091231-235959.dmp"}));

TEST_F(CrashDumpFixture, ModeIsOwnerOnlyWhateverTheUmask) {
  // Under umask 0277 a file requested with 0600 would be created as 0400, so the mode must be set
  // apart from creation. The zero mask goes first, so child.log is created writable by its owner
  // and the second child can open it again.
  for (mode_t mask : {mode_t(0), mode_t(0277)}) {
    const mode_t old = ::umask(mask);
    // The child inherits the umask, so it is set just before the spawn and put back straight
    // after. Adding the mask to the time gives each run its own name: 1000 for mask 0 and 1191 for
    // 0277, which is 191 in decimal.
    Child child = Run({"null-write", "..", std::to_string(1000 + mask)});
    ::umask(old);
    ASSERT_TRUE(WIFSIGNALED(child.iStatus));
    const std::string path = m_sRoot + "/" + NameFor(1000 + mask) + ".dmp";
    EXPECT_EQ(Mode(path), 0600u) << "umask " << std::oct << mask;
  }
}

TEST_F(CrashDumpFixture, CallbackRunsOnTheCrashingThreadAndMaySkipTheDump) {
  const std::string marker = m_sRoot + "/marker";
  Child skipped = Run({"callback-skip", "..", "-", marker});
  ASSERT_TRUE(WIFSIGNALED(skipped.iStatus));
  EXPECT_EQ(WTERMSIG(skipped.iStatus), SIGSEGV);
  // The marker text reads as signal number, a thread check made inside the callback, then C for a
  // context being present and N for a null fault address.
  EXPECT_EQ(ReadFile(marker), "signal 11 thread-okCN\n");
  EXPECT_TRUE(Dumps(m_sRoot).empty());

  // The first marker is removed so that the second check cannot pass on a file left over from the
  // skipped run.
  ASSERT_EQ(::unlink(marker.c_str()), 0);
  Child kept = Run({"callback-keep", "..", "-", marker});
  ASSERT_TRUE(WIFSIGNALED(kept.iStatus));
  EXPECT_EQ(WTERMSIG(kept.iStatus), SIGSEGV);
  EXPECT_EQ(ReadFile(marker), "signal 11 thread-okCN\n");
  EXPECT_EQ(Dumps(m_sRoot).size(), 1u);
}

TEST_F(CrashDumpFixture, TwoThreadsCrashingTogetherLeaveOneCompleteDump) {
  Child child = Run({"two-threads", ".."});
  ASSERT_TRUE(WIFSIGNALED(child.iStatus));
  EXPECT_EQ(WTERMSIG(child.iStatus), SIGSEGV);
  std::vector<std::string> dumps = Dumps(m_sRoot);
  ASSERT_EQ(dumps.size(), 1u);
  const std::string dump = ReadFile(m_sRoot + "/" + dumps[0]);
  // Both threads fault in the same function, so the check holds whichever of them gets to write
  // the dump.
  EXPECT_NE(dump.find("CrashChildWorkerWrite"), std::string::npos);
  EXPECT_NE(dump.find("\nend\n"), std::string::npos);
}

TEST_F(CrashDumpFixture, DumpFolderThatCannotBeMadeStillEndsTheProcessBySignal) {
  { std::ofstream(m_sRoot + "/plain-file") << "x"; }
  // A plain file stands where a parent folder is needed, so the folder cannot be created whatever
  // the user's permissions are, even for root.
  Child child = Run({"null-write", "../plain-file/folder"});
  ASSERT_TRUE(WIFSIGNALED(child.iStatus));
  EXPECT_EQ(WTERMSIG(child.iStatus), SIGSEGV);
  EXPECT_TRUE(Dumps(m_sRoot).empty());
  EXPECT_NE(ChildLog().find("Crash dump could not be written: ../plain-file/folder/GAME_CRASH-"), std::string::npos)
      << ChildLog();
}

// The dump folder and its missing parents are made on the first dump, for the user alone.
TEST_F(CrashDumpFixture, MissingDumpFolderIsMadeOnFirstUse) {
  Child child = Run({"null-write", m_sRoot + "/state/wyx"});
  ASSERT_TRUE(WIFSIGNALED(child.iStatus));
  EXPECT_EQ(WTERMSIG(child.iStatus), SIGSEGV);
  // The child got an absolute path here, so its working folder plays no part in where the dump
  // goes.
  EXPECT_EQ(1u, Dumps(m_sRoot + "/state/wyx").size()) << ChildLog();
  for (const char* folder : {"/state", "/state/wyx"})
    EXPECT_EQ(fs::perms::owner_all, fs::status(m_sRoot + folder).permissions() & fs::perms::all) << folder;
  EXPECT_TRUE(Dumps(m_sRoot).empty());
}

TEST_F(CrashDumpFixture, ExistingLinkWithTheDumpNameIsNotFollowed) {
  const std::time_t fixed = 1700000000;
  const std::string target = m_sRoot + "/victim";
  { std::ofstream(target) << "keep"; }
  // The link occupies the exact name the child will try first. The child must leave the target's
  // text alone and move on to the "-1" name, as it does for an ordinary file.
  fs::create_symlink(target, m_sRoot + "/" + NameFor(fixed) + ".dmp");
  Child child = Run({"null-write", "..", std::to_string(fixed)});
  ASSERT_TRUE(WIFSIGNALED(child.iStatus));
  EXPECT_EQ(ReadFile(target), "keep");
  EXPECT_TRUE(fs::is_regular_file(m_sRoot + "/" + NameFor(fixed) + "-1.dmp"));
}

// --- in-process checks of the installation ---------------------------------

struct CapturedOutput {
  std::string sText;
  // The hook takes a plain function and a user pointer, so this is static and gets its object back
  // through `user`. Text is appended, so messages from several calls can be searched together.
  static void Hook(const char* text, void* user) { static_cast<CapturedOutput*>(user)->sText += text; }
};

TEST(CrashInstall, RejectsMissingOrOverlongDirectory) {
  CapturedOutput captured;
  Platform::SetDebugOutputHook(&CapturedOutput::Hook, &captured);
  EXPECT_FALSE(Platform::InstallCrashHandler(nullptr));
  EXPECT_FALSE(Platform::InstallCrashHandler(""));
  EXPECT_FALSE(Platform::InstallCrashHandler(std::string(5000, 'a').c_str()));
  // The hook must be cleared before `captured` is destroyed, or later output would write through a
  // dangling pointer. The checks above are EXPECT and not ASSERT so that a failure cannot skip
  // this line.
  Platform::SetDebugOutputHook(nullptr, nullptr);
  EXPECT_FALSE(Platform::IsCrashHandlerInstalled());
  EXPECT_NE(captured.sText.find("->ERROR: no dump directory\n"), std::string::npos) << captured.sText;
  EXPECT_NE(captured.sText.find("->ERROR: dump directory path too long\n"), std::string::npos);
}

// A thread may already have an alternate stack (sanitizers give every thread
// one); it is kept. Otherwise it gets its own of at least 64 KiB.
void ExpectPreparedStack(const stack_t& before, const stack_t& after) {
  EXPECT_FALSE(after.ss_flags & SS_DISABLE);
  if (before.ss_flags & SS_DISABLE) {
    EXPECT_GE(after.ss_size, 64u * 1024u);
  } else {
    EXPECT_EQ(after.ss_sp, before.ss_sp);
  }
}

TEST(CrashInstall, InstallsOnAlternateStackAndRemoveRestoresPrevious) {
  const int signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
  struct sigaction before[5];
  // A null new action makes sigaction report the current one without changing it. This has to
  // happen before the install, as it is the state that removal is compared with.
  for (int i = 0; i < 5; ++i) ::sigaction(signals[i], nullptr, &before[i]);

  stack_t altBefore;
  ASSERT_EQ(::sigaltstack(nullptr, &altBefore), 0);
  ASSERT_TRUE(Platform::InstallCrashHandler("."));
  EXPECT_TRUE(Platform::IsCrashHandlerInstalled());
  for (int sig : signals) {
    struct sigaction now;
    ::sigaction(sig, nullptr, &now);
    EXPECT_TRUE(now.sa_flags & SA_SIGINFO) << sig;
    // SA_ONSTACK makes the handler run on the alternate stack. After a stack overflow there is no
    // room left on the normal one to run it.
    EXPECT_TRUE(now.sa_flags & SA_ONSTACK) << sig;
    EXPECT_NE(now.sa_handler, SIG_DFL) << sig;
    EXPECT_NE(now.sa_handler, SIG_IGN) << sig;
  }
  stack_t alt;
  ASSERT_EQ(::sigaltstack(nullptr, &alt), 0);
  ExpectPreparedStack(altBefore, alt);

  Platform::RemoveCrashHandler();
  EXPECT_FALSE(Platform::IsCrashHandlerInstalled());
  for (int i = 0; i < 5; ++i) {
    struct sigaction now;
    ::sigaction(signals[i], nullptr, &now);
    EXPECT_EQ(reinterpret_cast<void*>(now.sa_handler), reinterpret_cast<void*>(before[i].sa_handler));
  }
}

TEST(CrashInstall, EachPreparedThreadGetsItsOwnAlternateStack) {
  stack_t before[2], after[2], again[2], unprepared;
  // `prepared` counts all three threads, while `checked` is the single release that the main
  // thread gives once they have recorded their stacks.
  std::latch prepared(3), checked(1);
  auto body = [&](int i) {
    ::sigaltstack(nullptr, &before[i]);
    EXPECT_TRUE(Platform::PrepareThreadForCrashes());
    ::sigaltstack(nullptr, &after[i]);
    EXPECT_TRUE(Platform::PrepareThreadForCrashes());  // a second call keeps the stack
    ::sigaltstack(nullptr, &again[i]);
    prepared.count_down();
    checked.wait();  // both stay alive while the others look
  };
  std::thread a(body, 0);
  std::thread b(body, 1);
  std::thread c([&] {
    ::sigaltstack(nullptr, &unprepared);
    prepared.count_down();
    checked.wait();
  });
  // All three threads are alive at this point, so none of the recorded stack addresses can be a
  // reused one.
  prepared.wait();
  checked.count_down();
  a.join();
  b.join();
  c.join();
  for (int i = 0; i < 2; ++i) {
    ExpectPreparedStack(before[i], after[i]);
    EXPECT_EQ(again[i].ss_sp, after[i].ss_sp);
  }
  EXPECT_NE(after[0].ss_sp, after[1].ss_sp);
  // Preparing one thread sets up nothing for another.
  if (!(unprepared.ss_flags & SS_DISABLE)) {
    EXPECT_NE(unprepared.ss_sp, after[0].ss_sp);
    EXPECT_NE(unprepared.ss_sp, after[1].ss_sp);
  }
}

TEST_F(CrashDumpFixture, WriteCrashDumpWorksOutsideTheHandler) {
  // The trailing slash checks that a folder given with one still yields a dump directly in the
  // root. The later call passes the same folder without it.
  ASSERT_TRUE(CrashTestWriteDumpDirectly(m_sRoot + "/"));
  std::vector<std::string> dumps = Dumps(m_sRoot);
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_EQ(dumps[0], NameFor(86400 * 365) + ".dmp");
  const std::string dump = ReadFile(m_sRoot + "/" + dumps[0]);
  EXPECT_NE(dump.find("signal: 6 SIGABRT\ncode: -6 SI_TKILL\n"), std::string::npos) << dump.substr(0, 300);
  EXPECT_NE(dump.find("registers:\n  (no context)\n"), std::string::npos);
  EXPECT_NE(Section(dump, "backtrace:", "memory map:").find("CrashTestWriteDumpDirectly"), std::string::npos);
  // The writer released its lock: a second dump can follow.
  ASSERT_TRUE(CrashTestWriteDumpDirectly(m_sRoot));
  // Both calls use the same fixed time, so a count of two also shows that the second dump did not
  // replace the first.
  EXPECT_EQ(Dumps(m_sRoot).size(), 2u);
}

}  // namespace
