// The GL device keeps a per-thread record of the context it made current and
// asks EGL only where other code may have switched contexts: at BeginScene and
// outside scenes. These tests switch contexts where an application may, and
// where a second device does, and check that every clear lands in its own
// device's target and nowhere else.
#include <gtest/gtest.h>

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include "D3D9TestUtil.h"

namespace D3D9Test {
namespace GLContextTests {
namespace {

constexpr uint32_t RED = 0xFFFF0000u, GREEN = 0xFF00FF00u, BLUE = 0xFF0000FFu;
constexpr UINT SIZE = 8;

// A context of the application's own (EGL surfaceless) with a small
// framebuffer cleared green: the layer must never draw into it.
class ApplicationContext {
public:
    bool Create() {
        auto getDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getDisplay) return false;
        m_display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (m_display == EGL_NO_DISPLAY || !eglInitialize(m_display, nullptr, nullptr)) return false;
        eglBindAPI(EGL_OPENGL_API);
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        m_context = eglCreateContext(m_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (m_context == EGL_NO_CONTEXT || !MakeCurrent()) return false;
        glCreateRenderbuffers(1, &m_renderbuffer);
        glNamedRenderbufferStorage(m_renderbuffer, GL_RGBA8, SIZE, SIZE);
        glCreateFramebuffers(1, &m_framebuffer);
        glNamedFramebufferRenderbuffer(m_framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_renderbuffer);
        const float green[4] = {0, 1, 0, 1};
        glClearNamedFramebufferfv(m_framebuffer, GL_COLOR, 0, green);
        return glGetError() == GL_NO_ERROR;
    }

    ~ApplicationContext() {
        if (m_context == EGL_NO_CONTEXT) return;
        MakeCurrent();
        glDeleteFramebuffers(1, &m_framebuffer);
        glDeleteRenderbuffers(1, &m_renderbuffer);
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_display, m_context);
    }

    bool MakeCurrent() { return eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, m_context) == EGL_TRUE; }

    // The framebuffer's pixel (0,0) as ARGB; makes this context current.
    uint32_t Pixel() {
        MakeCurrent();
        uint8_t bgra[4] = {};
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_framebuffer);
        glReadPixels(0, 0, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
        return uint32_t(bgra[3]) << 24 | uint32_t(bgra[2]) << 16 | uint32_t(bgra[1]) << 8 | bgra[0];
    }

private:
    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
    GLuint m_renderbuffer = 0, m_framebuffer = 0;
};

class GLContextRecord : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture quiet;
        m_d3d = Ref<IDirect3D9>(Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::OpenGL));
        if (!m_d3d) GTEST_SKIP() << "no EGL display for an OpenGL 4.5 context";
    }

    Ref<IDirect3DDevice9> MakeDevice() {
        Ref<IDirect3DDevice9> device;
        D3DPRESENT_PARAMETERS params = OffscreenParameters(SIZE, SIZE);
        EXPECT_EQ(D3D_OK, m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, CREATE_FLAGS, &params, device.Out()))
            << m_log.All();
        return device;
    }

    // The back buffer's pixel (0,0) as ARGB (alpha forced: the format has none).
    static uint32_t BackBufferPixel(IDirect3DDevice9* device) {
        Ref<IDirect3DSurface9> backBuffer, copy;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, backBuffer.Out());
        if (FAILED(device->CreateOffscreenPlainSurface(SIZE, SIZE, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, copy.Out(),
                                                       nullptr)) ||
            FAILED(device->GetRenderTargetData(backBuffer.Get(), copy.Get())))
            return 0;
        D3DLOCKED_RECT locked{};
        if (FAILED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return 0;
        uint32_t pixel = *static_cast<const uint32_t*>(locked.pBits) | 0xFF000000u;
        copy->UnlockRect();
        return pixel;
    }

    static void ClearScene(IDirect3DDevice9* device, D3DCOLOR color) {
        ASSERT_EQ(D3D_OK, device->BeginScene());
        ASSERT_EQ(D3D_OK, device->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0));
        ASSERT_EQ(D3D_OK, device->EndScene());
    }

    LogCapture m_log;
    Ref<IDirect3D9> m_d3d;
};

TEST_F(GLContextRecord, TheApplicationMaySwitchContextsBetweenScenes) {
    ApplicationContext application;
    Ref<IDirect3DDevice9> device = MakeDevice();
    ASSERT_TRUE(device);
    if (!application.Create()) GTEST_SKIP() << "no second EGL context";
    for (D3DCOLOR color : {RED, BLUE, RED}) {
        application.MakeCurrent();
        ClearScene(device.Get(), color);
        // Read outside a scene, after the application made its context current again.
        EXPECT_EQ(GREEN, application.Pixel());
        EXPECT_EQ(color, BackBufferPixel(device.Get()));
    }
    EXPECT_EQ(GREEN, application.Pixel());
    EXPECT_EQ(0u, m_log.Errors()) << m_log.All();
}

TEST_F(GLContextRecord, TwoDevicesInterleaveTheirScenesOnOneThread) {
    Ref<IDirect3DDevice9> first = MakeDevice(), second = MakeDevice();
    ASSERT_TRUE(first && second);
    const D3DCOLOR colors[][2] = {{RED, BLUE}, {GREEN, RED}, {BLUE, GREEN}};
    for (const auto& pair : colors) {
        ASSERT_EQ(D3D_OK, first->BeginScene());
        ASSERT_EQ(D3D_OK, second->BeginScene());
        // Each call inside the scenes switches to the other device's context.
        EXPECT_EQ(D3D_OK, first->Clear(0, nullptr, D3DCLEAR_TARGET, pair[0], 1.0f, 0));
        EXPECT_EQ(D3D_OK, second->Clear(0, nullptr, D3DCLEAR_TARGET, pair[1], 1.0f, 0));
        EXPECT_EQ(pair[0], BackBufferPixel(first.Get()));
        EXPECT_EQ(pair[1], BackBufferPixel(second.Get()));
        first->EndScene();
        second->EndScene();
    }
    EXPECT_EQ(0u, m_log.Errors()) << m_log.All();
}

}  // namespace
}  // namespace GLContextTests
}  // namespace D3D9Test
