/*
 * Lays textured rectangles over the ground as triangle grids that follow the terrain or sit on an
 * object. Callers, among them the marks' own Render, queue entries under a material key;
 * RenderGroundMeshes walks the keys in order, builds or copies the entries' vertices into one
 * shared pool, and draws it when it is full or the material ends. Entries stay queued after a
 * drawing, so another pass can draw them again, until ClearGroundMeshes or the next new entry
 * empties the lists. A spin lock guards the queue and is held while drawing.
 */
#include "game/mapobjects/GroundMesh.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "engine/foundation/Application.h"
#include "engine/foundation/Locks.h"
#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/foundation/Reflection.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/physics/PhysicManager.h"
#include "engine/render/ImmediateRenderer.h"
#include "engine/render/Material.h"
#include "engine/render/ParticleMaterial.h"
#include "engine/render/Renderer.h"
#include "engine/resources/Map.h"
#include "engine/resources/MapTerrain.h"
#include "engine/resources/Scene.h"
#include "engine/resources/SceneManager.h"
#include "game/app/TalvorApp.h"

using namespace Corvane;

namespace {

// The map is ordered by key, which makes the key the draw order. The counters run on and
// ClearGroundMeshes does not set them back, so one frame's share is the difference of two
// readings.
struct Queue {
  SpinFlagLock lock;
  std::map<uint64_t, std::vector<GroundMeshEntry>> lists;
  uint64_t drawn = 0;
  uint64_t vertices = 0;
  uint64_t batches = 0;
  // Vertices and batches by material key.
  std::map<uint64_t, std::pair<uint64_t, uint64_t>> drawnByKey;
  // Drawn since the last entry came: the next one starts a new frame's queue.
  bool bDrawnSinceQueued = false;
  // The marks in a scene: they queue their rectangles only as the scene is drawn.
  std::vector<const GroundMesh*> entities;
};

Queue& TheQueue() {
  static Queue queue;
  return queue;
}

struct QueueHold {
  explicit QueueHold(Queue& queue) : lock(queue.lock) { lock.Lock(); }
  ~QueueHold() { lock.Unlock(); }
  SpinFlagLock& lock;
};

Material* MaterialById(int32_t id) {
  MaterialManager* materials = MaterialManager::Get();
  return materials ? dynamic_cast<Material*>(materials->FindById(id)) : nullptr;
}

// The vertices of one material's rectangles, drawn as few batches as fit.
struct Pool {
  std::vector<Vector3> positions;
  std::vector<Vector2> uvs;
  std::vector<Vector2> uvs2;
  std::vector<Vector4> colours;
  uint32_t count = 0;
};

// Made by the first drawing, freed when the application shuts down.
Pool* g_pPool = nullptr;

class PoolAtExit : public TalvorApp::IAtExit {
 public:
  void Run() override {
    delete g_pPool;
    g_pPool = nullptr;
  }
};

Pool& ThePool() {
  // RenderGroundMeshes calls this under the queue lock, which keeps two threads from both making
  // the pool. The arrays get their full size here, so FillEntry can write by index.
  if (!g_pPool) {
    g_pPool = new Pool;
    g_pPool->positions.resize(GroundMesh::POOL_VERTICES);
    g_pPool->uvs.resize(GroundMesh::POOL_VERTICES);
    g_pPool->uvs2.resize(GroundMesh::POOL_VERTICES);
    g_pPool->colours.resize(GroundMesh::POOL_VERTICES);
    if (TalvorApp* app = TalvorApp::Get()) app->AddAtExit(new PoolAtExit);
  }
  return *g_pPool;
}

void DrawPool(Pool& pool, Queue& queue, uint64_t key) {
  ImmediateRenderer* immediate = ImmediateRenderer::Get();
  if (!immediate || pool.count == 0) {
    // The count is emptied even when nothing can be drawn; otherwise the loop in
    // RenderGroundMeshes would retry an entry that does not fit without end.
    pool.count = 0;
    return;
  }
  immediate->Begin(3);
  for (uint32_t i = 0; i < pool.count; ++i) {
    immediate->SetColorFromVector(pool.colours[i]);
    immediate->SetTexCoord(pool.uvs[i].x, pool.uvs[i].y);
    immediate->SetTexCoordN(1, &pool.uvs2[i].x);
    immediate->AddVertex(pool.positions[i]);
  }
  immediate->End();
  queue.vertices += pool.count;
  ++queue.batches;
  auto& byKey = queue.drawnByKey[key];
  byKey.first += pool.count;
  ++byKey.second;
  pool.count = 0;
}

// The ground has its final heights: a map whose terrain, if any, is in.
bool GroundSettled() {
  Map* map = Map::GetCurrent();
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  return map && (!terrain || terrain->IsReady());
}

// One entry into the pool from its cache or a new grid; false when it does
// not fit (the pool is drawn first) and *skip when it never would.
bool FillEntry(Pool& pool, const GroundMeshEntry& entry, bool* skip) {
  *skip = false;
  GroundMeshCache* cache = entry.ppCache ? *entry.ppCache : nullptr;
  const float x0 = std::min(entry.afMin[0], entry.afMax[0]), x1 = std::max(entry.afMin[0], entry.afMax[0]);
  const float z0 = std::min(entry.afMin[1], entry.afMax[1]), z1 = std::max(entry.afMin[1], entry.afMax[1]);
  const float* height = entry.bHasHeight ? &entry.fHeight : nullptr;
  // Without positions BuildGroundGrid returns just a vertex count. It is an upper bound, so the
  // room tested for is enough and written may come out smaller.
  const int32_t n = cache ? cache->iVertexCount : GroundMesh::BuildGroundGrid(nullptr, nullptr, nullptr, x0, z0, x1, z1,
                                                                              entry.fAngle, height);
  if (n <= 0) return true;
  // Even an empty pool could not take this entry, as the next test wants count + n below
  // POOL_VERTICES. Skipping it lets the caller's loop move on.
  if (n >= static_cast<int32_t>(GroundMesh::POOL_VERTICES)) {
    *skip = true;
    return false;
  }
  if (pool.count + n >= GroundMesh::POOL_VERTICES) return false;
  const uint32_t first = pool.count;
  int32_t written = n;
  if (cache) {
    for (int32_t i = 0; i < n; ++i) {
      const float* v = &cache->aVertices[static_cast<size_t>(i) * GroundMeshCache::FLOATS];
      pool.positions[first + i] = Vector3(v[0], v[1], v[2]);
      pool.uvs[first + i] = Vector2(v[3], v[4]);
      pool.colours[first + i] = Vector4(v[5], v[6], v[7], v[8]);
    }
  } else {
    written = GroundMesh::BuildGroundGrid(&pool.colours[first], &pool.positions[first], &pool.uvs[first], x0, z0, x1,
                                          z1, entry.fAngle, height);
    // Geometry laid over a terrain still loading is not kept: it would stay
    // at the wrong height once the terrain is in.
    if (entry.ppCache && GroundSettled()) {
      // The grid is stored with white vertices, before the entry's colour is multiplied in below,
      // so a mark whose colour or fade changes can reuse it. Whoever owns the slot frees it; a
      // GroundMesh does so in DeleteGeometry.
      auto* made = new GroundMeshCache;
      made->iVertexCount = written;
      made->aVertices.resize(static_cast<size_t>(written) * GroundMeshCache::FLOATS);
      for (int32_t i = 0; i < written; ++i) {
        float* v = &made->aVertices[static_cast<size_t>(i) * GroundMeshCache::FLOATS];
        const Vector3& p = pool.positions[first + i];
        const Vector2& t = pool.uvs[first + i];
        const float out[GroundMeshCache::FLOATS] = {p.x, p.y, p.z, t.x, t.y, 1.0f, 1.0f, 1.0f, 1.0f};
        std::copy(out, out + GroundMeshCache::FLOATS, v);
      }
      *entry.ppCache = made;
    }
  }
  // Applied to cached and new grids alike. The fade reaches the material as x of the second
  // texture coordinate.
  for (int32_t i = 0; i < written; ++i) {
    Vector4& c = pool.colours[first + i];
    c = Vector4(c.x * entry.vColor.x, c.y * entry.vColor.y, c.z * entry.vColor.z, c.w * entry.vColor.w);
    pool.uvs2[first + i] = Vector2(entry.fFade, 0.0f);
  }
  pool.count += static_cast<uint32_t>(written);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// The queue

uint64_t GroundMesh::MaterialKey(Material* material) {
  // The high half sorts and the low half finds the material again. Materials other than
  // ParticleMaterial have 0 in the high half and are drawn first; Priority -1 gives 0x7FFFFFFE and
  // is drawn before Priority 0 at 0x7FFFFFFF. Equal high halves go by serial.
  if (!material) return 0;
  uint64_t high = 0;
  if (dynamic_cast<ParticleMaterial*>(material))
    high = static_cast<uint32_t>(GetProperty(material, "Priority").ToInt() + 0x7FFFFFFF);
  return (high << 32) | static_cast<uint32_t>(material->GetSerial());
}

bool GroundMesh::QueueEntry(uint64_t key, const GroundMeshEntry& entry) {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  // A frame whose passes never cleared the queue still leaves it empty for
  // the next: otherwise the lists would fill up and take nothing more.
  if (queue.bDrawnSinceQueued) {
    for (auto& [k, list] : queue.lists) list.clear();
    queue.bDrawnSinceQueued = false;
  }
  std::vector<GroundMeshEntry>& list = queue.lists[key];
  // A full list refuses the entry. QueueGroundMesh does not look at the result, so the surplus
  // rectangle is left undrawn.
  if (list.size() >= MAX_PER_MATERIAL) return false;
  list.push_back(entry);
  return true;
}

void GroundMesh::QueueGroundMesh(const Vector2& maxCorner, const Vector2& minCorner, int32_t materialId,
                                 float angleDegrees, float fade, const float* height, GroundMeshCache** cache, float r,
                                 float g, float b, float a) {
  Material* material = MaterialById(materialId);
  if (!material) return;
  GroundMeshEntry entry;
  entry.afMin[0] = minCorner.x, entry.afMin[1] = minCorner.y;
  entry.afMax[0] = maxCorner.x, entry.afMax[1] = maxCorner.y;
  entry.vColor = Vector4(r, g, b, a);
  // Degrees become radians with the sign turned: 90 gives about -1.5708. BuildGrid turns the
  // texture by this angle, not the rectangle.
  entry.fAngle = -(angleDegrees * 0.017453292f);
  // The height is copied, so the caller's pointer is not needed after the call. The cache is kept
  // as an address and must stay valid for as long as the entry is queued.
  entry.fHeight = height ? *height : 0.0f;
  entry.bHasHeight = height != nullptr;
  entry.fFade = fade;
  entry.ppCache = cache;
  QueueEntry(MaterialKey(material), entry);
}

void GroundMesh::RenderGroundMeshes() {
  Queue& queue = TheQueue();
  Renderer* renderer = Renderer::Get();
  if (renderer) {
    renderer->SetDepthBias(-0.00001f, -0.001f);
    SetProperty(Variant(0), renderer, "ForceDepthWrite");
  }
  {
    QueueHold hold(queue);
    Pool& pool = ThePool();
    for (const auto& [key, list] : queue.lists) {
      if (list.empty()) continue;
      // Entries are counted before the material is looked up, so those whose material is gone or
      // does not apply count as drawn too.
      queue.drawn += list.size();
      Material* material = MaterialById(static_cast<int32_t>(static_cast<uint32_t>(key)));
      if (!renderer || !material) continue;
      // The first use starts the load. While Apply fails, the material's entries are passed over
      // for this drawing.
      if (material->GetLoadingState() == LS_NONE) material->Load();
      if (!material->Apply(nullptr)) continue;
      renderer->SetCullMode(0);
      // The index moves on when the entry went in, had no vertices or could not fit at all.
      // Otherwise DrawPool empties the pool, and the same entry fits the next time round.
      for (size_t i = 0; i < list.size();) {
        bool skip = false;
        if (FillEntry(pool, list[i], &skip) || skip) {
          ++i;
          continue;
        }
        // The pool is full: draw it and come back to this entry.
        DrawPool(pool, queue, key);
      }
      DrawPool(pool, queue, key);
    }
    queue.bDrawnSinceQueued = true;
  }
  if (renderer) {
    SetProperty(Variant(-1), renderer, "ForceDepthWrite");
    renderer->SetDepthBias(0.0f, 0.0f);
  }
}

bool GroundMesh::QueuedMaterialsRead(SceneRead read) {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  // Keys stay once made, so a material queued in an earlier frame counts too.
  for (const auto& [key, list] : queue.lists)
    if (Reads(MaterialById(static_cast<int32_t>(static_cast<uint32_t>(key))), read)) return true;
  return false;
}

bool GroundMesh::QueuedOver(float x0, float z0, float x1, float z1) {
  // Whether the grid of whole cells around the rectangle with corners a and b meets the area.
  auto meets = [&](float ax, float az, float bx, float bz) {
    // Rounded outwards to whole cells as in BuildGrid: 1.2 to 2.7 counts as 1 to 3. Edges that
    // just touch count as meeting.
    const float ex0 = std::floor(std::min(ax, bx)), ex1 = std::ceil(std::max(ax, bx));
    const float ez0 = std::floor(std::min(az, bz)), ez1 = std::ceil(std::max(az, bz));
    // A corner that is not a number gives no grid (BuildGrid).
    return std::isfinite(ex0 + ex1 + ez0 + ez1) && ex0 <= x1 && x0 <= ex1 && ez0 <= z1 && z0 <= ez1;
  };
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  for (const auto& [key, list] : queue.lists)
    for (const GroundMeshEntry& entry : list)
      if (meets(entry.afMin[0], entry.afMin[1], entry.afMax[0], entry.afMax[1])) return true;
  // The scene's marks queue theirs later, as the scene is drawn (Render).
  for (const GroundMesh* mark : queue.entities) {
    if (!mark->m_pMaterial || !mark->m_bVisible) continue;
    // The mark's rotation is left out, since the grid stays aligned with the axes and the angle
    // turns just the texture coordinates.
    const float hx = mark->m_vSize.x * 0.5f, hz = mark->m_vSize.y * 0.5f;
    if (meets(mark->m_vPos.x - hx, mark->m_vPos.z - hz, mark->m_vPos.x + hx, mark->m_vPos.z + hz)) return true;
  }
  return false;
}

void GroundMesh::Enlist(bool in) {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  // Adding a listed mark or removing an unlisted one changes nothing, so onRemoveFromScene and the
  // destructor can both call this. The list holds plain pointers: a mark has to leave it before it
  // dies.
  auto& marks = queue.entities;
  const auto at = std::find(marks.begin(), marks.end(), this);
  if (in && at == marks.end()) marks.push_back(this);
  if (!in && at != marks.end()) marks.erase(at);
}

void GroundMesh::AddSceneReads(uint32_t, ScreenRegion& region) {
  // Queued in the opaque pass, drawn by the map after it, anywhere over the ground.
  if (region.ReadBy(m_pMaterial)) region.SetWhole();
}

void GroundMesh::ClearGroundMeshes() {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  for (auto& [key, list] : queue.lists) list.clear();
  queue.bDrawnSinceQueued = false;
}

uint64_t GroundMesh::GetDrawnVertexCount() {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  return queue.vertices;
}

uint64_t GroundMesh::GetBatchCount() {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  return queue.batches;
}

uint32_t GroundMesh::GetQueuedCount() {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  size_t count = 0;
  for (const auto& [key, list] : queue.lists) count += list.size();
  return static_cast<uint32_t>(count);
}

uint64_t GroundMesh::GetDrawnVertexCount(uint64_t key) {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  auto it = queue.drawnByKey.find(key);
  return it == queue.drawnByKey.end() ? 0 : it->second.first;
}

uint64_t GroundMesh::GetBatchCount(uint64_t key) {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  auto it = queue.drawnByKey.find(key);
  return it == queue.drawnByKey.end() ? 0 : it->second.second;
}

uint64_t GroundMesh::GetDrawnCount() {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  return queue.drawn;
}

std::vector<uint64_t> GroundMesh::GetQueueKeys() {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  std::vector<uint64_t> keys;
  for (const auto& [key, list] : queue.lists)
    if (!list.empty()) keys.push_back(key);
  return keys;
}

std::vector<GroundMeshEntry> GroundMesh::GetQueuedEntries(uint64_t key) {
  Queue& queue = TheQueue();
  QueueHold hold(queue);
  auto it = queue.lists.find(key);
  return it == queue.lists.end() ? std::vector<GroundMeshEntry>() : it->second;
}

// ---------------------------------------------------------------------------
// The grid

int32_t GroundMesh::BuildGrid(Vector4* colours, Vector3* positions, Vector2* uvs, float x0, float z0, float x1,
                              float z1, float angle, const HeightFunction& height) {
  // Infinity or not-a-number would make the integer conversions below undefined.
  if (!std::isfinite(x0) || !std::isfinite(z0) || !std::isfinite(x1) || !std::isfinite(z1)) return 0;
  const float fx0 = std::floor(x0), fz0 = std::floor(z0);
  // The rectangle is widened to whole cells: 1.2 to 3.5 starts at 1 and gives w = 4 - 1 = 3.
  const int32_t w = static_cast<int32_t>(std::ceil(x1) - fx0);
  const int32_t t = static_cast<int32_t>(std::ceil(z1) - fz0);
  if (w <= 0 || t <= 0) return 0;
  // The cell step grows with the size, so neither side has more than MAX_CELLS cells. A width just
  // below MAX_CELLS keeps step 1, one equal to it already gets step 2.
  const int32_t m = w / MAX_CELLS + 1, u = t / MAX_CELLS + 1;
  // An upper bound, with room for a last partial step: t = 2 and w = 3 at step 1 give 3 * 4 * 6 =
  // 72, while the loops emit 2 * 3 * 6 = 36.
  if (!positions) return (t / u + 1) * (w / m + 1) * 6;
  // Larger cells can cut through ground that rises between their corners, so they are lifted
  // higher: 0.02 at steps 1 and 1, 0.12 at steps 2 and 3.
  const float lift = static_cast<float>(m * u) * 0.02f;
  const float ca = std::cos(angle), sa = std::sin(angle);
  // A side of zero length still covers a cell when it lies between whole numbers, so the divisions
  // in emit need a divisor other than 0.
  const float sw = x1 - x0 != 0.0f ? x1 - x0 : 1.0f, sd = z1 - z0 != 0.0f ? z1 - z0 : 1.0f;
  int32_t n = 0;
  auto emit = [&](float x, float z) {
    positions[n] = Vector3(x, (height ? height(x, z) : 0.0f) + lift, z);
    // The point is mapped to -0.5 to 0.5 across the rectangle, turned about the centre and moved
    // back by 0.5. Corners of widened cells fall outside 0 to 1: for 1.2 to 3.5 at angle 0, x = 1
    // gives about -0.087.
    const float s0 = (x - x0) / sw - 0.5f, t0 = (z - z0) / sd - 0.5f;
    if (uvs) uvs[n] = Vector2(ca * s0 + sa * t0 + 0.5f, ca * t0 - sa * s0 + 0.5f);
    if (colours) colours[n] = Vector4(1.0f, 1.0f, 1.0f, 1.0f);
    ++n;
  };
  for (int32_t k = 0; k < t; k += u) {
    for (int32_t c = 0; c < w; c += m) {
      const float xa = fx0 + static_cast<float>(c), za = fz0 + static_cast<float>(k);
      const float xb = xa + static_cast<float>(m), zb = za + static_cast<float>(u);
      // The diagonal goes by the world cell, so at step 1 it alternates like a chequerboard and
      // two grids split a shared cell alike. The two cases wind their triangles in opposite
      // directions, so the grid has to be drawn without culling by facing.
      if ((static_cast<int64_t>(xa) + static_cast<int64_t>(za)) & 1) {
        emit(xa, za), emit(xa, zb), emit(xb, za);
        emit(xa, zb), emit(xb, zb), emit(xb, za);
      } else {
        emit(xa, za), emit(xb, za), emit(xb, zb);
        emit(xa, za), emit(xb, zb), emit(xa, zb);
      }
    }
  }
  return n;
}

int32_t GroundMesh::BuildGroundGrid(Vector4* colours, Vector3* positions, Vector2* uvs, float x0, float z0, float x1,
                                    float z1, float angle, const float* height) {
  if (!Map::GetCurrent()) return 0;
  if (!positions) return BuildGrid(nullptr, nullptr, nullptr, x0, z0, x1, z1, angle, nullptr);
  bool onObject = false;
  float base = -1000.0f;
  if (height) {
    // An object under the centre, clearly above the terrain, carries the mark.
    const float cx = (x0 + x1) * 0.5f, cz = (z0 + z1) * 0.5f;
    // The ray starts 0.1 above the given height, and its hit counts when more than 0.1 above the
    // terrain. Over terrain at 2, a hit at 2.05 leaves the mark on the terrain; one at 2.5 puts
    // the whole grid level at 2.51 plus the lift.
    PhysicManager::RaycastResult hit;
    if (PhysicManager* physics = PhysicManager::Get())
      if (physics->RaycastClosest(Vector3(cx, *height + 0.1f, cz), Vector3(cx, -100.0f, cz), 255, 129, &hit, nullptr),
          hit.hit && hit.point.y > TerrainHeight(cx, cz) + 0.1f) {
        onObject = true;
        base = hit.point.y;
      }
  }
  return BuildGrid(colours, positions, uvs, x0, z0, x1, z1, angle,
                   [&](float x, float z) { return SampleHeight(base, onObject, x, z); });
}

float GroundMesh::SampleHeight(float base, bool onObject, float x, float z) {
  PhysicManager* physics = PhysicManager::Get();
  // With physics missing or switched off, the object's height is dropped and the mark falls back
  // to the terrain.
  if (onObject && physics && physics->GetEnabled()) return base + 0.01f;
  return TerrainHeight(x, z);
}

float GroundMesh::TerrainHeight(float x, float z) {
  Map* map = Map::GetCurrent();
  IMapTerrain* terrain = map ? map->GetTerrain() : nullptr;
  // A terrain still loading gives 0, which is why FillEntry keeps no grid until GroundSettled
  // holds.
  return terrain && terrain->IsReady() ? terrain->GetHeight(x, z) : 0.0f;
}

// ---------------------------------------------------------------------------
// The entity

GroundMesh::GroundMesh() = default;

GroundMesh::~GroundMesh() {
  Enlist(false);
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
  DeleteGeometry();
}

void GroundMesh::RegisterProperties(const char* typeName) {
  Entity::RegisterProperties(typeName);
  UnregisterProperty(typeName, "Scale");
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR2, "Size", CV_OFFSET(m_vSize), 1));
  RegisterProperty(typeName,
                   PropertyInfo(PT_OBJECT, "Material", CV_OFFSET(m_pMaterial), 1, MakeSetter(&GroundMesh::SetMaterialCB)));
  RegisterProperty(typeName,
                   PropertyInfo(PT_FLOAT, "LifeTime", CV_OFFSET(m_fLifeTime), 1, MakeSetter(&GroundMesh::SetLifeTimeCB)));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "Attach", CV_OFFSET(m_bAttach), 1));
  RegisterProperty(typeName, PropertyInfo(PT_VECTOR4, "Color", CV_OFFSET(m_vColor), 1));
  RegisterProperty(typeName, PropertyInfo(PT_BOOL, "AutoBanish", CV_OFFSET(m_bAutoBanish), 1));
  m_vSize = Vector2(1.0f, 1.0f);
  m_fLifeTime = -1.0f;
  m_bAttach = false;
  m_vColor = Vector4(1.0f, 1.0f, 1.0f, 1.0f);
  m_bAutoBanish = true;
}

