// The objectives' messages kept as they would go out, in the place of the
// program's sender while attached: the program's registration installs its
// own at start-up, so a test attaches this one once the program runs.
// Receiving and the mission's end work as the program's do.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/ServiceSlot.h"
#include "game/net/ObjectiveMessages.h"

namespace CorvaneTest {

class RecordingObjectiveMessages final : public ObjectiveMessages {
 public:
  ~RecordingObjectiveMessages() override { Detach(); }
  void Attach() { Corvane::ServiceSlot<IObjectiveMessages>::Set(this); }
  void Detach() { Corvane::ServiceSlot<IObjectiveMessages>::Clear(this); }
  bool IsAttached() const { return GetObjectiveMessages() == this; }

  void SendActiveObjectives(const std::vector<int32_t>& ids) override { sent.push_back(PackActiveObjectives(ids)); }
  void SendObjectiveEvent(uint32_t word) override { sent.push_back(PackObjectiveEvent(word, 0)); }

  // The objective events among the kept messages, as event words.
  std::vector<uint32_t> EventWords() const {
    std::vector<uint32_t> words;
    for (const std::vector<uint8_t>& bytes : sent) {
      uint32_t word = 0;
      int32_t second = 0;
      if (ReadObjectiveEvent(bytes.data(), bytes.size(), word, second)) words.push_back(word);
    }
    return words;
  }

  std::vector<std::vector<uint8_t>> sent;
};

}  // namespace CorvaneTest
