#include "engine/resources/SceneTree.h"

#include <algorithm>
#include <cmath>


#include "engine/foundation/Log.h"
#include "engine/foundation/Math.h"
#include "engine/resources/Camera.h"
#include "engine/resources/Entity.h"
#include "engine/resources/Scene.h"

namespace Corvane {

SceneTree::~SceneTree() {
  delete[] m_pCells;
  m_pCells = nullptr;
}

bool SceneTree::IsSeen(const SceneTree* tree, const Entity* entity, ISceneView* view) {
  if (tree && !tree->IsCellVisible(entity->GetGridCell())) return false;
  // Entities not activated by visibility are visible by their block alone.
  if (entity->GetActivationType() != Entity::ACTIVATION_VISIBILITY) return true;
  return view ? view->IsBoxInFrustum(entity->GetWorldCorners()) : true;
}

void SceneTree::ShowEach(const SceneTree* tree, ISceneView* view, const std::vector<Entity*>* const* lists,
                         size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const std::vector<Entity*>& list = *lists[k];
    // Read by index: a hook run by a setter may empty the list (a scene's Clear).
    for (size_t i = 0; i < list.size(); ++i) {
      Entity* entity = list[i];
      entity->ApplyVisibility(IsSeen(tree, entity, view));
    }
  }
}

// ---------------------------------------------------------------- geometry

bool FiredSceneGrid::ReadLayout(Layout* layout) {
  ISceneGridTerrain* terrain = GetSceneGridTerrain();
  if (!terrain) return false;
  const uint32_t side = std::max<uint32_t>(BlockSize.load(), 1);
  layout->size = static_cast<double>(side);
  layout->reciprocal = (side & (side - 1)) == 0 ? 1.0 / layout->size : 0.0;
  if (!terrain->GetBlockLayout(&layout->width, &layout->height, &layout->blocksPerRow, &layout->blockRows))
    return false;
  layout->halfWidth = static_cast<double>(layout->width / 2);
  layout->halfHeight = static_cast<double>(layout->height / 2);
  return true;
}

void FiredSceneGrid::BlockOf(const Layout& layout, float x, float z, int64_t* column, int64_t* row) {
  auto block = [&layout](double half, float v) -> int64_t {
    if (!std::isfinite(v)) return -1;
    // The conversion truncates towards zero.
    return static_cast<int64_t>(std::clamp(Quotient(layout, half, v), -1.0e12, 1.0e12));
  };
  *column = block(layout.halfWidth, x);
  *row = block(layout.halfHeight, z);
}

int32_t FiredSceneGrid::BlockIndex(const Layout& layout, float x, float z) {
  const double column = Quotient(layout, layout.halfWidth, x), row = Quotient(layout, layout.halfHeight, z);
  // A point beyond an edge never lands in a block of another row or column.
  // A quotient above -1 truncates to 0 or more; NaN fails every comparison.
  if (!(column > -1.0 && column < layout.blocksPerRow && row > -1.0 && row < layout.blockRows)) return OUTSIDE;
  return static_cast<int32_t>(static_cast<int64_t>(row) * layout.blocksPerRow + static_cast<int64_t>(column));
}

// ---------------------------------------------------------------- entity lists

void FiredSceneGrid::Block::Grow(const Vector3& a, const Vector3& b) {
  low.x = std::min(low.x, a.x), low.y = std::min(low.y, a.y), low.z = std::min(low.z, a.z);
  high.x = std::max(high.x, b.x), high.y = std::max(high.y, b.y), high.z = std::max(high.z, b.z);
}

void FiredSceneGrid::Block::Push(const Entry& entry, const Corners& corners) {
  aEntries.push_back(entry);
  aCorners.push_back(corners);
  if (entry.uShown != SHOWN_NO) ++uMarked;
}

