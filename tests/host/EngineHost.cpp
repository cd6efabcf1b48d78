#include "host/EngineHost.h"

#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "engine/foundation/Application.h"
#include "engine/foundation/Engine.h"
#include "engine/render/Renderer.h"
#include "engine/render/Shader.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/script/ScriptManager.h"
#include "host/BackBuffer.h"
#include "host/SharedShaderCache.h"
#include "host/Waits.h"
#include "support/GraphicsEnvironment.h"
#include "wyx/Registration.h"

namespace CorvaneTest {

using namespace Corvane;

namespace {

struct HostRun {
  const HostOptions* options = nullptr;
  HostResult* result = nullptr;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

// Frames of the running host since the device last waited for or went through
// a reset (a size change): the reset waits for the queued notifies and draws
// nothing meanwhile, and the frame of the reset leaves a fresh back buffer.
uint64_t s_uFramesSinceReset = 0;
// Frames that must follow a reset before the picture is whole again: one
// re-creates what the reset released, the next draws it.
constexpr uint64_t kFramesAfterReset = 2;

bool ResetPending() {
  auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
  return renderer && renderer->IsResetPending();
}

bool ResetSettling() { return s_uFramesSinceReset <= kFramesAfterReset; }


bool OnHostFrame(uint64_t frame, void* user) {
  HostRun& run = *static_cast<HostRun*>(user);
  const HostOptions& options = *run.options;
  HostResult& result = *run.result;
  result.framesRun = frame;
  // The loader's threads are joined at shut-down; a test needs no pause before.
  if (frame == 1)
    if (ResourceLoader* loader = ResourceLoader::Get()) loader->SetStopPause(0);
  if (frame == 1 && options.openGL && options.width && options.height)
    if (Application* app = Application::Get()) app->ApplyWindowMode(int32_t(options.width), int32_t(options.height));
  if (frame == 1 && !options.script.empty()) {
    ScriptManager* scripts = ScriptManager::Get();
    if (!scripts) {
      result.error = "no script manager";
      return false;
    }
    scripts->RunString(options.script.c_str(), nullptr, 0, 0.0f);
  }
  s_uFramesSinceReset = ResetPending() ? 0 : s_uFramesSinceReset + 1;
  bool goOn = frame <= options.frames;
  // Past the asked frames, shader compiles still running and a device reset
  // finish first (bounded).
  if (!goOn && (ShadersCompiling() || ResetSettling()) &&
      std::chrono::steady_clock::now() - run.start < std::chrono::seconds(30))
    goOn = true;
  if (options.onFrame && !options.onFrame(frame)) goOn = false;
  if (!goOn) {
    auto* renderer = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    if (!renderer || !renderer->GetDevice())
      result.error = "no device";
    else
      result.pixels = ReadBackBufferPixels(renderer->GetDevice(), result.width, result.height);
  }
  return goOn;
}

void QuietLayer(Platform::D3D9::D3D9LogLevel, const char*, void*) {}

}  // namespace

bool ShadersCompiling() {
  ShaderManager* shaders = ShaderManager::Get();
  if (!shaders) return false;
  for (Resource* resource : shaders->CopyResources())
    if (auto* shader = dynamic_cast<Shader*>(resource); shader && shader->GetPendingCompiles() > 0) return true;
  return false;
}

HostResult RunUntilSettled(HostOptions& options, const std::string& script, std::function<bool()> ready,
                           const char* png) {
  options.script = script;
  options.frames = kUntilTheTestEnds;
  options.pngPath = (std::filesystem::temp_directory_path() / png).string();
  options.onFrame = [ready, first = std::move(options.onFrame), readyFrame = uint64_t(0), busy = BusyWatch(),
                     limit = WaitLimit(std::chrono::seconds(90))](uint64_t frame) mutable {
    if (first && !first(frame)) return false;
    // What ready looks at (a camera's matrices, say) is settled only after a reset has been drawn over.
    if (!readyFrame && !ResetSettling() && (!ready || ready())) readyFrame = frame;
    const bool quiet = busy.QuietFor(frame, 5);
    if (readyFrame && frame >= readyFrame + 10 && quiet) return false;
    return limit.Waiting(readyFrame ? "the engine quiet after the scene's loads" : "the scene's resources loaded");
  };
  return RunHost(options);
}

bool EngineBusy() {
  if (ShadersCompiling() || ResetSettling()) return true;
  ResourceLoader* loader = ResourceLoader::Get();
  if (loader && (loader->GetRequestCount() > 0 || loader->GetLoadsRunning() > 0)) return true;
  Renderer* renderer = Renderer::Get();
  return renderer && renderer->GetNotifyCount() > 0;
}

bool OpenGLAvailable() {
  Platform::D3D9::SetLogCallback(&QuietLayer, nullptr);
  Platform::D3D9::IDirect3D9* probe =
      Platform::D3D9::Direct3DCreate9(Platform::D3D9::D3D_SDK_VERSION, Platform::D3D9::D3D9Backend::OpenGL);
  Platform::D3D9::SetLogCallback(nullptr, nullptr);
  if (!probe) return false;
  probe->Release();
  return true;
}

HostResult RunHost(const HostOptions& options) {
  HostResult result;
  Test::UseOffscreenVideo();
  Test::UseMesaTestSettings();

  DX9::RendererDX::SetBackendChoice(options.openGL ? DX9::RendererDX::BACKEND_OPENGL : DX9::RendererDX::BACKEND_NULL);
  FileSystem::SetRootOverride(options.dataDir.c_str());
  Application::SetFixedFrameStep(options.frameStepUs);

  // As at a program start: manager indices and the frame counter from 1. A
  // later run would otherwise have no manager of index 1 to count frames, and
  // managers that update every n-th frame would never update.
  ResourceManager::ResetGlobalCounters();
  s_uFramesSinceReset = 0;

  HostRun run;
  run.options = &options;
  run.result = &result;
  EngineOptions engine;
  engine.createSingletons = &CreateSingletons;
  engine.registerGamePlugins = &RegisterGamePlugins;
  engine.onFrame = &OnHostFrame;
  engine.pUser = &run;
  // Runs share one user cache folder: no shader cache read or left there unless
  // asked. A game run reads the program tests' shared cache of its device and
  // leaves it as it is (shader compiles were a third of a run on the null
  // device, two fifths of one on OpenGL).
  const bool namesCache = options.commandLine.find("shadercache") != std::string::npos;
  const bool gameRun = options.commandLine.find("-nogame") == std::string::npos;
  const bool sharedCache = !options.shaderCache && !namesCache && gameRun;
  const std::string commandLine = options.commandLine + (options.shaderCache || namesCache ? ""
                                                         : sharedCache                  ? " -readonlyshadercache"
                                                                                        : " -noshadercache");
  {
    std::optional<SharedShaderCacheFolder> shared;
    if (sharedCache) shared.emplace(options.openGL ? kOpenGLProgramCache : kNullProgramCache);
    result.exitStatus = RunEngine(commandLine.c_str(), engine);
  }

  Application::SetFixedFrameStep(0);
  FileSystem::SetRootOverride(nullptr);
  DX9::RendererDX::SetBackendChoice(DX9::RendererDX::BACKEND_AUTO);
  if (result.pixels.empty() && result.error.empty()) result.error = "no back buffer read";
  if (!options.pngPath.empty() && !result.pixels.empty() &&
      !WritePNG(options.pngPath, result.width, result.height, result.pixels))
    result.error = "cannot write " + options.pngPath;
  return result;
}

bool WritePNG(const std::string& path, uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
  if (width == 0 || height == 0 || pixels.size() < size_t(width) * height) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_BGRA;  // the bytes of a little-endian 0xAARRGGBB word
  return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), int32_t(width * 4), nullptr) != 0;
}

bool ReadPNG(const std::string& path, uint32_t& width, uint32_t& height, std::vector<uint32_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
  image.format = PNG_FORMAT_BGRA;
  pixels.assign(size_t(image.width) * image.height, 0);
  if (!png_image_finish_read(&image, nullptr, pixels.data(), int32_t(image.width * 4), nullptr)) {
    png_image_free(&image);
    pixels.clear();
    return false;
  }
  width = image.width;
  height = image.height;
  return true;
}

}  // namespace CorvaneTest
