// Roads laid over the terrain. Every road that updates in a frame queues
// itself in the road list (holding a reference); the level map's drawing
// draws the list and empties it. What stands is the list: the roads
// themselves (band building and drawing) come with the map paths.
#pragma once
#include <cstdint>

namespace Corvane {
class PluginNode;
}

class MapRoad {
 public:
  // Appends road to the road list with a reference of the list's.
  static void QueueRoad(Corvane::PluginNode* road);
  // Draws every queued road in list order, drops the list's references and empties it.
  static void RenderMapRoads();
  // Drops every queued road and empties the list.
  static void ReleaseAllRoads();

  static uint32_t GetQueuedCount();
  // Roads drawn by RenderMapRoads since the process started.
  static uint64_t GetDrawnCount();
};
