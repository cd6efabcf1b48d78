/*
 * Passes the level map's drawing calls on to the static functions of MapRoad and GroundMesh, and
 * clears the burn heat when a map is set up. One object without data does this between Install and
 * Uninstall.
 */
#include "game/mapobjects/MapObjectsDrawing.h"

#include "engine/resources/MapObjects.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/MapActorBurning.h"
#include "game/mapobjects/MapRoad.h"

namespace MapObjectsDrawing {
namespace {

class Drawing : public Corvane::IMapObjectsDrawing {
 public:
  void LayOpaqueRoads() override { MapRoad::LayOpaqueRoads(); }
  void RenderMapRoads() override { MapRoad::RenderMapRoads(); }
  void ReleaseAllRoads() override { MapRoad::ReleaseAllRoads(); }
  void RenderGroundMeshes() override { GroundMesh::RenderGroundMeshes(); }
  void ClearGroundMeshes() override { GroundMesh::ClearGroundMeshes(); }
  bool GroundMeshesRead(Corvane::SceneRead read) override { return GroundMesh::QueuedMaterialsRead(read); }
  // The heat of the last level's fires goes with it.
  void OnMapSetUp() override { BurnHeatGrid::Clear(); }
};

// The engine is given this object's address, so it needs static storage to outlive the
// installation.
Drawing g_Drawing;

}  // namespace

void Install() { Corvane::SetMapObjectsDrawing(&g_Drawing); }

void Uninstall() { Corvane::ServiceSlot<Corvane::IMapObjectsDrawing>::Clear(&g_Drawing); }

}  // namespace MapObjectsDrawing
