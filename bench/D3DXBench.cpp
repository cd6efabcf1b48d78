// Shader compiler benchmarks: the cost of one shader permutation, cold
// (HLSL -> SPIR-V -> GLSL -> GL program -> first draw, nothing cached) next to
// the start-up path from the shader cache file (byte code -> GLSL -> GL with
// Mesa's disk cache warm) and a hit in the per-pair program cache. Read the
// ratios "from_cache_vs_cold" and "hit_vs_cold": the median of each path's
// times over the cold path's median, in the same run; absolute times depend
// on the machine (llvmpipe compiles on the CPU).
#include <benchmark/benchmark.h>

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "BenchClock.h"
#include "BenchGoals.h"
#include "platform/d3dx/ShaderCompiler.h"
#include "support/TestShaders.h"

namespace {

using namespace Platform::D3DX;
using CorvaneBench::Clock;
using CorvaneBench::Median;
using CorvaneBench::Ms;

// The cold permutation's median time, the reference of the other two paths.
double g_fColdMs = 0.0;

// The lit shader of the tests with the common header: about the size of the
// engine's largest built-in text.
struct Sources {
    std::string text = Test::WithHeader(Test::kLitShader);
    Test::MacroList vertexMacros{true, 3, {"POSITION", "NORMAL", "UV0"}};
    Test::MacroList pixelMacros{false, 3, {"FOG"}};
};

const Sources& GetSources() {
    static Sources sources;
    return sources;
}

bool CompileStage(bool vertex, std::vector<uint32_t>& code) {
    const Sources& s = GetSources();
    std::string messages;
    return CompileShader(s.text.c_str(), s.text.size(), vertex ? s.vertexMacros.Get() : s.pixelMacros.Get(), "main",
                         vertex ? "vs_3_0" : "ps_3_0", code, messages);
}

// EGL surfaceless GL 4.5 core context with a 1x1 target, made once.
struct Gl {
    bool ok = false;
    std::string why;
    GLuint framebuffer = 0, vertexArray = 0;

    Gl() {
        auto getDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        EGLDisplay display =
            getDisplay ? getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr) : EGL_NO_DISPLAY;
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr) || !eglBindAPI(EGL_OPENGL_API)) {
            why = "no surfaceless EGL display";
            return;
        }
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
            why = "no GL 4.5 core context";
            return;
        }
        GLuint target = 0;
        glCreateTextures(GL_TEXTURE_2D, 1, &target);
        glTextureStorage2D(target, 1, GL_RGBA8, 1, 1);
        glCreateFramebuffers(1, &framebuffer);
        glNamedFramebufferTexture(framebuffer, GL_COLOR_ATTACHMENT0, target, 0);
        glCreateVertexArrays(1, &vertexArray);
        GLuint buffers[5];
        glCreateBuffers(5, buffers);
        const int sizes[] = {4096, 3584, 512, 512, 16};
        for (int i = 0; i < 5; ++i) {
            glNamedBufferData(buffers[i], sizes[i], nullptr, GL_STATIC_DRAW);
            glBindBufferBase(GL_UNIFORM_BUFFER, static_cast<GLuint>(i), buffers[i]);
        }
        ok = true;
    }
};

Gl& GetGl() {
    static Gl gl;
    return gl;
}

