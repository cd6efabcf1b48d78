// What the renderer's materials, shaders and effects ask of the game's
// renderer, which lives above the engine: the game registers its
// implementation at start-up. Without a game there is no host and every
// caller takes the neutral answer (no camera, no texture, no buffer).
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class Camera;
class ColorTexture;
class RenderBuffer;
class RenderTexture;

class IGameRenderHost {
 public:
  enum ColorTextureIndex : uint32_t { COLOR_BLACK = 0, COLOR_WHITE = 1, COLOR_NORMAL = 2 };

  virtual ~IGameRenderHost() = default;
  // Shadow-map camera 0 or 1 (set by the game renderer's "SetShadowmapCamera"), or null.
  virtual Camera* GetShadowmapCamera(uint32_t index) = 0;
  // Shadow map 0 ("Shadowmap"), 1 ("ShadowmapLQ") or 2 ("ShadowmapColor"); null when missing.
  virtual RenderTexture* GetShadowMap(uint32_t index) = 0;
  // The constant colour textures "_colorTex/black", "_colorTex/white" and "_colorTex/normal".
  virtual ColorTexture* GetColorTexture(uint32_t index) = 0;
  // "RT/Refraction" (the scene copied before the later passes) and "PP/ColorDepth"; null when missing.
  virtual RenderTexture* GetRefractionTexture() = 0;
  virtual RenderTexture* GetColorDepthTexture() = 0;
  // The frame's shared dynamic vertex buffer: a writable address of bytes at
  // the returned offset, mapped until UnlockDynamicBuffer; null when there is
  // no buffer or the request is larger than it.
  virtual void* LockDynamicBuffer(uint32_t bytes, uint32_t& offset) = 0;
  virtual void UnlockDynamicBuffer() = 0;
  virtual RenderBuffer* GetDynamicBuffer() = 0;
};

inline IGameRenderHost* GetGameRenderHost() { return ServiceSlot<IGameRenderHost>::Get(); }
inline void SetGameRenderHost(IGameRenderHost* host) { ServiceSlot<IGameRenderHost>::Set(host); }

// The level's terrain as the game renderer sees it: once a frame, before
// anything is drawn, it marks the blocks inside the active camera's view.
// Whoever holds the current level installs it.
class IGameTerrain {
 public:
  virtual ~IGameTerrain() = default;
  virtual void CullBlocks() = 0;
};

inline IGameTerrain* GetGameTerrain() { return ServiceSlot<IGameTerrain>::Get(); }
inline void SetGameTerrain(IGameTerrain* terrain) { ServiceSlot<IGameTerrain>::Set(terrain); }

}  // namespace Corvane
