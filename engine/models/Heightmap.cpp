/*
 * Turns a picture into a terrain mesh and draws it through instances attached to entities.
 * Heightmap, the shared master, loads the image, has BuildHeightmapGrid lay out vertices and
 * triangles, and owns the mesh built from them. Each HeightmapInstance copies its master's masks,
 * takes its box from it and binds its buffers to draw. Geometry exists only between a successful
 * load and the next unload or reload, so drawing checks for it each time.
 */
#include "engine/models/Heightmap.h"

#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/ServiceSlot.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/render/Image.h"
#include "engine/render/ImageManager.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Entity.h"
#include "engine/resources/EntityTransform.h"

namespace Corvane {

void BuildHeightmapGrid(const uint8_t* texels, uint32_t width, uint32_t height, uint32_t channels,
                        HeightmapGrid& out) {
  out = HeightmapGrid();
  if (!texels || channels == 0 || channels > 4 || width == 0 || height == 0) return;
  // Larger pictures are cropped, not scaled: 200 x 100 texels give a 128 x 100 grid from the left
  // columns. Texel lookups below must still step by the full picture width.
  const uint32_t W = width < HeightmapGrid::MAX_SIDE ? width : HeightmapGrid::MAX_SIDE;
  const uint32_t H = height < HeightmapGrid::MAX_SIDE ? height : HeightmapGrid::MAX_SIDE;
  // One channel gives byte 0, two give byte 1, three or four give byte 2.
  const uint32_t heightByte = channels < 3 ? channels - 1 : 2;
  out.width = W;
  out.height = H;
  out.positions.reserve(size_t(W) * H);
  out.uvs.reserve(size_t(W) * H);
  // Signed halves centre the grid on the origin; unsigned subtraction would wrap for columns left
  // of the middle. With W = 128, x runs from -64 to 63.
  const int32_t halfW = static_cast<int32_t>(W / 2), halfH = static_cast<int32_t>(H / 2);
  for (uint32_t i = 0; i < H; ++i) {
    for (uint32_t j = 0; j < W; ++j) {
      const uint8_t byte = texels[(size_t(i) * width + j) * channels + heightByte];
      // The byte is read as signed, so 100 stays 100 while 200 becomes -56.
      out.positions.emplace_back(float(static_cast<int32_t>(j) - halfW), float(static_cast<int8_t>(byte)),
                                 float(static_cast<int32_t>(i) - halfH));
      // Divides by W rather than W - 1, so the last of 128 columns gets 127/128 and never reaches
      // 1.
      out.uvs.emplace_back(float(j) / float(W), float(i) / float(H));
    }
  }
  // A single row or column has no cells; it keeps its vertices but no indices, which onLoad takes
  // as no geometry. Leaving here also avoids dividing by W - 1 = 0 below.
  if (W < 2 || H < 2) return;
  const uint32_t cells = (W - 1) * (H - 1);
  out.indices.reserve(size_t(cells) * 6);
  for (uint32_t q = 0; q < cells; ++q) {
    // Cells per row are one fewer than vertices, hence the two different widths. With W = 4, cell
    // 4 is column 1 of row 1: a = 1 + 1 * 4 = 5 and b = 9, giving triangles 5, 9, 6 and 9, 10, 6.
    const uint32_t a = q % (W - 1) + (q / (W - 1)) * W;
    const uint32_t b = a + W;
    out.indices.insert(out.indices.end(), {a, b, a + 1, b, b + 1, a + 1});
  }
}

// ---------------------------------------------------------------------------
// Heightmap

Heightmap::~Heightmap() { ClearGeometry(); }

void Heightmap::RegisterProperties(const char* typeName) {
  EntityResource::RegisterProperties(typeName);
  // Material is the one property here given a setter, so assigning it goes through SetMaterialCB.
  RegisterProperty(typeName, PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1,
                                          MakeSetter(&Heightmap::SetMaterialCB)));
  RegisterProperty(typeName, PropertyInfo::Group("Heightmap"));
  RegisterProperty(typeName, PropertyInfo(PT_STRING, "Image", CV_OFFSET(m_Image), 1));
  RegisterProperty(typeName, PropertyInfo::Group("Render"));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "LightMask", CV_OFFSET(m_iLightMask), 1));
  RegisterProperty(typeName, PropertyInfo(PT_INT, "RenderMask", CV_OFFSET(m_iRenderMask), 1));
}

void Heightmap::SetMaterialCB(const Variant* value, uint32_t) {
  SetInstanceProperty("Material", &m_pMaterial, 0, value);
}

// Shared by the destructor, onLoad and onUnload. Resetting the pointer lets it run repeatedly
// without deleting a mesh twice.
void Heightmap::ClearGeometry() {
  delete m_pMesh;
  m_pMesh = nullptr;
  m_uTriangles = 0;
}

