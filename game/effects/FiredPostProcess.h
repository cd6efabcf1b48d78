// The game's post-process chain, filed under the engine's post-process name
// ("gPostProcess" to scripts and the configuration): bloom, colour correction
// through a 32^3 lookup volume built from the map's colour-correction preset,
// a depth-of-field blur and the ambient-occlusion term of the final pass.
// The game renderer calls it every frame: the scene target step (Resolve:
// the finished scene copied away, the image cleared for the bloom queue) and
// the effects (Render: every pass, ending on the back buffer). With every
// effect off the scene stays on the back buffer and nothing is drawn.
#pragma once
#include <cstdint>

#include "engine/render/ColorCorrection.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/PostProcess.h"
#include "engine/render/RenderTexture.h"
#include "engine/render/ShaderKey.h"
#include "engine/resources/ObjectRef.h"
#include "game/app/GamePostProcess.h"

namespace Corvane {
class BaseTexture;
class Shader;
class TextureImage;
}

// One colour-correction layer, laid out as one layer of the map's preset.
using ColorCorrectionLayer = Corvane::ColorCorrection::Layer;

// Sets a texture's "Addressing" by name or number ("Warp", "Clamp",
// "WarpClamp", "ClampWarp"; a number above 3 is 3).
void SetTextureAddressing(const Corvane::Variant& value, Corvane::Scriptable* texture);

// Installs itself as the game renderer's chain while it lives.
class FiredPostProcess : public Corvane::PostProcess, public IGamePostProcess {
  CV_CLASS(FiredPostProcess, Corvane::PostProcess)
  CV_SINGLETON()

 public:
  static constexpr uint32_t LAYERS = Corvane::ColorCorrection::LAYERS;
  static constexpr uint32_t LOOKUP_SIZE = 32;
  static constexpr uint32_t MIN_BLOOM_PASSES = 4, MAX_BLOOM_PASSES = 8;
  // The shader permutation bits, in the order of the define table.
  enum Define : uint32_t { THRESHOLD, BLUR, FINAL_MIX, COPY, COLOR_CORRECTION, AMBIENT_OCCLUSION, TEST };
  static const char* const s_aDefines[];
  // The render targets, in the order of the reference table.
  enum Target : uint32_t { BLUR0, BLUR1, RT, BLOOM, CC, DEPTH, COLOR_DEPTH, COLOR_DEPTH2, COLOR_DEPTH3, COMPARISON,
                           TARGETS };
  static const char* const s_aTargetNames[TARGETS];
  static constexpr const char* LOOKUP_NAME = "PP/CC_Tex";

  FiredPostProcess();
  ~FiredPostProcess() override;

  // The chain when the game's is the process's post process.
  static FiredPostProcess* Get();

  const char* GetClassName() const override { return "Post Process Fired Interface"; }
  void RegisterProperties(const char* typeName) override;
  void onAllPluginsInit() override;
  void onPreUninit() override;

  // ---- what the game renderer asks ----
  // The depth pre-pass targets, found again by name when deleted; null when missing.
  Corvane::RenderTexture* GetColorDepthTarget() override;
  Corvane::RenderTexture* GetDepthTarget() override;
  bool IsBloomEnabled() const override { return m_bEnableBloom; }
  bool IsColorCorrectionEnabled() const override { return m_bEnableColorCorrection; }
  bool ReadsSceneDepth() const override { return m_bEnableDOF || m_bEnableAO; }
  // Runs the script method "SetRenderTarget" (which does nothing).
  void InvokeSetRenderTarget() override;
  // Resolve: true when the scene was copied away for the effects.
  bool BeginSceneTarget() override { return Resolve(); }
  void RenderEffects() override { Render(); }

  // ---- the chain ----
  // Refreshes the layers, the bloom values and the lookup volume from the current map.
  void ApplyColorCorrection() override;
  bool Resolve();
  void Render();
  void DrawTestPass(Corvane::BaseTexture* texture);
  void CopyComparison();
  void RenderComparison();
  // The comparison mode: each frame's left half is drawn without the colour
  // correction and the ambient occlusion of the final pass.
  void SetComparisonMode(bool on) { m_bComparison = on; }
  bool IsComparisonMode() const { return m_bComparison; }

  // ---- the options' and scripts' setters ----
  void SetColorCorrectionEnabled(bool enabled);
  void EnableBloom(bool enabled) { m_bEnableBloom = enabled; }
  void EnableDOF(bool enabled) { m_bEnableDOF = enabled; }
  void EnableAO(bool enabled) { m_bEnableAO = enabled; }
  bool IsDOFEnabled() const { return m_bEnableDOF; }
  bool IsAOEnabled() const { return m_bEnableAO; }
  // A value (plane, factor) at once, or with a rate above 0 a transition towards it.
  void SetDOFFocalPlane(float plane, float rate);
  void SetDOFFactor(float factor, float rate);
  // A transition's value and rate, both finite; otherwise refused with a line naming the method.
  static bool CheckTransition(const char* method, float value, float rate);
  // One frame of the focal plane's and the factor's transitions.
  void StepTransitions();

