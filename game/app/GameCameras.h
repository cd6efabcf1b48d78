// The game's side of the gameplay cameras: "GameCam", the game camera node
// and the ultra camera node; which player the cameras follow; and the switch
// between the top-down view and a cut-scene path. The cameras are the game
// object's once it has made them (else those named in the current scene, as
// the camera demo makes them); the followed player is the local one (network
// id 1 before any is registered); the camera runs its own per-frame step.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/resources/GameCameraHost.h"
#include "game/app/ActorCameraPaths.h"

namespace Corvane {
class Scene;
class UltraCameraNode;
}  // namespace Corvane

class GameCameras : public Corvane::IGameCameraHost, public ActorCameraPaths::ICameraSwitch {
 public:
  static constexpr const char* CAMERA_NAME = "GameCam";
  static constexpr const char* GAME_NODE_NAME = "GameCameraNode";
  static constexpr const char* ULTRA_NODE_NAME = "UltraCameraNode";

  // The process's cameras, installed as the cameras' host.
  static GameCameras& Get();
  static void Install();
  static void Uninstall();

  // Makes the three cameras in the main scene where they are missing, makes
  // "GameCam" the active camera and cuts to the game camera node.
  void Start();
  void SetFollowedNetworkID(int32_t id) { m_iFollowedNetworkID = id; }

  // IGameCameraHost: the cameras are found by name in the current scene.
  Corvane::GameCamera* GetGameCamera() override;
  Corvane::CameraNode* GetDefaultCameraNode() override;
  int32_t GetFollowedNetworkID() override;
  int32_t GetGameType() override { return 0; }
  bool FollowedSlotHasCreature() override { return false; }
  std::vector<Corvane::WatchedPlayer> GetWatchablePlayers() override { return {}; }
  void ShowNotice(const std::string& text, float seconds) override;
  bool DrivesGameCamera() override { return false; }

  // ActorCameraPaths::ICameraSwitch.
  void ShowActorPath(Corvane::CameraPathInstance* instance, Corvane::PluginNode* actor, float blend) override;
  void ShowDefaultCamera(float blend) override;
  void ClearActorPath() override;

 private:
  Corvane::UltraCameraNode* UltraNode();

  int32_t m_iFollowedNetworkID = 1;
};
