// What the renderer's materials and shaders ask of the game application, which
// lives above the engine: the game registers its implementation at start-up.
// Without a game every answer is the neutral one (no camera).
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class Camera;

class IGameRenderHost {
 public:
  virtual ~IGameRenderHost() = default;
  // Shadow-map camera 0 or 1 (set by the game renderer's "SetShadowmapCamera"), or null.
  virtual Camera* GetShadowmapCamera(uint32_t index) = 0;
};

inline IGameRenderHost* GetGameRenderHost() { return ServiceSlot<IGameRenderHost>::Get(); }
inline void SetGameRenderHost(IGameRenderHost* host) { ServiceSlot<IGameRenderHost>::Set(host); }

}  // namespace Corvane
