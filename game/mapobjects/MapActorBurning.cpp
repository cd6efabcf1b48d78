#include "game/mapobjects/MapActorBurning.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/Math.h"
#include "engine/foundation/Variant.h"
#include "engine/models/MeshResource.h"
#include "engine/render/FiredMaterial.h"
#include "engine/render/Material.h"
#include "engine/resources/EntityTemplate.h"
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

void BurnHeatGrid::Clear() { std::memset(Bytes(), 0, SIDE * SIDE); }

int32_t BurnHeatGrid::CellIndex(float sizeX, float sizeZ, float x, float z) {
  const float row = (sizeZ + 1.0f) * 0.5f + z, column = (sizeX + 1.0f) * 0.5f + x;
  // Far outside the grid (or not a number): no cell, without an overflowing conversion.
  if (!(std::fabs(row) < 1.0e6f) || !(std::fabs(column) < 1.0e6f)) return NO_CELL;
  const int64_t index = static_cast<int64_t>(static_cast<int32_t>(row)) * SIDE + static_cast<int32_t>(column);
  const uint32_t cell = static_cast<uint32_t>(static_cast<int32_t>(index));
  return cell <= 0xFFFFFu ? static_cast<int32_t>(cell) : NO_CELL;
}

int32_t BurnHeatGrid::CurrentCell(float x, float z) {
  Map* map = Map::GetCurrent();
  if (!map) return NO_CELL;
  const Vector2& size = map->GetMapSize();
  return CellIndex(size.x, size.y, x, z);
}

// ---------------------------------------------------------------------------
// Map actor

namespace {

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

void MapActor::IgniteLocked(int32_t index) {
  const std::vector<Vector3>* points = GetBurnPoints();
  if (!Map::GetCurrent() || !points || index < 0 || static_cast<size_t>(index) >= points->size()) return;
  if (m_Burn.IsBurning(static_cast<size_t>(index))) return;
  IGameEffects* effects = GetGameEffects();
  EntityTemplateManager* templates = EntityTemplateManager::Get();
  Resource* fireTemplate = templates ? templates->Find("FX/MapActorFire") : nullptr;
  Entity* fire = effects && fireTemplate ? effects->CreateFromTemplate(fireTemplate, nullptr) : nullptr;
  if (!fire) return;
  const Vector3 at = Vector3TransformCoord((*points)[index], GetWorldMatrix());
  fire->SetPos(at);
  fire->UpdateBoundingBox();
  effects->RequestLifeTime(fire, (RandomUnit() + 1.0f) * 5.0f);
  fire->AddRef();
  m_Burn.GrowTo(points->size());
  m_Burn.Fires()[index] = fire;
  m_Burn.SetBurning(static_cast<size_t>(index));
  const int32_t cell = BurnHeatGrid::CurrentCell(at.x, at.z);
  if (cell != BurnHeatGrid::NO_CELL) BurnHeatGrid::SetByte(cell, 255);
}

void MapActor::IgniteNear(float x, float z, float radius) {
  const std::vector<Vector3>* points = GetBurnPoints();
  if (!Map::GetCurrent() || !points) return;
  const Vector3 local = ToLocal(GetWorldMatrix(), x, z);
  JobManager* jobs = JobManager::Get();
  for (size_t i = 0; i < points->size(); ++i) {
    const float dx = (*points)[i].x - local.x, dz = (*points)[i].z - local.z;
    if (std::sqrt(dx * dx + dz * dz) >= radius) continue;
    auto* job = new BurnIgnitionJob(this, &m_Burn, static_cast<int32_t>(i));
    if (jobs) {
      jobs->AddJob(job);
    } else {
      job->Run();
      delete job;
    }
  }
}

void MapActor::SpreadFromFire(float x, float z) {
  std::lock_guard<std::mutex> hold(m_Burn.Lock());
  const std::vector<Vector3>* points = GetBurnPoints();
  if (!Map::GetCurrent() || !points) return;
  const Vector3 local = ToLocal(GetWorldMatrix(), x, z);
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
    if (heat < BurnHeatGrid::HOT) BurnHeatGrid::SetHeat(cell, heat + 1);
  } else if (heat >= 2) {
    BurnHeatGrid::SetHeat(cell, heat - 1);
  }
}

void MapActor::DropFires() {
  IGameEffects* effects = GetGameEffects();
  for (Entity*& fire : m_Burn.Fires()) {
    if (!fire) continue;
    if (effects && !fire->IsDeleted()) effects->StopEffect(fire, 5.0f);
    fire->Release();
    fire = nullptr;
  }
  m_Burn.Clear();
  m_Burn.TakeHandedOver();
}

