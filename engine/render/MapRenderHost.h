// The level map's drawing part: one renderable per listed map in the
// renderer's default render scene, drawn for passes 0, 1 and 3 with the
// renderer's pass mask and colour-write state, never culled.
#pragma once
#include <map>
#include <memory>

#include "engine/foundation/Locks.h"
#include "engine/resources/MapTerrain.h"

namespace Corvane {

class MapRenderHost : public IMapRenderHost {
 public:
  // The one host of the process; the renderer installs it.
  static MapRenderHost& Instance();

  void AddMap(Map* map) override;
  void RemoveMap(Map* map) override;
  // Once the post process is set up.
  void ApplyColorCorrection() override;
  // Takes every listed part out of its render scene.
  void Clear();

 private:
  class Part;
  ICriticalSection m_Lock;
  std::map<Map*, std::unique_ptr<Part>> m_aParts;
};

}  // namespace Corvane
