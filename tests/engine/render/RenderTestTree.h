// A plug-in tree with an application and a renderer whose back-end
// operations record what the abstract renderer asks of them.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Plugins.h"
#include "engine/foundation/Registration.h"
#include "engine/render/BaseTexture.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/VertexFormats.h"
#include "support/GraphicsEnvironment.h"

namespace CorvaneTest {

using namespace Corvane;

// Gives the render tests a small plug-in tree whose renderer writes each back-end call it
// overrides into m_aCalls as text, and keeps matrices and shader constants for reading back.
// RendererTree builds the tree and calls Init in SetUp; the device comes up only when a test calls
// StartDevice. TestRenderable and TestCamera are the simplest drawable and view a scene can work
// with: the drawable notes its id when drawn, and the camera culls along x alone. ScopedRenderView
// makes such a view the current one.
class ProbeRenderer : public Renderer {
  CV_CLASS(ProbeRenderer, Renderer)
  CV_SINGLETON()

 public:
  void ClearTarget(uint32_t slot) override { Record("ClearTarget " + std::to_string(slot)); }
  void ClearDepthStencil(bool depth, bool stencil) override {
    Record(std::string("ClearDepthStencil ") + (depth ? "1" : "0") + (stencil ? "1" : "0"));
  }
  void SendMatrix(int32_t kind, const Matrix& matrix) override {
    Record("SetMatrix " + std::to_string(kind));
    // The mask keeps the index within the four slots; a kind of 4 would land in slot 0.
    m_aMatrices[kind & 3] = matrix;
  }
  void UpdateGlobalConstants() override { Record("UpdateGlobalConstants"); }
  void RebindVertexBuffer(RenderBuffer* buffer, uint32_t stream) override {
    // Unbinding with null leaves no entry, so the calls count real bindings only.
    if (buffer) Record("SetVertexBuffer " + std::to_string(stream));
  }
  void RebindIndexBuffer(RenderBuffer* buffer) override {
    if (buffer) Record("SetIndexBuffer");
  }
  void DrawIndexed(uint32_t indexCount, uint32_t firstIndex, int32_t baseVertex, uint32_t reserved) override {
    Record("DrawIndexed " + std::to_string(indexCount));
  }
  void SetStageShader(int32_t stage, PluginNode* shader, uint32_t a, uint32_t b, uint32_t c) override {
    Record("SetStageShader " + std::to_string(stage) + (shader ? " object" : " none"));
  }
  void ResolveTo(RenderTexture* target) override { Record(std::string("ResolveTo ") + (target ? "object" : "none")); }
  // Constants land in per-stage register files the tests read.
  void SetShaderConstants(int32_t stage, int32_t first, const float* data, uint32_t count) override {
    Record("SetShaderConstants " + std::to_string(stage) + " " + std::to_string(first) + " " + std::to_string(count));
    // The count is in registers of four floats. Registers past 255 are dropped: first 254 with
    // count 4 stores 254 and 255 only, though the call is recorded with the full count.
    for (uint32_t r = 0; r < count && first + r < 256; ++r)
      std::memcpy(m_aFloatRegisters[stage & 1][first + r], data + 4 * r, 4 * sizeof(float));
  }
  void SetShaderConstantsInt(int32_t stage, int32_t first, const int32_t* data, uint32_t count) override {
    Record("SetShaderConstantsInt " + std::to_string(stage) + " " + std::to_string(first));
    for (uint32_t r = 0; r < count && first + r < 16; ++r)
      std::memcpy(m_aIntRegisters[stage & 1][first + r], data + 4 * r, 4 * sizeof(int32_t));
  }

  void Record(const std::string& call) { m_aCalls.push_back(call); }
  // Matches the start of the text: "SetMatrix" counts every kind, "SetMatrix 1" those whose kind
  // begins with 1.
  size_t Count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& call : m_aCalls)
      if (call.rfind(prefix, 0) == 0) ++n;
    return n;
  }

  std::vector<std::string> m_aCalls;
  Matrix m_aMatrices[4];
  float m_aFloatRegisters[2][256][4] = {};
  int32_t m_aIntRegisters[2][16][4] = {};
};

// A render target whose device state the test decides.
class FakeTarget : public RenderTexture {
 public:
  explicit FakeTarget(bool created = true, uint32_t width = 64, uint32_t height = 32) : m_bCreated(created) {
    SetSize(width, height);
  }
  // Counts the request and leaves m_bCreated alone, so a target stays as created or not as the
  // test made it.
  void Touch() override { ++m_iTouches; }
  bool IsCreated() const override { return m_bCreated; }
  bool m_bCreated;
  int m_iTouches = 0;
};

