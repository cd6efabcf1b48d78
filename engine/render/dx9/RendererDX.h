// The Direct3D 9 renderer: the device and its frame (creation, capability
// probe, presentation, loss and reset), and the application of the abstract
// renderer's recorded state through a device-state cache before every draw.
//
// Main thread only.
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/render/Renderer.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/dx9/StateCacheDX.h"
#include "platform/d3d9/D3D9.h"
#include "platform/d3dx/ShaderCompiler.h"

namespace Corvane::DX9 {

class ShaderDX;
class InternalRenderTextureDX;
class VertexFormatsDX;

class RendererDX : public Renderer {
  CV_CLASS(RendererDX, Renderer)
  CV_SINGLETON()

 public:
  // Which Direct3D 9 back end CreateDevice asks for.
  enum BackendChoice : int32_t {
    BACKEND_AUTO = 0,  // OpenGL, else the null device
    BACKEND_NULL = 1,
    BACKEND_OPENGL = 2,
  };
  using CreateFunction = Platform::D3D9::IDirect3D9* (*)(Platform::D3D9::UINT);
  using CompileFunction = bool (*)(const char*, size_t, const Platform::D3DX::ShaderMacro*, const char*,
                                   const char*, std::vector<uint32_t>&, std::string&);

  static constexpr uint32_t DEVICE_FLAGS = 0x144;
  static constexpr uint32_t DEVICE_FLAGS_SOFTWARE = 0x124;
  static constexpr uint32_t SAMPLERS = 16;
  // Shader compiler helpers started with the renderer: the main thread's and a worker's.
  static constexpr uint32_t COMPILER_HELPERS_AHEAD = 2;
  static constexpr uint32_t FF_STAGES = 8;
  // A pending reset waits for the notify queue to drain at most this many
  // frames and this long (slow loading frames would otherwise hold the
  // screen black for seconds).
  static constexpr uint32_t RESET_WAIT_FRAMES = 60;
  static constexpr double RESET_WAIT_SECONDS = 0.25;
  // After a failed device reset the next attempt waits 0.1, 0.2, 0.4... seconds of
  // frame steps, at most this long (a frame with a lost device costs next to nothing).
  static constexpr int64_t FIRST_RESET_BACKOFF_US = 100000;
  static constexpr int64_t MAX_RESET_BACKOFF_US = 30000000;

  RendererDX();
  ~RendererDX() override;

  const char* GetClassName() const override { return "RendererDX9"; }
  void onCreate() override;
  void onAllPluginsInit() override;
  void Init() override;
  void Update() override;
  void Uninit() override;

  void CreateVertexFormat(uint32_t id) override;
  void ResetStates(bool full) override;
  void CreateDevice() override;
  void DestroyDevice() override;
  void Present() override;
  void SendMatrix(int32_t kind, const Matrix& matrix) override;
  void SetShaderConstants(int32_t stage, int32_t firstRegister, const float* data, uint32_t registerCount) override;
  void SetShaderConstantsInt(int32_t stage, int32_t firstRegister, const int32_t* data, uint32_t count) override;
  void SetShaderConstantsBool(int32_t stage, int32_t firstRegister, const int32_t* data, uint32_t count) override;
  void SetConstantBuffer(int32_t stage, int32_t registerIndex, ShaderConstantBuffer* buffer, uint32_t size) override;
  void UpdateGlobalConstants() override;
  void ClearTarget(uint32_t slot) override;
  void ClearDepthStencil(bool depth, bool stencil) override;
  RenderBuffer* CreateIndexBuffer(uint32_t count, uint32_t flags, const void* data) override;
  RenderBuffer* CreateVertexBuffer(uint32_t count, uint32_t formatKey, uint32_t flags, const void* data) override;
  RenderBuffer* CreateSecondaryVertexBuffer(uint32_t count, uint32_t secondaryKind, uint32_t flags,
                                            const void* data) override;
  void ResolveTo(RenderTexture* target) override;
  void RebindVertexBuffer(RenderBuffer* buffer, uint32_t stream) final;
  void RebindIndexBuffer(RenderBuffer* buffer) final;
  // The base's format, buffers and draw, with this back end's steps bound directly.
  void DrawIndexedBuffers(RenderBuffer* vertexBuffer, RenderBuffer* indexBuffer, uint32_t indexCount) final;
  void Draw(uint32_t vertexCount, uint32_t firstVertex) override;
  void DrawIndexed(uint32_t indexCount, uint32_t firstIndex, int32_t baseVertex, uint32_t reserved) final;
  void DrawInstanced(uint32_t a, uint32_t b, uint32_t c) override;
  void DrawIndexedInstanced(uint32_t instanceCount, uint32_t indexCount, uint32_t firstIndex,
                            int32_t baseVertex) override;
  // Per record, the world matrix and the indexed draw of the full path, with its commit.
  size_t ReplayDrawRecords(IRenderable* const* list, size_t first, size_t count, uint32_t passMask,
                           IRenderCamera* camera) final;

