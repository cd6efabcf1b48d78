// An OpenGL 4.5 core context: an SDL window's, or EGL surfaceless (no
// default framebuffer) where there is no window or no display.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

struct SDL_Window;

namespace Platform::D3D9 {

// Whether a GL_RENDERER string names one of Mesa's software rasterisers.
bool IsSoftwareRasterizer(const char* renderer);

class GLContext {
public:
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    static std::unique_ptr<GLContext> CreateSurfaceless(std::string& error);
    static std::unique_ptr<GLContext> CreateForWindow(SDL_Window* window, std::string& error);

    // Makes the context current on the calling thread. The thread's record of
    // the context this class made current answers when it is this one; the
    // driver is asked only after ForgetCurrent or a switch.
    bool MakeCurrent();
    // Asks the driver (SDL or EGL) whether this context is current on the calling thread.
    bool IsCurrent() const;
    // Drops the calling thread's record, for where other code may have switched
    // contexts since: the next MakeCurrent asks the driver.
    static void ForgetCurrent();
    SDL_Window* Window() const { return m_pWindow; }
    bool DrawableSize(int& width, int& height) const;
    void SetSwapInterval(int interval);
    void SwapWindow();

private:
    GLContext();

    SDL_Window* m_pWindow = nullptr;
    void* m_pSDLContext = nullptr;
    void* m_pEGLDisplay = nullptr;
    void* m_pEGLContext = nullptr;
    uint64_t m_uId;  // never reused, unlike addresses
};

}  // namespace Platform::D3D9
