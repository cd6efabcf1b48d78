// A GL 4.5 core context without a window (EGL surfaceless) for the tests.
#pragma once
#include <string>

namespace Platform::D3DX::Test {

class GlTestContext {
public:
    // Makes a context current on the calling thread; false with the reason
    // when no EGL display or GL 4.5 core context can be had. Keep one context
    // per process: Destroy unloads the driver.
    bool Create(std::string& why);
    void Destroy();
    ~GlTestContext() { Destroy(); }

    // Compiles one stage; 0 and the info log on failure.
    static unsigned CompileShader(unsigned stage, const std::string& source, std::string& log);
    // Compiles and links a program from two GLSL texts; 0 and the log on failure.
    static unsigned LinkProgram(const std::string& vertex, const std::string& pixel, std::string& log);

private:
    void* m_pDisplay = nullptr;
    void* m_pContext = nullptr;
};

}  // namespace Platform::D3DX::Test
