/*
 * Spreads fire over a map actor and the ground beneath it. One static grid of byte cells holds the
 * ground's heat for all actors, while an actor's own tables hold its burn points and fires behind
 * a mutex. UpdateBurning drives the cycle: it lights the points handed over by jobs, lets hot
 * cells under the actor's box warm their surroundings and queue new jobs, passes dead fires to
 * SpreadFromFire, and turns the share of points that have caught into the weight of the burned
 * look. The mutex is not recursive, so code holding it calls IgniteLocked and lets go before
 * SpreadFromFire or queuing jobs.
 */
#include "game/mapobjects/MapActorBurning.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/Math.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/Material.h"
#include "engine/resources/UserData.h"
#include "engine/resources/Map.h"
#include "engine/resources/Path.h"
#include "game/mapobjects/MapActor.h"

using namespace Corvane;

// ---------------------------------------------------------------------------
// Heat grid

uint8_t* BurnHeatGrid::Bytes() {
  static uint8_t s_aCells[SIDE * SIDE];
  return s_aCells;
}

// Raises the 5 by 5 cells around (x, z) by one step of heat, clipped at the grid's edge: a column
// or row that Axis rejects is left out. The half extents must be the ones CellIndex uses, (size +
// 1) / 2, or the cells warmed would not match the cells looked up.
void BurnHeatGrid::WarmAround(float halfX, float halfZ, float x, float z) {
  uint8_t* bytes = Bytes();
  int32_t columns[5];
  bool columnIn[5];
  for (int32_t o = -2; o <= 2; ++o) columnIn[o + 2] = Axis(halfX, x + static_cast<float>(o), &columns[o + 2]);
  for (int32_t oz = -2; oz <= 2; ++oz) {
    int32_t row;
    if (!Axis(halfZ, z + static_cast<float>(oz), &row)) continue;
    for (int32_t ox = 0; ox < 5; ++ox) {
      if (!columnIn[ox]) continue;
      const int32_t near = FromAxes(row, columns[ox]);
      if (near == NO_CELL) continue;
      const uint8_t heat = bytes[near] & HEAT_MASK;
      // Heat stops rising at HOT, and the bits outside HEAT_MASK are carried over unchanged.
      if (heat < HOT) bytes[near] = static_cast<uint8_t>((bytes[near] & ~HEAT_MASK) | ((heat + 1) & HEAT_MASK));
    }
  }
}

// Finds the start index of each of the five rows WarmAround would touch, so that WarmRows can
// later walk them without any lookups. Succeeds only when the whole block is on the grid and its
// columns are adjacent; on false, rows may be partly filled and must not be used.
bool BurnHeatGrid::BlockRows(float halfX, float halfZ, float x, float z, int32_t rows[5]) {
  int32_t first;
  if (!Axis(halfX, x - 2.0f, &first)) return false;
  for (int32_t o = -1; o <= 2; ++o) {
    int32_t column;
    // Stepping by whole units can still land on an unexpected column through rounding, so each one
    // is checked against its place: for o = -1 it must be first + 1, for o = 2 first + 4.
    if (!Axis(halfX, x + static_cast<float>(o), &column) || column != first + o + 2) return false;
  }
  for (int32_t oz = -2; oz <= 2; ++oz) {
    int32_t row;
    if (!Axis(halfZ, z + static_cast<float>(oz), &row)) return false;
    const int32_t start = FromAxes(row, first), end = FromAxes(row, first + 4);
    if (start == NO_CELL || end != start + 4) return false;
    rows[oz + 2] = start;
  }
  return true;
}

// Warms a block found by BlockRows by one step and tells whether all 25 cells are now at HOT or
// above. A cell that reaches HOT in this very step counts as hot.
bool BurnHeatGrid::WarmRows(const int32_t rows[5]) {
  uint8_t* bytes = Bytes();
  bool hot = true;
  for (int32_t r = 0; r < 5; ++r) {
    uint8_t* row = bytes + rows[r];
    for (int32_t c = 0; c < 5; ++c) {
      const uint8_t heat = row[c] & HEAT_MASK;
      if (heat < HOT) {
        row[c] = static_cast<uint8_t>((row[c] & ~HEAT_MASK) | (heat + 1));
        hot = hot && heat + 1 >= HOT;
      }
    }
  }
  return hot;
}

uint64_t BurnHeatGrid::s_uCoolings = 0;

