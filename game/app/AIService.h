// What the game object asks of the AI: its master switch (on at every match
// start) and the level restart's reset of this frame's path searches. The AI
// manager fills the slot at construction.
#pragma once

#include "engine/foundation/ServiceSlot.h"

class IAIService {
 public:
  virtual ~IAIService() = default;
  virtual void SetEnabled(bool enabled) = 0;
  virtual bool IsEnabled() const = 0;
  // No more path searches in this frame.
  virtual void ResetFrameSearches() = 0;
};

inline IAIService* GetAIService() { return Corvane::ServiceSlot<IAIService>::Get(); }