void FiredSceneGrid::Block::Measure() {
  bLoose = false;
  if (aEntries.empty()) {
    low = Vector3(1.0f, 1.0f, 1.0f), high = Vector3(-1.0f, -1.0f, -1.0f);
    return;
  }
  low = aEntries.front().low, high = aEntries.front().high;
  for (const Entry& entry : aEntries) Grow(entry.low, entry.high);
}

void FiredSceneGrid::CopyCorners(Block& block, uint32_t slot) {
  Entry& entry = block.aEntries[slot];
  const Vector3* corners = entry.pEntity->GetWorldCorners();
  std::copy(corners, corners + 8, block.aCorners[slot].a);
  entry.low = entry.high = corners[0];
  for (int i = 1; i < 8; ++i) {
    const Vector3& p = corners[i];
    entry.low.x = std::min(entry.low.x, p.x), entry.low.y = std::min(entry.low.y, p.y);
    entry.low.z = std::min(entry.low.z, p.z);
    entry.high.x = std::max(entry.high.x, p.x), entry.high.y = std::max(entry.high.y, p.y);
    entry.high.z = std::max(entry.high.z, p.z);
  }
  entry.bBlockOnly = entry.pEntity->GetActivationType() != Entity::ACTIVATION_VISIBILITY;
  block.Grow(entry.low, entry.high);
}

FiredSceneGrid::~FiredSceneGrid() { UnlinkAll(); }

uint32_t FiredSceneGrid::SourceOf(const std::vector<Entity*>* list) {
  for (uint32_t i = 0; i < m_aSources.size(); ++i)
    if (m_aSources[i].pList == list) return i;
  if (m_aSources.size() < MAX_SOURCES) {
    m_aSources.push_back(Source{list, {}, {}});
    return static_cast<uint32_t>(m_aSources.size() - 1);
  }
  // A place taken again starts unseen, so its next list is walked whole.
  const uint32_t i = m_uNextSource;
  m_uNextSource = (m_uNextSource + 1) % MAX_SOURCES;
  m_aSources[i] = Source{list, {}, {}};
  return i;
}

void FiredSceneGrid::Link(Entity* entity, uint32_t source) {
  Entity::TreeLink& link = entity->GetTreeLink();
  if (link.pTree == this) return;
  if (link.pTree) link.pTree->EntityLeft(entity);
  if (m_aBlocks.size() != m_uCellCount + 1) m_aBlocks.resize(m_uCellCount + 1);
  Block& block = m_aBlocks[ListOf(entity->GetGridCell())];
  link = Entity::TreeLink{};
  link.pTree = this;
  link.uList = ListOf(entity->GetGridCell());
  link.uSlot = static_cast<uint32_t>(block.aEntries.size());
  link.uSource = source;
  // Its flags are compared at the next visibility step.
  block.Push(Entry{entity, {}, {}, false, SHOWN_UNSURE}, Corners{});
  CopyCorners(block, link.uSlot);
  // Any linked entity may move or change its flags in a frame: the two lists
  // keep room for all of them, so that telling the grid never allocates.
  ++m_uLinked;
  if (m_aMoved.capacity() < m_uLinked) m_aMoved.reserve(m_uLinked * 2);
  if (m_aFlagged.capacity() < m_uLinked) m_aFlagged.reserve(m_uLinked * 2);
}

void FiredSceneGrid::TakeEntry(Entity* entity) {
  Entity::TreeLink& link = entity->GetTreeLink();
  Block& block = m_aBlocks[link.uList];
  if (link.bStale) --block.uStale;
  link.bStale = false;
  std::vector<Entry>& entries = block.aEntries;
  block.bLoose = true;
  if (entries[link.uSlot].uShown != SHOWN_NO) --block.uMarked;
  if (link.uSlot + 1 != entries.size()) {
    entries[link.uSlot] = entries.back();
    block.aCorners[link.uSlot] = block.aCorners.back();
    entries[link.uSlot].pEntity->GetTreeLink().uSlot = link.uSlot;
  }
  entries.pop_back();
  block.aCorners.pop_back();
}

