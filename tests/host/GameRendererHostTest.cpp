// The game renderer through the program's lists: its pass order as the device
// sees it at two graphics qualities, the dynamic vertex buffer's locks,
// floating texts over their life, and the sun's shadows on screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Math.h"
#include "engine/models/SkinModelInstance.h"
#include "engine/render/RenderScene.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/script/ScriptManager.h"
#include "engine/render/TextureImage.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/ui/Font.h"
#include "engine/ui/IFontFT.h"
#include "game/app/CharacterMap.h"
#include "game/app/RendererTalvor.h"
#include "game/effects/FiredPostProcess.h"
#include "game/menus/CharacterPreview.h"
#include "host/BackBuffer.h"
#include "host/HostRuns.h"
#include "host/Waits.h"
#include "platform/d3d9/D3D9.h"

namespace CorvaneTest {
namespace GameRendererHostTests {

// A name other sources of a batch build also declare.
using CorvaneTest::AttachedTo;

namespace {

using namespace Corvane;

// What the device saw while recording, with the passes the probes drew.
struct Trace {
  bool recording = false;
  uint32_t drawnBeforeRecording = 0;  // probe draws while not recording
  std::vector<std::string> entries;
  std::vector<uint32_t> lockFlags;
};

void OnDeviceCall(Platform::D3D9::D3D9Call call, uint32_t detail, void* user) {
  Trace& trace = *static_cast<Trace*>(user);
  if (!trace.recording) return;
  switch (call) {
    case Platform::D3D9::D3D9Call::Clear:
    case Platform::D3D9::D3D9Call::StretchRect:
      // Back-to-back clears of one target are one step.
      if (trace.entries.empty() || trace.entries.back() != Platform::D3D9::GetCallName(call))
        trace.entries.push_back(Platform::D3D9::GetCallName(call));
      break;
    case Platform::D3D9::D3D9Call::LockBuffer:
      trace.lockFlags.push_back(detail);
      break;
    default:
      break;
  }
}

// A box around the origin drawn in one pass; it notes the pass in the trace.
class PassProbe : public IRenderable {
 public:
  PassProbe(Trace* trace, uint32_t pass) : m_pTrace(trace) {
    m_uRenderMask = 1u << pass;
    m_sName = std::string("pass:") + Renderer::GetRenderPassName(pass);
    for (int i = 0; i < 8; ++i)
      m_aCorners[i] = Vector3(i & 1 ? 1.0f : -1.0f, i & 2 ? 3.0f : 1.0f, i & 4 ? 1.0f : -1.0f);
  }
  const Matrix& GetWorldMatrix(Matrix&) override { return m_mWorld; }
  void Render() override {
    if (m_pTrace->recording) m_pTrace->entries.push_back(m_sName);
    else ++m_pTrace->drawnBeforeRecording;
  }
  void DrawSubset(uint32_t) override {}
  const Vector3* GetBoundingCorners() override { return m_aCorners; }

