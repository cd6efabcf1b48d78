// Feeds arbitrary bytes to the readers of the objectives' messages: the
// host's list of the run's objectives (133) and an objective event (126,
// event 11). A message taken holds no more ids than the bound and is exactly
// what packing its values again gives; anything else is refused.
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "game/net/ObjectiveMessages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte bounds the list, as the objectives registered on a client do.
  const size_t bound = data[0];
  const uint8_t* bytes = data + 1;
  const size_t length = size - 1;
  std::vector<int32_t> ids;
  if (ObjectiveMessages::ReadActiveObjectives(bytes, length, bound, ids)) {
    if (ids.size() > bound) std::abort();
    const std::vector<uint8_t> again = ObjectiveMessages::PackActiveObjectives(ids);
    if (again.size() != length || !std::equal(again.begin(), again.end(), bytes)) std::abort();
    for (int32_t id : ids)
      if (id < 0 || id > 0xFFFF) std::abort();
  }
  uint32_t word = 0;
  int32_t second = 0;
  if (ObjectiveMessages::ReadObjectiveEvent(bytes, length, word, second)) {
    const std::vector<uint8_t> again = ObjectiveMessages::PackObjectiveEvent(word, second);
    if (again.size() != length || !std::equal(again.begin(), again.end(), bytes)) std::abort();
  }
  return 0;
}
