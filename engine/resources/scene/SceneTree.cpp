#include "engine/resources/SceneTree.h"

#include <algorithm>
#include <cmath>

#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"

namespace Corvane {

SceneTree::~SceneTree() {
  delete[] m_pCells;
  m_pCells = nullptr;
}

// ---------------------------------------------------------------- geometry

bool FiredSceneGrid::ReadLayout(Layout* layout) {
  ISceneGridTerrain* terrain = GetSceneGridTerrain();
  if (!terrain) return false;
  return terrain->GetBlockLayout(&layout->width, &layout->height, &layout->blocksPerRow, &layout->blockRows);
}

void FiredSceneGrid::BlockOf(const Layout& layout, float x, float z, int64_t* column, int64_t* row) {
  const double size = BlockSize ? static_cast<double>(BlockSize) : 1.0;
  auto block = [size](uint32_t extent, float v) -> int64_t {
    if (!std::isfinite(v)) return -1;
    const double q = std::trunc((static_cast<double>(extent / 2) + static_cast<double>(v)) / size);
    return static_cast<int64_t>(std::clamp(q, -1.0e12, 1.0e12));
  };
  *column = block(layout.width, x);
  *row = block(layout.height, z);
}

int32_t FiredSceneGrid::BlockIndex(const Layout& layout, float x, float z) {
  int64_t column = 0, row = 0;
  BlockOf(layout, x, z, &column, &row);
  // A point beyond an edge never lands in a block of another row or column.
  if (column < 0 || row < 0 || column >= layout.blocksPerRow || row >= layout.blockRows) return OUTSIDE;
  return static_cast<int32_t>(row * layout.blocksPerRow + column);
}

// ---------------------------------------------------------------- frame steps

bool FiredSceneGrid::Enable() {
  m_bEnabled = true;
  m_bFullAssign = true;
  return true;
}

void FiredSceneGrid::Clear() {
  m_bEnabled = false;
  m_uCellCount = 0;
  delete[] m_pCells;
  m_pCells = nullptr;
}

void FiredSceneGrid::ResetCells() {
  if (m_pCells) std::fill(m_pCells, m_pCells + m_uCellCount, uint8_t{0});
}

void FiredSceneGrid::Rebuild(Camera*) {
  if (!m_bEnabled) return;
  Layout layout;
  if (!ReadLayout(&layout)) return;
  ISceneGridTerrain* terrain = GetSceneGridTerrain();
  const uint64_t blocks = static_cast<uint64_t>(layout.blocksPerRow) * layout.blockRows;
  // More blocks than cell indices can name is no layout the grid can hold.
  if (blocks > 0x7fffffffu) return;
  const uint32_t n = static_cast<uint32_t>(blocks);
  if (n != m_uCellCount) {
    delete[] m_pCells;
    m_pCells = n ? new uint8_t[n]() : nullptr;
    m_uCellCount = n;
    m_bFullAssign = true;
  }
  const uint32_t known = terrain ? terrain->GetBlockVisibilityCount() : 0;
  for (uint32_t i = 0; i < n; ++i) m_pCells[i] = (i == 0 || i >= known || terrain->IsBlockVisible(i)) ? 1 : 0;
}

void FiredSceneGrid::AssignEntities(const std::vector<Entity*>& entities) {
  if (!m_bEnabled) return;
  Layout layout;
  const bool haveLayout = ReadLayout(&layout);
  for (Entity* entity : entities) {
    if (!m_bFullAssign && !entity->HasTransformChanged()) continue;
    if (!haveLayout) {
      entity->SetGridCell(0);
      continue;
    }
    Vector3 low, high;
    GetBounds(8, entity->GetWorldCorners(), low, high);
    entity->SetGridCell(BlockIndex(layout, (low.x + high.x) * 0.5f, (low.z + high.z) * 0.5f));
  }
}

// ---------------------------------------------------------------- queries

int32_t FiredSceneGrid::GetCellOfSegment(const Vector3& a, const Vector3& b) {
  return GetCellOfPoint(Vector3((a.x + b.x) * 0.5f, 0.0f, (a.z + b.z) * 0.5f));
}

int32_t FiredSceneGrid::GetCellOfPoint(const Vector3& point) {
  Layout layout;
  if (!m_bEnabled || !ReadLayout(&layout)) return 0;
  const int32_t cell = BlockIndex(layout, point.x, point.z);
  if (cell == OUTSIDE)
    CV_LOG(LOG_ERROR, "Corvane::FiredSceneGrid::GetCellOfPoint->ERROR: %s", "Point (%g, %g) lies outside the grid",
           point.x, point.z);
  return cell;
}

std::vector<Entity*> FiredSceneGrid::CollectCells(const std::vector<uint8_t>& wanted) {
  std::vector<Entity*> found;
  if (!m_pScene) return found;
  for (Entity* entity : m_pScene->GetObjects()) {
    const uint32_t cell = static_cast<uint32_t>(entity->GetGridCell());
    if (cell < wanted.size() && wanted[cell]) found.push_back(entity);
  }
  return found;
}

std::vector<Entity*> FiredSceneGrid::GetEntitiesInRect(const Vector3& a, const Vector3& b) {
  Layout layout;
  if (!m_bEnabled || !ReadLayout(&layout)) return {};
  int64_t columnA = 0, rowA = 0, columnB = 0, rowB = 0;
  BlockOf(layout, a.x, a.z, &columnA, &rowA);
  BlockOf(layout, b.x, b.z, &columnB, &rowB);
  // a beyond b in either axis covers nothing.
  if (columnA > columnB || rowA > rowB) return {};
  const int64_t lastColumn = static_cast<int64_t>(layout.blocksPerRow) - 1;
  const int64_t lastRow = static_cast<int64_t>(layout.blockRows) - 1;
  if (columnB < 0 || rowB < 0 || columnA > lastColumn || rowA > lastRow) {
    CV_LOG(LOG_ERROR, "Corvane::FiredSceneGrid::GetEntitiesInRect->ERROR: %s",
           "Rectangle (%g, %g) - (%g, %g) lies outside the grid", a.x, a.z, b.x, b.z);
    return {};
  }
  // The part inside the grid.
  columnA = std::max<int64_t>(columnA, 0);
  rowA = std::max<int64_t>(rowA, 0);
  columnB = std::min(columnB, lastColumn);
  rowB = std::min(rowB, lastRow);
  std::vector<uint8_t> wanted(static_cast<size_t>(layout.blocksPerRow) * layout.blockRows, 0);
  for (int64_t row = rowA; row <= rowB; ++row)
    for (int64_t column = columnA; column <= columnB; ++column)
      wanted[static_cast<size_t>(row * layout.blocksPerRow + column)] = 1;
  return CollectCells(wanted);
}

std::vector<Entity*> FiredSceneGrid::GetEntitiesInCell(int32_t cell) {
  if (!m_bEnabled) return {};
  Layout layout;
  const uint64_t blocks = ReadLayout(&layout) ? static_cast<uint64_t>(layout.blocksPerRow) * layout.blockRows : 0;
  if (cell < 0 || static_cast<uint64_t>(cell) >= blocks) {
    CV_LOG(LOG_ERROR, "Corvane::FiredSceneGrid::GetEntitiesInCell->ERROR: %s", "Block %i lies outside the grid",
           cell);
    return {};
  }
  std::vector<Entity*> found;
  if (!m_pScene) return found;
  for (Entity* entity : m_pScene->GetObjects())
    if (entity->GetGridCell() == cell) found.push_back(entity);
  return found;
}

}  // namespace Corvane
