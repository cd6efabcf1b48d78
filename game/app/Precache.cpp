/*
 * Loads the resources the game wants ready and marks them to stay loaded, then starts shader
 * compiles for the materials among them. RunPrecache first applies fixed rules to each manager
 * through PinResources, then pins what precache.txt names, reading one "TAG: name" a line with
 * ParsePrecacheLine. The order matters, because a rule with a pattern clears the mark on what does
 * not match and would undo pins from the list. Materials met on the way are gathered, and their
 * shaders are created at the end, before the optional finisher runs.
 */
#include "game/app/Precache.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/Log.h"
#include "engine/foundation/Registration.h"
#include "engine/render/Material.h"
#include "engine/resources/Resource.h"
#include "engine/resources/ResourceManager.h"
#include "engine/resources/filesystem/FileSystem.h"

using namespace Corvane;

namespace {

constexpr const char* kPrecacheFile = "precache.txt";
// Damaged lines are named one by one up to this many a pass, then counted.
constexpr uint32_t kMaxLineWarnings = 8;

void (*g_pFinisher)() = nullptr;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool IsBlankLine(std::string_view line) {
  for (char c : line)
    if (!IsBlank(c)) return false;
  return true;
}

// NUL and the other control bytes are never part of a list written as text.
bool HasControlBytes(std::string_view line) {
  for (char c : line) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && !IsBlank(c)) || u == 0x7F) return true;
  }
  return false;
}

// ASCII letters only, whatever the locale; other bytes stay as they are.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Null when no node has the name or it is not a ResourceManager, which PinResources accepts and
// ignores.
ResourceManager* FindManager(const char* typeName) {
  return dynamic_cast<ResourceManager*>(GetPluginNodeByName(typeName));
}

void Pin(Resource* resource) {
  if (!resource->IsLoaded()) resource->Load();
  resource->SetIdleTime(0.0f);
  resource->SetKeepLoaded(true);
}

}  // namespace

// "MESH: fx/smoke 12" gives tag "MESH" and name "fx/smoke": the name ends at the first blank and
// the rest is ignored. Blanks are not trimmed from the tag. out is written only on OK.
PrecacheParse ParsePrecacheLine(std::string_view line, PrecacheLine& out) {
  if (line.size() > PRECACHE_MAX_LINE) return PrecacheParse::TOO_LONG;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return PrecacheParse::NO_MATCH;
  size_t start = colon + 1;
  while (start < line.size() && IsBlank(line[start])) ++start;
  size_t end = start;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  if (end == start) return PrecacheParse::NO_MATCH;
  if (colon > PRECACHE_MAX_TAG || end - start > PRECACHE_MAX_NAME) return PrecacheParse::TOO_LONG;
  out.sTag.assign(line.substr(0, colon));
  out.sName.assign(line.substr(start, end - start));
  return PrecacheParse::OK;
}

// A resource the filter refuses is left as it was, while one that passes it but misses the pattern
// loses its keep-loaded mark. A null pattern matches everything, and letter case does not count.
void PinResources(ResourceManager* manager, const char* pattern, const std::function<bool(Resource*)>& filter,
                  const std::function<void(Resource*)>& onPinned) {
  if (!manager) return;
  const std::string lowered = pattern ? Lower(pattern) : std::string();
  for (Resource* resource : manager->CopyResources()) {
    if (filter && !filter(resource)) continue;
    const bool match = !pattern || Lower(resource->GetName().c_str()).find(lowered) != std::string::npos;
    if (match) {
      Pin(resource);
      if (onPinned) onPinned(resource);
    } else {
      resource->SetKeepLoaded(false);
    }
  }
}

