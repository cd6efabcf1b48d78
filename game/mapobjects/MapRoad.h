// Roads: map paths drawn as textured bands laid over the terrain. A road
// queues itself in the road list every frame it updates (the list holds a
// reference); the level map's drawing draws the list in one pass with the
// map's depth bias and empties it. Roads drawn opaque are laid before the
// terrain instead, writing their depth, but for the pieces a ground mark lies
// on. A road is built once into a static buffer of its own; an "Edit" road is
// rebuilt every frame into the shared buffer.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "game/mapobjects/MapPath.h"

namespace Corvane {
class PluginNode;
class RenderBuffer;
class Scriptable;
}  // namespace Corvane

// One band vertex as the renderer lays out vertex format 10 (52 bytes).
struct MapRoadVertex {
  float position[3];
  float normal[3];
  uint32_t colour;
  float uv[2];
  float tangent[4];
};
static_assert(sizeof(MapRoadVertex) == 52, "vertex format 10 is 52 bytes");

class MapRoad : public MapPath {
  CV_CLASS(MapRoad, MapPath)
  CV_TYPE_NAME("MapRoad")
  CV_MASTER(MapRoad)

 public:
  static constexpr uint32_t VERTEX_FORMAT = 10;
  // Vertices of the buffer shared by the "Edit" roads of a pass.
  static constexpr uint32_t SHARED_VERTICES = 0x4000;

  MapRoad() = default;
  ~MapRoad() override;

  const char* GetClassName() const override { return "MapRoad"; }
  void RegisterProperties(const char* typeName) override;
  void PostLoad() override;
  void Update() override;

  void SetMaterialCB(const Corvane::Variant* value, uint32_t index);

  // The ground's height at (x, z).
  using HeightFunction = std::function<float(float x, float z)>;
  // The band along path as one triangle strip: rows of half a unit from 0.25
  // on, columns evenly from -w/2 to w/2 (w = width, at least 1) about half a
  // unit apart, each vertex on the ground lifted 0.05 along the band's
  // normal; alpha rises over endSize from the start. Stops after the row
  // that leaves no room for another within capacity. The vertex count.
  static uint32_t BuildStrip(const MapPath& path, float width, float tiling, float endSize,
                             const HeightFunction& height, MapRoadVertex* out, uint32_t capacity);
  // Rows of the band a piece holds: LayOpaqueRoads lays the band a piece at
  // a time, leaving the pieces a ground mark lies on to RenderMapRoads (laid,
  // their depth would hide the mark drawn over them).
  static constexpr uint32_t ROWS_PER_PIECE = 4;
  // A piece: its vertices in the strip and its ground area, (x, z) from min to max.
  struct Piece {
    uint32_t uFirst = 0;
    uint32_t uCount = 0;
    float afMin[2] = {0.0f, 0.0f};
    float afMax[2] = {0.0f, 0.0f};
  };
  // The strip of count vertices (rows of perRow) cut into pieces of ROWS_PER_PIECE rows.
  static std::vector<Piece> CutPieces(const MapRoadVertex* vertices, uint32_t count, uint32_t perRow);
  // The draws (first vertex, count) of the pieces whose flag is want, neighbours joined.
  static std::vector<std::pair<uint32_t, uint32_t>> PieceRuns(const std::vector<Piece>& pieces,
                                                              const std::vector<uint8_t>& flags, bool want);
  // Columns across a band of width w (at least 1): their count.
  static uint32_t ColumnCount(float width);
  // White with alpha, packed with the renderer's channel order.
  static uint32_t PackColour(uint8_t alpha);

  // Appends road to the road list with a reference of the list's.
  static void QueueRoad(Corvane::PluginNode* road);
  // Before the terrain: draws the queued roads that replace what lies under
  // them (ReplacesWhatIsUnder), writing their depth, so that the terrain's
  // pixels under them fail the depth test instead of being shaded and then
  // covered. They stay queued; RenderMapRoads leaves them out.
  static void LayOpaqueRoads();
  // Draws every queued road not laid in list order, drops the list's references and empties it.
  static void RenderMapRoads();
  // Off: LayOpaqueRoads lays none, every road is drawn over the terrain.
  static void SetLaidBeforeTerrain(bool laid);
  // Roads LayOpaqueRoads drew since the process started.
  static uint64_t GetLaidCount();
  // Drops every queued road and empties the list.
  static void ReleaseAllRoads();

  static uint32_t GetQueuedCount();
  // List entries RenderMapRoads has taken since the process started.
  static uint64_t GetDrawnCount();

  // The uploads of the shared buffer in the last pass that drew roads.
  struct Upload {
    uint32_t uFirst;
    uint32_t uCount;
    uint32_t uFlags;
  };
  static std::vector<Upload> GetLastPassUploads();

  // Not being edited, and drawn opaque: without a material (the basic shaders
  // replace) or with a basic material that neither blends nor alpha-tests.
  bool ReplacesWhatIsUnder() const;
  bool IsBuilt() const { return m_bBuilt; }
  const std::vector<Piece>& GetPieces() const { return m_aPieces; }
  // The pieces LayOpaqueRoads laid this pass (1 each), empty when none.
  const std::vector<uint8_t>& GetLaidPieces() const { return m_aLaid; }
  int32_t GetStaticCount() const { return m_iStaticCount; }
  float GetWidth() const { return m_fWidth; }

  // Makes the static buffer from the vertices and sets the box from them.
  void CreateStaticBuffer(const MapRoadVertex* vertices, uint32_t count);
  void DrawStaticBuffer();
  // The band over the level map's terrain into the shared buffer: its first
  // vertex and count (0 when nothing was written).
  uint32_t BuildShared(uint32_t* first, const MapRoadVertex** written);
  void DrawDynamic();
  void DrawStatic();
  void DrawSubset();

 private:
  // Draws the roads with the pass's state (no culling, the map's depth bias,
  // depth writes on or off) in order.
  static void DrawPass(const std::vector<MapRoad*>& pass, bool writeDepth);

  bool m_bBuilt = false;
  Corvane::RenderBuffer* m_pStaticBuffer = nullptr;
  std::vector<Piece> m_aPieces;
  std::vector<uint8_t> m_aLaid;
  int32_t m_iStaticCount = 0;
  float m_fWidth = 2.0f;
  float m_fTiling = 1.0f;
  float m_fEndSize = 1.0f;
  Corvane::Scriptable* m_pMaterial = nullptr;
};
