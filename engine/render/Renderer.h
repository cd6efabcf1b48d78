// The abstract renderer: one plug-in that records the whole render state of
// the frame in a device-independent cache, raising a dirty group when a value
// changes, and offers every drawing operation as a virtual operation that a
// back end turns into device calls. It also drives the frame (render tasks,
// the notify queue, the render script or the default frame) and the device
// life cycle the application asks for.
//
// Everything runs on the main thread except QueueNotify (any thread) and the
// tasks' Run (their own threads).
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <functional>
#include <set>
#include <utility>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/MathTypes.h"
#include "engine/foundation/PluginNode.h"
#include "engine/foundation/RendererDevice.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/render/NotifyQueue.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderStateCache.h"
#include "engine/render/RenderTaskList.h"
#include "engine/resources/CameraRendererHost.h"
#include "platform/window/Window.h"

namespace Corvane {

class BaseTexture;
struct DrawRecord;
class INotify;
class IRenderable;
class IRenderCamera;
class IRendererResource;
class IRendererTask;
class RenderScene;
class RenderTexture;
class ScreenRegion;
class Script;
class ShaderConstantBuffer;
struct RendererCaps;
struct RendererFixedFunction;

// The GUI's drawing operation, the last step of the default frame.
class IGuiDrawer {
 public:
  virtual ~IGuiDrawer() = default;
  virtual void DrawGUI() = 0;
};

class Renderer : public PluginNode, public IRendererDevice, public ICameraRendererHost {
  CV_CLASS(Renderer, PluginNode)
  CV_TYPE_NAME("Renderer")
  CV_SINGLETON()

 public:
  enum DirtyFlags : uint32_t {
    DIRTY_DEPTH_STENCIL = 0x1,
    DIRTY_BLEND = 0x2,
    DIRTY_RASTER = 0x4,
    DIRTY_VERTEX_FORMAT = 0x8,
    DIRTY_TEXTURES = 0x10,
    DIRTY_TARGETS = 0x20,
    DIRTY_VIEWPORT = 0x40,
    DIRTY_SCISSOR = 0x80,
    DIRTY_SCREEN_SPACE = 0x100,
  };
  enum MatrixKind : int32_t { MATRIX_WORLD = 0, MATRIX_VIEW = 1, MATRIX_PROJECTION = 2 };
  enum ColorShift : int32_t { SHIFT_RED = 0, SHIFT_GREEN = 1, SHIFT_BLUE = 2, SHIFT_ALPHA = 3 };

  static constexpr uint32_t MAX_TEXTURE_UNITS = RenderStateCache::MAX_TEXTURE_UNITS;
  static constexpr uint32_t MAX_TARGETS = RenderStateCache::MAX_TARGETS;
  static constexpr int64_t NOTIFY_BUDGET_US = 4000;
  static constexpr uint32_t MAX_RENDER_PASSES = 31;
  // Face or level value that selects no surface of a target.
  static constexpr uint8_t NO_FACE = 255;

  // The target argument that stands for the back buffer or the default depth surface.
  static RenderTexture* DefaultTarget() { return reinterpret_cast<RenderTexture*>(~uintptr_t(0)); }

  Renderer();
  ~Renderer() override;

  // The process-wide renderer (set by Init).
  static Renderer* Get() { return ServiceSlot<Renderer>::Get(); }

  const char* GetClassName() const override { return "RendererBase"; }
  void RegisterProperties(const char* typeName) override;
  void onCreate() override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  void onAllPluginsUninit() override;
  void Init() override;
  void Update() override;
  // The renderer's shut-down.
  void Uninit() override;

