// Per-draw cost of the Direct3D 9 layer against the same scene in plain GL
// calls, in the same run: 2,000 indexed draws per frame, each after a world
// matrix (4 vertex registers) and a colour (1 pixel register), into a 256x256
// target on EGL surfaceless (llvmpipe). Both paths run the same translated
// shaders; a frame ends with a read-back so that the rasteriser's work is
// inside the time. Two cases: the scene (a 100-triangle mesh per draw) and one
// triangle per draw, where the draw call's own cost is nearly all there is.
//
// Read "layer_vs_gl_cpu", the ratio of the layer's CPU time on the calling
// thread to plain GL's (llvmpipe rasterises on threads of its own, so this is
// the cost of the calls), and "layer_vs_gl_wall", the ratio of frame times.
// Frames of the two paths alternate, each case runs five repetitions, and the
// program ends with the summary of the figures against their goals (medians
// over the repetitions). Absolute times depend on the machine.
#include <benchmark/benchmark.h>
#include <malloc.h>

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchGoals.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3dx/ShaderCompiler.h"
#include "support/GraphicsEnvironment.h"
#include "support/TestShaders.h"

namespace {

using namespace Platform::D3D9;
using Clock = std::chrono::steady_clock;

constexpr int DRAWS = 2000;
constexpr UINT SIZE = 256;
constexpr int GRID_X = 10, GRID_Y = 5;  // 100 triangles
constexpr UINT VERTICES = (GRID_X + 1) * (GRID_Y + 1);
constexpr UINT INDICES = GRID_X * GRID_Y * 6;

const char* const kVertexShader = Platform::D3DX::Test::kWorldVS;
const char* const kPixelShader = Platform::D3DX::Test::kConstantColorPS;

struct SceneData {
    std::vector<float> vertices;
    std::vector<uint16_t> indices;
    std::vector<float> worlds;  // 16 floats per draw, rows as Direct3D keeps them
    std::vector<float> colors;  // 4 floats per draw
    float projection[16] = {2.0f / SIZE, 0, 0, 0, 0, -2.0f / SIZE, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    std::vector<uint32_t> vertexCode, pixelCode;

    SceneData() {
        for (int y = 0; y <= GRID_Y; ++y)
            for (int x = 0; x <= GRID_X; ++x) {
                vertices.push_back(float(x) / GRID_X);
                vertices.push_back(float(y) / GRID_Y);
                vertices.push_back(0.5f);
            }
        for (int y = 0; y < GRID_Y; ++y)
            for (int x = 0; x < GRID_X; ++x) {
                uint16_t a = uint16_t(y * (GRID_X + 1) + x), b = uint16_t(a + 1);
                uint16_t c = uint16_t(a + GRID_X + 1), d = uint16_t(c + 1);
                indices.insert(indices.end(), {a, b, c, c, b, d});
            }
        for (int i = 0; i < DRAWS; ++i) {
            // Rows as the renderer uploads them (translation in the last row).
            float s = 12.0f, tx = float(i % 32) * 8.0f, ty = float((i / 32) % 32) * 8.0f;
            const float world[16] = {s, 0, 0, 0, 0, s, 0, 0, 0, 0, 1, 0, tx, ty, 0, 1};
            worlds.insert(worlds.end(), world, world + 16);
            colors.insert(colors.end(), {float(i % 7) / 7.0f, float(i % 5) / 5.0f, float(i % 3) / 3.0f, 1.0f});
        }
        std::string messages;
        Platform::D3DX::CompileShader(kVertexShader, std::strlen(kVertexShader), nullptr, "main", "vs_3_0",
                                      vertexCode, messages);
        Platform::D3DX::CompileShader(kPixelShader, std::strlen(kPixelShader), nullptr, "main", "ps_3_0", pixelCode,
                                      messages);
    }
};

const SceneData& Data() {
    static SceneData data;
    return data;
}

void ConfigureMesa() { Corvane::Test::UseMesaTestSettings("corvane-bench-mesa-cache"); }

// ---- the scene through the layer ----

struct LayerScene {
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    IDirect3DSurface9* backBuffer = nullptr;
    IDirect3DSurface9* readBack = nullptr;
    bool ok = false;

