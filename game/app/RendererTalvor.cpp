// The game renderer's life cycle, its frame, the stencil states, floating
// texts and world widgets, the dynamic vertex buffer and its properties.
#include "game/app/RendererTalvor.h"

#include <algorithm>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Timer.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RendererCaps.h"
#include "engine/render/SceneRenderView.h"
#include "engine/render/ShaderManager.h"
#include "engine/render/TextureManager.h"
#include "engine/render/VertexFormats.h"
#include "engine/render/dx9/ShaderDX.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/ui/Font.h"
#include "engine/ui/GUIBase.h"
#include "engine/ui/ScreenDraw.h"
#include "engine/resources/GameCamera.h"
#include "engine/script/ScriptManager.h"
#include "game/app/Config.h"
#include "game/app/Game.h"
#include "game/app/GameMenus.h"
#include "game/app/GamePostProcess.h"
#include "platform/window/Window.h"

using namespace Corvane;

namespace {

constexpr const char* GAME_PASSES[] = {"Additive", "Occluded", "Post-Additive", "Minimap", "Bloom", "Depth"};
// The position in this array is the index GetShadowMap takes, since the constructor copies the
// names in order into m_aShadowMaps. GetShadowmap hands out the first two entries alone, so a
// change of order also changes what the host's users receive.
constexpr const char* SHADOW_MAP_NAMES[] = {"Shadowmap", "ShadowmapLQ", "ShadowmapColor"};
constexpr const char* COLOR_TEXTURE_NAMES[] = {"_colorTex/black", "_colorTex/white", "_colorTex/normal"};
// Entry i is the colour for entry i of COLOR_TEXTURE_NAMES; CreateColorTextures walks both arrays
// with one index, so they must keep the same order and length.
const Vector4 COLOR_TEXTURE_VALUES[] = {Vector4(0, 0, 0, 1), Vector4(1, 1, 1, 1), Vector4(0.5f, 0.5f, 1, 0)};
constexpr const char* BILLBOARD_MATERIAL = "_infoBillboard";
// The vertex formats the effects write into the dynamic buffer (the buffer is made with the first).
constexpr uint32_t DYNAMIC_FORMAT_MASKS[] = {0x69, 0x7F};
// Null means that nobody listens, and StepDone then does nothing. The observer and its user
// pointer are file-wide, not held per renderer.
RendererTalvor::StepObserver s_pStepObserver = nullptr;
// When set, the pre-pass draws into the chain's own depth target, and the scene clears its depth
// instead of keeping the pre-pass's.
bool s_bPrepassDepthApart = false;
// When set, CollectDepthReads reports no region, which makes the pre-pass cover its whole target.
bool s_bPrepassEverywhere = false;
// When set, the pre-pass runs even if the collected region turns out empty.
bool s_bPrepassWhenUnread = false;
uint64_t s_uPrepassDepthKept = 0;
bool s_bWidgetsOutOfViewDrawn = false;
bool s_bGuiDepthBound = false;
// Counts each widget found outside the view, including those that s_bWidgetsOutOfViewDrawn has
// drawn all the same.
uint64_t s_uWidgetsOutOfView = 0;
void* s_pStepUser = nullptr;

// The union of the draw rectangles of widget and its shown children.
void GrowByDrawRects(const GUIBase& widget, float& x0, float& y0, float& x1, float& y1) {
  // The bounds come in already holding a rectangle and can only grow. A hidden child is skipped
  // with its whole subtree, while the visibility of the widget passed in is not tested.
  const GUIRectF& r = widget.GetDrawRect();
  x0 = std::min(x0, r.x), y0 = std::min(y0, r.y);
  x1 = std::max(x1, r.x + r.w), y1 = std::max(y1, r.y + r.h);
  for (const GUIBase* child : widget.GetChildren())
    if (child && child->IsVisible()) GrowByDrawRects(*child, x0, y0, x1, y1);
}

// A matrix that faces the camera: the camera's rotation, scaled, at position.
Matrix FacingMatrix(const Quaternion& cameraRotation, const Vector3& scale, const Vector3& position) {
  Matrix m = QuaternionToMatrix(cameraRotation);
  // Rows 0 to 2 are the images of the local x, y and z axes, so scaling by row applies the scale
  // before the rotation. A negative scale.y therefore flips the widget or text in its own plane,
  // whichever way the camera looks.
  for (int column = 0; column < 3; ++column) {
    m.m[0][column] *= scale.x;
    m.m[1][column] *= scale.y;
    m.m[2][column] *= scale.z;
  }
  m.m[3][0] = position.x;
  m.m[3][1] = position.y;
  m.m[3][2] = position.z;
  m.m[3][3] = 1.0f;
  return m;
}

}  // namespace

// Resolves by name through the manager on request, so the name must be set first, which the
// constructor does. Callers have to expect null.
template <class T>
T* RendererTalvor::NamedTexture<T>::Get() {
  return ResolveNamedResource(ref, TextureManager::Get(), name);
}

// Sets names alone; no texture is looked up until onAllPluginsInit or a getter calls Get.
RendererTalvor::RendererTalvor() {
  for (uint32_t i = 0; i < 3; ++i) {
    m_aShadowMaps[i].name = SHADOW_MAP_NAMES[i];
    m_aColorTextures[i].name = COLOR_TEXTURE_NAMES[i];
  }
  m_ColorDepth.name = IGamePostProcess::COLOR_DEPTH_NAME;
  m_Refraction.name = "RT/Refraction";
}

