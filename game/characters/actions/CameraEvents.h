// The camera-path event listener of actions: each event text of the path
// runs as script with the acting character as this.
#pragma once
#include "engine/resources/CameraPath.h"

namespace Corvane {
class PluginNode;
}

namespace Actions {

class ActionRunner;
struct RunningAction;

class CameraEventListener : public Corvane::CameraPathEventListener {
 public:
  // Holds a counted reference of the character.
  explicit CameraEventListener(Corvane::PluginNode* character);
  ~CameraEventListener() override;
  void OnEvent(const char* text) override;

 private:
  Corvane::PluginNode* m_pCharacter;
};

// The camera end callback: ends the camera path instance in Handle1.
void EndActionCamera(ActionRunner& runner, RunningAction& entry);

}  // namespace Actions
