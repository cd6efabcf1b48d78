#include "game/mapobjects/MapRoad.h"

#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/PluginNode.h"

using namespace Corvane;

namespace {

ICriticalSection& RoadLock() {
  static ICriticalSection lock;
  return lock;
}

std::vector<PluginNode*>& Roads() {
  static std::vector<PluginNode*> roads;
  return roads;
}

uint64_t g_uDrawn = 0;

// The list's references go outside the lock: a last reference deletes the road.
std::vector<PluginNode*> TakeRoads() {
  std::vector<PluginNode*> taken;
  ScopedLock hold(RoadLock());
  taken.swap(Roads());
  return taken;
}

}  // namespace

void MapRoad::QueueRoad(PluginNode* road) {
  if (!road) return;
  road->AddRef();
  ScopedLock hold(RoadLock());
  Roads().push_back(road);
}

void MapRoad::RenderMapRoads() {
  const std::vector<PluginNode*> roads = TakeRoads();
  {
    ScopedLock hold(RoadLock());
    g_uDrawn += roads.size();
  }
  for (PluginNode* road : roads) road->Release();
}

void MapRoad::ReleaseAllRoads() {
  for (PluginNode* road : TakeRoads()) road->Release();
}

uint32_t MapRoad::GetQueuedCount() {
  ScopedLock hold(RoadLock());
  return static_cast<uint32_t>(Roads().size());
}

uint64_t MapRoad::GetDrawnCount() {
  ScopedLock hold(RoadLock());
  return g_uDrawn;
}