// Withdraws the host before anything it serves is destroyed. The rest repeats part of onPreUninit,
// for a renderer destroyed without it; the buffer pointer is null after the first deletion, so it
// is not deleted twice.
RendererTalvor::~RendererTalvor() {
  ServiceSlot<IGameRenderHost>::Clear(this);
  DeleteShadowCameras();
  if (m_pDynamicBuffer) m_pDynamicBuffer->Delete();
  m_pDynamicBuffer = nullptr;
}

RendererTalvor* RendererTalvor::Get() { return ptr_cast<RendererTalvor>(Renderer::Get()); }

// ---- life cycle ----

void RendererTalvor::Init() {
  // m_bStarted is set near the end of onAllPluginsInit, so an Init that comes after it does not
  // set the engine renderer up again.
  if (!m_bStarted) RendererDX::Init();
}

void RendererTalvor::onAllPluginsInit() {
  // The engine renderer's start hook runs every queued notify.
  RendererDX::onAllPluginsInit();
  // The data's default render script, when it has one (else the renderer's own frame).
  ScriptManager* scripts = ScriptManager::Get();
  if (scripts && static_cast<ResourceManager*>(scripts)->Find("Render/Default")) {
    Variant script("Render/Default");
    SetRenderScriptCB(&script, 0);
  }
  for (const char* pass : GAME_PASSES) RegisterRenderPass(pass);
  CreateShadowCameras();
  const uint32_t dynamicFormat = VertexFormats::RegisterFormat(DYNAMIC_FORMAT_MASKS[0]);
  VertexFormats::RegisterFormat(DYNAMIC_FORMAT_MASKS[1]);
  Application* app = Application::Get();
  const uint32_t vertexBytes = VertexFormats::GetVertexSize(dynamicFormat);
  // The vertexBytes test also guards the division below. That division rounds down to whole
  // vertices: with 36-byte vertices, 1000 bytes would give 27 vertices, or 972 bytes, which is why
  // LockDynamicBuffer asks the buffer for its real size. Under the low memory profile there is no
  // buffer and each lock returns null.
  if (!m_pDynamicBuffer && !(app && app->IsLowMemoryProfile()) && vertexBytes)
    m_pDynamicBuffer =
        CreateVertexBuffer(DYNAMIC_BUFFER_BYTES / vertexBytes, dynamicFormat, RenderBuffer::CF_DYNAMIC, nullptr);
  m_uDynamicOffset = 0;
  m_bStarted = true;
  // The returned pointers are dropped on purpose: the calls are made to resolve the references
  // now, ahead of the first frame.
  for (NamedTexture<RenderTexture>& map : m_aShadowMaps) map.Get();
  m_ColorDepth.Get();
  m_Refraction.Get();
  CreateColorTextures();
  // Published last, when the shadow maps, the colour textures and the dynamic buffer have been set
  // up, so that whoever finds the host does not meet it half prepared.
  SetGameRenderHost(this);
}

// The host is withdrawn first, so that no new request arrives while its textures and buffer are
// being released. The floating texts are cleared under their lock because they can be added from
// elsewhere at the same time.
void RendererTalvor::onPreUninit() {
  ServiceSlot<IGameRenderHost>::Clear(this);
  RendererDX::onPreUninit();
  for (NamedTexture<RenderTexture>& map : m_aShadowMaps) map.Release();
  m_ColorDepth.Release();
  m_Refraction.Release();
  for (NamedTexture<ColorTexture>& texture : m_aColorTextures) texture.Release();
  if (m_pDynamicBuffer) m_pDynamicBuffer->Delete();
  m_pDynamicBuffer = nullptr;
  m_bSuspended = true;
  DeleteShadowCameras();
  {
    ScopedLock hold(m_TextLock);
    m_aFloatingTexts.clear();
  }
  m_aWorldWidgets.clear();
}

void RendererTalvor::CreateColorTextures() {
  TextureManager* textures = TextureManager::Get();
  if (!textures) return;
  for (uint32_t i = 0; i < 3; ++i) {
    auto* texture = ptr_cast<ColorTexture>(textures->GetOrCreate(COLOR_TEXTURE_NAMES[i], "ColorTexture"));
    // One texture that cannot be had does not stop the others; its slot merely stays unset here.
    if (!texture) continue;
    // The colour is set before the load below, so that a first load already finds it.
    SetProperty(Variant(COLOR_TEXTURE_VALUES[i]), texture, "Color");
    if (!texture->IsLoaded()) texture->Load();
    texture->SetKeepLoaded(true);
    m_aColorTextures[i].ref.Set(texture);
  }
}

Scene* RendererTalvor::CurrentScene() const {
  SceneManager* scenes = SceneManager::Get();
  return scenes ? scenes->GetCurrentScene() : nullptr;
}

// ---- frame ----

