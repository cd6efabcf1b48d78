// Small helpers the action handlers share: playing the entry's animation,
// its length, headings and parameter words.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "game/characters/actions/ActionData.h"
#include "game/characters/actions/ActionRunner.h"

namespace Actions {

constexpr const char* SPINE_BONE = "Bip01 Spine1";

inline bool IsBossType(int32_t type) { return type == 28 || type == 30 || type == 33 || type == 34 || type == 35; }
inline bool IsPlayerCreatureType(int32_t type) { return static_cast<uint32_t>(type) <= 3; }

// PlayAnimation of the entry's animation with the action's channel, blend and loop.
inline void PlayEntryAnimation(ActionRunner& runner, const RunningAction& entry) {
  const ActionData& d = *entry.Data;
  runner.GetCallbacks()->PlayActionAnimation(d.Channel, d.GetAnimation(entry.AnimIndex), d.BlendTime, d.LoopedAnim,
                                             entry.AuxTime);
}

// Runs the entry's action script, when it has one.
inline void RunEntryScript(ActionRunner& runner, const RunningAction& entry) {
  if (!entry.Data->Script.IsEmpty()) runner.GetCallbacks()->RunActionScript(entry.Data->Script.c_str());
}

// Length of the entry's animation; 0 when the index has none.
inline float EntryAnimationLength(ActionRunner& runner, const RunningAction& entry) {
  const int32_t animation = entry.Data->GetAnimation(entry.AnimIndex);
  return animation >= 0 ? runner.GetCallbacks()->GetActionAnimationLength(animation) : 0.0f;
}

// The usual start: play the entry's animation and run for its length.
inline bool StartWithAnimation(ActionRunner& runner, RunningAction& entry) {
  PlayEntryAnimation(runner, entry);
  entry.Duration = EntryAnimationLength(runner, entry);
  entry.Time = 0.0f;
  entry.Phase = PHASE_RUNNING;
  return true;
}

inline Corvane::Vector2 DirectionOfHeading(float degrees) {
  const float r = degrees * 0.017453292f;
  return Corvane::Vector2(std::sin(r), std::cos(r));
}

inline uint32_t FloatWord(float value) {
  uint32_t word;
  std::memcpy(&word, &value, sizeof(word));
  return word;
}

inline float WordFloat(uint32_t word) {
  float value;
  std::memcpy(&value, &word, sizeof(value));
  return value;
}

// A word read as a float, 0 when it is not a finite number.
inline float FiniteWord(uint32_t word) {
  const float value = WordFloat(word);
  return std::isfinite(value) ? value : 0.0f;
}

}  // namespace Actions
