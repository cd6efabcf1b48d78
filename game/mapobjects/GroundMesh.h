// Ground meshes: rectangles on the ground queued for the frame by any code,
// drawn over the terrain by the level map's drawing and then cleared. What
// stands is the queue, one list per material; laying the rectangles over the
// terrain and drawing them come with the ground-mesh entity.
#pragma once
#include <cstdint>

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

  // Queues one rectangle for material; false when its list is full.
  static bool QueueGroundMesh(Corvane::PluginNode* material, const Entry& entry);
  // Draws every queued rectangle; they stay queued until ClearGroundMeshes.
  static void RenderGroundMeshes();
  // Empties every material's list.
  static void ClearGroundMeshes();

  static uint32_t GetQueuedCount();
  // Rectangles drawn by RenderGroundMeshes since the process started.
  static uint64_t GetDrawnCount();
};
