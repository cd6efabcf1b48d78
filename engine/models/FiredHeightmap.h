// The level's terrain: a grid of heights (at most 1024 x 1024 cells) read
// from the scene's ".hmap" height file with four layer weights per vertex,
// drawn block by block with the map's terrain material, culled per block
// against the camera, answering height and normal queries and handed to the
// physics world as a height field.
//
// Loading runs on a loader thread and only builds data and buffers; the
// textures' pictures, the colour map and the physics body are made by the
// first Update on the main thread after the load.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/models/HeightFile.h"
#include "engine/render/RenderScene.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/MapTerrain.h"

namespace Corvane {

class DynamicTexture;
struct Plane;
class MaterialInstance;
class MeshResource;
class PluginNode;
class RenderBuffer;
class Renderer;
class TextureImage;

// The heights of a loaded grid: (w + 1) x (h + 1) vertices, row by row.
// Immutable once published, shared with queries on any thread and with the physics shape.
struct HeightGrid {
  uint32_t uWidth = 0;   // cells along X
  uint32_t uHeight = 0;  // cells along Z
  uint32_t uBlocksPerRow = 0, uBlockRows = 0;  // the render blocks over it
  std::shared_ptr<const std::vector<float>> aHeights;

  float At(uint32_t x, uint32_t z) const { return (*aHeights)[static_cast<size_t>(z) * (uWidth + 1) + x]; }
  // Bilinear height at world (x, z) with the grid centred on the origin; 0 outside.
  float Sample(float x, float z) const;
  // Normal of vertex (x, z) from its clamped neighbours; tangent = n x (0, 0, 1), w 1.
  Vector3 VertexNormal(uint32_t x, uint32_t z, Vector4* tangent) const;
};

// What a height query reads of a grid, taken once when the grid is published.
struct HeightQuery {
  const float* pHeights = nullptr;  // null: no heights (every query answers 0)
  uint32_t uWidth = 0, uHeight = 0;
  float fHalfWidth = 0.0f, fHalfHeight = 0.0f;  // the cells before the origin

  HeightQuery() = default;
  explicit HeightQuery(const HeightGrid& grid)
      : pHeights(grid.aHeights ? grid.aHeights->data() : nullptr),
        uWidth(grid.uWidth),
        uHeight(grid.uHeight),
        fHalfWidth(static_cast<float>(grid.uWidth / 2)),
        fHalfHeight(static_cast<float>(grid.uHeight / 2)) {}

  float Sample(float x, float z) const {
    if (!pHeights) return 0.0f;
    const float u = x + fHalfWidth;
    const float v = z + fHalfHeight;
    // At or above 0, floor is the truncation (NaN fails); 2^24 bounds the
    // conversion far above any grid.
    constexpr float LIMIT = 16777216.0f;
    if (!(u >= 0.0f && v >= 0.0f && u < LIMIT && v < LIMIT)) return 0.0f;
    const uint32_t i = static_cast<uint32_t>(u);
    const uint32_t j = static_cast<uint32_t>(v);
    if (i >= uWidth || j >= uHeight) return 0.0f;
    const float fx = u - static_cast<float>(i);
    const float fz = v - static_cast<float>(j);
    const float* row = pHeights + static_cast<size_t>(j) * (uWidth + 1) + i;
    const float* next = row + uWidth + 1;
    return (row[0] * (1.0f - fx) + row[1] * fx) * (1.0f - fz) + (next[0] * (1.0f - fx) + next[1] * fx) * fz;
  }
};

inline float HeightGrid::Sample(float x, float z) const { return HeightQuery(*this).Sample(x, z); }

class FiredHeightmap : public ILoadable, public IRenderable, public IMapTerrain {
  CV_CLASS(FiredHeightmap, ILoadable)

 public:
  static constexpr float MIN_HEIGHT = -32.0f;
  static constexpr float MAX_HEIGHT = 32.0f;
  static constexpr uint32_t MAX_CELLS = 1024;
  static constexpr uint32_t LOW_MEMORY_CELLS = 64;
  // Bit 31 of a subset: the grass draw of the block.
  static constexpr uint32_t GRASS_SUBSET = 0x80000000u;
  // Bit 4 of a terrain subset: every weight texel the draw reads holds its one
  // layer at full weight and the others at 0.
  static constexpr uint32_t FULL_WEIGHT_SUBSET = 0x10u;
  // Tufts a terrain plants at most (16 bytes each, kept and uploaded).
  static constexpr uint64_t MAX_GRASS_TUFTS = uint64_t(1) << 20;

