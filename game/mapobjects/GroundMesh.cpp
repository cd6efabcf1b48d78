#include "game/mapobjects/GroundMesh.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/Variant.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Map.h"

using namespace Corvane;

namespace {

struct Queue {
  ICriticalSection lock;
  std::map<PluginNode*, std::vector<GroundMesh::Entry>> lists;
  uint64_t drawn = 0;
  uint64_t vertices = 0;
  uint64_t batches = 0;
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

namespace {

// The vertices of one material's rectangles, drawn as few batches as fit.
struct Pool {
  std::vector<Vector4> colours;
  std::vector<Vector3> positions;
  std::vector<Vector2> uvs;
  uint32_t count = 0;
};

Pool& ThePool() {
  static Pool pool;
  if (pool.positions.empty()) {
    pool.colours.resize(GroundMesh::POOL_VERTICES);
    pool.positions.resize(GroundMesh::POOL_VERTICES);
    pool.uvs.resize(GroundMesh::POOL_VERTICES);
  }
  return pool;
}

void DrawPool(Pool& pool, Queue& queue) {
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  if (!immediate || pool.count == 0) {
    pool.count = 0;
    return;
  }
  immediate->Begin(3);
  for (uint32_t i = 0; i < pool.count; ++i) {
    immediate->SetColorFromVector(pool.colours[i]);
    immediate->SetTexCoord(pool.uvs[i].x, pool.uvs[i].y);
    immediate->AddVertex(pool.positions[i]);
  }
  immediate->End();
  queue.vertices += pool.count;
  ++queue.batches;
  pool.count = 0;
}

Material* MasterOf(PluginNode* node) {
  if (auto* material = dynamic_cast<Material*>(node)) return material;
  auto* instance = dynamic_cast<MaterialInstance*>(node);
  return instance ? dynamic_cast<Material*>(instance->GetMaster()) : nullptr;
}

}  // namespace

void GroundMesh::RenderGroundMeshes() {
  Queue& queue = TheQueue();
  Renderer* renderer = Renderer::Get();
  if (renderer) {
    renderer->SetDepthBias(-0.00001f, -0.001f);
    SetProperty(Variant(0), renderer, "ForceDepthWrite");
  }
  {
    ScopedLock hold(queue.lock);
    Pool& pool = ThePool();
    for (auto it = queue.lists.begin(); it != queue.lists.end();) {
      // A material gone since it was queued (a run of the program ended) is dropped unread.
      if (it->second.empty() || (it->first && !PluginNode::IsAlive(it->first))) {
        it = queue.lists.erase(it);
        continue;
      }
      PluginNode* node = it->first;
      const auto& list = it->second;
      ++it;
      queue.drawn += list.size();
      Material* material = MasterOf(node);
      if (!renderer || list.empty() || !material || !material->Apply(dynamic_cast<MaterialInstance*>(node))) continue;
      renderer->SetCullMode(0);
      for (const Entry& entry : list) {
        const float x0 = std::min(entry.vCorner0.x, entry.vCorner1.x), x1 = std::max(entry.vCorner0.x, entry.vCorner1.x);
        const float z0 = std::min(entry.vCorner0.z, entry.vCorner1.z), z1 = std::max(entry.vCorner0.z, entry.vCorner1.z);
        const int32_t n = BuildGroundGrid(nullptr, nullptr, nullptr, x0, z0, x1, z1, entry.fAngle);
        // A rectangle too big for the pool alone is skipped; else the pool is drawn first.
        if (n <= 0 || n >= static_cast<int32_t>(POOL_VERTICES)) continue;
        if (pool.count + n >= POOL_VERTICES) DrawPool(pool, queue);
        const int32_t written = BuildGroundGrid(&pool.colours[pool.count], &pool.positions[pool.count],
                                                &pool.uvs[pool.count], x0, z0, x1, z1, entry.fAngle);
        for (int32_t i = 0; i < written; ++i) {
          Vector4& c = pool.colours[pool.count + i];
          c = Vector4(c.x * entry.vColor.x, c.y * entry.vColor.y, c.z * entry.vColor.z, c.w * entry.vColor.w);
        }
        pool.count += static_cast<uint32_t>(written);
      }
      DrawPool(pool, queue);
    }
    queue.bDrawnSinceQueued = true;
  }
  if (renderer) {
    SetProperty(Variant(-1), renderer, "ForceDepthWrite");
    renderer->SetDepthBias(0.0f, 0.0f);
  }
}

uint64_t GroundMesh::GetDrawnVertexCount() {
  Queue& queue = TheQueue();
  ScopedLock hold(queue.lock);
  return queue.vertices;
}

uint64_t GroundMesh::GetBatchCount() {
  Queue& queue = TheQueue();
  ScopedLock hold(queue.lock);
  return queue.batches;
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
  if (!Map::GetCurrent()) return 0;
  return BuildGrid(colours, positions, uvs, x0, z0, x1, z1, angle, TerrainHeight);
}

float GroundMesh::TerrainHeight(float x, float z) {
  Map* map = Map::GetCurrent();
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  return terrain && terrain->IsReady() ? terrain->GetHeight(x, z) : 0.0f;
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
