// The game's renderer: the Direct3D 9 renderer with a fixed frame of its own
// instead of a render script. Each frame draws the sun's shadow maps from one
// or two orthographic cameras fitted to slices of the view, an optional depth
// pre-pass, the opaque scene, a refraction copy, characters hidden behind
// walls through the stencil, the transparent and additive passes, floating
// texts and world widgets, bloom, the post-process chain and the GUI.
//
// It also registers the game's render passes, keeps the constant colour
// textures the materials use and offers effects a dynamic vertex buffer that
// is written without stalls (discard on the first lock of a frame and on wrap,
// no-overwrite otherwise). It is the materials' game render host.
//
// Main thread only, except AddFloatingText (any thread, under the text lock).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/MathTypes.h"
#include "engine/render/ColorTexture.h"
#include "engine/render/DepthSlices.h"
#include "engine/render/GameRenderHost.h"
#include "engine/render/RenderScene.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/dx9/RendererDX.h"
#include "engine/resources/ObjectRef.h"

namespace Corvane {
class Camera;
class Entity;
class Font;
class GUIBase;
class Scene;
}  // namespace Corvane
class IGamePostProcess;

class RendererTalvor final : public Corvane::DX9::RendererDX, public Corvane::IGameRenderHost {
  CV_CLASS(RendererTalvor, Corvane::DX9::RendererDX)
  CV_SINGLETON()

 public:
  // Pass bits: the engine's three passes, then the six the game registers.
  enum Pass : int32_t {
    PASS_DEFAULT = 1,
    PASS_TRANSPARENT = 2,
    PASS_SHADOWMAP = 4,
    PASS_ADDITIVE = 8,
    PASS_OCCLUDED = 16,
    PASS_POST_ADDITIVE = 32,
    PASS_MINIMAP = 64,
    PASS_BLOOM = 128,
    PASS_DEPTH = 256,
  };
  static constexpr uint32_t DYNAMIC_BUFFER_BYTES = 0x2000;
  static constexpr int32_t STENCIL_REFERENCE = 0x128;
  static constexpr uint32_t RENDERER_ID = 20;
  // The shadow camera stands this far behind the slice centre, along the light.
  static constexpr float SHADOW_CAMERA_DISTANCE = 128.0f;

  struct FloatingText {
    Corvane::Vector3 position;
    float life = 0.0f;
    float size = 0.0f;
    Corvane::Vector4 colour;
    Corvane::Font* font = nullptr;
    std::string text;
  };
  struct WorldWidget {
    Corvane::GUIBase* widget = nullptr;
    Corvane::Vector3 position;
    float scale = 1.0f;
  };

  RendererTalvor();
  ~RendererTalvor() override;

  // The game renderer when it is the process's renderer, else null.
  static RendererTalvor* Get();

  const char* GetClassName() const override { return "RendererTalvor"; }
  void RegisterProperties(const char* typeName) override;
  void onAllPluginsInit() override;
  void onPreUninit() override;
  void Init() override;
  void Update() override;
  void RenderFrame() override;
  uint32_t GetRendererId() const override { return RENDERER_ID; }

  // ---- IGameRenderHost ----
  Corvane::Camera* GetShadowmapCamera(uint32_t index) override;
  Corvane::BaseTexture* GetShadowmap(uint32_t index) override;
  void GetShadowmapDepthRange(uint32_t index, float& minZ, float& maxZ) override;
  int32_t GetGfxQuality() override;
  bool ShadowsEnabled() override;
  bool HighShadowsEnabled() override;
  void ReadShadowState(Corvane::ShadowReadState& state) override;
  // A request larger than the buffer is refused with a logged error.
  void* LockDynamicBuffer(uint32_t bytes, uint32_t& offset) override;
  void UnlockDynamicBuffer() override;
  Corvane::RenderBuffer* GetDynamicBuffer() override { return m_pDynamicBuffer; }

  // Shadow map 0 ("Shadowmap"), 1 ("ShadowmapLQ") or 2 ("ShadowmapColor"), found
  // again by name when deleted; null when missing.
  Corvane::RenderTexture* GetShadowMap(uint32_t index);
  // Whether a shadow map is still on its way to the device: until it is
  // there, frames draw no scene (only the clear and the GUI).
  bool ShadowMapsPending();

  // The constant colour textures "_colorTex/black", "_colorTex/white" and "_colorTex/normal" (0 to 2).
  Corvane::ColorTexture* GetColorTexture(uint32_t index);
  // "RT/Refraction" (the scene copied before the later passes) and "PP/ColorDepth"; null when missing.
  Corvane::RenderTexture* GetRefractionTexture();
  Corvane::RenderTexture* GetColorDepthTexture();

