/*
 * Turns snapshots of the player board and the lobby list into plain values that the screens can
 * draw. The functions keep no state: the caller passes in the rows, the selection or the text and
 * gets back slots, rows, indices or a decision. Board rows map to screen places by index, while
 * server rows carry their own screen positions, which HoveredRow recomputes with the same row step
 * to find the one under the cursor.
 */
#include "game/menus/OnlineScreens.h"

#include <algorithm>
#include <cstdio>

namespace OnlineScreens {

std::array<LobbySlot, SLOT_COUNT> ChooseLobbySlots(const std::vector<BoardRowView>& rows, bool online,
                                                   int32_t chosenCharacter, const std::string& playerName,
                                                   bool pushToTalk) {
  std::array<LobbySlot, SLOT_COUNT> slots{};
  if (!online) {
    // Offline, only the first place is filled; icon 0 means empty, so character 0 becomes icon 1.
    slots[0].icon = chosenCharacter + 1;
    slots[0].name = playerName;
    return slots;
  }
  // The slot index is the row index, so an empty row leaves a gap and later players do not move
  // up.
  for (size_t k = 0; k < rows.size() && k < SLOT_COUNT; ++k) {
    const BoardRowView& row = rows[k];
    if (row.state == ROW_EMPTY) continue;
    LobbySlot& slot = slots[k];
    slot.icon = row.character + 1;
    // Only ROW_READY earns the mark; a loading or loaded row shows none.
    slot.check = row.state == ROW_READY ? 2 : 0;
    slot.name = row.name;
    // Talking wins over the held key, and the held icon can appear on this peer's own row only.
    if (row.talking)
      slot.voice = VOICE_TALKING;
    else if (row.own && pushToTalk)
      slot.voice = VOICE_HELD;
  }
  return slots;
}

std::string DescribeLobbySlots(const std::array<LobbySlot, SLOT_COUNT>& slots) {
  std::string line;
  size_t shown = 0;
  for (const LobbySlot& slot : slots) {
    const bool taken = slot.icon != 0 || !slot.name.empty();
    shown += taken ? 1 : 0;
    if (!line.empty()) line += ", ";
    line += taken ? slot.name + (slot.check == 2 ? "+" : "") : "-";
  }
  return line + "; " + std::to_string(shown) + " shown";
}

HostStart CheckHostStart(const std::vector<BoardRowView>& rows, bool forced, int32_t* notReady) {
  int32_t ready = 0;
  for (const BoardRowView& row : rows) ready += row.state == ROW_READY ? 1 : 0;
  // Each row that is not exactly ROW_READY counts as missing, and the count is handed out before
  // the forced exit, so the caller gets it in every case.
  const int32_t missing = int32_t(rows.size()) - ready;
  if (notReady) *notReady = missing;
  if (forced) return HostStart::START;
  // A single row starts alone whether or not it is ready.
  if (rows.size() == 1) return HostStart::PLAY_ALONE;
  return missing > 0 ? HostStart::FORCE_START : HostStart::START;
}

std::vector<uint8_t> FreeCharacters(const std::vector<BoardRowView>& rows, size_t row, int32_t gameMode) {
  std::vector<uint8_t> free;
  if (row >= rows.size()) return free;
  const BoardRowView& self = rows[row];
  for (uint8_t c = 0; c < NO_CHARACTER; ++c) {
    bool taken = false;
    for (size_t i = 0; i < rows.size() && !taken; ++i) {
      const BoardRowView& other = rows[i];
      // The row itself is skipped, so its present character stays among the free ones. Outside
      // game mode 1, variation is ignored and a teammate's character is always taken.
      taken = i != row && other.character == c && other.team == self.team &&
              (gameMode != 1 || other.variation == self.variation);
    }
    if (!taken) free.push_back(c);
  }
  return free;
}

std::vector<size_t> AssignMissingCharacters(std::vector<BoardRowView>& rows, int32_t gameMode,
                                            const std::function<uint32_t(uint32_t)>& pick) {
  std::vector<size_t> changed;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].character != NO_CHARACTER) continue;
    const std::vector<uint8_t> free = FreeCharacters(rows, i, gameMode);
    // Four players of one team always leave one free; a full team of the same variation may not.
    if (free.empty()) continue;
    const uint32_t n = uint32_t(free.size());
    // The remainder keeps an out-of-range pick inside the list. The choice is written at once, so
    // the next pass of FreeCharacters sees it and two teammates cannot be given the same
    // character.
    rows[i].character = free[(pick ? pick(n) : 0) % n];
    changed.push_back(i);
  }
  return changed;
}

int32_t StepCharacter(int32_t chosen, bool next) {
  // Adding 5 after the first remainder brings negatives into range: -1 gives -1, then 4.
  const int32_t c = ((chosen % 5) + 5) % 5;
  // Adding 4 modulo 5 is one step back, so 0 goes to 4 and 3 goes to 2.
  return (c + (next ? 1 : 4)) % 5;
}

