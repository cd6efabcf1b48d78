#include "engine/render/GameRenderHost.h"

#include "engine/resources/Map.h"

namespace Corvane {

namespace {

class NeutralGameRenderHost : public IGameRenderHost {
 public:
  Camera* GetShadowmapCamera(uint32_t) override { return nullptr; }
};

}  // namespace

void IGameRenderHost::CullLevel(Camera* camera) {
  if (Map* map = Map::GetCurrent()) map->CullBlocks(camera);
}

IGameRenderHost& GetNeutralGameRenderHost() {
  static NeutralGameRenderHost host;
  return host;
}

}  // namespace Corvane
