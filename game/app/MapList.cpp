/*
 * Turns a script's flat table into the mission list and answers questions about it by index, mode
 * and name. ReadMapList uses ParseMapModes to fill each entry's mode bits, which FindFirstMap then
 * tests. ReadMapSwitch yields a name in the form FindMapByName takes, and none of the functions
 * keeps state.
 */
#include "game/app/MapList.h"

#include "engine/foundation/Log.h"
#include "engine/foundation/Variant.h"

using namespace Corvane;

uint32_t ParseMapModes(const std::string& letters) {
  // A letter's place here is its mode and its bit: "CT" gives 1 + 4 = 5.
  static const char kLetters[GAME_MODE_COUNT] = {'C', 'D', 'T', 'F'};
  uint32_t modes = 0;
  for (int32_t mode = 0; mode < GAME_MODE_COUNT; ++mode)
    if (letters.find(kLetters[mode]) != std::string::npos) modes |= 1u << mode;
  return modes;
}

std::vector<MapListEntry> ReadMapList(const Struct& table) {
  std::vector<MapListEntry> list;
  for (uint32_t key = 1;; key += 2) {
    const Variant* name = table.GetField(std::to_string(key));
    if (!name) break;
    const int32_t type = name->GetType();
    const std::string text = name->ToStdString();
    if ((type != PT_STRING && type != PT_INT && type != PT_FLOAT) || text.empty() || text.size() > MAX_MAP_NAME) {
      CV_LOG(LOG_ERROR, "Game::SetMapList->ERROR: %s", "Map list entry %u is not a map name; skipped", key);
      continue;
    }
    MapListEntry entry;
    entry.sName = text;
    // Without a letter text the entry is kept with no modes, so FindFirstMap passes over it.
    if (const Variant* letters = table.GetField(std::to_string(key + 1)))
      entry.uModes = ParseMapModes(letters->ToStdString());
    list.push_back(entry);
  }
  return list;
}

// n is unsigned, so -1 becomes huge and gives the last entry. With 3 entries, 2 gives 2, 3 gives 0
// and 7 gives 2.
int32_t ClampMapIndex(uint32_t count, uint32_t n) {
  if (count == 0 || n == count) return 0;
  return static_cast<int32_t>(n < count - 1 ? n : count - 1);
}

bool FindFirstMap(const std::vector<MapListEntry>& list, int32_t mode, int32_t& index) {
  index = 0;
  // A mode outside 0 to 31 matches nothing; shifting by it would be undefined.
  const uint32_t bit = mode >= 0 && mode < 32 ? 1u << mode : 0;
  const size_t count = list.size();
  for (size_t tries = 0; tries <= count && count > 0; ++tries) {
    if (list[index].uModes & bit) return true;
    index = static_cast<int32_t>((index + 1) % count);
  }
  if (count > 0 && (list[index].uModes & bit)) return true;
  CV_LOG(LOG_ERROR, "Game::SetFirstMap(1237)->ERROR: %s", "%s", "Can't find any maps for this game mode");
  return false;
}

std::string ReadMapSwitch(const char* commandLine) {
  if (!commandLine) return "";
  const std::string line = commandLine;
  for (size_t at = line.find("+map"); at != std::string::npos; at = line.find("+map", at + 1)) {
    // A whole word: at the start or after a blank, and a blank after it.
    if (at > 0 && line[at - 1] != ' ') continue;
    size_t start = at + 4;
    if (start < line.size() && line[start] != ' ') continue;
    while (start < line.size() && line[start] == ' ') ++start;
    const size_t end = line.find(' ', start);
    std::string name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // "+map -windowed" has no name: the next switch is not taken for one.
    if (name.empty() || name[0] == '-' || name[0] == '+') return "";
    return name.size() > MAX_MAP_NAME ? "" : name;
  }
  return "";
}

int32_t FindMapByName(const std::vector<MapListEntry>& list, const std::string& name) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].sName == name) return int32_t(i);
  return -1;
}
