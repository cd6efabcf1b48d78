// The player board of an online game: one row per machine taking part, in the
// order the rows were added (the host's own row first on the host). Every
// peer keeps a copy; the host's is the one that counts and it sends its rows
// whenever they change. At most four rows, on the host and on clients alike.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "game/net/GameMessages.h"

struct PlayerBoardRow {
  enum State : int32_t { EMPTY = 0, NOT_READY = 1, READY = 2, LOADING = 3, LOADED = 4 };
  static constexpr uint8_t NO_CHARACTER = 4;

  std::string name;
  uint32_t host = 0;  // the player's own address as its peer reports it
  uint16_t port = 0;
  uint64_t guid = ~uint64_t(0);  // the key of the row
  int32_t state = EMPTY;
  uint8_t character = 0;  // creature type 0..3, 4 = none chosen yet
  uint8_t team = 0;
  uint8_t variation = 0;
  float score = 0.0f;
  uint64_t platformId = 0;
  int32_t ping = -1;  // milliseconds; not sent

  // The row as message 131 carries it, and back.
  GameMessages::BoardRow ToMessage() const;
  void Assign(const GameMessages::BoardRow& message);
  // The fields 131 carries, compared.
  bool SameAs(const PlayerBoardRow& other) const;
};

class PlayerBoard {
 public:
  static constexpr size_t MAX_ROWS = 4;

  size_t Size() const { return m_aRows.size(); }
  bool Empty() const { return m_aRows.empty(); }
  bool IsFull() const { return m_aRows.size() >= MAX_ROWS; }
  PlayerBoardRow& Row(size_t i) { return m_aRows[i]; }
  const PlayerBoardRow& Row(size_t i) const { return m_aRows[i]; }
  const std::vector<PlayerBoardRow>& Rows() const { return m_aRows; }
  std::vector<PlayerBoardRow>& Rows() { return m_aRows; }

  PlayerBoardRow* Find(uint64_t guid);
  const PlayerBoardRow* Find(uint64_t guid) const;
  // Appends row; null (nothing added) when the board is full or holds its GUID.
  PlayerBoardRow* Add(const PlayerBoardRow& row);
  // Removes the row of guid; false when there is none.
  bool Remove(uint64_t guid);
  void Clear() {
    m_aRows.clear();
    ++m_uRevision;
  }
  // Counts the changes of rows and names: Add, Remove, Clear and MarkChanged
  // after a row was given new values.
  uint32_t GetRevision() const { return m_uRevision; }
  void MarkChanged() { ++m_uRevision; }
  // Every row in state 4 (and at least one row).
  bool AllLoaded() const;
  void SetAllStates(int32_t state);

 private:
  std::vector<PlayerBoardRow> m_aRows;
  uint32_t m_uRevision = 0;
};
