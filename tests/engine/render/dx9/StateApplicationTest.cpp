// Applying the recorded state to the device: one device call per change, the
// order of the groups, the value mappings, constants and the draw calls.
#include <cmath>

#include "engine/render/dx9/DX9TestTree.h"

namespace CorvaneTest {
namespace {

using namespace Platform::D3D9;

// Drives the renderer's state setters and draws, then compares what reached the Direct3D 9 device,
// by reading its state back, counting its calls or searching its call log. Setters mostly just
// record a value; the draw that follows commits what changed, so the tests draw before they look
// at the device. Constants written straight to registers are the exception and are checked without
// a draw. The fixture opens a scene and binds a vertex and an index buffer of 30 elements, so a
// test can draw at once. It also owns one small compiled vertex shader, which the tests lend to
// their TestShader objects.
class StateApplication : public DX9Tree {
 protected:
  bool Recording() const override { return true; }
  void SetUp() override {
    DX9Tree::SetUp();
    ASSERT_TRUE(m_pRenderer->IsDeviceCreated());
    m_pVertices = NewVertices(30);
    m_pIndices = NewIndices(30);
    ASSERT_TRUE(m_pVertices->IsReady());
    // Direct3D 9 accepts draws between BeginScene and EndScene, so the scene stays open for the
    // whole test and TearDown closes it.
    Device()->BeginScene();
    BeginDraws();
  }
  // The scene ends first, then the buffers and the shader go while the device is still there; the
  // base class takes its part down last.
  void TearDown() override {
    Device()->EndScene();
    m_pVertices->Delete();
    m_pIndices->Delete();
    if (m_pVertexShader) m_pVertexShader->Release();
    DX9Tree::TearDown();
  }
  // The state a frame starts from, with the test's buffers bound.
  void BeginDraws(bool bindBuffers = true) {
    // This is the light reset. Passing true instead makes the renderer forget what the device
    // holds, which the tests ask for themselves when they need values sent again.
    m_pRenderer->ResetStates(false);
    m_pRenderer->SetRenderTarget(Renderer::DefaultTarget(), 0, 0);
    m_pRenderer->SetDepthTarget(Renderer::DefaultTarget(), 0);
    m_pRenderer->SetVertexFormat(2, 0, 0);
    // Without the buffers, a caller can count the device calls its own first binding makes after a
    // reset.
    if (!bindBuffers) return;
    m_pRenderer->SetVertexBuffer(m_pVertices, 0);
    m_pRenderer->SetIndexBuffer(m_pIndices);
  }
  // Reads the device and not the renderer's record, so a value that was set but not yet committed
  // by a draw does not show here.
  DWORD RenderState(D3DRENDERSTATETYPE state) {
    DWORD value = 0;
    Device()->GetRenderState(state, &value);
    return value;
  }
  // Compiled at the first call and kept for later ones. The pointer is lent: a TestShader holding
  // it takes no reference here, and TearDown makes the one Release. The inputs, position and
  // colour, are those of vertex format 2, which BeginDraws sets.
  IDirect3DVertexShader9* VertexShader() {
    if (!m_pVertexShader) {
      const std::vector<uint32_t> code = CompileHLSL(
          "float4 main(float3 p : POSITION, float4 c : COLOR0) : POSITION { return float4(p, 1) * c.x; }", "vs_3_0");
      // The size goes in as bytes, four for each 32-bit word of the compiled code.
      Device()->CreateVertexShader(reinterpret_cast<const DWORD*>(code.data()), UINT(code.size() * 4),
                                   &m_pVertexShader);
    }
    return m_pVertexShader;
  }