  // Binds a vertex (stage 0) or pixel (stage 1) shader with its define mask and names.
  void SetShader(int32_t stage, ShaderDX* shader, uint64_t defineMask, const char* const* defineNames);
  // A buffer going away is unbound from the draw state.
  void ForgetBuffer(RenderBuffer* buffer);
  // A buffer whose device buffer is released: binding it again goes to the state cache.
  void DropHeldBuffer(RenderBuffer* buffer) {
    if (m_pHeldVertices == buffer) m_pHeldVertices = nullptr;
    if (m_pHeldIndices == buffer) m_pHeldIndices = nullptr;
  }
  // Uploads size bytes of constants (16 per register); register -3 is 111.
  void SetConstantRegisters(int32_t stage, int32_t registerIndex, const void* data, uint32_t size);
  // Fills the capability record from adapter 0; usable before any device exists.
  void ProbeCaps();
  void ReleaseSwapChain();

  // ---- process-wide entry points ----
  // The process-wide renderer when it is this back end, else null.
  static RendererDX* Current();
  static void SetBackendChoice(BackendChoice choice);
  static BackendChoice GetBackendChoice();
  // Presents without a window: an offscreen back buffer (EGL surfaceless on OpenGL).
  static void SetWindowless(bool windowless);
  // True reads shadow maps with their own addressing outside their area, as
  // other textures (tests and benchmarks compare); the default reads a border.
  static void SetShadowMapsWrap(bool wrap);
  // Makes the Direct3D 9 library look missing (tests of the failure path).
  static void SetDirect3DMissingForTest(bool missing);
  // Replaces the creation entry point (a recording device in tests); null restores it.
  static void SetCreateFunctionForTest(CreateFunction create);
  static CreateFunction GetCreateFunction();
  // The shader compiler entry; null before Init and after shut-down.
  static CompileFunction GetShaderCompiler();
  // Files the Direct3D 9 forms of classes that live in higher libraries (the
  // particle clouds) when the renderer files its own; set by the program.
  using ClassRegistrar = void (*)(PluginNode* renderer);
  static void SetClassRegistrar(ClassRegistrar registrar);

