/*
 * Keeps a dense list of actors with a copy of each one's record, plus ground position and radius
 * in arrays of their own. The five arrays run in parallel: one row number means the same actor in
 * all of them. Each actor stores the table and its row in a link, so finding a row needs no search
 * of the table. Add, Remove and Write must therefore change arrays and links together.
 */
#include "engine/resources/ActorTable.h"

#include "engine/foundation/Log.h"
#include "engine/resources/GameActor.h"

namespace Corvane {

ActorTable::~ActorTable() {
  // Actors can outlive the table, so their links to it are emptied; this also frees those links
  // for other tables.
  for (GameActor* actor : m_aActors)
    for (GameActor::TableLink& link : actor->m_aTableLinks)
      if (link.pTable.load() == this) link.pTable.store(nullptr);
}

// Returns the index of the actor's link to this table, or -1; the cost depends on MAX_TABLES, not
// on the table's size.
int32_t ActorTable::LinkOf(const GameActor* actor) const {
  for (int32_t i = 0; i < GameActor::MAX_TABLES; ++i)
    if (actor->m_aTableLinks[i].pTable.load(std::memory_order_relaxed) == this) return i;
  return -1;
}

void ActorTable::SetRow(GameActor* actor, uint32_t row) {
  const int32_t link = LinkOf(actor);
  if (link >= 0) actor->m_aTableLinks[link].uRow = row;
}

void ActorTable::Write(uint32_t row, const ActorRecord& record) {
  m_aRecords[row] = record;
  m_aGroundX[row] = record.vPos.x;
  m_aGroundZ[row] = record.vPos.z;
  m_aGroundR[row] = record.fRadius;
}

bool ActorTable::Contains(const GameActor* actor) const { return actor && LinkOf(actor) >= 0; }

bool ActorTable::Add(GameActor* actor) {
  if (!actor || LinkOf(actor) >= 0) return false;
  for (GameActor::TableLink& link : actor->m_aTableLinks) {
    // Reset for each link, because a failed exchange writes the pointer it found into this
    // variable.
    ActorTable* none = nullptr;
    // Another table may claim a link of the same actor on another thread.
    if (!link.pTable.compare_exchange_strong(none, this)) continue;
    link.uRow = static_cast<uint32_t>(m_aActors.size());
    ActorRecord record;
    actor->FillRecord(&record);
    m_aActors.push_back(actor);
    // Every array grows first, since Write assigns to existing rows.
    m_aRecords.emplace_back();
    m_aGroundX.push_back(0.0f);
    m_aGroundZ.push_back(0.0f);
    m_aGroundR.push_back(0.0f);
    Write(link.uRow, record);
    return true;
  }
  CV_LOG(LOG_ERROR, "Corvane::ActorTable::Add->ERROR: %s", "%s is listed in too many tables", actor->GetName().c_str());
  return false;
}

bool ActorTable::Remove(GameActor* actor) {
  const int32_t link = actor ? LinkOf(actor) : -1;
  if (link < 0) return false;
  const uint32_t row = actor->m_aTableLinks[link].uRow;
  actor->m_aTableLinks[link].pTable.store(nullptr);
  const uint32_t last = static_cast<uint32_t>(m_aActors.size() - 1);
  if (m_bKeepOrder) {
    m_aActors.erase(m_aActors.begin() + row);
    m_aRecords.erase(m_aRecords.begin() + row);
    m_aGroundX.erase(m_aGroundX.begin() + row);
    m_aGroundZ.erase(m_aGroundZ.begin() + row);
    m_aGroundR.erase(m_aGroundR.begin() + row);
    // Rows behind the gap moved down by one. Removing row 1 of 4 leaves the old rows 2 and 3 at 1
    // and 2, and both links are rewritten.
    for (uint32_t i = row; i < last; ++i) SetRow(m_aActors[i], i);
    return true;
  }
  // Without a fixed order the last row fills the gap: removing row 1 of 4 moves row 3 there and
  // touches one link.
  if (row != last) {
    m_aActors[row] = m_aActors[last];
    Write(row, m_aRecords[last]);
    SetRow(m_aActors[row], row);
  }
  m_aActors.pop_back();
  m_aRecords.pop_back();
  m_aGroundX.pop_back();
  m_aGroundZ.pop_back();
  m_aGroundR.pop_back();
  return true;
}

}  // namespace Corvane