  RenderBuffer* m_pVertices = nullptr;
  RenderBuffer* m_pIndices = nullptr;
  IDirect3DVertexShader9* m_pVertexShader = nullptr;
};

// Destination blend is the state watched: mode 2 gives D3DBLEND_ONE and mode 0 D3DBLEND_ZERO, so
// going from one to the other must cost exactly one call, while repeating mode 2 costs none.
TEST_F(StateApplication, TwoEqualStateChangesMakeOneDeviceCall) {
  m_pRenderer->SetBlendMode(2);
  m_pRenderer->Draw(3, 0);
  const std::string destBlend = "SetRenderState:" + std::to_string(D3DRS_DESTBLEND);
  const size_t before = CountLogged(destBlend);
  // Without at least one logged call, the equal counts below would also hold for a search text
  // that matches nothing.
  ASSERT_GE(before, 1u);
  m_pRenderer->SetBlendMode(2);
  m_pRenderer->Draw(3, 0);
  m_pRenderer->SetBlendMode(3);
  m_pRenderer->SetBlendMode(2);  // back to the value the device has: the group is raised, the cache drops it
  m_pRenderer->Draw(3, 0);
  EXPECT_EQ(before, CountLogged(destBlend));
  m_pRenderer->SetBlendMode(0);
  m_pRenderer->Draw(3, 0);
  EXPECT_EQ(before + 1, CountLogged(destBlend));

  // The device already has mode 0's value, but a full reset drops that knowledge, so setting mode
  // 0 again has to be sent: the second call after the count in before.
  m_pRenderer->ResetStates(true);
  BeginDraws();
  m_pRenderer->SetBlendMode(0);
  m_pRenderer->Draw(3, 0);
  EXPECT_EQ(before + 2, CountLogged(destBlend)) << "after a full reset the next value always reaches the device";
}

TEST_F(StateApplication, DirtyGroupsCommitInTheirOrder) {
  TestShader shader;
  shader.m_pObject = VertexShader();
  ASSERT_NE(nullptr, shader.m_pObject);
  DeviceTexture* texture = NewTexture(8, 8);
  // This draw commits what BeginDraws left pending; clearing the log afterwards leaves just the
  // calls caused by the setters below.
  m_pRenderer->Draw(3, 0);
  DeviceLog().clear();
  m_pRenderer->SetDepthFunc(2);
  m_pRenderer->SetBlendMode(0);
  m_pRenderer->SetWireframe(1);
  m_pRenderer->SetVertexFormat(2, 0, 1);  // the same elements in another declaration object
  int32_t rect[4] = {0, 0, 10, 10};
  m_pRenderer->SetScissorRect(rect);
  m_pRenderer->SetTexture(0, texture);
  m_pRenderer->SetShader(0, &shader, 0, nullptr);
  m_pRenderer->SetAlphaTest(5);
  Matrix world;
  // A translation makes the world matrix differ from the default one, so the constants group has
  // something to upload.
  world.m[3][0] = 2.0f;
  m_pRenderer->SetMatrix(Renderer::MATRIX_WORLD, world);
  m_pRenderer->Draw(3, 0);

  const char* steps[] = {
      "SetRenderState:23",      // A depth function
      "SetRenderState:27",      // B blending
      "SetRenderState:8",       // C fill mode
      "SetVertexDeclaration",   // D vertex format
      "SetScissorRect",         // E scissor
      "SetTexture",             // F textures
      "SetVertexShader",        // G shaders
      "SetRenderState:25",      // H alpha test
      "SetVertexShaderConstantF",  // I constants
      "DrawPrimitive",
  };
  // The search for a step starts where the previous step was found, so a call logged just ahead of
  // its predecessor counts as missing. Changing the commit order in the renderer means changing
  // this table too.
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = Find(step, at);
    ASSERT_NE(std::string::npos, found) << step << " missing or out of order";
    at = found;
  }
}

// Modes 0 to 3 are presets. A larger mode packs two factor codes, the source in the low 16 bits
// and the destination in the high 16. The last case shows it: 0x20 in the low half gives
// D3DBLEND_ONE as source, while 0x33 in the high half is no known code and gives D3DBLEND_ZERO as
// destination.
TEST_F(StateApplication, BlendModesAndColourWrites) {
  struct Case {
    int32_t mode;
    DWORD enable, source, dest;
  } cases[] = {
      {0, 0, D3DBLEND_ONE, D3DBLEND_ZERO},
      {1, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {2, 1, D3DBLEND_ONE, D3DBLEND_ONE},
      {3, 1, D3DBLEND_SRCALPHA, D3DBLEND_ONE},
      {(0x200 << 16) | 0x100, 1, D3DBLEND_SRCCOLOR, D3DBLEND_DESTCOLOR},
      {(0x80 << 16) | 0x40, 1, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {(0x33 << 16) | 0x20, 1, D3DBLEND_ONE, D3DBLEND_ZERO},  // unknown codes give zero
  };
  for (const Case& c : cases) {
    m_pRenderer->SetBlendMode(c.mode);
    m_pRenderer->Draw(3, 0);
    EXPECT_EQ(c.enable, RenderState(D3DRS_ALPHABLENDENABLE)) << std::hex << c.mode;
    EXPECT_EQ(c.source, RenderState(D3DRS_SRCBLEND)) << std::hex << c.mode;
    EXPECT_EQ(c.dest, RenderState(D3DRS_DESTBLEND)) << std::hex << c.mode;
  }
  // Pairs of colour-write mode and expected device mask. Mode 1 sets all bits, so every channel is
  // written; modes 2 and 3 both leave the mask at 1, which is red alone.
  const DWORD writes[][2] = {{0, 0}, {1, 0xFFFFFFFFu}, {2, 1}, {3, 1}};
  for (const auto& w : writes) {
    m_pRenderer->SetColorWrite(int32_t(w[0]));
    m_pRenderer->Draw(3, 0);
    EXPECT_EQ(w[1], RenderState(D3DRS_COLORWRITEENABLE)) << w[0];
  }
}

// Some values pass through and some are translated: depth function 8 arrives as 8 but also
// switches the depth test off, and cull mode 2 becomes D3DCULL_CCW, whose own number is 3. The
// third argument of SetStencilOp is the one that lands in the pass operation.
TEST_F(StateApplication, DepthStencilAndRasterValues) {
  m_pRenderer->SetDepthFunc(8);
  m_pRenderer->SetCullMode(2);
  m_pRenderer->SetDepthBias(0.25f, 2.0f);
  m_pRenderer->SetStencilEnable(1, 1);
  m_pRenderer->SetStencilOp(1, 1, 3, 0);
  m_pRenderer->SetStencilRef(5);
  m_pRenderer->Draw(3, 0);
  EXPECT_EQ(0u, RenderState(D3DRS_ZENABLE)) << "always means no depth test";
  EXPECT_EQ(8u, RenderState(D3DRS_ZFUNC));
  EXPECT_EQ(DWORD(D3DCULL_CCW), RenderState(D3DRS_CULLMODE));
  // Direct3D 9 carries the bias as the bits of a float inside a DWORD, so it is copied back bit
  // for bit; a numeric cast would give another value. It arrives unscaled because the depth range
  // is still 0 to 1.
  float bias = 0.0f;
  DWORD bits = RenderState(D3DRS_DEPTHBIAS);
  std::memcpy(&bias, &bits, 4);
  EXPECT_EQ(0.25f, bias);
  EXPECT_EQ(1u, RenderState(D3DRS_TWOSIDEDSTENCILMODE));
  EXPECT_EQ(3u, RenderState(D3DRS_STENCILPASS));
  EXPECT_EQ(5u, RenderState(D3DRS_STENCILREF));
  m_pRenderer->SetMultisample(0);
  m_pRenderer->Draw(3, 0);
  EXPECT_EQ(0u, RenderState(D3DRS_MULTISAMPLEANTIALIAS)) << "the multisample switch goes with its own group";
}

// The device counts primitives, not vertices: points give n, line lists n/2, line strips n-1,
// triangle lists n/3 and triangle strips n-2. Seven vertices therefore make 6 lines as type 2 but
// 5 triangles as type 4.
TEST_F(StateApplication, PrimitiveCountsFollowThePrimitiveType) {
  struct Case {
    int32_t type;
    uint32_t vertices;
    uint64_t primitives;
  } cases[] = {{0, 7, 7}, {1, 8, 4}, {2, 7, 6}, {3, 9, 3}, {4, 7, 5}};
  for (const Case& c : cases) {
    const uint64_t before = Device()->GetDrawnPrimitiveCount();
    m_pRenderer->SetPrimitiveType(c.type);
    m_pRenderer->Draw(c.vertices, 0);
    EXPECT_EQ(c.primitives, Device()->GetDrawnPrimitiveCount() - before) << "type " << c.type;
  }
  const uint64_t before = Device()->GetDrawnPrimitiveCount();
  m_pRenderer->SetPrimitiveType(3);
  // Twelve indices as a triangle list make 4 triangles; the second argument, 3, does not enter the
  // count.
  m_pRenderer->DrawIndexed(12, 3, 0, 0);
  EXPECT_EQ(4u, Device()->GetDrawnPrimitiveCount() - before);
}

// Setting the bound buffers again sends nothing; the device hears of them again
// whenever its binding may differ: the state cache off, the device buffer
// made anew, a full reset, other buffers between.
TEST_F(StateApplication, BuffersSetAgainReachTheDeviceWhenItsBindingMayDiffer) {
  RenderBuffer* dynamic = NewVertices(30, RenderBuffer::CF_DYNAMIC);
  auto* dx = dynamic_cast<RenderBufferDX*>(dynamic);
  ASSERT_TRUE(dx && dynamic->IsReady());
  StateCacheDX* cache = m_pRenderer->GetStateCache();
  // GetStreamSource adds a reference to the buffer it returns. It is released at once because the
  // pointer is just compared, and the render buffer keeps its own reference.
  auto boundStream = [&] {
    IDirect3DVertexBuffer9* bound = nullptr;
    UINT offset = 0, stride = 0;
    Device()->GetStreamSource(0, &bound, &offset, &stride);
    if (bound) bound->Release();
    return bound;
  };
  // Binds the dynamic buffer once up front, so the first step truly sets what is already bound and
  // can expect no calls.
  m_pRenderer->SetVertexBuffer(dynamic, 0);
  m_pRenderer->DrawIndexed(3, 0, 0, 0);

  enum Change { NONE, CACHE_OFF, CACHE_ON, REMADE, FULL_RESET, OTHERS_BETWEEN };
  // Device calls of two rounds of setting both buffers and drawing.
  const struct {
    Change change;
    const char* what;
    size_t streamCalls, indexCalls;
  } steps[] = {
      {NONE, "set again", 0, 0},
      {CACHE_OFF, "state cache off", 2, 2},
      {CACHE_ON, "state cache on again", 0, 0},
      {REMADE, "device buffer made anew", 1, 0},
      {FULL_RESET, "full reset", 1, 1},
      {OTHERS_BETWEEN, "other buffers between", 1, 0},
  };
  for (const auto& step : steps) {
    switch (step.change) {
      case NONE: break;
      case CACHE_OFF: cache->SetEnabled(false); break;
      case CACHE_ON: cache->SetEnabled(true); break;
      case REMADE:
        // Losing and resetting the device by hand replaces the dynamic buffer's device object
        // alone. The index buffer is untouched, hence one stream call and no index call in the
        // table.
        dx->OnDeviceLost();
        dx->OnDeviceReset();
        m_pRenderer->ExecuteNotifies(true);
        break;
      case FULL_RESET:
        m_pRenderer->ResetStates(true);
        // Leaves the buffers unset, so the first of the two rounds below is also the first binding
        // after the reset.
        BeginDraws(false);
        break;
      case OTHERS_BETWEEN:
        // Binding m_pVertices happens before the counts are taken, so just the return to the
        // dynamic buffer is counted. The null index buffer is expected to leave the device's
        // indices in place, which is why setting m_pIndices again costs nothing.
        m_pRenderer->SetVertexBuffer(m_pVertices, 0);
        m_pRenderer->SetIndexBuffer(nullptr);
        break;
    }
    const size_t streams = CountLogged("SetStreamSource"), indices = CountLogged("SetIndices");
    const uint64_t draws = Device()->GetDrawCallCount();
    // Two rounds separate the cost of a change from the cost of repetition: a total of 1 means the
    // first round sent and the second did not, and 2, seen with the cache off, means both did.
    for (int round = 0; round < 2; ++round) {
      m_pRenderer->SetVertexBuffer(dynamic, 0);
      m_pRenderer->SetIndexBuffer(m_pIndices);
      m_pRenderer->DrawIndexed(3, 0, 0, 0);
    }
    EXPECT_EQ(streams + step.streamCalls, CountLogged("SetStreamSource")) << step.what;
    EXPECT_EQ(indices + step.indexCalls, CountLogged("SetIndices")) << step.what;
    // Both draws must have happened, or a total of no binding calls could simply mean that the
    // draws were skipped.
    EXPECT_EQ(draws + 2, Device()->GetDrawCallCount()) << step.what;
    // Compares with the buffer's present device object, so a binding left over from before it was
    // remade is caught even when the call counts agree.
    EXPECT_EQ(dx->GetVertexBuffer(), boundStream()) << step.what;
  }
  dynamic->Delete();
}

// A bound buffer deleted and another made (perhaps at the same address): the
// new one's device buffers reach the device.
TEST_F(StateApplication, BuffersMadeAfterBoundOnesWereDeletedReachTheDevice) {
  RenderBuffer* vertices = NewVertices(30);
  RenderBuffer* indices = NewIndices(30);
  m_pRenderer->SetVertexBuffer(vertices, 0);
  m_pRenderer->SetIndexBuffer(indices);
  m_pRenderer->DrawIndexed(3, 0, 0, 0);
  vertices->Delete();
  indices->Delete();
  vertices = NewVertices(30);
  indices = NewIndices(30);
  // Counted after the new buffers exist, so the one call expected of each kind belongs to the
  // binding and draw below. A cache that compared addresses alone could take a new buffer for the
  // deleted one and send nothing.
  const size_t streams = CountLogged("SetStreamSource"), indexSets = CountLogged("SetIndices");
  const uint64_t draws = Device()->GetDrawCallCount();
  m_pRenderer->SetVertexBuffer(vertices, 0);
  m_pRenderer->SetIndexBuffer(indices);
  m_pRenderer->DrawIndexed(3, 0, 0, 0);
  EXPECT_EQ(streams + 1, CountLogged("SetStreamSource"));
  EXPECT_EQ(indexSets + 1, CountLogged("SetIndices"));
  EXPECT_EQ(draws + 1, Device()->GetDrawCallCount());
  IDirect3DVertexBuffer9* bound = nullptr;
  UINT offset = 0, stride = 0;
  Device()->GetStreamSource(0, &bound, &offset, &stride);
  EXPECT_EQ(dynamic_cast<RenderBufferDX*>(vertices)->GetVertexBuffer(), bound);
  if (bound) bound->Release();
  vertices->Delete();
  indices->Delete();
}

// Stream 0 carries the instance count in its frequency and stream 1 advances by one element per
// instance. Frequencies stay on the device until changed, so a draw of a single instance must put
// both back to 1, or later ordinary draws would still be instanced.
TEST_F(StateApplication, InstancingSetsAndRestoresTheStreamFrequencies) {
  // One instance draws stream 1 per vertex again: it holds a vector for each of the 30 vertices.
  RenderBuffer* instances = m_pRenderer->CreateSecondaryVertexBuffer(30, 2, 0, std::vector<float>(120).data());
  // The new buffer is used right after this, so the pending notifies are run first.
  m_pRenderer->ExecuteNotifies(true);
  m_pRenderer->SetVertexFormat(2, 2, 0);
  m_pRenderer->SetVertexBuffer(instances, 1);
  m_pRenderer->DrawIndexedInstanced(4, 3, 0, 0);
  UINT frequency = 0;
  Device()->GetStreamSourceFreq(0, &frequency);
  EXPECT_EQ(D3DSTREAMSOURCE_INDEXEDDATA | 4u, frequency);
  Device()->GetStreamSourceFreq(1, &frequency);
  EXPECT_EQ(D3DSTREAMSOURCE_INSTANCEDATA | 1u, frequency);
  m_pRenderer->DrawIndexedInstanced(1, 3, 0, 0);
  Device()->GetStreamSourceFreq(0, &frequency);
  EXPECT_EQ(1u, frequency);
  Device()->GetStreamSourceFreq(1, &frequency);
  EXPECT_EQ(1u, frequency);

  Corvane::Test::ScopedLogCapture log;
  const uint64_t draws = Device()->GetDrawCallCount();
  // Direct3D 9 instances indexed draws, so this form must log an error and issue no draw at all.
  m_pRenderer->DrawInstanced(2, 3, 0);
  EXPECT_EQ(draws, Device()->GetDrawCallCount());
  EXPECT_TRUE(log.Contains("Non-Indexed Instanced isn't supported on DX9", Corvane::LOG_ERROR));
  instances->Delete();
}

// Filter 0 means point sampling; a higher filter gives anisotropic minification with the filter
// number as the anisotropy, as 4 does in the first case. One mip level turns the mip filter off.
// Addressing works per axis: 1 clamps all three, 2 wraps U and 3 wraps V.
TEST_F(StateApplication, SamplerStatesFollowTheTexture) {
  // Raises the device limit well above the 4 used below, so the expected anisotropy does not
  // depend on the machine's own caps.
  m_pRenderer->GetCaps()->MaxAnisotropy = 16;
  DeviceTexture* texture = NewTexture(16, 16);
  struct Case {
    uint32_t filter, mips, addressing;
    DWORD mip, min, mag, anisotropy, u, v, w;
  } cases[] = {
      {4, 3, 2, D3DTEXF_LINEAR, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 4, D3DTADDRESS_WRAP, D3DTADDRESS_CLAMP,
       D3DTADDRESS_CLAMP},
      {1, 1, 3, D3DTEXF_NONE, D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR, 1, D3DTADDRESS_CLAMP, D3DTADDRESS_WRAP,
       D3DTADDRESS_CLAMP},
      {0, 1, 1, D3DTEXF_NONE, D3DTEXF_POINT, D3DTEXF_POINT, 1, D3DTADDRESS_CLAMP, D3DTADDRESS_CLAMP,
       D3DTADDRESS_CLAMP},
  };
  for (const Case& c : cases) {
    texture->SetSampler(c.filter, c.addressing, c.mips);
    // Emptying the unit and drawing makes the next SetTexture a real change. The same texture
    // object serves all the cases, and setting it again without this step would look like no
    // change even though its sampler settings differ.
    m_pRenderer->SetTexture(2, nullptr);
    m_pRenderer->Draw(3, 0);
    m_pRenderer->SetTexture(2, texture);
    m_pRenderer->Draw(3, 0);
    DWORD value = 0;
    const std::pair<D3DSAMPLERSTATETYPE, DWORD> expected[] = {
        {D3DSAMP_MIPFILTER, c.mip}, {D3DSAMP_MINFILTER, c.min}, {D3DSAMP_MAGFILTER, c.mag},
        {D3DSAMP_MAXANISOTROPY, c.anisotropy}, {D3DSAMP_ADDRESSU, c.u}, {D3DSAMP_ADDRESSV, c.v},
        {D3DSAMP_ADDRESSW, c.w}};
    for (const auto& [type, want] : expected) {
      Device()->GetSamplerState(2, type, &value);
      EXPECT_EQ(want, value) << "filter " << c.filter << " state " << type;
    }
  }
}

// A texture with flag 0 set gets border addressing in place of its own, here 0, which wraps on all
// axes. The map returns as the last case to show that turning the switch off restores the border
// after it has been on.
TEST_F(StateApplication, ShadowMapsReadALitBorderOutsideTheirArea) {
  DeviceTexture* map = NewTexture(16, 16);
  map->SetFlag(0, true);  // as a "ShadowMap" render texture's format sets it
  DeviceTexture* plain = NewTexture(16, 16);
  struct Case {
    DeviceTexture* texture;
    bool wrap;
    DWORD address;
  } cases[] = {
      {map, false, D3DTADDRESS_BORDER},
      {map, true, D3DTADDRESS_WRAP},  // the switch gives the texture's own addressing back
      {plain, false, D3DTADDRESS_WRAP},
      {map, false, D3DTADDRESS_BORDER},
  };
  for (const Case& c : cases) {
    Corvane::DX9::RendererDX::SetShadowMapsWrap(c.wrap);
    c.texture->SetSampler(1, 0, 1);
    m_pRenderer->SetTexture(12, nullptr);
    m_pRenderer->Draw(3, 0);
    m_pRenderer->SetTexture(12, c.texture);
    m_pRenderer->Draw(3, 0);
    for (D3DSAMPLERSTATETYPE type : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW}) {
      DWORD value = 0;
      Device()->GetSamplerState(12, type, &value);
      EXPECT_EQ(c.address, value) << "wrap " << c.wrap << " state " << type;
    }
    if (c.address == D3DTADDRESS_BORDER) {
      // All bits set is 1.0 in every channel, so a lookup beyond the map's edge reads as lit.
      DWORD border = 0;
      Device()->GetSamplerState(12, D3DSAMP_BORDERCOLOR, &border);
      EXPECT_EQ(0xFFFFFFFFu, border);
    }
  }
  // The switch is static and outlives this test's renderer, so it is put back for the tests that
  // follow.
  Corvane::DX9::RendererDX::SetShadowMapsWrap(false);
}

// Half a texel is 0.5 divided by the texture's size: 0.5/256 = 0.001953125 goes to z and 0.5/128 =
// 0.00390625 to w. Unequal sides keep a swap of width and height from going unnoticed.
TEST_F(StateApplication, HalfTexelOfSamplerZeroGoesToRegisterZero) {
  DeviceTexture* texture = NewTexture(256, 128);
  m_pRenderer->SetTexture(0, texture);
  m_pRenderer->Draw(3, 0);
  float c0[4] = {};
  Device()->GetVertexShaderConstantF(0, c0, 1);
  EXPECT_FLOAT_EQ(0.001953125f, c0[2]);
  EXPECT_FLOAT_EQ(0.00390625f, c0[3]);
  Device()->GetPixelShaderConstantF(0, c0, 1);
  EXPECT_FLOAT_EQ(0.00390625f, c0[3]);
}

TEST_F(StateApplication, ConstantsAreComparedWithTheShadow) {
  const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint64_t before = Calls(D3D9Call::SetVertexShaderConstantF);
  // The last argument counts bytes: 32 bytes are eight floats, or two registers, so register -3
  // fills 111 and 112. No draw is needed, and the identical second call is dropped.
  m_pRenderer->SetConstantRegisters(0, -3, values, 32);
  m_pRenderer->SetConstantRegisters(0, -3, values, 32);
  EXPECT_EQ(before + 1, Calls(D3D9Call::SetVertexShaderConstantF));
  float back[8] = {};
  Device()->GetVertexShaderConstantF(111, back, 2);
  EXPECT_EQ(0, std::memcmp(values, back, sizeof(back))) << "register -3 is register 111";

  Corvane::Test::ScopedLogCapture log;
  // An unmapped negative register must be refused with a log entry; falling back to register 0
  // would overwrite the constants held there.
  m_pRenderer->SetConstantRegisters(0, -5, values, 16);
  EXPECT_TRUE(log.Contains("GetConstantBufferRegister(2704)->ERROR: Not implemented", Corvane::LOG_ERROR));
  EXPECT_EQ(before + 1, Calls(D3D9Call::SetVertexShaderConstantF)) << "nothing is uploaded to register 0";
}

// Integer registers go to the device only when they differ from what it holds,
// per stage; a full reset forgets what it holds.
TEST_F(StateApplication, IntegerConstantsAreComparedWithTheShadow) {
  // The steps build on one another. Registers 0 and 1 receive 2 and 3 in separate calls, so kBoth,
  // which covers both with the same values, sends nothing until a full reset. The last step
  // repeats a pixel value sent earlier and expects a call, since the reset forgot that stage too.
  const int32_t kNone[4] = {-1, -1, -1, -1}, kTwo[4] = {2, 0, 0, 0}, kThree[4] = {3, 0, 0, 0};
  const int32_t kBoth[8] = {2, 0, 0, 0, 3, 0, 0, 0};
  const struct Step {
    int32_t stage, first;
    const int32_t* values;
    uint32_t count;
    bool full;  // a full state reset before it
    int sent;   // vertex and pixel calls it makes
  } kSteps[] = {
      {0, 0, kNone, 1, false, 1},  // nothing known yet: even all ones goes out
      {0, 0, kNone, 1, false, 0},  {0, 0, kTwo, 1, false, 1}, {0, 0, kTwo, 1, false, 0},
      {1, 0, kTwo, 1, false, 1},   // the pixel stage has its own registers
      {0, 1, kThree, 1, false, 1}, {0, 0, kBoth, 2, false, 0}, {0, 0, kBoth, 2, true, 1},
      {0, 15, kTwo, 1, false, 1},  {0, 15, kTwo, 1, false, 0}, {1, 0, kTwo, 1, false, 1},
  };
  int step = 0;
  for (const Step& s : kSteps) {
    if (s.full) {
      m_pRenderer->ResetStates(true);
      BeginDraws();
    }
    const uint64_t vertex = Calls(D3D9Call::SetVertexShaderConstantI), pixel = Calls(D3D9Call::SetPixelShaderConstantI);
    // The serial has to move exactly when a call goes out; a write dropped as equal must leave it
    // alone.
    const uint64_t serial = m_pRenderer->GetStateSerial();
    m_pRenderer->SetShaderConstantsInt(s.stage, s.first, s.values, s.count);
    const uint64_t sent =
        Calls(D3D9Call::SetVertexShaderConstantI) - vertex + Calls(D3D9Call::SetPixelShaderConstantI) - pixel;
    EXPECT_EQ(uint64_t(s.sent), sent) << "step " << step;
    EXPECT_EQ(s.sent != 0, m_pRenderer->GetStateSerial() != serial) << "step " << step << ": a change is counted";
    int32_t back[8] = {};
    if (s.stage == 0)
      Device()->GetVertexShaderConstantI(UINT(s.first), back, s.count);
    else
      Device()->GetPixelShaderConstantI(UINT(s.first), back, s.count);
    // Checked for dropped writes as well: the device must already hold the values. A register is
    // four 32-bit integers, hence 16 bytes each.
    EXPECT_EQ(0, std::memcmp(back, s.values, s.count * 16)) << "step " << step;
    ++step;
  }
}

// The skipped draw must not use up the pending change. Nothing is set again before the second
// draw, so that draw succeeds just because the shader is asked for once more.
TEST_F(StateApplication, AShaderNotCompiledYetSkipsTheDrawUntilItIs) {
  TestShader shader;
  shader.m_pObject = VertexShader();
  shader.m_bReady = false;
  m_pRenderer->SetShader(0, &shader, 0x5, nullptr);
  const uint64_t draws = Device()->GetDrawCallCount();
  m_pRenderer->Draw(3, 0);
  EXPECT_EQ(draws, Device()->GetDrawCallCount());
  EXPECT_FALSE(m_pRenderer->IsStateValid());
  shader.m_bReady = true;
  m_pRenderer->Draw(3, 0);
  EXPECT_EQ(draws + 1, Device()->GetDrawCallCount()) << "the shaders group stayed dirty and is retried";
  EXPECT_EQ(0x5u, shader.m_uDefines);
  EXPECT_EQ(uint16_t(0x9), shader.m_uElements) << "position and colour of format 2";
  // With colour writes off, the shader is asked for with pass flag 2, beside the new defines.
  m_pRenderer->SetColorWrite(0);
  m_pRenderer->SetShader(0, &shader, 0x6, nullptr);
  m_pRenderer->Draw(3, 0);
  EXPECT_EQ(2, shader.m_uPassFlags) << "colour writes off";
}

// The permutation follows the colour-write mode even when the shader and its
// defines stay the same (a depth pass followed by the colour pass).
TEST_F(StateApplication, AColourWriteChangeAloneSelectsThePermutationOfItsPass) {
  TestShader shader;
  shader.m_pObject = VertexShader();
  m_pRenderer->SetShader(0, &shader, 0x5, nullptr);
  // Neighbouring cases expect different flags, so a value left from the previous pass cannot
  // match. Mode 1 comes twice, to show the plain permutation is chosen again after another pass.
  const struct {
    int32_t colourWrite;
    uint16_t passFlags;
  } kCases[] = {{2, 4}, {1, 0}, {0, 2}, {3, 8}, {1, 0}};
  for (const auto& c : kCases) {
    m_pRenderer->SetColorWrite(c.colourWrite);
    // SetShader is not called inside the loop, so a rise in requests can come from the
    // colour-write change alone.
    const int requests = shader.m_iRequests;
    m_pRenderer->Draw(3, 0);
    EXPECT_GT(shader.m_iRequests, requests) << "colour write " << c.colourWrite;
    EXPECT_EQ(c.passFlags, shader.m_uPassFlags) << "colour write " << c.colourWrite;
  }
}

TEST_F(StateApplication, ATextureWithoutDeviceObjectsSkipsTheDraw) {
  DeviceTexture* texture = NewTexture(4, 4);
  texture->SetUsable(false);
  m_pRenderer->SetTexture(1, texture);
  const uint64_t draws = Device()->GetDrawCallCount();
  m_pRenderer->Draw(3, 0);
  EXPECT_EQ(draws, Device()->GetDrawCallCount());
  texture->SetUsable(true);
  // Taking the texture out and setting it again marks the unit as changed, so the test does not
  // depend on a skipped draw retrying the texture by itself.
  m_pRenderer->SetTexture(1, nullptr);
  m_pRenderer->SetTexture(1, texture);
  m_pRenderer->Draw(3, 0);
  EXPECT_EQ(draws + 1, Device()->GetDrawCallCount());
}

TEST_F(StateApplication, ViewportAndScissorFollowTheTarget) {
  // Left, top, right and bottom. The far edges lie beyond the back buffer, so they are cut to its
  // size, while 10 and 20 pass through.
  int32_t rect[4] = {10, 20, 5000, 6000};
  m_pRenderer->SetScissorRect(rect);
  m_pRenderer->Draw(3, 0);
  D3DVIEWPORT9 viewport{};
  Device()->GetViewport(&viewport);
  EXPECT_EQ(m_pRenderer->GetBackBufferWidth(), viewport.Width);
  EXPECT_EQ(m_pRenderer->GetBackBufferHeight(), viewport.Height);
  RECT scissor{};
  Device()->GetScissorRect(&scissor);
  EXPECT_EQ(10, scissor.left);
  EXPECT_EQ(20, scissor.top);
  EXPECT_EQ(LONG(viewport.Width), scissor.right) << "clamped to the viewport";
  EXPECT_EQ(LONG(viewport.Height), scissor.bottom);
  EXPECT_EQ(1u, RenderState(D3DRS_SCISSORTESTENABLE));
}

// The depth range goes to the viewport, the constant depth bias counts in
// it, a range outside 0..1 is refused with a logged error, and a full reset
// gives back 0..1.
TEST_F(StateApplication, TheDepthRangeReachesTheViewportAndScalesTheBias) {
  // The bias is a float stored as bits in a DWORD, as in DepthStencilAndRasterValues.
  auto bias = [&] {
    float value = 0.0f;
    const DWORD bits = RenderState(D3DRS_DEPTHBIAS);
    std::memcpy(&value, &bits, 4);
    return value;
  };
  m_pRenderer->SetDepthBias(0.5f, 2.0f);
  // An accepted range scales the 0.5 bias by its width: 0.75 to 1 gives 0.5 * 0.25 = 0.125, and
  // the empty range 0.5 to 0.5, which is allowed, gives 0. The refused cases follow it, so they
  // must keep that range and a bias of 0. NaN fails every ordered comparison, so the range check
  // has to be written to reject it too.
  const struct {
    float minZ, maxZ;
    bool taken;
  } cases[] = {{0.75f, 1.0f, true}, {0.0f, 0.25f, true}, {0.5f, 0.5f, true}, {-0.1f, 0.5f, false},
               {0.25f, 1.5f, false}, {std::nanf(""), 1.0f, false}, {0.0f, 1.0f, true}};
  for (const auto& c : cases) {
    Corvane::Test::ScopedLogCapture log;
    // Read before the call, because a refused range must leave these values in force.
    const float minZ = m_pRenderer->GetDepthRangeMin(), maxZ = m_pRenderer->GetDepthRangeMax();
    m_pRenderer->SetDepthRange(c.minZ, c.maxZ);
    m_pRenderer->Draw(3, 0);
    const float wantMin = c.taken ? c.minZ : minZ, wantMax = c.taken ? c.maxZ : maxZ;
    D3DVIEWPORT9 viewport{};
    Device()->GetViewport(&viewport);
    EXPECT_EQ(viewport.MinZ, wantMin) << c.minZ << ".." << c.maxZ;
    EXPECT_EQ(viewport.MaxZ, wantMax) << c.minZ << ".." << c.maxZ;
    EXPECT_FLOAT_EQ(bias(), 0.5f * (wantMax - wantMin)) << c.minZ << ".." << c.maxZ;
    EXPECT_EQ(log.CountContaining("SetDepthRange", LOG_ERROR), c.taken ? 0u : 1u) << c.minZ << ".." << c.maxZ;
  }
  // The last case above ended on 0 to 1, so a narrower range is set first; otherwise the reset
  // would have nothing to undo.
  m_pRenderer->SetDepthRange(0.25f, 0.5f);
  m_pRenderer->ResetStates(true);
  BeginDraws();
  m_pRenderer->Draw(3, 0);
  D3DVIEWPORT9 viewport{};
  Device()->GetViewport(&viewport);
  EXPECT_EQ(viewport.MinZ, 0.0f);
  EXPECT_EQ(viewport.MaxZ, 1.0f);
}

// The projection turns pixels into clip space: x * 2/width - 1 and y * -2/height + 1. Pixel (0, 0)
// lands at (-1, 1), the top left, and (width, height) at (1, -1). It sits in vertex registers 9 to
// 12, so element 12 read here is the x translation.
TEST_F(StateApplication, ScreenSpaceUsesAPixelProjection) {
  TestShader shader;
  shader.m_pObject = VertexShader();
  m_pRenderer->SetShader(0, &shader, 0, nullptr);
  m_pRenderer->SetScreenSpace(1);
  m_pRenderer->Draw(3, 0);
  float projection[16] = {};
  Device()->GetVertexShaderConstantF(9, projection, 4);
  EXPECT_FLOAT_EQ(2.0f / float(m_pRenderer->GetBackBufferWidth()), projection[0]);
  EXPECT_FLOAT_EQ(-2.0f / float(m_pRenderer->GetBackBufferHeight()), projection[5]);
  EXPECT_FLOAT_EQ(-1.0f, projection[12]);
  EXPECT_FLOAT_EQ(1.0f, projection[13]);

  Matrix camera;
  camera.m[0][0] = 3.0f;
  // A camera projection set meanwhile is remembered but not shown; it reaches the registers once
  // screen space is switched off.
  m_pRenderer->SetMatrix(Renderer::MATRIX_PROJECTION, camera);
  m_pRenderer->Draw(3, 0);
  Device()->GetVertexShaderConstantF(9, projection, 4);
  EXPECT_FLOAT_EQ(2.0f / float(m_pRenderer->GetBackBufferWidth()), projection[0]) << "screen space holds";
  m_pRenderer->SetScreenSpace(0);
  m_pRenderer->Draw(3, 0);
  Device()->GetVertexShaderConstantF(9, projection, 4);
  EXPECT_FLOAT_EQ(3.0f, projection[0]) << "the camera returns";
}

// With no rotation, inverting the view just negates its translation, so (-4, 2) places the camera
// at (4, -2) in vertex register 4.
TEST_F(StateApplication, TheCameraPositionComesFromTheInverseView) {
  TestShader shader;
  shader.m_pObject = VertexShader();
  m_pRenderer->SetShader(0, &shader, 0, nullptr);
  Matrix view;
  view.m[3][0] = -4.0f;
  view.m[3][1] = 2.0f;
  m_pRenderer->SetMatrix(Renderer::MATRIX_VIEW, view);
  m_pRenderer->Draw(3, 0);
  float position[4] = {};
  Device()->GetVertexShaderConstantF(4, position, 1);
  EXPECT_FLOAT_EQ(4.0f, position[0]);
  EXPECT_FLOAT_EQ(-2.0f, position[1]);
}

TEST_F(StateApplication, FixedFunctionFogAndAlphaReference) {
  m_pRenderer->GetFixedFunction()->m_iFogEnabled = 1;
  m_pRenderer->FogColor() = Vector4(1.0f, 0.5f, 2.0f, 0.0f);
  m_pRenderer->SetAlphaTest(5);
  m_pRenderer->SetAlphaRef(200);
  m_pRenderer->Draw(3, 0);
  EXPECT_EQ(1u, RenderState(D3DRS_FOGENABLE));
  EXPECT_EQ(DWORD(D3DFOG_LINEAR), RenderState(D3DRS_FOGTABLEMODE));
  // The colour is packed as alpha, red, green, blue. Red 1.0 gives FF, green 0.5 rounds to 80,
  // blue 2.0 is clamped to FF, and alpha is FF although the fourth component is 0.
  EXPECT_EQ(0xFFFF80FFu, RenderState(D3DRS_FOGCOLOR));
  float start = 0.0f;
  DWORD bits = RenderState(D3DRS_FOGSTART);
  std::memcpy(&start, &bits, 4);
  // The test sets no fog start, so 100 is the value the fixed-function state begins with.
  EXPECT_EQ(100.0f, start);
  EXPECT_EQ(1u, RenderState(D3DRS_ALPHATESTENABLE));
  EXPECT_EQ(5u, RenderState(D3DRS_ALPHAFUNC));
  EXPECT_EQ(200u, RenderState(D3DRS_ALPHAREF)) << "the stored reference, not a fixed 128";
}

// Three clears are requested but two reach the device: colour target 0, and depth with stencil in
// a single call. Target 3 has nothing bound, so its request is dropped without a device call.
TEST_F(StateApplication, ClearsUseTheClearColourAndTheBoundTargets) {
  m_pRenderer->SetClearColor(0.0f, 1.0f, 0.0f, 1.0f);
  const uint64_t clears = Calls(D3D9Call::Clear);
  m_pRenderer->ClearTarget(0);
  m_pRenderer->ClearDepthStencil(true, true);
  m_pRenderer->ClearTarget(3);  // nothing bound there
  EXPECT_EQ(clears + 2, Calls(D3D9Call::Clear));
  m_pRenderer->SetDepthTarget(nullptr, 0);
  m_pRenderer->ClearDepthStencil(true, false);
  EXPECT_EQ(clears + 2, Calls(D3D9Call::Clear)) << "no depth target, no depth clear";
}

}  // namespace
}  // namespace CorvaneTest