  // ---- device access ----
  Platform::D3D9::IDirect3D9* GetD3D() const { return m_pD3D; }
  // The adapter's driver text, description and ids as probed at creation;
  // empty when no adapter was found.
  const std::string& GetAdapterIdentity() const { return m_sAdapterIdentity; }
  Platform::D3D9::IDirect3DDevice9* GetDevice() const { return m_pDevice; }
  StateCacheDX* GetStateCache() const { return m_pStateCache.get(); }
  VertexFormatsDX* GetVertexFormats() const { return m_pVertexFormats.get(); }
  bool IsDeviceCreated() const { return m_bDeviceReady && m_pDevice; }
  bool IsDeviceLost() const { return m_bDeviceLost; }
  bool IsResetPending() const { return m_bResetRequested; }
  bool IsStateValid() const { return m_bStateValid; }
  uint32_t GetShadowMapFormat() const { return m_uShadowMapFormat; }
  // The multisample count for an antialiasing level: the largest supported count up to it.
  uint32_t ChooseMultisample(uint32_t level);
  // Counts whose support was asked of Direct3D (bit n: count n).
  uint32_t GetMultisampleAsked() const { return m_uMultisampleAsked; }
  const float* GetGlobalConstants() const { return m_aGlobals; }
  const float* GetFloatShadow(int32_t stage) const { return m_aShadow[stage < 0 || stage > 2 ? 0 : stage]; }
  // Applies every dirty group to the device; false when something bound is not usable.
  // The draws of a run without shaders, where nothing changed but perhaps the
  // world matrix, take the first branch; everything else CommitRest.
  bool Commit() {
    if (m_uCleanCommit == CLEAN_FIXED && m_State.m_uDirty == 0) {
      // The fixed-function record is written by the materials directly, so it is read.
      const RendererFixedFunction* ff = m_pFixedFunction.get();
      if (!ff->m_iFogEnabled && !ff->m_bLighting && !ff->m_bMaterialChanged && !ff->m_bStagesChanged) {
        // What ApplyConstants does without shaders.
        m_bStateValid = true;
        if (m_bWorldDirty) {
          m_bWorldDirty = false;
          SendWorldTransform();
        }
        return true;
      }
    }
    return CommitRest();
  }

 protected:
  struct Stage {
    ShaderDX* pShader = nullptr;
    uint64_t uDefineMask = 0;
    const char* const* apDefineNames = nullptr;
  };

  // ---- device and frame ----
  Platform::D3D9::IDirect3D9* CreateDirect3D(bool fallback);
  bool CreateDeviceOn(Platform::D3D9::D3DPRESENT_PARAMETERS& params);
  void BuildPresentParameters(Platform::D3D9::D3DPRESENT_PARAMETERS& params);
  void AcquireBackBuffer();
  void DeleteDefaultTargets();
  void ShowDeviceError();

