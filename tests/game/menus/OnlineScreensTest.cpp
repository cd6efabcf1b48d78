// The online screens' rules: lobby places from board rows, the host's start
// and the free characters, the server rows, their selection and hit areas,
// the mission end's rows and the chat history's bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/menus/OnlineScreens.h"

using namespace OnlineScreens;

namespace {

// The defaults make a silent row of another player in team 1 with variation 0, so rows built
// without further arguments are team-mates. A test names the later arguments only where they
// matter.
BoardRowView Row(const char* name, int32_t state, uint8_t character, uint64_t guid, bool own = false,
                 bool talking = false, uint8_t team = 1, uint8_t variation = 0) {
  BoardRowView row;
  row.name = name;
  row.state = state;
  row.character = character;
  row.guid = guid;
  row.own = own;
  row.talking = talking;
  row.team = team;
  row.variation = variation;
  return row;
}

// Builds entries whose values follow from their index, so that a test can work out what to expect
// for row k without a table of its own.
std::vector<ServerEntry> Lobbies(size_t n) {
  std::vector<ServerEntry> list;
  for (size_t i = 0; i < n; ++i) {
    ServerEntry e;
    e.name = "host" + std::to_string(i);
    // Ids start at 0x1000 so that no entry has the id 0, which the tests pass for "nothing
    // selected".
    e.lobbyId = 0x1000 + i;
    // Even entries have no measured ping, marked by -1; odd ones have ten times their index, so
    // entry 3 has 30.
    e.ping = i % 2 ? int32_t(10 * i) : -1;
    e.mapIndex = int32_t(i % 9);
    e.members = int32_t(i % 4) + 1;
    e.friendOwner = i % 3 == 0;
    list.push_back(e);
  }
  return list;
}

}  // namespace