  // Terrain vertex: format mask 0x67, 56 bytes.
  struct Vertex {
    float position[3];
    float normal[3];
    float uv0[2];
    float uv1[2];
    float tangent[4];
  };

  explicit FiredHeightmap(Map* owner);
  ~FiredHeightmap() override;

  const char* GetTypeName() const override { return "ILoadable"; }
  int32_t GetNodeKind() const override { return NODE_PLAIN; }

  // Loader thread: reads the height file and builds the grid and buffers.
  bool onLoad() override;
  void onUnload() override;
  void Update() override;

  // IMapTerrain.
  ILoadable* GetLoadable() override { return this; }
  void CullBlocks(Camera* camera) override;
  void Render() override;
  void RenderWater() override;
  // Plants at the next main-thread update once loaded (never during a load).
  void PlantGrass() override;
  void OnMaterialChanged() override { m_bColorsDirty.store(true); }
  // Whether the fixed-colour picture waits to be rebuilt.
  bool AreColorsDirty() const { return m_bColorsDirty.load(); }
  // Loaded and finished on the main thread: its body is handed to the physics manager.
  bool IsReady() override { return IsLoaded() && !m_bMainThreadPending.load(); }
  float GetHeight(float x, float z) final {
    const HeightQuery* query = m_pQuery.load(std::memory_order_acquire);
    return query ? query->Sample(x, z) : 0.0f;
  }
  Vector3 GetNormal(int32_t x, int32_t z) override;

  // IRenderable.
  const Matrix& GetWorldMatrix(Matrix& buffer) override;
  void DrawSubset(uint32_t subset) override;
  const Vector3* GetBoundingCorners() override;

  // Height at a world point; 0 while a load is queued or running.
  float GetHeightWhenLoaded(float x, float z);
  // Normal at the grid vertex at or below-left of world (x, z).
  Vector3 GetNormalAt(float x, float z);
  // Normal of grid vertex (column x, row z); the tangent when asked.
  Vector3 GetGridNormal(uint32_t z, uint32_t x, Vector4* tangent);
  // Block under a world point, clamped to the grid.
  uint32_t GetBlockIndex(float x, float z) const;
  // Blocks meeting the rectangle, clamped to the grid; empty when the corners are swapped.
  std::vector<uint32_t> GetBlocksInRect(const Vector2& minimum, const Vector2& maximum) const;

  // The grid size cells of a side get for a wanted size and a block size.
  static uint32_t ChooseGridSize(uint32_t wanted, uint32_t blockSize);
  // The block size used for a wanted one: the largest power of two within 4..128.
  static uint32_t EffectiveBlockSize(int32_t wanted);
  // The block size of the last load, for the scene's block grid (8 before any).
  static uint32_t GetProcessBlockSize() { return s_uBlockSize.load(); }