  // ---- operations in slot order ----
  // The frame drawn when no render script is loaded.
  virtual void RenderFrame();
  virtual uint32_t GetRendererId() const { return 0; }
  virtual void CreateVertexFormat(uint32_t id) {}
  virtual void ResetStates(bool full);
  virtual void RequestDeviceReset() { m_bResetRequested = true; }
  void CheckResolution() override;
  virtual void RequestResolutionCheck() { m_bResolutionCheck = true; }
  void CreateDevice() override;
  void DestroyDevice() override;
  virtual void Present() {}
  // The world matrix (once per draw) stays in the renderer when the back end
  // reads it from there; everything else goes to SendMatrix.
  void SetMatrix(int32_t kind, const Matrix& matrix) {
    if (kind == MATRIX_WORLD && m_bKeepsWorld) {
      m_mWorld = matrix;
      m_bWorldDirty = true;
      return;
    }
    SendMatrix(kind, matrix);
  }
  virtual void SendMatrix(int32_t kind, const Matrix& matrix) {}
  // The state setters (store, and raise the group on a change) are not
  // virtual: no back end changes them, and they run several times per draw.
  void SetDepthFunc(int32_t func) { StoreState(m_State.m_iDepthFunc, func, DIRTY_DEPTH_STENCIL); }
  void SetDepthBias(float bias, float slopeScaledBias);
  // The window depth of the near and the far plane (0 and 1 by default; a
  // value outside 0..1 is refused). A constant depth bias counts in units of
  // this range, so that it moves a surface as far as it does over 0..1.
  void SetDepthRange(float minZ, float maxZ);
  void SetDepthWrite(int32_t enable) {
    const uint8_t value =
        m_iForceDepthWrite != -1 ? (m_iForceDepthWrite != 0 ? 1 : 0) : static_cast<uint8_t>(enable);
    if (m_State.m_bDepthWrite == value) return;
    m_State.m_bDepthWrite = value;
    RaiseDirty(DIRTY_DEPTH_STENCIL);
  }
  void SetStencilEnable(int32_t enable, int32_t twoSided);
  void SetStencilFunc(int32_t front, int32_t back);
  void SetStencilRef(int32_t ref);
  void SetStencilMask(int32_t readMask, int32_t writeMask);
  void SetStencilOp(int32_t fail, int32_t depthFail, int32_t pass, int32_t face);
  void SetColorWrite(int32_t mode) { StoreState(m_State.m_uColorWrite, static_cast<uint8_t>(mode), DIRTY_BLEND); }
  void SetBlendMode(int32_t mode) { StoreState(m_State.m_iBlendMode, mode, DIRTY_BLEND); }
  void SetAlphaTest(int32_t func) { StoreState(m_State.m_iAlphaTest, func, DIRTY_BLEND); }
  void SetAlphaRef(uint8_t value) { StoreState(m_State.m_uAlphaRef, value, DIRTY_BLEND); }
  void SetMultisample(uint8_t enable);
  void SetWireframe(int32_t enable);
  void SetCullMode(int32_t mode) {
    int32_t value = mode;
    if (m_iForceCullMode != -1)
      value = m_iForceCullMode;
    else if (m_bInvertFrontFace)
      value = mode == 1 ? 2 : (mode == 2 ? 1 : 0);
    if (m_State.m_iCullMode == value) return;
    m_State.m_iCullMode = value;
    RaiseDirty(DIRTY_RASTER);
  }
  void SetPrimitiveType(int32_t type) {
    if (m_State.m_iPrimitiveType == type) return;
    m_State.m_iPrimitiveType = type;
    m_State.m_uDirty |= DIRTY_RASTER;
  }
  void SetVertexFormat(uint32_t id, uint32_t secondaryKind, uint32_t extra) {
    const uint32_t key = id | secondaryKind << 8 | extra << 16;
    if (m_State.m_uVertexFormat == key) return;
    m_State.m_uVertexFormat = key;
    m_State.m_uDirty |= DIRTY_VERTEX_FORMAT;
  }
  virtual void SetShaderConstants(int32_t stage, int32_t firstRegister, const float* data, uint32_t registerCount) {}
  virtual void SetShaderConstantsInt(int32_t stage, int32_t firstRegister, const int32_t* data, uint32_t count) {}
  virtual void SetShaderConstantsBool(int32_t stage, int32_t firstRegister, const int32_t* data, uint32_t count) {}
  virtual void SetConstantBuffer(int32_t stage, int32_t registerIndex, ShaderConstantBuffer* buffer, uint32_t size) {}
  virtual void UpdateGlobalConstants() {}
  virtual void ClearTarget(uint32_t slot) {}
  virtual void ClearDepthStencil(bool depth, bool stencil) {}
  virtual RenderBuffer* CreateIndexBuffer(uint32_t count, uint32_t flags, const void* data);
  virtual RenderBuffer* CreateVertexBuffer(uint32_t count, uint32_t formatKey, uint32_t flags, const void* data);
  virtual RenderBuffer* CreateSecondaryVertexBuffer(uint32_t count, uint32_t secondaryKind, uint32_t flags,
                                                    const void* data);
  virtual void DrawIndexedBuffers(RenderBuffer* vertexBuffer, RenderBuffer* indexBuffer, uint32_t indexCount);
  virtual void SetTexture(uint32_t unit, BaseTexture* texture);
  virtual BaseTexture* GetTexture(uint32_t unit) const;
  virtual void SetTextureMatrix(uint32_t unit, const Matrix* matrix);
  virtual uint32_t ClearTextures(uint32_t first, uint32_t count);
  virtual void SetRenderTarget(RenderTexture* target, uint32_t slot, uint8_t face);
  virtual void SetDepthTarget(RenderTexture* target, uint8_t face);
  virtual void ResolveTo(RenderTexture* target) {}
  // A buffer the back end holds as bound (stream 0 or the indices, ready) is
  // not set again; any other goes to the back end's Rebind.
  void SetVertexBuffer(RenderBuffer* buffer, uint32_t stream) {
    if (buffer && buffer == m_pHeldVertices && stream == 0 && buffer->IsReady()) return;
    RebindVertexBuffer(buffer, stream);
  }
  void SetIndexBuffer(RenderBuffer* buffer) {
    if (buffer && buffer == m_pHeldIndices && buffer->IsReady()) return;
    RebindIndexBuffer(buffer);
  }
  virtual void RebindVertexBuffer(RenderBuffer* buffer, uint32_t stream) {}
  virtual void RebindIndexBuffer(RenderBuffer* buffer) {}
  virtual void Draw(uint32_t vertexCount, uint32_t firstVertex) {}
  virtual void DrawIndexed(uint32_t indexCount, uint32_t firstIndex, int32_t baseVertex, uint32_t reserved) {}
  virtual void DrawInstanced(uint32_t a, uint32_t b, uint32_t c) {}
  virtual void DrawIndexedInstanced(uint32_t instanceCount, uint32_t indexCount, uint32_t firstIndex,
                                    int32_t baseVertex) {}
  virtual void SetStageShader(int32_t stage, PluginNode* shader, uint32_t a, uint32_t b, uint32_t c) {}
  virtual void SetScreenSpace(uint8_t enable);
  // Named entries: nothing adds to the list.
  virtual uint32_t GetNamedEntryCount() const { return 0; }
  virtual String GetNamedEntryName(uint32_t index) const { return String(""); }
  virtual const uint8_t* GetNamedEntryData(uint32_t index) const { return nullptr; }

