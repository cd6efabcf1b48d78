// An OpenGL 4.5 core context: an SDL window's, or EGL surfaceless (no
// default framebuffer) where there is no window or no display.
#pragma once
#include <memory>
#include <string>

struct SDL_Window;

namespace Platform::D3D9 {

class GLContext {
public:
    ~GLContext();
    GLContext(const GLContext&) = delete;
    GLContext& operator=(const GLContext&) = delete;

    static std::unique_ptr<GLContext> CreateSurfaceless(std::string& error);
    static std::unique_ptr<GLContext> CreateForWindow(SDL_Window* window, std::string& error);

    // Makes the context current on the calling thread (a check when it already is).
    bool MakeCurrent();
    bool IsCurrent() const;
    SDL_Window* Window() const { return m_pWindow; }
    bool DrawableSize(int& width, int& height) const;
    void SetSwapInterval(int interval);
    void SwapWindow();

private:
    GLContext() = default;

    SDL_Window* m_pWindow = nullptr;
    void* m_pSDLContext = nullptr;
    void* m_pEGLDisplay = nullptr;
    void* m_pEGLContext = nullptr;
};

}  // namespace Platform::D3D9