void GroundMesh::SetMaterialCB(const Variant* value, uint32_t index) {
  ILoadable::SetInstance(this, &m_pMaterial, FindProperty("Material")->uid, static_cast<int32_t>(index),
                         value && value->GetType() == PT_OBJECT ? value->ToObject() : nullptr);
}

void GroundMesh::SetLifeTimeCB(const Variant* value, uint32_t) {
  if (!value) return;
  // The total is kept for the fade in Render. Update lowers m_fLifeTime directly, so the total
  // stays at the value set here.
  m_fLifeTime = m_fTotalLifeTime = value->ToFloat();
}

void GroundMesh::DeleteGeometry() {
  // The slot must be null afterwards: queued entries hold its address, and FillEntry takes null to
  // mean that a new grid is needed.
  delete m_pCache;
  m_pCache = nullptr;
}

void GroundMesh::onAddToScene() {
  SetCalculateBoundingBox(false);
  SetBoundingBoxType(BOUNDING_BOX_MANUAL);
  SetActivationType(ACTIVATION_ALWAYS_ACTIVE);
  m_uLightMask = 1;
  m_bAttach = true;
  // A mark the scene's load adds on a loader thread joins the world's render
  // scene, not the preview the main thread may be drawing through.
  JoinRenderScene(this, true, nullptr);
  // Without a map the mark still joins its scene; it lies at its own height.
  if (Map::GetCurrent() && m_bAttach) m_vPos.y = TerrainHeight(m_vPos.x, m_vPos.z);
  Enlist(true);
  Entity::onAddToScene();
}

