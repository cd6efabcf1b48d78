// Ground meshes: rectangles on the ground queued for the frame by any code,
// laid over the terrain and drawn per material by the level map's drawing,
// then cleared.
#pragma once
#include <cstdint>
#include <functional>

#include "engine/foundation/MathTypes.h"

namespace Corvane {
class PluginNode;
}

class GroundMesh {
 public:
  // Entries one material's list holds; later ones that frame are dropped.
  static constexpr uint32_t MAX_PER_MATERIAL = 256;

  struct Entry {
    Corvane::Vector3 vCorner0;
    Corvane::Vector3 vCorner1;
    float fAngle = 0.0f;
    Corvane::Vector4 vColor{1.0f, 1.0f, 1.0f, 1.0f};
    float fHeight = 0.0f;
  };

  // Queues one rectangle for material; false when its list is full. The
  // first entry after a drawing starts the next frame's queue: whatever the
  // last frame left is dropped.
  static bool QueueGroundMesh(Corvane::PluginNode* material, const Entry& entry);
  // Draws every queued rectangle over the terrain, gathered per material in
  // one pool and drawn in as few immediate batches as fit, with a negative
  // depth bias and no depth writes; they stay queued for the frame's other
  // passes until ClearGroundMeshes or the next frame's first entry.
  static void RenderGroundMeshes();
  // Empties every material's list.
  static void ClearGroundMeshes();

  // Grid cells on a side at most; the cell step grows a unit every 20 units.
  static constexpr int32_t MAX_CELLS = 20;
  // The ground's height at (x, z).
  using HeightFunction = std::function<float(float x, float z)>;
  // The grid of triangles laid over the rectangle (x0, z0)..(x1, z1): whole
  // cells around it, alternating diagonals, each vertex at height(x, z) plus a
  // lift of 0.02 per cell unit, texture coordinates across the rectangle
  // turned by angle (radians) about their centre, white colours. Without
  // positions only the bound of the vertex count; else the vertices written.
  static int32_t BuildGrid(Corvane::Vector4* colours, Corvane::Vector3* positions, Corvane::Vector2* uvs, float x0,
                           float z0, float x1, float z1, float angle, const HeightFunction& height);
  // The current level map's terrain height at (x, z); 0 without a map, a
  // terrain or its height data.
  static float TerrainHeight(float x, float z);
  // BuildGrid over the current level map's terrain (0 without a map): on the
  // terrain's height, or at 0 where it has none.
  static int32_t BuildGroundGrid(Corvane::Vector4* colours, Corvane::Vector3* positions, Corvane::Vector2* uvs,
                                 float x0, float z0, float x1, float z1, float angle);

  // Vertices of the pool each material's rectangles are gathered in.
  static constexpr uint32_t POOL_VERTICES = 16384;

  static uint32_t GetQueuedCount();
  // Vertices and immediate batches drawn since the process started.
  static uint64_t GetDrawnVertexCount();
  static uint64_t GetBatchCount();
  // Rectangles drawn by RenderGroundMeshes since the process started.
  static uint64_t GetDrawnCount();
};