 private:
  Trace* m_pTrace;
  std::string m_sName;
  Vector3 m_aCorners[8];
  Matrix m_mWorld;
};

// A shadow demo's camera is active and its sun is there; with maps, the
// three textures the shadow pass draws into exist on the device.
bool ShadowSceneReady(bool maps = true, const char* cameraName = "shadowEye") {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  Entity* camera = scene ? scene->GetActiveCamera() : nullptr;
  RendererTalvor* renderer = RendererTalvor::Get();
  if (!camera || std::strcmp(camera->GetName().c_str(), cameraName) != 0 || !renderer || !scene->Find("SunLight"))
    return false;
  for (uint32_t i = 0; maps && i < 3; ++i)
    if (!renderer->GetShadowMap(i) || !renderer->GetShadowMap(i)->IsCreated()) return false;
  return true;
}

// The program's lists on the test data, on the null device, for so many frames.
HostOptions NullDeviceOptions(uint32_t frames) {
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.openGL = false;
  options.frames = frames;
  return options;
}

// One frame of the shadow demo at a graphics quality, traced on the null device;
// with dropDepth, the pre-pass's depth target is released just before it.
std::vector<std::string> TraceOneFrame(int quality, bool dropDepth = false) {
  Trace trace;
  std::vector<std::unique_ptr<PassProbe>> probes;
  HostOptions options = NullDeviceOptions(kUntilTheTestEnds);
  options.script = "gConfig.GfxQuality = " + std::to_string(quality) + "; gScriptManager.Run('shadows')";
  uint64_t readyFrame = 0;
  bool traced = false;
  WaitLimit limit(std::chrono::seconds(90));
  // The program runs on after the quit while a scene still loads: one frame is traced.
  options.onFrame = [&](uint64_t frame) {
    if (traced || !limit.Waiting("the shadow scene ready and a frame traced")) return false;
    if (trace.recording) {
      trace.recording = false;
      traced = true;
      return false;
    }
    if (!readyFrame && ShadowSceneReady()) {
      readyFrame = frame;
      RenderScene* scene = Renderer::Get()->GetCurrentRenderScene();
      for (uint32_t pass = 0; pass < Renderer::GetRenderPassCount(); ++pass) {
        probes.push_back(std::make_unique<PassProbe>(&trace, pass));
        scene->AddRenderable(probes.back().get());
      }
    }
    // Once a frame has drawn the probes (the scene has placed them): trace the next.
    if (readyFrame && trace.drawnBeforeRecording > 0) {
      FiredPostProcess* chain = FiredPostProcess::Get();
      RenderTexture* depth = chain ? chain->GetDepthTarget() : nullptr;
      if (dropDepth && depth) {
        depth->onUnload();
        EXPECT_FALSE(depth->IsCreated());
      }
      trace.recording = true;
    }
    return true;
  };
  Platform::D3D9::SetCallTrace(&OnDeviceCall, &trace);
  const HostResult result = RunHost(options);
  Platform::D3D9::SetCallTrace(nullptr, nullptr);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_NE(readyFrame, 0u) << "the shadow scene never became ready";
  return trace.entries;
}

TEST(GameRendererPasses, QualityThreeDrawsOneShadowMapAndNoDepthPrePass) {
  const std::vector<std::string> expected = {
      "Clear", "pass:Shadowmap",  // the single slice into "ShadowmapLQ"
      "Clear", "pass:Default", "StretchRect", "pass:Occluded", "pass:Transparent", "pass:Additive",
      "StretchRect", "pass:Post-Additive"};
  EXPECT_EQ(TraceOneFrame(3), expected);
}

TEST(GameRendererPasses, QualityFourSplitsTheShadowsAndDrawsTheDepthPrePass) {
  const std::vector<std::string> expected = {
      "Clear", "pass:Shadowmap", "Clear", "pass:Shadowmap",  // near and far split
      "Clear", "pass:Default",                               // depth pre-pass
      "Clear", "pass:Default", "StretchRect", "pass:Occluded", "pass:Transparent", "pass:Additive",
      "StretchRect", "pass:Post-Additive"};
  EXPECT_EQ(TraceOneFrame(4), expected);
}

// Before the pre-pass's targets are made (or after they are lost) there is no
// pre-pass: its binds would be refused and it would draw into the shadow map's
// depth bound before it.
TEST(GameRendererPasses, QualityFourWithoutItsDepthTargetSkipsThePrePass) {
  const std::vector<std::string> expected = {
      "Clear", "pass:Shadowmap", "Clear", "pass:Shadowmap",
      "Clear", "pass:Default", "StretchRect", "pass:Occluded", "pass:Transparent", "pass:Additive",
      "StretchRect", "pass:Post-Additive"};
  EXPECT_EQ(TraceOneFrame(4, true), expected);
}

// Three locks of 0x1000 bytes in a frame: a discard at 0, a no-overwrite at
// 0x1000, a wrap that discards at 0; the next frame starts over with a discard.
TEST(GameRendererDynamicBuffer, LocksRunThroughTheBufferAndDiscardOnWrap) {
  Trace trace;
  HostOptions options = NullDeviceOptions(10);
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> nextFrameFlags;
  bool oversizeRefused = false, oversizeLogged = false;
  options.onFrame = [&](uint64_t frame) {
    RendererTalvor* renderer = RendererTalvor::Get();
    if (!renderer || !renderer->GetDynamicBuffer()) return false;
    renderer->ExecuteNotifies(true);
    if (frame == 2) {
      trace.recording = true;
      for (int i = 0; i < 3; ++i) {
        uint32_t offset = 0xFFFFFFFF;
        if (renderer->LockDynamicBuffer(0x1000, offset)) offsets.push_back(offset);
        renderer->UnlockDynamicBuffer();
      }
      Corvane::Test::ScopedLogCapture log;
      uint32_t offset = 0;
      oversizeRefused = renderer->LockDynamicBuffer(0x2001, offset) == nullptr;
      oversizeLogged = log.Contains("larger than the buffer", LOG_ERROR);
      trace.recording = false;
    }
    if (frame == 3) {
      std::swap(nextFrameFlags, trace.lockFlags);
      trace.recording = true;
      uint32_t offset = 0xFFFFFFFF;
      if (renderer->LockDynamicBuffer(0x100, offset)) offsets.push_back(offset);
      renderer->UnlockDynamicBuffer();
      trace.recording = false;
      std::swap(nextFrameFlags, trace.lockFlags);
      return false;
    }
    return true;
  };
  Platform::D3D9::SetCallTrace(&OnDeviceCall, &trace);
  const HostResult result = RunHost(options);
  Platform::D3D9::SetCallTrace(nullptr, nullptr);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(offsets, (std::vector<uint32_t>{0, 0x1000, 0, 0}));
  using namespace Platform::D3D9;
  EXPECT_EQ(trace.lockFlags,
            (std::vector<uint32_t>{uint32_t(D3DLOCK_DISCARD), uint32_t(D3DLOCK_NOOVERWRITE), uint32_t(D3DLOCK_DISCARD)}));
  EXPECT_EQ(nextFrameFlags, (std::vector<uint32_t>{uint32_t(D3DLOCK_DISCARD)})) << "each frame starts with a discard";
  EXPECT_TRUE(oversizeRefused) << "a request larger than the buffer gets no memory";
  EXPECT_TRUE(oversizeLogged);
}

// Stands in for the program's GUI drawer (and draws it): notes whether the
// renderer and the device hold a depth target while the GUI draws.
class DepthWatch : public IGuiDrawer {
 public:
  void Install(Renderer* renderer) {
    m_pRenderer = renderer;
    m_pInner = renderer->GetGuiDrawer();
    renderer->SetGuiDrawer(this);
  }
  void Remove() {
    if (m_pRenderer && m_pRenderer->GetGuiDrawer() == this) m_pRenderer->SetGuiDrawer(m_pInner);
    m_pRenderer = nullptr;
  }
  void DrawGUI() override {
    if (m_pInner) m_pInner->DrawGUI();
    ++drawn;
    heldByRenderer += m_pRenderer->GetDepthTarget() != nullptr;
    // A depth clear puts the targets on the device (and clears nothing without a depth surface).
    m_pRenderer->ClearDepthStencil(true, false);
    Platform::D3D9::IDirect3DSurface9* surface = nullptr;
    auto* device = dynamic_cast<DX9::RendererDX*>(m_pRenderer);
    if (device && device->GetDevice()) device->GetDevice()->GetDepthStencilSurface(&surface);
    if (surface) {
      ++heldByDevice;
      surface->Release();
    }
  }
  int drawn = 0, heldByRenderer = 0, heldByDevice = 0;

