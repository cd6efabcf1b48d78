// The renderer's properties and script methods, called from Lua as render
// scripts call them, and the render script the renderer runs each frame.
#include <chrono>
#include <map>
#include <thread>

#include "engine/foundation/FileAccess.h"
#include "engine/render/RenderTestTree.h"
#include "engine/resources/ResourceLoader.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "support/MemoryFileAccess.h"
#include "host/Waits.h"

namespace CorvaneTest {
namespace {

using ScriptFiles = Corvane::Test::MemoryFileAccess;

// A target the scripts can pass around as an object.
class ScriptTarget : public RenderTexture {
  CV_CLASS(ScriptTarget, RenderTexture)
  CV_TYPE_NAME("ScriptTarget")
  CV_MASTER(ScriptTarget)

 public:
  // Counts the touches, so that a test can see whether binding reached the target.
  void Touch() override { ++m_iTouches; }
  // The renderer does not bind a target that is not yet created, so this one always reports that
  // it is.
  bool IsCreated() const override { return true; }
  int m_iTouches = 0;
};

// Adds the Lua plugins, a bindable target and files held in memory to the renderer tree. Tests put
// script text into m_Files, run Lua through Run and then read the renderer's state or its list of
// recorded calls.
class ScriptMethods : public RendererTree {
 protected:
  void SetUp() override {
    // The file access is in place before the tree starts, and TearDown takes it away only after
    // the tree has gone, so the plugins find it for their whole life and no pointer to m_Files
    // outlives the fixture.
    SetFileAccess(&m_Files);
    RendererTree::SetUp();
    StartDevice();
    // The general accessor has to yield the Lua manager; with another manager, or none, the cast
    // gives null and the assertion keeps the test body from running.
    m_pLua = dynamic_cast<ScriptManagerLUA*>(ScriptManager::Get());
    ASSERT_NE(nullptr, m_pLua);
    m_pTarget = GetPlugin<ScriptTarget>();
    ASSERT_NE(nullptr, m_pTarget);
    m_aObjects.push_back(m_pTarget);
    m_pTarget->SetName("rt");
  }
  void TearDown() override {
    RendererTree::TearDown();
    SetFileAccess(nullptr);
  }
  void RegisterExtra() override {
    RegisterPlugin<ScriptManager>(m_pRoot);
    RegisterPlugin<ScriptKernel>(m_pRoot);
    RegisterPlugin<ScriptManagerLUA>(m_pRoot);
    RegisterPlugin<ScriptTarget>(m_pRoot);
  }
  // Runs Lua with the renderer as `this`, as its render script does.
  void Run(const std::string& text) { m_pLua->ExecuteString(text.c_str(), m_pRenderer); }

