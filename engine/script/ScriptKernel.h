// The script kernel: its script methods are the global functions of every
// script (the global table is bound to it), and it is the default `this`.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/PluginNode.h"

namespace Corvane {

class ScriptKernel : public PluginNode {
  CV_CLASS(ScriptKernel, PluginNode)
  CV_TYPE_NAME("ScriptKernel")
  CV_SINGLETON()

 public:
  ScriptKernel();
  ~ScriptKernel() override;

  const char* GetClassName() const override { return "ScriptKernelBase"; }
  void RegisterProperties(const char* typeName) override;

  // The process-wide kernel (set by construction).
  static ScriptKernel* Get();

  int32_t GetRandSeed() const { return m_iRandSeed; }
  void SetRandSeed(int32_t seed) { m_iRandSeed = seed; }
  // Advances the generator state once and answers the new state.
  int32_t NextRandState();

  Variant* SleepFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* DoFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* DelayFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* DoFileFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* PrintFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* SetLogLevelFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* RandFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* RandWithSeedFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* KernelHelpFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* Vector2FN(Variant* result, uint32_t argc, Variant* argv);
  Variant* Vector3FN(Variant* result, uint32_t argc, Variant* argv);
  Variant* Vector4FN(Variant* result, uint32_t argc, Variant* argv);
  Variant* QuaternionFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* AngleFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* StructFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetYawFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetPitchFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* GetRollFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* LerpFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* LerpNFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* DebugMemoryFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ListSingletonsFN(Variant* result, uint32_t argc, Variant* argv);
  Variant* ListPluginsFN(Variant* result, uint32_t argc, Variant* argv);

 private:
  Variant* Lerp(Variant* result, uint32_t argc, Variant* argv, bool clamp);

  int32_t m_iRandSeed = 1;
};

// source + (destination - source) * t per component, not normalised; the
// whole result is negated when the two inputs point into opposite halves.
void QuaternionLerp(Quaternion& out, const Quaternion& destination, float t, const Quaternion& source);

}  // namespace Corvane
