// What the renderer's materials and shaders ask of the game application, which
// lives above the engine: the game registers its implementation at start-up.
// Without a game a neutral host answers (no shadow-map camera; the current
// level map's terrain is culled before the passes).
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class BaseTexture;
class Camera;

class IGameRenderHost {
 public:
  virtual ~IGameRenderHost() = default;
  // Shadow-map camera 0 or 1 (set by the game renderer's "SetShadowmapCamera"), or null.
  virtual Camera* GetShadowmapCamera(uint32_t index) = 0;
  // Once per frame before the passes: the current level's terrain marks the
  // blocks camera sees. By default the current map's.
  virtual void CullLevel(Camera* camera);
  // Shadow map 0 (near split, only with high shadows) or 1 (far), when the
  // game's shadows are on and the map is ready on the device; else null.
  virtual BaseTexture* GetShadowMap(uint32_t index) { return nullptr; }
};

// The host used while the game has installed none.
IGameRenderHost& GetNeutralGameRenderHost();

inline IGameRenderHost* GetGameRenderHost() {
  return ServiceSlot<IGameRenderHost>::GetOr(&GetNeutralGameRenderHost());
}
inline void SetGameRenderHost(IGameRenderHost* host) { ServiceSlot<IGameRenderHost>::Set(host); }

}  // namespace Corvane