  // ---- non-virtual operations ----
  // Stores the rectangle (left, top, right, bottom) and turns the scissor on; null turns it off.
  void SetScissorRect(const int32_t* rect);
  // Channels 0 to 1, packed alpha, red, green, blue.
  void SetClearColor(float r, float g, float b, float a);
  uint32_t PackColor(uint8_t r, uint8_t g, uint8_t b, uint8_t a) const;

  // Render tasks: main thread only, outside Update. False when no thread
  // could be made; the task then stays the caller's.
  bool StartRenderTask(IRendererTask* task);
  void StopRenderTask(IRendererTask* task);
  void SignalRenderTasks();
  void WaitRenderTasks();

  // Device resources: each listed resource holds one reference on the renderer.
  void AddResource(IRendererResource* resource);
  void RemoveResource(IRendererResource* resource);
  std::vector<IRendererResource*> CopyResources();
  // Camera listeners, each listed through a resource that forwards the events.
  void AddDeviceListener(IDeviceEventListener* listener) override;
  void RemoveDeviceListener(IDeviceEventListener* listener) override;
  float GetDisplayAspectRatio() override { return GetDisplayAspect(); }
  uint32_t GetBackBufferWidthPixels() override { return m_uLastWidth; }
  uint32_t GetBackBufferHeightPixels() override { return m_uLastHeight; }
  ICriticalSection& GetResourceLock() { return m_ResourceLock; }

  // Any thread. The notify runs on the main thread; the renderer does not own
  // it. A background notify (work ahead of need) waits behind all others.
  void QueueNotify(INotify* notify, bool background = false);
  // Any thread: a background notify that match picks runs with the others.
  bool PromoteNotify(const std::function<bool(const INotify*)>& match);
  // Any thread: the background notifies that match picks, taken out unrun; the caller owns them.
  std::vector<INotify*> TakeBackgroundNotifies(const std::function<bool(const INotify*)>& match);
  // Runs queued notifies for at most the frame budget, or all of them.
  void ExecuteNotifies(bool all);
  // The time one ExecuteNotifies may take (NOTIFY_BUDGET_US unless set).
  void SetNotifyBudget(int64_t us) { m_iNotifyBudgetUs = us > 0 ? us : NOTIFY_BUDGET_US; }
  int64_t GetNotifyBudget() const { return m_iNotifyBudgetUs; }
  // Background notifies wait while held (a frame that must stay short runs none).
  void HoldBackgroundNotifies(bool hold) { m_Notifies.HoldBackground(hold); }
  size_t GetNotifyCount();