  // The published grid, or null before the first load; valid while the terrain lives.
  const HeightGrid* GetGrid() const { return m_pGrid.load(std::memory_order_acquire); }
  uint32_t GetWidth() const { return m_uWidth; }
  uint32_t GetHeightCells() const { return m_uHeight; }
  uint32_t GetBlockSize() const { return m_uBlockSize; }
  uint32_t GetBlocksPerRow() const { return m_uBlocksPerRow; }
  uint32_t GetBlockRows() const { return m_uBlockRows; }
  uint32_t GetBlockCount() const { return m_uBlocksPerRow * m_uBlockRows; }
  int32_t GetCurrentBlock() const override { return m_iCurrentBlock; }
  Resource* GetWeightTexture() const override;
  Resource* GetColorTexture() const override;
  // The fixed-colour picture the colour texture is made from (w x h BGRA texels).
  const TextureImage* GetColorImage() const { return m_pColorImage.get(); }
  bool IsBlockVisible(uint32_t block) override { return block < m_aVisible.size() && m_aVisible[block]; }
  // The scene grid's view of the blocks (no layout before the first load).
  bool GetBlockLayout(uint32_t* width, uint32_t* height, uint32_t* blocksPerRow, uint32_t* blockRows) override;
  uint32_t GetBlockVisibilityCount() override { return static_cast<uint32_t>(m_aVisible.size()); }
  bool IsGrassVisible(uint32_t block) const { return block < m_aGrassVisible.size() && m_aGrassVisible[block]; }
  uint32_t GetVisibleBlockCount() const;
  uint32_t GetLayerMask(uint32_t block) const { return block < m_aLayerMasks.size() ? m_aLayerMasks[block] : 0; }
  // Cells of a block are ordered by tiles of TILE x TILE cells, tile rows and
  // cells in each tile row by row, so that runs of tiles draw as one range.
  static constexpr uint32_t TILE = 4;
  // Per block and tile (block * tiles per block + tile): the layer whose weight
  // is 1 (the others 0) in every weight texel the tile's pixels read, else -1.
  const std::vector<int8_t>& GetTileLayers() const { return m_aTileLayers; }
  // Those of a w x h cell grid's weights (four per vertex, rows of w + 1) in
  // blocks of side b. The weight texture holds vertex (x, z)'s weights for x < w,
  // z < h at texel (x, z), wrapped, and vertex x reads it at u = x / (w + 1)
  // bilinearly: a tile reads the texels around its span and one beyond.
  static void FullWeightTiles(const std::vector<float>& weights, uint32_t w, uint32_t h, uint32_t b,
                              std::vector<int8_t>& tiles);
  // (min, max) height of each tile of a grid's blocks of side b, ordered as GetTileLayers.
  static void TileBounds(const HeightGrid& grid, uint32_t b, std::vector<Vector2>& tiles);
  // The world box of a tile of a block of side b, its heights from TileBounds.
  static void TileBox(const HeightGrid& grid, uint32_t b, const std::vector<Vector2>& tiles, uint32_t block,
                      uint32_t tile, Vector3& lo, Vector3& hi);
  // The shadow tap of tiles first..end-1 of a block of side b against the
  // near shadow camera (clip: its view x projection): one tap when every tile
  // lies wholly inside (HeightmapMaterial::NEAR_SHADOW_SUBSET) or wholly
  // outside (FAR_SHADOW_SUBSET) its box, else 0.
  static uint32_t RunShadowTaps(const Matrix& clip, const HeightGrid& grid, uint32_t b, const std::vector<Vector2>& tiles,
                                uint32_t block, uint32_t first, uint32_t end);
  // Off, tiles out of view at the ends of a run are drawn all the same (tests and benchmarks compare).
  static void SetTileRunsCulled(bool on);
  // Tiles left out of view since the process started.
  static uint64_t GetCulledTiles();
  // Switched off, blocks draw whole reading the weight texture everywhere (tests and benchmarks compare).
  static void SetFullWeightRuns(bool on);
  // Draws of tiles at full weight since the process started.
  static uint64_t GetFullWeightDraws();
  const std::vector<float>& GetWeights() const { return m_aWeights; }
  Vector2 GetBlockBounds(uint32_t block) const {
    return block < m_aBlockBounds.size() ? m_aBlockBounds[block] : Vector2(0.0f, 0.0f);
  }
  bool IsPhysicsReady() const { return m_bPhysicsReady; }
  PluginNode* GetPhysicsBody() const { return m_pBody; }
  RenderBuffer* GetVertexBuffer() const { return m_pVertexBuffer; }
  RenderBuffer* GetIndexBuffer() const { return m_pIndexBuffer; }
  Map* GetMap() const { return m_pMap; }
  // The map's terrain material instance, or null.
  MaterialInstance* GetMaterialInstance() const;

  // Reads the height file name (a data name, stored compressed) into a w x h
  // cell grid's heights and weights (sized for it). A missing, empty or damaged
  // file is named in a line and leaves every height and weight 0: false.
  static bool ReadHeightFile(const std::string& name, uint32_t w, uint32_t h, std::vector<float>& heights,
                             std::vector<float>& weights);
  // Copies a file's vertices centred into a w x h cell grid's heights and
  // weights (sized for it); answers whether the file's counts differ from the grid's.
  static bool PlaceFile(const HeightFile& file, uint32_t w, uint32_t h, std::vector<float>& heights,
                        std::vector<float>& weights);
  // Culls a grid of blocks of side b over w x h cells with the six planes:
  // terrain[block] is 0 when the block's box lies outside one plane; grass[block]
  // also tests the box widened by a block on each side and raised by 8.
  static void CullBlockGrid(const Plane* planes, const std::vector<Vector2>& bounds, uint32_t perRow, uint32_t rows,
                            uint32_t b, uint32_t w, uint32_t h, std::vector<uint8_t>& terrain,
                            std::vector<uint8_t>& grass);