void GroundMesh::onRemoveFromScene() {
  Enlist(false);
  if (m_pRenderScene) m_pRenderScene->RemoveRenderable(this);
  Entity::onRemoveFromScene();
}

const Matrix& GroundMesh::GetWorldMatrix(Matrix& buffer) {
  buffer = Entity::GetWorldMatrix();
  return buffer;
}

void GroundMesh::Update() {
  // The box spans the rectangle; its height range stays.
  m_aBoundingBox[0].x = -m_vSize.x * 0.5f, m_aBoundingBox[1].x = m_vSize.x * 0.5f;
  m_aBoundingBox[0].z = -m_vSize.y * 0.5f, m_aBoundingBox[1].z = m_vSize.y * 0.5f;
  UpdateWorldCorners();
  if (m_fLifeTime > 0.0f) {
    Application* app = Application::Get();
    m_fLifeTime -= app ? static_cast<float>(static_cast<double>(app->GetTimeMicroseconds()) * 0.000001) : 0.0f;
    if (m_fLifeTime <= 0.0f) {
      SceneManager* scenes = SceneManager::Get();
      if (IsVolatile()) {
        if (Scene* scene = scenes ? scenes->GetCurrentScene() : nullptr) scene->RemoveVolatileObject(this);
      } else if (scenes) {
        const int32_t serial = GetSerial();
        scenes->Remove(&serial);
      }
    }
    // While more than a second is left, alpha closes a tenth of its gap to 1 per update, from 0.5
    // to 0.55 for instance. In the last second it equals the time left, so 0.4 s gives 0.4. A mark
    // without a life time keeps its alpha.
    if (m_fLifeTime > 1.0f)
      m_vColor.w += (1.0f - m_vColor.w) * 0.1f;
    else if (m_fLifeTime == 1.0f)
      m_vColor.w = 1.0f;
    else if (m_fLifeTime > 0.0f)
      m_vColor.w = m_fLifeTime;
  }
  Entity::Update();
}

