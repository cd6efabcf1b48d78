// What the gameplay cameras need of the game and of the player they follow,
// which live above them: the game installs its host; players hand out their
// camera side through GameActor::AsCameraPlayer. Without a host the game
// camera has no default node and follows nobody.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class CameraNode;
class Entity;
class GameCamera;

// A player character as the game camera node follows it.
class ICameraPlayer {
 public:
  // Input devices: pads 0 to 3, the keyboard and mouse 4.
  static constexpr uint8_t DEVICE_KEYBOARD_MOUSE = 4;

  virtual ~ICameraPlayer() = default;
  virtual uint8_t GetInputDevice() const = 0;
  virtual Vector3 GetMouseAimPoint() const = 0;
  // The locked target's position, else the last stored target point.
  virtual Vector3 GetTargetPos() const = 0;
  // The "CameraZoomFactor" of the weapon held; 1 without one.
  virtual float GetCameraZoomFactor() const = 0;
};

// A player slot the spectator view can watch.
struct WatchedPlayer {
  Entity* pCharacter = nullptr;
  std::string sName;
};

class IGameCameraHost {
 public:
  virtual ~IGameCameraHost() = default;
  // The gameplay camera "GameCam" and the game camera node the game keeps.
  virtual GameCamera* GetGameCamera() = 0;
  virtual CameraNode* GetDefaultCameraNode() = 0;
  // The network id of the player the cameras follow.
  virtual int32_t GetFollowedNetworkID() = 0;
  // 1 for the game type that has a spectator view.
  virtual int32_t GetGameType() = 0;
  // Whether the followed player's slot still has a creature.
  virtual bool FollowedSlotHasCreature() = 0;
  // The used slots that have a creature, in slot order.
  virtual std::vector<WatchedPlayer> GetWatchablePlayers() = 0;
  virtual void ShowNotice(const std::string& text, float seconds) = 0;
  // Whether the game (or its local player) runs the camera's per-frame step;
  // otherwise the camera runs it from its own update.
  virtual bool DrivesGameCamera() = 0;
};

inline IGameCameraHost* GetGameCameraHost() { return ServiceSlot<IGameCameraHost>::Get(); }
inline void SetGameCameraHost(IGameCameraHost* host) { ServiceSlot<IGameCameraHost>::Set(host); }

}  // namespace Corvane
