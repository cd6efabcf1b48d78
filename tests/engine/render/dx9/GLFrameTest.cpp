// Frames and buffers on the OpenGL device (EGL surfaceless, Mesa's software
// rasteriser): what the render script clears reads back from the back buffer,
// and a buffer filled on a loading thread reads back from the device.
#include <map>
#include <thread>

#include "engine/foundation/FileAccess.h"
#include "engine/render/dx9/DX9TestTree.h"
#include "engine/script/Script.h"
#include "engine/script/ScriptKernel.h"
#include "engine/script/ScriptManagerLUA.h"
#include "support/MemoryFileAccess.h"

namespace CorvaneTest {
namespace {

using namespace Platform::D3D9;

using ScriptFiles = Corvane::Test::MemoryFileAccess;

// Runs the shared tree on a back end that really draws and stores, so these tests compare pixels
// and bytes where the null device can only count calls. SetUp probes for an OpenGL device first
// and skips before any tree exists if there is none. Script files come from memory, installed
// before the plug-ins start and removed after they are gone. Results are read only after a Frame,
// since frames load the script and run the notifies that create device buffers.
class GLFrame : public DX9Tree {
 protected:
  void SetUp() override {
    // The base SetUp applies these too, but the probe creates an OpenGL device before that runs.
    UseMesaTestSettings();
    {
      // Keeps a failed probe's messages out of the output. The inner scope matters: the destructor
      // clears the callback, which must happen before the base SetUp installs its own.
      LayerQuiet quiet;
      IDirect3D9* probe = Direct3DCreate9(D3D_SDK_VERSION, D3D9Backend::OpenGL);
      if (!probe) GTEST_SKIP() << "no EGL display for an OpenGL device";
      probe->Release();
    }
    SetFileAccess(&m_Files);
    DX9Tree::SetUp();
    ASSERT_NE(nullptr, Device());
    ASSERT_EQ(D3D9Backend::OpenGL, Device()->GetBackend());
  }
  void TearDown() override {
    // GoogleTest calls TearDown even when SetUp skipped, and the base version would then go
    // through a null root.
    if (!m_pRoot) return;  // skipped
    DX9Tree::TearDown();
    SetFileAccess(nullptr);
  }
  RendererDX::BackendChoice Backend() const override { return RendererDX::BACKEND_OPENGL; }
  // Level 1 selects no multisampling, so the back buffer that is read back has one sample per
  // pixel.
  int AntiAliasing() const override { return 1; }
  void RegisterExtra() override {
    RegisterPlugin<ScriptManager>(m_pRoot);
    RegisterPlugin<ScriptKernel>(m_pRoot);
    RegisterPlugin<ScriptManagerLUA>(m_pRoot);
  }


  struct LayerQuiet {
    LayerQuiet() { SetLogCallback([](D3D9LogLevel, const char*, void*) {}, nullptr); }
    ~LayerQuiet() { SetLogCallback(nullptr, nullptr); }
  };

  ScriptFiles m_Files;
};

int Distance(uint32_t a, uint32_t b) { return ColourDistance(a, b); }

TEST_F(GLFrame, TheRenderScriptsClearColourReadsBack) {
  m_Files.m_Files["scripts/clear.lua"] =
      "SetRenderTarget(); SetDepthTarget(1); SetClearColor(Vector4(0.2, 0.4, 0.6, 1)); ClearTarget(0); "
      "ClearDepthStencil()";
  UINT width = 0, height = 0;
  Frame();  // no render script: the default frame and the default clear colour
  std::vector<uint32_t> pixels = ReadBackBuffer(width, height);
  ASSERT_FALSE(pixels.empty());
  EXPECT_LE(Distance(0x000000u, pixels[0]), 1) << std::hex << pixels[0];
  ASSERT_NE(nullptr, ScriptManager::Get()->CreateScript("RS_Clear", "scripts/clear.lua", false));
  SetProperty(Variant("RS_Clear"), m_pRenderer, "RenderScript");
  // Setting the property only names the script, so this frame still loads it and the next is the
  // first that it clears.
  Frame();  // loads the script
  Frame();  // the render script's frame
  pixels = ReadBackBuffer(width, height);
  ASSERT_EQ(size_t(width) * height, pixels.size());
  // The script's colour in bytes: 0.2 * 255 = 51 = 0x33, 0.4 * 255 = 102 = 0x66 and 0.6 * 255 =
  // 153 = 0x99. The tolerance of 1 leaves room for rounding.
  const uint32_t expected = 0x336699u;
  // First pixel, middle of the picture and last pixel, so a clear that covers only part of the
  // target is likely to show.
  for (const size_t at : {size_t(0), pixels.size() / 2 + width / 2, pixels.size() - 1})
    EXPECT_LE(Distance(expected, pixels[at]), 1) << std::hex << pixels[at] << " at " << std::dec << at;
  EXPECT_EQ(m_pRenderer->GetBackBufferWidth(), width);
}

TEST_F(GLFrame, ABufferFilledOnALoadingThreadReadsBackUnchanged) {
  std::vector<uint8_t> bytes(64 * 16);
  // The factor 7 is odd, so 256 bytes in a row all differ and data shifted by a few bytes would
  // not compare equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
  RenderBuffer* buffer = nullptr;
  std::thread loader([&] {
    buffer = m_pRenderer->CreateVertexBuffer(64, 2, 0, nullptr);
    void* target = buffer->Map(0, 0, RenderBuffer::MF_WRITE | RenderBuffer::MF_BYTES);
    std::memcpy(target, bytes.data(), bytes.size());
    buffer->Unmap();
  });
  loader.join();
  auto* dx = dynamic_cast<RenderBufferDX*>(buffer);
  ASSERT_NE(nullptr, dx);
  // The loading thread only filled memory; the device buffer is made on the main thread by the
  // frame below.
  EXPECT_EQ(nullptr, dx->GetVertexBuffer());
  Frame();  // the frame runs the notifies
  ASSERT_TRUE(buffer->IsReady());
  ASSERT_NE(nullptr, dx->GetVertexBuffer());
  void* data = nullptr;
  ASSERT_EQ(D3D_OK, dx->GetVertexBuffer()->Lock(0, 0, &data, D3DLOCK_READONLY));
  EXPECT_EQ(0, std::memcmp(bytes.data(), data, bytes.size()));
  dx->GetVertexBuffer()->Unlock();
  buffer->Delete();
}

}  // namespace
}  // namespace CorvaneTest
