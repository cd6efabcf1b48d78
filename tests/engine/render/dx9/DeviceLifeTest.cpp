// The Direct3D 9 device on the null device: capability probe, creation,
// frames, loss and reset, resolution and VSync changes, and tear-down.
#include <SDL2/SDL.h>

#include <thread>

#include "engine/render/dx9/DX9TestTree.h"
#include "engine/render/dx9/InternalRenderTextureDX.h"
#include "platform/window/Window.h"

namespace CorvaneTest {
namespace {

using namespace Platform::D3D9;
using Corvane::Test::ScopedLogCapture;

// Steps the renderer by hand, one Frame at a time, and judges it by the device's own call
// counters: a test notes a count, causes a loss or asks for a change, runs some frames and
// compares. Resets happen inside those frames and not at the request, so how many frames are run
// matters as much as what is asked. The fixture owns one counting resource that a test may
// register to see which device events reach it and how often. The smaller fixtures further down
// vary the shared tree, one in who receives the layer's messages and one in whether the device
// starts.
class DeviceLife : public DX9Tree {
 protected:
  // The resource is a member of the fixture, so it has to leave the renderer while the renderer
  // still exists; the base TearDown deletes the whole plug-in tree.
  void TearDown() override {
    if (m_bResourceAdded) m_pRenderer->RemoveResource(&m_Resource);
    DX9Tree::TearDown();
  }
  // Tests register through this and not on the renderer directly, because the flag set here is
  // what makes TearDown unregister the resource.
  void AddResource() {
    m_pRenderer->AddResource(&m_Resource);
    m_bResourceAdded = true;
  }
  CountingResource m_Resource;
  bool m_bResourceAdded = false;
};

// SetUp has already created the device, so the record is only read here. The exact values are the
// null device's answers, while texture and volume sizes are checked only as lower bounds.
TEST_F(DeviceLife, TheProbeFillsTheCapabilityRecord) {
  const RendererCaps& caps = *m_pRenderer->GetCaps();
  EXPECT_EQ(3, caps.DeviceShaderModel);
  EXPECT_EQ(3, caps.ShaderModel) << "MaxShaderModel 255 at creation: the device's highest";
  EXPECT_EQ(16, caps.MaxTextureUnits);
  EXPECT_GE(caps.MaxTextureSize, 2048u);
  EXPECT_EQ(caps.MaxTextureSize, caps.MaxCubeSize);
  EXPECT_GT(caps.MaxVolumeSize, 0u);
  EXPECT_EQ(1, caps.CompressedTextures);
  EXPECT_EQ(1, caps.HardwareShadowMaps);
  EXPECT_EQ(1, caps.DepthTextures);
  EXPECT_EQ(1, caps.HalfPixelOffset);
  EXPECT_EQ(8, caps.MaxMultisample) << "the null device offers 2, 4 and 8 samples";
  EXPECT_EQ(4, caps.MaxRenderTargets);
  EXPECT_EQ(1, caps.FloatRenderTargets);
  EXPECT_EQ(1, caps.FloatBlending);
  EXPECT_EQ(1, caps.IntegerConstants);
  EXPECT_EQ(1, caps.ConstantBuffersAsRegisters);
  EXPECT_EQ(1, caps.ShaderModel3);
  EXPECT_EQ(0, caps.SoftwareVertexProcessing);
  EXPECT_EQ(uint32_t(D3DFMT_D16), m_pRenderer->GetShadowMapFormat());
  EXPECT_STREQ("RendererDX9", m_pRenderer->GetClassName());
  EXPECT_STREQ("Renderer", m_pRenderer->GetTypeName());
  EXPECT_EQ(0u, m_pRenderer->GetRendererId());
}

TEST_F(DeviceLife, CreatingTwiceMakesOneDevice) {
  IDirect3DDevice9* device = Device();
  ASSERT_NE(nullptr, device);
  // SetUp made the first device, so this is the second request and has to leave the same pointer
  // in place.
  m_pRenderer->CreateDevice();
  EXPECT_EQ(device, Device());
  EXPECT_NE(nullptr, m_pRenderer->GetBackBufferTarget());
  EXPECT_NE(nullptr, m_pRenderer->GetDepthBufferTarget());
  EXPECT_TRUE(m_pRenderer->GetBackBufferTarget()->IsCreated());
  EXPECT_EQ(m_pRenderer->GetBackBufferWidth(), m_pRenderer->GetBackBufferTarget()->GetWidth());
  EXPECT_NE(nullptr, RendererDX::GetShaderCompiler());
}

TEST_F(DeviceLife, MultisampleCountsAreAskedOnce) {
  // Levels 0 and 1 both mean no multisampling and give 0, not 1.
  EXPECT_EQ(0u, m_pRenderer->ChooseMultisample(0));
  EXPECT_EQ(0u, m_pRenderer->ChooseMultisample(1));
  EXPECT_EQ(4u, m_pRenderer->ChooseMultisample(6)) << "the largest supported count up to the level";
  const uint32_t asked = m_pRenderer->GetMultisampleAsked();
  // Bit n of the mask stands for count n, so counts 2 to 6 are 4 + 8 + 16 + 32 + 64 = 124 = 0x7C.
  // Other bits may be set as well, hence the masking.
  EXPECT_EQ(0x7Cu, asked & 0x7Cu) << "counts 2 to 6 were asked";
  // Level 5 lies within the counts already asked, so the answer comes from what is remembered and
  // the mask must not change.
  EXPECT_EQ(4u, m_pRenderer->ChooseMultisample(5));
  EXPECT_EQ(asked, m_pRenderer->GetMultisampleAsked());
  EXPECT_EQ(8u, m_pRenderer->ChooseMultisample(16));
}

TEST_F(DeviceLife, AFrameClearsDrawsAndPresents) {
  // Counts are taken after SetUp, so calls made while the device was created do not matter. Each
  // frame then adds one scene, one present and two clears.
  const uint64_t presents = Calls(D3D9Call::SwapChainPresent);
  const uint64_t scenes = Calls(D3D9Call::BeginScene);
  const uint64_t clears = Calls(D3D9Call::Clear);
  Frame();
  Frame();
  EXPECT_EQ(scenes + 2, Calls(D3D9Call::BeginScene));
  EXPECT_EQ(presents + 2, Calls(D3D9Call::SwapChainPresent));
  EXPECT_EQ(clears + 4, Calls(D3D9Call::Clear)) << "the default frame clears colour, then depth and stencil";
  EXPECT_EQ(2, m_pRenderer->GetPassMask());
}

TEST_F(DeviceLife, ALostDeviceIsResetWhenItCanBe) {
  AddResource();
  Frame();
  Device()->InjectDeviceLost(3);
  // Taken before the frame that discovers the loss, so that frame too must not begin a scene.
  const uint64_t scenes = Calls(D3D9Call::BeginScene);
  Frame();  // finds the device lost
  EXPECT_TRUE(m_pRenderer->IsDeviceLost());
  EXPECT_TRUE(m_pRenderer->IsResetPending());
  // Bounded at ten frames, so a reset that never succeeds fails the expectations below instead of
  // hanging the test.
  for (int i = 0; i < 10 && m_pRenderer->IsResetPending(); ++i) Frame();
  EXPECT_FALSE(m_pRenderer->IsDeviceLost());
  EXPECT_FALSE(m_pRenderer->IsResetPending());
  EXPECT_EQ(scenes, Calls(D3D9Call::BeginScene)) << "nothing is drawn while lost";
  EXPECT_GE(m_Resource.Count("lost"), 2) << "resources are told before every attempt";
  // Attempts that fail tell the resources only of the loss; the one that succeeds adds a single
  // reset, followed by resized as the last event.
  EXPECT_EQ(1, m_Resource.Count("reset"));
  EXPECT_EQ(m_Resource.m_aEvents.back(), "resized");
  Frame();
  EXPECT_EQ(scenes + 1, Calls(D3D9Call::BeginScene)) << "frames again";
  EXPECT_TRUE(m_pRenderer->GetBackBufferTarget()->IsCreated());
}

TEST_F(DeviceLife, AFullScreenDeviceLossSwitchesToWindowed) {
  const uint64_t resets = Calls(D3D9Call::Reset);
  SetProperty(Variant(true), m_pApp, "Fullscreen");
  // The property alone does not rebuild anything: the mode change and its reset are carried out in
  // the frames that follow.
  for (int i = 0; i < 3; ++i) Frame();
  ASSERT_TRUE(m_pApp->IsFullscreen());
  EXPECT_EQ(resets + 1, Calls(D3D9Call::Reset)) << "the mode change rebuilt the back buffer";
  // The parameters are read from the device's own swap chain, so the check covers what the device
  // was really given and not just what the renderer believes. GetSwapChain hands out a reference,
  // which is returned before the loss is injected.
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(D3D_OK, Device()->GetSwapChain(0, &chain));
  D3DPRESENT_PARAMETERS params{};
  chain->GetPresentParameters(&params);
  chain->Release();
  EXPECT_EQ(FALSE, params.Windowed);
  EXPECT_EQ(UINT(m_pRenderer->GetBackBufferWidth()), params.BackBufferWidth);
  EXPECT_EQ(params.BackBufferWidth, m_pRenderer->GetBackBufferTarget()->GetWidth());
  Device()->InjectDeviceLost(1);
  Frame();
  EXPECT_FALSE(m_pApp->IsFullscreen());
}

TEST_F(DeviceLife, ALostDeviceBringsTheWindowBackShown) {
  Frame();
  SDL_Window* window = Platform::GetSDLWindow(m_pApp->GetWindow());
  ASSERT_NE(window, nullptr);
  // The window is hidden through SDL, without telling the application, and the assert makes sure
  // it really went. Otherwise the shown flag below would prove nothing.
  SDL_HideWindow(window);
  ASSERT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN, 0u);
  Device()->InjectDeviceLost(2);
  Frame();
  EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN, 0u) << "the window is shown again";
  EXPECT_EQ(SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED, 0u);
  EXPECT_FALSE(m_pApp->IsFullscreen());
  // The device is still lost after this one frame, so bringing the window back does not wait for
  // the reset to succeed.
  EXPECT_TRUE(m_pRenderer->IsDeviceLost());
  EXPECT_TRUE(m_pRenderer->IsResetPending());
}

