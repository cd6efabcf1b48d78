// The rules of the lobby, server-list and online mission-end screens, apart
// from their drawing: what each portrait, ready mark, name and voice icon
// shows, when the host may start, which characters are free, which lobby is
// selected and where each server row and its friend icon go.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace OnlineScreens {

constexpr size_t SLOT_COUNT = 4;
constexpr uint8_t NO_CHARACTER = 4;
// Board row states as the menus read them.
enum RowState : int32_t { ROW_EMPTY = 0, ROW_NOT_READY = 1, ROW_READY = 2, ROW_LOADING = 3, ROW_LOADED = 4 };

// What the menus see of a player board row.
struct BoardRowView {
  std::string name;
  int32_t state = ROW_EMPTY;
  uint8_t character = NO_CHARACTER;
  uint8_t team = 0;
  uint8_t variation = 0;
  uint64_t guid = 0;
  bool own = false;      // this peer's row
  bool talking = false;  // its player is heard on the voice chat
};

// Voice icons over a portrait: none, the talking one, the push-to-talk one.
enum VoiceIcon : int32_t { VOICE_NONE = 0, VOICE_TALKING = 5, VOICE_HELD = 6 };

// One of the lobby's four player places.
struct LobbySlot {
  int32_t icon = 0;   // portrait anim: 0 empty, 1 + character
  int32_t check = 0;  // ready mark anim: 0 not ready, 2 ready
  std::string name;
  int32_t voice = VOICE_NONE;
};
// Online the board's rows in order (rows in state 0 leave their place
// empty); offline the one player with the chosen character. pushToTalk: the
// local talk key is held.
std::array<LobbySlot, SLOT_COUNT> ChooseLobbySlots(const std::vector<BoardRowView>& rows, bool online,
                                                   int32_t chosenCharacter, const std::string& playerName,
                                                   bool pushToTalk);

// The places as one line for the log: each name ("-" for an empty place, "+"
// after a ready one), then "; n shown" with the number of places taken.
std::string DescribeLobbySlots(const std::array<LobbySlot, SLOT_COUNT>& slots);

// The host's start: alone, with players not ready, or everybody ready (or forced).
enum class HostStart { PLAY_ALONE, FORCE_START, START };
HostStart CheckHostStart(const std::vector<BoardRowView>& rows, bool forced, int32_t* notReady);
// The characters 0..3 that no other row of the same team (in game mode 1 also
// of the same variation) has, for row.
std::vector<uint8_t> FreeCharacters(const std::vector<BoardRowView>& rows, size_t row, int32_t gameMode);
// Gives every row without a character a free one, pick(n) choosing among n;
// returns the indices of the rows changed.
std::vector<size_t> AssignMissingCharacters(std::vector<BoardRowView>& rows, int32_t gameMode,
                                            const std::function<uint32_t(uint32_t)>& pick);
// Offline stepping of the chosen character through 0..4 (4: none, random at the start).
int32_t StepCharacter(int32_t chosen, bool next);

// ---- the server list ----
constexpr size_t MAX_SERVER_ROWS = 25;
// Rows are 25 menu units apart; a row's hit area starts 2 above its text and is 20 high.
constexpr float ROW_STEP = 25.0f;

struct ServerEntry {
  std::string name;
  uint64_t lobbyId = 0;
  int32_t ping = -1;  // negative: not measured
  int32_t mapIndex = 0;
  int32_t members = 1;
  bool friendOwner = false;
};
// The selection kept while its lobby is listed, else the first entry (0 for an empty list).
uint64_t KeepSelection(const std::vector<ServerEntry>& list, uint64_t selected);
// One entry up (step -1) or down (+1); the ends hold.
uint64_t StepSelection(const std::vector<ServerEntry>& list, uint64_t selected, int32_t step);

struct ServerRow {
  std::string name, players, ping, map;
  bool selected = false;
  bool friendIcon = false;
  float textTop = 0.0f;  // screen y of the row's text
  float iconTop = 0.0f;  // screen y of its friend icon
};
// The drawn rows: at most 25, texts at labelTop and friend icons at iconTop
// stepping 25 menu units at scale. mapName names a map index.
std::vector<ServerRow> ChooseServerRows(const std::vector<ServerEntry>& list, uint64_t selected, float labelTop,
                                        float iconTop, float scale,
                                        const std::function<std::string(int32_t)>& mapName);
// The rows as one line for the log: "name, players, ping, map" a row, rows apart by "; ".
std::string DescribeServerRows(const std::vector<ServerRow>& rows);
// The row under the cursor (strictly inside its hit area between left and
// right), or -1.
int32_t HoveredRow(float x, float y, float left, float right, float labelTop, float scale, size_t rows);

// ---- the mission end online ----
struct SlotScore {
  bool occupied = false;
  uint8_t character = NO_CHARACTER;
  int32_t score = 0, kills = 0;
};
struct ResultRow {
  bool shown = false;
  int32_t icon = 0;
  std::string name;
  int32_t score = 0, kills = 0;
};
// One row per board row not empty: its portrait, its name, and the score and
// kills of the player slot playing its character (0 without one).
std::array<ResultRow, SLOT_COUNT> ChooseResultRows(const std::vector<BoardRowView>& rows,
                                                   const std::array<SlotScore, SLOT_COUNT>& slots);

// The lobby chat history keeps its last lines: the text cut after whole
// lines from the front until at most maxLines remain.
std::string KeepLastLines(const std::string& text, size_t maxLines);

}  // namespace OnlineScreens
