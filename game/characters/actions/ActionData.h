// One action of one creature type: its id, its priority and couples, the
// factors it applies while running, its animations and the eight parameters
// its handler reads. Written by the game's scripts through the actions manager.
#pragma once
#include <cstdint>

#include "engine/foundation/PluginNode.h"

namespace Actions {

class ActionData : public Corvane::PluginNode {
  CV_CLASS(ActionData, Corvane::PluginNode)
  CV_TYPE_NAME("ActionData")
  CV_MASTER(ActionData)

 public:
  static constexpr int32_t PARAMS = 8;
  static constexpr int32_t MAX_ANIMATIONS = 8;

  ActionData() = default;
  const char* GetClassName() const override { return "ActionData"; }
  void RegisterProperties(const char* typeName) override;

  Corvane::Variant* AddAnimationFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetParamFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* AddCoupleFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* RemoveCoupleFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* SetCouplesFlagsFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  Corvane::Variant* ClearCouplesFlagsFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);

  // The animation id at index, or -1.
  int32_t GetAnimation(int32_t index) const {
    return index >= 0 && index < AnimationCount ? Animations[index] : -1;
  }
  uint64_t Bit() const { return Id >= 0 && Id < 64 ? uint64_t(1) << Id : 0; }

  float Params[PARAMS] = {};
  int32_t Animations[MAX_ANIMATIONS] = {};
  int32_t Id = -1;
  uint64_t Couples = 0;
  int16_t AnimationCount = 0;

  // Reflected.
  float Cooldown = 0.0f;
  float HitFactor = 1.0f;
  float TranslationFactor = 1.0f;
  float RotationFactor = 1.0f;
  float BlendTime = 0.0f;
  int32_t Priority = 0;
  int32_t Channel = 0;
  bool LoopedAnim = false;
  bool RepelEnabled = true;
  bool Refreshable = false;
  bool Continuous = false;
  bool Queueable = false;
  Corvane::String Script;
};

}  // namespace Actions