  // The tuft: 12 vertices of format 3 (position, colour, colour 2, UV0) and 18 indices.
  struct TuftVertex {
    float position[3];
    uint32_t color;
    uint32_t color2;
    float uv[2];
  };
  static const TuftVertex s_aTuftVertices[12];
  static const uint16_t s_aTuftIndices[18];
  // One planted tuft: its foot and the ground normal's y there.
  struct GrassInstance {
    float x, y, z, normalY;
  };
  // The density used for a wanted one: within -5..5, 0 becoming 1.
  static int32_t ClampGrassDensity(int32_t wanted);
  // Tufts along a block's side and their spacing for a density and a block size. Over `blocks`
  // blocks at most MAX_GRASS_TUFTS are planted: a denser field is thinned evenly over each block,
  // with a logged warning.
  static void GrassLayout(int32_t density, uint32_t blockSize, uint32_t* perSide, float* spacing,
                          uint32_t blocks = 1);
  // Tufts planted in a block (0 before planting).
  uint32_t GetGrassCount(uint32_t block) const {
    return block < m_aGrassCounts.size() ? m_aGrassCounts[block] : 0;
  }
  bool IsGrassPlanted() const { return m_pTuftVertices != nullptr; }
  // The tufts of a block as planted.
  const std::vector<GrassInstance>& GetPlantedGrass(uint32_t block) const;
  // The box of tufts drawn with the tuft or mesh box (meshLo, meshHi) at each
  // foot; false when there are none.
  static bool TuftsBox(const std::vector<GrassInstance>& tufts, const Vector3& meshLo, const Vector3& meshHi,
                       Vector3& lo, Vector3& hi);
  // The world box of a block's planted tufts drawn with the tuft or mesh box
  // (meshLo, meshHi) at each foot; false when the block has none.
  bool GetGrassBox(uint32_t block, const Vector3& meshLo, const Vector3& meshHi, Vector3& lo, Vector3& hi) const;
  // Off, every block whose grass bit is set draws its tufts, their box in view
  // or not (tests and benchmarks compare).
  static void SetGrassBoxesCulled(bool on);
  // Grass draws left out with their tufts out of view since the process started.
  static uint64_t GetCulledGrassDraws();
  // Tufts drawn by the last Render.
  uint32_t GetGrassDrawn() const { return m_uGrassDrawn; }
  // Indices a tuft was drawn with by the last grass draw: the grass mesh's first batch, or the tuft's 18.
  uint32_t GetGrassIndexCount() const { return m_uGrassIndexCount; }
  // The map's grass mesh when it is loaded with a batch to draw, else null (the tuft is drawn).
  const MeshResource* GetLoadedGrassMesh() const;
  // Blocks drawn with water in the last RenderWater.
  uint32_t GetWaterBlockCount() const { return m_uWaterBlocks; }
  // Blocks drawn by the last Render.
  uint32_t GetBlocksDrawn() const { return m_uBlocksDrawn; }
  bool GetWaterReadBoxes(SceneRead read, std::vector<Vector3>& boxes) override;
  // The world box of a block: its square, from its lowest to its highest point.
  void GetBlockBox(uint32_t block, Vector3& lo, Vector3& hi) const;

  // The visible blocks whose lowest height lies below the water level, in block order.
  static void SelectWaterBlocks(const std::vector<uint8_t>& visible, const std::vector<Vector2>& bounds, float level,
                                std::vector<uint32_t>& blocks);
  // The cells within `reach` cells of a block of side b with a corner below
  // the level, as their bounding range x0, z0, x1, z1 (inclusive); false when
  // there are none.
  static bool WaterCells(const HeightGrid& grid, uint32_t b, uint32_t block, float level, uint32_t reach,
                         uint32_t range[4]);
  // Those cells' world rectangle: lo and hi's x and z (y left as it is).
  static bool WaterArea(const HeightGrid& grid, uint32_t b, uint32_t block, float level, uint32_t reach, Vector3& lo,
                        Vector3& hi);
  // Keeps the blocks whose water may be seen through the frustum's planes:
  // water shows only over cells with a corner below the level (elsewhere the
  // ground in front of it hides it), and a block's waves move its vertices
  // across by up to `reach` cells.
  static void KeepSeenWaterBlocks(const HeightGrid& grid, uint32_t b, const Plane* planes, float level, uint32_t reach,
                                  std::vector<uint32_t>& blocks);
  // Water blocks drawn whether or not their water can be seen (tests and benchmarks compare).
  static void SetUnseenWaterDrawn(bool drawn);

  // Installs the creator of map terrains in the creator slot.
  static void InstallCreator();