  void SetEnableColorCorrectionCB(const Corvane::Variant* value, uint32_t element);
  template <int Field>
  void SetFloatCB(const Corvane::Variant* value, uint32_t element);
  void SetBloomPassesCB(const Corvane::Variant* value, uint32_t element);

  Corvane::Variant* SetRenderTargetFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RenderFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ResolveFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* TestPS3FN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* CopyComparisonFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RenderComparisonFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetDOFFocalPlaneFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetDOFFactorFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

  // ---- the lookup volume ----
  // The graded colour of c (channels 0..1) through the enabled layers in order.
  static Corvane::Vector3 GradeColour(const ColorCorrectionLayer* layers, const Corvane::Vector3& c);
  // Fills size^3 texels (blue, green, red, alpha bytes, x fastest, then y,
  // then z); texel (x, y, z) holds the grade of (x, y, z) / (size - 1), so
  // white stays white.
  static void FillLookup(const ColorCorrectionLayer* layers, uint8_t* texels, uint32_t size = LOOKUP_SIZE);
  const ColorCorrectionLayer& GetLayer(uint32_t index) const { return m_aLayers[index < LAYERS ? index : 0]; }
  const Corvane::TextureImage* GetLookupImage() const { return m_pLookupImage; }
  // How often the lookup volume was filled.
  uint32_t GetLookupBuilds() const { return m_uLookupBuilds; }

  float GetBloomThreshold() const { return m_fBloomThreshold; }
  float GetBloomFactor() const { return m_fBloomFactor; }
  float GetBloomIntensity() const { return m_fBloomIntensity; }
  float GetBloomSize() const { return m_fBloomSize; }
  int32_t GetBloomPasses() const { return m_iBloomPasses; }
  float GetDOFFocalPlane() const { return m_fDOFFocalPlane; }
  float GetDOFFactor() const { return m_fDOFFactor; }
  // Blur draws of the last frame's bloom.
  uint32_t GetLastBlurDraws() const { return m_uLastBlurDraws; }
  // The renderer's draws of the last Render (all passes).
  uint32_t GetLastPassDraws() const { return m_uLastPassDraws; }
  // A named target when it exists as a render texture; null otherwise.
  Corvane::RenderTexture* GetTarget(Target target);

  // Bloom passes as rendering uses them.
  static int32_t ClampBloomPasses(int32_t passes);

 private:
  bool TargetsReady(std::initializer_list<Target> targets);
  Corvane::DynamicTexture* GetLookupTexture();
  void UploadLookup();
  // Draws into target from here on, with the half texel of its size.
  void BindTarget(Corvane::RenderTexture* target);
  // The vertex stage's half texel, so that pixel centres sample texel
  // centres: of a target of that size, of the back buffer without one.
  void SetHalfTexel(uint32_t width = 0, uint32_t height = 0);
  // Draws picture over the back buffer's left half through the comparison shaders.
  void DrawComparison(Corvane::BaseTexture* picture);
  void DrawPass();
  bool BindPair(Corvane::Shader* vertex, Corvane::Shader* pixel, uint64_t pixelDefines);
  Corvane::Shader* GetShader(uint32_t index) const { return index < 10 ? m_apShaders[index] : nullptr; }

  bool m_bEnableBloom = false;
  bool m_bEnableColorCorrection = false;
  bool m_bEnableAO = false;
  bool m_bEnableDOF = false;
  float m_fBloomThreshold = 0.4f;
  float m_fBloomPersistence = 0.4f;
  int32_t m_iBloomPasses = 6;
  float m_fBloomFactor = 1.0f;
  float m_fBloomIntensity = 1.0f;
  float m_fBloomSize = 1.0f;
  float m_fDOFFocalPlane = 16.0f;
  float m_fDOFFactor = 0.0f;
  float m_fDOFFocalPlaneFactor = 1.0f;
  float m_fDOFScreenFactor = 1.0f;

  bool m_bInitialised = false;
  bool m_bFirstRender = true;
  // Resolve copied this frame's scene away (Render draws only then).
  bool m_bResolved = false;
  bool m_bComparison = false;
  Corvane::Shader* m_apShaders[10] = {};
  Corvane::NamedResourceRef<Corvane::RenderTexture> m_aTargets[TARGETS];
  Corvane::NamedResourceRef<Corvane::DynamicTexture> m_LookupRef;
  Corvane::TextureImage* m_pLookupImage = nullptr;
  Corvane::DynamicTexture* m_pLookupTexture = nullptr;
  ColorCorrectionLayer m_aLayers[LAYERS];
  float m_fFocalPlaneTarget = 0.0f, m_fFocalPlaneRate = 0.0f, m_fFactorTarget = 0.0f, m_fFactorRate = 0.0f;
  uint32_t m_uLookupBuilds = 0;
  bool m_bLookupUploaded = false;
  uint32_t m_uLastBlurDraws = 0;
  uint32_t m_uLastPassDraws = 0;
};