// Without a receiver of its own the layer reports through the engine log.
class LayerMessagesInTheLog : public DX9Tree {
 protected:
  // With false, SetUp installs no callback of its own and the fixture's error list stays empty, so
  // TearDown's check passes although the test provokes a device error.
  bool HooksLayerMessages() const override { return false; }
};

TEST_F(LayerMessagesInTheLog, ARefusedCallIsAnEngineLogError) {
  // Both captures have to be in place before the refused call, which is what writes the message
  // they look for.
  ScopedLogCapture log;
  Corvane::Test::ScopedStderrCapture err;
  EXPECT_EQ(D3DERR_INVALIDCALL, Device()->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1)) << "no vertex stream is set";
  EXPECT_TRUE(log.Contains("Platform::D3D9->ERROR: ", Corvane::LOG_ERROR));
  EXPECT_TRUE(log.Contains("DrawPrimitive", Corvane::LOG_ERROR));
  EXPECT_EQ(err.Text().find("DrawPrimitive"), std::string::npos) << "nothing goes to stderr directly";
}

TEST_F(DeviceLife, SwitchingVSyncResetsOnceWithAResize) {
  AddResource();
  Frame();
  const uint64_t resets = Calls(D3D9Call::Reset);
  // Two of the four frames are enough to notice the change and reset; the other two would expose a
  // reset that repeats.
  m_pRenderer->SetVSync(false);
  Frame();  // presents, sees the change
  Frame();  // resets
  Frame();
  Frame();
  EXPECT_EQ(resets + 1, Calls(D3D9Call::Reset));
  EXPECT_EQ(1, m_Resource.Count("reset"));
  // The test leaves the window's size alone, yet resources still hear resized after the reset, and
  // once only.
  EXPECT_EQ(1, m_Resource.Count("resized"));
}

