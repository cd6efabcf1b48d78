#include "game/mapobjects/GroundMesh.h"

#include <cmath>
#include <map>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/resources/Map.h"

using namespace Corvane;

namespace {

struct Queue {
  ICriticalSection lock;
  std::map<PluginNode*, std::vector<GroundMesh::Entry>> lists;
  uint64_t drawn = 0;
  // Drawn since the last entry came: the next one starts a new frame's queue.
  bool bDrawnSinceQueued = false;
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

}  // namespace

bool GroundMesh::QueueGroundMesh(PluginNode* material, const Entry& entry) {
  Queue& queue = TheQueue();
  ScopedLock hold(queue.lock);
  // A frame whose passes never cleared the queue still leaves it empty for
  // the next: otherwise the lists would fill up and take nothing more.
  if (queue.bDrawnSinceQueued) {
    for (auto& [key, list] : queue.lists) list.clear();
    queue.bDrawnSinceQueued = false;
  }
  std::vector<Entry>& list = queue.lists[material];
  if (list.size() >= MAX_PER_MATERIAL) return false;
  list.push_back(entry);
  return true;
}

void GroundMesh::RenderGroundMeshes() {
  Queue& queue = TheQueue();
  ScopedLock hold(queue.lock);
  for (const auto& [material, list] : queue.lists) queue.drawn += list.size();
  queue.bDrawnSinceQueued = true;
}

void GroundMesh::ClearGroundMeshes() {
  Queue& queue = TheQueue();
  ScopedLock hold(queue.lock);
  for (auto& [material, list] : queue.lists) list.clear();
  queue.bDrawnSinceQueued = false;
}

int32_t GroundMesh::BuildGrid(Vector4* colours, Vector3* positions, Vector2* uvs, float x0, float z0, float x1,
                              float z1, float angle, const HeightFunction& height) {
  if (!std::isfinite(x0) || !std::isfinite(z0) || !std::isfinite(x1) || !std::isfinite(z1)) return 0;
  const float fx0 = std::floor(x0), fz0 = std::floor(z0);
  const int32_t w = static_cast<int32_t>(std::ceil(x1) - fx0);
  const int32_t t = static_cast<int32_t>(std::ceil(z1) - fz0);
  if (w <= 0 || t <= 0) return 0;
  const int32_t m = w / MAX_CELLS + 1, u = t / MAX_CELLS + 1;
  if (!positions) return (t / u + 1) * (w / m + 1) * 6;
  const float lift = static_cast<float>(m * u) * 0.02f;
  const float ca = std::cos(angle), sa = std::sin(angle);
  const float sw = x1 - x0 != 0.0f ? x1 - x0 : 1.0f, sd = z1 - z0 != 0.0f ? z1 - z0 : 1.0f;
  int32_t n = 0;
  auto emit = [&](float x, float z) {
    positions[n] = Vector3(x, (height ? height(x, z) : 0.0f) + lift, z);
    const float s0 = (x - x0) / sw - 0.5f, t0 = (z - z0) / sd - 0.5f;
    if (uvs) uvs[n] = Vector2(ca * s0 + sa * t0 + 0.5f, ca * t0 - sa * s0 + 0.5f);
    if (colours) colours[n] = Vector4(1.0f, 1.0f, 1.0f, 1.0f);
    ++n;
  };
  for (int32_t k = 0; k < t; k += u) {
    for (int32_t c = 0; c < w; c += m) {
      const float xa = fx0 + static_cast<float>(c), za = fz0 + static_cast<float>(k);
      const float xb = xa + static_cast<float>(m), zb = za + static_cast<float>(u);
      if ((static_cast<int64_t>(xa) + static_cast<int64_t>(za)) & 1) {
        emit(xa, za), emit(xa, zb), emit(xb, za);
        emit(xa, zb), emit(xb, zb), emit(xb, za);
      } else {
        emit(xa, za), emit(xb, za), emit(xb, zb);
        emit(xa, za), emit(xb, zb), emit(xa, zb);
      }
    }
  }
  return n;
}

int32_t GroundMesh::BuildGroundGrid(Vector4* colours, Vector3* positions, Vector2* uvs, float x0, float z0, float x1,
                                    float z1, float angle) {
  Map* map = Map::GetCurrent();
  if (!map) return 0;
  IMapTerrain* terrain = map->GetTerrain();
  return BuildGrid(colours, positions, uvs, x0, z0, x1, z1, angle, [terrain](float x, float z) {
    return terrain && terrain->IsReady() ? terrain->GetHeight(x, z) : 0.0f;
  });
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
