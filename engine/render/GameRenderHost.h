// What the renderer's materials, shaders and effects ask of the game's
// renderer, which lives above the engine: the game registers its
// implementation at start-up.
// Without a game a neutral host answers (no camera, no shadow maps, no
// dynamic buffer, the lowest graphics quality; the current level map is the
// level, and its terrain is culled before the passes).
#pragma once
#include <cstdint>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class BaseTexture;
class Camera;
class MaterialInstance;
class RenderBuffer;
class RenderTexture;

// The current level's values the game material reads at every draw.
struct GameLevelValues {
  Vector3 SkyZenith{0.0f, 0.0f, 0.0f};
  Vector3 SkyHorizon{0.0f, 0.0f, 0.0f};
  Vector3 HemiSphereSky{0.0f, 0.0f, 0.0f};
  Vector3 HemiSphereGround{0.0f, 0.0f, 0.0f};
  Vector3 RimColor{1.0f, 1.0f, 1.0f};
  Vector2 Size{0.0f, 0.0f};
  float WaterLevel = 0.0f;
  MaterialInstance* TerrainMaterial = nullptr;  // the level's terrain material, or null
};

// What the readers of the shadow maps go by, read in one call: whether
// shadows are drawn (switched on, not in the menu), the near split's switch,
// and each map's texture (whether on the device), camera and depth range.
struct ShadowReadState {
  bool bShadows = false;
  bool bHigh = false;
  BaseTexture* apMaps[2] = {};
  bool abCreated[2] = {};
  Camera* apCameras[2] = {};
  float aMinZ[2] = {0.0f, 0.0f}, aMaxZ[2] = {1.0f, 1.0f};
};

class IGameRenderHost {
 public:
  virtual ~IGameRenderHost() = default;
  // Shadow-map camera 0 or 1 (set by the game renderer's "SetShadowmapCamera"), or null.
  virtual Camera* GetShadowmapCamera(uint32_t index) = 0;
  // Once per frame before the passes: the current level's terrain marks the
  // blocks camera sees. By default the current map's.
  virtual void CullLevel(Camera* camera);
  // The game renderer's shadow map 0 (near split) or 1, or null.
  virtual BaseTexture* GetShadowmap(uint32_t index) { return nullptr; }
  // The window depth range shadow map index was last drawn in (0..1 by default).
  virtual void GetShadowmapDepthRange(uint32_t index, float& minZ, float& maxZ) {
    minZ = 0.0f;
    maxZ = 1.0f;
  }
  // Fills level and answers true while the game has a current level. By
  // default the current map's values.
  virtual bool GetLevel(GameLevelValues& level);
  // The configuration's graphics quality (0 to 4).
  virtual int32_t GetGfxQuality() { return 0; }
  // The configuration's shadow switches (shadow maps; the near split).
  virtual bool ShadowsEnabled() { return false; }
  virtual bool HighShadowsEnabled() { return false; }
  // Whether the game is in its menu state (no shadows drawn).
  virtual bool InMenu() { return false; }
  // The calls above at once; the maps, cameras and ranges only while shadows are drawn.
  virtual void ReadShadowState(ShadowReadState& state);
  // The frame's shared dynamic vertex buffer: a writable address of bytes at
  // the returned offset, mapped until UnlockDynamicBuffer; null when there is
  // no buffer or the request is larger than it.
  virtual void* LockDynamicBuffer(uint32_t bytes, uint32_t& offset) { return nullptr; }
  virtual void UnlockDynamicBuffer() {}
  virtual RenderBuffer* GetDynamicBuffer() { return nullptr; }
};

// The host used while the game has installed none.
IGameRenderHost& GetNeutralGameRenderHost();

inline IGameRenderHost* GetGameRenderHost() {
  // The neutral host is looked up only while the slot is empty.
  if (IGameRenderHost* host = ServiceSlot<IGameRenderHost>::Get()) return host;
  return &GetNeutralGameRenderHost();
}

// Settings and resources of the game that materials read by name through the
// plug-in tree and the texture manager, so that they need no game code.
// The host's graphics quality (0 to 4).
int32_t GetGameGfxQuality();
// The host's shadow switch.
bool GetGameShadowSwitch();

// ReadShadowState's answers from host's own calls: made once for every host,
// and without virtual calls for a host class that is final.
template <class Host>
void FillShadowReadState(Host& host, ShadowReadState& state) {
  state.bShadows = !host.InMenu() && host.ShadowsEnabled();
  if (!state.bShadows) return;
  state.bHigh = host.HighShadowsEnabled();
  for (uint32_t i = 0; i < 2; ++i) {
    auto* map = host.GetShadowmap(i);
    state.apMaps[i] = map;
    state.abCreated[i] = map && map->IsCreated();
    state.apCameras[i] = host.GetShadowmapCamera(i);
    host.GetShadowmapDepthRange(i, state.aMinZ[i], state.aMaxZ[i]);
  }
}

// What shadow map index's readers transform positions by to compare with it:
// its camera's viewProjection with depth mapped to the range the map holds.
Matrix ShadowmapReadMatrix(IGameRenderHost* host, uint32_t index, const Matrix& viewProjection);
// The same for a map drawn in the depth range minZ..maxZ.
Matrix ShadowmapReadMatrix(const Matrix& viewProjection, float minZ, float maxZ);
// The depths a position transformed by ShadowmapReadMatrix has on the near
// and the far plane of shadow map index's camera: the depth bounds of the
// map's box as its readers see them (0 and 1 over the whole range).
void ShadowmapReadDepths(IGameRenderHost* host, uint32_t index, float& nearZ, float& farZ);
// A render target of the game renderer ("RT/Refraction", "PP/ColorDepth") when
// it exists, touched (loaded on demand, its idle time reset); else null.
RenderTexture* TouchGameRenderTarget(const char* name);
// One of the game renderer's constant colour textures ("_colorTex/white",
// "_colorTex/normal") when it exists on the device; else null.
BaseTexture* FindGameColorTexture(const char* name);
inline void SetGameRenderHost(IGameRenderHost* host) { ServiceSlot<IGameRenderHost>::Set(host); }

}  // namespace Corvane