void RendererTalvor::Update() {
  // Until onAllPluginsInit has finished there are no shadow cameras or resolved targets to work
  // with, so only the engine's own update runs.
  if (!m_bStarted) {
    RendererDX::Update();
    return;
  }
  for (Camera* camera : m_apShadowCameras)
    if (camera) camera->Update();
  CullLevel(SceneRenderView::FindActiveCamera());
  RendererDX::Update();
  UpdateAspectRatio();
  // The game camera follows the global aspect ratio (-1 is stored as 0, "automatic").
  if (Game* game = Game::Get())
    if (GameCamera* camera = game->GetGameCamera()) camera->SetAspect(-1.0f);
  // Offset 0 makes the next LockDynamicBuffer discard the buffer's old contents and begin again at
  // its start.
  m_uDynamicOffset = 0;
}

void RendererTalvor::SetPrepassDepthApart(bool apart) { s_bPrepassDepthApart = apart; }
void RendererTalvor::SetPrepassEverywhere(bool everywhere) { s_bPrepassEverywhere = everywhere; }
void RendererTalvor::SetPrepassWhenUnread(bool unread) { s_bPrepassWhenUnread = unread; }

uint64_t RendererTalvor::GetPrepassDepthKeptFrames() { return s_uPrepassDepthKept; }

// False means that the reads could not be determined, for want of a scene, a camera or a target;
// true with an empty region means that nothing reads. Callers must keep the two apart and treat
// false as "anything may be read".
bool RendererTalvor::CollectSceneReads(SceneRead read, uint32_t passes, const RenderTexture* target,
                                       ScreenRegion& region) {
  IRenderView* view = GetRenderView();
  IRenderCamera* camera = view ? view->GetActiveCamera() : nullptr;
  if (!m_pCurrentScene || !camera || !target) return false;
  region.Reset(MatrixMultiply(camera->GetViewMatrix(), camera->GetProjectionMatrix()), target->GetWidth(),
               target->GetHeight(), read);
  m_pCurrentScene->CollectSceneReads(camera, passes, region);
  return true;
}

// Null stands for the whole target: the region is forced off, an effect of the chain reads the
// depth, the reads are unknown, or they cover everything. Otherwise the result points at
// m_DepthReads, which may be empty and holds until the next call overwrites it.
const ScreenRegion* RendererTalvor::CollectDepthReads(IGamePostProcess* chain) {
  if (s_bPrepassEverywhere || (chain && chain->ReadsSceneDepth())) return nullptr;
  RenderTexture* target = chain ? chain->GetColorDepthTarget() : nullptr;
  if (!CollectSceneReads(SceneRead::Depth, DEPTH_READING_PASSES, target, m_DepthReads) || m_DepthReads.IsWhole())
    return nullptr;
  m_DepthReads.JoinMeetingRects();
  return &m_DepthReads;
}

// Direct3D 9 needs a depth surface at least as large as the colour target bound with it, and of
// the same multisample type. A 1920x1080 target is thus served by a plain 1920x1080 depth buffer
// but not by a 1280x720 one. The target must not be null.
bool RendererTalvor::DepthBufferServes(const RenderTexture* target) const {
  Platform::D3D9::D3DSURFACE_DESC desc{};
  if (!m_pDepthSurface || Platform::D3D9::FAILED(m_pDepthSurface->GetDesc(&desc))) return false;
  return desc.MultiSampleType == Platform::D3D9::D3DMULTISAMPLE_NONE && desc.Width >= target->GetWidth() &&
         desc.Height >= target->GetHeight();
}

void RendererTalvor::SetStepObserver(StepObserver observer, void* user) {
  s_pStepObserver = observer;
  s_pStepUser = user;
}

void RendererTalvor::StepDone(const char* step) {
  if (s_pStepObserver) s_pStepObserver(step, s_pStepUser);
}

// The mask stays in m_iMask after the call, so code that draws the scene by another way must set
// its own.
void RendererTalvor::RenderPass(int32_t mask) {
  m_iMask = mask;
  if (m_pCurrentScene) m_pCurrentScene->Render();
}

// Reading also resets, so each report covers the frames since the previous call.
RendererTalvor::SceneDrawReport RendererTalvor::TakeSceneDrawReport() {
  const SceneDrawReport report = m_SceneDraws;
  m_SceneDraws = SceneDrawReport();
  return report;
}

