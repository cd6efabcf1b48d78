// What the renderer's materials and shaders ask of the game application, which
// lives above the engine: the game registers its implementation at start-up.
// Without a game every answer is the neutral one (no camera).
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class BaseTexture;
class Camera;
class RenderTexture;

class IGameRenderHost {
 public:
  virtual ~IGameRenderHost() = default;
  // Shadow-map camera 0 or 1 (set by the game renderer's "SetShadowmapCamera"), or null.
  virtual Camera* GetShadowmapCamera(uint32_t index) = 0;
  // Shadow map 0 or 1 of the game renderer, or null.
  virtual RenderTexture* GetShadowMap(uint32_t index) { return nullptr; }
};

// Settings and resources of the game that materials read by name through the
// plug-in tree and the texture manager, so that they need no game code.
// The configuration's GfxQuality (0 to 4); 0 without a configuration.
int32_t GetGameGfxQuality();
// The configuration's shadow switch (EnableShadowmaps); false without a configuration.
bool GetGameShadowSwitch();
// A render target of the game renderer ("RT/Refraction", "PP/ColorDepth") when
// it exists, touched (loaded on demand, its idle time reset); else null.
RenderTexture* TouchGameRenderTarget(const char* name);
// One of the game renderer's constant colour textures ("_colorTex/white",
// "_colorTex/normal") when it exists on the device; else null.
BaseTexture* FindGameColorTexture(const char* name);

inline IGameRenderHost* GetGameRenderHost() { return ServiceSlot<IGameRenderHost>::Get(); }
inline void SetGameRenderHost(IGameRenderHost* host) { ServiceSlot<IGameRenderHost>::Set(host); }

}  // namespace Corvane
