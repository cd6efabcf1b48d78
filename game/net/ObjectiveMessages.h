// The objectives' messages between peers: message 133, the host's list of the
// run's objectives, and game event 11, an objective's or the mission's change.
// Sending goes through the network manager to every peer (nothing goes out
// offline); receiving takes them only from the host, on a client, bounded by
// the objectives registered here. The mission's end goes on to the achievements.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "game/logic/ObjectiveServices.h"

class ObjectiveMessages : public IObjectiveMessages {
 public:
  static constexpr uint8_t ID_GAME_EVENT = 126;
  static constexpr uint8_t ID_ACTIVE_OBJECTIVES = 133;
  static constexpr int32_t EVENT_OBJECTIVE = 11;
  // Byte 126, the event in 32 bits, then the second value and the word as the
  // high and low halves of a 64-bit value (big-endian).
  static constexpr size_t EVENT_SIZE = 13;

  // A fresh service in the slot (the one before it goes).
  static void Install();
  static void Uninstall();
  static ObjectiveMessages* Get();

  // IObjectiveMessages.
  void SendActiveObjectives(const std::vector<int32_t>& ids) override;
  void SendObjectiveEvent(uint32_t word) override;
  void OnMissionCompleted(bool won) override;

  // Byte 133, a 32-bit count, count 16-bit ids (big-endian).
  static std::vector<uint8_t> PackActiveObjectives(const std::vector<int32_t>& ids);
  static std::vector<uint8_t> PackObjectiveEvent(uint32_t word, int32_t second);
  // The readers: false for a message of the wrong kind, short or long, or
  // with more ids than maxCount.
  static bool ReadActiveObjectives(const uint8_t* bytes, size_t size, size_t maxCount, std::vector<int32_t>& ids);
  static bool ReadObjectiveEvent(const uint8_t* bytes, size_t size, uint32_t& word, int32_t& second);

  // A received message from peer sender (0 is the host), applied on a client
  // through the objective system; refused, with a logged error, otherwise.
  static bool ReceiveActiveObjectives(int32_t sender, const uint8_t* bytes, size_t size);
  static bool ReceiveObjectiveEvent(int32_t sender, const uint8_t* bytes, size_t size);
};
