// What the level map needs of its terrain and of the renderer, both of which
// live above it: the terrain kind is made through a creator that the models
// library installs, the map's drawing part is listed with the render scene by
// a host that the renderer installs. Without them the map has no terrain and
// is not drawn.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/foundation/MathTypes.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/resources/SceneTree.h"

namespace Corvane {

class Camera;
class ILoadable;
class Map;
class Resource;
enum class SceneRead : uint8_t;

// The level's terrain as the map drives it; its block layout and culling
// feed the scene grid while its map is current.
class IMapTerrain : public ISceneGridTerrain {
 public:
  virtual ~IMapTerrain() = default;
  // The terrain as a loadable: Load, Unload, CanUnload, CanDelete and Delete go through it.
  virtual ILoadable* GetLoadable() = 0;
  // Once per frame on the main thread.
  virtual void Update() = 0;
  // Marks the blocks camera sees; once per frame before the passes.
  virtual void CullBlocks(Camera* camera) = 0;
  // Draws the blocks of the last cull.
  virtual void Render() = 0;
  virtual void RenderWater() = 0;
  // The map's "GrassDensity" changed.
  virtual void PlantGrass() = 0;
  // The map's "Material" changed.
  virtual void OnMaterialChanged() = 0;
  virtual bool IsReady() = 0;
  // World height at (x, z); 0 outside the grid or while not loaded.
  virtual float GetHeight(float x, float z) = 0;
  // Normal at grid point (x, z); (0, 1, 0) outside the grid or while not loaded.
  virtual Vector3 GetNormal(int32_t x, int32_t z) = 0;
  // The block being drawn, or -1 outside the terrain's block loop.
  virtual int32_t GetCurrentBlock() const = 0;
  // The layer-weight and fixed-colour textures the terrain material binds, or null.
  virtual Resource* GetWeightTexture() const = 0;
  virtual Resource* GetColorTexture() const = 0;
  // The world boxes (lowest corner, then highest) where the water drawn over
  // the blocks of the last cull reads what `read` names; false when the
  // terrain cannot say (then it may read anywhere).
  virtual bool GetWaterReadBoxes(SceneRead read, std::vector<Vector3>& boxes) { return false; }

  // A terrain without blocks gives the grid no layout.
  bool GetBlockLayout(uint32_t*, uint32_t*, uint32_t*, uint32_t*) override { return false; }
  uint32_t GetBlockVisibilityCount() override { return 0; }
  bool IsBlockVisible(uint32_t) override { return true; }
};

// Makes the terrain of a map; the models library installs it.
class IMapTerrainCreator {
 public:
  virtual ~IMapTerrainCreator() = default;
  virtual IMapTerrain* CreateTerrain(Map* owner) = 0;
};

inline IMapTerrainCreator* GetMapTerrainCreator() { return ServiceSlot<IMapTerrainCreator>::Get(); }
inline void SetMapTerrainCreator(IMapTerrainCreator* creator) { ServiceSlot<IMapTerrainCreator>::Set(creator); }

// The renderer's side of the map: lists the map's drawing part with the
// render scene, which calls Map::Render for the passes of its mask.
class IMapRenderHost {
 public:
  virtual ~IMapRenderHost() = default;
  virtual void AddMap(Map* map) = 0;
  virtual void RemoveMap(Map* map) = 0;
  // The post process takes the current map's colour correction again.
  virtual void ApplyColorCorrection() {}
};

inline IMapRenderHost* GetMapRenderHost() { return ServiceSlot<IMapRenderHost>::Get(); }
inline void SetMapRenderHost(IMapRenderHost* host) { ServiceSlot<IMapRenderHost>::Set(host); }

}  // namespace Corvane