  // ---- floating texts and world widgets ----
  void AddFloatingText(const Corvane::Vector3& position, const char* text, const Corvane::Vector4& colour, float life,
                       float size);
  void AddWorldWidget(Corvane::GUIBase* widget, const Corvane::Vector3& position);
  void SetWorldWidgetPosition(Corvane::GUIBase* widget, const Corvane::Vector3& position);
  void RemoveWorldWidget(Corvane::GUIBase* widget);
  // Copies of the lists (tests and tools).
  std::vector<FloatingText> GetFloatingTexts();
  const std::vector<WorldWidget>& GetWorldWidgets() const { return m_aWorldWidgets; }
  // Draws the texts and widgets, then moves the texts on by the frame time.
  void RenderBillboards();
  // One step of a text's life: rises by dt and loses dt of its life; false when it is over.
  static bool AdvanceFloatingText(FloatingText& text, float dt);
  // The alpha a text is drawn with: its colour's, faded over its last second.
  static float FloatingTextAlpha(const FloatingText& text);

  // ---- shadow maps ----
  // Draws the sun's shadow maps. False while shadows are on and a map is still
  // on its way to the device: lit draws would pick other shader variants then.
  bool RenderShadowmaps();
  // Makes shadow camera 0 (index 0) or 1 the current scene's active camera.
  void SetShadowmapCamera(uint32_t index);
  // How a shadow map's depth is readied for a drawing: cleared every time
  // (EveryFrame), or cleared once every SHADOW_SLICES drawings, each drawing
  // into a nearer slice of the depth range, which its readers compare in
  // (Sliced: Mesa's software rasterisers clear 16-bit depth slowly; a slice
  // holds the depth between the planes in a quarter of the steps).
  // Automatic: sliced on a device without hardware rasterisation. Read at
  // every drawing.
  enum class ShadowClears { Automatic, EveryFrame, Sliced };
  static void SetShadowClears(ShadowClears mode);
  static constexpr uint32_t SHADOW_SLICES = 4;
  // Depth clears of the shadow maps since the process started.
  static uint64_t GetShadowMapClears();
  // Places shadow along light to cover the slice [nearFraction, farFraction] of eye's frustum.
  static void FitShadowCamera(Corvane::Camera* eye, const Corvane::Entity* light, Corvane::Camera* shadow,
                              float nearFraction, float farFraction);
  // The light's forward direction: the third axis of its rotation.
  static Corvane::Vector3 LightDirection(const Corvane::Quaternion& rotation);

  // ---- stencil states and the rest of the frame ----
  void SetSceneStencil();
  void SetOccludedStencil();
  void RestoreStencil();
  void RenderGUI();
  void ComparisonCopy();
  // The aspect ratio a setting asks for (0 automatic, 1 4:3, 2 16:9, 3 16:10); current for other values.
  static float ChooseAspectRatio(int32_t setting, bool fullscreen, float backBufferWidth, float backBufferHeight,
                                 float desktopWidth, float desktopHeight, float current);

  bool IsStarted() const { return m_bStarted; }
  // Called after each step of the frame with the step's name (profiling tools); null for none.
  using StepObserver = void (*)(const char* step, void* user);
  static void SetStepObserver(StepObserver observer, void* user);
  uint32_t GetDynamicOffset() const { return m_uDynamicOffset; }
  // Frames whose scene (opaque to transparent) was drawn since the last call,
  // and how many of their draws waited for a shader still on its way.
  struct SceneDrawReport {
    uint32_t frames = 0;
    uint32_t drawsWaiting = 0;
  };
  SceneDrawReport TakeSceneDrawReport();

 private:
  SceneDrawReport m_SceneDraws;
  // A render texture found by name in the texture manager and held.
  template <class T>
  struct NamedTexture {
    std::string name;
    Corvane::NamedResourceRef<T> ref;
    T* Get();
    void Release() { ref.Set(nullptr); }
  };

  void UpdateAspectRatio();
  void CreateShadowCameras();
  void DeleteShadowCameras();
  void CreateColorTextures();
  // The frame's steps that draw the current render scene with one pass mask.
  void RenderPass(int32_t mask);
  // Copies the scene's target into "RT/Refraction" when a renderable in view
  // reads it in one of the passes still to come.
  void CopyRefraction(int32_t laterPasses);