// Two conditions steer the frame. The scene passes need settled shadow maps; the depth pre-pass
// needs those and the chain's targets as well. The GUI is drawn in either case, and last, so that
// the post-process effects do not alter it. Some step names, such as "depth", are therefore
// reported only in frames that run the step.
void RendererTalvor::RenderFrame() {
  // What ran before the frame: the render tasks' start, the jobs, the scene's update.
  StepDone("start");
  // 1. Shadow maps, drawn with the front face inverted.
  Variant on(true), off(false);
  SetInvertFrontFaceCB(&on, 0);
  const bool shadowsSettled = RenderShadowmaps();
  // Must be undone before the pre-pass and the scene, which are drawn with the normal front face.
  SetInvertFrontFaceCB(&off, 0);
  StepDone("shadows");

  Config* config = Config::Get();
  IGamePostProcess* chain = GetGamePostProcess();
  // 2. The depth pre-pass at the highest quality, into the chain's targets
  // (without them, or before they are made, there is nowhere to draw it: the
  // binds would be refused and the pass would draw over whatever is bound).
  RenderTexture* colourDepth = chain ? chain->GetColorDepthTarget() : nullptr;
  RenderTexture* depth = chain ? chain->GetDepthTarget() : nullptr;
  bool targetsMade = false;
  if (config && config->m_iGfxQuality > 3 && colourDepth && depth) {
    // Touched every frame, so that they are made (again) when missing.
    colourDepth->Touch();
    depth->Touch();
    targetsMade = colourDepth->IsCreated() && depth->IsCreated();
  }
  // Until the shadow maps are on the device the scene waits (the frame is
  // cleared and the GUI drawn): its lit draws would ask for shader variants
  // without shadows.
  // The pre-pass fills the scene's own depth buffer, which the opaque pass then
  // keeps: a pixel hidden behind nearer opaque geometry is not shaded there.
  // Where no later pass reads its target, the pre-pass would draw nothing and
  // only clear: it is left out, and the scene clears its own depth.
  const ScreenRegion* reads = targetsMade && shadowsSettled ? CollectDepthReads(chain) : nullptr;
  // A null region has two causes, so the first two conditions are tested again: with them true,
  // null means "draw everywhere". A region that exists but is empty leaves the pre-pass out,
  // unless s_bPrepassWhenUnread asks for it.
  const bool prepass = targetsMade && shadowsSettled && (!reads || !reads->IsEmpty() || s_bPrepassWhenUnread);
  // The order of the tests matters: prepass implies that colourDepth is not null, which
  // DepthBufferServes relies on.
  const bool keepDepth = prepass && !s_bPrepassDepthApart && DepthBufferServes(colourDepth);
  if (prepass) {
    SetRenderTarget(colourDepth, 0, 0);
    SetDepthTarget(keepDepth ? DefaultTarget() : depth, 0);
    // Where nothing is drawn the depth reads as the far plane.
    SetClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    ClearTarget(0);
    ClearDepthStencil(true, true);
    SetColorWrite(2);
    // Nothing writes the stencil here, so the scene finds it as cleared.
    RestoreStencil();
    // The region is set for this one pass and taken away right after it, so that it does not limit
    // the scene passes that follow.
    SetDepthPrepassRegion(reads);
    RenderPass(PASS_DEFAULT);
    SetDepthPrepassRegion(nullptr);
    StepDone("depth");
  }
  // 3. The scene's targets, cleared to the fog colour.
  SetColorWrite(1);
  SetClearColor(m_vVerticalFogColor.x, m_vVerticalFogColor.y, m_vVerticalFogColor.z, m_vVerticalFogColor.w);
  SetRenderTarget(DefaultTarget(), 0, 0);
  SetDepthTarget(DefaultTarget(), 0);
  // Called after the default targets are bound, so that a target the chain binds replaces them,
  // while a frame without a chain still has somewhere to draw.
  if (chain) chain->InvokeSetRenderTarget();
  ClearTarget(0);
  // With keepDepth both flags are false: depth and stencil were cleared before the pre-pass in
  // this same buffer, and clearing again would throw away the depth it has just laid down.
  ClearDepthStencil(!keepDepth, !keepDepth);
  if (keepDepth) ++s_uPrepassDepthKept;
  if (shadowsSettled) {
    // 4.-8. Opaque, refraction copy, occluded, transparent, additive, copy, post-additive.
    StepDone("clear");
    DX9::ShaderDX::TakeDrawsWaitingForShaders();  // the shadow and depth passes' are not the scene's
    SetSceneStencil();
    RenderPass(PASS_DEFAULT);
    StepDone("opaque");
    // The mask names later passes that may read the copy. The second copy, after the additive
    // pass, names post-additive alone and lets that pass see the transparent and additive draws as
    // well.
    CopyRefraction(PASS_TRANSPARENT | PASS_ADDITIVE | PASS_POST_ADDITIVE);
    StepDone("refraction");
    SetOccludedStencil();
    RenderPass(PASS_OCCLUDED);
    StepDone("occluded");
    RestoreStencil();
    RenderPass(PASS_TRANSPARENT);
    // The figures cover the opaque, occluded and transparent passes. Draws left waiting by later
    // passes are not added; the take before the next scene's opaque pass discards them.
    ++m_SceneDraws.frames;
    m_SceneDraws.drawsWaiting += DX9::ShaderDX::TakeDrawsWaitingForShaders();
    StepDone("transparent");
    RenderPass(PASS_ADDITIVE);
    StepDone("additive");
    CopyRefraction(PASS_POST_ADDITIVE);
    RenderPass(PASS_POST_ADDITIVE);
    StepDone("post-additive");
    // 9. Texts and widgets in the world.
    RenderBillboards();
    StepDone("billboards");
  } else if (RenderTexture* refraction = GetRefractionTexture()) {
    refraction->Touch();
  }
  // 10. Bloom and the post-process effects.
  if (chain) {
    chain->BeginSceneTarget();
    // Without settled shadows no scene was drawn, so there is nothing to add bloom to; the chain's
    // effects still run on the cleared target.
    if (chain->IsBloomEnabled() && shadowsSettled) RenderPass(PASS_BLOOM);
    StepDone("bloom");
    chain->RenderEffects();
    StepDone("post");
  }
  // 11. The GUI.
  RenderGUI();
  StepDone("gui");
}

namespace {
bool s_bCopyRefractionAlways = false;
uint64_t s_uRefractionCopies = 0;
}  // namespace

void RendererTalvor::SetCopyRefractionAlways(bool always) { s_bCopyRefractionAlways = always; }

