/*
 * Builds road bands over the terrain and draws them in up to two passes. Update puts a road into a
 * lock-guarded list with a reference; LayOpaqueRoads may draw pieces of it early and flags them in
 * m_aLaid, and RenderMapRoads then takes the list, draws what is not flagged, clears the flags and
 * drops the references. Both go through DrawPass, which sets the render state and reaches a road
 * by its index in the pass; DrawSubset then picks the static or the shared buffer. The current
 * pass and the shared buffer's fill are file globals outside the lock, so passes must not overlap.
 */
#include "game/mapobjects/MapRoad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/foundation/Locks.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/PluginNode.h"
#include "engine/foundation/Variant.h"
#include "engine/render/BasicMaterial.h"
#include "engine/render/Material.h"
#include "engine/render/RenderBuffer.h"
#include "engine/render/RenderScene.h"
#include "engine/render/Renderer.h"
#include "engine/render/ShaderManager.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Loadable.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapTerrain.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/TalvorApp.h"
#include "game/mapobjects/GroundMesh.h"

using namespace Corvane;

namespace {

// Guards the road list and the counters g_uDrawn and g_uLaid, but not the state of the pass being
// drawn.
ICriticalSection& RoadLock() {
  static ICriticalSection lock;
  return lock;
}

std::vector<PluginNode*>& Roads() {
  static std::vector<PluginNode*> roads;
  return roads;
}

uint64_t g_uDrawn = 0;
uint64_t g_uLaid = 0;
bool g_bLaidBeforeTerrain = true;
// Set while LayOpaqueRoads draws: a static road draws its laid pieces, else the others.
bool g_bLaying = false;

// The list's references go outside the lock: a last reference deletes the road.
std::vector<PluginNode*> TakeRoads() {
  std::vector<PluginNode*> taken;
  ScopedLock hold(RoadLock());
  // The swap leaves the list empty, so roads queued while the taken ones are being drawn wait for
  // the next call.
  taken.swap(Roads());
  return taken;
}

// The buffer the "Edit" roads of a pass share, and how far it is filled.
RenderBuffer* g_pShared = nullptr;
uint32_t g_uFill = 0;
std::vector<MapRoad::Upload> g_aUploads;
// The roads of the pass being drawn; the renderable's subset indexes it.
const std::vector<MapRoad*>* g_pPass = nullptr;

class SharedBufferAtExit : public TalvorApp::IAtExit {
 public:
  void Run() override {
    if (g_pShared) g_pShared->Delete();
    g_pShared = nullptr;
  }
};

// The one drawable every road is drawn through; the road comes as the subset.
class MapRoadRenderer : public IRenderable {
 public:
  MapRoadRenderer() {
    for (int i = 0; i < 8; ++i)
      m_aCorners[i] = Vector3(i & 1 ? 500.0f : -500.0f, i & 2 ? 500.0f : -500.0f, i & 4 ? 500.0f : -500.0f);
  }
  const Matrix& GetWorldMatrix(Matrix& buffer) override {
    buffer = Matrix();
    return buffer;
  }
  void Render() override {}
  void DrawSubset(uint32_t subset) override {
    // Outside a pass g_pPass is null and nothing is drawn, so DrawPass has to set it before a
    // material renders.
    if (g_pPass && subset < g_pPass->size()) (*g_pPass)[subset]->DrawSubset();
  }
  const Vector3* GetBoundingCorners() override { return m_aCorners; }

 private:
  Vector3 m_aCorners[8];
};

MapRoadRenderer& RoadRenderer() {
  static MapRoadRenderer renderer;
  return renderer;
}

// A zero vector comes back unchanged instead of being divided by 0. A path direction straight up
// thus gives BuildStrip a zero side, and the columns there fall on one point.
Vector3 Normalised(const Vector3& v) {
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  return length > 0.0f ? Vector3(v.x / length, v.y / length, v.z / length) : v;
}

}  // namespace

MapRoad::~MapRoad() {
  if (m_pStaticBuffer) m_pStaticBuffer->Delete();
  m_pStaticBuffer = nullptr;
}

void MapRoad::RegisterProperties(const char* typeName) {
  MapPath::RegisterProperties(typeName);
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Width", CV_OFFSET(m_fWidth), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "Tiling", CV_OFFSET(m_fTiling), 1));
  RegisterProperty(typeName, PropertyInfo(PT_FLOAT, "EndSize", CV_OFFSET(m_fEndSize), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1, MakeSetter(&MapRoad::SetMaterialCB)));
  m_fWidth = 2.0f;
  m_fTiling = 1.0f;
  m_fEndSize = 1.0f;
}

