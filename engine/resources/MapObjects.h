// What the level map's drawing needs of the game's map objects, which live
// above the engine: the roads laid over the terrain and the ground meshes
// queued for the frame. The map objects install the drawing; without it the
// map draws its terrain and water only.
#pragma once
#include <cstdint>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

enum class SceneRead : uint8_t;

class IMapObjectsDrawing {
 public:
  virtual ~IMapObjectsDrawing() = default;
  // Draws the queued roads that replace what lies under them, writing depth,
  // before the terrain: the terrain's pixels under them are not shaded.
  virtual void LayOpaqueRoads() {}
  // Draws the roads queued this frame (but those laid) and empties their list.
  virtual void RenderMapRoads() = 0;
  // Lets every queued road go; the map's entering and leaving its scene.
  virtual void ReleaseAllRoads() = 0;
  // Draws the queued ground meshes; they stay queued until cleared.
  virtual void RenderGroundMeshes() = 0;
  virtual void ClearGroundMeshes() = 0;
  // Whether a material the ground meshes were queued with reads what `read`
  // names (then they may read it anywhere).
  virtual bool GroundMeshesRead(SceneRead read) { return true; }
  // A map is being set up as the current one: level-wide state starts afresh.
  virtual void OnMapSetUp() {}
};

inline IMapObjectsDrawing* GetMapObjectsDrawing() { return ServiceSlot<IMapObjectsDrawing>::Get(); }
inline void SetMapObjectsDrawing(IMapObjectsDrawing* drawing) { ServiceSlot<IMapObjectsDrawing>::Set(drawing); }

}  // namespace Corvane