    LayerScene() {
        const SceneData& data = Data();
        d3d = Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::OpenGL);
        if (!d3d) return;
        D3DPRESENT_PARAMETERS params{};
        params.BackBufferWidth = params.BackBufferHeight = SIZE;
        params.BackBufferFormat = D3DFMT_X8R8G8B8;
        params.BackBufferCount = 1;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = TRUE;
        params.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        if (FAILED(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params,
                                     &device)))
            return;
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
        device->CreateVertexDeclaration(elements, &decl);
        void* bytes = nullptr;
        device->CreateVertexBuffer(UINT(data.vertices.size() * 4), 0, 0, D3DPOOL_MANAGED, &vb, nullptr);
        vb->Lock(0, 0, &bytes, 0);
        std::memcpy(bytes, data.vertices.data(), data.vertices.size() * 4);
        vb->Unlock();
        device->CreateIndexBuffer(UINT(data.indices.size() * 2), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr);
        ib->Lock(0, 0, &bytes, 0);
        std::memcpy(bytes, data.indices.data(), data.indices.size() * 2);
        ib->Unlock();
        device->CreateVertexShader(reinterpret_cast<const DWORD*>(data.vertexCode.data()),
                                   UINT(data.vertexCode.size() * 4), &vs);
        device->CreatePixelShader(reinterpret_cast<const DWORD*>(data.pixelCode.data()),
                                  UINT(data.pixelCode.size() * 4), &ps);
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
        device->CreateOffscreenPlainSurface(SIZE, SIZE, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &readBack, nullptr);
        ok = decl && vb && ib && vs && ps && backBuffer && readBack;
    }

    ~LayerScene() {
        for (IUnknown* object : {static_cast<IUnknown*>(readBack), static_cast<IUnknown*>(backBuffer),
                                 static_cast<IUnknown*>(ps), static_cast<IUnknown*>(vs), static_cast<IUnknown*>(ib),
                                 static_cast<IUnknown*>(vb), static_cast<IUnknown*>(decl),
                                 static_cast<IUnknown*>(device), static_cast<IUnknown*>(d3d)})
            if (object) object->Release();
    }

    // Pixels the last frame lit (both paths should agree).
    int64_t LitPixels() {
        D3DLOCKED_RECT locked{};
        if (FAILED(readBack->LockRect(&locked, nullptr, D3DLOCK_READONLY))) return -1;
        int64_t lit = 0;
        for (UINT y = 0; y < SIZE; ++y)
            for (UINT x = 0; x < SIZE; ++x)
                lit += (reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) + y * locked.Pitch)[x] &
                        0xFFFFFFu) != 0;
        readBack->UnlockRect();
        return lit;
    }

    void Frame(UINT triangles) {
        const SceneData& data = Data();
        device->BeginScene();
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
        device->SetVertexDeclaration(decl);
        device->SetStreamSource(0, vb, 0, 12);
        device->SetIndices(ib);
        device->SetVertexShader(vs);
        device->SetPixelShader(ps);
        device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        device->SetVertexShaderConstantF(0, data.projection, 4);
        for (int i = 0; i < DRAWS; ++i) {
            device->SetVertexShaderConstantF(13, &data.worlds[size_t(i) * 16], 4);
            device->SetPixelShaderConstantF(0, &data.colors[size_t(i) * 4], 1);
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, VERTICES, 0, triangles);
        }
        device->EndScene();
        device->GetRenderTargetData(backBuffer, readBack);
        D3DLOCKED_RECT locked{};
        readBack->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        benchmark::DoNotOptimize(locked.pBits);
        readBack->UnlockRect();
    }
};

// ---- the same scene in plain GL ----

struct PlainScene {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    GLuint framebuffer = 0, renderbuffer = 0, vertexArray = 0, buffers[5] = {}, program = 0;
    std::vector<uint8_t> pixels = std::vector<uint8_t>(size_t(SIZE) * SIZE * 4);
    bool ok = false;