 private:
  Renderer* m_pRenderer = nullptr;
  IGuiDrawer* m_pInner = nullptr;
};

// Nothing after the GUI reads the depth it writes: the GUI draws with no depth
// surface on the device, and the depth buffer is the renderer's depth target
// again after it. With the depth target left bound (the comparison's switch)
// the GUI draws with it.
TEST(GameRendererGui, TheGuiDrawsWithoutTheDepthBufferWhichIsBoundAgainAfter) {
  for (const bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "depth left bound" : "by default");
    RendererTalvor::SetGuiDepthBound(bound);
    DepthWatch watch;
    RenderTexture *after = nullptr, *depthBuffer = nullptr;
    HostOptions options = NullDeviceOptions(kUntilTheTestEnds);
    options.script = "gConfig.GfxQuality = 3; gScriptManager.Run('shadows')";
    WaitLimit limit(std::chrono::seconds(90));
    bool installed = false;
    options.onFrame = [&](uint64_t) {
      RendererTalvor* renderer = RendererTalvor::Get();
      if (!limit.Waiting("the shadow scene ready and three GUI steps drawn") || watch.drawn >= 3) {
        after = renderer ? renderer->GetDepthTarget() : nullptr;
        depthBuffer = renderer ? renderer->GetDepthBufferTarget() : nullptr;
        watch.Remove();
        return false;
      }
      if (!installed && renderer && ShadowSceneReady()) {
        watch.Install(renderer);
        installed = true;
      }
      return true;
    };
    const HostResult result = RunHost(options);
    watch.Remove();
    RendererTalvor::SetGuiDepthBound(false);
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_GE(watch.drawn, 3) << "the GUI step ran";
    EXPECT_EQ(watch.heldByRenderer, bound ? watch.drawn : 0);
    EXPECT_EQ(watch.heldByDevice, bound ? watch.drawn : 0);
    ASSERT_NE(depthBuffer, nullptr);
    EXPECT_EQ(after, depthBuffer) << "the depth buffer bound again after the GUI";
  }
}

// Clears of the depth buffer the device sees while counting.
struct DepthClears {
  bool counting = false;
  int count = 0;
};

void OnDepthClear(Platform::D3D9::D3D9Call call, uint32_t flags, void* user) {
  auto& clears = *static_cast<DepthClears*>(user);
  if (clears.counting && call == Platform::D3D9::D3D9Call::Clear && (flags & Platform::D3D9::D3DCLEAR_ZBUFFER))
    ++clears.count;
}

// A widget that tests depth inside the GUI binds the depth buffer itself: the
// lobby's character preview, drawn while no depth target is bound, clears
// the depth buffer before its model and leaves no depth target bound after.
TEST(GameRendererGui, TheCharacterPreviewDrawsAgainstTheDepthBufferInsideTheGui) {
  DepthClears clears;
  HostOptions options = NullDeviceOptions(20);
  bool drawn = false;
  RenderTexture* after = nullptr;
  options.onFrame = [&](uint64_t frame) {
    RendererTalvor* renderer = RendererTalvor::Get();
    if (frame < 3 || !renderer || !renderer->IsDeviceReady()) return true;
    RenderTexture* depth = renderer->GetDepthTarget();
    const uint8_t face = renderer->GetDepthTargetFace();
    renderer->SetDepthTarget(nullptr, 0);
    {
      CharacterPreview preview;
      preview.Place(16, 16, 128, 128, 1.0f);
      clears.counting = true;
      preview.Render(0, 0.0f);
      clears.counting = false;
    }
    after = renderer->GetDepthTarget();
    renderer->SetDepthTarget(depth, face);
    drawn = true;
    return false;
  };
  Platform::D3D9::SetCallTrace(&OnDepthClear, &clears);
  const HostResult result = RunHost(options);
  Platform::D3D9::SetCallTrace(nullptr, nullptr);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(drawn) << "the device never became ready";
  EXPECT_EQ(clears.count, 1) << "the preview's depth cleared";
  EXPECT_EQ(after, nullptr) << "the targets as the preview found them";
}

// A text of two seconds added in the running program, stepped at 1/64 s.
TEST(GameRendererTexts, AFloatingTextFadesRisesAndGoesInTheRunningProgram) {
  HostOptions options = NullDeviceOptions(kUntilTheTestEnds);
  options.frameStepUs = 15625;
  WaitLimit limit(std::chrono::seconds(90));
  options.script = "gScriptManager.Run('shadows')";
  uint64_t addedFrame = 0;
  struct Sample {
    float life, alpha, height;
  };
  std::vector<Sample> samples;
  bool gone = false;
  options.onFrame = [&](uint64_t frame) {
    RendererTalvor* renderer = RendererTalvor::Get();
    if (!renderer) return false;
    if (!addedFrame) {
      if (!ShadowSceneReady(false)) return limit.Waiting("the shadow scene ready");
      renderer->AddFloatingText(Vector3(0, 3, 0), "Reloading", Vector4(1, 1, 1, 1), 2.0f, 0.3f);
      addedFrame = frame;
      return true;
    }
    const std::vector<RendererTalvor::FloatingText> texts = renderer->GetFloatingTexts();
    if (texts.empty()) {
      gone = true;
      return false;
    }
    samples.push_back({texts[0].life, RendererTalvor::FloatingTextAlpha(texts[0]), texts[0].position.y});
    return frame < addedFrame + 400;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0);
  ASSERT_TRUE(gone) << "the text never went";
  EXPECT_EQ(samples.size(), 127u) << "drawn for two seconds of 64 frames";
  ASSERT_GE(samples.size(), 96u);
  EXPECT_FLOAT_EQ(samples[31].alpha, 1.0f) << "full alpha after half a second";
  EXPECT_FLOAT_EQ(samples[95].alpha, 0.5f) << "half alpha after a second and a half";
  EXPECT_FLOAT_EQ(samples.back().height, 3.0f + 127.0f / 64.0f) << "a unit a second upwards";
}

// The share of a text's tight box that its glyphs' ink covers (coverage at
// least a half), as the face renders it: pen walk, glyph boxes and atlas texels.
double InkShare(IFontFT* face, const std::string& text) {
  int left = INT32_MAX, right = INT32_MIN, top = INT32_MAX, bottom = INT32_MIN, pen = 0;
  size_t ink = 0;
  for (const unsigned char code : text) {
    const IFontFT::Glyph g = face->GetGlyph(code);
    if (g.uWidth && g.uHeight) {
      left = std::min(left, pen + g.iLeft), right = std::max(right, pen + g.iLeft + int(g.uWidth));
      top = std::min(top, int(g.iTop)), bottom = std::max(bottom, int(g.iTop) + int(g.uHeight));
      const TextureImage* atlas = IFontFT::GetAtlasImage(g.uAtlas);
      for (uint32_t y = 0; atlas && y < g.uHeight; ++y)
        for (uint32_t x = 0; x < g.uWidth; ++x)
          ink += atlas->GetData()[(size_t(g.uY + y) * atlas->GetWidth() + g.uX + x) * 4 + 3] >= 128;
    }
    pen += g.iAdvance;
  }
  return right > left && bottom > top ? double(ink) / (double(right - left) * double(bottom - top)) : 0.0;
}

// Floating texts over the shadow demo on OpenGL, pictures read back: each
// text's changed pixels cover as much of their box as the font's glyphs cover
// of theirs (a filled block a letter would cover nearly all of it), for
// "Reloading" and for the Polish word with its own letters.
TEST(GameRendererTexts, FloatingTextsDrawTheFontsGlyphs) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const std::vector<std::pair<const char*, std::string>> texts = {
      {"Reloading", "Reloading"}, {"Polish", CharacterMap::Shared().Utf8ToFontText("Prze\xC5\x82""adowanie")}};
  HostOptions options;
  options.dataDir = HOST_DATA_DIR;
  options.frames = kUntilTheTestEnds;
  options.script = "gScriptManager.Run('shadows')";
  WaitLimit limit(std::chrono::seconds(120));
  BusyWatch busy;
  enum Phase { BLANK, SHOWN, GONE } phase = BLANK;
  size_t at = 0;
  uint64_t added = 0;
  std::vector<uint32_t> blank;
  uint32_t width = 0, height = 0;
  struct Measured {
    double drawn = -1.0, font = -1.0;
    int boxW = 0, boxH = 0;
    bool letters = false;
  };
  std::vector<Measured> measured(texts.size());
  options.onFrame = [&](uint64_t frame) {
    RendererTalvor* renderer = RendererTalvor::Get();
    auto* device = dynamic_cast<DX9::RendererDX*>(Renderer::Get());
    if (!renderer || !device) return limit.Waiting("the renderer");
    switch (phase) {
      case BLANK:
        if (!ShadowSceneReady(true) || !busy.QuietFor(frame, 10)) return limit.Waiting("the shadow scene drawn");
        blank = ReadBackBufferPixels(device->GetDevice(), width, height);
        // Four seconds: at full alpha for three.
        renderer->AddFloatingText(Vector3(0.0f, 3.0f, -4.0f), texts[at].second.c_str(), Vector4(1, 1, 1, 1), 4.0f, 0.6f);
        added = frame;
        phase = SHOWN;
        return true;
      case SHOWN: {
        // Its glyphs cached and their atlas uploaded: a few quiet frames.
        if (!busy.QuietFor(frame, 4) || frame < added + 4) return limit.Waiting("the text drawn");
        const std::vector<RendererTalvor::FloatingText> shown = renderer->GetFloatingTexts();
        if (shown.empty() || !shown[0].font) return false;
        uint32_t w = 0, h = 0;
        const std::vector<uint32_t> pixels = ReadBackBufferPixels(device->GetDevice(), w, h);
        if (w != width || h != height) return false;
        int left = int(w), right = -1, top = int(h), bottom = -1;
        std::vector<bool> changed(pixels.size());
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * w + x;
            if (ColourDistance(pixels[i], blank[i]) <= 40) continue;
            changed[i] = true;
            left = std::min(left, int(x)), right = std::max(right, int(x));
            top = std::min(top, int(y)), bottom = std::max(bottom, int(y));
          }
        Measured& m = measured[at];
        if (right >= left) {
          size_t count = 0;
          for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) count += changed[size_t(y) * w + size_t(x)];
          m.boxW = right - left + 1, m.boxH = bottom - top + 1;
          m.drawn = double(count) / (double(m.boxW) * double(m.boxH));
        }
        auto* face = dynamic_cast<IFontFT*>(shown[0].font->GetFace());
        if (face) {
          m.font = InkShare(face, texts[at].second);
          m.letters = true;
          for (const unsigned char code : texts[at].second) m.letters = m.letters && face->HasGlyphFor(code);
        }
        phase = GONE;
        return true;
      }
      case GONE:
        if (!renderer->GetFloatingTexts().empty()) return limit.Waiting("the text gone");
        if (++at == texts.size()) return false;
        phase = BLANK;
        return true;
    }
    return false;
  };
  const HostResult result = RunHost(options);
  EXPECT_EQ(result.exitStatus, 0) << result.error;
  for (size_t i = 0; i < texts.size(); ++i) {
    const Measured& m = measured[i];
    SCOPED_TRACE(texts[i].first);
    EXPECT_TRUE(m.letters) << "a glyph of the face's own for every letter";
    EXPECT_GT(m.boxW, 100) << "the text is drawn across its box";
    EXPECT_GT(m.boxH, 10);
    ASSERT_GT(m.font, 0.1) << "the font's glyphs have ink";
    // Filled blocks would cover most of the box; glyphs cover what the font's do.
    EXPECT_LT(m.drawn, 0.7) << "box " << m.boxW << " x " << m.boxH;
    EXPECT_NEAR(m.drawn, m.font, 0.5 * m.font) << "box " << m.boxW << " x " << m.boxH;
  }
}

