/*
 * Runs a camera path's event texts as script for one character, and ends the path instance an
 * action keeps in Handle1.
 */
#include "game/characters/actions/CameraEvents.h"

#include "engine/foundation/PluginNode.h"
#include "engine/foundation/ScriptHost.h"
#include "game/characters/actions/ActionRunner.h"

namespace Actions {

CameraEventListener::CameraEventListener(Corvane::PluginNode* character) : m_pCharacter(character) {
  if (m_pCharacter) m_pCharacter->AddRef();
}

CameraEventListener::~CameraEventListener() {
  if (m_pCharacter) m_pCharacter->Release();
}

void CameraEventListener::OnEvent(const char* text) {
  Corvane::IScriptHost* host = Corvane::GetScriptHost();
  // The counted reference keeps the object valid for this check, so an event that comes after the
  // character's deletion is dropped.
  if (!host || !text || !m_pCharacter || m_pCharacter->IsDeleted()) return;
  host->RunString(text, m_pCharacter, 1, 0.0f);
}

void EndActionCamera(ActionRunner& runner, RunningAction& entry) {
  if (!entry.Handle1) return;
  if (ActionRunner::IOwner* owner = runner.GetCallbacks()) owner->EndActionCameraPath(entry.Handle1);
  // Cleared so that a second call does nothing.
  entry.Handle1 = nullptr;
}

}  // namespace Actions
