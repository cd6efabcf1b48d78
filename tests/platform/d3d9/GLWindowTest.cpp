// The window path: a device on an SDL window's GL context (SDL's offscreen
// driver, so no display is needed) takes its back-buffer size from the
// window and presents upside down into the window's framebuffer, whose row 0
// is the bottom row.
#include <gtest/gtest.h>

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include "D3D9TestUtil.h"

namespace D3D9Test {
namespace {

TEST(GLWindowDevice, PresentsFlippedIntoTheWindow) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) GTEST_SKIP() << "no SDL video: " << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("d3d9 test", 0, 0, 48, 32, SDL_WINDOW_OPENGL);
    if (!window) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        GTEST_SKIP() << "no GL window: " << SDL_GetError();
    }
    {
        LogCapture log;
        Ref<IDirect3D9> d3d(Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::OpenGL));
        Ref<IDirect3DDevice9> device;
        D3DPRESENT_PARAMETERS params = OffscreenParameters(0, 0);  // the window's size
        params.hDeviceWindow = window;
        params.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        if (!d3d || FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, CREATE_FLAGS, &params, device.Out()))) {
            SDL_DestroyWindow(window);
            SDL_QuitSubSystem(SDL_INIT_VIDEO);
            GTEST_SKIP() << "no GL context on the SDL window: " << log.All();
        }
        EXPECT_EQ(48u, params.BackBufferWidth);
        EXPECT_EQ(32u, params.BackBufferHeight);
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
        EXPECT_EQ(0u, log.Errors()) << log.All();
    }
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
}  // namespace D3D9Test
