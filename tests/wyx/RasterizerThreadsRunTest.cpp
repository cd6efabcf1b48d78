// The game chooses the software rasterizer's thread count as it starts, by
// the processors it may run on, unless LP_NUM_THREADS is given; the device's
// rasterizer runs as many threads, and the choice is logged once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "ConsoleProgram.h"
#include "host/Waits.h"
#include "platform/d3d9/D3D9.h"
#include "platform/os/Os.h"
#include "platform/os/RasterizerThreads.h"
#include "support/RasterizerThreadCount.h"

namespace RasterizerThreadsRunTests {
namespace {

using namespace CorvaneTest;

// The adapter's description names the GL renderer behind the Direct3D object, so a search for
// Mesa's software driver name settles it. A failed creation or query also gives false, and the
// test is then skipped, not failed.
bool SoftwareRasterizer() {
  using namespace Platform::D3D9;
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::OpenGL);
  if (!d3d) return false;
  D3DADAPTER_IDENTIFIER9 identifier{};
  const bool software =
      SUCCEEDED(d3d->GetAdapterIdentifier(0, 0, &identifier)) && std::strstr(identifier.Description, "llvmpipe");
  d3d->Release();
  return software;
}

// The search resumes one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(WyxRasterizerThreads, TheGameChoosesTheCountUnlessItIsGiven) {
  if (!SoftwareRasterizer()) GTEST_SKIP() << "the GL is not Mesa's software rasterizer";
  const uint32_t cores = Platform::GetProcessorCount();
  const int chosen = int(Platform::RasterizerThreadsForCores(cores));
  const std::string line = "Platform::ChooseRasterizerThreads->INFO: " + std::to_string(chosen) +
                           " software rasterizer threads for " + std::to_string(cores) + " processors";
  struct Case {
    const char* entry;  // an empty value counts as none
    int threads;
    bool logged;
  };
  // Where the chosen count is itself 3, the thread counts cannot tell the two cases apart; only
  // the logged flag does.
  const Case cases[] = {{"LP_NUM_THREADS=", chosen, true}, {"LP_NUM_THREADS=3", 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ProgramWithConsole program;
    ASSERT_FALSE(program.Folder().empty());
    ASSERT_TRUE(program.Start({c.entry}));
    // Waiting for the threads comes before the log is copied, so the copy is not taken while the
    // program is still starting.
    const int threads = WaitForRasterizerThreads(c.threads, program.Pid(), std::chrono::seconds(60));
    const std::string errors = program.Errors();
    EXPECT_EQ(c.threads, threads) << errors;
    // The bare function name also catches a line with other numbers, which the full line below
    // would miss.
    EXPECT_EQ(c.logged ? 1u : 0u, Count(errors, "ChooseRasterizerThreads")) << errors;
    if (c.logged) {
      EXPECT_EQ(1u, Count(errors, line)) << errors;
    }
    // The log is read afresh here, since the earlier copy lacks what the shut-down wrote.
    EXPECT_EQ(program.Stop(30000), 0) << program.Errors();
  }
}

}  // namespace
}  // namespace RasterizerThreadsRunTests