void FiredSceneGrid::Unlink(Entity* entity) {
  Entity::TreeLink& link = entity->GetTreeLink();
  if (link.pTree != this) return;
  TakeEntry(entity);
  if (link.bMoved) m_aMoved.erase(std::find(m_aMoved.begin(), m_aMoved.end(), entity));
  if (link.bFlagged) m_aFlagged.erase(std::find(m_aFlagged.begin(), m_aFlagged.end(), entity));
  link = Entity::TreeLink{};
  --m_uLinked;
}

void FiredSceneGrid::UnlinkAll() {
  for (Block& block : m_aBlocks)
    for (Entry& entry : block.aEntries) entry.pEntity->GetTreeLink() = Entity::TreeLink{};
  m_aMoved.clear();
  m_aFlagged.clear();
  m_uLinked = 0;
  m_aAway.clear();
  m_aBlocks.clear();
  m_aSources.clear();
  m_uNextSource = 0;
}

void FiredSceneGrid::EntityMoved(Entity* entity) {
  Entity::TreeLink& link = entity->GetTreeLink();
  if (link.pTree != this || link.bMoved) return;
  link.bMoved = true;
  m_aMoved.push_back(entity);
}

void FiredSceneGrid::EntityFlagsChanged(Entity* entity) {
  Entity::TreeLink& link = entity->GetTreeLink();
  // What the visibility step sets itself it checks right there.
  if (link.pTree != this || link.bFlagged || entity == m_pApplying) return;
  link.bFlagged = true;
  m_aFlagged.push_back(entity);
}

void FiredSceneGrid::MarkUnsure(Entity* entity) {
  Entity::TreeLink& link = entity->GetTreeLink();
  if (link.pTree != this) return;
  Block& block = m_aBlocks[link.uList];
  Entry& entry = block.aEntries[link.uSlot];
  if (entry.uShown == SHOWN_NO) ++block.uMarked;
  entry.uShown = SHOWN_UNSURE;
}

void FiredSceneGrid::EntityLeft(Entity* entity) {
  const uint32_t source = entity->GetTreeLink().uSource;
  Unlink(entity);
  // Another entity may come back at this address and this place in the list.
  if (source < m_aSources.size()) m_aSources[source].aLeft.push_back(entity);
}

void FiredSceneGrid::Place(Entity* entity, int32_t cell) {
  entity->SetGridCell(cell);
  Entity::TreeLink& link = entity->GetTreeLink();
  const uint32_t target = ListOf(cell);
  if (link.pTree != this || link.uList == target) return;
  const uint8_t shown = m_aBlocks[link.uList].aEntries[link.uSlot].uShown;
  TakeEntry(entity);
  link.uList = target;
  link.uSlot = static_cast<uint32_t>(m_aBlocks[target].aEntries.size());
  // Nothing else of the old entry is kept: Assign refreshes it right away
  // (copied, or stale until the block is culled), and its old bounds stay
  // out of the new block's.
  m_aBlocks[target].Push(Entry{entity, {}, {}, false, shown}, Corners{});
}

int32_t FiredSceneGrid::CellOf(const Entity* entity, const Layout* layout) {
  if (!layout) return 0;
  // The middle of the corners' bounds across the ground; only x and z
  // count, so only they are gathered.
  const Vector3* corners = entity->GetWorldCorners();
  float lowX = corners[0].x, highX = lowX, lowZ = corners[0].z, highZ = lowZ;
  for (int i = 1; i < 8; ++i) {
    const Vector3& p = corners[i];
    if (p.x < lowX) lowX = p.x;
    if (p.z < lowZ) lowZ = p.z;
    if (p.x > highX) highX = p.x;
    if (p.z > highZ) highZ = p.z;
  }
  return BlockIndex(*layout, (lowX + highX) * 0.5f, (lowZ + highZ) * 0.5f);
}