TEST(OnlineScreens, LobbyPlacesFromBoardStates) {
  struct Case {
    const char* what;
    std::vector<BoardRowView> rows;
    bool online, pushToTalk;
    // An icon is the character plus one, which leaves 0 for an empty place: the guest's character
    // 4 shows as icon 5. A check of 2 is the ready mark.
    int32_t icons[4], checks[4], voices[4];
    const char* names[4];
  };
  const Case cases[] = {
      {"offline: the player with the chosen character", {}, false, false,
       {3, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {"me", "", "", ""}},
      {"host ready, client not ready",
       {Row("host", ROW_READY, 0, 1, true), Row("guest", ROW_NOT_READY, 4, 2)}, true, false,
       {1, 5, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}, {"host", "guest", "", ""}},
      {"loading rows show no ready mark",
       {Row("a", ROW_LOADING, 1, 1), Row("b", ROW_LOADED, 2, 2, true)}, true, false,
       {2, 3, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {"a", "b", "", ""}},
      {"an empty row leaves its place empty",
       {Row("a", ROW_READY, 3, 1), Row("gone", ROW_EMPTY, 2, 2), Row("c", ROW_READY, 1, 3, true)}, true, false,
       {4, 0, 2, 0}, {2, 0, 2, 0}, {0, 0, 0, 0}, {"a", "", "c", ""}},
      {"talking and the own push-to-talk",
       {Row("a", ROW_READY, 0, 1, false, true), Row("me", ROW_READY, 1, 2, true), Row("c", ROW_READY, 2, 3)}, true,
       true, {1, 2, 3, 0}, {2, 2, 2, 0}, {VOICE_TALKING, VOICE_HELD, 0, 0}, {"a", "me", "c", ""}},
      {"push-to-talk not held shows nothing of its own",
       {Row("me", ROW_READY, 1, 2, true)}, true, false, {2, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 0, 0}, {"me", "", "", ""}},
      {"five rows: the fifth has no place",
       {Row("a", 1, 0, 1), Row("b", 1, 1, 2), Row("c", 1, 2, 3), Row("d", 1, 3, 4), Row("e", 2, 0, 5)}, true, false,
       {1, 2, 3, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}, {"a", "b", "c", "d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 2 and "me" are the offline player's character and name, and show up only in the case
    // without a connection. Online, row i fills place i and gaps are not closed up: with "gone"
    // empty, "c" stays in the third place. The push-to-talk flag marks the player's own row alone,
    // while talking is read from each row.
    const auto slots = ChooseLobbySlots(c.rows, c.online, 2, "me", c.pushToTalk);
    for (size_t i = 0; i < SLOT_COUNT; ++i) {
      EXPECT_EQ(slots[i].icon, c.icons[i]) << i;
      EXPECT_EQ(slots[i].check, c.checks[i]) << i;
      EXPECT_EQ(slots[i].voice, c.voices[i]) << i;
      EXPECT_EQ(slots[i].name, c.names[i]) << i;
    }
  }
}

TEST(OnlineScreens, LobbyPlacesForTheLog) {
  std::array<LobbySlot, SLOT_COUNT> slots{};
  EXPECT_EQ(DescribeLobbySlots(slots), "-, -, -, -; 0 shown");
  slots[0].icon = 2;
  slots[0].check = 2;
  slots[0].name = "ana";
  slots[2].icon = 5;
  slots[2].name = "cy";
  // A ready place gets a '+' after its name, an empty one is written as '-', and the number at the
  // end counts the filled places. "cy" has no check set and so no '+'.
  EXPECT_EQ(DescribeLobbySlots(slots), "ana+, -, cy, -; 2 shown");
}

TEST(OnlineScreens, HostStartsAloneForcedOrWhenAllAreReady) {
  struct Case {
    const char* what;
    std::vector<BoardRowView> rows;
    bool forced;
    HostStart start;
    int32_t notReady;
  };
  const Case cases[] = {
      {"alone", {Row("h", ROW_READY, 0, 1, true)}, false, HostStart::PLAY_ALONE, 0},
      {"alone, confirmed", {Row("h", ROW_READY, 0, 1, true)}, true, HostStart::START, 0},
      {"one not ready", {Row("h", ROW_READY, 0, 1, true), Row("c", ROW_NOT_READY, 1, 2)}, false,
       HostStart::FORCE_START, 1},
      {"two not ready, confirmed",
       {Row("h", ROW_READY, 0, 1, true), Row("c", ROW_NOT_READY, 1, 2), Row("d", ROW_NOT_READY, 2, 3)}, true,
       HostStart::START, 2},
      {"all ready", {Row("h", ROW_READY, 0, 1, true), Row("c", ROW_READY, 1, 2)}, false, HostStart::START, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts at -1, a count that no case expects, so a call that forgets to write the number fails
    // even where 0 is right.
    int32_t notReady = -1;
    // Without the forced flag a lone host gets PLAY_ALONE and a player who is not ready leads to
    // FORCE_START. With it both turn into START, but the players not ready are still counted, as
    // the two in the confirmed case show.
    EXPECT_EQ(CheckHostStart(c.rows, c.forced, &notReady), c.start);
    EXPECT_EQ(notReady, c.notReady);
  }
}

TEST(OnlineScreens, MissingCharactersTakeFreeOnesOfTheirTeam) {
  // Team-mates have 0 and 1; another team's 2 does not count.
  std::vector<BoardRowView> rows = {Row("a", 2, 0, 1), Row("b", 2, 1, 2), Row("other", 2, 2, 3, false, false, 2),
                                    Row("me", 2, NO_CHARACTER, 4, true), Row("x", 2, NO_CHARACTER, 5)};
  // The second argument is the index of the row that needs a character. Of the characters 0 to 3
  // its team holds 0 and 1, so 2 and 3 are left.
  EXPECT_EQ(FreeCharacters(rows, 3, 0), (std::vector<uint8_t>{2, 3}));
  std::vector<uint32_t> asked;
  // The callback is given how many characters are free and answers with an index into that list.
  // Row 3 has {2, 3} to choose from, so index 1 gives it character 3. The rows are changed in
  // place, and the indices of those changed are returned.
  const std::vector<size_t> changed = AssignMissingCharacters(rows, 0, [&](uint32_t n) {
    asked.push_back(n);
    return 1u;
  });
  EXPECT_EQ(changed, (std::vector<size_t>{3, 4}));
  EXPECT_EQ(rows[3].character, 3);
  // The first assignment is taken into account by the next one.
  EXPECT_EQ(asked, (std::vector<uint32_t>{2, 1}));
  // Only character 2 is left by now. The callback's answer of 1 lies beyond that list of one and
  // must still lead to a valid choice.
  EXPECT_EQ(rows[4].character, 2);
  // In game mode 1 a character is taken only with the same variation.
  std::vector<BoardRowView> varied = {Row("a", 2, 0, 1, false, false, 1, 1), Row("me", 2, NO_CHARACTER, 2, true)};
  // "a" holds character 0 in variation 1 while "me" has variation 0, so 0 stays free in mode 1.
  // Mode 0 ignores the variation, and 0 is taken.
  EXPECT_EQ(FreeCharacters(varied, 1, 1), (std::vector<uint8_t>{0, 1, 2, 3}));
  EXPECT_EQ(FreeCharacters(varied, 1, 0), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(OnlineScreens, OfflineCharacterStepsThroughNone) {
  const struct {
    int32_t from;
    bool next;
    int32_t to;
  } cases[] = {{0, false, 4}, {4, true, 0}, {3, true, 4}, {4, false, 3}, {2, true, 3}, {-1, true, 0}, {9, true, 0}};
  // The values form a ring from 0 to 4 in which 4 stands for no character: back from 0 gives 4, on
  // from 4 gives 0. Stepping on from a value outside the ring, such as -1 or 9, starts again at 0.
  for (const auto& c : cases) EXPECT_EQ(StepCharacter(c.from, c.next), c.to) << c.from << " " << c.next;
}

TEST(OnlineScreens, ServerRowsFromTheLobbyList) {
  const auto mapName = [](int32_t map) { return "map" + std::to_string(map); };
  struct Case {
    size_t lobbies, rows;
  };
  for (const Case c : {Case{0, 0}, Case{25, 25}, Case{30, 25}}) {
    SCOPED_TRACE(c.lobbies);
    const std::vector<ServerEntry> list = Lobbies(c.lobbies);
    // The second entry is the selected one; the check for an empty list keeps list[1] from being
    // read when there is none. Rows keep the order of the list, and 30 lobbies are cut to the
    // first 25.
    const std::vector<ServerRow> rows = ChooseServerRows(list, c.lobbies ? list[1].lobbyId : 0, 100, 95, 1.0f, mapName);
    ASSERT_EQ(rows.size(), c.rows);
    for (size_t k = 0; k < rows.size(); ++k) {
      EXPECT_EQ(rows[k].name, list[k].name);
      EXPECT_EQ(rows[k].players, std::to_string(list[k].members) + "/4");
      // An unmeasured ping leaves the cell empty instead of showing "-1 ms"; entry 1 reads "10
      // ms".
      EXPECT_EQ(rows[k].ping, list[k].ping >= 0 ? std::to_string(list[k].ping) + " ms" : "");
      EXPECT_EQ(rows[k].map, mapName(list[k].mapIndex));
      EXPECT_EQ(rows[k].selected, k == 1);
      EXPECT_EQ(rows[k].friendIcon, k % 3 == 0);
    }
  }
  // The log's line: a row's cells, rows apart; an unmeasured ping as "-".
  std::vector<ServerRow> rows(2);
  rows[0].name = "ana";
  rows[0].players = "2/4";
  rows[0].ping = "12 ms";
  rows[0].map = "demo";
  rows[1].name = "bo";
  rows[1].players = "1/4";
  rows[1].map = "yard";
  EXPECT_EQ(DescribeServerRows(rows), "ana, 2/4, 12 ms, demo; bo, 1/4, -, yard");
  EXPECT_EQ(DescribeServerRows({}), "");
}

TEST(OnlineScreens, FriendIconStaysWithItsRowAtEveryScale) {
  const std::vector<ServerEntry> list = Lobbies(25);
  for (float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    const float labelTop = 200.0f * scale, iconTop = 198.0f * scale;
    // The map name function may be null and the selection 0. At scale 1.5 row 24 lies 25 x 24 x
    // 1.5 = 900 below the first; an icon moved by unscaled steps would be 300 off there.
    const std::vector<ServerRow> rows = ChooseServerRows(list, 0, labelTop, iconTop, scale, nullptr);
    for (size_t k = 0; k < rows.size(); ++k) {
      EXPECT_FLOAT_EQ(rows[k].textTop, labelTop + 25.0f * float(k) * scale);
      // The icon keeps the distance to its row's text that row 0 has.
      EXPECT_FLOAT_EQ(rows[k].iconTop - rows[k].textTop, iconTop - labelTop) << k;
    }
  }
}

TEST(OnlineScreens, SelectionFollowsTheListAndReachesBeyondTheDrawnRows) {
  const std::vector<ServerEntry> list = Lobbies(30);
  // The selection is a lobby's id, not a row number. An empty list gives 0, and an id of 0 or one
  // no longer listed falls back to the first entry.
  EXPECT_EQ(KeepSelection({}, 0x1005), 0u);
  EXPECT_EQ(KeepSelection(list, 0), list[0].lobbyId);
  EXPECT_EQ(KeepSelection(list, 0x1005), 0x1005u);
  EXPECT_EQ(KeepSelection(list, 0x9999), list[0].lobbyId);  // its lobby left the list
  uint64_t selected = list[0].lobbyId;
  EXPECT_EQ(StepSelection(list, selected, -1), selected);  // nothing before the first
  // 29 steps reach the last of the 30 entries; the other 11 must stay there and not wrap round to
  // the first.
  for (int i = 0; i < 40; ++i) selected = StepSelection(list, selected, 1);
  EXPECT_EQ(selected, list[29].lobbyId);  // the 30th, though only 25 rows are drawn
  EXPECT_EQ(StepSelection(list, selected, -1), list[28].lobbyId);
}

TEST(OnlineScreens, RowHitAreas) {
  struct Case {
    float x, y, scale;
    size_t rows;
    int32_t row;
  };
  // Row 0 reaches a little above its top of 100: 98.5 still hits it, 98 does not. The later rows
  // do the same, so 124 is already row 1 although a full row of 25 would begin at 125.
  const Case cases[] = {
      {50, 100, 1.0f, 3, 0},   {50, 98.5f, 1.0f, 3, 0}, {50, 98, 1.0f, 3, -1},  // strictly inside
      {50, 124, 1.0f, 3, 1},   {50, 150, 1.0f, 3, 2},   {50, 175, 1.0f, 3, -1},  // no fourth row
      {10, 100, 1.0f, 3, -1},  {400, 100, 1.0f, 3, -1},                        // left and right of the rows
      {50, 100 + 37.5f, 1.5f, 3, 1}, {50, 100 + 16.0f, 1.5f, 3, 0},
      {50, 100 + 25 * 25, 1.0f, 30, -1},  // the 26th entry has no row
  };
  // Rows are 25 x scale apart, so at 1.5 a y of 137.5 lies exactly one row below 100 and gives row
  // 1. The count passed in may exceed the 25 drawn rows: with 30 entries, y = 725 would be index
  // 25 and must give -1.
  for (const Case& c : cases)
    EXPECT_EQ(HoveredRow(c.x, c.y, 20, 300, 100, c.scale, c.rows), c.row) << c.x << "," << c.y << " at " << c.scale;
}

TEST(OnlineScreens, MissionEndRowsFromTheBoardAndTheSlots) {
  std::array<SlotScore, SLOT_COUNT> slots{};
  slots[0] = {true, 2, 150, 7};
  slots[1] = {true, 0, 90, 3};
  slots[2] = {false, 1, 999, 99};  // a free slot scores nobody
  const std::vector<BoardRowView> rows = {Row("host", ROW_LOADED, 0, 1), Row("empty", ROW_EMPTY, 3, 2),
                                          Row("client", ROW_LOADED, 2, 3, true), Row("late", ROW_LOADED, 1, 4)};
  // Scores are matched by character, not by position: the host has character 0 and finds its 90
  // points in slot 1, the client has character 2 and finds 150 in slot 0. Character 1 appears only
  // in the free slot, so "late" is shown with zeros.
  const auto result = ChooseResultRows(rows, slots);
  struct Want {
    bool shown;
    int32_t icon;
    const char* name;
    int32_t score, kills;
  };
  const Want want[] = {{true, 1, "host", 90, 3}, {false, 0, "", 0, 0}, {true, 3, "client", 150, 7},
                       {true, 2, "late", 0, 0}};
  // Results stay at the index of their board row, so the empty row leaves a hidden second place
  // instead of moving the client up.
  for (size_t i = 0; i < SLOT_COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(result[i].shown, want[i].shown);
    EXPECT_EQ(result[i].icon, want[i].icon);
    EXPECT_EQ(result[i].name, want[i].name);
    EXPECT_EQ(result[i].score, want[i].score);
    EXPECT_EQ(result[i].kills, want[i].kills);
  }
}

TEST(OnlineScreens, ChatHistoryKeepsItsLastLines) {
  struct Case {
    std::string text;
    size_t keep;
    std::string kept;
  };
  const Case cases[] = {
      {"", 7, ""},
      {"a\nb\n", 7, "a\nb\n"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", 7, "3\n4\n5\n6\n7\n8\n9\n"},
      {"1\n2\n3\n4\n5\n6\n7\n8", 7, "2\n3\n4\n5\n6\n7\n8"},  // the last line without its line feed counts
      {"one long line without a feed", 1, "one long line without a feed"},
  };
  // Lines are counted from the end, and a final line feed closes the last line without adding an
  // empty one. Nine lines with seven to keep therefore start at "3", and eight without the final
  // feed start at "2".
  for (const Case& c : cases) EXPECT_EQ(KeepLastLines(c.text, c.keep), c.kept) << c.text;
}
