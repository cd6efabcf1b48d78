// A game actor that polls a Lua condition at a set frequency while enabled
// and runs its script once, the first time the condition holds: the trigger
// then switches itself off, so it fires once per enabling. It runs on every
// peer. The condition and the script are separate chunks.
#pragma once
#include <cstdint>

#include "engine/foundation/String.h"
#include "engine/resources/GameActor.h"
#include "game/logic/TriggerScripting.h"

class ConditionTrigger : public TriggerScripting::ScriptedActor<Corvane::GameActor> {
  CV_CLASS(ConditionTrigger, Corvane::GameActor)
  CV_TYPE_NAME("ConditionTrigger")
  CV_MASTER(ConditionTrigger)

 public:
  const char* GetClassName() const override { return "ConditionTrigger"; }
  void RegisterProperties(const char* typeName) override;
  void Init() override;
  void Update() override;
  void onAddToScene() override;
  void Restart() override;


  // One update over seconds of unpaused play (Update calls it in GAME).
  void Step(float seconds);
  // Evaluates Condition with the trigger as this; true when it holds.
  bool EvaluateCondition();

  bool IsEnabled() const { return m_bEnabled; }
  void SetEnabled(bool enabled) { m_bEnabled = enabled; }
  float GetFrequency() const { return m_fFrequency; }
  float GetPollTimer() const { return m_fPollTimer; }
  const Corvane::String& GetCondition() const { return m_sCondition; }
  const Corvane::String& GetScript() const { return m_sScript; }
  // How many polls ran the condition, and how many fired the script.
  uint32_t GetPollCount() const { return m_uPolls; }
  uint32_t GetFireCount() const { return m_uFires; }

  // Property setters.
  void SetConditionCB(const Corvane::Variant* value, uint32_t element);
  void SetScriptCB(const Corvane::Variant* value, uint32_t element);

 private:

  bool m_bInitialState = false;
  bool m_bEnabled = false;
  float m_fFrequency = 1.0f;
  Corvane::String m_sCondition;
  Corvane::String m_sScript;

  // Both texts are set (rebuilt when one changes).
  bool m_bArmed = false;
  bool m_bSnippetStale = false;
  float m_fPollTimer = 0.0f;
  uint32_t m_uPolls = 0;
  uint32_t m_uFires = 0;
};
