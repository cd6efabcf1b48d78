// The precache pass the game runs once at start: resources pinned by fixed
// rules (every particle system, skinned model, shader and physics body, the
// sounds that are not music, the materials and meshes named "fx"), then those
// that "precache.txt" names, one "TAG: name" a line. Pinned resources load now
// and stay loaded; the pinned materials compile their shader permutations
// ahead of use.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Corvane {
class Resource;
class ResourceManager;
}  // namespace Corvane

constexpr size_t PRECACHE_MAX_LINE = 491;
constexpr size_t PRECACHE_MAX_TAG = 127;
constexpr size_t PRECACHE_MAX_NAME = 255;

struct PrecacheLine {
  std::string sTag;   // everything before the first colon, blanks included
  std::string sName;  // the first run of non-blanks after it
};

enum class PrecacheParse { OK, NO_MATCH, TOO_LONG };

// One line of the file (without its line feed).
PrecacheParse ParsePrecacheLine(std::string_view line, PrecacheLine& out);

// The resources of the manager that the filter accepts (all without one):
// those whose lower-cased name contains pattern (all without one) load and
// are kept; the others lose their keep flag. Each pinned one goes to onPinned.
void PinResources(Corvane::ResourceManager* manager, const char* pattern,
                  const std::function<bool(Corvane::Resource*)>& filter,
                  const std::function<void(Corvane::Resource*)>& onPinned = nullptr);

struct PrecacheReport {
  uint32_t uFileLines = 0;      // lines of precache.txt that named a resource found
  uint32_t uSkippedLines = 0;   // lines refused as too long
  uint32_t uDamagedLines = 0;   // non-blank lines that are not "TAG: name" text
  uint32_t uShaderCompiles = 0; // compiles the pinned materials started
};

// The whole pass, on the managers the program has filed; it ends with the
// finishing step, when one is set.
PrecacheReport RunPrecache();
// The pass's last step (the effects build their templates' prototypes), set
// at start-up by a library above this one; null for none.
void SetPrecacheFinisher(void (*finish)());
