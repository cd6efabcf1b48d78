// The renderer's state cache: groups raised only on change, forced modes,
// texture units, target slots, the reset of the state and the helpers.
#include "engine/foundation/LogCapture.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/RenderTestTree.h"

namespace CorvaneTest {
namespace {

using Corvane::Test::ScopedLogCapture;

// Each test starts with a device and with no dirty group raised, so the flags it reads come from
// its own calls.
class StateCache : public RendererTree {
 protected:
  void SetUp() override {
    RendererTree::SetUp();
    StartDevice();
    m_pRenderer->ClearDirtyFlags(~0u);
  }
  // Reads and clears in one step, so each call reports just the groups raised since the last one.
  uint32_t TakeDirty() {
    const uint32_t dirty = m_pRenderer->GetDirtyFlags();
    m_pRenderer->ClearDirtyFlags(~0u);
    return dirty;
  }
};

TEST_F(StateCache, EachSetterRaisesItsGroupOnlyWhenTheValueChanges) {
  struct Case {
    // A lambda without captures converts to this plain pointer. The lambdas narrow 7 and 6 to the
    // range of their state, and the two stay different: & 1 gives 1 and 0, % 3 gives 1 and 0, % 5
    // gives 2 and 1.
    const char* name;
    void (*set)(Renderer*, int);
    uint32_t group;
  } cases[] = {
      {"depth func", [](Renderer* r, int v) { r->SetDepthFunc(v); }, Renderer::DIRTY_DEPTH_STENCIL},
      {"depth write", [](Renderer* r, int v) { r->SetDepthWrite(v & 1); }, Renderer::DIRTY_DEPTH_STENCIL},
      {"stencil func", [](Renderer* r, int v) { r->SetStencilFunc(v, 8); }, Renderer::DIRTY_DEPTH_STENCIL},
      {"stencil ref", [](Renderer* r, int v) { r->SetStencilRef(v); }, Renderer::DIRTY_DEPTH_STENCIL},
      {"stencil mask", [](Renderer* r, int v) { r->SetStencilMask(v, 1); }, Renderer::DIRTY_DEPTH_STENCIL},
      {"stencil op back", [](Renderer* r, int v) { r->SetStencilOp(v, 1, 1, 1); }, Renderer::DIRTY_DEPTH_STENCIL},
      {"colour write", [](Renderer* r, int v) { r->SetColorWrite(v & 1); }, Renderer::DIRTY_BLEND},
      {"blend mode", [](Renderer* r, int v) { r->SetBlendMode(v); }, Renderer::DIRTY_BLEND},
      {"alpha test", [](Renderer* r, int v) { r->SetAlphaTest(v); }, Renderer::DIRTY_BLEND},
      {"alpha ref", [](Renderer* r, int v) { r->SetAlphaRef(uint8_t(v)); }, Renderer::DIRTY_BLEND},
      {"multisample", [](Renderer* r, int v) { r->SetMultisample(uint8_t(v & 1)); }, Renderer::DIRTY_BLEND},
      {"depth bias", [](Renderer* r, int v) { r->SetDepthBias(float(v), 0.0f); }, Renderer::DIRTY_RASTER},
      {"wireframe", [](Renderer* r, int v) { r->SetWireframe(v & 1); }, Renderer::DIRTY_RASTER},
      {"cull mode", [](Renderer* r, int v) { r->SetCullMode(v % 3); }, Renderer::DIRTY_RASTER},
      {"primitive", [](Renderer* r, int v) { r->SetPrimitiveType(v % 5); }, Renderer::DIRTY_RASTER},
      {"format", [](Renderer* r, int v) { r->SetVertexFormat(uint32_t(v % 12), 0, 0); },
       Renderer::DIRTY_VERTEX_FORMAT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whether this first call raises anything depends on the value stored before it, so its flags
    // are thrown away.
    c.set(m_pRenderer, 7);
    TakeDirty();
    c.set(m_pRenderer, 7);
    EXPECT_EQ(0u, TakeDirty()) << "the same value twice raises nothing";
    c.set(m_pRenderer, 6);
    // Compared for equality, not as a bit test, so a setter that also raises another group fails.
    EXPECT_EQ(c.group, TakeDirty());
  }
}

TEST_F(StateCache, AFullResetWithoutADeviceStoresImpossibleValues) {
  // Without a device the reset has no defaults to apply and only fills the cache. A stored value
  // that no caller asks for, such as -1, makes the next setter count as a change.
  m_pRenderer->DestroyDevice();
  m_pRenderer->ResetStates(true);
  m_pRenderer->ClearDirtyFlags(~0u);
  m_pRenderer->SetDepthFunc(4);
  EXPECT_EQ(uint32_t(Renderer::DIRTY_DEPTH_STENCIL), TakeDirty()) << "the stored depth function was -1";
  m_pRenderer->SetDepthWrite(0);
  EXPECT_EQ(0u, TakeDirty()) << "the stored depth write is 0";
  m_pRenderer->SetStencilEnable(0, 0);
  EXPECT_EQ(0u, TakeDirty());
  // The two calls with 0 around this one show that the stored enable was 0; a 1 is therefore a
  // change.
  m_pRenderer->SetStencilEnable(1, 0);
  EXPECT_EQ(uint32_t(Renderer::DIRTY_DEPTH_STENCIL), TakeDirty());
  EXPECT_EQ(255, m_pRenderer->GetAlphaRef());
  EXPECT_EQ(~0u, m_pRenderer->GetVertexFormat());
}

TEST_F(StateCache, AResetWithADeviceAppliesTheDefaults) {
  // Blend mode, cull mode and scissor are moved off their defaults first; otherwise the checks
  // below could pass without a reset.
  m_pRenderer->SetBlendMode(2);
  m_pRenderer->SetCullMode(1);
  int32_t scissor[4] = {1, 2, 3, 4};
  m_pRenderer->SetScissorRect(scissor);
  m_pRenderer->ResetStates(true);
  EXPECT_EQ(4, m_pRenderer->GetDepthFunc());
  EXPECT_EQ(1, m_pRenderer->GetDepthWrite());
  EXPECT_EQ(8, m_pRenderer->GetStencilFunc(0));
  EXPECT_EQ(8, m_pRenderer->GetStencilFunc(1));
  EXPECT_EQ(1, m_pRenderer->GetBlendMode());
  EXPECT_EQ(8, m_pRenderer->GetAlphaTest());
  EXPECT_EQ(128, m_pRenderer->GetAlphaRef());
  EXPECT_EQ(0, m_pRenderer->GetWireframe());
  EXPECT_EQ(0, m_pRenderer->GetCullMode());
  EXPECT_EQ(3, m_pRenderer->GetPrimitiveType());
  EXPECT_EQ(5u, m_pRenderer->GetVertexFormat());
  EXPECT_FALSE(m_pRenderer->IsScissorOn());
  // Tested bit by bit, because the reset raises other groups as well.
  EXPECT_TRUE(m_pRenderer->GetDirtyFlags() & Renderer::DIRTY_SCISSOR);
  EXPECT_TRUE(m_pRenderer->GetDirtyFlags() & Renderer::DIRTY_VIEWPORT);
  EXPECT_EQ(m_pRenderer->GetDefaultRenderScene(), m_pRenderer->GetCurrentRenderScene());
}

TEST_F(StateCache, CullModeFollowsTheForceAndTheFrontFaceInversion) {
  SetProperty(Variant(true), m_pRenderer, "InvertFrontFace");
  // Pairs of asked and resulting mode: 1 and 2 change places, 3 ends as 0 and 0 stays.
  const int32_t inverted[][2] = {{1, 2}, {2, 1}, {3, 0}, {0, 0}};
  for (const auto& c : inverted) {
    m_pRenderer->SetCullMode(c[0]);
    EXPECT_EQ(c[1], m_pRenderer->GetCullMode()) << "inverted " << c[0];
  }
  SetProperty(Variant(false), m_pRenderer, "InvertFrontFace");
  // The inversion is off again, so from here the force alone decides.
  SetProperty(Variant(int32_t(0)), m_pRenderer, "ForceCullMode");
  for (int32_t mode : {1, 2, 0, 2}) {
    m_pRenderer->SetCullMode(mode);
    EXPECT_EQ(0, m_pRenderer->GetCullMode()) << "forced, asked " << mode;
  }
  // -1 means not forced. The last mode asked for under the force was 2, but it does not come back
  // by itself: the mode is 0 until SetCullMode is called again.
  SetProperty(Variant(int32_t(-1)), m_pRenderer, "ForceCullMode");
  EXPECT_EQ(0, m_pRenderer->GetCullMode());
  m_pRenderer->SetCullMode(2);
  EXPECT_EQ(2, m_pRenderer->GetCullMode()) << "released";
}

TEST_F(StateCache, TheTypedForceCullModeIsTheProperty) {
  m_pRenderer->SetForceCullMode(2);
  EXPECT_EQ(2, GetProperty(m_pRenderer, "ForceCullMode").ToInt());
  // The force takes effect at once, without a call of SetCullMode.
  EXPECT_EQ(2, m_pRenderer->GetCullMode());
  m_pRenderer->SetCullMode(1);
  EXPECT_EQ(2, m_pRenderer->GetCullMode()) << "forced";
  m_pRenderer->SetForceCullMode(-1);
  EXPECT_EQ(-1, GetProperty(m_pRenderer, "ForceCullMode").ToInt());
  EXPECT_EQ(0, m_pRenderer->GetCullMode()) << "released to 0";
  m_pRenderer->SetCullMode(1);
  EXPECT_EQ(1, m_pRenderer->GetCullMode());
}

TEST_F(StateCache, TurningTheInversionOnAndOffRestoresTheAskedCullMode) {
  m_pRenderer->SetCullMode(1);
  // Drops the flag of the SetCullMode call, so that the raster flag below is owed to the property.
  TakeDirty();
  SetProperty(Variant(true), m_pRenderer, "InvertFrontFace");
  EXPECT_EQ(2, m_pRenderer->GetCullMode());
  EXPECT_EQ(uint32_t(Renderer::DIRTY_RASTER), TakeDirty());
  // The asked mode 1 is kept apart from the mode in use, 2, so switching the inversion off can go
  // back to it. Releasing a forced mode, by contrast, goes to 0.
  SetProperty(Variant(false), m_pRenderer, "InvertFrontFace");
  EXPECT_EQ(1, m_pRenderer->GetCullMode());
}

TEST_F(StateCache, ForcedWireframeAndDepthWriteOverrideTheSetters) {
  // 1 forces wireframe on, so the setter call that follows asks for 0 in vain.
  SetProperty(Variant(int32_t(1)), m_pRenderer, "ForceWireframe");
  m_pRenderer->SetWireframe(0);
  EXPECT_EQ(1, m_pRenderer->GetWireframe());
  SetProperty(Variant(int32_t(-1)), m_pRenderer, "ForceWireframe");
  EXPECT_EQ(0, m_pRenderer->GetWireframe()) << "releasing applies solid";

  // Here 0 is a real forced value, depth write off; -1 is what stands for no force.
  SetProperty(Variant(int32_t(0)), m_pRenderer, "ForceDepthWrite");
  m_pRenderer->SetDepthWrite(1);
  EXPECT_EQ(0, m_pRenderer->GetDepthWrite());
  SetProperty(Variant(int32_t(-1)), m_pRenderer, "ForceDepthWrite");
  EXPECT_EQ(1, m_pRenderer->GetDepthWrite()) << "releasing applies depth write on";
}

TEST_F(StateCache, TextureUnitsCountAndClear) {
  FakeTarget* texture = NewTarget();
  {
    ScopedLogCapture log;
    // Units run from 0 to 31, so 32 is the first one refused: it is logged as an error, and
    // neither the count nor the dirty flags move. The expected text includes the number after the
    // function name, so that has to match too.
    m_pRenderer->SetTexture(32, texture);
    EXPECT_TRUE(log.Contains("Corvane::Renderer::SetTexture(596)->ERROR: Unit >= 32", Corvane::LOG_ERROR));
  }
  EXPECT_EQ(0u, m_pRenderer->GetTextureCount());
  EXPECT_EQ(0u, TakeDirty());

  m_pRenderer->SetTexture(5, texture);
  // The count is the highest unit used plus one, not the number of textures: unit 5 alone gives 6.
  EXPECT_EQ(6u, m_pRenderer->GetTextureCount());
  EXPECT_EQ(uint32_t(Renderer::DIRTY_TEXTURES), TakeDirty());
  m_pRenderer->SetTexture(5, texture);
  EXPECT_EQ(0u, TakeDirty());

  m_pRenderer->SetTexture(20, texture);
  EXPECT_EQ(21u, m_pRenderer->GetTextureCount());
  // A length of 0 clears from the first unit to the end. The return value is the count before the
  // call, 21; afterwards the count is the start of the range, 3, although units 0 to 2 hold
  // nothing.
  EXPECT_EQ(21u, m_pRenderer->ClearTextures(3, 0));
  EXPECT_EQ(3u, m_pRenderer->GetTextureCount());
  for (uint32_t unit = 3; unit < 32; ++unit) EXPECT_EQ(nullptr, m_pRenderer->GetTexture(unit)) << unit;
  EXPECT_EQ(uint32_t(Renderer::DIRTY_TEXTURES), TakeDirty());
}

TEST_F(StateCache, ClearingPartOfTheUnitsKeepsTheCountOutsideTheRange) {
  FakeTarget* texture = NewTarget();
  m_pRenderer->SetTexture(0, texture);
  m_pRenderer->SetTexture(9, texture);
  // Covers units 2 to 4. Unit 9 lies beyond the range and is still bound, so the count stays 10.
  m_pRenderer->ClearTextures(2, 3);
  EXPECT_EQ(10u, m_pRenderer->GetTextureCount());
  EXPECT_EQ(texture, m_pRenderer->GetTexture(9));
  // Covers units 5 to 9 and so reaches the end of the count, which drops to the start of the
  // range, 5, and not to 1, although only unit 0 is bound.
  m_pRenderer->ClearTextures(5, 5);
  EXPECT_EQ(5u, m_pRenderer->GetTextureCount());
  EXPECT_EQ(texture, m_pRenderer->GetTexture(0));
}

TEST_F(StateCache, TextureMatricesAreKeptPerUnit) {
  Matrix m;
  m.m[3][0] = 0.5f;
  m_pRenderer->SetTextureMatrix(2, &m);
  ASSERT_NE(nullptr, m_pRenderer->GetTextureMatrix(2));
  EXPECT_EQ(0.5f, m_pRenderer->GetTextureMatrix(2)->m[3][0]);
  m_pRenderer->SetTextureMatrix(40, &m);  // ignored
  // A null pointer takes the unit's matrix away, and the getter then answers null.
  m_pRenderer->SetTextureMatrix(2, nullptr);
  EXPECT_EQ(nullptr, m_pRenderer->GetTextureMatrix(2));
}

TEST_F(StateCache, RenderTargetSlots) {
  FakeTarget* target = NewTarget();
  {
    ScopedLogCapture log;
    // Slots run from 0 to 7; the first one past the end is logged and refused.
    m_pRenderer->SetRenderTarget(target, 8, 0);
    EXPECT_TRUE(log.Contains("Corvane::Renderer::SetRenderTarget(634)->ERROR: Target >= 8", Corvane::LOG_ERROR));
  }
  // The false makes a target that reports itself as not created.
  FakeTarget* pending = NewTarget(false);
  m_pRenderer->SetRenderTarget(target, 1, 2);
  EXPECT_EQ(uint32_t(Renderer::DIRTY_TARGETS), TakeDirty());
  EXPECT_EQ(2u, m_pRenderer->GetRenderTargetCount());
  EXPECT_EQ(2, m_pRenderer->GetRenderTargetFace(1));
  EXPECT_EQ(1, target->m_iTouches);

  // The slot keeps its former target and no group is raised, but the new one has been touched, so
  // asking again later can succeed.
  m_pRenderer->SetRenderTarget(pending, 1, 0);
  EXPECT_EQ(target, m_pRenderer->GetRenderTarget(1)) << "a target not yet created is not bound";
  EXPECT_EQ(1, pending->m_iTouches) << "but it is touched, so that it loads";
  EXPECT_EQ(0u, TakeDirty());

  m_pRenderer->SetRenderTarget(nullptr, 1, 0);
  EXPECT_EQ(nullptr, m_pRenderer->GetRenderTarget(1));
  EXPECT_EQ(2u, m_pRenderer->GetRenderTargetCount()) << "unbinding does not lower the count";
  EXPECT_EQ(uint32_t(Renderer::DIRTY_TARGETS), TakeDirty());

  // The depth target has one slot only, so the second argument is the face.
  m_pRenderer->SetDepthTarget(target, 3);
  EXPECT_EQ(target, m_pRenderer->GetDepthTarget());
  EXPECT_EQ(3, m_pRenderer->GetDepthTargetFace());
  m_pRenderer->SetDepthTarget(nullptr, 3);
  EXPECT_EQ(0, m_pRenderer->GetDepthTargetFace()) << "no face without a target";
}

TEST_F(StateCache, ScissorRectangle) {
  int32_t rect[4] = {10, 20, 30, 40};
  m_pRenderer->SetScissorRect(rect);
  EXPECT_TRUE(m_pRenderer->IsScissorOn());
  EXPECT_EQ(uint32_t(Renderer::DIRTY_SCISSOR), TakeDirty());
  // Null switches the scissor off, and only the change from on to off raises the group; the same
  // call repeated raises nothing.
  m_pRenderer->SetScissorRect(nullptr);
  EXPECT_EQ(uint32_t(Renderer::DIRTY_SCISSOR), TakeDirty());
  m_pRenderer->SetScissorRect(nullptr);
  EXPECT_EQ(0u, TakeDirty()) << "switching off an unused scissor raises nothing";
}

TEST_F(StateCache, ClearColourPacksClampedChannels) {
  struct Case {
    float r, g, b, a;
    uint32_t packed;
  } cases[] = {
      {2.0f, -0.5f, 0.25f, 1.0f, 0xFFFF003Fu},  // a negative channel packs as 0
      {0.0f, 0.0f, 0.0f, 0.0f, 0x00000000u},
      {1.0f, 0.5f, 0.0f, 0.5f, 0x7FFF7F00u},
  };
  // Channels are clamped to 0 to 1, scaled by 255 and cut: 2.0 gives FF, 0.25 gives 63.75 and so
  // 3F. Alpha lands in the top byte, followed by red, green and blue.
  for (const Case& c : cases) {
    m_pRenderer->SetClearColor(c.r, c.g, c.b, c.a);
    EXPECT_EQ(c.packed, m_pRenderer->GetClearColor()) << std::hex << c.packed;
  }
  // The bytes come in as red, green, blue, alpha, and the last one moves to the top.
  EXPECT_EQ(0x80102030u, m_pRenderer->PackColor(0x10, 0x20, 0x30, 0x80));
}

TEST_F(StateCache, DrawingBuffersNeedsBothReady) {
  RenderBuffer* vertices = m_pRenderer->CreateVertexBuffer(3, 2, 0, nullptr);
  RenderBuffer* indices = m_pRenderer->CreateIndexBuffer(3, 0, nullptr);
  ASSERT_NE(nullptr, vertices);
  ASSERT_NE(nullptr, indices);
  // Release makes the buffer not ready but leaves the object, which can still be passed to the
  // draw call; Delete at the end removes it.
  vertices->Release();  // not ready any more
  // Remembered because a draw sets the vertex format: one that is given up has to do so before it
  // touches the state.
  const uint32_t format = m_pRenderer->GetVertexFormat();
  m_pRenderer->DrawIndexedBuffers(vertices, indices, 3);
  EXPECT_EQ(0u, m_pRenderer->Count("DrawIndexed"));
  EXPECT_EQ(format, m_pRenderer->GetVertexFormat()) << "no state changes either";

  RenderBuffer* ready = m_pRenderer->CreateVertexBuffer(3, 2, 0, nullptr);
  m_pRenderer->DrawIndexedBuffers(ready, indices, 3);
  EXPECT_EQ(1u, m_pRenderer->Count("DrawIndexed 3"));
  // The 2 passed when the vertex buffer was created is the format the draw has set.
  EXPECT_EQ(2u, m_pRenderer->GetVertexFormat());
  vertices->Delete();
  ready->Delete();
  indices->Delete();
}

TEST_F(StateCache, MaxShaderModelIsClampedToTheCapabilities) {
  RendererCaps* caps = m_pRenderer->GetCaps();
  ASSERT_NE(nullptr, caps);
  // Fixes the range to 0 to 3, whatever the device reports, so that the expected values hold.
  caps->MinShaderModel = 0;
  caps->DeviceShaderModel = 3;
  struct Case {
    int32_t value;
    int32_t active;
  } cases[] = {{1, 0}, {255, 3}, {2, 2}, {0x102, 2}, {0, 0}};
  // Only the low byte of the value counts: 0x102 gives 2, while the whole number would have been
  // capped at 3. 255 is above the range and ends at 3.
  for (const Case& c : cases) {
    SetProperty(Variant(c.value), m_pRenderer, "MaxShaderModel");
    EXPECT_EQ(c.active, caps->ShaderModel) << c.value;
  }
}

TEST_F(StateCache, RenderPassesAreNumberedInOrderAndBounded) {
  EXPECT_STREQ("Default", Renderer::GetRenderPassName(0));
  EXPECT_STREQ("Transparent", Renderer::GetRenderPassName(1));
  EXPECT_STREQ("Shadowmap", Renderer::GetRenderPassName(2));
  ScopedLogCapture log;
  int32_t last = 0;
  // Three names are taken already, so the loop starts at 3 to match name and index. It tries more
  // names than the table has room for and stops at the first negative answer; `last` then holds
  // the highest index given out, 30.
  for (int i = 3; i < 40; ++i) {
    const int32_t pass = Renderer::RegisterRenderPass(("Pass" + std::to_string(i)).c_str());
    if (pass < 0) break;
    last = pass;
  }
  EXPECT_EQ(30, last) << "31 names fit the table";
  EXPECT_EQ(31u, Renderer::GetRenderPassCount());
  EXPECT_TRUE(log.Contains("Too many render passes", Corvane::LOG_ERROR));
}

}  // namespace
}  // namespace CorvaneTest