bool Heightmap::onLoad() {
  ClearGeometry();
  // Reset first, so a reload without a usable image doesn't keep the old box.
  m_vBoundsMin = m_vBoundsMax = Vector3(0.0f, 0.0f, 0.0f);
  if (!m_Image.IsEmpty()) {
    ImageManager* images = ImageManager::Get();
    Image* image = images ? images->Load(m_Image.c_str()) : nullptr;
    // A picture that is missing or cannot be read leaves the height map loaded without geometry.
    if (!image) {
      CV_LOG(LOG_ERROR, "Corvane::Heightmap::onLoad(183)->ERROR: %s", "Image %s doesn't exist", m_Image.c_str());
      SetIdleTime(0.0f);
      return EntityResource::onLoad();
    }
    HeightmapGrid grid;
    BuildHeightmapGrid(image->GetData(), image->GetWidth(), image->GetHeight(), image->GetChannels(), grid);
    // The grid holds its own values by now, so the texels are no longer needed.
    image->Delete();
    if (!grid.indices.empty()) {
      // Owned by this function until the build succeeds; then m_pMesh takes it over, otherwise it
      // is deleted below.
      auto* mesh = new MeshGenerator::GeneratedMesh();
      if (MeshGenerator::BuildMesh(static_cast<uint32_t>(grid.positions.size()), mesh, true, grid.positions.data(),
                                   static_cast<uint32_t>(grid.indices.size()), grid.indices.data(), grid.uvs.data(),
                                   1)) {
        m_pMesh = mesh;
        // Counted from the built mesh, not the grid, so that it matches the indices the mesh
        // holds.
        m_uTriangles = static_cast<uint32_t>(mesh->indices.size() / 3);
      } else {
        delete mesh;
      }
    }
    // Heights span the signed byte range, so y is fixed instead of measured. The sides enclose the
    // vertices: 5 columns lie at -2 to 2 inside -2.5 to 2.5.
    m_vBoundsMin = Vector3(-float(grid.width) / 2, -128.0f, -float(grid.height) / 2);
    m_vBoundsMax = Vector3(float(grid.width) / 2, 128.0f, float(grid.height) / 2);
  }
  SetIdleTime(0.0f);
  return EntityResource::onLoad();
}

void Heightmap::onUnload() {
  ClearGeometry();
  SetIdleTime(0.0f);
  EntityResource::onUnload();
}

// ---------------------------------------------------------------------------
// HeightmapInstance

HeightmapInstance::~HeightmapInstance() {
  // The scene must not keep a pointer to a destroyed instance.
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
}

Heightmap* HeightmapInstance::GetHeightmap() const { return dynamic_cast<Heightmap*>(GetMaster()); }

void HeightmapInstance::onAttach(Entity* entity) {
  // An entity already in a scene activates the instance at once.
  if (entity && entity->IsInScene()) SetActive(true);
  m_uTransformDirty = TRANSFORM_ALL;
  RenderableEntityResourceInstance::onAttach(entity);
}

void HeightmapInstance::onDetach(Entity* entity) { SetActive(false); }

void HeightmapInstance::SetActive(bool active) {
  // Joining or leaving the render scene happens only on a real change of state, so repeated calls
  // don't add the instance twice.
  if (active == IsActive()) return;
  RenderableEntityResourceInstance::SetActive(active);
  JoinRenderScene(this, active, GetMaster());
}

void HeightmapInstance::Update() {
  // Copied on every update, so mask changes on the master reach existing instances.
  if (Heightmap* map = GetHeightmap()) {
    m_uRenderMask = static_cast<uint32_t>(map->GetRenderMask());
    m_uLightMask = static_cast<uint32_t>(map->GetLightMask());
  }
  RenderableEntityResourceInstance::Update();
}

void HeightmapInstance::UpdateBoundingBox() {
  // The master's box once its load has ended (a loader thread writes it); the
  // instance's own load marks its transform again, and the box follows.
  Heightmap* map = GetHeightmap();
  TransformBoxCorners(map && map->IsLoaded() ? map->GetBoundingBox() : BoundingBox(), m_mWorld, m_aCorners);
}

void HeightmapInstance::Render() {
  Heightmap* map = GetHeightmap();
  Renderer* renderer = Renderer::Get();
  // Any missing piece skips the draw quietly, as with a height map whose picture failed to load.
  if (!IsLoaded() || !map || !renderer || !map->GetMaterial() || !map->GetVertexBuffer() || !map->GetIndexBuffer())
    return;
  renderer->SetPrimitiveType(3);
  renderer->SetVertexBuffer(map->GetVertexBuffer(), 0);
  renderer->SetIndexBuffer(map->GetIndexBuffer());
  renderer->SetVertexFormat(8, 0, 0);
  map->GetMaterial()->Render(this, 0);
}

// Issues only the draw call and binds nothing, so it relies on the buffers and format set in
// Render.
void HeightmapInstance::DrawSubset(uint32_t) {
  Heightmap* map = GetHeightmap();
  Renderer* renderer = Renderer::Get();
  if (!IsLoaded() || !map || !renderer || !map->GetVertexBuffer() || map->GetTriangleCount() == 0) return;
  // Takes an index count, three per triangle: a full 128 x 128 grid has 127 * 127 * 2 = 32258
  // triangles, or 96774 indices.
  renderer->DrawIndexed(3 * map->GetTriangleCount(), 0, 0, 0);
}

// ---------------------------------------------------------------------------
// HeightmapManager

HeightmapManager::HeightmapManager() { ServiceSlot<HeightmapManager>::Set(this); }

HeightmapManager::~HeightmapManager() { ServiceSlot<HeightmapManager>::Clear(this); }

HeightmapManager* HeightmapManager::Get() { return ServiceSlot<HeightmapManager>::Get(); }

// Both types are registered because the master names HeightmapInstance as its instance type.
void HeightmapManager::onCreate() {
  RegisterPlugin<Heightmap>(this);
  RegisterPlugin<HeightmapInstance>(this);
}

}  // namespace Corvane
