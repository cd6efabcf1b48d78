// One of the game's four player slots: who plays it (input device, network
// peer), its character choice, team and look, lives, and the counters of the
// match. A slot is free while its creature type is '$'.
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"

namespace Corvane {
class PluginNode;
}

struct PeerGuid {
  uint64_t uValue = ~uint64_t(0);
  uint16_t uSystemIndex = 0xFFFF;
  bool IsUnassigned() const { return uValue == ~uint64_t(0) && uSystemIndex == 0xFFFF; }
};

struct PlayerSlot {
  static constexpr uint8_t FREE = '$';
  static constexpr uint8_t KEYBOARD_AND_MOUSE = 4;

  uint8_t uInputDevice = KEYBOARD_AND_MOUSE;
  int8_t iTeam = 0;
  int8_t iModelVariation = 0;
  uint8_t uCreatureType = FREE;
  uint8_t uLives = 3;
  int32_t iKills = 0;
  int32_t iCombo = 0;
  int32_t iShownCombo = 0;
  uint64_t uLastKillTime = 0;
  uint64_t uFirstKillTime = 0;
  int32_t iScore = 0;
  float fUltraCharge = 0.0f;
  Corvane::PluginNode* pCharacter = nullptr;  // one reference held
  PeerGuid Peer;

  bool IsOccupied() const { return uCreatureType != FREE; }
  // The character while it is there and not deleted.
  Corvane::PluginNode* GetCharacter() const;

  // A kill credited to the slot (counted on the local player's peer only);
  // kills within the kill-combo time of the last one run a combo.
  void AddKill();
  // Once the combo window has passed: combo squared times "ComboPointsFactor" in points.
  void FinishCombo();
  // Points for the local player's slot.
  void AddScore(int32_t points);
  // Ultra charge, 0 to 100; reaching 100 shows and says that the ultra attack is ready.
  void AddUltraCharge(float amount);
};

// Where the party is, for the camera and scripts.
struct PartyRecord {
  Corvane::Vector3 vPosition;
  Corvane::Vector3 aLastPositions[4];
  Corvane::Vector3 vCenter;
  Corvane::Vector3 vPreviousCenter;
  float fFacingX = 0.0f;
  float fFacingZ = 0.0f;
  bool abPositionKnown[4] = {};
  bool bValid = false;
  bool bEverValid = false;
};