void GroundMesh::Render() {
  if (!m_pMaterial || !m_bVisible) return;
  auto* instance = dynamic_cast<MaterialInstance*>(m_pMaterial);
  if (!instance) {
    CV_LOG(LOG_ERROR, "GroundMesh::Render(575)->ERROR: %s", "Invalid material");
    return;
  }
  // The master's serial goes into the queue, so marks with different instances of one master share
  // a list, and the master is what gets applied.
  Resource* master = instance->GetMaster();
  if (!master) return;
  // Runs from 0 at the start to 1 at the end: 1 s left of 4 gives 0.75.
  const float fade = m_fTotalLifeTime > 0.0f ? 1.0f - m_fLifeTime / m_fTotalLifeTime : 0.0f;
  float yaw = 0.0f;
  QuaternionToEuler(m_qRot, nullptr, &yaw);
  GroundMeshCache** cache = &m_pCache;
  // Moved or turned: the grid is built afresh at the new place.
  if (HasTransformChanged()) {
    DeleteGeometry();
    // With a null cache this frame's grid is built but not kept; a later frame without a change
    // can store one again.
    cache = nullptr;
  }
  const float height = m_vPos.y;
  // An attached mark passes no height and follows the terrain; another passes its own, from which
  // BuildGroundGrid looks for an object below.
  QueueGroundMesh(Vector2(m_vPos.x + m_vSize.x * 0.5f, m_vPos.z + m_vSize.y * 0.5f),
                  Vector2(m_vPos.x - m_vSize.x * 0.5f, m_vPos.z - m_vSize.y * 0.5f), master->GetSerial(), yaw, fade,
                  m_bAttach ? nullptr : &height, cache, m_vColor.x, m_vColor.y, m_vColor.z, m_vColor.w);
}