  // ---- state application (steps of Commit) ----
  // What the next commit may skip when no state group is dirty: with both
  // shaders bound, all but the world matrix; without shaders, the same while
  // the fixed-function record has no pending change. Whatever marks shaders,
  // globals or the camera for sending resets it.
  enum CleanCommit : uint8_t { CLEAN_NONE = 0, CLEAN_SHADERS = 1, CLEAN_FIXED = 2 };
  // Commit's group by group application.
  bool CommitAll() {
    if (!m_pStateCache) return false;
    m_bStateValid = true;
    return CommitGroups();
  }
  bool CommitGroups();
  // Commit's other cases: a clean commit with shaders, or the whole commit.
  __attribute__((noinline)) bool CommitRest() {
    if (m_uCleanCommit == CLEAN_NONE || m_State.m_uDirty != 0) return CommitAll();
    // Since the last commit nothing changed but, perhaps, the world matrix.
    const RendererFixedFunction* ff = m_pFixedFunction.get();
    if (ff->m_iFogEnabled || ff->m_bLighting) return CommitAll();
    if (m_uCleanCommit == CLEAN_SHADERS) {
      // What ApplyFixedFunction and ApplyConstants do with both stages bound.
      m_bStateValid = true;
      m_pStateCache->SetRenderState(Platform::D3D9::D3DRS_ALPHAFUNC, Platform::D3D9::D3DCMP_ALWAYS);
      if (m_bWorldDirty) WriteWorld();
      m_bWorldDirty = false;
      return true;
    }
    // A clean commit without shaders whose fixed-function record changed.
    return CommitAll();
  }
  void ApplyDepthStencil();
  void ApplyBlend();
  void ApplyRaster();
  void ApplyVertexFormat();
  void ApplyTargets(uint32_t dirty);
  void ApplyTextures();
  void ApplyShaders();
  // The pass flags of the shader permutation: from the colour-write mode.
  uint16_t ShaderPassFlags() const {
    switch (m_State.m_uColorWrite) {
      case 0: return 2;
      case 2: return 4;
      case 3: return 8;
      default: return 0;
    }
  }
  // The world matrix into its vertex registers (c13 to c16).
  static constexpr int32_t WORLD_REGISTER = 13;
  void WriteWorld() {
    if (!m_pDevice || !m_pCaps || m_pCaps->DeviceShaderModel == 0) return;
    SendWorldRegisters(&m_mWorld.m[0][0]);
  }
  // WriteConstants(0, 13, world, 4) with the sizes known here, compared and
  // copied four registers at a time (matrices and registers are 16-byte
  // aligned); the matrix becomes the world matrix too.
  __attribute__((always_inline)) void SendWorldRegisters(const float* matrix) {
    static_assert(sizeof(Matrix) == 64 && sizeof(m_mWorld) == 64, "a matrix is four registers");
    const __m128i* from = reinterpret_cast<const __m128i*>(matrix);
    __m128i* world = reinterpret_cast<__m128i*>(m_mWorld.m);
    __m128i* shadow = reinterpret_cast<__m128i*>(m_aShadow[0] + WORLD_REGISTER * 4);
    const __m128i r0 = _mm_load_si128(from), r1 = _mm_load_si128(from + 1);
    const __m128i r2 = _mm_load_si128(from + 2), r3 = _mm_load_si128(from + 3);
    _mm_store_si128(world, r0);
    _mm_store_si128(world + 1, r1);
    _mm_store_si128(world + 2, r2);
    _mm_store_si128(world + 3, r3);
    const __m128i differ =
        _mm_or_si128(_mm_or_si128(_mm_xor_si128(r0, _mm_load_si128(shadow)), _mm_xor_si128(r1, _mm_load_si128(shadow + 1))),
                     _mm_or_si128(_mm_xor_si128(r2, _mm_load_si128(shadow + 2)), _mm_xor_si128(r3, _mm_load_si128(shadow + 3))));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF) return;
    _mm_store_si128(shadow, r0);
    _mm_store_si128(shadow + 1, r1);
    _mm_store_si128(shadow + 2, r2);
    _mm_store_si128(shadow + 3, r3);
    m_pDevice->SetVertexShaderConstantF(WORLD_REGISTER, &m_mWorld.m[0][0], 4);
  }
  // The world matrix to the fixed-function pipeline.
  void SendWorldTransform() {
    m_pDevice->SetTransform(Platform::D3D9::D3DTS_WORLD, reinterpret_cast<const Platform::D3D9::D3DMATRIX*>(m_mWorld.m));
  }
  void ApplyFixedFunction();
  void ApplyTextureStages();
  void ApplyConstants();
  void SendHalfTexel();
  // The constants the commit itself sends (globals, camera, world): not
  // counted as a state change. True when the registers changed.
  bool WriteConstants(int32_t stage, int32_t firstRegister, const float* data, uint32_t registerCount);
  bool HasVertexShader() const { return m_aStages[0].pShader != nullptr && m_bVertexShaderBound; }
  bool HasPixelShader() const { return m_aStages[1].pShader != nullptr && m_bPixelShaderBound; }
  // Draw setup: commit and instance count; false skips the draw.
  // Callers have counted primitives of the primitive type (none for a type out of range);
  // a commit that succeeds has a device.
  bool PrepareDraw(uint32_t instances) {
    if (!Commit()) return false;
    m_pStateCache->SetInstanceCount(instances);
    return true;
  }
  Platform::D3D9::D3DPRIMITIVETYPE PrimitiveType() const {
    return static_cast<Platform::D3D9::D3DPRIMITIVETYPE>(m_State.m_iPrimitiveType + 1);
  }
  uint32_t PrimitiveCount(uint32_t n) const {
    // Triangle lists, nearly every draw, without the jump table.
    if (__builtin_expect(m_State.m_iPrimitiveType == 3, 1)) return n / 3;
    switch (m_State.m_iPrimitiveType) {
      case 0: return n;
      case 1: return n / 2;
      case 2: return n > 0 ? n - 1 : 0;
      case 3: return n / 3;
      case 4: return n > 1 ? n - 2 : 0;
      default: return 0;
    }
  }
  // A draw made while a renderable's full draw is captured.
  void NoteCapturedDraw(uint32_t indexCount, uint32_t firstIndex, int32_t baseVertex, bool indexed) {
    if (!m_bCapturing) return;
    m_uCapturedDraws += indexed ? 1 : 2;  // a draw of another sort never matches a record
    m_uCapturedIndexCount = indexCount;
    m_uCapturedFirstIndex = firstIndex;
    m_iCapturedBaseVertex = baseVertex;
    m_uCapturedSerial = m_uStateSerial;
  }
  // The bodies of SetVertexBuffer, SetIndexBuffer and DrawIndexed, for the draw path.
  // (defined in RendererDXDraw.cpp, the one file that calls them).
  inline void BindVertexBuffer(RenderBuffer* buffer, uint32_t stream);
  inline void BindIndexBuffer(RenderBuffer* buffer);
  inline void DrawIndexedRange(uint32_t indexCount, uint32_t firstIndex, int32_t baseVertex);