void MapRoad::SetMaterialCB(const Variant* value, uint32_t index) {
  ILoadable::SetInstance(this, &m_pMaterial, FindProperty("Material")->uid, static_cast<int32_t>(index),
                         value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr);
}

void MapRoad::PostLoad() {
  // The box is the one the road computes from its vertices.
  SetBoundingBoxType(BOUNDING_BOX_MANUAL);
  MapPath::PostLoad();
}

void MapRoad::Update() {
  Entity::Update();
  // CreateStaticBuffer only makes the buffer; the road counts as built once an update finds that
  // buffer ready, and the flag then holds until the next CreateStaticBuffer.
  if (!m_bBuilt) m_bBuilt = m_pStaticBuffer && m_pStaticBuffer->IsReady();
  QueueRoad(this);
}

// Width 2.2 gives 4.4 intervals, rounded up to 5, so 6 columns 0.44 apart; a width below 1 counts
// as 1 and gives 3 columns.
uint32_t MapRoad::ColumnCount(float width) {
  const float w = std::max(width, 1.0f);
  // Intervals of at most half a unit; a hair of tolerance keeps 2.0 at 4.
  return static_cast<uint32_t>(std::ceil(w / 0.5f - 1.0e-4f)) + 1;
}

uint32_t MapRoad::PackColour(uint8_t alpha) {
  if (Renderer* renderer = Renderer::Get()) return renderer->PackColor(255, 255, 255, alpha);
  return static_cast<uint32_t>(alpha) << 24 | 0xFFFFFFu;
}

uint32_t MapRoad::BuildStrip(const MapPath& path, float width, float tiling, float endSize,
                             const HeightFunction& height, MapRoadVertex* out, uint32_t capacity) {
  const float length = path.GetLength();
  // The negated test refuses a NaN length as well.
  if (!out || !(length >= 0.5f)) return 0;
  const float w = std::max(width, 1.0f);
  const uint32_t columns = ColumnCount(w);
  const float step = w / static_cast<float>(columns - 1);
  // Two vertices per column and one repeat at each end: width 2 has 5 columns and 12 vertices a
  // row. The repeats join the rows through triangles without area, and the even count starts each
  // row with the same winding.
  const uint32_t perRow = 2 * columns + 2;
  auto vertex = [&](float s, float f, uint8_t alpha) {
    const float t = s / length;
    const Vector3 d = Normalised(path.GetTangent(t));
    // A quarter turn in the ground plane: for d = (0, 0, 1) the side is (1, 0, 0), and the normal,
    // d cross side, is (0, 1, 0), pointing up.
    const Vector3 side = Normalised(Vector3(d.z, 0.0f, -d.x));
    const Vector3 n = Normalised(Vector3(d.y * side.z - d.z * side.y, d.z * side.x - d.x * side.z,
                                         d.x * side.y - d.y * side.x));
    const Vector3 p = path.GetPoint(t);
    const float x = p.x + side.x * f, z = p.z + side.z * f;
    // The path's own height is dropped: a vertex takes the ground's height at its place, or 0
    // without a height function. The path's slope still tilts the normal through d.y.
    const float h = height ? height(x, z) : 0.0f;
    MapRoadVertex v;
    v.position[0] = x + 0.05f * n.x;
    v.position[1] = h + 0.05f * n.y;
    v.position[2] = z + 0.05f * n.z;
    v.normal[0] = n.x, v.normal[1] = n.y, v.normal[2] = n.z;
    v.colour = PackColour(alpha);
    v.uv[0] = f / w + 0.5f;
    v.uv[1] = s * tiling;
    v.tangent[0] = side.x, v.tangent[1] = side.y, v.tangent[2] = side.z, v.tangent[3] = -1.0f;
    return v;
  };
  uint32_t count = 0;
  // A row runs from g to g + 0.5. Length 3 gives the starts 0.25 to 2.25, five rows, which is 60
  // vertices at width 2; length 0.5 passes the test above but gives no row.
  for (float g = 0.25f; g < length - 0.25f; g += 0.5f) {
    // Rows are written whole or not at all, as CutPieces expects. This test also covers a capacity
    // too small for the first row.
    if (count + perRow > capacity) break;
    // A row has the alpha of its start throughout: with endSize 1 the rows from 0.25 and 0.75 get
    // 63 and 191, those from 1.25 on get 255. An endSize of 0 or less turns the rise off.
    const float share = endSize > 0.0f ? std::clamp(g / endSize, 0.0f, 1.0f) : 1.0f;
    const uint8_t alpha = static_cast<uint8_t>(255.0f * share);
    for (uint32_t c = 0; c < columns; ++c) {
      // The last column sits on the edge exactly, whatever the rounding.
      const float f = c + 1 == columns ? w * 0.5f : -w * 0.5f + step * static_cast<float>(c);
      const MapRoadVertex a = vertex(g, f, alpha);
      const MapRoadVertex b = vertex(g + 0.5f, f, alpha);
      if (c == 0) out[count++] = a;
      out[count++] = a;
      out[count++] = b;
      if (c + 1 == columns) out[count++] = b;
    }
    if (static_cast<float>(count) + 8.0f * w > static_cast<float>(capacity)) break;
  }
  return count;
}

