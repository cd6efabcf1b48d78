// A plug-in tree with an application and the Direct3D 9 renderer on a chosen
// back end (the null device by default, optionally recording every device
// call), plus small drawables and textures the tests bind.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/RendererTask.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/render/dx9/RenderBufferDX.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/render/dx9/StateCacheDX.h"
#include "engine/render/dx9/TextureDataDX.h"
#include "engine/render/dx9/VertexFormatsDX.h"
#include "platform/d3dx/ShaderCompiler.h"
#include "host/BackBuffer.h"
#include "support/GraphicsEnvironment.h"

namespace CorvaneTest {

using namespace Corvane;
using namespace Corvane::DX9;
using namespace Platform::D3D9;

using Corvane::Test::UseMesaTestSettings;

// The device calls of the current test, in order: their names, render states
// with their number ("SetRenderState:27").
inline std::vector<std::string>& DeviceLog() {
  static std::vector<std::string> s_log;
  return s_log;
}

inline void LogDeviceCall(Platform::D3D9::D3D9Call call, uint32_t detail, void*) {
  if (call == Platform::D3D9::D3D9Call::SetRenderState)
    DeviceLog().push_back("SetRenderState:" + std::to_string(detail));
  else
    DeviceLog().push_back(Platform::D3D9::GetCallName(call));
}

// A texture with a device texture of the renderer's device.
class DeviceTexture : public BaseTexture {
 public:
  DeviceTexture(Platform::D3D9::IDirect3DDevice9* device, uint32_t width, uint32_t height) {
    SetSize(width, height);
    device->CreateTexture(width, height, 1, 0, Platform::D3D9::D3DFMT_A8R8G8B8, Platform::D3D9::D3DPOOL_MANAGED,
                          &m_pTexture, nullptr);
    m_Data.pTexture = m_pTexture;
    m_pDeviceData = &m_Data;
  }
  ~DeviceTexture() override {
    m_pDeviceData = nullptr;
    if (m_pTexture) m_pTexture->Release();
  }
  // Makes the device record unusable, as a texture still loading is.
  void SetUsable(bool usable) { m_Data.pTexture = usable ? m_pTexture : nullptr; }