 public:
  // The depth pre-pass draws into "PP/Depth" and the scene clears its own depth
  // again (tests and benchmarks compare; by default the scene keeps the pre-pass's depth).
  static void SetPrepassDepthApart(bool apart);
  // Frames whose scene kept the pre-pass's depth since the process started.
  static uint64_t GetPrepassDepthKeptFrames();
  // The pre-pass draws the whole scene, not only what lies under the later
  // passes' reads of its depth (tests and benchmarks compare).
  static void SetPrepassEverywhere(bool everywhere);
  // The pre-pass runs (clears its targets, draws nothing) even where no later
  // pass reads its target (tests and benchmarks compare; by default it is left out then).
  static void SetPrepassWhenUnread(bool unread);
  // The passes after the pre-pass, whose draws may read its depth.
  static constexpr uint32_t DEPTH_READING_PASSES =
      PASS_DEFAULT | PASS_TRANSPARENT | PASS_ADDITIVE | PASS_OCCLUDED | PASS_POST_ADDITIVE | PASS_BLOOM;
  // Both copies every frame, whatever the passes hold (tests and benchmarks compare).
  static void SetCopyRefractionAlways(bool always);
  // Copies into "RT/Refraction" made since the process started.
  static uint64_t GetRefractionCopies();
  // World widgets whose quads lie wholly out of view are drawn all the same
  // (tests and benchmarks compare; by default they are updated, not drawn).
  static void SetWorldWidgetsOutOfViewDrawn(bool drawn);
  // World widgets found wholly out of view since the process started.
  static uint64_t GetWorldWidgetsOutOfView();
  // The GUI drawn with the depth target left bound (tests and benchmarks
  // compare; by default the GUI draws into the colour target alone).
  static void SetGuiDepthBound(bool bound);
  // Whether everything widget draws, placed by world (GUI units to world
  // space), lies wholly outside the clip volume of viewProjection: the draw
  // rectangles of the widget and its shown children, widened by a margin of
  // the widget's height for what a child draws past its own.
  static bool WidgetOutOfView(const Corvane::GUIBase& widget, const Corvane::Matrix& world,
                              const Corvane::Matrix& viewProjection);

 private:
  void StepDone(const char* step);
  // Where the later passes read the pre-pass's depth, or null for everywhere.
  const Corvane::ScreenRegion* CollectDepthReads(IGamePostProcess* chain);
  // Fills region with where the current scene's renderables in view read
  // `read` in the passes, on a target of the given size; false without a
  // scene or an active camera (then anything may read it anywhere).
  bool CollectSceneReads(Corvane::SceneRead read, uint32_t passes, const Corvane::RenderTexture* target,
                         Corvane::ScreenRegion& region);
  Corvane::ScreenRegion m_DepthReads;
  Corvane::ScreenRegion m_RefractionReads;
  // Whether the back buffer's depth buffer can be the depth target beside target
  // (not multisampled, at least as large).
  bool DepthBufferServes(const Corvane::RenderTexture* target) const;
  Corvane::Scene* CurrentScene() const;

  Corvane::Variant* RenderGUIFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RenderShadowmapsFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetShadowmapCameraFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetSceneStencilFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetOccludedStencilFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RestoreStencilFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RenderBillboardsFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ComparisonCopyFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

  Corvane::Camera* m_apShadowCameras[2] = {nullptr, nullptr};
  NamedTexture<Corvane::RenderTexture> m_aShadowMaps[3];
  Corvane::DepthSlices m_aShadowSlices[2];
  Corvane::RenderBuffer* m_pDynamicBuffer = nullptr;
  uint32_t m_uDynamicOffset = 0;
  std::vector<FloatingText> m_aFloatingTexts;
  Corvane::ICriticalSection m_TextLock;
  std::vector<WorldWidget> m_aWorldWidgets;
  NamedTexture<Corvane::RenderTexture> m_ColorDepth;
  NamedTexture<Corvane::RenderTexture> m_Refraction;
  NamedTexture<Corvane::ColorTexture> m_aColorTextures[3];
  bool m_bStarted = false;

  // "Dev": copies of settings for scripts; the renderer does not read them.
  bool m_bEnableComparison = false;
  int32_t m_iCompShaderModel = 3;
  int32_t m_iCompShaderQuality = 2;
  bool m_bCompEnableBloom = false;
  bool m_bCompEnableColorCorrection = false;
  bool m_bCompEnableOutlines = false;
  bool m_bCompEnableShadows = false;
  bool m_bCompEnableShadowSplits = false;
  bool m_bCompEnableGrass = false;
};