void RendererTalvor::SetWorldWidgetsOutOfViewDrawn(bool drawn) { s_bWidgetsOutOfViewDrawn = drawn; }
uint64_t RendererTalvor::GetWorldWidgetsOutOfView() { return s_uWidgetsOutOfView; }

// The box is the widget's rectangle joined with the draw rectangles of its shown descendants, then
// widened by the widget's height, or by 1 if that is less. A 100 by 20 widget with nothing outside
// it is tested as -20 to 120 across and -20 to 40 down. True means that it can be left undrawn.
bool RendererTalvor::WidgetOutOfView(const GUIBase& widget, const Matrix& world, const Matrix& viewProjection) {
  float x0 = 0.0f, y0 = 0.0f, x1 = widget.GetWidth(), y1 = widget.GetHeight();
  GrowByDrawRects(widget, x0, y0, x1, y1);
  const float margin = std::max(widget.GetHeight(), 1.0f);
  x0 -= margin, y0 -= margin, x1 += margin, y1 += margin;
  Vector3 corners[8];
  // Bits 0 and 1 of k pick the x and y side: k = 1 gives (x1, y0) and k = 2 gives (x0, y1). Bit 2
  // is unused because a widget is flat, so corners 4 to 7 repeat 0 to 3 to fill the box of eight.
  for (int k = 0; k < 8; ++k)
    corners[k] = Vector3TransformCoord(Vector3(k & 1 ? x1 : x0, k & 2 ? y1 : y0, 0.0f), world);
  return BoxOutsideClipVolume(corners, viewProjection);
}
uint64_t RendererTalvor::GetRefractionCopies() { return s_uRefractionCopies; }

void RendererTalvor::CopyRefraction(int32_t laterPasses) {
  RenderTexture* refraction = GetRefractionTexture();
  if (!refraction) return;
  // Only the passes still to come in this frame read the copy (the next frame
  // copies again before its own): without a draw in them that reads it the
  // copy is never seen.
  const uint32_t passes = static_cast<uint32_t>(laterPasses);
  // The copy is left out only when it is known to be unread: no renderables in those passes, or a
  // collected region that is empty. If there is no scene, or CollectSceneReads returns false, the
  // copy is made.
  if (!s_bCopyRefractionAlways && m_pCurrentScene &&
      (!m_pCurrentScene->HasRenderablesIn(passes) ||
       (CollectSceneReads(SceneRead::Refraction, passes, refraction, m_RefractionReads) &&
        m_RefractionReads.IsEmpty()))) {
    // The texture is touched although it is not written, so that a frame without a copy still
    // counts as using it.
    refraction->Touch();
    return;
  }
  ResolveTo(refraction);
  ++s_uRefractionCopies;
}

void RendererTalvor::SetGuiDepthBound(bool bound) { s_bGuiDepthBound = bound; }

void RendererTalvor::RenderGUI() {
  if (!m_pGuiDrawer) return;
  // Nothing reads the depth the GUI writes: it draws into the colour target
  // alone, and a widget that tests depth binds the depth buffer itself.
  RenderTexture* depth = GetDepthTarget();
  // The target and its face are saved together and put back after the GUI whatever the setting,
  // because a widget may have bound a depth buffer of its own.
  const uint8_t face = GetDepthTargetFace();
  if (!s_bGuiDepthBound) SetDepthTarget(nullptr, 0);
  m_pGuiDrawer->DrawGUI();
  SetDepthTarget(depth, face);
}

// Setting 0 measures the back buffer in fullscreen and the desktop in a window, whatever the
// window's own shape: a window on a 1920x1200 desktop gives 1.6. A height of 0 or an unknown
// setting returns the current ratio, so nothing changes.
float RendererTalvor::ChooseAspectRatio(int32_t setting, bool fullscreen, float backBufferWidth,
                                        float backBufferHeight, float desktopWidth, float desktopHeight,
                                        float current) {
  switch (setting) {
    case 0: {
      const float width = fullscreen ? backBufferWidth : desktopWidth;
      const float height = fullscreen ? backBufferHeight : desktopHeight;
      return height > 0.0f ? width / height : current;
    }
    case 1: return 4.0f / 3.0f;
    case 2: return 16.0f / 9.0f;
    case 3: return 1.6f;
    default: return current;
  }
}

void RendererTalvor::UpdateAspectRatio() {
  Config* config = Config::Get();
  if (!config) return;
  Application* app = Application::Get();
  int32_t desktopWidth = 0, desktopHeight = 0;
  Platform::GetDesktopSize(desktopWidth, desktopHeight);
  // Without an application the windowed rule applies. Passing the present display ratio as the
  // last argument makes the fallback cases store the same value again.
  SetDisplayAspect(ChooseAspectRatio(config->m_iAspectRatio, app && app->IsFullscreen(), float(m_uLastWidth),
                                     float(m_uLastHeight), float(desktopWidth), float(desktopHeight),
                                     GetDisplayAspect()));
}

// ---- stencil ----

void RendererTalvor::SetSceneStencil() {
  SetStencilEnable(1, 0);
  SetStencilMask(-1, -1);
  SetStencilFunc(8, 8);
  SetStencilRef(STENCIL_REFERENCE);
  SetStencilOp(1, 1, 1, 0);
}

