// The software rasterizer's thread count is chosen before the process's first
// GL display, through the device creation the program uses: each case runs
// in a fresh process (a display, once open, keeps the count it started with)
// and counts the rasterizer's threads by their names.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "D3D9TestUtil.h"
#include "platform/os/Os.h"
#include "platform/os/RasterizerThreads.h"
#include "support/RasterizerThreadCount.h"

namespace D3D9Test {
namespace RasterizerThreadsTests {
namespace {

// Set for the child processes: they skip the parent's own look at the driver.
constexpr const char* kChildVariable = "CORVANE_RASTERIZER_THREADS_CHILD";

// Makes a device the way the program does and writes what the process has:
// the variable and the rasterizer threads once they number `expected` (they
// name themselves when they start), or at the end of the wait.
[[noreturn]] void MakeDeviceAndReport(const char* value, int expected) {
    if (value)
        ::setenv("LP_NUM_THREADS", value, 1);
    else
        ::unsetenv("LP_NUM_THREADS");
    Ref<IDirect3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::OpenGL));
    Ref<IDirect3DDevice9> device;
    D3DPRESENT_PARAMETERS params = OffscreenParameters(16, 16);
    if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, CREATE_FLAGS, &params, device.Out()))) {
        std::fprintf(stderr, "no GL device\n");
        ::_exit(1);
    }
    const int threads = CorvaneTest::WaitForRasterizerThreads(expected);
    const char* now = std::getenv("LP_NUM_THREADS");
    std::fprintf(stderr, "LP_NUM_THREADS=%s, %d rasterizer threads\n", now ? now : "(unset)", threads);
    ::_exit(0);
}

bool SoftwareRasterizer() {
    Ref<IDirect3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::OpenGL));
    D3DADAPTER_IDENTIFIER9 identifier{};
    return d3d && SUCCEEDED(d3d->GetAdapterIdentifier(0, 0, &identifier)) &&
           std::strstr(identifier.Description, "llvmpipe") != nullptr;
}

TEST(RasterizerThreads, AreChosenBeforeTheFirstDisplayUnlessTheUserSetThem) {
    if (!std::getenv(kChildVariable)) {
        LogCapture quiet;
        if (!SoftwareRasterizer()) GTEST_SKIP() << "the GL is not Mesa's software rasterizer";
    }
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const int chosen = int(Platform::RasterizerThreadsForCores(Platform::GetProcessorCount()));
    struct Case {
        const char* value;  // null: unset
        int threads;
    };
    const Case cases[] = {{nullptr, chosen}, {"", chosen}, {"3", 3}, {"1", 1}};
    ::setenv(kChildVariable, "1", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? std::string("LP_NUM_THREADS=") + c.value : std::string("LP_NUM_THREADS unset"));
        const std::string expected = "LP_NUM_THREADS=" + (c.value && *c.value ? std::string(c.value) : std::to_string(chosen)) +
                                     ", " + std::to_string(c.threads) + " rasterizer threads\n";
        EXPECT_EXIT(MakeDeviceAndReport(c.value, c.threads), ::testing::ExitedWithCode(0), expected);
    }
    ::unsetenv(kChildVariable);
}

}  // namespace
}  // namespace RasterizerThreadsTests
}  // namespace D3D9Test
