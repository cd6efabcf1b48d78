// Fonts loading on the loader threads while the main thread draws text from
// the shared atlases. Built a second time under ThreadSanitizer (the font
// sources instrumented) where it must run without reports.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "engine/foundation/Application.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/TextureManager.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/ui/Font.h"
#include "engine/ui/FontManager.h"
#include "engine/ui/IFontFT.h"
#include "engine/ui/ScreenDraw.h"
#include "host/Waits.h"

namespace {

using namespace Corvane;
namespace fs = std::filesystem;

// Counts vertices so drawing does work.
class CountingDraw : public IScreenDraw {
 public:
  void SelectShader(bool) override {}
  void SetTexture(BaseTexture*) override {}
  void SetColor(float, float, float, float) override {}
  void Begin(int32_t) override {}
  void Vertex(float, float, float, float, float) override { ++m_iVertices; }
  void End() override {}
  int64_t m_iVertices = 0;
};

TEST(FontThreads, FontsLoadOnLoaderThreadsWhileTextDraws) {
  const fs::path dir = fs::temp_directory_path() / ("fonts_threads_" + std::to_string(::getpid()));
  fs::create_directories(dir / "fonts");
  const char* sizes[] = {"11", "17", "23", "29"};
  for (const char* size : sizes)
    fs::copy_file("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir / ("fonts/sans" + std::string(size) + ".ttf"),
                  fs::copy_options::overwrite_existing);
  FileSystem::SetRootOverride(dir.c_str());
  ResetTypeRegistry();
  Plugins* root = new Plugins();
  RegisterPlugin<Application>(root);
  RegisterPlugin<FileSystem>(root);
  RegisterPlugin<ResourceLoader>(root);
  if (TextureManager* textures = RegisterPlugin<TextureManager>(root)) RegisterPlugin<DynamicTexture>(textures);
  FontManager* fonts = RegisterPlugin<FontManager>(root);
  BuildTypeMatrix();
  root->CollectPlugins();
  root->Init();
  root->onAllPluginsInit();

  // Fonts left unused unload soon, whatever the machine's speed.
  fonts->SetUnloadDelay(0.01f);
  CountingDraw draw;
  IScreenDraw* previous = SetScreenDraw(&draw);
  Font* shown = fonts->FindFont("internal/font14");
  ASSERT_NE(nullptr, shown);
  shown->MeasureText("");
  Resource::WaitForLoad(shown, 5);
  ASSERT_NE(nullptr, shown->GetFace());

  // Four fonts of the file load on the loader threads while the main thread
  // draws every frame, with new characters now and then.
  std::vector<Font*> loading;
  for (const char* size : sizes) {
    Font* font = ptr_cast<Font>(fonts->GetOrCreate((std::string("menu/") + size).c_str(), "Font"));
    ASSERT_NE(nullptr, font);
    font->SetSize(std::atoi(size));
    font->SetFileName((std::string("fonts/sans") + size + ".ttf").c_str());
    font->MeasureText("");
    loading.push_back(font);
  }
  // And one face opened by a thread of the test's own.
  std::thread opener([] {
    size_t blockSize = 0;
    const uint8_t* block = FontManager::GetInternalFontData(&blockSize);
    IFontFT* face = new IFontFT();
    face->LoadData(block, blockSize, 33, 0);
    face->MeasureText("\xe9\xe8\xea\xeb");
    face->Delete();
  });
  // The fonts load on the loader threads: the wait is bounded by the clock.
  CorvaneTest::WaitLimit wait;
  for (int frames = 0; wait.Waiting("the menu fonts' faces"); ++frames) {
    char text[] = "Frame 0000 \xe0";
    text[6] = char('0' + frames % 10);
    text[11] = char(0xC0 + frames % 64);
    shown->DrawText(text, Vector4(1, 1, 1, 1), Vector2(10, 10));
    root->Update();
    // The menu uses its fonts every frame: an unused font is unloaded once idle
    // for the manager's unload delay, which a slow run of the others can exceed.
    bool all = true;
    for (Font* font : loading) {
      font->MeasureText("");
      all = all && font->GetFace();
    }
    if (all && frames > 50) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  opener.join();
  for (Font* font : loading) {
    ASSERT_NE(nullptr, font->GetFace()) << font->GetName().c_str();
    EXPECT_GT(font->MeasureText("Loaded"), 0);
  }
  EXPECT_GT(draw.m_iVertices, 0);
  SetScreenDraw(previous);
  root->onPreUninit();
  root->Uninit();
  root->onAllPluginsUninit();
  root->Delete();
  FileSystem::SetRootOverride(nullptr);
  fs::remove_all(dir);
}

}  // namespace
