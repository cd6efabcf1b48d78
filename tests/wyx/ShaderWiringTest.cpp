// The shaders as the game's registration lists wire them: the shader manager
// of the Direct3D 9 renderer reads the demo shader list, compiles the demo
// shader on the job manager the lists register, and writes the shader cache
// into the data folder when the plug-ins shut down.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/render/ShaderConstantBuffer.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/ShaderManagerDX.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "wyx/ProgramRun.h"
#include "support/GraphicsEnvironment.h"
#include "support/UserFolders.h"
#include "wyx/Registration.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;
using namespace Corvane::DX9;

// Runs in the death test's child: prints what it found, exits 0 when all is well.
int RunDemoShaders(const std::string& root) {
  FileSystem::SetRootOverride(root.c_str());
  RendererDX::SetBackendChoice(RendererDX::BACKEND_NULL);
  RendererDX::SetWindowless(true);
  ResetTypeRegistry();
  Plugins* plugins = new Plugins();
  CreateSingletons(plugins);
  RegisterGamePlugins(plugins);
  BuildTypeMatrix();
  plugins->CollectPlugins();
  plugins->Init();
  plugins->onAllPluginsInit();
  auto* manager = dynamic_cast<ShaderManagerDX*>(ShaderManager::Get());
  if (!manager) return std::fprintf(stderr, "no Direct3D 9 shader manager\n"), 1;
  ShaderConstantBuffer* buffer = GetPlugin<ShaderConstantBuffer>();
  if (!buffer) return std::fprintf(stderr, "no constant buffer master\n"), 1;
  buffer->Release();
  auto* pixel = dynamic_cast<ShaderDX*>(manager->Find("demo/tintPS"));
  if (!pixel || pixel->GetType() != 1 || std::string(pixel->GetFile().c_str()) != "demo")
    return std::fprintf(stderr, "demo shader not listed\n"), 1;
  static const char* const names[] = {"TINT", nullptr};
  ShaderKey key;
  key.defines = 1;
  Renderer* renderer = Renderer::Get();
  ShaderDX::VariantState state;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!state.bFinished && std::chrono::steady_clock::now() < until) {
    renderer->ExecuteNotifies(true);
    state = pixel->GetVariant(key, names, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!state.pObject) return std::fprintf(stderr, "demo shader not built\n"), 1;
  const int32_t loaded = manager->GetLoadedCount();
  plugins->onPreUninit();
  const bool saved = std::filesystem::exists(ShaderManagerDX::GetCacheFilePath()) &&
                     !std::filesystem::exists(root + ShaderManagerDX::CACHE_FILE);
  std::fprintf(stderr, "loaded %d saved %d (stale %d, refused %d, wrote %d)\n", loaded, saved ? 1 : 0, manager->GetStaleCount(),
               manager->GetRejectedCount(), manager->GetSavedCount());
  return saved ? 0 : 1;
}

TEST(ShaderWiring, TheGamesListsCompileTheDemoShaderAndKeepTheCache) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Corvane::Test::UseOffscreenVideo();
  // Death-test children run this body again: they find the parent's folder in the environment.
  if (!std::getenv("CORVANE_TEST_SHADER_ROOT")) {
    const std::string made = (std::filesystem::temp_directory_path() /
                              ("corvane-shader-wiring-" + std::to_string(::getpid())))
                                 .string() +
                             "/";
    ::setenv("CORVANE_TEST_SHADER_ROOT", made.c_str(), 1);
    std::filesystem::create_directories(made + "resources");
    std::filesystem::create_directories(made + "shaders");
    const auto overwrite = std::filesystem::copy_options::overwrite_existing;
    std::filesystem::copy_file(WYX_DATA_DIR "/base/resources/shader.xml", made + "resources/shader.xml", overwrite);
    std::filesystem::copy_file(WYX_DATA_DIR "/base/shaders/demo.cgfx", made + "shaders/demo.cgfx", overwrite);
  }
  const std::string root = std::getenv("CORVANE_TEST_SHADER_ROOT");
  const Corvane::Test::ScopedUserFolders userFolders(root + "user");
  // The first run compiles and saves; the second finds the permutation in the cache.
  EXPECT_EXIT(std::exit(RunDemoShaders(root)), ::testing::ExitedWithCode(0), "loaded 0 saved 1 .stale 0, refused 0, wrote 1");
  EXPECT_EXIT(std::exit(RunDemoShaders(root)), ::testing::ExitedWithCode(0), "loaded 1 saved 1 .stale 0, refused 0, wrote 1");
  std::error_code error;
  std::filesystem::remove_all(root, error);
  ::unsetenv("CORVANE_TEST_SHADER_ROOT");
}

// "-noshadercache" leaves the cache folder without a cache file; without it the
// shut-down writes one there, and never into the data folder;
// "-readonlyshadercache" leaves the file as it was.
TEST(ShaderWiring, NoShaderCacheOnTheCommandLineWritesNoneAndReadOnlyKeepsTheFile) {
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("corvane-no-shader-cache-" + std::to_string(::getpid()));
  std::filesystem::remove_all(root);
  std::filesystem::copy(WYX_DATA_DIR "/base", root, std::filesystem::copy_options::recursive);
  std::filesystem::remove(root / ShaderManagerDX::CACHE_FILE);
  const std::string folder = root.string() + "/";
  const std::string user = root.string() + "-user";
  std::filesystem::remove_all(user);
  const Corvane::Test::ScopedUserFolders userFolders(user);
  const std::string cache = user + "/cache/wyx/" + ShaderManagerDX::CACHE_FILE;
  auto frames = [](uint64_t frame, void*) { return frame < 5; };
  EXPECT_EQ(RunProgram(frames, nullptr, "-nogame -noshadercache", folder.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(cache));
  EXPECT_EQ(RunProgram(frames, nullptr, "-nogame", folder.c_str(), nullptr, true), 0);
  EXPECT_TRUE(std::filesystem::exists(cache));
  EXPECT_FALSE(std::filesystem::exists(root / ShaderManagerDX::CACHE_FILE));
  // "-readonlyshadercache" reads the cache and leaves the file it found; so
  // does a plain run that compiled nothing the file does not hold.
  auto inode = [&cache] {
    struct stat st {};
    return ::stat(cache.c_str(), &st) == 0 ? st.st_ino : ino_t(0);
  };
  const ino_t saved = inode();
  EXPECT_EQ(RunProgram(frames, nullptr, "-nogame -readonlyshadercache", folder.c_str()), 0);
  EXPECT_EQ(saved, inode()) << "a read-only run wrote the cache";
  EXPECT_EQ(RunProgram(frames, nullptr, "-nogame", folder.c_str(), nullptr, true), 0);
  EXPECT_EQ(saved, inode()) << "a run with nothing new rewrote the cache";
  // A cache that is not there is written again.
  std::filesystem::remove(cache);
  EXPECT_EQ(RunProgram(frames, nullptr, "-nogame", folder.c_str(), nullptr, true), 0);
  EXPECT_TRUE(std::filesystem::exists(cache));
  std::error_code error;
  std::filesystem::remove_all(root, error);
  std::filesystem::remove_all(user, error);
}

}  // namespace
}  // namespace CorvaneTest