TEST_F(DeviceLife, AResizedWindowGetsANewBackBuffer) {
  Frame();
  m_pApp->ApplyWindowMode(320, 240);
  // The window was changed through the application, so the renderer is asked to look at its size
  // again; the reset follows in the next frames.
  m_pRenderer->RequestResolutionCheck();
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_FALSE(m_pRenderer->IsResetPending());
  ASSERT_NE(nullptr, m_pRenderer->GetBackBufferTarget());
  EXPECT_EQ(320u, m_pRenderer->GetBackBufferTarget()->GetWidth());
  EXPECT_EQ(240u, m_pRenderer->GetBackBufferTarget()->GetHeight());
  // The depth target has to follow the back buffer, since Direct3D 9 does not allow a depth
  // surface smaller than the render target it is used with.
  EXPECT_EQ(320u, m_pRenderer->GetDepthBufferTarget()->GetWidth());
}

// A back buffer the device refuses (a window 65535 wide) is not asked for
// every frame: the attempts back off, one error line tells of it, and a size
// the device takes is reset at once.
TEST_F(DeviceLife, AResetTheDeviceRefusesIsTriedLessAndLessOften) {
  // The refused resets arrive as layer errors, which TearDown would otherwise count as a failure.
  m_bLayerErrorsExpected = true;
  Frame();
  // The delta is in microseconds: 600 frames of 16667 make about 10 seconds of engine time,
  // without the test waiting that long.
  m_pApp->GetTimer()->SetDeltaForTest(16667);  // 60 frames a second
  ScopedLogCapture log;
  const uint64_t resets = Calls(D3D9Call::Reset);
  m_pApp->ApplyWindowMode(65535, 720);
  m_pRenderer->RequestResolutionCheck();
  for (int i = 0; i < 600; ++i) Frame();  // 10 seconds
  // If the window system clamped the width, the device would accept the size and the back-off
  // would go untested.
  ASSERT_EQ(m_pRenderer->GetBackBufferWidth(), 65535) << "the window took another size";
  EXPECT_TRUE(m_pRenderer->IsResetPending());
  const uint64_t tried = Calls(D3D9Call::Reset) - resets;
  // With doubling gaps the waits end at 0.1, 0.3, 0.7, 1.5, 3.1 and 6.3 seconds, and the next at
  // 12.7 is past the end, so about six or seven attempts are expected. Trying every frame would
  // give about 600.
  EXPECT_GE(tried, 3u) << "the reset is still tried";
  EXPECT_LE(tried, 12u) << "attempts after 0.1, 0.2, 0.4... seconds";
  EXPECT_EQ(log.CountContaining("The device could not be reset (65535x720)", Corvane::LOG_ERROR), 1u);
  m_pApp->ApplyWindowMode(320, 240);
  m_pRenderer->RequestResolutionCheck();
  // Four frames are only about 67 ms of engine time, far less than the gap reached by now, so this
  // passes only if a new size drops the back-off.
  for (int i = 0; i < 4; ++i) Frame();
  EXPECT_FALSE(m_pRenderer->IsResetPending());
  ASSERT_NE(nullptr, m_pRenderer->GetBackBufferTarget());
  EXPECT_EQ(320u, m_pRenderer->GetBackBufferTarget()->GetWidth());
}

