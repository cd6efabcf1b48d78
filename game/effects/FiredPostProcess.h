// The game's post-process chain, filed under the engine's post-process name.
// What stands is what the game renderer's frame asks of it: the targets of
// the depth pre-pass ("PP/ColorDepth", "PP/Depth"), the bloom and
// colour-correction switches, and the three steps of the frame (choose the
// scene target, bind it, run the effects). With every effect off the scene
// stays on the back buffer and the steps draw nothing; the effects themselves
// come with the visual effects.
#pragma once
#include <cstdint>

#include "engine/render/PostProcess.h"
#include "engine/render/RenderTexture.h"
#include "engine/resources/ObjectRef.h"
#include "game/app/GamePostProcess.h"

// Installs itself as the game renderer's chain while it lives.
class FiredPostProcess : public Corvane::PostProcess, public IGamePostProcess {
  CV_CLASS(FiredPostProcess, Corvane::PostProcess)
  CV_SINGLETON()

 public:
  FiredPostProcess();
  ~FiredPostProcess() override;

  // The chain when the game's is the process's post process.
  static FiredPostProcess* Get();

  const char* GetClassName() const override { return "FiredPostProcess"; }
  void RegisterProperties(const char* typeName) override;
  void onPreUninit() override;

  // The depth pre-pass targets, found again by name when deleted; null when missing.
  Corvane::RenderTexture* GetColorDepthTarget() override;
  Corvane::RenderTexture* GetDepthTarget() override;
  bool IsBloomEnabled() const override { return m_bEnableBloom; }
  bool IsColorCorrectionEnabled() const override { return m_bEnableColorCorrection; }
  // Whether any effect needs the scene drawn into the chain's own target.
  bool NeedsSceneTarget() const { return m_bEnableBloom || m_bEnableColorCorrection; }

  // Chooses where the scene is drawn (the back buffer while no effect is on).
  void InvokeSetRenderTarget() override;
  // Makes the chain's scene target current; false when the scene stays where it is.
  bool BeginSceneTarget() override;
  // The chain's passes over the drawn scene.
  void RenderEffects() override;

 private:
  Corvane::NamedResourceRef<Corvane::RenderTexture> m_ColorDepth;
  Corvane::NamedResourceRef<Corvane::RenderTexture> m_Depth;
  bool m_bEnableBloom = false;
  bool m_bEnableColorCorrection = false;
};