// Differs from SetSceneStencil in the first argument of SetStencilFunc and the third of
// SetStencilOp. The mask and reference must stay equal in both, since the opaque and occluded
// passes work on one stencil buffer with no clear in between.
void RendererTalvor::SetOccludedStencil() {
  SetStencilEnable(1, 0);
  SetStencilMask(-1, -1);
  SetStencilFunc(5, 8);
  SetStencilRef(STENCIL_REFERENCE);
  SetStencilOp(1, 1, 3, 0);
}

void RendererTalvor::RestoreStencil() { SetStencilEnable(0, 0); }

// ---- the game render host ----

RenderTexture* RendererTalvor::GetShadowMap(uint32_t index) {
  return index < 3 ? m_aShadowMaps[index].Get() : nullptr;
}

// Spelled almost like GetShadowMap above, but narrower: index 2, the colour map, gives null here
// and the texture there.
BaseTexture* RendererTalvor::GetShadowmap(uint32_t index) { return index < 2 ? GetShadowMap(index) : nullptr; }

int32_t RendererTalvor::GetGfxQuality() {
  Config* config = Config::Get();
  // Limited from above only: a stored 6 is reported as 4. Without a configuration the answer is
  // the lowest regular quality, 0.
  return config ? std::min(config->m_iGfxQuality, 4) : 0;
}

bool RendererTalvor::ShadowsEnabled() {
  Config* config = Config::Get();
  return config && config->m_bEnableShadowmaps;
}

bool RendererTalvor::HighShadowsEnabled() {
  Config* config = Config::Get();
  return config && config->m_bEnableShadowSplits;
}

// The class is final: the shared body calls this host's answers directly.
void RendererTalvor::ReadShadowState(ShadowReadState& state) { FillShadowReadState(*this, state); }

ColorTexture* RendererTalvor::GetColorTexture(uint32_t index) {
  return index < 3 ? m_aColorTextures[index].Get() : nullptr;
}

RenderTexture* RendererTalvor::GetRefractionTexture() { return m_Refraction.Get(); }
RenderTexture* RendererTalvor::GetColorDepthTexture() { return m_ColorDepth.Get(); }

// Hands out the buffer front to back as a ring. With a capacity of 1000, three requests of 400
// bytes start at 0, at 400 and, as 1200 would not fit, at 0 again. A caller that gets an address
// must write its bytes and call UnlockDynamicBuffer before the next lock; on null, offset is left
// unset.
void* RendererTalvor::LockDynamicBuffer(uint32_t bytes, uint32_t& offset) {
  if (!m_pDynamicBuffer || bytes == 0) return nullptr;
  const uint32_t capacity = m_pDynamicBuffer->GetByteSize();
  if (bytes > capacity) {
    CV_LOG(LOG_ERROR, "RendererTalvor::LockDynamicBuffer->ERROR: %s",
           "Dynamic buffer request of %u bytes is larger than the buffer (%u bytes)", bytes, capacity);
    return nullptr;
  }
  uint32_t flags = RenderBuffer::MF_WRITE | RenderBuffer::MF_BYTES;
  // Discarding lets the driver supply fresh memory while the GPU still reads the old; the
  // no-overwrite flag promises that bytes already handed out are left alone. Since bytes is at
  // most the capacity here, going back to 0 makes enough room.
  if (m_uDynamicOffset == 0 || m_uDynamicOffset + bytes > capacity) {
    m_uDynamicOffset = 0;
    flags |= RenderBuffer::MF_DISCARD;
  } else {
    flags |= RenderBuffer::MF_NO_OVERWRITE;
  }
  // The second argument is the end of the range, not its length.
  void* address = m_pDynamicBuffer->Map(m_uDynamicOffset, m_uDynamicOffset + bytes, flags);
  if (!address) return nullptr;
  // The offset moves on only after a successful map. It counts bytes and is not rounded to a
  // vertex size, which matters when formats of different sizes share the buffer.
  offset = m_uDynamicOffset;
  m_uDynamicOffset += bytes;
  return address;
}

void RendererTalvor::UnlockDynamicBuffer() {
  if (m_pDynamicBuffer && m_pDynamicBuffer->IsMapped()) m_pDynamicBuffer->Unmap();
}

// ---- floating texts and world widgets ----

void RendererTalvor::AddFloatingText(const Vector3& position, const char* text, const Vector4& colour, float life,
                                     float size) {
  // The record is built before the lock is taken, which keeps the time under the lock short.
  // Without menus the font is null, and the text then ages and expires without being drawn.
  FloatingText record;
  record.position = position;
  record.life = life;
  record.size = size;
  record.colour = colour;
  IGameMenus* menus = GetGameMenus();
  record.font = menus ? menus->GetMenuFont(40, 0) : nullptr;
  record.text = text ? text : "";
  ScopedLock hold(m_TextLock);
  m_aFloatingTexts.push_back(std::move(record));
}

// Returns a copy made under the shared lock, so the caller can walk it while texts are added or
// expire; changing it has no effect on the screen.
std::vector<RendererTalvor::FloatingText> RendererTalvor::GetFloatingTexts() {
  ScopedSharedLock hold(&m_TextLock);
  return m_aFloatingTexts;
}

