/*
 * Runs a script on a repeating timer, counted in whole microseconds of unpaused play. Update holds
 * back frames outside the game, on a network client, while disabled or while paused, and passes
 * the rest to Step, which adds them up and runs the script at the threshold. SetTimerThresholdCB
 * sets the threshold in seconds and in microseconds together, so both stay in step.
 */
#include "game/logic/TimerTrigger.h"

#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/foundation/ScriptHost.h"
#include "engine/resources/NetworkSession.h"
#include "game/logic/TriggerScripting.h"

using namespace Corvane;

namespace {

uint64_t ToMicroseconds(float seconds) { return static_cast<uint64_t>(static_cast<double>(seconds) * 1000000.0); }

// Timers are the deciding peer's: a connected client that does not host runs none.
bool IsNetworkClient() {
  INetworkSession* session = GetNetworkSession();
  // With no session the answer is false, so a game without networking runs its timers.
  return session && session->IsConnectedClient() && !session->IsHost();
}

}  // namespace

void TimerTrigger::RegisterProperties(const char* typeName) {
  GameActor::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo::Group("Attributes"));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "InitialState", CV_OFFSET(m_bInitialState), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Enabled", CV_OFFSET(m_bEnabled), 1));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Script", CV_OFFSET(m_sScript), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_FLOAT, "InitialTimerThreshold", CV_OFFSET(m_fInitialTimerThreshold), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "TimerThreshold", CV_OFFSET(m_fTimerThreshold), 1,
                                          MakeSetter(&TimerTrigger::SetTimerThresholdCB)));
  RegisterFunction(typeName, FunctionInfo("()", "Restart", "VOID", 0, MakeHandler(&TimerTrigger::RestartFN)));
  RegisterSetCamera(typeName);
}

void TimerTrigger::Init() {
  GameActor::Init();
  m_uElapsed = 0;
}

void TimerTrigger::SetTimerThresholdCB(const Variant* value, uint32_t) {
  if (!value) return;
  const float seconds = value->ToFloat();
  // A period must be a time: a negative or endless one would wrap the microsecond count.
  if (!std::isfinite(seconds) || seconds < 0.0f || seconds > 1.0e9f) {
    CV_LOG(LOG_ERROR, "TimerTrigger::SetTimerThresholdCB->ERROR: %s", "%s", "The threshold is not a time in seconds");
    return;
  }
  // A refused value has returned above and leaves the former threshold in force. At the upper
  // limit, 1.0e9 seconds make 1.0e15 microseconds, which 64 bits hold easily.
  m_fTimerThreshold = seconds;
  m_uThreshold = ToMicroseconds(seconds);
}

void TimerTrigger::ApplyInitialThreshold() {
  const Variant value(m_fInitialTimerThreshold);
  SetTimerThresholdCB(&value, 0);
}

void TimerTrigger::onAddToScene() {
  GameActor::onAddToScene();
  m_uElapsed = 0;
  ApplyInitialThreshold();
}

void TimerTrigger::Restart() {
  GameActor::Restart();
  // Restart puts the switch back to InitialState, which onAddToScene doesn't do. The run count
  // m_uRuns is kept through both.
  m_bEnabled = m_bInitialState;
  m_uElapsed = 0;
  ApplyInitialThreshold();
}

void TimerTrigger::Update() {
  if (!TriggerScripting::InGame() || IsNetworkClient()) return;
  GameActor::Update();
  if (!m_bEnabled || TriggerScripting::GamePaused()) return;
  Step(TriggerScripting::FrameMicroseconds());
}

void TimerTrigger::Step(uint64_t frameMicroseconds) {
  m_uElapsed += frameMicroseconds;
  if (m_uElapsed < m_uThreshold) return;
  // Time past the threshold is dropped, not carried over: with a threshold of 1000000 and frames
  // of 300000 the script runs on the fourth frame, at 1200000, and the next count starts from 0.
  // One step runs it once at most. The reset comes before the script, so a script that calls
  // Restart finds the count already cleared.
  m_uElapsed = 0;
  ++m_uRuns;
  if (IScriptHost* host = GetScriptHost()) host->RunString(m_sScript.c_str(), this, 1, 0.0f);
}

Variant* TimerTrigger::RestartFN(Variant* result, uint32_t, Variant*) {
  Restart();
  *result = Variant(int32_t(0));
  return result;
}
