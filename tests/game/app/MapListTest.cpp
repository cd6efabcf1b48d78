// The map list as scripts hand it over, and the choice of an entry.
#include "game/app/MapList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/LogCapture.h"
#include "engine/foundation/Variant.h"

using namespace Corvane;

namespace {

// Takes the map list from a script table to a chosen entry: ReadMapList pairs names with mode
// letters, ParseMapModes turns letters into a bit mask, and the index, game mode and name lookups
// pick from the result. The tables are built here with the text keys "1", "2" and so on, and a
// void value sets no field, so it would leave a gap in the numbering. The command line's map
// switch is checked apart from the list.
Struct Table(const std::vector<Variant>& values) {
  Struct table;
  for (size_t i = 0; i < values.size(); ++i)
    if (!values[i].IsVoid()) table.SetField(std::to_string(i + 1), values[i]);
  return table;
}

}  // namespace

TEST(MapList, NamesAndModeLettersInPairs) {
  const std::vector<MapListEntry> list =
      ReadMapList(Table({Variant("harbour"), Variant("CT"), Variant("farm")}));
  // Stops the test here if the size is wrong, since the next lines index the list. Three values
  // make two entries: the last name has no letters after it.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sName, "harbour");
  // C is bit 1 and T is bit 4, so "CT" gives 5.
  EXPECT_EQ(list[0].uModes, 5u);
  EXPECT_EQ(list[1].sName, "farm");
  EXPECT_EQ(list[1].uModes, 0u) << "no letters: offered in no mode";
}

TEST(MapList, ModeLettersAreCapitalsAnywhereInTheText) {
  const struct {
    const char* letters;
    uint32_t modes;
  } cases[] = {{"C", 1}, {"D", 2}, {"T", 4}, {"F", 8}, {"FTDC", 15}, {"xCx", 1}, {"cdtf", 0}, {"", 0}};
  for (const auto& c : cases) EXPECT_EQ(ParseMapModes(c.letters), c.modes) << c.letters;
}

TEST(MapList, EntriesThatAreNoNamesAreSkippedAndTheRestRead) {
  Corvane::Test::ScopedLogCapture log;
  Struct inner;
  const std::vector<MapListEntry> list = ReadMapList(Table({
      Variant(""), Variant("C"),                                // empty name
      Variant(inner), Variant("C"),                             // a table as name
      Variant(std::string(200, 'x').c_str()), Variant("C"),     // too long
      Variant(Vector3(1, 2, 3)), Variant("C"),                  // a vector
      Variant("farm"), Variant(int32_t(7)),                     // letters that are a number
      Variant(int32_t(12)), Variant("D"),                       // a number names map "12"
  }));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].sName, "farm");
  EXPECT_EQ(list[0].uModes, 0u);
  EXPECT_EQ(list[1].sName, "12");
  EXPECT_EQ(list[1].uModes, 2u);
  // Four of the six pairs count as errors. The numeric letters after "farm" do not: that map
  // stays, with mask 0.
  EXPECT_EQ(log.CountContaining("is not a map name; skipped", LOG_ERROR), 4u);
}

TEST(MapList, AMissingNameKeyEndsTheList) {
  Struct table = Table({Variant("a"), Variant("C")});
  // Keys "1" and "2" form one pair and "3" is absent, so reading ends before "5" is reached.
  table.SetField("5", Variant("after a gap"));
  EXPECT_EQ(ReadMapList(table).size(), 1u);
  EXPECT_TRUE(ReadMapList(Struct()).empty());
}

TEST(MapList, AnIndexWrapsAtTheCountAndClampsBeyond) {
  const struct {
    uint32_t count, n;
    int32_t index;
  } cases[] = {{3, 3, 0}, {3, 1, 1}, {3, 2, 2}, {3, 7, 2}, {3, 0, 0}, {1, 5, 0}, {0, 0, 0}, {0, 4, 0}};
  // With three maps, 3 wraps to 0 but 7 clamps to the last index, 2. An empty list gives 0, so the
  // result alone does not prove that a map exists.
  for (const auto& c : cases) EXPECT_EQ(ClampMapIndex(c.count, c.n), c.index) << c.count << " " << c.n;
}

TEST(MapList, TheFirstMapOfAGameMode) {
  const auto list = [](std::vector<uint32_t> masks) {
    std::vector<MapListEntry> entries;
    for (uint32_t mask : masks) entries.push_back({"m", mask});
    return entries;
  };
  Corvane::Test::ScopedLogCapture log;
  int32_t index = -1;
  // The second argument is a mode's bit number, not a mask: mode 1 looks for the value 2, which
  // the third entry holds.
  EXPECT_TRUE(FindFirstMap(list({1, 1, 2}), 1, index));
  EXPECT_EQ(index, 2);
  EXPECT_TRUE(FindFirstMap(list({1, 1, 2}), 0, index));
  EXPECT_EQ(index, 0);
  EXPECT_EQ(log.Count(), 0u);
  EXPECT_FALSE(FindFirstMap(list({1, 1, 1}), 1, index));
  EXPECT_FALSE(FindFirstMap({}, 0, index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(FindFirstMap(list({1}), 40, index)) << "a mode beyond the mask bits";
  EXPECT_EQ(log.CountContaining("Game::SetFirstMap(1237)->ERROR: Can't find any maps for this game mode", LOG_ERROR),
            3u);
}

TEST(MapList, TheMapSwitchNamesOneWordAfterIt) {
  struct Case {
    const char* line;
    const char* map;
  } cases[] = {
      {"+map demo", "demo"},
      {"-console +map demo -windowed", "demo"},
      {"+map   harbour", "harbour"},
      {"", ""},
      {nullptr, ""},
      {"-console", ""},
      {"+map", ""},                // no name
      {"+map -console", ""},       // a switch is no name
      {"+mapdemo", ""},            // not the switch
      {"x+map demo", ""},          // nor inside another word
      {"+connect_lobby 1 +map farm", "farm"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadMapSwitch(c.line), c.map) << (c.line ? c.line : "(null)");
  EXPECT_EQ(ReadMapSwitch(("+map " + std::string(MAX_MAP_NAME + 1, 'a')).c_str()), "") << "too long a name";
}

TEST(MapList, AMapIsFoundByItsWholeName) {
  const std::vector<MapListEntry> list = {{"demo", 1}, {"farm", 1}};
  EXPECT_EQ(FindMapByName(list, "demo"), 0);
  EXPECT_EQ(FindMapByName(list, "farm"), 1);
  // A prefix is no match. Failure is -1 because 0 is a valid index.
  EXPECT_EQ(FindMapByName(list, "far"), -1);
  EXPECT_EQ(FindMapByName({}, "demo"), -1);
}