  // Display modes of the primary display, by width then height.
  static void GetResolutions(std::set<std::pair<uint16_t, uint16_t>>* out);
  static float GetDisplayAspect();
  // Replaces the global aspect ratio (a game's setting may choose it).
  static void SetDisplayAspect(float aspect);
  // Window-message hook, registered at onAllPluginsInit.
  static bool OnWindowMessage(Platform::WindowHandle window, uint32_t message, uintptr_t wparam, intptr_t lparam,
                              void* user);

  // Render passes: pass n is bit 1 << n of the masks. -1 when the table is full.
  static int32_t RegisterRenderPass(const char* name);
  static const char* GetRenderPassName(uint32_t index);
  static uint32_t GetRenderPassCount();
  static void FreeRenderPasses();

  // ---- apply runs ----
  // Counts the changes of the state a material applies or reads (not the
  // matrices, buffers, vertex format and primitive type, which change per
  // draw). Within one walk of a render scene, a material whose last Apply is
  // still the renderer's state, with nothing counted since, may draw its next
  // subset without applying again.
  uint64_t GetStateSerial() const { return m_uStateSerial; }
  void CountStateChange() { ++m_uStateSerial; }
  // Around a scene walk: properties a material reads (fog, forced states)
  // change only between walks.
  void SetInSceneWalk(bool walking) {
    m_bInSceneWalk = walking;
    ++m_uStateSerial;
    m_pRunKind = nullptr;
  }
  bool IsApplied(const void* owner, const void* instance) const {
    return m_bApplyRuns && m_bInSceneWalk && owner == m_pAppliedOwner && instance == m_pAppliedInstance &&
           m_uAppliedSerial == m_uStateSerial;
  }
  void MarkApplied(const void* owner, const void* instance) {
    m_pAppliedOwner = owner;
    m_pAppliedInstance = instance;
    m_uAppliedSerial = m_uStateSerial;
  }
  // Off: every draw applies its material again (the device sees the same state).
  void SetApplyRuns(bool on) {
    m_bApplyRuns = on;
    ++m_uStateSerial;
    m_pRunKind = nullptr;
  }
  bool GetApplyRuns() const { return m_bApplyRuns; }

  // ---- draw records ----
  // Within one walk of a render scene, renderables whose records are of the
  // kind of the renderable drawn in full just before them (and nothing
  // counted as a state change since) are drawn from their records: the device
  // sees what their full draws would send. Walks list from first as the scene
  // does (pass mask, then the camera's test; renderables outside either run
  // no code and keep the run) and answers where it stopped: the first
  // renderable to be drawn in full, or count.
  virtual size_t ReplayDrawRecords(IRenderable* const* list, size_t first, size_t count, uint32_t passMask,
                                   IRenderCamera* camera) {
    m_pRunKind = nullptr;
    return first;
  }
  // True while a full draw left a run that records may follow.
  bool HasDrawRun() const { return m_pRunKind != nullptr; }
  // Around the full draw of a renderable that keeps a record: when it made
  // exactly the one draw its record describes, renderables of its kind may
  // follow from their records.
  void BeginDrawCapture() {
    m_bCapturing = true;
    m_uCapturedDraws = 0;
  }
  void EndDrawCapture(const DrawRecord& record);
  // After the full draw of a renderable without a record: no record follows it.
  void EndDrawRun() { m_pRunKind = nullptr; }
  // Off: every renderable draws in full (the device sees the same calls).
  void SetDrawRecords(bool on) {
    m_bDrawRecords = on;
    m_pRunKind = nullptr;
  }
  bool GetDrawRecords() const { return m_bDrawRecords; }
  // Renderables drawn from their records so far.
  uint64_t GetReplayedDraws() const { return m_uReplayedDraws; }