int Grey(uint32_t pixel) { return int((pixel & 0xFF) + ((pixel >> 8) & 0xFF) + ((pixel >> 16) & 0xFF)) / 3; }

// A shadow demo drawn on OpenGL at quality 4, with or without shadow maps,
// and the pixel under a world point.
struct ShadowPicture {
  HostResult result;
  Matrix viewProjection;

  uint32_t At(const Vector3& world) const {
    const Vector3 p = Vector3TransformCoord(world, viewProjection);
    const uint32_t x = uint32_t((p.x + 1.0f) * 0.5f * float(result.width));
    const uint32_t y = uint32_t((1.0f - p.y) * 0.5f * float(result.height));
    return result.Pixel(std::min(x, result.width - 1), std::min(y, result.height - 1));
  }
};

// Runs `setup` and the demo script `demo` until its camera, sun, meshes, the
// game material `material`, the shadow maps (when on) and whatever `ready`
// waits for are there.
ShadowPicture DrawShadowDemo(const std::string& setup, const char* demo, const char* cameraName, bool shadows,
                             const char* png, std::vector<const char*> meshes, const char* material,
                             std::function<bool()> ready = nullptr) {
  ShadowPicture picture;
  HostOptions options;
  // Read at a resized window, the floor beside the box came out black now and then.
  options.width = options.height = 0;
  auto viewProjection = std::make_shared<Matrix>();
  const std::string script = "gConfig.GfxQuality = 4; " + setup +
                             (shadows ? "" : "gConfig.EnableShadowmaps = false; ") + "gScriptManager.Run('" + demo + "')";
  std::vector<const char*> maps;
  if (shadows) maps = {"Shadowmap", "ShadowmapLQ", "ShadowmapColor"};
  picture.result = RunUntilDrawn(options, script, meshes, {material}, png, maps,
                                 [viewProjection, shadows, cameraName, ready]() {
                                   if (!ShadowSceneReady(shadows, cameraName) || (ready && !ready())) return false;
                                   Scene* scene = SceneManager::Get()->GetCurrentScene();
                                   *viewProjection =
                                       ptr_cast<Camera>(scene->GetActiveCamera())->GetViewProjectionMatrix();
                                   return true;
                                 });
  picture.viewProjection = *viewProjection;
  return picture;
}