void BurnHeatGrid::Clear() {
  std::memset(Bytes(), 0, SIDE * SIDE);
  // Callers remember a block as all hot together with this count. Moving it on makes those
  // memories stale, so the emptied cells are warmed again.
  ++s_uCoolings;
}

// The cell under (x, z), z choosing the row and x the column, or NO_CELL when either is off the
// grid. A size of 100 gives a half extent of 50.5.
int32_t BurnHeatGrid::CellIndex(float sizeX, float sizeZ, float x, float z) {
  int32_t row, column;
  if (!Axis((sizeZ + 1.0f) * 0.5f, z, &row) || !Axis((sizeX + 1.0f) * 0.5f, x, &column)) return NO_CELL;
  return FromAxes(row, column);
}

int32_t BurnHeatGrid::CurrentCell(float x, float z) {
  Map* map = Map::GetCurrent();
  if (!map) return NO_CELL;
  // The map size is two-dimensional: its y is the extent along world z.
  const Vector2& size = map->GetMapSize();
  return CellIndex(size.x, size.y, x, z);
}

// Rebuilds the list of one-unit cells under the actor's box, each with its grid index, its warming
// block and the burn points near it. This is costly, so it happens only when the matrix, box, map
// size or points differ byte for byte from the last call. A rebuild also forgets which blocks were
// all hot.
void BurnBoxCells::Update(const Matrix& world, const BoundingBox& box, const Vector2& mapSize,
                          const std::vector<Vector3>* points) {
  const size_t count = points ? points->size() : 0;
  if (m_bMade && std::memcmp(&world, &m_mWorld, sizeof(Matrix)) == 0 &&
      std::memcmp(&box, &m_Box, sizeof(BoundingBox)) == 0 && std::memcmp(&mapSize, &m_vMapSize, sizeof(Vector2)) == 0 &&
      count == m_aPoints.size() && (count == 0 || std::memcmp(points->data(), m_aPoints.data(), count * sizeof(Vector3)) == 0))
    return;
  m_bMade = true;
  m_mWorld = world;
  m_Box = box;
  m_vMapSize = mapSize;
  if (points)
    m_aPoints.assign(points->begin(), points->end());
  else
    m_aPoints.clear();
  aCells.clear();
  aNear.clear();
  iColumns = 0;
  const Matrix inverse = MatrixInverse(world);
  for (float z = box.vMin.z; z < box.vMax.z; z += 1.0f) {
    int32_t columns = 0;
    // The box is walked in the actor's own space, the upper edge excluded: from -1.5 to 1.5 gives
    // -1.5, -0.5 and 0.5, so three columns.
    for (float x = box.vMin.x; x < box.vMax.x; x += 1.0f, ++columns) {
      const Vector3 w = Vector3TransformCoord(Vector3(x, 0.0f, z), world);
      // The local position is taken back from world x and z with the height dropped, the same way
      // IgniteNear gets its centre, so both judge distances alike.
      Cell cell{BurnHeatGrid::CellIndex(mapSize.x, mapSize.y, w.x, w.z), w,
                Vector3TransformCoord(Vector3(w.x, 0.0f, w.z), inverse), {}, 0,
                static_cast<uint32_t>(aNear.size()), 0};
      // The near points of all cells share one array; a cell owns the run of uCount entries
      // starting at uFirst.
      for (size_t i = 0; i < m_aPoints.size(); ++i)
        if (Within(m_aPoints[i], cell.vLocal, IGNITION_RADIUS)) aNear.push_back(static_cast<uint32_t>(i));
      cell.uCount = static_cast<uint32_t>(aNear.size()) - cell.uFirst;
      // NO_CELL in the first row marks a block that sticks out of the grid, which UpdateBurning
      // then warms through the clipping WarmAround.
      if (!BurnHeatGrid::BlockRows((mapSize.x + 1.0f) * 0.5f, (mapSize.y + 1.0f) * 0.5f, w.x, w.z, cell.iBlock))
        cell.iBlock[0] = BurnHeatGrid::NO_CELL;
      aCells.push_back(cell);
    }
    iColumns = columns;
  }
}

// ---------------------------------------------------------------------------
// Map actor

