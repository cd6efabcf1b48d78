// What the menus ask of the achievements and statistics (the online service
// fills it with its achievements manager; without one nothing is stored and
// no mission counts as completed).
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

class IAchievements {
 public:
  virtual ~IAchievements() = default;
  // The achievement of that name ("Achievement/Recruiter") completed and the
  // store asked for; false when there is no such achievement.
  virtual bool CompleteAchievement(const char* name) = 0;
  // Mission n (from 0) has a best score above 0: the statistic
  // "Stat/Score/Mission_%u" with n + 1.
  virtual bool HasMissionScore(uint32_t mission) const = 0;
};

inline IAchievements* GetAchievements() { return Corvane::ServiceSlot<IAchievements>::Get(); }
