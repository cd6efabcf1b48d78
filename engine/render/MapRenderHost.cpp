#include "engine/render/MapRenderHost.h"

#include "engine/foundation/Plugins.h"
#include "engine/render/PostProcess.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Map.h"

namespace Corvane {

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
  if (part) return;
  part = std::make_unique<Part>(map);
  scene->AddRenderable(part.get());
}

void MapRenderHost::RemoveMap(Map* map) {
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
  std::map<Map*, std::unique_ptr<Part>> parts;
  {
    ScopedLock lock(m_Lock);
    parts.swap(m_aParts);
  }
}

}  // namespace Corvane
