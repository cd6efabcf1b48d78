// The game's list of missions: each entry names a map (the stem of its scene
// and pictures) and the game modes it is offered in. Scripts hand the list
// over as a flat table of names, each followed by its mode letters:
// { "harbour", "CD", "farm", "C" }.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace Corvane {
class Struct;
}

struct MapListEntry {
  std::string sName;
  uint32_t uModes = 0;  // bit n: offered in game mode n
};

// Game modes and their letters: 0 Coop "C", 1 Deathmatch "D", 2 Team Deathmatch "T", 3 CTF "F".
constexpr int32_t GAME_MODE_COUNT = 4;
// Longest map name taken from a script; longer ones are skipped with a logged line.
constexpr size_t MAX_MAP_NAME = 127;

// The mode bits of a letter text: capital C, D, T, F anywhere in it.
uint32_t ParseMapModes(const std::string& letters);
// Reads keys "1", "3", "5", ... (names) and "2", "4", ... (letters) until a
// name key is missing. Names that are not text or numbers, empty or too long
// are logged and skipped; the entries after them are still read.
std::vector<MapListEntry> ReadMapList(const Corvane::Struct& table);
// Entry n of count entries: n == count wraps to 0, n past the end is the
// last entry; an empty list gives 0.
int32_t ClampMapIndex(uint32_t count, uint32_t n);
// The first entry offered in mode, searching from entry 0; false (with the
// index at the last entry tried, 0 for an empty list) when there is none.
bool FindFirstMap(const std::vector<MapListEntry>& list, int32_t mode, int32_t& index);
// The map named by the command-line switch "+map <name>" (the name runs to
// the next blank); "" without the switch or with no name after it.
std::string ReadMapSwitch(const char* commandLine);
// The entry named name; -1 when the list has none.
int32_t FindMapByName(const std::vector<MapListEntry>& list, const std::string& name);
