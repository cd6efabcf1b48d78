// Small helpers the objective code shares.
#pragma once
#include <cstdint>

#include "engine/foundation/Application.h"
#include "engine/foundation/Math.h"
#include "engine/resources/Entity.h"
#include "game/logic/Objective.h"

namespace ObjectiveHelpers {

// This frame's time in seconds.
inline float FrameSeconds() {
  Corvane::Application* app = Corvane::Application::Get();
  return app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 1e-6) : 0.0f;
}

// Two 16-bit action parameters in one word, the first in the low half.
inline uint32_t Pack16(int32_t low, int32_t high) {
  return (static_cast<uint32_t>(low) & 0xFFFFu) | (static_cast<uint32_t>(high) & 0xFFFFu) << 16;
}

// The entity's yaw as an action heading: trunc(yaw x 127 / 360).
inline int32_t Heading(const Corvane::Entity* entity) {
  float yaw = 0.0f;
  Corvane::QuaternionToEuler(entity->GetRot(), nullptr, &yaw, nullptr);
  return static_cast<int32_t>(yaw * 127.0f / 360.0f);
}

// The target's object when it resolves to a T.
template <class T>
T* As(ObjectiveTarget& target) {
  return target.Resolve() ? dynamic_cast<T*>(target.GetHeld()) : nullptr;
}

}  // namespace ObjectiveHelpers
