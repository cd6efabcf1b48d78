/*
 * Turns frame time into spaced polls of a Lua expression and starts a script when one succeeds.
 * Update filters out frames that are paused, disabled or outside the game, then Step arms the
 * trigger, collects time, evaluates and fires. The text setters only store and mark the change, so
 * Step decides once, on its next call, whether both texts are present.
 */
#include "game/logic/ConditionTrigger.h"

#include "engine/foundation/ScriptHost.h"
#include "game/logic/TriggerScripting.h"

using namespace Corvane;

void ConditionTrigger::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Attributes"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "InitialState", CV_OFFSET(m_bInitialState), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Frequency", CV_OFFSET(m_fFrequency), 1));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Condition", CV_OFFSET(m_sCondition), 1,
                                          MakeSetter(&ConditionTrigger::SetConditionCB)));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Script", CV_OFFSET(m_sScript), 1,
                                          MakeSetter(&ConditionTrigger::SetScriptCB)));
  RegisterSetCamera(typeName);
}

void ConditionTrigger::Init() {
  GameActor::Init();
  m_bArmed = false;
  m_bSnippetStale = false;
  m_fPollTimer = 0.0f;
}

void ConditionTrigger::SetConditionCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_sCondition = value->ToString();
  m_bSnippetStale = true;
}

void ConditionTrigger::SetScriptCB(const Variant* value, uint32_t) {
  if (!value) return;
  m_sScript = value->ToString();
  m_bSnippetStale = true;
}

void ConditionTrigger::onAddToScene() {
  GameActor::onAddToScene();
  Restart();
}

void ConditionTrigger::Restart() {
  GameActor::Restart();
  // onAddToScene comes through here too, so InitialState decides how the trigger starts, whatever
  // Enabled held before.
  m_bEnabled = m_bInitialState;
}

void ConditionTrigger::Update() {
  if (!TriggerScripting::InGame()) return;
  GameActor::Update();
  if (!m_bEnabled || TriggerScripting::GamePaused()) return;
  Step(static_cast<float>(static_cast<double>(TriggerScripting::FrameMicroseconds()) * 0.000001));
}

void ConditionTrigger::Step(float seconds) {
  if (m_bSnippetStale) {
    // Both texts are needed: with either one empty no time is collected and nothing is polled.
    m_bArmed = !m_sCondition.IsEmpty() && !m_sScript.IsEmpty();
    m_bSnippetStale = false;
  }
  if (!m_bArmed) return;
  m_fPollTimer += seconds;
  // Frequency is the gap between polls in seconds, not a rate. The timer restarts from 0 and drops
  // the excess: with a Frequency of 1.0 and frames of 0.4 s, polls come every 1.2 s.
  if (!(m_fPollTimer > m_fFrequency)) return;
  m_fPollTimer = 0.0f;
  ++m_uPolls;
  if (!EvaluateCondition()) return;
  ++m_uFires;
  // The script runs as a coroutine (it may sleep); then the trigger is spent
  // until something enables it again.
  if (IScriptHost* host = GetScriptHost()) host->RunString(m_sScript.c_str(), this, 1, 0.0f);
  m_bEnabled = false;
}

bool ConditionTrigger::EvaluateCondition() {
  IScriptHost* host = GetScriptHost();
  if (!host || m_sCondition.IsEmpty()) return false;
  // The condition is a chunk of its own: an expression, never statements.
  Variant result;
  if (!host->EvaluateExpression(result, m_sCondition.c_str(), this)) return false;
  // Lua's truth: nil and false fail, every other value holds.
  if (result.GetType() == PT_VOID || result.GetType() == PT_NONE) return false;
  if (result.GetType() == PT_BOOL) return result.ToBool();
  if (result.GetType() == PT_OBJECT) return result.ToObject() != nullptr;
  // Numbers and strings hold whatever their value, so a condition that yields 0 or an empty string
  // still fires.
  return true;
}