uint32_t MapRoad::BuildShared(uint32_t* first, const MapRoadVertex** written) {
  *first = 0;
  *written = nullptr;
  if (!g_pShared || !g_pShared->IsReady() || !Map::GetCurrent() || GetLength() < 0.5f) return 0;
  const float w = std::max(m_fWidth, 1.0f);
  // The road is estimated at 16 vertices per unit of width and length, so width 2 and length 100
  // count as 3200. If that does not fit behind g_uFill, filling starts again at 0, and DrawDynamic
  // then flushes with MF_DISCARD.
  if (w * GetLength() * 16.0f + static_cast<float>(g_uFill) > static_cast<float>(SHARED_VERTICES)) g_uFill = 0;
  auto* out = static_cast<MapRoadVertex*>(g_pShared->Map(g_uFill, SHARED_VERTICES, RenderBuffer::MF_WRITE));
  if (!out) return 0;
  const uint32_t count =
      BuildStrip(*this, m_fWidth, m_fTiling, m_fEndSize, GroundMesh::TerrainHeight, out, SHARED_VERTICES - g_uFill);
  g_pShared->Unmap();
  *first = g_uFill;
  g_uFill += count;
  *written = out;
  return count;
}

void MapRoad::CreateStaticBuffer(const MapRoadVertex* vertices, uint32_t count) {
  // The old state goes first: the laid flags index the old pieces, and m_bBuilt must stay false
  // until Update sees the new buffer ready. Null or empty vertices leave the road without a
  // buffer.
  m_bBuilt = false;
  m_iStaticCount = 0;
  m_aPieces.clear();
  m_aLaid.clear();
  if (m_pStaticBuffer) m_pStaticBuffer->Delete();
  m_pStaticBuffer = nullptr;
  if (!vertices || count == 0) return;
  BoundingBox box;
  GetBoundsStrided(sizeof(MapRoadVertex), count, vertices[0].position, box.vMin, box.vMax);
  SetBoundingBox(box);
  m_aPieces = CutPieces(vertices, count, 2 * ColumnCount(m_fWidth) + 2);
  Renderer* renderer = Renderer::Get();
  if (!renderer) return;
  m_pStaticBuffer = renderer->CreateVertexBuffer(count, VERTEX_FORMAT, 0, vertices);
  // If no buffer was made the count stays 0, and DrawStatic tries again at its next draw.
  if (m_pStaticBuffer) m_iStaticCount = static_cast<int32_t>(count);
}

void MapRoad::DrawStaticBuffer() {
  Renderer* renderer = Renderer::Get();
  if (!renderer || !m_bBuilt || !m_pStaticBuffer || !m_pStaticBuffer->IsReady() || m_iStaticCount == 0) return;
  renderer->SetVertexBuffer(m_pStaticBuffer, 0);
  if (m_aLaid.empty()) {
    if (!g_bLaying) renderer->Draw(static_cast<uint32_t>(m_iStaticCount), 0);
    return;
  }
  // While laying, the flagged pieces are drawn, and in RenderMapRoads the others, so no piece is
  // drawn by both.
  for (const auto& [first, count] : PieceRuns(m_aPieces, m_aLaid, g_bLaying)) renderer->Draw(count, first);
}