    PlainScene() {
        auto getDisplay =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (!getDisplay) return;
        display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return;
        eglBindAPI(EGL_OPENGL_API);
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (context == EGL_NO_CONTEXT || !MakeCurrent()) return;
        const SceneData& data = Data();
        Platform::D3DX::TranslatedShader vertex, pixel;
        std::string error;
        if (!Platform::D3DX::TranslateToGLSL(data.vertexCode.data(), data.vertexCode.size(), vertex, error) ||
            !Platform::D3DX::TranslateToGLSL(data.pixelCode.data(), data.pixelCode.size(), pixel, error))
            return;
        program = glCreateProgram();
        for (const std::string* text : {&vertex.glsl, &pixel.glsl}) {
            GLuint shader = glCreateShader(text == &vertex.glsl ? GL_VERTEX_SHADER : GL_FRAGMENT_SHADER);
            const char* source = text->c_str();
            glShaderSource(shader, 1, &source, nullptr);
            glCompileShader(shader);
            glAttachShader(program, shader);
            glDeleteShader(shader);
        }
        glLinkProgram(program);
        GLint linked = 0;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        if (!linked) return;

        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glCreateRenderbuffers(1, &renderbuffer);
        glNamedRenderbufferStorage(renderbuffer, GL_RGB8, SIZE, SIZE);
        glCreateFramebuffers(1, &framebuffer);
        glNamedFramebufferRenderbuffer(framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        glCreateBuffers(5, buffers);
        glNamedBufferStorage(buffers[0], GLsizeiptr(data.vertices.size() * 4), data.vertices.data(), 0);
        glNamedBufferStorage(buffers[1], GLsizeiptr(data.indices.size() * 2), data.indices.data(), 0);
        std::vector<float> registers(256 * 4, 0.0f);
        std::memcpy(registers.data(), data.projection, sizeof(data.projection));
        glNamedBufferStorage(buffers[2], 4096, registers.data(), GL_DYNAMIC_STORAGE_BIT);
        glNamedBufferStorage(buffers[3], 3584, nullptr, GL_DYNAMIC_STORAGE_BIT);
        // The layer's pixel-centre shift (half a pixel less one 1/256 step).
        const float fixup[4] = {(127.0f / 128.0f) / SIZE, -(127.0f / 128.0f) / SIZE, 0, 0};
        glNamedBufferStorage(buffers[4], 16, fixup, 0);
        glCreateVertexArrays(1, &vertexArray);
        glEnableVertexArrayAttrib(vertexArray, 0);
        glVertexArrayAttribFormat(vertexArray, 0, 3, GL_FLOAT, GL_FALSE, 0);
        glVertexArrayAttribBinding(vertexArray, 0, 0);
        glVertexArrayVertexBuffer(vertexArray, 0, buffers[0], 0, 12);
        glVertexArrayElementBuffer(vertexArray, buffers[1]);
        ok = true;
    }

    ~PlainScene() {
        if (context == EGL_NO_CONTEXT) return;
        MakeCurrent();
        glDeleteProgram(program);
        glDeleteBuffers(5, buffers);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteRenderbuffers(1, &renderbuffer);
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, context);
    }

    int64_t LitPixels() const {
        int64_t lit = 0;
        for (size_t i = 0; i < pixels.size(); i += 4) lit += (pixels[i] | pixels[i + 1] | pixels[i + 2]) != 0;
        return lit;
    }

    bool MakeCurrent() { return eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE; }

    void Frame(UINT triangles) {
        const SceneData& data = Data();
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, SIZE, SIZE);
        const float black[4] = {0, 0, 0, 1};
        glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, black);
        glUseProgram(program);
        glBindVertexArray(vertexArray);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, buffers[2]);
        glBindBufferBase(GL_UNIFORM_BUFFER, 1, buffers[3]);
        glBindBufferBase(GL_UNIFORM_BUFFER, 4, buffers[4]);
        for (int i = 0; i < DRAWS; ++i) {
            glNamedBufferSubData(buffers[2], 13 * 16, 64, &data.worlds[size_t(i) * 16]);
            glNamedBufferSubData(buffers[3], 0, 16, &data.colors[size_t(i) * 4]);
            glDrawElementsBaseVertex(GL_TRIANGLES, GLsizei(triangles * 3), GL_UNSIGNED_SHORT, nullptr, 0);
        }
        glReadPixels(0, 0, SIZE, SIZE, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
};

constexpr int WARM_UP_FRAMES = 5;  // llvmpipe compiles its pipeline variants during the first frames
constexpr int REPETITIONS = 5;
constexpr int FRAME_PAIRS = 30;

// Wall and calling-thread CPU time, in milliseconds.
struct Stopwatch {
    Clock::time_point wall = Clock::now();
    double cpu = ThreadCpuMs();

    static double ThreadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
    }
    double WallMs() const { return std::chrono::duration<double, std::milli>(Clock::now() - wall).count(); }
    double CpuMs() const { return ThreadCpuMs() - cpu; }
};

UINT TrianglesPerDraw(const benchmark::State& state) { return UINT(state.range(0)); }

// "plain 100", "layer 1": the path and the triangles per draw, for the summary.
std::string Group(const char* path, UINT triangles) { return std::string(path) + " " + std::to_string(triangles); }

