/*
 * Creates, switches and destroys OpenGL 4.5 core contexts, either for an SDL window or through EGL
 * with no surface at all, and reads an adapter's capabilities from a temporary one. Both factories
 * end in MakeCurrent, so a context they return is already current on the calling thread. A
 * thread-local id remembers which context that is and lets repeated calls skip the driver; code
 * that switches contexts by other means has to call ForgetCurrent afterwards, as the probe does.
 * The rasterizer's thread count is chosen before either factory creates its context.
 */
#include "platform/d3d9/GLContext.h"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>
#include <SDL2/SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/d3d9/Direct3D9.h"
#include "platform/os/RasterizerThreads.h"

namespace Platform::D3D9 {

namespace {

// Returns an initialised display, or EGL_NO_DISPLAY with the reason in error. The surfaceless
// platform is tried first, then the first device EGL lists; error is left untouched on success.
EGLDisplay OpenSurfacelessDisplay(std::string& error) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) {
        error = "EGL has no eglGetPlatformDisplayEXT";
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor)) return display;
    // Drivers without the Mesa surfaceless platform may offer a device platform.
    auto queryDevices = reinterpret_cast<PFNEGLQUERYDEVICESEXTPROC>(eglGetProcAddress("eglQueryDevicesEXT"));
    if (queryDevices) {
        EGLDeviceEXT devices[4];
        EGLint count = 0;
        if (queryDevices(4, devices, &count) && count > 0) {
            display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, devices[0], nullptr);
            if (display != EGL_NO_DISPLAY && eglInitialize(display, &major, &minor)) return display;
        }
    }
    error = "no EGL display (surfaceless or device platform)";
    return EGL_NO_DISPLAY;
}

// Ids start at 1 because 0 in t_uCurrentContext means that nothing is recorded.
std::atomic<uint64_t> g_uNextContextId{1};

// The context MakeCurrent last made current on this thread (0: ask the driver).
thread_local uint64_t t_uCurrentContext = 0;

}  // namespace

GLContext::GLContext() : m_uId(g_uNextContextId.fetch_add(1)) {}

void GLContext::ForgetCurrent() { t_uCurrentContext = 0; }

// Releases the context if it is current on this thread before deleting it, and clears the thread's
// record so that a later MakeCurrent asks the driver. The SDL window has to outlive this object,
// since the release passes it to SDL. The EGL display stays initialised: EGL returns the same
// display for the same request, so other contexts may be using it.
GLContext::~GLContext() {
    if (t_uCurrentContext == m_uId) t_uCurrentContext = 0;
    if (m_pSDLContext) {
        if (SDL_GL_GetCurrentContext() == m_pSDLContext) SDL_GL_MakeCurrent(m_pWindow, nullptr);
        SDL_GL_DeleteContext(m_pSDLContext);
    }
    if (m_pEGLContext) {
        if (eglGetCurrentContext() == m_pEGLContext)
            eglMakeCurrent(m_pEGLDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(m_pEGLDisplay, m_pEGLContext);
    }
}

std::unique_ptr<GLContext> GLContext::CreateSurfaceless(std::string& error) {
    // Before the display: its screen reads the rasterizer's thread count once.
    Platform::ChooseRasterizerThreads();
    EGLDisplay display = OpenSurfacelessDisplay(error);
    if (display == EGL_NO_DISPLAY) return nullptr;
    // The bound API is per thread and starts as OpenGL ES, so without this call eglCreateContext
    // would not make a desktop OpenGL context.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        error = "EGL cannot bind the OpenGL API";
        return nullptr;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT) {
        char text[64];
        snprintf(text, sizeof(text), "eglCreateContext failed (0x%X)", eglGetError());
        error = text;
        return nullptr;
    }
    // The constructor is private, which rules out make_unique. From here on the object owns the
    // context, and a failing MakeCurrent below destroys it on return.
    std::unique_ptr<GLContext> result(new GLContext());
    result->m_pEGLDisplay = display;
    result->m_pEGLContext = context;
    if (!result->MakeCurrent()) {
        error = "eglMakeCurrent failed";
        return nullptr;
    }
    return result;
}

std::unique_ptr<GLContext> GLContext::CreateForWindow(SDL_Window* window, std::string& error) {
    if (!window) {
        error = "no window";
        return nullptr;
    }
    // A window made elsewhere may not have asked yet.
    Platform::ChooseRasterizerThreads();
    // SDL keeps these attributes globally and reads them when a context is created, so they are
    // set before SDL_GL_CreateContext.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        error = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
        return nullptr;
    }
    std::unique_ptr<GLContext> result(new GLContext());
    result->m_pWindow = window;
    result->m_pSDLContext = context;
    if (!result->MakeCurrent()) {
        error = std::string("SDL_GL_MakeCurrent: ") + SDL_GetError();
        return nullptr;
    }
    return result;
}

bool GLContext::IsCurrent() const {
    if (m_pSDLContext) return SDL_GL_GetCurrentContext() == m_pSDLContext;
    return eglGetCurrentContext() == m_pEGLContext;
}

// Asking EGL costs a system call (libEGL checks for a fork), too much for
// every draw; the record is exact while only this class switches contexts.
bool GLContext::MakeCurrent() {
    // The quick path for calls at every draw: no driver call when the record already names this
    // context.
    if (t_uCurrentContext == m_uId) return true;
    bool ok = IsCurrent() ||
              (m_pSDLContext ? SDL_GL_MakeCurrent(m_pWindow, m_pSDLContext) == 0
                             : eglMakeCurrent(m_pEGLDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, m_pEGLContext) == EGL_TRUE);
    // A failed switch records 0, so the next call asks the driver again and does not rely on the
    // context that was current before.
    t_uCurrentContext = ok ? m_uId : 0;
    return ok;
}