std::vector<MapRoad::Piece> MapRoad::CutPieces(const MapRoadVertex* vertices, uint32_t count, uint32_t perRow) {
  std::vector<Piece> pieces;
  if (!vertices || perRow == 0) return pieces;
  // A cut between rows loses only the triangles without area that joined them. Six rows of 12
  // vertices give pieces of 48 and 24; the last piece may be short.
  const uint32_t step = perRow * ROWS_PER_PIECE;
  for (uint32_t first = 0; first < count; first += step) {
    Piece piece;
    piece.uFirst = first;
    piece.uCount = std::min(step, count - first);
    Vector3 lo, hi;
    GetBoundsStrided(sizeof(MapRoadVertex), piece.uCount, vertices[first].position, lo, hi);
    piece.afMin[0] = lo.x, piece.afMin[1] = lo.z;
    piece.afMax[0] = hi.x, piece.afMax[1] = hi.z;
    pieces.push_back(piece);
  }
  return pieces;
}

std::vector<std::pair<uint32_t, uint32_t>> MapRoad::PieceRuns(const std::vector<Piece>& pieces,
                                                              const std::vector<uint8_t>& flags, bool want) {
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  for (size_t i = 0; i < pieces.size() && i < flags.size(); ++i) {
    if ((flags[i] != 0) != want) continue;
    // With pieces of 48 vertices, the flags 1, 1, 0, 1 and want true, the runs are (0, 96) and
    // (144, 48): two draws instead of three.
    if (!runs.empty() && runs.back().first + runs.back().second == pieces[i].uFirst)
      runs.back().second += pieces[i].uCount;
    else
      runs.emplace_back(pieces[i].uFirst, pieces[i].uCount);
  }
  return runs;
}

void MapRoad::DrawDynamic() {
  Renderer* renderer = Renderer::Get();
  uint32_t first = 0;
  const MapRoadVertex* written = nullptr;
  const uint32_t count = BuildShared(&first, &written);
  if (!renderer || count == 0) return;
  // The first road of a pass discards the device copy; the others append.
  const uint32_t flags = first == 0 ? RenderBuffer::MF_DISCARD : RenderBuffer::MF_NO_OVERWRITE;
  g_pShared->Flush(first, count, flags);
  g_aUploads.push_back({first, count, flags});
  renderer->SetVertexBuffer(g_pShared, 0);
  renderer->Draw(count, first);
}

void MapRoad::DrawStatic() {
  if (m_iStaticCount == 0 && GetLength() > 0.5f) {
    uint32_t first = 0;
    const MapRoadVertex* written = nullptr;
    const uint32_t count = BuildShared(&first, &written);
    if (count) CreateStaticBuffer(written, count);
  }
  // A road whose buffer was made just above is not drawn yet; it shows once a later Update has set
  // m_bBuilt.
  if (!m_bBuilt) return;
  SceneManager* scenes = SceneManager::Get();
  Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr;
  auto* camera = scene ? dynamic_cast<Camera*>(scene->GetActiveCamera()) : nullptr;
  if (camera && Camera::IsBoxInFrustum(camera, GetWorldCorners())) DrawStaticBuffer();
}

void MapRoad::DrawSubset() {
  if (!Map::GetCurrent()) return;
  if (m_bEdit)
    DrawDynamic();
  else
    DrawStatic();
}

void MapRoad::QueueRoad(PluginNode* road) {
  if (!road) return;
  // Matched by the Release in RenderMapRoads or ReleaseAllRoads. A road updated twice before a
  // pass is listed twice and holds two references.
  road->AddRef();
  ScopedLock hold(RoadLock());
  Roads().push_back(road);
}

bool MapRoad::ReplacesWhatIsUnder() const {
  if (m_bEdit) return false;
  if (!m_pMaterial) return true;
  auto* instance = dynamic_cast<MaterialInstance*>(m_pMaterial);
  auto* basic = instance ? dynamic_cast<BasicMaterial*>(instance->GetMaterial()) : nullptr;
  return basic && basic->ReplacesWhatIsUnder();
}

