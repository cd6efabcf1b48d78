// The road list and the ground-mesh queue the level map draws: the list holds
// a reference on each queued road until it is drawn or let go; each
// material's queue takes up to its limit in a frame, stays queued when drawn
// and empties when cleared.
#include <gtest/gtest.h>

#include "engine/foundation/PluginNode.h"
#include "engine/resources/MapObjects.h"
#include "game/mapobjects/GroundMesh.h"
#include "game/mapobjects/MapObjectsDrawing.h"
#include "game/mapobjects/MapRoad.h"

namespace {

using Corvane::PluginNode;

TEST(MapRoads, TheListHoldsAReferenceUntilDrawnOrLetGo) {
  PluginNode road, other;
  MapRoad::ReleaseAllRoads();
  const uint64_t drawn = MapRoad::GetDrawnCount();
  MapRoad::QueueRoad(&road);
  MapRoad::QueueRoad(&road);
  MapRoad::QueueRoad(&other);
  MapRoad::QueueRoad(nullptr);
  EXPECT_EQ(MapRoad::GetQueuedCount(), 3u);
  EXPECT_EQ(road.GetRefCount(), 3);
  MapRoad::RenderMapRoads();
  EXPECT_EQ(MapRoad::GetDrawnCount(), drawn + 3) << "once per entry";
  EXPECT_EQ(MapRoad::GetQueuedCount(), 0u);
  EXPECT_EQ(road.GetRefCount(), 1);
  EXPECT_EQ(other.GetRefCount(), 1);

  MapRoad::QueueRoad(&road);
  MapRoad::ReleaseAllRoads();
  EXPECT_EQ(MapRoad::GetQueuedCount(), 0u);
  EXPECT_EQ(road.GetRefCount(), 1);
  MapRoad::RenderMapRoads();
  EXPECT_EQ(MapRoad::GetDrawnCount(), drawn + 3) << "a road let go is not drawn";
}

TEST(GroundMeshes, EachMaterialQueuesUpToItsLimitUntilCleared) {
  const uint64_t first = 7, second = 8;
  GroundMesh::ClearGroundMeshes();
  struct Step {
    uint64_t material;
    uint32_t count;
    uint32_t accepted;
  };
  const Step steps[] = {{first, 300, GroundMesh::MAX_PER_MATERIAL}, {second, 3, 3}, {0, 1, 1}, {first, 1, 0}};
  uint32_t queued = 0;
  for (const Step& step : steps) {
    uint32_t accepted = 0;
    for (uint32_t i = 0; i < step.count; ++i)
      if (GroundMesh::QueueEntry(step.material, GroundMeshEntry{})) ++accepted;
    EXPECT_EQ(accepted, step.accepted);
    queued += accepted;
    EXPECT_EQ(GroundMesh::GetQueuedCount(), queued);
  }
  const uint64_t drawn = GroundMesh::GetDrawnCount();
  GroundMesh::RenderGroundMeshes();
  EXPECT_EQ(GroundMesh::GetDrawnCount(), drawn + queued);
  EXPECT_EQ(GroundMesh::GetQueuedCount(), queued) << "drawing leaves them queued";
  GroundMesh::ClearGroundMeshes();
  EXPECT_EQ(GroundMesh::GetQueuedCount(), 0u);
  EXPECT_TRUE(GroundMesh::QueueEntry(first, GroundMeshEntry{})) << "a cleared queue takes entries again";
  GroundMesh::ClearGroundMeshes();
}

// A frame whose passes draw the queue but never clear it (no water pass)
// leaves nothing for the next: the next frame's first entry starts afresh.
TEST(GroundMeshes, TheQueueIsEmptiedEveryFrame) {
  const uint64_t material = 9;
  GroundMesh::ClearGroundMeshes();
  for (int frame = 0; frame < 3; ++frame) {
    for (uint32_t i = 0; i < GroundMesh::MAX_PER_MATERIAL; ++i)
      ASSERT_TRUE(GroundMesh::QueueEntry(material, GroundMeshEntry{})) << "frame " << frame << " entry " << i;
    GroundMesh::RenderGroundMeshes();
    GroundMesh::RenderGroundMeshes();
    EXPECT_EQ(GroundMesh::GetQueuedCount(), GroundMesh::MAX_PER_MATERIAL) << "kept for the frame's other passes";
  }
  GroundMesh::ClearGroundMeshes();
}

TEST(MapObjectsDrawing, IsTheMapsDrawingOnceInstalled) {
  MapObjectsDrawing::Install();
  Corvane::IMapObjectsDrawing* installed = Corvane::GetMapObjectsDrawing();
  ASSERT_NE(installed, nullptr);
  PluginNode road;
  MapRoad::QueueRoad(&road);
  installed->ReleaseAllRoads();
  EXPECT_EQ(MapRoad::GetQueuedCount(), 0u);
  EXPECT_EQ(road.GetRefCount(), 1);
  MapObjectsDrawing::Uninstall();
  EXPECT_EQ(Corvane::GetMapObjectsDrawing(), nullptr);
}

}  // namespace