namespace {

// Accepts either an instance whose master is a Path or an object that is itself a Path. The result
// points into the path's own list; null means no path, which callers treat differently from an
// empty list.
const std::vector<Vector3>* PointsOf(ResourceInstance* burnPath) {
  auto* instance = dynamic_cast<ResourceInstance*>(burnPath);
  auto* path = instance ? dynamic_cast<Path*>(instance->GetMaster()) : nullptr;
  if (!path) path = dynamic_cast<Path*>(static_cast<Scriptable*>(burnPath));
  return path ? &path->GetPoints() : nullptr;
}

Vector3 ToLocal(const Matrix& world, float x, float z) {
  return Vector3TransformCoord(Vector3(x, 0.0f, z), MatrixInverse(world));
}

}  // namespace

const std::vector<Vector3>* MapActor::GetBurnPoints() const { return m_pBurnPath ? PointsOf(m_pBurnPath) : nullptr; }

int32_t MapActor::GetBurnCell(float x, float z) {
  const int32_t cell = BurnHeatGrid::CurrentCell(x, z);
  return cell == BurnHeatGrid::NO_CELL ? -1 : BurnHeatGrid::Heat(cell);
}

bool MapActor::IsBurnPointBurning(int32_t index) {
  std::lock_guard<std::mutex> hold(m_Burn.Lock());
  return index >= 0 && m_Burn.IsBurning(static_cast<size_t>(index));
}

// The pointer is lent without a reference of its own. The tables hold the reference and a later
// burning update may release it, so the caller should not keep it.
Entity* MapActor::GetBurnFire(int32_t index) {
  std::lock_guard<std::mutex> hold(m_Burn.Lock());
  const std::vector<Entity*>& fires = m_Burn.Fires();
  return index >= 0 && static_cast<size_t>(index) < fires.size() ? fires[index] : nullptr;
}

std::vector<int32_t> MapActor::TakeHandedOverIgnitions() {
  std::lock_guard<std::mutex> hold(m_Burn.Lock());
  return m_Burn.TakeHandedOver();
}

size_t MapActor::GetBurnTableSize() {
  std::lock_guard<std::mutex> hold(m_Burn.Lock());
  return m_Burn.Flags().size();
}

void MapActor::IgniteBurnPoint(int32_t index) {
  std::lock_guard<std::mutex> hold(m_Burn.Lock());
  IgniteLocked(index);
}

// Lights one point if it exists and is not burning yet. The tables change only after the fire was
// created, so a failed creation leaves the point unlit and free to be tried again.
void MapActor::IgniteLocked(int32_t index) {
  const std::vector<Vector3>* points = GetBurnPoints();
  if (!Map::GetCurrent() || !points || index < 0 || static_cast<size_t>(index) >= points->size()) return;
  if (m_Burn.IsBurning(static_cast<size_t>(index))) return;
  IGameEffects* effects = GetGameEffects();
  UserDataManager* templates = UserDataManager::Get();
  Resource* fireTemplate = templates ? templates->Find("FX/MapActorFire") : nullptr;
  Entity* fire = effects && fireTemplate ? effects->CreateFromTemplate(fireTemplate, nullptr) : nullptr;
  if (!fire) return;
  const Vector3 at = Vector3TransformCoord((*points)[index], GetWorldMatrix());
  fire->SetPos(at);
  fire->UpdateBoundingBox();
  // A RandomUnit of 0.5 gives a life time of 7.5, so fires lit together do not all die together.
  effects->RequestLifeTime(fire, (RandomUnit() + 1.0f) * 5.0f);
  // The tables' own reference keeps the entity readable after its deletion; UpdateBurning still
  // needs IsDeleted and its position then. It is released there or in DropFires.
  fire->AddRef();
  m_Burn.GrowTo(points->size());
  m_Burn.Fires()[index] = fire;
  m_Burn.SetBurning(static_cast<size_t>(index));
  const int32_t cell = BurnHeatGrid::CurrentCell(at.x, at.z);
  // Sets the whole byte, so the ground under a new fire has full heat at once instead of warming
  // step by step.
  if (cell != BurnHeatGrid::NO_CELL) BurnHeatGrid::SetByte(cell, 255);
}

void MapActor::IgniteNear(float x, float z, float radius) {
  const std::vector<Vector3>* points = GetBurnPoints();
  if (!Map::GetCurrent() || !points) return;
  QueueIgnitions(*points, MatrixInverse(GetWorldMatrix()), x, z, radius);
}

