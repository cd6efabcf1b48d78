// The game's registration list files the Direct3D 9 renderer and refuses a
// graphics card below shader model 2: a message box, then exit status 5.
#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/dx9/RendererDX.h"
#include "support/GraphicsEnvironment.h"
#include "wyx/Registration.h"

namespace CorvaneTest {
namespace {

using namespace Corvane;

// Both tests do their work inside a death-test child, because registration may end the process and
// fills the type registry and the singletons. The child resets the registry, creates the
// singletons on a new root and then runs the game's list, in that order. The parent sees only the
// exit status and the text on stderr.
void RunRegistrationLists() {
  ResetTypeRegistry();
  Plugins* root = new Plugins();
  CreateSingletons(root);
  RegisterGamePlugins(root);
  std::fprintf(stderr, "registration finished\n");
  // Reached only when registration returned; status 0 then fails the test that expects 5.
  std::exit(0);
}

TEST(GraphicsCardCheck, ACardWithoutShaderModel2EndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Corvane::Test::UseOffscreenVideo();
  EXPECT_EXIT(
      {
        DX9::RendererDX::SetDirect3DMissingForTest(true);
        RunRegistrationLists();
      },
      ::testing::ExitedWithCode(5), "Renderer Error: Unsupported graphics card.");
}

TEST(GraphicsCardCheck, AShaderModel3CardPassesAndTheDirect3DRendererIsFiled) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Corvane::Test::UseOffscreenVideo();
  // Status 0 needs all three conditions. A missing renderer ends the test of ok before GetCaps is
  // called on null.
  EXPECT_EXIT(
      {
        DX9::RendererDX::SetBackendChoice(DX9::RendererDX::BACKEND_NULL);
        ResetTypeRegistry();
        Plugins* root = new Plugins();
        CreateSingletons(root);
        RegisterGamePlugins(root);
        auto* renderer = dynamic_cast<DX9::RendererDX*>(root->GetChild("Renderer"));
        const bool ok = renderer && renderer->GetCaps()->DeviceShaderModel == 3 && root->GetChild("RenderScene");
        std::fprintf(stderr, ok ? "filed\n" : "missing\n");
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "filed");
}

}  // namespace
}  // namespace CorvaneTest