void FiredSceneGrid::Assign(Entity* entity, const Layout* layout) {
  Place(entity, CellOf(entity, layout));
  Refresh(entity);
}

void FiredSceneGrid::AssignMoved(const Layout* layout) {
  // First every cell, with the entries that change lists fetched ahead, so
  // that their memory is read side by side rather than one after another.
  m_aPlacing.clear();
  constexpr size_t AHEAD = 8;
  for (size_t i = 0; i < m_aMoved.size(); ++i) {
    if (i + AHEAD < m_aMoved.size()) {
      const Vector3* ahead = m_aMoved[i + AHEAD]->GetWorldCorners();
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + 7);
    }
    Entity* entity = m_aMoved[i];
    Entity::TreeLink& link = entity->GetTreeLink();
    link.bMoved = false;
    const int32_t cell = CellOf(entity, layout);
    m_aPlacing.push_back(cell);
    if (link.pTree != this || link.uList == ListOf(cell)) continue;
    const Block& from = m_aBlocks[link.uList];
    const Block& to = m_aBlocks[ListOf(cell)];
    __builtin_prefetch(&from.aEntries[link.uSlot], 1);
    __builtin_prefetch(&from.aEntries.back());
    __builtin_prefetch(&from.aCorners[link.uSlot], 1);
    __builtin_prefetch(&from.aCorners.back());
    __builtin_prefetch(from.aEntries.back().pEntity);
    __builtin_prefetch(to.aEntries.data() + to.aEntries.size(), 1);
    __builtin_prefetch(to.aCorners.data() + to.aCorners.size(), 1);
  }
  for (size_t i = 0; i < m_aMoved.size(); ++i) {
    Place(m_aMoved[i], m_aPlacing[i]);
    Refresh(m_aMoved[i]);
  }
  m_aMoved.clear();
}

void FiredSceneGrid::Refresh(Entity* entity) {
  Entity::TreeLink& link = entity->GetTreeLink();
  if (link.pTree != this || link.bStale) return;
  Block& block = m_aBlocks[link.uList];
  if (link.uList < m_uCellCount && !m_pCells[link.uList]) {
    // Hidden now: copied when the block is next culled.
    // The mark stays on the entity, at hand here, not on its entry.
    link.bStale = true;
    ++block.uStale;
    return;
  }
  CopyCorners(block, link.uSlot);
}

void FiredSceneGrid::ResizeLists() {
  std::vector<Block> old;
  old.swap(m_aBlocks);
  m_aBlocks.resize(m_uCellCount + 1);
  for (Block& block : old)
    for (size_t i = 0; i < block.aEntries.size(); ++i) {
      Entity* entity = block.aEntries[i].pEntity;
      Entity::TreeLink& link = entity->GetTreeLink();
      link.bStale = false;
      link.uList = ListOf(entity->GetGridCell());
      link.uSlot = static_cast<uint32_t>(m_aBlocks[link.uList].aEntries.size());
      Block& target = m_aBlocks[link.uList];
      target.Push(block.aEntries[i], block.aCorners[i]);
      CopyCorners(target, link.uSlot);
    }
}

size_t FiredSceneGrid::GetListedCount() const {
  size_t count = 0;
  for (const Block& block : m_aBlocks) count += block.aEntries.size();
  return count;
}

// A camera's planes are tested here, without a call per box, and only those
// a block crosses for its entries; any other view tests whole boxes.
struct FiredSceneGrid::ViewTest {
  using Side = ISceneView::BoxSide;
  ISceneView* view = nullptr;
  const Plane* planes = nullptr;
  explicit ViewTest(ISceneView* v) : view(v) {
    if (const Camera* camera = dynamic_cast<const Camera*>(v)) planes = camera->GetFrustumPlanes();
  }
  Side Classify(const Vector3& low, const Vector3& high, uint32_t* open) const {
    if (!planes) return view->ClassifyBox(low, high);
    return Camera::ClassifyInPlanes(planes, low, high, open);
  }
  bool Passes(const Vector3* corners, uint32_t open) const {
    return planes ? Camera::CornersInPlanes(planes, corners, open) : view->IsBoxInFrustum(corners);
  }
};