void MapActor::QueueIgnitions(const std::vector<Vector3>& points, const Matrix& inverseWorld, float x, float z,
                              float radius) {
  QueueIgnitionsAt(points, Vector3TransformCoord(Vector3(x, 0.0f, z), inverseWorld), radius);
}

// Call without the burn lock: with no job manager QueueIgnition runs the job on the spot.
void MapActor::QueueIgnitionsAt(const std::vector<Vector3>& points, const Vector3& local, float radius) {
  JobManager* jobs = JobManager::Get();
  for (size_t i = 0; i < points.size(); ++i) {
    // A burning point, or one whose job is on its way, needs no job: it would
    // do nothing. Only this (the main) thread changes both flags.
    if (m_Burn.IsBurning(i) || m_Burn.IsQueued(i)) continue;
    if (BurnBoxCells::Within(points[i], local, radius)) QueueIgnition(jobs, i);
  }
}

void MapActor::QueueIgnition(JobManager* jobs, size_t index) {
  // Marked before the job is added, since a worker may start on it at once, and so that a second
  // hot cell near the same point queues nothing more.
  m_Burn.MarkQueued(index);
  auto* job = new BurnIgnitionJob(this, &m_Burn, static_cast<int32_t>(index));
  if (jobs) {
    jobs->AddJob(job);
  } else {
    job->Run();
    delete job;
  }
}

void MapActor::LightHandedOver() {
  m_Burn.TakeHandedOver(m_aLighting);
  for (int32_t index : m_aLighting) {
    // Cleared before lighting, so a point whose fire could not be created can be queued again.
    if (index >= 0) m_Burn.ClearQueued(static_cast<size_t>(index));
    IgniteLocked(index);
  }
  m_aLighting.clear();
}

// Takes the burn lock itself. The chosen point is lit if it never caught; the cell under (x, z)
// then warms when that point has a live fire and cools when its fire is gone.
void MapActor::SpreadFromFire(float x, float z) {
  std::lock_guard<std::mutex> hold(m_Burn.Lock());
  const std::vector<Vector3>* points = GetBurnPoints();
  if (!Map::GetCurrent() || !points) return;
  const Vector3 local = ToLocal(GetWorldMatrix(), x, z);
  // Makes sure Fires()[chosen] exists below even when IgniteLocked gives up before growing the
  // tables.
  m_Burn.GrowTo(points->size());
  int32_t chosen = -1;
  float best = std::numeric_limits<float>::max();
  for (size_t i = 0; i < points->size(); ++i) {
    const float dx = (*points)[i].x - local.x, dz = (*points)[i].z - local.z;
    const float d = dx * dx + dz * dz;
    if (d >= best) continue;
    // A burning choice stays chosen even when a nearer point follows.
    if (chosen < 0 || !m_Burn.IsBurning(static_cast<size_t>(chosen))) {
      chosen = static_cast<int32_t>(i);
      best = d;
    }
  }
  if (chosen < 0) return;
  if (!m_Burn.IsBurning(static_cast<size_t>(chosen))) IgniteLocked(chosen);
  const int32_t cell = BurnHeatGrid::CurrentCell(x, z);
  if (cell == BurnHeatGrid::NO_CELL) return;
  const uint8_t heat = BurnHeatGrid::Heat(cell);
  if (m_Burn.Fires()[chosen]) {
    // Heat 2 falls to 1 and stays there, so a cell that was once warm is not cooled to zero here.
    if (heat < BurnHeatGrid::HOT) BurnHeatGrid::SetHeat(cell, heat + 1);
  } else if (heat >= 2) {
    BurnHeatGrid::SetHeat(cell, heat - 1);
  }
}

// Each fire is told to stop before the reference is released. Points already handed over are
// thrown away too, or the next update would light them on the emptied tables.
void MapActor::DropFires() {
  IGameEffects* effects = GetGameEffects();
  for (Entity*& fire : m_Burn.Fires()) {
    if (!fire) continue;
    if (effects && !fire->IsDeleted()) effects->StopEffect(fire, 5.0f);
    fire->Release();
    fire = nullptr;
  }
  m_Burn.Clear();
  m_Burn.TakeHandedOver(m_aLighting);
  m_aLighting.clear();
}