template <class Scene>
void RunAlone(benchmark::State& state, Scene& scene, const char* path) {
    const UINT triangles = TrianglesPerDraw(state);
    const std::string group = Group(path, triangles);
    for (int i = 0; i < WARM_UP_FRAMES; ++i) scene.Frame(triangles);
    CorvaneBench::ForScale(state, "lit_pixels", double(scene.LitPixels()), "", group.c_str());
    double wall = 0.0, cpu = 0.0;
    int64_t frames = 0;
    for (auto _ : state) {
        Stopwatch watch;
        scene.Frame(triangles);
        wall += watch.WallMs();
        cpu += watch.CpuMs();
        ++frames;
    }
    CorvaneBench::ForScale(state, "us_per_draw", wall * 1000.0 / double(frames * DRAWS), " us", group.c_str());
    CorvaneBench::ForScale(state, "cpu_us_per_draw", cpu * 1000.0 / double(frames * DRAWS), " us", group.c_str());
}

void BM_PlainGL_2000Draws(benchmark::State& state) {
    ConfigureMesa();
    PlainScene scene;
    if (!scene.ok) {
        state.SkipWithError("no EGL surfaceless OpenGL 4.5 context");
        return;
    }
    RunAlone(state, scene, "plain");
}

void BM_D3D9Layer_2000Draws(benchmark::State& state) {
    ConfigureMesa();
    LayerScene scene;
    if (!scene.ok) {
        state.SkipWithError("no GL device");
        return;
    }
    RunAlone(state, scene, "layer");
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

// Frames of the two paths alternate, so that other load on the machine falls
// on both alike; a repetition's ratio is the median of its frame pairs'.
void BM_D3D9LayerVsPlainGL(benchmark::State& state) {
    ConfigureMesa();
    PlainScene plain;
    LayerScene layer;
    if (!plain.ok || !layer.ok) {
        state.SkipWithError("no GL");
        return;
    }
    const UINT triangles = TrianglesPerDraw(state);
    for (int i = 0; i < WARM_UP_FRAMES; ++i) {
        plain.MakeCurrent();
        plain.Frame(triangles);
        layer.Frame(triangles);
    }
    double plainCpu = 0.0, layerCpu = 0.0;
    std::vector<double> cpuRatios, wallRatios;
    for (auto _ : state) {
        plain.MakeCurrent();
        Stopwatch plainWatch;
        plain.Frame(triangles);
        const double plainFrameWall = plainWatch.WallMs(), plainFrameCpu = plainWatch.CpuMs();
        Stopwatch layerWatch;
        layer.Frame(triangles);  // the layer makes its own context current
        const double layerFrameWall = layerWatch.WallMs(), layerFrameCpu = layerWatch.CpuMs();
        plainCpu += plainFrameCpu;
        layerCpu += layerFrameCpu;
        cpuRatios.push_back(layerFrameCpu / plainFrameCpu);
        wallRatios.push_back(layerFrameWall / plainFrameWall);
    }
    const double draws = double(cpuRatios.size()) * DRAWS;
    const std::string group = Group("layer vs gl", triangles);
    CorvaneBench::ForScale(state, "plain_cpu_us_per_draw", plainCpu * 1000.0 / draws, " us", group.c_str());
    CorvaneBench::ForScale(state, "layer_cpu_us_per_draw", layerCpu * 1000.0 / draws, " us", group.c_str());
    // The layer's translation costs at most a tenth over the same plain GL calls.
    CorvaneBench::AtMost(state, "layer_vs_gl_cpu", Median(cpuRatios), 1.1, "", group.c_str());
    CorvaneBench::AtMost(state, "layer_vs_gl_wall", Median(wallRatios), 1.1, "", group.c_str());
}

BENCHMARK(BM_PlainGL_2000Draws)->ArgName("triangles_per_draw")->Arg(100)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_D3D9Layer_2000Draws)->ArgName("triangles_per_draw")->Arg(100)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5);
// Fixed iterations: each repetition runs the function once, so the summary sees exactly the repetitions.
BENCHMARK(BM_D3D9LayerVsPlainGL)
    ->ArgName("triangles_per_draw")
    ->Arg(100)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(FRAME_PAIRS)
    ->Repetitions(REPETITIONS)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
    // llvmpipe takes megabytes of scene memory per frame and frees them; with
    // glibc's default, moving thresholds the heap's top may go back to the
    // system and fault in again every frame or not, by chance of heap history,
    // which changes draw times several-fold between runs. Fixed thresholds keep
    // the memory, so both paths run in the same steady state.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