// False for a context without a window, leaving width and height as they were, and for a window
// whose drawable area is empty.
bool GLContext::DrawableSize(int& width, int& height) const {
    if (!m_pWindow) return false;
    SDL_GL_GetDrawableSize(m_pWindow, &width, &height);
    return width > 0 && height > 0;
}

// SDL applies the interval to the current context, so this one must be current. Without an SDL
// context it does nothing.
void GLContext::SetSwapInterval(int interval) {
    if (m_pSDLContext) SDL_GL_SetSwapInterval(interval);
}

void GLContext::SwapWindow() {
    if (m_pWindow) SDL_GL_SwapWindow(m_pWindow);
}

// ---- the adapter probe ----

namespace {

// Fills info from the context current on this thread, which must already be known to be 4.5.
void QueryAdapter(AdapterInfo& info) {
    GLint maxTexture = 0, max3D = 0, drawBuffers = 0, attachments = 0, attributes = 0;
    GLfloat anisotropy = 1.0f;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &max3D);
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS, &attachments);
    glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &attributes);
    glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &anisotropy);
    // The anisotropy limit is an extension in OpenGL 4.5. Where it is absent the query raises an
    // error, and 1 (no anisotropic filtering) is used.
    if (glGetError() != GL_NO_ERROR) anisotropy = 1.0f;
    // A render target needs both a draw buffer and an attachment, so the smaller limit counts,
    // held between 1 and 4: limits of 8 and 8 give 4.
    GLint targets = drawBuffers < attachments ? drawBuffers : attachments;
    if (targets > 4) targets = 4;
    FillShaderModel3Caps(info.caps, DWORD(maxTexture), DWORD(max3D), DWORD(anisotropy < 1.0f ? 1.0f : anisotropy),
                         DWORD(targets < 1 ? 1 : targets));
    info.maxVertexAttributes = attributes > 0 ? uint32_t(attributes) : 0;
    // A sample count is supported when both the colour and the depth formats offer it.
    uint32_t masks[2] = {0, 0};
    const GLenum formats[2] = {GL_RGBA8, GL_DEPTH24_STENCIL8};
    // Bit n of a mask stands for n samples. Colour formats offering 2, 4 and 8 give 0x114; if
    // depth offers only 2 and 4 (0x14), the intersection below is 0x14.
    for (int f = 0; f < 2; ++f) {
        GLint count = 0;
        glGetInternalformativ(GL_RENDERBUFFER, formats[f], GL_NUM_SAMPLE_COUNTS, 1, &count);
        GLint samples[32] = {};
        if (count > 32) count = 32;
        if (count > 0) glGetInternalformativ(GL_RENDERBUFFER, formats[f], GL_SAMPLES, count, samples);
        for (GLint i = 0; i < count; ++i)
            if (samples[i] >= 2 && samples[i] <= 16) masks[f] |= 1u << samples[i];
    }
    info.sampleCountMask = masks[0] & masks[1];
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    snprintf(info.description, sizeof(info.description), "%s", renderer ? renderer : "OpenGL");
    if (IsSoftwareRasterizer(renderer)) info.caps.DevCaps &= ~D3DDEVCAPS_HWRASTERIZATION;
    snprintf(info.driver, sizeof(info.driver), "%s %s", vendor ? vendor : "", version ? version : "");
}

bool HasVersion45() {
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    return major > 4 || (major == 4 && minor >= 5);
}

}  // namespace

bool IsSoftwareRasterizer(const char* renderer) {
    return renderer && (std::strstr(renderer, "llvmpipe") || std::strstr(renderer, "softpipe"));
}

// Tries a surfaceless context first, then a hidden SDL window if SDL video is running. The caller
// must go by the return value: after the window succeeds, error still holds the surfaceless
// attempt's message.
bool ProbeGLAdapter(AdapterInfo& info, std::string& error) {
    // Probe with a context of our own and give the caller's current context back.
    EGLDisplay previousDisplay = eglGetCurrentDisplay();
    EGLContext previousContext = eglGetCurrentContext();
    EGLSurface previousDraw = eglGetCurrentSurface(EGL_DRAW);
    EGLSurface previousRead = eglGetCurrentSurface(EGL_READ);
    // SDL is asked for its context only when its video part is running.
    SDL_GLContext previousSDL = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GL_GetCurrentContext() : nullptr;
    SDL_Window* previousWindow = previousSDL ? SDL_GL_GetCurrentWindow() : nullptr;

    bool ok = false;
    std::unique_ptr<GLContext> context = GLContext::CreateSurfaceless(error);
    SDL_Window* hidden = nullptr;
    if (!context && SDL_WasInit(SDL_INIT_VIDEO)) {
        hidden = SDL_CreateWindow("probe", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        std::string windowError;
        if (hidden) context = GLContext::CreateForWindow(hidden, windowError);
        if (!context) error += "; " + (hidden ? windowError : std::string("no hidden SDL window"));
    }
    if (context) {
        if (HasVersion45()) {
            QueryAdapter(info);
            ok = true;
        } else {
            error = "the context is below OpenGL 4.5";
        }
    }
    // The context goes before its window, because the destructor still uses the window to release
    // it. That also leaves no probe context current if the caller had none.
    context.reset();
    if (hidden) SDL_DestroyWindow(hidden);
    if (previousContext != EGL_NO_CONTEXT)
        eglMakeCurrent(previousDisplay, previousDraw, previousRead, previousContext);
    else if (previousSDL)
        SDL_GL_MakeCurrent(previousWindow, previousSDL);
    // The restoring calls above bypass MakeCurrent, so the thread's record can no longer be relied
    // on.
    GLContext::ForgetCurrent();
    return ok;
}

}  // namespace Platform::D3D9