// No check for duplicates: a widget added twice is drawn twice, and SetWorldWidgetPosition and
// RemoveWorldWidget act on its first record only. This list has no lock, unlike the texts, so it
// must not be changed while RenderBillboards walks it.
void RendererTalvor::AddWorldWidget(GUIBase* widget, const Vector3& position) {
  m_aWorldWidgets.push_back(WorldWidget{widget, position, 1.0f});
}

void RendererTalvor::SetWorldWidgetPosition(GUIBase* widget, const Vector3& position) {
  for (WorldWidget& record : m_aWorldWidgets)
    if (record.widget == widget) {
      record.position = position;
      return;
    }
}

void RendererTalvor::RemoveWorldWidget(GUIBase* widget) {
  auto it = std::find_if(m_aWorldWidgets.begin(), m_aWorldWidgets.end(),
                         [widget](const WorldWidget& record) { return record.widget == widget; });
  if (it != m_aWorldWidgets.end()) m_aWorldWidgets.erase(it);
}

// Full strength until the last second, then a linear fade: an alpha of 0.8 with 0.25 seconds left
// gives 0.2.
float RendererTalvor::FloatingTextAlpha(const FloatingText& text) {
  return text.colour.w * (text.life < 1.0f ? text.life : 1.0f);
}

// The text rises one world unit per second. False tells the caller to remove it: 0.01 seconds left
// and a step of 0.016 leave -0.006.
bool RendererTalvor::AdvanceFloatingText(FloatingText& text, float dt) {
  text.position.y += dt;
  text.life -= dt;
  return text.life > 0.0f;
}

void RendererTalvor::RenderBillboards() {
  Scene* scene = CurrentScene();
  Camera* camera = scene ? ptr_cast<Camera>(scene->GetActiveCamera()) : nullptr;
  MaterialManager* materials = MaterialManager::Get();
  Material* material = materials ? ptr_cast<Material>(materials->Find(BILLBOARD_MATERIAL)) : nullptr;
  // Leaving here also skips the ageing below, so without a camera or the material the texts wait
  // and do not expire.
  if (!camera || !material) return;
  if (!material->IsLoaded()) material->Load();
  Resource::Touch(material);
  material->Apply(nullptr);
  // These states follow Apply so that they take precedence over what the material has set.
  SetBlendMode(1);
  SetDepthFunc(4);
  SetDepthWrite(0);
  SetAlphaTest(8);
  SetCullMode(0);
  SetScreenSpace(0);
  SetMatrix(MATRIX_VIEW, camera->GetViewMatrix());
  SetMatrix(MATRIX_PROJECTION, camera->GetProjectionMatrix());
  Application* app = Application::Get();
  // Converts microseconds to seconds, 16667 becoming 0.016667. Without an application the step is
  // 0 and the texts stand still.
  const float dt = app ? float(double(app->GetTimeMicroseconds()) * 1e-6) : 0.0f;
  const Quaternion facing = camera->GetRot();

  {
    // Held exclusively: the pass erases the texts whose life is over.
    ScopedLock hold(m_TextLock);
    // The billboard material has no texture of its own: the glyphs are read
    // from the font's atlas, which the textured shader samples.
    if (!m_aFloatingTexts.empty()) GetScreenDraw()->SelectShader(true);
    // The index advances only when the text stays: erasing moves the next text into slot i, and
    // stepping on would skip it for this frame.
    for (size_t i = 0; i < m_aFloatingTexts.size();) {
      FloatingText& text = m_aFloatingTexts[i];
      SetMatrix(MATRIX_WORLD,
                FacingMatrix(facing, Vector3(0.05f * text.size, -0.05f * text.size, 1.0f), text.position));
      if (text.font) {
        Vector4 colour = text.colour;
        colour.w = FloatingTextAlpha(text);
        // Half the measured width is taken off the start, so the text is centred on its position:
        // one 80 wide starts at -40.
        const float width = float(text.font->MeasureText(text.text.c_str()));
        text.font->DrawText(text.text.c_str(), colour, Vector2(-0.5f * width, 0.0f));
      }
      // Ageing comes after drawing, so a text whose life ends in this frame has still been drawn
      // in it.
      if (AdvanceFloatingText(text, dt))
        ++i;
      else
        m_aFloatingTexts.erase(m_aFloatingTexts.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }

  const Matrix viewProjection = MatrixMultiply(camera->GetViewMatrix(), camera->GetProjectionMatrix());
  for (WorldWidget& record : m_aWorldWidgets) {
    if (!record.widget) continue;
    // Only the translation is written, which relies on a default Matrix being the identity. It
    // moves the widget's middle to the origin, so that it turns about its centre and not its
    // corner.
    Matrix offset;
    offset.m[3][0] = -0.5f * record.widget->GetWidth();
    offset.m[3][1] = -0.5f * record.widget->GetHeight();
    // One widget unit is 0.02 world units at scale 1: a 200 by 50 widget is 4 wide and 1 high. The
    // y scale below is negative because widgets count downwards.
    const float s = 0.02f * record.scale;
    const Matrix world = MatrixMultiply(offset, FacingMatrix(facing, Vector3(s, -s, s), record.position));
    // Updated before the test, so that the rectangles it reads are current; a widget outside the
    // view goes on updating too and can come back into it.
    record.widget->Update();
    if (WidgetOutOfView(*record.widget, world, viewProjection)) {
      ++s_uWidgetsOutOfView;
      if (!s_bWidgetsOutOfViewDrawn) continue;
    }
    SetMatrix(MATRIX_WORLD, world);
    record.widget->Render();
  }
  // Depth writing is put back for what follows. The blend, cull and alpha test states set above
  // are not restored here, so later drawing has to set its own.
  SetDepthWrite(1);
}

// ---- comparison copies ----

void RendererTalvor::ComparisonCopy() {
  m_iCompShaderModel = m_iMaxShaderModel;
  if (ShaderManager* shaders = ShaderManager::Get()) m_iCompShaderQuality = shaders->GetQuality();
  if (IGamePostProcess* chain = GetGamePostProcess()) {
    m_bCompEnableBloom = chain->IsBloomEnabled();
    m_bCompEnableColorCorrection = chain->IsColorCorrectionEnabled();
  }
  if (Config* config = Config::Get()) {
    m_bCompEnableShadows = config->m_bEnableShadowmaps;
    m_bCompEnableShadowSplits = config->m_bEnableShadowSplits;
    m_bCompEnableGrass = config->m_bEnableGrass;
  }
}

// ---- reflection ----

void RendererTalvor::RegisterProperties(const char* typeName) {
  RendererDX::RegisterProperties(typeName);
  auto method = [&](const char* signature, const char* name, uint32_t count, FunctionHandler handler) {
    // Each function is registered as "VOID", which is why the handlers below return the result
    // they were given without writing to it.
    RegisterFunction(typeName, FunctionInfo(signature, name, "VOID", count, handler));
  };
  RegisterProperty(typeName, PropertyInfo::Group("Rendering"));
  method("()", "RenderGUI", 0, MakeHandler(&RendererTalvor::RenderGUIFN));
  method("()", "RenderShadowmaps", 0, MakeHandler(&RendererTalvor::RenderShadowmapsFN));
  // The argument is optional: without it the call changes nothing.
  method("(INT)", "SetShadowmapCamera", 0, MakeHandler(&RendererTalvor::SetShadowmapCameraFN));
  method("()", "SetSceneStencil", 0, MakeHandler(&RendererTalvor::SetSceneStencilFN));
  method("()", "SetOccludedStencil", 0, MakeHandler(&RendererTalvor::SetOccludedStencilFN));
  method("()", "RestoreStencil", 0, MakeHandler(&RendererTalvor::RestoreStencilFN));
  method("()", "RenderBillboards", 0, MakeHandler(&RendererTalvor::RenderBillboardsFN));
  RegisterProperty(typeName, PropertyInfo::Group("Dev"));
  method("()", "ComparisonCopy", 0, MakeHandler(&RendererTalvor::ComparisonCopyFN));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "EnableComparison", CV_OFFSET(m_bEnableComparison), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "CompShaderModel", CV_OFFSET(m_iCompShaderModel), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "CompShaderQuality", CV_OFFSET(m_iCompShaderQuality), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "CompEnableBloom", CV_OFFSET(m_bCompEnableBloom), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_BOOL, "CompEnableColorCorrection", CV_OFFSET(m_bCompEnableColorCorrection), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "CompEnableOutlines", CV_OFFSET(m_bCompEnableOutlines), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "CompEnableShadows", CV_OFFSET(m_bCompEnableShadows), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_BOOL, "CompEnableShadowSplits", CV_OFFSET(m_bCompEnableShadowSplits), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "CompEnableGrass", CV_OFFSET(m_bCompEnableGrass), 1));
  // The defaults are set during registration and not in the constructor, so registering again
  // would reset them.
  m_bEnableComparison = false;
  m_iCompShaderModel = 3;
  m_iCompShaderQuality = 2;
  m_bCompEnableBloom = m_bCompEnableColorCorrection = m_bCompEnableOutlines = false;
  m_bCompEnableShadows = m_bCompEnableShadowSplits = m_bCompEnableGrass = false;
}

