// The window path: a device on an SDL window's GL context (SDL's offscreen
// driver, so no display is needed) takes its back-buffer size from the
// window and presents upside down into the window's framebuffer, whose row 0
// is the bottom row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include "D3D9TestUtil.h"
#include "platform/d3d9/GLBackend.h"

namespace D3D9Test {
namespace {

// A device on a new 48 x 32 SDL window; "missing" says why there is none.
struct WindowDevice {
    explicit WindowDevice(D3DFORMAT format) {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            missing = std::string("no SDL video: ") + SDL_GetError();
            return;
        }
        video = true;
        window = SDL_CreateWindow("d3d9 test", 0, 0, W, H, SDL_WINDOW_OPENGL);
        if (!window) {
            missing = std::string("no GL window: ") + SDL_GetError();
            return;
        }
        params = OffscreenParameters(0, 0);  // the window's size
        params.BackBufferFormat = format;
        params.hDeviceWindow = window;
        params.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, CREATE_FLAGS, &params, device.Out())))
            missing = "no GL context on the SDL window: " + log.All();
    }
    ~WindowDevice() {
        device.Reset();
        d3d.Reset();
        if (window) SDL_DestroyWindow(window);
        if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    static constexpr int W = 48, H = 32;
    LogCapture log;
    Ref<IDirect3D9> d3d{Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::OpenGL)};
    Ref<IDirect3DDevice9> device;
    D3DPRESENT_PARAMETERS params{};
    SDL_Window* window = nullptr;
    bool video = false;
    std::string missing;
};

TEST(GLWindowDevice, PresentsFlippedIntoTheWindow) {
    WindowDevice on(D3DFMT_X8R8G8B8);
    if (!on.missing.empty()) GTEST_SKIP() << on.missing;
    IDirect3DDevice9* device = on.device.Get();
    EXPECT_EQ(48u, on.params.BackBufferWidth);
    EXPECT_EQ(32u, on.params.BackBufferHeight);
    RECT top{0, 0, 48, 8};
    ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0));
    ASSERT_EQ(D3D_OK, device->Clear(1, &top, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0));
    ASSERT_EQ(D3D_OK, device->Present(nullptr, nullptr, nullptr, nullptr));
    // The window surface is single-buffered here: read what the present left in it.
    uint8_t bottom[4] = {}, topRow[4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadPixels(4, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, bottom);
    glReadPixels(4, 31, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, topRow);
    EXPECT_EQ(0, bottom[0]);
    EXPECT_EQ(255, bottom[2]);  // the image's bottom rows are blue
    EXPECT_EQ(255, topRow[0]);  // its top rows red
    EXPECT_EQ(0, topRow[2]);
    EXPECT_EQ(0u, on.log.Errors()) << on.log.All();
}

// Every pixel of the window shows the back buffer's pixel, rows turned over,
// whichever display format and storage the back buffer has, also when the
// present moves its pixels into the other storage.
TEST(GLWindowDevice, PresentShowsEveryPixelOfTheBackBuffer) {
    using Storage = GLBackend::BackBufferStorage;
    constexpr int W = WindowDevice::W, H = WindowDevice::H;
    struct Fill {
        RECT rect;
        D3DCOLOR color;
    };
    const Fill fills[] = {{{0, 0, W, H}, 0xFF0000FFu},      {{0, 0, 24, 16}, 0xFFFF0000u},
                          {{24, 16, W, H}, 0xFF00FF00u},    {{0, 0, W, 1}, 0x00FFFFFFu},
                          {{W - 1, 0, W, H}, 0x80808080u},  {{5, H - 1, 6, H}, 0xFF123456u}};
    const struct {
        D3DFORMAT format;
        Storage created, presented;
        const char* name;
    } cases[] = {
        {D3DFMT_X8R8G8B8, Storage::WindowOrder, Storage::WindowOrder, "X8R8G8B8 in the window's order"},
        {D3DFMT_A8R8G8B8, Storage::WindowOrder, Storage::WindowOrder, "A8R8G8B8 in the window's order"},
        {D3DFMT_X8R8G8B8, Storage::OwnFormat, Storage::OwnFormat, "X8R8G8B8 in its own format"},
        {D3DFMT_A8R8G8B8, Storage::OwnFormat, Storage::OwnFormat, "A8R8G8B8 in its own format"},
        {D3DFMT_X8R8G8B8, Storage::WindowOrder, Storage::OwnFormat, "X8R8G8B8 moved into its own format"},
        {D3DFMT_X8R8G8B8, Storage::OwnFormat, Storage::WindowOrder, "X8R8G8B8 moved into the window's order"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GLBackend::SetBackBufferStorage(c.created);
        WindowDevice on(c.format);
        if (!on.missing.empty()) {
            GLBackend::SetBackBufferStorage(Storage::WindowOrder);
            GTEST_SKIP() << on.missing;
        }
        uint32_t expected[H][W];
        for (const Fill& fill : fills) {
            ASSERT_EQ(D3D_OK, on.device->Clear(1, &fill.rect, D3DCLEAR_TARGET, fill.color, 1.0f, 0));
            for (LONG y = fill.rect.top; y < fill.rect.bottom; ++y)
                for (LONG x = fill.rect.left; x < fill.rect.right; ++x) expected[y][x] = fill.color & 0xFFFFFFu;
        }
        GLBackend::SetBackBufferStorage(c.presented);
        const HRESULT presented = on.device->Present(nullptr, nullptr, nullptr, nullptr);
        GLBackend::SetBackBufferStorage(Storage::WindowOrder);
        ASSERT_EQ(D3D_OK, presented);
        std::vector<uint8_t> shown(size_t(W) * H * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, shown.data());
        int wrong = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const uint8_t* p = &shown[(size_t(H - 1 - y) * W + size_t(x)) * 4];  // GL's row 0 is the bottom
                const uint32_t rgb = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                if (rgb != expected[y][x] && wrong++ < 5)
                    ADD_FAILURE() << "pixel (" << x << "," << y << ") shows 0x" << std::hex << rgb << ", expected 0x"
                                  << expected[y][x];
            }
        EXPECT_EQ(0, wrong);
        EXPECT_EQ(0u, on.log.Errors()) << on.log.All();
    }
}

}  // namespace
}  // namespace D3D9Test
