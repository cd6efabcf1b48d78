// What the terrain needs of physics, which lives above it: a static
// height-field body in the world. The physics manager installs itself when it
// is made; while none is installed the terrain has no body.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/foundation/ServiceSlot.h"

namespace Corvane {

class PluginNode;

// A grid of columns x rows heights, row by row, centred on the origin.
struct TerrainHeightField {
  int32_t iColumns = 0;
  int32_t iRows = 0;
  float fMinHeight = 0.0f;
  float fMaxHeight = 0.0f;
  std::shared_ptr<const std::vector<float>> aHeights;
  uint32_t uColGroup = 0;
  uint32_t uColMask = 0;
};

class ITerrainPhysics {
 public:
  virtual ~ITerrainPhysics() = default;
  // A static body for field, handed to the world; null when none can be made.
  // The caller deletes it (PluginNode::Delete) after RemoveTerrainBody.
  virtual PluginNode* AddTerrainBody(const TerrainHeightField& field) = 0;
  // Takes body out of the world.
  virtual void RemoveTerrainBody(PluginNode* body) = 0;
  // Whether body has entered the world.
  virtual bool IsTerrainBodyInWorld(PluginNode* body) const = 0;
};

inline ITerrainPhysics* GetTerrainPhysics() { return ServiceSlot<ITerrainPhysics>::Get(); }

}  // namespace Corvane