  Platform::D3D9::IDirect3DTexture9* m_pTexture = nullptr;
  TextureDataDX m_Data;
};

// A shader whose permutation is ready when the test says so.
class TestShader : public ShaderDX {
 public:
  Platform::D3D9::IUnknown* GetDrawVariant(int32_t stage, uint16_t elements, uint16_t passFlags, uint64_t defineMask,
                                           const char* const* defineNames) override {
    ++m_iRequests;
    m_uElements = elements;
    m_uPassFlags = passFlags;
    m_uDefines = defineMask;
    return m_bReady ? m_pObject : nullptr;
  }
  Platform::D3D9::IUnknown* m_pObject = nullptr;
  bool m_bReady = true;
  int m_iRequests = 0;
  uint16_t m_uElements = 0;
  uint16_t m_uPassFlags = 0;
  uint64_t m_uDefines = 0;
};

// A resource that counts the device events.
class CountingResource : public IRendererResource {
 public:
  void OnDeviceLost() override { m_aEvents.push_back("lost"); }
  void OnDeviceReset() override { m_aEvents.push_back("reset"); }
  void OnDeviceResized() override { m_aEvents.push_back("resized"); }
  void OnDeviceDestroyed() override { m_aEvents.push_back("destroyed"); }
  int Count(const std::string& event) const {
    int n = 0;
    for (const std::string& e : m_aEvents) n += e == event;
    return n;
  }
  std::vector<std::string> m_aEvents;
};

class DX9Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    Corvane::Test::UseOffscreenVideo();
    UseMesaTestSettings();
    DeviceLog().clear();
    if (HooksLayerMessages()) Platform::D3D9::SetLogCallback(&DX9Tree::LayerMessage, this);
    RendererDX::SetBackendChoice(Backend());
    RendererDX::SetWindowless(true);
    if (Recording()) Platform::D3D9::SetCallTrace(&LogDeviceCall, nullptr);
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    m_pApp = RegisterPlugin<Application>(m_pRoot);
    RegisterExtra();
    m_pRenderer = RegisterPlugin<RendererDX>(m_pRoot);
    RegisterPlugin<RenderScene>(m_pRoot);
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
    SetProperty(Variant(int32_t(AntiAliasing())), m_pApp, "AntiAliasing");
    if (StartDevice()) m_pRoot->onAllPluginsInit();
  }
  void TearDown() override {
    for (PluginNode* object : m_aObjects) object->Delete();
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    m_pRoot->onAllPluginsUninit();
    m_pRoot->Delete();
    RendererDX::SetCreateFunctionForTest(nullptr);
    RendererDX::SetBackendChoice(RendererDX::BACKEND_AUTO);
    RendererDX::SetWindowless(false);
    RendererDX::SetDirect3DMissingForTest(false);
    Platform::D3D9::SetLogCallback(nullptr, nullptr);
    Platform::D3D9::SetCallTrace(nullptr, nullptr);
    // The renderer never makes a call the device refuses.
    if (!m_bLayerErrorsExpected) {
      EXPECT_TRUE(m_aLayerErrors.empty()) << m_aLayerErrors.size() << " device errors, first: "
                                          << (m_aLayerErrors.empty() ? "" : m_aLayerErrors.front());
    }
  }

  static void LayerMessage(Platform::D3D9::D3D9LogLevel level, const char* message, void* user) {
    if (level == Platform::D3D9::D3D9LogLevel::Error)
      static_cast<DX9Tree*>(user)->m_aLayerErrors.push_back(message ? message : "");
  }

  virtual RendererDX::BackendChoice Backend() const { return RendererDX::BACKEND_NULL; }
  virtual bool Recording() const { return false; }
  virtual bool StartDevice() const { return true; }
  // Whether the test takes the layer's messages itself (else they go where the renderer sends them).
  virtual bool HooksLayerMessages() const { return true; }
  virtual int AntiAliasing() const { return 2; }
  virtual void RegisterExtra() {}

  Platform::D3D9::IDirect3DDevice9* Device() const { return m_pRenderer->GetDevice(); }
  uint64_t Calls(Platform::D3D9::D3D9Call call) const { return Device()->GetCallCount(call); }
  // One frame of the application: the renderer's Update.
  void Frame() { m_pRenderer->Update(); }

  DeviceTexture* NewTexture(uint32_t width, uint32_t height) {
    auto* texture = new DeviceTexture(Device(), width, height);
    m_aObjects.push_back(texture);
    return texture;
  }

  // A position-and-colour buffer of n vertices, created and uploaded.
  RenderBuffer* NewVertices(uint32_t count, uint32_t flags = 0) {
    std::vector<float> data(count * 4, 0.0f);
    RenderBuffer* buffer = m_pRenderer->CreateVertexBuffer(count, 2, flags, data.data());
    m_pRenderer->ExecuteNotifies(true);
    return buffer;
  }
  RenderBuffer* NewIndices(uint32_t count) {
    std::vector<uint16_t> data(count);
    for (uint32_t i = 0; i < count; ++i) data[i] = static_cast<uint16_t>(i % 3);
    RenderBuffer* buffer = m_pRenderer->CreateIndexBuffer(count, 0, data.data());
    m_pRenderer->ExecuteNotifies(true);
    return buffer;
  }

  // Pixels of the back buffer, rows from the top.
  std::vector<uint32_t> ReadBackBuffer(Platform::D3D9::UINT& width, Platform::D3D9::UINT& height) {
    return ReadBackBufferPixels(Device(), width, height);
  }

  size_t Find(const std::string& call, size_t from = 0) const {
    const std::vector<std::string>& log = DeviceLog();
    for (size_t i = from; i < log.size(); ++i)
      if (log[i] == call) return i;
    return std::string::npos;
  }
  size_t CountLogged(const std::string& call) const {
    size_t n = 0;
    for (const std::string& entry : DeviceLog()) n += entry == call;
    return n;
  }

  Plugins* m_pRoot = nullptr;
  Application* m_pApp = nullptr;
  RendererDX* m_pRenderer = nullptr;
  std::vector<std::string> m_aLayerErrors;
  bool m_bLayerErrorsExpected = false;
  std::vector<PluginNode*> m_aObjects;
};

// Compiles a shader for the layer (SPIR-V words).
inline std::vector<uint32_t> CompileHLSL(const char* text, const char* profile) {
  std::vector<uint32_t> code;
  std::string messages;
  if (!Platform::D3DX::CompileShader(text, std::strlen(text), nullptr, "main", profile, code, messages))
    ADD_FAILURE() << messages;
  return code;
}

}  // namespace CorvaneTest
