// The road list and the ground-mesh queue the level map draws: the list holds
// a reference on each queued road until it is drawn or let go; each
// material's queue takes up to its limit in a frame, stays queued when drawn
// and empties when cleared; the ground a queued rectangle covers.
#include <gtest/gtest.h>

#include <cmath>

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

// The ground a queued rectangle covers is its grid, whole cells around it:
// an area meets it when it reaches those cells; corners given either way
// round count alike; a rectangle with a corner that is not a number has no grid.
TEST(GroundMeshes, AQueuedRectangleMeetsTheAreasItsGridCovers) {
  GroundMesh::ClearGroundMeshes();
  struct Area {
    float x0, z0, x1, z1;
    bool met;
  };
  // The rectangle (2.2, 3.7)..(4.5, 5.1): cells from (2, 3) to (5, 6).
  const Area areas[] = {
      {5.5f, 0.0f, 6.0f, 10.0f, false}, {4.9f, 6.0f, 7.0f, 7.0f, true}, {0.0f, 0.0f, 1.9f, 10.0f, false},
      {0.0f, 0.0f, 2.0f, 10.0f, true},  {3.0f, 4.0f, 3.5f, 4.5f, true}, {0.0f, 6.1f, 10.0f, 9.0f, false},
      {-9.0f, -9.0f, 20.0f, 20.0f, true},
  };
  const GroundMeshEntry entries[] = {
      [] {
        GroundMeshEntry e;
        e.afMin[0] = 2.2f, e.afMin[1] = 3.7f, e.afMax[0] = 4.5f, e.afMax[1] = 5.1f;
        return e;
      }(),
      [] {
        GroundMeshEntry e;
        e.afMin[0] = 4.5f, e.afMin[1] = 5.1f, e.afMax[0] = 2.2f, e.afMax[1] = 3.7f;
        return e;
      }(),
  };
  for (const GroundMeshEntry& entry : entries) {
    ASSERT_TRUE(GroundMesh::QueueEntry(7, entry));
    for (const Area& a : areas)
      EXPECT_EQ(GroundMesh::QueuedOver(a.x0, a.z0, a.x1, a.z1), a.met)
          << a.x0 << "," << a.z0 << " " << a.x1 << "," << a.z1;
    GroundMesh::ClearGroundMeshes();
  }
  for (const Area& a : areas) EXPECT_FALSE(GroundMesh::QueuedOver(a.x0, a.z0, a.x1, a.z1)) << "nothing queued";
  GroundMeshEntry unknown;
  unknown.afMin[0] = std::nanf("");
  unknown.afMax[0] = unknown.afMax[1] = 3.0f;
  ASSERT_TRUE(GroundMesh::QueueEntry(7, unknown));
  EXPECT_FALSE(GroundMesh::QueuedOver(-9.0f, -9.0f, 20.0f, 20.0f));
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