void MapActor::UpdateBurning() {
  if (!Map::GetCurrent()) return;
  std::unique_lock<std::mutex> hold(m_Burn.Lock());
  if (!m_pBurnPath && !m_pBurnedMaterial) {
    if (!m_Burn.Empty()) {
      DropFires();
      m_bBurnedOut = false;
      m_fBurnProgress = 0.0f;
    }
    m_Burn.TakeHandedOver();
    return;
  }
  // The points the ignition jobs handed over since the last frame.
  for (int32_t index : m_Burn.TakeHandedOver()) IgniteLocked(index);
  const std::vector<Vector3>* points = GetBurnPoints();
  if (m_bBurnedOut) {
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
    const BoundingBox box = GetBoundingBox();
    const Matrix world = GetWorldMatrix();
    std::vector<Vector3> hotSpots;
    for (float z = box.vMin.z; z < box.vMax.z; z += 1.0f) {
      for (float x = box.vMin.x; x < box.vMax.x; x += 1.0f) {
        const Vector3 w = Vector3TransformCoord(Vector3(x, 0.0f, z), world);
        const int32_t cell = BurnHeatGrid::CurrentCell(w.x, w.z);
        if (cell == BurnHeatGrid::NO_CELL || BurnHeatGrid::Heat(cell) < BurnHeatGrid::HOT) continue;
        if (points) {
          for (int32_t oz = -2; oz <= 2; ++oz)
            for (int32_t ox = -2; ox <= 2; ++ox) {
              const int32_t near = BurnHeatGrid::CurrentCell(w.x + ox, w.z + oz);
              if (near == BurnHeatGrid::NO_CELL) continue;
              const uint8_t heat = BurnHeatGrid::Heat(near);
              if (heat < BurnHeatGrid::HOT) BurnHeatGrid::SetHeat(near, heat + 1);
            }
          hotSpots.push_back(w);
        } else {
          m_fBurnProgress += 1.0f - 0.95f * m_fBurnProgress;
          break;
        }
      }
    }
    if (points) {
      // Jobs are queued outside the lock: a worker may hand its point over at once.
      hold.unlock();
      for (const Vector3& w : hotSpots) IgniteNear(w.x, w.z, 1.5f);
      hold.lock();
      points = GetBurnPoints();
    }
    if (points) {
      int32_t burning = 0;
      std::vector<Vector3> died;
      for (size_t i = 0; i < m_Burn.Flags().size() && i < points->size(); ++i) {
        if (!m_Burn.Flags()[i]) continue;
        ++burning;
        Entity*& fire = m_Burn.Fires()[i];
        if (!fire) continue;
        m_bBurnedOut = false;
        if (!fire->IsDeleted()) continue;
        died.push_back(fire->GetPos());
        fire->Release();
        fire = nullptr;
      }
      hold.unlock();
      for (const Vector3& at : died) SpreadFromFire(at.x, at.z);
      hold.lock();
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
    if (count != 0) ApplyBurnedLook(static_cast<float>(count) / static_cast<float>(flags));
  } else {
    ApplyBurnedLook(std::fmin(std::fmax(m_fBurnProgress, 0.0f), 1.0f));
  }
}

void MapActor::ApplyBurnedLook(float weight) {
  Resource* burnedMaster = m_pBurnedMaterial ? m_pBurnedMaterial->GetMaster() : nullptr;
  auto visit = [&](ResourceInstance* slot) {
    if (weight == 0.0f) {
      if (FiredMaterialInstance* material = MeshFiredMaterial(slot, false)) {
        material->SetBlendMaterial(nullptr);
        material->m_fFactor = 0.0f;
      }
      return;
    }
    FiredMaterialInstance* material = m_pBurnedMaterial ? MeshFiredMaterial(slot, true) : nullptr;
    if (!material) return;
    MaterialInstance* blend = material->GetBlendMaterial();
    if (!blend || blend->GetMaster() != burnedMaster) material->SetBlendMaterial(m_pBurnedMaterial);
    material->m_fFactor = weight + 0.95f * (material->m_fFactor - weight);
  };
  for (ResourceInstance* slot : m_apResources) visit(slot);
  for (ResourceInstance* slot : m_apDestroyableMeshes) visit(slot);
}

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
    float t = length2 > 0.0f ? (e.x * d.x + e.y * d.y + e.z * d.z) / length2 : 0.0f;
    t = std::fmin(std::fmax(t, 0.0f), 1.0f);
    const Vector3 c(from.x + d.x * t - p.x, from.y + d.y * t - p.y, from.z + d.z * t - p.z);
    const float d2 = c.x * c.x + c.y * c.y + c.z * c.z;
    if (d2 < best) best = d2, nearest = static_cast<int32_t>(i);
  }
  IgniteBurnPoint(nearest);
}
