// What the game renderer asks of the effects' post-process chain, which lives
// above it (see GameMenus.h for how game/app reaches the libraries above it).
// The chain installs itself when made; while none is installed the scene is
// drawn on the back buffer without effects.
#pragma once
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {
class RenderTexture;
}

class IGamePostProcess {
 public:
  // The depth pre-pass targets.
  static constexpr const char* COLOR_DEPTH_NAME = "PP/ColorDepth";
  static constexpr const char* DEPTH_NAME = "PP/Depth";

  virtual ~IGamePostProcess() = default;
  // The depth pre-pass targets, found again by name when deleted; null when missing.
  virtual Corvane::RenderTexture* GetColorDepthTarget() = 0;
  virtual Corvane::RenderTexture* GetDepthTarget() = 0;
  virtual bool IsBloomEnabled() const = 0;
  virtual bool IsColorCorrectionEnabled() const = 0;
  // Whether an effect reads the depth the pre-pass wrote (depth of field, ambient occlusion).
  virtual bool ReadsSceneDepth() const = 0;
  // Chooses where the scene is drawn (the back buffer while no effect is on).
  virtual void InvokeSetRenderTarget() = 0;
  // Makes the chain's scene target current; false when the scene stays where it is.
  virtual bool BeginSceneTarget() = 0;
  // The chain's passes over the drawn scene.
  virtual void RenderEffects() = 0;
};

inline IGamePostProcess* GetGamePostProcess() { return Corvane::ServiceSlot<IGamePostProcess>::Get(); }