  ScriptFiles m_Files;
  ScriptManagerLUA* m_pLua = nullptr;
  ScriptTarget* m_pTarget = nullptr;
};

TEST_F(ScriptMethods, TheRendererIsAGlobalOfItsScripts) {
  // The first form goes through the global by name. The second, a bare Mask, is resolved on
  // `this`, which is the renderer that Run passes.
  Run("gRenderer.Mask = 6");
  EXPECT_EQ(6, m_pRenderer->GetPassMask());
  Run("Mask = 3");
  EXPECT_EQ(3, m_pRenderer->GetPassMask());
}

TEST_F(ScriptMethods, BlendModesByName) {
  struct Case {
    const char* name;
    int32_t mode;
  } cases[] = {{"Add", 2}, {"Replace", 0}, {"Blend", 1}, {"Subtract", 1}, {"blend", 1}, {"Add", 2}, {"add", 2}};
  // The cases share one renderer and run in order, so each starts from the mode the one before it
  // left: "Subtract" expects 1 directly after "Blend" gave 1.
  for (const Case& c : cases) {
    Run(std::string("SetBlendMode('") + c.name + "')");
    EXPECT_EQ(c.mode, m_pRenderer->GetBlendMode()) << c.name;
  }
  // 0 is the mode "Replace" selects, so a number taken as a mode would show as a fall from 2 to 0.
  Run("SetBlendMode(0)");
  EXPECT_EQ(2, m_pRenderer->GetBlendMode()) << "only a text selects a mode";
}

TEST_F(ScriptMethods, ClearColourFromNumbersAndVectors) {
  // The packed colour holds alpha in the top byte, then red, green and blue. A channel is scaled
  // by 255 and cut, not rounded: 0.5 gives 127.5 and so 0x7F in the blue byte.
  Run("SetClearColor(Vector4(1, 0, 0.5, 1))");
  EXPECT_EQ(0xFFFF007Fu, m_pRenderer->GetClearColor());
  // A single number is taken as the packed value itself, here blue with an alpha of 0.
  Run("SetClearColor(255)");
  EXPECT_EQ(255u, m_pRenderer->GetClearColor());
  Run("ClearColor = Vector4(0, 1, 0, 1)");
  EXPECT_EQ(0xFF00FF00u, m_pRenderer->GetClearColor());
  // Without an argument the colour set just before stays.
  Run("SetClearColor()");
  EXPECT_EQ(0xFF00FF00u, m_pRenderer->GetClearColor());
}

TEST_F(ScriptMethods, ClearsReachTheBackEnd) {
  // Emptied so that calls recorded before this point do not enter the comparison, which is for the
  // whole list.
  m_pRenderer->m_aCalls.clear();
  // The two digits recorded for a depth-stencil clear are the depth flag and the stencil flag:
  // ClearDepth gives 10, ClearStencil 01 and the combined call 11. ClearTarget without an argument
  // falls back to 0.
  Run("ClearTarget(2); ClearTarget(); ClearDepth(); ClearStencil(); ClearDepthStencil()");
  const std::vector<std::string> expected = {"ClearTarget 2", "ClearTarget 0", "ClearDepthStencil 10",
                                             "ClearDepthStencil 01", "ClearDepthStencil 11"};
  EXPECT_EQ(expected, m_pRenderer->m_aCalls);
}

TEST_F(ScriptMethods, TargetsFromScripts) {
  // With no argument at all, slot 0 gets the back buffer rather than becoming empty.
  Run("SetRenderTarget()");
  EXPECT_EQ(m_pRenderer->GetBackBufferTarget(), m_pRenderer->GetRenderTarget(0));

  // Locals is how a C++ object gets into the Lua text: the field set here is read there as
  // Locals.rt.
  m_pRenderer->GetLocals().SetField("rt", Variant(static_cast<Scriptable*>(m_pTarget)));
  // The arguments are target, slot and face; binding also touches the target once.
  Run("SetRenderTarget(Locals.rt, 1, 2)");
  EXPECT_EQ(m_pTarget, m_pRenderer->GetRenderTarget(1));
  EXPECT_EQ(2, m_pRenderer->GetRenderTargetFace(1));
  EXPECT_EQ(1, m_pTarget->m_iTouches);
  Run("SetRenderTarget(nil, 1)");
  EXPECT_EQ(nullptr, m_pRenderer->GetRenderTarget(1)) << "an empty target clears a slot above 0";

  // The depth target tells three cases apart: an object is bound, a value that is no object
  // selects the default depth buffer, and a missing argument unbinds.
  Run("SetDepthTarget(Locals.rt)");
  EXPECT_EQ(m_pTarget, m_pRenderer->GetDepthTarget());
  Run("SetDepthTarget(5)");
  EXPECT_EQ(m_pRenderer->GetDepthBufferTarget(), m_pRenderer->GetDepthTarget()) << "a number: the default depth";
  // Binding the target first makes sure that the null comes from the second call and not from an
  // earlier state.
  Run("SetDepthTarget(Locals.rt); SetDepthTarget()");
  EXPECT_EQ(nullptr, m_pRenderer->GetDepthTarget()) << "no argument unbinds";
}

TEST_F(ScriptMethods, TexturesShadersAndResolveNeedTheirArguments) {
  m_pRenderer->GetLocals().SetField("rt", Variant(static_cast<Scriptable*>(m_pTarget)));
  Run("SetTexture(3)");
  EXPECT_EQ(0u, m_pRenderer->GetTextureCount()) << "one argument does nothing";
  Run("SetTexture(3, Locals.rt)");
  EXPECT_EQ(m_pTarget, m_pRenderer->GetTexture(3));
  EXPECT_EQ(1, m_pTarget->m_iTouches);
  // 0 is not an object, so the unit is emptied; the second argument is there, which is what the
  // call needs to act.
  Run("SetTexture(3, 0)");
  EXPECT_EQ(nullptr, m_pRenderer->GetTexture(3));

  m_pRenderer->m_aCalls.clear();
  // Five calls leave three records. An explicit nil counts as an argument and sets "none", while
  // SetPixelShader() and ResolveTo() with nothing between the brackets do nothing. Stage 0 is the
  // vertex shader, stage 1 the pixel shader.
  Run("SetVertexShader(Locals.rt); SetPixelShader(nil); SetPixelShader(); ResolveTo(Locals.rt); ResolveTo()");
  const std::vector<std::string> expected = {"SetStageShader 0 object", "SetStageShader 1 none",
                                             "ResolveTo object"};
  EXPECT_EQ(expected, m_pRenderer->m_aCalls);
}

TEST_F(ScriptMethods, PropertiesKeepTheirDefaultsAndSetters) {
  EXPECT_EQ(-1, GetProperty(m_pRenderer, "BackBuffer").ToInt());
  // The assignments have to be accepted without effect: both properties still read -1 afterwards.
  Run("BackBuffer = 5; DepthBuffer = 7");
  EXPECT_EQ(-1, GetProperty(m_pRenderer, "BackBuffer").ToInt()) << "writes have no effect";
  EXPECT_EQ(-1, GetProperty(m_pRenderer, "DepthBuffer").ToInt());
  EXPECT_TRUE(GetProperty(m_pRenderer, "VSync").ToBool());
  EXPECT_TRUE(GetProperty(m_pRenderer, "FogEnabled").ToBool());
  EXPECT_FALSE(GetProperty(m_pRenderer, "VerticalFogEnabled").ToBool());
  const Vector4 fog = GetProperty(m_pRenderer, "FogOptions").ToVector4();
  EXPECT_EQ(100.0f, fog.x);
  EXPECT_EQ(200.0f, fog.y);
  EXPECT_EQ(-20.0f, fog.z);
  Run("ForceWireframe = 1; SetColorWrite(0)");
  EXPECT_EQ(1, m_pRenderer->GetWireframe());
  EXPECT_EQ(0, m_pRenderer->GetColorWrite());
  // No expectation follows: the calls only have to be reachable from a script and return.
  Run("RenderDebugLines(); ShowCaps(); ShowPerfCounters()");
}

TEST_F(ScriptMethods, TheRenderScriptComposesTheFrame) {
  // The script sets mask 4 while the default frame sets 2, so the mask alone tells afterwards
  // which of the two composed the frame.
  m_Files.m_Files["scripts/frame.lua"] =
      "SetRenderTarget(); ClearTarget(0); Mask = 4; Render(); frames = (frames or 0) + 1";
  ScriptManager* manager = ScriptManager::Get();
  ASSERT_NE(nullptr, manager->CreateScript("RS_Main", "scripts/frame.lua", false));
  SetProperty(Variant("RS_Main"), m_pRenderer, "RenderScript");
  ASSERT_NE(nullptr, m_pRenderer->GetRenderScript());
  Script* script = m_pRenderer->GetRenderScript();
  EXPECT_EQ(1, script->GetUsers()) << "the renderer counts as a user of its script";
  m_pRenderer->Update();  // the touch loads it (at once without a loader thread)
  // Emptied after the loading frame, so that the single ClearTarget counted below belongs to one
  // scripted frame.
  m_pRenderer->m_aCalls.clear();
  m_pRenderer->Update();
  EXPECT_EQ(4, m_pRenderer->GetPassMask()) << "the script set the mask";
  EXPECT_EQ(1u, m_pRenderer->Count("ClearTarget 0"));
  EXPECT_EQ(0u, m_pRenderer->Count("ClearDepthStencil")) << "only the default frame clears depth";

  // A name without a script still replaces the old one: the pointer becomes null, the user count
  // of the old script goes from 1 to 0 and the next Update draws the default frame.
  SetProperty(Variant("RS_Missing"), m_pRenderer, "RenderScript");
  EXPECT_EQ(nullptr, m_pRenderer->GetRenderScript());
  EXPECT_EQ(0, script->GetUsers()) << "the old script is let go";
  m_pRenderer->Update();
  EXPECT_EQ(2, m_pRenderer->GetPassMask()) << "the default frame again";
}

TEST_F(ScriptMethods, TheTypedRenderScriptSetterActsOnTheRendererPlugin) {
  m_Files.m_Files["scripts/typed.lua"] = "Mask = 8";
  ScriptManager* manager = ScriptManager::Get();
  ASSERT_NE(nullptr, manager->CreateScript("RS_Typed", "scripts/typed.lua", false));
  // The setter is static and is given no renderer, so the property is read back from m_pRenderer
  // to show that it found this plugin.
  Renderer::SetRenderScript("RS_Typed");
  EXPECT_STREQ("RS_Typed", GetProperty(m_pRenderer, "RenderScript").ToString().c_str());
  Script* script = m_pRenderer->GetRenderScript();
  ASSERT_NE(nullptr, script);
  EXPECT_EQ(1, script->GetUsers());
  m_pRenderer->Update();
  m_pRenderer->Update();
  EXPECT_EQ(8, m_pRenderer->GetPassMask()) << "the script drew the frame";
  Renderer::SetRenderScript("RS_Nothing");
  EXPECT_EQ(nullptr, m_pRenderer->GetRenderScript());
  EXPECT_EQ(0, script->GetUsers());
}

// The render script runs every frame from one compiled function; an edit of
// its file, read again, is compiled once and drawn from then on.
TEST_F(ScriptMethods, TheRenderScriptIsCompiledOnceAndAgainAfterItsFileChanges) {
  m_Files.m_Files["scripts/kept.lua"] = "Mask = 4";
  ScriptManagerLUA* manager = m_pLua;
  ASSERT_NE(nullptr, manager->CreateScript("RS_Kept", "scripts/kept.lua", false));
  Renderer::SetRenderScript("RS_Kept");
  Script* script = m_pRenderer->GetRenderScript();
  ASSERT_NE(nullptr, script);
  m_pRenderer->Update();
  // Taken after the first Update, so the compile for that load is already in the number and later
  // frames must add none.
  const uint64_t compiles = manager->GetScriptCompileCount();
  for (int i = 0; i < 5; ++i) {
    // Puts the mask to another value before each frame; otherwise the 4 left by the last frame
    // would hide a script that did not run. This text goes through ExecuteString and does not move
    // the compile count, which is expected unchanged after five of them.
    Run("Mask = 1");
    m_pRenderer->Update();
    EXPECT_EQ(4, m_pRenderer->GetPassMask()) << "the script ran in frame " << i;
  }
  EXPECT_EQ(manager->GetScriptCompileCount(), compiles) << "five frames from the kept function";

  m_Files.m_Files["scripts/kept.lua"] = "Mask = 8";
  // Changing the stored text alone is not enough; naming the file again, even the same one, makes
  // the script read it again.
  script->SetFileName("scripts/kept.lua");
  // Three frames follow the edit, yet the count may rise by one only: the new function is kept
  // just as the first was.
  for (int i = 0; i < 3; ++i) m_pRenderer->Update();
  EXPECT_EQ(8, m_pRenderer->GetPassMask()) << "the edited script draws";
  EXPECT_EQ(manager->GetScriptCompileCount(), compiles + 1);
  Renderer::SetRenderScript("");
}

// With the resource loader the script loads on a loading thread meanwhile.
class RenderScriptLoading : public ScriptMethods {
 protected:
  // The base SetUp has to run first, since the loader is a plugin of the tree it builds.
  void SetUp() override {
    ScriptMethods::SetUp();
    if (ResourceLoader* loader = ResourceLoader::Get()) loader->SetStopPause(10);
  }
  void RegisterExtra() override {
    RegisterPlugin<ResourceLoader>(m_pRoot);
    ScriptMethods::RegisterExtra();
  }
};

TEST_F(RenderScriptLoading, TheDefaultFrameIsDrawnUntilTheScriptHasLoaded) {
  m_Files.m_Files["scripts/mask.lua"] = "Mask = 8";
  ASSERT_NE(nullptr, ScriptManager::Get()->CreateScript("RS_Mask", "scripts/mask.lua", false));
  // The loader is held over the first frame: an idle loader thread would
  // otherwise load so short a script before the frame looks at it.
  ResourceLoader* loader = ResourceLoader::Get();
  ASSERT_NE(nullptr, loader);
  loader->PauseThreads();
  SetProperty(Variant("RS_Mask"), m_pRenderer, "RenderScript");
  Script* script = m_pRenderer->GetRenderScript();
  ASSERT_NE(nullptr, script);
  // With the threads paused the load cannot finish during this frame, so the default frame with
  // mask 2 is certain.
  m_pRenderer->Update();
  loader->ResumeThreads();
  EXPECT_EQ(2, m_pRenderer->GetPassMask()) << "the touch only started the load: the default frame";
  // Ends when the script is loaded or when the wait limit runs out; the assertion after the loop
  // tells the two apart.
  for (CorvaneTest::WaitLimit wait; !script->IsLoaded() && wait.Waiting("the render script loaded");)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(script->IsLoaded());
  m_pRenderer->Update();
  EXPECT_EQ(8, m_pRenderer->GetPassMask()) << "the first frame after the load runs the script";
}

}  // namespace
}  // namespace CorvaneTest