void MapRoad::DrawPass(const std::vector<MapRoad*>& pass, bool writeDepth) {
  Renderer* renderer = Renderer::Get();
  Map* map = Map::GetCurrent();
  if (!renderer || !map || pass.empty()) return;
  if (!g_pShared) {
    g_pShared = renderer->CreateVertexBuffer(SHARED_VERTICES, VERTEX_FORMAT, RenderBuffer::CF_DYNAMIC, nullptr);
    if (TalvorApp* app = TalvorApp::Get()) app->AddAtExit(new SharedBufferAtExit);
  }
  // The old cull mode is kept for after the loop; depth write and depth bias go back to fixed
  // values instead.
  const Variant cull = GetProperty(renderer, "ForceCullMode");
  renderer->SetVertexFormat(VERTEX_FORMAT, 0, 0);
  renderer->SetPrimitiveType(4);
  renderer->SetForceCullMode(0);
  renderer->SetDepthBias(GetProperty(map, "MapRoadBias").ToFloat(), GetProperty(map, "MapRoadBiasScale").ToFloat());
  SetProperty(Variant(writeDepth ? 1 : 0), renderer, "ForceDepthWrite");
  g_aUploads.clear();
  g_pPass = &pass;
  for (uint32_t i = 0; i < pass.size(); ++i) {
    if (auto* material = dynamic_cast<MaterialInstance*>(pass[i]->m_pMaterial)) {
      material->Render(&RoadRenderer(), i);
    } else {
      if (ShaderManager* shaders = ShaderManager::Get()) shaders->BindBasic(false, false, false);
      renderer->SetBlendMode(0);
      pass[i]->DrawSubset();
    }
  }
  g_pPass = nullptr;
  renderer->SetForceCullMode(cull.ToInt());
  SetProperty(Variant(-1), renderer, "ForceDepthWrite");
  renderer->SetDepthBias(0.0f, 0.0f);
  g_uFill = 0;
}

void MapRoad::LayOpaqueRoads() {
  if (!g_bLaidBeforeTerrain || !Renderer::Get() || !Map::GetCurrent()) return;
  std::vector<MapRoad*> pass;
  {
    ScopedLock hold(RoadLock());
    for (PluginNode* node : Roads()) {
      auto* road = dynamic_cast<MapRoad*>(node);
      // A road that has flags was marked already, for instance through a second list entry, and
      // must not be laid again. An unbuilt road has no buffer to lay and is left to
      // RenderMapRoads, whose draw makes it.
      if (!road || !road->m_bBuilt || road->m_aPieces.empty() || !road->m_aLaid.empty() ||
          !road->ReplacesWhatIsUnder())
        continue;
      // The marks on the ground are queued by now (the scene's update).
      bool any = false;
      road->m_aLaid.resize(road->m_aPieces.size());
      for (size_t i = 0; i < road->m_aPieces.size(); ++i) {
        const Piece& piece = road->m_aPieces[i];
        road->m_aLaid[i] = !GroundMesh::QueuedOver(piece.afMin[0], piece.afMin[1], piece.afMax[0], piece.afMax[1]);
        any = any || road->m_aLaid[i];
      }
      if (any)
        pass.push_back(road);
      else
        road->m_aLaid.clear();
    }
    g_uLaid += pass.size();
  }
  // DrawStaticBuffer reads this flag. The pass holds bare pointers outside the lock and relies on
  // the references still in the list, so the list must not be emptied before DrawPass returns.
  g_bLaying = true;
  DrawPass(pass, true);
  g_bLaying = false;
}

void MapRoad::RenderMapRoads() {
  const std::vector<PluginNode*> taken = TakeRoads();
  {
    ScopedLock hold(RoadLock());
    g_uDrawn += taken.size();
  }
  std::vector<MapRoad*> pass;
  for (PluginNode* node : taken)
    if (auto* road = dynamic_cast<MapRoad*>(node)) {
      // A road laid whole has nothing left to draw.
      const bool left = std::find(road->m_aLaid.begin(), road->m_aLaid.end(), 0) != road->m_aLaid.end();
      if (road->m_aLaid.empty() || left) pass.push_back(road);
    }
  DrawPass(pass, false);
  // This waits for the end of the pass because DrawStaticBuffer reads the flags; left set, they
  // would make LayOpaqueRoads skip the road next time.
  for (PluginNode* node : taken)
    if (auto* road = dynamic_cast<MapRoad*>(node)) road->m_aLaid.clear();
  for (PluginNode* road : taken) road->Release();
}

void MapRoad::SetLaidBeforeTerrain(bool laid) { g_bLaidBeforeTerrain = laid; }

uint64_t MapRoad::GetLaidCount() {
  ScopedLock hold(RoadLock());
  return g_uLaid;
}

void MapRoad::ReleaseAllRoads() {
  for (PluginNode* node : TakeRoads()) {
    if (auto* road = dynamic_cast<MapRoad*>(node)) road->m_aLaid.clear();
    node->Release();
  }
}

std::vector<MapRoad::Upload> MapRoad::GetLastPassUploads() { return g_aUploads; }

uint32_t MapRoad::GetQueuedCount() {
  ScopedLock hold(RoadLock());
  return static_cast<uint32_t>(Roads().size());
}

uint64_t MapRoad::GetDrawnCount() {
  ScopedLock hold(RoadLock());
  return g_uDrawn;
}