// The shadow demo: the floor under the box, lit from straight above, is
// darker than the floor beside it; without shadow maps it is not.
TEST(GameRendererShadows, TheFloorUnderTheBoxIsDarkerThanBesideIt) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  const std::vector<const char*> meshes = {"Demo/ShadowFloor", "Demo/ShadowCaster"};
  // The floor just in front of the box's foot, under it and beside it.
  const Vector3 under(0.0f, 0.0f, -0.6f), beside(4.0f, 0.0f, -0.6f);
  const ShadowPicture on = DrawShadowDemo("", "shadows", "shadowEye", true, "corvane-host-shadows.png", meshes, "Demo/Fired");
  ASSERT_TRUE(on.result.error.empty()) << on.result.error;
  ASSERT_GT(on.result.width, 0u);
  EXPECT_EQ(on.result.exitStatus, 0);
  EXPECT_GT(Grey(on.At(beside)), 60) << std::hex << on.At(beside);
  EXPECT_LT(Grey(on.At(under)) * 2, Grey(on.At(beside)))
      << std::hex << on.At(under) << " in the shadow against " << on.At(beside) << " in the sun";

  const ShadowPicture off =
      DrawShadowDemo("", "shadows", "shadowEye", false, "corvane-host-noshadows.png", meshes, "Demo/Fired");
  ASSERT_TRUE(off.result.error.empty()) << off.result.error;
  ASSERT_GT(off.result.width, 0u);
  EXPECT_LE(std::abs(Grey(off.At(under)) - Grey(off.At(beside))), 6)
      << std::hex << off.At(under) << " against " << off.At(beside) << ": without shadow maps the floor is lit alike";
}