void MapActor::UpdateBurning() {
  Map* map = Map::GetCurrent();
  if (!map) return;
  // Nothing to burn and nothing burning: no lock needed (only this thread
  // fills the tables; the jobs only hand points over).
  if (!m_pBurnPath && !m_pBurnedMaterial && m_Burn.Empty() && !m_Burn.HasHandedOver()) return;
  std::unique_lock<std::mutex> hold(m_Burn.Lock());
  if (!m_pBurnPath && !m_pBurnedMaterial) {
    if (!m_Burn.Empty()) {
      DropFires();
      m_bBurnedOut = false;
      m_fBurnProgress = 0.0f;
    }
    m_Burn.TakeHandedOver(m_aLighting);
    m_aLighting.clear();
    return;
  }
  // The points the ignition jobs handed over since the last frame.
  LightHandedOver();
  const std::vector<Vector3>* points = GetBurnPoints();
  if (m_bBurnedOut) {
    // With burn points, m_fBurnProgress counts the seconds since burning out; without them it
    // measures heat. Once past 5 the update ends here each frame, after one last step of the look
    // towards 2.
    if (m_fBurnProgress > 5.0f) return;
    m_fBurnProgress += FrameSeconds();
    if (m_fBurnProgress > 5.0f) {
      hold.unlock();
      ApplyBurnedLook(2.0f);
      hold.lock();
    }
  } else {
    if (points) m_Burn.GrowTo(points->size());
    // Hot ground under the actor's box.
    m_BoxCells.Update(GetWorldMatrix(), GetBoundingBox(), map->GetMapSize(), points);
    const Vector2& size = map->GetMapSize();
    const float halfX = (size.x + 1.0f) * 0.5f, halfZ = (size.y + 1.0f) * 0.5f;
    m_aHotSpots.clear();
    const size_t cells = m_BoxCells.aCells.size();
    const size_t columns = static_cast<size_t>(std::max(m_BoxCells.iColumns, 1));
    // The added one keeps this value above zero at the start, so a uHotAt of 0 always reads as not
    // known to be hot.
    const uint64_t hotAt = BurnHeatGrid::Coolings() + 1;
    for (size_t c = 0; c < cells; ++c) {
      BurnBoxCells::Cell& cell = m_BoxCells.aCells[c];
      if (cell.iCell == BurnHeatGrid::NO_CELL || BurnHeatGrid::Heat(cell.iCell) < BurnHeatGrid::HOT) continue;
      if (points) {
        // A block all hot since no cell cooled would not change.
        if (cell.iBlock[0] == BurnHeatGrid::NO_CELL)
          BurnHeatGrid::WarmAround(halfX, halfZ, cell.vWorld.x, cell.vWorld.z);
        else if (cell.uHotAt != hotAt)
          cell.uHotAt = BurnHeatGrid::WarmRows(cell.iBlock) ? hotAt : 0;
        m_aHotSpots.push_back(static_cast<uint32_t>(c));
      } else {
        // Without burn points a row with a hot cell adds to the progress once: from 0 the first
        // row gives 1, the second 1.05.
        m_fBurnProgress += 1.0f - 0.95f * m_fBurnProgress;
        // With 4 columns and c = 5 this gives 7, and the loop's own step moves on to 8, the start
        // of the next row.
        c += columns - 1 - c % columns;  // the rest of the row is skipped
      }
    }
    if (points && !m_aHotSpots.empty()) {
      // Jobs are queued outside the lock: a worker may hand its point over at once.
      hold.unlock();
      // The points near each hot cell are known: only those not alight and without a job get one.
      JobManager* jobs = JobManager::Get();
      for (uint32_t c : m_aHotSpots) {
        const BurnBoxCells::Cell& cell = m_BoxCells.aCells[c];
        for (uint32_t n = cell.uFirst; n < cell.uFirst + cell.uCount; ++n) {
          const size_t i = m_BoxCells.aNear[n];
          if (!m_Burn.IsBurning(i) && !m_Burn.IsQueued(i)) QueueIgnition(jobs, i);
        }
      }
      hold.lock();
    }
    if (points) {
      int32_t burning = 0;
      m_aDiedFires.clear();
      // Both sizes bound the loop, since the tables may still be longer than a newly set path.
      for (size_t i = 0; i < m_Burn.Flags().size() && i < points->size(); ++i) {
        if (!m_Burn.Flags()[i]) continue;
        // A point keeps its flag after its fire has died, so this counts all points that have
        // caught, not just those with a live fire.
        ++burning;
        Entity*& fire = m_Burn.Fires()[i];
        if (!fire) continue;
        m_bBurnedOut = false;
        if (!fire->IsDeleted()) continue;
        m_aDiedFires.push_back(fire->GetPos());
        fire->Release();
        fire = nullptr;
      }
      // The positions are gathered first because SpreadFromFire takes the lock itself and may put
      // new fires into the table being walked.
      if (!m_aDiedFires.empty()) {
        hold.unlock();
        for (const Vector3& at : m_aDiedFires) SpreadFromFire(at.x, at.z);
        hold.lock();
      }
      // Three quarters of the points, rounded down, are enough: 7 of 10. Points lit by the
      // spreading just above are counted from the next frame on.
      m_bBurnedOut = burning >= static_cast<int32_t>(std::floor(3.0f * static_cast<float>(points->size()) / 4.0f));
    } else {
      m_bBurnedOut = m_fBurnProgress > 5.0f;
    }
  }
  size_t count = 0;
  for (uint8_t flag : m_Burn.Flags()) count += flag ? 1 : 0;
  const size_t flags = m_Burn.Flags().size();
  hold.unlock();
  if (points) {
    // With 4 of 16 points caught the weight is 0.25. A count above zero also means there are
    // flags, so the division is never by zero.
    if (count != 0) ApplyBurnedLook(static_cast<float>(count) / static_cast<float>(flags));
  } else {
    ApplyBurnedLook(std::fmin(std::fmax(m_fBurnProgress, 0.0f), 1.0f));
  }
}

