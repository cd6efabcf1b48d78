// Compiles in the helper process: the same results as in-process compiles, and
// a compiler crash on malformed text costs only that compile.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3dx/CompilerProcess.h"
#include "platform/d3dx/ShaderCompiler.h"
#include "platform/os/Os.h"

namespace {

using namespace Platform::D3DX;

// A valid shader, so a failed compile of it tells of the helper or a cancel and not of the text;
// the tests build it for both ps_3_0 and ps_2_0.
const char* const kPixel = "float4 c : register(c3);\nfloat4 main() : COLOR0 { return c * 2; }\n";

// Passes no macros and always enters at "main"; a test that needs macros calls
// CompileShaderIsolated itself.
bool Isolated(const std::string& text, const char* profile, std::vector<uint32_t>& code, std::string& messages) {
  return CompileShaderIsolated(text.c_str(), text.size(), nullptr, "main", profile, code, messages);
}

TEST(CompilerProcess, GivesTheSameCodeAndMessagesAsTheInProcessCompiler) {
  ASSERT_FALSE(GetCompilerHelperPath().empty());
  std::vector<uint32_t> isolated, direct;
  std::string m1, m2;
  ASSERT_TRUE(Isolated(kPixel, "ps_3_0", isolated, m1)) << m1;
  ASSERT_TRUE(CompileShader(kPixel, std::strlen(kPixel), nullptr, "main", "ps_3_0", direct, m2)) << m2;
  EXPECT_EQ(direct, isolated);
  const std::string broken = "float4 main() : COLOR0 {\n return undefinedName; }\n";
  // `isolated` still holds the code of the good compile above, so finding it empty afterwards
  // shows that a failed compile clears its output.
  EXPECT_FALSE(Isolated(broken, "ps_3_0", isolated, m1));
  EXPECT_TRUE(isolated.empty());
  EXPECT_NE(std::string::npos, m1.find("memory(2,")) << m1;
  EXPECT_NE(std::string::npos, m1.find("undefinedName")) << m1;
}

TEST(CompilerProcess, MacrosReachTheHelper) {
  const std::string text = "float4 main() : COLOR0 { return VALUE; }\n";
  // The pair of nulls ends the list. EMPTY has a name but a null value, so it must not be taken
  // for the end or break the compile.
  const ShaderMacro macros[] = {{"VALUE", "float4(1, 0, 0, 1)"}, {"EMPTY", nullptr}, {nullptr, nullptr}};
  std::vector<uint32_t> code;
  std::string messages;
  EXPECT_TRUE(CompileShaderIsolated(text.c_str(), text.size(), macros, "main", "ps_2_0", code, messages)) << messages;
  // The same text without macros has to fail, which proves that VALUE came from the list.
  EXPECT_FALSE(CompileShaderIsolated(text.c_str(), text.size(), nullptr, "main", "ps_2_0", code, messages));
}

// Debian's glslang 12 crashes on these texts; the program must not.
TEST(CompilerProcess, ACompilerCrashIsThatCompilesErrorAndTheNextCompileWorks) {
  // The struct's name is declared again as a variable.
  const char* const crashers[] = {
      "struct S { float4 p; }; float4 S;\nfloat4 main() : COLOR0 { return 0; }\n",
  };
  for (const char* crasher : crashers) {
    const uint32_t startsBefore = GetCompilerHelperStarts();
    std::vector<uint32_t> code;
    std::string messages;
    EXPECT_FALSE(Isolated(crasher, "ps_3_0", code, messages));
    EXPECT_TRUE(code.empty());
    EXPECT_NE(std::string::npos, messages.find("error: shader compiler helper stopped")) << messages;
    // The next compile works, in a new helper.
    EXPECT_TRUE(Isolated(kPixel, "ps_3_0", code, messages)) << messages;
    // Only "greater" is certain: if the crash hits an idle helper, the next compile's start adds
    // one; if the crashing compile had to start its own, the count rises by two.
    EXPECT_GT(GetCompilerHelperStarts(), startsBefore);
  }
}

TEST(CompilerProcess, ConcurrentCallersEachGetTheirOwnHelper) {
  std::vector<std::thread> threads;
  // Each thread writes only its own element and the vector never grows, so no lock is needed. The
  // elements are ints because neighbours in a vector<bool> may share a byte.
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i) {
    // `i` is copied because the loop goes on changing it; `ok` may be a reference because the
    // threads are joined before it goes away.
    threads.emplace_back([i, &ok] {
      const std::string text = "float4 main() : COLOR0 { return float4(" + std::to_string(i) + ", 0, 0, 1); }\n";
      for (int n = 0; n < 3; ++n) {
        std::vector<uint32_t> code;
        std::string messages;
        if (Isolated(text, "ps_3_0", code, messages)) ++ok[i];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Three good compiles in each of four threads give {3, 3, 3, 3}; a lower number tells which
  // thread had a failure.
  EXPECT_EQ(std::vector<int>(4, 3), ok);
}

TEST(CompilerProcess, AMissingHelperIsAnErrorNotAnInProcessCompile) {
  SetCompilerHelperPath("/nonexistent/corvane_shaderc");
  // A helper still idle from an earlier test could serve the compile without the path ever being
  // used.
  StopCompilerHelpers();
  std::vector<uint32_t> code;
  std::string messages;
  const char* saved = std::getenv("CORVANE_SHADER_COMPILER");
  // Copied before setenv, which may invalidate the pointer getenv returned.
  std::string savedValue = saved ? saved : "";
  ::setenv("CORVANE_SHADER_COMPILER", "/nonexistent/corvane_shaderc", 1);
  // The text is valid, so a silent fall back to the in-process compiler would succeed here and be
  // noticed.
  EXPECT_FALSE(Isolated(kPixel, "ps_3_0", code, messages));
  EXPECT_NE(std::string::npos, messages.find("cannot be started")) << messages;
  if (saved)
    ::setenv("CORVANE_SHADER_COMPILER", savedValue.c_str(), 1);
  else
    ::unsetenv("CORVANE_SHADER_COMPILER");
  SetCompilerHelperPath(nullptr);
  EXPECT_TRUE(Isolated(kPixel, "ps_3_0", code, messages)) << messages;
}

// Helpers started ahead wait idle (warmed up) and serve the next compiles:
// those start none of their own, and topping up again starts none either.
TEST(CompilerProcess, HelpersStartedAheadServeTheNextCompiles) {
  // Starting from no idle helpers makes the counts below exact.
  StopCompilerHelpers();
  const uint32_t before = GetCompilerHelperStarts();
  EXPECT_EQ(2u, StartCompilerHelpersAhead(2));
  EXPECT_EQ(before + 2, GetCompilerHelperStarts());
  std::vector<uint32_t> code;
  std::string messages;
  // The two compiles run one after the other, so neither needs a helper beyond the two started
  // ahead.
  EXPECT_TRUE(Isolated(kPixel, "ps_3_0", code, messages)) << messages;
  EXPECT_TRUE(Isolated(kPixel, "ps_2_0", code, messages)) << messages;
  EXPECT_EQ(before + 2, GetCompilerHelperStarts()) << "a compile started a helper of its own";
  // The argument is how many should be ready, not how many to add: with two idle, asking for 2
  // starts none and asking for 3 starts one.
  EXPECT_EQ(0u, StartCompilerHelpersAhead(2));
  EXPECT_EQ(1u, StartCompilerHelpersAhead(3));
  // A compile gives the same code from a warmed helper as in the process.
  std::vector<uint32_t> direct;
  ASSERT_TRUE(Isolated(kPixel, "ps_3_0", code, messages)) << messages;
  ASSERT_TRUE(CompileShader(kPixel, std::strlen(kPixel), nullptr, "main", "ps_3_0", direct, messages)) << messages;
  EXPECT_EQ(direct, code);
  StopCompilerHelpers();
}

TEST(CompilerProcess, NoHelperStartsAheadWhereThereIsNone) {
  StopCompilerHelpers();
  SetCompilerHelperPath("/nonexistent/corvane_shaderc");
  const char* saved = std::getenv("CORVANE_SHADER_COMPILER");
  const std::string savedValue = saved ? saved : "";
  ::setenv("CORVANE_SHADER_COMPILER", "/nonexistent/corvane_shaderc", 1);
  EXPECT_EQ(0u, StartCompilerHelpersAhead(2));
  if (saved)
    ::setenv("CORVANE_SHADER_COMPILER", savedValue.c_str(), 1);
  else
    ::unsetenv("CORVANE_SHADER_COMPILER");
  SetCompilerHelperPath(nullptr);
  std::vector<uint32_t> code;
  std::string messages;
  EXPECT_TRUE(Isolated(kPixel, "ps_3_0", code, messages)) << messages;
}

// A compile run on a thread, and whether it has returned.
struct CompileOnAThread {
  // Atomic because the test reads it while the thread runs. `ok` and `messages` are plain, so they
  // may be read only after the join.
  std::atomic<bool> done{false};
  // Starts as true, so a false seen later must come from the compile.
  bool ok = true;
  std::string messages;
  std::thread thread;
  CompileOnAThread() {
    // The thread keeps `this`, so the object must stay in place until `thread` is joined;
    // destroying a joinable std::thread ends the program.
    thread = std::thread([this] {
      std::vector<uint32_t> code;
      ok = Isolated(kPixel, "ps_3_0", code, messages);
      done = true;
    });
  }
};

struct CancelCase {
  const char* what;
  void (*cancel)();
  void (*takeBack)();
};

// The program's end or a quit signal cancels compiles: one waiting for a
// helper that does not answer ends at once without code (its helper ended),
// a new one asks no helper, and once the request is taken back compiles work
// again.
TEST(CompilerProcess, ACancelEndsACompileWaitingForItsHelper) {
  char folder[] = "/tmp/compiler-cancel-XXXXXX";
  // mkdtemp writes the final name over the X's, so `folder` has to be a writable array.
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string silent = std::string(folder) + "/silent";
  {
    // The inner block closes the file, and so writes it out, before it is made executable and run.
    std::ofstream script(silent);
    // With exec, sleep takes over the shell's process, so ending the helper leaves no child
    // behind.
    script << "#!/bin/sh\nexec sleep 600\n";
  }
  ASSERT_EQ(0, ::chmod(silent.c_str(), 0700));
  const char* saved = std::getenv("CORVANE_SHADER_COMPILER");
  const std::string savedValue = saved ? saved : "";
  const CancelCase cases[] = {
      {"the program's end", [] { CancelIsolatedCompiles(true); }, [] { CancelIsolatedCompiles(false); }},
      {"a quit signal",
       [] {
         // The handler must be in place before the raise, or SIGTERM's default action would end
         // the test program.
         Platform::InstallQuitSignals();
         ::raise(SIGTERM);
       },
       [] {
         Platform::ClearQuitRequest();
         ::signal(SIGTERM, SIG_DFL);
         ::signal(SIGINT, SIG_DFL);
       }},
  };
  for (const CancelCase& c : cases) {
    // With no idle helper left, the compile has to start the silent script.
    StopCompilerHelpers();
    ::setenv("CORVANE_SHADER_COMPILER", silent.c_str(), 1);
    // As long as the script's sleep, so neither the timeout nor the script's own end can pass for
    // the cancel within the 300 s allowed below.
    SetCompilerHelperTimeout(600);
    const uint32_t before = GetCompilerHelperStarts();
    CompileOnAThread compile;
    // The compile waits for the silent helper's answer.
    const auto start = std::chrono::steady_clock::now();
    while (GetCompilerHelperStarts() == before && std::chrono::steady_clock::now() - start < std::chrono::seconds(30))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The count shows that the helper was started; the pause gives the compile time to begin
    // waiting for its answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(compile.done) << c.what << ": the silent helper answered";
    c.cancel();
    EXPECT_TRUE(IsolatedCompilesCancelled()) << c.what;
    const auto cancelledAt = std::chrono::steady_clock::now();
    compile.thread.join();
    // Not the helper's timeout (600 s) that ended it.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(300)) << c.what;
    EXPECT_FALSE(compile.ok) << c.what;
    EXPECT_NE(std::string::npos, compile.messages.find("cancelled")) << c.what << ": " << compile.messages;
    // Taken while the cancel still holds, so the next compile must fail without raising it.
    const uint32_t starts = GetCompilerHelperStarts();
    std::vector<uint32_t> code;
    std::string messages;
    EXPECT_FALSE(Isolated(kPixel, "ps_3_0", code, messages)) << c.what;
    EXPECT_NE(std::string::npos, messages.find("cancelled")) << c.what << ": " << messages;
    EXPECT_EQ(starts, GetCompilerHelperStarts()) << c.what << ": a cancelled compile started a helper";
    c.takeBack();
    EXPECT_FALSE(IsolatedCompilesCancelled()) << c.what;
    // The short timeout and the variable are put back inside the loop, because the compile that
    // ends each round needs the real helper.
    SetCompilerHelperTimeout(30);
    if (saved)
      ::setenv("CORVANE_SHADER_COMPILER", savedValue.c_str(), 1);
    else
      ::unsetenv("CORVANE_SHADER_COMPILER");
    EXPECT_TRUE(Isolated(kPixel, "ps_3_0", code, messages)) << c.what << ": " << messages;
  }
  // The result is kept only to avoid an unused-result warning; a failed clean-up does not fail the
  // test.
  [[maybe_unused]] int r = std::system(("rm -rf '" + std::string(folder) + "'").c_str());
}

TEST(CompilerProcess, CompilerVersionIsStable) {
  // Two calls in one process must agree, and zero is not accepted as a version.
  EXPECT_EQ(GetCompilerVersion(), GetCompilerVersion());
  EXPECT_NE(0u, GetCompilerVersion());
}

}  // namespace