 protected:
  // Reads the scene's height file into the grid's heights and weights. A
  // missing, empty or damaged file (logged, named) leaves them all 0: false.
  bool LoadHeightMap(std::vector<float>& heights);
  void BuildGeometry(const std::vector<float>& heights, std::vector<Vertex>& vertices,
                     std::vector<uint32_t>& indices) const;
  void ComputeBlockBounds(const HeightGrid& grid);
  // Main thread: textures, colour map and physics body after a load.
  void FinishLoadOnMainThread();
  void UpdateColorMap();
  void CreatePhysicsBody();
  void DestroyPhysicsBody();
  void ReleaseTextures();
  DynamicTexture* AcquireTexture(const char* name, int32_t* serial);
  void FreeBuffers();
  // The culled bytes of the last CullBlocks into the visibility vectors.
  void FetchVisibility();
  // Main thread: the tuft and every block's tufts from the current heights.
  void DoPlantGrass();
  void FreeGrass();
  // Draws the tufts of the blocks whose grass is in view with the map's grass material.
  void RenderGrass(Renderer* renderer);

  Map* m_pMap;
  ICriticalSection m_Lock;
  int32_t m_iWeightTextureSerial = 0;
  int32_t m_iColorTextureSerial = 0;
  uint32_t m_uWidth = 0;
  uint32_t m_uHeight = 0;
  uint32_t m_uBlockSize = 8;
  uint32_t m_uBlocksPerRow = 0;
  uint32_t m_uBlockRows = 0;
  int32_t m_iCurrentBlock = -1;
  std::atomic<bool> m_bColorsDirty{false};
  std::atomic<bool> m_bMainThreadPending{false};
  Vector3 m_aBox[2];
  Vector3 m_aCorners[8];
  std::vector<Vector2> m_aBlockBounds;  // (min, max) height per block
  RenderBuffer* m_pVertexBuffer = nullptr;
  // The water's missing material is reported once, not at every draw.
  bool m_bWaterErrorReported = false;
  RenderBuffer* m_pIndexBuffer = nullptr;
  struct NodeDeleter {
    void operator()(PluginNode* node) const;
  };
  std::unique_ptr<TextureImage, NodeDeleter> m_pWeightImage;
  DynamicTexture* m_pWeightTexture = nullptr;
  std::unique_ptr<TextureImage, NodeDeleter> m_pColorImage;
  DynamicTexture* m_pColorTexture = nullptr;
  // Queries read the last published grid without a lock; every grid published
  // stays alive with the terrain (a grid a query holds is never freed under it).
  std::atomic<const HeightGrid*> m_pGrid{nullptr};
  std::vector<std::shared_ptr<const HeightGrid>> m_aGrids;
  // The height queries' view of the last published grid (kept as the grids are).
  std::atomic<const HeightQuery*> m_pQuery{nullptr};
  std::vector<std::unique_ptr<const HeightQuery>> m_aQueries;
  // Publishes grid under the terrain's lock.
  void PublishGrid(std::shared_ptr<const HeightGrid> grid);
  std::vector<float> m_aWeights;
  PluginNode* m_pBody = nullptr;
  bool m_bPhysicsReady = false;
  // Culled this frame (filled by CullBlocks, copied by Render).
  std::vector<uint8_t> m_aCulled;
  std::vector<uint8_t> m_aGrassCulled;
  bool m_bCullPending = false;
  std::vector<uint8_t> m_aVisible;
  std::vector<uint8_t> m_aGrassVisible;
  std::vector<uint32_t> m_aLayerMasks;
  std::vector<int8_t> m_aTileLayers;
  std::vector<Vector2> m_aTileBounds;  // (min, max) height per tile, ordered as m_aTileLayers
  // The planes of the last CullBlocks, and those of the blocks Render draws.
  std::vector<Plane> m_aCullPlanes, m_aViewPlanes;
  // The tiles DrawSubset draws of the current block: the first and how many (0: all).
  uint32_t m_uFirstTile = 0, m_uTileCount = 0;
  // Grass: planted on the main thread after a load or a density change.
  std::atomic<bool> m_bPlantPending{false};
  // The last planting found no grass material and planted nothing.
  bool m_bGrassWithoutMaterial = false;
  RenderBuffer* m_pTuftVertices = nullptr;
  RenderBuffer* m_pTuftIndices = nullptr;
  std::vector<RenderBuffer*> m_aGrassBuffers;
  std::vector<uint32_t> m_aGrassCounts;
  std::vector<std::vector<GrassInstance>> m_aGrass;
  // Per block: the lowest and highest foot of its tufts.
  std::vector<Vector3> m_aGrassFeet;
  uint32_t m_uWaterBlocks = 0;
  uint32_t m_uBlocksDrawn = 0;
  uint32_t m_uGrassDrawn = 0;
  uint32_t m_uGrassIndexCount = 18;

  static inline std::atomic<uint32_t> s_uBlockSize{8};
  static inline std::atomic<int32_t> s_iTextureCounter{0};
};

}  // namespace Corvane