PrecacheReport RunPrecache() {
  PrecacheReport report;
  struct Tag {
    const char* tag;
    const char* manager;
  };
  static const Tag kTags[] = {{"MESH", "MeshResourceManager"},
                              {"TEXT", "TextureManager"},
                              {"SCRT", "ScriptManager"},
                              {"MTRL", "MaterialManager"}};

  // Holds each material once, so one found by the "fx" rule and again in the list has its shaders
  // created a single time.
  std::vector<Material*> materials;
  const auto collectMaterial = [&materials](Resource* resource) {
    Material* material = dynamic_cast<Material*>(resource);
    if (material && std::find(materials.begin(), materials.end(), material) == materials.end())
      materials.push_back(material);
  };

  PinResources(FindManager("ParticleManager"), nullptr, nullptr);
  PinResources(FindManager("SkinModelManager"), nullptr, nullptr);
  PinResources(FindManager("ShaderManager"), nullptr, nullptr);
  // Only PhysicBody resources are pinned here; this manager's other types keep their state.
  PinResources(FindManager("PhysicManager"), nullptr,
               [](Resource* resource) { return std::string(resource->GetTypeName()) == "PhysicBody"; });
  PinResources(FindManager("SoundManager"), nullptr, [](Resource* resource) {
    return Lower(resource->GetName().c_str()).find("music") == std::string::npos;
  });
  PinResources(FindManager("MaterialManager"), "fx", nullptr, collectMaterial);
  PinResources(FindManager("MeshResourceManager"), "fx", nullptr);

  FileSystem* files = FileSystem::Get();
  std::string text;
  // A missing or empty list leaves the fixed rules alone.
  if (!files || !files->Exists(kPrecacheFile) || !files->ReadWholeFile(kPrecacheFile, text)) text.clear();
  uint32_t unreported = 0;
  const auto skipLine = [&](uint32_t lineNumber, const char* why) {
    // skipLine must run before its line is counted: the sum is then 0 to 7 for the first eight,
    // which are logged.
    if (report.uSkippedLines + report.uDamagedLines < kMaxLineWarnings)
      CV_LOG(LOG_WARNING, "Game::Precache->Warning: %s", "%s line %u %s; skipped", kPrecacheFile, lineNumber, why);
    else
      ++unreported;
  };
  size_t begin = 0;
  uint32_t lineNumber = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    // A view into text, which must not change while lines are read. A carriage return before the
    // newline stays in it and counts as a blank.
    const std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
    ++lineNumber;
    if (HasControlBytes(line)) {
      skipLine(lineNumber, "holds bytes that are not text");
      ++report.uDamagedLines;
      continue;
    }
    PrecacheLine parsed;
    const PrecacheParse result = ParsePrecacheLine(line, parsed);
    if (result == PrecacheParse::TOO_LONG) {
      skipLine(lineNumber, "is longer than its fields allow");
      ++report.uSkippedLines;
      continue;
    }
    if (result != PrecacheParse::OK) {
      // An empty line is no damage and is not counted.
      if (!IsBlankLine(line)) {
        skipLine(lineNumber, "is not a \"TAG: name\" line");
        ++report.uDamagedLines;
      }
      continue;
    }
    // Tags outside the table and names no resource bears are skipped silently.
    for (const Tag& tag : kTags) {
      if (parsed.sTag != tag.tag) continue;
      ResourceManager* manager = FindManager(tag.manager);
      Resource* resource = manager ? manager->Find(parsed.sName.c_str()) : nullptr;
      if (!resource) break;
      Pin(resource);
      // Does nothing for a mesh, texture or script, as the cast to Material gives null.
      collectMaterial(resource);
      ++report.uFileLines;
      CV_LOG(LOG_DEBUG, "Debug: %s", "Precaching %s", parsed.sName.c_str());
      break;
    }
  }
  if (unreported > 0)
    CV_LOG(LOG_WARNING, "Game::Precache->Warning: %s", "%s: %u more damaged lines skipped", kPrecacheFile, unreported);

  for (Material* material : materials) report.uShaderCompiles += material->CreateShaders();
  // Logged also when the shader cache held every shader: the start is what it marks.
  CV_LOG(LOG_INFO, "Info: %s", "Precache started %u shader compiles", report.uShaderCompiles);
  // Runs last, once the shaders of every gathered material have been asked for.
  if (g_pFinisher) g_pFinisher();
  return report;
}

void SetPrecacheFinisher(void (*finish)()) { g_pFinisher = finish; }