// Moves each mesh's blend factor 5 percent of the way to weight per call: from 0 towards 1 it goes
// 0.05, then 0.0975. The pace therefore follows the number of calls, not the time passed.
void MapActor::ApplyBurnedLook(float weight) {
  Resource* burnedMaster = m_pBurnedMaterial ? m_pBurnedMaterial->GetMaster() : nullptr;
  auto visit = [&](ResourceInstance* slot) {
    if (weight == 0.0f) {
      // Asks for no new material instance: a mesh that has none has no blend to remove.
      if (FiredMaterialInstance* material = MeshFiredMaterial(slot, false)) {
        material->SetBlendMaterial(nullptr);
        material->m_fFactor = 0.0f;
      }
      return;
    }
    FiredMaterialInstance* material = m_pBurnedMaterial ? MeshFiredMaterial(slot, true) : nullptr;
    if (!material) return;
    // Any instance of the burned material serves; anything else is replaced.
    ResourceInstance* blend = material->m_pBlendMaterial;
    if (!blend || blend->GetMaster() != burnedMaster) material->SetBlendMaterial(m_pBurnedMaterial);
    material->m_fFactor = weight + 0.95f * (material->m_fFactor - weight);
  };
  for (ResourceInstance* slot : m_apResources) visit(slot);
  for (ResourceInstance* slot : m_apDestroyableMeshes) visit(slot);
}

// Lights the burn point closest to the segment between two world positions. If that point already
// burns nothing happens; the next nearest is not tried. Takes the burn lock through
// IgniteBurnPoint.
void MapActor::IgniteNearestTo(const Vector3& from, const Vector3& to) {
  const std::vector<Vector3>* points = GetBurnPoints();
  if (!points || points->empty()) return;
  const Matrix world = GetWorldMatrix();
  const Vector3 d = to - from;
  const float length2 = d.x * d.x + d.y * d.y + d.z * d.z;
  int32_t nearest = -1;
  float best = std::numeric_limits<float>::max();
  for (size_t i = 0; i < points->size(); ++i) {
    const Vector3 p = Vector3TransformCoord((*points)[i], world);
    const Vector3 e = p - from;
    // The place along the segment nearest to the point, held between its ends. From (0,0,0) to
    // (10,0,0) with a point at (4,3,0), t is 0.4 and the squared distance 9. A segment of no
    // length is measured from its start.
    float t = length2 > 0.0f ? (e.x * d.x + e.y * d.y + e.z * d.z) / length2 : 0.0f;
    t = std::fmin(std::fmax(t, 0.0f), 1.0f);
    const Vector3 c(from.x + d.x * t - p.x, from.y + d.y * t - p.y, from.z + d.z * t - p.z);
    const float d2 = c.x * c.x + c.y * c.y + c.z * c.z;
    if (d2 < best) best = d2, nearest = static_cast<int32_t>(i);
  }
  IgniteBurnPoint(nearest);
}
