/*
 * Converts board rows to and from their message form and keeps the list of rows, with the GUID as
 * the key. Add and Remove raise the revision, while SetAllStates and writes through a pointer from
 * Find do not; MarkChanged is there for such edits.
 */
#include "game/net/PlayerBoard.h"

#include <algorithm>

GameMessages::BoardRow PlayerBoardRow::ToMessage() const {
  GameMessages::BoardRow m;
  m.guid = guid;
  m.host = host;
  m.port = port;
  m.name = name.size() > GameMessages::MAX_NAME ? name.substr(0, GameMessages::MAX_NAME) : name;
  // Keeps the sent state within the State values: 7 goes out as 4 and -1 as 0. Assign copies a
  // received state without such a clamp.
  m.state = static_cast<uint32_t>(std::clamp(state, 0, 4));
  m.character = character;
  m.team = team;
  m.variation = variation;
  m.score = score;
  m.platformId = platformId;
  return m;
}

// Fills in every field the message carries; ping is not among them and keeps its value.
void PlayerBoardRow::Assign(const GameMessages::BoardRow& m) {
  guid = m.guid;
  host = m.host;
  port = m.port;
  name = m.name;
  state = static_cast<int32_t>(m.state);
  character = m.character;
  team = m.team;
  variation = m.variation;
  score = m.score;
  platformId = m.platformId;
}

bool PlayerBoardRow::SameAs(const PlayerBoardRow& o) const {
  return guid == o.guid && host == o.host && port == o.port && name == o.name && state == o.state &&
         character == o.character && team == o.team && variation == o.variation && score == o.score &&
         platformId == o.platformId;
}

PlayerBoardRow* PlayerBoard::Find(uint64_t guid) {
  for (PlayerBoardRow& row : m_aRows)
    if (row.guid == guid) return &row;
  return nullptr;
}

const PlayerBoardRow* PlayerBoard::Find(uint64_t guid) const {
  for (const PlayerBoardRow& row : m_aRows)
    if (row.guid == guid) return &row;
  return nullptr;
}

PlayerBoardRow* PlayerBoard::Add(const PlayerBoardRow& row) {
  if (IsFull() || Find(row.guid)) return nullptr;
  m_aRows.push_back(row);
  ++m_uRevision;
  // Points into the vector, so a later Add, Remove or Clear can invalidate it; look the row up
  // again by GUID after those.
  return &m_aRows.back();
}

bool PlayerBoard::Remove(uint64_t guid) {
  auto it = std::find_if(m_aRows.begin(), m_aRows.end(), [&](const PlayerBoardRow& r) { return r.guid == guid; });
  if (it == m_aRows.end()) return false;
  m_aRows.erase(it);
  ++m_uRevision;
  return true;
}

bool PlayerBoard::AllLoaded() const {
  if (m_aRows.empty()) return false;
  for (const PlayerBoardRow& row : m_aRows)
    if (row.state != PlayerBoardRow::LOADED) return false;
  return true;
}

void PlayerBoard::SetAllStates(int32_t state) {
  for (PlayerBoardRow& row : m_aRows) row.state = state;
}
