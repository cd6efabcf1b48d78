#include "game/mapobjects/GroundMesh.h"

#include <map>
#include <vector>

#include "engine/foundation/Locks.h"

using namespace Corvane;

namespace {

struct Queue {
  ICriticalSection lock;
  std::map<PluginNode*, std::vector<GroundMesh::Entry>> lists;
  uint64_t drawn = 0;
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

}  // namespace

bool GroundMesh::QueueGroundMesh(PluginNode* material, const Entry& entry) {
  Queue& queue = TheQueue();
  ScopedLock hold(queue.lock);
  std::vector<Entry>& list = queue.lists[material];
  if (list.size() >= MAX_PER_MATERIAL) return false;
  list.push_back(entry);
  return true;
}

void GroundMesh::RenderGroundMeshes() {
  Queue& queue = TheQueue();
  ScopedLock hold(queue.lock);
  for (const auto& [material, list] : queue.lists) queue.drawn += list.size();
}

void GroundMesh::ClearGroundMeshes() {
  Queue& queue = TheQueue();
  ScopedLock hold(queue.lock);
  for (auto& [material, list] : queue.lists) list.clear();
}

uint32_t GroundMesh::GetQueuedCount() {
  Queue& queue = TheQueue();
  ScopedLock hold(queue.lock);
  size_t count = 0;
  for (const auto& [material, list] : queue.lists) count += list.size();
  return static_cast<uint32_t>(count);
}

uint64_t GroundMesh::GetDrawnCount() {
  Queue& queue = TheQueue();
  ScopedLock hold(queue.lock);
  return queue.drawn;
}
