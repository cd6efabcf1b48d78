// The demo textures through the game's own registration lists: the texture
// manager reads the demo list, and every texture loads from its file on the
// loader threads and gets its device texture or target.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/TextureManager.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/resources/filesystem/FileSystem.h"
#include "support/GraphicsEnvironment.h"
#include "wyx/Registration.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

TEST(DemoTextures, EveryDemoTextureLoadsThroughTheGamesLists) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Corvane::Test::UseOffscreenVideo();
  EXPECT_EXIT(
      {
        DX9::RendererDX::SetBackendChoice(DX9::RendererDX::BACKEND_NULL);
        DX9::RendererDX::SetWindowless(true);
        FileSystem::SetRootOverride(WYX_DATA_DIR "/base");
        ResetTypeRegistry();
        Plugins* root = new Plugins();
        CreateSingletons(root);
        RegisterGamePlugins(root);
        BuildTypeMatrix();
        root->CollectPlugins();
        root->Init();
        root->onAllPluginsInit();
        TextureManager* manager = TextureManager::Get();
        int created = 0;
        int listed = 0;
        for (Resource* resource : manager ? manager->CopyResources() : std::vector<Resource*>()) {
          auto* texture = dynamic_cast<BaseTexture*>(resource);
          if (!texture) continue;
          ++listed;
          texture->Load();
          for (CorvaneTest::WaitLimit wait; !texture->IsCreated() && wait.Waiting("a demo texture created");) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            root->Update();
          }
          if (texture->IsCreated())
            ++created;
          else
            std::fprintf(stderr, "not created: %s\n", texture->GetName().c_str());
        }
        std::fprintf(stderr, "created %d of %d\n", created, listed);
        // The listed pictures and targets, the game renderer's six render targets and three colour
        // textures, and the in-game screens' textures, which their manager loads up front.
        // Ends the child at once: static destructors would race the loader threads still running.
        std::fflush(stderr);
        std::_Exit(created == listed && listed == 88 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "created 88 of 88");
}

}  // namespace
}  // namespace CorvaneTest