  Platform::D3D9::IDirect3D9* m_pD3D = nullptr;
  std::string m_sAdapterIdentity;
  Platform::D3D9::IDirect3DDevice9* m_pDevice = nullptr;
  Platform::D3D9::IDirect3DSwapChain9* m_pSwapChain = nullptr;
  Platform::D3D9::IDirect3DSurface9* m_pBackBuffer = nullptr;
  Platform::D3D9::IDirect3DSurface9* m_pDepthSurface = nullptr;
  InternalRenderTextureDX* m_pBackBufferTexture = nullptr;
  InternalRenderTextureDX* m_pDepthTexture = nullptr;
  std::unique_ptr<StateCacheDX> m_pStateCache;
  std::unique_ptr<VertexFormatsDX> m_pVertexFormats;
  bool m_bDeviceLost = false;
  bool m_bLastVSync = true;
  uint32_t m_uResetWaitFrames = 0;
  double m_dResetWaitStart = 0.0;
  uint32_t m_uResetFailures = 0;
  int64_t m_iResetBackoffUs = 0;
  // The size, antialiasing and mode of the refused reset; other ones are tried at once.
  uint64_t m_uRefusedResetKey = 0;
  uint32_t m_uMultisampleAsked = 0;
  uint32_t m_uMultisampleSupported = 0;
  uint32_t m_uShadowMapFormat = 0;

  // ---- state application ----
  Stage m_aStages[2];
  bool m_bVertexShaderBound = false;
  bool m_bPixelShaderBound = false;
  bool m_bShadersDirty = true;
  uint16_t m_uShaderPassFlags = 0;
  bool m_bGlobalsDirty = true;
  bool m_bCameraDirty = true;
  bool m_bScreenSpaceNew = false;
  bool m_bStateValid = true;
  uint8_t m_uCleanCommit = CLEAN_NONE;
  alignas(16) float m_aGlobals[16] = {};
  alignas(16) float m_aCamera[36] = {};
  Matrix m_mView;
  Matrix m_mProjection;
  alignas(16) float m_aShadow[3][256 * 4];
  // The integer registers of the vertex and pixel stages as last sent; a
  // register's bit in m_aIntKnown says its copy holds what the device has.
  static constexpr uint32_t INT_SHADOW_REGISTERS = 16;
  alignas(16) int32_t m_aIntShadow[2][INT_SHADOW_REGISTERS * 4] = {};
  uint16_t m_aIntKnown[2] = {};
  BaseTexture* m_apAppliedTextures[SAMPLERS] = {};
  // The shadow maps' addressing switch the applied samplers follow.
  bool m_bAppliedShadowMapsWrap = false;
  RenderBuffer* m_apStreams[2] = {};
  RenderBuffer* m_pIndexBuffer = nullptr;
  // The device draw of the last captured full draw, which a record's replay repeats.
  int32_t m_iCapturedType = 0;
  uint32_t m_uCapturedVertices = 0;
  uint32_t m_uCapturedPrimitives = 0;
};

}  // namespace Corvane::DX9