// The skinned demo rig, drawn with the game material, lies flat; the
// sun comes in at 45 degrees past a box whose shadow covers the rig's legs up
// to 0.45 along its body. The legs are darker than the chest; without shadow
// maps both are lit alike.
constexpr const char* kBlueClear = "gRenderer.VerticalFogColor = Vector4(0, 0, 1, 1); ";

TEST(GameRendererShadows, AGameMaterialRigIsDarkerInTheBoxsShadow) {
  if (!OpenGLAvailable()) GTEST_SKIP() << "no EGL display for an OpenGL device";
  auto rigReady = []() {
    auto* rig = AttachedTo<SkinModelInstanceCal>("rig");
    return rig && rig->IsLoaded() && rig->IsSkinningReady();
  };
  // The body column does not move in the walk; it runs from the origin along z.
  const Vector3 legs(0.0f, 0.0f, 0.2f), chest(0.0f, 0.0f, 0.75f), aside(0.6f, 0.0f, 0.2f);
  const ShadowPicture on = DrawShadowDemo(kBlueClear, "shadowrig", "shadowRigEye", true, "corvane-host-shadowrig.png",
                                          {"Demo/ShadowCaster"}, "Demo/RigSkin", rigReady);
  ASSERT_TRUE(on.result.error.empty()) << on.result.error;
  ASSERT_GT(on.result.width, 0u);
  EXPECT_EQ(on.result.exitStatus, 0);
  EXPECT_LE(ColourDistance(on.At(aside), 0x0000FF), 2) << "beside the rig the clear colour";
  EXPECT_GT(ColourDistance(on.At(legs), 0x0000FF), 60) << "the legs are drawn";
  EXPECT_GT(Grey(on.At(chest)), 60) << std::hex << on.At(chest);
  EXPECT_LT(Grey(on.At(legs)) * 2, Grey(on.At(chest)))
      << std::hex << on.At(legs) << " in the shadow against " << on.At(chest) << " in the sun";

  const ShadowPicture off = DrawShadowDemo(kBlueClear, "shadowrig", "shadowRigEye", false, "corvane-host-noshadowrig.png",
                                           {"Demo/ShadowCaster"}, "Demo/RigSkin", rigReady);
  ASSERT_TRUE(off.result.error.empty()) << off.result.error;
  ASSERT_GT(off.result.width, 0u);
  EXPECT_LE(std::abs(Grey(off.At(legs)) - Grey(off.At(chest))), 6)
      << std::hex << off.At(legs) << " against " << off.At(chest) << ": without shadow maps the rig is lit alike";
}

}  // namespace
}  // namespace GameRendererHostTests
}  // namespace CorvaneTest