TEST_F(DeviceLife, APendingResetWaitsForTheNotifiesButNotForEver) {
  struct Once : INotify {
    void Notify(int32_t) override { ++m_iRuns; }
    int m_iRuns = 0;
  } once;
  // Queues itself again from inside its own run, so the queue is not empty after any pass until
  // m_bStop is set.
  struct Again : INotify {
    void Notify(int32_t) override {
      if (!m_bStop) Renderer::Get()->QueueNotify(this);
    }
    bool m_bStop = false;
  } again;
  Frame();
  const uint64_t resets = Calls(D3D9Call::Reset);
  m_pRenderer->RequestDeviceReset();
  m_pRenderer->QueueNotify(&once);
  // The notify was queued when this frame began, so the frame runs it and puts the reset off to
  // the next one.
  Frame();
  EXPECT_EQ(1, once.m_iRuns);
  EXPECT_EQ(resets, Calls(D3D9Call::Reset)) << "the reset waited for the queue";
  Frame();
  EXPECT_EQ(resets + 1, Calls(D3D9Call::Reset));

  m_pRenderer->RequestDeviceReset();
  m_pRenderer->QueueNotify(&again);
  // The frame bound has to release the reset here, because the queue stays occupied; two frames
  // are added to leave room for the reset itself.
  for (uint32_t i = 0; i < RendererDX::RESET_WAIT_FRAMES + 2; ++i) Frame();
  EXPECT_EQ(resets + 2, Calls(D3D9Call::Reset)) << "a queue that never drains does not hold the reset back";
  // The notify is a local, so it must be out of the queue before the test returns, or the renderer
  // would keep a pointer to a dead object. Stopping it first lets the drain end.
  again.m_bStop = true;
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_EQ(0u, m_pRenderer->GetNotifyCount());
}

// Loading keeps the queue full and makes each frame slow: the reset goes after
// a bounded time, long before the frame bound, so the screen is not held black.
TEST_F(DeviceLife, APendingResetWaitsForSlowNotifiesOnlyABoundedTime) {
  // Costs 40 ms of real time per run, so the time bound is reached while the frame count is still
  // low.
  struct Slow : INotify {
    void Notify(int32_t) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      if (!m_bStop) Renderer::Get()->QueueNotify(this);
    }
    bool m_bStop = false;
  } slow;
  Frame();
  const uint64_t resets = Calls(D3D9Call::Reset);
  m_pRenderer->RequestDeviceReset();
  m_pRenderer->QueueNotify(&slow);
  const auto start = std::chrono::steady_clock::now();
  uint32_t frames = 0;
  // Bounded by the clock: each frame runs the 40 ms notify at least once.
  while (Calls(D3D9Call::Reset) == resets && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    Frame();
    ++frames;
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(resets + 1, Calls(D3D9Call::Reset)) << "out of time waiting for the reset";
  EXPECT_LT(frames, RendererDX::RESET_WAIT_FRAMES) << "the time bound, not the frame bound, let the reset go";
  EXPECT_GE(waited, RendererDX::RESET_WAIT_SECONDS) << "the reset still waited for the queue a while";
  EXPECT_LT(waited, RendererDX::RESET_WAIT_SECONDS + 1.0);
  EXPECT_FALSE(m_pRenderer->IsResetPending());
  // A later reset waits afresh.
  m_pRenderer->RequestDeviceReset();
  // The notify is still queued. If the time already waited carried over from the first reset, this
  // single frame would reset at once.
  Frame();
  EXPECT_EQ(resets + 1, Calls(D3D9Call::Reset)) << "a new reset waits for the queue again";
  // The last run does not queue itself again, so the drain empties the queue, the next frame may
  // reset, and no pointer to this local is left behind.
  slow.m_bStop = true;
  m_pRenderer->ExecuteNotifies(true);
  Frame();
  EXPECT_EQ(resets + 2, Calls(D3D9Call::Reset));
}

