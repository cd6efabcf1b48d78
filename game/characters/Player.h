// The character a player slot controls. The game camera follows it through
// its camera side (input device, aim point, target, zoom).
#pragma once
#include <cstdint>

#include "engine/resources/GameCameraHost.h"
#include "game/characters/Character.h"

struct PlayerSlot;

class Player : public Character, public Corvane::ICameraPlayer {
  CV_CLASS(Player, Character)
  CV_TYPE_NAME("Player")
  CV_MASTER(Player)

 public:
  const char* GetClassName() const override { return "Player"; }
  bool IsPlayer() const override { return true; }
  Corvane::ICameraPlayer* AsCameraPlayer() override { return this; }

  // Which device drives the player: pads 0-3, the keyboard and mouse 4.
  static void SetInputSource(Player* player, uint8_t device);
  void SetSlot(PlayerSlot* slot) { m_pSlot = slot; }
  PlayerSlot* GetSlot() const { return m_pSlot; }

  // ICameraPlayer.
  uint8_t GetInputDevice() const override { return m_uInputDevice; }
  // Until mouse aiming comes, the point the player stands on.
  Corvane::Vector3 GetMouseAimPoint() const override;
  // The stored target point; before any, where the player stands.
  Corvane::Vector3 GetTargetPos() const override;
  float GetCameraZoomFactor() const override { return 1.0f; }

  // The stored target point; a non-finite point is refused (false, logged).
  bool SetTargetPos(const Corvane::Vector3& target);

 private:
  PlayerSlot* m_pSlot = nullptr;
  uint8_t m_uInputDevice = DEVICE_KEYBOARD_MOUSE;
  Corvane::Vector3 m_vTargetPos;
  bool m_bTargetSet = false;
};