  // ---- state readers ----
  uint32_t GetDirtyFlags() const { return m_State.m_uDirty; }
  void SetDirtyFlags(uint32_t flags) { RaiseDirty(flags); }
  void ClearDirtyFlags(uint32_t flags) { m_State.m_uDirty &= ~flags; }
  int32_t GetDepthFunc() const { return m_State.m_iDepthFunc; }
  uint8_t GetDepthWrite() const { return m_State.m_bDepthWrite; }
  uint8_t GetStencilEnable() const { return m_State.m_bStencilEnable; }
  uint8_t GetTwoSidedStencil() const { return m_State.m_bTwoSidedStencil; }
  int32_t GetStencilFunc(int32_t face) const { return m_State.m_aStencilFunc[face & 1]; }
  // op: 0 fail, 1 depth fail, 2 pass.
  int32_t GetStencilOp(int32_t op, int32_t face) const { return m_State.m_aStencilOp[op][face & 1]; }
  int32_t GetStencilReadMask() const { return m_State.m_iStencilReadMask; }
  int32_t GetStencilWriteMask() const { return m_State.m_iStencilWriteMask; }
  int32_t GetStencilRef() const { return m_State.m_iStencilRef; }
  uint8_t GetColorWrite() const { return m_State.m_uColorWrite; }
  int32_t GetBlendMode() const { return m_State.m_iBlendMode; }
  int32_t GetAlphaTest() const { return m_State.m_iAlphaTest; }
  uint8_t GetAlphaRef() const { return m_State.m_uAlphaRef; }
  uint8_t GetMultisample() const { return m_State.m_bMultisample; }
  float GetDepthBias() const { return m_State.m_aDepthBias[0]; }
  float GetSlopeScaledDepthBias() const { return m_State.m_aDepthBias[1]; }
  float GetDepthRangeMin() const { return m_State.m_aDepthRange[0]; }
  float GetDepthRangeMax() const { return m_State.m_aDepthRange[1]; }
  int32_t GetWireframe() const { return m_State.m_iWireframe; }
  int32_t GetCullMode() const { return m_State.m_iCullMode; }
  int32_t GetPrimitiveType() const { return m_State.m_iPrimitiveType; }
  uint32_t GetVertexFormat() const { return m_State.m_uVertexFormat; }
  uint32_t GetTextureCount() const { return m_State.m_uTextureCount; }
  const Matrix* GetTextureMatrix(uint32_t unit) const;
  RenderTexture* GetRenderTarget(uint32_t slot) const { return slot < MAX_TARGETS ? m_State.m_apTargets[slot] : nullptr; }
  uint8_t GetRenderTargetFace(uint32_t slot) const { return slot < MAX_TARGETS ? m_State.m_aTargetFaces[slot] : 0; }
  uint32_t GetRenderTargetCount() const { return m_State.m_uTargetCount; }
  RenderTexture* GetDepthTarget() const { return m_State.m_pDepthTarget; }
  uint8_t GetDepthTargetFace() const { return m_State.m_uDepthFace; }
  // Viewport x, y, width, height and whether the caller set it.
  int32_t* GetViewport() { return m_State.m_aViewport; }
  bool IsViewportSet() const { return m_State.m_bViewportSet; }
  void SetViewportSet(bool set) { m_State.m_bViewportSet = set; }
  bool IsScissorOn() const { return m_State.m_bScissor; }
  const int32_t* GetScissorRect() const { return m_State.m_aScissor; }
  uint8_t GetScreenSpace() const { return m_State.m_bScreenSpace; }
  uint32_t GetClearColor() const { return m_uClearColor; }
  void SetClearColorPacked(uint32_t color) { m_uClearColor = color; }

  RenderScene* GetDefaultRenderScene() const { return m_pDefaultScene; }
  RenderScene* GetCurrentRenderScene() const { return m_pCurrentScene; }
  void SetCurrentRenderScene(RenderScene* scene) { m_pCurrentScene = scene; }
  RendererCaps* GetCaps() const { return m_pCaps.get(); }
  RendererFixedFunction* GetFixedFunction() const { return m_pFixedFunction.get(); }
  RenderTexture* GetBackBufferTarget() const { return m_pBackBufferTarget; }
  RenderTexture* GetDepthBufferTarget() const { return m_pDepthBufferTarget; }