TEST_F(DeviceLife, DestroyingTheDeviceTellsTheResourcesAndReleasesEverything) {
  AddResource();
  m_pRenderer->DestroyDevice();
  EXPECT_EQ(nullptr, m_pRenderer->GetDevice());
  EXPECT_EQ(nullptr, m_pRenderer->GetBackBufferTarget());
  EXPECT_FALSE(m_pRenderer->IsDeviceReady());
  EXPECT_EQ(1, m_Resource.Count("destroyed"));
  Frame();  // no device: nothing happens
  // The second call finds no device and sends no event, so the count stays at 1. The resource
  // remains registered throughout, and TearDown still removes it from a renderer without a device.
  m_pRenderer->DestroyDevice();
  EXPECT_EQ(1, m_Resource.Count("destroyed"));
}

TEST_F(DeviceLife, TheDefaultTargetsAreDeviceResources) {
  const size_t resources = m_pRenderer->GetResourceCount();
  // The back buffer and depth targets account for the two.
  EXPECT_GE(resources, 2u);
  auto* back = dynamic_cast<InternalRenderTextureDX*>(m_pRenderer->GetBackBufferTarget());
  ASSERT_NE(nullptr, back);
  EXPECT_NE(nullptr, back->GetData().GetColorSurface(0));
  // Depth has a target of its own, so the back buffer target carries a colour surface only.
  EXPECT_EQ(nullptr, back->GetData().GetDepthSurface(0));
  EXPECT_EQ(2u, back->GetMultisample()) << "the application's antialiasing";
}

class MissingDirect3D : public DX9Tree {
 protected:
  // SetUp then stops before onAllPluginsInit, which leaves the test time to declare Direct3D
  // missing first.
  bool StartDevice() const override { return false; }
};

TEST_F(MissingDirect3D, NoDeviceIsReportedAndFramesStillRun) {
  RendererDX::SetDirect3DMissingForTest(true);
  ScopedLogCapture log;
  // The flag and the log capture must both come before this call, since it is here that the device
  // is attempted and the error written.
  m_pRoot->onAllPluginsInit();
  EXPECT_TRUE(log.Contains("Render device not supported", Corvane::LOG_ERROR));
  EXPECT_EQ(nullptr, m_pRenderer->GetDevice());
  EXPECT_FALSE(m_pRenderer->IsDeviceReady());
  m_pRenderer->Update();
  m_pRenderer->Present();
  EXPECT_NE(nullptr, m_pApp->GetWindow()) << "the window was made all the same";
}

class DeviceOnAnotherThread : public DX9Tree {};

TEST_F(DeviceOnAnotherThread, RegisteredFormatsAreBuiltOnTheMainThread) {
  uint32_t id = 0;
  std::thread loader([&id] { id = VertexFormats::RegisterFormat(0x2F1); });
  // Joining before id is read makes the loader's write visible here and leaves no race on it.
  loader.join();
  ASSERT_NE(0u, id);
  EXPECT_EQ(nullptr, m_pRenderer->GetVertexFormats()->GetDeclaration(id)) << "not built on the loading thread";
  // The declaration waits as a notify, and running the queue on the main thread builds it.
  EXPECT_GE(m_pRenderer->GetNotifyCount(), 1u);
  m_pRenderer->ExecuteNotifies(true);
  EXPECT_NE(nullptr, m_pRenderer->GetVertexFormats()->GetDeclaration(id));
  // A different format from the first, so the declaration built above cannot satisfy this check.
  const uint32_t now = VertexFormats::RegisterFormat(0x2F3);
  EXPECT_NE(nullptr, m_pRenderer->GetVertexFormats()->GetDeclaration(now)) << "the main thread builds at once";
}

}  // namespace
}  // namespace CorvaneTest
