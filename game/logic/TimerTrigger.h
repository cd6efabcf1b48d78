// A game actor that runs its script each time its timer reaches a threshold,
// while enabled, on the deciding peer only (never on a network client).
#pragma once
#include <cstdint>

#include "engine/foundation/String.h"
#include "engine/resources/GameActor.h"
#include "game/logic/TriggerScripting.h"

class TimerTrigger : public TriggerScripting::ScriptedActor<Corvane::GameActor> {
  CV_CLASS(TimerTrigger, Corvane::GameActor)
  CV_TYPE_NAME("TimerTrigger")
  CV_MASTER(TimerTrigger)

 public:
  const char* GetClassName() const override { return "TimerTrigger"; }
  void RegisterProperties(const char* typeName) override;
  void Init() override;
  void Update() override;
  void onAddToScene() override;
  void Restart() override;


  // One update over a frame of unpaused play in microseconds (Update calls it
  // in GAME, off network clients).
  void Step(uint64_t frameMicroseconds);

  bool IsEnabled() const { return m_bEnabled; }
  void SetEnabled(bool enabled) { m_bEnabled = enabled; }
  float GetTimerThreshold() const { return m_fTimerThreshold; }
  uint64_t GetElapsedMicroseconds() const { return m_uElapsed; }
  uint64_t GetThresholdMicroseconds() const { return m_uThreshold; }
  uint32_t GetRunCount() const { return m_uRuns; }

  // Property setters.
  void SetTimerThresholdCB(const Corvane::Variant* value, uint32_t element);

 private:
  Corvane::Variant* RestartFN(Corvane::Variant* result, uint32_t argc, Corvane::Variant* argv);
  void ApplyInitialThreshold();

  bool m_bInitialState = false;
  bool m_bEnabled = false;
  Corvane::String m_sScript;
  float m_fInitialTimerThreshold = 1.0f;
  float m_fTimerThreshold = 1.0f;

  uint64_t m_uElapsed = 0;
  uint64_t m_uThreshold = 1000000;
  uint32_t m_uRuns = 0;
};