  // Properties read by the back end and the materials.
  int32_t GetPassMask() const { return m_iMask; }
  void SetPassMask(int32_t mask) { m_iMask = mask; }
  // While the depth pre-pass draws: where the later passes read the depth it
  // writes, or null for everywhere. The render scene then draws rectangle by
  // rectangle under its scissor only what meets it; the rectangle being drawn
  // is GetDepthPrepassRect (a drawable of many parts leaves out the others).
  const ScreenRegion* GetDepthPrepassRegion() const { return m_pDepthPrepassRegion; }
  void SetDepthPrepassRegion(const ScreenRegion* region) { m_pDepthPrepassRegion = region; }
  size_t GetDepthPrepassRect() const { return m_uDepthPrepassRect; }
  void SetDepthPrepassRect(size_t rect) { m_uDepthPrepassRect = rect; }
  bool GetVSync() const { return m_bVSync; }
  void SetVSync(bool vsync) { m_bVSync = vsync; }
  int32_t GetMaxShaderModel() const { return m_iMaxShaderModel; }
  // Fog start, end, vertical start, vertical end; then the two colours (12 floats in a row).
  const Vector4* GetGlobalParameters() const { return &m_vFogOptions; }
  bool IsFogEnabled() const { return m_bFogEnabled; }
  bool IsVerticalFogEnabled() const { return m_bVerticalFogEnabled; }
  Vector4& FogOptions() { return m_vFogOptions; }
  Vector4& FogColor() { return m_vFogColor; }
  const String& GetRenderScriptName() const { return m_RenderScript; }
  Script* GetRenderScript() const { return m_pRenderScript; }

  bool IsDeviceReady() const { return m_bDeviceReady; }
  bool IsSuspended() const { return m_bSuspended; }
  void SetSuspended(bool suspended) { m_bSuspended = suspended; }
  bool IsResetRequested() const { return m_bResetRequested; }
  void ClearResetRequest() { m_bResetRequested = false; }
  bool IsResolutionCheckRequested() const { return m_bResolutionCheck; }
  bool IsInFrame() const { return m_bInFrame; }
  uint16_t GetBackBufferWidth() const { return m_uLastWidth; }
  uint16_t GetBackBufferHeight() const { return m_uLastHeight; }
  uint8_t GetLastAntiAliasing() const { return m_uLastAntiAliasing; }
  bool GetLastFullscreen() const { return m_bLastFullscreen; }
  uint64_t GetRunningTime() const { return m_uRunningTime; }
  const uint8_t* GetColorShifts() const { return m_aColorShifts; }
  size_t GetRenderTaskCount() const { return m_Tasks.GetCount(); }
  // The wakes of the listed tasks, summed over their frames.
  uint64_t GetRenderTaskWakes() const { return m_Tasks.GetWakes(); }
  size_t GetResourceCount();
  void SetGuiDrawer(IGuiDrawer* drawer) { m_pGuiDrawer = drawer; }
  IGuiDrawer* GetGuiDrawer() const { return m_pGuiDrawer; }
  // The light manager's ambient colour for the fixed-function pipeline.
  Vector3& AmbientColor() { return m_vAmbient; }

  // ---- property setters ----
  void SetBackBufferCB(const Variant* value, uint32_t element) {}
  void SetClearColorCB(const Variant* value, uint32_t element);
  void SetForceWireframeCB(const Variant* value, uint32_t element);
  void SetForceCullModeCB(const Variant* value, uint32_t element);
  void SetForceDepthWriteCB(const Variant* value, uint32_t element);
  void SetInvertFrontFaceCB(const Variant* value, uint32_t element);
  void SetMaxShaderModelCB(const Variant* value, uint32_t element);
  void SetRenderScriptCB(const Variant* value, uint32_t element);
  // Typed forms of two setters: -1 releases a forced cull mode.
  void SetForceCullMode(int32_t mode);
  // Sets the render script of the renderer plug-in; nothing without one.
  static void SetRenderScript(const char* name);

  // ---- script methods ----
  Variant* SetClearColorFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetColorWriteFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* RenderDebugLinesFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ShowCapsFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ShowPerfCountersFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetRenderTargetFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetDepthTargetFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ClearTargetFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ClearDepthFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ClearStencilFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ClearDepthStencilFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* RenderFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetTextureFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ResolveToFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetVertexShaderFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetPixelShaderFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetBlendModeFN(Variant* result, uint32_t argc, Variant* argv);

 protected:
  // The render script: held by name, touched and run each frame once loaded.
  void ReleaseRenderScript();
  // True when the script ran; false draws the default frame.
  bool RunRenderScript();
  void SetDefaultTargets(RenderTexture* backBuffer, RenderTexture* depthBuffer);
  // Device ready, MaxShaderModel at its highest, the state cache at its defaults.
  void OnDeviceCreated();

