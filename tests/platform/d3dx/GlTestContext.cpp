/*
 * Brings up an OpenGL 4.5 core context on an EGL display that needs no window or surface, and
 * turns pairs of GLSL texts into linked programs. Create goes from display to context to making it
 * current, and undoes its finished steps when a later one fails. Destroy works from the two stored
 * handles alone, so it may run after a failure or twice. The compile and link functions are static
 * and act on the context current on the calling thread, so Create has to succeed first.
 */
#include "GlTestContext.h"

#ifndef GL_GLEXT_PROTOTYPES
#define GL_GLEXT_PROTOTYPES 1
#endif
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

#include "support/GraphicsEnvironment.h"

namespace Platform::D3DX::Test {

bool GlTestContext::Create(std::string& why) {
    Corvane::Test::UseMesaTestSettings();
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    const char* extensions = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    // The extension query without a display may return null, so that is tested before a
    // std::string is built from it.
    if (!getPlatformDisplay || !extensions ||
        std::string(extensions).find("EGL_MESA_platform_surfaceless") == std::string::npos) {
        why = "EGL_MESA_platform_surfaceless not available";
        return false;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        why = "no surfaceless EGL display";
        return false;
    }
    // Stored only after initialisation succeeded; from here on Destroy has a display to terminate.
    m_pDisplay = display;
    if (!eglBindAPI(EGL_OPENGL_API)) {
        why = "EGL cannot bind OpenGL";
        Destroy();
        return false;
    }
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        why = "no GL 4.5 core context";
        // m_pContext is not set yet, so Destroy would not find this context.
        if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
        Destroy();
        return false;
    }
    m_pContext = context;
    return true;
}

void GlTestContext::Destroy() {
    if (!m_pDisplay) return;
    // A context that is still current is only marked for deletion, so it is released first.
    eglMakeCurrent(m_pDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (m_pContext) eglDestroyContext(m_pDisplay, m_pContext);
    eglTerminate(m_pDisplay);
    eglReleaseThread();
    m_pContext = nullptr;
    m_pDisplay = nullptr;
}

unsigned GlTestContext::CompileShader(unsigned stage, const std::string& source, std::string& log) {
    GLuint shader = glCreateShader(stage);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        // Longer logs are cut to fit; GL terminates the text within the given size.
        char buffer[4096] = {};
        glGetShaderInfoLog(shader, sizeof(buffer), nullptr, buffer);
        log = buffer;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

unsigned GlTestContext::LinkProgram(const std::string& vertex, const std::string& pixel, std::string& log) {
    GLuint vs = CompileShader(GL_VERTEX_SHADER, vertex, log);
    if (!vs) return 0;
    GLuint ps = CompileShader(GL_FRAGMENT_SHADER, pixel, log);
    if (!ps) {
        glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    // Attached shaders are only flagged here and go away with the program, so both outcomes of the
    // link are covered.
    glDeleteShader(vs);
    glDeleteShader(ps);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char buffer[4096] = {};
        glGetProgramInfoLog(program, sizeof(buffer), nullptr, buffer);
        log = buffer;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

}  // namespace Platform::D3DX::Test