template <class Visit>
void FiredSceneGrid::CullBlock(Block& block, const ViewTest& test, Visit&& visit) {
  using Side = ISceneView::BoxSide;
  for (uint32_t slot = 0; block.uStale && slot < block.aEntries.size(); ++slot) {
    Entity::TreeLink& link = block.aEntries[slot].pEntity->GetTreeLink();
    if (!link.bStale) continue;
    link.bStale = false;
    CopyCorners(block, slot);
    --block.uStale;
  }
  if (block.aEntries.empty()) return;
  if (block.bLoose) block.Measure();
  // A block the view holds whole needs no box test, one it misses whole
  // none that can pass. Its entries lie within its bounds, so they need
  // testing only against the planes the block crosses.
  uint32_t crossed = Camera::PlaneMask;
  const Side side = test.view ? test.Classify(block.low, block.high, &crossed) : Side::INSIDE;
  // As the scene decides: an entity not activated by visibility needs only
  // its block; the others the view's test, decided by their bounds where
  // those lie wholly in or out.
  const size_t count = block.aEntries.size();
  for (size_t i = 0; i < count; ++i) {
    Entry& entry = block.aEntries[i];
    bool seen = side == Side::INSIDE || entry.bBlockOnly;
    if (!seen && side == Side::PARTLY) {
      uint32_t open = crossed;
      const Side own = test.Classify(entry.low, entry.high, &open);
      seen = own == Side::INSIDE || (own == Side::PARTLY && test.Passes(block.aCorners[i].a, open));
    }
    visit(entry, seen);
  }
}

bool FiredSceneGrid::CollectVisible(ISceneView* view, std::vector<Entity*>* visible) {
  if (!m_bEnabled || !visible) return false;
  if (m_aBlocks.size() != m_uCellCount + 1) return true;  // nobody listed yet
  // Those that moved since they were placed keep their cell until the next
  // assignment but are tested where they stand.
  for (Entity* entity : m_aMoved) Refresh(entity);
  const ViewTest test(view);
  auto collect = [visible](const Entry& entry, bool seen) {
    if (seen) visible->push_back(entry.pEntity);
  };
  for (uint32_t cell = 0; cell < m_uCellCount; ++cell)
    if (m_pCells[cell]) CullBlock(m_aBlocks[cell], test, collect);
  CullBlock(m_aBlocks[m_uCellCount], test, collect);
  return true;
}

void FiredSceneGrid::ShowEntities(ISceneView* view, const std::vector<Entity*>* const* lists, size_t count) {
  if (!m_bEnabled || m_aBlocks.size() != m_uCellCount + 1) {
    ShowEach(this, view, lists, count);
    m_aAway.clear();
    return;
  }
  for (Entity* entity : m_aMoved) Refresh(entity);
  // Whose flags someone else set are compared again.
  for (Entity* entity : m_aFlagged) {
    entity->GetTreeLink().bFlagged = false;
    MarkUnsure(entity);
  }
  m_aFlagged.clear();
  // First the walk, noting who differs from what this step last gave them;
  // the setters run after it, since their hooks may move entries.
  m_aChanges.clear();
  Block* block = nullptr;
  auto note = [this, &block](Entry& entry, bool seen) {
    const uint8_t shown = seen ? SHOWN_YES : SHOWN_NO;
    if (entry.uShown == shown) return;
    if (entry.uShown == SHOWN_NO)
      ++block->uMarked;
    else if (shown == SHOWN_NO)
      --block->uMarked;
    entry.uShown = shown;
    m_aChanges.push_back(Change{entry.pEntity, seen});
  };
  const ViewTest test(view);
  for (uint32_t cell = 0; cell <= m_uCellCount; ++cell) {
    block = &m_aBlocks[cell];
    if (cell == m_uCellCount || m_pCells[cell]) {
      CullBlock(*block, test, note);
    } else if (block->uMarked) {
      // Hidden now: whoever was shown or is in doubt is hidden.
      for (Entry& entry : block->aEntries) note(entry, false);
    }
  }
  // Those that left their scene keep the scene's rule, at their last cell.
  for (Entity* entity : m_aAway) m_aChanges.push_back(Change{entity, IsSeen(this, entity, view)});
  m_aAway.clear();
  for (const Change& change : m_aChanges) {
    m_pApplying = change.pEntity;
    const bool held = change.pEntity->ApplyVisibility(change.bSeen);
    m_pApplying = nullptr;
    // Changed again by its own hooks: compared again at the next step.
    if (!held) MarkUnsure(change.pEntity);
  }
  m_aChanges.clear();
}

