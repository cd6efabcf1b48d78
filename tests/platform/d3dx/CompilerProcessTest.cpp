// Compiles in the helper process: the same results as in-process compiles, and
// a compiler crash on malformed text costs only that compile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3dx/CompilerProcess.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace {

using namespace Platform::D3DX;

const char* const kPixel = "float4 c : register(c3);\nfloat4 main() : COLOR0 { return c * 2; }\n";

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
  EXPECT_FALSE(Isolated(broken, "ps_3_0", isolated, m1));
  EXPECT_TRUE(isolated.empty());
  EXPECT_NE(std::string::npos, m1.find("memory(2,")) << m1;
  EXPECT_NE(std::string::npos, m1.find("undefinedName")) << m1;
}

TEST(CompilerProcess, MacrosReachTheHelper) {
  const std::string text = "float4 main() : COLOR0 { return VALUE; }\n";
  const ShaderMacro macros[] = {{"VALUE", "float4(1, 0, 0, 1)"}, {"EMPTY", nullptr}, {nullptr, nullptr}};
  std::vector<uint32_t> code;
  std::string messages;
  EXPECT_TRUE(CompileShaderIsolated(text.c_str(), text.size(), macros, "main", "ps_2_0", code, messages)) << messages;
  EXPECT_FALSE(CompileShaderIsolated(text.c_str(), text.size(), nullptr, "main", "ps_2_0", code, messages));
}

// Debian's glslang 12 crashes on these texts; the program must not.
TEST(CompilerProcess, ACompilerCrashIsThatCompilesErrorAndTheNextCompileWorks) {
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
    EXPECT_GT(GetCompilerHelperStarts(), startsBefore);
  }
}

TEST(CompilerProcess, ConcurrentCallersEachGetTheirOwnHelper) {
  std::vector<std::thread> threads;
  std::vector<int> ok(4, 0);
  for (int i = 0; i < 4; ++i) {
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
  EXPECT_EQ(std::vector<int>(4, 3), ok);
}

TEST(CompilerProcess, AMissingHelperIsAnErrorNotAnInProcessCompile) {
  SetCompilerHelperPath("/nonexistent/corvane_shaderc");
  StopCompilerHelpers();
  std::vector<uint32_t> code;
  std::string messages;
  const char* saved = std::getenv("CORVANE_SHADER_COMPILER");
  std::string savedValue = saved ? saved : "";
  ::setenv("CORVANE_SHADER_COMPILER", "/nonexistent/corvane_shaderc", 1);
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
  StopCompilerHelpers();
  const uint32_t before = GetCompilerHelperStarts();
  EXPECT_EQ(2u, StartCompilerHelpersAhead(2));
  EXPECT_EQ(before + 2, GetCompilerHelperStarts());
  std::vector<uint32_t> code;
  std::string messages;
  EXPECT_TRUE(Isolated(kPixel, "ps_3_0", code, messages)) << messages;
  EXPECT_TRUE(Isolated(kPixel, "ps_2_0", code, messages)) << messages;
  EXPECT_EQ(before + 2, GetCompilerHelperStarts()) << "a compile started a helper of its own";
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

TEST(CompilerProcess, CompilerVersionIsStable) {
  EXPECT_EQ(GetCompilerVersion(), GetCompilerVersion());
  EXPECT_NE(0u, GetCompilerVersion());
}

}  // namespace