GLuint CompileGl(GLenum stage, const std::string& text) {
    GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// Compile, link and draw once (llvmpipe builds the machine code at the first draw).
GLuint BuildAndDraw(const std::string& vertex, const std::string& pixel, bool draw) {
    GLuint program = glCreateProgram();
    GLuint vs = CompileGl(GL_VERTEX_SHADER, vertex), ps = CompileGl(GL_FRAGMENT_SHADER, pixel);
    glAttachShader(program, vs);
    glAttachShader(program, ps);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(ps);
    if (draw) {
        Gl& gl = GetGl();
        glBindFramebuffer(GL_FRAMEBUFFER, gl.framebuffer);
        glViewport(0, 0, 1, 1);
        glUseProgram(program);
        glBindVertexArray(gl.vertexArray);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glFinish();
    }
    return program;
}

// --- single steps -------------------------------------------------------------

void BM_Step_HlslToSpirv(benchmark::State& state) {
    const bool vertex = state.range(0) == 0;
    std::vector<uint32_t> code;
    for (auto _ : state) {
        if (!CompileStage(vertex, code)) state.SkipWithError("compile failed");
        benchmark::DoNotOptimize(code.data());
    }
    state.SetLabel(vertex ? "vertex" : "pixel");
}

void BM_Step_ValidateByteCode(benchmark::State& state) {
    std::vector<uint32_t> code;
    CompileStage(false, code);
    std::string error;
    for (auto _ : state) benchmark::DoNotOptimize(ValidateByteCode(code.data(), code.size(), error));
}

void BM_Step_SpirvToGlsl(benchmark::State& state) {
    const bool vertex = state.range(0) == 0;
    std::vector<uint32_t> code;
    CompileStage(vertex, code);
    TranslatedShader shader;
    std::string error;
    for (auto _ : state) {
        if (!TranslateToGLSL(code.data(), code.size(), shader, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(shader.glsl.data());
    }
    state.SetLabel(vertex ? "vertex" : "pixel");
}

// GL compile + link of the translated pair: a new text every time (Mesa cache
// miss) against the same text again (hit).
void BM_Step_GlCompileLink(benchmark::State& state) {
    Gl& gl = GetGl();
    if (!gl.ok) return state.SkipWithError(gl.why.c_str());
    const bool cold = state.range(0) == 0;
    std::vector<uint32_t> vsCode, psCode;
    TranslatedShader vs, ps;
    std::string error;
    if (!CompileStage(true, vsCode) || !CompileStage(false, psCode) ||
        !TranslateToGLSL(vsCode.data(), vsCode.size(), vs, error) ||
        !TranslateToGLSL(psCode.data(), psCode.size(), ps, error))
        return state.SkipWithError("shader setup failed");
    glDeleteProgram(BuildAndDraw(vs.glsl, ps.glsl, false));
    static int s_iUnique = 0;
    for (auto _ : state) {
        std::string tag = cold ? "\n// permutation " + std::to_string(++s_iUnique) + "\n" : "";
        glDeleteProgram(BuildAndDraw(vs.glsl + tag, ps.glsl + tag, false));
    }
    state.SetLabel(cold ? "cold" : "cached");
}

// --- one permutation end to end -------------------------------------------------

struct Pair {
    std::vector<uint32_t> vsCode, psCode;
};

// Cold: compile both stages from HLSL, translate, build the program and draw.
void BM_Permutation_Cold(benchmark::State& state) {
    Gl& gl = GetGl();
    if (!gl.ok) return state.SkipWithError(gl.why.c_str());
    static int s_iUnique = 0;
    double hlsl = 0, cross = 0, driver = 0;
    std::vector<double> totals;
    for (auto _ : state) {
        const double before = hlsl + cross + driver;
        Pair pair;
        auto start = Clock::now();
        CompileStage(true, pair.vsCode);
        CompileStage(false, pair.psCode);
        hlsl += Ms(start);
        start = Clock::now();
        TranslatedShader vs, ps;
        std::string error;
        TranslateToGLSL(pair.vsCode.data(), pair.vsCode.size(), vs, error);
        TranslateToGLSL(pair.psCode.data(), pair.psCode.size(), ps, error);
        cross += Ms(start);
        start = Clock::now();
        std::string tag = "\n// permutation " + std::to_string(++s_iUnique) + "\n";
        glDeleteProgram(BuildAndDraw(vs.glsl + tag, ps.glsl + tag, true));
        driver += Ms(start);
        totals.push_back(hlsl + cross + driver - before);
    }
    const double n = static_cast<double>(state.iterations());
    g_fColdMs = Median(totals);
    CorvaneBench::ForScale(state, "glslang_ms", hlsl / n, " ms", "cold");
    CorvaneBench::ForScale(state, "spirvcross_ms", cross / n, " ms", "cold");
    CorvaneBench::ForScale(state, "gl_ms", driver / n, " ms", "cold");
    CorvaneBench::ForScale(state, "cold_ms", g_fColdMs, " ms");
}

// From the shader cache file: validate the stored byte code, translate, build
// and draw with Mesa's cache warm.
void BM_Permutation_FromCache(benchmark::State& state) {
    Gl& gl = GetGl();
    if (!gl.ok) return state.SkipWithError(gl.why.c_str());
    Pair pair;
    CompileStage(true, pair.vsCode);
    CompileStage(false, pair.psCode);
    auto translate = [&](TranslatedShader& vs, TranslatedShader& ps) {
        std::string error;
        return ValidateByteCode(pair.vsCode.data(), pair.vsCode.size(), error) &&
               ValidateByteCode(pair.psCode.data(), pair.psCode.size(), error) &&
               TranslateToGLSL(pair.vsCode.data(), pair.vsCode.size(), vs, error) &&
               TranslateToGLSL(pair.psCode.data(), pair.psCode.size(), ps, error);
    };
    TranslatedShader vs, ps;
    if (!translate(vs, ps)) return state.SkipWithError("translation failed");
    glDeleteProgram(BuildAndDraw(vs.glsl, ps.glsl, true));  // warm Mesa's cache
    double cross = 0, driver = 0;
    std::vector<double> totals;
    for (auto _ : state) {
        auto start = Clock::now();
        translate(vs, ps);
        const double translated = Ms(start);
        start = Clock::now();
        glDeleteProgram(BuildAndDraw(vs.glsl, ps.glsl, true));
        const double built = Ms(start);
        cross += translated;
        driver += built;
        totals.push_back(translated + built);
    }
    const double n = static_cast<double>(state.iterations());
    CorvaneBench::ForScale(state, "validate_spirvcross_ms", cross / n, " ms", "from cache");
    CorvaneBench::ForScale(state, "gl_ms", driver / n, " ms", "from cache");
    // The start-up path skips HLSL and Mesa's compile: at most half the cold time.
    if (g_fColdMs > 0.0) CorvaneBench::AtMost(state, "from_cache_vs_cold", Median(totals) / g_fColdMs, 0.5);
}

// A hit in the device's per-pair program cache: bind and draw.
void BM_Permutation_ProgramCacheHit(benchmark::State& state) {
    Gl& gl = GetGl();
    if (!gl.ok) return state.SkipWithError(gl.why.c_str());
    Pair pair;
    CompileStage(true, pair.vsCode);
    CompileStage(false, pair.psCode);
    TranslatedShader vs, ps;
    std::string error;
    TranslateToGLSL(pair.vsCode.data(), pair.vsCode.size(), vs, error);
    TranslateToGLSL(pair.psCode.data(), pair.psCode.size(), ps, error);
    GLuint program = BuildAndDraw(vs.glsl, ps.glsl, true);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = Clock::now();
        glUseProgram(program);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glFinish();
        times.push_back(Ms(start));
    }
    glDeleteProgram(program);
    // A hit binds and draws: at most a hundredth of compiling the pair.
    if (g_fColdMs > 0.0) CorvaneBench::AtMost(state, "hit_vs_cold", Median(times) / g_fColdMs, 0.01);
}

}  // namespace

BENCHMARK(BM_Step_HlslToSpirv)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_ValidateByteCode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Step_SpirvToGlsl)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Step_GlCompileLink)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Permutation_Cold)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Permutation_FromCache)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Permutation_ProgramCacheHit)->Unit(benchmark::kMillisecond);

// A fresh Mesa cache folder for the run (so "cold" is cold), removed at the end.
int main(int argc, char** argv) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-d3dx-bench-XXXXXX").string();
    std::vector<char> dir(pattern.begin(), pattern.end());
    dir.push_back('\0');
    const bool haveDir = mkdtemp(dir.data()) != nullptr;
    if (haveDir) setenv("MESA_SHADER_CACHE_DIR", dir.data(), 1);
    setenv("LP_NUM_THREADS", "2", 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (haveDir) {
        std::error_code error;
        std::filesystem::remove_all(dir.data(), error);
    }
    return 0;
}