class RendererTree : public ::testing::Test {
 protected:
  // The order matters: the registry is emptied before types register, and RegisterExtra runs
  // before BuildTypeMatrix and CollectPlugins so that a test's own plug-ins are part of both. Init
  // comes last, on the complete tree.
  void SetUp() override {
    Corvane::Test::UseOffscreenVideo();
    ResetTypeRegistry();
    m_pRoot = new Plugins();
    if (WithApplication()) m_pApp = RegisterPlugin<Application>(m_pRoot);
    m_pRenderer = RegisterPlugin<ProbeRenderer>(m_pRoot);
    RegisterPlugin<RenderScene>(m_pRoot);
    RegisterExtra();
    BuildTypeMatrix();
    m_pRoot->CollectPlugins();
    m_pRoot->Init();
  }
  // Objects made by the tests go first, while the tree is still alive. The root then passes
  // through its three shutdown steps before it is deleted.
  void TearDown() override {
    for (PluginNode* object : m_aObjects) object->Delete();
    m_pRoot->onPreUninit();
    m_pRoot->Uninit();
    m_pRoot->onAllPluginsUninit();
    m_pRoot->Delete();
  }
  // A fixture that returns false gets a tree without an application, and m_pApp stays null.
  virtual bool WithApplication() const { return true; }
  virtual void RegisterExtra() {}

  // The device as the application asks for it (window, resolution, defaults).
  void StartDevice() { m_pRoot->onAllPluginsInit(); }

  // The fixture keeps the target and deletes it in TearDown, so a test must not delete it.
  FakeTarget* NewTarget(bool created = true, uint32_t width = 64, uint32_t height = 32) {
    FakeTarget* target = new FakeTarget(created, width, height);
    m_aObjects.push_back(target);
    return target;
  }

  Plugins* m_pRoot = nullptr;
  Application* m_pApp = nullptr;
  ProbeRenderer* m_pRenderer = nullptr;
  std::vector<PluginNode*> m_aObjects;
};

// A drawable with a box around a point, a mask and a sort key.
class TestRenderable : public IRenderable {
 public:
  TestRenderable(std::vector<int>* order, int id, uint32_t mask = 1, uint64_t key = 0, float x = 0.0f)
      : m_pOrder(order), m_iId(id) {
    m_uRenderMask = mask;
    m_uSortKey = key;
    // Bits 0, 1 and 2 of the index choose the high side of x, y and z: with x 3, corner 0 is (2,
    // -1, -1) and corner 5 is (4, -1, 1).
    for (int i = 0; i < 8; ++i)
      m_aCorners[i] = Vector3(x + ((i & 1) ? 1.0f : -1.0f), (i & 2) ? 1.0f : -1.0f, (i & 4) ? 1.0f : -1.0f);
    m_mWorld.m[3][0] = x;
  }
  // Returns the member and leaves the buffer unused, so callers must read the returned reference.
  const Matrix& GetWorldMatrix(Matrix& buffer) override { return m_mWorld; }
  void Render() override {
    if (m_pOrder) m_pOrder->push_back(m_iId);
  }
  void DrawSubset(uint32_t subset) override {}
  const Vector3* GetBoundingCorners() override { return m_aCorners; }

  std::vector<int>* m_pOrder;
  int m_iId;
  Vector3 m_aCorners[8];
  Matrix m_mWorld;
};

// A camera that sees x in [-limit, limit] and the scene that offers it.
class TestCamera : public IRenderCamera, public IRenderView {
 public:
  const Matrix& GetViewMatrix() const override { return m_mView; }
  const Matrix& GetProjectionMatrix() const override { return m_mProjection; }
  float GetZFar() const override { return 500.0f; }
  // A box is out only when all eight corners lie beyond the same limit. A corner exactly on a
  // limit counts as inside, and a box wider than the view is kept.
  bool IsBoxInFrustum(const Vector3* corners) const override {
    bool allRight = true, allLeft = true;
    for (int i = 0; i < 8; ++i) {
      if (corners[i].x <= m_fLimit) allRight = false;
      if (corners[i].x >= -m_fLimit) allLeft = false;
    }
    return !allRight && !allLeft;
  }
  IRenderCamera* GetActiveCamera() override { return m_bActive ? this : nullptr; }
  ICriticalSection* GetEntityLock() override { return &m_EntityLock; }

  float m_fLimit = 10.0f;
  bool m_bActive = true;
  Matrix m_mView;
  Matrix m_mProjection;
  ICriticalSection m_EntityLock;
};

// Installs a render view for the life of the object.
class ScopedRenderView {
 public:
  explicit ScopedRenderView(IRenderView* view) { SetRenderView(view); }
  // Installs null and not the view that was there before, so these objects must not be nested.
  ~ScopedRenderView() { SetRenderView(nullptr); }
};

}  // namespace CorvaneTest