// ---------------------------------------------------------------- frame steps

bool FiredSceneGrid::Enable() {
  m_bEnabled = true;
  m_bFullAssign = true;
  return true;
}

void FiredSceneGrid::Clear() {
  UnlinkAll();
  m_bEnabled = false;
  m_uCellCount = 0;
  delete[] m_pCells;
  m_pCells = nullptr;
}

void FiredSceneGrid::ResetCells() {
  if (m_pCells) std::fill(m_pCells, m_pCells + m_uCellCount, uint8_t{0});
  m_aAway.clear();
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
    ResizeLists();
  }
  const uint32_t known = terrain ? terrain->GetBlockVisibilityCount() : 0;
  for (uint32_t i = 0; i < n; ++i) m_pCells[i] = (i == 0 || i >= known || terrain->IsBlockVisible(i)) ? 1 : 0;
}

void FiredSceneGrid::AssignEntities(const std::vector<Entity*>& entities) {
  if (!m_bEnabled) return;
  Layout layout;
  const Layout* at = ReadLayout(&layout) ? &layout : nullptr;
  if (m_aBlocks.size() != m_uCellCount + 1) ResizeLists();
  const uint32_t index = SourceOf(&entities);
  Source& source = m_aSources[index];
  const size_t count = entities.size();
  const bool changed =
      m_bFullAssign || count != source.aSeen.size() || entities.data() != source.pSeenData || !source.aLeft.empty();
  // An entity that left its scene stays in the scene's list until the next
  // queue step: not listed again, but looked at again while the list holds it.
  std::vector<Entity*> away;
  auto join = [&](Entity* entity) {
    if (entity->GetTreeLink().pTree == this) return;
    if (!entity->IsInScene() && entity->IsRemoved()) {
      away.push_back(entity);
      m_aAway.push_back(entity);
      return;
    }
    Link(entity, index);
    Assign(entity, at);
  };
  if (m_bFullAssign) {
    for (Entity* entity : entities) {
      if (entity->GetTreeLink().pTree == this)
        Assign(entity, at);
      else
        join(entity);
    }
  } else if (changed) {
    // Only entries that differ from the list as last seen can be new, and
    // those at the address of an entity that left.
    std::sort(source.aLeft.begin(), source.aLeft.end());
    for (size_t i = 0; i < count; ++i) {
      Entity* entity = entities[i];
      if (i < source.aSeen.size() && source.aSeen[i] == entity &&
          !std::binary_search(source.aLeft.begin(), source.aLeft.end(), entity))
        continue;
      join(entity);
    }
  }
  if (changed) {
    source.aSeen.assign(entities.begin(), entities.end());
    source.pSeenData = entities.data();
  }
  source.aLeft.swap(away);
  // Whatever moved since, in this list or another.
  AssignMoved(at);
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
