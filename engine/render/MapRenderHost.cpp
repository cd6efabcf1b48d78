/*
 * Puts maps into the default render scene, each through a Part that the scene can treat as a
 * renderable. AddMap creates the part and adds it to the scene; RemoveMap and Clear destroy parts,
 * and a part's destructor takes it out of its scene. m_Lock guards the table of parts.
 */
#include "engine/render/MapRenderHost.h"

#include <vector>

#include "engine/foundation/Plugins.h"
#include "engine/render/PostProcess.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapObjects.h"

namespace Corvane {

// Holds a bare pointer to its map, so RemoveMap or Clear has to run before the map is destroyed.
class MapRenderHost::Part : public IRenderable {
 public:
  explicit Part(Map* map) : m_pMap(map) {
    m_uRenderMask = Map::RENDER_MASK;
    m_uSortKey = 0;
  }
  ~Part() override {
    if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
  }

  const Matrix& GetWorldMatrix(Matrix&) override { return IDENTITY; }
  void Render() override {
    Renderer* renderer = Renderer::Get();
    if (!renderer) return;
    m_pMap->Render(static_cast<uint32_t>(renderer->GetPassMask()), renderer->GetColorWrite() == 1);
  }
  void DrawSubset(uint32_t) override {}
  // After the opaque pass the map draws its water and its queued ground meshes.
  void AddSceneReads(uint32_t passMask, ScreenRegion& region) override {
    // Passes the part is not drawn in cannot read the scene, so they are masked off first.
    passMask &= m_uRenderMask;
    if (!(passMask & (Map::PASS_GROUND | Map::PASS_WATER)) || !m_pMap->IsCurrent()) return;
    IMapObjectsDrawing* objects = GetMapObjectsDrawing();
    // Ground meshes that read the scene make the whole screen needed, and the water boxes no
    // longer matter.
    if (objects && objects->GroundMeshesRead(region.GetRead())) {
      region.SetWhole();
      return;
    }
    IMapTerrain* terrain = m_pMap->GetTerrain();
    if (!(passMask & Map::PASS_WATER) || !terrain) return;
    std::vector<Vector3> boxes;
    // Without usable boxes the whole screen is taken: too large a region only costs time, while
    // one too small would leave out pixels the water reads.
    if (!terrain->GetWaterReadBoxes(region.GetRead(), boxes)) {
      region.SetWhole();
      return;
    }
    // The boxes come as pairs of corners, two entries for each; a single entry left at the end is
    // ignored.
    for (size_t i = 0; i + 1 < boxes.size(); i += 2) region.AddBox(boxes[i], boxes[i + 1]);
  }
  // The box (-1000, -1000, -1000) to (1000, 1000, 1000): the map is never culled.
  const Vector3* GetBoundingCorners() override {
    static const Vector3 corners[8] = {
        {-1000, -1000, -1000}, {1000, -1000, -1000}, {-1000, 1000, -1000}, {1000, 1000, -1000},
        {-1000, -1000, 1000},  {1000, -1000, 1000},  {-1000, 1000, 1000},  {1000, 1000, 1000}};
    return corners;
  }

 private:
  static inline const Matrix IDENTITY{};
  Map* m_pMap;
};

MapRenderHost& MapRenderHost::Instance() {
  static MapRenderHost host;
  return host;
}

void MapRenderHost::AddMap(Map* map) {
  Renderer* renderer = Renderer::Get();
  RenderScene* scene = renderer ? renderer->GetDefaultRenderScene() : nullptr;
  if (!map || !scene) return;
  ScopedLock lock(m_Lock);
  std::unique_ptr<Part>& part = m_aParts[map];
  // Indexing the table creates an empty entry for a new map, so a filled one means the map was
  // added before and must not enter the scene twice.
  if (part) return;
  part = std::make_unique<Part>(map);
  scene->AddRenderable(part.get());
}

void MapRenderHost::RemoveMap(Map* map) {
  // Declared outside the locked block, so the part is destroyed after m_Lock is released and its
  // call into the scene runs without the lock.
  std::unique_ptr<Part> part;
  {
    ScopedLock lock(m_Lock);
    auto found = m_aParts.find(map);
    if (found == m_aParts.end()) return;
    part = std::move(found->second);
    m_aParts.erase(found);
  }
}

void MapRenderHost::ApplyColorCorrection() {
  PostProcess* post = PostProcess::Get();
  if (post && post->IsInitialised()) post->ApplyColorCorrection();
}

void MapRenderHost::Clear() {
  // The swap empties the table under the lock; the parts are destroyed after it is released, as in
  // RemoveMap.
  std::map<Map*, std::unique_ptr<Part>> parts;
  {
    ScopedLock lock(m_Lock);
    parts.swap(m_aParts);
  }
}

}  // namespace Corvane
