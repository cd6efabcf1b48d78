// Roads: map paths drawn as textured bands laid over the terrain. A road
// queues itself in the road list every frame it updates (the list holds a
// reference); the level map's drawing draws the list in one pass with the
// map's depth bias and empties it. A road is built once into a static buffer
// of its own; an "Edit" road is rebuilt every frame into the shared buffer.
#pragma once
#include <cstdint>
#include <functional>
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
  // Columns across a band of width w (at least 1): their count.
  static uint32_t ColumnCount(float width);
  // White with alpha, packed with the renderer's channel order.
  static uint32_t PackColour(uint8_t alpha);

  // Appends road to the road list with a reference of the list's.
  static void QueueRoad(Corvane::PluginNode* road);
  // Draws every queued road in list order, drops the list's references and empties it.
  static void RenderMapRoads();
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

  bool IsBuilt() const { return m_bBuilt; }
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
  bool m_bBuilt = false;
  Corvane::RenderBuffer* m_pStaticBuffer = nullptr;
  int32_t m_iStaticCount = 0;
  float m_fWidth = 2.0f;
  float m_fTiling = 1.0f;
  float m_fEndSize = 1.0f;
  Corvane::Scriptable* m_pMaterial = nullptr;
};