  // The process-wide renderer (set by Init, cleared by destruction).

  void RaiseDirty(uint32_t flags) {
    m_State.m_uDirty |= flags;
    ++m_uStateSerial;
  }
  // Stores a cached state and raises its group when the value changes.
  template <class T>
  void StoreState(T& field, T value, uint32_t flags) {
    if (field == value) return;
    field = value;
    RaiseDirty(flags);
  }

  // ---- state cache ----
  RenderStateCache m_State;
  // The world matrix of the next draw, when the back end keeps it here.
  Matrix m_mWorld;
  bool m_bKeepsWorld = false;
  bool m_bWorldDirty = true;
  // Stream 0's vertex buffer and the index buffer, while the back end's
  // device state has them bound; null when the next set must reach it.
  RenderBuffer* m_pHeldVertices = nullptr;
  RenderBuffer* m_pHeldIndices = nullptr;
  uint64_t m_uStateSerial = 1;
  uint64_t m_uAppliedSerial = 0;
  const void* m_pAppliedOwner = nullptr;
  const void* m_pAppliedInstance = nullptr;
  bool m_bApplyRuns = true;
  bool m_bInSceneWalk = false;
  // The run of draw records: the kind and generation of the last full draw
  // that matched its record and the state serial after it.
  bool m_bDrawRecords = true;
  bool m_bCapturing = false;
  const void* m_pRunKind = nullptr;
  uint64_t m_uRunGeneration = 0;
  uint64_t m_uRunSerial = 0;
  uint64_t m_uReplayedDraws = 0;
  // The indexed draws the back end made while capturing, and the last one's arguments.
  uint32_t m_uCapturedDraws = 0;
  uint32_t m_uCapturedIndexCount = 0;
  uint32_t m_uCapturedFirstIndex = 0;
  int32_t m_iCapturedBaseVertex = 0;
  uint64_t m_uCapturedSerial = 0;
  uint32_t m_uClearColor = 0;

  RenderScene* m_pDefaultScene = nullptr;
  RenderScene* m_pCurrentScene = nullptr;
  std::unique_ptr<RendererCaps> m_pCaps;
  std::unique_ptr<RendererFixedFunction> m_pFixedFunction;
  uint8_t m_aColorShifts[4] = {16, 8, 0, 24};
  Vector3 m_vAmbient;
  IGuiDrawer* m_pGuiDrawer = nullptr;

  // ---- properties ----
  int32_t m_iBackBuffer = -1;
  int32_t m_iDepthBuffer = -1;
  bool m_bVSync = true;
  int32_t m_iForceWireframe = -1;
  int32_t m_iForceCullMode = -1;
  int32_t m_iForceDepthWrite = -1;
  bool m_bInvertFrontFace = false;
  int32_t m_iMaxShaderModel = 255;
  String m_RenderScript;
  int32_t m_iMask = 1;
  const ScreenRegion* m_pDepthPrepassRegion = nullptr;
  size_t m_uDepthPrepassRect = 0;
  Vector4 m_vFogOptions{100.0f, 200.0f, -20.0f, 0.0f};
  Vector4 m_vFogColor;
  Vector4 m_vVerticalFogColor;
  bool m_bFogEnabled = true;
  bool m_bVerticalFogEnabled = false;

  // ---- frame ----
  bool m_bDeviceReady = false;
  bool m_bSuspended = false;
  bool m_bResolutionCheck = false;
  bool m_bResetRequested = false;
  bool m_bInFrame = false;
  uint16_t m_uLastWidth = 0;
  uint16_t m_uLastHeight = 0;
  uint8_t m_uLastAntiAliasing = 0;
  bool m_bLastFullscreen = false;
  uint64_t m_uRunningTime = 0;
  Script* m_pRenderScript = nullptr;
  RenderTexture* m_pBackBufferTarget = nullptr;
  RenderTexture* m_pDepthBufferTarget = nullptr;
  std::vector<IRendererResource*> m_aResources;
  std::vector<std::pair<IDeviceEventListener*, IRendererResource*>> m_aDeviceListeners;
  RenderTaskList m_Tasks;
  NotifyQueue m_Notifies;
  int64_t m_iNotifyBudgetUs = NOTIFY_BUDGET_US;
  ICriticalSection m_ResourceLock;
};

}  // namespace Corvane
