/*
 * Turns a height file into a terrain mesh cut into square blocks, draws it with culling, plants
 * grass on it, draws water over it and answers height and normal queries. onLoad may run on a
 * loader thread: it builds the grid, mesh, weight picture and bounds, then raises flags that the
 * next Update acts on by making the textures, physics body, grass and colour picture. The height
 * grid is published through an atomic pointer, so queries read a finished snapshot. In a frame
 * CullBlocks stores its result, FetchVisibility takes it over for Render and GetWaterReadBoxes,
 * and RenderWater reuses it. Drawing sets the current block and tile range first, because
 * DrawSubset reads them from the members.
 */
#include "engine/models/FiredHeightmap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <utility>

#include "engine/foundation/Application.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Registration.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/models/TerrainPhysics.h"
#include "engine/render/DynamicTexture.h"
#include "engine/render/HeightmapMaterial.h"
#include "engine/render/Material.h"
#include "engine/render/PixelConversion.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/Renderer.h"
#include "engine/render/SceneRenderView.h"
#include "engine/render/TextureImage.h"
#include "engine/render/TextureManager.h"
#include "engine/render/VertexFormats.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Map.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "engine/resources/filesystem/File.h"
#include "engine/resources/filesystem/FileSystem.h"

namespace Corvane {

namespace {

constexpr uint32_t TERRAIN_FORMAT_MASK = 0x67;
// 129 is 128 + 1 and the mask 122 is 64 + 32 + 16 + 8 + 2; they share no bit, so the ground's mask
// leaves out the ground's own group.
constexpr uint32_t GROUND_GROUP = 129;  // "Static" and "Ground"
constexpr uint32_t GROUND_MASK = 122;   // "Dynamic", "Player", "Enemies", "Bullets", "BodyParts"
// Grass of a block stays in view while its box widened by a block and 8 units up is.
constexpr float GRASS_RISE = 8.0f;

// Render puts this bit into the subset it hands to the material, so both classes must mean the
// same bit by it.
static_assert(FiredHeightmap::FULL_WEIGHT_SUBSET == HeightmapMaterial::FULL_WEIGHT_SUBSET);
// These switches and counters are shared by all terrains. The counters are only added to, so a
// figure for one frame is the difference of two readings.
bool s_bFullWeightRuns = true;
uint64_t s_uFullWeightDraws = 0;
bool s_bTileRunsCulled = true;
uint64_t s_uCulledTiles = 0;
bool s_bGrassBoxesCulled = true;
uint64_t s_uCulledGrassDraws = 0;

// Clamps before the cast, since converting a float outside 0..255 to a byte is undefined. A weight
// of 0.5 gives 128, and 0.999 already rounds to 255, which FullWeightTiles counts as full.
uint8_t WeightByte(float weight) {
  const float scaled = std::round(weight * 255.0f);
  return static_cast<uint8_t>(std::clamp(scaled, 0.0f, 255.0f));
}

// False when every corner lies outside one and the same plane.
bool BoxInFrustum(const Plane* planes, const Vector3& lo, const Vector3& hi) {
  for (uint32_t p = 0; p < Camera::PLANE_COUNT; ++p) {
    const Plane& plane = planes[p];
    // The corner furthest along the plane's normal decides.
    const Vector3 far(plane.a >= 0.0f ? hi.x : lo.x, plane.b >= 0.0f ? hi.y : lo.y, plane.c >= 0.0f ? hi.z : lo.z);
    if (plane.Distance(far) < 0.0f) return false;
  }
  // The test errs towards visible: a box outside the view near a corner of the frustum, but not
  // wholly behind one single plane, still passes.
  return true;
}

// When set, RenderWater skips KeepSeenWaterBlocks and draws each block that SelectWaterBlocks
// picked.
bool s_bUnseenWaterDrawn = false;

// Factory that InstallCreator registers. It keeps no pointer to the terrains it makes, so whoever
// calls CreateTerrain has to own the result.
class FiredHeightmapCreator : public IMapTerrainCreator {
 public:
  IMapTerrain* CreateTerrain(Map* owner) override { return new FiredHeightmap(owner); }
};

}  // namespace

// ---- grid ----

Vector3 HeightGrid::VertexNormal(uint32_t x, uint32_t z, Vector4* tangent) const {
  // Takes the slope from the heights on either side of the vertex. With 0 to the left, 1 to the
  // right and no slope along z, n is (-1, 1, 0) and comes out as about (-0.707, 0.707, 0). Without
  // heights, or past the last vertex, the normal points straight up.
  Vector3 n(0.0f, 1.0f, 0.0f);
  if (aHeights && x <= uWidth && z <= uHeight) {
    // At the border the missing neighbour is replaced by the vertex itself, so the read stays
    // inside the grid and the difference spans one cell instead of two.
    const uint32_t xl = x > 0 ? x - 1 : 0;
    const uint32_t xr = std::min(x + 1, uWidth);
    const uint32_t zd = z > 0 ? z - 1 : 0;
    const uint32_t zu = std::min(z + 1, uHeight);
    n = Vector3(At(xl, z) - At(xr, z), 1.0f, At(x, zd) - At(x, zu));
    // The y part is 1 before scaling, so the length is at least 1 and the divisions cannot meet a
    // zero.
    const float length = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    n = Vector3(n.x / length, n.y / length, n.z / length);
  }
  // Perpendicular to the normal, as n.x * n.y - n.y * n.x is 0, and it lies in the x-y plane. It
  // is shorter than 1 where the ground also slopes along z.
  if (tangent) *tangent = Vector4(n.y, -n.x, 0.0f, 1.0f);
  return n;
}

// ---- life cycle ----

void FiredHeightmap::NodeDeleter::operator()(PluginNode* node) const {
  if (node) node->Delete();
}

// Replaced grids and queries stay in their lists, so a raw pointer a reader took before a reload
// remains valid; the price is memory for each load. A null grid publishes null for both.
void FiredHeightmap::PublishGrid(std::shared_ptr<const HeightGrid> grid) {
  m_aQueries.push_back(grid ? std::make_unique<const HeightQuery>(*grid) : nullptr);
  // Release order makes the finished contents visible to a thread that acquires the pointer. The
  // query goes out before the grid, so a thread that acquires the new grid pointer finds a query
  // at least as new.
  m_pQuery.store(m_aQueries.back().get(), std::memory_order_release);
  m_aGrids.push_back(grid);
  m_pGrid.store(grid.get(), std::memory_order_release);
}

FiredHeightmap::FiredHeightmap(Map* owner) : m_pMap(owner) {
  m_uRenderMask = 0x101;
  m_uLightMask = 1;
  m_uSortKey = 50;
  // Both images are made once here. onLoad and UpdateColorMap resize them when the grid changes
  // and use them without a null check.
  m_pWeightImage.reset(TextureImage::New());
  m_pColorImage.reset(TextureImage::New());
  Init();
}

// The helpers null or clear what they free, so running them here after onUnload frees nothing
// twice.
FiredHeightmap::~FiredHeightmap() {
  FreeGrass();
  DestroyPhysicsBody();
  ReleaseTextures();
  FreeBuffers();
}

// The creator is a function static because its address is handed out and must outlive this call.
void FiredHeightmap::InstallCreator() {
  static FiredHeightmapCreator creator;
  SetMapTerrainCreator(&creator);
}

// Largest power of two not above the wanted size, held within 4 to 128: 100 gives 64, 3 or a
// negative number gives 4, 128 stays 128.
uint32_t FiredHeightmap::EffectiveBlockSize(int32_t wanted) {
  uint32_t size = 4;
  while (size * 2 <= static_cast<uint32_t>(std::clamp(wanted, 4, 128))) size *= 2;
  return size;
}

// Smallest power of two that holds the wanted cells, stopping at 2048, but at least one block.
// With blocks of 32, 300 gives 512, 20 gives 32 and 3000 gives 2048. As block sizes are powers of
// two up to 128, the result divides evenly into blocks.
uint32_t FiredHeightmap::ChooseGridSize(uint32_t wanted, uint32_t blockSize) {
  if (blockSize >= wanted) return blockSize;
  uint32_t size = 2;
  while (size < wanted && size < 2048) size *= 2;
  return size;
}

bool FiredHeightmap::onLoad() {
  Map* map = m_pMap;
  if (!map) return ILoadable::onLoad();
  const uint32_t block = EffectiveBlockSize(map->GetBlockSize());
  const Application* app = Application::Get();
  const uint32_t limit = app && app->IsLowMemoryProfile() ? LOW_MEMORY_CELLS : MAX_CELLS;
  const Vector2 size = map->GetMapSize();
  // A size that is not finite counts as 0 and so ends up as one block. Clamping comes before the
  // cast because an out-of-range float has no defined unsigned value.
  auto wanted = [limit](float value) {
    return static_cast<uint32_t>(std::clamp(std::isfinite(value) ? value : 0.0f, 0.0f, static_cast<float>(limit)));
  };
  // ChooseGridSize rounds up and may pass the limit, so the limit is applied again, but not below
  // the size of one block.
  const uint32_t w = std::min(ChooseGridSize(wanted(size.x), block), limit > block ? limit : block);
  const uint32_t h = std::min(ChooseGridSize(wanted(size.y), block), limit > block ? limit : block);

  // A grid of w by h cells has one more vertex than cells along each axis, so 512 cells need 513
  // columns. The size_t cast keeps the product out of 32-bit arithmetic.
  auto heights = std::make_shared<std::vector<float>>(static_cast<size_t>(w + 1) * (h + 1), 0.0f);
  m_uWidth = w;
  m_uHeight = h;
  m_aWeights.assign(heights->size() * HeightFile::LAYERS, 0.0f);
  LoadHeightMap(*heights);
  // Has to come before the mesh, the bounds and the publishing: the physics field and the
  // terrain's box both state MIN_HEIGHT and MAX_HEIGHT as the range of the heights.
  for (float& height : *heights) height = std::clamp(height, MIN_HEIGHT, MAX_HEIGHT);

  auto grid = std::make_shared<HeightGrid>();
  grid->uWidth = w;
  grid->uHeight = h;
  // The grid shares this array instead of copying it, so the heights must not change once the grid
  // is published.
  grid->aHeights = heights;

  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
  // BuildGeometry reads the block size and block counts from the members, so they are set before
  // it is called.
  m_uBlockSize = block;
  m_uBlocksPerRow = grid->uBlocksPerRow = w / block;
  m_uBlockRows = grid->uBlockRows = h / block;
  BuildGeometry(*heights, vertices, indices);

  {
    // onUnload takes the same lock, so freeing and refilling the buffers and block arrays cannot
    // interleave between the two.
    ScopedLock lock(m_Lock);
    FreeBuffers();
    // Without a renderer the buffers stay null; the load still succeeds and Render returns before
    // drawing.
    if (Renderer* renderer = Renderer::Get()) {
      const uint32_t format = VertexFormats::RegisterFormat(TERRAIN_FORMAT_MASK);
      m_pVertexBuffer = renderer->CreateVertexBuffer(static_cast<uint32_t>(vertices.size()), format, 0, vertices.data());
      m_pIndexBuffer =
          renderer->CreateIndexBuffer(static_cast<uint32_t>(indices.size()), RenderBuffer::CF_INDEX32, indices.data());
    }
    // The weight picture: B, G, R, A bytes are layers 0 to 3.
    if (m_pWeightImage->GetWidth() != w || m_pWeightImage->GetHeight() != h)
      m_pWeightImage->Create(w, h, 1, TF_BGRA, TK_2D, 1);
    uint8_t* texel = m_pWeightImage->GetData();
    for (uint32_t z = 0; z < h; ++z)
      for (uint32_t x = 0; x < w; ++x) {
        // The picture has w texels a row but the weights w + 1 vertices, hence the stride of w +
        // 1; the last column and row of vertices get no texel.
        const float* weight = &m_aWeights[(static_cast<size_t>(z) * (w + 1) + x) * HeightFile::LAYERS];
        for (uint32_t k = 0; k < HeightFile::LAYERS; ++k) *texel++ = WeightByte(weight[k]);
      }
    ComputeBlockBounds(*grid);
    FullWeightTiles(m_aWeights, w, h, m_uBlockSize, m_aTileLayers);
    // Until UpdateColorMap works out the real masks, each block counts as showing layer 0 alone.
    m_aLayerMasks.assign(GetBlockCount(), 1);
    m_aCulled.assign(GetBlockCount(), 0);
    m_aGrassCulled.assign(GetBlockCount(), 0);
    // A cull result still waiting was sized for the old blocks; dropping it keeps FetchVisibility
    // from copying it over the new layout.
    m_bCullPending = false;
    // The whole terrain's box spans the permitted height range, not the heights found in the file.
    m_aBox[0] = Vector3(-0.5f * w, MIN_HEIGHT, -0.5f * h);
    m_aBox[1] = Vector3(0.5f * w, MAX_HEIGHT, 0.5f * h);
    // Published after the block arrays are filled, so whoever sees the new grid under the lock
    // also finds arrays that fit it.
    PublishGrid(grid);
  }
  s_uBlockSize.store(block);
  FiredSceneGrid::BlockSize = block;
  // The flags pass the remaining work to Update, which looks at them only once the terrain counts
  // as loaded.
  m_bColorsDirty.store(true);
  m_bMainThreadPending.store(true);
  m_bPlantPending.store(true);
  return ILoadable::onLoad();
}

bool FiredHeightmap::GetBlockLayout(uint32_t* width, uint32_t* height, uint32_t* blocksPerRow, uint32_t* blockRows) {
  // From the published grid: a reload on a loader thread writes the members.
  const HeightGrid* grid = GetGrid();
  // On false the four outputs are left untouched, so callers must check the result before using
  // them.
  if (!grid || !grid->uBlocksPerRow || !grid->uBlockRows) return false;
  *width = grid->uWidth;
  *height = grid->uHeight;
  *blocksPerRow = grid->uBlocksPerRow;
  *blockRows = grid->uBlockRows;
  return true;
}

// Without a current scene or a file system it reports success and leaves the zeros onLoad
// allocated. onLoad ignores the result, since a failed read also ends as flat ground.
bool FiredHeightmap::LoadHeightMap(std::vector<float>& heights) {
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  if (!scene || !FileSystem::Get()) return true;
  return ReadHeightFile("scenes/" + scene->GetSceneName() + ".hmap", m_uWidth, m_uHeight, heights, m_aWeights);
}

// Tells three cases apart: a file that was read, one that is there but unusable (an error) and a
// missing one (a warning). The plain Open after a failed OpenCompressed serves only to tell the
// last two apart.
bool FiredHeightmap::ReadHeightFile(const std::string& name, uint32_t w, uint32_t h, std::vector<float>& heights,
                                    std::vector<float>& weights) {
  FileSystem* files = FileSystem::Get();
  File* file = files ? files->OpenCompressed(name.c_str(), 1) : nullptr;
  const bool read = file && file->GetDataSize() > 0;
  HeightFile data;
  std::string error;
  bool ok = true;
  if (read) {
    ok = HeightFile::Read(file->GetData(), file->GetDataSize(), data, &error);
  } else if (File* raw = files ? files->Open(name.c_str(), 1) : nullptr) {
    // There, but empty or not a compressed file (the reader logged why).
    ok = false;
    error = raw->GetDataSize() > 0 ? "cannot be decompressed" : "is empty";
    raw->Delete();
  }
  if (file) file->Delete();
  // A missing or damaged file leaves the terrain flat, every weight 0.
  if (!ok) {
    CV_LOG(LOG_ERROR, "Corvane::FiredHeightmap::LoadHeightMap->ERROR: %s", "%s: %s; the terrain is flat",
           name.c_str(), error.c_str());
  } else if (!read) {
    CV_LOG(LOG_WARNING, "Corvane::FiredHeightmap::LoadHeightMap->Warning: %s", "%s: not found; the terrain is flat",
           name.c_str());
  }
  // The caller's arrays may hold older values, so they are cleared here for the result to be
  // really flat.
  if (!ok || !read) {
    std::fill(heights.begin(), heights.end(), 0.0f);
    std::fill(weights.begin(), weights.end(), 0.0f);
    return false;
  }
  // A file of another size is still a success: its overlapping part has been placed and only a
  // warning is logged.
  if (PlaceFile(data, w, h, heights, weights))
    CV_LOG(LOG_WARNING, "Corvane::FiredHeightmap::LoadHeightMap(1913)->Warning: %s",
           "(Reescaling)->Heightmap size if different from file");
  return true;
}

// Centres the file on the grid vertex for vertex, without resampling. On 513 columns a file of 257
// starts at column 128, while one of 1025 starts at -256 and loses 256 columns on each side.
// Vertices the file does not cover keep their values. Returns true when the sizes differ.
bool FiredHeightmap::PlaceFile(const HeightFile& file, uint32_t w, uint32_t h, std::vector<float>& heights,
                               std::vector<float>& weights) {
  const int64_t columns = static_cast<int64_t>(w) + 1;
  const int64_t rows = static_cast<int64_t>(h) + 1;
  // Signed 64-bit values, because the offset is negative when the file is larger than the grid.
  const int64_t ox = (columns - static_cast<int64_t>(file.uColumns)) / 2;
  const int64_t oz = (rows - static_cast<int64_t>(file.uRows)) / 2;
  for (int64_t j = 0; j < file.uRows; ++j) {
    const int64_t z = oz + j;
    if (z < 0 || z >= rows) continue;
    for (int64_t k = 0; k < file.uColumns; ++k) {
      const int64_t x = ox + k;
      if (x < 0 || x >= columns) continue;
      const size_t from = static_cast<size_t>(j * file.uColumns + k);
      const size_t to = static_cast<size_t>(z * columns + x);
      heights[to] = file.aHeights[from];
      for (uint32_t l = 0; l < HeightFile::LAYERS; ++l)
        weights[to * HeightFile::LAYERS + l] = file.aWeights[from * HeightFile::LAYERS + l];
    }
  }
  return file.uColumns != columns || file.uRows != rows;
}

void FiredHeightmap::BuildGeometry(const std::vector<float>& heights, std::vector<Vertex>& vertices,
                                   std::vector<uint32_t>& indices) const {
  const uint32_t w = m_uWidth, h = m_uHeight;
  HeightGrid grid;
  grid.uWidth = w;
  grid.uHeight = h;
  // Borrows the caller's vector through a deleter that does nothing; this grid must not outlive
  // the call.
  grid.aHeights = std::shared_ptr<const std::vector<float>>(&heights, [](const std::vector<float>*) {});
  vertices.resize(static_cast<size_t>(w + 1) * (h + 1));
  // Sizes are even, so (513) / 2 is 256 and x runs from -256 to 256. The boxes and queries use the
  // same origin and must change together with it.
  const int32_t halfX = static_cast<int32_t>(w + 1) / 2;
  const int32_t halfZ = static_cast<int32_t>(h + 1) / 2;
  for (uint32_t z = 0; z <= h; ++z)
    for (uint32_t x = 0; x <= w; ++x) {
      Vertex& v = vertices[static_cast<size_t>(z) * (w + 1) + x];
      v.position[0] = static_cast<float>(static_cast<int32_t>(x) - halfX);
      v.position[1] = grid.At(x, z);
      v.position[2] = static_cast<float>(static_cast<int32_t>(z) - halfZ);
      Vector4 tangent;
      const Vector3 n = grid.VertexNormal(x, z, &tangent);
      v.normal[0] = n.x;
      v.normal[1] = n.y;
      v.normal[2] = n.z;
      // Divided by w + 1, so the last vertex stays just below 1. FullWeightTiles repeats this
      // scale when it works out which texels a tile reads; a change here has to be made there too.
      v.uv0[0] = v.uv1[0] = static_cast<float>(x) / static_cast<float>(w + 1);
      v.uv0[1] = v.uv1[1] = static_cast<float>(z) / static_cast<float>(h + 1);
      v.tangent[0] = tangent.x;
      v.tangent[1] = tangent.y;
      v.tangent[2] = tangent.z;
      v.tangent[3] = tangent.w;
    }
  // Block by block, so that block n owns indices n*B*B*6 .. (n+1)*B*B*6 - 1;
  // in a block tile by tile (when TILE divides B), so that a run of tiles owns one range.
  const uint32_t b = m_uBlockSize;
  // If TILE does not divide the block, the whole block counts as one tile and the order becomes
  // plain rows of cells.
  const uint32_t tile = b % TILE == 0 ? TILE : b, side = b / tile;
  indices.clear();
  indices.reserve(static_cast<size_t>(w) * h * 6);
  for (uint32_t bz = 0; bz < m_uBlockRows; ++bz)
    for (uint32_t bx = 0; bx < m_uBlocksPerRow; ++bx)
      for (uint32_t k = 0; k < b * b; ++k) {
        // t is the tile in the block and c the cell in the tile. With b = 16 and tile = 8, k = 70
        // gives t = 1 and c = 6, which is cell x = 14, z = 0 of the block.
        const uint32_t t = k / (tile * tile), c = k % (tile * tile);
        const uint32_t x = bx * b + (t % side) * tile + c % tile;
        const uint32_t z = bz * b + (t / side) * tile + c / tile;
        const uint32_t p = z * (w + 1) + x;
        const uint32_t q = p + (w + 1);
        // The diagonal alternates like a chessboard: odd cells split from q to p + 1, even ones
        // from p to q + 1. Both forms wind the same way and use six indices, which keeps the
        // offsets in DrawSubset valid.
        if ((x + z) & 1) {
          indices.insert(indices.end(), {p, q, p + 1, q, q + 1, p + 1});
        } else {
          indices.insert(indices.end(), {p, q, q + 1, q + 1, p + 1, p});
        }
      }
}

namespace {
// (min, max) height of the side x side cells from (x0, z0): the far row and column belong to them too.
Vector2 SquareBounds(const HeightGrid& grid, uint32_t x0, uint32_t z0, uint32_t side) {
  Vector2 bounds(grid.At(x0, z0), grid.At(x0, z0));
  // The loops include the far edge, so x0 + side and z0 + side must not pass the grid's width and
  // height.
  for (uint32_t z = z0; z <= z0 + side; ++z)
    for (uint32_t x = x0; x <= x0 + side; ++x) {
      const float height = grid.At(x, z);
      bounds.x = std::min(bounds.x, height);
      bounds.y = std::max(bounds.y, height);
    }
  return bounds;
}
}  // namespace

void FiredHeightmap::ComputeBlockBounds(const HeightGrid& grid) {
  const uint32_t b = m_uBlockSize;
  m_aBlockBounds.assign(GetBlockCount(), Vector2(0.0f, 0.0f));
  for (uint32_t bz = 0; bz < m_uBlockRows; ++bz)
    for (uint32_t bx = 0; bx < m_uBlocksPerRow; ++bx)
      m_aBlockBounds[bz * m_uBlocksPerRow + bx] = SquareBounds(grid, bx * b, bz * b, b);
  TileBounds(grid, b, m_aTileBounds);
}

// Stores the tiles of one block after another, in the order BuildGeometry lays out the indices and
// TileBox looks them up. An empty result means there are no tile boxes, and Render then does not
// cull runs of tiles.
void FiredHeightmap::TileBounds(const HeightGrid& grid, uint32_t b, std::vector<Vector2>& tiles) {
  tiles.clear();
  // Blocks reaching past the grid would make SquareBounds read beyond the heights.
  if (b == 0 || b % TILE != 0 || !grid.aHeights || grid.uBlocksPerRow * b > grid.uWidth ||
      grid.uBlockRows * b > grid.uHeight)
    return;
  const uint32_t side = b / TILE;
  tiles.reserve(static_cast<size_t>(grid.uBlocksPerRow) * grid.uBlockRows * side * side);
  for (uint32_t block = 0; block < grid.uBlocksPerRow * grid.uBlockRows; ++block)
    for (uint32_t t = 0; t < side * side; ++t)
      tiles.push_back(SquareBounds(grid, (block % grid.uBlocksPerRow) * b + (t % side) * TILE,
                                   (block / grid.uBlocksPerRow) * b + (t / side) * TILE, TILE));
}

// The caller must pass the list TileBounds filled for the same grid and block size, as the index
// block * side * side + tile is not checked.
void FiredHeightmap::TileBox(const HeightGrid& grid, uint32_t b, const std::vector<Vector2>& tiles, uint32_t block,
                             uint32_t tile, Vector3& lo, Vector3& hi) {
  const uint32_t side = b / TILE;
  const Vector2& bounds = tiles[static_cast<size_t>(block) * side * side + tile];
  const uint32_t x = (block % grid.uBlocksPerRow) * b + (tile % side) * TILE;
  const uint32_t z = (block / grid.uBlocksPerRow) * b + (tile / side) * TILE;
  lo.x = -0.5f * static_cast<float>(grid.uWidth) + static_cast<float>(x);
  lo.z = -0.5f * static_cast<float>(grid.uHeight) + static_cast<float>(z);
  lo.y = bounds.x;
  hi = Vector3(lo.x + static_cast<float>(TILE), bounds.y, lo.z + static_cast<float>(TILE));
}

// Gives the tap bits all tiles of the run agree on, or 0 if one tile has none or two differ.
// Render ORs the result into the subset, where 0 adds nothing.
uint32_t FiredHeightmap::RunShadowTaps(const Matrix& clip, const HeightGrid& grid, uint32_t b,
                                       const std::vector<Vector2>& tiles, uint32_t block, uint32_t first,
                                       uint32_t end) {
  uint32_t taps = 0;
  for (uint32_t tile = first; tile < end; ++tile) {
    Vector3 lo, hi;
    TileBox(grid, b, tiles, block, tile, lo, hi);
    const uint32_t own = HeightmapMaterial::ShadowTaps(clip, lo, hi);
    if (!own || (tile > first && own != taps)) return 0;
    taps = own;
  }
  return taps;
}

void FiredHeightmap::SetTileRunsCulled(bool on) { s_bTileRunsCulled = on; }
uint64_t FiredHeightmap::GetCulledTiles() { return s_uCulledTiles; }

// The published grid is not withdrawn, so normal queries go on answering from the last load after
// an unload.
void FiredHeightmap::onUnload() {
  FreeGrass();
  ReleaseTextures();
  DestroyPhysicsBody();
  {
    ScopedLock lock(m_Lock);
    FreeBuffers();
    m_aLayerMasks.clear();
    m_aTileLayers.clear();
    m_aTileBounds.clear();
  }
  m_bMainThreadPending.store(false);
  ILoadable::onUnload();
}

// onLoad and onUnload call this with m_Lock held; the destructor calls it without.
void FiredHeightmap::FreeBuffers() {
  if (m_pVertexBuffer) m_pVertexBuffer->Delete();
  if (m_pIndexBuffer) m_pIndexBuffer->Delete();
  m_pVertexBuffer = m_pIndexBuffer = nullptr;
}

// ---- main thread ----

void FiredHeightmap::Update() {
  if (m_pWeightTexture) Resource::Touch(m_pWeightTexture);
  if (m_pColorTexture) Resource::Touch(m_pColorTexture);
  ILoadable::Update();
  if (!IsLoaded()) return;
  // exchange tests and clears the flag in one step, so a request raised meanwhile is kept for the
  // next Update. Finishing the load comes first because it makes the colour texture that
  // UpdateColorMap fills below.
  if (m_bMainThreadPending.exchange(false)) FinishLoadOnMainThread();
  // Grass skipped for want of a material is planted once the map has one; DoPlantGrass then lowers
  // the flag.
  if (m_bGrassWithoutMaterial && m_pMap && m_pMap->GetGrassMaterial()) m_bPlantPending.store(true);
  if (m_bPlantPending.exchange(false)) DoPlantGrass();
  // The body may enter the physics world some time after it was added, so this is asked again in
  // each Update until it is there.
  if (!m_bPhysicsReady && m_pBody) {
    ITerrainPhysics* physics = GetTerrainPhysics();
    m_bPhysicsReady = physics && physics->IsTerrainBodyInWorld(m_pBody);
  }
  // Only read here: UpdateColorMap lowers the flag when it succeeds, so it is tried again in later
  // updates while the map has no material.
  if (m_bColorsDirty.load()) UpdateColorMap();
}

void FiredHeightmap::FinishLoadOnMainThread() {
  // The map's size is read on this thread; the load only chose the grid.
  if (m_pMap) m_pMap->StoreTerrainSize(Vector2(static_cast<float>(m_uWidth), static_cast<float>(m_uHeight)));
  // A reload arrives here with the textures of the previous load still held, so they are given
  // back first.
  ReleaseTextures();
  int32_t counter = s_iTextureCounter.load();
  char weightName[64], colorName[64];
  if (TextureManager* textures = TextureManager::Get()) {
    // Looks for the first number whose weight texture name is free: with tMat_0 and tMat_1 taken
    // it stops at 2. The colour texture takes the same number without a search of its own.
    for (;;) {
      std::snprintf(weightName, sizeof(weightName), "FiredHeightmap/tMat_%i", counter);
      if (!textures->Find(weightName)) break;
      ++counter;
    }
    s_iTextureCounter.store(counter);
    std::snprintf(colorName, sizeof(colorName), "FiredHeightmap/tMatColors_%i", counter);
    m_pWeightTexture = AcquireTexture(weightName, &m_iWeightTextureSerial);
    m_pColorTexture = AcquireTexture(colorName, &m_iColorTextureSerial);
  }
  if (m_pWeightTexture) m_pWeightTexture->UpdateImage(m_pWeightImage.get());
  // The colour texture is new, so the colours must be computed and uploaded even if nothing about
  // them changed.
  m_bColorsDirty.store(true);
  CreatePhysicsBody();
}

DynamicTexture* FiredHeightmap::AcquireTexture(const char* name, int32_t* serial) {
  TextureManager* textures = TextureManager::Get();
  // The cast gives null when the name already belongs to a resource of another type; the terrain
  // then goes without that texture.
  DynamicTexture* texture = textures ? dynamic_cast<DynamicTexture*>(textures->GetOrCreate(name, "DynamicTexture")) : nullptr;
  if (!texture) return nullptr;
  texture->SetSaveable(false);
  if (texture->GetLoadingState() == LS_NONE) texture->Load();
  texture->SetIdleTime(0.0f);
  texture->SetKeepLoaded(true);
  // This reference and the keep-loaded mark are both undone in ReleaseTextures, so each texture
  // acquired has to pass through there.
  texture->AddRef();
  *serial = texture->GetSerial();
  return texture;
}

void FiredHeightmap::ReleaseTextures() {
  TextureManager* textures = TextureManager::Get();
  for (auto [texture, serial] : {std::pair{&m_pColorTexture, &m_iColorTextureSerial},
                                 std::pair{&m_pWeightTexture, &m_iWeightTextureSerial}}) {
    if (!*texture) continue;
    (*texture)->SetKeepLoaded(false);
    (*texture)->Unload();
    (*texture)->Release();
    *texture = nullptr;
    // Removed by its serial, not by pointer, because the reference was given up just before and
    // the texture may no longer be touched.
    if (textures) textures->Remove(*serial);
    *serial = 0;
  }
}

Resource* FiredHeightmap::GetWeightTexture() const { return m_pWeightTexture; }

Resource* FiredHeightmap::GetColorTexture() const { return m_pColorTexture; }

MaterialInstance* FiredHeightmap::GetMaterialInstance() const {
  return m_pMap ? dynamic_cast<MaterialInstance*>(m_pMap->GetMaterial()) : nullptr;
}

// Mixes the four layers' fixed colours into one picture and finds out which layers each block
// shows. An early return leaves the dirty flag up, so a later Update tries again.
void FiredHeightmap::UpdateColorMap() {
  const HeightGrid* grid = GetGrid();
  if (!grid || m_aWeights.empty()) return;
  MaterialInstance* material = GetMaterialInstance();
  if (!material) return;
  const uint32_t w = m_uWidth, h = m_uHeight, b = m_uBlockSize;
  if (m_pColorImage->GetWidth() != w || m_pColorImage->GetHeight() != h) m_pColorImage->Create(w, h, 1, TF_BGRA, TK_2D, 1);
  // White stands in for all layers when the master is not a HeightmapMaterial.
  Vector4 colors[4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  if (const auto* terrain = dynamic_cast<const HeightmapMaterial*>(material->GetMaster()))
    for (uint32_t k = 0; k < 4; ++k) colors[k] = terrain->GetFixedColor(k);
  m_aLayerMasks.assign(GetBlockCount(), 0);
  uint8_t* texel = m_pColorImage->GetData();
  for (uint32_t z = 0; z < h; ++z)
    for (uint32_t x = 0; x < w; ++x) {
      const float* weight = &m_aWeights[(static_cast<size_t>(z) * (w + 1) + x) * HeightFile::LAYERS];
      float rgb[3] = {colors[0].x, colors[0].y, colors[0].z};
      // Indexing from &colors[n].x reads x, y and z as an array, which needs them to lie side by
      // side in Vector4.
      const float* layers[3] = {&colors[1].x, &colors[2].x, &colors[3].x};
      // Starts from layer 0 and blends layers 1 to 3 over it in turn, so their order matters. A
      // base of 1.0 under a layer of 0.2 at weight 0.5 becomes 0.6; a further layer of 0 at weight
      // 0.25 makes it 0.45. Layer 0's own weight plays no part.
      for (int c = 0; c < 3; ++c)
        for (int l = 0; l < 3; ++l) rgb[c] += (layers[l][c] - rgb[c]) * weight[l + 1];
      *texel++ = WeightByte(rgb[2]);
      *texel++ = WeightByte(rgb[1]);
      *texel++ = WeightByte(rgb[0]);
      *texel++ = 255;
      const uint32_t blockX = x / b, blockZ = z / b;
      if (blockX >= m_uBlocksPerRow || blockZ >= m_uBlockRows) continue;
      uint32_t& mask = m_aLayerMasks[blockZ * m_uBlocksPerRow + blockX];
      for (uint32_t k = 0; k < 4; ++k)
        if (weight[k] > 0.05f) mask |= 1u << k;
      // Where layers 1 to 3 do not add up to 1, the base shows through and is needed too: weights
      // 0, 0.5, 0.3, 0.1 give mask 15, while 0, 1, 0, 0 gives 2. If they do add up to 1, one of
      // them is at least a third, so no block ends with an empty mask.
      if (weight[1] + weight[2] + weight[3] < 1.0f) mask |= 1u;
    }
  if (m_pColorTexture) m_pColorTexture->UpdateImage(m_pColorImage.get());
  m_bColorsDirty.store(false);
}

void FiredHeightmap::CreatePhysicsBody() {
  DestroyPhysicsBody();
  const HeightGrid* grid = GetGrid();
  ITerrainPhysics* physics = GetTerrainPhysics();
  if (!grid || !physics) return;
  TerrainHeightField field;
  // The field is counted in vertices, not cells: 512 cells make 513 columns.
  field.iColumns = static_cast<int32_t>(grid->uWidth + 1);
  field.iRows = static_cast<int32_t>(grid->uHeight + 1);
  field.fMinHeight = MIN_HEIGHT;
  field.fMaxHeight = MAX_HEIGHT;
  field.aHeights = grid->aHeights;
  field.uColGroup = GROUND_GROUP;
  field.uColMask = GROUND_MASK;
  m_pBody = physics->AddTerrainBody(field);
}

// The body leaves the physics world before it is deleted, so the world is not left holding a dead
// body. The ready flag is lowered first, even when there is no body.
void FiredHeightmap::DestroyPhysicsBody() {
  m_bPhysicsReady = false;
  if (!m_pBody) return;
  if (ITerrainPhysics* physics = GetTerrainPhysics()) physics->RemoveTerrainBody(m_pBody);
  m_pBody->Delete();
  m_pBody = nullptr;
}

// ---- culling and drawing ----

void FiredHeightmap::CullBlocks(Camera* camera) {
  // While a result waits to be fetched, further calls are ignored: the first camera to cull
  // decides until FetchVisibility runs.
  if (!IsLoaded() || !camera || m_bCullPending || m_aBlockBounds.empty()) return;
  m_bCullPending = true;
  Plane planes[Camera::PLANE_COUNT];
  for (uint32_t p = 0; p < Camera::PLANE_COUNT; ++p) planes[p] = camera->GetFrustumPlane(p);
  // Kept with the result so that tiles and grass are later tested against the same view as the
  // blocks.
  m_aCullPlanes.assign(planes, planes + Camera::PLANE_COUNT);
  CullBlockGrid(planes, m_aBlockBounds, m_uBlocksPerRow, m_uBlockRows, m_uBlockSize, m_uWidth, m_uHeight, m_aCulled,
                m_aGrassCulled);
}

void FiredHeightmap::CullBlockGrid(const Plane* planes, const std::vector<Vector2>& bounds, uint32_t perRow,
                                   uint32_t rows, uint32_t b, uint32_t w, uint32_t h, std::vector<uint8_t>& terrain,
                                   std::vector<uint8_t>& grass) {
  const size_t count = static_cast<size_t>(perRow) * rows;
  terrain.assign(count, 0);
  grass.assign(count, 0);
  // If the bounds do not cover all blocks, everything stays marked as hidden rather than being
  // read past the end.
  if (bounds.size() < count) return;
  const float side = static_cast<float>(b);
  const float left = -0.5f * static_cast<float>(w);
  const float back = -0.5f * static_cast<float>(h);
  for (uint32_t bz = 0; bz < rows; ++bz)
    for (uint32_t bx = 0; bx < perRow; ++bx) {
      const size_t block = static_cast<size_t>(bz) * perRow + bx;
      const Vector2& range = bounds[block];
      // With 512 cells and blocks of 32, block column 1 covers x from -224 to -192.
      const float x0 = left + side * bx, z0 = back + side * bz;
      const bool seen = BoxInFrustum(planes, Vector3(x0, range.x, z0), Vector3(x0 + side, range.y, z0 + side));
      terrain[block] = seen;
      // A visible block has visible grass by definition; otherwise the wider box, one block more
      // on each side, is tested.
      grass[block] = seen || BoxInFrustum(planes, Vector3(x0 - side, range.x, z0 - side),
                                          Vector3(x0 + 2 * side, range.y + GRASS_RISE, z0 + 2 * side));
    }
}

// Render and GetWaterReadBoxes both call this, and whichever comes first takes the waiting result.
// With none waiting the earlier flags stay in force, and blocks added by the resize start hidden.
void FiredHeightmap::FetchVisibility() {
  const uint32_t count = GetBlockCount();
  m_aVisible.resize(count, 0);
  m_aGrassVisible.resize(count, 0);
  if (!m_bCullPending) return;
  m_aVisible.assign(m_aCulled.begin(), m_aCulled.end());
  m_aGrassVisible.assign(m_aGrassCulled.begin(), m_aGrassCulled.end());
  m_aViewPlanes = m_aCullPlanes;
  m_bCullPending = false;
}

uint32_t FiredHeightmap::GetVisibleBlockCount() const {
  return static_cast<uint32_t>(std::count(m_aVisible.begin(), m_aVisible.end(), 1));
}

void FiredHeightmap::Render() {
  Renderer* renderer = Renderer::Get();
  if (!IsLoaded() || !renderer) return;
  // Vertices already hold world positions, so the world matrix is the identity.
  renderer->SetMatrix(0, Matrix());
  if (!SceneRenderView::FindActiveCamera()) return;
  // Runs before the material is checked: if a frame without a material left the result waiting,
  // CullBlocks would keep refusing to compute a new one.
  FetchVisibility();
  MaterialInstance* material = GetMaterialInstance();
  if (!material || !m_pVertexBuffer || !m_pIndexBuffer) return;
  Material* master = dynamic_cast<Material*>(material->GetMaster());
  if (master) master->Apply(material);
  renderer->SetVertexBuffer(m_pVertexBuffer, 0);
  renderer->SetIndexBuffer(m_pIndexBuffer);
  renderer->SetVertexFormat(m_pVertexBuffer->GetFormat(), 0, 0);
  renderer->SetPrimitiveType(3);
  m_uBlocksDrawn = 0;
  // In the depth pre-pass under one rectangle of the later passes' reads of
  // its depth, only the blocks that meet it: the scene draws every block again.
  const ScreenRegion* reads = renderer->GetDepthPrepassRegion();
  const size_t rect = renderer->GetDepthPrepassRect();
  // Blocks are split into runs only when the colour write state is 1 and the tile layers fit the
  // current blocks; otherwise each block is one draw.
  const bool colour = s_bFullWeightRuns && renderer->GetColorWrite() == 1 && m_uBlockSize % TILE == 0 &&
                      m_aTileLayers.size() == static_cast<size_t>(GetBlockCount()) * (m_uBlockSize / TILE) *
                                                  (m_uBlockSize / TILE);
  // Runs of tiles are culled with the planes the blocks were.
  const HeightGrid* grid = GetGrid();
  // The published grid may differ from the members in its layout, so tile boxes are used only when
  // the counts agree.
  const bool tileBoxes = colour && m_aTileBounds.size() == m_aTileLayers.size() && grid &&
                         grid->uBlocksPerRow == m_uBlocksPerRow;
  const bool cullRuns = tileBoxes && s_bTileRunsCulled && m_aViewPlanes.size() == Camera::PLANE_COUNT;
  // Blocks and runs wholly inside or outside the near shadow map's box take one shadow tap.
  Matrix nearClip;
  const bool byRun = dynamic_cast<HeightmapMaterial*>(master) && HeightmapMaterial::SplitsChosenByRun(nearClip);
  for (uint32_t block = 0; block < GetBlockCount(); ++block) {
    if (!m_aVisible[block]) continue;
    if (reads) {
      Vector3 lo, hi;
      GetBlockBox(block, lo, hi);
      if (!reads->MeetsBox(rect, lo, hi)) continue;
    }
    ++m_uBlocksDrawn;
    m_iCurrentBlock = static_cast<int32_t>(block);
    const uint32_t mask = m_aLayerMasks.size() > block ? m_aLayerMasks[block] : 0;
    // A count found for the whole block holds for all its runs; if it is 0, each run is tested on
    // its own below.
    uint32_t blockTaps = 0;
    if (byRun) {
      Vector3 lo, hi;
      GetBlockBox(block, lo, hi);
      blockTaps = HeightmapMaterial::ShadowTaps(nearClip, lo, hi);
    }
    if (!colour) {
      material->Render(this, (mask ? mask : 1) | blockTaps);
      continue;
    }
    // Runs of tiles: those at full weight of one of the block's layers draw
    // that layer alone without reading the weights, the others as the block.
    const uint32_t tiles = (m_uBlockSize / TILE) * (m_uBlockSize / TILE);
    const int8_t* layers = &m_aTileLayers[static_cast<size_t>(block) * tiles];
    // Neighbouring tiles with the same layer form a run: layers 2, 2, -1, 2 make three runs, of
    // tiles 0 to 1, tile 2 and tile 3.
    for (uint32_t first = 0; first < tiles;) {
      uint32_t end = first + 1;
      while (end < tiles && layers[end] == layers[first]) ++end;
      const int8_t layer = layers[first];
      // The run's tiles out of view at either end are left out (a run of one draw stays one).
      const uint32_t next = end;
      if (cullRuns) {
        auto seen = [&](uint32_t tile) {
          Vector3 lo, hi;
          TileBox(*grid, m_uBlockSize, m_aTileBounds, block, tile, lo, hi);
          return BoxInFrustum(m_aViewPlanes.data(), lo, hi);
        };
        // Only the ends are trimmed, since a run must stay one index range. If of five tiles only
        // the second and fourth are in view, tiles two to four are drawn and 2 count as culled.
        const uint32_t whole = end - first;
        while (first < end && !seen(first)) ++first;
        while (end > first && !seen(end - 1)) --end;
        s_uCulledTiles += whole - (end - first);
        if (first == end) {
          first = next;
          continue;
        }
      }
      // DrawSubset takes its index range from these two members, so they are set before the
      // material renders.
      m_uFirstTile = first;
      m_uTileCount = end - first;
      const uint32_t taps = byRun && !blockTaps && tileBoxes
                                ? RunShadowTaps(nearClip, *grid, m_uBlockSize, m_aTileBounds, block, first, end)
                                : blockTaps;
      // The layer must also be in the block's mask. While the masks still hold their starting
      // value 1, only runs of layer 0 can take this path.
      if (layer >= 0 && (mask & (1u << layer))) {
        ++s_uFullWeightDraws;
        material->Render(this, (1u << layer) | FULL_WEIGHT_SUBSET | taps);
      } else {
        material->Render(this, (mask ? mask : 1) | taps);
      }
      // Goes on from the end the run had before trimming; from the trimmed end, the tiles just
      // left out would be visited again.
      first = next;
    }
    // A tile count of 0 makes DrawSubset draw whole blocks, which the water and the passes without
    // runs rely on.
    m_uFirstTile = m_uTileCount = 0;
  }
  renderer->SetTextureMatrix(0, nullptr);
  renderer->SetTextureMatrix(1, nullptr);
  // With no current block, DrawSubset draws nothing and GetBoundingCorners returns the box of the
  // whole terrain.
  m_iCurrentBlock = -1;
  RenderGrass(renderer);
}

// ---- grass ----

const FiredHeightmap::TuftVertex FiredHeightmap::s_aTuftVertices[12] = {
    {{-0.5f, 1, 0}, 0xFFFFFFFFu, 0, {0, 0}},        {{0.5f, 1, 0}, 0xFFFFFFFFu, 0, {1, 0}},
    {{-0.5f, 0, 0}, 0xFFFFFFFFu, 0, {0, 1}},        {{0.5f, 0, 0}, 0xFFFFFFFFu, 0, {1, 1}},
    {{-0.5f, 1, -0.5f}, 0xFFFFFFFFu, 0, {0, 0}},    {{0.5f, 1, 0.5f}, 0xFFFFFFFFu, 0, {1, 0}},
    {{-0.5f, 0, -0.5f}, 0xFFFFFFFFu, 0, {0, 1}},    {{0.5f, 0, 0.5f}, 0xFFFFFFFFu, 0, {1, 1}},
    {{0.5f, 1, -0.5f}, 0xFFFFFFFFu, 0, {0, 0}},     {{-0.5f, 1, 0.5f}, 0xFFFFFFFFu, 0, {1, 0}},
    {{0.5f, 0, -0.5f}, 0xFFFFFFFFu, 0, {0, 1}},     {{-0.5f, 0, 0.5f}, 0xFFFFFFFFu, 0, {1, 1}}};
// Three upright quads, one along x and two crossing on the diagonals, of two triangles each: 3 * 2
// * 3 = 18 indices. RenderGrass repeats this count.
const uint16_t FiredHeightmap::s_aTuftIndices[18] = {0, 1, 2, 2, 1, 3, 4, 5, 6, 6, 5, 7, 8, 9, 10, 10, 9, 11};

// Held within -5 to 5, with 0 turned into 1, because GrassLayout divides by the density or its
// negative.
int32_t FiredHeightmap::ClampGrassDensity(int32_t wanted) {
  const int32_t density = std::clamp(wanted, -5, 5);
  return density == 0 ? 1 : density;
}

// A positive density is tufts per unit, a negative one units per tuft. For blocks of 32, density 2
// gives 64 a side at 0.5 apart, and -4 gives 8 a side at 4 apart. The division rounds down, so -5
// on blocks of 4 plants nothing.
void FiredHeightmap::GrassLayout(int32_t density, uint32_t blockSize, uint32_t* perSide, float* spacing,
                                 uint32_t blocks) {
  density = ClampGrassDensity(density);
  if (density > 0) {
    *perSide = static_cast<uint32_t>(density) * blockSize;
    *spacing = 1.0f / static_cast<float>(density);
  } else {
    *perSide = blockSize / static_cast<uint32_t>(-density);
    *spacing = static_cast<float>(-density);
  }
  // Multiplied in 64 bits so that a large count cannot wrap and slip under the limit.
  const uint64_t wanted = uint64_t(*perSide) * *perSide * blocks;
  if (wanted <= MAX_GRASS_TUFTS) return;
  // blocks is above 0 here, as otherwise wanted would be 0. Rounding down keeps side * side *
  // blocks within the limit; if there are more blocks than permitted tufts, side is 0 and no tufts
  // are planted.
  const auto side = static_cast<uint32_t>(std::sqrt(double(MAX_GRASS_TUFTS / blocks)));
  CV_LOG(LOG_WARNING, "Corvane::FiredHeightmap::PlantGrass->Warning: %s",
         "grass density %d over %u blocks of %u would plant %llu tufts; %u a block are planted", density, blocks,
         blockSize, static_cast<unsigned long long>(wanted), side * side);
  *perSide = side;
  *spacing = side ? static_cast<float>(blockSize) / static_cast<float>(side) : 1.0f;
}

// Only asks for planting; the next Update of the loaded terrain does it, so GetPlantedGrass still
// returns the old tufts until then.
void FiredHeightmap::PlantGrass() { m_bPlantPending.store(true); }

// The reference lasts until the grass is freed or planted again. A block out of range gives an
// empty list.
const std::vector<FiredHeightmap::GrassInstance>& FiredHeightmap::GetPlantedGrass(uint32_t block) const {
  static const std::vector<GrassInstance> none;
  return block < m_aGrass.size() ? m_aGrass[block] : none;
}

void FiredHeightmap::FreeGrass() {
  if (m_pTuftVertices) m_pTuftVertices->Delete();
  if (m_pTuftIndices) m_pTuftIndices->Delete();
  m_pTuftVertices = m_pTuftIndices = nullptr;
  for (RenderBuffer* buffer : m_aGrassBuffers)
    if (buffer) buffer->Delete();
  m_aGrassBuffers.clear();
  m_aGrassCounts.clear();
  m_aGrass.clear();
  m_aGrassFeet.clear();
}

void FiredHeightmap::DoPlantGrass() {
  FreeGrass();
  Renderer* renderer = Renderer::Get();
  if (!renderer || !m_pMap) return;
  m_pTuftVertices = renderer->CreateVertexBuffer(12, 3, 0, s_aTuftVertices);
  m_pTuftIndices = renderer->CreateIndexBuffer(18, 0, s_aTuftIndices);
  const int32_t density = ClampGrassDensity(m_pMap->GetGrassDensity());
  // The map gets back the density actually used, so reading it shows the clamped value.
  m_pMap->StoreGrassDensity(density);
  uint32_t perSide = 0;
  float spacing = 1.0f;
  const uint32_t blocks = GetBlockCount();
  // Only the grass material draws the tufts: without one none are planted (see Update).
  m_bGrassWithoutMaterial = !m_pMap->GetGrassMaterial();
  if (m_bGrassWithoutMaterial) return;
  GrassLayout(density, m_uBlockSize, &perSide, &spacing, blocks);
  m_aGrassBuffers.assign(blocks, nullptr);
  m_aGrassCounts.assign(blocks, 0);
  m_aGrass.assign(blocks, {});
  m_aGrassFeet.assign(static_cast<size_t>(blocks) * 2, Vector3(0.0f, 0.0f, 0.0f));
  const float halfX = static_cast<float>(m_uWidth / 2), halfZ = static_cast<float>(m_uHeight / 2);
  const float b = static_cast<float>(m_uBlockSize);
  // Tufts pushed past the grid's edge by their offset stand on its edge, not in the air at height 0.
  const float lastX = static_cast<float>(m_uWidth) - halfX - 0.001f;
  const float lastZ = static_cast<float>(m_uHeight) - halfZ - 0.001f;
  // A generator of its own: the same map always grows the same grass.
  std::minstd_rand random(1u);
  for (uint32_t bz = 0; bz < m_uBlockRows; ++bz)
    for (uint32_t bx = 0; bx < m_uBlocksPerRow; ++bx) {
      const uint32_t block = bz * m_uBlocksPerRow + bx;
      std::vector<GrassInstance>& tufts = m_aGrass[block];
      tufts.resize(static_cast<size_t>(perSide) * perSide);
      for (uint32_t k = 0; k < perSide; ++k)
        for (uint32_t j = 0; j < perSide; ++j) {
          GrassInstance& tuft = tufts[k * perSide + j];
          // random() % 100 - 50 lies between -50 and 49, so a tuft moves by -1.0 to 0.98 units.
          // The cast comes first because the generator's result is unsigned. The x draw precedes
          // the z draw, and changing that order or the loops' would change the grass of each map.
          tuft.x = spacing * j + bx * b - halfX + static_cast<float>(int32_t(random() % 100) - 50) * 0.02f;
          tuft.z = spacing * k + bz * b - halfZ + static_cast<float>(int32_t(random() % 100) - 50) * 0.02f;
          // With 512 cells x ends up between -256 and 255.999. At exactly 256 GetNormalAt would
          // find no cell and answer with a straight-up normal.
          tuft.x = std::clamp(tuft.x, -halfX, lastX);
          tuft.z = std::clamp(tuft.z, -halfZ, lastZ);
          // Height and normal are read after the clamp, so that they belong to the place where the
          // tuft finally stands.
          tuft.y = GetHeight(tuft.x, tuft.z);
          tuft.normalY = GetNormalAt(tuft.x, tuft.z).y;
        }
      m_aGrassCounts[block] = static_cast<uint32_t>(tufts.size());
      const Vector3 zero(0.0f, 0.0f, 0.0f);
      // An empty mesh box leaves the box of the feet alone, to which GetGrassBox later adds
      // whichever mesh is drawn. The grass mesh can thus change without planting again.
      TuftsBox(tufts, zero, zero, m_aGrassFeet[2 * block], m_aGrassFeet[2 * block + 1]);
      if (!tufts.empty())
        m_aGrassBuffers[block] =
            renderer->CreateSecondaryVertexBuffer(static_cast<uint32_t>(tufts.size()), 2, 0, tufts.data());
    }
}

// Grows the box around the feet by the mesh's own box: feet from -10 to 5 in x with a mesh from
// -0.5 to 0.5 give -10.5 to 5.5. With no tufts it returns false and leaves lo and hi alone.
bool FiredHeightmap::TuftsBox(const std::vector<GrassInstance>& tufts, const Vector3& meshLo, const Vector3& meshHi,
                              Vector3& lo, Vector3& hi) {
  if (tufts.empty()) return false;
  Vector3 a, b;
  // Reads three floats from &x on, so x, y and z must stay next to each other in GrassInstance.
  GetBoundsStrided(sizeof(GrassInstance), tufts.size(), &tufts.front().x, a, b);
  lo = Vector3(a.x + meshLo.x, a.y + meshLo.y, a.z + meshLo.z);
  hi = Vector3(b.x + meshHi.x, b.y + meshHi.y, b.z + meshHi.z);
  return true;
}

bool FiredHeightmap::GetGrassBox(uint32_t block, const Vector3& meshLo, const Vector3& meshHi, Vector3& lo,
                                 Vector3& hi) const {
  // False means there is no box to test, and RenderGrass then does not cull the block.
  if (block >= m_aGrassCounts.size() || m_aGrassCounts[block] == 0 || m_aGrassFeet.size() <= 2 * size_t(block) + 1)
    return false;
  const Vector3& feetLo = m_aGrassFeet[2 * block];
  const Vector3& feetHi = m_aGrassFeet[2 * block + 1];
  lo = Vector3(feetLo.x + meshLo.x, feetLo.y + meshLo.y, feetLo.z + meshLo.z);
  hi = Vector3(feetHi.x + meshHi.x, feetHi.y + meshHi.y, feetHi.z + meshHi.z);
  return true;
}

void FiredHeightmap::SetGrassBoxesCulled(bool on) { s_bGrassBoxesCulled = on; }
uint64_t FiredHeightmap::GetCulledGrassDraws() { return s_uCulledGrassDraws; }

// Returns the mesh only when instance, master, both buffers and a first batch with indices are
// there; until then RenderGrass falls back to the built-in tuft.
const MeshResource* FiredHeightmap::GetLoadedGrassMesh() const {
  auto* instance = m_pMap ? dynamic_cast<MeshResourceInstance*>(m_pMap->GetGrassMesh()) : nullptr;
  if (!instance || !instance->IsLoaded()) return nullptr;
  auto* mesh = dynamic_cast<const MeshResource*>(instance->GetMaster());
  if (!mesh || !mesh->IsLoaded() || !mesh->GetVertexBuffer() || !mesh->GetIndexBuffer()) return nullptr;
  const std::vector<MeshSubset>& batches = mesh->GetBatches();
  return !batches.empty() && batches.front().indexCount > 0 ? mesh : nullptr;
}

void FiredHeightmap::RenderGrass(Renderer* renderer) {
  m_uGrassDrawn = 0;
  MaterialInstance* grass = m_pMap ? dynamic_cast<MaterialInstance*>(m_pMap->GetGrassMaterial()) : nullptr;
  Material* master = grass ? dynamic_cast<Material*>(grass->GetMaster()) : nullptr;
  // Drawn in the depth pre-pass too, so the scene's depth holds the blades.
  if (!master || !m_pTuftVertices || !m_pTuftIndices) return;
  if (!master->Apply(grass)) return;
  // The map's grass mesh (its first batch) in place of the tuft once it is loaded.
  // The built-in tuft's box, the same every frame.
  static const std::pair<Vector3, Vector3> s_tuftBox = [] {
    Vector3 lo, hi;
    GetBoundsStrided(sizeof(TuftVertex), std::size(s_aTuftVertices), s_aTuftVertices[0].position, lo, hi);
    return std::make_pair(lo, hi);
  }();
  Vector3 meshLo = s_tuftBox.first, meshHi = s_tuftBox.second;
  bool boxed = true;
  if (const MeshResource* mesh = GetLoadedGrassMesh()) {
    // The box of the positions the vertex buffer holds; none kept, no box.
    uint32_t count = 0, stride = 0;
    const Vector3* positions = mesh->GetVertexPositions(count, stride);
    // Without positions the mesh's extent is unknown, so culling by box is given up for this frame
    // rather than dropping blades that might be in view.
    boxed = positions && count > 0;
    if (boxed) GetBoundsStrided(stride, count, positions, meshLo, meshHi);
    // DrawSubset starts at index 0 with this count, so of a mesh with several batches only the
    // first count is drawn.
    m_uGrassIndexCount = mesh->GetBatches().front().indexCount;
    renderer->SetVertexBuffer(mesh->GetVertexBuffer(), 0);
    renderer->SetIndexBuffer(mesh->GetIndexBuffer());
    renderer->SetVertexFormat(mesh->GetVertexBuffer()->GetFormat(), 2, 0);
  } else {
    m_uGrassIndexCount = 18;
    renderer->SetVertexBuffer(m_pTuftVertices, 0);
    renderer->SetIndexBuffer(m_pTuftIndices);
    renderer->SetVertexFormat(3, 2, 0);
  }
  renderer->SetPrimitiveType(3);
  // The grass bits test a widened box: blocks whose tufts lie out of the view are left out.
  const bool cull = boxed && s_bGrassBoxesCulled && m_aViewPlanes.size() == Camera::PLANE_COUNT;
  for (uint32_t block = 0; block < m_aGrassBuffers.size(); ++block) {
    if (!IsGrassVisible(block) || !m_aGrassBuffers[block]) continue;
    Vector3 lo, hi;
    if (cull && GetGrassBox(block, meshLo, meshHi, lo, hi) && !BoxInFrustum(m_aViewPlanes.data(), lo, hi)) {
      ++s_uCulledGrassDraws;
      continue;
    }
    // Stream 0 holds the blades' shape and stream 1 one entry per tuft, so one draw covers all
    // tufts of a block.
    renderer->SetVertexBuffer(m_aGrassBuffers[block], 1);
    m_iCurrentBlock = static_cast<int32_t>(block);
    m_uGrassDrawn += m_aGrassCounts[block];
    // The tuft count travels in the low bits of the subset and DrawSubset takes it out again:
    // GRASS_SUBSET | 4096 draws 4096 instances. The count must not reach into the bits of
    // GRASS_SUBSET.
    grass->Render(this, GRASS_SUBSET | m_aGrassCounts[block]);
  }
  // Unbinds the tufts so that later draws do not keep this block's buffer on stream 1.
  renderer->SetVertexBuffer(nullptr, 1);
  m_iCurrentBlock = -1;
}

// ---- water ----

void FiredHeightmap::RenderWater() {
  m_uWaterBlocks = 0;
  // The block layout is written by the loading thread: read once the load has ended.
  if (!IsLoaded()) return;
  Renderer* renderer = Renderer::Get();
  const uint32_t blocks = GetBlockCount();
  // Uses the flags Render fetched and fetches none itself. If the sizes differ, as before the
  // first fetch or after a reload with other blocks, no water is drawn.
  if (!renderer || !m_pMap || blocks == 0 || m_aVisible.size() != blocks) return;
  renderer->SetMatrix(0, Matrix());
  if (!SceneRenderView::FindActiveCamera() || !m_pMap->IsWaterEnabled()) return;
  if (!m_pVertexBuffer || !m_pIndexBuffer) return;
  renderer->SetVertexBuffer(m_pVertexBuffer, 0);
  renderer->SetIndexBuffer(m_pIndexBuffer);
  renderer->SetVertexFormat(m_pVertexBuffer->GetFormat(), 0, 0);
  renderer->SetPrimitiveType(3);
  MaterialInstance* water = dynamic_cast<MaterialInstance*>(m_pMap->GetWaterMaterial());
  Resource* master = water ? water->GetMaster() : nullptr;
  if (!master) {
    // The error is logged once, and again only after a usable material has been there in between.
    if (!m_bWaterErrorReported) {
      if (!water)
        CV_LOG(LOG_ERROR, "Corvane::FiredHeightmap::RenderWater(819)->ERROR: %s", "Material is null");
      else
        CV_LOG(LOG_ERROR, "Corvane::FiredHeightmap::RenderWater(821)->ERROR: %s", "Material is null");
    }
    m_bWaterErrorReported = true;
    return;
  }
  m_bWaterErrorReported = false;
  // The game material says whether it draws water through its reflected "IsWater".
  if (!GetProperty(master, "IsWater").ToBool()) {
    CV_LOG(LOG_WARNING, "Warning: %s", "Rendering Water: Set Material %s IsWater flag to true",
           master->GetName().c_str());
    return;
  }
  // Static to reuse its memory from frame to frame; all terrains share it, so water must be drawn
  // on one thread.
  static std::vector<uint32_t> drawn;
  const float level = m_pMap->GetWaterLevel();
  SelectWaterBlocks(m_aVisible, m_aBlockBounds, level, drawn);
  const HeightGrid* grid = GetGrid();
  if (!s_bUnseenWaterDrawn && grid && grid->aHeights && grid->uBlocksPerRow == m_uBlocksPerRow) {
    Plane planes[Camera::PLANE_COUNT];
    Camera* camera = SceneRenderView::FindActiveCamera();
    for (uint32_t p = 0; p < Camera::PLANE_COUNT; ++p) planes[p] = camera->GetFrustumPlane(p);
    // The wave moves the surface sideways, so cells that far outside the block count as well: a
    // wave of 1.5 gives a reach of 2 cells. The cap of 1e6 keeps the cast to an integer defined.
    const float wave = std::fabs(GetProperty(master, "WaveFactor").ToFloat());
    KeepSeenWaterBlocks(*grid, m_uBlockSize, planes, level, static_cast<uint32_t>(std::ceil(std::min(wave, 1e6f))),
                        drawn);
  }
  for (uint32_t block : drawn) {
    m_iCurrentBlock = static_cast<int32_t>(block);
    water->Render(this, 0);
  }
  m_uWaterBlocks = static_cast<uint32_t>(drawn.size());
  m_iCurrentBlock = -1;
}

// Fills boxes with pairs, the low corner followed by the high one, for the water blocks whose
// material performs the given read. The result is true on each path; an empty list means no such
// read.
bool FiredHeightmap::GetWaterReadBoxes(SceneRead read, std::vector<Vector3>& boxes) {
  boxes.clear();
  if (!IsLoaded() || !m_pMap || !m_pMap->IsWaterEnabled() || m_uBlocksPerRow == 0) return true;
  auto* water = dynamic_cast<MaterialInstance*>(m_pMap->GetWaterMaterial());
  auto* master = water ? dynamic_cast<Material*>(water->GetMaster()) : nullptr;
  if (!master || !Reads(master, read)) return true;
  // This may run before Render in a frame, so it takes the waiting cull result itself.
  FetchVisibility();
  std::vector<uint32_t> blocks;
  const float level = m_pMap->GetWaterLevel();
  SelectWaterBlocks(m_aVisible, m_aBlockBounds, level, blocks);
  // The surface lies at the level over the block, its vertices moved across by up to the wave.
  const float wave = std::fabs(GetProperty(master, "WaveFactor").ToFloat());
  const HeightGrid* grid = GetGrid();
  for (uint32_t block : blocks) {
    Vector3 lo, hi;
    GetBlockBox(block, lo, hi);
    // Water shows only over ground below the level: elsewhere the ground
    // between it and the eye hides it. The cells with a corner below it.
    if (grid && grid->aHeights && grid->uBlocksPerRow == m_uBlocksPerRow &&
        !WaterArea(*grid, m_uBlockSize, block, level, 0, lo, hi))
      continue;
    // The reach passed above was 0, so the wave is added here instead. The heights still come from
    // GetBlockBox, since WaterArea changes only x and z.
    boxes.push_back(Vector3(lo.x - wave, std::min(lo.y, level), lo.z - wave));
    boxes.push_back(Vector3(hi.x + wave, std::max(hi.y, level), hi.z + wave));
  }
  return true;
}

// Finds the smallest rectangle of cells that have a corner below the level, looking reach cells
// past the block. range receives first x, first z, last x, last z, the last ones included; it
// stays unset on false.
bool FiredHeightmap::WaterCells(const HeightGrid& grid, uint32_t b, uint32_t block, float level, uint32_t reach,
                                uint32_t range[4]) {
  if (!grid.aHeights || grid.uBlocksPerRow == 0) return false;
  const uint32_t x0 = (block % grid.uBlocksPerRow) * b, z0 = (block / grid.uBlocksPerRow) * b;
  // Compared before subtracting, because an unsigned value below 0 would wrap to a huge one.
  const uint32_t xs = x0 > reach ? x0 - reach : 0, zs = z0 > reach ? z0 - reach : 0;
  const uint32_t xe = std::min<uint64_t>(uint64_t(x0) + b + reach, grid.uWidth);
  const uint32_t ze = std::min<uint64_t>(uint64_t(z0) + b + reach, grid.uHeight);
  uint32_t minX = UINT32_MAX, minZ = UINT32_MAX, maxX = 0, maxZ = 0;
  for (uint32_t z = zs; z < ze; ++z)
    for (uint32_t x = xs; x < xe; ++x) {
      // xe and ze stop at the cell counts, so x + 1 and z + 1 still name vertices of the grid.
      const float lowest =
          std::min(std::min(grid.At(x, z), grid.At(x + 1, z)), std::min(grid.At(x, z + 1), grid.At(x + 1, z + 1)));
      // Ground exactly at the level counts as dry, just as in SelectWaterBlocks.
      if (!(lowest < level)) continue;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minZ = std::min(minZ, z), maxZ = std::max(maxZ, z);
    }
  // With no cell found the minimum still holds its starting value, which is above the maximum of
  // 0.
  if (minX > maxX) return false;
  range[0] = minX, range[1] = minZ, range[2] = maxX, range[3] = maxZ;
  return true;
}

// The + 1 turns the last cell into its far edge: on 512 cells, columns 3 to 5 span x from -253 to
// -250. The y values stay as the caller set them.
bool FiredHeightmap::WaterArea(const HeightGrid& grid, uint32_t b, uint32_t block, float level, uint32_t reach,
                               Vector3& lo, Vector3& hi) {
  uint32_t range[4];
  if (!WaterCells(grid, b, block, level, reach, range)) return false;
  const float left = -0.5f * static_cast<float>(grid.uWidth), back = -0.5f * static_cast<float>(grid.uHeight);
  lo.x = left + static_cast<float>(range[0]);
  lo.z = back + static_cast<float>(range[1]);
  hi.x = left + static_cast<float>(range[2] + 1);
  hi.z = back + static_cast<float>(range[3] + 1);
  return true;
}

// Compacts the list in place and keeps its order; kept cannot pass the entry being read, so no
// unread block is overwritten.
void FiredHeightmap::KeepSeenWaterBlocks(const HeightGrid& grid, uint32_t b, const Plane* planes, float level,
                                         uint32_t reach, std::vector<uint32_t>& blocks) {
  size_t kept = 0;
  for (uint32_t block : blocks) {
    // The surface lies flat at the level over those cells.
    Vector3 lo(0.0f, level, 0.0f), hi(0.0f, level, 0.0f);
    if (WaterArea(grid, b, block, level, reach, lo, hi) && BoxInFrustum(planes, lo, hi)) blocks[kept++] = block;
  }
  blocks.resize(kept);
}

void FiredHeightmap::SetUnseenWaterDrawn(bool drawn) { s_bUnseenWaterDrawn = drawn; }

void FiredHeightmap::SelectWaterBlocks(const std::vector<uint8_t>& visible, const std::vector<Vector2>& bounds,
                                       float level, std::vector<uint32_t>& blocks) {
  blocks.clear();
  for (uint32_t block = 0; block < visible.size(); ++block) {
    // A block without bounds is taken to reach down to MIN_HEIGHT, so that its water is drawn
    // rather than lost.
    const float lowest = block < bounds.size() ? bounds[block].x : MIN_HEIGHT;
    if (visible[block] && level > lowest) blocks.push_back(block);
  }
}

// Draws what the members name: tufts of a block, a run of its tiles, or all of it. The caller sets
// m_iCurrentBlock, and for a run the tile range, before rendering the material.
void FiredHeightmap::DrawSubset(uint32_t subset) {
  Renderer* renderer = Renderer::Get();
  if (!renderer || m_iCurrentBlock < 0) return;
  if (subset & GRASS_SUBSET) {
    renderer->DrawIndexedInstanced(subset & ~GRASS_SUBSET, m_uGrassIndexCount, 0, 0);
    return;
  }
  // A block of 32 has 32 * 32 * 6 = 6144 indices, so block 3 starts at index 18432. This holds
  // because BuildGeometry writes the blocks one after another.
  const uint32_t count = m_uBlockSize * m_uBlockSize * 6;
  const uint32_t tile = TILE * TILE * 6;
  if (m_uTileCount > 0) {
    renderer->DrawIndexed(tile * m_uTileCount, count * static_cast<uint32_t>(m_iCurrentBlock) + tile * m_uFirstTile, 0,
                          0);
    return;
  }
  renderer->DrawIndexed(count, count * static_cast<uint32_t>(m_iCurrentBlock), 0, 0);
}

void FiredHeightmap::SetFullWeightRuns(bool on) { s_bFullWeightRuns = on; }
uint64_t FiredHeightmap::GetFullWeightDraws() { return s_uFullWeightDraws; }

// Finds for each tile the one layer that fills all texels it reads, or -1, so that Render can draw
// it without blending. If the sizes do not divide evenly the list stays empty and Render draws
// whole blocks.
void FiredHeightmap::FullWeightTiles(const std::vector<float>& weights, uint32_t w, uint32_t h, uint32_t b,
                                     std::vector<int8_t>& tiles) {
  tiles.clear();
  if (w == 0 || h == 0 || b == 0 || b % TILE != 0 || w % b != 0 || h % b != 0 ||
      weights.size() < static_cast<size_t>(w + 1) * (h + 1) * HeightFile::LAYERS)
    return;
  // The texels a span of cells reads along an axis of n cells: around its ends' texel coordinates, one beyond.
  auto span = [](uint32_t from, uint32_t to, uint32_t n, int64_t& first, int64_t& last) {
    // Follows the texture coordinate x / (n + 1) over n texels with centres at the half. On 512
    // cells, the span from 0 to 8 reads texels -1 to 8.
    const double scale = static_cast<double>(n) / static_cast<double>(n + 1);
    first = static_cast<int64_t>(std::floor(from * scale - 0.5));
    last = static_cast<int64_t>(std::floor(to * scale - 0.5)) + 1;
  };
  // The layer at full weight in a texel (the others at 0), else -1.
  auto texelLayer = [&](int64_t x, int64_t z) -> int {
    // Wraps around the picture's edge, so texel -1 is the last one of the row. Adding w before the
    // second remainder makes negative values come out right.
    const uint32_t cx = static_cast<uint32_t>(((x % w) + w) % w), cz = static_cast<uint32_t>(((z % h) + h) % h);
    const float* weight = &weights[(static_cast<size_t>(cz) * (w + 1) + cx) * HeightFile::LAYERS];
    int full = -1;
    for (uint32_t k = 0; k < HeightFile::LAYERS; ++k) {
      // Compares the rounded bytes the weight picture holds, not the floats, so 0.999 counts as
      // full and 0.001 as nothing.
      const uint8_t byte = WeightByte(weight[k]);
      if (byte == 255 && full < 0) full = static_cast<int>(k);
      else if (byte != 0) return -1;
    }
    return full;
  };
  const uint32_t perRow = w / b, blockRows = h / b, side = b / TILE, perBlock = side * side;
  tiles.assign(static_cast<size_t>(perRow) * blockRows * perBlock, -1);
  for (uint32_t block = 0; block < perRow * blockRows; ++block)
    for (uint32_t t = 0; t < perBlock; ++t) {
      const uint32_t x = (block % perRow) * b + (t % side) * TILE, z = (block / perRow) * b + (t / side) * TILE;
      int64_t x0, x1, z0, z1;
      span(x, x + TILE, w, x0, x1);
      span(z, z + TILE, h, z0, z1);
      // The first texel names the candidate; one texel with another layer, or with a mix, turns
      // the tile to -1 and ends both loops.
      int layer = texelLayer(x0, z0);
      for (int64_t tz = z0; tz <= z1 && layer >= 0; ++tz)
        for (int64_t tx = x0; tx <= x1 && layer >= 0; ++tx)
          if (texelLayer(tx, tz) != layer) layer = -1;
      tiles[static_cast<size_t>(block) * perBlock + t] = static_cast<int8_t>(layer);
    }
}

// The mesh is built in world positions, so this is the identity; the caller's matrix is left
// untouched.
const Matrix& FiredHeightmap::GetWorldMatrix(Matrix&) {
  static const Matrix identity{};
  return identity;
}

// Needs m_uBlocksPerRow above 0, as it divides by it. With 512 by 512 cells, blocks of 32 and so
// 16 a row, block 17 starts at x = -224, z = -224.
void FiredHeightmap::GetBlockBox(uint32_t block, Vector3& lo, Vector3& hi) const {
  const float b = static_cast<float>(m_uBlockSize);
  lo.x = b * (block % m_uBlocksPerRow) - 0.5f * m_uWidth;
  lo.z = b * (block / m_uBlocksPerRow) - 0.5f * m_uHeight;
  hi.x = lo.x + b;
  hi.z = lo.z + b;
  const Vector2 bounds = GetBlockBounds(block);
  lo.y = bounds.x;
  hi.y = bounds.y;
}

// Gives the current block's box while one is being drawn, else the whole terrain's. The result
// points into a member that the next call overwrites.
const Vector3* FiredHeightmap::GetBoundingCorners() {
  Vector3 lo = m_aBox[0], hi = m_aBox[1];
  if (m_iCurrentBlock >= 0 && m_uBlocksPerRow > 0) GetBlockBox(static_cast<uint32_t>(m_iCurrentBlock), lo, hi);
  ScreenRegion::BoxCorners(lo, hi, m_aCorners);
  return m_aCorners;
}

// ---- queries ----

float FiredHeightmap::GetHeightWhenLoaded(float x, float z) {
  // In states between these two, such as during a load, the answer is 0 instead of a height from a
  // grid about to be replaced.
  const int32_t state = GetLoadingState();
  return state == LS_NONE || state == LS_LOADED ? GetHeight(x, z) : 0.0f;
}

// Takes z before x, the other way round than GetNormal. The tangent given without a grid is the
// one VertexNormal yields for flat ground.
Vector3 FiredHeightmap::GetGridNormal(uint32_t z, uint32_t x, Vector4* tangent) {
  const HeightGrid* grid = GetGrid();
  if (!grid) {
    if (tangent) *tangent = Vector4(1.0f, 0.0f, 0.0f, 1.0f);
    return Vector3(0.0f, 1.0f, 0.0f);
  }
  return grid->VertexNormal(x, z, tangent);
}

Vector3 FiredHeightmap::GetNormal(int32_t x, int32_t z) {
  const HeightGrid* grid = GetGrid();
  // Accepts cells only, so the last row and column of vertices answer straight up here, while
  // GetGridNormal gives their real normal.
  if (!grid || x < 0 || z < 0 || static_cast<uint32_t>(x) >= grid->uWidth || static_cast<uint32_t>(z) >= grid->uHeight)
    return Vector3(0.0f, 1.0f, 0.0f);
  return grid->VertexNormal(static_cast<uint32_t>(x), static_cast<uint32_t>(z), nullptr);
}

Vector3 FiredHeightmap::GetNormalAt(float x, float z) {
  const HeightGrid* grid = GetGrid();
  if (!grid) return Vector3(0.0f, 1.0f, 0.0f);
  // Uses the vertex at the low corner of the cell without blending: on 512 cells x = -255.3
  // becomes 0.7 and so vertex 0.
  const float i = std::floor(x + static_cast<float>(grid->uWidth / 2));
  const float j = std::floor(z + static_cast<float>(grid->uHeight / 2));
  // Written as a negated test so that NaN also fails it before the casts.
  if (!(i >= 0.0f && j >= 0.0f && i < static_cast<float>(grid->uWidth) && j < static_cast<float>(grid->uHeight)))
    return Vector3(0.0f, 1.0f, 0.0f);
  return grid->VertexNormal(static_cast<uint32_t>(i), static_cast<uint32_t>(j), nullptr);
}

// Points outside the terrain go to the nearest border block. With 512 cells and blocks of 32, x =
// -200 falls in column 1, and x = 300 would be column 17 but is held at 15. NaN gives column or
// row 0.
uint32_t FiredHeightmap::GetBlockIndex(float x, float z) const {
  if (m_uBlocksPerRow == 0 || m_uBlockRows == 0) return 0;
  auto cell = [this](float value, uint32_t half, uint32_t count) {
    const float at = std::trunc((value + static_cast<float>(half)) / static_cast<float>(m_uBlockSize));
    if (!(at >= 0.0f)) return 0u;
    // The cap of 1e6 comes before the cast, which is undefined for floats too large for the type.
    return std::min(static_cast<uint32_t>(std::min(at, 1.0e6f)), count - 1);
  };
  return cell(z, m_uHeight / 2, m_uBlockRows) * m_uBlocksPerRow + cell(x, m_uWidth / 2, m_uBlocksPerRow);
}

// The y of both corners is the world's z. A reversed or NaN rectangle gives no blocks, but one
// lying wholly outside still gives border blocks, because GetBlockIndex clamps its corners.
std::vector<uint32_t> FiredHeightmap::GetBlocksInRect(const Vector2& minimum, const Vector2& maximum) const {
  std::vector<uint32_t> blocks;
  if (m_uBlocksPerRow == 0 || !(minimum.x <= maximum.x) || !(minimum.y <= maximum.y)) return blocks;
  const uint32_t first = GetBlockIndex(minimum.x, minimum.y);
  const uint32_t last = GetBlockIndex(maximum.x, maximum.y);
  for (uint32_t r = first / m_uBlocksPerRow; r <= last / m_uBlocksPerRow; ++r)
    for (uint32_t c = first % m_uBlocksPerRow; c <= last % m_uBlocksPerRow; ++c) blocks.push_back(r * m_uBlocksPerRow + c);
  return blocks;
}

}  // namespace Corvane