Variant* RendererTalvor::RenderGUIFN(Variant* result, uint32_t, Variant*) {
  RenderGUI();
  return result;
}

Variant* RendererTalvor::RenderShadowmapsFN(Variant* result, uint32_t, Variant*) {
  // The answer whether the shadow maps have settled is dropped here; only RenderFrame acts on it.
  RenderShadowmaps();
  return result;
}

Variant* RendererTalvor::SetShadowmapCameraFN(Variant* result, uint32_t argc, Variant* argv) {
  // Any value but 0 selects camera 1, so 5 and -3 do the same as 1. A call with more than one
  // argument is ignored, like one with none.
  if (argc == 1) SetShadowmapCamera(argv[0].ToInt() == 0 ? 0 : 1);
  return result;
}

Variant* RendererTalvor::SetSceneStencilFN(Variant* result, uint32_t, Variant*) {
  SetSceneStencil();
  return result;
}

Variant* RendererTalvor::SetOccludedStencilFN(Variant* result, uint32_t, Variant*) {
  SetOccludedStencil();
  return result;
}

Variant* RendererTalvor::RestoreStencilFN(Variant* result, uint32_t, Variant*) {
  RestoreStencil();
  return result;
}

Variant* RendererTalvor::RenderBillboardsFN(Variant* result, uint32_t, Variant*) {
  RenderBillboards();
  return result;
}

Variant* RendererTalvor::ComparisonCopyFN(Variant* result, uint32_t, Variant*) {
  ComparisonCopy();
  return result;
}