uint64_t KeepSelection(const std::vector<ServerEntry>& list, uint64_t selected) {
  // Id 0 stands for no selection and never matches, even if an entry carries it.
  for (const ServerEntry& entry : list)
    if (selected != 0 && entry.lobbyId == selected) return selected;
  return list.empty() ? 0 : list.front().lobbyId;
}

uint64_t StepSelection(const std::vector<ServerEntry>& list, uint64_t selected, int32_t step) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].lobbyId != selected) continue;
    if (step < 0 && i > 0) return list[i - 1].lobbyId;
    if (step > 0 && i + 1 < list.size()) return list[i + 1].lobbyId;
    return selected;
  }
  // A selection that is not in the list comes back unchanged; KeepSelection is what repairs it.
  return selected;
}

std::vector<ServerRow> ChooseServerRows(const std::vector<ServerEntry>& list, uint64_t selected, float labelTop,
                                        float iconTop, float scale,
                                        const std::function<std::string(int32_t)>& mapName) {
  std::vector<ServerRow> rows;
  char text[32];
  for (size_t k = 0; k < list.size() && k < MAX_SERVER_ROWS; ++k) {
    const ServerEntry& entry = list[k];
    ServerRow row;
    row.name = entry.name;
    // A member count below 1 is shown as 1.
    std::snprintf(text, sizeof(text), "%i/4", int(std::max(1, entry.members)));
    row.players = text;
    // An unmeasured ping leaves the text empty, which DescribeServerRows prints as "-".
    if (entry.ping >= 0) {
      std::snprintf(text, sizeof(text), "%i ms", int(entry.ping));
      row.ping = text;
    }
    row.map = mapName ? mapName(entry.mapIndex) : std::string();
    row.selected = entry.lobbyId == selected && selected != 0;
    row.friendIcon = entry.friendOwner;
    // Text and icon step alike, in menu units at the menu's scale.
    row.textTop = labelTop + ROW_STEP * float(k) * scale;
    row.iconTop = iconTop + ROW_STEP * float(k) * scale;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string DescribeServerRows(const std::vector<ServerRow>& rows) {
  std::string line;
  for (const ServerRow& row : rows) {
    if (!line.empty()) line += "; ";
    line += row.name + ", " + row.players + ", " + (row.ping.empty() ? "-" : row.ping) + ", " + row.map;
  }
  return line;
}

int32_t HoveredRow(float x, float y, float left, float right, float labelTop, float scale, size_t rows) {
  // Written as a negated test so that a NaN coordinate also misses.
  if (!(x > left && x < right)) return -1;
  for (size_t k = 0; k < rows && k < MAX_SERVER_ROWS; ++k) {
    // With labelTop 100 and scale 1, row 0 covers 98 to 118 and row 1 covers 123 to 143; the 5
    // units between them hit nothing.
    const float top = (ROW_STEP * float(k) - 2.0f) * scale + labelTop;
    if (y > top && y < top + 20.0f * scale) return int32_t(k);
  }
  return -1;
}

std::array<ResultRow, SLOT_COUNT> ChooseResultRows(const std::vector<BoardRowView>& rows,
                                                   const std::array<SlotScore, SLOT_COUNT>& slots) {
  std::array<ResultRow, SLOT_COUNT> result{};
  for (size_t k = 0; k < rows.size() && k < SLOT_COUNT; ++k) {
    const BoardRowView& row = rows[k];
    if (row.state == ROW_EMPTY) continue;
    ResultRow& r = result[k];
    r.shown = true;
    // Character 5 shares icon 1 with character 0; the others use their number plus 1.
    r.icon = row.character == 5 ? 1 : row.character + 1;
    r.name = row.name;
    // The first occupied slot with the row's character supplies the numbers; without one they stay
    // 0.
    for (const SlotScore& slot : slots)
      if (slot.occupied && slot.character == row.character) {
        r.score = slot.score;
        r.kills = slot.kills;
        break;
      }
  }
  return result;
}

std::string KeepLastLines(const std::string& text, size_t maxLines) {
  std::string kept = text;
  const auto lines = [](const std::string& t) {
    size_t n = size_t(std::count(t.begin(), t.end(), '\n'));
    // An unfinished last line counts too: "a\nb\nc" has three lines, and a limit of 2 leaves
    // "b\nc".
    if (!t.empty() && t.back() != '\n') ++n;
    return n;
  };
  while (lines(kept) > maxLines) {
    const size_t lf = kept.find('\n');
    // With no line feed left there is nothing more to cut, and the loop would otherwise never end.
    if (lf == std::string::npos) break;
    kept.erase(0, lf + 1);
  }
  return kept;
}

}  // namespace OnlineScreens
