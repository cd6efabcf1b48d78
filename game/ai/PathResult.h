// One searched path: up to 63 eight-direction steps over the path grid from a
// start point, with the flags and stamps the AI manager's scheduling keeps.
#pragma once
#include <cstdint>

struct PathResult {
  static constexpr int32_t MAX_STEPS = 63;

  uint8_t bSearchNow = 1;     // a search is wanted at once
  uint8_t bNoUsablePath = 0;  // the stored path must not be followed
  int32_t iStepCount = 0;
  uint8_t aDirections[64] = {};
  uint64_t uLastSearch = 0;  // AI clock microseconds of the last attempt
  float fStepLength = 1.0f;
  float fPriority = 0.0f;
  float fLength = 0.0f;
  float fStartX = 0.0f, fStartZ = 0.0f;
  float fEndX = 0.0f, fEndZ = 0.0f;
};

// A path record owned by one of the AI manager's request slots.
using PathRequest = PathResult;

// A behaviour's own path, searched by the AI manager's path task from a queue
// instead of at once: a crowd that asks in one frame is served over several.
class IQueuedPathSearch {
 public:
  virtual ~IQueuedPathSearch() = default;
  // The search itself, on the path task's thread.
  virtual void RunQueuedSearch() = 0;
};
